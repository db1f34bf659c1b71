#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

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
    /// Receives the identification's progress on the user-interface thread; may be null.
    QPointer<QObject> NotifyWindow;
    /// When the call came in, as a date-time number (0: not known yet).
    double CallTime = 0;
};

} // namespace telquist
