#pragma once

#include "web/http_request.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace telquist {

class THttpServer;

/// The web service's own threads: one event loop run by `threads` threads (at most five). The
/// servers below do all their network work there; nothing of it runs on the caller's thread.
/// Destroying it ends the loop and waits for the threads.
class TWebThreads
{
public:
    static constexpr int kMaxThreads = 5;
    explicit TWebThreads(int threads = 4);
    ~TWebThreads();
    TWebThreads(const TWebThreads &) = delete;
    TWebThreads &operator=(const TWebThreads &) = delete;

    struct Impl;
    Impl &impl() { return *d; }

private:
    std::unique_ptr<Impl> d;
};

/// Bounds of one HTTP connection; the defaults are the program's.
struct TConnectionLimits
{
    /// Silence before a request (keep-alive) or inside a body, in milliseconds.
    int IdleMs = 30000;
    /// From the first byte of a request to the end of its header (slow senders are cut off).
    int HeaderMs = 10000;
    /// From the first byte of a request to the end of its body.
    int RequestMs = 30000;
    /// For writing one answer to a peer that does not read.
    int WriteMs = 30000;
    /// Open connections at most. When a new one comes at the limit, the connection that has
    /// been sending its request longest (else the longest idle one) makes room for it.
    int MaxConnections = 512;
    TRequestReader::Limits Reader;
};

/// The HTTP layer: accepts connections on a port, reads requests with TRequestReader, has
/// `dispatcher` answer them (one at a time, see THttpServer) and writes the answers; the
/// connection stays open for the next request. A request that cannot be read is answered 400
/// "Bad Request" and ends the connection.
///
/// Start and Stop belong to one controlling thread (the user-interface thread); the dispatcher
/// must outlive the threads object.
class TclHttpServer
{
public:
    TclHttpServer(TWebThreads &threads, THttpServer &dispatcher);
    ~TclHttpServer();

    /// Listens on `port` of `address` (empty: every interface of the machine); stops a listener
    /// that runs. Returns the error text (German), empty on success.
    QString Start(const QString &address, quint16 port);
    /// Stops listening and closes every connection; does nothing when stopped.
    void Stop();
    bool Active() const;
    /// The port listened on (useful after starting on port 0).
    quint16 Port() const;
    int Connections() const;

    TConnectionLimits Limits;

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

/// The push channel: accepts TCP connections and speaks no HTTP. Push writes the same bytes to
/// every connection; whatever clients send is read and thrown away. Writes never wait for a
/// client: each client has a queue of at most MaxQueued bytes, and a client whose queue would
/// overflow (it does not read) is dropped, so a dead or slow client never holds up the others.
/// While clients are connected, a keep-alive pass runs every KeepAliveMs: it writes an empty
/// block (no bytes reach the wire) and drops clients whose last write has hung for two passes;
/// the sockets' own keep-alive probes find peers that vanished.
class TPushHttpServer
{
public:
    explicit TPushHttpServer(TWebThreads &threads);
    ~TPushHttpServer();

    QString Start(const QString &address, quint16 port);
    void Stop();
    bool Active() const;
    quint16 Port() const;
    /// Any thread; returns at once.
    void Push(const QByteArray &bytes);
    int Clients() const;

    int KeepAliveMs = 30000;
    qsizetype MaxQueued = 256 * 1024;
    int MaxClients = 100;

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace telquist
