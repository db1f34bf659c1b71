#pragma once

#include "jobs/data_obj.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace telquist {

/// The job runner. Run clones a registered job, queues the clone on the runner's own pool
/// (at most five worker threads, first in, first out) and, when it has run, delivers it on the
/// thread that owns the runner (the user-interface thread): first the job's OnDone, then the
/// runner's OnDone, then the clone is freed.
///
/// Pending counts jobs handed to Run and not yet delivered (or dropped). Stop, and destroying the
/// runner, discard queued jobs unrun and wait for running ones; neither is delivered.
class TAPIAccess : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxWorkers = 5;

    explicit TAPIAccess(QObject *parent = nullptr);
    ~TAPIAccess() override;

    /// Queues a clone of Prototype under Name and returns at once; the caller keeps (and may
    /// free right away) the prototype. Raises Error "<class> nicht registriert" when the
    /// prototype's class is not registered; nothing is queued then. User-interface thread.
    void Run(const TCustomDataObj &Prototype, const QString &Name);

    int Pending() const { return m_pending.load(); }

    /// Ends the runner for good: queued jobs are discarded, running ones are waited for, and no
    /// job is delivered any more; Run then queues nothing. Whatever the jobs report to may go
    /// away afterwards. User-interface thread.
    void Stop();
    bool Stopped() const { return m_stopped; }

    /// Called for every delivered job after the job's own OnDone.
    TJobDoneEvent OnDone;

Q_SIGNALS:
    /// Pending has come back down to zero.
    void idle();

private:
    friend class TAPIWorkerThreadJob;
    void post(std::unique_ptr<TCustomDataObj> clone, const QString &name);
    void deliver(std::unique_ptr<TCustomDataObj> clone, const QString &name);
    void release();

    QThreadPool m_pool;
    std::atomic<int> m_pending{0};
    bool m_stopped = false;
};

} // namespace telquist
