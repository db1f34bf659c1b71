#pragma once

#include "identification/caller_result.h"
#include "net/request_limits.h"
#include "settings/main_settings.h"
#include "tables/db_tapi_api.h"

#include <QHash>
#include <QJsonObject>

#include <functional>

namespace telquist {

/// The special book's text ("pattern=text" lines), as the settings hold it.
struct TSpecialSetup
{
    QString Text;
};

/// Looks a caller up in the router's phone book table; sets Name, DisplayText and Identified on
/// a hit. Runs on the identification job's worker thread.
using TReadAdressBooksLookup = std::function<void(TCallerResult &caller, const QString &dataPath)>;

/// Base of the jobs that identify one call. A new job carries a fresh identifier
/// "Call-" + 32 lower-case hexadecimal digits; Execute writes the call's file in the call log.
class TCustomCallerAPI : public TCustomTAPIAPI
{
    TELQUIST_JOB_CLASS(TCustomCallerAPI)
public:
    explicit TCustomCallerAPI(const QString &settingsFile = {});

    QString CallId;
    /// The call's record as last written or reported.
    QJsonObject CallRecord;
    TCallerResult Caller;
    TSpecialSetup Special;
    TInetCallerSetup InetSetup;
    /// The limits of the reverse look-up's page request.
    TRequestLimits LookupLimits = TRequestLimits::ReverseLookup();

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

protected:
    /// How Notify treats the call file: the announced call must survive a crash; the rewrite
    /// with the caller's name need not, the re-identification finds the name again.
    enum class CallFile { Announced, Named, Unchanged };

    /// Builds the call record from Caller, writes the call file as `file` says (a failure is
    /// passed over) and reports the record to Caller.Report.
    void Notify(bool final, CallFile file);
};

/// The identification of an incoming call, on a worker thread: the call is logged and reported
/// at once, then the sources are asked in order until one names the caller — special book,
/// office-suite addresses, router phone books, internet reverse look-up, area-code list —
/// reporting again after a hit and finally. An error inside a source counts as no hit. The job
/// always ends OK. A call without a number is neither logged nor reported.
class TDefaultCallerAPI : public TCustomCallerAPI
{
    TELQUIST_JOB_CLASS(TDefaultCallerAPI)
public:
    using TCustomCallerAPI::TCustomCallerAPI;

    /// The router phone book look-up; may be empty.
    TReadAdressBooksLookup ReadAdressBooks;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

protected:
    /// The sources that need the address tables or the network; each does nothing while its
    /// part of the program is not there.
    virtual void AskOfficeSuite(TRAClient *client);
    virtual void AskReverseLookup(TRAClient *client);
};

/// One address table the re-identification reads names from.
struct TAdressDataBaseItem
{
    QString StructureFile;
    QString DataFile;
    /// "Dorvalis" for the office suite, "FB" for the router phone books.
    QString SourceTag;
    /// The display name of the current record of an open table; empty: the table is skipped.
    std::function<QString(TVirtualDataSet &table)> NameReader;
    QString KeyField;
    /// Split the key field like a comma text (blanks and commas); otherwise by lines.
    bool Split = false;
};

/// Names the logged calls again from the current address tables and the special book (run on the
/// update schedule). Changes are listed in "logchanged.txt"; ChangedCount tells how many calls
/// it renamed, and "current.file" is rewritten only then (the old one kept as "current.saved").
class TUpdateDefaultCallerAPI : public TCustomDBTAPIAPI
{
    TELQUIST_JOB_CLASS(TUpdateDefaultCallerAPI)
public:
    using TCustomDBTAPIAPI::TCustomDBTAPIAPI;

    TSpecialSetup Special;
    QList<TAdressDataBaseItem> Tables;
    bool Log = true;
    int ChangedCount = 0;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;
};

/// Enters the identification jobs in the job class registry (once per process).
void RegisterCallerJobClasses();

} // namespace telquist
