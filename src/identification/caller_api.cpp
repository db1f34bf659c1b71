/*
 * Identifies incoming calls and keeps the caller names in the call log current.
 * TDefaultCallerAPI::Execute first announces the call through Notify. Notify rebuilds CallRecord
 * from Caller, writes the call file and passes the record to Caller.Report. Execute then asks a
 * fixed list of sources through askSource until one sets Identified, and reports again after a hit
 * and once more at the end. TUpdateDefaultCallerAPI builds number-to-name maps from the configured
 * address tables plus the special book, and rewrites the subject of each logged call whose name
 * differs. RegisterCallerJobClasses enters the update job and the other identification modules'
 * job classes once per process.
 */
#include "identification/caller_api.h"

#include "base/comma_text.h"
#include "base/date_time.h"
#include "base/error.h"
#include "base/guid.h"
#include "calllog/call_log.h"
#include "identification/adress_books.h"
#include "identification/adress_found.h"
#include "identification/number_rules.h"
#include "identification/reverse_lookup.h"
#include "jobs/job_registry.h"
#include "office/dorvalis_adress_import.h"
#include "settings/settings_file.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace telquist {

namespace {

// An error in one source is no hit; the next source is asked.
template <typename Source>
void askSource(TCallerResult &caller, Source &&source)
{
    // An earlier source already named the caller, so every later source is skipped and the first
    // hit stands even if a later source would also match.
    if (!caller.Name.isEmpty())
        return;
    // Only exceptions derived from std::exception are caught. The failed source's partial result
    // is cleared so that the name check above does not block the next source.
    try {
        source();
    } catch (const std::exception &) {
        caller.Name.clear();
        caller.DisplayText.clear();
        caller.Identified = false;
    }
}

// Turns CR LF pairs into blanks so a multi-line name can be compared with, and stored as, a
// one-line log subject. A lone CR or LF is left as it is.
QString oneLine(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return text;
}

} // namespace

// TCustomCallerAPI -----------------------------------------------------------------------------

TCustomCallerAPI::TCustomCallerAPI(const QString &settingsFile)
    : TCustomTAPIAPI(settingsFile)
    , CallId(QStringLiteral("Call-") + guidHex32(QUuid::createUuid()))
{}

void TCustomCallerAPI::Assign(const TCustomDataObj &Source)
{
    // Base fields come first. The caller fields below are copied only when Source is itself a
    // TCustomCallerAPI, so assigning from another job type leaves them as they were.
    TCustomTAPIAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TCustomCallerAPI *>(&Source)) {
        Caller = source->Caller;
        CallId = source->CallId;
        Special = source->Special;
        InetSetup = source->InetSetup;
        LookupLimits = source->LookupLimits;
    }
}

void TCustomCallerAPI::Execute(TRAClient * /*Client*/)
{
    // The base job only announces the call: one call-file write and one report that is not marked
    // final.
    Notify(false, CallFile::Announced);
}

void TCustomCallerAPI::Notify(bool final, CallFile file)
{
    const QString name = Caller.Name.trimmed();
    // The name is trimmed and the call time is converted from its date-time number. Before any
    // source hit the name is empty.
    CallRecord = MakeCallRecord(CallId, fromDateTimeNumber(Caller.CallTime), name, Caller.Number,
                                Caller.OwnNumber);
    // A call file that cannot be written does not stop the announcement. The named rewrite is
    // synced as well: it replaces the announced file by rename, and on a file system without a
    // journal an unsynced replacement can leave an empty file after a crash, which would lose
    // the call, not only its name.
    if (file != CallFile::Unchanged)
        WriteCallFile(DataPath(), CallRecord, platform::Durability::Synced);
    // When a file is written, the report follows the write, so a receiver sees a call file that is
    // already on disk unless writing failed.
    if (Caller.Report)
        Caller.Report(CallRecord, final);
}

// TDefaultCallerAPI ----------------------------------------------------------------------------

void TDefaultCallerAPI::Assign(const TCustomDataObj &Source)
{
    TCustomCallerAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TDefaultCallerAPI *>(&Source))
        ReadAdressBooks = source->ReadAdressBooks;
}

void TDefaultCallerAPI::AskOfficeSuite(TRAClient *)
{
    // The client parameter is unused: this look-up needs only the data path and the caller's
    // number as reported.
    const TDorvalisAdressFounded found = TDorvalisAdressFoundAPI::Find(DataPath(), Caller.Number);
    // A record without any name would end the search with a nameless caller.
    if (!found.Found || found.FoundName.isEmpty())
        return;
    Caller.Name = found.FoundName;
    Caller.DisplayText = found.FoundName;
    Caller.Identified = true;
}

void TDefaultCallerAPI::AskReverseLookup(TRAClient *client)
{
    if (client) {
        ReverseLookup(*this, *client, InetSetup, Caller, LookupLimits);
        return;
    }
    // Without a client from the caller, a client of its own is made for this single look-up and
    // dropped when the method returns.
    TRAClient own;
    ReverseLookup(*this, own, InetSetup, Caller, LookupLimits);
}

void TDefaultCallerAPI::Execute(TRAClient *Client)
{
    // The hit fields are cleared so that a job filled by Assign from an earlier identification
    // starts without a name; otherwise askSource would skip every source.
    Caller.Name.clear();
    Caller.DisplayText.clear();
    Caller.Identified = false;
    // A job without a call time gets the current time before the first Notify builds the record
    // from it.
    if (Caller.CallTime == 0)
        Caller.CallTime = toDateTimeNumber(QDateTime::currentDateTime());
    // A number made only of blanks ends the job as OK without writing or reporting anything.
    if (Caller.Number.trimmed().isEmpty()) {
        SetResult(200, {}, {}, {}, false);
        return;
    }
    // The call is logged and reported before any source is asked, so it shows even while the
    // look-ups run.
    Notify(false, CallFile::Announced);
    // The array order is the priority order. The area-code list comes last because its name gives
    // only the area's places.
    const std::function<void()> sources[] = {
        [&] { ApplyList(Special.Text, std::nullopt, Caller); },
        [&] { AskOfficeSuite(Client); },
        [&] {
            if (ReadAdressBooks)
                ReadAdressBooks(Caller, DataPath());
        },
        [&] { AskReverseLookup(Client); },
        [&] { AreaCode(Caller, DataPath()); },
    };
    // The loop stops at the first source that sets Identified and rewrites the call file with the
    // name. With no hit, the announced file stays as it was written.
    for (const auto &source : sources) {
        askSource(Caller, source);
        if (Caller.Identified) {
            Notify(false, CallFile::Named);
            break;
        }
    }
    SetResult(200, {}, {}, {}, false);
    // The final report rebuilds the record but does not write the call file again.
    Notify(true, CallFile::Unchanged);
}

// TUpdateDefaultCallerAPI ----------------------------------------------------------------------

void TUpdateDefaultCallerAPI::Assign(const TCustomDataObj &Source)
{
    TCustomDBTAPIAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TUpdateDefaultCallerAPI *>(&Source)) {
        Special = source->Special;
        Tables = source->Tables;
        Log = source->Log;
    }
}

void TUpdateDefaultCallerAPI::Execute(TRAClient * /*Client*/)
{
    // ChangedCount is reset before any early return, so those returns report no renames.
    ResetResult();
    ChangedCount = 0;
    const QString setup = DataPath() + QStringLiteral("Setup/");

    // Per table: record ID → name and number → record ID; the first record with a number wins.
    struct Names
    {
        QHash<QString, QString> byId;
        QHash<QString, QString> idByNumber;
    };
    // One entry is kept per item of Tables, even for a skipped table, so that index i here always
    // matches Tables.at(i) when the source tag is read below.
    QList<Names> names;
    for (const TAdressDataBaseItem &item : std::as_const(Tables)) {
        Names found;
        const QString structure = setup + item.StructureFile;
        const QString data = setup + item.DataFile;
        // A table without a NameReader, or with either file missing, yields empty maps, so its tag
        // can never be chosen.
        if (item.NameReader && QFileInfo::exists(structure) && QFileInfo::exists(data)) {
            TVirtualDataSet table;
            table.OpenStructureFile(structure);
            table.LoadDataFile(data);
            TField *id = table.FindField(u"ID");
            TField *key = table.FindField(item.KeyField);
            // If the table lacks the ID field or the key field, the loop body never runs and the
            // maps stay empty.
            for (table.First(); id && key && !table.Eof(); table.Next()) {
                const QString recordId = id->AsString();
                // A repeated ID keeps the name read from its first record.
                if (!found.byId.contains(recordId))
                    found.byId.insert(recordId, item.NameReader(table));
                // Numbers are stored exactly as split here, without normalising, and are later
                // matched against MSGFROM with an exact comparison.
                const QStringList numbers =
                    item.Split
                        ? splitCommaText(key->AsString())
                        : key->AsString().split(QRegularExpression(QStringLiteral("\r\n|\r|\n")),
                                                Qt::SkipEmptyParts);
                for (const QString &number : numbers) {
                    if (!found.idByNumber.contains(number))
                        found.idByNumber.insert(number, recordId);
                }
            }
        }
        names.append(found);
    }

    const QString folder = CallLogFolder(DataPath());
    const QString current = folder + QStringView(kCurrentCallsFile);
    QStringList log;
    // Without a call log there is nothing to rewrite, and no folder is made for the lock.
    if (!QFileInfo::exists(current)) {
        SetResult(200, {}, {}, {}, false);
        return;
    }
    // The lock is waited for up to kCallLogLockWait. Failing to get it ends the job with 503 and
    // leaves the log untouched.
    const CallLogLock lock = LockCallLog(DataPath(), kCallLogLockWait);
    if (!lock) {
        SetResult(503, {},
                  QStringLiteral("Die Anrufliste wird gerade von einem anderen Vorgang "
                                 "bearbeitet. Die Namen der Anrufer wurden nicht aktualisiert."),
                  {}, false);
        return;
    }
    if (!QFileInfo::exists(current)) { // removed by hand meanwhile
        SetResult(200, {}, {}, {}, false);
        return;
    }
    TVirtualDataSet &table = Table();
    OpenCallTable(table);
    table.LoadDataFile(current);
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    for (table.First(); !table.Eof(); table.Next()) {
        TCallerResult caller;
        caller.Number = table.FieldByName(u"MSGFROM").AsString();
        QString name;
        QString tag;
        // The special book ranks above every address table. ApplyList fills this fresh caller only
        // on a match.
        ApplyList(Special.Text, std::nullopt, caller);
        if (caller.Identified) {
            name = caller.Name;
            tag = QStringLiteral("Special");
        } else {
            // Tables are tried in their configured order. The first one that knows the number
            // supplies both the name and the tag, and a non-empty tag ends the loop.
            for (qsizetype i = 0; i < names.size() && tag.isEmpty(); ++i) {
                const auto id = names.at(i).idByNumber.constFind(caller.Number);
                if (id == names.at(i).idByNumber.constEnd())
                    continue;
                name = names.at(i).byId.value(*id);
                tag = Tables.at(i).SourceTag;
            }
        }
        if (tag.isEmpty())
            continue;
        const QString newName = oneLine(name);
        const QString subject = oneLine(table.FieldByName(u"MSGSUBJECT").AsString());
        // Example: a stored subject "Praxis Mitte" and a table name "Praxis\r\nMitte" are equal
        // after oneLine, so the record is neither logged nor counted.
        if (subject == newName.trimmed())
            continue;
        if (Log) {
            log.append(table.FieldByName(u"DATE").AsDateTime().toString(format) +
                       QStringLiteral("   ") + tag + QStringLiteral("  ") + subject +
                       QStringLiteral(" --> ") + newName);
        }
        table.Edit();
        table.FieldByName(u"MSGSUBJECT").setAsString(newName.trimmed());
        table.Post();
        ++ChangedCount;
    }
    if (Log) {
        // A header line with the current time and the count is put first. The log is written on
        // every run that reaches this point, even when nothing was renamed.
        log.prepend(QDateTime::currentDateTime().toString(format) + u' ' +
                    QString::number(ChangedCount) + QStringLiteral(" geändert"));
        WriteSettingsFile(log, folder + QStringView(kCallChangeLogFile));
    }
    // The call log is rewritten only after at least one rename. The previous file is copied to the
    // saved name first, so that copy exists even if the save then fails.
    if (ChangedCount > 0) {
        CopyFileRetry(current, folder + QStringView(kCurrentCallsSaved));
        if (!table.SaveDataFile(current)) {
            SetResult(
                500, {},
                QStringLiteral("Die Anrufliste %1 kann nicht gespeichert werden.").arg(current), {},
                false);
            return;
        }
    }
    SetResult(200, {}, {}, {}, false);
}

void RegisterCallerJobClasses()
{
    static const bool registered = [] {
        RegisterJobClass<TUpdateDefaultCallerAPI>();
        RegisterDorvalisAdressJobClasses();
        RegisterReverseLookupJobClasses();
        RegisterAdressJobClasses();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
