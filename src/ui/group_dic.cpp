/*
 * Groups a view's table records under captions while the table is walked, then turns them into
 * tree rows. Each non-empty group, in the order its caption first came, gets one header row, and
 * its records are read through the enumerator and added below it. TGroupDic watches the headers as
 * they are made.
 */
#include "ui/group_dic.h"

#include "tables/virtual_data_set.h"
#include "ui/list_view_handler.h"

#include <algorithm>

namespace telquist {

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
    // The first Add of a caption fixes its place in the order; later Adds only append to its
    // group.
    auto found = m_groups.find(caption);
    if (found == m_groups.end()) {
        m_order.append(caption);
        found = m_groups.insert(caption, {});
    }
    // The table must already stand on the record to be grouped.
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
    // The stable sort keeps the adding order among records that `compare` ranks as equal. Without
    // `compare`, the adding order stays as it is.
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
    // Only the first five headers in build order are kept.
    if (firstHeaders.size() < 5)
        firstHeaders.append(header);
    if (!todayCaption.isEmpty() && caption == todayCaption)
        todayRow = header;
}

} // namespace telquist
