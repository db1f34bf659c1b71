/*
 * Builds and runs the router settings dialog. The constructor fills line edits from the device's
 * stored setup and routes every label link to LinkClicked, which dispatches by link name to help
 * texts, field presets, opening the router page in a browser, or one of two tests. The account
 * test runs TestSettings on a QThread, and the call monitor test connects a TCallMonitor; both
 * return their result to the user-interface thread through a queued call. While either test is
 * held, IsTesting blocks a second test, Save and done. Save stores TypedSetup, which carries a
 * certificate pin only for an unchanged or just-tested address, and then has the device reload.
 */
#include "ui/setup_fritzbox_frm.h"

#include "base/error.h"
#include "telephony/call_monitor.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"
#include "ui/setup_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

const QString kTitle = u"Telquist einstellen "_s;
constexpr int kMonitorDefaultPort = 1012;

/// A host name as the user may type it: letters, digits, dots, hyphens, and the colons and
/// brackets of an IPv6 address. Nothing else reaches a browser address.
bool isPlainHost(const QString &host)
{
    // Empty text is refused, and so is anything longer than 253 characters, the limit for a DNS
    // name, before any character is looked at.
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QChar c : host) {
        // Only ASCII letters, digits and these marks pass. For example, "fritz.box:80" passes,
        // while "fritz.box/x" fails at the slash.
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u':' ||
                           c == u'[' || c == u']';
        if (!plain)
            return false;
    }
    return true;
}

/// The call monitor port as the device stores it: the number typed, or 1012 when there is none.
int monitorPort(const QString &text)
{
    bool ok = false;
    // " 5000 " gives 5000; "" or "abc" fails toInt and gives 1012; "0" parses and is returned as
    // 0.
    const int port = text.trimmed().toInt(&ok);
    return ok ? port : kMonitorDefaultPort;
}

bool certificateRefused(const QString &message)
{
    // The refusal is recognised only by this German phrase, so the retry offer in accountTested
    // depends on the exact wording of the test's message.
    return message.contains(u"anderes Zertifikat als beim ersten Kontakt"_s);
}

} // namespace

TSetupFritzBoxFrm::TSetupFritzBoxFrm(TFritzBoxDevice &device, QWidget *parent)
    : QDialog(parent)
    , m_device(device)
{
    setObjectName(u"TSetupFritzBoxFrm"_s);
    StyleSetupDialog(*this, kTitle);

    const TFritzBoxSetup &setup = device.Setup();
    auto field = [this](const QString &name, const QString &value) {
        auto *edit = new QLineEdit(value, this);
        edit->setObjectName(name);
        return edit;
    };
    DCUSERNAME = field(u"DCUSERNAME"_s, setup.UserName);
    DCPASSWORD = field(u"DCPASSWORD"_s, setup.Password);
    DCPASSWORD->setEchoMode(QLineEdit::Password);
    DCACNAME = field(u"DCACNAME"_s, setup.Url);
    DDCPORT = field(u"DDCPORT"_s, setup.Port);
    // A stored port of 0 is shown as 1012, so the field never starts out as 0.
    DC_PORT = field(u"DC_PORT"_s,
                    QString::number(setup.TCPIPPort == 0 ? kMonitorDefaultPort : setup.TCPIPPort));
    DC_MSN = field(u"DC_MSN"_s, setup.MSN);
    DC_MSN->setPlaceholderText(u"Leer: Alle Nummern"_s);

    FOK = MakeSaveButton(u"Sichern"_s, this);
    connect(FOK, &QPushButton::clicked, this, &TSetupFritzBoxFrm::Save);

    auto *grid = new QGridLayout(this);
    int row = 0;
    // Each call puts a label in column 0 and its field, if any, in column 1, then moves to the
    // next row. The full-width labels below advance row themselves.
    auto add = [grid, &row](QWidget *label, QWidget *edit) {
        grid->addWidget(label, row, 0);
        if (edit)
            grid->addWidget(edit, row, 1);
        ++row;
    };
    add(linkLabel(u"Benutzername: <A href=\"help\">Hilfe</A>"_s), DCUSERNAME);
    add(linkLabel(u"Paßwort: (<A href=\"show\">Anzeigen</A>)"_s), DCPASSWORD);
    add(linkLabel(u"Fritz!Box Name: <A href=\"host\">"_s + QString::fromUtf16(kDefaultHost) +
                  u"</A> <A href=\"open\">Fritz!Box aufrufen</A>"_s),
        DCACNAME);
    add(linkLabel(u"Fritz!Box Port:<br><B>Standard <A href=\"port\">49000</A></B>"_s), DDCPORT);
    QLabel *test = linkLabel(u"<A href=\"test\">Die obigen Einstellungen jetzt testen</A>"_s);
    test->setObjectName(u"testLink"_s);
    grid->addWidget(test, row++, 0, 1, 2);
    QLabel *monitor = linkLabel(
        u"<B>Ankommende Anrufe:</B> Für diese Funktion muss der <B>Port 1012</B> freigeschaltet "
        u"sein<br><A href=\"info\">Info</A> <A href=\"monitor\">Testen</A>"_s);
    grid->addWidget(monitor, row++, 0, 1, 2);
    add(linkLabel(u"TCPIP Port:"_s), DC_PORT);
    add(linkLabel(u"Nummern: <A href=\"msn\">MSN</A>"_s), DC_MSN);
    QLabel *hint = linkLabel(
        u"- Sie müssen die <B>Wahlhilfe </B>in der Fritzbox aktivieren<br>- Es sollte mindestent "
        u"<B>ein Benutzer</B> in der Fritzbox<br> eingerichtet werden.<br><FONT "
        u"color=\"#FF0000\">So wählen Sie: Knopf \"<B>Wählen</B>\" anklicken, danach "
        u"sofort<br> den Hörer lange abnehmen. Im Display erscheint dabei<br>\"<b>Wählhilfe</b>\" "
        u"o.ä.</FONT>"_s);
    grid->addWidget(hint, row++, 0, 1, 2);
    grid->addWidget(FOK, row, 1, Qt::AlignRight);
    grid->setColumnMinimumWidth(1, 220);
    // The dialog takes its layout's size hint and cannot be resized by the user.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

TSetupFritzBoxFrm::~TSetupFritzBoxFrm()
{
    // A dialog is closed only when no test runs (done() refuses); this covers the program
    // ending under a running test.
    if (m_accountTest)
        m_accountTest->wait();
}

QLabel *TSetupFritzBoxFrm::linkLabel(const QString &html)
{
    auto *label = new QLabel(html, this);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(label, &QLabel::linkActivated, this, &TSetupFritzBoxFrm::LinkClicked);
    return label;
}

TFritzBoxSetup TSetupFritzBoxFrm::TypedSetup() const
{
    const TFritzBoxSetup &stored = m_device.Setup();
    TFritzBoxSetup setup;
    setup.UserName = DCUSERNAME->text().trimmed();
    // The password is the only text field left untrimmed, so leading or trailing blanks count as
    // part of it.
    setup.Password = DCPASSWORD->text();
    setup.Url = DCACNAME->text().trimmed();
    setup.Port = DDCPORT->text().trimmed();
    setup.TCPIPPort = monitorPort(DC_PORT->text());
    setup.MSN = DC_MSN->text().trimmed();
    // The router's key stays required while the address stays the same; a key the router
    // showed in a test of this address is taken instead.
    if (setup.Url == stored.Url && setup.Port == stored.Port)
        setup.CertificatePin = stored.CertificatePin;
    // A pin from a successful test of the same URL and port overrides the stored one. For example,
    // if fritz.box port 49000 is stored with pin A and a test of it showed B, then B is saved. If
    // the port was changed afterwards, no pin is saved.
    if (!m_testedPin.isEmpty() && setup.Url == m_testedUrl && setup.Port == m_testedPort)
        setup.CertificatePin = m_testedPin;
    // Limits are not edited in this dialog and are copied unchanged from the stored setup.
    setup.Limits = stored.Limits;
    return setup;
}

void TSetupFritzBoxFrm::LinkClicked(const QString &link)
{
    if (link == u"help") {
        ShowInfo(u"Wenn die Box keinen Benutzernamen hat:\r\n1. Versuchen Sie den Benutzernamen "
                 u"von Windows\r\n2. Versuchen Sie einen beliebigen Wert"_s,
                 this);
    } else if (link == u"show") {
        DCPASSWORD->setEchoMode(QLineEdit::Normal);
    } else if (link == u"host") {
        DCACNAME->setText(QString::fromUtf16(kDefaultHost));
    } else if (link == u"open") {
        // The browser gets the trimmed field as typed, prefixed with http, and only after
        // isPlainHost accepts it.
        const QString host = DCACNAME->text().trimmed();
        if (!isPlainHost(host)) {
            ShowInfo(u"Bitte geben Sie zuerst einen gültigen Namen oder eine Adresse der "
                     u"Fritz!Box ein."_s,
                     this);
            return;
        }
        QDesktopServices::openUrl(QUrl(u"http://"_s + host));
    } else if (link == u"port") {
        DDCPORT->setText(u"49000"_s);
    } else if (link == u"test") {
        testAccount();
    } else if (link == u"info") {
        ShowInfo(u"Voraussetzung ist eine Fritz!Box mit freigeschalteten Port 1012.\r\nDer Port "
                 u"wird freigeschaltet indem man mit einem angeschlossenen\r\nTelefon den Code "
                 u"#96*5* sendet."_s,
                 this);
    } else if (link == u"monitor") {
        testMonitor();
    } else if (link == u"msn") {
        ShowInfo(u"MSN: Das sind Ihre eigenen Telefonnummern.\r\nGeben Sie eine Liste der "
                 u"Nummern, die signalisiert werden sollen, mit Komma getrennt ein.\r\nWenn Sie "
                 u"die Nummern nicht wissen, schauen Sie in die Einstellungen der Fritz!Box unter "
                 u"\"Eigene Rufnummern\".\r\nIn einigen Fällen (z.B. Anlagenanschluss) besteht "
                 u"eine MSN aus Vorwahl und Rufnummer."_s,
                 this);
    }
}

bool TSetupFritzBoxFrm::IsTesting() const
{
    return m_accountTest != nullptr || m_monitor != nullptr;
}

// The account test ------------------------------------------------------------------------------

void TSetupFritzBoxFrm::testAccount()
{
    // A click while either test runs is ignored.
    if (!IsTesting())
        startAccountTest(TypedSetup());
}

void TSetupFritzBoxFrm::startAccountTest(const TFritzBoxSetup &setup)
{
    // The test asks the router on a thread of its own: a router that does not answer must not
    // freeze the dialog. Its results come back here through the event loop.
    m_accountTest = QThread::create([this, setup] {
        // The device is queried on the worker thread; the destructor waits for this thread, so
        // this stays valid until the lambda ends.
        QString message;
        const bool ok = m_device.TestSettings(setup, message);
        const QString pin = m_device.TestedCertificatePin();
        const QString refusal = RouterRefusalText(m_device.TestedResultCode());
        // A refusal text derived from the result code, when there is one, replaces the message
        // from TestSettings.
        const QString reason = refusal.isEmpty() ? message : refusal;
        QMetaObject::invokeMethod(
            this, [this, ok, reason, pin, setup] { accountTested(ok, reason, pin, setup); },
            Qt::QueuedConnection);
    });
    // The wait cursor is restored in accountTested; a retry sets it again there, so each set is
    // matched by one restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_accountTest->start();
}

void TSetupFritzBoxFrm::accountTested(bool ok, const QString &message, const QString &pin,
                                      const TFritzBoxSetup &tested)
{
    // The queued call is the thread's last step, so wait returns promptly. The thread is then
    // deleted, and IsTesting turns false before any message box opens.
    m_accountTest->wait();
    delete m_accountTest;
    m_accountTest = nullptr;
    QApplication::restoreOverrideCursor();
    if (ok) {
        // Only a successful test records the pin together with its URL and port; TypedSetup uses
        // the pin only while the fields still name that address.
        m_testedPin = pin;
        m_testedUrl = tested.Url;
        m_testedPort = tested.Port;
        ShowInfo(u"Erfolgreich!"_s, this, kTitle);
        Q_EMIT testFinished();
        return;
    }
    // A router's error page is shown as its text, never as markup.
    const QString reason = message.trimmed().startsWith(u'<') ? HtmlToPlain(message) : message;
    // At most 2000 characters are shown, and they are escaped because ShowInfo is given HTML here.
    ShowInfo(u"Fehler:\r\n"_s + EscapeHtmlText(reason.left(2000)), this, kTitle);
    // After a firmware update or a new router the key differs from the one learnt first; only
    // the user can tell that apart from someone else answering in the router's place.
    if (certificateRefused(message) &&
        AskYesNo(u"Wurde die Firmware der Fritz!Box aktualisiert oder die Fritz!Box "
                 u"ersetzt?<br><b>Das neue Zertifikat annehmen und erneut testen?</b>"_s,
                 this, kTitle)) {
        // With the pin cleared, the retried test takes whatever key the router shows, and a
        // success stores it as m_testedPin. testFinished is emitted only after the retried test.
        TFritzBoxSetup fresh = tested;
        fresh.CertificatePin.clear();
        startAccountTest(fresh);
        return;
    }
    Q_EMIT testFinished();
}

// The call monitor test -------------------------------------------------------------------------

void TSetupFritzBoxFrm::testMonitor()
{
    if (IsTesting())
        return;
    bool ok = false;
    const int typed = DC_PORT->text().trimmed().toInt(&ok);
    // A port that fails to parse or is 0 is replaced in the field by 1012 before connecting, so
    // the field shows the port actually tried.
    if (!ok || typed == 0)
        DC_PORT->setText(QString::number(kMonitorDefaultPort));
    m_monitor = std::make_unique<TCallMonitor>();
    // The handler runs inside the monitor's own code and only queues monitorTested; that call
    // destroys the monitor after this code has returned.
    m_monitor->OnConnectState = [this](TCallMonitor &, bool connected) {
        // Leave the monitor's own handler before it goes.
        QMetaObject::invokeMethod(
            this, [this, connected] { monitorTested(connected); }, Qt::QueuedConnection);
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_monitor->Connect(DCACNAME->text().trimmed(), monitorPort(DC_PORT->text()));
}

void TSetupFritzBoxFrm::monitorTested(bool connected)
{
    // A second report queued before the first was handled finds the monitor gone and is dropped.
    if (!m_monitor)
        return;
    const QString error = m_monitor->LastError();
    // The handler is cleared before Disconnect, so a report raised while disconnecting reaches no
    // handler.
    m_monitor->OnConnectState = nullptr;
    m_monitor->Disconnect();
    m_monitor.reset();
    QApplication::restoreOverrideCursor();
    if (!connected) {
        QString text = u"Die Fritz!Box kann nicht angesprochen werden."_s;
        // The monitor's error text is escaped before it is joined to the HTML message.
        if (!error.isEmpty())
            text += u"<br>"_s + EscapeHtmlText(error);
        ShowInfo(text, this, kTitle);
    } else {
        ShowInfo(u"Die Fritz!Box scheint bereit zu sein."_s, this, kTitle);
    }
    Q_EMIT testFinished();
}

// Saving and closing ----------------------------------------------------------------------------

void TSetupFritzBoxFrm::Save()
{
    // Saving is refused while a test runs; the click then does nothing.
    if (IsTesting())
        return;
    const TFritzBoxSetup setup = TypedSetup();
    try {
        // An Error from SaveSettings is shown, and the dialog stays open with the input kept;
        // other exceptions are not caught here.
        m_device.SaveSettings(setup);
    } catch (const Error &error) {
        ShowInfo(EscapeHtmlText(error.message()), this, kTitle);
        return;
    }
    // The settings are reloaded after saving so the device works with what was stored.
    m_device.LoadSettings();
    accept();
}

void TSetupFritzBoxFrm::done(int result)
{
    // A running test reports to this dialog; it stays until the test came home.
    if (IsTesting())
        return;
    // Escape, the close button and accept all end here, so each of them is held off by a running
    // test.
    QDialog::done(result);
}

void ShowFritzBoxSetup(ICallResolver &, TCustomDevice &device)
{
    // The active modal widget, if any, becomes the parent, so the dialog opens over the dialog
    // currently shown.
    ShowDeviceSetup<TFritzBoxDevice, TSetupFritzBoxFrm>(device, QApplication::activeModalWidget());
}

} // namespace telquist
