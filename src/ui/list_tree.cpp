#include "ui/list_tree.h"

#include "ui/icons.h"
#include "ui/list_view_handler.h"

#include <QKeyEvent>
#include <QProxyStyle>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

class RowStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_ItemView_ShowDecorationSelected)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TListTree::TListTree(TCustomDDVSTHandler *handler, QAbstractItemModel *model,
                     QAbstractItemDelegate *delegate, QWidget *parent)
    : QTreeView(parent)
    , m_handler(handler)
{
    setModel(model);
    setItemDelegate(delegate);
    setFrameShape(QFrame::NoFrame);
    setHeaderHidden(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformRowHeights(false);
    setExpandsOnDoubleClick(true);
    setAnimated(true);
    setAutoScroll(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setAcceptDrops(false);
    QFont font(u"Verdana"_s);
    font.setPointSize(9);
    setFont(font);
    // Selected rows get their own background from the delegate; the indentation beside them
    // keeps the list's colour instead of the style's selection colour.
    auto *style = new RowStyle;
    style->setParent(this);
    setStyle(style);
}

void TListTree::startDrag(Qt::DropActions)
{
    m_handler->startDrag();
}

void TListTree::wheelEvent(QWheelEvent *event)
{
    m_handler->TreeMouseWheel(event);
}

void TListTree::keyPressEvent(QKeyEvent *event)
{
    bool handled = false;
    m_handler->treeKeyPress(event, handled);
    if (handled)
        event->accept();
    else
        QTreeView::keyPressEvent(event);
}

void TListTree::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    // A small grey triangle, the same for selected and other rows and on every style.
    if (!model() || !model()->hasChildren(index))
        return;
    const QRect box(rect.right() - indentation() + 1, rect.top(), indentation(), rect.height());
    const QPointF c = QRectF(box).center();
    // Drawn as vectors: the centre lies on a half pixel for rows of odd height.
    PaintIcon(painter, isExpanded(index) ? u"branch-open"_s : u"branch-closed"_s,
              QRectF(c.x() - 4, c.y() - 4, 8, 8));
}

void TListTree::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    m_handler->Resize();
}

} // namespace telquist
