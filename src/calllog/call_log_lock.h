#pragma once

#include <QString>

#include <chrono>
#include <memory>

class QLockFile;

namespace telquist {

/// The lock file of the call log, in "newcalls/" of the data folder. It exists while someone
/// holds the lock (and after a crash of the holder, until the next one takes it over).
inline constexpr char16_t kCallLogLockFile[] = u"calllog.lock";

/// How long work on a worker thread waits for the call log lock before it gives up and leaves
/// its work for a later run. The holders keep it for well under a second.
inline constexpr std::chrono::milliseconds kCallLogLockWait{10000};

/// Exclusive hold on the call log of one data folder. Every read-modify-write of "current.file",
/// the archive tables and "deletions.file" happens under it: the merge, the deletion of a call,
/// the re-identification. It holds across processes (the window, the command line, a second
/// window on the same data folder) as well as across the threads of one process, as a lock file
/// that the holder also keeps locked by the system; a lock file whose holder died (killed, power
/// cut) is taken over by the next one who asks. Readers need no lock: every file of the call log
/// is replaced whole, never rewritten in place.
///
/// Movable, not copyable; released when destroyed or by release(). Not re-entrant: a thread that
/// holds the lock and asks for it again waits for itself.
class CallLogLock
{
public:
    CallLogLock();
    CallLogLock(CallLogLock &&other) noexcept;
    CallLogLock &operator=(CallLogLock &&other) noexcept;
    CallLogLock(const CallLogLock &) = delete;
    CallLogLock &operator=(const CallLogLock &) = delete;
    ~CallLogLock();

    bool held() const { return m_file != nullptr; }
    explicit operator bool() const { return held(); }
    void release();

private:
    friend CallLogLock LockCallLog(const QString &dataPath, std::chrono::milliseconds wait);
    explicit CallLogLock(std::unique_ptr<QLockFile> file);

    std::unique_ptr<QLockFile> m_file;
};

/// Takes the call log lock of a data folder (given with or without a trailing separator),
/// creating "newcalls/" when it is missing. Asks again until `wait` has passed; with zero it asks
/// once and never blocks, which is what the user-interface thread must do. Not held when the time
/// ran out or the lock file cannot be created. Any thread.
CallLogLock LockCallLog(const QString &dataPath, std::chrono::milliseconds wait);

} // namespace telquist
