#include "ui/list_view_handler.h"

#include "base/stemmer.h"
#include "tables/virtual_data_set.h"
#include "ui/drag_drop.h"
#include "ui/html_text.h"
#include "ui/type_ahead.h"

#include <QAbstractItemModel>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace telquist {

// Payload ---------------------------------------------------------------------------------------

TDecodedData DecodeData(const QString &data)
{
    TDecodedData decoded;
    if (data.isEmpty())
        return decoded;
    const QStringList parts = data.split(QChar(8));
    const auto part = [&parts](int i) { return i < parts.size() ? parts.at(i) : QString(); };
    decoded.Number = part(0);
    QString text = part(1);
    text.remove(u"Anruf von"_s, Qt::CaseInsensitive);
    text.replace(u"\r\n"_s, u" "_s);
    decoded.Text = text;
    bool ok = false;
    const double date = GermanLocale().toDouble(part(2).trimmed(), &ok);
    decoded.Date = ok && std::isfinite(date) ? date : 0;
    // A fifth part or more stays with the fourth: the account is the rest of the payload.
    decoded.Account = parts.size() > 3 ? parts.mid(3).join(QChar(8)) : QString();
    return decoded;
}

QString EncodeDateNumber(double date)
{
    // The German form without thousands separators: the C form with a decimal comma. (The
    // locale's own formatting gives the same text, at several times the cost per row.)
    QString text = QString::number(date, 'g', 15);
    if (text.contains(u'e')) {
        QLocale locale = GermanLocale();
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return locale.toString(date, 'g', 15);
    }
    text.replace(u'.', u',');
    return text;
}

QString EncodeData(const QString &number, const QString &text, double date, const QString &account)
{
    return number + QChar(8) + text + QChar(8) + EncodeDateNumber(date) + QChar(8) + account;
}

QString GenerateKey(const QString &prefix)
{
    static std::atomic<quint64> next{1};
    return prefix + QString::number(next.fetch_add(1));
}

// Model -----------------------------------------------------------------------------------------

// The rows as a Qt item model. Rows are added without signals while a fill resets the model.
class TNodeModel : public QAbstractItemModel
{
public:
    explicit TNodeModel(QObject *parent)
        : QAbstractItemModel(parent)
    {}

    TTreeNode *root() { return &m_root; }
    const TTreeNode *root() const { return &m_root; }
    bool resetting() const { return m_resetting; }

    TTreeNode *node(const QModelIndex &index) const
    {
        return index.isValid() ? static_cast<TTreeNode *>(index.internalPointer())
                               : const_cast<TTreeNode *>(&m_root);
    }

    QModelIndex indexOf(const TTreeNode *node) const
    {
        if (!node || node == &m_root)
            return {};
        return createIndex(node->m_row, 0, const_cast<TTreeNode *>(node));
    }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        const TTreeNode *p = node(parent);
        if (column != 0 || row < 0 || row >= p->childCount())
            return {};
        return createIndex(row, 0, p->child(row));
    }

    QModelIndex parent(const QModelIndex &child) const override
    {
        if (!child.isValid())
            return {};
        return indexOf(node(child)->m_parent);
    }

    int rowCount(const QModelIndex &parent) const override
    {
        if (parent.column() > 0)
            return 0;
        return node(parent)->childCount();
    }

    int columnCount(const QModelIndex &) const override { return 1; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return HtmlToPlain(node(index)->m_data.Caption);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }

    void beginFill()
    {
        beginResetModel();
        m_resetting = true;
        m_root.m_children.clear();
    }

    void endFill()
    {
        m_resetting = false;
        endResetModel();
    }

    void clear()
    {
        beginResetModel();
        m_root.m_children.clear();
        endResetModel();
    }

    TTreeNode *insert(TTreeNode *parent, TNodeData data, int position)
    {
        if (!parent)
            parent = &m_root;
        const int count = parent->childCount();
        if (position < 0 || position > count)
            position = count;
        auto child = std::make_unique<TTreeNode>();
        child->m_data = std::move(data);
        child->m_parent = parent;
        TTreeNode *raw = child.get();
        if (!m_resetting)
            beginInsertRows(indexOf(parent), position, position);
        parent->m_children.insert(parent->m_children.begin() + position, std::move(child));
        for (int i = position; i < int(parent->m_children.size()); ++i)
            parent->m_children[std::size_t(i)]->m_row = i;
        if (!m_resetting)
            endInsertRows();
        return raw;
    }

    void changed(const TTreeNode *node)
    {
        if (m_resetting || !node || node == &m_root)
            return;
        const QModelIndex index = indexOf(node);
        Q_EMIT dataChanged(index, index);
    }

private:
    TTreeNode m_root;
    bool m_resetting = false;
};

// Tree and delegate -----------------------------------------------------------------------------

namespace {

// A document that finds "idx:N" images in the view's icon list.
class RowDocument : public QTextDocument
{
public:
    RowDocument(const QList<QPixmap> *icons)
        : m_icons(icons)
    {}

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (type == QTextDocument::ImageResource &&
            name.scheme().compare(u"idx"_s, Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const int index = name.path().toInt(&ok);
            if (ok && index >= 0 && index < m_icons->size()) {
                const QPixmap icon = m_icons->at(index);
                addResource(type, name, icon);
                return icon;
            }
            return {};
        }
        // Rows never load anything from outside.
        return {};
    }

private:
    const QList<QPixmap> *m_icons;
};

class RowDelegate : public QStyledItemDelegate
{
public:
    RowDelegate(TCustomDDVSTHandler *handler, TNodeModel *model)
        : QStyledItemDelegate(handler)
        , m_handler(handler)
        , m_model(model)
    {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return QSize(m_handler->LayoutWidth(), m_handler->measureRow(m_model->node(index)));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        m_handler->paintRow(painter, option, m_model->node(index));
    }

private:
    TCustomDDVSTHandler *m_handler;
    TNodeModel *m_model;
};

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

constexpr int kDefaultNodeHeight = 24;
constexpr int kMaxCachedLayouts = 400;

} // namespace

struct TCustomDDVSTHandler::LayoutCache
{
    struct Entry
    {
        QString html;
        int width = -1;
        std::unique_ptr<QTextDocument> document;
    };
    std::unordered_map<const TTreeNode *, Entry> entries;
};

TListTree::TListTree(TCustomDDVSTHandler *handler, QWidget *parent)
    : QTreeView(parent)
    , m_handler(handler)
{}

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
    QPolygonF triangle;
    if (isExpanded(index))
        triangle << QPointF(c.x() - 4, c.y() - 2) << QPointF(c.x() + 4, c.y() - 2)
                 << QPointF(c.x(), c.y() + 3);
    else
        triangle << QPointF(c.x() - 2, c.y() - 4) << QPointF(c.x() + 3, c.y())
                 << QPointF(c.x() - 2, c.y() + 4);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0x60, 0x60, 0x60));
    painter->drawPolygon(triangle);
    painter->restore();
}

void TListTree::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    m_handler->Resize();
}

// Handler ---------------------------------------------------------------------------------------

TCustomDDVSTHandler::TCustomDDVSTHandler(QObject *parent)
    : QObject(parent)
    , m_model(new TNodeModel(this))
    , m_layouts(std::make_unique<LayoutCache>())
{}

TCustomDDVSTHandler::~TCustomDDVSTHandler()
{
    m_destroying = true;
    if (m_tree) {
        // The tree belongs to its parent widget and may outlive us; cut it loose.
        m_tree->setModel(nullptr);
        m_tree->setItemDelegate(nullptr);
        delete m_tree;
    }
}

void TCustomDDVSTHandler::AttachTo(QWidget *parent)
{
    if (m_tree)
        return;
    m_tree = new TListTree(this, parent);
    m_tree->setModel(m_model);
    m_tree->setItemDelegate(new RowDelegate(this, m_model));
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setHeaderHidden(true);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setUniformRowHeights(false);
    m_tree->setExpandsOnDoubleClick(true);
    m_tree->setAnimated(true);
    m_tree->setAutoScroll(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setContextMenuPolicy(Qt::NoContextMenu);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_tree->setAcceptDrops(false);
    QFont font(u"Verdana"_s);
    font.setPointSize(9);
    m_tree->setFont(font);
    // Selected rows get their own background from the delegate; the indentation beside them
    // keeps the list's colour instead of the style's selection colour.
    auto *style = new RowStyle;
    style->setParent(m_tree);
    m_tree->setStyle(style);
    connect(m_tree, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            ActivateSelected();
    });
    if (parent) {
        if (parent->layout())
            parent->layout()->addWidget(m_tree);
        else
            m_tree->setGeometry(parent->rect());
    }
}

void TCustomDDVSTHandler::setImageList(QList<QPixmap> icons)
{
    m_icons = std::move(icons);
    clearLayoutCache();
}

// Rows ------------------------------------------------------------------------------------------

TTreeNode *TCustomDDVSTHandler::AddRow(TTreeNode *parent, const TNodeData &data, int position)
{
    TNodeData stored = data;
    stored.Caption = CleanCaption(data.Caption);
    TTreeNode *node = m_model->insert(parent, std::move(stored), position);
    // The parent's header count changed with it.
    if (parent)
        invalidateRow(parent);
    return node;
}

void TCustomDDVSTHandler::UpdateRow(TTreeNode *node, const TNodeData &data)
{
    if (!node)
        return;
    node->m_data = data;
    node->m_data.Caption = CleanCaption(data.Caption);
    invalidateRow(node);
}

void TCustomDDVSTHandler::invalidateRow(const TTreeNode *node)
{
    node->m_filterStemValid = false;
    node->m_height = -1;
    m_layouts->entries.erase(node);
    m_model->changed(node);
    if (m_tree && !m_model->resetting()) {
        const QModelIndex index = m_model->indexOf(node);
        // A changed row may need another height.
        Q_EMIT m_tree->itemDelegate()->sizeHintChanged(index);
    }
}

TTreeNode *TCustomDDVSTHandler::FindByKey(const QString &key) const
{
    TTreeNode *found = nullptr;
    std::function<bool(TTreeNode *)> walk = [&](TTreeNode *node) {
        for (const auto &child : node->m_children) {
            if (child->m_data.Key == key) {
                found = child.get();
                return true;
            }
            if (walk(child.get()))
                return true;
        }
        return false;
    };
    walk(m_model->root());
    return found;
}

TTreeNode *TCustomDDVSTHandler::FirstRow() const
{
    return TopLevelCount() > 0 ? TopLevelRow(0) : nullptr;
}

int TCustomDDVSTHandler::TopLevelCount() const
{
    return m_model->root()->childCount();
}

TTreeNode *TCustomDDVSTHandler::TopLevelRow(int index) const
{
    return m_model->root()->child(index);
}

QList<TTreeNode *> TCustomDDVSTHandler::RowsInTreeOrder() const
{
    QList<TTreeNode *> rows;
    std::function<void(TTreeNode *)> walk = [&](TTreeNode *node) {
        for (const auto &child : node->m_children) {
            rows.append(child.get());
            walk(child.get());
        }
    };
    walk(m_model->root());
    return rows;
}

QList<TTreeNode *> TCustomDDVSTHandler::VisibleRows() const
{
    QList<TTreeNode *> rows;
    std::function<void(TTreeNode *)> walk = [&](TTreeNode *node) {
        for (const auto &child : node->m_children) {
            if (IsRowHidden(child.get()))
                continue;
            rows.append(child.get());
            if (IsExpanded(child.get()))
                walk(child.get());
        }
    };
    walk(m_model->root());
    return rows;
}

bool TCustomDDVSTHandler::IsHeader(const TTreeNode *node)
{
    return node && node->childCount() > 0 && node->m_parent && !node->m_parent->m_parent;
}

bool TCustomDDVSTHandler::IsRowHidden(const TTreeNode *node) const
{
    return node && node->m_hidden;
}

bool TCustomDDVSTHandler::IsExpanded(const TTreeNode *node) const
{
    return m_tree && node && m_tree->isExpanded(m_model->indexOf(node));
}

void TCustomDDVSTHandler::Expand(TTreeNode *node, bool expand)
{
    if (!m_tree || !node)
        return;
    const QModelIndex index = m_model->indexOf(node);
    // Only the user's own clicks animate; an animation started here would leave the tree busy
    // (and deaf to double-clicks) for its duration.
    const bool animated = m_tree->isAnimated();
    m_tree->setAnimated(false);
    if (expand)
        m_tree->expand(index);
    else
        m_tree->collapse(index);
    m_tree->setAnimated(animated);
}

void TCustomDDVSTHandler::setRowHidden(TTreeNode *node, bool hidden)
{
    if (node->m_hidden == hidden)
        return;
    node->m_hidden = hidden;
    if (m_tree)
        m_tree->setRowHidden(node->m_row, m_model->indexOf(node->m_parent), hidden);
}

void TCustomDDVSTHandler::MakeFullyVisible(TTreeNode *node)
{
    if (!node)
        return;
    setRowHidden(node, false);
    for (TTreeNode *p = node->m_parent; p && p != m_model->root(); p = p->m_parent) {
        setRowHidden(p, false);
        Expand(p);
    }
}

void TCustomDDVSTHandler::showDescendants(TTreeNode *node)
{
    for (const auto &child : node->m_children) {
        setRowHidden(child.get(), false);
        showDescendants(child.get());
    }
}

void TCustomDDVSTHandler::SelectNode(TTreeNode *node)
{
    if (!m_tree)
        return;
    if (!node) {
        m_tree->selectionModel()->clearSelection();
        return;
    }
    MakeFullyVisible(node);
    const QModelIndex index = m_model->indexOf(node);
    m_tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_tree->scrollTo(index);
}

QModelIndex TCustomDDVSTHandler::indexOf(const TTreeNode *node) const
{
    return m_model->indexOf(node);
}

TTreeNode *TCustomDDVSTHandler::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? m_model->node(index) : nullptr;
}

// Selection -------------------------------------------------------------------------------------

TTreeNode *TCustomDDVSTHandler::SelectedNode() const
{
    if (!m_tree || !m_tree->selectionModel())
        return nullptr;
    const QModelIndexList selected = m_tree->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return nullptr;
    // "First" in tree order, not in the order of selecting.
    QModelIndex first = selected.first();
    for (const QModelIndex &index : selected) {
        if (m_tree->visualRect(index).top() < m_tree->visualRect(first).top())
            first = index;
    }
    return m_model->node(first);
}

QString TCustomDDVSTHandler::SelectedKey() const
{
    const TTreeNode *node = SelectedNode();
    return node ? node->m_data.Key : QString();
}

std::optional<TNodeData> TCustomDDVSTHandler::SelectedNodeData() const
{
    const TTreeNode *node = SelectedNode();
    if (!node)
        return std::nullopt;
    return node->m_data;
}

void TCustomDDVSTHandler::SelectByKey(const QString &key)
{
    if (!m_tree)
        return;
    TTreeNode *target = nullptr;
    if (!key.isEmpty()) {
        m_tree->expandAll();
        target = FindByKey(key);
    }
    if (!target)
        target = FirstRow();
    SelectNode(target);
}

// Filter ----------------------------------------------------------------------------------------

void TCustomDDVSTHandler::SetFilter(const QString &text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    applyFilter();
    if (m_tree)
        m_tree->viewport()->update();
}

bool TCustomDDVSTHandler::rowMatches(const TTreeNode *node, const QString &stemmedFilter) const
{
    if (stemmedFilter.isEmpty())
        return false;
    if (!node->m_filterStemValid) {
        const QString text = GetFilterText(node->m_data);
        // Lowered before stemming, as StemContains does: the stemmer knows lower case only.
        node->m_filterStem = text.isEmpty() ? QString() : Stem(text.toLower());
        node->m_filterStemValid = true;
    }
    return !node->m_filterStem.isEmpty() &&
           node->m_filterStem.contains(stemmedFilter, Qt::CaseInsensitive);
}

void TCustomDDVSTHandler::applyFilter()
{
    BeginUpdate();
    const QList<TTreeNode *> rows = RowsInTreeOrder();
    if (!m_filter.isEmpty()) {
        const QString stemmed = Stem(m_filter.toLower());
        QList<TTreeNode *> matching;
        for (TTreeNode *node : rows) {
            if (IsFixedRow(node)) {
                MakeFullyVisible(node);
            } else if (rowMatches(node, stemmed)) {
                MakeFullyVisible(node);
                matching.append(node);
            } else {
                setRowHidden(node, true);
            }
        }
        for (TTreeNode *node : std::as_const(matching))
            showDescendants(node);
    } else {
        for (TTreeNode *node : rows)
            setRowHidden(node, false);
        if (m_tree) {
            m_tree->expandAll();
            m_tree->selectionModel()->clearSelection();
        }
        SelectNode(FirstRow());
    }
    EndUpdate();
}

void TCustomDDVSTHandler::BeginUpdate()
{
    if (m_updateDepth++ == 0 && m_tree)
        m_tree->setUpdatesEnabled(false);
}

void TCustomDDVSTHandler::EndUpdate()
{
    if (m_updateDepth > 0 && --m_updateDepth == 0 && m_tree)
        m_tree->setUpdatesEnabled(true);
}

// Fill ------------------------------------------------------------------------------------------

bool TCustomDDVSTHandler::RunFill(const std::function<void()> &body,
                                  const std::function<void()> &afterBuild)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    struct CursorGuard
    {
        ~CursorGuard() { QGuiApplication::restoreOverrideCursor(); }
    } cursorGuard;

    const QString key = SelectedKey();
    BeginUpdate();
    RowsCleared();
    ClearMarks();
    clearLayoutCache();
    m_model->beginFill();
    std::exception_ptr error;
    try {
        body();
    } catch (...) {
        error = std::current_exception();
    }
    m_model->endFill();
    EndUpdate();
    try {
        if (afterBuild)
            afterBuild();
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    SelectByKey(key);
    if (error)
        std::rethrow_exception(error);
    return !key.isEmpty();
}

void TCustomDDVSTHandler::Clear()
{
    RowsCleared();
    ClearMarks();
    clearLayoutCache();
    m_model->clear();
}

void TCustomDDVSTHandler::Resize()
{
    if (!m_tree || m_destroying)
        return;
    // Heights depend on the layout width; the tree asks again for every row it lays out.
    clearLayoutCache();
    m_tree->doItemsLayout();
    m_tree->viewport()->update();
}

void TCustomDDVSTHandler::clearLayoutCache() const
{
    m_layouts->entries.clear();
}

// Marks -----------------------------------------------------------------------------------------

void TCustomDDVSTHandler::AddMark(TTreeNode *node)
{
    if (node && !m_marks.contains(node))
        m_marks.append(node);
}

void TCustomDDVSTHandler::ClearMarks()
{
    const bool hadMarks = !m_marks.isEmpty();
    m_marks.clear();
    if (hadMarks && m_tree)
        m_tree->viewport()->update();
}

bool TCustomDDVSTHandler::IsMarked(const TTreeNode *node) const
{
    return m_marks.contains(node);
}

void TCustomDDVSTHandler::SetMarksVisible(bool show)
{
    if (m_marksVisible == show)
        return;
    m_marksVisible = show;
    if (m_tree && !m_marks.isEmpty())
        m_tree->viewport()->update();
}

// Drawing ---------------------------------------------------------------------------------------

QString TCustomDDVSTHandler::HeaderCountText(int count, const QString &singular,
                                             const QString &plural)
{
    if (count == 1)
        return u" </b>[<b>"_s + singular + u"</b>]"_s;
    if (count >= 2 && count <= 1000)
        return u" </b>[<b>"_s + GermanLocale().toString(count) + u" </b>"_s + plural + u"]"_s;
    return {};
}

int TCustomDDVSTHandler::LayoutWidth() const
{
    if (!m_tree)
        return 0;
    return int(m_tree->viewport()->width() * 0.8);
}

namespace {

// Wraps every case-blind occurrence of `needle` in the text parts of `html` (outside tags and
// entities, which a highlight must not cut) in the highlight tag.
QString highlight(const QString &html, const QString &needle)
{
    static const QRegularExpression token(u"<[^>]*>|&(?:[A-Za-z][A-Za-z0-9]*|#[0-9]+);"_s);
    QString out;
    out.reserve(html.size() + 64);
    qsizetype pos = 0;
    const auto markText = [&](QStringView text) {
        qsizetype from = 0;
        while (true) {
            const qsizetype hit = text.indexOf(needle, from, Qt::CaseInsensitive);
            if (hit < 0) {
                out += text.mid(from);
                return;
            }
            out += text.mid(from, hit - from);
            out += u"<font\" bgcolor=\"clred\" color=\"clwhite\">"_s;
            out += text.mid(hit, needle.size());
            out += u"</Font>"_s;
            from = hit + needle.size();
        }
    };
    auto it = token.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        markText(QStringView(html).mid(pos, m.capturedStart() - pos));
        out += m.capturedView();
        pos = m.capturedEnd();
    }
    markText(QStringView(html).mid(pos));
    return out;
}

} // namespace

QString TCustomDDVSTHandler::RenderedText(const TTreeNode *node) const
{
    QString text = GetDisplayText(node, node->m_data.Caption);
    if (m_filter.size() > 3)
        text = highlight(text, m_filter);
    return text;
}

QTextDocument *TCustomDDVSTHandler::documentFor(const TTreeNode *node, const QString &html,
                                                int width) const
{
    auto &entries = m_layouts->entries;
    auto found = entries.find(node);
    if (found != entries.end() && found->second.width == width && found->second.html == html)
        return found->second.document.get();
    if (found == entries.end() && int(entries.size()) >= kMaxCachedLayouts)
        entries.clear();
    auto document = std::make_unique<RowDocument>(&m_icons);
    if (m_tree)
        document->setDefaultFont(m_tree->font());
    document->setHtml(toQtRichText(html));
    document->setTextWidth(width);
    auto &entry = entries[node];
    entry.html = html;
    entry.width = width;
    entry.document = std::move(document);
    return entry.document.get();
}

int TCustomDDVSTHandler::measureRow(const TTreeNode *node) const
{
    if (m_destroying || !node || !m_tree)
        return kDefaultNodeHeight;
    const int width = LayoutWidth();
    if (node->m_height >= 0 && node->m_heightWidth == width)
        return node->m_height;
    const QTextDocument *document = documentFor(node, RenderedText(node), width);
    node->m_height = std::abs(int(std::ceil(document->size().height())));
    node->m_heightWidth = width;
    return node->m_height;
}

void TCustomDDVSTHandler::paintRow(QPainter *painter, const QStyleOptionViewItem &option,
                                   const TTreeNode *node) const
{
    if (!node)
        return;
    painter->save();
    const QRect rect = option.rect;
    if (option.state & QStyle::State_Selected) {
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
    if (m_marksVisible && IsMarked(node)) {
        // Measured from the row's own left edge (where its indentation begins), so the bar
        // stands in the indentation of a call row instead of over its text.
        const int rowLeft = m_tree ? -m_tree->horizontalScrollBar()->value() : rect.left();
        painter->fillRect(
            QRect(QPoint(rowLeft + 20, rect.top() + 5), QPoint(rowLeft + 30, rect.bottom() - 5)),
            QColor(0x00, 0x00, 0x80));
    }
    QTextDocument *document = documentFor(node, RenderedText(node), LayoutWidth());
    painter->translate(rect.topLeft());
    painter->setClipRect(QRect(QPoint(0, 0), rect.size()));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    context.palette.setColor(QPalette::Text,
                             option.palette.color(QPalette::Active, QPalette::Text));
    context.clip = QRectF(QPointF(0, 0), rect.size());
    document->documentLayout()->draw(painter, context);
    painter->restore();
}

// Virtual operations -----------------------------------------------------------------------------

void TCustomDDVSTHandler::GetDragContent(const TNodeData &data, QString &plainText,
                                         QString &html) const
{
    plainText = data.Data;
    html = u"<FONT color=\"#0080FF\">"_s + data.Caption + u"</Font>"_s;
}

QString TCustomDDVSTHandler::GetDisplayText(const TTreeNode *, const QString &caption) const
{
    return caption;
}

void TCustomDDVSTHandler::ActivateSelected()
{
    const TTreeNode *node = SelectedNode();
    if (node && OnActivate)
        OnActivate(node->m_data.Data, node->m_data.Caption);
}

bool TCustomDDVSTHandler::IsFixedRow(const TTreeNode *) const
{
    return false;
}

QString TCustomDDVSTHandler::GetFilterText(const TNodeData &data) const
{
    return data.Caption;
}

// Mouse and keys --------------------------------------------------------------------------------

void TCustomDDVSTHandler::moveSelection(bool down)
{
    const QList<TTreeNode *> rows = VisibleRows();
    if (rows.isEmpty())
        return;
    const qsizetype at = rows.indexOf(SelectedNode());
    qsizetype target;
    if (at < 0)
        target = 0;
    else
        target = down ? at + 1 : at - 1;
    if (target < 0 || target >= rows.size())
        return;
    SelectNode(rows.at(target));
}

void TCustomDDVSTHandler::TreeMouseWheel(QWheelEvent *event)
{
    event->accept();
    if (m_inWheel)
        return;
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    m_inWheel = true;
    // Turning the wheel towards the user (negative delta) moves down the list, as on the form.
    moveSelection(delta < 0);
    m_inWheel = false;
}

bool TCustomDDVSTHandler::FormMouseWheel(QWheelEvent *event)
{
    if (!m_tree || !event || !m_tree->isVisible())
        return false;
    const QRect screenRect(m_tree->mapToGlobal(QPoint(0, 0)), m_tree->size());
    if (!screenRect.contains(event->globalPosition().toPoint()))
        return false;
    event->accept();
    const int delta = event->angleDelta().y();
    if (delta != 0 && !m_inWheel) {
        m_inWheel = true;
        moveSelection(delta < 0);
        m_inWheel = false;
    }
    return true;
}

void TCustomDDVSTHandler::treeKeyPress(QKeyEvent *event, bool &handled)
{
    handled = false;
    auto &finder = TVisualFindHelperDataModule::Instance();
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        finder.FindCloseBalloon();
        return;
    }
    const QModelIndex current = m_tree->currentIndex();
    if (!current.isValid())
        return;
    const QString text = event->text();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const bool character = (!text.isEmpty() && text.at(0).isPrint()) ||
                           event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Escape;
    const bool ctrlLetter = ctrl && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z;
    if (!character && !ctrlLetter)
        return;
    // "+" and "-" open and close groups as in every tree.
    if (!ctrl && (text == u"+"_s || text == u"-"_s))
        return;
    QRect rowRect = m_tree->visualRect(current);
    rowRect.setRight(rowRect.left() + 100);
    rowRect.setTop(rowRect.top() + 20);
    const QString search = finder.FindKey(m_tree->viewport(), rowRect, *event);
    if (!search.isEmpty() && TVisualFindHelperDataModule::SelectFirstMatch(*this, search)) {
        QRect focused = m_tree->visualRect(m_tree->currentIndex());
        focused.setRight(focused.left() + 100);
        focused.setTop(focused.top() + 20);
        finder.MoveBalloon(m_tree->viewport(), focused);
    }
    handled = event->key() != Qt::Key_Escape;
}

void TCustomDDVSTHandler::startDrag()
{
    const TTreeNode *node = nodeOf(m_tree ? m_tree->currentIndex() : QModelIndex());
    if (!node)
        return;
    QString plain;
    QString html;
    GetDragContent(node->m_data, plain, html);
    TDragDropHelper::StartDrag(m_tree, plain, html, m_icons);
}

// Groups ----------------------------------------------------------------------------------------

TCustomGroupDic::TCustomGroupDic(TCustomQueryDatasetEnumerator *enumerator,
                                 TCustomDDVSTHandler *handler, Compare compare, QString keyPrefix)
    : m_enumerator(enumerator)
    , m_handler(handler)
    , m_compare(std::move(compare))
    , m_keyPrefix(std::move(keyPrefix))
{
    m_groups.reserve(64);
}

void TCustomGroupDic::Add(const QString &caption, TVirtualDataSet &table)
{
    auto found = m_groups.find(caption);
    if (found == m_groups.end()) {
        m_order.append(caption);
        found = m_groups.insert(caption, {});
    }
    found->append(table.RecNo());
}

void TCustomGroupDic::Build()
{
    for (const QString &caption : std::as_const(m_order))
        BuildGroup(caption, m_groups.value(caption));
}

void TCustomGroupDic::BuildGroup(const QString &caption, const QList<int> &recNos)
{
    if (recNos.isEmpty())
        return;
    const QString headerCaption =
        caption.isEmpty() && m_enumerator ? m_enumerator->NoGroupCaption() : caption;
    TTreeNode *header =
        m_handler->AddRow(nullptr, TNodeData{headerCaption, GenerateKey(m_keyPrefix), {}});
    GroupAdded(headerCaption, header);
    QList<int> ordered = recNos;
    if (m_compare)
        std::stable_sort(ordered.begin(), ordered.end(), m_compare);
    for (int recNo : std::as_const(ordered)) {
        TNodeData data;
        m_enumerator->ReadRecord(recNo, data);
        m_handler->AddRow(header, data);
    }
}

void TCustomGroupDic::GroupAdded(const QString &, TTreeNode *) {}

void TGroupDic::GroupAdded(const QString &caption, TTreeNode *header)
{
    if (firstHeaders.size() < 5)
        firstHeaders.append(header);
    if (!todayCaption.isEmpty() && caption == todayCaption)
        todayRow = header;
}

} // namespace telquist
