/*
 * Runs the network side of the web service on one Boost.Asio io_context owned by TWebThreads.
 * TclHttpServer accepts HTTP connections and gives each an HttpSession, which reads requests with
 * TRequestReader, asks the THttpServer dispatcher for the answer and writes it back.
 * TPushHttpServer writes pushed byte blocks to raw TCP clients. Each server owns a strand for its
 * acceptor: Start opens the acceptor on the calling thread, then hands it to that strand through
 * runOn. HTTP sessions run on strands of their own and are tracked by weak pointers under a mutex,
 * while all push clients share the push server's single strand and need no locks.
 */
#include "web/http_transport.h"

#include "platform/sockets.h"
#include "web/http_server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <QCoreApplication>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace telquist {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Strand = net::strand<net::io_context::executor_type>;

// Threads --------------------------------------------------------------------------------------

struct TWebThreads::Impl
{
    net::io_context context;
    // The work guard keeps run() from returning while no handler is queued, so the threads stay
    // alive between connections.
    net::executor_work_guard<net::io_context::executor_type> guard{context.get_executor()};
    std::vector<std::thread> threads;
};

TWebThreads::TWebThreads(int threads)
    : d(std::make_unique<Impl>())
{
    // For example, 0 threads gives 1 and 9 gives kMaxThreads (5).
    const int count = std::clamp(threads, 1, kMaxThreads);
    for (int i = 0; i < count; ++i)
        d->threads.emplace_back([context = &d->context] { context->run(); });
}

TWebThreads::~TWebThreads()
{
    // Dropping the guard lets run() end once work runs out; stop() makes it return at once even
    // with sockets still waiting, so the joins below do not wait for open connections.
    d->guard.reset();
    d->context.stop();
    for (std::thread &thread : d->threads)
        thread.join();
}

namespace {

// Runs `task` on `strand` and waits for it (at most two seconds; the loop may be busy with a
// slow file read of the dispatcher).
template <class Task>
void runOn(Strand &strand, Task task)
{
    // The promise is shared with the posted task, so the task can still set it after runOn has
    // stopped waiting and returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    net::post(strand, [task = std::move(task), done]() mutable {
        task();
        done->set_value();
    });
    // After two seconds runOn returns whether or not the task has run; a late task still runs on
    // the strand afterwards.
    finished.wait_for(std::chrono::seconds(2));
}

// Opens, configures, binds and listens `acceptor`; returns the German error text, or empty on
// success.
QString startListening(tcp::acceptor &acceptor, const QString &address, quint16 port, int backlog)
{
    boost::system::error_code ec;
    // An empty address means every IPv4 interface.
    net::ip::address ip = net::ip::address_v4::any();
    if (!address.isEmpty()) {
        ip = net::ip::make_address(address.toStdString(), ec);
        if (ec)
            return u"Die Adresse %1 ist ungültig."_s.arg(address);
    }
    const tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only while no earlier step failed, so the error reported is the first one.
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(backlog, ec);
    if (ec) {
        boost::system::error_code ignored;
        // A failed acceptor is closed here, so the caller can simply discard it.
        acceptor.close(ignored);
        return u"Der Webserver kann Port %1 nicht öffnen: %2"_s.arg(port).arg(
            QString::fromLocal8Bit(ec.message().c_str()));
    }
    return {};
}

} // namespace

// HTTP ----------------------------------------------------------------------------------------

class HttpSession;

// Shared so that queued accept handlers and every session keep it alive after TclHttpServer itself
// is destroyed.
struct TclHttpServer::Impl : std::enable_shared_from_this<TclHttpServer::Impl>
{
    Impl(net::io_context &context, THttpServer &dispatcher)
        : context(context)
        , dispatcher(dispatcher)
        , strand(net::make_strand(context))
    {}

    void accept();
    void onAccept(boost::system::error_code ec, tcp::socket socket);
    /// Makes room for one more connection; false when none can go.
    bool makeRoom();

    net::io_context &context;
    THttpServer &dispatcher;
    // Serializes the accept handlers with the acceptor hand-over and close done by Start and Stop.
    Strand strand;
    std::unique_ptr<tcp::acceptor> acceptor;
    // Copied from TclHttpServer::Limits at each Start.
    TConnectionLimits limits;
    // Atomic because Active and Port are read on the controlling thread while the strand changes
    // them.
    std::atomic<bool> active{false};
    std::atomic<quint16> port{0};

    mutable std::mutex sessionsLock;
    // Weak pointers, so the list never keeps a finished connection alive; dead and closed entries
    // are swept by makeRoom.
    std::list<std::weak_ptr<HttpSession>> sessions;
};

// One HTTP connection. Its cycle is read, parse, dispatch, write, then parse again for the next
// request. Everything but phase(), since() and close() runs on the socket's own strand.
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    // Idle waits for the first byte of a request, Receiving has part of one, Writing sends an
    // answer. The phase is atomic because makeRoom and Connections read it from other threads.
    enum Phase { Idle, Receiving, Writing, Closed };

    HttpSession(tcp::socket socket, std::shared_ptr<TclHttpServer::Impl> server)
        : m_stream(std::move(socket))
        , m_server(std::move(server))
        , m_reader(m_server->limits.Reader)
    {
        // A fresh connection is stamped at creation, so it ranks by age among idle connections
        // before it has set a phase.
        m_since.store(Clock::now().time_since_epoch().count());
    }

    void start()
    {
        // A fresh reader holds no bytes, so process() falls through to read().
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->process(); });
    }

    /// From any thread: ends the connection on its own strand.
    void close()
    {
        // Posted, never run inline, so shutdown always runs on the session's strand whatever
        // thread calls close().
        net::post(m_stream.get_executor(), [self = shared_from_this()] { self->shutdown(); });
    }

    Phase phase() const { return m_phase.load(); }
    Clock::rep since() const { return m_since.load(); }

private:
    // Parses without new bytes: after an answer the reader may already hold the next pipelined
    // request.
    void process() { handle(m_reader.Parse()); }

    void handle(TRequestReader::State state)
    {
        // Handlers can still arrive after close(); a closed session does nothing more.
        if (m_phase == Closed)
            return;
        switch (state) {
        case TRequestReader::State::Complete:
            // Handle takes the dispatcher's own lock, so this strand waits while another
            // connection's request is answered.
            write(m_server->dispatcher.Handle(m_reader.Request()));
            return;
        case TRequestReader::State::Failed:
            // BadRequest carries Close, so the connection ends after the 400 answer.
            write(THttpServer::BadRequest());
            return;
        case TRequestReader::State::NeedMore:
            read();
            return;
        }
    }

    void setPhase(Phase phase)
    {
        m_phase.store(phase);
        m_since.store(Clock::now().time_since_epoch().count());
    }

    void read()
    {
        const TConnectionLimits &limits = m_server->limits;
        // No request has begun: only the idle time bounds the wait.
        if (!m_reader.HasPartialRequest()) {
            setPhase(Idle);
            m_stream.expires_after(std::chrono::milliseconds(limits.IdleMs));
        } else {
            // A request that has begun must be whole within its time, however it trickles.
            const auto deadline = m_requestStart + std::chrono::milliseconds(
                                                       m_reader.HeaderComplete() ? limits.RequestMs
                                                                                 : limits.HeaderMs);
            // Example: header incomplete, request began at t=0, HeaderMs 10000, IdleMs 30000, now
            // t=4 s: the expiry is min(10 s, 34 s) = 10 s.
            const auto idle = Clock::now() + std::chrono::milliseconds(limits.IdleMs);
            m_stream.expires_at(std::min(deadline, idle));
        }
        // When the stream's expiry passes, the read fails with an error and onRead shuts the
        // connection down.
        m_stream.async_read_some(
            net::buffer(m_buffer),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t size) {
                self->onRead(ec, size);
            });
    }

    void onRead(boost::system::error_code ec, std::size_t size)
    {
        if (ec || m_phase == Closed) {
            shutdown();
            return;
        }
        if (m_phase == Idle) {
            // The first bytes after idleness start the header and request clocks and make the
            // connection a sender for eviction.
            m_requestStart = Clock::now();
            setPhase(Receiving);
        }
        // Feed appends the bytes; NeedMore leads back into read(), Complete or Failed into
        // write().
        handle(m_reader.Feed(QByteArrayView(m_buffer.data(), qsizetype(size))));
    }

    void write(const THttpResponse &response)
    {
        setPhase(Writing);
        // m_out is a member so the bytes stay alive until the asynchronous write completes.
        m_close = response.Close;
        m_out = ResponseBytes(response);
        // A peer that does not read gets WriteMs to take the whole answer, then the write fails
        // and the session shuts down.
        m_stream.expires_after(std::chrono::milliseconds(m_server->limits.WriteMs));
        net::async_write(m_stream, net::buffer(m_out.constData(), std::size_t(m_out.size())),
                         [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                             self->onWrite(ec);
                         });
    }

    void onWrite(boost::system::error_code ec)
    {
        if (ec || m_close || m_phase == Closed) {
            shutdown();
            return;
        }
        // Next drops the answered request; bytes left over may already begin the next one.
        m_reader.Next();
        // The clock restarts here, so a pipelined request left partial gets its full header and
        // request time from the end of this write.
        m_requestStart = Clock::now();
        if (m_reader.HasPartialRequest())
            setPhase(Receiving);
        process();
    }

    void shutdown()
    {
        // Shutdown runs once; later calls, such as a failed read after close(), return here.
        if (m_phase == Closed)
            return;
        setPhase(Closed);
        boost::system::error_code ignored;
        // Errors are ignored: the peer may already have gone.
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
    std::shared_ptr<TclHttpServer::Impl> m_server;
    TRequestReader m_reader;
    std::array<char, 16 * 1024> m_buffer{};
    QByteArray m_out;
    bool m_close = false;
    Clock::time_point m_requestStart;
    std::atomic<Phase> m_phase{Idle};
    // Kept as a raw tick count so it can be atomic; only compared with other since() values.
    std::atomic<Clock::rep> m_since{0};
};

void TclHttpServer::Impl::accept()
{
    if (!acceptor)
        return;
    // Each accepted socket gets a fresh strand, while the completion handler runs on the server
    // strand alongside Start and Stop.
    acceptor->async_accept(
        net::make_strand(context),
        net::bind_executor(
            strand, [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
                self->onAccept(ec, std::move(socket));
            }));
}

// Sweeps dead entries first; below MaxConnections nothing is closed. At the limit, example: with
// one Writing and one Idle session the Idle one goes; with all Writing there is no victim and the
// caller closes the new socket.
bool TclHttpServer::Impl::makeRoom()
{
    std::shared_ptr<HttpSession> victim;
    {
        std::lock_guard lock(sessionsLock);
        sessions.remove_if([](const std::weak_ptr<HttpSession> &s) {
            const auto session = s.lock();
            return !session || session->phase() == HttpSession::Closed;
        });
        if (int(sessions.size()) < limits.MaxConnections)
            return true;
        // The slowest sender first, then the longest idle connection; never one being answered.
        for (const HttpSession::Phase wanted : {HttpSession::Receiving, HttpSession::Idle}) {
            for (const auto &weak : sessions) {
                const auto session = weak.lock();
                // The smallest since() is the session that entered that phase earliest.
                if (session && session->phase() == wanted &&
                    (!victim || session->since() < victim->since()))
                    victim = session;
            }
            if (victim)
                break;
        }
        if (victim)
            sessions.remove_if(
                [&victim](const std::weak_ptr<HttpSession> &s) { return s.lock() == victim; });
    }
    if (!victim)
        return false;
    // Outside the lock: close() only posts to the session's strand.
    victim->close();
    return true;
}

void TclHttpServer::Impl::onAccept(boost::system::error_code ec, tcp::socket socket)
{
    // After Stop closed the acceptor, the pending accept completes here and the loop ends without
    // re-arming.
    if (!acceptor || !acceptor->is_open())
        return;
    if (!ec) {
        if (makeRoom()) {
            auto session = std::make_shared<HttpSession>(std::move(socket), shared_from_this());
            {
                std::lock_guard lock(sessionsLock);
                sessions.push_back(session);
            }
            session->start();
        } else {
            boost::system::error_code ignored;
            socket.close(ignored);
        }
    }
    // Other accept errors do not end the loop; the next accept is armed anyway.
    accept();
}

TclHttpServer::TclHttpServer(TWebThreads &threads, THttpServer &dispatcher)
    : d(std::make_shared<Impl>(threads.impl().context, dispatcher))
{}

TclHttpServer::~TclHttpServer()
{
    Stop();
}

QString TclHttpServer::Start(const QString &address, quint16 port)
{
    Stop();
    // Made and opened on the calling thread, so listening errors come back synchronously before
    // any strand work.
    auto acceptor = std::make_unique<tcp::acceptor>(d->strand);
    const QString error = startListening(*acceptor, address, port, 100);
    if (!error.isEmpty())
        return error;
    d->limits = Limits;
    // Read back from the socket, so starting on port 0 reports the port the system picked.
    d->port = acceptor->local_endpoint().port();
    // The acceptor is wrapped in a shared_ptr because the posted handler must be copyable; the
    // strand then takes it over and starts accepting.
    runOn(d->strand, [impl = d, acceptor = std::shared_ptr<tcp::acceptor>(std::move(acceptor))] {
        impl->acceptor = std::make_unique<tcp::acceptor>(std::move(*acceptor));
        impl->accept();
    });
    d->active = true;
    return {};
}

void TclHttpServer::Stop()
{
    // exchange lets only one Stop act per Start; later calls return at once.
    if (!d->active.exchange(false))
        return;
    // A pending accept then completes with an error and onAccept sees the closed acceptor.
    runOn(d->strand, [impl = d] {
        if (impl->acceptor) {
            boost::system::error_code ignored;
            impl->acceptor->close(ignored);
        }
    });
    std::list<std::weak_ptr<HttpSession>> sessions;
    {
        std::lock_guard lock(d->sessionsLock);
        // Swapped out under the lock, so Connections reports 0 at once and the closes below run
        // without holding it.
        sessions.swap(d->sessions);
    }
    for (const auto &weak : sessions) {
        if (const auto session = weak.lock())
            session->close();
    }
}

bool TclHttpServer::Active() const
{
    return d->active;
}

quint16 TclHttpServer::Port() const
{
    return d->port;
}

int TclHttpServer::Connections() const
{
    std::lock_guard lock(d->sessionsLock);
    int count = 0;
    for (const auto &weak : d->sessions) {
        const auto session = weak.lock();
        count += session && session->phase() != HttpSession::Closed ? 1 : 0;
    }
    return count;
}

// Push -----------------------------------------------------------------------------------------

namespace {

// Per-client state, touched only on the push strand. Queued blocks are shared pointers, so one
// push is shared by all clients without copies; `queued` counts the bytes of every block still in
// the queue, including the one being written.
struct PushClient
{
    explicit PushClient(tcp::socket s)
        : socket(std::move(s))
    {}
    tcp::socket socket;
    std::deque<std::shared_ptr<const QByteArray>> queue;
    qsizetype queued = 0;
    bool writing = false;
    bool closed = false;
    Clock::time_point writeSince;
    // Whatever the client sends lands here and is thrown away.
    std::array<char, 4096> scratch{};
};

} // namespace

// Everything of the push server runs on its one strand: no locks between clients.
struct TPushHttpServer::Impl : std::enable_shared_from_this<TPushHttpServer::Impl>
{
    explicit Impl(net::io_context &context)
        : context(context)
        , strand(net::make_strand(context))
        , timer(strand)
    {}

    void accept()
    {
        // Client sockets live on this strand too.
        acceptor->async_accept(strand, net::bind_executor(strand, [self = shared_from_this()](
                                                                      boost::system::error_code ec,
                                                                      tcp::socket socket) {
                                   self->onAccept(ec, std::move(socket));
                               }));
    }

    void onAccept(boost::system::error_code ec, tcp::socket socket)
    {
        if (!acceptor || !acceptor->is_open())
            return;
        if (!ec) {
            // At MaxClients the newcomer is refused; unlike HTTP, no existing client is evicted.
            if (int(clients.size()) >= maxClients) {
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                platform::tuneKeepAlive(qintptr(socket.native_handle()));
                auto client = std::make_shared<PushClient>(std::move(socket));
                clients.push_back(client);
                clientCount = int(clients.size());
                // A read is always pending, so a peer's close or reset surfaces as an error and
                // drops the client.
                readDiscard(client);
                // Starts the keep-alive timer with the first client; does nothing when it is
                // already armed.
                armKeepAlive();
            }
        }
        accept();
    }

    void readDiscard(const std::shared_ptr<PushClient> &client)
    {
        client->socket.async_read_some(
            net::buffer(client->scratch),
            net::bind_executor(strand, [self = shared_from_this(),
                                        client](boost::system::error_code ec, std::size_t) {
                // End of stream counts as an error; the closed check ends the loop for a client
                // dropped meanwhile.
                if (ec)
                    self->drop(client);
                else if (!client->closed)
                    self->readDiscard(client);
            }));
    }

    // Dropping is idempotent. Pending handlers hold their own shared pointers, so the PushClient
    // lives until they finish. The timer stops with the last client and is re-armed by the next
    // accept.
    void drop(const std::shared_ptr<PushClient> &client)
    {
        if (client->closed)
            return;
        client->closed = true;
        boost::system::error_code ignored;
        client->socket.shutdown(tcp::socket::shutdown_both, ignored);
        client->socket.close(ignored);
        std::erase(clients, client);
        clientCount = int(clients.size());
        if (clients.empty())
            timer.cancel();
    }

    void push(const std::shared_ptr<const QByteArray> &bytes)
    {
        // A copy: dropping a client changes the list.
        const auto all = clients;
        for (const auto &client : all) {
            // Example: MaxQueued 262144, 200000 bytes queued, a block of 70000: 270000 exceeds the
            // limit and the client is dropped instead of queued.
            if (client->queued + bytes->size() > maxQueued) {
                drop(client);
                continue;
            }
            // An empty block has passed the size check above and is not queued.
            if (bytes->isEmpty())
                continue;
            client->queue.push_back(bytes);
            client->queued += bytes->size();
            writeNext(client);
        }
    }

    void writeNext(const std::shared_ptr<PushClient> &client)
    {
        // At most one write per client is in flight; the block stays at the front of the queue
        // until its write completes.
        if (client->writing || client->closed || client->queue.empty())
            return;
        client->writing = true;
        client->writeSince = Clock::now();
        const auto bytes = client->queue.front();
        net::async_write(client->socket,
                         net::buffer(bytes->constData(), std::size_t(bytes->size())),
                         net::bind_executor(strand, [self = shared_from_this(), client, bytes](
                                                        boost::system::error_code ec, std::size_t) {
                             // Cleared before drop or writeNext, so the next block can start.
                             client->writing = false;
                             if (ec) {
                                 self->drop(client);
                                 return;
                             }
                             client->queue.pop_front();
                             client->queued -= bytes->size();
                             self->writeNext(client);
                         }));
    }

    void armKeepAlive()
    {
        // One timer at a time; with no clients it is not armed, and accepting a client arms it
        // again.
        if (timerArmed || clients.empty())
            return;
        timerArmed = true;
        timer.expires_after(std::chrono::milliseconds(keepAliveMs));
        timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            // Cleared first, so a cancelled or finished wait lets a later accept re-arm the timer.
            self->timerArmed = false;
            if (ec || !self->acceptor || !self->acceptor->is_open())
                return;
            self->keepAlive();
            self->armKeepAlive();
        });
    }

    void keepAlive()
    {
        // Example: keepAliveMs 30000 drops a client whose write has been pending since more than
        // 60 s ago.
        const auto stuck = Clock::now() - std::chrono::milliseconds(2 * keepAliveMs);
        const auto all = clients;
        for (const auto &client : all) {
            if (client->writing && client->writeSince < stuck)
                drop(client);
        }
        // The empty block: nothing to write, but it goes through the same path as a push.
        push(std::make_shared<const QByteArray>());
    }

    void stop()
    {
        if (acceptor) {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        }
        timer.cancel();
        const auto all = clients;
        for (const auto &client : all)
            drop(client);
    }

    net::io_context &context;
    Strand strand;
    net::steady_timer timer;
    bool timerArmed = false;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::vector<std::shared_ptr<PushClient>> clients;
    // Mirrors clients.size() for Clients(), which is read on other threads.
    std::atomic<int> clientCount{0};
    std::atomic<bool> active{false};
    std::atomic<quint16> port{0};
    int keepAliveMs = 30000;
    qsizetype maxQueued = 256 * 1024;
    int maxClients = 100;
};

TPushHttpServer::TPushHttpServer(TWebThreads &threads)
    : d(std::make_shared<Impl>(threads.impl().context))
{}

TPushHttpServer::~TPushHttpServer()
{
    Stop();
}

QString TPushHttpServer::Start(const QString &address, quint16 port)
{
    Stop();
    auto acceptor = std::make_unique<tcp::acceptor>(d->strand);
    const QString error = startListening(*acceptor, address, port, 100);
    if (!error.isEmpty())
        return error;
    d->port = acceptor->local_endpoint().port();
    // Settings go into the task by value, so the Impl fields are only written on the strand.
    runOn(d->strand, [impl = d, acceptor = std::shared_ptr<tcp::acceptor>(std::move(acceptor)),
                      keepAlive = KeepAliveMs, maxQueued = MaxQueued, maxClients = MaxClients] {
        impl->keepAliveMs = keepAlive;
        impl->maxQueued = maxQueued;
        impl->maxClients = maxClients;
        impl->acceptor = std::make_unique<tcp::acceptor>(std::move(*acceptor));
        impl->accept();
    });
    d->active = true;
    return {};
}

void TPushHttpServer::Stop()
{
    if (!d->active.exchange(false))
        return;
    // Closing the acceptor, cancelling the timer and dropping every client all happen on the
    // strand; Stop waits for it at most two seconds.
    runOn(d->strand, [impl = d] { impl->stop(); });
}

bool TPushHttpServer::Active() const
{
    return d->active;
}

quint16 TPushHttpServer::Port() const
{
    return d->port;
}

void TPushHttpServer::Push(const QByteArray &bytes)
{
    // Empty blocks and pushes while stopped are ignored; the bytes are copied once into a shared
    // block and posted, so the caller never waits for clients.
    if (!d->active || bytes.isEmpty())
        return;
    net::post(d->strand, [impl = d, shared = std::make_shared<const QByteArray>(bytes)] {
        impl->push(shared);
    });
}

int TPushHttpServer::Clients() const
{
    return d->clientCount;
}

} // namespace telquist
