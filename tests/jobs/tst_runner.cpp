/*
 * Tests for TAPIAccess, the runner that executes copies of registered job classes on worker
 * threads and hands their results back to the test thread. Test jobs report through the shared
 * probe: TGateJob blocks on a semaphore so a test decides when each run ends, and TFailingJob
 * throws in Execute or AfterExecute as its mode parameter says. The cases check that at most five
 * jobs run at once, that queued jobs start in arrival order and that exceptions become the job's
 * Outcome. They also cover the registry check, that Run copies the prototype, that handlers run on
 * the test thread job-first, and that destruction and Stop discard queued work and undelivered
 * results.
 */
#include "base/error.h"
#include "jobs/api_access.h"
#include "jobs/job_registry.h"

#include <QJsonArray>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace telquist;

namespace {

// What the test jobs report about their runs; reset before every test.
struct Probe
{
    // Each TGateJob::Execute takes one permit, so every release lets exactly one waiting job
    // finish.
    QSemaphore gate;
    // running counts jobs inside Execute at this moment; maxRunning keeps the highest value it
    // reached.
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    // started counts Execute entries and only grows during a test, so tests poll it to see how
    // many jobs have begun.
    std::atomic<int> started{0};
    std::atomic<int> afterExecute{0};
    // The lock guards the two lists below, which worker threads append to.
    QMutex lock;
    QList<int> startOrder;
    QList<QThread *> executeThreads;

    void reset()
    {
        // Any permits left over from the previous test are taken back, so the next test's jobs
        // block again.
        gate.acquire(gate.available());
        running = maxRunning = started = afterExecute = 0;
        startOrder.clear();
        executeThreads.clear();
    }
} probe;

// Waits at the gate, so a test decides when it ends.
class TGateJob : public TCustomDataObj
{
    TELQUIST_JOB_CLASS(TGateJob)
public:
    using TCustomDataObj::TCustomDataObj;
    // After the gate is released the job marks Params with "done" and reports code 200, so the
    // delivered job shows both that it ran and that it succeeded.
    void Execute(TRAClient *) override
    {
        const int now = ++probe.running;
        int seen = probe.maxRunning.load();
        // The loop raises maxRunning to now unless another thread already stored a higher value; a
        // failed exchange reloads seen. Example: now 3, seen 2 stores 3, while seen 4 ends the
        // loop.
        while (now > seen && !probe.maxRunning.compare_exchange_weak(seen, now)) {
        }
        {
            QMutexLocker guard(&probe.lock);
            probe.startOrder.append(Params.value(u"index").toInt());
            probe.executeThreads.append(QThread::currentThread());
        }
        // started rises only after the index was recorded, so a test that sees started equal to n
        // can read n entries in startOrder.
        ++probe.started;
        probe.gate.acquire();
        --probe.running;
        Params.insert(u"done", true);
        SetResult(200, {}, {}, {}, false);
    }
};

// Fails in the way its "mode" parameter says.
class TFailingJob : public TCustomDataObj
{
    TELQUIST_JOB_CLASS(TFailingJob)
public:
    using TCustomDataObj::TCustomDataObj;
    // Mode "error" throws the project's Error, "std" a std::runtime_error, "foreign" a plain int;
    // any other mode succeeds with 200.
    void Execute(TRAClient *) override
    {
        const QString mode = Params.value(u"mode").toString();
        if (mode == u"error")
            throw Error(QStringLiteral("Router nicht erreichbar"));
        if (mode == u"std")
            throw std::runtime_error("disk full");
        if (mode == u"foreign")
            throw 42;
        SetResult(200, {}, {}, {}, false);
    }
    // errorsBecomeTheOutcome expects one AfterExecute call for every mode, including those where
    // Execute threw.
    void AfterExecute() override
    {
        ++probe.afterExecute;
        if (Params.value(u"mode").toString() == u"after")
            throw Error(QStringLiteral("Aufräumen fehlgeschlagen"));
    }
};

// This class is kept out of initTestCase's registrations, so Run must refuse it.
class TNeverRegisteredJob : public TCustomDataObj
{
    TELQUIST_JOB_CLASS(TNeverRegisteredJob)
public:
    using TCustomDataObj::TCustomDataObj;
};

// Each index gets a fresh prototype destroyed at the end of its iteration, which works because Run
// keeps its own copy; the indices run from from to from + count - 1.
void runGateJobs(TAPIAccess &runner, int from, int count)
{
    for (int i = from; i < from + count; ++i) {
        TGateJob prototype;
        prototype.Params.insert(u"index", i);
        runner.Run(prototype, QStringLiteral("gate"));
    }
}

} // namespace

class TestRunner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // init runs before every test, so all probe counters and lists start from zero.
    void init() { probe.reset(); }
    void sixJobsFiveRunTheSixthWaits();
    void queuedJobsStartInArrivalOrder();
    void errorsBecomeTheOutcome_data();
    void errorsBecomeTheOutcome();
    void unregisteredClassIsRefused();
    void prototypeMayBeFreedAfterRun();
    void deliveryOrderAndThreads();
    void destroyingDiscardsQueuedJobs();
    void stopWaitsForRunningJobsAndDeliversNothing();
    void failingHandlerStillReleasesPending();
    void handlerOfDestroyedReceiverIsNotCalled();
};

void TestRunner::initTestCase()
{
    // Both classes are registered once for all tests; the runner refuses classes missing from the
    // registry.
    RegisterJobClass<TGateJob>();
    RegisterJobClass<TFailingJob>();
}

void TestRunner::sixJobsFiveRunTheSixthWaits()
{
    TAPIAccess runner;
    QSignalSpy idle(&runner, &TAPIAccess::idle);
    int delivered = 0;
    runner.OnDone = TJobDoneEvent(this, [&](TCustomDataObj &job, const QString &) {
        QVERIFY(job.Outcome.OK);
        ++delivered;
    });

    runGateJobs(runner, 0, 6);
    // Pending counts all six right after Run, the five running and the one queued.
    QCOMPARE(runner.Pending(), 6);
    QTRY_COMPARE(probe.running.load(), 5);
    // The extra wait gives a wrongly started sixth job time to show up before the count is
    // checked.
    QTest::qWait(100);
    QCOMPARE(probe.started.load(), 5);

    // One release ends one job, which frees the slot the sixth job takes.
    probe.gate.release();
    QTRY_COMPARE(probe.started.load(), 6);
    // The peak stays at five even while one job ends and the sixth starts.
    QCOMPARE(probe.maxRunning.load(), 5);

    probe.gate.release(5);
    QTRY_COMPARE(delivered, 6);
    QCOMPARE(runner.Pending(), 0);
    // idle is emitted once, after the last of the six deliveries.
    QCOMPARE(idle.count(), 1);
}

void TestRunner::queuedJobsStartInArrivalOrder()
{
    TAPIAccess runner;
    runGateJobs(runner, 0, 5);
    // All five slots are filled first, so the twelve jobs added next must queue.
    QTRY_COMPARE(probe.started.load(), 5);
    runGateJobs(runner, 100, 12);
    // Let the queued jobs through one at a time so the order they start in is observable.
    for (int i = 0; i < 12; ++i) {
        probe.gate.release();
        // Each release ends one running job and lets exactly one queued job start, so started
        // climbs to 6 + i.
        QTRY_COMPARE(probe.started.load(), 6 + i);
    }
    probe.gate.release(5);
    QTRY_COMPARE(runner.Pending(), 0);
    // mid(5) skips the first five jobs, whose start order among themselves is not compared.
    QList<int> queued = probe.startOrder.mid(5);
    QList<int> expected;
    for (int i = 100; i < 112; ++i)
        expected.append(i);
    QCOMPARE(queued, expected);
}

void TestRunner::errorsBecomeTheOutcome_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("errorClass");
    QTest::newRow("success") << "none" << 200 << true << QString() << QString();
    // Error and std::exception become code 501 with OK false, the message as text and ErrorClass
    // "Exception", whether thrown in Execute or AfterExecute.
    QTest::newRow("own error in Execute")
        << "error" << 501 << false << QStringLiteral("Router nicht erreichbar") << "Exception";
    QTest::newRow("standard error in Execute")
        << "std" << 501 << false << QStringLiteral("disk full") << "Exception";
    QTest::newRow("error in AfterExecute")
        << "after" << 501 << false << QStringLiteral("Aufräumen fehlgeschlagen") << "Exception";
    // Anything else that is thrown is caught, but leaves code 0, empty texts and no ErrorClass.
    QTest::newRow("foreign object is swallowed")
        << "foreign" << 0 << false << QString() << QString();
}

void TestRunner::errorsBecomeTheOutcome()
{
    QFETCH(QString, mode);
    QFETCH(int, code);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(QString, errorClass);

    TAPIAccess runner;
    THttpError outcome;
    bool delivered = false;
    TFailingJob prototype;
    prototype.Params.insert(u"mode", mode);
    prototype.OnDone = TJobDoneEvent(this, [&](TCustomDataObj &job, const QString &) {
        // The Outcome is copied inside the handler, so the checks below do not depend on the
        // delivered job object outliving the call.
        outcome = job.Outcome;
        delivered = true;
    });
    runner.Run(prototype, QStringLiteral("fail"));
    QTRY_VERIFY(delivered);
    QCOMPARE(probe.afterExecute.load(), 1);
    QCOMPARE(outcome.ResultCode, code);
    QCOMPARE(outcome.OK, ok);
    QCOMPARE(outcome.ResultText, text);
    // ResultJSON equals ResultText here because none of the messages is XML.
    QCOMPARE(outcome.ResultJSON, text);
    QCOMPARE(outcome.ErrorClass, errorClass);
    QCOMPARE(runner.Pending(), 0);
}

void TestRunner::unregisteredClassIsRefused()
{
    TAPIAccess runner;
    TNeverRegisteredJob prototype;
    try {
        runner.Run(prototype, QStringLiteral("x"));
        QFAIL("an unregistered class must be refused");
    } catch (const Error &e) {
        // The message is the class name followed by "nicht registriert", and nothing is queued.
        QCOMPARE(e.message(), QStringLiteral("TNeverRegisteredJob nicht registriert"));
    }
    QCOMPARE(runner.Pending(), 0);

    // Unregistering takes a class out again.
    RegisterJobClass<TNeverRegisteredJob>();
    // Once registered, the same prototype is accepted and its run counts in Pending until
    // delivered.
    runner.Run(prototype, QStringLiteral("x"));
    UnregisterJobClass<TNeverRegisteredJob>();
    // After UnregisterJobClass, Run refuses the class again, while the run already accepted still
    // finishes.
    QVERIFY_THROWS_EXCEPTION(Error, runner.Run(prototype, QStringLiteral("x")));
    QTRY_COMPARE(runner.Pending(), 0);
}

void TestRunner::prototypeMayBeFreedAfterRun()
{
    TAPIAccess runner;
    QJsonObject params;
    QString name;
    // The settings path does not exist; the handler checks that the copy still carries it.
    auto prototype = std::make_unique<TGateJob>(QStringLiteral("/nonexistent/settings.json"));
    prototype->Params.insert(u"index", 7);
    prototype->Params.insert(u"nested", QJsonObject{{QStringLiteral("deep"), QJsonArray{1, 2, 3}}});
    // The body holds zero bytes and has an explicit length of 9, so the handler's comparison
    // proves every byte was copied.
    prototype->Body = QByteArray("\x00\x01payload", 9);
    prototype->OnDone = TJobDoneEvent(this, [&](TCustomDataObj &job, const QString &n) {
        params = job.Params;
        name = n;
        QCOMPARE(job.SettingsFile, QStringLiteral("/nonexistent/settings.json"));
        QCOMPARE(job.Body, QByteArray("\x00\x01payload", 9));
    });
    runner.Run(*prototype, QStringLiteral("Name of the run"));
    // The prototype is freed while its copy still waits at the gate, so everything the handler
    // sees comes from the copy Run made.
    prototype.reset();
    probe.gate.release();
    QTRY_COMPARE(name, QStringLiteral("Name of the run"));
    QCOMPARE(params.value(u"index").toInt(), 7);
    QCOMPARE(params.value(u"nested").toObject().value(u"deep").toArray().size(), 3);
    // "done" was set on the copy in Execute, so the delivered Params belong to the job that ran.
    QCOMPARE(params.value(u"done").toBool(), true);
}

void TestRunner::deliveryOrderAndThreads()
{
    TAPIAccess runner;
    QStringList calls;
    QList<QThread *> handlerThreads;
    TGateJob prototype;
    prototype.OnDone = TJobDoneEvent(this, [&](TCustomDataObj &, const QString &name) {
        calls << QStringLiteral("job:") + name;
        handlerThreads << QThread::currentThread();
    });
    runner.OnDone = TJobDoneEvent(this, [&](TCustomDataObj &, const QString &name) {
        calls << QStringLiteral("runner:") + name;
        handlerThreads << QThread::currentThread();
    });
    runner.Run(prototype, QStringLiteral("a"));
    probe.gate.release();
    QTRY_COMPARE(calls.size(), 2);
    // The job's own handler is called before the runner's handler for the same run.
    QCOMPARE(calls, (QStringList{QStringLiteral("job:a"), QStringLiteral("runner:a")}));
    // Both handlers run on the test thread, while the check below shows Execute ran on another
    // thread.
    QCOMPARE(handlerThreads,
             (QList<QThread *>{QThread::currentThread(), QThread::currentThread()}));
    QCOMPARE(probe.executeThreads.size(), 1);
    QVERIFY(probe.executeThreads.first() != QThread::currentThread());
}

void TestRunner::destroyingDiscardsQueuedJobs()
{
    int delivered = 0;
    {
        TAPIAccess runner;
        runner.OnDone =
            TJobDoneEvent(this, [&](TCustomDataObj &, const QString &) { ++delivered; });
        // Eight jobs: five run and three wait in the queue.
        runGateJobs(runner, 0, 8);
        QTRY_COMPARE(probe.started.load(), 5);
        // The destructor waits for the five running jobs; let them end from another thread.
        std::thread releaser([] {
            QThread::msleep(100);
            probe.gate.release(5);
        });
        // The detached thread touches only the global probe, so it may outlive this block while
        // the runner's destructor waits for the five running jobs.
        releaser.detach();
    }
    QCoreApplication::processEvents();
    QTest::qWait(50);
    // started still 5 shows the three queued jobs never started, and delivered 0 shows the five
    // finished results were not delivered after destruction.
    QCOMPARE(probe.started.load(), 5);
    QCOMPARE(delivered, 0);
}

void TestRunner::stopWaitsForRunningJobsAndDeliversNothing()
{
    TAPIAccess runner;
    int delivered = 0;
    runner.OnDone = TJobDoneEvent(this, [&](TCustomDataObj &, const QString &) { ++delivered; });
    // Without a turn of the event loop: one job ends and waits for its delivery, five run, two
    // wait in the queue.
    auto waitWithoutDelivery = [](const std::atomic<int> &value, int expected) {
        // The helper polls for up to about five seconds without turning the event loop, so a
        // finished job's result is posted but not delivered.
        for (int i = 0; i < 5000 && value.load() != expected; ++i)
            QThread::msleep(1);
        return value.load() == expected;
    };
    runGateJobs(runner, 0, 8);
    QVERIFY(waitWithoutDelivery(probe.started, 5));
    // One job ends and its result waits for delivery, which lets one queued job start: six
    // started, two still queued.
    probe.gate.release(1);
    QVERIFY(waitWithoutDelivery(probe.started, 6));
    std::atomic<bool> released{false};
    // released is set before the last five permits are given, so seeing it true once Stop returns
    // proves Stop waited for the running jobs.
    std::thread releaser([&released] {
        QThread::msleep(100);
        released = true;
        probe.gate.release(5);
    });
    runner.Stop();
    releaser.join();
    QVERIFY(released.load());
    QCOMPARE(probe.running.load(), 0);
    QCOMPARE(probe.started.load(), 6);
    // The two queued jobs were dropped by Stop, so nothing remains pending.
    QCOMPARE(runner.Pending(), 0);
    QVERIFY(runner.Stopped());

    // Results already posted are dropped, and nothing new is queued.
    runGateJobs(runner, 8, 1);
    QCOMPARE(runner.Pending(), 0);
    // Turning the event loop would deliver any result still posted; delivered staying 0 shows Stop
    // dropped it.
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(probe.started.load(), 6);
    QCOMPARE(delivered, 0);
}

void TestRunner::failingHandlerStillReleasesPending()
{
    QStringList reported;
    // Exceptions thrown by handlers are passed to this reporter, collected here instead.
    setErrorReporter([&](const QString &message) { reported << message; });
    TAPIAccess runner;
    bool runnerHandlerRan = false;
    runner.OnDone =
        TJobDoneEvent(this, [&](TCustomDataObj &, const QString &) { runnerHandlerRan = true; });
    TFailingJob prototype;
    // The job's own handler throws; the test expects the runner's handler still to run, Pending to
    // drop to 0, idle to be emitted and the message to be reported once.
    prototype.OnDone = TJobDoneEvent(this, [](TCustomDataObj &, const QString &) {
        throw Error(QStringLiteral("Anzeige fehlgeschlagen"));
    });
    QSignalSpy idle(&runner, &TAPIAccess::idle);
    runner.Run(prototype, QStringLiteral("x"));
    QTRY_COMPARE(idle.count(), 1);
    QCOMPARE(runner.Pending(), 0);
    QVERIFY(runnerHandlerRan);
    QCOMPARE(reported, QStringList{QStringLiteral("Anzeige fehlgeschlagen")});
    // The reporter is reset so later tests do not write into this test's destroyed list.
    setErrorReporter({});
}

void TestRunner::handlerOfDestroyedReceiverIsNotCalled()
{
    TAPIAccess runner;
    bool called = false;
    auto receiver = std::make_unique<QObject>();
    TFailingJob prototype;
    prototype.OnDone =
        TJobDoneEvent(receiver.get(), [&](TCustomDataObj &, const QString &) { called = true; });
    runner.Run(prototype, QStringLiteral("x"));
    // The receiver is destroyed before the event loop turns, so before delivery; the handler must
    // be skipped while the run still leaves Pending.
    receiver.reset();
    QTRY_COMPARE(runner.Pending(), 0);
    QVERIFY(!called);
}

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
