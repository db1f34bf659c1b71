/*
 * Tests the router call-list import end to end against a simulated router. Each test loads a call
 * list into the simulator, builds an in-memory call log table, runs the device's import and checks
 * which calls the recording resolver receives. initTestCase starts the simulator and one shared
 * device, and moves the working directory into a settings sandbox so that the relative deletions
 * and archive paths land there. init resets the simulator and clears everything the resolver
 * recorded before each test. Helpers turn logged calls into a table, and turn both resolver calls
 * and expectations into comparable own|caller|time|key strings. Other tests cover router date
 * parsing, finding the newest logged call, and the any-call-list query with its per-type tables
 * and merged table.
 */
#include "base/call_key.h"
#include "base/date_time.h"
#include "base/error.h"
#include "integration/device_harness.h"
#include "net/ra_client.h"
#include "settings/settings_fixture.h"
#include "support/fritzsim.h"
#include "telephony/any_call_list.h"
#include "telephony/call_list_import.h"
#include "telephony/fritzbox_device.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Upper bound in milliseconds for every qWaitFor below; the device and simulator talk over real
// ports, so a job can take a while to come home.
constexpr int kWait = 60000;
// The resolver records finished jobs under their class name, so importAndWait and the tests find
// the import job's results by this name.
const QString kJob = TGetCallListFritzBoxDataObjEx::staticClassName();
/// The test harness's resolver has an empty data folder, so the deletions file is found relative
/// to the working directory, which the test points at its sandbox.
const QString kDeletions = u"newcalls/deletions.file"_s;

// Seconds default to 0 because router dates carry only minutes, so most expectations are whole
// minutes.
QDateTime at(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

/// The call log table as the resolver hands it over (newest first).
struct LoggedCall
{
    QDateTime date;
    QString own;
    QString caller;
};

// Builds a log table with the ID, DATE, MSGFROM and MSGACCOUNT fields in list order, so callers
// pass calls newest first when they mimic the real log. IDs count up from 1, and DATE is stored as
// the date-time number the code under test reads.
std::unique_ptr<TVirtualDataSet> callLog(const QList<LoggedCall> &calls)
{
    auto table = std::make_unique<TVirtualDataSet>();
    table->OpenStructureText(u"\"ID\",\"14\",\"0\"\r\n\"DATE\",\"11\",\"0\"\r\n"
                             u"\"MSGFROM\",\"1\",\"100\"\r\n\"MSGACCOUNT\",\"1\",\"100\"\r\n"_s);
    int id = 1;
    for (const LoggedCall &call : calls) {
        table->Append();
        table->FieldByName(u"ID").setAsInteger(id++);
        table->FieldByName(u"DATE").setAsFloat(toDateTimeNumber(call.date));
        table->FieldByName(u"MSGFROM").setAsString(call.caller);
        table->FieldByName(u"MSGACCOUNT").setAsString(call.own);
        table->Post();
    }
    // Leaves the cursor on the first record; newestLoggedCall moves it on purpose to check that
    // the lookup restores it.
    table->First();
    return table;
}

// One entry of the simulator's /calllist command. The import expectations treat types 1 and 2 as
// importable, and types 3, 9 and 11 as never imported.
QJsonObject routerCall(int type, const QString &remote, const QString &own, const QString &date)
{
    return {{u"type"_s, type}, {u"remote"_s, remote}, {u"own"_s, own}, {u"date"_s, date}};
}

/// What the resolver heard, one text per call: own|caller|time|id.
QStringList heard(const RecordingResolver &resolver)
{
    // Converts each call time back from its date-time number with seconds. A rounded or truncated
    // minute therefore shows up in a comparison with expectedCall.
    QStringList result;
    for (const RecordingResolver::Call &call : resolver.calls) {
        result.append(call.ownNumber + u'|' + call.callerNumber + u'|' +
                      fromDateTimeNumber(call.callTime).toString(u"dd.MM.yyyy hh:mm:ss"_s) + u'|' +
                      call.callId);
    }
    return result;
}

// The id part is CallKey of the same date, own and caller, so a match proves the resolver got
// exactly that key as callId.
QString expectedCall(const QString &own, const QString &caller, const QDateTime &date)
{
    return own + u'|' + caller + u'|' + date.toString(u"dd.MM.yyyy hh:mm:ss"_s) + u'|' +
           CallKey(date, own, caller);
}

} // namespace

// Shares one simulator, resolver and started device across all tests. Per-test state is reset in
// init rather than rebuilt.
class TestCallListImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void routerDate_data();
    void routerDate();
    void newestLoggedCall_data();
    void newestLoggedCall();
    void import_data();
    void import();
    void thirtyMissingCallsTwoMerges();
    void archivedCallsOfTheFirstMinute();
    void invalidNewestCallStartsNoJob_data();
    void invalidNewestCallStartsNoJob();
    void oddDateSkippedAlone();
    void anyCallList_data();
    void anyCallList();
    void queryThroughTheDevice();
    void watchedNumbersOnlyAndIncomingOnlyDevice();

private:
    /// Runs the device's import for the log and waits until its job has come home.
    bool importAndWait(const QList<LoggedCall> &log);

    // Owns the temporary settings folder whose work subfolder is the current directory during the
    // whole run.
    std::unique_ptr<SettingsSandbox> m_sandbox;
    FritzSim m_sim;
    // Declared before m_device, and cleanupTestCase resets the device first, so the device never
    // outlives the resolver it reports to.
    std::unique_ptr<RecordingResolver> m_resolver;
    std::unique_ptr<TFritzBoxDevice> m_device;
    // Working directory before the run, restored in cleanupTestCase.
    QString m_oldCurrent;
};

void TestCallListImport::initTestCase()
{
    m_sandbox = std::make_unique<SettingsSandbox>();
    QVERIFY(m_sandbox->isValid());
    m_oldCurrent = QDir::currentPath();
    const QString work = m_sandbox->path(u"work"_s);
    // The newcalls folder must exist because kDeletions and the archive file in
    // archivedCallsOfTheFirstMinute are relative paths inside it.
    QVERIFY(QDir().mkpath(work + u"/newcalls"_s));
    // Switched before the device starts, so anything the device resolves against the working
    // directory already points into the sandbox.
    QVERIFY(QDir::setCurrent(work));
    const QString error = m_sim.start(deviceScenario());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_resolver = std::make_unique<RecordingResolver>();
    m_device = std::make_unique<TFritzBoxDevice>();
    startDevice(*m_device, *m_resolver, m_sim.ports(), kRouterPassword);
    // Waits until startup work has settled, so no startup job ends up in the first test's
    // recordings.
    QVERIFY(QTest::qWaitFor([this] { return m_resolver->idle(); }, kWait));
}

void TestCallListImport::init()
{
    QVERIFY(m_sim.reset());
    // A job still running from the previous test could otherwise add calls right after the lists
    // are cleared.
    QVERIFY(QTest::qWaitFor([this] { return m_resolver->idle(); }, kWait));
    m_resolver->calls.clear();
    m_resolver->reports.clear();
    m_resolver->finished.clear();
    // Removed for every test, so a row's deletions cannot suppress calls in a later row.
    QFile::remove(kDeletions);
}

void TestCallListImport::cleanupTestCase()
{
    // Tear-down runs in reverse order of creation: device, then resolver, then the simulator it
    // talks to.
    m_device.reset();
    m_resolver.reset();
    m_sim.stop();
    QDir::setCurrent(m_oldCurrent);
}

bool TestCallListImport::importAndWait(const QList<LoggedCall> &log)
{
    // Finished jobs accumulate within a test (thirtyMissingCallsTwoMerges imports three times).
    // Waiting for the count to grow past this value detects the new job rather than an earlier
    // one.
    const qsizetype before = m_resolver->finishedOf(kJob).size();
    auto table = callLog(log);
    // The import returns before its job is done, hence the wait on the resolver.
    m_device->ImportCallList(*table);
    return QTest::qWaitFor([&] { return m_resolver->finishedOf(kJob).size() > before; }, kWait);
}

void TestCallListImport::routerDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    // Two-digit years map into 20yy: "00" gives 2000 and "99" gives 2099.
    QTest::newRow("2024") << u"05.01.24 14:36"_s << at(2024, 1, 5, 14, 36);
    QTest::newRow("2000") << u"31.12.00 23:59"_s << at(2000, 12, 31, 23, 59);
    QTest::newRow("2099") << u"01.06.99 00:00"_s << at(2099, 6, 1, 0, 0);
    // Each invalid row expects ParseRouterCallDate to throw Error instead of returning an invalid
    // date: a date without a time, 30 February and plain text.
    QTest::newRow("no time") << u"05.01.24"_s << QDateTime();
    QTest::newRow("impossible day") << u"30.02.24 10:00"_s << QDateTime();
    QTest::newRow("garbage") << u"gestern"_s << QDateTime();
}

void TestCallListImport::routerDate()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // An invalid expected value marks the rows where parsing must throw.
    if (expected.isValid()) {
        QCOMPARE(ParseRouterCallDate(text), expected);
    } else {
        QVERIFY_THROWS_EXCEPTION(Error, ParseRouterCallDate(text));
    }
}

void TestCallListImport::newestLoggedCall_data()
{
    QTest::addColumn<QList<LoggedCall>>("log");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("key");

    const QDateTime newer = at(2024, 3, 1, 9, 0, 10);
    const QDateTime older = at(2024, 2, 1, 9, 0);
    const QString newerKey = CallKey(newer, u"4711", u"0301");
    // The newest call is picked by date, not by position, which the reversed order of the next row
    // confirms.
    QTest::newRow("newest first") << QList<LoggedCall>{{newer, u"4711"_s, u"0301"_s},
                                                       {older, u"4712"_s, u"0302"_s}}
                                  << true << newer << newerKey;
    QTest::newRow("oldest first") << QList<LoggedCall>{{older, u"4712"_s, u"0302"_s},
                                                       {older, u"4712"_s, u"0303"_s},
                                                       {newer, u"4711"_s, u"0301"_s}}
                                  << true << newer << newerKey;
    // With equal dates the later record wins: the expected key belongs to the second entry,
    // 4711/0301.
    QTest::newRow("tie keeps the last")
        << QList<LoggedCall>{{newer, u"4712"_s, u"0302"_s}, {newer, u"4711"_s, u"0301"_s}} << true
        << newer << newerKey;
    // A missing caller makes the result invalid, yet date and key are still filled, with an empty
    // caller in the key.
    QTest::newRow("withheld caller") << QList<LoggedCall>{{newer, u"4711"_s, QString()}} << false
                                     << newer << CallKey(newer, u"4711", u"");
    // An empty log yields an invalid result; its date and key are not checked.
    QTest::newRow("no records") << QList<LoggedCall>{} << false << QDateTime() << QString();
}

void TestCallListImport::newestLoggedCall()
{
    QFETCH(QList<LoggedCall>, log);
    QFETCH(bool, valid);
    QFETCH(QDateTime, date);
    QFETCH(QString, key);
    auto table = callLog(log);
    // Moves the cursor off the first record, so the check after the call proves NewestLoggedCall
    // puts the cursor back where it was.
    if (table->RecordCount() > 1)
        table->setRecNo(2);
    const int recNo = table->RecNo();
    const TCallHash hash = NewestLoggedCall(*table);
    QCOMPARE(hash.Valid, valid);
    QCOMPARE(table->RecNo(), recNo);
    if (log.isEmpty())
        return;
    QCOMPARE(fromDateTimeNumber(hash.Date), date);
    QCOMPARE(hash.Key, key);
}

void TestCallListImport::import_data()
{
    QTest::addColumn<QDateTime>("logged");
    QTest::addColumn<QJsonArray>("routerCalls");
    QTest::addColumn<QByteArray>("deletions");
    QTest::addColumn<QStringList>("expected");

    // The call monitor logged 0301234 → 4711 at 10:15:42 (key minute 10:16).
    const QDateTime logged = at(2024, 1, 5, 10, 15, 42);
    // Key of the router entry at 10:17, which is the one the deletion rows below refer to.
    const QString newerKey = CallKey(at(2024, 1, 5, 10, 17), u"4711", u"0301234");

    // The router truncates 10:15:42 to 10:15. That minute lies before the logged key minute 10:16,
    // so the entry counts as the logged call and nothing is imported.
    QTest::newRow("same call without seconds is older")
        << logged << QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:15"_s)}
        << QByteArray() << QStringList{};
    QTest::newRow("same key is the logged call")
        << logged << QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:16"_s)}
        << QByteArray() << QStringList{};
    // The 10:17 entry is imported once, and the extra 10:15 entry for the logged call is not.
    QTest::newRow("one minute newer is imported once")
        << logged
        << QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:17"_s),
                      routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:15"_s)}
        << QByteArray()
        << QStringList{expectedCall(u"4711"_s, u"0301234"_s, at(2024, 1, 5, 10, 17))};
    // The deletions file holds the newer call's key among lines that are not sorted, and no call
    // is expected.
    QTest::newRow("deleted by the user")
        << logged
        << QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:17"_s)}
        // Not in byte order in the file: a lookup that relies on the file's order misses it.
        << QByteArray("zz-last\r\nyy-next\r\n" + newerKey.toUtf8() + "\r\n00-first\r\n")
        << QStringList{};
    // A deletion line that differs from newerKey leaves the 10:17 call importable.
    QTest::newRow("other deletions do not matter")
        << logged << QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:17"_s)}
        << QByteArray("zz-last\r\n05.01.20241017-4711-0309999\r\n00-first\r\n")
        << QStringList{expectedCall(u"4711"_s, u"0301234"_s, at(2024, 1, 5, 10, 17))};
    // A call nobody answered while the program was away is the one the user most needs.
    QTest::newRow("missed away imported")
        << logged << QJsonArray{routerCall(2, u"0301234"_s, u"4711"_s, u"05.01.24 10:30"_s)}
        << QByteArray()
        << QStringList{expectedCall(u"4711"_s, u"0301234"_s, at(2024, 1, 5, 10, 30))};
    // Types 3, 9 and 11 never reach the resolver, whatever their time.
    QTest::newRow("outgoing and calls still going on never")
        << logged
        << QJsonArray{routerCall(3, u"0309999"_s, u"4712"_s, u"05.01.24 10:20"_s),
                      routerCall(9, u"0309998"_s, u"4712"_s, u"05.01.24 10:21"_s),
                      routerCall(11, u"0309997"_s, u"4712"_s, u"05.01.24 10:22"_s)}
        << QByteArray() << QStringList{};
    QTest::newRow("missed call already logged live")
        << logged << QJsonArray{routerCall(2, u"0301234"_s, u"4711"_s, u"05.01.24 10:15"_s)}
        << QByteArray() << QStringList{};
    // An empty remote number is never imported, even when it is newer than the log.
    QTest::newRow("withheld caller never")
        << logged << QJsonArray{routerCall(1, QString(), u"4711"_s, u"05.01.24 10:30"_s)}
        << QByteArray() << QStringList{};
    // Logged 10:16:58, another caller at 10:17: another call, however close in time.
    QTest::newRow("other caller two seconds later")
        << at(2024, 1, 5, 10, 16, 58)
        << QJsonArray{routerCall(1, u"0309999"_s, u"4711"_s, u"05.01.24 10:17"_s)} << QByteArray()
        << QStringList{expectedCall(u"4711"_s, u"0309999"_s, at(2024, 1, 5, 10, 17))};
    // The same minute as the logged call counts only for the same own and caller number, so
    // another caller at 10:15 is imported.
    QTest::newRow("other caller in the logged call's minute")
        << logged << QJsonArray{routerCall(1, u"0309999"_s, u"4711"_s, u"05.01.24 10:15"_s)}
        << QByteArray()
        << QStringList{expectedCall(u"4711"_s, u"0309999"_s, at(2024, 1, 5, 10, 15))};
    QTest::newRow("same caller on the other own number")
        << logged << QJsonArray{routerCall(1, u"0301234"_s, u"4712"_s, u"05.01.24 10:15"_s)}
        << QByteArray()
        << QStringList{expectedCall(u"4712"_s, u"0301234"_s, at(2024, 1, 5, 10, 15))};
    // The caller tried twice, a minute apart; the monitor saw only the second ring.
    QTest::newRow("same caller twice, one logged")
        << logged
        << QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:15"_s),
                      routerCall(2, u"0301234"_s, u"4711"_s, u"05.01.24 10:14"_s)}
        << QByteArray()
        << QStringList{expectedCall(u"4711"_s, u"0301234"_s, at(2024, 1, 5, 10, 14))};
    // The log's oldest call is three days before logged (02.01.24 10:15:42), so 04.01.24 22:05
    // lies inside the log's span and is imported.
    QTest::newRow("older than the newest, rang while away")
        << logged << QJsonArray{routerCall(2, u"0308888"_s, u"4711"_s, u"04.01.24 22:05"_s)}
        << QByteArray()
        << QStringList{expectedCall(u"4711"_s, u"0308888"_s, at(2024, 1, 4, 22, 5))};
    // 01.01.24 22:05 is before the log's oldest call at 02.01.24 10:15:42, so it is left alone.
    QTest::newRow("before the log's oldest call")
        << logged << QJsonArray{routerCall(1, u"0308888"_s, u"4711"_s, u"01.01.24 22:05"_s)}
        << QByteArray() << QStringList{};
    // A call of this minute may still be on its way from the call monitor into the log.
    QTest::newRow("rang this minute, left for the next merge")
        << logged
        << QJsonArray{routerCall(2, u"0307777"_s, u"4711"_s,
                                 QDateTime::currentDateTime().toString(u"dd.MM.yy hh:mm"_s))}
        << QByteArray() << QStringList{};
    // The user deleted the live call of 10:15:42, remembered under the rounded minute 10:16.
    QTest::newRow("deleted live call not brought back")
        << logged.addSecs(3600)
        << QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:15"_s)}
        << QByteArray("05.01.20241016-4711-0301234\r\n") << QStringList{};
    // Logged at 10:16:56 for 4711/0301234; the 10:17 router call differs in both own and caller
    // number and is imported.
    QTest::newRow("four seconds later")
        << at(2024, 1, 5, 10, 16, 56)
        << QJsonArray{routerCall(1, u"0309999"_s, u"4712"_s, u"05.01.24 10:17"_s)} << QByteArray()
        << QStringList{expectedCall(u"4712"_s, u"0309999"_s, at(2024, 1, 5, 10, 17))};
    // The resolver must receive calls in ascending date order, whatever the router's order. The
    // outgoing call at 20:00 is dropped, and the call on 4712 is kept.
    QTest::newRow("mixed list in date order")
        << logged
        << QJsonArray{routerCall(1, u"0305555"_s, u"4712"_s, u"06.01.24 08:00"_s),
                      routerCall(3, u"0309999"_s, u"4711"_s, u"05.01.24 20:00"_s),
                      routerCall(1, u"0304444"_s, u"4711"_s, u"05.01.24 18:30"_s),
                      routerCall(2, u"0303333"_s, u"4711"_s, u"05.01.24 12:00"_s),
                      routerCall(1, u"0302222"_s, u"4711"_s, u"04.01.24 18:30"_s)}
        << QByteArray()
        << QStringList{expectedCall(u"4711"_s, u"0302222"_s, at(2024, 1, 4, 18, 30)),
                       expectedCall(u"4711"_s, u"0303333"_s, at(2024, 1, 5, 12, 0)),
                       expectedCall(u"4711"_s, u"0304444"_s, at(2024, 1, 5, 18, 30)),
                       expectedCall(u"4712"_s, u"0305555"_s, at(2024, 1, 6, 8, 0))};
}

void TestCallListImport::import()
{
    QFETCH(QDateTime, logged);
    QFETCH(QJsonArray, routerCalls);
    QFETCH(QByteArray, deletions);
    QFETCH(QStringList, expected);

    QVERIFY(m_sim.command(u"/calllist"_s, {{u"calls"_s, routerCalls}}));
    if (!deletions.isEmpty())
        QVERIFY(writeBytes(kDeletions, deletions));
    // The second, older record on 4712 sets the log's oldest date, the lower bound used by the
    // older-call rows.
    QVERIFY(importAndWait(
        {{logged, u"4711"_s, u"0301234"_s}, {logged.addDays(-3), u"4712"_s, u"0300000"_s}}));
    const auto job = m_resolver->finishedOf(kJob).constLast();
    QVERIFY2(job.outcome.OK, qPrintable(job.outcome.ResultText));
    QCOMPARE(job.name, kJob);
    QCOMPARE(heard(*m_resolver), expected);
    // Reports are only expected for unparseable router dates, which none of these rows contain.
    QVERIFY(m_resolver->reports.isEmpty());
    // The device's router settings, on the plain port.
    // One answered GetCallList (after the Digest challenge), with the device's account, on the
    // plain port.
    int answered = 0;
    // Every GetCallList request must use the plain port. Only requests with status 200 are
    // counted, so a challenge answered with another status does not add to the count.
    for (const QJsonObject &request : m_sim.requestsOf(u"GetCallList"_s)) {
        QCOMPARE(request.value(u"port").toString(), u"plain"_s);
        if (request.value(u"status").toInt() == 200) {
            QVERIFY(request.value(u"authenticated").toBool());
            ++answered;
        }
    }
    QCOMPARE(answered, 1);
}

void TestCallListImport::thirtyMissingCallsTwoMerges()
{
    // The router lists 30 incoming calls after the logged one, newest first like the router.
    const QDateTime logged = at(2024, 4, 2, 7, 59, 10);
    QJsonArray routerCalls;
    QStringList all;
    for (int n = 29; n >= 0; --n) {
        // n runs from 29 down to 0, so the router list is newest first, from 12:50 back to 08:00
        // in 10-minute steps.
        const QDateTime date = at(2024, 4, 2, 8, 0).addSecs(n * 600);
        const QString caller = u"030%1"_s.arg(1000 + n);
        routerCalls.append(routerCall(1, caller, u"4711"_s, date.toString(u"dd.MM.yy hh:mm"_s)));
        // Prepending builds all oldest first, the order in which the resolver is expected to hear
        // the calls.
        all.prepend(expectedCall(u"4711"_s, caller, date));
    }
    QVERIFY(m_sim.command(u"/calllist"_s, {{u"calls"_s, routerCalls}}));

    QVERIFY(importAndWait({{logged, u"4711"_s, u"0309999"_s}}));
    // The test expects the first merge to deliver only the 21 oldest calls, 08:00 through 11:20.
    QCOMPARE(heard(*m_resolver), all.mid(0, 21));

    // The next merge has the reported calls in the log, newest first.
    QList<LoggedCall> merged{{logged, u"4711"_s, u"0309999"_s}};
    // Each reported call is prepended, so the newest ends up on top, as in the log table.
    for (const RecordingResolver::Call &call : std::as_const(m_resolver->calls))
        merged.prepend({fromDateTimeNumber(call.callTime), call.ownNumber, call.callerNumber});
    m_resolver->calls.clear();
    QVERIFY(importAndWait(merged));
    // The second merge picks up where the first stopped: the remaining 9 calls, 11:30 through
    // 12:50.
    QCOMPARE(heard(*m_resolver), all.mid(21));

    // And once all are logged, nothing more comes.
    for (const RecordingResolver::Call &call : std::as_const(m_resolver->calls))
        merged.prepend({fromDateTimeNumber(call.callTime), call.ownNumber, call.callerNumber});
    m_resolver->calls.clear();
    QVERIFY(importAndWait(merged));
    QCOMPARE(heard(*m_resolver), QStringList());
}

void TestCallListImport::archivedCallsOfTheFirstMinute()
{
    // The merge moved 0305555 (10:00:10) into an archive and kept 0301234 (10:00:40): the
    // minute is split. 0306666 rang in that minute while the program was away.
    auto archive = callLog({{at(2024, 1, 5, 10, 0, 10), u"4711"_s, u"0305555"_s},
                            {at(2024, 1, 5, 9, 40), u"4711"_s, u"0304444"_s}});
    const QString archiveFile = u"newcalls/5F0E2C1A-archive.file"_s;
    QVERIFY(archive->SaveDataFile(archiveFile));
    QVERIFY(m_sim.command(
        u"/calllist"_s,
        {{u"calls"_s, QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:00"_s),
                                 routerCall(2, u"0306666"_s, u"4711"_s, u"05.01.24 10:00"_s),
                                 routerCall(1, u"0305555"_s, u"4711"_s, u"05.01.24 10:00"_s),
                                 routerCall(1, u"0304444"_s, u"4711"_s, u"05.01.24 09:40"_s)}}}));
    // The result is kept and checked after the archive file is removed, so a failed wait does not
    // leave the archive behind for later tests.
    const bool done = importAndWait({{at(2024, 1, 5, 10, 5), u"4711"_s, u"0309999"_s},
                                     {at(2024, 1, 5, 10, 0, 40), u"4711"_s, u"0301234"_s}});
    QFile::remove(archiveFile);
    QVERIFY(done);
    // Of the four router entries, only 0306666 is expected. The archived calls and the logged
    // 0301234 stay out even though they share the 10:00 minute.
    QCOMPARE(heard(*m_resolver),
             QStringList{expectedCall(u"4711"_s, u"0306666"_s, at(2024, 1, 5, 10, 0))});
}

void TestCallListImport::invalidNewestCallStartsNoJob_data()
{
    QTest::addColumn<QList<LoggedCall>>("log");
    QTest::newRow("empty log") << QList<LoggedCall>{};
    QTest::newRow("withheld caller")
        << QList<LoggedCall>{{at(2024, 1, 5, 10, 0), u"4711"_s, QString()}};
}

void TestCallListImport::invalidNewestCallStartsNoJob()
{
    QFETCH(QList<LoggedCall>, log);
    // The router has a call that would be importable, so any request or call seen here comes from
    // a job that should not have started.
    QVERIFY(m_sim.command(
        u"/calllist"_s,
        {{u"calls"_s, QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.25 10:17"_s)}}}));
    auto table = callLog(log);
    m_device->ImportCallList(*table);
    // There is no finished job to wait for, so a short fixed wait gives a wrongly started job time
    // to show up.
    QTest::qWait(300);
    QVERIFY(m_resolver->idle());
    QVERIFY(m_resolver->finishedOf(kJob).isEmpty());
    QVERIFY(m_sim.requestsOf(u"GetCallList"_s).isEmpty());
    QVERIFY(m_resolver->calls.isEmpty());
}

// An entry whose date cannot be parsed is skipped on its own. The calls around it are still
// imported and the job still succeeds.
void TestCallListImport::oddDateSkippedAlone()
{
    QVERIFY(m_sim.command(
        u"/calllist"_s,
        {{u"calls"_s, QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:17"_s),
                                 routerCall(1, u"0302222"_s, u"4711"_s, u"irgendwann"_s),
                                 routerCall(2, u"0303333"_s, u"4711"_s, u"05.01.24 10:19"_s)}}}));
    const QList<LoggedCall> log{{at(2024, 1, 5, 10, 0), u"4711"_s, u"0301234"_s}};
    QVERIFY(importAndWait(log));
    QVERIFY(m_resolver->finishedOf(kJob).constLast().outcome.OK);
    QCOMPARE(heard(*m_resolver),
             QStringList({expectedCall(u"4711"_s, u"0301234"_s, at(2024, 1, 5, 10, 17)),
                          expectedCall(u"4711"_s, u"0303333"_s, at(2024, 1, 5, 10, 19))}));
    // Exactly one report, and it quotes the odd date text.
    QCOMPARE(m_resolver->reports.size(), 1);
    QVERIFY(m_resolver->reports.first().contains(u"irgendwann"_s));
    // The same odd call at the next merge is not reported again.
    QVERIFY(importAndWait(log));
    QCOMPARE(m_resolver->reports.size(), 1);
}

void TestCallListImport::watchedNumbersOnlyAndIncomingOnlyDevice()
{
    // A router used only for incoming calls, watching 4712: the calls of 4711 stay out.
    RecordingResolver resolver;
    // Declared after the local resolver, so the device is destroyed first at the end of the test.
    TFritzBoxDevice device;
    // Watches only 4712 and is used for incoming calls only. The 4711 call at 10:17 stays out,
    // while the 4712 call at 10:19 is imported.
    startDevice(device, resolver, m_sim.ports(), kRouterPassword, u"4712"_s,
                TCustomDevice::UsedForIncoming);
    QVERIFY(QTest::qWaitFor([&] { return resolver.idle(); }, kWait));
    QVERIFY(m_sim.command(
        u"/calllist"_s,
        {{u"calls"_s, QJsonArray{routerCall(1, u"0301234"_s, u"4711"_s, u"05.01.24 10:17"_s),
                                 routerCall(2, u"0303333"_s, u"4712"_s, u"05.01.24 10:19"_s)}}}));
    auto table = callLog({{at(2024, 1, 5, 10, 0), u"4712"_s, u"0309999"_s}});
    device.ImportCallList(*table);
    QVERIFY(QTest::qWaitFor([&] { return !resolver.finishedOf(kJob).isEmpty(); }, kWait));
    QCOMPARE(heard(resolver),
             QStringList({expectedCall(u"4712"_s, u"0303333"_s, at(2024, 1, 5, 10, 19))}));
}

void TestCallListImport::anyCallList_data()
{
    QTest::addColumn<QJsonArray>("routerCalls");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QStringList>("expected");
    // Record counts of job tables 0, 1 and 2. The rows show type 3 going to table 0, type 1 to
    // table 1 and type 2 to table 2.
    QTest::addColumn<QList<int>>("perTable");

    // Every call is on own number 4711. A name field is always inserted, empty unless given, so
    // the job falls back on the address data.
    auto call = [](int type, const QString &remote, const QString &date, const QString &name = {}) {
        QJsonObject object = routerCall(type, remote, u"4711"_s, date);
        object.insert(u"name"_s, name);
        return object;
    };
    // Newest first, as the router lists them.
    const QJsonArray mixed{call(2, u"0305555"_s, u"06.01.24 09:00"_s),
                           call(3, u"0221555111"_s, u"05.01.24 18:00"_s),
                           call(1, u"0304444"_s, u"05.01.24 12:00"_s, u"Hans"_s),
                           call(3, u"0711222333"_s, u"04.01.24 08:30"_s, u"Bäckerei"_s),
                           call(11, u"0301111"_s, u"06.01.24 10:00"_s)};
    QTest::newRow("outgoing only, selection 3")
        << QJsonArray{call(3, u"0711222333"_s, u"05.01.24 18:00"_s),
                      call(3, u"0221555111"_s, u"04.01.24 08:30"_s)}
        << u"3"_s
        << QStringList{u"3 04.01.2024 08:30 SIP: 4711 > 0221555111 [Anna Schäfer [Dorvalis]]"_s,
                       u"3 05.01.2024 18:00 SIP: 4711 > 0711222333 []"_s}
        << QList<int>{2, 0, 0};
    // A name sent by the router is shown as is; without one, the name is looked up in the address
    // data, and an unknown number leaves the brackets empty.
    QTest::newRow("mixed list, selection 3")
        << mixed << u"3"_s
        << QStringList{u"3 04.01.2024 08:30 SIP: 4711 > 0711222333 [Bäckerei]"_s,
                       u"3 05.01.2024 18:00 SIP: 4711 > 0221555111 [Anna Schäfer [Dorvalis]]"_s}
        << QList<int>{2, 0, 0};
    // With selection "23", the merged table mixes both types and sorts them by ascending date.
    QTest::newRow("missed and outgoing merged by date")
        << mixed << u"23"_s
        << QStringList{u"3 04.01.2024 08:30 SIP: 4711 > 0711222333 [Bäckerei]"_s,
                       u"3 05.01.2024 18:00 SIP: 4711 > 0221555111 [Anna Schäfer [Dorvalis]]"_s,
                       u"2 06.01.2024 09:00 0305555 > SIP: 4711 [ Max Muster [Dorvalis]]"_s}
        << QList<int>{2, 0, 1};
    QTest::newRow("answered only")
        << mixed << u"1"_s << QStringList{u"1 05.01.2024 12:00 0304444 > SIP: 4711 [Hans]"_s}
        << QList<int>{0, 1, 0};
    // The unparseable entry is left out and counted in SkippedCalls, while the other call is kept.
    QTest::newRow("odd date left out alone")
        << QJsonArray{call(3, u"0711222333"_s, u"irgendwann"_s),
                      call(3, u"0221555111"_s, u"04.01.24 08:30"_s)}
        << u"3"_s
        << QStringList{u"3 04.01.2024 08:30 SIP: 4711 > 0221555111 [Anna Schäfer [Dorvalis]]"_s}
        << QList<int>{1, 0, 0};
}

void TestCallListImport::anyCallList()
{
    QFETCH(QJsonArray, routerCalls);
    QFETCH(QString, selection);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, perTable);

    // The office suite's addresses: Anna's numbers and, by another of his, Max.
    const QString data = QDir::currentPath() + u"/office/"_s;
    QVERIFY(QDir().mkpath(data + u"Setup"_s));
    TVirtualDataSet adresses;
    adresses.OpenStructureText(u"\"IX\",\"1\",\"200\"\r\n\"Abt\",\"1\",\"50\"\r\n"
                               u"\"VName\",\"1\",\"50\"\r\n\"NName\",\"1\",\"50\"\r\n"_s);
    // The IX field holds each contact's numbers separated by spaces, so one record can match
    // several numbers.
    const QList<QStringList> records{{u"0301 4711"_s, u""_s, u"Eigene"_s, u"Firma"_s},
                                     {u"0221555111 +49221555111"_s, u""_s, u"Anna"_s, u"Schäfer"_s},
                                     {u"0170 0305555"_s, u"\u00AC"_s, u"Max"_s, u"Muster"_s}};
    for (const QStringList &record : records) {
        adresses.Append();
        for (int i = 0; i < record.size(); ++i)
            adresses.Fields(i).setAsString(record.at(i));
        adresses.Post();
    }
    QVERIFY(adresses.SaveStructureFile(data + u"Setup/adress.struct"_s));
    QVERIFY(adresses.SaveDataFile(data + u"Setup/adress.file"_s));

    QVERIFY(m_sim.command(u"/calllist"_s, {{u"calls"_s, routerCalls}}));
    // This device is never started; it only supplies the simulator's router settings to the job.
    TSetupFritzBoxDevice device;
    device.setSetup(simulatorSetup(m_sim.ports(), kRouterPassword));
    TAnyCallListAPI job;
    device.ApplyRouterSettings(job);
    job.DataPath = data;
    job.Selection = selection;
    {
        TRAClient client;
        job.Execute(&client);
    }
    QVERIFY2(job.Outcome.OK, qPrintable(job.Outcome.ResultText));
    QList<int> counts;
    for (int i = 0; i < 3; ++i)
        counts << job.Table(i).RecordCount();
    QCOMPARE(counts, perTable);
    // Counts the entries with a parseable date. The difference must equal SkippedCalls: 1 for the
    // odd-date row and 0 otherwise.
    const int dated =
        int(std::count_if(routerCalls.cbegin(), routerCalls.cend(), [](const auto &c) {
            return c.toObject().value(u"date").toString() != u"irgendwann"_s;
        }));
    QCOMPARE(job.SkippedCalls.size(), int(routerCalls.size()) - dated);

    // The caller takes ownership of the merged table.
    const std::unique_ptr<TVirtualDataSet> table = job.TakeMergedTable();
    QStringList rows;
    // Each row is formatted as type, date, caller, " > ", called, and the name in brackets,
    // matching the expected strings.
    for (table->First(); !table->Eof(); table->Next()) {
        auto text = [&](QStringView name) { return table->FieldByName(name).AsString(); };
        rows << text(u"Type") + u' ' +
                    table->FieldByName(u"Date").AsDateTime().toString(u"dd.MM.yyyy hh:mm"_s) +
                    u' ' + text(u"Caller") + u" > "_s + text(u"Called") + u" ["_s + text(u"Name") +
                    u']';
    }
    QCOMPARE(rows, expected);
}

void TestCallListImport::queryThroughTheDevice()
{
    const QString job = TAnyCallListAPI::staticClassName();
    // The shared, started device returns true and runs the query job, which the resolver records
    // under the job's own class name.
    QVERIFY(m_device->QueryCallList(QDir::currentPath() + u'/', u"3"_s));
    QVERIFY(QTest::qWaitFor([&] { return !m_resolver->finishedOf(job).isEmpty(); }, kWait));
    QVERIFY(m_resolver->finishedOf(job).constLast().outcome.OK);
    // An unconfigured router cannot answer.
    RecordingResolver resolver;
    // This device is attached to a resolver but never given router settings through startDevice,
    // and QueryCallList returns false.
    TFritzBoxDevice unconfigured;
    resolver.attach(unconfigured);
    QVERIFY(!unconfigured.QueryCallList(QDir::currentPath() + u'/', u"3"_s));
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestCallListImport)
#include "tst_call_list_import.moc"
