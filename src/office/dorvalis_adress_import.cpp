/*
 * Implements the address import job. Execute checks that the suite has the wanted client open,
 * then runs Query() into a fresh temporary result file and loads the answer into Table(). It
 * cleans each record's "IX" with CleanNumberIndex and writes the data and structure files under
 * "Setup/" of the data folder. freshResultFile and deleteResultFile bracket every run, and
 * storedTableHasRecords decides whether an empty answer may replace the stored table.
 * StartDorvalisAdressImport registers the class, fills a job and hands it to a runner; Assign
 * carries Mandant and TableSaved over to copies of the job.
 */
#include "office/dorvalis_adress_import.h"

#include "base/error.h"
#include "jobs/api_access.h"
#include "jobs/job_registry.h"
#include "office/office_link.h"
#include "settings/data_folder.h"
#include "tables/binary_stream_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Up to 100 tries 100 ms apart, so deleteResultFile waits at most about ten seconds for a file
// that is still held open.
constexpr int kDeleteAttempts = 100;
constexpr unsigned long kDeletePauseMs = 100;

// A name in the temporary folder that no file has yet.
QString freshResultFile()
{
    const QString folder = TempFolder();
    for (;;) {
        // A name is the folder plus a random number below 2^62. The loop ends only when a name is
        // free, and the file itself is not created here.
        const QString path =
            folder + QString::number(QRandomGenerator::global()->bounded(Q_INT64_C(1) << 62));
        if (!QFileInfo::exists(path))
            return path;
    }
}

void deleteResultFile(const QString &path)
{
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        // A file that is already gone counts as deleted. After the last failed attempt the file is
        // left in place and no error is raised.
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return;
        QThread::msleep(kDeletePauseMs);
    }
}

// Whether the stored table holds at least one record; a table that cannot be read holds none
// worth keeping.
bool storedTableHasRecords(const QString &structure, const QString &data)
{
    if (!QFileInfo::exists(structure) || !QFileInfo::exists(data))
        return false;
    try {
        TVirtualDataSet table;
        table.OpenStructureFile(structure);
        TFilterBinaryStreamFormat reader;
        // Only one record is read, which is enough to tell an empty table from a non-empty one.
        reader.MaxRecords = 1;
        table.LoadDataFile(reader, data);
        return table.RecordCount() > 0;
    } catch (const std::exception &) {
        return false;
    }
}

bool keepWord(const QString &word)
{
    // Words shorter than six characters are dropped, whatever they hold.
    if (word.size() <= 3 || word.size() < 6)
        return false;
    if (word.contains(u'@'))
        return true;
    return std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c.isDigit(); });
}

} // namespace

const QString &TDorvalisAdressAPI::Query()
{
    static const QString query =
        u"Select ID,NName,VName,Abt,IX,adr_42_,Ort,strasse from Adressen"_s;
    return query;
}

QString TDorvalisAdressAPI::CleanNumberIndex(const QString &ix)
{
    QStringList kept;
    for (const QString &word : ix.split(u' ', Qt::SkipEmptyParts)) {
        if (keepWord(word))
            kept.append(word);
    }
    return kept.join(u' ');
}

void TDorvalisAdressAPI::Assign(const TCustomDataObj &Source)
{
    TCustomDBTAPIAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TDorvalisAdressAPI *>(&Source)) {
        Mandant = source->Mandant;
        TableSaved = source->TableSaved;
    }
}

void TDorvalisAdressAPI::Execute(TRAClient * /*Client*/)
{
    // Count is removed first so that a run that fails carries no stale count.
    ResetResult();
    Params.remove(u"Count"_s);
    // Every failure sets a status code and a German text, with the other result arguments left
    // empty.
    auto fail = [this](int code, const QString &text) { SetResult(code, {}, text, {}, false); };

    const QString clientPath = NormaliseDatabasePath(Mandant);
    if (clientPath.isEmpty()) {
        fail(400, u"Es ist kein Mandant eingestellt; es werden keine Adressen übernommen."_s);
        return;
    }
    QString openPath = NormaliseDatabasePath(DorvalisDbPath());
    // Another instance of the suite may have the client open; the current one is asked first.
    if (openPath != clientPath && SelectService(Mandant))
        openPath = NormaliseDatabasePath(DorvalisDbPath());
    // An open path that is still empty after the retry means no service answered.
    if (openPath.isEmpty()) {
        fail(503, u"Dorvalis antwortet nicht; die Adresstabelle bleibt unverändert."_s);
        return;
    }
    if (openPath != clientPath) {
        fail(409, u"In Dorvalis ist ein anderer Mandant geöffnet (%1); die Adresstabelle bleibt "
                  u"unverändert."_s.arg(openPath));
        return;
    }

    const QString setup = DataPath() + u"Setup/"_s;
    const QString structureFile = setup + u"adress.struct"_s;
    const QString dataFile = setup + u"adress.file"_s;
    const QString resultFile = freshResultFile();
    try {
        const QString structure = DorvalisAnyQuery(Mandant, Query(), resultFile);
        if (structure.trimmed().isEmpty()) {
            // No answer, or an answer without fields: never replace the table by an empty one.
            fail(503, u"Dorvalis hat keine Adressen geliefert; die Adresstabelle bleibt "
                      u"unverändert."_s);
            deleteResultFile(resultFile);
            return;
        }
        TVirtualDataSet &table = Table();
        table.OpenStructureText(structure);
        table.LoadDataFile(resultFile);
        // An empty answer replaces the table only when nothing worth keeping is stored. When
        // records are stored, the run ends with status 204 and the files are left untouched.
        if (table.IsEmpty() && storedTableHasRecords(structureFile, dataFile)) {
            fail(204, u"Dorvalis hat keine Adressen geliefert; die gespeicherten Adressen "
                      u"bleiben erhalten."_s);
            deleteResultFile(resultFile);
            return;
        }
        TField &ix = table.FieldByName(u"IX");
        // Each record is edited in place, so Count and the saved files both reflect the cleaned IX
        // values.
        for (table.First(); !table.Eof(); table.Next()) {
            table.Edit();
            ix.setAsString(CleanNumberIndex(ix.AsString()));
            table.Post();
        }
        QDir().mkpath(setup);
        // The data file first: a reader that finds the new structure also finds matching data.
        const bool saved = table.SaveDataFile(dataFile) && table.SaveStructureFile(structureFile);
        // Count is set even when saving fails; it then gives the number of records that were to be
        // written.
        Params.insert(u"Count"_s, table.RecordCount());
        if (saved) {
            // TableSaved is optional and runs only after both files were written.
            if (TableSaved)
                TableSaved(DataPath());
            SetResult(200, {}, {}, {}, false);
        } else
            fail(500, u"Die Adresstabelle %1 kann nicht gespeichert werden."_s.arg(dataFile));
    } catch (const std::exception &error) {
        // Any exception from the query, the loading or the saving ends in status 500, and the
        // result file is still deleted below.
        fail(500, u"Die Adressen aus Dorvalis können nicht gelesen werden: %1"_s.arg(
                      errorMessage(error)));
    }
    deleteResultFile(resultFile);
}

void StartDorvalisAdressImport(TAPIAccess &runner, const QString &dataPath, const QString &mandant,
                               const TJobDoneEvent &onDone,
                               const std::function<void(const QString &)> &tableSaved)
{
    // Registering before running lets the runner create the job by its class name. Repeated calls
    // register only once.
    RegisterDorvalisAdressJobClasses();
    TDorvalisAdressAPI job;
    job.setDataPath(dataPath);
    job.Mandant = mandant;
    job.OnDone = onDone;
    job.TableSaved = tableSaved;
    runner.Run(job, TDorvalisAdressAPI::staticClassName());
}

void RegisterDorvalisAdressJobClasses()
{
    // The static initialiser runs once per process; under C++11 rules it is also initialised
    // thread-safely.
    static const bool registered = [] {
        RegisterJobClass<TDorvalisAdressAPI>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
