/*
 * Implements a keyed byte stream cipher. Its state is a 256-byte permutation, two indexes and a
 * feedback byte: the key sets it up, and every processed byte updates it, with the feedback
 * absorbing each plain byte. The free functions convert text to Windows-1252 bytes and build a
 * fresh FieldCipher for every call, so each string starts from the key's initial state. The field
 * form writes each cipher byte as three decimal digits.
 */
#include "settings/field_cipher.h"

#include "base/error.h"
#include "base/win1252.h"

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

QByteArray keyBytes(QStringView key)
{
    // A key character with no Windows-1252 byte raises Error rather than being silently changed.
    bool lossless = false;
    QByteArray bytes = toWindows1252(key, &lossless);
    if (!lossless)
        throw Error(u"Der Schlüssel enthält ein Zeichen, das es in Windows-1252 nicht gibt."_s);
    return bytes;
}

// The key schedule's running value is a 32-bit signed integer whose sum wraps around and whose
// remainder keeps the sign of the dividend (as C++'s % does). Starting from 0 it grows by at most
// 65536 a round and so stays far below 2^31 over 256 rounds; the wrap is still computed exactly,
// without signed overflow.
std::int32_t nextScheduleValue(std::uint8_t t, std::int32_t a)
{
    // The sum is formed unsigned and then converted, so it is well defined. For example, t=255 and
    // a=0 give 65535, and the next value is 65536.
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(t) * 257u +
                                               static_cast<std::uint32_t>(a));
    return sum % 2147483647 + 1;
}

} // namespace

FieldCipher::FieldCipher(QByteArrayView key)
{
    // An empty key would make n % key.size() divide by zero.
    if (key.isEmpty())
        throw Error(u"Ein leerer Schlüssel ist für die Verschlüsselung nicht zulässig."_s);
    std::array<std::uint8_t, 256> t{};
    std::int32_t a = 0;
    for (int n = 0; n < 256; ++n) {
        m_s[n] = static_cast<std::uint8_t>(n);
        // The key bytes repeat cyclically over the 256 rounds, and each is mixed with the low byte
        // of the running value.
        t[n] = static_cast<std::uint8_t>(key[n % key.size()]) ^ static_cast<std::uint8_t>(a & 0xFF);
        a = nextScheduleValue(t[n], a);
    }
    // The final running value seeds both the starting j (its low byte) and the feedback byte (its
    // second byte).
    const auto bits = static_cast<std::uint32_t>(a);
    std::uint8_t j = bits & 0xFF;
    m_f = (bits >> 8) & 0xFF;
    for (int n = 0; n < 256; ++n) {
        const std::uint8_t c = m_s[n];
        j = static_cast<std::uint8_t>(j + c + t[n]);
        m_s[n] = m_s[j];
        m_s[j] = c;
    }
    m_i = 0;
    m_j = 0;
}

QByteArray FieldCipher::run(QByteArrayView in, Direction direction)
{
    QByteArray out(in.size(), Qt::Uninitialized);
    for (qsizetype n = 0; n < in.size(); ++n) {
        // m_i is a uint8_t, so it wraps from 255 to 0; the first byte uses index 1.
        ++m_i;
        const std::uint8_t t = m_s[m_i];
        m_j = static_cast<std::uint8_t>(m_j + t);
        // When i equals j the second assignment wins.
        m_s[m_i] = m_s[m_j] ^ m_f;
        m_s[m_j] = static_cast<std::uint8_t>(t - m_f);
        const std::uint8_t k = m_s[static_cast<std::uint8_t>(t + m_s[m_i])];
        const auto byte = static_cast<std::uint8_t>(in[n]);
        const auto result = static_cast<std::uint8_t>(byte ^ k);
        // The feedback always takes the plain byte: the input when enciphering, the output when
        // deciphering. This keeps both directions on the same key stream.
        m_f ^= direction == Direction::Encipher ? byte : result;
        out[n] = static_cast<char>(result);
    }
    return out;
}

QByteArray FieldCipher::encipher(QByteArrayView plain)
{
    return run(plain, Direction::Encipher);
}

QByteArray FieldCipher::decipher(QByteArrayView cipher)
{
    return run(cipher, Direction::Decipher);
}

QString EncodeFieldText(const QString &text, QStringView key)
{
    bool lossless = false;
    const QByteArray plain = toWindows1252(text, &lossless);
    if (!lossless)
        throw Error(u"Der Text enthält ein Zeichen, das es in Windows-1252 nicht gibt, und kann "
                    u"nicht verschlüsselt werden."_s);
    QString triplets;
    triplets.reserve(plain.size() * 3);
    for (const char byte : EncipherRaw(plain, key))
        triplets += QString::number(static_cast<std::uint8_t>(byte)).rightJustified(3, u'0');
    return triplets;
}

QString DecodeFieldText(QStringView triplets, QStringView key)
{
    QByteArray cipher;
    cipher.reserve(triplets.size() / 3);
    for (qsizetype pos = 0; pos + 3 <= triplets.size(); pos += 3) {
        bool ok = false;
        const int value = triplets.sliced(pos, 3).toInt(&ok);
        // A group that is not a number becomes 0, and "300" keeps its low byte, 44.
        cipher.append(static_cast<char>(ok ? value & 0xFF : 0));
    }
    return fromWindows1252(DecipherRaw(cipher, key));
}

QByteArray EncipherRaw(QByteArrayView plain, QStringView key)
{
    return FieldCipher(keyBytes(key)).encipher(plain);
}

QByteArray DecipherRaw(QByteArrayView cipher, QStringView key)
{
    return FieldCipher(keyBytes(key)).decipher(cipher);
}

} // namespace telquist
