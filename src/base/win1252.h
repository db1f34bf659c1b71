#pragma once

#include <QByteArray>
#include <QString>

namespace telquist {

/// Windows-1252, the 8-bit text form of settings files, the call monitor and older router
/// documents. All 256 byte values decode; the five bytes that the code page leaves undefined
/// (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to the C1 control of the same value, so every byte
/// string survives decode + encode unchanged.
QString fromWindows1252(QByteArrayView bytes);

/// Encodes text as Windows-1252. A character the code page cannot hold becomes '?'; `lossless`
/// (when given) tells whether that happened.
QByteArray toWindows1252(QStringView text, bool *lossless = nullptr);

/// True when every character of `text` has a Windows-1252 byte.
bool isWindows1252(QStringView text);

/// The character of one Windows-1252 byte.
char16_t windows1252ToUnicode(unsigned char byte);

} // namespace telquist
