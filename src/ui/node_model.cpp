/*
 * Packs a call row's number, text, date and account into one string with character 8 between the
 * fields, and unpacks it again. A single-column item model shows a tree of TTreeNode whose root
 * lives inside the model. Each index carries its node as the internal pointer, and each node
 * stores its row and parent, so parent() needs no search. beginFill and endFill bracket a bulk
 * fill as one model reset, during which insert and changed send no row or data signals.
 */
#include "ui/node_model.h"

#include "ui/html_text.h"

#include <QStringList>

#include <atomic>
#include <cmath>

using namespace Qt::StringLiterals;

namespace telquist {

// Payload ---------------------------------------------------------------------------------------

TDecodedData DecodeData(const QString &data)
{
    TDecodedData decoded;
    // Empty input gives a default-constructed TDecodedData.
    if (data.isEmpty())
        return decoded;
    const QStringList parts = data.split(QChar(8));
    // Missing fields become empty strings. Example: "0301⟨8⟩Anruf von Max⟨8⟩45000,5" gives Number
    // "0301", Text " Max" (the removal leaves the blank) and Date 45000.5, with Account empty.
    const auto part = [&parts](int i) { return i < parts.size() ? parts.at(i) : QString(); };
    decoded.Number = part(0);
    QString text = part(1);
    text.remove(u"Anruf von"_s, Qt::CaseInsensitive);
    text.replace(u"\r\n"_s, u" "_s);
    decoded.Text = text;
    bool ok = false;
    const double date = GermanLocale().toDouble(part(2).trimmed(), &ok);
    // An unparsable, infinite or NaN date becomes 0.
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
    // With 15 significant digits, 'g' falls back to exponent form only for very large or small
    // values; those go through the locale. Example of the plain path: 45000.5 gives "45000.5",
    // then "45000,5".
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
    // DecodeData reverses this, except that it drops "Anruf von" and turns CR LF into blanks. A
    // character 8 inside number or text would shift the later fields on decoding.
    return number + QChar(8) + text + QChar(8) + EncodeDateNumber(date) + QChar(8) + account;
}

QString GenerateKey(const QString &prefix)
{
    // One counter for the whole process, starting at 1 and atomic across threads, so keys never
    // repeat within a run. Example: "K" gives "K1", then "K2".
    static std::atomic<quint64> next{1};
    return prefix + QString::number(next.fetch_add(1));
}

// Model -----------------------------------------------------------------------------------------

TNodeModel::TNodeModel(QObject *parent)
    : QAbstractItemModel(parent)
{}

TTreeNode *TNodeModel::node(const QModelIndex &index) const
{
    // An invalid index stands for the root, so top-level rows are the root's children.
    return index.isValid() ? static_cast<TTreeNode *>(index.internalPointer())
                           : const_cast<TTreeNode *>(&m_root);
}

QModelIndex TNodeModel::indexOf(const TTreeNode *node) const
{
    if (!node || node == &m_root)
        return {};
    return createIndex(node->m_row, 0, const_cast<TTreeNode *>(node));
}

QModelIndex TNodeModel::index(int row, int column, const QModelIndex &parent) const
{
    const TTreeNode *p = node(parent);
    // Only column 0 exists; anything else is an invalid index.
    if (column != 0 || row < 0 || row >= p->childCount())
        return {};
    return createIndex(row, 0, p->child(row));
}

QModelIndex TNodeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOf(node(child)->m_parent);
}

int TNodeModel::rowCount(const QModelIndex &parent) const
{
    // By model convention, only column-0 items have children.
    if (parent.column() > 0)
        return 0;
    return node(parent)->childCount();
}

QVariant TNodeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return HtmlToPlain(node(index)->m_data.Caption);
    return {};
}

Qt::ItemFlags TNodeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

void TNodeModel::beginFill()
{
    beginResetModel();
    // The flag is set after beginResetModel so inserts during the fill skip their own row signals.
    m_resetting = true;
    m_root.m_children.clear();
}

void TNodeModel::endFill()
{
    m_resetting = false;
    endResetModel();
}

void TNodeModel::clear()
{
    beginResetModel();
    m_root.m_children.clear();
    endResetModel();
}

TTreeNode *TNodeModel::insert(TTreeNode *parent, TNodeData data, int position)
{
    // A null parent means the root. A position out of range appends, e.g. with 3 children,
    // position 5 or −1 becomes 3.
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
    // Later siblings move down by one, so their stored rows are renumbered from the insert point
    // on.
    for (int i = position; i < int(parent->m_children.size()); ++i)
        parent->m_children[std::size_t(i)]->m_row = i;
    if (!m_resetting)
        endInsertRows();
    // The node stays owned by its parent's children vector; the pointer is valid until that list
    // is cleared.
    return raw;
}

void TNodeModel::changed(const TTreeNode *node)
{
    // Skipped during a fill, because endResetModel makes views reread everything anyway.
    if (m_resetting || !node || node == &m_root)
        return;
    const QModelIndex index = indexOf(node);
    Q_EMIT dataChanged(index, index);
}

} // namespace telquist
