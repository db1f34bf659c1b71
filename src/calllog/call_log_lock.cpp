#include "calllog/call_log_lock.h"

#include "calllog/call_log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLockFile>
#include <QThread>

#include <algorithm>

namespace telquist {

namespace {

// A lock file names its holder's process. When that process is gone the file is taken over at
// once; when its number has meanwhile gone to another program of the same name, only once the
// file is this old. A holder that is still alive keeps the system lock on the file, which stops
// any take-over, however old the file is.
constexpr std::chrono::milliseconds kStaleAfter{5000};

// Between two attempts; short, as holders keep the lock briefly.
constexpr std::chrono::milliseconds kFirstPause{5};
constexpr std::chrono::milliseconds kLongestPause{50};

} // namespace

CallLogLock::CallLogLock() = default;

CallLogLock::CallLogLock(std::unique_ptr<QLockFile> file)
    : m_file(std::move(file))
{}

CallLogLock::CallLogLock(CallLogLock &&other) noexcept = default;

CallLogLock &CallLogLock::operator=(CallLogLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_file = std::move(other.m_file);
    }
    return *this;
}

CallLogLock::~CallLogLock()
{
    release();
}

void CallLogLock::release()
{
    if (m_file)
        m_file->unlock();
    m_file.reset();
}

CallLogLock LockCallLog(const QString &dataPath, std::chrono::milliseconds wait)
{
    const QString folder = CallLogFolder(dataPath);
    auto file = std::make_unique<QLockFile>(folder + kCallLogLockFile);
    file->setStaleLockTime(kStaleAfter);
    const QDeadlineTimer deadline(std::max(wait, std::chrono::milliseconds(0)));
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
        // Again on every attempt: a missing folder makes every attempt fail.
        QDir().mkpath(folder);
        // tryLock(0) asks once; its own waiting would sleep up to seconds between attempts.
        if (file->tryLock(0))
            return CallLogLock(std::move(file));
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return {};
        QThread::msleep(std::uint64_t(std::min<qint64>(pause.count(), left)));
        pause = std::min(pause * 2, kLongestPause);
    }
}

} // namespace telquist
