/*
 * Converts between doubles, 64-bit integers and the 10-byte extended format: a 64-bit mantissa
 * with an explicit integer bit stored little-endian, then a sign bit and a 15-bit exponent biased
 * by 16383. pack and unpack move those fields in and out of the bytes. Conversions to extended are
 * exact, because every double and every qint64 fits in 64 mantissa bits. Conversions back must
 * round: to a double by ldexp, or to the 2^-1074 grid for subnormal results, and to an integer
 * half away from zero, saturating at the qint64 limits.
 */
#include "tables/extended80.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace telquist {

namespace {

constexpr int kBias = 16383;

// Bytes 0 to 7 hold the mantissa, lowest byte first; bytes 8 and 9 hold the exponent, with the
// sign in the top bit of byte 9.
TExtended80 pack(bool negative, int exponent, std::uint64_t mantissa)
{
    TExtended80 out{};
    for (int i = 0; i < 8; ++i)
        out[i] = quint8(mantissa >> (8 * i));
    const unsigned top = (negative ? 0x8000u : 0u) | (unsigned(exponent) & 0x7FFFu);
    out[8] = quint8(top);
    out[9] = quint8(top >> 8);
    return out;
}

struct Unpacked
{
    bool negative;
    int exponent;
    std::uint64_t mantissa;
};

Unpacked unpack(const TExtended80 &bytes)
{
    std::uint64_t mantissa = 0;
    for (int i = 7; i >= 0; --i)
        mantissa = (mantissa << 8) | bytes[i];
    const unsigned top = unsigned(bytes[8]) | (unsigned(bytes[9]) << 8);
    return {(top & 0x8000u) != 0, int(top & 0x7FFFu), mantissa};
}

// A double below 2^-1022 is a multiple of 2^-1074.
constexpr int kMinNormalExponent = -1022;
constexpr int kSubnormalScale = -1074;

// value >> shift (shift >= 1), rounded to the nearest integer, ties to even.
std::uint64_t shiftRoundingToEven(std::uint64_t value, int shift)
{
    // Past 64 the value is below half of one unit and rounds to 0; a shift of exactly 64 is
    // handled separately because shifting a 64-bit value by 64 is undefined.
    if (shift > 64)
        return 0;
    const std::uint64_t kept = shift == 64 ? 0 : value >> shift;
    const std::uint64_t rest = shift == 64 ? value : value & ((std::uint64_t(1) << shift) - 1);
    const std::uint64_t half = std::uint64_t(1) << (shift - 1);
    // Ties go to the even result: 6 >> 2 gives 2 (1.5 rounds up) and 10 >> 2 gives 2 (2.5 rounds
    // down).
    return rest > half || (rest == half && (kept & 1) != 0) ? kept + 1 : kept;
}

} // namespace

TExtended80 doubleToExtended(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int e = int((bits >> 52) & 0x7FF);
    const std::uint64_t f = bits & ((std::uint64_t(1) << 52) - 1);
    if (e == 0x7FF) {
        // Infinity uses the highest exponent with only the integer bit set.
        if (f == 0)
            return pack(negative, 0x7FFF, std::uint64_t(1) << 63);
        // NaN keeps its payload and gets the quiet bit below the integer bit.
        return pack(negative, 0x7FFF, (std::uint64_t(3) << 62) | (f << 11));
    }
    if (e == 0) {
        if (f == 0)
            return pack(negative, 0, 0);
        // Subnormal: value = f * 2^-1074; normalise so the integer bit is bit 63.
        const int shift = std::countl_zero(f);
        // For the smallest subnormal, f = 1, the shift is 63 and the exponent 15309, which again
        // gives 2^63 × 2^(15309-16383-63) = 2^-1074.
        return pack(negative, kBias + 63 - 1074 - shift, f << shift);
    }
    // The exponent is rebiased and the hidden integer bit made explicit: 1.0 becomes exponent
    // 16383 with mantissa 0x8000000000000000.
    return pack(negative, e - 1023 + kBias, (std::uint64_t(1) << 63) | (f << 11));
}

double extendedToDouble(const TExtended80 &bytes)
{
    const Unpacked u = unpack(bytes);
    double magnitude;
    if (u.exponent == 0x7FFF) {
        // The shift ignores the integer bit, so only the fraction decides between infinity and
        // NaN.
        if ((u.mantissa << 1) == 0)
            magnitude = std::numeric_limits<double>::infinity();
        else
            magnitude = std::numeric_limits<double>::quiet_NaN();
    } else if (u.mantissa == 0) {
        magnitude = 0.0;
    } else {
        // value = mantissa * 2^scale; ldexp saturates to 0 or infinity.
        const int scale = u.exponent - kBias - 63;
        const int shift = kSubnormalScale - scale;
        // The value's binary exponent is scale plus the index of its top set bit; below -1022 the
        // result is subnormal and is rounded once, directly to 2^-1074 steps. For 2^-1074 stored
        // as above, scale is -1137, the shift 63, and the result 1 × 2^-1074.
        if (scale + 63 - std::countl_zero(u.mantissa) < kMinNormalExponent && shift > 0) {
            // A subnormal result: round to its grid of 2^-1074 here. Converting the 64-bit
            // mantissa to a double first would round twice.
            magnitude = std::ldexp(double(shiftRoundingToEven(u.mantissa, shift)), kSubnormalScale);
        } else {
            // For 1.0, scale is -63, and ldexp(2^63, -63) gives 1.
            magnitude = std::ldexp(double(u.mantissa), scale);
        }
    }
    return u.negative ? -magnitude : magnitude;
}

TExtended80 int64ToExtended(qint64 value)
{
    if (value == 0)
        return pack(false, 0, 0);
    const bool negative = value < 0;
    // Magnitude in unsigned arithmetic: -INT64_MIN does not fit in qint64.
    std::uint64_t magnitude =
        negative ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    const int shift = std::countl_zero(magnitude);
    // Shifts the top set bit up to bit 63: 1 becomes exponent 16383 with mantissa 2^63.
    return pack(negative, kBias + 63 - shift, magnitude << shift);
}

qint64 extendedToInt64(const TExtended80 &bytes)
{
    const Unpacked u = unpack(bytes);
    if (u.exponent == 0x7FFF) {
        // NaN converts to 0; infinities saturate below.
        if ((u.mantissa << 1) != 0)
            return 0;
        return u.negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    if (u.mantissa == 0)
        return 0;
    const int shift = u.exponent - kBias - 63; // value = mantissa * 2^shift
    std::uint64_t magnitude;
    if (shift >= 0) {
        // A mantissa of exactly 2^63 is kept, so -2^63 converts exactly, while +2^63 saturates at
        // the check below.
        if (shift > 0 || u.mantissa > (std::uint64_t(1) << 63))
            return u.negative ? std::numeric_limits<qint64>::min()
                              : std::numeric_limits<qint64>::max();
        magnitude = u.mantissa;
    } else if (shift <= -65) {
        // With a shift of -65 or less the value is below one half and rounds to 0.
        return 0;
    } else {
        // Round half away from zero.
        const int right = -shift;
        const std::uint64_t whole = right == 64 ? 0 : u.mantissa >> right;
        const std::uint64_t half = std::uint64_t(1) << (right - 1);
        const std::uint64_t rest = right == 64 ? u.mantissa : u.mantissa & ((half << 1) - 1);
        // For 2.5, stored as mantissa 0xA000000000000000 with a shift of -62, whole is 2 and rest
        // equals half, so the result is 3.
        magnitude = whole + (rest >= half ? 1 : 0);
    }
    if (u.negative) {
        if (magnitude > (std::uint64_t(1) << 63))
            return std::numeric_limits<qint64>::min();
        return qint64(std::uint64_t(0) - magnitude);
    }
    if (magnitude > std::uint64_t(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(magnitude);
}

} // namespace telquist
