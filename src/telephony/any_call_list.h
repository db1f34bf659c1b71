#pragma once

#include "telephony/fritzbox_data_obj.h"

#include <QString>
#include <QStringList>

#include <array>
#include <memory>

namespace telquist {

class TVirtualDataSet;

/// The display name of an office-suite address record as the call list shows it: "Abt", "VName"
/// and "NName" joined by blanks and trimmed, the character 0xAC turned into a blank, then each
/// pair of blanks turned into one (one pass).
QString ComposedAdressName(const QString &abt, const QString &vname, const QString &nname);

/// Reads the router's call list into one table per call type for display: index 0 outgoing
/// ("3"), 1 answered ("1"), 2 missed ("2"); a type is read when its code occurs in Selection.
/// A call without a router "Name" whose other party's number ("Called" of an outgoing call,
/// "Caller" of an incoming one) occurs in the "IX" of an office-suite address (Setup/adress of
/// DataPath) gets that address's composed name + " [Dorvalis]".
/// A call whose date does not read is left out and named in SkippedCalls. Each table: "ID",
/// "CallerNumber", "Duration", "Called", "Name", "Caller", "Type", "Date", sorted by date
/// ascending. The tables belong to the job; the receiver takes them with TakeTable.
class TAnyCallListAPI : public TCustomFritzBoxDataObj
{
    TELQUIST_JOB_CLASS(TAnyCallListAPI)
public:
    explicit TAnyCallListAPI(const QString &settingsFile = {});
    ~TAnyCallListAPI() override;

    static const QString &TableStructure();
    /// The type codes by table index.
    static constexpr std::array<char16_t, 3> kCodes = {u'3', u'1', u'2'};

    QString DataPath;
    QString Selection;
    /// Filled by the run from Selection.
    int SelectedCount = 0;
    quint8 SelectionBits = 0;
    quint8 FirstSelected = 0;
    QStringList SkippedCalls;

    void Assign(const TCustomDataObj &Source) override;
    TVirtualDataSet &Table(int index) { return *m_tables.at(index); }
    /// The table of the first selected type with the rows of the other selected types added,
    /// sorted by date ascending; the job's tables are emptied.
    std::unique_ptr<TVirtualDataSet> TakeMergedTable();

protected:
    void Requests(TRAClient &client) override;

private:
    void computeSelection();
    std::array<std::unique_ptr<TVirtualDataSet>, 3> m_tables;
};

/// Enters TAnyCallListAPI in the job class registry (once).
void RegisterAnyCallListJobClass();

} // namespace telquist
