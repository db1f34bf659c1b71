#pragma once

#include <QtGlobal>

#include <array>

namespace telquist {

/// The 10-byte little-endian x87 extended format of table files: 64-bit mantissa with an
/// explicit integer bit (bytes 0..7), then 15-bit exponent (bias 16383) and the sign bit
/// (bytes 8..9). Conversions are plain bit arithmetic, independent of the platform's long double.
using TExtended80 = std::array<quint8, 10>;

/// Exact for every finite double (subnormals included); keeps the sign of zero; infinities and
/// NaNs map to their extended forms.
TExtended80 doubleToExtended(double value);

/// Rounds to the nearest double; out-of-range magnitudes give ±infinity or ±0, NaNs a NaN.
double extendedToDouble(const TExtended80 &bytes);

/// Exact for every 64-bit integer.
TExtended80 int64ToExtended(qint64 value);

/// The integer nearest to the value; NaN gives 0, magnitudes beyond the 64-bit range saturate.
qint64 extendedToInt64(const TExtended80 &bytes);

} // namespace telquist
