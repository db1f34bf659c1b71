// The main window driven as a user drives it, against the router simulator: typing and dialing,
// calls arriving, the list filters, deleting a call, a second start of the program, the close
// rule.

#include "fsb_box_fixture.h"
#include "support/fritzsim.h"

#include "calllog/call_log.h"
#include "calllog/recall_list.h"
#include "core/telquist_core.h"
#include "identification/call_resolver.h"
#include "jobs/api_access.h"
#include "office/office_link.h"
#include "platform/single_instance.h"
#include "settings/data_folder.h"
#include "settings/field_cipher.h"
#include "settings/main_settings.h"
#include "settings/settings_file.h"
#include "tables/virtual_data_set.h"
#include "ui/application_setup.h"
#include "ui/call_views.h"
#include "ui/dial_progress.h"
#include "ui/drag_drop.h"
#include "ui/hot_key_clip_brd.h"
#include "ui/hot_key_setup.h"
#include "ui/html_text.h"
#include "ui/main_window.h"
#include "ui/redial_menu.h"
#include "ui/phone_books.h"
#include "ui/setup_editor.h"
#include "ui/setup_main_frm.h"
#include "ui/setup_recall.h"
#include "ui/sounds.h"
#include "ui/tray_icon.h"
#include "ui/user_action.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUuid>
#include <QWheelEvent>
#include <QWidgetAction>
#include <QtEndian>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;

namespace {

// Drives the main window the way a user would, against a router simulator that records dials and
// hang-ups and can ring the window's call monitor. initTestCase builds one data root with router
// and main settings, a special book, a spam book and five past calls, then creates the core and
// the window once. Every case shares them, so cases that change the recall list, settings files or
// hooks put them back at their end. init clears the captured messages, the queued answers, the
// dial-confirmation hook and the number field. The final case ends the window.
constexpr int kWait = 30000;
const QString kUser = u"telquist"_s;
const QString kPassword = u"Sommer2024!"_s;

// The simulator's setup: the credentials it accepts, its two own numbers matching the MSN line,
// and one reverse-lookup entry, which incomingCallAlerts expects as the name of 08912345678.
QJsonObject scenario()
{
    return {
        {u"credentials"_s, QJsonObject{{u"user"_s, kUser}, {u"password"_s, kPassword}}},
        {u"own_numbers"_s, QJsonArray{u"4711"_s, u"4712"_s}},
        {u"reverse_lookup"_s, QJsonObject{{u"08912345678"_s, u"Fahrschule Lindner"_s}}},
    };
}

// One call written into the call log before the window opens. daysBack counts back from today, so
// 0 falls into today's group.
struct PastCall
{
    int daysBack;
    QTime time;
    QString number;
    QString name;
};

// Five calls over four days. 0221987654 occurs twice, and rowOf returns whichever of its rows
// comes first in tree order.
const QList<PastCall> kPastCalls = {
    {0, QTime(0, 5), u"0221987654"_s, u"Anna Schäfer"_s},
    {1, QTime(9, 15), u"0711765432"_s, u"Bäckerei Köhler"_s},
    {1, QTime(11, 40), u"0221987654"_s, u"Anna Schäfer"_s},
    {3, QTime(14, 2), u"030399760"_s, u"Straßenbau Groß"_s},
    {3, QTime(16, 30), u"06221445566"_s, u"Müller, Grete"_s},
};

/// A port of this machine where nothing listens.
int closedPort()
{
    // The server is destroyed when the function returns, so the port it held is reported with
    // nothing listening on it; 0 when listening fails.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startsWithTheCallLog();
    void numberFieldKeepsPrintableText_data();
    void numberFieldKeepsPrintableText();
    void typingFiltersAndEnablesDial_data();
    void typingFiltersAndEnablesDial();
    void enterAsksBeforeDialing();
    void dialReachesTheRouter();
    void hangUpReachesTheRouter();
    void routerFaultIsShown();
    void redialMenuOffersTheDialedNumber();
    void incomingCallAlerts_data();
    void incomingCallAlerts();
    void spammerRaisesNoAlert();
    void minimisedWindowComesUpOnACall();
    void sameEntriesFilter();
    void filterOffButtonClearsTheFilter();
    void typeAheadFindsARow();
    void wheelAnywhereMovesThroughTheList();
    void doubleClickOpensTheRedialMenu();
    void ctrlClickOnTheNumberLinkEditsTheRedialList();
    void takeOverCopiesTheNumber();
    void dropOnTheNumberField();
    void ctrlDeleteAsksThenDeletes();
    void routerMenuAndSettings();
    void systemEntries();
    void officeSuiteRequests();
    void geometryKeepsOtherSections();
    void secondStartHandsTheNumberOver();
    void hotKeyFollowsTheStoredKey();
    void hotKeyTextReachesTheField();
    void titlesAreTheProgramsOwn();
    void qtTextsAreGerman();
    void clickOnARedialEntryDials();
    void redialMenuBannerRunsDownTheSide();
    void geometryStaysPutOverRestarts();
    void closeButtonPutsTheWindowAway();
    void unreachableRouterMakesOneBox();
    void monitorLossIsShown();
    void closeIsRefusedWhileJobsRun();

private:
    // First call row in tree order whose decoded number equals the given one; null when there is
    // none.
    TTreeNode *rowOf(const QString &number) const;
    /// Rings; true when the window's call monitor was connected to hear it.
    bool ringReached(int id, const QString &caller);
    // Path of the call log's current-calls file, read back by the delete case.
    QString currentFile() const;

    QTemporaryDir m_root;
    QString m_data;
    FritzSim m_sim;
    std::unique_ptr<TelquistCore> m_core;
    std::unique_ptr<TTelquistMainForm> m_form;
    // Texts that reached the message hook, in order; init clears them before each case.
    QStringList m_messages;
    // Answers to questions, taken in order by the message hook; once the list is empty, every
    // question is answered false.
    QList<bool> m_answers;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Loads Qt's German translations, which qtTextsAreGerman and the German texts of Qt's own
    // boxes depend on.
    QVERIFY2(PrepareApplication(*qApp), "Qt's German translations (qt6-translations-l10n) missing");
    // Set before DataFolder and TempFolder are first read, so every file of the run lies in the
    // temporary directory.
    qputenv("TELQUIST_DATA_ROOT", m_root.filePath(u"data"_s).toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", m_root.filePath(u"temp"_s).toUtf8());
    // Without a system tray, balloons are the window's own popup, and minimising keeps the window
    // on the taskbar.
    TTrayIcon::setSystemTrayDisabled(true);
    m_data = DataFolder();
    const QString error = m_sim.start(scenario());
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Router settings pointing at the simulator's TR-064 and monitor ports, with both own numbers
    // as MSN and incoming and outgoing calls on.
    WriteSettingsFile({u"UserName="_s + kUser, u"Url=127.0.0.1"_s,
                       u"Port="_s + QString::number(m_sim.ports().tr064),
                       u"Password="_s + EncodeFieldText(kPassword),
                       u"TCPIPPort="_s + QString::number(m_sim.ports().monitor), u"MSN=4711,4712"_s,
                       u"call_in=1"_s, u"call_Out=1"_s},
                      m_data + u"tapi.fritzbox.txt"_s);
    // The simulator's reverse-lookup page, with the markers of the built-in settings.
    MainSettings settings;
    settings.InetCaller.LookupURL =
        u"http://127.0.0.1:%1/reverse/[Number]"_s.arg(m_sim.ports().tr064);
    SaveMainSettings(settings, m_data + u"telquist.txt"_s);
    WriteWholeText(u"0301234567=<b>Praxis Dr. Sommer</b> & Partner<br>Berlin-Mitte"_s,
                   m_data + u"specialbook.txt"_s);
    // A wildcard entry, so spammerRaisesNoAlert's 09001234567 counts as spam.
    WriteWholeText(u"0900*"_s, m_data + u"spambook.txt"_s);
    const QDate today = QDate::currentDate();
    // Each past call gets a fresh upper-case 128-bit id as its key and is written as its own call
    // file, with 4711 as the own number.
    for (const PastCall &call : kPastCalls) {
        const QDateTime when(today.addDays(-call.daysBack), call.time);
        const QJsonObject record =
            MakeCallRecord(u"Call-"_s + QUuid::createUuid().toString(QUuid::Id128).toUpper(), when,
                           call.name, call.number, u"4711"_s);
        QVERIFY(WriteCallFile(m_data, record));
    }

    // The office suite's exchange service is looked for where this test says, and no suite
    // listens there (a suite or simulator of the machine must not answer).
    WriteWholeText(m_root.filePath(u"no-suite.sock"_s),
                   TempFolder() + QStringView(kExchangeServicesFile));

    // Records every message instead of showing a box, and answers a question with the next queued
    // answer, or false.
    TTelquistMainForm::messageHook = [this](const QString &text, bool question) {
        m_messages.append(text);
        return question && !m_answers.isEmpty() ? m_answers.takeFirst() : false;
    };
    // The web service stays on this machine during the test.
    TelquistCore::Options options;
    options.WebListenAddress = u"127.0.0.1"_s;
    m_core = std::make_unique<TelquistCore>(m_data, options);
    m_form = std::make_unique<TTelquistMainForm>(*m_core);
    // Attached before show, so a callsShown emitted while the window first appears is caught.
    QSignalSpy shown(m_form.get(), &TTelquistMainForm::callsShown);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), kWait);
    // The monitor must be connected before any case rings.
    QCOMPARE(m_sim.monitorClients(1), 1);
}

void TestMainWindow::init()
{
    m_messages.clear();
    m_answers.clear();
    // Several cases set this hook with captures of their own locals; clearing it means each case
    // starts without one.
    TDialProgress::answerHook = nullptr;
    m_form->EDNUM->clear();
}

void TestMainWindow::cleanupTestCase()
{
    TTelquistMainForm::messageHook = nullptr;
    m_form.reset();
    m_core.reset();
}

TTreeNode *TestMainWindow::rowOf(const QString &number) const
{
    for (TTreeNode *node : m_form->callView()->handler()->RowsInTreeOrder()) {
        const TDecodedData call = DecodeData(node->data().Data);
        // Date 0 marks a group row, such as a day heading, which has no number of its own.
        if (call.Date != 0 && call.Number == number)
            return node;
    }
    return nullptr;
}

bool TestMainWindow::ringReached(int id, const QString &caller)
{
    // The window's monitor reconnects by itself after a loss; wait for it before ringing.
    if (m_sim.monitorClients(1) != 1 && m_sim.monitorClients(1) != 1)
        return false;
    // The simulator answers with the number of monitor clients the call went to; one means the
    // window heard it.
    return m_sim.post(u"/call"_s, ring(id, caller)).value(u"clients").toInt() == 1;
}

QString TestMainWindow::currentFile() const
{
    return CallLogFolder(m_data) + QStringView(kCurrentCallsFile);
}

void TestMainWindow::startsWithTheCallLog()
{
    TViewCalls *view = m_form->callView();
    // Each past call counts once, and group rows are not counted.
    QCOMPARE(view->CallCount(), int(kPastCalls.size()));
    for (const PastCall &call : kPastCalls)
        QVERIFY2(rowOf(call.number), qPrintable(call.number));
    QCOMPARE(m_form->EDNUM->font().pixelSize(), 13);
    QVERIFY(m_form->EDNUM->font().bold());
    QCOMPARE(m_form->FFRITZANY->text(), u"Fritz"_s);
    QVERIFY(m_form->FHANGUPBtn->isHidden());
    QVERIFY(m_form->FlatButtonFilterOff->isHidden());
    QVERIFY(!m_form->FDIAL->isEnabled());
    // The window never gets smaller than 410 by 300; geometryKeepsOtherSections relies on the same
    // minimum.
    QVERIFY(m_form->minimumSize().width() >= 410 && m_form->minimumSize().height() >= 300);
    // The double blanks inside both tooltips are part of the expected texts.
    QCOMPARE(m_form->FTREE2EDIT->toolTip(), u"Nummer übernehmen und  kopieren"_s);
    QCOMPARE(m_form->HTMLabel1->toolTip(), u"Wahlwiederholung  Einstellen: Strg halten"_s);
}

void TestMainWindow::numberFieldKeepsPrintableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");

    // The rows pin down the accepted range: control characters and anything above code 128 (ü,
    // U+0081) disappear, code 128 itself stays, and blanks are trimmed only at the ends.
    QTest::newRow("line breaks and umlauts dropped") << u"0221\r\n98765ü4"_s << u"0221987654"_s;
    QTest::newRow("tabs dropped, blanks trimmed")
        << u" \t+49 221 987654\t "_s << u"+49 221 987654"_s;
    QTest::newRow("code 128 kept, 129 dropped") << u"12\u0080\u00813"_s << u"12\u00803"_s;
    QTest::newRow("nothing printable") << u"\r\n\x01"_s << QString();
}

void TestMainWindow::numberFieldKeepsPrintableText()
{
    QFETCH(QString, text);
    m_form->SetNumber(text, false);
    QTEST(m_form->EDNUM->text(), "field");
}

void TestMainWindow::typingFiltersAndEnablesDial_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("dialable");
    QTest::addColumn<QString>("filter");

    // The filter is the typed text, but a leading +49 is dropped entirely, so +49711765432 filters
    // by 711765432. Letters filter too, yet they make no dialable number.
    QTest::newRow("national number") << u"0711765432"_s << true << u"0711765432"_s;
    QTest::newRow("international number filters without its country code")
        << u"+49711765432"_s << true << u"711765432"_s;
    QTest::newRow("letters only") << u"Meier"_s << false << u"Meier"_s;
}

void TestMainWindow::typingFiltersAndEnablesDial()
{
    QFETCH(QString, typed);
    m_form->EDNUM->setFocus();
    QTest::keyClicks(m_form->EDNUM, typed);
    QCOMPARE(m_form->EDNUM->text(), typed);
    QTEST(m_form->FDIAL->isEnabled(), "dialable");
    QTEST(m_form->callView()->handler()->FilterText(), "filter");
    QVERIFY(m_form->FlatButtonFilterOff->isVisible());
    // The button sits inside the right end of the field.
    QCOMPARE(m_form->FlatButtonFilterOff->parentWidget(), m_form->EDNUM);
    QVERIFY(m_form->FlatButtonFilterOff->geometry().right() < m_form->EDNUM->width());
    QVERIFY(m_form->FlatButtonFilterOff->geometry().left() > m_form->EDNUM->width() / 2);

    // Emptying the field undoes everything: Dial is disabled, the filter is gone, the button is
    // hidden and the name label is empty.
    m_form->EDNUM->selectAll();
    QTest::keyClick(m_form->EDNUM, Qt::Key_Backspace);
    QVERIFY(!m_form->FDIAL->isEnabled());
    QCOMPARE(m_form->callView()->handler()->FilterText(), QString());
    QVERIFY(m_form->FlatButtonFilterOff->isHidden());
    QCOMPARE(m_form->nameHtml(), QString());
}

void TestMainWindow::enterAsksBeforeDialing()
{
    // Clears the simulator's record of dials, so the count below covers only this case.
    m_sim.reset();
    QStringList asked;
    // Plays the confirmation dialog's part: it records the number it was asked about and declines.
    TDialProgress::answerHook = [&](const QString &number) {
        asked.append(number);
        return false;
    };
    m_form->EDNUM->setFocus();
    QTest::keyClicks(m_form->EDNUM, u"0221 987654"_s);
    QTest::keyClick(m_form->EDNUM, Qt::Key_Return);
    // The question shows the number as typed, inner blank included.
    QCOMPARE(asked, QStringList{u"0221 987654"_s});
    // A dial would reach the simulator asynchronously, so 300 ms gives one time to show up before
    // the count is checked.
    QTest::qWait(300);
    QCOMPARE(m_sim.dials().size(), 0);
    // Declining leaves both the title and the status line as they were.
    QCOMPARE(m_form->windowTitle(), u"Telquist"_s);
    QCOMPARE(m_form->statusHtml(), TTelquistMainForm::LinkLine());

    // Enter with a field that holds no dialable number asks nothing.
    m_form->EDNUM->clear();
    QTest::keyClicks(m_form->EDNUM, u"abc"_s);
    QTest::keyClick(m_form->EDNUM, Qt::Key_Return);
    QCOMPARE(asked.size(), 1);
}

void TestMainWindow::dialReachesTheRouter()
{
    m_sim.reset();
    // Shorter intervals for the timers that restore the status line and hide the hang-up button;
    // the case sets them to 5000 and 10000 ms at its end.
    m_form->Timer1.setInterval(600);
    m_form->TimerHangupStop.setInterval(900);
    const int dialSounds = m_form->sounds().playCount(TSounds::Sound::Dial);
    TDialProgress::answerHook = [](const QString &) { return true; };
    QSignalSpy status(m_form.get(), &TTelquistMainForm::statusChanged);
    m_form->EDNUM->setFocus();
    QTest::keyClicks(m_form->EDNUM, u"+49 221 987654"_s);
    QTest::keyClick(m_form->EDNUM, Qt::Key_Return);

    // The number is normalised for dialing: +49 221 987654 becomes 0221987654 in the title, in the
    // recall list and in the simulator's dial.
    QCOMPARE(m_form->windowTitle(), u"Telquist  [0221987654]"_s);
    QCOMPARE(m_form->statusHtml(), u"Drücken Sie <b>jetzt</b> die Hörertaste länger als 2 "
                                   u"Sekunden <a href=\"HangUp\">Auflegen</a>"_s);
    QVERIFY(!m_form->FDIAL->isEnabled());
    QVERIFY(m_form->FHANGUPBtn->isVisible());
    // The hang-up button takes the dial button's place, right edges aligned.
    QCOMPARE(m_form->FHANGUPBtn->geometry().right(), m_form->FDIAL->geometry().right());
    QVERIFY(m_form->ProgressBar->isVisible());
    QCOMPARE(m_form->recallList().Entries.value(0), u"0221987654"_s);

    // Waits until the last recorded action is a dial, then checks that it carried the normalised
    // number.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_sim.dials().isEmpty() && m_sim.dials().last()[u"action"].toString() == u"dial", kWait);
    QCOMPARE(m_sim.dials().last()[u"number"].toString(), u"0221987654"_s);
    // Dialing finished: the button comes back.
    QTRY_VERIFY_WITH_TIMEOUT(m_form->FDIAL->isEnabled(), kWait);
    // Exactly one dial sound for the one dial.
    QCOMPARE(m_form->sounds().playCount(TSounds::Sound::Dial), dialSounds + 1);
    // The timers put the status line and the buttons back.
    QTRY_COMPARE_WITH_TIMEOUT(m_form->statusHtml(), TTelquistMainForm::LinkLine(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->FHANGUPBtn->isHidden(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->ProgressBar->isHidden(), 5000);
    QVERIFY(m_messages.isEmpty());
    m_form->Timer1.setInterval(5000);
    m_form->TimerHangupStop.setInterval(10000);
}

void TestMainWindow::hangUpReachesTheRouter()
{
    m_sim.reset();
    const int before = m_sim.dials().size();
    const int hangUpSounds = m_form->sounds().playCount(TSounds::Sound::HangUp);
    // The status line's HangUp link is what the user clicks; calling its handler sends a hangup
    // action to the simulator.
    m_form->HTMLabelAnchorClick(u"HangUp"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.dials().size() > before, kWait);
    QCOMPARE(m_sim.dials().last()[u"action"].toString(), u"hangup"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_form->sounds().playCount(TSounds::Sound::HangUp), hangUpSounds + 1,
                              kWait);
}

void TestMainWindow::routerFaultIsShown()
{
    m_sim.reset();
    // The simulator fails the next dial-number action, once, with code 606; the window must report
    // the failure through the message hook.
    QVERIFY(m_sim.command(
        u"/fault"_s, {{u"action"_s, u"X_AVM-DE_DialNumber"_s}, {u"code"_s, 606}, {u"count"_s, 1}}));
    TDialProgress::answerHook = [](const QString &) { return true; };
    QTest::keyClicks(m_form->EDNUM, u"0711765432"_s);
    QTest::keyClick(m_form->EDNUM, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!m_messages.isEmpty(), kWait);
    // The report starts with Fehler: and the name of the failing job, each followed by CR LF.
    QVERIFY2(m_messages.first().startsWith(u"Fehler:\r\nTDialNumberFritzBoxDataObj:\r\n"_s),
             qPrintable(m_messages.first()));
}

void TestMainWindow::redialMenuOffersTheDialedNumber()
{
    // Rebuilds the menu from the recall list. Entries are widget actions whose data holds the
    // caption HTML, and actions without that HTML are skipped.
    m_form->FillRedialMenu();
    QStringList captions;
    QWidgetAction *anna = nullptr;
    for (QAction *action : m_form->redialMenu()->actions()) {
        auto *item = qobject_cast<QWidgetAction *>(action);
        if (!item || action->data().toString().isEmpty())
            continue;
        captions.append(action->data().toString());
        if (action->data().toString().startsWith(u"<b>0221987654</b>"))
            anna = item;
    }
    QVERIFY2(anna, qPrintable(captions.join(u'|')));
    // The most recent dial first; every caption but the last ends in a rule.
    QCOMPARE(captions.first(), u"<b>0711765432</b> <br><font color=\"clnavy\" font>Bäckerei "
                               u"Köhler<hr>"_s);
    // The rule only separates entries, so the last caption has none.
    QVERIFY(!captions.last().endsWith(u"<hr>"_s));
    // Triggering an entry puts its number into the field and shows the caller's name.
    anna->trigger();
    QCOMPARE(m_form->EDNUM->text(), u"0221987654"_s);
    QVERIFY2(m_form->nameHtml().contains(u"Anna Schäfer"_s), qPrintable(m_form->nameHtml()));
}

void TestMainWindow::incomingCallAlerts_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // Three sources of a name: the simulator's reverse-lookup page, the special book, and none.
    // The balloon title is the number in every row.
    QTest::newRow("named by the reverse lookup")
        << u"08912345678"_s << u"08912345678"_s << u"Fahrschule Lindner"_s;
    // The special book's text loses its markup and is cut to 25 characters: 23 characters of the
    // plain name and two dots.
    QTest::newRow("special book name with markup, cut to 25")
        << u"0301234567"_s << u"0301234567"_s << u"Praxis Dr. Sommer & Par.."_s;
    QTest::newRow("nobody knows the caller")
        << u"017612398765"_s << u"017612398765"_s << u"Unbekannt"_s;
}

void TestMainWindow::incomingCallAlerts()
{
    QFETCH(QString, caller);
    QSignalSpy balloons(&m_form->trayIcon(), &TTrayIcon::balloonShown);
    // A static counter gives each row its own call id, starting at 21.
    static int id = 20;
    QVERIFY(ringReached(++id, caller));
    // The report may come while the simulator's answer is still awaited: count, do not wait.
    QTRY_VERIFY_WITH_TIMEOUT(!balloons.isEmpty(), kWait);
    QTEST(balloons.first().at(0).toString(), "title");
    QTEST(balloons.first().at(1).toString(), "text");
    // Without a notification area the balloon is our own popup.
    QVERIFY(m_form->trayIcon().popup() && m_form->trayIcon().popup()->isVisible());
    QCOMPARE(m_form->trayIcon().popup()->text(), balloons.first().at(1).toString());

    TTreeNode *row = rowOf(caller);
    QVERIFY(row);
    TCallListHandler *handler = m_form->callView()->handler();
    // The new call sits in today's group; it is selected and marked, and the blinking is on until
    // the user acts.
    QCOMPARE(row->parent(), handler->TodayRow());
    QCOMPARE(handler->SelectedKey(), row->data().Key);
    QVERIFY(handler->IsMarked(row));
    QVERIFY(TUserAction2::Instance().Blinking());
    // Any key of the user ends the blinking.
    QTest::keyClick(m_form->EDNUM, Qt::Key_Shift);
    QVERIFY(!TUserAction2::Instance().Blinking());
    QVERIFY(!handler->IsMarked(row));
    // Still one balloon: the report was not repeated meanwhile.
    QCOMPARE(balloons.size(), 1);
}

void TestMainWindow::spammerRaisesNoAlert()
{
    QSignalSpy balloons(&m_form->trayIcon(), &TTrayIcon::balloonShown);
    QVERIFY(ringReached(40, u"09001234567"_s));
    // With nothing to wait for, 1.5 s gives a wrongly raised balloon time to appear; the spam book
    // also keeps the call out of the list.
    QTest::qWait(1500);
    QVERIFY(balloons.isEmpty());
    QVERIFY(!rowOf(u"09001234567"_s));
}

void TestMainWindow::minimisedWindowComesUpOnACall()
{
    m_form->showMinimized();
    QTRY_VERIFY(m_form->isMinimized());
    // Without a notification area the window keeps its place on the taskbar.
    QTest::qWait(50);
    QVERIFY(!m_form->isHidden());
    QSignalSpy balloons(&m_form->trayIcon(), &TTrayIcon::balloonShown);
    QVERIFY(ringReached(45, u"0511334455"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!balloons.isEmpty(), kWait);
    // The ring restores the minimised window.
    QTRY_VERIFY(!m_form->isMinimized());
    QVERIFY(m_form->isVisible());
}

void TestMainWindow::sameEntriesFilter()
{
    TCallListHandler *handler = m_form->callView()->handler();
    TTreeNode *bakery = rowOf(u"0711765432"_s);
    QVERIFY(bakery);
    const QString key = bakery->data().Key;
    // Selecting the row first makes the same-entries filter take its number.
    handler->SelectByKey(key);
    m_form->FSAMEFILTER->click();
    QVERIFY(m_form->FSAMEFILTER->isChecked());
    QCOMPARE(handler->FilterText(), u"0711765432"_s);
    // Only group rows, where Date is 0, and rows with the selected number stay visible.
    for (TTreeNode *node : handler->VisibleRows()) {
        const TDecodedData call = DecodeData(node->data().Data);
        QVERIFY2(call.Date == 0 || call.Number == u"0711765432", qPrintable(node->data().Caption));
    }
    QVERIFY(!handler->IsRowHidden(bakery));
    QVERIFY(handler->IsRowHidden(rowOf(u"030399760"_s)));

    // Released: every row again, the remembered row selected.
    handler->SelectByKey(QString());
    m_form->FSAMEFILTER->click();
    QVERIFY(!m_form->FSAMEFILTER->isChecked());
    QCOMPARE(handler->FilterText(), QString());
    QCOMPARE(handler->SelectedKey(), key);
    QVERIFY(!handler->IsRowHidden(rowOf(u"030399760"_s)));
}

void TestMainWindow::filterOffButtonClearsTheFilter()
{
    QTest::keyClicks(m_form->EDNUM, u"0303"_s);
    TCallListHandler *handler = m_form->callView()->handler();
    QCOMPARE(handler->FilterText(), u"0303"_s);
    QVERIFY(m_form->FlatButtonFilterOff->isVisible());
    QTest::mouseClick(m_form->FlatButtonFilterOff, Qt::LeftButton);
    QCOMPARE(handler->FilterText(), QString());
    QVERIFY(m_form->FlatButtonFilterOff->isHidden());
    // The field keeps what was typed.
    QCOMPARE(m_form->EDNUM->text(), u"0303"_s);
}

void TestMainWindow::typeAheadFindsARow()
{
    TCallListHandler *handler = m_form->callView()->handler();
    // Nothing is selected, so the typed letters alone find the row.
    handler->SelectByKey(QString());
    handler->tree()->setFocus();
    // Typing into the tree searches the captions for rows that start with the typed letters.
    QTest::keyClicks(handler->tree(), u"Stra"_s);
    const auto selected = handler->SelectedNodeData();
    QVERIFY(selected);
    QVERIFY2(selected->Caption.contains(u"Straßenbau"_s), qPrintable(selected->Caption));
    // Escape leaves the search, so the letters do not carry into later keys on the tree.
    QTest::keyClick(handler->tree(), Qt::Key_Escape);
}

void TestMainWindow::wheelAnywhereMovesThroughTheList()
{
    TCallListHandler *handler = m_form->callView()->handler();
    const QList<TTreeNode *> rows = handler->VisibleRows();
    QVERIFY(rows.size() > 3);
    // Row 1 is selected, so one notch can move to row 2 and back.
    handler->SelectByKey(rows.at(1)->data().Key);
    // Over the status line, far from the list: one notch down, one row down.
    const QPointF at(m_form->HTMLabel->rect().center());
    // A delta of -120 is one notch towards the user, which moves the selection one row down; +120
    // moves it one row up.
    QWheelEvent down(at, m_form->HTMLabel->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(m_form->HTMLabel, &down);
    QCOMPARE(handler->SelectedKey(), rows.at(2)->data().Key);
    QWheelEvent up(at, m_form->HTMLabel->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(m_form->HTMLabel, &up);
    QCOMPARE(handler->SelectedKey(), rows.at(1)->data().Key);
}

void TestMainWindow::doubleClickOpensTheRedialMenu()
{
    QTest::mouseDClick(m_form->EDNUM, Qt::LeftButton);
    QTRY_VERIFY(m_form->redialMenu()->isVisible());
    // The menu opens under the field's bottom-left corner, 2 pixels below it.
    const QPoint below = m_form->EDNUM->mapToGlobal(QPoint(0, m_form->EDNUM->height() + 2));
    QCOMPARE(m_form->redialMenu()->pos(), below);
    m_form->redialMenu()->hide();
}

void TestMainWindow::ctrlClickOnTheNumberLinkEditsTheRedialList()
{
    TReCallList &list = m_core->RecallList();
    const QStringList before = list.Entries;
    QStringList shown;
    bool opened = false;
    // The editor is modal, so linkActivated does not return while it is open. A 5 ms timer polls
    // for the active modal widget from inside its loop, reads what it shows, replaces the text and
    // presses OK.
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(5);
    connect(poll.get(), &QTimer::timeout, this, [&] {
        auto *editor = qobject_cast<TSetupRecall *>(QApplication::activeModalWidget());
        if (!editor || !editor->isVisible())
            return;
        poll->stop();
        opened = true;
        shown = editor->Memo->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        // Blank lines are dropped and numbers are normalised: this text is stored as 0301234567
        // and 0221998877.
        editor->Memo->setPlainText(u"+49 30 1234567\n\n0221 998877\n"_s);
        editor->FOK->click();
    });
    poll->start();
    // Ctrl is held while the link fires, so the window opens the editor and not the redial menu.
    QTest::keyPress(m_form->windowHandle(), Qt::Key_Control, Qt::ControlModifier);
    Q_EMIT m_form->HTMLabel1->linkActivated(u"redial"_s);
    QTest::keyRelease(m_form->windowHandle(), Qt::Key_Control, Qt::NoModifier);
    QVERIFY(opened);
    QCOMPARE(shown, before);
    QVERIFY(!m_form->redialMenu()->isVisible());
    QCOMPARE(list.Entries, (QStringList{u"0301234567"_s, u"0221998877"_s}));
    QStringList stored;
    // The file holds the same entries, so OK saved them at once.
    ReadSettingsFile(TReCallList::FilePath(), stored);
    QCOMPARE(stored, list.Entries);
    // Puts the earlier list back in memory and on disk for the later cases.
    list.Entries = before;
    list.SaveList();
}

void TestMainWindow::takeOverCopiesTheNumber()
{
    TCallListHandler *handler = m_form->callView()->handler();
    handler->SelectByKey(rowOf(u"06221445566"_s)->data().Key);
    QTest::mouseClick(m_form->FTREE2EDIT, Qt::LeftButton);
    QCOMPARE(m_form->EDNUM->text(), u"06221445566"_s);
    QCOMPARE(QApplication::clipboard()->text(), u"06221445566"_s);
    // Taking a row over also shows the caller's name from that row.
    QVERIFY2(m_form->nameHtml().contains(u"Müller, Grete"_s), qPrintable(m_form->nameHtml()));
    // Taken over, not typed: the list is not filtered by it.
    QCOMPARE(handler->FilterText(), QString());
}

void TestMainWindow::dropOnTheNumberField()
{
    // Plain text with a trailing line break, and HTML with a name. The field gets the printable
    // plain text, 0711 765432, and the label gets the name without the number.
    std::unique_ptr<QMimeData> mime(TDragDropHelper::CreateMimeData(
        u"0711 765432\r\n"_s, u"<b>Bäckerei Köhler</b> 0711 765432"_s));
    const QPoint at = m_form->EDNUM->rect().center();
    // The drag enter is sent and must be accepted first, as in a real drag, before the drop.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, mime.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(m_form->EDNUM, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction | Qt::LinkAction, mime.get(), Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(m_form->EDNUM, &drop);
    QCOMPARE(m_form->EDNUM->text(), u"0711 765432"_s);
    QCOMPARE(m_form->nameHtml(), u"Bäckerei Köhler"_s);

    // A row dragged from the window's own list: the label shows its caller's name, not the row.
    TTreeNode *row = rowOf(u"06221445566"_s);
    QVERIFY(row);
    QString plain;
    QString html;
    // The list's own drag content for the row, which includes more than the number.
    m_form->callView()->handler()->GetDragContent(row->data(), plain, html);
    std::unique_ptr<QMimeData> dragged(TDragDropHelper::CreateMimeData(plain, html));
    QDragEnterEvent rowEnter(at, Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_form->EDNUM, &rowEnter);
    QDropEvent rowDrop(at, Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_form->EDNUM, &rowDrop);
    QCOMPARE(m_form->EDNUM->text(), u"06221445566"_s);
    QCOMPARE(m_form->nameHtml(), u"Müller, Grete"_s);
}

void TestMainWindow::ctrlDeleteAsksThenDeletes()
{
    TCallListHandler *handler = m_form->callView()->handler();
    TTreeNode *row = rowOf(u"030399760"_s);
    QVERIFY(row);
    const QString key = row->data().Key;
    handler->SelectByKey(key);
    handler->tree()->setFocus();

    // The first question is answered no. The message names the number, the caller and the row key
    // in brackets, and the row stays.
    m_answers = {false};
    QTest::keyClick(handler->tree(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.first().startsWith(u"030399760\r\nStraßenbau Groß\r\n"_s),
             qPrintable(m_messages.first()));
    QVERIFY(m_messages.first().endsWith(u"\r\n["_s + key + u"]\r\nAnruf löschen?"_s));
    QVERIFY(rowOf(u"030399760"_s));

    // Delete alone (without Ctrl) is no command of the window.
    QTest::keyClick(handler->tree(), Qt::Key_Delete);
    QCOMPARE(m_messages.size(), 1);

    m_answers = {true};
    // callsShown follows the new read of the list, and only then is the deleted row gone.
    QSignalSpy shown(m_form.get(), &TTelquistMainForm::callsShown);
    QTest::keyClick(handler->tree(), Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(shown.wait(kWait));
    QVERIFY(!rowOf(u"030399760"_s));
    // Reading the current-calls file back shows that no record with the row's MSGUID remains, so
    // the delete reached the file and not only the view.
    TVirtualDataSet table;
    OpenCallTable(table);
    table.LoadDataFile(currentFile());
    for (table.First(); !table.Eof(); table.Next())
        QVERIFY(table.FieldByName(u"MSGUID").AsString() != key);
    // Two questions in all, one for each Ctrl+Delete.
    QCOMPARE(m_messages.size(), 2);
}

void TestMainWindow::routerMenuAndSettings()
{
    // "Ausgehende Rufe": the router's outgoing calls in their window, busy cursor meanwhile.
    QVERIFY(m_sim.command(u"/calllist"_s,
                          {{u"calls"_s, QJsonArray{QJsonObject{{u"type"_s, 3},
                                                               {u"remote"_s, u"0221555111"_s},
                                                               {u"ago_minutes"_s, 3},
                                                               {u"duration"_s, 95}},
                                                   QJsonObject{{u"type"_s, 3},
                                                               {u"remote"_s, u"0711222333"_s},
                                                               {u"ago_minutes"_s, 1500}},
                                                   QJsonObject{{u"type"_s, 3},
                                                               {u"remote"_s, u"0711999"_s},
                                                               {u"date"_s, u"gestern"_s},
                                                               {u"id"_s, 77}}}}}));
    // Three outgoing calls of type 3. The third has the unreadable date gestern, so two rows
    // remain, and the status line names the skipped id 77 with its date.
    m_form->RouterMenuClick(1);
    // The busy cursor is set at once and removed once the outgoing-calls window exists.
    QVERIFY(QApplication::overrideCursor());
    QTRY_VERIFY_WITH_TIMEOUT(TViewOutCalls::Instance(), kWait);
    QVERIFY(!QApplication::overrideCursor());
    TViewOutCalls *outgoing = TViewOutCalls::Instance();
    QCOMPARE(outgoing->handler()->CallCount(), 2);
    QCOMPARE(m_form->statusHtml(), u"Anrufe mit unlesbarem Datum übersprungen: 77 gestern"_s);
    // The outgoing-calls window is 70 percent as wide as the main window and as tall.
    QCOMPARE(outgoing->width(), qRound(m_form->width() * 0.7));
    QCOMPARE(outgoing->height(), m_form->height());
    // Keys 1 and 2 are the two remaining calls. Whichever exists is selected, and Return copies
    // its number into the field.
    outgoing->handler()->SelectByKey(outgoing->handler()->FindByKey(u"1"_s) ? u"1"_s : u"2"_s);
    QTest::keyClick(outgoing->handler()->tree(), Qt::Key_Return);
    QVERIFY(m_form->EDNUM->text() == u"0221555111"_s || m_form->EDNUM->text() == u"0711222333"_s);
    outgoing->close();
    // Empties the simulator's call list, so later reads find no calls.
    QVERIFY(m_sim.command(u"/calllist"_s, {{u"calls"_s, QJsonArray{}}}));

    // "Telefonbücher" before the router's phone books were ever read.
    QFile::remove(m_data + u"Setup/fritzbookadress.file"_s);
    QStringList bookMessages;
    // Book messages are collected instead of shown. Without the books file, the first read reports
    // that none has been read yet.
    TViewBooks::messageHook = [&bookMessages](const QString &text) { bookMessages << text; };
    m_form->RouterMenuClick(2);
    QTRY_COMPARE_WITH_TIMEOUT(
        bookMessages, QStringList{u"Noch keine Telefonbücher aus der Fritz!Box gelesen"_s}, kWait);
    QVERIFY(TViewBooks::Instance());
    TViewBooks::Instance()->close();
    TViewBooks::messageHook = nullptr;
    QVERIFY(m_messages.isEmpty());

    // "Einstellen" opens the settings with the window's device; the setup stays complete.
    QStringList devices;
    // The settings dialog is never shown. The hook records each device's class name and check
    // state from the device tree and returns Rejected.
    TTelquistMainForm::dialogHook = [&devices](QDialog &dialog) {
        if (auto *settings = qobject_cast<TSetupMainFrm *>(&dialog)) {
            for (int i = 0; i < settings->DeviceTree->topLevelItemCount(); ++i) {
                const QTreeWidgetItem *row = settings->DeviceTree->topLevelItem(i);
                devices.append(row->data(0, TSetupMainFrm::kClassNameRole).toString() + u" "_s +
                               QString::number(row->checkState(0)));
            }
        }
        return int(QDialog::Rejected);
    };
    // Closing the settings runs the update at once (books, re-identification); the later cases
    // ring into a program that has finished it.
    QSignalSpy updated(&m_core->Resolver(), &TCallResolver::updateFinished);
    m_form->HTMLabelAnchorClick(u"setup"_s);
    TTelquistMainForm::dialogHook = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(!updated.isEmpty(), kWait);
    // Only the router device is checked (2 is Qt::Checked); both telephony devices are unchecked.
    QCOMPARE(devices,
             (QStringList{u"TFritzBoxDevice 2"_s, u"TTAPI3Device1 0"_s, u"TTAPI3Device2 0"_s}));
    QVERIFY(m_messages.isEmpty());
    // The router menu still has its two entries after the settings closed.
    const QList<QAction *> router = m_form->routerMenu()->actions();
    QCOMPARE(router.size(), 2);
    QCOMPARE(router.at(0)->text(), u"Ausgehende Rufe"_s);
    QCOMPARE(router.at(1)->text(), u"Telefonbücher"_s);
}

void TestMainWindow::systemEntries()
{
    // System entries are looked up by id: 874 quits, 878 counts calls, 880 gives the uptime, 876
    // the version, and 881 the office suite's state.
    QCOMPARE(m_form->systemEntry(874)->text(), u"Telquist beenden\tAlt F4"_s);
    // The call count is written with the German locale's number format.
    QCOMPARE(m_form->systemEntry(878)->text(),
             GermanLocale().toString(m_form->callView()->CallCount()) + u" Anrufe"_s);
    QVERIFY(m_form->systemEntry(880)->text().startsWith(u"Läuft seit "_s));
    QVERIFY(m_form->systemEntry(876)->text().startsWith(u"Telquist Version: "_s));
    // No office suite runs here.
    QTRY_COMPARE_WITH_TIMEOUT(m_form->systemEntry(881)->text(), u"Dorvalis läuft nicht!"_s, kWait);
    QSignalSpy balloons(&m_form->trayIcon(), &TTrayIcon::balloonShown);
    // Triggering the call-count entry shows its own text as a balloon.
    m_form->systemEntry(878)->trigger();
    QCOMPARE(balloons.size(), 1);
    QCOMPARE(balloons.first().at(0).toString(), u"TAPI Dorvalis"_s);
    QCOMPARE(balloons.first().at(1).toString(), m_form->systemEntry(878)->text());
    // The same entries are the tray icon's menu and the window's context menu.
    QCOMPARE(m_form->systemMenu()->actions().first()->data().toInt(), 874);
}

void TestMainWindow::officeSuiteRequests()
{
    // A stand-in for the suite's exchange service on a socket of this test.
    QLocalServer suite;
    // The services file in the temporary folder names the socket the window connects to. It is
    // pointed at this server here and back at no-suite.sock at the end.
    const QString path = m_root.filePath(u"exchange.sock"_s);
    QVERIFY(suite.listen(path));
    const QString services = TempFolder() + QStringView(kExchangeServicesFile);
    WriteWholeText(path, services);
    QList<TOfficeMessage> requests;
    connect(&suite, &QLocalServer::newConnection, this, [&] {
        // Each connection gets its own buffer. A message is a 4-byte little-endian length followed
        // by the encoded body, and it is decoded only once complete.
        while (QLocalSocket *socket = suite.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [&requests, socket, buffer] {
                buffer->append(socket->readAll());
                if (buffer->size() < 4)
                    return;
                const quint32 length = qFromLittleEndian<quint32>(buffer->constData());
                if (buffer->size() < 4 + qsizetype(length))
                    return;
                const auto message = TOfficeMessage::decode(QByteArrayView(*buffer).sliced(4));
                buffer->clear();
                if (!message)
                    return;
                requests.append(*message);
                // Only requests marked SYNC get an answer, a DATA text whose second
                // comma-separated field is the version.
                if (message->boolean(u"SYNC"_s)) {
                    TOfficeMessage reply;
                    reply.setText(u"DATA"_s, u"Dorvalis,9.1.2,Netzwerk"_s);
                    socket->write(reply.encode());
                    socket->flush();
                }
            });
        }
    });
    // Collects the DATA text of every recorded request with the given COMMAND, in order of
    // arrival.
    auto requestsOf = [&](const QString &command) {
        QStringList data;
        for (const TOfficeMessage &message : std::as_const(requests)) {
            if (message.text(u"COMMAND"_s) == command)
                data.append(message.text(u"DATA"_s));
        }
        return data;
    };

    // The address button asks the suite for the selected caller.
    TCallListHandler *handler = m_form->callView()->handler();
    handler->SelectByKey(rowOf(u"0221987654"_s)->data().Key);
    QTest::mouseClick(m_form->PngSpeedButton1, Qt::LeftButton);
    // The request filters on the IX field containing the number and asks the suite to go to that
    // address.
    QTRY_COMPARE_WITH_TIMEOUT(requestsOf(u"QUERYADRESS"_s),
                              QStringList{u"filter=contains (IX, '0221987654')\r\ngotoadress=1"_s},
                              kWait);

    // After the next read of the call log the menu shows the suite's version.
    m_form->ReloadCalls();
    QTRY_COMPARE_WITH_TIMEOUT(m_form->systemEntry(881)->text(), u"Dorvalis Version: 9.1.2"_s,
                              kWait);

    // An incoming call opens the caller's address once, on the final report.
    QSignalSpy balloons(&m_form->trayIcon(), &TTrayIcon::balloonShown);
    QVERIFY(ringReached(50, u"06221445566"_s));
    // The report may come while the simulator's answer is still awaited: count, do not wait.
    QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 1, kWait);
    // The second QUERYADRESS belongs to the call; the first came from the button.
    QTRY_VERIFY_WITH_TIMEOUT(requestsOf(u"QUERYADRESS"_s).size() == 2, kWait);
    QCOMPARE(requestsOf(u"QUERYADRESS"_s).last(),
             u"filter=contains (IX, '06221445566')\r\ngotoadress=1"_s);

    // Switched off in the settings: no request.
    MainSettings settings = LoadMainSettings(m_data + u"telquist.txt"_s);
    settings.AutoGoDorvalisAdress = false;
    SaveMainSettings(settings, m_data + u"telquist.txt"_s);
    QVERIFY(ringReached(51, u"0511334455"_s));
    QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 2, kWait);
    // With nothing to wait for, half a second lets an unwanted request arrive before the count is
    // checked.
    QTest::qWait(500);
    QCOMPARE(requestsOf(u"QUERYADRESS"_s).size(), 2);

    settings.AutoGoDorvalisAdress = true;
    SaveMainSettings(settings, m_data + u"telquist.txt"_s);
    // Restores the setting and points the services file back at the unused socket for the later
    // cases.
    WriteWholeText(m_root.filePath(u"no-suite.sock"_s), services);
}

void TestMainWindow::geometryKeepsOtherSections()
{
    const QString file = m_data + u"UserMode.INI"_s;
    // Only [MODE] belongs to the window. The same key under [OTHER] and the foreign Something.Else
    // must survive SaveGeometry unchanged.
    WriteSettingsFile({u"[OTHER]"_s, u"TTelquistMainForm.Width=1"_s, u"[MODE]"_s,
                       u"TTelquistMainForm.Width=640"_s, u"TTelquistMainForm.Height=480"_s,
                       u"TTelquistMainForm.Left=30"_s, u"TTelquistMainForm.Top=40"_s,
                       u"TTelquistMainForm.MontorNum=0"_s, u"Something.Else=7"_s},
                      file);
    m_form->RestoreGeometry();
    QCOMPARE(m_form->pos(), QPoint(30, 40));
    QCOMPARE(m_form->size(), QSize(640, 480));
    m_form->resize(500, 350);
    m_form->move(50, 60);
    m_form->SaveGeometry();
    QStringList lines;
    ReadSettingsFile(file, lines);
    QCOMPARE(lines,
             QStringList({u"[OTHER]"_s, u"TTelquistMainForm.Width=1"_s, u"[MODE]"_s,
                          u"TTelquistMainForm.Width=500"_s, u"TTelquistMainForm.Height=350"_s,
                          u"TTelquistMainForm.Left=50"_s, u"TTelquistMainForm.Top=60"_s,
                          u"TTelquistMainForm.MontorNum=0"_s, u"Something.Else=7"_s}));
    // Smaller than the window can be: the minimum size wins.
    WriteSettingsFile({u"[MODE]"_s, u"TTelquistMainForm.Width=100"_s,
                       u"TTelquistMainForm.Height=50"_s, u"TTelquistMainForm.Left=10"_s,
                       u"TTelquistMainForm.Top=10"_s},
                      file);
    m_form->RestoreGeometry();
    // 100 by 50 is raised to the 410 by 300 minimum.
    QCOMPARE(m_form->size(), QSize(410, 300));
}

void TestMainWindow::secondStartHandsTheNumberOver()
{
    // A unique lock name, so no other running copy of the program shares this case's instance.
    const QString lock = u"[tst-main-window-"_s + QUuid::createUuid().toString(QUuid::Id128);
    // This process holds the instance, and text handed over by a second start goes to
    // TextFromOutside.
    const auto first = platform::createSingleInstance(lock);
    QVERIFY(first->isPrimary());
    connect(first.get(), &platform::ISingleInstance::textReceived, m_form.get(),
            &TTelquistMainForm::TextFromOutside);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TELQUIST_INSTANCE_NAME"_s, lock);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    // The second program runs offscreen under the same lock name, hands over its number argument,
    // and must exit normally with code 0.
    second.start(QStringLiteral(TELQUIST_GUI_PATH), {u"0711765432"_s});
    QVERIFY(second.waitForStarted(kWait));
    // The first instance answers on this thread: keep the events flowing while waiting.
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, kWait);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QCOMPARE(m_form->EDNUM->text(), u"0711765432"_s);
    QVERIFY2(m_form->nameHtml().contains(u"Bäckerei Köhler"_s), qPrintable(m_form->nameHtml()));
    QVERIFY(m_form->FDIAL->isEnabled());
    // A top-level window named flashWindow flashes the field; it has the field's size and an
    // opacity of 100 of 255.
    bool flashed = false;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == u"flashWindow" && window->isVisible()) {
            flashed = true;
            QCOMPARE(window->size(), m_form->EDNUM->size());
            QCOMPARE(window->windowOpacity(), 100.0 / 255.0);
        }
    }
    QVERIFY(flashed);
}

void TestMainWindow::hotKeyFollowsTheStoredKey()
{
    THotKeyClipBrd &hotKey = m_form->hotKey();
    // No hot key is registered before one is chosen.
    QVERIFY(!hotKey.Registered());
    // The user sets a key in the hotkey dialog while the settings dialog is open; the window
    // takes it up when the settings dialog closes.
    const auto chooseKey = [](const QString &text) {
        return [text](QDialog &) {
            THotKeySetup hotKeyDialog;
            hotKeyDialog.ComboBox1->setCurrentText(text);
            hotKeyDialog.Reg->click();
            hotKeyDialog.reject();
            return int(QDialog::Rejected);
        };
    };
    TTelquistMainForm::dialogHook = chooseKey(u"Shift+F7"_s);
    // Closing the settings runs the update at once; the cases after this one ring into a
    // program that has finished it.
    QSignalSpy updated(&m_core->Resolver(), &TCallResolver::updateFinished);
    m_form->HTMLabelAnchorClick(u"setup"_s);
    TTelquistMainForm::dialogHook = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(!updated.isEmpty(), kWait);
    QVERIFY(hotKey.Registered());
    QCOMPARE(hotKey.Chord(), (THotKeyChord{Qt::ShiftModifier, Qt::Key_F7}));

    // Kein Key means no key, and choosing it removes the registration.
    TTelquistMainForm::dialogHook = chooseKey(u"Kein Key"_s);
    updated.clear();
    m_form->HTMLabelAnchorClick(u"setup"_s);
    TTelquistMainForm::dialogHook = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(!updated.isEmpty(), kWait);
    QVERIFY(!hotKey.Registered());
    // The same holds for the window's own re-registration.
    QFile file(THotKeyClipBrd::KeyFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Alt+Strg+F3");
    file.close();
    // Re-registration reads the key file, so the chord follows what was written there.
    m_form->ReRegisterHotKey();
    QCOMPARE(hotKey.Chord(), (THotKeyChord{Qt::AltModifier, Qt::Key_F3}));
}

void TestMainWindow::hotKeyTextReachesTheField()
{
    const auto &onText = m_form->hotKey().OnText;
    QVERIFY(onText);
    // A marked text of any length: the window takes its first 1000 characters, then keeps the
    // printable ones.
    onText(u"0711765432\n"_s + QString(2000, u'9'));
    QCOMPARE(m_form->EDNUM->text(), u"0711765432"_s + QString(989, u'9'));
    QVERIFY(m_form->isVisible());

    // The field holds another number first; the marked text replaces it, is trimmed, and brings
    // its own name.
    m_form->SetNumber(u"0221987654"_s, true);
    onText(u"  0711765432 "_s);
    QCOMPARE(m_form->EDNUM->text(), u"0711765432"_s);
    QVERIFY2(m_form->nameHtml().contains(u"Bäckerei Köhler"_s), qPrintable(m_form->nameHtml()));
    // Nothing marked: the field stays as it was.
    onText(QString());
    QCOMPARE(m_form->EDNUM->text(), u"0711765432"_s);
}

void TestMainWindow::titlesAreTheProgramsOwn()
{
    // Qt appends an application display name to every window title ("Bestätigen — Telquist");
    // the program sets none, so the display name follows the application name.
    const QString name = QCoreApplication::applicationName();
    QCOMPARE(name, u"Telquist"_s);
    QCoreApplication::setApplicationName(u"Probe"_s);
    const QString shown = QGuiApplication::applicationDisplayName();
    // The name is restored at once, so later windows keep Telquist in their titles.
    QCoreApplication::setApplicationName(name);
    QCOMPARE(shown, u"Probe"_s);

    // The program's own box takes the application name as its title, and the dial confirmation
    // uses Bestätigen.
    TFSB_BOX box(TFSB_BOX::Form::Message, u"Text"_s, {}, {}, m_form.get());
    QCOMPARE(box.windowTitle(), u"Telquist"_s);
    TDialProgress confirmation(m_form.get());
    QCOMPARE(confirmation.windowTitle(), u"Bestätigen"_s);
}

void TestMainWindow::qtTextsAreGerman()
{
    // Qt's own texts: the standard buttons of its boxes and dialogs …
    QMessageBox question(QMessageBox::Question, u"Telquist"_s, u"Anruf löschen?"_s,
                         QMessageBox::Yes | QMessageBox::No, m_form.get());
    // The mnemonic's & is removed before comparing, wherever the translation places it.
    QCOMPARE(question.button(QMessageBox::Yes)->text().remove(u'&'), u"Ja"_s);
    QCOMPARE(question.button(QMessageBox::No)->text().remove(u'&'), u"Nein"_s);
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                             QDialogButtonBox::Close);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text().remove(u'&'), u"Abbrechen"_s);
    QCOMPARE(buttons.button(QDialogButtonBox::Close)->text().remove(u'&'), u"Schließen"_s);

    // … and the number field's context menu.
    std::unique_ptr<QMenu> menu(m_form->EDNUM->createStandardContextMenu());
    QStringList entries;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries.append(action->text().section(u'\t', 0, 0).remove(u'&'));
    }
    QCOMPARE(entries,
             (QStringList{u"Rückgängig"_s, u"Wiederherstellen"_s, u"Ausschneiden"_s, u"Kopieren"_s,
                          u"Einfügen"_s, u"Löschen"_s, u"Alles auswählen"_s}));
}

void TestMainWindow::clickOnARedialEntryDials()
{
    m_sim.reset();
    TReCallList &list = m_core->RecallList();
    const QStringList before = list.Entries;
    // A fixed recall list makes the menu's entries known; the earlier list is put back at the end.
    list.Entries = {u"0711765432"_s, u"0221987654"_s, u"030399760"_s};
    TRedialMenu *menu = m_form->redialMenu();
    // Finds the label of the entry whose caption starts with the number in bold.
    const auto entryOf = [menu](const QString &number) -> QLabel * {
        for (QAction *action : menu->actions()) {
            if (action->data().toString().startsWith(u"<b>"_s + number + u"</b>"))
                return menu->entryLabel(action);
        }
        return nullptr;
    };

    // A click on an entry takes its number and closes the menu.
    m_form->PopupRedialMenu();
    QTRY_VERIFY(menu->isVisible());
    QLabel *anna = entryOf(u"0221987654"_s);
    QVERIFY(anna);
    // Moving first makes the entry active, as hovering does before a real click.
    QTest::mouseMove(anna);
    QTest::mouseClick(anna, Qt::LeftButton);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(m_form->EDNUM->text(), u"0221987654"_s);
    QCOMPARE(m_form->nameHtml(), u"Anna Schäfer"_s);
    // Enter dials it, after the question.
    QStringList asked;
    TDialProgress::answerHook = [&asked](const QString &number) {
        asked.append(number);
        return true;
    };
    QTest::keyClick(m_form->EDNUM, Qt::Key_Return);
    QCOMPARE(asked, QStringList{u"0221987654"_s});
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_sim.dials().isEmpty() && m_sim.dials().last()[u"action"].toString() == u"dial", kWait);
    QCOMPARE(m_sim.dials().last()[u"number"].toString(), u"0221987654"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->FDIAL->isEnabled(), kWait);

    // The mouse and the keyboard share one highlight: Enter takes the entry under the mouse.
    list.Entries = {u"0711765432"_s, u"0221987654"_s, u"030399760"_s};
    m_form->PopupRedialMenu();
    QTRY_VERIFY(menu->isVisible());
    QLabel *works = entryOf(u"030399760"_s);
    QVERIFY(works);
    QTest::mouseMove(works);
    // Hovering makes the entry the menu's active action; its label carries the highlighted
    // property, and the others do not.
    QTRY_COMPARE(menu->entryLabel(menu->activeAction()), works);
    QVERIFY(works->property("highlighted").toBool());
    QVERIFY(!entryOf(u"0711765432"_s)->property("highlighted").toBool());
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(m_form->EDNUM->text(), u"030399760"_s);

    list.Entries = before;
    list.SaveList();
}

void TestMainWindow::redialMenuBannerRunsDownTheSide()
{
    TRedialMenu *menu = m_form->redialMenu();
    m_form->PopupRedialMenu();
    QTRY_VERIFY(menu->isVisible());
    QList<QLabel *> entries;
    for (QAction *action : menu->actions()) {
        if (QLabel *entry = menu->entryLabel(action))
            entries.append(entry);
    }
    QVERIFY(!entries.isEmpty());
    // The banner fills the left edge from top to bottom; every entry starts right of it.
    for (const QLabel *entry : std::as_const(entries))
        QVERIFY2(entry->x() >= TRedialMenu::kBannerWidth, qPrintable(QString::number(entry->x())));
    const QImage face = menu->grab().toImage();
    // The banner colour, sampled 4 pixels in from the left at one eighth, one half and seven
    // eighths of the height.
    const QColor banner(0x1F, 0x4E, 0x8C);
    for (const int y : {face.height() / 8, face.height() / 2, face.height() * 7 / 8})
        QCOMPARE(QColor(face.pixel(4, y)), banner);
    // Nothing of it runs across the top.
    QVERIFY(QColor(face.pixel(face.width() - 6, 3)) != banner);
    menu->hide();

    // With a single entry the menu is still tall enough for the whole banner text.
    TReCallList &list = m_core->RecallList();
    const QStringList before = list.Entries;
    list.Entries = {u"0711765432"_s};
    m_form->PopupRedialMenu();
    QTRY_VERIFY(menu->isVisible());
    QFont bold = menu->font();
    bold.setBold(true);
    // The menu must be taller than the bold width of Wahlwiederholung, so the banner text running
    // down the side fits even with one entry.
    QVERIFY(menu->height() > QFontMetrics(bold).horizontalAdvance(u"Wahlwiederholung"_s));
    menu->hide();
    // Only the list in memory changed, so only that is restored.
    list.Entries = before;
}

void TestMainWindow::geometryStaysPutOverRestarts()
{
    const QString file = m_data + u"UserMode.INI"_s;
    WriteSettingsFile({u"[MODE]"_s, u"TTelquistMainForm.Width=600"_s,
                       u"TTelquistMainForm.Height=420"_s, u"TTelquistMainForm.Left=5"_s,
                       u"TTelquistMainForm.Top=24"_s, u"TTelquistMainForm.MontorNum=0"_s},
                      file);
    // The file as first written is the reference that every start must write back unchanged.
    const QStringList first = [&file] {
        QStringList lines;
        ReadSettingsFile(file, lines);
        return lines;
    }();
    // Three starts: the place read, the window shown there, the place written back.
    for (int start = 1; start <= 3; ++start) {
        // Hidden first, so RestoreGeometry places a window that is not shown, as at a start.
        m_form->hide();
        m_form->RestoreGeometry();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        // Left and Top are the whole window's place, its frame included.
        QCOMPARE(m_form->frameGeometry().topLeft(), QPoint(5, 24));
        QCOMPARE(m_form->size(), QSize(600, 420));
        m_form->SaveGeometry();
        QStringList lines;
        ReadSettingsFile(file, lines);
        QCOMPARE(lines, first);
    }
}

void TestMainWindow::closeButtonPutsTheWindowAway()
{
    QSignalSpy ended(m_form.get(), &TTelquistMainForm::ended);
    // A size not used before, so the saved file proves that the close request wrote it.
    m_form->resize(610, 430);
    // What the title bar's close button sends: the window goes (here, without a notification
    // area, to the taskbar), the program stays.
    QVERIFY(!m_form->windowHandle()->close());
    QTRY_VERIFY(m_form->isMinimized());
    // Runs pending events, so an ended signal emitted late would still be caught.
    QCoreApplication::processEvents();
    QVERIFY(ended.isEmpty());
    QStringList lines;
    ReadSettingsFile(m_data + u"UserMode.INI"_s, lines);
    QVERIFY2(lines.contains(u"TTelquistMainForm.Width=610"_s), qPrintable(lines.join(u'|')));
    // A call still finds it and brings it back.
    QSignalSpy balloons(&m_form->trayIcon(), &TTrayIcon::balloonShown);
    QVERIFY(ringReached(60, u"0511334455"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!balloons.isEmpty(), kWait);
    QTRY_VERIFY(!m_form->isMinimized());
    QVERIFY(ended.isEmpty());
}

void TestMainWindow::unreachableRouterMakesOneBox()
{
    // The router's TR-064 port answers no more: the question for the security port and the
    // import of missed calls fail at once, for one cause.
    const QString settings = m_data + u"tapi.fritzbox.txt"_s;
    QStringList lines;
    ReadSettingsFile(settings, lines);
    QStringList broken = lines;
    // A port with nothing listening replaces the TR-064 port, so the security-port request and the
    // call-list import both fail.
    const int closed = closedPort();
    QVERIFY(closed > 0);
    WriteKey(broken, u"Port"_s, QString::number(closed));
    WriteSettingsFile(broken, settings);
    TCallResolver &resolver = m_core->Resolver();
    // ReloadDevices takes up the broken port, and ReloadCalls starts the import that fails.
    resolver.ReloadDevices();
    m_form->ReloadCalls();
    QTRY_COMPARE_WITH_TIMEOUT(m_form->runner().Pending(), 0, kWait);
    // The extra wait after the jobs end lets both failures reach the window before the good
    // settings return.
    QTest::qWait(600);
    WriteSettingsFile(lines, settings);
    resolver.ReloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(m_form->runner().Pending(), 0, kWait);

    // Two failures of one cause give a single message.
    QCOMPARE(m_messages.size(), 1);
    const QString message = m_messages.first();
    const QString advice = u"Die Fritz!Box unter 127.0.0.1 antwortet nicht. Ist sie eingeschaltet "
                           u"und die Adresse richtig?"_s;
    QVERIFY2(message.startsWith(advice + u"\r\n"_s), qPrintable(message));
    // The technical account of both failures is kept for the box's details.
    QVERIFY2(message.contains(u"Fehler:\r\nTGetSecurityPortFritzBoxDataObj:\r\n"_s),
             qPrintable(message));
    QVERIFY2(message.contains(u"Fehler:\r\nTGetCallListFritzBoxDataObjEx:\r\n"_s),
             qPrintable(message));

    // The real box: the advice on top, the details behind "Details".
    m_messages.clear();
    // Without the hook the real box appears, and whenShown handles it from inside its event loop.
    TTelquistMainForm::messageHook = nullptr;
    QString shownText;
    QString shownDetails;
    bool detailsHidden = false;
    auto answer = whenShown([&](TFSB_BOX &box) {
        shownText = box.textLabel()->text();
        detailsHidden = box.detailsField() && !box.detailsField()->isVisible();
        box.detailsButton()->click();
        shownDetails = box.detailsField()->isVisible() ? box.detailsField()->toPlainText() : u""_s;
        box.accept();
    });
    // Two errors with the same advice in a row: the box shows the advice once, and its details
    // join both accounts with a blank line, line breaks as plain newlines.
    Q_EMIT resolver.deviceError(advice, u"Fehler:\r\nTGetSecurityPortFritzBoxDataObj:\r\nA"_s);
    Q_EMIT resolver.deviceError(advice, u"Fehler:\r\nTGetSecurityPortFritzBoxDataObj:\r\nB"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!shownText.isEmpty(), kWait);
    // The hook is put back for the cases that follow.
    TTelquistMainForm::messageHook = [this](const QString &text, bool question) {
        m_messages.append(text);
        return question && !m_answers.isEmpty() ? m_answers.takeFirst() : false;
    };
    QCOMPARE(shownText, advice);
    QVERIFY(detailsHidden);
    QCOMPARE(shownDetails,
             u"Fehler:\r\nTGetSecurityPortFritzBoxDataObj:\r\nA\n\n"
             u"Fehler:\r\nTGetSecurityPortFritzBoxDataObj:\r\nB"_s.replace(u"\r\n"_s, u"\n"_s));
}

void TestMainWindow::monitorLossIsShown()
{
    QVERIFY(m_form->watching());
    QVERIFY(m_form->MonitorState->isHidden());
    QCOMPARE(m_form->trayIcon().toolTip(), u"Telquist"_s);
    // The simulator stops listening for the monitor, which drops the window's connection.
    QVERIFY(m_sim.command(u"/monitor/listen"_s, {{u"on"_s, false}}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->watching(), kWait);
    QVERIFY(m_form->MonitorState->isVisible());
    // The state line shows either a countdown in whole seconds or that a new attempt is running.
    static const QRegularExpression line(
        u"^Anrufmonitor getrennt – neuer Versuch (in [1-9][0-9]* s|läuft)$"_s);
    QVERIFY2(line.match(m_form->MonitorState->text()).hasMatch(),
             qPrintable(m_form->MonitorState->text()));
    QCOMPARE(m_form->trayIcon().toolTip(), u"Telquist\n"_s + m_form->MonitorState->text());
    // Tray image 2 while the monitor is lost, and 0 once it is back.
    QCOMPARE(m_form->trayIcon().imageIndex(), 2);
    // Why, for whoever points at it.
    QVERIFY2(m_form->MonitorState->toolTip().contains(u"Fritz!Box"_s),
             qPrintable(m_form->MonitorState->toolTip()));

    QVERIFY(m_sim.command(u"/monitor/listen"_s, {{u"on"_s, true}}));
    QTRY_VERIFY_WITH_TIMEOUT(m_form->watching(), kWait);
    QVERIFY(m_form->MonitorState->isHidden());
    QCOMPARE(m_form->trayIcon().toolTip(), u"Telquist"_s);
    QCOMPARE(m_form->trayIcon().imageIndex(), 0);
    // One more ring shows that the restored monitor hears calls.
    QVERIFY(ringReached(70, u"0511334455"_s));
}

void TestMainWindow::closeIsRefusedWhileJobsRun()
{
    QSignalSpy ended(m_form.get(), &TTelquistMainForm::ended);
    m_form->ReloadCalls();
    // ReloadCalls queues jobs, so at least one is pending when quitting is asked for.
    QVERIFY(m_form->runner().Pending() > 0);
    // "Telquist beenden" while the call log is read: nothing happens.
    m_form->systemEntry(874)->trigger();
    QCoreApplication::processEvents();
    QVERIFY(m_form->isVisible());
    QVERIFY(ended.isEmpty());
    // The jobs must end before Alt+F4 can close the window.
    QTRY_COMPARE_WITH_TIMEOUT(m_form->runner().Pending(), 0, kWait);
    // The merged call list goes to the phone's page; the web queue holds the window as well.
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->Web().Queue().Busy(), kWait);
    m_form->resize(620, 470);
    // Alt+F4, when the window manager lets it reach the window, ends the program.
    QTest::keyClick(m_form->EDNUM, Qt::Key_F4, Qt::AltModifier);
    QTRY_COMPARE(ended.size(), 1);
    QVERIFY(!m_form->isVisible());
    // The place is saved on every close request, and no notice outlives the window.
    QStringList lines;
    ReadSettingsFile(m_data + u"UserMode.INI"_s, lines);
    QVERIFY2(lines.contains(u"TTelquistMainForm.Width=620"_s), qPrintable(lines.join(u'|')));
    QVERIFY(lines.contains(u"TTelquistMainForm.Height=470"_s));
    QVERIFY(!m_form->trayIcon().popup() || !m_form->trayIcon().popup()->isVisible());
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
