/*
 * Keeps a TNodeModel of rows and a RowDelegate, both made in the constructor, and lets AttachTo
 * put a TListTree over them; until then the operations that need the tree return early. AddRow and
 * UpdateRow store a cleaned caption and go through invalidateRow, so the delegate forgets the
 * row's layout, the row's cached filter stem goes stale and the tree re-measures the row. The
 * filter walks every row in tree order and hides or shows rows through setRowHidden, which keeps
 * the node's own flag and the tree's in step. RunFill frames a rebuild: it remembers the selected
 * key, clears rows and marks, and selects again afterwards. The tree hands its drags, wheel turns
 * and keys back here.
 */
#include "ui/list_view_handler.h"

#include "base/stemmer.h"
#include "ui/drag_drop.h"
#include "ui/html_text.h"
#include "ui/row_delegate.h"
#include "ui/type_ahead.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QRegularExpression>
#include <QWheelEvent>

#include <exception>

using namespace Qt::StringLiterals;

namespace telquist {

// Handler ---------------------------------------------------------------------------------------

TCustomDDVSTHandler::TCustomDDVSTHandler(QObject *parent)
    : QObject(parent)
    , m_model(new TNodeModel(this))
    , m_delegate(new RowDelegate(this, m_model))
{}

// m_destroying is set first so that Resize, reached from the tree's resize handling, does nothing
// while the tree is being taken down.
TCustomDDVSTHandler::~TCustomDDVSTHandler()
{
    m_destroying = true;
    m_delegate->detach();
    // m_tree is a QPointer: when the parent widget has already deleted the tree it reads null and
    // this block is skipped.
    if (m_tree) {
        // The tree belongs to its parent widget and may outlive us; cut it loose.
        m_tree->setModel(nullptr);
        m_tree->setItemDelegate(nullptr);
        delete m_tree;
    }
}

// A second call is ignored while the tree exists; because m_tree is a QPointer, a call after the
// tree was deleted builds a new one.
void TCustomDDVSTHandler::AttachTo(QWidget *parent)
{
    if (m_tree)
        return;
    m_tree = new TListTree(this, m_model, m_delegate, parent);
    connect(m_tree, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        // Double-clicks on an invalid index, such as the empty area below the last row, activate
        // nothing.
        if (index.isValid())
            ActivateSelected();
    });
    // With a null parent the tree becomes a window of its own at its default size.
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
    // Every cached row layout is dropped, so each row is laid out again with the new icon list the
    // next time it is measured.
    m_delegate->clearLayouts();
}

// Rows ------------------------------------------------------------------------------------------

TTreeNode *TCustomDDVSTHandler::AddRow(TTreeNode *parent, const TNodeData &data, int position)
{
    // A copy, so the caller's record keeps its caption as it was given.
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
    // The whole record is replaced before the caption is cleaned in place, so no raw caption stays
    // behind.
    node->m_data = data;
    node->m_data.Caption = CleanCaption(data.Caption);
    invalidateRow(node);
}

void TCustomDDVSTHandler::invalidateRow(const TTreeNode *node)
{
    // The stem is only marked stale; rowMatches rebuilds it from the new text the next time the
    // filter asks.
    node->m_filterStemValid = false;
    m_delegate->forgetRow(node);
    m_model->changed(node);
    // No index is looked up while the model reports a reset in progress, nor without a tree.
    if (m_tree && !m_model->resetting()) {
        const QModelIndex index = m_model->indexOf(node);
        // A changed row may need another height.
        Q_EMIT m_tree->itemDelegate()->sizeHintChanged(index);
    }
}

// Depth-first, parents before children, stopping at the first hit: a key on a child of the first
// top-level row is found before the same key on the second top-level row. Returns nullptr when no
// row has the key.
TTreeNode *TCustomDDVSTHandler::FindByKey(const QString &key) const
{
    TTreeNode *found = nullptr;
    // A std::function rather than a plain lambda, so that the walk can call itself through the
    // captured reference.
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
    // nullptr on an empty list; SelectByKey passes that on to SelectNode, which then clears the
    // selection.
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

// Includes hidden rows and the children of collapsed rows; applyFilter relies on seeing all of
// them.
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
        // A hidden row is skipped with its whole subtree; without a tree IsExpanded is false, so
        // only unhidden top-level rows are listed.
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
    // The parent's own parent being null means the parent is the model's root: a top-level row
    // without children is not a header, and neither is a deeper row with children.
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
    // Puts back whatever setting the tree had before, animated or not.
    m_tree->setAnimated(animated);
}

void TCustomDDVSTHandler::setRowHidden(TTreeNode *node, bool hidden)
{
    // Returning early when the flag already matches keeps the view untouched for rows the filter
    // leaves as they were.
    if (node->m_hidden == hidden)
        return;
    // The node's flag is stored even without a tree, so IsRowHidden and VisibleRows hold before
    // AttachTo too.
    node->m_hidden = hidden;
    if (m_tree)
        m_tree->setRowHidden(node->m_row, m_model->indexOf(node->m_parent), hidden);
}

void TCustomDDVSTHandler::MakeFullyVisible(TTreeNode *node)
{
    if (!node)
        return;
    setRowHidden(node, false);
    // The walk stops at the root, which is not a row; each ancestor is unhidden and expanded,
    // while the node itself stays collapsed or expanded as it was.
    for (TTreeNode *p = node->m_parent; p && p != m_model->root(); p = p->m_parent) {
        setRowHidden(p, false);
        Expand(p);
    }
}

// Unhides the whole subtree, however deep, but expands nothing.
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
    // A null node clears the selection and leaves the current index as it is.
    if (!node) {
        m_tree->selectionModel()->clearSelection();
        return;
    }
    // The row's branch is unhidden and expanded before its index becomes current and is scrolled
    // to.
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
    // Without a model the tree has no selection model, hence the second check.
    if (!m_tree || !m_tree->selectionModel())
        return nullptr;
    const QModelIndexList selected = m_tree->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return nullptr;
    // "First" in tree order, not in the order of selecting.
    QModelIndex first = selected.first();
    // With more than one row selected the one with the smallest top wins: rows at y 40 and y 10
    // give the one at 10.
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
    // Without a tree nothing is selected, not even the first row.
    if (!m_tree)
        return;
    TTreeNode *target = nullptr;
    if (!key.isEmpty()) {
        // With a key the whole tree is expanded first, whether or not the key is then found.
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
    // An unchanged text does nothing, so repeating it does not reset the selection to the first
    // row as an empty filter would.
    if (text == m_filter)
        return;
    m_filter = text;
    applyFilter();
    if (m_tree)
        m_tree->viewport()->update();
}

bool TCustomDDVSTHandler::rowMatches(const TTreeNode *node, const QString &stemmedFilter) const
{
    // An empty stemmed filter matches nothing.
    if (stemmedFilter.isEmpty())
        return false;
    // The stem is computed once per text and kept on the node; invalidateRow marks it stale when
    // the row changes.
    if (!node->m_filterStemValid) {
        const QString text = GetFilterText(node->m_data);
        // Lowered before stemming, as StemContains does: the stemmer knows lower case only.
        node->m_filterStem = text.isEmpty() ? QString() : Stem(text.toLower());
        node->m_filterStemValid = true;
    }
    // Compared case-blind; a row whose filter text stems to nothing never matches.
    return !node->m_filterStem.isEmpty() &&
           node->m_filterStem.contains(stemmedFilter, Qt::CaseInsensitive);
}

// The walk runs in tree order, parents first. A header that does not match is hidden, then
// unhidden by MakeFullyVisible when one of its children matches; a child that does not match is
// hidden even under a matching header, which is why the loop after this one unhides the matches'
// descendants.
void TCustomDDVSTHandler::applyFilter()
{
    BeginUpdate();
    const QList<TTreeNode *> rows = RowsInTreeOrder();
    if (!m_filter.isEmpty()) {
        // The filter is lowered and stemmed the same way as each row's text, so stem is compared
        // with stem.
        const QString stemmed = Stem(m_filter.toLower());
        QList<TTreeNode *> matching;
        for (TTreeNode *node : rows) {
            // Fixed rows are kept and made reachable but never count as matches, so their children
            // are not shown for their sake.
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
        // With an empty filter every row comes back, the tree is fully expanded and the first row
        // selected, whatever was selected before.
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
    // Only the outermost pair switches painting: Begin, Begin, End leaves updates off until the
    // second End. An EndUpdate without a matching BeginUpdate is ignored.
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
    // The guard restores the cursor on every way out of this method, including the rethrow at the
    // end.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    struct CursorGuard
    {
        ~CursorGuard() { QGuiApplication::restoreOverrideCursor(); }
    } cursorGuard;

    // Read before the rows go; after the fill the same key is looked up among the new rows.
    const QString key = SelectedKey();
    BeginUpdate();
    // RowsCleared and ClearMarks run before the fill, so neither derived state nor the mark list
    // keeps pointers to rows the fill replaces.
    RowsCleared();
    ClearMarks();
    m_delegate->clearLayouts();
    m_model->beginFill();
    // Exceptions are held rather than let through, so endFill and EndUpdate always run and the
    // model never stays in its fill state; the first error, from body or else from afterBuild, is
    // rethrown at the end.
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
    // Runs even after an error, so a list with rows always ends with one selected.
    SelectByKey(key);
    if (error)
        std::rethrow_exception(error);
    // True means a row was selected before the fill, not that it was found again.
    return !key.isEmpty();
}

// Same clearing as the start of RunFill, without the update bracket and the wait cursor.
void TCustomDDVSTHandler::Clear()
{
    RowsCleared();
    ClearMarks();
    m_delegate->clearLayouts();
    m_model->clear();
}

void TCustomDDVSTHandler::Resize()
{
    // Skipped while the handler is being destroyed and before AttachTo.
    if (!m_tree || m_destroying)
        return;
    // Heights depend on the layout width; the tree asks again for every row it lays out.
    m_delegate->clearLayouts();
    m_tree->doItemsLayout();
    m_tree->viewport()->update();
}

// Marks -----------------------------------------------------------------------------------------

void TCustomDDVSTHandler::AddMark(TTreeNode *node)
{
    // null and duplicates are ignored; nothing is repainted here.
    if (node && !m_marks.contains(node))
        m_marks.append(node);
}

void TCustomDDVSTHandler::ClearMarks()
{
    const bool hadMarks = !m_marks.isEmpty();
    m_marks.clear();
    // Repaints only when there were marks to disappear.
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
    // A change with no marks needs no repaint.
    if (m_tree && !m_marks.isEmpty())
        m_tree->viewport()->update();
}

// Drawing ---------------------------------------------------------------------------------------

QString TCustomDDVSTHandler::HeaderCountText(int count, const QString &singular,
                                             const QString &plural)
{
    // Negative counts also give an empty text.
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
    // Truncated towards zero: a viewport 333 px wide gives 266 (from 266.4); without a tree the
    // width is 0.
    return int(m_tree->viewport()->width() * 0.8);
}

namespace {

// Wraps every case-blind occurrence of `needle` in the text parts of `html` (outside tags and
// entities, which a highlight must not cut) in the highlight tag.
QString highlight(const QString &html, const QString &needle)
{
    // Matches a whole tag or a named or numeric entity; the text between two matches is what
    // markText searches. With needle "am", in "<b>Sam &amp; Pam</b>" the parts "Sam " and " Pam"
    // get their "am" wrapped while the "amp" inside the entity stays whole.
    static const QRegularExpression token(u"<[^>]*>|&(?:[A-Za-z][A-Za-z0-9]*|#[0-9]+);"_s);
    QString out;
    out.reserve(html.size() + 64);
    qsizetype pos = 0;
    const auto markText = [&](QStringView text) {
        qsizetype from = 0;
        while (true) {
            // Case-blind, and the search resumes after each hit, so hits never overlap: needle
            // "aa" in "aaaa" wraps two pairs.
            const qsizetype hit = text.indexOf(needle, from, Qt::CaseInsensitive);
            if (hit < 0) {
                out += text.mid(from);
                return;
            }
            out += text.mid(from, hit - from);
            out += u"<font\" bgcolor=\"clred\" color=\"clwhite\">"_s;
            // The hit is copied from the text, so the row keeps its own case in the output.
            out += text.mid(hit, needle.size());
            out += u"</Font>"_s;
            from = hit + needle.size();
        }
    };
    auto it = token.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        // Each tag or entity is copied unchanged after the text in front of it; the text after the
        // last token is handled after the loop.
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
    // Highlights the raw filter text, not its stem, and only from 4 characters on; shorter filters
    // still hide rows but mark nothing.
    if (m_filter.size() > 3)
        text = highlight(text, m_filter);
    return text;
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
    // Nothing happens without a selected row or without a callback.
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
    // Steps over VisibleRows, so hidden rows and children of collapsed rows are passed over. With
    // three visible rows and the last selected, moving down aims at index 3 and nothing changes;
    // with no selection the first visible row is chosen in either direction.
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
    // Always accepted, so the tree never scrolls by the wheel itself; the wheel moves the
    // selection instead.
    event->accept();
    // A wheel event arriving while a move is still under way is swallowed.
    if (m_inWheel)
        return;
    const int delta = event->angleDelta().y();
    // A purely horizontal turn has no vertical delta and does nothing.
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
    // The tree's rectangle in screen coordinates, from its top-left corner mapped to the screen
    // and its size.
    const QRect screenRect(m_tree->mapToGlobal(QPoint(0, 0)), m_tree->size());
    if (!screenRect.contains(event->globalPosition().toPoint()))
        return false;
    // From here on the event counts as handled, even with a zero delta, so the form does not act
    // on it a second time.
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
    // Up and Down close the find balloon and stay unhandled, so the tree moves its current row as
    // usual.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        finder.FindCloseBalloon();
        return;
    }
    const QModelIndex current = m_tree->currentIndex();
    if (!current.isValid())
        return;
    const QString text = event->text();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    // Printable text, Backspace and Escape count as typing for the finder; so do Ctrl+letter
    // combinations.
    const bool character = (!text.isEmpty() && text.at(0).isPrint()) ||
                           event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Escape;
    const bool ctrlLetter = ctrl && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z;
    if (!character && !ctrlLetter)
        return;
    // "+" and "-" open and close groups as in every tree.
    if (!ctrl && (text == u"+"_s || text == u"-"_s))
        return;
    // The rectangle handed to the finder is 100 px wide and starts 20 px below the current row's
    // top.
    QRect rowRect = m_tree->visualRect(current);
    rowRect.setRight(rowRect.left() + 100);
    rowRect.setTop(rowRect.top() + 20);
    const QString search = finder.FindKey(m_tree->viewport(), rowRect, *event);
    // After a successful search the balloon moves to the row that is now current, measured the
    // same way.
    if (!search.isEmpty() && TVisualFindHelperDataModule::SelectFirstMatch(*this, search)) {
        QRect focused = m_tree->visualRect(m_tree->currentIndex());
        focused.setRight(focused.left() + 100);
        focused.setTop(focused.top() + 20);
        finder.MoveBalloon(m_tree->viewport(), focused);
    }
    // Escape is never reported handled, so the tree gets it as well.
    handled = event->key() != Qt::Key_Escape;
}

void TCustomDDVSTHandler::startDrag()
{
    // The drag takes the current row, not the selection; without a tree or a current row no drag
    // starts.
    const TTreeNode *node = nodeOf(m_tree ? m_tree->currentIndex() : QModelIndex());
    if (!node)
        return;
    QString plain;
    QString html;
    GetDragContent(node->m_data, plain, html);
    TDragDropHelper::StartDrag(m_tree, plain, html, m_icons);
}

} // namespace telquist
