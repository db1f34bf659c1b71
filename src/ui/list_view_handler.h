#pragma once

#include "ui/list_tree.h"
#include "ui/node_model.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QKeyEvent;
class QWheelEvent;

namespace telquist {

class RowDelegate;

/// The machinery every list of the program shares: a one-column tree of HTML rows grouped
/// under header rows, drawn by a delegate through QTextDocument with the view's icon list,
/// a live filter with stemmed matching and highlighting, type-ahead find, wheel and
/// double-click handling, a drag source with the private drag format, and blinking marks on
/// new rows. Views derive from it and override the virtual operations.
///
/// Lives on the user-interface thread. The handler owns its tree (created by AttachTo in the
/// given parent widget, which then owns the widget) and all rows.
class TCustomDDVSTHandler : public QObject
{
    Q_OBJECT

public:
    explicit TCustomDDVSTHandler(QObject *parent = nullptr);
    ~TCustomDDVSTHandler() override;

    /// Creates the tree inside `parent` (added to its layout when it has one, else given the
    /// parent's full size) and configures it. Call once, after setImageList.
    void AttachTo(QWidget *parent);
    TListTree *tree() const { return m_tree; }

    /// The 16 × 16 icons that image tags "idx:N" refer to.
    void setImageList(QList<QPixmap> icons);
    const QList<QPixmap> &imageList() const { return m_icons; }

    // Operations for the owner ---------------------------------------------------------------

    /// Sets the filter text; when it differs from the current one, re-applies it. An empty text
    /// shows every row, expands the whole tree and selects the first row.
    void SetFilter(const QString &text);
    const QString &FilterText() const { return m_filter; }
    /// Key of the selected row, or empty.
    QString SelectedKey() const;
    /// A non-empty key first expands the whole tree. The first row with that key (tree order),
    /// or the first row when none has it or the key is empty, becomes the focused, selected and
    /// visible row.
    void SelectByKey(const QString &key);
    std::optional<TNodeData> SelectedNodeData() const;
    TTreeNode *SelectedNode() const;
    /// Called with (number, description) when the user activates a row.
    std::function<void(const QString &number, const QString &text)> OnActivate;
    /// For the owning form's wheel events: when the mouse is over the tree, moves the selection
    /// one row (down for a negative delta) and returns true (handled).
    bool FormMouseWheel(QWheelEvent *event);
    /// Repaints and re-measures after the tree's size changed.
    void Resize();
    /// Removes every row.
    void Clear();

    // Rows ------------------------------------------------------------------------------------

    /// Adds a row under `parent` (nullptr: top level) at `position` (-1: last). The caption is
    /// stored cleaned (CleanCaption).
    TTreeNode *AddRow(TTreeNode *parent, const TNodeData &data, int position = -1);
    /// Replaces a row's record and has it re-measured.
    void UpdateRow(TTreeNode *node, const TNodeData &data);
    TTreeNode *FindByKey(const QString &key) const;
    TTreeNode *FirstRow() const;
    int TopLevelCount() const;
    TTreeNode *TopLevelRow(int index) const;
    /// Every row in tree order (a header before its children).
    QList<TTreeNode *> RowsInTreeOrder() const;
    /// Visible rows in display order (hidden rows and the children of collapsed rows left out).
    QList<TTreeNode *> VisibleRows() const;
    /// Header: has at least one child and is a top-level row.
    static bool IsHeader(const TTreeNode *node);
    bool IsRowHidden(const TTreeNode *node) const;
    bool IsExpanded(const TTreeNode *node) const;
    void Expand(TTreeNode *node, bool expand = true);
    /// Makes the row, its ancestors and itself in view: unhidden, ancestors expanded.
    void MakeFullyVisible(TTreeNode *node);
    /// Makes `node` the only selected row and the focused one, scrolled into view.
    void SelectNode(TTreeNode *node);
    QModelIndex indexOf(const TTreeNode *node) const;
    TTreeNode *nodeOf(const QModelIndex &index) const;

    // Marks on new rows -------------------------------------------------------------------------

    void AddMark(TTreeNode *node);
    void ClearMarks();
    bool IsMarked(const TTreeNode *node) const;
    void SetMarksVisible(bool show);
    bool MarksVisible() const { return m_marksVisible; }

    // Drawing -----------------------------------------------------------------------------------

    /// The HTML drawn for a row: GetDisplayText, with filter matches highlighted when the filter
    /// text is longer than 3 characters. Program HTML (not yet through toQtRichText).
    QString RenderedText(const TTreeNode *node) const;
    /// Header count suffix: " </b>[<b>" + singular + "</b>]" for 1, " </b>[<b>" + n ("1.234")
    /// + " </b>" + plural + "]" for 2..1000, nothing above 1000 (and for 0).
    static QString HeaderCountText(int count, const QString &singular, const QString &plural);
    /// Layout width of the rows: 0.8 × the viewport width.
    int LayoutWidth() const;

    // Virtual operations of the views -------------------------------------------------------

    /// Plain text and HTML of a dragged row; default: `Data` and the caption in #0080FF.
    virtual void GetDragContent(const TNodeData &data, QString &plainText, QString &html) const;
    /// The text drawn for a row; default: the caption. Views append header counts.
    virtual QString GetDisplayText(const TTreeNode *node, const QString &caption) const;
    /// Default: OnActivate(Data, Caption) for the selected row.
    virtual void ActivateSelected();
    /// A fixed row is never hidden by the filter; default none.
    virtual bool IsFixedRow(const TTreeNode *node) const;
    /// The text the filter matches; default the caption.
    virtual QString GetFilterText(const TNodeData &data) const;
    /// The tree's own wheel event: moves the selection one visible row.
    virtual void TreeMouseWheel(QWheelEvent *event);

    // Used by the tree -------------------------------------------------------------------------

    void startDrag();
    void treeKeyPress(QKeyEvent *event, bool &handled);

protected:
    /// Fill frame: wait cursor, updates off, selection remembered and the rows cleared. `body`
    /// adds the rows; afterwards (also when `body` throws, which then propagates) the updates
    /// come back, `afterBuild` runs (expand the preferred headers), the selection is restored
    /// with SelectByKey and the cursor restored. Returns whether a row was selected before.
    bool RunFill(const std::function<void()> &body, const std::function<void()> &afterBuild);
    void BeginUpdate();
    void EndUpdate();
    /// Called when every row has gone (Clear, the start of a fill): forget row pointers.
    virtual void RowsCleared() {}
    void invalidateRow(const TTreeNode *node);

private:
    void applyFilter();
    bool rowMatches(const TTreeNode *node, const QString &stemmedFilter) const;
    void setRowHidden(TTreeNode *node, bool hidden);
    void showDescendants(TTreeNode *node);
    void moveSelection(bool down);

    QPointer<TListTree> m_tree;
    TNodeModel *m_model = nullptr;
    RowDelegate *m_delegate = nullptr;
    QList<QPixmap> m_icons;
    QString m_filter;
    QList<const TTreeNode *> m_marks;
    bool m_marksVisible = false;
    bool m_inWheel = false;
    bool m_destroying = false;
    int m_updateDepth = 0;
};

} // namespace telquist
