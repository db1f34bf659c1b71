#include "jobs/api_access.h"

#include "base/error.h"
#include "jobs/job_registry.h"
#include "net/ra_client.h"

#include <QRunnable>

#include <optional>
#include <utility>

namespace telquist {

/// One queued job: the runner, the name and the clone. Owned by the pool; a wrapper discarded
/// unrun frees its clone with it.
class TAPIWorkerThreadJob final : public QRunnable
{
public:
    TAPIWorkerThreadJob(TAPIAccess *runner, std::unique_ptr<TCustomDataObj> clone, QString name)
        : m_runner(runner)
        , m_clone(std::move(clone))
        , m_name(std::move(name))
    {}

    void run() override
    {
        TRAClient client;
        m_clone->ResetResult();
        std::optional<QString> error;
        try {
            m_clone->Execute(&client);
        } catch (const std::exception &e) {
            error = errorMessage(e);
        } catch (...) {
            // Not an error of ours: swallowed, the job is still delivered.
        }
        try {
            m_clone->AfterExecute();
        } catch (const std::exception &e) {
            if (!error)
                error = errorMessage(e);
        } catch (...) {
        }
        if (error)
            m_clone->SetException(*error);
        // The runner outlives every running wrapper: its destructor waits for the pool.
        m_runner->post(std::move(m_clone), m_name);
    }

private:
    TAPIAccess *m_runner;
    std::unique_ptr<TCustomDataObj> m_clone;
    QString m_name;
};

TAPIAccess::TAPIAccess(QObject *parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(kMaxWorkers);
}

TAPIAccess::~TAPIAccess()
{
    Stop();
    // Results posted but not yet delivered are removed with this object's posted events; their
    // clones are freed with the queued calls.
}

void TAPIAccess::Stop()
{
    m_stopped = true;
    m_pool.clear();
    m_pool.waitForDone();
    m_pending.store(0);
}

void TAPIAccess::Run(const TCustomDataObj &Prototype, const QString &Name)
{
    if (m_stopped)
        return;
    const std::optional<TJobClass> jobClass = FindJobClass(Prototype.ClassName());
    if (!jobClass)
        throw Error(Prototype.ClassName() + QStringLiteral(" nicht registriert"));
    std::unique_ptr<TCustomDataObj> clone = jobClass->create(Prototype.SettingsFile);
    clone->Assign(Prototype);
    auto wrapper = std::make_unique<TAPIWorkerThreadJob>(this, std::move(clone), Name);
    m_pending.fetch_add(1);
    m_pool.start(wrapper.release());
}

void TAPIAccess::post(std::unique_ptr<TCustomDataObj> clone, const QString &name)
{
    auto shared = std::make_shared<std::unique_ptr<TCustomDataObj>>(std::move(clone));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const bool posted = QMetaObject::invokeMethod(
            this, [this, shared, name] { deliver(std::move(*shared), name); },
            Qt::QueuedConnection);
        if (posted)
            return;
    }
    // Undeliverable: the clone goes with `shared`; the count must still come down, or the
    // runner would never report itself idle again (and the window could never close).
    if (m_pending.fetch_sub(1) == 1)
        QMetaObject::invokeMethod(this, &TAPIAccess::idle, Qt::QueuedConnection);
}

void TAPIAccess::deliver(std::unique_ptr<TCustomDataObj> clone, const QString &name)
{
    if (!clone || m_stopped)
        return;
    // Each handler's error goes to the general error report; the other handler still runs and
    // the count always comes down.
    auto guarded = [&](const TJobDoneEvent &event) {
        try {
            event(*clone, name);
        } catch (const std::exception &e) {
            reportError(errorMessage(e));
        } catch (...) {
            reportError(QStringLiteral("Unbekannter Fehler in ") + clone->ClassName());
        }
    };
    guarded(clone->OnDone);
    guarded(OnDone);
    clone.reset();
    release();
}

void TAPIAccess::release()
{
    if (m_pending.fetch_sub(1) == 1)
        Q_EMIT idle();
}

} // namespace telquist
