#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

namespace telquist {

/// The state of one call's identification, handed from source to source. A source names the
/// caller only while `Name` is empty; every source except the area-code list sets `DisplayText`
/// together with `Name`. A plain value: copied into every job that works on the call, touched
/// by one thread at a time.
struct TCallerResult
{
    /// The caller's name or description; may hold line breaks (CR LF).
    QString Name;
    QString DisplayText;
    /// The last page fetched by the internet reverse look-up.
    QString PageText;
    bool Identified = false;
    /// The caller's number as the device reported it.
    QString Number;
    /// The own number that was called.
    QString OwnNumber;
    /// Receives the identification's progress: the call record and whether it is the final
    /// report. Called on the worker thread; whoever sets it passes the report on to its own
    /// thread. May be empty.
    std::function<void(const QJsonObject &record, bool final)> Report;
    /// When the call came in, as a date-time number (0: not known yet).
    double CallTime = 0;
};

} // namespace telquist
