#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>

namespace telquist::test {

/// A 32-bit little-endian number as the office suite's client list stores it.
inline QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

/// One record of "BASE.LST": its length, 39 bytes of the suite's own, then the text.
inline QByteArray baseLstRecord(const QByteArray &text)
{
    return littleEndian32(quint32(39 + text.size())) + QByteArray(39, '\x7F') + text;
}

/// A whole "BASE.LST": the record count, then one record per text.
inline QByteArray baseLstFile(const QList<QByteArray> &texts)
{
    QByteArray bytes = littleEndian32(quint32(texts.size()));
    for (const QByteArray &text : texts)
        bytes += baseLstRecord(text);
    return bytes;
}

} // namespace telquist::test
