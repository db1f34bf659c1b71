/*
 * Lays out each row's HTML in a QTextDocument that serves both for measuring and for painting.
 * documentFor keeps one document per row in m_layouts and reuses it while the row's rendered HTML
 * and the layout width stay the same; measureRow also stores the height on the node with the width
 * it was measured at. paintRow draws the selection gradient and the mark bar, then the row's
 * document moved into the row's rectangle. forgetRow and clearLayouts drop the stored state when a
 * row or the whole list changes.
 */
#include "ui/row_delegate.h"

#include "ui/html_text.h"
#include "ui/list_view_handler.h"

#include <QAbstractTextDocumentLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// A document that finds "idx:N" images in the view's icon list.
class RowDocument : public QTextDocument
{
public:
    // The icon list is read at each lookup, so it has to outlive the document.
    RowDocument(const QList<QPixmap> *icons)
        : m_icons(icons)
    {}

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        // "idx:1" parses as scheme "idx" with path "1", giving icon 1; addResource stores the
        // pixmap in the document so the next lookup does not come here.
        if (type == QTextDocument::ImageResource &&
            name.scheme().compare(u"idx"_s, Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const int index = name.path().toInt(&ok);
            if (ok && index >= 0 && index < m_icons->size()) {
                const QPixmap icon = m_icons->at(index);
                addResource(type, name, icon);
                return icon;
            }
            // A non-numeric or out-of-range index gives no image, and the row shows without it.
            return {};
        }
        // Rows never load anything from outside.
        return {};
    }

private:
    const QList<QPixmap> *m_icons;
};

// The height reported when no layout can be made: detached, no row, or no tree.
constexpr int kDefaultNodeHeight = 24;
// Reaching this count drops the whole cache at once rather than single entries.
constexpr int kMaxCachedLayouts = 400;

} // namespace

RowDelegate::RowDelegate(TCustomDDVSTHandler *handler, TNodeModel *model)
    : QStyledItemDelegate(handler)
    , m_handler(handler)
    , m_model(model)
{}

RowDelegate::~RowDelegate() = default;

QSize RowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The width is always the handler's layout width; only the height depends on the row.
    return QSize(m_handler->LayoutWidth(), measureRow(m_model->node(index)));
}

void RowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const
{
    paintRow(painter, option, m_model->node(index));
}

void RowDelegate::forgetRow(const TTreeNode *node)
{
    // -1 marks the height as unmeasured, so the next measureRow lays the row out again.
    node->m_height = -1;
    m_layouts.erase(node);
}

void RowDelegate::clearLayouts() const
{
    m_layouts.clear();
}

QTextDocument *RowDelegate::documentFor(const TTreeNode *node, const QString &html, int width) const
{
    auto found = m_layouts.find(node);
    // A hit needs both the same width and the same HTML, so a changed caption or a resize lays the
    // row out anew.
    if (found != m_layouts.end() && found->second.width == width && found->second.html == html)
        return found->second.document.get();
    // Only a row without an entry can overflow the cache; a known row's stale entry is replaced in
    // place below.
    if (found == m_layouts.end() && int(m_layouts.size()) >= kMaxCachedLayouts)
        m_layouts.clear();
    auto document = std::make_unique<RowDocument>(&m_handler->imageList());
    if (const QTreeView *tree = m_handler->tree())
        document->setDefaultFont(tree->font());
    document->setHtml(toQtRichText(html));
    // Fixing the width makes the text wrap, and the document's height then follows the wrapped
    // lines.
    document->setTextWidth(width);
    auto &entry = m_layouts[node];
    entry.html = html;
    entry.width = width;
    entry.document = std::move(document);
    return entry.document.get();
}

int RowDelegate::measureRow(const TTreeNode *node) const
{
    if (m_detached || !node || !m_handler->tree())
        return kDefaultNodeHeight;
    const int width = m_handler->LayoutWidth();
    // A stored height counts only for the width it was measured at.
    if (node->m_height >= 0 && node->m_heightWidth == width)
        return node->m_height;
    const QTextDocument *document = documentFor(node, m_handler->RenderedText(node), width);
    // Rounded up to whole pixels, so a height of 37.2 becomes 38 and the last line is not clipped.
    node->m_height = std::abs(int(std::ceil(document->size().height())));
    node->m_heightWidth = width;
    return node->m_height;
}

void RowDelegate::paintRow(QPainter *painter, const QStyleOptionViewItem &option,
                           const TTreeNode *node) const
{
    if (!node)
        return;
    const QTreeView *tree = m_handler->tree();
    painter->save();
    const QRect rect = option.rect;
    if (option.state & QStyle::State_Selected) {
        // An odd height gives the lower half the extra pixel: 25 splits into 12 above and 13
        // below.
        const int half = rect.height() / 2;
        const QRect upper(rect.left(), rect.top(), rect.width(), half);
        const QRect lower(rect.left(), rect.top() + half, rect.width(), rect.height() - half);
        QLinearGradient top(upper.topLeft(), upper.bottomLeft());
        top.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
        top.setColorAt(1, QColor(0xFF, 0xEB, 0xAB));
        painter->fillRect(upper, top);
        QLinearGradient bottom(lower.topLeft(), lower.bottomLeft());
        bottom.setColorAt(0, QColor(0xFF, 0xD6, 0x69));
        bottom.setColorAt(1, QColor(0xFF, 0xE4, 0x96));
        painter->fillRect(lower, bottom);
        painter->setPen(QColor(0xC0, 0xC0, 0xC0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
    }
    if (m_handler->MarksVisible() && m_handler->IsMarked(node)) {
        // Measured from the row's own left edge (where its indentation begins), so the bar
        // stands in the indentation of a call row instead of over its text.
        const int rowLeft = tree ? -tree->horizontalScrollBar()->value() : rect.left();
        painter->fillRect(
            QRect(QPoint(rowLeft + 20, rect.top() + 5), QPoint(rowLeft + 30, rect.bottom() - 5)),
            QColor(0x00, 0x00, 0x80));
    }
    QTextDocument *document =
        documentFor(node, m_handler->RenderedText(node), m_handler->LayoutWidth());
    painter->translate(rect.topLeft());
    // The document is drawn from the row's own origin and clipped to its size, so long text cannot
    // spill into neighbouring rows.
    painter->setClipRect(QRect(QPoint(0, 0), rect.size()));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    // The Active text colour is used in every state, so text looks the same when the window loses
    // focus.
    context.palette.setColor(QPalette::Text,
                             option.palette.color(QPalette::Active, QPalette::Text));
    context.clip = QRectF(QPointF(0, 0), rect.size());
    document->documentLayout()->draw(painter, context);
    painter->restore();
}

} // namespace telquist
