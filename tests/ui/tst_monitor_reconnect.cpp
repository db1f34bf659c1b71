// How soon the window hears calls again after the router's call monitor was away: the simulated
// router's monitor port is stopped for a while, then started again, and the time from its return
// to the next RING reaching the window is measured. The monitor's retries double up to their
// longest wait; the RING must arrive within the wait that was due when the router came back,
// plus a few seconds.
//
// The 15 s and 45 s rows run with every test run; the 3-minute row runs in the test labelled
// "slow" (TELQUIST_SLOW_TESTS=1), which the default test preset leaves out.

#include "support/fritzsim.h"

#include "core/telquist_core.h"
#include "identification/call_resolver.h"
#include "office/office_link.h"
#include "settings/data_folder.h"
#include "settings/field_cipher.h"
#include "settings/main_settings.h"
#include "settings/settings_file.h"
#include "telephony/fritzbox_device.h"
#include "ui/application_setup.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;

namespace {

const QString kUser = u"telquist"_s;
const QString kPassword = u"Sommer2024!"_s;
// What the RING may take beyond the due wait: the attempt itself, the identification, the window.
constexpr qint64 kSlackMs = 5000;

} // namespace

class TestMonitorReconnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ringAfterTheMonitorReturns_data();
    void ringAfterTheMonitorReturns();

private:
    QTemporaryDir m_root;
    FritzSim m_sim;
    std::unique_ptr<TelquistCore> m_core;
    std::unique_ptr<TTelquistMainForm> m_form;
};

void TestMonitorReconnect::initTestCase()
{
    QVERIFY(m_root.isValid());
    PrepareApplication(*qApp);
    qputenv("TELQUIST_DATA_ROOT", m_root.filePath(u"data"_s).toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", m_root.filePath(u"temp"_s).toUtf8());
    TTrayIcon::setSystemTrayDisabled(true);
    const QString data = DataFolder();
    const QString error = m_sim.start({
        {u"credentials"_s, QJsonObject{{u"user"_s, kUser}, {u"password"_s, kPassword}}},
        {u"own_numbers"_s, QJsonArray{u"4711"_s}},
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    WriteSettingsFile({u"UserName="_s + kUser, u"Url=127.0.0.1"_s,
                       u"Port="_s + QString::number(m_sim.ports().tr064),
                       u"Password="_s + EncodeFieldText(kPassword),
                       u"TCPIPPort="_s + QString::number(m_sim.ports().monitor), u"MSN=4711"_s,
                       u"call_in=1"_s, u"call_Out=1"_s},
                      data + u"tapi.fritzbox.txt"_s);
    // Look-ups stay on this machine: the simulator's reverse-lookup page, no office suite.
    MainSettings settings;
    settings.InetCaller.LookupURL =
        u"http://127.0.0.1:%1/reverse/[Number]"_s.arg(m_sim.ports().tr064);
    SaveMainSettings(settings, data + u"telquist.txt"_s);
    WriteWholeText(m_root.filePath(u"no-suite.sock"_s),
                   TempFolder() + QStringView(kExchangeServicesFile));
    TTelquistMainForm::messageHook = [](const QString &, bool) { return false; };

    TelquistCore::Options options;
    options.WebListenAddress = u"127.0.0.1"_s;
    options.Schedule = false;
    m_core = std::make_unique<TelquistCore>(data, options);
    m_form = std::make_unique<TTelquistMainForm>(*m_core);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_sim.monitorClients(1), 1);
}

void TestMonitorReconnect::cleanupTestCase()
{
    TTelquistMainForm::messageHook = nullptr;
    m_form.reset();
    m_core.reset();
}

void TestMonitorReconnect::ringAfterTheMonitorReturns_data()
{
    QTest::addColumn<int>("downSeconds");
    if (qEnvironmentVariableIntValue("TELQUIST_SLOW_TESTS") == 1) {
        QTest::newRow("3 min") << 180;
    } else {
        QTest::newRow("15 s") << 15;
        QTest::newRow("45 s") << 45;
    }
}

void TestMonitorReconnect::ringAfterTheMonitorReturns()
{
    QFETCH(int, downSeconds);
    static int call = 0;
    ++call;
    TFritzBoxDevice *device = m_core->RouterDevice();
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->watching(), 60000);
    QCOMPARE(m_sim.monitorClients(1), 1);

    QVERIFY(m_sim.command(u"/monitor/listen"_s, {{u"on"_s, false}}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->watching(), 10000);
    QTest::qWait(downSeconds * 1000);
    // The wait that is due now: the one of the scheduled attempt.
    const qint64 dueMs = device->Monitor().NextReconnectDelay().count();
    QVERIFY(m_sim.command(u"/monitor/listen"_s, {{u"on"_s, true}}));
    QElapsedTimer back;
    back.start();

    // Once the window's monitor is connected again, the router rings.
    const QJsonObject state =
        m_sim.control("GET", u"/monitor?wait_clients=1&timeout_ms=%1"_s.arg(dueMs + 2 * kSlackMs),
                      {}, int(dueMs + 3 * kSlackMs));
    QCOMPARE(state.value(u"clients").toInt(), 1);
    QSignalSpy reports(&m_core->Resolver(), &TCallResolver::callerIdentified);
    const QString caller = u"0221 55500"_s + QString::number(call);
    QCOMPARE(m_sim.post(u"/call"_s, ring(100 + call, caller)).value(u"clients").toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty(), int(dueMs + 3 * kSlackMs));
    const qint64 elapsed = back.elapsed();
    qInfo().noquote() << u"Monitor %1 s away: RING in the window %2 ms after its return (wait "
                         u"due then %3 ms)"_s.arg(downSeconds)
                             .arg(elapsed)
                             .arg(dueMs);
    QVERIFY2(elapsed <= dueMs + kSlackMs,
             qPrintable(u"%1 ms, due %2 ms"_s.arg(elapsed).arg(dueMs)));
    QVERIFY(m_form->watching());
    QVERIFY(m_form->MonitorState->isHidden());
}

QTEST_MAIN(TestMonitorReconnect)
#include "tst_monitor_reconnect.moc"
