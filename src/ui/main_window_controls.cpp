// The main window's controls and menus. The parts behind them are made in main_window.cpp.

#include "ui/main_window.h"

#include "ui/call_views.h"
#include "ui/html_text.h"
#include "ui/icons.h"
#include "ui/redial_menu.h"
#include "ui/tray_icon.h"

#include <QAction>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSizeGrip>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

/// A glyph of the tool buttons: drawn at 32 pixels, which the buttons scale down.
QIcon glyph(const QString &name)
{
    // Scaling the 32-pixel pixmap down to each button's icon size keeps the glyph sharp. Tool
    // buttons shrink it to 18 pixels.
    return QIcon(IconPixmap(name, QSize(32, 32)));
}

// Shared setup for the small flat buttons of the second row. NoFocus means a click on them never
// takes the keyboard focus, so typing goes on where it was.
QToolButton *toolButton(QWidget *parent, const QString &name, const QString &hint,
                        const QString &glyphName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setIcon(glyph(glyphName));
    button->setIconSize(QSize(18, 18));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// Builds three panels stacked by the outer layout: the top panel (number row and name row), PTREE
// (an empty zero-margin column that takes all spare height) and the bottom panel (monitor line,
// status line, progress bar and size grip). It also wires the window's timers and shows the link
// line at once.
void TTelquistMainForm::buildControls()
{
    auto *top = new QWidget(this);
    top->setObjectName(u"PanelTop"_s);

    HTMLabel1 = new QLabel(top);
    HTMLabel1->setObjectName(u"HTMLabel1"_s);
    HTMLabel1->setTextFormat(Qt::RichText);
    // The link's href "redial" is not passed on; any click on it runs onRedialLink.
    HTMLabel1->setText(toQtRichText(u"<a href=\"redial\">Nummer:</a>"_s));
    HTMLabel1->setToolTip(u"Wahlwiederholung  Einstellen: Strg halten"_s);
    connect(HTMLabel1, &QLabel::linkActivated, this, [this] { onRedialLink(); });

    EDNUM = new QLineEdit(top);
    EDNUM->setObjectName(u"EDNUM"_s);
    QFont numberFont(u"Tahoma"_s);
    numberFont.setPixelSize(13);
    numberFont.setBold(true);
    EDNUM->setFont(numberFont);
    EDNUM->setMinimumHeight(26);
    EDNUM->setAcceptDrops(true);
    // EDNUM's events pass through this window's eventFilter before the field sees them.
    EDNUM->installEventFilter(this);
    EDNUM->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EDNUM, &QLineEdit::textChanged, this, [this] { onNumberChanged(); });
    // A fresh standard menu is made on each request and restyled with a 9-point font and a white
    // background. exec blocks until the menu closes, so the unique_ptr deletes it only after use.
    connect(EDNUM, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        std::unique_ptr<QMenu> menu(EDNUM->createStandardContextMenu());
        QFont font = menu->font();
        font.setPointSize(9);
        menu->setFont(font);
        menu->setStyleSheet(u"QMenu { background: white; }"_s);
        menu->exec(EDNUM->mapToGlobal(at));
    });

    // As a child of EDNUM, the button sits inside the field rather than in the grid. The arrow
    // cursor replaces the field's text cursor over it. It stays hidden until showFilterOff shows
    // it, and a click clears the view's filter and the name line, then hides the button again.
    FlatButtonFilterOff = new QToolButton(EDNUM);
    FlatButtonFilterOff->setObjectName(u"FlatButtonFilterOff"_s);
    FlatButtonFilterOff->setToolTip(u"Filter entfernen"_s);
    FlatButtonFilterOff->setIcon(glyph(u"filter-off"_s));
    FlatButtonFilterOff->setCursor(Qt::ArrowCursor);
    FlatButtonFilterOff->setFocusPolicy(Qt::NoFocus);
    FlatButtonFilterOff->setStyleSheet(
        u"QToolButton { background: #FFFF00; border: 1px solid #C8B400; }"_s);
    FlatButtonFilterOff->hide();
    connect(FlatButtonFilterOff, &QToolButton::clicked, this, [this] {
        m_calls->handler()->SetFilter(QString());
        setName(QString());
        showFilterOff(false);
    });

    // The "&" makes Alt+W the button's shortcut. It starts disabled, so nothing can be dialled
    // before a number is in the field.
    FDIAL = new QPushButton(u"&Wählen"_s, top);
    FDIAL->setObjectName(u"FDIAL"_s);
    FDIAL->setEnabled(false);
    FDIAL->setMinimumSize(92, 26);
    FDIAL->setFocusPolicy(Qt::NoFocus);
    FDIAL->setStyleSheet(u"QPushButton { background: #FFE179; border: 1px solid #B89B30; "
                         u"border-radius: 3px; font-weight: bold; padding: 2px 10px; }"
                         u"QPushButton:hover { background: #FFEB9C; }"
                         u"QPushButton:disabled { background: #F2E6BD; color: #9A9A9A; "
                         u"border-color: #D0C79E; }"
                         // The hang-up button covers the right end; the caption moves left.
                         u"QPushButton[hangUpShown=\"true\"] { padding: 2px 30px 2px 4px; }"_s);
    connect(FDIAL, &QPushButton::clicked, this, [this] { onDialClicked(); });

    // The hang-up button is not added to any layout, so its place is not set by the grid. A click
    // hides it before HangUp runs.
    FHANGUPBtn = new QToolButton(top);
    FHANGUPBtn->setObjectName(u"FHANGUPBtn"_s);
    FHANGUPBtn->setToolTip(u"Auflegen"_s);
    FHANGUPBtn->setIcon(glyph(u"hang-up"_s));
    FHANGUPBtn->setFocusPolicy(Qt::NoFocus);
    FHANGUPBtn->setStyleSheet(u"QToolButton { background: white; border: 1px solid black; }"_s);
    FHANGUPBtn->hide();
    connect(FHANGUPBtn, &QToolButton::clicked, this, [this] {
        showHangUpButton(false);
        HangUp();
    });

    HTMLabel2 = new QLabel(top);
    HTMLabel2->setObjectName(u"HTMLabel2"_s);
    HTMLabel2->setTextFormat(Qt::RichText);
    HTMLabel2->setStyleSheet(u"QLabel { color: #808080; }"_s);
    HTMLabel2->setMinimumWidth(40);
    // An Ignored horizontal policy lets a long name be cut off instead of widening the window; 40
    // pixels is the least it keeps.
    HTMLabel2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    FSAMEFILTER =
        toolButton(top, u"FSAMEFILTER"_s, u"Gleiche Einträge filtern"_s, u"filter-same"_s);
    FSAMEFILTER->setCheckable(true);
    // toggled delivers the button's new checked state, so onSameFilterToggled also runs when the
    // state is changed by code.
    connect(FSAMEFILTER, &QToolButton::toggled, this,
            [this](bool down) { onSameFilterToggled(down); });
    FTREE2EDIT = toolButton(top, u"FTREE2EDIT"_s, u"Nummer übernehmen und  kopieren"_s, u"copy"_s);
    connect(FTREE2EDIT, &QToolButton::clicked, this, [this] { onTreeToEdit(); });
    PngSpeedButton1 =
        toolButton(top, u"PngSpeedButton1"_s, u"Adresse In Dorvalis"_s, u"address-card"_s);
    // Does the same as the status line's "DorvalisAdressQueryGoto" link.
    connect(PngSpeedButton1, &QToolButton::clicked, this,
            [this] { HTMLabelAnchorClick(u"DorvalisAdressQueryGoto"_s); });
    FFRITZANY = new QToolButton(top);
    FFRITZANY->setObjectName(u"FFRITZANY"_s);
    FFRITZANY->setText(u"Fritz"_s);
    FFRITZANY->setToolTip(u"Ausgehende Rufe und Telefonbücher"_s);
    FFRITZANY->setAutoRaise(true);
    FFRITZANY->setFocusPolicy(Qt::NoFocus);
    FFRITZANY->setStyleSheet(u"QToolButton { font-weight: bold; color: #1F4E8C; }"_s);
    connect(FFRITZANY, &QToolButton::clicked, this, [this] { PopupRouterMenu(); });

    // Row 0 holds label, field and dial button. The name row spans columns 1 and 2 so its buttons
    // end under the dial button. Only column 1 stretches, so extra width goes to the number field.
    auto *grid = new QGridLayout(top);
    grid->setContentsMargins(8, 8, 8, 2);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    grid->addWidget(HTMLabel1, 0, 0);
    grid->addWidget(EDNUM, 0, 1);
    grid->addWidget(FDIAL, 0, 2);
    auto *second = new QHBoxLayout;
    second->setSpacing(0);
    second->addWidget(HTMLabel2, 1);
    second->addWidget(FSAMEFILTER);
    second->addWidget(FTREE2EDIT);
    second->addWidget(PngSpeedButton1);
    second->addWidget(FFRITZANY);
    grid->addLayout(second, 1, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    PTREE = new QWidget(this);
    PTREE->setObjectName(u"PTREE"_s);
    auto *treeLayout = new QVBoxLayout(PTREE);
    treeLayout->setContentsMargins(0, 0, 0, 0);

    auto *bottom = new QWidget(this);
    bottom->setObjectName(u"PanelBottom"_s);
    HTMLabel = new QLabel(bottom);
    HTMLabel->setObjectName(u"HTMLabel"_s);
    HTMLabel->setTextFormat(Qt::RichText);
    HTMLabel->setWordWrap(true);
    // Word wrap with an Ignored width lets the status line break into lines instead of pushing the
    // window wider.
    HTMLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    HTMLabel->setMinimumHeight(34);
    connect(HTMLabel, &QLabel::linkActivated, this,
            [this](const QString &href) { HTMLabelAnchorClick(href); });
    Panel5 = new QWidget(bottom);
    Panel5->setObjectName(u"Panel5"_s);
    // The progress bar and grip are placed by fixed geometry inside the 96×24 panel: the bar at
    // (2,4) is 88×18 pixels, and the grip fills the 14×14 corner from (82,10).
    Panel5->setFixedSize(96, 24);
    ProgressBar = new QProgressBar(Panel5);
    ProgressBar->setObjectName(u"ProgressBar"_s);
    ProgressBar->setGeometry(2, 4, Panel5->width() - 8, Panel5->height() - 6);
    // A range of 0 to 0 makes the bar show a running busy animation instead of a percentage.
    ProgressBar->setRange(0, 0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setStyleSheet(u"QProgressBar { border: 1px solid #000000; background: white; }"
                               u"QProgressBar::chunk { background: #9DBFE1; width: 6px; "
                               u"margin: 1px; }"_s);
    ProgressBar->setEnabled(false);
    ProgressBar->hide();
    auto *grip = new QSizeGrip(Panel5);
    grip->setGeometry(Panel5->width() - 14, Panel5->height() - 14, 14, 14);
    // Spans both columns above the status line; hidden until the monitor state calls for it.
    MonitorState = new QLabel(bottom);
    MonitorState->setObjectName(u"MonitorState"_s);
    MonitorState->setTextFormat(Qt::PlainText);
    MonitorState->setStyleSheet(u"QLabel { color: white; background: #C0392B; font-weight: bold; "
                                u"padding: 2px 6px; }"_s);
    MonitorState->hide();
    auto *bottomLayout = new QGridLayout(bottom);
    bottomLayout->setContentsMargins(8, 2, 0, 0);
    bottomLayout->setHorizontalSpacing(6);
    bottomLayout->setVerticalSpacing(2);
    bottomLayout->addWidget(MonitorState, 0, 0, 1, 2);
    bottomLayout->addWidget(HTMLabel, 1, 0);
    bottomLayout->addWidget(Panel5, 1, 1, Qt::AlignBottom);
    bottomLayout->setColumnStretch(0, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(PTREE, 1);
    layout->addWidget(bottom);

    // Each handler below first stops its own timer, so every start gives exactly one timeout.
    // Starting one again before it fires pushes the timeout back. Timer1 puts the link line back
    // after 5 s, TimerHangupStop hides the hang-up button after 10 s, and TimerProgress hides the
    // progress bar after 2 s.
    Timer1.setInterval(5000);
    TimerHangupStop.setInterval(10000);
    TimerProgress.setInterval(2000);
    connect(&Timer1, &QTimer::timeout, this, [this] {
        Timer1.stop();
        setStatus(LinkLine());
    });
    connect(&TimerHangupStop, &QTimer::timeout, this, [this] {
        TimerHangupStop.stop();
        showHangUpButton(false);
    });
    connect(&TimerProgress, &QTimer::timeout, this, [this] {
        TimerProgress.stop();
        ProgressBar->setEnabled(false);
        ProgressBar->hide();
    });
    Timer1.start();
    setStatus(LinkLine());
    // Single-shot 300 ms: device errors arriving within that moment are collected in
    // m_pendingErrors and shown together.
    m_errorGather.setSingleShot(true);
    m_errorGather.setInterval(300);
    connect(&m_errorGather, &QTimer::timeout, this, [this] { showPendingErrors(); });
    // Repeats every second so the wait until the monitor's next attempt is shown counting down.
    m_watchCountdown.setInterval(1000);
    connect(&m_watchCountdown, &QTimer::timeout, this, [this] { showWatchState(); });
    m_endWhenIdle.setInterval(200);
    // Polls every 200 ms after a refused end. Once closeRefused turns false, Quit is called again.
    connect(&m_endWhenIdle, &QTimer::timeout, this, [this] {
        if (!closeRefused())
            Quit();
    });
}

// Dereferences m_tray at the end, so the tray icon must exist first. StartTime must be set before,
// since the "Läuft seit" text is formed only once here.
void TTelquistMainForm::buildMenus()
{
    m_redialMenu = new TRedialMenu(this);
    // Refilled on every popup, so the menu always reflects the redial list at that moment.
    connect(m_redialMenu, &QMenu::aboutToShow, this, [this] { FillRedialMenu(); });

    m_routerMenu = new QMenu(this);
    m_routerMenu->setObjectName(u"routerMenu"_s);
    // The data values 1 and 2 are the tags RouterMenuClick receives.
    QAction *outgoing = m_routerMenu->addAction(u"Ausgehende Rufe"_s);
    outgoing->setData(1);
    QAction *books = m_routerMenu->addAction(u"Telefonbücher"_s);
    books->setData(2);
    connect(m_routerMenu, &QMenu::triggered, this,
            [this](QAction *action) { RouterMenuClick(action->data().toInt()); });

    m_systemMenu = new QMenu(this);
    m_systemMenu->setObjectName(u"systemMenu"_s);
    // Each entry carries its identifier as data; systemEntry finds entries by it.
    auto entry = [this](int identifier, const QString &text) {
        QAction *action = m_systemMenu->addAction(text);
        action->setData(identifier);
        return action;
    };
    connect(entry(kEntryClose, u"Telquist beenden\tAlt F4"_s), &QAction::triggered, this, [this] {
        // Queued, so Quit runs after the menu's trigger handling has returned rather than while
        // the menu is still being processed.
        QMetaObject::invokeMethod(this, &TTelquistMainForm::Quit, Qt::QueuedConnection);
    });
    m_systemMenu->addSeparator()->setData(kEntrySeparator);
    // The balloon repeats the entry's text as it is at click time, so a later update of the count
    // shows up there.
    connect(entry(kEntryCount, u"Anzahl Anrufe : Unbekannt"_s), &QAction::triggered, this, [this] {
        m_tray->showBalloon(u"TAPI Dorvalis"_s, systemEntry(kEntryCount)->text(), kBalloonMs);
    });
    // The version is read once and captured by value for the balloon.
    const QString version = QCoreApplication::applicationVersion();
    connect(entry(kEntryVersion, u"Telquist Version: "_s + version), &QAction::triggered, this,
            [this, version] {
                m_tray->showBalloon(u"TAPI Dorvalis"_s, u"Version: "_s + version, kBalloonMs);
            });
    // These two entries have no handler; they only display text.
    entry(kEntryRunning,
          u"Läuft seit "_s + GermanLocale().toString(StartTime, u"dd.MM.yyyy hh:mm:ss"_s));
    m_officeState = u"Dorvalis: noch keine Daten"_s;
    entry(kEntryOffice, m_officeState);
    m_systemMenu->addSeparator();
    connect(m_systemMenu->addAction(u"Wiederherstellen"_s), &QAction::triggered, this,
            [this] { BringUp(); });
    connect(m_systemMenu->addAction(u"Minimieren"_s), &QAction::triggered, this,
            [this] { setWindowState(windowState() | Qt::WindowMinimized); });
    // The tray's context menu is this same object, so entries changed here change there too.
    m_tray->setContextMenu(m_systemMenu);
}

} // namespace telquist
