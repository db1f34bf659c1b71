/*
 * Runs the reverse look-up job against a HostileServer, one data row per mode from limitModes().
 * The server is started once, in initTestCase, with the listeners from limitListeners(). Each row
 * points the job's lookup URL at one listener and runs the job on the runner. It then checks how
 * long the job took, the outcome text, the caller left behind, and that the listener saw exactly
 * one request.
 */
#include "identification/caller_api.h"
#include "identification/reverse_lookup.h"
#include "support/hostile_server.h"
#include "support/job_run.h"

#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;

// Registers std::chrono::milliseconds so it can serve as a QTest data column and be read back by
// QFETCH.
Q_DECLARE_METATYPE(std::chrono::milliseconds)

/// The reverse look-up's page request against web servers that never stop, never answer or
/// answer too slowly: the look-up job ends by its limits with a German result, keeps none of
/// the page and names no caller.
class TestHostileLookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pageEndsByItsLimits_data();
    void pageEndsByItsLimits();

private:
    HostileServer m_server;
};

void TestHostileLookup::initTestCase()
{
    RegisterReverseLookupJobClasses();
    // start() returns an error text, which is empty on success. The text is passed to QVERIFY2 so
    // a failed start explains itself.
    const QString error = m_server.start(limitListeners());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestHostileLookup::pageEndsByItsLimits_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::chrono::milliseconds>("ends");

    for (const HostileMode &mode : limitModes()) {
        // Each mode's message template is completed with the same server description that
        // shortLimits gets below, so the expected text matches the job's result.
        QTest::addRow("%s", mode.name)
            << mode.listener.value(u"name").toString()
            << mode.message.arg(u"Der Server der Rückwärtssuche"_s) << mode.ends;
    }
}

void TestHostileLookup::pageEndsByItsLimits()
{
    QFETCH(QString, listener);
    QFETCH(QString, message);
    QFETCH(std::chrono::milliseconds, ends);

    TInetCallerTestAPI job;
    job.InetSetup = TInetCallerSetup::defaults();
    // "[Number]" stands in the path where the look-up puts the caller's number.
    job.InetSetup.LookupURL = m_server.url(listener, u"/suche/[Number]"_s);
    job.LookupLimits = shortLimits(u"Der Server der Rückwärtssuche"_s);
    job.Caller.Number = u"0301234567"_s;
    TCallerResult caller;
    // The callback copies Caller out of the finished job object handed back by the runner, so the
    // checks below see what the job produced.
    const FinishedJob finished = runOnRunner(job, [&caller](TCustomDataObj &done) {
        caller = dynamic_cast<TInetCallerTestAPI &>(done).Caller;
    });
    qInfo("ended after %lld ms", qlonglong(finished.took.count()));
    QVERIFY(finished.delivered);
    // kLimitMargin allows for scheduling slack on top of the mode's expected end time.
    QVERIFY(finished.took <= ends + kLimitMargin);
    QVERIFY(!finished.outcome.OK);
    QCOMPARE(finished.outcome.ResultText, message);
    QCOMPARE(caller.PageText, QString());
    QVERIFY(!caller.Identified);
    QCOMPARE(caller.Name, QString());
    // Exactly one request head reached the listener, so the job made no second attempt after
    // hitting the limit.
    QCOMPARE(m_server.heads(listener).size(), 1);
}

QTEST_GUILESS_MAIN(TestHostileLookup)
#include "tst_hostile_lookup.moc"
