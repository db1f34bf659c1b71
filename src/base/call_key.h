#pragma once

#include <QDateTime>
#include <QString>

namespace telquist {

/// The key that names one incoming call in the call log, in the user's list of deleted calls and
/// in the router's call list, so that the same call found on both roads is recognised:
/// the local call time taken to the nearest minute (30 seconds and more round up), written
/// "dd.mm.yyyy hh:nn", then "-", the own number that was called, "-", the caller's number, all
/// made a safe file name (no control characters, blanks or \ ? | > < : / * "). A call on
/// 5 January 2024 at 14:36:45 from 0301234 to 555 has the key "05.01.20241437-555-0301234".
/// The minute is taken on the local wall clock, so a time given in another zone is converted
/// first. An invalid time gives a key without the date part. Pure function, any thread.
QString CallKey(const QDateTime &callTime, QStringView ownNumber, QStringView callerNumber);

/// The same for a date-time number of a table field or a call file.
QString CallKey(double callTime, QStringView ownNumber, QStringView callerNumber);

/// A logged call's key identifies it only when the caller's number is known and the call has a
/// time (a date-time number other than 0).
bool IsValidCallKey(double callTime, QStringView callerNumber);

} // namespace telquist
