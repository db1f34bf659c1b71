#pragma once

#include "jobs/api_access.h"
#include "support/hostile_server.h"
#include "telephony/fritzbox_data_obj.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <functional>
#include <tuple>

namespace telquist::test {

/// What came home from a job that ran on a job runner.
struct FinishedJob
{
    bool delivered = false;
    THttpError outcome;
    QJsonObject params;
    qsizetype bodySize = -1;
    std::chrono::milliseconds took{0};
};

/// Runs `prototype` on a runner of its own, as the program runs its jobs, and waits for it to
/// come home (at most three minutes); `inspect` sees the job as it is delivered. Main thread.
inline FinishedJob runOnRunner(const TCustomDataObj &prototype,
                               const std::function<void(TCustomDataObj &)> &inspect = {})
{
    TAPIAccess runner;
    FinishedJob finished;
    runner.OnDone = TJobDoneEvent(&runner, [&](TCustomDataObj &job, const QString &) {
        if (inspect)
            inspect(job);
        finished.delivered = true;
        finished.outcome = job.Outcome;
        finished.params = job.Params;
        finished.bodySize = job.Body.size();
    });
    QElapsedTimer clock;
    clock.start();
    runner.Run(prototype, QStringLiteral("hostile"));
    // A job that never comes home shows as not delivered.
    std::ignore = QTest::qWaitFor([&finished] { return finished.delivered; }, 180000);
    finished.took = std::chrono::milliseconds(clock.elapsed());
    return finished;
}

/// Aims a router job at a listener of the hostile server on 127.0.0.1 with the test account.
inline void aimAtListener(TCustomFritzBoxDataObj &job, int port)
{
    job.UserName = QStringLiteral("telquist");
    job.Password = kHostilePassword;
    job.setUrl(QStringLiteral("127.0.0.1"));
    job.Port = QString::number(port);
    job.Params.insert(QStringLiteral("Number"), QStringLiteral("0301234567"));
}

} // namespace telquist::test
