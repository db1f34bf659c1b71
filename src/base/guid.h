#pragma once

#include <QByteArrayView>
#include <QString>
#include <QUuid>

namespace telquist {

/// 32 lower-case hexadecimal digits: the 32-bit part, the two 16-bit parts, then the eight bytes
/// (the call identifier "Call-" + this).
QString guidHex32(const QUuid &id);

/// 36 characters: groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits joined by hyphens,
/// without braces (archive table names).
QString guidText36(const QUuid &id);

/// ELF (PJW) hash of bytes; with the 36-character text of a fresh GUID it gives process-unique
/// numbers for generated keys and temporary file names.
quint32 elfHash(QByteArrayView bytes);

} // namespace telquist
