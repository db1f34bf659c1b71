#pragma once

#include "jobs/data_obj.h"
#include "tables/db_tapi_api.h"

#include <QString>

#include <functional>

namespace telquist {

class TAPIAccess;

/// Rebuilds the office-suite address table "Setup/adress.struct" + "Setup/adress.file" of the
/// data folder from the addresses of the suite's client `Mandant` (its database path).
///
/// The current exchange service is asked for its client; when it has another one open, the
/// other listed services are searched for the client (SelectService) before the job gives up.
/// Nothing is changed when the suite does not answer, has another client open, or delivers
/// nothing usable: an empty structure text, a result that cannot be read, or a result without a
/// record while the stored table holds records all keep the stored table. "IX" keeps only the
/// words that look like a phone number (digits only) or an e-mail address, of at least six
/// characters. The query's result file in TempFolder() is deleted in every case.
///
/// Outcome: OK with Params "Count" (the number of addresses written); otherwise not OK with a
/// German ResultText saying why. Runs on a worker thread (blocks on the office-suite link).
class TDorvalisAdressAPI : public TCustomDBTAPIAPI
{
    TELQUIST_JOB_CLASS(TDorvalisAdressAPI)
public:
    using TCustomDBTAPIAPI::TCustomDBTAPIAPI;

    /// The client's database path (setting "Mandant").
    QString Mandant;

    /// Called on the worker thread with the data folder after a new table was saved; the
    /// address look-ups use it to read the new table ahead of the next call.
    std::function<void(const QString &dataPath)> TableSaved;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

    /// The "IX" words the table keeps, joined by one blank.
    static QString CleanNumberIndex(const QString &ix);

    /// The query the suite answers.
    static const QString &Query();
};

/// Starts a TDorvalisAdressAPI for `mandant` on `runner` under its class name; `onDone` receives
/// the finished job, `tableSaved` becomes the job's TableSaved. User-interface thread.
void StartDorvalisAdressImport(TAPIAccess &runner, const QString &dataPath, const QString &mandant,
                               const TJobDoneEvent &onDone,
                               const std::function<void(const QString &)> &tableSaved = {});

/// Enters TDorvalisAdressAPI in the job class registry (once per process).
void RegisterDorvalisAdressJobClasses();

} // namespace telquist
