#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace telquist {

class TAPIAccess;
class TCallResolver;
class THotKeyClipBrd;
class TReCallList;
class TRedialMenu;
class TSounds;
class TelquistCore;
struct THttpError;
class TTrayIcon;
class TViewCalls;
class TVirtualDataSet;

/// The main window: number field with dial and hang-up buttons, the incoming calls list, the
/// status line with its links, the tray presence and the redial and router menus. The program's
/// long-lived parts belong to the program core it is given (which must outlive the window); the
/// window starts the core, listens to the resolver's signals and asks the core to dial.
/// Everything runs on the user-interface thread.
///
/// The window keeps the names of its controls (EDNUM, FDIAL, …) so that tests and later dialogs
/// can reach them; they are owned by the window.
class TTelquistMainForm : public QWidget
{
    Q_OBJECT
public:
    /// Starts `core`; a failure while loading the settings closes the window (queued), which
    /// ends the program.
    explicit TTelquistMainForm(TelquistCore &core, QWidget *parent = nullptr);
    ~TTelquistMainForm() override;

    // Operations used by other parts of the program -----------------------------------------

    /// Puts Text into the number field (characters 32 to 128 only, trimmed) and, with LookUp,
    /// the name that belongs to it into HTMLabel2.
    void SetNumber(const QString &Text, bool LookUp);
    /// The name of a number: the office-suite address table, else the first call of the list
    /// with that number; CR LF become blanks. Empty when neither knows it.
    QString LookupName(const QString &Key) const;
    void UpdateDialButton();
    void ShowProgress();
    void ReloadCalls();
    void BringUp();
    /// Moves `window` from 20 pixels left of its place back to it over 1000 ms, elastic.
    static void Shake(QWidget *window);
    /// A red, 100/255 opaque, borderless window over EDNUM, shaken, then released.
    void FlashNumberField();
    /// A text from outside (second start, hotkey): into the field with look-up, window up,
    /// field flashed.
    void TextFromOutside(const QString &text);
    /// Lets the global hotkey go and takes the stored one up again (after the settings dialog,
    /// where the hotkey dialog may have chosen another key).
    void ReRegisterHotKey();
    /// The resolver's report of an incoming call: its call record, and whether it is final.
    void OnCallerData(const QJsonObject &CallJSON, bool Final);
    /// Brings the phone's page up to date: without DialEnabled a page job with the latest calls;
    /// a given call record goes to the push clients (with "ContentsType" "tapi"); with a
    /// dialable number in the field a page job for it as well. Then the web queue starts.
    void PushToWeb(bool DialEnabled, const QJsonObject &CallJSON = {});

    /// The number of the program's command line, taken into the field when first shown.
    void setCommandLineNumber(const QString &number) { m_commandLineNumber = number; }

    TelquistCore &core() const { return m_core; }
    TCallResolver &resolver() const;
    TAPIAccess &runner() const;
    TReCallList &recallList() const;
    TViewCalls *callView() const { return m_calls; }
    TTrayIcon &trayIcon() const { return *m_tray; }
    TSounds &sounds() const { return *m_sounds; }
    THotKeyClipBrd &hotKey() const { return *m_hotKey; }
    /// The menu of the window's own system entries (also the tray icon's context menu).
    QMenu *systemMenu() const { return m_systemMenu; }
    TRedialMenu *redialMenu() const { return m_redialMenu; }
    QMenu *routerMenu() const { return m_routerMenu; }
    QAction *systemEntry(int identifier) const;
    /// The status line's text as set (program HTML).
    QString statusHtml() const { return m_statusHtml; }
    QString nameHtml() const { return m_nameHtml; }
    QString rememberedNumber() const { return m_rememberedNumber; }
    /// Whether the call monitor is connected (or not used); false while it is lost.
    bool watching() const { return m_watching; }
    QDateTime StartTime;

    /// The four links of the status line.
    static QString LinkLine();
    /// Fills the redial menu from the redial list (done on every popup).
    void FillRedialMenu();
    /// Opens the menus as their buttons and links do.
    void PopupRedialMenu();
    void PopupRouterMenu();
    /// Runs a link of the status line ("setup", "calls", "DorvalisAdressQueryGoto", "HangUp").
    void HTMLabelAnchorClick(const QString &href);
    /// The "setup" link: the main settings dialog, then the settings read again, the devices
    /// restarted and the setup checked.
    void ShowSettings();
    void RouterMenuClick(int tag);
    void HangUp();
    void DeleteSelectedCall();
    void SaveGeometry();
    void RestoreGeometry();
    /// Ends the program ("Telquist beenden", Alt+F4 when it reaches the window): closes the
    /// window unless jobs are pending or the web queue is busy. When refused (false), the window
    /// is put away and the program ends by itself as soon as the jobs are done, unless the
    /// user fetches the window back from the tray before.
    bool Quit();
    /// What the title bar's close button does: into the notification area, or minimised
    /// where there is none.
    void PutAway();

    // Test seams ---------------------------------------------------------------------------------

    /// When set, message boxes are not shown: the hook gets the text and, for a question,
    /// returns the answer (true = Yes).
    static std::function<bool(const QString &text, bool question)> messageHook;
    /// When set, the window's modal dialogs (settings, editors) are handed to the hook instead
    /// of being run; it returns the dialog's result.
    static std::function<int(QDialog &dialog)> dialogHook;
    /// Whether the window refuses to close right now (jobs pending, web queue busy).
    bool closeRefused() const;

    // Controls ---------------------------------------------------------------------------------

    QLineEdit *EDNUM = nullptr;
    QPushButton *FDIAL = nullptr;
    QToolButton *FHANGUPBtn = nullptr;
    QLabel *HTMLabel1 = nullptr;
    QLabel *HTMLabel2 = nullptr;
    QLabel *HTMLabel = nullptr;
    QToolButton *PngSpeedButton1 = nullptr;
    QToolButton *FTREE2EDIT = nullptr;
    QToolButton *FFRITZANY = nullptr;
    QToolButton *FSAMEFILTER = nullptr;
    QToolButton *FlatButtonFilterOff = nullptr;
    QWidget *PTREE = nullptr;
    QWidget *Panel5 = nullptr;
    QProgressBar *ProgressBar = nullptr;
    /// The line that tells, while the call monitor is not connected, that calls go unseen.
    QLabel *MonitorState = nullptr;
    QTimer Timer1;
    QTimer TimerHangupStop;
    QTimer TimerProgress;

Q_SIGNALS:
    /// The status line changed (program HTML), for tests and the web page.
    void statusChanged(const QString &html);
    /// The call list was filled from the call log with `count` calls.
    void callsShown(int count);
    /// The window has closed for good (the program ends).
    void ended();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The system menu's entries, told apart by their QAction data.
    static constexpr int kEntryClose = 874;
    static constexpr int kEntryVersion = 876;
    static constexpr int kEntryCount = 878;
    static constexpr int kEntrySeparator = 879;
    static constexpr int kEntryRunning = 880;
    static constexpr int kEntryOffice = 881;
    // How long a balloon of the tray stays, in milliseconds.
    static constexpr int kBalloonMs = 10000;

    void buildControls();
    void buildMenus();
    void createComponents();
    void connectCore();
    void startUp();
    void setStatus(const QString &html);
    void showHangUpButton(bool shown);
    void setName(const QString &html);
    /// `text` is program HTML; showError takes plain text.
    void showInfo(const QString &text);
    void showError(const QString &text);
    /// A device's failure: `text` for the user, `details` for the box's "Details" part.
    void showDeviceError(const QString &text, const QString &details);
    void showPendingErrors();
    /// The call monitor was made or lost; the status area and the tray say so.
    void setWatchState(bool watching, const QString &reason, qint64 retryMs);
    void showWatchState();
    bool askYesNo(const QString &text);
    int runDialog(QDialog &dialog);
    void onCallLogMerged(TVirtualDataSet &table);
    void onRouterCallsRead(std::shared_ptr<TVirtualDataSet> table, const THttpError &outcome,
                           const QStringList &skipped);
    void onNumberChanged();
    void onDialClicked();
    void onSameFilterToggled(bool down);
    void onTreeToEdit();
    void onRedialLink();
    void showFilterOff(bool show);
    void updateSystemEntries();
    void sendAdressQuery(const QString &source);
    bool handleWindowKey(QKeyEvent *event);
    bool handleWheel(QObject *watched, QWheelEvent *event);
    bool numberFieldEvent(QEvent *event);
    QString geometryFile() const;

    TelquistCore &m_core;
    TViewCalls *m_calls = nullptr;
    TTrayIcon *m_tray = nullptr;
    TSounds *m_sounds = nullptr;
    THotKeyClipBrd *m_hotKey = nullptr;
    QMenu *m_systemMenu = nullptr;
    TRedialMenu *m_redialMenu = nullptr;
    QMenu *m_routerMenu = nullptr;
    bool m_waitingForRouterCalls = false;
    QMenu *m_numberMenu = nullptr;
    QString m_dataPath;
    QString m_rememberedNumber;
    QString m_rememberedKey;
    QString m_commandLineNumber;
    QString m_statusHtml;
    QString m_nameHtml;
    QString m_officeState;
    bool m_updating = false;
    bool m_firstShown = false;
    bool m_settingsOpen = false;
    bool m_startFailed = false;
    bool m_quitting = false;
    bool m_watching = true;
    // Device failures gathered for a moment, by their text, and the texts whose box is open.
    QMap<QString, QStringList> m_pendingErrors;
    QSet<QString> m_errorsOnScreen;
    QTimer m_errorGather;
    // The wait until the call monitor's next attempt, counted down once a second.
    QTimer m_watchCountdown;
    // Asks again to end while an end was refused for running jobs.
    QTimer m_endWhenIdle;
    QElapsedTimer m_retryAt;
    qint64 m_retryMs = 0;
};

} // namespace telquist
