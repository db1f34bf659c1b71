#pragma once

#include "jobs/api_access.h"

#include <QObject>

#include <deque>
#include <memory>

namespace telquist {

/// The queue of the phone's page jobs and the mail forwarding: prototypes wait in a
/// list and run on the queue's own runner, normally one after the other — each job that comes
/// home starts the next. User-interface thread.
class TWebQueue : public QObject
{
    Q_OBJECT
public:
    explicit TWebQueue(QObject *parent = nullptr);
    ~TWebQueue() override;

    /// Appends a prototype; the queue owns it until it is started.
    void Add(std::unique_ptr<TCustomDataObj> job);
    /// Starts the first waiting job (a clone of it, under its class name) and frees its
    /// prototype. A call while a job runs starts a second one beside it.
    void StartNext();
    /// Jobs wait or run.
    bool Busy() const;
    int Waiting() const { return int(m_pending.size()); }
    /// Discards the waiting jobs and ends the runner (running jobs are waited for, none is
    /// delivered).
    void Stop();

    TAPIAccess &Runner() { return m_runner; }

Q_SIGNALS:
    /// A job came home: its name, whether it succeeded and its message when not.
    void jobDone(const QString &name, bool ok, const QString &message);
    /// Nothing waits or runs any more.
    void idle();

private:
    std::deque<std::unique_ptr<TCustomDataObj>> m_pending;
    TAPIAccess m_runner;
};

} // namespace telquist
