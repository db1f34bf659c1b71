#pragma once

#include "support/simulator_process.h"

#include <QByteArray>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

namespace telquist::test {

/// The router simulator (tools/fritzsim/fritzsim.py) as a child process of the test, listening
/// on 127.0.0.1 only. start() writes the scenario into a folder of its own, starts the simulator
/// and waits for its READY line; the destructor ends it by closing its standard input and kills
/// it only when it has not ended 15 s later.
///
/// control() and its short forms wait for the answer inside a local event loop, so the monitors,
/// sockets and job runners of the test keep working while the simulator is being steered. Main
/// thread only.
class FritzSim
{
public:
    struct Ports
    {
        int monitor = 0;
        int tr064 = 0;
        int tls = 0;
        int control = 0;
    };

    FritzSim() { m_network.setProxy(QNetworkProxy::NoProxy); }
    FritzSim(const FritzSim &) = delete;
    FritzSim &operator=(const FritzSim &) = delete;

    /// Starts the simulator; an empty text on success, else what went wrong. `extra`: further
    /// options (such as a fixed --monitor-port).
    QString start(const QJsonObject &scenario, const QStringList &extra = {})
    {
        const QString scenarioPath =
            m_process.writeJsonFile(QStringLiteral("scenario.json"), scenario);
        if (scenarioPath.isEmpty())
            return QStringLiteral("cannot write the scenario for fritzsim");
        const QString error = m_process.start({
            .script = QStringLiteral("tools/fritzsim/fritzsim.py"),
            .arguments = QStringList{QStringLiteral("--scenario"), scenarioPath,
                                     QStringLiteral("--exit-on-stdin-eof")} +
                         extra,
            // Making the throw-away certificate may take a while on a loaded machine.
            .readyWithin = std::chrono::minutes(2),
        });
        if (!error.isEmpty())
            return error;
        const QJsonObject &ports = m_process.ready();
        m_ports.monitor = ports.value(u"monitor").toInt();
        m_ports.tr064 = ports.value(u"tr064").toInt();
        m_ports.tls = ports.value(u"tls").toInt();
        m_ports.control = ports.value(u"control").toInt();
        if (m_ports.monitor <= 0 || m_ports.tr064 <= 0 || m_ports.tls <= 0 || m_ports.control <= 0)
            return QStringLiteral("READY line without four ports: ") +
                   QString::fromUtf8(QJsonDocument(ports).toJson(QJsonDocument::Compact));
        return {};
    }

    /// Ends the simulator (closing its standard input) and waits for it.
    void stop() { m_process.stop(); }

    const Ports &ports() const { return m_ports; }

    /// One request to the control interface ("GET" or "POST"); the answer object, empty when
    /// none arrived within the timeout.
    QJsonObject control(const QByteArray &method, const QString &pathAndQuery,
                        const QJsonObject &body = {}, int timeoutMs = 60000)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:") +
                                     QString::number(m_ports.control) + pathAndQuery));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        request.setTransferTimeout(timeoutMs);
        std::unique_ptr<QNetworkReply> reply(
            method == "GET"
                ? m_network.get(request)
                : m_network.sendCustomRequest(request, method,
                                              QJsonDocument(body).toJson(QJsonDocument::Compact)));
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return QJsonDocument::fromJson(reply->readAll()).object();
    }
    QJsonObject get(const QString &pathAndQuery) { return control("GET", pathAndQuery); }
    QJsonObject post(const QString &path, const QJsonObject &body = {})
    {
        return control("POST", path, body);
    }
    /// POST whose answer says "ok".
    bool command(const QString &path, const QJsonObject &body = {})
    {
        return post(path, body).value(u"ok").toBool();
    }

    /// Clears the request log and the scripted faults and ends a silence.
    bool reset()
    {
        return command(QStringLiteral("/requests/clear")) &&
               command(QStringLiteral("/fault"), {{QStringLiteral("clear"), true}}) &&
               command(QStringLiteral("/silent"), {{QStringLiteral("on"), false}});
    }

    /// The state of the call monitor port, waiting up to half a second for `waitFor` clients.
    QJsonObject monitorState(int waitFor = 0)
    {
        return get(QStringLiteral("/monitor?wait_clients=%1&timeout_ms=500").arg(waitFor));
    }
    int monitorClients(int waitFor = 0)
    {
        return monitorState(waitFor).value(u"clients").toInt(-1);
    }
    /// The port listens and no client is connected.
    bool monitorIdle()
    {
        const QJsonObject state = monitorState();
        return state.value(u"listening").toBool() && state.value(u"clients").toInt(-1) == 0;
    }

    /// Every request that reached the TR-064 ports since the last reset, in order.
    QJsonArray requests() { return get(QStringLiteral("/requests")).value(u"requests").toArray(); }
    /// Those of one SOAP action.
    QList<QJsonObject> requestsOf(const QString &action)
    {
        QList<QJsonObject> found;
        for (const QJsonValue value : requests()) {
            if (value[u"action"].toString() == action)
                found.append(value.toObject());
        }
        return found;
    }
    QJsonArray dials() { return get(QStringLiteral("/dials")).value(u"dials").toArray(); }

    /// The exact body bytes of a recorded request.
    static QByteArray body(const QJsonObject &entry)
    {
        return QByteArray::fromBase64(entry.value(u"body_base64").toString().toLatin1());
    }
    /// The values of a recorded request's header lines named `name` (compared without case).
    static QStringList headers(const QJsonObject &entry, const QString &name)
    {
        QStringList values;
        for (const QJsonValue header : entry.value(u"headers").toArray()) {
            if (header[0].toString().compare(name, Qt::CaseInsensitive) == 0)
                values.append(header[1].toString());
        }
        return values;
    }

private:
    SimulatorProcess m_process;
    QNetworkAccessManager m_network;
    Ports m_ports;
};

/// The control command for one ringing call: connection `id`, caller `remote`, own number `own`.
inline QJsonObject ring(int id, const QString &remote, const QString &own = QStringLiteral("4711"))
{
    return {{QStringLiteral("kind"), QStringLiteral("RING")},
            {QStringLiteral("id"), id},
            {QStringLiteral("remote"), remote},
            {QStringLiteral("own"), own}};
}

} // namespace telquist::test
