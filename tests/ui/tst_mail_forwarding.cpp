// A call forwarded by e-mail, from end to end: the simulated router rings, the window gets the
// final report of the identification, and the simulated office suite's mail service receives
// the mail with its account file. When forwarding is not set up or the mail service fails,
// nobody is told and the window goes on working.

#include "support/fritzsim.h"
#include "support/mail_accounts_fixture.h"
#include "support/officesim.h"

#include "core/telquist_core.h"
#include "office/office_link.h"
#include "settings/data_folder.h"
#include "settings/field_cipher.h"
#include "settings/main_settings.h"
#include "settings/settings_file.h"
#include "ui/html_text.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "web/email_api.h"
#include "web/web_queue.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs the core and the main window against a simulated router and a simulated office suite, and
// checks what reaches the suite's mail service when a call comes in. initTestCase starts both
// simulators, writes the router, main and special-book settings into a temporary data root, and
// opens the window once. Every case then shares that window, core and monitor connection. init
// empties the suite's record and resets the mail settings before each case. Each case rings
// through ring(), then watches the tray's balloonShown signal and the suite's recorded state.
constexpr int kWait = 30000;
// The router simulator accepts this user and password, and the same pair goes into the router
// settings file, the password through EncodeFieldText.
const QString kUser = u"telquist"_s;
const QString kPassword = u"Sommer2024!"_s;
// The mail's email field must carry this recipient; init stores it, and so do the failure rows
// that have one.
const QString kRecipient = u"chef@praxis-sommer.de"_s;

} // namespace

class TestMailForwarding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void finalReportEndsAsMail();
    void failuresStaySilent_data();
    void failuresStaySilent();

private:
    // Rings with the next call id. Returns false when the window's monitor is not the simulator's
    // single client, or when the simulator reports that the call reached no single client.
    bool ring(const QString &caller);
    // Mails the office simulator has recorded since its last clear, each a JSON object with fields
    // and account_file.
    QJsonArray received() { return m_office.state().value(u"received").toArray(); }

    QTemporaryDir m_root;
    QString m_data;
    // The client's data folder: it gets the suite's account list, and it is given to the suite's
    // buero service as dbpath and to the main settings as Mandant.
    QString m_mandant;
    FritzSim m_router;
    OfficeSim m_office;
    std::unique_ptr<TelquistCore> m_core;
    std::unique_ptr<TTelquistMainForm> m_form;
    // Texts that reached the window's message hook. The hook answers every question with false,
    // and each case expects this list to stay empty.
    QStringList m_messages;
    // Starts at 10 and is incremented before each ring, so the first call gets id 11 and no two
    // calls of one run share an id.
    int m_callId = 10;
};

void TestMailForwarding::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Both variables are set before DataFolder and TempFolder are first read, so the data and
    // temporary folders lie inside the temporary directory.
    qputenv("TELQUIST_DATA_ROOT", m_root.filePath(u"data"_s).toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", m_root.filePath(u"temp"_s).toUtf8());
    // With the system tray off, the balloon is the window's own popup and still emits
    // balloonShown, which the cases count.
    TTrayIcon::setSystemTrayDisabled(true);
    m_data = DataFolder();
    m_mandant = m_root.filePath(u"mandant/"_s);
    // The suite's account list for this client; the account file checked in finalReportEndsAsMail
    // is built from it.
    QVERIFY(writeSuiteList(m_mandant, officeAccounts()));

    QString error = m_router.start(
        {{u"credentials"_s, QJsonObject{{u"user"_s, kUser}, {u"password"_s, kPassword}}},
         {u"own_numbers"_s, QJsonArray{u"4711"_s}}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = m_office.start({{u"services"_s, QJsonArray{QJsonObject{{u"name"_s, u"buero"_s},
                                                                   {u"dbpath"_s, m_mandant}}}}},
                           TempFolder(), m_root.filePath(u"s"_s));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Shortened office-link waits, set before the core and window exist. The silent-service row
    // needs the mail job to be still waiting while keys are typed, and to end within kWait.
    OfficeLinkTiming timing;
    timing.replyWait = 1000ms;
    timing.probeAttempts = 2;
    timing.probePause = 100ms;
    timing.mailPause = 100ms;
    setOfficeLinkTiming(timing);

    // Points the router settings at the simulator's TR-064 and monitor ports, with MSN 4711 as the
    // simulator's own number, and turns on incoming and outgoing calls.
    WriteSettingsFile({u"UserName="_s + kUser, u"Url=127.0.0.1"_s,
                       u"Port="_s + QString::number(m_router.ports().tr064),
                       u"Password="_s + EncodeFieldText(kPassword),
                       u"TCPIPPort="_s + QString::number(m_router.ports().monitor), u"MSN=4711"_s,
                       u"call_in=1"_s, u"call_Out=1"_s},
                      m_data + u"tapi.fritzbox.txt"_s);
    MainSettings settings;
    settings.Mandant = m_mandant;
    // With this off, the final report does not ask the suite for the caller's address.
    settings.AutoGoDorvalisAdress = false;
    // No page on the internet is asked during the test.
    settings.InetCaller.LookupURL =
        u"http://127.0.0.1:%1/reverse/[Number]"_s.arg(m_router.ports().tr064);
    SaveMainSettings(settings, m_data + u"telquist.txt"_s);
    // Names 0221987654 with markup and an escaped ampersand. The subject must show both removed,
    // while the body keeps them.
    WriteWholeText(u"0221987654=<b>Anna</b> Schäfer &amp; Co"_s, m_data + u"specialbook.txt"_s);

    // Records every message instead of showing a box; returning false answers any question with
    // no.
    TTelquistMainForm::messageHook = [this](const QString &text, bool) {
        m_messages.append(text);
        return false;
    };
    TelquistCore::Options options;
    options.WebListenAddress = u"127.0.0.1"_s;
    m_core = std::make_unique<TelquistCore>(m_data, options);
    m_form = std::make_unique<TTelquistMainForm>(*m_core);
    // The spy is attached before show, so a callsShown emitted while the window first appears is
    // still caught.
    QSignalSpy shown(m_form.get(), &TTelquistMainForm::callsShown);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), kWait);
    // The window's call monitor must be the simulator's single client before any case rings.
    QCOMPARE(m_router.monitorClients(1), 1);
}

void TestMailForwarding::init()
{
    // Empties the suite's recorded requests and mails, so received() counts only this case's mail.
    QVERIFY(m_office.clear());
    m_messages.clear();
    m_form->EDNUM->clear();
    // The account named in other letter case than the suite writes it.
    SaveMailSettings(m_data, {u"bÜro"_s, kRecipient});
    // A mail job of the previous case may still be on the web queue; waiting until it is idle
    // keeps that job's result out of this case.
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->Web().Queue().Busy(), kWait);
}

void TestMailForwarding::cleanupTestCase()
{
    // The hook captures this, so it is cleared first. The form is destroyed before the core it was
    // built on.
    TTelquistMainForm::messageHook = nullptr;
    m_form.reset();
    m_core.reset();
}

bool TestMailForwarding::ring(const QString &caller)
{
    // Any count other than one returns false before the simulator is asked to ring.
    if (m_router.monitorClients(1) != 1)
        return false;
    // The simulator answers with the number of monitor clients it sent the call to; one means the
    // window heard it.
    return m_router.post(u"/call"_s, test::ring(++m_callId, caller)).value(u"clients").toInt() == 1;
}

void TestMailForwarding::finalReportEndsAsMail()
{
    // Created before ringing, so the balloon of the final report is counted.
    QSignalSpy balloons(&m_form->trayIcon(), &TTrayIcon::balloonShown);
    QVERIFY(ring(u"0221987654"_s));
    // Waits for exactly one mail; together with exactly one balloon, this shows the report was
    // forwarded once.
    QTRY_COMPARE_WITH_TIMEOUT(received().size(), 1, kWait);
    QCOMPARE(balloons.size(), 1);

    const QJsonObject mail = received().first().toObject();
    const QJsonObject fields = mail.value(u"fields").toObject();
    QCOMPARE(fields.value(u"email").toString(), kRecipient);
    const QString subject = fields.value(u"subject").toString();
    // Name and caller without markup, then the time of the call and its day in German.
    const QDate today = QDate::currentDate();
    QVERIFY2(subject.startsWith(u"Anna Schäfer & Co 0221987654 "_s), qPrintable(subject));
    // Today or yesterday: the date is read after the mail arrived, so a call just before midnight
    // carries the previous day.
    QVERIFY2(subject.endsWith(u' ' + GermanLocale().toString(today, u"d. MMMM")) ||
                 subject.endsWith(u' ' + GermanLocale().toString(today.addDays(-1), u"d. MMMM")),
             qPrintable(subject));
    const QString body = fields.value(u"body").toString();
    // The body links the caller as a tel: URI and names 4711, the own number the call went to.
    QVERIFY2(body.contains(u"<A href=\"tel:0221987654\">0221987654</A> an 4711 "_s),
             qPrintable(body));
    // Unlike the subject, the body keeps the special book's markup and escaped ampersand as
    // written.
    QVERIFY(body.endsWith(u"<b>Anna</b> Schäfer &amp; Co</font></html>"_s));
    QCOMPARE(fields.value(u"infopart").toString(), u"Anrufweiterleitung von Telquist"_s);

    // The account file: the chosen account first, the client's others after it, for the user
    // alone, in the temporary folder.
    const QJsonObject accountFile = mail.value(u"account_file").toObject();
    QVERIFY(accountFile.value(u"path").toString().startsWith(TempFolder()));
    QCOMPARE(accountFile.value(u"mode").toString(), u"0600"_s);
    QStringList senders;
    for (const QJsonValue account : accountFile.value(u"accounts").toArray())
        senders.append(account[u"identifier"].toString());
    // The settings name the account bÜro, yet the buero account leads, so the match ignores letter
    // case.
    QCOMPARE(senders, (QStringList{u"{C3D4}-buero"_s, u"{A1B2}-zentrale"_s, u"konto-7"_s}));
    // No message box was asked for anywhere along the path.
    QVERIFY(m_messages.isEmpty());
}

void TestMailForwarding::failuresStaySilent_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("mode");
    // True only for the row whose mail job is expected to be still waiting when the balloon
    // appears.
    QTest::addColumn<bool>("waitsLong");

    // An empty recipient means forwarding is not set up.
    QTest::newRow("not set up") << QString() << u"normal"_s << false;
    QTest::newRow("mail service down") << kRecipient << u"down"_s << false;
    QTest::newRow("mail service silent") << kRecipient << u"silent"_s << true;
    QTest::newRow("mail service answers garbage") << kRecipient << u"garbage"_s << false;
}

void TestMailForwarding::failuresStaySilent()
{
    QFETCH(QString, recipient);
    QFETCH(QString, mode);
    QFETCH(bool, waitsLong);
    // Replaces init's mail settings with this row's recipient, under an account name that differs
    // from init's only in letter case.
    SaveMailSettings(m_data, {u"Büro"_s, recipient});
    // Puts the suite's mail service into the row's mode; the case sets it back to normal at its
    // end for the cases that follow.
    QVERIFY(m_office.setMode(u"mail"_s, mode));
    QSignalSpy balloons(&m_form->trayIcon(), &TTrayIcon::balloonShown);
    QVERIFY(ring(u"0301234567"_s));
    // One balloon in every row: the report reaches the user whatever happens to the mail.
    QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 1, kWait);
    if (waitsLong) {
        // The mail job waits for the silent service on its worker; the window takes typing
        // meanwhile.
        QVERIFY(m_core->Web().Queue().Busy());
        QTest::keyClicks(m_form->EDNUM, u"0711"_s);
        QCOMPARE(m_form->EDNUM->text(), u"0711"_s);
        // Still busy after the typing, so the keys were handled while the mail job waited.
        QVERIFY(m_core->Web().Queue().Busy());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->Web().Queue().Busy(), kWait);
    // Neither a missing recipient nor a failing service produced a message box.
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'|')));
    QCOMPARE(balloons.size(), 1);
    // With no recipient, or with the service down, the suite's record may hold no request for the
    // mail service at all.
    if (recipient.isEmpty() || mode == u"down") {
        int mailRequests = 0;
        for (const QJsonValue entry : m_office.state().value(u"requests").toArray())
            mailRequests += entry[u"service"].toString() == u"mail" ? 1 : 0;
        QCOMPARE(mailRequests, 0);
    }
    QVERIFY(m_office.setMode(u"mail"_s, u"normal"_s));
}

QTEST_MAIN(TestMailForwarding)
#include "tst_mail_forwarding.moc"
