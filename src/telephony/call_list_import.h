#pragma once

#include "tables/virtual_data_set.h"
#include "telephony/fritzbox_data_obj.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace telquist {

/// A call as the import compares it: its date-time number, its call key and whether the key
/// identifies it.
struct TCallHash
{
    double Date = 0;
    QString Key;
    bool Valid = false;
};

/// The router's date text "dd.MM.yy hh:mm" (years 2000 to 2099). Raises Error when it does not
/// read as such a date.
QDateTime ParseRouterCallDate(const QString &text);

/// The newest call of a call log table (fields "DATE", "MSGFROM", "MSGACCOUNT", sorted by date in
/// either direction): the later of its first and last record, the last one on a tie. Valid when
/// its caller is known and its date is not 0. The table's cursor is left where it was.
TCallHash NewestLoggedCall(TVirtualDataSet &callTable);

/// The date-time number of `date`'s minute (seconds dropped).
double MinuteOf(double date);

/// A call of the local call log as the import compares it: date-time number, own number, caller.
struct TLoggedCall
{
    double Date = 0;
    QString OwnNumber;
    QString Caller;
};

/// The calls of a call log table (fields "DATE", "MSGFROM", "MSGACCOUNT") that have a caller and
/// a date. The table's cursor is left where it was.
QList<TLoggedCall> LoggedCallsOf(TVirtualDataSet &callTable);

/// The call a key of "deletions.file" names ("dd.mm.yyyyhhnn-own-caller", the date rounded to the
/// minute); nothing for a key of another form.
std::optional<TLoggedCall> DeletedCallOfKey(const QString &key);

/// Whether a call of the router's list (its minute, without seconds) may be the same call as one
/// logged at `loggedDate`: the router writes the minute the call began, the call monitor the
/// second its ring arrived, a deleted key the minute rounded.
bool SameCallTime(double routerDate, double loggedDate);

/// Reads the router's call list and collects the incoming calls, answered (type "1") or not
/// ("2"), that the call log lacks: of the period the log covers (after its oldest call), not the
/// same call as a logged one (same own number and caller, times within a minute, each logged
/// call standing for one router call) nor one the user deleted. A call whose date does not read
/// is skipped alone and named in SkippedCalls. Result: Calls(), sorted by "Date" ascending.
class TGetCallListFritzBoxDataObjEx : public TCustomFritzBoxDataObj
{
    TELQUIST_JOB_CLASS(TGetCallListFritzBoxDataObjEx)
public:
    explicit TGetCallListFritzBoxDataObjEx(const QString &settingsFile = {});
    ~TGetCallListFritzBoxDataObjEx() override;

    static const QString &CallsStructure();

    TCallHash NewestCall;
    /// The calls of the local call log the router's calls are compared with.
    QList<TLoggedCall> LoggedCalls;
    /// Router calls dated before this minute are of a time the log no longer holds (0: the
    /// oldest of LoggedCalls, to the minute).
    double PeriodStart = 0;
    /// Router calls dated at or after this are left for the next merge (0: none): they may have
    /// rung after the merge, seen by the call monitor but not yet in the log.
    double PeriodEnd = 0;
    /// Filled by the run: "Id Date" of every call whose date did not read.
    QStringList SkippedCalls;
    /// The call log's "deletions.file" (CR LF separated keys); missing or unreadable: no keys.
    QString DeletionsFile;

    void Assign(const TCustomDataObj &Source) override;
    TVirtualDataSet &Calls() { return *m_calls; }

protected:
    void Requests(TRAClient &client) override;

private:
    std::unique_ptr<TVirtualDataSet> m_calls;
};

/// Enters TGetCallListFritzBoxDataObjEx in the job class registry (once).
void RegisterCallListImportJobClass();

} // namespace telquist
