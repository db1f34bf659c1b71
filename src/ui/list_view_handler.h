#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QPainter;
class QResizeEvent;
class QTextDocument;
class QWheelEvent;

namespace telquist {

class TVirtualDataSet;
class TCustomDDVSTHandler;
class TNodeModel;

/// The record every list row carries. `Caption` is the row's program HTML (see html_text.h),
/// `Key` is unique within the list (a call's MSGUID, a table ID, or a generated key for header
/// rows), `Data` the row's payload (for call rows four fields joined by the character 8, see
/// TDecodedData; for header rows empty).
struct TNodeData
{
    QString Caption;
    QString Key;
    QString Data;

    friend bool operator==(const TNodeData &, const TNodeData &) = default;
};

/// The payload of a call row. `Date` 0 marks a header row (or a payload whose date does not
/// read).
struct TDecodedData
{
    QString Number;
    QString Text;
    QString Account;
    double Date = 0;
};

/// Splits `data` at the character 8 into at most four parts (missing parts are empty):
/// Number, Text (every "Anruf von" removed case-blind, every CR LF turned into one blank),
/// Date (read as a decimal number in GermanLocale(); unreadable → 0), Account.
TDecodedData DecodeData(const QString &data);

/// A date-time number written as call rows store it in their payload (decimal comma, no
/// thousands separators, 15 significant digits); DecodeData reads it back.
QString EncodeDateNumber(double date);

/// Joins the four payload fields with the character 8.
QString EncodeData(const QString &number, const QString &text, double date, const QString &account);

/// A key unique within this process: prefix + a decimal number ("DayUID-" for header rows,
/// "NumbersUID-" for phone-book number rows).
QString GenerateKey(const QString &prefix);

inline constexpr char16_t kDayKeyPrefix[] = u"DayUID-";
inline constexpr char16_t kNumbersKeyPrefix[] = u"NumbersUID-";

/// One row of a list. Owned by the handler's model; pointers stay valid until the row is
/// removed (Clear, a refill). Header rows are the top-level rows that have children.
class TTreeNode
{
public:
    const TNodeData &data() const { return m_data; }
    TTreeNode *parent() const { return m_parent; }
    int childCount() const { return int(m_children.size()); }
    TTreeNode *child(int index) const { return m_children.at(std::size_t(index)).get(); }
    /// Position among the parent's children.
    int row() const { return m_row; }

private:
    friend class TNodeModel;
    friend class TCustomDDVSTHandler;

    TNodeData m_data;
    TTreeNode *m_parent = nullptr;
    std::vector<std::unique_ptr<TTreeNode>> m_children;
    int m_row = 0;
    bool m_hidden = false;
    // Stem of the lowered filter text, made when first needed and dropped when the row changes.
    mutable QString m_filterStem;
    mutable bool m_filterStemValid = false;
    // Measured height and the layout width it was measured for.
    mutable int m_height = -1;
    mutable int m_heightWidth = -1;
};

/// The tree control of a list: a QTreeView that hands drags, wheel and keys to its handler.
class TListTree : public QTreeView
{
public:
    explicit TListTree(TCustomDDVSTHandler *handler, QWidget *parent = nullptr);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect,
                      const QModelIndex &index) const override;

private:
    TCustomDDVSTHandler *m_handler;
};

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

    // Used by the tree and its delegate --------------------------------------------------------

    void startDrag();
    void treeKeyPress(QKeyEvent *event, bool &handled);
    int measureRow(const TTreeNode *node) const;
    void paintRow(QPainter *painter, const QStyleOptionViewItem &option,
                  const TTreeNode *node) const;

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
    QTextDocument *documentFor(const TTreeNode *node, const QString &html, int width) const;
    void moveSelection(bool down);
    void clearLayoutCache() const;

    QPointer<TListTree> m_tree;
    TNodeModel *m_model = nullptr;
    QList<QPixmap> m_icons;
    QString m_filter;
    QList<const TTreeNode *> m_marks;
    bool m_marksVisible = false;
    bool m_inWheel = false;
    bool m_destroying = false;
    int m_updateDepth = 0;
    struct LayoutCache;
    std::unique_ptr<LayoutCache> m_layouts;
};

/// A table walk of one view: fills a row record from a table record and names the grouping.
class TCustomQueryDatasetEnumerator
{
public:
    virtual ~TCustomQueryDatasetEnumerator() = default;

    void setTable(TVirtualDataSet *table) { m_table = table; }
    TVirtualDataSet *table() const { return m_table; }
    /// Date of the record read last (0 when the view has none).
    double lastDate() const { return m_lastDate; }

    /// Moves to record `recNo` (1-based) when it is > 0, then fills `data` from the current
    /// record.
    virtual void ReadRecord(int recNo, TNodeData &data) = 0;
    virtual QString GroupField() const = 0;
    virtual QString NoGroupCaption() const = 0;

protected:
    TVirtualDataSet *m_table = nullptr;
    double m_lastDate = 0;
};

/// Record numbers grouped by group caption, groups in insertion order. Build adds one header
/// row per non-empty group and the group's records, ordered by `compare`, as its children.
class TCustomGroupDic
{
public:
    using Compare = std::function<bool(int recNoA, int recNoB)>;

    TCustomGroupDic(TCustomQueryDatasetEnumerator *enumerator, TCustomDDVSTHandler *handler,
                    Compare compare, QString keyPrefix);
    virtual ~TCustomGroupDic() = default;

    /// Appends the table's current record number to the caption's group.
    void Add(const QString &caption, TVirtualDataSet &table);
    void Build();
    QStringList Captions() const { return m_order; }

protected:
    virtual void BuildGroup(const QString &caption, const QList<int> &recNos);
    /// Called with each new header row; default nothing.
    virtual void GroupAdded(const QString &caption, TTreeNode *header);

    TCustomQueryDatasetEnumerator *m_enumerator;
    TCustomDDVSTHandler *m_handler;
    Compare m_compare;
    QString m_keyPrefix;

private:
    QStringList m_order;
    QHash<QString, QList<int>> m_groups;
};

/// The groups of the call views; remembers the first five headers and the header whose caption
/// is the view's today caption.
class TGroupDic : public TCustomGroupDic
{
public:
    using TCustomGroupDic::TCustomGroupDic;

    QString todayCaption;
    TTreeNode *todayRow = nullptr;
    QList<TTreeNode *> firstHeaders;

protected:
    void GroupAdded(const QString &caption, TTreeNode *header) override;
};

} // namespace telquist
