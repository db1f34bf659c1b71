#pragma once

#include "support/simulator_process.h"

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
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

#include <memory>

namespace telquist::test {

/// The office-suite simulator (tools/officesim/officesim.py) as a child process of the test.
/// start() writes the configuration, starts the simulator with its exchange services and the
/// mail service as sockets in `socketDir` and the list of exchange services in `tempFolder`,
/// and waits for its READY line. The program finds the mail service by its plain name in
/// QDir::tempPath(), so start() points TMPDIR at `socketDir` for this process.
/// The destructor ends the simulator by closing its standard input. Main thread only.
class OfficeSim
{
public:
    OfficeSim() { m_network.setProxy(QNetworkProxy::NoProxy); }
    OfficeSim(const OfficeSim &) = delete;
    OfficeSim &operator=(const OfficeSim &) = delete;

    /// An empty text on success, else what went wrong.
    /// `extra`: further options of the simulator (such as --install-dir).
    QString start(const QJsonObject &config, const QString &tempFolder, const QString &socketDir,
                  const QStringList &extra = {})
    {
        const QString configPath = m_process.writeJsonFile(QStringLiteral("config.json"), config);
        if (configPath.isEmpty())
            return QStringLiteral("cannot write the configuration for officesim");
        QDir().mkpath(socketDir);
        qputenv("TMPDIR", QFile::encodeName(socketDir));
        const QString error = m_process.start({
            .script = QStringLiteral("tools/officesim/officesim.py"),
            .arguments = QStringList{QStringLiteral("--temp-folder"), tempFolder,
                                     QStringLiteral("--socket-dir"), socketDir,
                                     QStringLiteral("--config"), configPath} +
                         extra,
        });
        if (!error.isEmpty())
            return error;
        const QJsonObject &ready = m_process.ready();
        m_control = ready.value(u"control").toInt();
        m_services.clear();
        for (const QJsonValue service : ready.value(u"services").toArray())
            m_services.append(service.toString());
        m_mail = ready.value(u"mail").toString();
        if (m_control <= 0 || m_services.isEmpty())
            return QStringLiteral("READY line without ports: ") +
                   QString::fromUtf8(QJsonDocument(ready).toJson(QJsonDocument::Compact));
        return {};
    }

    void stop() { m_process.stop(); }

    /// The socket paths of the exchange services, in configuration order.
    const QStringList &services() const { return m_services; }
    const QString &mailSocket() const { return m_mail; }

    /// One request to the control interface; the answer object, empty when none arrived.
    QJsonObject control(const QString &path, const QJsonObject *body = nullptr)
    {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_control).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        request.setTransferTimeout(30000);
        std::unique_ptr<QNetworkReply> reply(
            body ? m_network.post(request, QJsonDocument(*body).toJson(QJsonDocument::Compact))
                 : m_network.get(request));
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return QJsonDocument::fromJson(reply->readAll()).object();
    }
    QJsonObject state() { return control(QStringLiteral("/state")); }
    bool post(const QString &path, const QJsonObject &body = {})
    {
        return control(path, &body).value(u"ok").toBool();
    }
    /// "normal", "silent", "down", "garbage", "huge", "truncated", "badtype", "empty", "noix"
    /// or "corrupt" for one service by name ("mail" for the mail service, "*" for all).
    bool setMode(const QString &service, const QString &mode)
    {
        return post(QStringLiteral("/mode"),
                    {{QStringLiteral("service"), service}, {QStringLiteral("mode"), mode}});
    }
    /// Forgets what arrived and ends every fault mode.
    bool clear() { return post(QStringLiteral("/clear")); }
    /// The exchange requests that arrived since the last clear, as field objects.
    QList<QJsonObject> requestsTo(const QString &service)
    {
        QList<QJsonObject> found;
        for (const QJsonValue entry : state().value(u"requests").toArray()) {
            if (entry[u"service"].toString() == service)
                found.append(entry[u"fields"].toObject());
        }
        return found;
    }

private:
    SimulatorProcess m_process;
    QNetworkAccessManager m_network;
    int m_control = 0;
    QStringList m_services;
    QString m_mail;
};

} // namespace telquist::test
