#pragma once

#include "net/request_limits.h"
#include "support/simulator_process.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>

namespace telquist::test {

/// tests/support/hostile_http_server.py as a child process of the test: listeners on 127.0.0.1
/// that misbehave each in their own way, and a trap on 127.0.0.2 where nothing of the program
/// may arrive. Every connection and request head is recorded. Main thread only.
class HostileServer
{
public:
    /// Starts a listener per entry ({"name", "behaviour", …}, see the script); an empty text
    /// on success, else what went wrong.
    QString start(const QJsonArray &listeners)
    {
        const QString error = m_process.start({
            .script = QStringLiteral("tests/support/hostile_http_server.py"),
            .arguments = {QString::fromUtf8(
                QJsonDocument(listeners).toJson(QJsonDocument::Compact))},
        });
        if (!error.isEmpty())
            return error;
        const QJsonObject &ports = m_process.ready();
        for (auto it = ports.begin(); it != ports.end(); ++it)
            m_ports.insert(it.key(), it.value().toInt());
        return {};
    }

    int port(const QString &listener) const { return m_ports.value(listener); }
    int trapPort() const { return port(QStringLiteral("trap")); }
    QString url(const QString &listener, const QString &path = {}) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(port(listener)) + path;
    }

    /// Forgets what was recorded so far (after the lines still on their way have arrived).
    void clear()
    {
        collect();
        m_events.clear();
    }

    /// The request heads `listener` received since the last clear().
    QStringList heads(const QString &listener)
    {
        QStringList found;
        for (const QJsonObject &event : events(u"head")) {
            if (event.value(u"listener").toString() == listener)
                found.append(event.value(u"head").toString());
        }
        return found;
    }

    /// Every request head since the last clear(), of all listeners and the trap.
    QStringList allHeads()
    {
        QStringList found;
        for (const QJsonObject &event : events(u"head"))
            found.append(event.value(u"head").toString());
        return found;
    }

    /// The connections the trap accepted since the last clear().
    int trapConnections()
    {
        const QList<QJsonObject> connects = events(u"connect");
        return int(std::count_if(connects.begin(), connects.end(), [](const QJsonObject &event) {
            return event.value(u"listener").toString() == u"trap";
        }));
    }

private:
    QList<QJsonObject> events(QStringView kind)
    {
        collect();
        QList<QJsonObject> found;
        for (const QJsonObject &event : std::as_const(m_events)) {
            if (event.value(u"event").toString() == kind)
                found.append(event);
        }
        return found;
    }

    // A connection the program opened a moment ago is reported within this time.
    void collect()
    {
        for (const QByteArray &line : m_process.takeLines(std::chrono::milliseconds(300)))
            m_events.append(QJsonDocument::fromJson(line).object());
    }

    SimulatorProcess m_process;
    QHash<QString, int> m_ports;
    QList<QJsonObject> m_events;
};

/// One way of misbehaving, with the message it must end in. The message holds "%1" for the
/// peer; `ends` is the time by which the request must be over under shortLimits().
struct HostileMode
{
    const char *name;
    QJsonObject listener;
    QString message;
    std::chrono::milliseconds ends;
};

/// Limits short enough for a fast test run, with every kind of limit in play.
inline TRequestLimits shortLimits(const QString &peer)
{
    TRequestLimits limits;
    limits.peer = peer;
    limits.connectTimeout = std::chrono::seconds(2);
    limits.overallTimeout = std::chrono::seconds(5);
    limits.minBytesPerSecond = 2;
    limits.minSpeedWindow = std::chrono::seconds(2);
    limits.maxBodyBytes = qint64(2) * 1024 * 1024;
    return limits;
}

/// The modes that end a request by a limit, one listener each (named as the mode).
inline QList<HostileMode> limitModes()
{
    using namespace std::chrono_literals;
    const auto listener = [](const char *name, QJsonObject extra = {}) {
        extra.insert(QStringLiteral("name"), QString::fromLatin1(name));
        if (!extra.contains(u"behaviour"))
            extra.insert(QStringLiteral("behaviour"), QString::fromLatin1(name));
        return extra;
    };
    const QString tooLarge =
        QStringLiteral("%1 sendet eine Antwort größer als 2 MiB; abgebrochen.");
    const QString tooSlow =
        QStringLiteral("%1 sendet zu langsam (weniger als 2 Byte/s über 2 s); abgebrochen.");
    return {
        {"silent", listener("silent"),
         QStringLiteral("%1 antwortet nicht innerhalb von 2 s; abgebrochen."), 2s},
        {"slow", listener("slow"), tooSlow, 2s},
        {"slow but steady",
         listener("slow but steady", {{QStringLiteral("behaviour"), QStringLiteral("slow")},
                                      {QStringLiteral("interval"), 0.05}}),
         QStringLiteral("%1 hat nicht innerhalb von 5 s vollständig geantwortet; abgebrochen."),
         5s},
        {"chunked", listener("chunked"), tooLarge, 0s},
        {"endless", listener("endless"), tooLarge, 0s},
        {"short-close", listener("short-close"),
         QStringLiteral("%1 hat die Verbindung vor dem Ende der Antwort geschlossen; abgebrochen."),
         0s},
        {"short-hang", listener("short-hang"), tooSlow, 2s},
    };
}

/// The listeners of limitModes(), for HostileServer::start.
inline QJsonArray limitListeners()
{
    QJsonArray listeners;
    for (const HostileMode &mode : limitModes())
        listeners.append(mode.listener);
    return listeners;
}

/// Whether a peak of resident memory tells what the program held at once. AddressSanitizer
/// holds freed memory back to catch late uses and pads every block: under it a peak counts
/// every buffer ever freed.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMeansHeld = false;
#else
inline constexpr bool kPeakMeansHeld = true;
#endif

/// What a request may take beyond its limit on a loaded machine.
inline constexpr std::chrono::milliseconds kLimitMargin{3000};

/// The password of the hostile tests' router account.
inline const QString kHostilePassword = QStringLiteral("Geheim-4711!");

/// No head of `heads` carries the password readably or a Basic answer.
inline bool carriesNoPassword(const QStringList &heads)
{
    const QString basic =
        QString::fromLatin1((QStringLiteral("telquist:") + kHostilePassword).toUtf8().toBase64());
    for (const QString &head : heads) {
        if (head.contains(kHostilePassword) || head.contains(basic) ||
            head.contains(QStringLiteral("Authorization: Basic"), Qt::CaseInsensitive))
            return false;
    }
    return true;
}

} // namespace telquist::test
