/*
 * A QMenu with a painted banner in its left margin whose entries are QWidgetActions that show
 * TRedialEntry labels. QMenu::hovered, fired for mouse and keyboard moves, calls highlight, which
 * sets the highlight on the active action's label and clears it on every other one; hiding the
 * menu clears it for the next opening. A label's enter event makes its action the menu's active
 * one, so mouse and keyboard share one highlight, and a left release on a label closes the menu
 * and triggers its action.
 */
#include "ui/redial_menu.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWidgetAction>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

const QColor kBannerColour(0x1F, 0x4E, 0x8C);
const QString kBannerText = QStringLiteral("Wahlwiederholung");
// Room above and below the banner's text.
constexpr int kBannerPadding = 8;

} // namespace

// TRedialMenu ----------------------------------------------------------------------------------

TRedialMenu::TRedialMenu(QWidget *parent)
    : QMenu(parent)
{
    setObjectName(u"redialMenu"_s);
    QFont menuFont(u"Tahoma"_s);
    menuFont.setPointSize(9);
    setFont(menuFont);
    setStyleSheet(u"QMenu { background: white; border: 1px solid #A0A0A0; }"_s);
    // The banner takes the left edge; the entries start right of it.
    setContentsMargins(kBannerWidth, 0, 0, 0);
    connect(this, &QMenu::hovered, this, &TRedialMenu::highlight);
    // Cleared on hide, so the next opening starts with no entry highlighted.
    connect(this, &QMenu::aboutToHide, this, [this] { highlight(nullptr); });
}

QAction *TRedialMenu::addEntry(const QString &html, const QString &data)
{
    auto *action = new QWidgetAction(this);
    // The QWidgetAction takes ownership of its default widget, so the label goes away with the
    // action.
    action->setDefaultWidget(new TRedialEntry(html, action, this));
    action->setData(data);
    addAction(action);
    return action;
}

void TRedialMenu::clearEntries()
{
    // The entries' actions belong to the menu, so clear() deletes them with their labels.
    clear();
}

QLabel *TRedialMenu::entryLabel(QAction *action) const
{
    auto *item = qobject_cast<QWidgetAction *>(action);
    return item ? qobject_cast<TRedialEntry *>(item->defaultWidget()) : nullptr;
}

void TRedialMenu::highlight(QAction *active)
{
    for (QAction *action : actions()) {
        // entryLabel yields only TRedialEntry labels or nullptr, so the cast holds, and separators
        // or plain actions are skipped.
        if (auto *entry = static_cast<TRedialEntry *>(entryLabel(action)))
            entry->setHighlighted(action == active);
    }
}

QSize TRedialMenu::sizeHint() const
{
    QSize size = QMenu::sizeHint();
    QFont bold = font();
    bold.setBold(true);
    // The banner text is drawn rotated, so its width becomes a height: text 120 px wide needs at
    // least 120 + 2 × 8 = 136 px of menu.
    size.setHeight(std::max(size.height(), QFontMetrics(bold).horizontalAdvance(kBannerText) +
                                               2 * kBannerPadding));
    return size;
}

void TRedialMenu::paintEvent(QPaintEvent *event)
{
    QMenu::paintEvent(event);
    QPainter painter(this);
    // Inset by one pixel on each side so the stylesheet's 1 px border stays visible around the
    // banner.
    const QRect banner(1, 1, kBannerWidth - 1, height() - 2);
    painter.fillRect(banner, kBannerColour);
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(Qt::white);
    // Read from bottom to top, as such banners are.
    painter.translate(banner.left(), banner.bottom());
    painter.rotate(-90);
    painter.drawText(
        QRect(kBannerPadding - 1, 0, banner.height() - 2 * kBannerPadding + 2, banner.width()),
        Qt::AlignLeft | Qt::AlignVCenter, kBannerText);
}

// TRedialEntry ---------------------------------------------------------------------------------

TRedialEntry::TRedialEntry(const QString &html, QAction *action, QMenu *menu)
    : QLabel(html)
    , m_action(action)
    , m_menu(menu)
{
    setObjectName(u"redialItem"_s);
    setTextFormat(Qt::RichText);
    setAutoFillBackground(true);
    setStyleSheet(u"QLabel { padding: 2px 10px; background: white; }"
                  u"QLabel[highlighted=\"true\"] { background: #FFEBAB; }"_s);
}

void TRedialEntry::setHighlighted(bool on)
{
    // Skipping an unchanged state avoids a needless re-polish and repaint.
    if (on == m_highlighted)
        return;
    m_highlighted = on;
    setProperty("highlighted", on);
    // A stylesheet selector on a dynamic property is matched again only after unpolish and polish,
    // so without these the background would not change.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void TRedialEntry::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    // Setting the active action fires hovered, which moves the highlight here.
    m_menu->setActiveAction(m_action);
}

void TRedialEntry::mousePressEvent(QMouseEvent *event)
{
    // Taken here, so the menu does not see a press it cannot place on an entry.
    event->accept();
}

void TRedialEntry::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A release outside the label, after the press was dragged off it, or with another button,
    // picks nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The action is made active and the menu hidden before triggering, so the trigger runs with
    // the menu already closed.
    m_menu->setActiveAction(m_action);
    m_menu->hide();
    m_action->trigger();
}

} // namespace telquist
