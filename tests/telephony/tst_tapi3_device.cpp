// The telephony line slots on a scripted telephony service: which offered calls reach the
// resolver and how, dialling and hanging up, and the slots' settings files.

#include "../settings/settings_fixture.h"

#include "platform/scripted_telephony.h"
#include "settings/settings_file.h"
#include "telephony/tapi3_device.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <thread>

using namespace telquist;
using namespace Qt::StringLiterals;
using platform::OfferedCall;
using platform::ScriptedTelephony;
using test::errorOf;
using test::kFastRetry;
using test::readBytes;
using test::writeBytes;

namespace {

// The same name the settings files below write as "Device=B\xFCro Modem", one byte per character.
const QString kLine = u"Büro Modem"_s;

// Builds a call ringing on `line`; every other field of OfferedCall keeps its default.
OfferedCall ringOn(const QString &line, const QString &caller, const QString &called)
{
    OfferedCall call;
    call.line = line;
    call.callerNumber = caller;
    call.calledNumber = called;
    return call;
}

} // namespace

class TestTAPI3Device : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // All later tests write their files into this folder, so stop early if it could not be made.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void offeredCallReachesTheResolver_data();
    void offeredCallReachesTheResolver();
    void twoSlotsOnOneLineBothReport();
    void lineFollowsTheService();
    void dialAndHangUp_data();
    void dialAndHangUp();
    void settingsFileRoundTrip();
    void savingRetriesABusyFile();
    void savingGivesUpOnAFileThatStaysBusy();
    void controlFileDrivesTheService();
    void descriptionAndTest();

private:
    // Writes `content` under `name` in the shared folder and returns the full path; reusing a name
    // overwrites the earlier file.
    QString slotFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        writeBytes(path, content);
        return path;
    }

    QTemporaryDir m_dir;
};

void TestTAPI3Device::offeredCallReachesTheResolver_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QStringList>("reported"); // own number, caller number; empty: nothing

    // Incoming on and outgoing off, on the line the service offers; most rows differ from this in
    // one key only.
    const QByteArray in = "Device=B\xFCro Modem\r\ncall_in=1\r\ncall_Out=0\r\n";
    QTest::newRow("incoming on") << in << u"0221123456"_s
                                 << QStringList{u"4711"_s, u"0221123456"_s};
    // A withheld caller number is still reported, as an empty string.
    QTest::newRow("suppressed caller") << in << QString() << QStringList{u"4711"_s, QString()};
    QTest::newRow("call_in 0") << QByteArray("Device=B\xFCro Modem\r\ncall_in=0\r\ncall_Out=1\r\n")
                               << u"0221123456"_s << QStringList();
    // As with the router settings, call_in has to be exactly 1, so "true" turns incoming off.
    QTest::newRow("call_in not exactly 1")
        << QByteArray("Device=B\xFCro Modem\r\ncall_in=true\r\ncall_Out=1\r\n") << u"0221123456"_s
        << QStringList();
    // The service offers Handy too, but the call rings on the other line, so this slot must ignore
    // it.
    QTest::newRow("other line chosen")
        << QByteArray("Device=Handy\r\ncall_in=1\r\n") << u"0221123456"_s << QStringList();
}

void TestTAPI3Device::offeredCallReachesTheResolver()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, caller);
    QFETCH(QStringList, reported);

    ScriptedTelephony service;
    // Two lines, so a slot has to pick its own by name rather than take the only one.
    service.setLines({u"Handy"_s, kLine});
    TTAPI3Device1 slot;
    slot.setTelephony(&service);
    slot.setSettingsFileName(slotFile(u"in.txt"_s, settings));
    slot.LoadSettings();
    QSignalSpy calls(&slot, &TCustomDevice::incomingCall);

    service.offerCall(ringOn(kLine, caller, u"4711"_s));
    // The resolver hears of the call only after the service's signal has returned.
    QCOMPARE(calls.size(), 0);
    // A missing signal cannot be awaited, so the test lets events run for 50 ms and then checks
    // that still nothing came.
    if (reported.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(calls.size(), 0);
        return;
    }
    // Waits, processing events, until the queued report arrives.
    QTRY_COMPARE(calls.size(), 1);
    const QList<QVariant> call = calls.first();
    QCOMPARE(call.at(0).toString(), reported.at(0));
    QCOMPARE(call.at(1).toString(), reported.at(1));
    // The third and fourth arguments are expected to be 0.0 and an empty string for any offered
    // call.
    QCOMPARE(call.at(2).toDouble(), 0.0);
    QVERIFY(call.at(3).toString().isEmpty());
}

// Both slot classes listen on the same line, each with its own settings file, and each must report
// the one call.
void TestTAPI3Device::twoSlotsOnOneLineBothReport()
{
    ScriptedTelephony service;
    service.setLines({kLine});
    const QByteArray settings = "Device=B\xFCro Modem\r\ncall_in=1\r\n";
    TTAPI3Device1 first;
    TTAPI3Device2 second;
    first.setTelephony(&service);
    second.setTelephony(&service);
    first.setSettingsFileName(slotFile(u"tapi.3.1.txt"_s, settings));
    second.setSettingsFileName(slotFile(u"tapi.3.2.txt"_s, settings));
    first.LoadSettings();
    second.LoadSettings();
    QSignalSpy firstCalls(&first, &TCustomDevice::incomingCall);
    QSignalSpy secondCalls(&second, &TCustomDevice::incomingCall);

    service.offerCall(ringOn(kLine, u"0301234"_s, u"4711"_s));
    QTRY_COMPARE(firstCalls.size(), 1);
    QTRY_COMPARE(secondCalls.size(), 1);
    QCOMPARE(firstCalls.first().at(1).toString(), u"0301234"_s);
    QCOMPARE(secondCalls.first().at(1).toString(), u"0301234"_s);
}

void TestTAPI3Device::lineFollowsTheService()
{
    // A stored line the service does not offer leaves the slot set up but deaf; when the line
    // comes (a phone in reach again) the slot hears it, and it is deaf again when it goes.
    ScriptedTelephony service;
    TTAPI3Device1 slot;
    slot.setTelephony(&service);
    slot.setSettingsFileName(slotFile(u"follow.txt"_s, "Device=B\xFCro Modem\r\ncall_in=1\r\n"));
    slot.LoadSettings();
    QVERIFY(slot.IsConfigured());
    // The service offers no lines yet, so none are stored, though the slot still counts as set up.
    QVERIFY(slot.Setup().Lines.isEmpty());
    QSignalSpy calls(&slot, &TCustomDevice::incomingCall);

    // The first call rings before the line exists, the second while it exists and the third after
    // it is gone, so only caller "2" may be reported.
    service.offerCall(ringOn(kLine, u"1"_s, {}));
    service.setLines({u"Handy"_s, kLine});
    service.offerCall(ringOn(kLine, u"2"_s, {}));
    service.setLines({u"Handy"_s});
    service.offerCall(ringOn(kLine, u"3"_s, {}));
    QTRY_COMPARE(calls.size(), 1);
    // Gives any late report of the first or third call time to arrive before checking that none
    // did.
    QTest::qWait(50);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().at(1).toString(), u"2"_s);

    service.setLines({u"Handy"_s, kLine});
    // Loading again refreshes the stored lines from the service, joined with CRLF in the service's
    // order.
    slot.LoadSettings();
    QCOMPARE(slot.Setup().Lines, u"Handy\r\nBüro Modem"_s);
}

void TestTAPI3Device::dialAndHangUp_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("dialled"); // null: nothing placed

    const QByteArray out = "Device=B\xFCro Modem\r\ncall_in=0\r\ncall_Out=1\r\n";
    QTest::newRow("short number") << out << u"0221123456"_s << u"0221123456"_s;
    // Numbers up to 31 characters are dialled as given; the next row shows a longer one is cut to
    // its first 31.
    QTest::newRow("31 characters")
        << out << u"1234567890123456789012345678901"_s << u"1234567890123456789012345678901"_s;
    QTest::newRow("longer than 31")
        << out << u"12345678901234567890123456789012345"_s << u"1234567890123456789012345678901"_s;
    QTest::newRow("call_Out 0") << QByteArray("Device=B\xFCro Modem\r\ncall_in=1\r\ncall_Out=0\r\n")
                                << u"0221123456"_s << QString();
    // Outgoing is on, but the stored line is not one the service offers, so no call can be placed.
    QTest::newRow("line not offered")
        << QByteArray("Device=Weg\r\ncall_Out=1\r\n") << u"0221123456"_s << QString();
}

void TestTAPI3Device::dialAndHangUp()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, number);
    QFETCH(QString, dialled);

    ScriptedTelephony service;
    service.setLines({kLine});
    TTAPI3Device2 slot;
    slot.setTelephony(&service);
    slot.setSettingsFileName(slotFile(u"out.txt"_s, settings));
    slot.LoadSettings();
    QSignalSpy started(&slot, &TCustomDevice::dialStarted);
    QSignalSpy finished(&slot, &TCustomDevice::dialFinished);
    QSignalSpy hungUp(&slot, &TCustomDevice::hangUpDone);
    // Read after LoadSettings, so the expected signal counts follow the outgoing flag from the
    // file.
    const bool used = slot.Flags & TCustomDevice::UsedForOutgoing;

    // false asks for a dial and true for a hang-up; the number is only used when dialling.
    slot.DialOrHangUp(false, number);
    QCOMPARE(started.size(), used ? 1 : 0);
    QCOMPARE(finished.size(), used ? 1 : 0);
    if (dialled.isNull()) {
        QVERIFY(service.placedCalls().isEmpty());
    } else {
        QCOMPARE(service.placedCalls().size(), 1);
        QCOMPARE(service.placedCalls().at(0).number, dialled);
        QCOMPARE(service.placedCalls().at(0).line, kLine);
        // A second dial drops the first call before it places the next.
        slot.DialOrHangUp(false, u"0301"_s);
        QCOMPARE(service.placedCalls().size(), 2);
        QVERIFY(service.placedCalls().at(0).dropped);
        QVERIFY(!service.placedCalls().at(1).dropped);
    }

    // Hanging up must drop every placed call and place none, so the total stays at 2 after a dial,
    // or 0 when nothing was dialled.
    slot.DialOrHangUp(true, {});
    QCOMPARE(hungUp.size(), used ? 1 : 0);
    for (const ScriptedTelephony::PlacedCall &call : service.placedCalls())
        QVERIFY(call.dropped);
    QCOMPARE(service.placedCalls().size(), dialled.isNull() ? 0 : 2);
}

// Uses the setup class, which has no telephony service attached, to test the file alone.
void TestTAPI3Device::settingsFileRoundTrip()
{
    const QString path = slotFile(u"round.txt"_s, "Fremd=bleibt\r\ncall_in=1\r\n");
    TSetupTAPI3Device1 slot;
    slot.setSettingsFileName(path);
    slot.LoadSettings();
    // call_in=1 without call_Out leaves only the incoming bit set.
    QCOMPARE(slot.Flags, quint8(TCustomDevice::UsedForIncoming));
    // No Device key has been read yet, so the slot is not configured.
    QVERIFY(!slot.IsConfigured());
    slot.Flags = TCustomDevice::UsedForOutgoing;
    TTAPI3Setup setup;
    // Leading and trailing blanks and the tab must be trimmed before the name is written.
    setup.Device = u"  Büro Modem \t"_s;
    slot.SaveSettings(setup);
    // Device comes first, then both flag keys from the new Flags, and the unknown key is kept at
    // the end.
    QCOMPARE(readBytes(path),
             QByteArray("Device=B\xFCro Modem\r\ncall_in=0\r\ncall_Out=1\r\nFremd=bleibt\r\n"));

    TSetupTAPI3Device1 reloaded;
    reloaded.setSettingsFileName(path);
    reloaded.LoadSettings();
    QCOMPARE(reloaded.Setup().Device, u"Büro Modem"_s);
    QVERIFY(reloaded.IsConfigured());
    QCOMPARE(reloaded.Flags, quint8(TCustomDevice::UsedForOutgoing));
}

void TestTAPI3Device::savingRetriesABusyFile()
{
    // The file is a folder for a moment (as a file held by another program): the slot tries
    // again and writes it once it can.
    namespace fs = std::filesystem;
    const fs::path folder = m_dir.filePath(u"busy-once"_s).toStdString();
    // The settings name starts as a symlink to a folder, so a write through it fails.
    fs::create_directories(folder / "busy");
    QVERIFY(writeBytes(QString::fromStdString((folder / "real.txt").string()), "call_in=1\r\n"));
    fs::create_symlink(folder / "busy", folder / "tapi.3.1.txt");
    fs::create_symlink(folder / "real.txt", folder / "next");
    // After 60 ms the second symlink, which points at real.txt, is renamed over the settings name,
    // so later writes go to real.txt.
    std::thread freer([folder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        fs::rename(folder / "next", folder / "tapi.3.1.txt");
    });
    TSetupTAPI3Device1 slot;
    slot.setSettingsFileName(QString::fromStdString((folder / "tapi.3.1.txt").string()));
    // The retry setting has to outlast the thread's 60 ms pause, or the save would give up first.
    slot.setFileRetry({100, std::chrono::milliseconds(10)});
    slot.Flags = TCustomDevice::UsedForIncoming;
    TTAPI3Setup setup;
    setup.Device = kLine;
    const QString message = errorOf([&] { slot.SaveSettings(setup); });
    // Joined before any check can return, because a std::thread still joinable when destroyed ends
    // the program.
    freer.join();
    QVERIFY2(message.isEmpty(), qPrintable(message));
    // The write went through the new symlink and replaced real.txt's old content entirely.
    QCOMPARE(readBytes(QString::fromStdString((folder / "real.txt").string())),
             QByteArray("Device=B\xFCro Modem\r\ncall_in=1\r\ncall_Out=0\r\n"));
}

void TestTAPI3Device::savingGivesUpOnAFileThatStaysBusy()
{
    // A real folder that never goes away, so every retry fails.
    const QString path = m_dir.filePath(u"always-busy"_s);
    QVERIFY(QDir().mkpath(path));
    TSetupTAPI3Device2 slot;
    slot.setSettingsFileName(path);
    slot.setFileRetry(kFastRetry);
    TTAPI3Setup setup;
    setup.Device = kLine;
    const QString message = errorOf([&] { slot.SaveSettings(setup); });
    QVERIFY2(!message.isEmpty(), "a file that never becomes writable must be reported");
    // The failed save must leave the folder as it was.
    QVERIFY(QFileInfo(path).isDir());
}

void TestTAPI3Device::controlFileDrivesTheService()
{
    // Control file syntax as used here: # starts a comment, "line" adds a line name, and "ring"
    // takes caller, called number and line name.
    const QString path = slotFile(u"control.txt"_s, "# demo\nline Büro Modem\nline Handy\n"
                                                    "ring 0221123456 4711 Büro Modem\n");
    QString error;
    std::unique_ptr<ScriptedTelephony> service = ScriptedTelephony::fromControlFile(path, error);
    QVERIFY2(service, qPrintable(error));
    // Line names come in the order the file gives them.
    QCOMPARE(service->lineNames(), (QStringList{kLine, u"Handy"_s}));
    TTAPI3Device1 slot;
    slot.setTelephony(service.get());
    slot.setSettingsFileName(
        slotFile(u"control-slot.txt"_s, "Device=B\xFCro Modem\r\ncall_in=1\r\n"));
    slot.LoadSettings();
    QSignalSpy calls(&slot, &TCustomDevice::incomingCall);

    // Only what is appended rings; the call already in the file rang before the slot listened.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    // "-" stands for a missing caller number; the second ring is on Handy, which the slot does not
    // listen to, so only the first is reported.
    file.write("ring - 4712 Büro Modem\nring 030 4711 Handy\n");
    file.close();
    QTRY_COMPARE(calls.size(), 1);
    QCOMPARE(calls.first().at(0).toString(), u"4712"_s);
    QVERIFY(calls.first().at(1).toString().isEmpty());
    // Gives the Handy call time to show up, to prove it is not reported.
    QTest::qWait(100);
    QCOMPARE(calls.size(), 1);

    // A control file that does not exist yields no service and a German error message.
    QVERIFY(!ScriptedTelephony::fromControlFile(m_dir.filePath(u"none.txt"_s), error));
    QVERIFY(error.startsWith(u"Die Steuerdatei"_s));
}

void TestTAPI3Device::descriptionAndTest()
{
    TSetupTAPI3Device1 first;
    TTAPI3Device2 second;
    // Each slot class carries its own number in the displayed name.
    QCOMPARE(first.DisplayName(), u"TAPI3 kompatible [1]"_s);
    QCOMPARE(second.DisplayName(), u"TAPI3 kompatible [2]"_s);
    QString message;
    // TestSettings succeeds without testing anything and says so in the message.
    QVERIFY(second.TestSettings(second.Setup(), message));
    QCOMPARE(message, u"Diese Einstellung kann nicht getestet werden"_s);
    QVERIFY(!second.ShowsDialProgress());
}

QTEST_GUILESS_MAIN(TestTAPI3Device)
#include "tst_tapi3_device.moc"
