// The telephony line slots against the real Linux telephony service: oFono's daemon on a
// private D-Bus bus with a simulated AT voice modem (tools/modemsim/ofonolab.py), driven
// through the main window as a user does. The line is listed, a call from the modem is
// identified and logged like a router call, a number dialled from the window reaches the modem,
// and "Auflegen" ends the call.

#include "support/loopback_lookup.h"
#include "support/simulator_process.h"

#include "core/telquist_core.h"
#include "identification/call_resolver.h"
#include "identification/number_rules.h"
#include "office/office_link.h"
#include "platform/telephony_api.h"
#include "settings/data_folder.h"
#include "settings/settings_file.h"
#include "support/call_files.h"
#include "telephony/tapi3_device.h"
#include "ui/call_views.h"
#include "ui/dial_progress.h"
#include "ui/list_view_handler.h"
#include "ui/main_window.h"
#include "ui/node_model.h"
#include "ui/tray_icon.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 30000;
const QString kModemName = u"Telquist Testmodem"_s;

} // namespace

class TestOfonoLines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void lineIsListed();
    void incomingCallIsIdentifiedAndLogged();
    void dialFromTheWindowAndHangUp();

private:
    /// One command on the modem's control port and its JSON answer.
    QJsonValue modem(const QString &command)
    {
        m_control.write(command.toUtf8() + '\n');
        m_control.waitForBytesWritten(kWait);
        while (!m_control.canReadLine()) {
            if (!m_control.waitForReadyRead(kWait))
                return {};
        }
        const QJsonDocument answer = QJsonDocument::fromJson(m_control.readLine());
        return answer.isArray() ? QJsonValue(answer.array()) : QJsonValue(answer.object());
    }
    int modemPolls()
    {
        return int(modem(u"commands"_s).toArray().toVariantList().count(u"AT+CLCC"_s));
    }
    /// The far end hangs up; returns when oFono has asked the modem for its calls since, and so
    /// knows that none is left (a RING while it still knows a ringing call is taken as the
    /// same call ringing again).
    void hangUpRemotely()
    {
        const int polls = modemPolls();
        QVERIFY(modem(u"remote-hangup"_s)[u"ok"].toBool());
        QTRY_VERIFY_WITH_TIMEOUT(modemPolls() > polls, kWait);
        QTest::qWait(200);
    }
    bool hasRow(const QString &number) const
    {
        for (TTreeNode *node : m_form->callView()->handler()->RowsInTreeOrder()) {
            if (DecodeData(node->data().Data).Number == number)
                return true;
        }
        return false;
    }
    QJsonArray modemLog(const QString &event)
    {
        QJsonArray found;
        for (const QJsonValue entry : modem(u"log"_s).toArray()) {
            if (entry[u"event"].toString() == event)
                found.append(entry);
        }
        return found;
    }

    QTemporaryDir m_root;
    QString m_data;
    SimulatorProcess m_lab;
    QTcpSocket m_control;
    std::unique_ptr<TelquistCore> m_core;
    std::unique_ptr<TTelquistMainForm> m_form;
    QList<QJsonObject> m_finals;
};

void TestOfonoLines::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("TELQUIST_DATA_ROOT", m_root.filePath(u"data"_s).toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", m_root.filePath(u"temp"_s).toUtf8());
    TTrayIcon::setSystemTrayDisabled(true);
    m_data = DataFolder();

    // oFono needs root for the mount namespace that gives it our modem list; where the machine
    // cannot do that the test fails and says why.
    SimulatorProcess::Launch lab{u"tools/modemsim/ofonolab.py"_s};
    const QString error = m_lab.start(lab);
    QVERIFY2(error.isEmpty(),
             qPrintable(u"oFono with the simulated modem could not be started: "_s + error));
    const QString bus = m_lab.ready().value(u"bus").toString();
    m_control.connectToHost(u"127.0.0.1"_s, quint16(m_lab.ready().value(u"control").toInt()));
    QVERIFY(m_control.waitForConnected(kWait));

    WriteAreaCodeList(m_data);
    writeLoopbackLookup(m_data);
    WriteWholeText(u"0221123456=Müller GmbH"_s, m_data + u"specialbook.txt"_s);
    // The router is not used; slot 1 takes calls and dials on the modem, named by its path
    // while it is still switched off.
    WriteSettingsFile({u"call_in=0"_s, u"call_Out=0"_s}, m_data + u"tapi.fritzbox.txt"_s);
    WriteSettingsFile({u"Device=/phonesim"_s, u"call_in=1"_s, u"call_Out=1"_s},
                      m_data + u"tapi.3.1.txt"_s);
    // No office suite answers during the test.
    WriteWholeText(m_root.filePath(u"no-suite.sock"_s),
                   TempFolder() + QStringView(kExchangeServicesFile));

    TTelquistMainForm::messageHook = [](const QString &, bool) { return false; };
    TelquistCore::Options options;
    options.Schedule = false;
    options.WebListenAddress = u"127.0.0.1"_s;
    options.Lines = [bus] { return platform::createOfonoTelephony(bus); };
    m_core = std::make_unique<TelquistCore>(m_data, options);
    QObject::connect(&m_core->Resolver(), &TCallResolver::callerIdentified,
                     [this](const QJsonObject &record, bool final) {
                         if (final)
                             m_finals.append(record);
                     });
    m_form = std::make_unique<TTelquistMainForm>(*m_core);
    QSignalSpy shown(m_form.get(), &TTelquistMainForm::callsShown);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), kWait);
}

void TestOfonoLines::cleanupTestCase()
{
    TTelquistMainForm::messageHook = nullptr;
    TDialProgress::answerHook = nullptr;
    m_form.reset();
    m_core.reset();
    m_control.close();
    m_lab.stop();
}

void TestOfonoLines::lineIsListed()
{
    platform::ITelephonyApi *telephony = m_core->Telephony();
    QVERIFY(telephony);
    // The slot opened its line and so switched the modem on, which then names itself.
    QTRY_COMPARE_WITH_TIMEOUT(telephony->lineNames(), QStringList{kModemName}, kWait);
    auto &slot =
        static_cast<TCustomSetupTAPI3Device &>(m_core->Resolver().FindDevice(u"TTAPI3Device1"_s));
    QVERIFY(slot.IsConfigured());
    QVERIFY(slot.OpenLine() && slot.OpenLine()->isPresent());
    slot.LoadSettings();
    QCOMPARE(slot.Setup().Lines, kModemName);
    QVERIFY(slot.OpenLine()->isPresent());
    QCOMPARE(m_core->Resolver().DialingDevice(), &slot);
    // The modem is on line once it was asked to switch its radio on.
    QTRY_VERIFY_WITH_TIMEOUT(modem(u"commands"_s).toArray().contains(QJsonValue(u"AT+CFUN=1"_s)),
                             kWait);
}

void TestOfonoLines::incomingCallIsIdentifiedAndLogged()
{
    m_finals.clear();
    QVERIFY(modem(u"incoming 0221123456 4711"_s)[u"connected"].toBool());
    QTRY_COMPARE_WITH_TIMEOUT(m_finals.size(), 1, kWait);
    const QJsonObject &call = m_finals.first();
    QCOMPARE(call.value(u"MSGFROM").toString(), u"0221123456"_s);
    QCOMPARE(call.value(u"MSGACCOUNT").toString(), u"4711"_s);
    QCOMPARE(call.value(u"MSGSUBJECT").toString(), u"Müller GmbH"_s);
    // Logged like a router call: its call file, and its row in the window.
    const QStringList files = pendingCallFiles(m_data);
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().endsWith(call.value(u"MSGUID").toString() + u".json"_s));
    QTRY_VERIFY_WITH_TIMEOUT(hasRow(u"0221123456"_s), kWait);

    // A caller who withholds the number reaches the resolver with an empty one (which the
    // identification then leaves alone).
    hangUpRemotely();
    QSignalSpy offered(&m_core->Resolver().FindDevice(u"TTAPI3Device1"_s),
                       &TCustomDevice::incomingCall);
    modem(u"incoming -"_s);
    QTRY_COMPARE_WITH_TIMEOUT(offered.size(), 1, kWait);
    QCOMPARE(offered.first().at(1).toString(), QString());
    hangUpRemotely();
}

void TestOfonoLines::dialFromTheWindowAndHangUp()
{
    TDialProgress::answerHook = [](const QString &) { return true; };
    m_form->EDNUM->clear();
    m_form->EDNUM->setFocus();
    QTest::keyClicks(m_form->EDNUM, u"+49 221 987654"_s);
    QTest::keyClick(m_form->EDNUM, Qt::Key_Return);
    QCOMPARE(m_form->windowTitle(), u"TAPI  [0221987654]"_s);

    QTRY_COMPARE_WITH_TIMEOUT(modemLog(u"dial"_s).size(), 1, kWait);
    QCOMPARE(modemLog(u"dial"_s).first()[u"number"].toString(), u"0221987654"_s);
    QTRY_COMPARE_WITH_TIMEOUT(modem(u"calls"_s).toArray().size(), 1, kWait);
    QCOMPARE(modem(u"calls"_s).toArray().first()[u"direction"].toString(), u"out"_s);

    m_form->HTMLabelAnchorClick(u"HangUp"_s);
    QTRY_VERIFY_WITH_TIMEOUT(modem(u"calls"_s).toArray().isEmpty(), kWait);
    const QJsonArray hangUps = modemLog(u"hangup"_s);
    QCOMPARE(hangUps.last()[u"number"].toString(), u"0221987654"_s);
    QCOMPARE(hangUps.last()[u"by"].toString(), u"line"_s);
}

QTEST_MAIN(TestOfonoLines)
#include "tst_ofono_lines.moc"
