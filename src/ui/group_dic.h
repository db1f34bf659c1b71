#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace telquist {

class TCustomDDVSTHandler;
class TTreeNode;
class TVirtualDataSet;
struct TNodeData;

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
