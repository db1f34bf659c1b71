#pragma once

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <vector>

namespace telquist {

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
    friend class RowDelegate;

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

/// The rows of one list as a one-column Qt item model; each index points at its TTreeNode.
/// Owns every row. While a fill runs (beginFill … endFill) the model is being reset and rows
/// are added without signals. User-interface thread only.
class TNodeModel : public QAbstractItemModel
{
public:
    explicit TNodeModel(QObject *parent);

    TTreeNode *root() { return &m_root; }
    const TTreeNode *root() const { return &m_root; }
    bool resetting() const { return m_resetting; }

    /// The row of `index`; the invisible root for an invalid index.
    TTreeNode *node(const QModelIndex &index) const;
    /// The index of `node`; invalid for the root and for nullptr.
    QModelIndex indexOf(const TTreeNode *node) const;

    QModelIndex index(int row, int column, const QModelIndex &parent) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent) const override;
    int columnCount(const QModelIndex &) const override { return 1; }
    /// The caption as plain text for the display and accessibility roles.
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void beginFill();
    void endFill();
    void clear();
    /// Adds a row under `parent` (nullptr: the root) at `position` (out of range: last).
    TTreeNode *insert(TTreeNode *parent, TNodeData data, int position);
    /// Tells the views that a row's record changed (not while filling).
    void changed(const TTreeNode *node);

private:
    TTreeNode m_root;
    bool m_resetting = false;
};

} // namespace telquist
