/*
 * Mail commands that check the account setup for the configured client and send a test call
 * through the mail job. Both commands read the client from the main settings through
 * configuredClient, and the mail settings from the data folder. runMailAccounts prints each
 * account of that client as a JSON line and marks the one named in the mail settings. runMailTest
 * builds a call record with report keys and hands it to TEmailAPI. A missing client, account list
 * or mail setting ends the command with kExitFailed after a message on io.err.
 */
#include "app/cli.h"

#include "base/date_time.h"
#include "settings/data_folder.h"
#include "settings/main_settings.h"
#include "web/email_api.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

// Any leftover argument is a usage error that names all of them.
void expectNoArguments(const QStringList &arguments)
{
    if (!arguments.isEmpty())
        throw UsageError(u"Unerwartete Argumente: %1"_s.arg(arguments.join(u' ')));
}

// The client of telquist.txt; empty after saying why.
QString configuredClient(CommandIo &io)
{
    const QString mandant = LoadMainSettings().Mandant;
    // The message is written here, but the caller decides the exit code.
    if (mandant.isEmpty())
        io.err << u"In telquist.txt ist kein Mandant eingestellt; ohne Dorvalis Mandant werden "
                  u"keine Anrufe weitergeleitet.\n"_s;
    return mandant;
}

} // namespace

int runMailAccounts(const QStringList &arguments, CommandIo &io)
{
    expectNoArguments(arguments);
    const QString mandant = configuredClient(io);
    if (mandant.isEmpty())
        return kExitFailed;
    TAccounts accounts;
    // A failed Load ends the command; the message shows the path AccountListPath gives for the
    // client.
    if (!accounts.Load(mandant)) {
        io.err << u"Die Accountliste %1 fehlt oder ist nicht lesbar.\n"_s.arg(
            AccountListPath(mandant));
        return kExitFailed;
    }
    const TMailSettings settings = ReadMailSettings(DataFolder());
    // A negative index means the name is not in the list, so then no entry is marked chosen.
    const int chosen = accounts.IndexOfName(settings.AccountName);
    for (int i = 0; i < accounts.Accounts().size(); ++i) {
        const TACC &account = accounts.Accounts().at(i);
        // Non-account entries are skipped, but i still counts them, so chosen is compared against
        // the index in the full list.
        if (!account.IsAccount())
            continue;
        io.out << orderedJsonObject({{u"name"_s, account.Name()},
                                     {u"identifier"_s, account.Identifier()},
                                     {u"email"_s, account.Email()},
                                     {u"chosen"_s, i == chosen}})
               << '\n';
    }
    // Warns only when a name is set but not found; an empty name means no account was chosen.
    if (!settings.AccountName.isEmpty() && chosen < 0)
        io.err << u"Den Account \"%1\" aus mail.json gibt es bei diesem Mandanten nicht.\n"_s.arg(
            settings.AccountName);
    return kExitOk;
}

int runMailTest(const QStringList &arguments, CommandIo &io)
{
    QStringList rest = arguments;
    QString number = takeTextOption(rest, u"--number"_s);
    QString name = takeTextOption(rest, u"--name"_s);
    const QString own = takeTextOption(rest, u"--own"_s);
    expectNoArguments(rest);
    // The defaults are used only when takeTextOption returned a null string for the option.
    if (number.isNull())
        number = u"0301234567"_s;
    if (name.isNull())
        name = u"Testanruf von Telquist"_s;

    const QString mandant = configuredClient(io);
    if (mandant.isEmpty())
        return kExitFailed;
    const TMailSettings settings = ReadMailSettings(DataFolder());
    // Values made only of whitespace count as missing.
    if (settings.Email.trimmed().isEmpty() || settings.AccountName.trimmed().isEmpty()) {
        io.err << u"In mail.json fehlen Emailadresse oder Account; es wird nichts "
                  u"weitergeleitet.\n"_s;
        return kExitFailed;
    }
    // The record uses the same keys as an identification report; DATE is the current time as
    // toDateTimeNumber converts it.
    const QJsonObject record{{u"MSGFROM"_s, number},
                             {u"MSGSUBJECT"_s, name},
                             {u"MSGACCOUNT"_s, own},
                             {u"DATE"_s, toDateTimeNumber(QDateTime::currentDateTime())}};
    TEmailAPI job;
    // The job takes the record as compact JSON text.
    job.CallJSON = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    job.DataPath = DataFolder();
    job.Mandant = mandant;
    job.Execute(nullptr);
    // Checked after Execute, against the account list the job loaded; a missing account is only a
    // warning and does not change the exit code.
    if (job.Accounts.IndexOfName(settings.AccountName) < 0)
        io.err << u"Den Account \"%1\" gibt es bei diesem Mandanten nicht; die Mail ging ohne "
                  u"Accountdatei hinaus.\n"_s.arg(settings.AccountName);
    // Sent, not Outcome.OK, decides success here.
    if (!job.Sent) {
        io.err << job.Outcome.ResultText << '\n';
        return kExitFailed;
    }
    io.out << u"Mail an %1 an den Maildienst von Dorvalis übergeben.\n"_s.arg(settings.Email);
    return kExitOk;
}

} // namespace telquist::cli
