/*
 * Turns SIGINT and SIGTERM into the Qt signal interrupted(), delivered on the event loop by a
 * self-pipe. The handler only writes one byte into a nonblocking pipe, and a socket notifier on
 * the read end drains it and emits. The constructor creates the pipe and publishes its write end
 * in a process-wide atomic before it installs the handler. The destructor restores the previous
 * handlers before it clears that atomic and closes the pipe, so a late signal finds either a live
 * descriptor or -1. If the pipe cannot be made, no handler is installed and interrupted() is never
 * emitted.
 */
#include "platform/interruption.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace telquist::platform {

namespace {

// The write end of the watcher's pipe; the handler may only write to it (async-signal-safe).
std::atomic<int> g_writeEnd{-1};

extern "C" void onEndRequest(int)
{
    // errno is saved and restored because write may change it under the code the signal
    // interrupted.
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

class PosixInterruption final : public IInterruption
{
public:
    PosixInterruption()
    {
        if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_pipe[0] = m_pipe[1] = -1;
            return;
        }
        g_writeEnd.store(m_pipe[1]);
        m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[64];
            bool any = false;
            // Reading until the nonblocking pipe is empty folds several signals that arrived close
            // together into one emission.
            while (::read(m_pipe[0], buffer, sizeof buffer) > 0)
                any = true;
            if (any)
                Q_EMIT interrupted();
        });
        struct sigaction action = {};
        action.sa_handler = &onEndRequest;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &m_previousInt);
        ::sigaction(SIGTERM, &action, &m_previousTerm);
        m_installed = true;
    }

    ~PosixInterruption() override
    {
        if (m_installed) {
            ::sigaction(SIGINT, &m_previousInt, nullptr);
            ::sigaction(SIGTERM, &m_previousTerm, nullptr);
        }
        g_writeEnd.store(-1);
        delete m_notifier;
        for (int fd : m_pipe) {
            if (fd >= 0)
                ::close(fd);
        }
    }

private:
    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previousInt = {};
    struct sigaction m_previousTerm = {};
    bool m_installed = false;
};

} // namespace

std::unique_ptr<IInterruption> watchInterruption()
{
    return std::make_unique<PosixInterruption>();
}

} // namespace telquist::platform
