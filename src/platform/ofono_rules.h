#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <utility>

namespace telquist::platform::ofono {

// How oFono's modems and calls become lines and offered calls. oFono describes them by D-Bus
// property maps (org.ofono.Modem, org.ofono.VoiceCall); these functions read them and nothing
// else, so they can be checked without a bus.

/// The line's name: the modem's "Name" (a phone paired over Bluetooth: its name), else
/// "Manufacturer Model", else the modem's object path. Each part trimmed; at most 200
/// characters, control characters removed (the service's texts reach settings files and lists).
QString lineName(const QString &path, const QVariantMap &modem);

/// A modem: its object path and its properties.
using Modem = std::pair<QString, QVariantMap>;

/// The lines among `modems`, in their order: (path, name). Two lines that would bear the same
/// name (two modems of one model) are told apart by their paths: "NAME (PATH)".
QList<std::pair<QString, QString>> lines(const QList<Modem> &modems);

/// Whether the modem is a line: it offers voice calls ("org.ofono.VoiceCallManager" among its
/// "Interfaces"), or it is switched off, so that what it offers is not known yet (opening the
/// line switches it on).
bool isLine(const QVariantMap &modem);

/// The caller's number of a call's "LineIdentification": empty when the caller withholds it
/// ("withheld") or it is not a dialable text; at most 64 characters.
QString callerNumber(const QVariantMap &call);

/// The caller's name of a call's "Name"; "NoDisplayData" when the network sends none.
QString callerName(const QVariantMap &call);

/// The called number: the call's "IncomingLine" where the network sends it, else the modem's
/// first own number (SIM "SubscriberNumbers"), else empty.
QString calledNumber(const QVariantMap &call, const QString &ownNumber);

} // namespace telquist::platform::ofono
