/*
 * Two commands that each run one job: runAddressesImport imports the addresses of the configured
 * client through TDorvalisAdressAPI, and runReverseLookup looks up one number through
 * TInetCallerTestAPI with a TRAClient. Results go to io.out; failures go to io.err with
 * kExitFailed.
 */
#include "app/cli.h"

#include "identification/reverse_lookup.h"
#include "net/ra_client.h"
#include "office/dorvalis_adress_import.h"
#include "settings/data_folder.h"
#include "settings/main_settings.h"

using namespace Qt::StringLiterals;

namespace telquist::cli {

int runAddressesImport(const QStringList &arguments, CommandIo &io)
{
    if (!arguments.isEmpty())
        throw UsageError(u"Unerwartete Argumente: %1"_s.arg(arguments.join(u' ')));
    const MainSettings settings = LoadMainSettings();
    if (settings.Mandant.isEmpty()) {
        io.err << u"In telquist.txt ist kein Mandant eingestellt; es werden keine Adressen "
                  u"übernommen.\n"_s;
        return kExitFailed;
    }
    TDorvalisAdressAPI job;
    job.setDataPath(DataFolder());
    // The job uses the client from the main settings; an empty client was refused above.
    job.Mandant = settings.Mandant;
    job.Execute(nullptr);
    if (!job.Outcome.OK) {
        io.err << job.Outcome.ResultText << '\n';
        return kExitFailed;
    }
    // The imported count comes back through Params under Count; a missing entry prints 0.
    io.out << u"%1 Adressen aus Dorvalis übernommen (Mandant %2).\n"_s
                  .arg(job.Params.value(u"Count").toInt())
                  .arg(settings.Mandant);
    return kExitOk;
}

int runReverseLookup(const QStringList &arguments, CommandIo &io)
{
    QStringList rest = arguments;
    // --page may appear anywhere and more than once; removeAll drops every copy.
    const bool page = rest.removeAll(u"--page"_s) > 0;
    TInetCallerTestAPI job;
    // --timeout, if given, adjusts the job's lookup limits before the number is checked.
    takeTimeoutOption(rest, job.LookupLimits);
    if (rest.size() != 1 || rest.first().trimmed().isEmpty())
        throw UsageError(u"Erwartet wird genau eine NUMMER."_s);
    const MainSettings settings = LoadMainSettings();
    job.setDataPath(DataFolder());
    job.InetSetup = settings.InetCaller;
    // The trimmed number is what the job receives and what the no-match message prints.
    job.Caller.Number = rest.first().trimmed();
    TRAClient client;
    job.Execute(&client);
    // With --page the page text is printed before the result, whether or not it matched.
    if (page)
        io.out << job.Caller.PageText << u"\n"_s;
    // A match is reported as success before Outcome is looked at.
    if (job.Caller.Identified) {
        io.out << job.Caller.Name << '\n';
        return kExitOk;
    }
    if (!job.Outcome.OK) {
        io.err << u"Die Rückwärtssuche ist fehlgeschlagen (Status %1): %2\n"_s
                      .arg(job.Outcome.ResultCode)
                      .arg(client.ErrorMessage().isEmpty() ? job.Outcome.ResultText.left(200)
                                                           : client.ErrorMessage());
        return kExitFailed;
    }
    // A lookup with no match and no error still exits with kExitFailed.
    io.err << u"Kein Treffer für %1.\n"_s.arg(job.Caller.Number);
    return kExitFailed;
}

} // namespace telquist::cli
