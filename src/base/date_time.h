#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace telquist {

/// Date-time numbers: days since 1899-12-30 00:00 local wall time, the fraction being the time
/// of day. Before that day the whole part counts backwards while the fraction still counts the
/// time of day forwards (-1.25 is 1899-12-29 06:00), as the table files and settings store them.

/// Number of a date-time, taken in local time, to the millisecond. An invalid date-time gives 0.
double toDateTimeNumber(const QDateTime &dateTime);

/// Local date-time of a number, rounded to the millisecond. NaN, infinities and numbers outside
/// the years 1..9999 give an invalid QDateTime.
QDateTime fromDateTimeNumber(double number);

/// "ISODATE" form of the call log and Update.txt: "yyyy-mm-ddThh:nn:ss.m+hh:nn", where m is the
/// millisecond count without leading zeros (14:36:45.007 is written "14:36:45.7") and the offset
/// is that of the date-time's own zone: "+hh:nn" for zero and positive, "-hh:nn" for negative.
QString formatIsoDate(const QDateTime &dateTime);

/// Reads what formatIsoDate writes (a missing offset means local time; "Z" means UTC). The digits
/// after the seconds' point are read as the writer wrote them, a millisecond count; a fraction of
/// more than three digits is read as a decimal fraction. Anything else gives nothing.
std::optional<QDateTime> parseIsoDate(QStringView text);

} // namespace telquist
