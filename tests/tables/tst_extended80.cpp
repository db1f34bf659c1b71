/*
 * Checks the conversions between doubles or 64-bit integers and TExtended80, a ten-byte value
 * stored as an eight-byte little-endian mantissa with an explicit integer bit, followed by a
 * little-endian sign-and-exponent word. A double must survive a round trip bit for bit, including
 * signed zeros, subnormals and infinities, and a NaN must stay a NaN. Fixed byte patterns pin the
 * exact layout in both directions. Integers must convert without passing through double precision.
 * Conversions from extended back to int64 or double must round to nearest, saturate at the ends,
 * break ties to even and give correct subnormal results.
 */
#include "tables/extended80.h"

#include <QByteArray>
#include <QTest>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace telquist;

namespace {

// Copies the stored bytes unchanged, so a comparison sees the exact layout and toHex can print it.
QByteArray bytesOf(const TExtended80 &value)
{
    return QByteArray(reinterpret_cast<const char *>(value.data()), qsizetype(value.size()));
}

// bytes must hold at least value.size() bytes, since each of the first value.size() bytes is read
// with at().
TExtended80 extendedOf(const QByteArray &bytes)
{
    TExtended80 value{};
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = quint8(bytes.at(qsizetype(i)));
    return value;
}

// Mantissa (with its integer bit) and the sign-and-exponent word, as the file holds them.
QByteArray extendedBytes(quint64 mantissa, quint16 signAndExponent)
{
    QByteArray out;
    // Writes the mantissa low byte first, so mantissa 0x8000000000000000 with word 0x3FFF gives 00
    // 00 00 00 00 00 00 80 FF 3F, the same ten bytes as the 1.0 row of fixedBytes_data.
    for (int i = 0; i < 8; ++i)
        out.append(char(mantissa >> (8 * i)));
    out.append(char(signAndExponent & 0xFF));
    out.append(char(signAndExponent >> 8));
    return out;
}

// Comparing bit patterns rather than doubles keeps -0.0 apart from 0.0 and makes any difference of
// one ulp fail.
quint64 bitsOf(double value)
{
    return std::bit_cast<quint64>(value);
}

} // namespace

class TestExtended80 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void doubleRoundTrip_data();
    void doubleRoundTrip();
    void nanStaysNan();
    void fixedBytes_data();
    void fixedBytes();
    void int64RoundTrip_data();
    void int64RoundTrip();
    void extendedToInt64Rounds_data();
    void extendedToInt64Rounds();
    void roundsToNearestDouble_data();
    void roundsToNearestDouble();
};

void TestExtended80::doubleRoundTrip_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative zero") << -0.0;
    QTest::newRow("one") << 1.0;
    QTest::newRow("minus one") << -1.0;
    QTest::newRow("0.1") << 0.1;
    QTest::newRow("date 45292.5") << 45292.5;
    QTest::newRow("1e308") << 1e308;
    QTest::newRow("max") << std::numeric_limits<double>::max();
    QTest::newRow("-max") << -std::numeric_limits<double>::max();
    QTest::newRow("smallest normal") << std::numeric_limits<double>::min();
    // Subnormal doubles map to normal extended values because the 15-bit exponent reaches much
    // lower, and the way back must rebuild the subnormal encoding exactly.
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min();
    QTest::newRow("-smallest subnormal") << -std::numeric_limits<double>::denorm_min();
    QTest::newRow("mid subnormal") << std::bit_cast<double>(quint64(0x000ABCDEF0123457));
    QTest::newRow("largest subnormal") << std::bit_cast<double>(quint64(0x000FFFFFFFFFFFFF));
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    QTest::newRow("pi") << 3.141592653589793;
    // The sign bit and the lowest fraction bit are both set, so losing either one shows up in the
    // bit comparison.
    QTest::newRow("odd mantissa") << std::bit_cast<double>(quint64(0xC1234567890ABCDF));
}

void TestExtended80::doubleRoundTrip()
{
    QFETCH(double, value);
    // A double needs only 53 of the 64 mantissa bits, so widening loses nothing and narrowing back
    // must not round.
    const double back = extendedToDouble(doubleToExtended(value));
    QCOMPARE(bitsOf(back), bitsOf(value));
}

void TestExtended80::nanStaysNan()
{
    // Covers quiet NaNs of both signs and a signalling NaN; only the exponent and a nonzero
    // fraction are checked, not the payload.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::signaling_NaN()};
    for (double value : values) {
        const TExtended80 ext = doubleToExtended(value);
        // Exponent all ones and a fraction beside the integer bit: a NaN, not an infinity.
        QCOMPARE(int(ext[9] & 0x7F), 0x7F);
        QCOMPARE(int(ext[8]), 0xFF);
        QVERIFY(std::isnan(extendedToDouble(ext)));
    }
    // A NaN written by another program.
    QVERIFY(std::isnan(extendedToDouble(extendedOf(extendedBytes(0xC000000000000000, 0x7FFF)))));
    // Mantissa 0x8000000000000000 holds only the integer bit, so with all exponent bits set and
    // the sign set this is negative infinity and must not read as a NaN.
    QVERIFY(std::isinf(extendedToDouble(extendedOf(extendedBytes(0x8000000000000000, 0xFFFF)))));
}

void TestExtended80::fixedBytes_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("bytes");
    // 1.0 is mantissa 0x8000000000000000 with exponent word 0x3FFF (bias 16383); -2.0 raises the
    // exponent by one and sets the sign, giving 0xC000.
    QTest::newRow("1.0") << 1.0 << QByteArray::fromHex("0000000000000080FF3F");
    QTest::newRow("45292.5") << 45292.5 << QByteArray::fromHex("000000000080ECB00E40");
    QTest::newRow("-2.0") << -2.0 << QByteArray::fromHex("000000000000008000C0");
    // A double's 53 significant bits fill only the top of the 64-bit mantissa, so the low 11 bits
    // of 0.1's mantissa 0xCCCCCCCCCCCCD000 stay zero and no extra precision is invented.
    QTest::newRow("0.1") << 0.1 << QByteArray::fromHex("00D0CCCCCCCCCCCCFB3F");
    QTest::newRow("zero") << 0.0 << QByteArray(10, '\0');
    // -0.0 differs from the all-zero positive zero only in the sign bit, the top bit of the last
    // byte.
    QTest::newRow("-0.0") << -0.0 << QByteArray::fromHex("00000000000000000080");
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity()
                          << QByteArray::fromHex("0000000000000080FF7F");
    // 2^-1074: the integer bit set, exponent 16383 - 1074 = 15309.
    QTest::newRow("smallest subnormal")
        << std::numeric_limits<double>::denorm_min() << QByteArray::fromHex("0000000000000080CD3B");
}

void TestExtended80::fixedBytes()
{
    QFETCH(double, value);
    QFETCH(QByteArray, bytes);
    // Checks writing and reading against the same fixed bytes, so a layout error cannot cancel
    // itself out over a round trip; toHex(' ') makes a mismatch readable.
    QCOMPARE(bytesOf(doubleToExtended(value)).toHex(' '), bytes.toHex(' '));
    QCOMPARE(bitsOf(extendedToDouble(extendedOf(bytes))), bitsOf(value));
}

void TestExtended80::int64RoundTrip_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zero") << qint64(0) << QByteArray(10, '\0');
    QTest::newRow("one") << qint64(1) << QByteArray::fromHex("0000000000000080FF3F");
    QTest::newRow("minus two") << qint64(-2) << QByteArray::fromHex("000000000000008000C0");
    // 2^53+1 needs 54 significant bits and has no exact double; bit 63 holds 2^53 and bit 10 holds
    // the final 1, and 0x4034 is 16383 + 53, so the integer must be converted directly.
    QTest::newRow("2^53+1") << (qint64(1) << 53) + 1
                            << extendedBytes((quint64(1) << 63) | (quint64(1) << 10), 0x4034);
    QTest::newRow("-(2^53+1)") << -((qint64(1) << 53) + 1)
                               << extendedBytes((quint64(1) << 63) | (quint64(1) << 10), 0xC034);
    // INT64_MAX has 63 one bits: its exponent is 16383 + 62 (0x403D) and its mantissa is shifted
    // left by one, leaving the lowest byte FE. INT64_MIN is exactly -2^63: exponent 16383 + 63
    // with the sign set (0xC03E).
    QTest::newRow("INT64_MAX") << std::numeric_limits<qint64>::max()
                               << QByteArray::fromHex("FEFFFFFFFFFFFFFF3D40");
    QTest::newRow("INT64_MIN") << std::numeric_limits<qint64>::min()
                               << QByteArray::fromHex("00000000000000803EC0");
}

void TestExtended80::int64RoundTrip()
{
    QFETCH(qint64, value);
    QFETCH(QByteArray, bytes);
    const TExtended80 ext = int64ToExtended(value);
    QCOMPARE(bytesOf(ext).toHex(' '), bytes.toHex(' '));
    QCOMPARE(extendedToInt64(ext), value);
}

void TestExtended80::extendedToInt64Rounds_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("expected");
    // -2.6 giving -3 shows rounding to nearest rather than truncation toward zero.
    QTest::newRow("2.4") << 2.4 << qint64(2);
    QTest::newRow("-2.6") << -2.6 << qint64(-3);
    QTest::newRow("1e18") << 1e18 << qint64(1000000000000000000);
    QTest::newRow("tiny") << 1e-300 << qint64(0);
    // 2^63 is one past INT64_MAX and clamps to it, while -2^63 equals INT64_MIN and needs no
    // clamping.
    QTest::newRow("2^63 saturates") << 9223372036854775808.0 << std::numeric_limits<qint64>::max();
    QTest::newRow("-2^63 fits") << -9223372036854775808.0 << std::numeric_limits<qint64>::min();
    QTest::newRow("-inf saturates")
        << -std::numeric_limits<double>::infinity() << std::numeric_limits<qint64>::min();
}

void TestExtended80::extendedToInt64Rounds()
{
    QFETCH(double, value);
    QFETCH(qint64, expected);
    QCOMPARE(extendedToInt64(doubleToExtended(value)), expected);
}

void TestExtended80::roundsToNearestDouble_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("expected");
    // One ulp of doubles in [1, 2) is 2^-52, which is 2^11 = 2048 steps of the extended mantissa,
    // so half an ulp is 0x400.
    const double ulp1 = std::ldexp(1.0, -52);
    // 1 + x * 2^-63 for the mantissa 0x8000000000000000 + x.
    QTest::newRow("just below half an ulp") << extendedBytes(0x80000000000003FF, 0x3FFF) << 1.0;
    // 0x400 is exactly half an ulp, and 1.0 has an even last bit, so the tie stays at 1.0.
    QTest::newRow("half an ulp, ties to even") << extendedBytes(0x8000000000000400, 0x3FFF) << 1.0;
    QTest::newRow("just above half an ulp")
        << extendedBytes(0x8000000000000401, 0x3FFF) << 1.0 + ulp1;
    // 0xC00 is one and a half ulps, halfway between 1 + ulp (odd) and 1 + 2 ulp (even), so it goes
    // to the even one.
    QTest::newRow("three halves, ties to even")
        << extendedBytes(0x8000000000000C00, 0x3FFF) << 1.0 + 2 * ulp1;
    // Rounding up all 64 one bits carries out of the significand, so the exponent must rise by one
    // to give exactly 2.0.
    QTest::newRow("all ones carries to 2") << extendedBytes(0xFFFFFFFFFFFFFFFF, 0x3FFF) << 2.0;
    QTest::newRow("negative") << extendedBytes(0x8000000000000401, 0xBFFF) << -(1.0 + ulp1);
    // 0x43FF is 16383 + 1024, so the value is 2^1024, above the largest double, and becomes
    // infinity; 0x3800 is 16383 - 2047, far below the smallest subnormal, and becomes zero.
    QTest::newRow("beyond double range")
        << extendedBytes(0x8000000000000000, 0x43FF) << std::numeric_limits<double>::infinity();
    QTest::newRow("below double range") << extendedBytes(0x8000000000000000, 0x3800) << 0.0;
    // 2^-1075 * (1 + 2^-63): a hair above half the smallest subnormal, so it must not round to
    // zero (rounding to 53 bits first would make it exactly half, then zero).
    QTest::newRow("just above half the smallest subnormal")
        << extendedBytes(0x8000000000000001, 0x3BCC) << std::numeric_limits<double>::denorm_min();
    // 0x3BCC is 16383 - 1075, so a bare integer bit is exactly 2^-1075, half the smallest
    // subnormal; that tie goes to zero, whose last bit is even.
    QTest::newRow("exactly half the smallest subnormal")
        << extendedBytes(0x8000000000000000, 0x3BCC) << 0.0;
    // 0.75 of the smallest subnormal rounds up to it.
    QTest::newRow("three quarters of the smallest subnormal")
        << extendedBytes(0xC000000000000000, 0x3BCC) << std::numeric_limits<double>::denorm_min();
    // 2^-1074 * (2 + 0.5 + 2^-62): a hair above the tie between 2 and 3 units, so 3 units.
    QTest::newRow("subnormal just above a tie") << extendedBytes(0xA000000000000001, 0x3BCE)
                                                << 3 * std::numeric_limits<double>::denorm_min();
}

void TestExtended80::roundsToNearestDouble()
{
    QFETCH(QByteArray, bytes);
    QFETCH(double, expected);
    // The rows enter as raw bytes so they can hold mantissa bits that no double could supply.
    QCOMPARE(bitsOf(extendedToDouble(extendedOf(bytes))), bitsOf(expected));
}

QTEST_GUILESS_MAIN(TestExtended80)
#include "tst_extended80.moc"
