/*
 * Formats a QUuid as bare hex digits or as upper-case hyphenated text, and hashes bytes with the
 * ELF hash.
 */
#include "base/guid.h"

namespace telquist {

QString guidHex32(const QUuid &id)
{
    return id.toString(QUuid::Id128);
}

QString guidText36(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

quint32 elfHash(QByteArrayView bytes)
{
    quint32 h = 0;
    for (char c : bytes) {
        h = (h << 4) + static_cast<unsigned char>(c);
        // The top four bits are folded into bits 4–7 and then cleared, so h stays below 2^28 after
        // every byte.
        const quint32 g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

} // namespace telquist
