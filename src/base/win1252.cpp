/*
 * Converts between Windows-1252 bytes and UTF-16 text. Bytes 0x80..0x9F map through a 32-entry
 * table, and every other byte equals its code point. Decoding takes Qt's Latin-1 path when no byte
 * falls in that range. Encoding looks each character up in reverse through encodeChar and writes
 * '?' for any character it cannot hold.
 */
#include "base/win1252.h"

#include <array>

namespace telquist {

namespace {

// 0x80..0x9F; the undefined bytes keep their C1 control value.
constexpr std::array<char16_t, 32> kHighControlRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

// Returns the byte for c, or -1 when there is none. Code points below 0x80 and from 0xA0 to 0xFF
// map to themselves. Others are found by a linear search of the table, where the index plus 0x80
// gives the byte.
int encodeChar(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (std::size_t i = 0; i < kHighControlRange.size(); ++i) {
        if (kHighControlRange[i] == c)
            return int(0x80 + i);
    }
    return -1;
}

} // namespace

char16_t windows1252ToUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kHighControlRange[byte - 0x80];
    return byte;
}

QString fromWindows1252(QByteArrayView bytes)
{
    // Outside 0x80..0x9F the code page is Latin-1, which Qt decodes with vector instructions.
    bool latin1 = true;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b <= 0x9F) {
            latin1 = false;
            break;
        }
    }
    if (latin1)
        return QString::fromLatin1(bytes);
    // The loop writes one unit per byte across the whole size, so no initial fill is needed.
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = windows1252ToUnicode(static_cast<unsigned char>(bytes[i]));
    return out;
}

QByteArray toWindows1252(QStringView text, bool *lossless)
{
    QByteArray out;
    out.reserve(text.size());
    bool ok = true;
    for (QChar ch : text) {
        const int b = encodeChar(ch.unicode());
        if (b < 0) {
            ok = false;
            out.append('?');
        } else {
            out.append(static_cast<char>(b));
        }
    }
    if (lossless)
        *lossless = ok;
    return out;
}

bool isWindows1252(QStringView text)
{
    for (QChar ch : text) {
        if (encodeChar(ch.unicode()) < 0)
            return false;
    }
    return true;
}

} // namespace telquist
