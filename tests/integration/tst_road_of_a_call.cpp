// The whole road of an incoming call against the router simulator: a RING line on the call
// monitor, the FRITZ!Box device, the resolver's spam test, the identification job, the call file
// and, after a merge, the row in "current.file".

#include "device_harness.h"
#include "support/fritzsim.h"

#include "calllog/call_log.h"
#include "core/telquist_core.h"
#include "identification/call_resolver.h"
#include "identification/number_rules.h"
#include "jobs/api_access.h"
#include "settings/data_folder.h"
#include "settings/field_cipher.h"
#include "settings/settings_file.h"
#include "support/call_files.h"
#include "support/loopback_lookup.h"
#include "telephony/fritzbox_device.h"

#include <QDirIterator>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;

namespace {

// Upper bound in milliseconds for each QTRY wait; a wait returns as soon as its condition holds.
constexpr int kWait = 30000;

} // namespace

class TestRoadOfACall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ringEndsInTheCallLogNamedBySpecialBook();
};

// Three RINGs reach the call monitor, but only the third may end as an identified call: the first
// matches the spam book, and the second is for an own number the settings do not list.
void TestRoadOfACall::ringEndsInTheCallLogNamedBySpecialBook()
{
    QTemporaryDir root;
    qputenv("TELQUIST_DATA_ROOT", root.path().toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", root.filePath(u"tmp"_s).toUtf8());
    // DataFolder is read only after both environment variables point into the fresh temporary
    // root, so the call files and the call log checked below start empty.
    const QString data = DataFolder();
    FritzSim sim;
    const QString error = sim.start(deviceScenario());
    QVERIFY2(error.isEmpty(), qPrintable(error));

    WriteAreaCodeList(data);
    writeLoopbackLookup(data);
    // The special book names the third caller, and the spam book's single pattern catches the
    // first caller's number.
    WriteWholeText(u"0221 555=Müller GmbH"_s, data + u"specialbook.txt"_s);
    WriteWholeText(u"0900*"_s, data + u"spambook.txt"_s);
    // Aims the router device at the simulator: TR-064 requests go to the tr064 port and the call
    // monitor to its own port, and 4711 is the only MSN. The password is stored in its encoded
    // form.
    WriteSettingsFile({u"UserName="_s + kRouterUser, u"Url=127.0.0.1"_s,
                       u"Port="_s + QString::number(sim.ports().tr064),
                       u"Password="_s + EncodeFieldText(kRouterPassword),
                       u"TCPIPPort="_s + QString::number(sim.ports().monitor), u"MSN=4711"_s},
                      data + u"tapi.fritzbox.txt"_s);

    TelquistCore::Options options;
    options.Schedule = false;
    TelquistCore core(data, options);
    TCallResolver &resolver = core.Resolver();
    QList<QJsonObject> finals;
    QObject::connect(&resolver, &TCallResolver::callerIdentified,
                     [&](const QJsonObject &json, bool final) {
                         if (final)
                             finals.append(json);
                     });
    QStringList events;
    QObject::connect(&resolver, &TCallResolver::callLogMerged,
                     [&] { events.append(u"callLogMerged"_s); });
    QObject::connect(&resolver, &TCallResolver::pushCallList,
                     [&] { events.append(u"pushCallList"_s); });
    core.start();
    // Exactly one client must be on the call monitor before any RING is sent, or the rings would
    // go unheard.
    QCOMPARE(sim.monitorClients(1), 1);

    // The spammer first, then a caller for another own number, then the one that counts.
    QVERIFY(sim.command(u"/call"_s, ring(1, u"0900 123456"_s, u"4711"_s)));
    QVERIFY(sim.command(u"/call"_s, ring(2, u"0221 777"_s, u"4799"_s)));
    QVERIFY(sim.command(u"/call"_s, ring(3, u"0221 555"_s, u"4711"_s)));
    // Waits for the first final identification, then gives a late one 300 ms to show up, so a spam
    // or foreign-number call that slipped through would raise the count to 2.
    QTRY_COMPARE_WITH_TIMEOUT(finals.size(), 1, kWait);
    QTest::qWait(300);
    QCOMPARE(finals.size(), 1);
    QCOMPARE(finals.first().value(u"MSGSUBJECT").toString(), u"Müller GmbH"_s);
    QCOMPARE(finals.first().value(u"MSGFROM").toString(), u"0221 555"_s);
    QCOMPARE(finals.first().value(u"MSGACCOUNT").toString(), u"4711"_s);

    const QStringList files = pendingCallFiles(data);
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().endsWith(finals.first().value(u"MSGUID").toString() + u".json"_s));

    // The merge moves the pending call file into current.file; the resolver signals the merge
    // first and the call-list push after it.
    resolver.ReloadCallList();
    QTRY_COMPARE_WITH_TIMEOUT(events, (QStringList{u"callLogMerged"_s, u"pushCallList"_s}), kWait);
    QVERIFY(pendingCallFiles(data).isEmpty());
    TVirtualDataSet table;
    OpenCallTable(table);
    table.LoadDataFile(CallLogFolder(data) + u"current.file"_s);
    QCOMPARE(table.RecordCount(), 1);
    QCOMPARE(table.FieldByName(u"MSGSUBJECT").AsString(), u"Müller GmbH"_s);
    QCOMPARE(table.FieldByName(u"MSGFROM").AsString(), u"0221 555"_s);
    QCOMPARE(table.FieldByName(u"MSGUID").AsString(), finals.first().value(u"MSGUID").toString());
    // Waiting until the job runner has nothing pending means no job is still running when the core
    // is destroyed.
    QTRY_COMPARE_WITH_TIMEOUT(core.Runner().Pending(), 0, kWait);
}

QTEST_GUILESS_MAIN(TestRoadOfACall)
#include "tst_road_of_a_call.moc"
