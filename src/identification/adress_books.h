#pragma once

#include "identification/caller_result.h"
#include "jobs/data_obj.h"

#include <QString>

namespace telquist {

class TAPIAccess;
class TCallResolver;
class TVirtualDataSet;

/// The resolver's hook into the router phone-book table, used without instances: the
/// identification job calls LookUp for every call, the re-identification ReadName for every
/// row. Derived classes provide both operations with the same signatures.
class TCustomReadAdressBooks
{
public:
    using LookUpProc = void (*)(TCallerResult &caller, const QString &dataPath);
    using ReadNameProc = QString (*)(TVirtualDataSet &table);
};

/// Names a caller from the router phone-book table of the data folder.
class TReadAdressBooks : public TCustomReadAdressBooks
{
public:
    /// When the caller has a number and no name yet, looks the number up in the phone-book
    /// table on the calling thread (TBoxAdressFoundAPI, run directly); a record with a name
    /// sets Name and DisplayText to it and Identified. Any thread.
    static void LookUp(TCallerResult &caller, const QString &dataPath);
    /// The display name of the current row of an open phone-book table.
    static QString ReadName(TVirtualDataSet &table);
};

/// The resolver's hook that refreshes the router phone-book table on the update schedule.
class TCustomAlertAdressBooks
{
public:
    using AlertProc = void (*)(TAPIAccess &runner, const QString &dataPath,
                               const TJobDoneEvent &onDone);
};

/// Starts the import of the router's phone books.
class TAlertAdressBooks : public TCustomAlertAdressBooks
{
public:
    /// Runs a TBoxAdressAPI for `dataPath` on `runner` under its class name, with `onDone`.
    /// User-interface thread.
    static void Alert(TAPIAccess &runner, const QString &dataPath, const TJobDoneEvent &onDone);
};

/// Gives the resolver its address sources: the phone-book look-up and name reader, the
/// phone-book refresh, the office-suite name reader and the office-suite import.
void InstallAdressSources(TCallResolver &resolver);

/// Enters the phone-book jobs in the job class registry (once per process). The office-suite
/// look-ups are only run directly and stay out of it.
void RegisterAdressJobClasses();

} // namespace telquist
