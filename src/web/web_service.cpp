/*
 * Owns the phone's web service: the dispatcher, a pool of four server threads, the HTTP server and
 * push server built on them, and the job queue. StartWebService stops both servers, re-registers
 * the two actions and, when enabled, starts the push server on port + 1 and then the HTTP server
 * on port. The dispatcher's number callback is forwarded to this object's thread as
 * numberRequested. shutdown destroys the servers and threads before stopping the queue. After
 * that, m_shutDown turns every later start, push and stop into no-ops.
 */
#include "web/web_service.h"

#include "base/date_time.h"
#include "web/http_server.h"
#include "web/http_transport.h"
#include "web/web_api.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace telquist {

TWebService::TWebService(const QString &dataPath, QObject *parent)
    : QObject(parent)
    , m_dataPath(dataPath.isEmpty() || dataPath.endsWith(u'/') ? dataPath : dataPath + u'/')
    , m_dispatcher(std::make_unique<THttpServer>())
    , m_threads(std::make_unique<TWebThreads>(4))
    , m_httpServer(std::make_unique<TclHttpServer>(*m_threads, *m_dispatcher))
    , m_pushServer(std::make_unique<TPushHttpServer>(*m_threads))
    , m_queue(this)
{
    // A server thread hands the number over by a queued call; once this object is gone the call
    // is dropped (and the threads end before that).
    m_dispatcher->OnNumber = [self = QPointer<TWebService>(this)](const QString &number) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, number] {
                if (self)
                    Q_EMIT self->numberRequested(number);
            },
            Qt::QueuedConnection);
    };
}

TWebService::~TWebService()
{
    shutdown();
}

int TWebService::ValidPort(int port)
{
    // The upper bound is 65534 because the push server takes port + 1. For 65534 the push port is
    // 65535, while 0 or 65535 fall back to 49100 with push on 49101.
    return port >= 1 && port <= 65534 ? port : kDefaultPort;
}

void TWebService::StartWebService(bool enabled, int port)
{
    if (m_shutDown)
        return;
    port = ValidPort(port);
    m_default.DocumentRoot = m_dataPath + u"DocRoot/"_s;
    QDir().mkpath(m_default.DocumentRoot);
    m_default.Port = port;
    m_dispatcher->setDocumentRoot(m_default.DocumentRoot);
    // Both servers are stopped and both error texts cleared even when disabled, so a disabled call
    // leaves nothing listening and no stale message.
    m_httpServer->Stop();
    m_dispatcher->RegisterAPI<THttpCallAPI>(QString(), 1);
    m_dispatcher->RegisterAPI<THttpClientTestAPI>(formatIsoDate(QDateTime::currentDateTime()), 1);
    m_push.Port = port + 1;
    m_pushServer->Stop();
    m_default.ErrorText.clear();
    m_push.ErrorText.clear();
    if (!enabled)
        return;
    // Each Start returns its failure text, which is empty when the server came up.
    m_push.ErrorText = m_pushServer->Start(m_listenAddress, quint16(m_push.Port));
    m_default.ErrorText = m_httpServer->Start(m_listenAddress, quint16(port));
}

QString TWebService::StartAndRender(bool enabled, int port, const QString &number,
                                    const QString &information)
{
    StartWebService(enabled, port);
    if (!enabled || m_shutDown)
        return {};
    // The page is written directly on this thread, outside the queue, so this call returns only
    // after the files are written.
    TWebAPI page;
    page.setDataPath(m_dataPath);
    page.Number = number;
    page.Information = information;
    page.Execute(nullptr);
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = u"localhost"_s;
    // ValidPort makes the returned address match the port actually used, for example "host:49100"
    // when 0 was passed.
    return host + u":"_s + QString::number(ValidPort(port));
}

void TWebService::Push(const QString &text)
{
    if (!m_shutDown)
        m_pushServer->Push(text.toUtf8());
}

void TWebService::Stop()
{
    if (m_shutDown)
        return;
    m_httpServer->Stop();
    m_pushServer->Stop();
}

void TWebService::shutdown()
{
    if (m_shutDown)
        return;
    Stop();
    m_shutDown = true;
    // The servers go before the threads they run on. The dispatcher, declared first, is destroyed
    // last with the object.
    m_httpServer.reset();
    m_pushServer.reset();
    m_threads.reset();
    m_queue.Stop();
}

bool TWebService::Running() const
{
    return m_httpServer && m_httpServer->Active();
}

int TWebService::Port() const
{
    // Also 0 after shutdown, because m_httpServer is then null.
    return Running() ? m_httpServer->Port() : 0;
}

int TWebService::PushPort() const
{
    return m_pushServer && m_pushServer->Active() ? m_pushServer->Port() : 0;
}

int TWebService::PushClients() const
{
    return m_pushServer ? m_pushServer->Clients() : 0;
}

void TWebService::setPushKeepAliveMs(int ms)
{
    if (m_pushServer)
        m_pushServer->KeepAliveMs = ms;
}

} // namespace telquist
