#include "calllog/call_log.h"

#include "base/call_key.h"
#include "base/date_time.h"
#include "base/error.h"
#include "base/file_names.h"
#include "base/guid.h"
#include "base/win1252.h"
#include "jobs/job_registry.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tables/binary_stream_format.h"
#include "tables/virtual_data_set.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Once current.file would hold more than kCurrentLimit calls, the merge keeps the newest
// kCurrentKeep and moves the rest into archives of at most kArchiveSize calls.
constexpr int kCurrentLimit = 1600;
constexpr int kCurrentKeep = 1400;
constexpr int kArchiveSize = 1500;

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// An archive table that a merge has saved but not finished: "<GUID>.pending".
constexpr char16_t kPendingArchiveSuffix[] = u".pending";
constexpr char16_t kArchiveSuffix[] = u".file";

bool isArchiveGuid(const QString &text)
{
    static const QRegularExpression guid(
        u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    return guid.match(text).hasMatch();
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Table readers open files with a few short retries, as the table layer does; a file that stays
// unreadable is reported instead of being taken for an empty one.
// `stamp`, when given, receives the stamp of the file as it was opened, before anything was read:
// a change while reading then shows as another stamp.
std::optional<QByteArray> readWholeFile(const QString &path, QString &reason,
                                        std::optional<platform::FileStamp> *stamp = nullptr)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            QThread::msleep(50);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            reason = file.errorString();
            continue;
        }
        if (stamp)
            *stamp = platform::fileStamp(file.handle());
        QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError)
            return bytes;
        reason = file.errorString();
    }
    return std::nullopt;
}

std::optional<QJsonObject> parseCallFile(QByteArrayView bytes, const QString &path, QString *error)
{
    if (bytes.startsWith(kUtf8Bom))
        bytes = bytes.sliced(3);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error) {
            const QString detail = parseError.error != QJsonParseError::NoError
                                       ? parseError.errorString()
                                       : u"kein JSON-Objekt"_s;
            *error = u"Die Datei \"%1\" enthält keinen Anruf: %2"_s.arg(shown(path), detail);
        }
        return std::nullopt;
    }
    return document.object();
}

// Deletes a merged call file unless it was rewritten after it was read (the identification job
// rewrites a call's file once it has found the name): a rewrite by rename gives the name another
// file, one in place another size or modification time, so the stamp taken when the file was
// opened for reading tells without reading it again. Parking it under another name first leaves
// no moment in which a rewrite could slip in between the comparison and the deletion.
bool removeIfUnchanged(const QString &path, const platform::FileStamp &merged)
{
    // Still a ".json" name: should the program stop right here, the next merge takes it again.
    const QString parked = path + u".merged.json";
    if (!QFile::rename(path, parked))
        return false;
    if (platform::fileStamp(parked) == merged)
        return QFile::remove(parked);
    // Put the newer version back, unless an even newer one has been written meanwhile.
    if (!QFile::rename(parked, path) && QFileInfo::exists(path))
        QFile::remove(parked);
    return false;
}

enum class TableRead { Missing, Read, Damaged, Unreadable };

// Appends the records of a call table file. A damaged file leaves the records read before the
// damage in the table. An empty file is damaged too: every table written by the program has a
// header, so zero bytes mean an interrupted write by someone else.
TableRead readCallTableFile(TVirtualDataSet &table, const QString &path, QString &reason)
{
    if (!QFileInfo::exists(path))
        return TableRead::Missing;
    const std::optional<QByteArray> bytes = readWholeFile(path, reason);
    if (!bytes)
        return TableRead::Unreadable;
    if (bytes->isEmpty()) {
        reason = u"Die Datei ist leer."_s;
        return TableRead::Damaged;
    }
    try {
        TBinaryStreamFormat reader;
        table.LoadDataBytes(reader, *bytes);
    } catch (const std::exception &error) {
        reason = errorMessage(error);
        return TableRead::Damaged;
    }
    return TableRead::Read;
}

// Record number of each call identifier; the first record wins.
QHash<QString, int> callRows(TVirtualDataSet &table)
{
    QHash<QString, int> rows;
    rows.reserve(table.RecordCount());
    TField &id = table.FieldByName(u"MSGUID");
    for (table.First(); !table.Eof(); table.Next())
        if (!rows.contains(id.AsString()))
            rows.insert(id.AsString(), table.RecNo());
    return rows;
}

constexpr QStringView kRecordTexts[] = {u"MSGUID", u"MSGSUBJECT", u"MSGACCOUNT", u"MSGFROM",
                                        u"XADRESS"};

// The fields a call file gives a row; the table must be in append or edit mode.
void setRecordFields(TVirtualDataSet &table, const QJsonObject &record)
{
    for (QStringView key : kRecordTexts)
        table.FieldByName(key).setAsString(CallRecordText(record, key));
    table.FieldByName(u"DATE").setAsFloat(*CallRecordDate(record));
}

bool rowMatchesRecord(TVirtualDataSet &table, const QJsonObject &record)
{
    for (QStringView key : kRecordTexts) {
        if (table.FieldByName(key).AsString() != CallRecordText(record, key))
            return false;
    }
    return table.FieldByName(u"DATE").AsFloat() == *CallRecordDate(record);
}

// "yyyy-mm-dd" at the start of a folder name relative to the call log folder: the three numbers
// must be digits and not 0 to count as a date folder at all.
enum class DateFolder { None, Valid, Impossible };

DateFolder classifyFolder(QStringView relative)
{
    if (relative.size() < 10)
        return DateFolder::None;
    auto number = [relative](qsizetype from, qsizetype count) {
        int value = 0;
        for (QChar ch : relative.sliced(from, count)) {
            if (ch < u'0' || ch > u'9')
                return 0;
            value = value * 10 + (ch.unicode() - u'0');
        }
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (year == 0 || month == 0 || day == 0)
        return DateFolder::None;
    return QDate(year, month, day).isValid() ? DateFolder::Valid : DateFolder::Impossible;
}

QByteArray sortKey(const QString &text)
{
    return toWindows1252(text);
}

// Runs `action` until it raises no Error: `retry.attempts` tries, waiting `retry.delay` after the
// first failure and that much longer after each further one.
template <typename Action>
bool retryGrowing(RetryPolicy retry, Action action)
{
    const int attempts = std::max(1, retry.attempts);
    for (int n = 1;; ++n) {
        try {
            action();
            return true;
        } catch (const Error &) {
            if (n >= attempts)
                return false;
            std::this_thread::sleep_for(retry.delay * n);
        }
    }
}

constexpr RetryPolicy kSingleTry{1, std::chrono::milliseconds(0)};

bool readDeletedKeysUnlocked(const QString &path, RetryPolicy retry, QStringList &keys)
{
    return retryGrowing(retry, [&] {
        keys.clear();
        ReadSettingsFile(path, keys, kSingleTry);
    });
}

bool writeDeletedKeysUnlocked(const QString &path, RetryPolicy retry, const QStringList &keys)
{
    return retryGrowing(retry, [&] { WriteSettingsFile(keys, path, kSingleTry); });
}

bool addDeletedKeyUnlocked(const QString &dataPath, const QString &key, RetryPolicy retry)
{
    // A key holding a line break would come back as two keys.
    if (key.contains(u'\r') || key.contains(u'\n'))
        return false;
    const QString path = CallLogFolder(dataPath) + kDeletionsFile;
    QStringList keys;
    if (!readDeletedKeysUnlocked(path, retry, keys))
        return false;
    QStringList wanted = keys;
    wanted.append(key);
    std::stable_sort(wanted.begin(), wanted.end(),
                     [](const QString &a, const QString &b) { return sortKey(a) < sortKey(b); });
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted == keys)
        return true;
    return writeDeletedKeysUnlocked(path, retry, wanted);
}

} // namespace

QString CallLogFolder(const QString &dataPath)
{
    return platform::withTrailingSeparator(dataPath) + kCallLogFolder;
}

// Call table ------------------------------------------------------------------------------------

QString CallTableStructure()
{
    return u"\"ID\",\"14\",\"0\"\r\n"
           u"\"MSGUID\",\"16\",\"1\"\r\n"
           u"\"MSGSUBJECT\",\"16\",\"1\"\r\n"
           u"\"MSGFROM\",\"16\",\"1\"\r\n"
           u"\"MSGACCOUNT\",\"16\",\"1\"\r\n"
           u"\"CalledNumber\",\"16\",\"1\"\r\n"
           u"\"XADRESS\",\"16\",\"1\"\r\n"
           u"\"DATE\",\"11\",\"0\"\r\n"_s;
}

void OpenCallTable(TVirtualDataSet &table)
{
    table.OpenStructureText(CallTableStructure(), true);
}

std::optional<double> CallRecordDate(const QJsonObject &record)
{
    const QJsonValue date = record.value(u"DATE");
    if (date.isDouble())
        return date.toDouble();
    if (const QJsonValue iso = record.value(u"ISODATE"); iso.isString()) {
        if (const auto parsed = parseIsoDate(iso.toString()))
            return toDateTimeNumber(*parsed);
    }
    return std::nullopt;
}

QString CallRecordText(const QJsonObject &record, QStringView key)
{
    const QJsonValue value = record.value(key);
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return value.toString();
}

bool IsCallRecord(const QJsonObject &record)
{
    const QJsonValue id = record.value(u"MSGUID");
    return id.isString() && !id.toString().isEmpty() && CallRecordDate(record).has_value();
}

void AppendCallRecord(TVirtualDataSet &table, const QJsonObject &record)
{
    if (!IsCallRecord(record))
        throw Error(u"Der Eintrag ist kein Anruf: \"MSGUID\" oder das Datum fehlt."_s);
    const qint64 id = table.RecordCount() + 1;
    table.Append();
    table.FieldByName(u"ID").setAsInteger(id);
    setRecordFields(table, record);
    table.Post();
}

// Call files ------------------------------------------------------------------------------------

QString AddressFromNumber(const QString &number)
{
    static const QRegularExpression email(
        u"[_a-zA-Z\\d\\-\\.]+@[_a-zA-Z\\d\\-]+(\\.[_a-zA-Z\\d\\-]+)+"_s);
    static const QRegularExpression phone(u"(\\+\\d *)?(\\(\\d+\\) *)?\\d+(-\\d*)*"_s);
    const QString text = number.trimmed();
    if (const auto match = email.match(text); match.hasMatch())
        return match.captured(0);
    if (const auto match = phone.match(text); match.hasMatch())
        return match.captured(0);
    return {};
}

QJsonObject MakeCallRecord(const QString &callId, const QDateTime &callTime,
                           const QString &callerName, const QString &callerNumber,
                           const QString &ownNumber)
{
    const QDateTime local = callTime.toLocalTime();
    const QString number = callerNumber.trimmed();
    return QJsonObject{
        {u"MSGUID"_s, callId},
        {u"DATE"_s, toDateTimeNumber(local)},
        {u"ISODATE"_s, formatIsoDate(local)},
        {u"MSGSUBJECT"_s, callerName.trimmed()},
        {u"MSGFROM"_s, number},
        {u"MSGACCOUNT"_s, ownNumber.trimmed()},
        {u"XADRESS"_s, AddressFromNumber(number)},
    };
}

QString CallFilePath(const QString &dataPath, const QJsonObject &record)
{
    const QString name = safeFileName(record.value(u"MSGUID").toString());
    const std::optional<double> date = CallRecordDate(record);
    if (name.isEmpty() || !date)
        return {};
    const QDate day = fromDateTimeNumber(*date).date();
    if (!day.isValid())
        return {};
    return CallLogFolder(dataPath) +
           QString::asprintf("%.4d-%.2d-%.2d/", day.year(), day.month(), day.day()) + name +
           u".json";
}

bool WriteCallFile(const QString &dataPath, const QJsonObject &record,
                   platform::Durability durability)
{
    const QString path = CallFilePath(dataPath, record);
    if (path.isEmpty())
        return false;
    const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Indented);
    const QString folder = QFileInfo(path).absolutePath();
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            QThread::msleep(100);
        // Again on every attempt: a merge removes date folders it has emptied.
        QDir().mkpath(folder);
        if (platform::replaceFile(path, bytes, durability))
            return true;
    }
    return false;
}

std::optional<QJsonObject> ReadCallFile(const QString &path, QString *error)
{
    QString reason;
    const std::optional<QByteArray> bytes = readWholeFile(path, reason);
    if (!bytes) {
        if (error)
            *error = u"Die Datei \"%1\" kann nicht gelesen werden: %2"_s.arg(shown(path), reason);
        return std::nullopt;
    }
    return parseCallFile(*bytes, path, error);
}

// Deleted calls ---------------------------------------------------------------------------------

std::optional<QStringList> ReadDeletedKeys(const QString &dataPath, RetryPolicy retry)
{
    QStringList keys;
    if (!readDeletedKeysUnlocked(CallLogFolder(dataPath) + kDeletionsFile, retry, keys))
        return std::nullopt;
    return keys;
}

bool AddDeletedKey(const QString &dataPath, const QString &key, RetryPolicy retry,
                   std::chrono::milliseconds lockWait)
{
    const CallLogLock lock = LockCallLog(dataPath, lockWait);
    return lock && addDeletedKeyUnlocked(dataPath, key, retry);
}

DeleteCallResult DeleteCall(const QString &dataPath, const QString &msguid,
                            std::chrono::milliseconds lockWait)
{
    const QString path = CallLogFolder(dataPath) + kCurrentCallsFile;
    // Without a call log there is nothing to lock, and no folder is made for the lock.
    if (msguid.isEmpty() || !QFileInfo::exists(path))
        return DeleteCallResult::NotFound;
    const CallLogLock lock = LockCallLog(dataPath, lockWait);
    if (!lock)
        return DeleteCallResult::Busy;
    TVirtualDataSet table;
    OpenCallTable(table);
    QString reason;
    switch (readCallTableFile(table, path, reason)) {
    case TableRead::Read:
        break;
    case TableRead::Missing:
        return DeleteCallResult::NotFound;
    case TableRead::Damaged:
    case TableRead::Unreadable:
        return DeleteCallResult::Failed;
    }
    TField &id = table.FieldByName(u"MSGUID");
    table.First();
    while (!table.Eof() && id.AsString() != msguid)
        table.Next();
    if (table.Eof())
        return DeleteCallResult::NotFound;
    const double date = table.FieldByName(u"DATE").AsFloat();
    const QString caller = table.FieldByName(u"MSGFROM").AsString();
    if (IsValidCallKey(date, caller)) {
        const QString key = CallKey(date, table.FieldByName(u"MSGACCOUNT").AsString(), caller);
        if (!addDeletedKeyUnlocked(dataPath, key, kDeletionsRetry))
            return DeleteCallResult::Failed;
    }
    table.Delete();
    return table.SaveDataFile(path) ? DeleteCallResult::Deleted : DeleteCallResult::Failed;
}

// TCallListAPI ----------------------------------------------------------------------------------

void TCallListAPI::Assign(const TCustomDataObj &Source)
{
    TCustomDBTAPIAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TCallListAPI *>(&Source))
        LockWait = source->LockWait;
}

void TCallListAPI::Execute(TRAClient * /*Client*/)
{
    ResetResult();
    m_postponed = false;
    m_mergedFiles = m_addedCalls = m_updatedCalls = m_archivedCalls = m_recoveredArchives = 0;
    m_currentWritten = m_repairCurrent = false;
    m_archiveFiles.clear();
    m_pending.clear();
    m_taken.clear();
    m_filesLeft.clear();
    m_fileProblems.clear();
    m_foldersLeft.clear();

    TVirtualDataSet &table = Table();
    OpenCallTable(table);
    const QString folder = CallLogFolder(DataPath());
    // Nothing logged yet: nothing to merge, and no folder is made for the lock.
    if (!QFileInfo(folder).isDir()) {
        SetResult(200, {}, {}, {}, false);
        return;
    }
    const CallLogLock lock = LockCallLog(DataPath(), LockWait);
    if (!lock) {
        postpone();
        return;
    }

    bool hadCurrent = false;
    if (!loadCurrent(folder, hadCurrent))
        return;
    recoverPendingArchives(folder);

    // The call files there are now; one written from here on waits for the next merge.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(u".json", Qt::CaseInsensitive))
            continue;
        const QString relative = root.relativeFilePath(it.fileInfo().absolutePath());
        switch (classifyFolder(relative)) {
        case DateFolder::Valid:
            files.append(path);
            break;
        case DateFolder::Impossible:
            if (!m_foldersLeft.contains(relative))
                m_foldersLeft.append(relative);
            break;
        case DateFolder::None:
            break;
        }
    }
    files.sort();
    m_foldersLeft.sort();
    takeCallFiles(files);
    CallFilesRead(files);
    table.SortOnField(u"Date", 2, true);
    if ((!m_taken.isEmpty() || m_repairCurrent) && !saveMerged(folder, hadCurrent))
        return;
    savePendingArchives(folder);
    removeMergedFiles();
    finishPendingArchives(folder);
    removeEmptyDateFolders(folder);
    table.First();
    SetResult(200, {}, {}, {}, false);
}

void TCallListAPI::CallFilesRead(const QStringList & /*files*/) {}

bool TCallListAPI::loadCurrent(const QString &folder, bool &hadCurrent)
{
    TVirtualDataSet &table = Table();
    const QString current = folder + kCurrentCallsFile;
    QString reason;
    switch (readCallTableFile(table, current, reason)) {
    case TableRead::Missing:
        return true;
    case TableRead::Read:
        hadCurrent = true;
        return true;
    case TableRead::Unreadable:
        // Merging into an empty table would replace every earlier call by the new ones.
        fail(u"Die Anrufliste \"%1\" kann nicht gelesen werden (%2). Sie bleibt unverändert, "
             u"die neuen Anrufe werden beim nächsten Abgleich übernommen."_s.arg(shown(current),
                                                                                 reason),
             false);
        return false;
    case TableRead::Damaged:
        break;
    }

    // Keep the damaged file as found before anything replaces it: what the reader could not
    // make sense of may still be recovered by hand.
    const QString damaged = folder + kCurrentCallsDamaged;
    bool kept = false;
    try {
        kept = CopyFileRetry(current, damaged);
    } catch (const Error &) {
        kept = false;
    }
    if (!kept) {
        fail(u"Die beschädigte Anrufliste \"%1\" (%2) kann nicht nach \"%3\" gesichert werden. "
             u"Sie bleibt unverändert, die neuen Anrufe werden beim nächsten Abgleich "
             u"übernommen."_s.arg(shown(current), reason, shown(damaged)),
             false);
        return false;
    }

    // The backup lacks the calls of the last merge, the damaged file its tail: take both, the
    // newer damaged file winning where both hold a call.
    TVirtualDataSet backup;
    OpenCallTable(backup);
    QString ignored;
    readCallTableFile(backup, folder + kCurrentCallsBackup, ignored);
    const QHash<QString, int> rows = callRows(table);
    TField &id = backup.FieldByName(u"MSGUID");
    for (backup.First(); !backup.Eof(); backup.Next()) {
        if (!rows.contains(id.AsString()))
            table.AppendCopyOf(backup);
    }
    m_repairCurrent = true;
    return true;
}

void TCallListAPI::recoverPendingArchives(const QString &folder)
{
    const QHash<QString, int> current = callRows(Table());
    const QStringList names = QDir(folder).entryList({u"*"_s + QStringView(kPendingArchiveSuffix)},
                                                     QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const QString guid = name.chopped(std::size(kPendingArchiveSuffix) - 1);
        if (!isArchiveGuid(guid))
            continue;
        auto table = std::make_shared<TVirtualDataSet>();
        OpenCallTable(*table);
        QString reason;
        // Saved whole or not at all, so this does not happen; should it, the file is kept as
        // found and never gets an archive's name.
        if (readCallTableFile(*table, folder + name, reason) != TableRead::Read)
            continue;
        TDeleteList repeated;
        TField &id = table->FieldByName(u"MSGUID");
        for (table->First(); !table->Eof(); table->Next()) {
            if (current.contains(id.AsString()))
                table->AddToDeleteList(repeated);
        }
        const bool changed = !repeated.indices.isEmpty();
        table->PurgeDeleted(repeated);
        PendingArchive archive;
        archive.guid = guid;
        archive.rows = callRows(*table);
        archive.table = std::move(table);
        archive.changed = changed;
        m_pending.push_back(std::move(archive));
    }
}

// Runs once current.file on disk is the table in memory.
void TCallListAPI::savePendingArchives(const QString &folder)
{
    for (PendingArchive &archive : m_pending) {
        if (!archive.table)
            continue;
        const QString path = folder + archive.guid + kPendingArchiveSuffix;
        if (archive.table->IsEmpty()) {
            archive.removed = QFile::remove(path);
            archive.waiting = !archive.removed;
            m_recoveredArchives += archive.removed ? 1 : 0;
        } else if (archive.changed && !archive.table->SaveDataFile(path)) {
            // The file still lacks what the call files said; they stay for the next merge.
            archive.waiting = true;
        }
    }
}

int TCallListAPI::pendingArchiveOf(const QString &id) const
{
    for (std::size_t i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].rows.contains(id))
            return int(i);
    }
    return -1;
}

void TCallListAPI::takeCallFiles(const QStringList &files)
{
    TVirtualDataSet &table = Table();
    QHash<QString, int> rows = callRows(table);
    for (const QString &path : files) {
        QString problem;
        std::optional<platform::FileStamp> stamp;
        std::optional<QByteArray> bytes = readWholeFile(path, problem, &stamp);
        std::optional<QJsonObject> record;
        if (!bytes)
            problem = u"Die Datei \"%1\" kann nicht gelesen werden: %2"_s.arg(shown(path), problem);
        else
            record = parseCallFile(*bytes, path, &problem);
        if (record && !IsCallRecord(*record)) {
            problem =
                u"Die Datei \"%1\" enthält keinen Anruf: \"MSGUID\" oder das Datum fehlt."_s.arg(
                    shown(path));
            record.reset();
        }
        if (!record) {
            // Left in place rather than deleted: it may be repaired, or be written by a tool
            // that is not done yet, and its folder then stays too.
            m_filesLeft.append(path);
            m_fileProblems.append(problem);
            continue;
        }
        const QString id = record->value(u"MSGUID").toString();
        // A call file is the later word on its call: the identification job rewrites it once it
        // has the caller's name, possibly after a merge had taken the first version.
        auto update = [&](TVirtualDataSet &holder, int row) {
            holder.setRecNo(row);
            if (rowMatchesRecord(holder, *record))
                return false;
            holder.Edit();
            setRecordFields(holder, *record);
            holder.Post();
            ++m_updatedCalls;
            return true;
        };
        if (const auto row = rows.constFind(id); row != rows.cend()) {
            update(table, *row);
        } else if (const int archive = pendingArchiveOf(id); archive >= 0) {
            // An interrupted merge took this file, moved the call into an archive and was
            // stopped before it could delete the file.
            PendingArchive &pending = m_pending[std::size_t(archive)];
            if (update(*pending.table, pending.rows.value(id)))
                pending.changed = true;
        } else {
            AppendCallRecord(table, *record);
            rows.insert(id, table.RecordCount());
            ++m_addedCalls;
        }
        // Without a stamp the file cannot be told from a rewrite: it stays, and the next merge
        // finds the call in the table already.
        m_taken.append({path, stamp, id});
    }
    m_mergedFiles = int(m_taken.size());
}

bool TCallListAPI::saveMerged(const QString &folder, bool hadCurrent)
{
    const QString current = folder + kCurrentCallsFile;
    if (hadCurrent && QFileInfo::exists(current)) {
        // Only a convenience: the new table holds everything of the old one, and saving
        // replaces the file only once the new one is complete.
        try {
            CopyFileRetry(current, folder + kCurrentCallsBackup);
        } catch (const Error &) {
        }
    }
    if (Table().RecordCount() > kCurrentLimit)
        archiveOldest(folder);
    if (!Table().SaveDataFile(current)) {
        // The archives of this run hold calls that the old current.file still has.
        std::erase_if(m_pending, [&](const PendingArchive &archive) {
            if (archive.table)
                return false;
            QFile::remove(folder + archive.guid + kPendingArchiveSuffix);
            return true;
        });
        m_archivedCalls = 0;
        fail(u"Die Anrufliste \"%1\" kann nicht gespeichert werden. Sie bleibt unverändert, die "
             u"neuen Anrufe werden beim nächsten Abgleich übernommen."_s.arg(shown(current)),
             true);
        return false;
    }
    m_currentWritten = true;
    return true;
}

void TCallListAPI::archiveOldest(const QString &folder)
{
    TVirtualDataSet &table = Table();
    TVirtualDataSet archive;
    archive.CopyStructureFrom(table);
    TDeleteList pending;
    TDeleteList archived;
    archived.sorted = false;
    QHash<QString, int> ids;
    bool saving = true;
    auto flush = [&] {
        const QString guid = guidText36(QUuid::createUuid());
        // A call goes out of current.file only when its archive is on disk; after a failure
        // the rest stays in current.file for the next merge. The archive keeps its pending name
        // until current.file no longer holds its calls and their call files are gone.
        if (archive.SaveDataFile(folder + guid + kPendingArchiveSuffix)) {
            archived.indices.append(pending.indices);
            m_archivedCalls += archive.RecordCount();
            PendingArchive written;
            written.guid = guid;
            written.rows = std::move(ids);
            m_pending.push_back(std::move(written));
        } else {
            saving = false;
        }
        archive.Clear();
        pending.indices.clear();
        ids.clear();
    };

    const int moving = table.RecordCount() - kCurrentKeep;
    TField &id = table.FieldByName(u"MSGUID");
    table.Last();
    for (int i = 0; i < moving && saving; ++i) {
        table.AddToDeleteList(pending);
        archive.AppendCopyOf(table);
        ids.insert(id.AsString(), archive.RecordCount());
        table.Prior();
        if (archive.RecordCount() == kArchiveSize)
            flush();
    }
    if (saving && !archive.IsEmpty())
        flush();
    table.PurgeDeleted(archived);
}

void TCallListAPI::removeMergedFiles()
{
    for (const TakenFile &taken : std::as_const(m_taken)) {
        const int archive = pendingArchiveOf(taken.id);
        // A call whose archive could not take the file's word keeps its file.
        if (archive >= 0 && m_pending[std::size_t(archive)].waiting)
            continue;
        const bool removed = taken.stamp && removeIfUnchanged(taken.path, *taken.stamp);
        if (!removed && archive >= 0) {
            // Rewritten meanwhile: the next merge must still find the call's archive pending, or
            // it would add the call to current.file a second time.
            m_pending[std::size_t(archive)].waiting = true;
        }
    }
}

void TCallListAPI::finishPendingArchives(const QString &folder)
{
    for (const PendingArchive &archive : m_pending) {
        if (archive.waiting || archive.removed)
            continue;
        const QString name = archive.guid + kArchiveSuffix;
        if (!QFile::rename(folder + archive.guid + kPendingArchiveSuffix, folder + name))
            continue; // the next merge tries again
        if (archive.table)
            ++m_recoveredArchives;
        else
            m_archiveFiles.append(name);
    }
}

void TCallListAPI::removeEmptyDateFolders(const QString &folder)
{
    QStringList folders;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (classifyFolder(root.relativeFilePath(path)) == DateFolder::Valid)
            folders.append(path);
    }
    // Deepest first; rmdir refuses a folder that still holds anything, such as a call file
    // written while this merge ran. A writer that loses its new folder this way makes it again.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &path : std::as_const(folders))
        QDir().rmdir(path);
}

void TCallListAPI::postpone()
{
    m_postponed = true;
    fail(u"Die Anrufliste wird gerade von einem anderen Vorgang bearbeitet. Die neuen Anrufe "
         u"werden beim nächsten Abgleich übernommen."_s,
         true, 503);
}

void TCallListAPI::fail(const QString &text, bool rereadCurrent, int code)
{
    SetResult(code, {}, text, {}, false);
    if (rereadCurrent) {
        // Show the log as it is on disk, not the half-done merge. Reading needs no lock:
        // current.file is only ever replaced whole.
        OpenCallTable(Table());
        QString ignored;
        readCallTableFile(Table(), CallLogFolder(DataPath()) + kCurrentCallsFile, ignored);
    }
    Table().First();
}

// TCallListDeleteAPI ----------------------------------------------------------------------------

void TCallListDeleteAPI::Assign(const TCustomDataObj &Source)
{
    TCustomTAPIAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TCallListDeleteAPI *>(&Source)) {
        MSGUID = source->MSGUID;
        LockWait = source->LockWait;
    }
}

void TCallListDeleteAPI::Execute(TRAClient * /*Client*/)
{
    ResetResult();
    switch (DeleteCall(DataPath(), MSGUID, LockWait)) {
    case DeleteCallResult::Deleted:
        SetResult(200, {}, {}, {}, false);
        break;
    case DeleteCallResult::Busy:
        SetResult(503, {},
                  u"Die Anrufliste wird gerade von einem anderen Vorgang bearbeitet. Der Anruf "
                  u"\"%1\" wurde nicht gelöscht, bitte versuchen Sie es gleich noch einmal."_s.arg(
                      MSGUID),
                  {}, false);
        break;
    case DeleteCallResult::NotFound:
    case DeleteCallResult::Failed:
        SetResult(
            500, {},
            u"Der Anruf \"%1\" konnte nicht aus der Anrufliste gelöscht werden."_s.arg(MSGUID), {},
            false);
        break;
    }
}

void RegisterCallLogJobClasses()
{
    static const bool registered = [] {
        RegisterJobClass<TCallListAPI>();
        RegisterJobClass<TCallListDeleteAPI>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
