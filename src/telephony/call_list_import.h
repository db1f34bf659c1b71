#pragma once

#include "tables/virtual_data_set.h"
#include "telephony/fritzbox_data_obj.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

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

/// Reads the router's call list and collects the incoming calls that are newer than the newest
/// logged call, are not that call and were not deleted by the user. Result: Calls(), sorted by
/// "Date" ascending.
class TGetCallListFritzBoxDataObjEx : public TCustomFritzBoxDataObj
{
    TELQUIST_JOB_CLASS(TGetCallListFritzBoxDataObjEx)
public:
    explicit TGetCallListFritzBoxDataObjEx(const QString &settingsFile = {});
    ~TGetCallListFritzBoxDataObjEx() override;

    static const QString &CallsStructure();

    TCallHash NewestCall;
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
