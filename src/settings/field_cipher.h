#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace telquist {

/// The keyed byte cipher for stored passwords and enciphered account-file columns: a stream
/// cipher whose key stream also depends on the plain bytes already processed.
///
/// One object enciphers or deciphers one string: the state carries over between calls, so
/// calling encipher() twice continues the stream. Not shared between threads.
class FieldCipher
{
public:
    /// Sets up the state from the key bytes; only the first 256 bytes take part. An empty key
    /// raises Error.
    explicit FieldCipher(QByteArrayView key);

    QByteArray encipher(QByteArrayView plain);
    QByteArray decipher(QByteArrayView cipher);

private:
    enum class Direction { Encipher, Decipher };
    QByteArray run(QByteArrayView in, Direction direction);

    std::array<std::uint8_t, 256> m_s{};
    std::uint8_t m_i = 0;
    std::uint8_t m_j = 0;
    std::uint8_t m_f = 0;
};

/// Key of the router password in its settings file.
inline constexpr QStringView kFieldCipherKey = u"wobe";
/// Key of the enciphered columns of the office suite's account files.
inline constexpr QStringView kAccountCipherKey = u"52kq7361w";

/// `text` enciphered and written as three decimal digits per byte ("000" to "255"), without
/// separators. Text and key are taken as Windows-1252; a character it cannot hold raises Error
/// instead of being lost, and so does an empty key.
QString EncodeFieldText(const QString &text, QStringView key = kFieldCipherKey);

/// Reverses EncodeFieldText, tolerating damaged input: every complete group of three characters
/// is read as a decimal number (a group that is no number counts as 0, a value outside 0..255
/// keeps its low byte), a trailing incomplete group is ignored. The bytes are read as
/// Windows-1252. An empty key raises Error.
QString DecodeFieldText(QStringView triplets, QStringView key = kFieldCipherKey);

/// The raw form: bytes in, bytes out, no digits. Errors as EncodeFieldText for the key.
QByteArray EncipherRaw(QByteArrayView plain, QStringView key = kAccountCipherKey);
QByteArray DecipherRaw(QByteArrayView cipher, QStringView key = kAccountCipherKey);

} // namespace telquist
