#pragma once

#include "calllog/call_log_lock.h"
#include "platform/files.h"
#include "settings/settings_file.h"
#include "tables/db_tapi_api.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace telquist {

class TVirtualDataSet;

// The call log lives in "newcalls/" of the data folder:
//
//     yyyy-mm-dd/<call id>.json   one call not yet merged, in the folder of its local date
//     current.file                the call table, newest call first (no structure file)
//     current.bak                 the table before the last merge that rewrote it
//     current.saved               the table before the last re-identification that rewrote it
//     current.damaged             a current.file that could not be read to its end, kept as found
//     <GUID>.file                 archive tables, calls moved out of current.file, oldest first
//     <GUID>.pending              an archive table that a merge has written but not yet finished
//                                 (its calls may still be in current.file, see TCallListAPI)
//     calllog.lock                the lock file of the call log (CallLogLock)
//     deletions.file              keys of the calls the user deleted, one per CR LF line, sorted
//     logchanged.txt              change log of the last re-identification
//
// All functions take the data folder with or without a trailing separator.

inline constexpr char16_t kCallLogFolder[] = u"newcalls/";
inline constexpr char16_t kCurrentCallsFile[] = u"current.file";
inline constexpr char16_t kCurrentCallsBackup[] = u"current.bak";
inline constexpr char16_t kCurrentCallsSaved[] = u"current.saved";
inline constexpr char16_t kCurrentCallsDamaged[] = u"current.damaged";
inline constexpr char16_t kDeletionsFile[] = u"deletions.file";
inline constexpr char16_t kCallChangeLogFile[] = u"logchanged.txt";

/// The call log folder of a data folder, with a trailing "/".
QString CallLogFolder(const QString &dataPath);

// Call table ------------------------------------------------------------------------------------

/// The built-in structure of the call table and of its archives: "ID" (integer), the memo fields
/// "MSGUID", "MSGSUBJECT", "MSGFROM", "MSGACCOUNT", "CalledNumber", "XADRESS", and "DATE".
QString CallTableStructure();

/// Closes `table` and opens it empty with the call table structure.
void OpenCallTable(TVirtualDataSet &table);

/// Whether a JSON object can become a call table row: "MSGUID" is a non-empty text and the call
/// time is known ("DATE" as a number, else a readable "ISODATE").
bool IsCallRecord(const QJsonObject &record);

/// The call time of a record: "DATE" as a number, else a readable "ISODATE"; nothing otherwise.
std::optional<double> CallRecordDate(const QJsonObject &record);

/// A text of a record; a number where a text belongs (a caller number written without quotes by
/// some other tool) is taken as its digits.
QString CallRecordText(const QJsonObject &record, QStringView key);

/// Appends one row made from a call record to an open call table: "ID" := record count + 1,
/// "MSGUID", "DATE", "MSGSUBJECT", "MSGACCOUNT", "MSGFROM", "XADRESS" from the keys of the same
/// names, "CalledNumber" empty. Raises Error for a record that IsCallRecord rejects.
void AppendCallRecord(TVirtualDataSet &table, const QJsonObject &record);

// Call files ------------------------------------------------------------------------------------

/// The address found in a caller's number text: the first e-mail address in it, else the first
/// phone-number-like run ("+49 (30) 1234-56"), else empty.
QString AddressFromNumber(const QString &number);

/// The JSON record of a call as it is logged: "MSGUID" the call identifier, "DATE" the local call
/// time as a date-time number, "ISODATE" the same with its offset from UTC, "MSGSUBJECT" the
/// caller's name (trimmed, may hold CR LF), "MSGFROM" the caller's number and "MSGACCOUNT" the own
/// number (both trimmed), "XADRESS" AddressFromNumber of the caller's number.
QJsonObject MakeCallRecord(const QString &callId, const QDateTime &callTime,
                           const QString &callerName, const QString &callerNumber,
                           const QString &ownNumber);

/// Where a call record's file belongs: "newcalls/yyyy-mm-dd/<MSGUID>.json" with the local date of
/// its "DATE". Empty for a record whose identifier gives no usable file name.
QString CallFilePath(const QString &dataPath, const QJsonObject &record);

/// Writes (or rewrites) the file of a call record, creating its date folder; the file appears
/// complete or not at all, so a merge running at the same time never reads half of it. Up to 5
/// attempts, 100 ms apart; false when the record has no file name or no attempt succeeded (the
/// caller goes on without the file). Any thread.
///
/// Synced, the call is on the disk once this returns and survives a crash. A rewrite that only
/// adds what can be found again (the caller's name, which the re-identification looks up anew)
/// may leave that to the system: one disk write per call instead of two.
bool WriteCallFile(const QString &dataPath, const QJsonObject &record,
                   platform::Durability durability = platform::Durability::Synced);

/// Reads a call file: a JSON object, UTF-8 with or without a leading byte order mark. Nothing
/// when the file cannot be read or holds no JSON object; `error` then says why, in German.
std::optional<QJsonObject> ReadCallFile(const QString &path, QString *error = nullptr);

// Deleted calls ---------------------------------------------------------------------------------

/// Reading and writing "deletions.file": 10 attempts, waiting 100 ms longer after each failure.
inline constexpr RetryPolicy kDeletionsRetry{10, std::chrono::milliseconds(100)};

/// The keys of "deletions.file" split at CR and LF (an empty line is an empty key). A missing
/// file gives no keys; nothing when the file exists but stays unreadable. Needs no lock: the
/// file is only ever replaced whole.
std::optional<QStringList> ReadDeletedKeys(const QString &dataPath,
                                           RetryPolicy retry = kDeletionsRetry);

/// Adds a key to "deletions.file" (kept sorted by byte value, without duplicates, each line ended
/// by CR LF; the folder is created). True when the key is in the file afterwards. A file that
/// exists but cannot be read is left as it is (rewriting it would lose the keys it holds), and
/// false is returned; so is false when the call log lock could not be had within `lockWait`.
/// Any thread; holds the call log lock while it reads and writes.
bool AddDeletedKey(const QString &dataPath, const QString &key, RetryPolicy retry = kDeletionsRetry,
                   std::chrono::milliseconds lockWait = kCallLogLockWait);

enum class DeleteCallResult {
    Deleted,
    /// The identifier is empty, or no call in "current.file" has it (or there is no call log).
    NotFound,
    /// "current.file" cannot be read or is damaged (saving what could be read would cut off the
    /// rest), the key could not be stored, or the table could not be saved.
    Failed,
    /// Someone else held the call log lock for longer than the caller would wait.
    Busy,
};

/// Removes the call with identifier `msguid` (exact match) from "current.file" and, when the call
/// has a valid key, remembers the key in "deletions.file" first, so that an import of the router's
/// call list does not bring the call back. Writes nothing unless the answer is Deleted. Runs on
/// the calling thread and holds the call log lock, waiting for it at most `lockWait`: the
/// user-interface thread passes zero.
DeleteCallResult DeleteCall(const QString &dataPath, const QString &msguid,
                            std::chrono::milliseconds lockWait);

// Jobs ------------------------------------------------------------------------------------------

/// Merges the call files of "newcalls/" into "current.file" (job class "TCallListAPI").
///
/// Inputs: DataPath, and LockWait, how long to wait for the call log lock. Run on a worker
/// thread by the job runner, or directly by the command line; never on the window's thread, as
/// it waits for the lock. Holds the call log lock from reading "current.file" to the end. The job's
/// Table, a call table of its own, is handed back with the merged calls, newest first, cursor on
/// the first record, for the main window and the router call-list import; after a failed or
/// postponed merge it holds "current.file" as far as that could be read.
///
/// The merge takes the call files of every folder whose name starts with a real date
/// (yyyy-mm-dd) that are there once it holds the lock, adds the calls whose "MSGUID" is not in
/// the table yet, updates the row of a call whose file differs from it, and sorts by "DATE". Call
/// files are written to a temporary name and renamed (WriteCallFile), so a listed file is
/// complete; one that arrives later waits for the next merge.
/// When at least one call file was taken (or a damaged table repaired) it copies the old
/// "current.file" to "current.bak", moves the oldest calls beyond 1400 into archive tables of at
/// most 1500 calls, oldest first, when more than 1600 are held, and saves "current.file". Only
/// then are the taken call files deleted. Without call files nothing is written. At the end it
/// removes every empty date folder, also those that an interrupted merge left behind.
///
/// The merge may be stopped at any moment (killed, power cut) without losing or doubling a call.
/// An archive is first saved as "<GUID>.pending", then "current.file" without its calls, then the
/// call files are deleted, and only then does the archive get its final name "<GUID>.file". So
/// a pending archive tells the next merge which calls may be in "current.file" as well: that
/// merge drops from every pending archive the calls "current.file" still holds (all of them when
/// "current.file" had not been saved yet) and deletes an archive left empty; a call file of a
/// call in a pending archive updates the archive instead of adding the call again; and the
/// pending archive gets its final name once no call file of its calls is left.
///
/// Nothing is lost on the way:
/// - a call file that cannot be read or is no call record stays where it is (FilesLeft), and so
///   does its folder;
/// - a folder whose name starts like a date but is none (month 13) is left alone
///   (FoldersLeft) while the others are merged;
/// - a call file written while the merge runs, or rewritten after the merge read it, is not
///   deleted; the next merge takes it;
/// - a "current.file" that exists but cannot be read fails the merge: nothing is written,
///   every call file stays for the next merge;
/// - a "current.file" that breaks off while being read (or is empty) is first copied to
///   "current.damaged" (if that fails, so does the merge), then the calls read from it and those
///   of "current.bak" are merged and saved; "current.bak" itself stays as it was;
/// - an archive that cannot be saved keeps its calls in "current.file"; a "current.file" that
///   cannot be saved fails the merge, removes the archives of this run and keeps the call files;
/// - when someone else holds the call log lock for longer than LockWait, the merge is postponed:
///   nothing is written, every call file stays, and the next merge takes them (Postponed).
///
/// Results, valid after Execute: Outcome (OK; code 500 and a German ResultText for a failure;
/// code 503 and a German ResultText for a postponed merge) and the counters below. Unreadable
/// call files and impossible folders do not fail the merge.
class TCallListAPI : public TCustomDBTAPIAPI
{
    TELQUIST_JOB_CLASS(TCallListAPI)
public:
    using TCustomDBTAPIAPI::TCustomDBTAPIAPI;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

    std::chrono::milliseconds LockWait = kCallLogLockWait;

    /// Whether the call log lock could not be had in time; the merge is left to the next one.
    bool Postponed() const { return m_postponed; }
    /// Call files taken into the table (new calls and calls it already held), then deleted.
    int MergedFiles() const { return m_mergedFiles; }
    /// Calls added to the table, and calls already in it whose call file said something else
    /// (a newer name): the file's values replace the row's.
    int AddedCalls() const { return m_addedCalls; }
    int UpdatedCalls() const { return m_updatedCalls; }
    /// Calls moved into archive tables, and the archive files written (names in "newcalls/").
    int ArchivedCalls() const { return m_archivedCalls; }
    const QStringList &ArchiveFiles() const { return m_archiveFiles; }
    /// Pending archives of an interrupted merge that this merge found: finished, or deleted
    /// because "current.file" still held their calls.
    int RecoveredArchives() const { return m_recoveredArchives; }
    /// Whether "current.file" was rewritten.
    bool CurrentFileWritten() const { return m_currentWritten; }
    /// Call files left in place (paths), with the reason for each in FileProblems.
    const QStringList &FilesLeft() const { return m_filesLeft; }
    const QStringList &FileProblems() const { return m_fileProblems; }
    /// Folders (relative to "newcalls/") holding call files but named by an impossible date.
    const QStringList &FoldersLeft() const { return m_foldersLeft; }

protected:
    /// Called with the listed call files after they were read into the table and before anything
    /// is saved or deleted. A seam for tests that need a call file to be written in the middle of
    /// a merge.
    virtual void CallFilesRead(const QStringList &files);

private:
    // An archive saved under its pending name, by this merge or by an interrupted one.
    struct PendingArchive
    {
        QString guid;
        QHash<QString, int> rows; // call identifier -> record number in `table`
        // Of an interrupted merge only: its rows, kept to take updates from call files.
        std::shared_ptr<TVirtualDataSet> table;
        bool changed = false;
        // Deleted: current.file holds every call it had.
        bool removed = false;
        // Its file lacks what a call file said, or a call file of one of its calls is still
        // there: the name stays pending for the next merge.
        bool waiting = false;
    };
    struct TakenFile
    {
        QString path;
        std::optional<platform::FileStamp> stamp; // as merged
        QString id;
    };

    bool loadCurrent(const QString &folder, bool &hadCurrent);
    void recoverPendingArchives(const QString &folder);
    int pendingArchiveOf(const QString &id) const;
    void savePendingArchives(const QString &folder);
    void takeCallFiles(const QStringList &files);
    bool saveMerged(const QString &folder, bool hadCurrent);
    void archiveOldest(const QString &folder);
    void removeMergedFiles();
    void finishPendingArchives(const QString &folder);
    void removeEmptyDateFolders(const QString &folder);
    void postpone();
    void fail(const QString &text, bool rereadCurrent, int code = 500);

    bool m_postponed = false;
    int m_mergedFiles = 0;
    int m_addedCalls = 0;
    int m_updatedCalls = 0;
    int m_archivedCalls = 0;
    int m_recoveredArchives = 0;
    bool m_currentWritten = false;
    bool m_repairCurrent = false;
    QStringList m_archiveFiles;
    std::vector<PendingArchive> m_pending;
    QList<TakenFile> m_taken;
    QStringList m_filesLeft;
    QStringList m_fileProblems;
    QStringList m_foldersLeft;
};

/// Deletes one logged call (job class "TCallListDeleteAPI"), run directly on the calling thread
/// when the user deletes a call. Inputs: DataPath, MSGUID, and LockWait, how long DeleteCall may
/// wait for the call log lock: zero by default, as the window runs the job on its own thread and
/// must never block. Result: Outcome.OK when the call was deleted; otherwise ResultText says in
/// German why not (code 503 when the call log was busy, 500 otherwise).
class TCallListDeleteAPI : public TCustomTAPIAPI
{
    TELQUIST_JOB_CLASS(TCallListDeleteAPI)
public:
    using TCustomTAPIAPI::TCustomTAPIAPI;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

    QString MSGUID;
    std::chrono::milliseconds LockWait{0};
};

/// Enters the call log job classes in the job class registry (once per process).
void RegisterCallLogJobClasses();

} // namespace telquist
