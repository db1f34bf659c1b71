/*
 * Provides the notification-area icon and, where there is none or it is disabled for tests, a
 * self-drawn popup standing in for balloons. TTrayIcon decides once in its constructor whether a
 * QSystemTrayIcon exists. Every setter records its value and forwards it only when that icon
 * exists. showBalloon creates the TBalloonPopup lazily on the first balloon without a tray and
 * routes its clicks to activated, so the rest of the program sees one signal for both paths.
 */
#include "ui/tray_icon.h"

#include "ui/icons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Read only in the TTrayIcon constructor, so setSystemTrayDisabled affects only icons created
// after the call.
bool s_trayDisabled = false;

QPixmap imagePixmap(int index, int size)
{
    static const QString kNames[TTrayIcon::kImageCount] = {u"tray-blue"_s, u"tray-orange"_s,
                                                           u"tray-grey"_s};
    // Out-of-range indexes are clamped: -1 draws the blue image, 7 the grey one.
    return IconPixmap(kNames[qBound(0, index, TTrayIcon::kImageCount - 1)], QSize(size, size));
}

} // namespace

// TBalloonPopup --------------------------------------------------------------------------------

TBalloonPopup::TBalloonPopup(QWidget *parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus)
    , m_title(new QLabel(this))
    , m_text(new QLabel(this))
    , m_hideTimer(new QTimer(this))
{
    setObjectName(u"balloonPopup"_s);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    // The selector targets the object name so the yellow background and border do not cascade into
    // the child labels.
    setStyleSheet(u"#balloonPopup { background: #FFFFE1; border: 1px solid #767676; }"_s);
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    icon->setFixedSize(32, 32);
    m_title->setTextFormat(Qt::PlainText);
    m_text->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(m_title);
    texts->addWidget(m_text);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 14, 8);
    layout->setSpacing(10);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    // The fixed-size constraint makes the frame fit its texts, and showMessage's adjustSize then
    // reads that size for placement.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_text->setMinimumWidth(190);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

void TBalloonPopup::showMessage(const QString &title, const QString &text, int msecs)
{
    m_title->setText(title);
    m_text->setText(text);
    // The size must be final before placement, since the position is derived from width and
    // height.
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Puts the popup 12 pixels inside the bottom-right corner of the usable area, clear of a
        // taskbar; without a primary screen it stays where it was.
        move(area.right() - width() - 12, area.bottom() - height() - 12);
    }
    show();
    raise();
    // Restarting the single-shot timer gives a new message its full time even while the previous
    // one is still visible.
    m_hideTimer->start(msecs);
}

QString TBalloonPopup::title() const
{
    return m_title->text();
}

QString TBalloonPopup::text() const
{
    return m_text->text();
}

void TBalloonPopup::mousePressEvent(QMouseEvent *event)
{
    // Accepting keeps the press from reaching anything beneath; the popup hides before announcing
    // the click.
    event->accept();
    hide();
    Q_EMIT clicked();
}

// TTrayIcon ------------------------------------------------------------------------------------

TTrayIcon::TTrayIcon(QObject *parent)
    : QObject(parent)
{
    if (!s_trayDisabled && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(image(0), this);
        m_tray->setToolTip(u"Telquist"_s);
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Context-menu and middle clicks are not activations; only a single or double
                    // click emits activated.
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        Q_EMIT activated();
                });
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, &TTrayIcon::activated);
    }
}

TTrayIcon::~TTrayIcon()
{
    // The popup is created without a parent, so the icon deletes it itself; when it is already
    // gone the QPointer is null and the delete does nothing.
    delete m_popup;
}

void TTrayIcon::setSystemTrayDisabled(bool disabled)
{
    s_trayDisabled = disabled;
}

QIcon TTrayIcon::image(int index)
{
    QIcon icon;
    // Several sizes let the platform pick a sharp pixmap for its tray height.
    for (const int size : {16, 22, 32, 48, 64})
        icon.addPixmap(imagePixmap(index, size));
    return icon;
}

void TTrayIcon::setImage(int index)
{
    // Index and tooltip are stored even without a tray, so imageIndex and toolTip still report
    // them.
    m_image = index;
    if (m_tray)
        m_tray->setIcon(image(index));
}

void TTrayIcon::setToolTip(const QString &text)
{
    m_toolTip = text;
    if (m_tray)
        m_tray->setToolTip(text);
}

void TTrayIcon::setContextMenu(QMenu *menu)
{
    if (m_tray)
        m_tray->setContextMenu(menu);
}

void TTrayIcon::show()
{
    if (m_tray)
        m_tray->show();
}

void TTrayIcon::hide()
{
    if (m_tray)
        m_tray->hide();
    if (m_popup)
        m_popup->hide();
}

void TTrayIcon::showBalloon(const QString &title, const QString &text, int msecs)
{
    if (m_tray) {
        m_tray->showMessage(title, text, QSystemTrayIcon::Information, msecs);
    } else {
        if (!m_popup) {
            m_popup = new TBalloonPopup;
            connect(m_popup, &TBalloonPopup::clicked, this, &TTrayIcon::activated);
        }
        m_popup->showMessage(title, text, msecs);
    }
    // Emitted on both paths with the same texts, which lets tests observe balloons without a
    // desktop.
    Q_EMIT balloonShown(title, text);
}

} // namespace telquist
