/*
 * Builds the main window around TelquistCore: a number field, status and name labels, the call
 * list of TViewCalls, dial and hang-up buttons, a tray icon, sounds and a global hotkey. The
 * constructor sets up widgets, components, menus and core connections before startUp, then
 * installs the form as an application-wide event filter, so keys and wheel turns anywhere in the
 * window, and all events of the number field, pass through eventFilter first. Core signals update
 * the list, the tray and the status line, and each change of the number filters the list and
 * queues pages for the web service. Closing by the title bar only puts the window away; Quit
 * closes it when no jobs are pending, and otherwise hides it and starts m_endWhenIdle. messageHook
 * and dialogHook, when set, take the place of message boxes and modal dialogs.
 */
#include "ui/main_window.h"

#include "base/error.h"
#include "calllog/call_log.h"
#include "calllog/recall_list.h"
#include "core/telquist_core.h"
#include "identification/adress_found.h"
#include "identification/call_resolver.h"
#include "identification/number_rules.h"
#include "jobs/api_access.h"
#include "settings/data_folder.h"
#include "settings/main_settings.h"
#include "settings/settings_file.h"
#include "tables/virtual_data_set.h"
#include "telephony/any_call_list.h"
#include "telephony/fritzbox_device.h"
#include "ui/call_alert.h"
#include "ui/call_views.h"
#include "ui/dial_progress.h"
#include "ui/drag_drop.h"
#include "ui/fsb_box.h"
#include "ui/hot_key_clip_brd.h"
#include "ui/html_text.h"
#include "ui/phone_books.h"
#include "ui/redial_menu.h"
#include "ui/setup_main_frm.h"
#include "ui/setup_recall.h"
#include "ui/sounds.h"
#include "ui/tray_icon.h"
#include "ui/user_action.h"
#include "web/email_api.h"
#include "web/web_api.h"
#include "web/web_service.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Also the lower bound for the size RestoreGeometry reads back.
constexpr int kMinWidth = 410;
constexpr int kMinHeight = 300;

// Compared case-blind when the geometry file is read or written.
const QString kGeometrySection = u"[MODE]"_s;
// Object name of the window and prefix of every geometry key, as in "TTelquistMainForm.Width".
const QString kFormName = u"TTelquistMainForm"_s;

// A plain text (a name, a number) for the name label: ampersands doubled as labels show them,
// "<" and ">" as entities, so nothing in it becomes markup.
QString labelText(QString text)
{
    // Ampersands are doubled before the entities go in, so the "&" of "&lt;" stays single: "A&B
    // <x>" becomes "A&&B &lt;x&gt;".
    return text.replace(u'&', u"&&"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
}

// Keeps only characters with codes 32 through 128 and trims the result, so control characters,
// tabs and letters beyond that range drop out: "\t030 123\r\n" becomes "030 123".
QString keepPrintable(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() >= 32 && c.unicode() <= 128)
            kept.append(c);
    }
    return kept.trimmed();
}

} // namespace

// When set, showInfo, showError, askYesNo and showPendingErrors call it instead of opening a box;
// the flag says whether a yes-or-no answer is wanted.
std::function<bool(const QString &text, bool question)> TTelquistMainForm::messageHook;
// When set, runDialog hands the dialog to it instead of calling exec().
std::function<int(QDialog &dialog)> TTelquistMainForm::dialogHook;

TTelquistMainForm::TTelquistMainForm(TelquistCore &core, QWidget *parent)
    : QWidget(parent)
    , StartTime(QDateTime::currentDateTime())
    , m_core(core)
    , m_dataPath(core.DataPath())
{
    setObjectName(kFormName);
    setWindowTitle(u"Telquist"_s);
    setWindowIcon(TTrayIcon::image(0));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(600, 560);
    setAcceptDrops(false);

    m_tray = new TTrayIcon(this);
    m_tray->setImage(0);
    m_tray->show();
    connect(m_tray, &TTrayIcon::activated, this, [this] {
        // Fetched back from the tray while it waited to end: the user wants the window after all.
        m_endWhenIdle.stop();
        BringUp();
        Shake(this);
    });
    m_sounds = new TSounds(this);

    // startUp writes the status label and reaches m_calls, so it runs after the widgets and the
    // call list are set up.
    buildControls();
    createComponents();
    buildMenus();
    connectCore();
    startUp();
    // The hotkey comes last, when the window can take a text.
    m_hotKey = new THotKeyClipBrd(this);
    m_hotKey->OnText = [this](const QString &text) { TextFromOutside(text); };
    m_hotKey->Register();
    // The filter sees events of every object in the application; eventFilter narrows them to this
    // window, and the destructor removes the filter again.
    qApp->installEventFilter(this);
}

TTelquistMainForm::~TTelquistMainForm()
{
    qApp->removeEventFilter(this);
}

TCallResolver &TTelquistMainForm::resolver() const
{
    return m_core.Resolver();
}

TAPIAccess &TTelquistMainForm::runner() const
{
    return m_core.Runner();
}

TReCallList &TTelquistMainForm::recallList() const
{
    return m_core.RecallList();
}

// Building -------------------------------------------------------------------------------------

void TTelquistMainForm::createComponents()
{
    // m_calls lives in PTREE's layout; activating a row copies its number into the field without a
    // lookup and its description, escaped for the label, into the name label.
    m_calls = new TViewCalls(PTREE);
    m_calls->setObjectName(u"TViewCalls"_s);
    PTREE->layout()->addWidget(m_calls);
    m_calls->show();
    m_calls->handler()->OnActivate = [this](const QString &number, const QString &text) {
        setName(labelText(text));
        SetNumber(number, false);
    };
    // The user-action singleton gets the call list and a callback that shows or clears its marks.
    TUserAction2::Instance().SetTarget(
        m_calls, [this](bool show, bool clear) { m_calls->SetMarks(show, clear); });
}

void TTelquistMainForm::connectCore()
{
    TCallResolver &resolver = m_core.Resolver();
    connect(&resolver, &TCallResolver::callerIdentified, this, &TTelquistMainForm::OnCallerData);
    connect(&resolver, &TCallResolver::callLogMerged, this, &TTelquistMainForm::onCallLogMerged);
    // The table passed with the signal is not used; the page is rebuilt from the calls the list
    // shows.
    connect(&resolver, &TCallResolver::pushCallList, this,
            [this](TVirtualDataSet &) { PushToWeb(false); });
    connect(&m_core.Web(), &TWebService::numberRequested, this,
            &TTelquistMainForm::TextFromOutside);
    connect(&resolver, &TCallResolver::dialStarted, this,
            [this] { m_sounds->play(TSounds::Sound::Dial); });
    connect(&resolver, &TCallResolver::dialFinished, this, [this] { UpdateDialButton(); });
    connect(&resolver, &TCallResolver::hangUpDone, this,
            [this] { m_sounds->play(TSounds::Sound::HangUp); });
    connect(&resolver, &TCallResolver::deviceError, this, &TTelquistMainForm::showDeviceError);
    connect(&resolver, &TCallResolver::watchStateChanged, this, &TTelquistMainForm::setWatchState);
    connect(&resolver, &TCallResolver::routerCallsRead, this,
            &TTelquistMainForm::onRouterCallsRead);
    connect(&resolver, &TCallResolver::updateFinished, this,
            [this] { m_sounds->play(TSounds::Sound::Down); });
    // An empty version text means the office suite gave no answer, and the system menu entry says
    // so.
    connect(&m_core, &TelquistCore::officeVersion, this, [this](const QString &version) {
        m_officeState =
            version.isEmpty() ? u"Dorvalis läuft nicht!"_s : u"Dorvalis Version: "_s + version;
        if (QAction *entry = systemEntry(kEntryOffice))
            entry->setText(m_officeState);
    });
}

// Any Error during start-up sets m_startFailed, shows the message and queues Quit, which then runs
// from the event loop after the constructor has finished; m_startFailed lets closeEvent accept
// that close and closeRefused ignore pending jobs. The settings dialog below is queued the same
// way, so it opens once the window exists.
void TTelquistMainForm::startUp()
{
    try {
        m_core.start();
        // The status hint depends on the kind of dialing device; without one the status line is
        // not set here.
        if (TCustomDevice *dialing = m_core.Resolver().DialingDevice()) {
            if (qobject_cast<TFritzBoxDevice *>(dialing))
                setStatus(u"<B>Nach dem Wählen</B> drücken Sie sofort die <B>Hörertaste länger "
                          u"als 2 Sekunden</B>"_s);
            else
                setStatus(u"</b>TAPI <B>Dorvalis"_s);
        }
        // The names of the own phone books go to the call list's handler.
        m_calls->handler()->ownBookNames = ListNames(m_core.Resolver().Special.Text);
        UpdateDialButton();
        m_core.StartWebService();
        RestoreGeometry();
        // A first start (or one without a usable device) opens the settings once the window
        // is there.
        if (!m_core.Resolver().HasUsableDevice() || !m_core.Resolver().DialingDevice())
            QMetaObject::invokeMethod(this, &TTelquistMainForm::ShowSettings, Qt::QueuedConnection);
        // The call list is reread last, after devices, web service and window geometry are set.
        ReloadCalls();
    } catch (const Error &error) {
        m_startFailed = true;
        showError(error.message());
        QMetaObject::invokeMethod(this, &TTelquistMainForm::Quit, Qt::QueuedConnection);
    }
}

// Messages -------------------------------------------------------------------------------------

void TTelquistMainForm::showInfo(const QString &text)
{
    if (messageHook) {
        messageHook(text, false);
        return;
    }
    ShowInfo(text, this);
}

// The hook gets the raw text; the box, which reads program HTML, gets it escaped.
void TTelquistMainForm::showError(const QString &text)
{
    // Error texts are plain and may quote a router's answer; the box shows program HTML.
    showInfo(messageHook ? text : EscapeHtmlText(text));
}

// Without details the error shows at once. With details it is collected under its text, each
// distinct detail kept once; a timer that already runs is not restarted, so its interval counts
// from the first error of the batch.
void TTelquistMainForm::showDeviceError(const QString &text, const QString &details)
{
    if (details.isEmpty()) {
        showError(text);
        return;
    }
    // Requests that fail for one cause fail together (the router is off: the security port,
    // the call list and the phone books at once). They make one box with all their details;
    // while it is open, more of the same cause add nothing (the log has them).
    if (m_errorsOnScreen.contains(text))
        return;
    QStringList &collected = m_pendingErrors[text];
    if (!collected.contains(details))
        collected.append(details);
    if (!m_errorGather.isActive())
        m_errorGather.start();
}

void TTelquistMainForm::showPendingErrors()
{
    // The map is taken out before any box opens, so errors that arrive meanwhile collect in a
    // fresh batch instead of in the map being walked.
    const QMap<QString, QStringList> pending = std::exchange(m_pendingErrors, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        // The details of one cause are separated by a blank line.
        const QString details = it.value().join(u"\r\n\r\n"_s);
        if (messageHook) {
            messageHook(it.key() + u"\r\n"_s + details, false);
            continue;
        }
        // The text counts as on screen only for the duration of its ShowInfo call; showDeviceError
        // drops further errors of that text during it.
        m_errorsOnScreen.insert(it.key());
        ShowInfo(EscapeHtmlText(it.key()), this, {}, {}, details);
        m_errorsOnScreen.remove(it.key());
    }
}

// While watching, the countdown stops, the monitor label hides and the tray shows image 0. When
// disconnected, the reason becomes the label's tooltip, the countdown to the next attempt starts
// from now and the tray shows image 2.
void TTelquistMainForm::setWatchState(bool watching, const QString &reason, qint64 retryMs)
{
    m_watching = watching;
    if (watching) {
        m_watchCountdown.stop();
        MonitorState->hide();
        m_tray->setImage(0);
        m_tray->setToolTip(u"Telquist"_s);
        return;
    }
    MonitorState->setToolTip(reason);
    m_retryAt.start();
    m_retryMs = retryMs;
    m_watchCountdown.start();
    showWatchState();
    MonitorState->show();
    m_tray->setImage(2);
}

void TTelquistMainForm::showWatchState()
{
    // With retryMs 5000 and 1200 ms elapsed, 3800 ms are left, shown as (3800 + 999) / 1000 = 4 s;
    // 1 ms left still shows 1 s; at 0 or below the text says the attempt is running and the
    // countdown timer stops.
    const qint64 left = m_retryMs - m_retryAt.elapsed();
    // Rounded up: "in 1 s" until the attempt starts, never "in 0 s".
    const QString text =
        left > 0 ? u"Anrufmonitor getrennt – neuer Versuch in %1 s"_s.arg((left + 999) / 1000)
                 : u"Anrufmonitor getrennt – neuer Versuch läuft"_s;
    MonitorState->setText(text);
    m_tray->setToolTip(u"Telquist\n"_s + text);
    if (left <= 0)
        m_watchCountdown.stop();
}

bool TTelquistMainForm::askYesNo(const QString &text)
{
    if (messageHook)
        return messageHook(text, true);
    return AskYesNo(text, this);
}

// Returns the dialog's result code, from the hook when it is set.
int TTelquistMainForm::runDialog(QDialog &dialog)
{
    return dialogHook ? dialogHook(dialog) : dialog.exec();
}

// Operations -----------------------------------------------------------------------------------

QString TTelquistMainForm::LinkLine()
{
    // Each href is one that HTMLabelAnchorClick handles.
    return u"<a href=\"setup\">Einstellen</a> <a href=\"calls\">Anrufliste neu lesen</a> "
           u"<a href=\"DorvalisAdressQueryGoto\">Adresse Dorvalis</a> "
           u"<a href=\"HangUp\">Auflegen</a>"_s;
}

void TTelquistMainForm::setStatus(const QString &html)
{
    // The program HTML is kept and sent with statusChanged; only the label gets it converted by
    // toQtRichText.
    m_statusHtml = html;
    HTMLabel->setText(toQtRichText(html));
    Q_EMIT statusChanged(html);
}

void TTelquistMainForm::setName(const QString &html)
{
    m_nameHtml = html;
    HTMLabel2->setText(toQtRichText(html));
}

void TTelquistMainForm::SetNumber(const QString &Text, bool LookUp)
{
    // m_updating stays true until this method returns, also when it throws; onNumberChanged checks
    // it to leave the name label and the filter alone while the number is set from code.
    m_updating = true;
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_updating};
    // Only characters kept by keepPrintable reach the field; the field takes focus only when it is
    // shown.
    EDNUM->setText(keepPrintable(Text));
    if (EDNUM->isVisible())
        EDNUM->setFocus();
    // The name is looked up by the number without its country code; a number whose key comes out
    // empty leaves the name label as it was.
    if (LookUp && !EDNUM->text().isEmpty()) {
        const QString key = StripCountryCode(EDNUM->text());
        if (!key.isEmpty())
            setName(labelText(LookupName(key)));
    }
}

// The office suite's address search comes first; if it finds nothing, the first call in the list's
// tree order with a nonzero date and exactly this number supplies the text. Line breaks become
// spaces; no hit gives an empty text.
QString TTelquistMainForm::LookupName(const QString &Key) const
{
    const TDorvalisAdressFounded found = TExDorvalisAdressFoundAPI::Find(m_dataPath, Key);
    if (found.Found)
        return QString(found.FoundName).replace(u"\r\n"_s, u" "_s);
    for (const TTreeNode *node : m_calls->handler()->RowsInTreeOrder()) {
        const TDecodedData call = DecodeData(node->data().Data);
        if (call.Date != 0 && call.Number == Key)
            return QString(call.Text).replace(u"\r\n"_s, u" "_s);
    }
    return {};
}

void TTelquistMainForm::UpdateDialButton()
{
    // Enabled only when the field holds a dialable number and the resolver has a usable device.
    FDIAL->setEnabled(!DialableNumber(EDNUM->text()).isEmpty() &&
                      m_core.Resolver().HasUsableDevice());
}

void TTelquistMainForm::showHangUpButton(bool shown)
{
    FHANGUPBtn->setVisible(shown);
    // The dial button's style reads the hangUpShown property; unpolish and polish make the style
    // apply the new value at once.
    FDIAL->setProperty("hangUpShown", shown);
    FDIAL->style()->unpolish(FDIAL);
    FDIAL->style()->polish(FDIAL);
}

void TTelquistMainForm::ShowProgress()
{
    ProgressBar->setVisible(true);
    ProgressBar->setEnabled(true);
    TimerProgress.start();
}

void TTelquistMainForm::ReloadCalls()
{
    ShowProgress();
    // Signals are blocked so that unchecking the same-number button does not run its toggle
    // handler while the list reloads; the remembered key is dropped with it.
    FSAMEFILTER->blockSignals(true);
    FSAMEFILTER->setChecked(false);
    FSAMEFILTER->blockSignals(false);
    m_rememberedKey.clear();
    m_core.Resolver().ReloadCallList();
}

void TTelquistMainForm::BringUp()
{
    // A minimised window is restored and a hidden one shown before it is raised and activated.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (isHidden())
        showNormal();
    raise();
    activateWindow();
}

// The window starts 20 px left of its place and swings back over 1000 ms on an elastic curve with
// period 0.3; when the animation finishes the window is put exactly at the place read here. A null
// window does nothing.
void TTelquistMainForm::Shake(QWidget *window)
{
    if (!window)
        return;
    const QPoint home = window->pos();
    auto *animation = new QPropertyAnimation(window, "pos", window);
    animation->setDuration(1000);
    animation->setStartValue(home - QPoint(20, 0));
    animation->setEndValue(home);
    QEasingCurve curve(QEasingCurve::OutElastic);
    curve.setPeriod(0.3);
    animation->setEasingCurve(curve);
    QPointer<QWidget> target(window);
    connect(animation, &QPropertyAnimation::finished, window, [target, home] {
        if (target)
            target->move(home);
    });
    // DeleteWhenStopped frees the animation once it ends.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// A red tool window at 100 of 255 opacity, about 39 %, over the number field; it is shaken like
// the main window, closed after 1100 ms, just after the 1000 ms shake, and deleted on close.
void TTelquistMainForm::FlashNumberField()
{
    // A window of its own above the field, owned by the main window so that it goes with it
    // even when the window closes before the flash ends.
    auto *flash = new QWidget(this, Qt::ToolTip | Qt::FramelessWindowHint |
                                        Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    flash->setObjectName(u"flashWindow"_s);
    flash->setAttribute(Qt::WA_ShowWithoutActivating);
    flash->setAttribute(Qt::WA_DeleteOnClose);
    flash->setAutoFillBackground(true);
    QPalette palette = flash->palette();
    palette.setColor(QPalette::Window, Qt::red);
    flash->setPalette(palette);
    flash->setWindowOpacity(100.0 / 255.0);
    flash->setGeometry(QRect(EDNUM->mapToGlobal(QPoint(0, 0)), EDNUM->size()));
    flash->show();
    Shake(flash);
    QTimer::singleShot(1100, flash, &QWidget::close);
}

// Text from the hotkey or the web service: the name is cleared first so the lookup in SetNumber
// fills it afresh, and only the first 1000 characters are used.
void TTelquistMainForm::TextFromOutside(const QString &text)
{
    setName(QString());
    if (!text.isEmpty())
        SetNumber(text.left(1000), true);
    UpdateDialButton();
    BringUp();
    FlashNumberField();
}

void TTelquistMainForm::ReRegisterHotKey()
{
    // Unregistering first lets Register take the key the settings stored.
    m_hotKey->Unregister();
    m_hotKey->Register();
}

void TTelquistMainForm::OnCallerData(const QJsonObject &CallJSON, bool Final)
{
    // Every caller update, final or not, starts the blink and goes into the call list.
    TUserAction2::Instance().StartBlink(500);
    m_calls->AddCall(CallJSON);
    const QString caller = CallJSON.value(u"MSGFROM").toString();
    // Only the final record reads the settings, on every call; unreadable settings keep the
    // address query on.
    if (Final) {
        bool autoGo = true;
        try {
            autoGo = LoadMainSettings(m_dataPath + u"telquist.txt"_s).AutoGoDorvalisAdress;
        } catch (const Error &) {
            // Unreadable settings keep the default.
        }
        if (autoGo)
            sendAdressQuery(caller);
    }
    if (!Final)
        return;
    const TCallBalloon balloon =
        CallBalloon(caller, CallJSON.value(u"MSGSUBJECT").toString().trimmed());
    m_tray->showBalloon(balloon.Title, balloon.Text, kBalloonMs);
    // A hidden window is brought back only if it was shown once before; before the first show it
    // stays as it is.
    if (isMinimized() || (isHidden() && m_firstShown))
        BringUp();
    PushToWeb(false, CallJSON);
    // Forwarding by e-mail says nothing to the user, neither when it is not set up nor when
    // the office suite does not take the mail.
    QueueForwarding(CallJSON, m_core.Web().Queue(), m_core.Resolver().Mandant, m_dataPath);
    m_core.Web().Queue().StartNext();
}

// Up to three jobs: the page job when dialing is not enabled, a push of the call record when one
// is given, and a fast job for the number when the dial button is enabled and the field holds a
// dialable number. Each page job carries the data path and the text of the 20 most recent calls.
void TTelquistMainForm::PushToWeb(bool DialEnabled, const QJsonObject &CallJSON)
{
    TWebQueue &queue = m_core.Web().Queue();
    // A template lambda: the null pointer passed in only chooses the job type.
    const auto pageJob = [this]<class Job>(Job *) {
        auto job = std::make_unique<Job>();
        job->setDataPath(m_dataPath);
        job->CallLines = m_calls->RecentCallsText(20);
        return job;
    };
    if (!DialEnabled)
        queue.Add(pageJob(static_cast<TWebAPI *>(nullptr)));
    if (!CallJSON.isEmpty()) {
        QJsonObject record = CallJSON;
        record.insert(u"ContentsType"_s, u"tapi"_s);
        // The record goes out as compact JSON with ContentsType "tapi", ended by CR LF.
        m_core.Web().Push(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)) +
                          u"\r\n"_s);
    }
    const QString number = DialableNumber(EDNUM->text());
    if (FDIAL->isEnabled() && !number.isEmpty()) {
        auto job = pageJob(static_cast<TFastWebAPI *>(nullptr));
        job->Number = number;
        const TDecodedData selected = m_calls->SelectedCall();
        // The selected call's text goes along only when the field shows exactly that call's
        // number.
        if (!selected.Number.isEmpty() && EDNUM->text().trimmed() == selected.Number)
            job->PresetInformation = selected.Text;
        queue.Add(std::move(job));
    }
    queue.StartNext();
}

void TTelquistMainForm::sendAdressQuery(const QString &source)
{
    m_core.ShowAdressInOffice(AdressQueryRequest(source));
}

QAction *TTelquistMainForm::systemEntry(int identifier) const
{
    // Entries are found by the integer in their data; nullptr when none has it.
    for (QAction *action : m_systemMenu->actions()) {
        if (action->data().toInt() == identifier)
            return action;
    }
    return nullptr;
}

void TTelquistMainForm::updateSystemEntries()
{
    // Count in German number format, as in "1.234 Anrufe"; the office version comes back later
    // through the officeVersion signal.
    if (QAction *count = systemEntry(kEntryCount))
        count->setText(GermanLocale().toString(m_calls->CallCount()) + u" Anrufe"_s);
    m_core.QueryOfficeVersion();
}

void TTelquistMainForm::onCallLogMerged(TVirtualDataSet &table)
{
    m_calls->Refill(table);
    updateSystemEntries();
    Q_EMIT callsShown(m_calls->CallCount());
}

// Number field ---------------------------------------------------------------------------------

void TTelquistMainForm::onNumberChanged()
{
    // Every change restores the status links and pushes the page, with the dial state deciding
    // which jobs go out.
    UpdateDialButton();
    setStatus(LinkLine());
    PushToWeb(FDIAL->isEnabled());
    const QString trimmed = EDNUM->text().trimmed();
    // An empty field clears the filter and the name even while the number is set from code;
    // SetFilter with an empty text also selects the first row.
    if (EDNUM->text().isEmpty()) {
        m_calls->handler()->SetFilter(QString());
        setName(QString());
    } else if (!m_updating) {
        // A number typed by the user filters the list by the number without its country code.
        setName(QString());
        m_calls->handler()->SetFilter(StripCountryCode(trimmed));
    }
    if (!m_updating)
        showFilterOff(!trimmed.isEmpty());
}

// A field 24 px high gives a 20 px square 2 px inside its right edge, a 12 px icon and a 22 px
// right text margin, so the text does not run under the button.
void TTelquistMainForm::showFilterOff(bool show)
{
    FSAMEFILTER->setChecked(false);
    if (!show) {
        FlatButtonFilterOff->hide();
        return;
    }
    const int side = EDNUM->height() - 4;
    FlatButtonFilterOff->setGeometry(EDNUM->width() - side - 2, 2, side, side);
    FlatButtonFilterOff->setIconSize(QSize(side - 8, side - 8));
    FlatButtonFilterOff->show();
    EDNUM->setTextMargins(0, 0, side + 2, 0);
}

bool TTelquistMainForm::numberFieldEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Keys with Shift, Alt or Ctrl go on to the field unchanged.
        if (key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier))
            return false;
        // Enter or Return dials only a dialable number the user confirms; the key is used up
        // either way, and so is Escape.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (!DialableNumber(EDNUM->text()).isEmpty() && ConfirmDial(EDNUM->text(), this))
                FDIAL->click();
            return true;
        }
        return key->key() == Qt::Key_Escape;
    }
    case QEvent::MouseButtonDblClick:
        PopupRedialMenu();
        return true;
    // The filter-off button is placed again whenever the field changes size.
    case QEvent::Resize:
        if (FlatButtonFilterOff->isVisible())
            showFilterOff(true);
        return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        const QMimeData *mime = drag->mimeData();
        // Plain text and the program's own drag format are taken; a proposed link stays a link,
        // anything else becomes a copy.
        if (mime->hasText() || mime->hasFormat(QString::fromUtf16(kDragDropMimeType))) {
            drag->setDropAction(drag->proposedAction() == Qt::LinkAction ? Qt::LinkAction
                                                                         : Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const TDroppedText dropped = TDropHelper::FromMimeData(drop->mimeData());
        // A dropped number is not looked up; its name comes with the drop.
        SetNumber(dropped.text, false);
        setName(labelText(dropped.name));
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        return true;
    }
    default:
        return false;
    }
}

// Dialing --------------------------------------------------------------------------------------

void TTelquistMainForm::onDialClicked()
{
    // Reading the settings only checks that they can be read; an unreadable file stops the dial
    // with its message.
    try {
        LoadMainSettings(m_dataPath + u"telquist.txt"_s);
    } catch (const Error &error) {
        showError(error.message());
        return;
    }
    m_rememberedNumber = DialableNumber(EDNUM->text());
    if (m_rememberedNumber.isEmpty())
        return;
    // Without a dialing device the settings open instead.
    TCustomDevice *device = m_core.Resolver().DialingDevice();
    if (!device) {
        ShowSettings();
        return;
    }
    // The dial button is disabled only for devices that report dial progress.
    if (device->ShowsDialProgress())
        FDIAL->setEnabled(false);
    const QString hangUpLink = u"<a href=\"HangUp\">Auflegen</a>"_s;
    if (qobject_cast<TFritzBoxDevice *>(device)) {
        setStatus(u"Drücken Sie <b>jetzt</b> die Hörertaste länger als 2 Sekunden "_s + hangUpLink);
        setWindowTitle(u"Telquist  ["_s + m_rememberedNumber + u"]"_s);
    } else {
        setStatus(u"Wählen.. "_s + hangUpLink);
        setWindowTitle(u"TAPI  ["_s + m_rememberedNumber + u"]"_s);
    }
    Timer1.start();
    // The hang-up button covers the right end of the dial button as a square of its height: a dial
    // button at x 10, 100 wide and 30 high has right() 109, so the square sits at x 80, 30 × 30,
    // with a 22 px icon.
    const QRect dial = FDIAL->geometry();
    FHANGUPBtn->setGeometry(dial.right() - dial.height() + 1, dial.top(), dial.height(),
                            dial.height());
    FHANGUPBtn->setIconSize(QSize(dial.height() - 8, dial.height() - 8));
    showHangUpButton(true);
    FHANGUPBtn->raise();
    TimerHangupStop.start();
    if (device->ShowsDialProgress())
        ShowProgress();
    m_core.Dial(m_rememberedNumber);
    // The number goes into the recall list after the dial has started; a failure there is shown
    // but does not stop the call.
    try {
        m_core.RecallList().AddNumber(EDNUM->text());
    } catch (const Error &error) {
        showError(error.message());
    }
}

void TTelquistMainForm::HangUp()
{
    // Without a dialing device only a notice is shown.
    TCustomDevice *device = m_core.Resolver().DialingDevice();
    if (!device) {
        showInfo(u"Es wurde noch kein Gerät zum herauswählen festgelegt"_s);
        return;
    }
    if (device->ShowsDialProgress())
        ShowProgress();
    m_core.HangUp();
}

// Links, menus and buttons ---------------------------------------------------------------------

void TTelquistMainForm::HTMLabelAnchorClick(const QString &href)
{
    if (href == u"setup") {
        ShowSettings();
    } else if (href == u"calls") {
        ReloadCalls();
    } else if (href == u"HangUp") {
        HangUp();
    } else if (href == u"DorvalisAdressQueryGoto") {
        if (const auto node = m_calls->handler()->SelectedNodeData())
            sendAdressQuery(node->Data);
    }
    // The progress bar starts for every link, also one that matches none of the above.
    ShowProgress();
}

void TTelquistMainForm::ShowSettings()
{
    // A second call while the dialog is open returns at once.
    if (m_settingsOpen)
        return;
    m_settingsOpen = true;
    TCallResolver &resolver = m_core.Resolver();
    try {
        TSetupMainFrm dialog(m_dataPath, &resolver, this);
        dialog.setWebService(&m_core.Web());
        runDialog(dialog);
    } catch (const Error &error) {
        showError(error.message());
    }
    // Everything after the dialog runs whether it was accepted, cancelled or failed; errors along
    // the way are shown one by one without stopping the rest.
    m_settingsOpen = false;
    // The hotkey dialog is opened from the settings and stores its key by itself.
    ReRegisterHotKey();
    // Whatever happened in the dialog, the program goes on with the settings as stored now.
    resolver.ReloadDevices();
    // CheckSetup works on the devices just reloaded and lists what is missing in text.
    QString text;
    if (!resolver.CheckSetup(text))
        showInfo(u"In den Einstellungen fehlen einige Angaben:\r\n"_s + text);
    try {
        resolver.LoadSettings();
    } catch (const Error &error) {
        showError(error.message());
    }
    m_calls->handler()->ownBookNames = ListNames(resolver.Special.Text);
    UpdateDialButton();
    resolver.ForceUpdate();
    resolver.UpdateNow();
    try {
        m_core.StartWebService();
    } catch (const Error &error) {
        showError(error.message());
    }
    PushToWeb(false);
}

void TTelquistMainForm::onRedialLink()
{
    // Exactly Ctrl, with no other modifier, opens the recall editor instead of the menu.
    if (QGuiApplication::queryKeyboardModifiers() == Qt::ControlModifier) {
        TSetupRecall::Edit(recallList(), this);
        return;
    }
    // The menu opens just below the field, at the horizontal place of HTMLabel1.
    m_redialMenu->popup(
        EDNUM->mapToGlobal(QPoint(HTMLabel1->x() - EDNUM->x(), EDNUM->height() + 2)));
}

void TTelquistMainForm::PopupRedialMenu()
{
    m_redialMenu->popup(EDNUM->mapToGlobal(QPoint(0, EDNUM->height() + 2)));
}

void TTelquistMainForm::PopupRouterMenu()
{
    m_routerMenu->popup(FFRITZANY->mapToGlobal(QPoint(0, FFRITZANY->height())));
}

// Each entry shows the number in bold and, below it, the looked-up name passed through
// ShortPlainText with 50; a rule follows every entry but the last. Picking one takes the caption
// up to its first space, "<b>0301234</b>" for entry "0301234", and sets it as plain text with a
// name lookup.
void TTelquistMainForm::FillRedialMenu()
{
    m_redialMenu->clearEntries();
    const QStringList &entries = m_core.RecallList().Entries;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString &entry = entries.at(i);
        const QString name = ShortPlainText(LookupName(StripCountryCode(entry)), 50);
        QString caption = u"<b>"_s + EscapeHtmlText(entry.trimmed()) + u"</b>"_s + u" "_s +
                          u"<br><font color=\"clnavy\" font>"_s + EscapeHtmlText(name);
        if (i + 1 < entries.size())
            caption += u"<hr>"_s;
        QAction *action = m_redialMenu->addEntry(toQtRichText(caption), caption);
        connect(action, &QAction::triggered, this,
                [this, caption] { SetNumber(HtmlToPlain(caption.section(u' ', 0, 0)), true); });
    }
}

void TTelquistMainForm::RouterMenuClick(int tag)
{
    // Tag 1 asks the devices for call list "3"; tag 2 opens the phone books with the list's
    // activation callback; other tags do nothing.
    if (tag == 1) {
        if (!m_core.Resolver().QueryCallList(u"3"_s)) {
            showInfo(u"Kein Gerät unterstützt diese Funktion."_s);
        } else {
            // One busy cursor however often the user asks before the router answers.
            if (!m_waitingForRouterCalls)
                QApplication::setOverrideCursor(Qt::BusyCursor);
            m_waitingForRouterCalls = true;
            ShowProgress();
        }
    } else if (tag == 2) {
        TViewBooks::ShowPhoneBooks(this, m_core.DataPath(), m_calls->handler()->OnActivate);
    }
}

void TTelquistMainForm::onRouterCallsRead(std::shared_ptr<TVirtualDataSet> table,
                                          const THttpError &outcome, const QStringList &skipped)
{
    // The cursor is restored only when RouterMenuClick set one, matching its single set however
    // many requests were made.
    if (m_waitingForRouterCalls)
        QApplication::restoreOverrideCursor();
    m_waitingForRouterCalls = false;
    TimerProgress.stop();
    ProgressBar->setVisible(false);
    ProgressBar->setEnabled(false);
    // A 503 answer is replaced by its refusal text; any other failure shows the answer the router
    // sent.
    if (!outcome.OK) {
        showError(u"Fehler:\r\n"_s + TAnyCallListAPI::staticClassName() + u":\r\n"_s +
                  (outcome.ResultCode == 503 ? RouterRefusalText(outcome.ResultCode)
                                             : outcome.ResultJSON));
        return;
    }
    // The outgoing-calls window gets a callback that asks the router again, the same as the menu's
    // tag 1.
    TViewOutCalls::ShowOutgoingCalls(
        this, std::move(table), [this](QWidget *, int) { RouterMenuClick(1); },
        m_calls->handler()->OnActivate);
    // The router dated some calls oddly: they are missing from the window, and the user learns
    // which until the status line returns to its links.
    if (!skipped.isEmpty()) {
        setStatus(EscapeHtmlText(u"Anrufe mit unlesbarem Datum übersprungen: "_s +
                                 skipped.join(u", "_s)));
        Timer1.start();
    }
}

void TTelquistMainForm::onSameFilterToggled(bool down)
{
    TCallListHandler *handler = m_calls->handler();
    // Pressing needs a selected row: its key is remembered and the list is filtered by its call's
    // number. A call without a number leaves an empty filter, which shows every row, and the
    // button is unchecked again without running this handler.
    if (down) {
        const auto node = handler->SelectedNodeData();
        if (!node)
            return;
        m_rememberedKey = handler->SelectedKey();
        const QString number = DecodeData(node->Data).Number;
        handler->SetFilter(number);
        if (number.isEmpty()) {
            FSAMEFILTER->blockSignals(true);
            FSAMEFILTER->setChecked(false);
            FSAMEFILTER->blockSignals(false);
        }
        return;
    }
    // Releasing clears the filter, which selects the first row, then goes back to the remembered
    // row if there is one.
    handler->SetFilter(QString());
    if (!m_rememberedKey.isEmpty())
        handler->SelectByKey(m_rememberedKey);
    m_rememberedKey.clear();
}

void TTelquistMainForm::onTreeToEdit()
{
    // The selected call fills the name label and the field without a lookup, and its number goes
    // to the clipboard.
    const TDecodedData call = m_calls->SelectedCall();
    setName(labelText(call.Text));
    SetNumber(call.Number, false);
    QApplication::clipboard()->setText(call.Number);
}

void TTelquistMainForm::DeleteSelectedCall()
{
    const auto node = m_calls->handler()->SelectedNodeData();
    // Rows without data are skipped.
    if (!node || node->Data.isEmpty())
        return;
    const TDecodedData call = DecodeData(node->Data);
    // The question shows the number, the text and the row's key in brackets.
    const QString question = call.Number + u"\r\n"_s + call.Text + u"\r\n"_s + u"["_s + node->Key +
                             u"]"_s + u"\r\n"_s + u"Anruf löschen?"_s;
    if (!askYesNo(question))
        return;
    TCallListDeleteAPI job;
    job.setDataPath(m_dataPath);
    job.MSGUID = node->Key;
    // The job runs before this method goes on; a success rereads the whole list, a failure shows
    // the job's text.
    job.Execute(nullptr);
    if (job.Outcome.OK)
        ReloadCalls();
    else
        showError(job.Outcome.ResultText);
}

// Window events --------------------------------------------------------------------------------

bool TTelquistMainForm::handleWindowKey(QKeyEvent *event)
{
    // The keypad flag is masked out, so the Delete key of the number pad counts too; Ctrl+Delete
    // deletes the selected call.
    if (event->key() == Qt::Key_Delete &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        DeleteSelectedCall();
        return true;
    }
    // Alt+F4 that reaches the program (the window manager did not take it as its own close)
    // ends it, as the system entry says.
    if (event->key() == Qt::Key_F4 &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
        // Queued, so Quit runs after the key event has been handled.
        QMetaObject::invokeMethod(this, &TTelquistMainForm::Quit, Qt::QueuedConnection);
        return true;
    }
    // F5 with no modifier besides the keypad flag rereads the calls.
    if (event->key() == Qt::Key_F5 && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
        ReloadCalls();
        return true;
    }
    return false;
}

bool TTelquistMainForm::handleWheel(QObject *watched, QWheelEvent *event)
{
    QTreeView *tree = m_calls->handler()->tree();
    auto *widget = qobject_cast<QWidget *>(watched);
    // Turns inside the tree are left to it. Elsewhere in the window, FormMouseWheel handles those
    // over the tree, and any other turn becomes an Up or Down key sent to the tree, so the wheel
    // moves the list's current row from anywhere in the window.
    if (!tree || !widget || tree->isAncestorOf(widget) || widget == tree)
        return false;
    if (m_calls->handler()->FormMouseWheel(event))
        return true;
    QKeyEvent key(QEvent::KeyPress, event->angleDelta().y() < 0 ? Qt::Key_Down : Qt::Key_Up,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(tree, &key);
    return true;
}

bool TTelquistMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // The number field's events are checked first, whatever their type.
    if (watched == EDNUM && numberFieldEvent(event))
        return true;
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::Wheel)
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only what happens in this window; the window sees its keys before its controls.
    if (!widget || widget->window() != this)
        return QWidget::eventFilter(watched, event);
    if (type == QEvent::KeyPress)
        return handleWindowKey(static_cast<QKeyEvent *>(event));
    return handleWheel(watched, static_cast<QWheelEvent *>(event));
}

void TTelquistMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Everything below runs only on the first show of each run.
    if (m_firstShown)
        return;
    m_firstShown = true;
    // The phone's welcome page, once per run.
    auto welcome = std::make_unique<TFastWebAPI>();
    welcome->setDataPath(m_dataPath);
    welcome->Number = u"Willkommen"_s;
    welcome->PresetInformation = u"TAPI <b>Dorvalis</b>"_s;
    m_core.Web().Queue().Add(std::move(welcome));
    m_core.Web().Queue().StartNext();
    // A number given on the command line is set with a name lookup.
    if (!m_commandLineNumber.isEmpty())
        SetNumber(m_commandLineNumber, true);
    Shake(this);
    try {
        // The recall list is loaded on the first show; a failure is shown and the window still
        // comes up.
        m_core.RecallList().LoadList();
    } catch (const Error &error) {
        showError(error.message());
    }
    raise();
    activateWindow();
    EDNUM->setFocus();
}

bool TTelquistMainForm::closeRefused() const
{
    // After a failed start, pending jobs never hold the window.
    return !m_startFailed && (m_core.Runner().Pending() != 0 || m_core.Web().Queue().Busy());
}

bool TTelquistMainForm::Quit()
{
    // m_quitting is set only around close(), so closeEvent can tell a Quit from the title bar's
    // close.
    m_quitting = true;
    const bool closed = close();
    m_quitting = false;
    // A refused close hides the window and starts the idle timer once; a later Quit while it runs
    // changes nothing, and activating the tray icon stops it.
    if (closed) {
        m_endWhenIdle.stop();
    } else if (!m_endWhenIdle.isActive()) {
        // Jobs still run (a mail may wait for the suite's mail service for more than a minute):
        // a silent refusal would look as if the request was lost, so the window goes and the
        // program ends once they are done.
        PutAway();
        m_endWhenIdle.start();
    }
    return closed;
}

void TTelquistMainForm::closeEvent(QCloseEvent *event)
{
    // Geometry is saved on every close, also one that only puts the window away or is refused.
    SaveGeometry();
    // The title bar's close button (and whatever else the window manager sends as a close) puts
    // the window away: a program that is there not to miss calls must not end by a stray click.
    if (!m_quitting && !m_startFailed) {
        event->ignore();
        PutAway();
        return;
    }
    if (closeRefused()) {
        event->ignore();
        return;
    }
    event->accept();
    // A notice still on the screen would keep the program alive without its window.
    m_tray->hide();
    QWidget::closeEvent(event);
    // ended is emitted only for an accepted close.
    Q_EMIT ended();
}

void TTelquistMainForm::PutAway()
{
    // With an icon in the notification area the window leaves the screen and the taskbar;
    // without one it is minimised, or the user could not get it back.
    if (m_tray->hasSystemTray())
        hide();
    else
        setWindowState(windowState() | Qt::WindowMinimized);
}

void TTelquistMainForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only a change that left the window minimised goes on; the hide is posted through a zero
    // timer, so it runs after the state change has been handled.
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // With an icon in the notification area the window leaves the taskbar; without one it
    // must stay there, or the user could not get it back.
    if (m_tray->hasSystemTray())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void TTelquistMainForm::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click that reaches the window opens the system menu at the mouse.
    m_systemMenu->popup(event->globalPos());
    event->accept();
}

// Geometry -------------------------------------------------------------------------------------

QString TTelquistMainForm::geometryFile() const
{
    // The file name is appended to m_dataPath as it stands.
    return m_dataPath + u"UserMode.INI"_s;
}

void TTelquistMainForm::SaveGeometry()
{
    // Left and Top are the place of the whole window, frame and title bar included, as the
    // window manager puts it back with move(); Width and Height are the window's inside. Keeping
    // the inside's place instead made the window creep by the frame on every start.
    const QPoint place = pos();
    const QSize inside = size();
    const QList<QScreen *> screens = QGuiApplication::screens();
    // A screen missing from the list gives index -1, stored as 0.
    const qsizetype monitor = std::max<qsizetype>(0, screens.indexOf(screen()));
    const QList<std::pair<QString, int>> values = {{kFormName + u".Width"_s, inside.width()},
                                                   {kFormName + u".Height"_s, inside.height()},
                                                   {kFormName + u".Left"_s, place.x()},
                                                   {kFormName + u".Top"_s, place.y()},
                                                   {kFormName + u".MontorNum"_s, int(monitor)}};
    try {
        QStringList lines;
        ReadSettingsFile(geometryFile(), lines);
        // The keys belong to section [MODE]; lines of other sections stay as they are.
        qsizetype start = -1;
        // With lines "[A]", "x=1", "[MODE]", "Old=2", "[B]", start is 2 and end 4; the keys are
        // written into ["Old=2"], and the file becomes the first three lines, the section, then
        // "[B]" onward. Without a [MODE] line the section is added at the end.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).trimmed().compare(kGeometrySection, Qt::CaseInsensitive) == 0) {
                start = i;
                break;
            }
        }
        if (start < 0) {
            lines.append(kGeometrySection);
            start = lines.size() - 1;
        }
        qsizetype end = start + 1;
        // A section ends at the next line that starts with "[" after trimming, or at the end of
        // the file.
        while (end < lines.size() && !lines.at(end).trimmed().startsWith(u'['))
            ++end;
        QStringList section = lines.mid(start + 1, end - start - 1);
        for (const auto &[key, value] : values)
            WriteKey(section, key, QString::number(value));
        lines = lines.mid(0, start + 1) + section + lines.mid(end);
        WriteSettingsFile(lines, geometryFile());
    } catch (const Error &) {
        // A window that cannot remember its place still closes.
    }
}

void TTelquistMainForm::RestoreGeometry()
{
    QStringList lines;
    ReadSettingsFile(geometryFile(), lines);
    QStringList section;
    bool inside = false;
    // Lines of every [MODE] section in the file, matched case-blind, are gathered; lines outside
    // any section are left out.
    for (const QString &line : std::as_const(lines)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'['))
            inside = trimmed.compare(kGeometrySection, Qt::CaseInsensitive) == 0;
        else if (inside)
            section.append(line);
    }
    auto value = [&](const QString &suffix, bool &ok) {
        return ReadKey(section, QString(kFormName + suffix)).toInt(&ok);
    };
    bool okW = false, okH = false, okL = false, okT = false;
    const int width = value(u".Width"_s, okW);
    const int height = value(u".Height"_s, okH);
    const int left = value(u".Left"_s, okL);
    const int top = value(u".Top"_s, okT);
    // All four keys must read as integers, or the window keeps the size the constructor gave it.
    if (!(okW && okH && okL && okT))
        return;
    // Sizes below the minimum are raised: a stored width of 300 becomes 410.
    QRect wanted(left, top, std::max(width, kMinWidth), std::max(height, kMinHeight));
    // A place on a monitor that is gone is replaced by one on the primary screen.
    bool onScreen = false;
    // A rectangle that meets any screen's available area, even partly, counts as on screen;
    // otherwise it keeps its size and is centred on the primary screen.
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(wanted))
            onScreen = true;
    }
    if (!onScreen) {
        if (const QScreen *primary = QGuiApplication::primaryScreen())
            wanted.moveCenter(primary->availableGeometry().center());
    }
    resize(wanted.size());
    move(wanted.topLeft());
}

} // namespace telquist
