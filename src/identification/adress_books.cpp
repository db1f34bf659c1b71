#include "identification/adress_books.h"

#include "identification/adress_found.h"
#include "identification/box_adress_import.h"
#include "identification/call_resolver.h"
#include "jobs/api_access.h"
#include "jobs/job_registry.h"
#include "office/dorvalis_adress_import.h"

namespace telquist {

void TReadAdressBooks::LookUp(TCallerResult &caller, const QString &dataPath)
{
    if (!caller.Name.isEmpty() || caller.Number.isEmpty())
        return;
    const TDorvalisAdressFounded found = TBoxAdressFoundAPI::Find(dataPath, caller.Number);
    // An entry without a name would end the search with a nameless caller; the next source may
    // know better.
    if (!found.Found || found.FoundName.isEmpty())
        return;
    caller.Name = found.FoundName;
    caller.DisplayText = found.FoundName;
    caller.Identified = true;
}

QString TReadAdressBooks::ReadName(TVirtualDataSet &table)
{
    return phoneBookDisplayName(table);
}

void TAlertAdressBooks::Alert(TAPIAccess &runner, const QString &dataPath,
                              const TJobDoneEvent &onDone)
{
    // An unregistered class would make Run refuse, and the update schedule would wait for a
    // job that never comes home.
    RegisterAdressJobClasses();
    TBoxAdressAPI job;
    job.setDataPath(dataPath);
    job.OnDone = onDone;
    runner.Run(job, TBoxAdressAPI::staticClassName());
}

void InstallAdressSources(TCallResolver &resolver)
{
    RegisterAdressJobClasses();
    resolver.ReadAdressBooks = &TReadAdressBooks::LookUp;
    resolver.ReadAdressBookName = &TReadAdressBooks::ReadName;
    resolver.AlertAdressBooksHook = &TAlertAdressBooks::Alert;
    resolver.ReadOfficeAddressName = &TReadDorvalisNameHelper::ReadName;
    resolver.ImportOfficeAddresses = [](TAPIAccess &runner, const QString &dataPath,
                                        const QString &mandant, const TJobDoneEvent &onDone) {
        StartDorvalisAdressImport(runner, dataPath, mandant, onDone, &WarmAdressLookUps);
    };
}

void RegisterAdressJobClasses()
{
    static const bool registered = [] {
        RegisterJobClass<TBoxAdressAPI>();
        RegisterJobClass<TBoxAdressFoundAPI>();
        RegisterJobClass<TBoxAdressFoundAnyAPI>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
