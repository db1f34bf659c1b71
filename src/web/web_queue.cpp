/*
 * Runs page and mail jobs one after another on its own TAPIAccess runner. Add keeps prototypes in
 * a deque, and StartNext hands the front one to the runner under its class name. The runner's
 * OnDone callback reports the outcome through jobDone and then starts the next job. idle is raised
 * only when neither the deque nor the runner still holds work.
 */
#include "web/web_queue.h"

#include "base/error.h"
#include "web/email_api.h"
#include "web/web_api.h"

namespace telquist {

TWebQueue::TWebQueue(QObject *parent)
    : QObject(parent)
{
    RegisterWebJobClasses();
    RegisterEmailJobClasses();
    // Each finished job triggers the next one, so a single StartNext call drains the whole deque.
    m_runner.OnDone = TJobDoneEvent(this, [this](TCustomDataObj &job, const QString &name) {
        Q_EMIT jobDone(name, job.Outcome.OK, job.Outcome.ResultText);
        StartNext();
    });
    connect(&m_runner, &TAPIAccess::idle, this, [this] {
        // The runner can go idle while prototypes still wait, so the queue checks its own deque
        // first.
        if (!Busy())
            Q_EMIT idle();
    });
}

TWebQueue::~TWebQueue()
{
    Stop();
}

void TWebQueue::Add(std::unique_ptr<TCustomDataObj> job)
{
    // Add never starts a job. After Stop the job is refused, and its unique_ptr destroys it here.
    if (job && !m_runner.Stopped())
        m_pending.push_back(std::move(job));
}

void TWebQueue::StartNext()
{
    if (m_pending.empty() || m_runner.Stopped())
        return;
    // The prototype moves into this local pointer and is freed when StartNext returns, whether Run
    // succeeds or throws.
    const std::unique_ptr<TCustomDataObj> job = std::move(m_pending.front());
    m_pending.pop_front();
    try {
        m_runner.Run(*job, job->ClassName());
    } catch (const Error &) {
        // An unregistered class cannot run; the next job may.
        StartNext();
    }
}

bool TWebQueue::Busy() const
{
    return !m_pending.empty() || m_runner.Pending() != 0;
}

void TWebQueue::Stop()
{
    m_pending.clear();
    m_runner.Stop();
}

} // namespace telquist
