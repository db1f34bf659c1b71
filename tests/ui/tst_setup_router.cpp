// The settings of a router as a new user makes them: the settings at the first start, the
// router dialog's tests against the simulated router, and the device rows of the settings.

#include "support/fritzsim.h"

#include "../settings/settings_fixture.h"
#include "fsb_box_fixture.h"

#include "core/telquist_core.h"
#include "settings/data_folder.h"
#include "settings/field_cipher.h"
#include "settings/settings_file.h"
#include "telephony/fritzbox_device.h"
#include "ui/main_window.h"
#include "ui/setup_fritzbox_frm.h"
#include "ui/setup_main_frm.h"
#include "ui/tray_icon.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidget>

using namespace telquist;
using namespace Qt::StringLiterals;
using test::FritzSim;
using test::readBytes;
using test::whenDialogShown;
using test::whenShown;

namespace {

// Fifteen seconds bound every wait on the simulator and on message boxes, so a hang fails the case
// instead of blocking the run.
constexpr int kWait = 15000;
// The simulator gets this account in initTestCase, and the cases type it or store it.
const QString kUser = u"buero"_s;
const QString kPassword = u"Geheim#2026"_s;

/// A loopback port on which nothing listens (it was free a moment ago).
quint16 closedPort()
{
    // listen with no port lets the system choose a free one; probe closes when it goes out of
    // scope, so the returned number has no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

/// Runs `act`, answers the message box it opens and returns that box's text.
template <typename Act>
QString boxTextOf(Act act)
{
    // text stays empty until the box shows, and the polling loop below waits on that; if no box
    // shows within kWait, an empty string is returned and the caller's check fails.
    QString text;
    // The handler is installed before act, so it is in place even if the box opens while act is
    // still running.
    const auto answer = whenShown([&text](TFSB_BOX &box) {
        text = box.textLabel()->text();
        box.confirmButton()->click();
    });
    act();
    QDeadlineTimer deadline(kWait);
    // qWait keeps the event loop running, so the box and network replies are handled during the
    // wait.
    while (text.isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    return text;
}

} // namespace

// The simulator is started once for all cases and reset in init, and each case gets a new data
// folder whose name is counted up in m_folder.
class TestSetupRouter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void firstStartSetsUpTheRouter();
    void newRouterKeyAccepted();
    void accountTest_data();
    void accountTest();
    void monitorTest_data();
    void monitorTest();
    void monitorOnTheRoutersOwnPort();
    void deviceRows_data();
    void deviceRows();
    void deviceRowNotStored();

private:
    void writeRouterSettings();

    test::SettingsSandbox m_sandbox;
    FritzSim m_sim;
    int m_folder = 0;
};

void TestSetupRouter::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    TTrayIcon::setSystemTrayDisabled(true);
    qputenv("TELQUIST_SILENT", "1");
    // The simulator accepts only kUser with kPassword and has one own number; startup errors come
    // back as text and stop every case.
    const QString error = m_sim.start(
        QJsonObject{{u"credentials"_s, QJsonObject{{u"user"_s, kUser}, {u"password"_s, kPassword}}},
                    {u"own_numbers"_s, QJsonArray{u"4711"_s}}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestSetupRouter::init()
{
    // Every case starts with a data folder of its own, empty as after installing.
    qputenv("TELQUIST_DATA_ROOT", m_sandbox.path(u"data-%1"_s.arg(++m_folder)).toUtf8());
    // The new data folder must exist before a case writes settings into it, and the reset is
    // checked so no case runs against a simulator left in an earlier case's state.
    QVERIFY(QDir().mkpath(DataFolder()));
    QVERIFY(m_sim.reset());
}

void TestSetupRouter::cleanup()
{
    // Both hooks capture locals of firstStartSetsUpTheRouter by reference; clearing them keeps
    // later cases from calling lambdas whose captures are gone.
    TTelquistMainForm::messageHook = nullptr;
    TTelquistMainForm::dialogHook = nullptr;
}

void TestSetupRouter::writeRouterSettings()
{
    // Router settings that point at the simulator: its TR-064 and monitor ports, the password
    // passed through EncodeFieldText, and both call directions on.
    WriteSettingsFile({u"UserName="_s + kUser, u"Url=127.0.0.1"_s,
                       u"Port="_s + QString::number(m_sim.ports().tr064),
                       u"Password="_s + EncodeFieldText(kPassword),
                       u"TCPIPPort="_s + QString::number(m_sim.ports().monitor), u"call_in=1"_s,
                       u"call_Out=1"_s},
                      DataFolder() + u"tapi.fritzbox.txt"_s);
}

void TestSetupRouter::firstStartSetsUpTheRouter()
{
    QStringList windowMessages;
    // Every message the main window would show is collected here, and the case expects none.
    TTelquistMainForm::messageHook = [&windowMessages](const QString &text, bool) {
        windowMessages.append(text);
        return false;
    };
    QStringList offered;
    QString testResult;
    // Instead of a real settings dialog, this hook records the HTML of the first device row, opens
    // the router dialog with FDEVEDIT and saves.
    TTelquistMainForm::dialogHook = [&](QDialog &dialog) {
        auto *settings = qobject_cast<TSetupMainFrm *>(&dialog);
        // Any other dialog is rejected at once, so only the settings dialog is driven.
        if (!settings)
            return int(QDialog::Rejected);
        const QTreeWidgetItem *row = settings->DeviceTree->topLevelItem(0);
        offered.append(row ? row->data(0, TSetupMainFrm::kHtmlRole).toString() : QString());
        // The user opens the router's row, types the account, tests it and saves.
        const auto typeIn = whenDialogShown<TSetupFritzBoxFrm>([&](TSetupFritzBoxFrm &router) {
            QCOMPARE(router.windowTitle(), u"Telquist einstellen "_s);
            // A fresh setup shows 1012 as the monitor port, and the host link fills in fritz.box
            // before the test replaces it with the loopback address.
            QCOMPARE(router.DC_PORT->text(), u"1012"_s);
            router.LinkClicked(u"host"_s);
            QCOMPARE(router.DCACNAME->text(), u"fritz.box"_s);
            router.DCACNAME->setText(u"127.0.0.1"_s);
            // The user name is typed with blanks around it; the stored file must later hold
            // UserName=buero without them.
            router.DCUSERNAME->setText(u"  "_s + kUser + u" "_s);
            router.DCPASSWORD->setText(kPassword);
            router.DDCPORT->setText(QString::number(m_sim.ports().tr064));
            router.DC_PORT->setText(QString::number(m_sim.ports().monitor));
            // The test link's result box is read and confirmed before saving, so the key seen in
            // that test can be stored with the settings.
            testResult = boxTextOf([&router] { router.LinkClicked(u"test"_s); });
            router.FOK->click();
        });
        // The handler set up above drives the router dialog that FDEVEDIT opens, and the settings
        // dialog's own OK decides the hook's return value.
        settings->FDEVEDIT->click();
        settings->FOK->click();
        return settings->result();
    };

    TelquistCore::Options options;
    options.Schedule = false;
    // Scheduling is off and the router setup goes through ShowFritzBoxSetup, whose settings dialog
    // reaches this test through dialogHook.
    options.RouterSetupProc = &ShowFritzBoxSetup;
    TelquistCore core(DataFolder(), options);
    TTelquistMainForm form(core);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // offered gets its one entry when the hook runs, and that entry shows the router model row
    // offered to a new user.
    QTRY_COMPARE_WITH_TIMEOUT(offered.size(), 1, kWait);
    QVERIFY2(offered.first().contains(u"Fritz!Box alle Modelle"_s), qPrintable(offered.first()));
    QCOMPARE(testResult, u"Erfolgreich!"_s);
    // The window took the new settings at once: the monitor is connected and nothing is missing.
    // (The dialog's save reconnects the monitor once more; the earlier connection closes.)
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);
    QVERIFY2(windowMessages.isEmpty(), qPrintable(windowMessages.join(u'|')));
    QVERIFY(core.Resolver().DialingDevice());

    const QByteArray stored = readBytes(DataFolder() + u"tapi.fritzbox.txt"_s);
    QVERIFY2(stored.contains(QByteArray("UserName=" + kUser.toUtf8() + "\r\n")),
             stored.constData());
    QVERIFY(stored.contains("call_in=1\r\n") && stored.contains("call_Out=1\r\n"));
    // The password may appear only in encoded form, and the pin line shows that the key from the
    // test was kept.
    QVERIFY2(!stored.contains(kPassword.toUtf8()), "the password is stored in plain text");
    // The key the router showed in the test is required from now on.
    QVERIFY2(stored.contains("CertificatePin=sha256//"), stored.constData());
}

void TestSetupRouter::newRouterKeyAccepted()
{
    // The stored key is not the router's: as after a firmware update.
    const QString oldPin = u"sha256//"_s + QString(u'A').repeated(43) + u'=';
    // The old pin has the form of a stored one, sha256// followed by 44 base64 characters (the
    // length of a SHA-256 digest), but it cannot match the simulator's key.
    writeRouterSettings();
    QStringList lines;
    ReadSettingsFile(DataFolder() + u"tapi.fritzbox.txt"_s, lines);
    lines.append(u"CertificatePin="_s + oldPin);
    WriteSettingsFile(lines, DataFolder() + u"tapi.fritzbox.txt"_s);
    // LoadSettings reads the pin back, so the dialog starts from the old key.
    TFritzBoxDevice device;
    device.LoadSettings();
    QCOMPARE(device.Setup().CertificatePin, oldPin);

    TSetupFritzBoxFrm dialog(device);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QStringList texts;
    // The refusal, the question (answered Ja), then the second test's result: every box is
    // answered with its first button as soon as it shows.
    QTimer answer;
    // A timer polls every 5 ms because three boxes open one after another during a single test.
    answer.setInterval(5);
    connect(&answer, &QTimer::timeout, &answer, [&texts] {
        // Only a visible box that is the active modal widget is answered; the click closes it, so
        // a later tick sees the next box.
        auto *box = qobject_cast<TFSB_BOX *>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            texts.append(box->textLabel()->text());
            box->confirmButton()->click();
        }
    });
    answer.start();
    dialog.LinkClicked(u"test"_s);
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 3, kWait);
    // Three answered boxes are not enough: the test must also have ended before the dialog is
    // saved.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsTesting(), kWait);
    answer.stop();
    QVERIFY2(texts.at(0).contains(u"anderes Zertifikat"_s), qPrintable(texts.at(0)));
    QVERIFY2(texts.at(1).contains(u"neue Zertifikat annehmen"_s), qPrintable(texts.at(1)));
    QCOMPARE(texts.at(2), u"Erfolgreich!"_s);

    // Saving after the key was accepted stores the new pin in the device's setup and in the
    // settings file.
    dialog.FOK->click();
    QVERIFY(!dialog.isVisible());
    const QString newPin = device.Setup().CertificatePin;
    QVERIFY2(newPin.startsWith(u"sha256//"_s) && newPin != oldPin, qPrintable(newPin));
    const QByteArray stored = readBytes(DataFolder() + u"tapi.fritzbox.txt"_s);
    QVERIFY2(stored.contains(QByteArray("CertificatePin=" + newPin.toUtf8())), stored.constData());
}

// A row gives the password typed, whether the port is closed, whether the simulator fails with
// 503, and a part of the message expected.
void TestSetupRouter::accountTest_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("expected");

    QTest::newRow("right password") << kPassword << false << false << u"Erfolgreich!"_s;
    QTest::newRow("wrong password")
        << u"falsch"_s << false << false
        << u"Fehler:<br>Die Fritz!Box hat Benutzername oder Paßwort abgelehnt (401)."_s;
    // After wrong logins the router refuses even the right one for a while, with an English page.
    QTest::newRow("router locked after wrong logins")
        << kPassword << false << true
        << u"Fehler:<br>Die Fritz!Box nimmt nach zu vielen fehlgeschlagenen Anmeldungen "
           u"vorübergehend keine Anmeldung an (503)."_s;
    // Only part of the message is compared for a closed port.
    QTest::newRow("nothing on the port")
        << kPassword << true << false << u"nimmt keine Verbindung an"_s;
}

void TestSetupRouter::accountTest()
{
    QFETCH(QString, password);
    QFETCH(bool, closed);
    QFETCH(bool, locked);
    QFETCH(QString, expected);

    // The simulator is told to answer GetCallList with HTTP 503 before the dialog exists, so even
    // the right password meets a locked router.
    if (locked)
        QVERIFY(m_sim.command(
            u"/fault"_s, {{u"action"_s, u"GetCallList"_s}, {u"http"_s, 503}, {u"count"_s, -1}}));
    TFritzBoxDevice device;
    device.LoadSettings();
    TSetupFritzBoxFrm dialog(device);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.DCUSERNAME->setText(kUser);
    dialog.DCPASSWORD->setText(password);
    dialog.DCACNAME->setText(u"127.0.0.1"_s);
    // closedPort gives a port with no listener for the row without a router.
    dialog.DDCPORT->setText(QString::number(closed ? closedPort() : m_sim.ports().tr064));

    QString text;
    const auto answer = whenShown([&text](TFSB_BOX &box) {
        text = box.textLabel()->text();
        box.confirmButton()->click();
    });
    dialog.LinkClicked(u"test"_s);
    // The dialog stays while the router is asked; it answers the user meanwhile.
    QVERIFY(dialog.IsTesting());
    dialog.reject();
    QVERIFY(dialog.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsTesting(), kWait);
    QVERIFY2(text.contains(expected), qPrintable(text));
    // "Fehler:<br>" has 11 characters, so a size above 12 requires a reason after the prefix.
    if (expected != u"Erfolgreich!")
        QVERIFY2(text.startsWith(u"Fehler:"_s) && text.size() > 12, qPrintable(text));
    // The English text of the router's page must not reach the user, and a wrong password must not
    // be echoed; the right one is exempt from the check.
    QVERIFY2(!text.contains(u"Auth. service"_s), qPrintable(text));
    QVERIFY2(!text.contains(password) || password == kPassword, qPrintable(text));
    // A test changes no stored setting.
    QVERIFY(!QFile::exists(DataFolder() + u"tapi.fritzbox.txt"_s));
    // After the test has ended, reject closes the dialog as usual.
    dialog.reject();
    QVERIFY(!dialog.isVisible());
}

void TestSetupRouter::monitorTest_data()
{
    // typed goes into the monitor port field; port is what the field must show afterwards (empty
    // means not checked); expected is the start of the message (empty allows either outcome).
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expected");

    const QString ready = u"Die Fritz!Box scheint bereit zu sein."_s;
    const QString unreachable = u"Die Fritz!Box kann nicht angesprochen werden."_s;
    QTest::newRow("the simulator's monitor") << QString::number(m_sim.ports().monitor)
                                             << QString::number(m_sim.ports().monitor) << ready;
    QTest::newRow("no monitor there") << QString::number(closedPort()) << QString() << unreachable;
    // An empty field means the router's own port; whether something answers there depends on
    // the machine, the message is one of the two.
    QTest::newRow("empty field") << QString() << u"1012"_s << QString();
    // Zero is treated like an empty field and replaced by 1012.
    QTest::newRow("zero") << u"0"_s << u"1012"_s << QString();
}

void TestSetupRouter::monitorTest()
{
    QFETCH(QString, typed);
    QFETCH(QString, port);
    QFETCH(QString, expected);

    TFritzBoxDevice device;
    device.LoadSettings();
    TSetupFritzBoxFrm dialog(device);
    dialog.DCACNAME->setText(u"127.0.0.1"_s);
    dialog.DC_PORT->setText(typed);
    // The dialog is not shown before the click; the box is read and confirmed through boxTextOf.
    const QString text = boxTextOf([&dialog] { dialog.LinkClicked(u"monitor"_s); });
    if (!port.isEmpty())
        QCOMPARE(dialog.DC_PORT->text(), port);
    if (expected.isEmpty())
        QVERIFY2(text.contains(u"bereit"_s) || text.contains(u"nicht angesprochen"_s),
                 qPrintable(text));
    else
        QVERIFY2(text.startsWith(expected), qPrintable(text));
    // The check is over once its box has been answered.
    QVERIFY(!dialog.IsTesting());
}

void TestSetupRouter::monitorOnTheRoutersOwnPort()
{
    // A router whose monitor listens where real ones do: an empty field finds it there.
    FritzSim router;
    // This simulator's monitor listens on 1012; if that port is taken or needs privileges, the
    // case is skipped instead of failing.
    const QString error = router.start(QJsonObject{}, {u"--monitor-port"_s, u"1012"_s});
    if (!error.isEmpty())
        QSKIP(qPrintable(u"Port 1012 ist hier belegt oder nicht erlaubt: "_s + error));
    TFritzBoxDevice device;
    device.LoadSettings();
    TSetupFritzBoxFrm dialog(device);
    dialog.DCACNAME->setText(u"127.0.0.1"_s);
    dialog.DC_PORT->clear();
    QCOMPARE(boxTextOf([&dialog] { dialog.LinkClicked(u"monitor"_s); }),
             u"Die Fritz!Box scheint bereit zu sein."_s);
    // The empty field has been filled with the router's own port.
    QCOMPARE(dialog.DC_PORT->text(), u"1012"_s);

    // Once the simulator stops, nothing listens on 1012, so the same check now reports the router
    // unreachable.
    router.stop();
    const QString stopped = boxTextOf([&dialog] { dialog.LinkClicked(u"monitor"_s); });
    QVERIFY2(stopped.startsWith(u"Die Fritz!Box kann nicht angesprochen werden."_s),
             qPrintable(stopped));
}

void TestSetupRouter::deviceRows_data()
{
    // action names which box is cleared, deviceState the router row's resulting state, and callIn
    // and callOut the lines the file must hold.
    QTest::addColumn<QString>("action");
    QTest::addColumn<Qt::CheckState>("deviceState");
    QTest::addColumn<QByteArray>("callIn");
    QTest::addColumn<QByteArray>("callOut");

    // Clearing one child leaves the parent partly checked, clearing the parent clears both
    // children, and checking it again turns both back on.
    QTest::newRow("outgoing off") << u"outgoing"_s << Qt::PartiallyChecked
                                  << QByteArray("call_in=1") << QByteArray("call_Out=0");
    QTest::newRow("incoming off") << u"incoming"_s << Qt::PartiallyChecked
                                  << QByteArray("call_in=0") << QByteArray("call_Out=1");
    QTest::newRow("device off") << u"device"_s << Qt::Unchecked << QByteArray("call_in=0")
                                << QByteArray("call_Out=0");
    QTest::newRow("device off and on again")
        << u"device twice"_s << Qt::Checked << QByteArray("call_in=1") << QByteArray("call_Out=1");
}

void TestSetupRouter::deviceRows()
{
    QFETCH(QString, action);
    QFETCH(Qt::CheckState, deviceState);
    QFETCH(QByteArray, callIn);
    QFETCH(QByteArray, callOut);

    writeRouterSettings();
    // A foreign key in telquist.txt lets the end of the case check that the main settings file is
    // not rewritten.
    WriteSettingsFile({u"Fremd=bleibt"_s}, DataFolder() + u"telquist.txt"_s);
    TelquistCore::Options options;
    options.Identification = false;
    options.Schedule = false;
    TelquistCore core(DataFolder(), options);
    // The core loads the router written above, so its row starts checked with both children.
    core.start();
    TSetupMainFrm dialog(DataFolder(), &core.Resolver());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The router, then the two telephony line slots.
    QCOMPARE(dialog.DeviceTree->topLevelItemCount(), 3);
    QTreeWidgetItem *device = dialog.DeviceTree->topLevelItem(0);
    QCOMPARE(device->checkState(0), Qt::Checked);
    QCOMPARE(device->childCount(), 2);
    QTreeWidgetItem *outgoing = device->child(0);
    QTreeWidgetItem *incoming = device->child(1);
    QVERIFY(outgoing->data(0, TSetupMainFrm::kHtmlRole).toString().endsWith(u"Ausgehend"_s));
    QVERIFY(incoming->data(0, TSetupMainFrm::kHtmlRole).toString().endsWith(u"Eingehend"_s));
    QVERIFY(dialog.FDEVEDIT->isEnabled());
    QCOMPARE(dialog.DeviceTree->currentItem(), device);

    // A check box takes effect at once: the file is read right afterwards with no save.
    if (action == u"outgoing")
        outgoing->setCheckState(0, Qt::Unchecked);
    else if (action == u"incoming")
        incoming->setCheckState(0, Qt::Unchecked);
    else
        device->setCheckState(0, Qt::Unchecked);
    if (action == u"device twice")
        device->setCheckState(0, Qt::Checked);

    QCOMPARE(device->checkState(0), deviceState);
    const QByteArray stored = readBytes(DataFolder() + u"tapi.fritzbox.txt"_s);
    QVERIFY2(stored.contains(QByteArray(callIn + "\r\n")) &&
                 stored.contains(QByteArray(callOut + "\r\n")),
             stored.constData());
    // The rest of the router's settings stays as it was.
    QVERIFY2(stored.contains(QByteArray("UserName=" + kUser.toUtf8())), stored.constData());
    // Flags must follow the file; e.g. call_in=1 with call_Out=0 gives UsedForIncoming alone.
    QCOMPARE(core.RouterDevice()->Flags,
             quint8((callIn.endsWith('1') ? TCustomDevice::UsedForIncoming : 0) |
                    (callOut.endsWith('1') ? TCustomDevice::UsedForOutgoing : 0)));
    // Device rows are no main setting: leaving asks nothing and the settings file stays.
    QVERIFY(!dialog.IsChanged());
    dialog.reject();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(readBytes(DataFolder() + u"telquist.txt"_s), QByteArray("Fremd=bleibt\r\n"));
}

void TestSetupRouter::deviceRowNotStored()
{
    writeRouterSettings();
    TelquistCore::Options options;
    options.Identification = false;
    options.Schedule = false;
    TelquistCore core(DataFolder(), options);
    core.start();
    TSetupMainFrm dialog(DataFolder(), &core.Resolver());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The router's settings cannot be written any more: a folder stands in the file's place.
    const QString file = DataFolder() + u"tapi.fritzbox.txt"_s;
    // A folder in place of the file makes the next write fail.
    QVERIFY(QFile::remove(file));
    QVERIFY(QDir().mkdir(file));

    QTreeWidgetItem *outgoing = dialog.DeviceTree->topLevelItem(0)->child(0);
    // Unchecking a row writes at once, and the failed write opens a box whose text is captured.
    const QString message = boxTextOf([outgoing] { outgoing->setCheckState(0, Qt::Unchecked); });
    QVERIFY(!message.isEmpty());
    // The device keeps what it had, and so do its rows.
    QCOMPARE(core.RouterDevice()->Flags,
             quint8(TCustomDevice::UsedForIncoming | TCustomDevice::UsedForOutgoing));
    // The row gets its check mark back after the failed write, so QTRY waits until it is checked
    // again.
    QTRY_COMPARE(dialog.DeviceTree->topLevelItem(0)->child(0)->checkState(0), Qt::Checked);
    QCOMPARE(dialog.DeviceTree->topLevelItem(0)->checkState(0), Qt::Checked);
    dialog.reject();
}

QTEST_MAIN(TestSetupRouter)
#include "tst_setup_router.moc"
