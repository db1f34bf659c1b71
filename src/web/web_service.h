#pragma once

#include "web/web_queue.h"

#include <QObject>
#include <QString>

#include <memory>

namespace telquist {

class THttpServer;
class TclHttpServer;
class TPushHttpServer;
class TWebThreads;

/// What the web service keeps about each of its two servers.
struct TCustomServerDefination
{
    int Port = 0;
    /// Always false here; the servers speak plain HTTP and TCP.
    bool Tls = false;
    /// Why the last start failed; empty after a good start.
    QString ErrorText;
};

struct TServerDefinationDefault : TCustomServerDefination
{
    /// "DocRoot/" of the data folder, with a trailing separator.
    QString DocumentRoot;
};

struct TServerDefinationPush : TCustomServerDefination
{};

/// The phone's web service: the HTTP server that serves the page files of "DocRoot" and the two
/// actions, the push channel on the next port, and the queue of page jobs. The servers run on
/// threads of their own (see TWebThreads) and reach this object only by queued calls; nothing
/// here waits for the network. User-interface thread.
///
/// Teardown (shutdown, also run by the destructor): both servers stop, their threads end, then
/// the queue stops (waiting jobs discarded, a running one waited for).
class TWebService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 49100;

    explicit TWebService(const QString &dataPath, QObject *parent = nullptr);
    ~TWebService() override;

    /// Where the servers listen: empty (the default) for every interface of the machine, so
    /// phones on the local network reach them; "127.0.0.1" keeps them on this machine.
    void setListenAddress(const QString &address) { m_listenAddress = address; }

    /// Stops both servers and, when `enabled`, starts the push channel on port + 1 and then the
    /// HTTP server on `port` (a port outside 1..65534 counts as kDefaultPort). A failed start
    /// leaves that server stopped; its message is kept in the definition only.
    void StartWebService(bool enabled, int port);
    /// StartWebService, then, when enabled, writes the page once (now, on this thread) with
    /// `number` and `information`. Returns this computer's host name (or "localhost") + ":" +
    /// port; empty when disabled.
    QString StartAndRender(bool enabled, int port, const QString &number,
                           const QString &information);
    /// Writes `text` (UTF-8) to every push client; returns at once.
    void Push(const QString &text);
    /// Stops both servers.
    void Stop();
    /// Ends the service for good (see the class comment); later calls do nothing.
    void shutdown();

    TWebQueue &Queue() { return m_queue; }
    THttpServer &Dispatcher() { return *m_dispatcher; }
    /// The HTTP server runs.
    bool Running() const;
    /// The ports listened on (0 while stopped).
    int Port() const;
    int PushPort() const;
    int PushClients() const;
    const TServerDefinationDefault &DefaultDefination() const { return m_default; }
    const TServerDefinationPush &PushDefination() const { return m_push; }
    /// Shortens the push channel's keep-alive pass (tests).
    void setPushKeepAliveMs(int ms);

    static int ValidPort(int port);

Q_SIGNALS:
    /// A phone handed a number over (THttpCallAPI); it belongs into the number field.
    void numberRequested(const QString &number);

private:
    QString m_dataPath;
    QString m_listenAddress;
    bool m_shutDown = false;
    TServerDefinationDefault m_default;
    TServerDefinationPush m_push;
    // Declared in the order of construction: the dispatcher outlives the threads that call it.
    std::unique_ptr<THttpServer> m_dispatcher;
    std::unique_ptr<TWebThreads> m_threads;
    std::unique_ptr<TclHttpServer> m_httpServer;
    std::unique_ptr<TPushHttpServer> m_pushServer;
    TWebQueue m_queue;
};

} // namespace telquist
