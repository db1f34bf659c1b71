/*
 * Tests TCallResolver end to end against a fresh temporary data root per test. init points the
 * data and temp roots at that directory and writes the area code list and a loopback look-up.
 * startResolver links a TAPIAccess runner and the resolver, sends finished jobs back to JobDone,
 * and records each callerIdentified report and each merge event. The tests drive incoming calls,
 * call-log merges, device setup and the re-identification update, then check reports, call files
 * and the call log on disk. cleanup waits for the runner to drain, then destroys the resolver
 * before the runner and the directory last.
 */
#include "base/date_time.h"
#include "base/error.h"
#include "calllog/call_log.h"
#include "calllog/call_log_lock.h"
#include "identification/call_resolver.h"
#include "identification/caller_api.h"
#include "identification/number_rules.h"
#include "jobs/api_access.h"
#include "settings/data_folder.h"
#include "settings/settings_file.h"
#include "support/call_files.h"
#include "support/loopback_lookup.h"
#include "telephony/fritzbox_device.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

// One callerIdentified emission: the call record and whether it was the final report for that
// call.
struct Report
{
    QJsonObject record;
    bool final;
};

} // namespace

class TestResolver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void identifies_data();
    void identifies();
    void spammerLeavesNoTrace();
    void callIdIsKept();
    void checkSetupDescribesEveryDevice();
    void dialingDeviceIsTheFirstForOutgoingCalls();
    void mergeRaisesItsEventsInOrder();
    void mergeFindingTheLogHeldIsTriedAgain();
    void reidentificationRenamesAndLogs();
    void reidentificationRunsOncePerDay();
    void reidentificationWaitsForTheCallLog();

private:
    void startResolver();
    QList<Report> waitForFinal(int finals = 1);

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<TAPIAccess> m_runner;
    std::unique_ptr<TCallResolver> m_resolver;
    QList<Report> m_reports;
    QStringList m_events;
    QString m_data;
};

void TestResolver::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    // Both roots point into the new temporary directory and are set before DataFolder() is asked
    // for the data path.
    qputenv("TELQUIST_DATA_ROOT", m_root->path().toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", m_root->filePath(u"tmp"_s).toUtf8());
    m_data = DataFolder();
    WriteAreaCodeList(m_data);
    test::writeLoopbackLookup(m_data);
    m_reports.clear();
    m_events.clear();
}

void TestResolver::cleanup()
{
    // Jobs still pending would finish against a destroyed resolver or a deleted directory, so the
    // test waits for them first. The resolver goes before the runner it refers to, and the
    // directory goes last.
    if (m_runner)
        QTRY_COMPARE(m_runner->Pending(), 0);
    m_resolver.reset();
    m_runner.reset();
    m_root.reset();
}

void TestResolver::startResolver()
{
    m_runner = std::make_unique<TAPIAccess>();
    // The resolver is built on a reference to the runner, so the runner must outlive it.
    m_resolver = std::make_unique<TCallResolver>(*m_runner);
    m_resolver->setDataPath(m_data);
    m_resolver->LoadSettings();
    m_runner->OnDone =
        TJobDoneEvent(m_resolver.get(), [this](TCustomDataObj &job, const QString &name) {
            m_resolver->JobDone(job, name);
        });
    connect(m_resolver.get(), &TCallResolver::callerIdentified, this,
            [this](const QJsonObject &json, bool final) {
                m_reports.append({json, final});
            });
    connect(m_resolver.get(), &TCallResolver::callLogMerged, this,
            [this] { m_events.append(u"callLogMerged"_s); });
    connect(m_resolver.get(), &TCallResolver::pushCallList, this,
            [this] { m_events.append(u"pushCallList"_s); });
}

QList<Report> TestResolver::waitForFinal(int finals)
{
    auto count = [this] {
        return int(std::count_if(m_reports.begin(), m_reports.end(),
                                 [](const Report &r) { return r.final; }));
    };
    // QTRY macros leave the enclosing function with a plain return on failure. Wrapping one in a
    // void lambda lets this function return the reports, and the wait lasts up to 10 s.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(count(), finals, 10000); }();
    return m_reports;
}

void TestResolver::identifies_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("special");
    QTest::addColumn<QStringList>("subjects"); // MSGSUBJECT of each report, final last
    // "<br>" in the special book becomes CRLF. The first report carries no subject yet, and the
    // final one repeats the name found.
    QTest::newRow("special book over area code")
        << u"0221 4711"_s << u"0221 4711=Müller GmbH<br>Einkauf"_s
        << QStringList{QString(), u"Müller GmbH\r\nEinkauf"_s, u"Müller GmbH\r\nEinkauf"_s};
    QTest::newRow("area code, longest code wins")
        << u"02129 5555"_s << QString()
        << QStringList{QString(), u"Ortsnetz Haan Rheinland"_s, u"Ortsnetz Haan Rheinland"_s};
    // Without a name there are only two reports, both with an empty subject.
    QTest::newRow("nobody knows the caller")
        << u"+1 555 0100"_s << QString() << QStringList{QString(), QString()};
}

void TestResolver::identifies()
{
    QFETCH(QString, number);
    QFETCH(QString, special);
    QFETCH(QStringList, subjects);
    WriteWholeText(special, m_data + u"specialbook.txt"_s);
    startResolver();

    // With time 0 and no call id, the resolver makes its own MSGUID, checked below as "Call-" plus
    // 32 hex digits.
    m_resolver->IncomingCall(u"4711"_s, number, 0, QString());
    const QList<Report> reports = waitForFinal();
    QStringList seen;
    for (const Report &r : reports) {
        seen.append(r.record.value(u"MSGSUBJECT").toString());
        QVERIFY(IsCallRecord(r.record));
        QCOMPARE(r.record.value(u"MSGFROM").toString(), number);
        QCOMPARE(r.record.value(u"MSGACCOUNT").toString(), u"4711"_s);
    }
    QCOMPARE(seen, subjects);
    QVERIFY(reports.last().final);

    // The call file holds the last name found, in the folder of the call's date.
    const QStringList files = pendingCallFiles(m_data);
    QCOMPARE(files.size(), 1);
    const QString msguid = reports.last().record.value(u"MSGUID").toString();
    QVERIFY(QRegularExpression(u"^Call-[0-9a-f]{32}$"_s).match(msguid).hasMatch());
    // The call file is named after the MSGUID and lies in a folder named after today's date.
    QVERIFY(files.first().endsWith(QDate::currentDate().toString(u"yyyy-MM-dd"_s) + u'/' + msguid +
                                   u".json"_s));
    const auto written = ReadCallFile(files.first());
    QVERIFY(written);
    QCOMPARE(written->value(u"MSGSUBJECT").toString(), subjects.last());
}

void TestResolver::spammerLeavesNoTrace()
{
    // "0900*" is a bare pattern and "01805" carries a text; on the spam list both count.
    WriteWholeText(u"0900*\r\n01805=Werbung"_s, m_data + u"spambook.txt"_s);
    startResolver();
    for (const QString &number : {u"0900 123456"_s, u"01805"_s}) {
        m_resolver->IncomingCall(u"4711"_s, number, 0, QString());
        // A spammer starts no job at all: nothing is pending right after IncomingCall.
        QCOMPARE(m_runner->Pending(), 0);
    }
    // The short wait gives any late report or call file a chance to appear before checking that
    // there is none.
    QTest::qWait(100);
    QVERIFY(m_reports.isEmpty());
    QVERIFY(pendingCallFiles(m_data).isEmpty());

    // A caller not on the list still rings through.
    m_resolver->IncomingCall(u"4711"_s, u"0901 1"_s, 0, QString());
    waitForFinal();
}

void TestResolver::callIdIsKept()
{
    startResolver();
    QStringList names;
    // OnDone is replaced only to collect the names that finished jobs are reported under.
    m_runner->OnDone =
        TJobDoneEvent(this, [&](TCustomDataObj &, const QString &name) { names.append(name); });
    const double when = toDateTimeNumber(QDateTime(QDate(2026, 12, 1), QTime(9, 30)));
    // When a time and a call id are given, they become DATE and MSGUID, and the job runs under the
    // call id as its name.
    m_resolver->IncomingCall(u"4711"_s, u"0221 1"_s, when, u"01.12.2026 09:30-4711-02211"_s);
    const QList<Report> reports = waitForFinal();
    QCOMPARE(reports.last().record.value(u"MSGUID").toString(), u"01.12.2026 09:30-4711-02211"_s);
    QCOMPARE(reports.last().record.value(u"DATE").toDouble(), when);
    QTRY_COMPARE(names, QStringList{u"01.12.2026 09:30-4711-02211"_s});
}

void TestResolver::checkSetupDescribesEveryDevice()
{
    // Both call directions are switched off in the device's settings, so the device is reported as
    // unused and its setup as faulty.
    WriteSettingsFile({u"call_in=0"_s, u"call_Out=0"_s}, m_data + u"tapi.fritzbox.txt"_s);
    startResolver();
    m_resolver->AddDevice(u"TSetupFritzBoxDevice"_s,
                          [] { return std::make_unique<TSetupFritzBoxDevice>(); });
    QString text;
    QVERIFY(!m_resolver->CheckSetup(text));
    QCOMPARE(text, u"Fritz!Box alle Modelle:  Das Gerät wird nicht benutzt. Die Einstellungen "
                   u"für dieses Gerät sind fehlerhaft."_s);
    // An unknown class name throws Error. Lookup ignores case and returns the same device object.
    QVERIFY_THROWS_EXCEPTION(Error, m_resolver->FindDevice(u"TAPI3"_s));
    QCOMPARE(&m_resolver->FindDevice(u"tsetupfritzboxdevice"_s),
             &m_resolver->FindDevice(u"TSetupFritzBoxDevice"_s));
}

void TestResolver::dialingDeviceIsTheFirstForOutgoingCalls()
{
    startResolver();
    auto &incoming =
        m_resolver->AddDevice(u"A"_s, [] { return std::make_unique<TSetupFritzBoxDevice>(); });
    auto &first =
        m_resolver->AddDevice(u"B"_s, [] { return std::make_unique<TSetupFritzBoxDevice>(); });
    auto &second =
        m_resolver->AddDevice(u"C"_s, [] { return std::make_unique<TSetupFritzBoxDevice>(); });
    incoming.Flags = TCustomDevice::UsedForIncoming;
    first.Flags = TCustomDevice::UsedForOutgoing;
    second.Flags = TCustomDevice::UsedForOutgoing | TCustomDevice::UsedForIncoming;
    // DialingDevice returns the first device, in the order added, that has UsedForOutgoing set.
    // Clearing its flags hands the role to the next one.
    QCOMPARE(m_resolver->DialingDevice(), &first);
    first.Flags = 0;
    QCOMPARE(m_resolver->DialingDevice(), &second);
    // Adding a class again keeps the device.
    QCOMPARE(
        &m_resolver->AddDevice(u"B"_s, [] { return std::make_unique<TSetupFritzBoxDevice>(); }),
        &first);
}

void TestResolver::mergeRaisesItsEventsInOrder()
{
    startResolver();
    m_resolver->IncomingCall(u"4711"_s, u"0221 1"_s, 0, QString());
    waitForFinal();
    m_resolver->ReloadCallList();
    // A merge raises callLogMerged before pushCallList, folds the pending call file into
    // current.file and removes it.
    QTRY_COMPARE(m_events, (QStringList{u"callLogMerged"_s, u"pushCallList"_s}));
    QVERIFY(QFileInfo::exists(CallLogFolder(m_data) + u"current.file"_s));
    QVERIFY(pendingCallFiles(m_data).isEmpty());
}

void TestResolver::mergeFindingTheLogHeldIsTriedAgain()
{
    startResolver();
    // Short lock wait and retry delay keep the retry within the test's timeout.
    m_resolver->MergeLockWait = std::chrono::milliseconds(200);
    m_resolver->MergeRetryDelay = std::chrono::milliseconds(300);
    m_resolver->IncomingCall(u"4711"_s, u"0221 1"_s, 0, QString());
    waitForFinal();
    {
        // Another program merges: the merge is postponed, the call file waits.
        QLockFile held(CallLogFolder(m_data) + QStringView(kCallLogLockFile));
        QVERIFY(held.tryLock());
        m_resolver->ReloadCallList();
        // Both events are still raised for the postponed merge, while the call file stays pending.
        QTRY_COMPARE(m_events.size(), 2);
        QCOMPARE(pendingCallFiles(m_data).size(), 1);
    }
    // Once the log is free the merge runs again by itself.
    QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 4, 10000);
    QVERIFY(pendingCallFiles(m_data).isEmpty());
    QVERIFY(QFileInfo::exists(CallLogFolder(m_data) + u"current.file"_s));
}

void TestResolver::reidentificationRenamesAndLogs()
{
    startResolver();
    for (const QString &number : {u"0221 1"_s, u"0221 2"_s})
        m_resolver->IncomingCall(u"4711"_s, number, 0, QString());
    // Two calls, so two final reports, before the merge collects both call files.
    waitForFinal(2);
    m_resolver->ReloadCallList();
    QTRY_COMPARE(m_events.size(), 2);
    const QString current = CallLogFolder(m_data) + u"current.file"_s;
    QFile before(current);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray beforeBytes = before.readAll();

    // Nothing to change: the change log holds only its header, the table stays untouched.
    m_resolver->UpdateNow();
    QTRY_VERIFY(QFileInfo::exists(CallLogFolder(m_data) + u"logchanged.txt"_s));
    // Running returns to 0 once the update has finished.
    QTRY_COMPARE(m_resolver->UpdateDataBase->Running.load(), 0);
    QStringList log;
    ReadSettingsFile(CallLogFolder(m_data) + u"logchanged.txt"_s, log);
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().endsWith(u" 0 geändert"_s), qPrintable(log.first()));
    // No backup is written when nothing changed.
    QVERIFY(!QFileInfo::exists(CallLogFolder(m_data) + u"current.saved"_s));

    // The special book now names one caller, on two lines: stored on one.
    m_resolver->Special.Text = u"0221 2=Meier<br>Vertrieb"_s;
    // Without ForceUpdate, a second UpdateNow on the same day would not run (see
    // reidentificationRunsOncePerDay).
    m_resolver->ForceUpdate();
    // Events are cleared so that only the update's own merge events are compared.
    m_events.clear();
    m_resolver->UpdateNow();
    QTRY_COMPARE(m_events, (QStringList{u"callLogMerged"_s, u"pushCallList"_s}));
    ReadSettingsFile(CallLogFolder(m_data) + u"logchanged.txt"_s, log);
    QCOMPARE(log.size(), 2);
    QVERIFY(log.first().endsWith(u" 1 geändert"_s));
    // The change line names the source (Special), the old name and the new one, with the line
    // break stored as a space.
    QVERIFY2(log.at(1).contains(u"   Special  Ortsnetz Köln --> Meier Vertrieb"_s),
             qPrintable(log.at(1)));
    QFile saved(CallLogFolder(m_data) + u"current.saved"_s);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // current.saved holds the table exactly as it was before the rewrite.
    QCOMPARE(saved.readAll(), beforeBytes);

    TVirtualDataSet table;
    OpenCallTable(table);
    table.LoadDataFile(current);
    QVERIFY(table.Locate(u"MSGFROM"_s, u"\"0221 2\""_s));
    QCOMPARE(table.FieldByName(u"MSGSUBJECT").AsString(), u"Meier Vertrieb"_s);
}

void TestResolver::reidentificationRunsOncePerDay()
{
    startResolver();
    const QString update = m_data + u"Update.txt"_s;
    m_resolver->UpdateNow();
    QTRY_COMPARE(m_resolver->UpdateDataBase->Running.load(), 0);
    const auto first = parseIsoDate(ReadWholeText(update));
    QVERIFY(first);
    QCOMPARE(first->toLocalTime().date(), QDate::currentDate());

    WriteWholeText(u"2001-01-01T00:00:00.0+01:00"_s, update);
    QFile::remove(update);
    // A stamp from today makes UpdateNow skip: Running stays 0 and the file keeps its bytes.
    WriteWholeText(formatIsoDate(QDateTime::currentDateTime()), update);
    const QByteArray stamp = ReadWholeText(update).toUtf8();
    m_resolver->UpdateNow();
    QCOMPARE(m_resolver->UpdateDataBase->Running.load(), 0);
    QCOMPARE(ReadWholeText(update).toUtf8(), stamp);

    // A stamp of another day, or a forced update, runs again.
    WriteWholeText(u"2001-01-01T00:00:00.0+01:00"_s, update);
    m_resolver->UpdateNow();
    // Running is already 1 when UpdateNow returns, so the update runs in the background.
    QCOMPARE(m_resolver->UpdateDataBase->Running.load(), 1);
    QTRY_COMPARE(m_resolver->UpdateDataBase->Running.load(), 0);
    QCOMPARE(parseIsoDate(ReadWholeText(update))->toLocalTime().date(), QDate::currentDate());
    // ForceUpdate makes the update run despite today's stamp.
    m_resolver->ForceUpdate();
    m_resolver->UpdateNow();
    QCOMPARE(m_resolver->UpdateDataBase->Running.load(), 1);
}

// The re-identification rewrites current.file; while a merge or another program holds the call
// log it waits, and then renames in the table as that one left it.
void TestResolver::reidentificationWaitsForTheCallLog()
{
    const QString current = CallLogFolder(m_data) + u"current.file"_s;
    TVirtualDataSet table;
    OpenCallTable(table);
    AppendCallRecord(table, MakeCallRecord(u"Call-1"_s, QDateTime::currentDateTime(), QString(),
                                           u"0221 2"_s, u"4711"_s));
    QVERIFY(table.SaveDataFile(current));
    QFile file(current);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    TUpdateDefaultCallerAPI job;
    job.setDataPath(m_data);
    job.Special.Text = u"0221 2=Meier"_s;
    // A wait of 0 ms succeeds because nothing else holds the lock yet. The job then runs on its
    // own thread through Execute, outside the runner.
    CallLogLock lock = LockCallLog(m_data, std::chrono::milliseconds(0));
    QVERIFY(lock);
    std::atomic<bool> done = false;
    std::thread worker([&] {
        job.Execute(nullptr);
        done = true;
    });
    // Long enough for a re-identification that does not wait to rewrite the table.
    QThread::msleep(300);
    // If the job were not blocked on the lock, it would have finished within the 300 ms.
    const bool waited = !done;
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray meanwhile = file.readAll();
    file.close();
    lock.release();
    // Releasing the lock lets the job go on; join makes sure it is done before its results are
    // read.
    worker.join();
    QVERIFY(waited);
    // While the lock was held the table was not touched.
    QCOMPARE(meanwhile, before);
    QVERIFY2(job.Outcome.OK, qPrintable(job.Outcome.ResultText));
    // One record was renamed, and the reloaded table shows the new name.
    QCOMPARE(job.ChangedCount, 1);
    TVirtualDataSet after;
    OpenCallTable(after);
    after.LoadDataFile(current);
    QCOMPARE(after.FieldByName(u"MSGSUBJECT").AsString(), u"Meier"_s);
}

QTEST_GUILESS_MAIN(TestResolver)
#include "tst_resolver.moc"
