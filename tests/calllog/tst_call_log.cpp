/*
 * Qt Test suite for the call log: per-call JSON files in date folders below the call log folder,
 * their merge by TCallListAPI into current.file with older calls moved to GUID-named archive
 * files, and deletions that record keys in deletions.file under a shared lock. Helpers in the
 * anonymous namespace build numbered call records, write and read raw bytes, read the MSGUID
 * column of table files, and snapshot whole folder trees so a test can prove an operation wrote
 * nothing. Each test gets a fresh temporary folder from init, which cleanup deletes again.
 * HookedMerge lets a test change files after the merge has read them. ImmutableFile lets a test
 * force a save to fail.
 */
#include "calllog/call_log.h"

#include "base/call_key.h"
#include "base/error.h"
#include "jobs/job_registry.h"
#include "support/call_files.h"
#include "tables/virtual_data_set.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <thread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace telquist;

namespace {

// Calls of the tests: "Call-00000" is the oldest, one minute per number from 5 January 2024.
QString callId(int number)
{
    // Five digits of zero padding make string order match numeric order, e.g. callId(42) is
    // "Call-00042"; damagedCurrentFile sorts identifiers as strings and relies on this.
    return u"Call-%1"_s.arg(number, 5, 10, QChar(u'0'));
}

QDateTime callTime(int number)
{
    // Local time, as the zone is given by the TZ setting: callTime(1) is 08:01 on 5 January,
    // callTime(1600) is 26 h 40 min later, 10:40 on 6 January, so high numbers land in a later
    // date folder.
    return QDateTime(QDate(2024, 1, 5), QTime(8, 0)).addSecs(60 * qint64(number));
}

QJsonObject callRecord(int number)
{
    // Call 7 gets subject "Anrufer 7", number "0307" and account "555".
    return MakeCallRecord(callId(number), callTime(number), u"Anrufer %1"_s.arg(number),
                          u"030%1"_s.arg(number), u"555"_s);
}

// The call as the identification names it once it has found the caller.
QJsonObject renamedRecord(int number)
{
    // Identifier and time stay the same, so WriteCallFile puts the renamed record at the same path
    // as the original.
    QJsonObject record = callRecord(number);
    record.insert(u"MSGSUBJECT"_s, u"Praxis Weiß"_s);
    return record;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // Gives an empty array when the path cannot be opened, e.g. when it is a folder; tests compare
    // against that.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    // Creates missing parent folders so tests can place files in date folders that do not exist
    // yet; a failure here shows up as a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // True only if every byte was written; an empty array yields a zero-length file, which the
    // "empty" test rows use.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The MSGUID column of a table file, in file order; of a damaged file the records before the
// damage.
QStringList idsInFile(const QString &path)
{
    TVirtualDataSet table;
    OpenCallTable(table);
    // A load Error is swallowed so a missing or damaged file gives whatever rows the table holds
    // instead of ending the test.
    try {
        table.LoadDataFile(path);
    } catch (const Error &) {
    }
    QStringList ids;
    for (table.First(); !table.Eof(); table.Next())
        ids.append(table.FieldByName(u"MSGUID").AsString());
    return ids;
}

// The name a table file gives a call; empty when the file does not hold it.
QString subjectInFile(const QString &path, int number)
{
    TVirtualDataSet table;
    OpenCallTable(table);
    // Unlike idsInFile, a load Error is not caught here and leaves the test.
    table.LoadDataFile(path);
    if (!table.Locate(u"MSGUID"_s, callId(number)))
        return {};
    return table.FieldByName(u"MSGSUBJECT").AsString();
}

QStringList idsInTable(TVirtualDataSet &table)
{
    QStringList ids;
    // The cursor is put back afterwards, so mergeSizes can still check the job's own RecNo after
    // reading its rows.
    const int recNo = table.RecNo();
    for (table.First(); !table.Eof(); table.Next())
        ids.append(table.FieldByName(u"MSGUID").AsString());
    table.setRecNo(recNo);
    return ids;
}

bool writeTable(const QString &path, const QList<int> &numbers)
{
    TVirtualDataSet table;
    OpenCallTable(table);
    // Rows are appended in the given order; callers pass newestFirst lists to build tables in the
    // order the merge writes them.
    for (int number : numbers)
        AppendCallRecord(table, callRecord(number));
    return table.SaveDataFile(path);
}

QStringList idsOf(const QList<int> &numbers)
{
    QStringList ids;
    for (int number : numbers)
        ids.append(callId(number));
    return ids;
}

QList<int> range(int first, int last)
{
    QList<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.append(n);
    return numbers;
}

QList<int> newestFirst(QList<int> numbers)
{
    // Descending, e.g. {1, 3, 2} becomes {3, 2, 1}.
    std::sort(numbers.begin(), numbers.end(), std::greater<int>());
    return numbers;
}

// Every file below a folder with its bytes and modification time, and every folder. A folder's
// own time is left out: the call log lock file comes and goes in it.
QMap<QString, QPair<QByteArray, QDateTime>> snapshot(const QString &folder)
{
    QMap<QString, QPair<QByteArray, QDateTime>> files;
    // Hidden is included so a leftover dot file also changes the snapshot.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative paths, so two snapshots of the same folder taken at different times
        // compare equal when nothing changed.
        const QString relative = QDir(folder).relativeFilePath(path);
        if (it.fileInfo().isDir())
            files.insert(relative, {});
        else
            files.insert(relative, {readBytes(path), it.fileInfo().lastModified()});
    }
    return files;
}

// The archive files of a call log folder, by name.
QStringList archiveNames(const QString &folder)
{
    QStringList names;
    // Only uppercase GUIDs with ".file" match, so current.file, current.bak, deletions.file and
    // ".pending" archives are not counted.
    static const QRegularExpression guid(
        u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.file$"_s);
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        if (guid.match(name).hasMatch())
            names.append(name);
    return names;
}

// A merge that lets a test act after the call files were read, before anything is written.
class HookedMerge : public TCallListAPI
{
public:
    // Runs synchronously inside Execute; left empty, the merge behaves like a plain one.
    std::function<void()> onRead;

protected:
    // Called by the merge with the files it has read; the list is ignored, only the moment
    // matters.
    void CallFilesRead(const QStringList &) override
    {
        if (onRead)
            onRead();
    }
};

// The UTF-8 byte order mark; tests put it before JSON to check that readers skip it.
const QByteArray kBom("\xEF\xBB\xBF");

// Marks a file immutable while it lives: it stays readable, but even root can neither replace
// nor change it. Where the file system or the rights do not allow this, active() is false.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString &path)
        : m_path(path)
    {
        // Whether setting the flag worked decides whether the destructor clears it, so a file that
        // was never locked is left as it was.
        m_active = setFlag(true);
    }
    ~ImmutableFile()
    {
        // The flag must be gone before cleanup deletes the temporary folder, since an immutable
        // file cannot be removed.
        if (m_active)
            setFlag(false);
    }
    bool active() const { return m_active; }

private:
    bool setFlag(bool on)
    {
#ifdef Q_OS_LINUX
        // The inode flag ioctls need a descriptor; read-only access is enough for them.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        // Read, change one bit, write back, so other inode flags stay as they were. The set call
        // fails without the needed capability or on a file system without the flag, and then
        // active() reports false.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
#else
        // Other platforms never lock, so the test that needs it skips.
        Q_UNUSED(on);
        return false;
#endif
    }

    QString m_path;
    bool m_active = false;
};

} // namespace

namespace telquist {

// Readable failure messages of QCOMPARE.
char *toString(DeleteCallResult result)
{
    // Found by QTest through argument-dependent lookup; QTest frees the returned string with
    // delete[], hence qstrdup.
    switch (result) {
    case DeleteCallResult::Deleted:
        return qstrdup("Deleted");
    case DeleteCallResult::NotFound:
        return qstrdup("NotFound");
    case DeleteCallResult::Failed:
        return qstrdup("Failed");
    case DeleteCallResult::Busy:
        return qstrdup("Busy");
    }
    // Reached only for a value outside the four named results.
    return qstrdup("?");
}

} // namespace telquist

// Runs with TZ=Europe/Berlin (set by the build).
class tst_CallLog : public QObject
{
    Q_OBJECT

private:
    // Owned here: created in init and deleted in cleanup, which also removes the folder, so every
    // test starts empty.
    QTemporaryDir *m_dir = nullptr;
    // Ends with '/' and is passed to every library call as the data path. m_log comes from
    // CallLogFolder; tests append names to it directly, relying on its trailing separator.
    QString m_data;
    QString m_log;

    // Runs a merge synchronously on the test folder and hands back the job, so tests can read its
    // counters, Outcome and Table.
    std::unique_ptr<TCallListAPI> merge()
    {
        auto job = std::make_unique<TCallListAPI>();
        job->setDataPath(m_data);
        job->Execute(nullptr);
        return job;
    }

    // A merge during which the call file of `record` is rewritten, after the merge has read it:
    // replaced as the program does it, or written over in place as another tool might.
    std::unique_ptr<HookedMerge> mergeRewriting(const QJsonObject &record, bool inPlace = false)
    {
        auto job = std::make_unique<HookedMerge>();
        job->setDataPath(m_data);
        // A QVERIFY failure here records the failure and returns only from the lambda; the merge
        // then goes on. In place, QFile overwrites the same file; otherwise WriteCallFile replaces
        // it.
        job->onRead = [this, record, inPlace] {
            if (inPlace)
                QVERIFY(writeBytes(CallFilePath(m_data, record), QJsonDocument(record).toJson()));
            else
                QVERIFY(WriteCallFile(m_data, record));
        };
        job->Execute(nullptr);
        return job;
    }

    QString dayFolder(int number) const
    {
        // Named by the local date of the call, e.g. number 1600 gives "2024-01-06/".
        return m_log + callTime(number).toString(u"yyyy-MM-dd"_s) + u'/';
    }

    // Where WriteCallFile puts the call, as callFileRecord checks.
    QString callFile(int number) const { return dayFolder(number) + callId(number) + u".json"; }

private Q_SLOTS:
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        m_data = m_dir->path() + u'/';
        m_log = CallLogFolder(m_data);
    }

    void cleanup()
    {
        delete m_dir;
        m_dir = nullptr;
    }

    // Call files --------------------------------------------------------------------------------

    void callFileRecord_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("isoDate");
        // In Berlin, January is +01:00 and July +02:00.
        QTest::newRow("winter") << QDateTime(QDate(2024, 1, 5), QTime(14, 36, 45, 7))
                                << u"2024-01-05"_s << u"2024-01-05T14:36:45.7+01:00"_s;
        QTest::newRow("summer") << QDateTime(QDate(2024, 7, 1), QTime(9, 0, 0, 250))
                                << u"2024-07-01"_s << u"2024-07-01T09:00:00.250+02:00"_s;
        // 23:30 UTC on 5 January is 00:30 on 6 January local time, so both folder and ISODATE
        // follow the local date.
        QTest::newRow("UTC evening is the next local day")
            << QDateTime(QDate(2024, 1, 5), QTime(23, 30), QTimeZone::utc()) << u"2024-01-06"_s
            << u"2024-01-06T00:30:00.0+01:00"_s;
    }

    void callFileRecord()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, folder);
        QFETCH(QString, isoDate);
        // Padded and multi-line input: the checks below show outer spaces trimmed, the inner CR LF
        // kept, and XADRESS taken from the number.
        const QJsonObject record = MakeCallRecord(u"Call-0123456789abcdef0123456789abcdef"_s, time,
                                                  u"  Praxis Dr. Weiß\r\nAbrechnung  "_s,
                                                  u" +49 (30) 1234-56 "_s, u" 555 "_s);
        QVERIFY(WriteCallFile(m_data, record));

        const QString path = m_log + folder + u"/Call-0123456789abcdef0123456789abcdef.json";
        QString error;
        const std::optional<QJsonObject> read = ReadCallFile(path, &error);
        QVERIFY2(read, qPrintable(error));
        // QJsonObject keys come sorted, so this checks exactly these seven fields and no others.
        QCOMPARE(read->keys(), (QStringList{u"DATE"_s, u"ISODATE"_s, u"MSGACCOUNT"_s, u"MSGFROM"_s,
                                            u"MSGSUBJECT"_s, u"MSGUID"_s, u"XADRESS"_s}));
        QCOMPARE(read->value(u"ISODATE").toString(), isoDate);
        QCOMPARE(read->value(u"MSGSUBJECT").toString(), u"Praxis Dr. Weiß\r\nAbrechnung"_s);
        QCOMPARE(read->value(u"MSGFROM").toString(), u"+49 (30) 1234-56"_s);
        QCOMPARE(read->value(u"MSGACCOUNT").toString(), u"555"_s);
        QCOMPARE(read->value(u"XADRESS").toString(), u"+49"_s);

        // The stored number brings back the call time to the millisecond.
        TVirtualDataSet table;
        OpenCallTable(table);
        AppendCallRecord(table, *read);
        // Turning the record back into a table row must give the same instant as local time,
        // milliseconds included; the first row appended gets ID 1.
        QCOMPARE(table.FieldByName(u"DATE").AsDateTime(), time.toLocalTime());
        QCOMPARE(table.FieldByName(u"ID").AsInteger(), 1);
    }

    void callFileRewrite_data()
    {
        QTest::addColumn<platform::Durability>("durability");
        QTest::newRow("synced") << platform::Durability::Synced;
        QTest::newRow("left to the system") << platform::Durability::Unsynced;
    }

    // A rewrite replaces the file whole, whether it waits for the disk or not, and leaves no
    // other file behind in the date folder (which a merge would otherwise never see emptied).
    void callFileRewrite()
    {
        QFETCH(platform::Durability, durability);
        QVERIFY(WriteCallFile(m_data, callRecord(1)));
        const QJsonObject named = renamedRecord(1);
        QVERIFY(WriteCallFile(m_data, named, durability));
        QCOMPARE(ReadCallFile(callFile(1)), std::optional<QJsonObject>(named));
        // Hidden files are listed too, so a temporary file left beside the call file would fail
        // this.
        QCOMPARE(QDir(dayFolder(1)).entryList(QDir::Files | QDir::Hidden),
                 QStringList{callId(1) + u".json"});
    }

    void addressFromNumber_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("address");
        QTest::newRow("e-mail inside text")
            << u"  Mail: info@firma-x.de bitte "_s << u"info@firma-x.de"_s;
        QTest::newRow("e-mail wins over an earlier number")
            << u"0301234 a.b@c.de"_s << u"a.b@c.de"_s;
        QTest::newRow("area in brackets") << u"(030) 1234-56-7"_s << u"(030) 1234-56-7"_s;
        // The pattern allows one digit after "+", so a country code ends the match.
        QTest::newRow("country code") << u"+49 (30) 1234-56"_s << u"+49"_s;
        QTest::newRow("one-digit country code") << u"+1 (212) 555-0100"_s << u"+1 (212) 555-0100"_s;
        // Unlike the bracketed area, a plain run of digits ends at the space: "Praxis 030 1234"
        // gives "030".
        QTest::newRow("first digits of a text") << u"Praxis 030 1234"_s << u"030"_s;
        // An "@" address counts only with a dot in the host; otherwise no digits are there either,
        // so the result is empty.
        QTest::newRow("host without dot is no e-mail") << u"x@localhost"_s << QString();
        QTest::newRow("no digits") << u"anonym"_s << QString();
    }

    void addressFromNumber()
    {
        QFETCH(QString, number);
        QFETCH(QString, address);
        QCOMPARE(AddressFromNumber(number), address);
    }

    void readCallFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        const QByteArray json = R"({"MSGUID":"Call-1","DATE":45296.5,"MSGFROM":"0301"})";
        QTest::newRow("plain") << json << true;
        QTest::newRow("byte order mark") << kBom + json << true;
        // Twenty bytes end inside the object, so the parse fails.
        QTest::newRow("cut off") << json.left(20) << false;
        QTest::newRow("array") << QByteArray("[1,2]") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void readCallFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        const QString path = m_log + u"2024-01-05/Call-1.json"_s;
        QVERIFY(writeBytes(path, bytes));
        QString error;
        const std::optional<QJsonObject> record = ReadCallFile(path, &error);
        QCOMPARE(record.has_value(), readable);
        if (readable) {
            QCOMPARE(record->value(u"MSGFROM").toString(), u"0301"_s);
            QVERIFY(error.isEmpty());
        } else {
            // The message names the file with native separators.
            QVERIFY(error.contains(QDir::toNativeSeparators(path)));
        }
    }

    void unreadableCallFile()
    {
        const QString path = m_log + u"2024-01-05/Call-1.json"_s;
        // mkpath makes the path itself a folder: it exists but cannot be read as a file.
        QVERIFY(QDir().mkpath(path));
        QString error;
        QVERIFY(!ReadCallFile(path, &error));
        QVERIFY(!error.isEmpty());
    }

    // Merge -------------------------------------------------------------------------------------

    void mergeSizes_data()
    {
        QTest::addColumn<int>("inTable");
        QTest::addColumn<int>("inFiles");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QList<int>>("archives");
        // Expected sizes: up to 1600 calls all stay; above that the newest 1400 stay and the rest
        // go into archives, e.g. 3000 calls keep 1400 and archive 1600 as 1500 + 100, and 1601
        // calls archive 201.
        QTest::newRow("1700 new calls into an empty log") << 0 << 1700 << 1400 << QList<int>{300};
        QTest::newRow("3000 calls: full log and one file")
            << 2999 << 1 << 1400 << QList<int>{1500, 100};
        QTest::newRow("1600 calls stay") << 1599 << 1 << 1600 << QList<int>{};
        QTest::newRow("1601 calls") << 1590 << 11 << 1400 << QList<int>{201};
    }

    void mergeSizes()
    {
        QFETCH(int, inTable);
        QFETCH(int, inFiles);
        QFETCH(int, kept);
        QFETCH(QList<int>, archives);
        const int total = inTable + inFiles;
        // Files get calls from all over the time range, not just the newest, so the merge has
        // to sort them in.
        QList<int> tableCalls;
        for (int n = 0; n < total; ++n) {
            // Multiplying by 7919, which shares no factor with any total here, permutes the
            // residues, so exactly inFiles numbers get a file. With total 1600 and one file, only
            // n = 0 gives 0, so the oldest call is the one in a file.
            if ((qint64(n) * 7919) % total < inFiles)
                QVERIFY(WriteCallFile(m_data, callRecord(n)));
            else
                tableCalls.append(n);
        }
        const QString current = m_log + u"current.file";
        QByteArray before;
        // Without table rows no current.file exists, so the merge starts a new log and no
        // current.bak is expected later.
        if (inTable > 0) {
            QVERIFY(writeTable(current, newestFirst(tableCalls)));
            before = readBytes(current);
        }

        const auto job = merge();
        QVERIFY2(job->Outcome.OK, qPrintable(job->Outcome.ResultText));
        QCOMPARE(job->AddedCalls(), inFiles);
        QCOMPARE(job->MergedFiles(), inFiles);
        QVERIFY(job->CurrentFileWritten());

        // E.g. 1700 calls keeping 1400 expect calls 1699 down to 300.
        const QStringList newest = idsOf(newestFirst(range(total - kept, total - 1)));
        QCOMPARE(idsInFile(current), newest);
        QCOMPARE(idsInTable(job->Table()), newest);
        // After the merge the table cursor stands on the first, newest row.
        QCOMPARE(job->Table().RecNo(), 1);

        // Oldest first: read in order of their first call, the archives hold the oldest calls
        // in ascending order.
        QList<QStringList> archived;
        for (const QString &name : archiveNames(m_log))
            archived.append(idsInFile(m_log + name));
        // Ordering by first identifier works because the padded identifiers sort like their
        // numbers.
        std::sort(archived.begin(), archived.end(),
                  [](const QStringList &a, const QStringList &b) { return a.first() < b.first(); });
        QList<int> sizes;
        QStringList all;
        for (const QStringList &ids : std::as_const(archived)) {
            sizes.append(int(ids.size()));
            all += ids;
        }
        QCOMPARE(sizes, archives);
        // Together the archives hold every call older than the kept ones, with no gap and no
        // duplicate.
        QCOMPARE(all, idsOf(range(0, total - kept - 1)));
        QCOMPARE(job->ArchivedCalls(), total - kept);
        QCOMPARE(job->ArchiveFiles().size(), archives.size());

        QCOMPARE(QFileInfo::exists(m_log + u"current.bak"), inTable > 0);
        // The backup is the previous current.file byte for byte.
        if (inTable > 0)
            QCOMPARE(readBytes(m_log + u"current.bak"), before);
        // Every date folder was emptied and removed.
        QCOMPARE(QDir(m_log).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    void mergeWithoutCallFilesWritesNothing_data()
    {
        QTest::addColumn<bool>("withLog");
        QTest::newRow("no call log folder") << false;
        QTest::newRow("call log with files outside date folders") << true;
    }

    void mergeWithoutCallFilesWritesNothing()
    {
        QFETCH(bool, withLog);
        if (withLog) {
            QVERIFY(writeTable(m_log + u"current.file", {3, 2, 1}));
            QVERIFY(writeTable(m_log + u"current.bak", {2, 1}));
            // None of these is a call file in a date folder: one lies in the log root, one in a
            // folder not named by a date, one in a folder with month 00.
            QVERIFY(writeBytes(m_log + u"loose.json", QJsonDocument(callRecord(7)).toJson()));
            QVERIFY(
                writeBytes(m_log + u"archiv/Call-8.json", QJsonDocument(callRecord(8)).toJson()));
            QVERIFY(writeBytes(m_log + u"2024-00-05/Call-9.json",
                               QJsonDocument(callRecord(9)).toJson()));
            // Any rewrite would move the times forward.
            const QDateTime past = QDateTime::currentDateTime().addDays(-3);
            for (const QString &name : {u"current.file"_s, u"current.bak"_s}) {
                QFile file(m_log + name);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
            }
        }
        // Covers the whole data folder, so the merge may neither create the call log folder nor
        // touch any file in it.
        const auto before = snapshot(m_data);

        const auto job = merge();
        QVERIFY(job->Outcome.OK);
        QVERIFY(!job->CurrentFileWritten());
        QCOMPARE(snapshot(m_data), before);
        QCOMPARE(QFileInfo::exists(m_log), withLog);
        // Even without anything to merge, the job loads the existing table for display.
        QCOMPARE(idsInTable(job->Table()), withLog ? idsOf({3, 2, 1}) : QStringList());
    }

    void callFileAlreadyInTheLog_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("updated");
        QTest::newRow("same call again") << u"Anrufer 1"_s << 0;
        QTest::newRow("call file with a newer name") << u"Praxis Weiß"_s << 1;
    }

    // No second row either way; the file's name wins, as the identification job rewrites the
    // file once it knows the caller.
    void callFileAlreadyInTheLog()
    {
        QFETCH(QString, subject);
        QFETCH(int, updated);
        QVERIFY(writeTable(m_log + u"current.file", {2, 1}));
        QJsonObject again = callRecord(1);
        again.insert(u"MSGSUBJECT"_s, subject);
        QVERIFY(WriteCallFile(m_data, again));

        const auto job = merge();
        QVERIFY(job->Outcome.OK);
        QCOMPARE(job->AddedCalls(), 0);
        QCOMPARE(job->UpdatedCalls(), updated);
        QCOMPARE(job->MergedFiles(), 1);
        QCOMPARE(idsInFile(m_log + u"current.file"), idsOf({2, 1}));
        // writeTable wrote call 1 second, so it is the last row with ID 2; that ID shows the
        // existing row was updated, not replaced by a new one.
        job->Table().Last();
        QCOMPARE(job->Table().FieldByName(u"MSGSUBJECT").AsString(), subject);
        QCOMPARE(job->Table().FieldByName(u"ID").AsInteger(), 2);
        // The date folder is removed even when the file added nothing.
        QVERIFY(!QFileInfo::exists(dayFolder(1)));
    }

    void callFileContent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("taken");
        const QByteArray good = QJsonDocument(callRecord(5)).toJson(QJsonDocument::Compact);
        QJsonObject isoOnly = callRecord(5);
        isoOnly.remove(u"DATE"_s);
        QJsonObject noId = callRecord(5);
        noId.remove(u"MSGUID"_s);
        QJsonObject emptyId = callRecord(5);
        emptyId.insert(u"MSGUID"_s, QString());
        QJsonObject noTime = callRecord(5);
        noTime.remove(u"DATE"_s);
        noTime.remove(u"ISODATE"_s);

        QTest::newRow("compact") << good << true;
        QTest::newRow("byte order mark") << kBom + good << true;
        // ISODATE alone is enough to give the call its time.
        QTest::newRow("time only as ISODATE") << QJsonDocument(isoOnly).toJson() << true;
        QTest::newRow("broken JSON") << good.left(good.size() / 2) << false;
        QTest::newRow("JSON array") << QByteArray("[]") << false;
        QTest::newRow("no MSGUID") << QJsonDocument(noId).toJson() << false;
        QTest::newRow("empty MSGUID") << QJsonDocument(emptyId).toJson() << false;
        // Without DATE and ISODATE the file is not a call.
        QTest::newRow("no call time") << QJsonDocument(noTime).toJson() << false;
    }

    // A file that is no call stays where it is, so nothing is lost; the good file beside it is
    // merged and deleted, the folder stays for the one left.
    void callFileContent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, taken);
        // Calls 5 and 6 fall on the same day, so the bad file sits in the same date folder as the
        // good one.
        const QString path = callFile(5);
        QVERIFY(writeBytes(path, bytes));
        QVERIFY(WriteCallFile(m_data, callRecord(6)));

        const auto job = merge();
        QVERIFY(job->Outcome.OK);
        QCOMPARE(idsInFile(m_log + u"current.file"), taken ? idsOf({6, 5}) : idsOf({6}));
        QVERIFY(!QFileInfo::exists(callFile(6)));
        QCOMPARE(QFileInfo::exists(path), !taken);
        // The folder stays only while the rejected file remains in it.
        QCOMPARE(QFileInfo::exists(dayFolder(5)), !taken);
        QCOMPARE(job->FilesLeft(), taken ? QStringList() : QStringList{path});
        QCOMPARE(job->FileProblems().size(), job->FilesLeft().size());
        if (!taken) {
            QCOMPARE(readBytes(path), bytes);
            QVERIFY(job->FileProblems().first().contains(QDir::toNativeSeparators(path)));
        } else {
            job->Table().Last();
            // Call 5 is the last, oldest row; its time must come out right even when only ISODATE
            // carried it.
            QCOMPARE(job->Table().FieldByName(u"DATE").AsDateTime(), callTime(5));
        }
    }

    void callFileArrivingDuringMerge()
    {
        QVERIFY(WriteCallFile(m_data, callRecord(1)));
        QVERIFY(WriteCallFile(m_data, callRecord(2)));
        const QString later = m_log + u"2024-02-01/"_s;
        HookedMerge job;
        job.setDataPath(m_data);
        // Files that appear after the merge has read the folders must neither be taken nor
        // deleted: call 3 in a folder the merge is emptying, call 4 in a new folder.
        job.onRead = [&] {
            QVERIFY(WriteCallFile(m_data, callRecord(3))); // same date folder
            QJsonObject other = callRecord(4);
            other.insert(u"DATE"_s, 45323.5); // 1 February 2024
            QVERIFY(WriteCallFile(m_data, other));
        };
        job.Execute(nullptr);
        QVERIFY(job.Outcome.OK);
        QCOMPARE(idsInFile(m_log + u"current.file"), idsOf({2, 1}));
        QVERIFY(!QFileInfo::exists(callFile(1)));
        QVERIFY(!QFileInfo::exists(callFile(2)));
        QVERIFY(QFileInfo::exists(callFile(3)));
        QVERIFY(QFileInfo::exists(later + callId(4) + u".json"));

        // The next merge takes both late files and removes both folders.
        const auto next = merge();
        QVERIFY(next->Outcome.OK);
        QCOMPARE(idsInFile(m_log + u"current.file"), idsOf({4, 3, 2, 1}));
        QCOMPARE(QDir(m_log).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    void callFileRewrittenDuringMerge_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("replaced") << false;
        QTest::newRow("written over in place") << true;
    }

    void callFileRewrittenDuringMerge()
    {
        QFETCH(bool, inPlace);
        QVERIFY(WriteCallFile(m_data, callRecord(1)));
        QVERIFY(WriteCallFile(m_data, callRecord(2)));
        const QJsonObject named = renamedRecord(1);
        // The merge took call 1 as it read it, but the file changed afterwards, so it must stay
        // for the next merge instead of being deleted with its new content.
        QVERIFY(mergeRewriting(named, inPlace)->Outcome.OK);
        QCOMPARE(idsInFile(m_log + u"current.file"), idsOf({2, 1}));
        QVERIFY(!QFileInfo::exists(callFile(2)));
        QCOMPARE(ReadCallFile(callFile(1)), std::optional<QJsonObject>(named));
        // Only call 1's file remains, and no temporary file beside it.
        QCOMPARE(QDir(dayFolder(1)).entryList(QDir::Files), QStringList{callId(1) + u".json"});

        const auto next = merge();
        QVERIFY(next->Outcome.OK);
        // The next merge applies the new name to the existing row rather than adding the call
        // again.
        QCOMPARE(next->UpdatedCalls(), 1);
        next->Table().Last();
        QCOMPARE(next->Table().FieldByName(u"MSGSUBJECT").AsString(), u"Praxis Weiß"_s);
        QVERIFY(!QFileInfo::exists(dayFolder(1)));
    }

    void unreadableCurrentFileIsKept()
    {
        const QString current = m_log + u"current.file";
        // A folder in place of current.file makes it present but unreadable.
        QVERIFY(QDir().mkpath(current));
        QVERIFY(writeTable(m_log + u"current.bak", {1}));
        const QByteArray backup = readBytes(m_log + u"current.bak");
        for (int n : {2, 3})
            QVERIFY(WriteCallFile(m_data, callRecord(n)));

        const auto job = merge();
        QVERIFY(!job->Outcome.OK);
        QCOMPARE(job->Outcome.ResultCode, 500);
        QVERIFY(job->Outcome.ResultText.contains(QDir::toNativeSeparators(current)));
        QVERIFY(!job->CurrentFileWritten());
        // Nothing is touched: the folder, the backup and the call files stay, and no archive is
        // written.
        QVERIFY(QFileInfo(current).isDir());
        QCOMPARE(readBytes(m_log + u"current.bak"), backup);
        QVERIFY(QFileInfo::exists(callFile(2)));
        QVERIFY(QFileInfo::exists(callFile(3)));
        QCOMPARE(archiveNames(m_log), QStringList());
        // The job's table stays empty; the rows of current.bak are not shown in its place.
        QCOMPARE(job->Table().RecordCount(), 0);
    }

    // The archives of this run hold calls the old table still has; the call files hold the rest.
    void unsavableCurrentFileLosesNothing()
    {
        const QString current = m_log + u"current.file";
        // 1600 rows plus one call file make 1601 calls, which would archive 201 calls if the save
        // worked.
        QVERIFY(writeTable(current, newestFirst(range(0, 1599))));
        const QByteArray before = readBytes(current);
        QVERIFY(WriteCallFile(m_data, callRecord(1600)));
        // Locking current.file makes the merge's save of it fail.
        ImmutableFile locked(current);
        if (!locked.active())
            QSKIP("This file system cannot make a file immutable.");

        const auto job = merge();
        QVERIFY(!job->Outcome.OK);
        QCOMPARE(job->Outcome.ResultCode, 500);
        QVERIFY(!job->CurrentFileWritten());
        QCOMPARE(readBytes(current), before);
        QVERIFY(QFileInfo::exists(callFile(1600)));
        QCOMPARE(archiveNames(m_log), QStringList());
        QCOMPARE(job->ArchiveFiles(), QStringList());
        // The job still shows the old table as it was.
        QCOMPARE(idsInTable(job->Table()), idsOf(newestFirst(range(0, 1599))));
    }

    void damagedCurrentFile_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("withBackup");
        QTest::newRow("cut off, with backup") << true << true;
        QTest::newRow("cut off, no backup") << true << false;
        QTest::newRow("empty, with backup") << false << true;
    }

    // The backup is one merge older than the damaged table: both are needed to lose nothing.
    void damagedCurrentFile()
    {
        QFETCH(bool, cut);
        QFETCH(bool, withBackup);
        const QString current = m_log + u"current.file";
        QVERIFY(writeTable(current, {14, 13, 12, 11, 10}));
        const QByteArray whole = readBytes(current);
        // Either the first three fifths of the file's bytes or an empty file.
        const QByteArray damaged = cut ? whole.left(whole.size() * 3 / 5) : QByteArray();
        QVERIFY(writeBytes(current, damaged));
        // What the table reader makes of the damaged file.
        const QStringList salvaged = idsInFile(current);
        // A cut file still gives some rows; an empty one gives none.
        QCOMPARE(salvaged.isEmpty(), !cut);
        if (withBackup) {
            // The backup still has call 14 under the name it had before the last merge.
            TVirtualDataSet older;
            OpenCallTable(older);
            QJsonObject renamed = callRecord(14);
            renamed.insert(u"MSGSUBJECT"_s, u"alter Name"_s);
            // Call 2 exists only in the backup, and call 14 has a different name there than in the
            // damaged file.
            for (const QJsonObject &record :
                 {renamed, callRecord(11), callRecord(10), callRecord(2)})
                AppendCallRecord(older, record);
            QVERIFY(older.SaveDataFile(m_log + u"current.bak"));
        }
        const QByteArray backup = readBytes(m_log + u"current.bak");
        QVERIFY(WriteCallFile(m_data, callRecord(20)));

        const auto job = merge();
        QVERIFY2(job->Outcome.OK, qPrintable(job->Outcome.ResultText));
        QVERIFY(job->CurrentFileWritten());
        // The damaged file is kept byte for byte as current.damaged, and the backup is not
        // rewritten.
        QVERIFY(QFileInfo(m_log + u"current.damaged").isFile());
        QCOMPARE(readBytes(m_log + u"current.damaged"), damaged);
        QCOMPARE(readBytes(m_log + u"current.bak"), backup);

        // Expected rows are the union of what the damaged file still gave, the new call 20 and the
        // backup's rows, without duplicates, newest first by padded identifier.
        QStringList expected = salvaged + QStringList{callId(20)};
        if (withBackup)
            expected += idsOf({14, 11, 10, 2});
        expected.removeDuplicates();
        std::sort(expected.begin(), expected.end(), std::greater<QString>());
        QCOMPARE(idsInFile(current), expected);
        QVERIFY(!QFileInfo::exists(callFile(20)));

        // Where both hold a call, the damaged file is the newer word.
        TVirtualDataSet merged;
        OpenCallTable(merged);
        merged.LoadDataFile(current);
        // Call 14 can only be there if the cut file still held it or the backup supplied it; the
        // cut file's name beats the backup's.
        QVERIFY(merged.Locate(u"MSGUID"_s, callId(14)) == (cut || withBackup));
        if (cut || withBackup)
            QCOMPARE(merged.FieldByName(u"MSGSUBJECT").AsString(),
                     cut ? u"Anrufer 14"_s : u"alter Name"_s);
    }

    void impossibleDateFolderIsLeftAlone()
    {
        QVERIFY(WriteCallFile(m_data, callRecord(1)));
        const QByteArray other = QJsonDocument(callRecord(2)).toJson();
        // February 30 and month 13 are not dates, so these folders, and the subfolder of one, keep
        // their files.
        const QStringList leftAlone{u"2024-02-30/Call-2.json"_s, u"2024-13-01/Call-2.json"_s,
                                    u"2024-13-01/sub/Call-2.json"_s};
        for (const QString &name : leftAlone)
            QVERIFY(writeBytes(m_log + name, other));

        const auto job = merge();
        QVERIFY2(job->Outcome.OK, qPrintable(job->Outcome.ResultText));
        QCOMPARE(idsInFile(m_log + u"current.file"), idsOf({1}));
        // Reported relative to the call log folder, subfolder included.
        QCOMPARE(job->FoldersLeft(),
                 (QStringList{u"2024-02-30"_s, u"2024-13-01"_s, u"2024-13-01/sub"_s}));
        for (const QString &name : leftAlone)
            QCOMPARE(readBytes(m_log + name), other);
        QVERIFY(!QFileInfo::exists(dayFolder(1)));
    }

    // Interrupted merges -------------------------------------------------------------------------

    void interruptedMerge_data()
    {
        // currentSaved: current.file already holds the table after the merge; archiveFinished: the
        // archive was already renamed from .pending to .file; newFilesLeft: how many of the files
        // of calls 1600-1699 still exist; renamedFileLeft: whether call 10's rewritten file is
        // still there; recovered and archivesWritten: the counts expected from the next merge.
        QTest::addColumn<bool>("currentSaved");
        QTest::addColumn<bool>("archiveFinished");
        QTest::addColumn<int>("newFilesLeft");
        QTest::addColumn<bool>("renamedFileLeft");
        QTest::addColumn<int>("recovered");
        QTest::addColumn<int>("archivesWritten");
        QTest::newRow("stopped after the archive") << false << false << 100 << true << 1 << 1;
        QTest::newRow("stopped after current.file") << true << false << 100 << true << 1 << 0;
        QTest::newRow("stopped while deleting call files") << true << false << 50 << true << 1 << 0;
        QTest::newRow("stopped after the call files") << true << false << 0 << false << 1 << 0;
        QTest::newRow("stopped before removing folders") << true << true << 0 << false << 0 << 0;
    }

    // The state a merge leaves when it is stopped at each step, then the next merge. The stopped
    // merge had current.file with calls 0-1599 and call files of calls 1600-1699 and of call 10
    // (renamed after the merge had read it); it moved calls 0-299 into an archive.
    void interruptedMerge()
    {
        QFETCH(bool, currentSaved);
        QFETCH(bool, archiveFinished);
        QFETCH(int, newFilesLeft);
        QFETCH(bool, renamedFileLeft);
        QFETCH(int, recovered);
        QFETCH(int, archivesWritten);
        const QString current = m_log + u"current.file";
        const QString guid = u"0A1B2C3D-0000-4000-8000-000000000001"_s;
        // Saved, the table holds calls 300-1699; not saved, it still holds the old calls 0-1599.
        QVERIFY(writeTable(current, newestFirst(currentSaved ? range(300, 1699) : range(0, 1599))));
        QVERIFY(writeTable(m_log + guid + (archiveFinished ? u".file"_s : u".pending"_s),
                           range(0, 299)));
        // The files left are the newest ones, e.g. 50 left means calls 1650-1699.
        for (int n = 1700 - newFilesLeft; n < 1700; ++n)
            QVERIFY(WriteCallFile(m_data, callRecord(n)));
        if (renamedFileLeft)
            QVERIFY(WriteCallFile(m_data, renamedRecord(10)));
        // Folders whose files the stopped merge had deleted.
        QVERIFY(QDir().mkpath(m_log + u"2024-01-04"_s));
        QVERIFY(QDir().mkpath(m_log + u"2024-01-03/sub"_s));

        const auto job = merge();
        QVERIFY2(job->Outcome.OK, qPrintable(job->Outcome.ResultText));
        QCOMPARE(job->RecoveredArchives(), recovered);
        QCOMPARE(job->ArchiveFiles().size(), archivesWritten);
        QCOMPARE(idsInFile(current), idsOf(newestFirst(range(300, 1699))));
        const QStringList archives = archiveNames(m_log);
        QCOMPARE(archives.size(), 1);
        // Only once current.file was saved does the pending archive keep its own name; otherwise
        // the run writes a new archive.
        QCOMPARE(archives.first() == guid + u".file", currentSaved);
        QCOMPARE(idsInFile(m_log + archives.first()), idsOf(range(0, 299)));
        // A rewritten file still present brings its new name into the archived row of call 10.
        QCOMPARE(subjectInFile(m_log + archives.first(), 10),
                 renamedFileLeft ? u"Praxis Weiß"_s : u"Anrufer 10"_s);
        QCOMPARE(QDir(m_log).entryList({u"*.pending"_s}, QDir::Files), QStringList());
        // No call file is recorded as pending any more.
        QCOMPARE(pendingCallFiles(m_data), QStringList());
        QCOMPARE(QDir(m_log).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    // A call moved into an archive by the merge that took its call file, whose file is rewritten
    // before the merge can delete it: the archive stays pending until the next merge has taken
    // the new file, so that one does not add the call a second time.
    void archivedCallRewrittenDuringMerge()
    {
        const QString current = m_log + u"current.file";
        // 1600 rows plus calls 5 and 1700 make 1602 calls; the newest 1400 stay, so 202 go to the
        // archive: call 5 and calls 100-300.
        QVERIFY(writeTable(current, newestFirst(range(100, 1699))));
        QVERIFY(WriteCallFile(m_data, callRecord(5)));
        QVERIFY(WriteCallFile(m_data, callRecord(1700)));
        const auto job = mergeRewriting(renamedRecord(5));
        QVERIFY2(job->Outcome.OK, qPrintable(job->Outcome.ResultText));
        QCOMPARE(job->ArchivedCalls(), 202);
        // The archive is not finished: it stays as one ".pending" file, with call 5's file
        // recorded as pending.
        QCOMPARE(job->ArchiveFiles(), QStringList());
        QCOMPARE(archiveNames(m_log), QStringList());
        QCOMPARE(QDir(m_log).entryList({u"*.pending"_s}, QDir::Files).size(), 1);
        QCOMPARE(pendingCallFiles(m_data), QStringList{callFile(5)});

        const auto next = merge();
        QVERIFY2(next->Outcome.OK, qPrintable(next->Outcome.ResultText));
        QCOMPARE(next->AddedCalls(), 0);
        QCOMPARE(next->UpdatedCalls(), 1);
        QCOMPARE(next->RecoveredArchives(), 1);
        // Afterwards current.file keeps calls 1700 down to 301.
        QCOMPARE(idsInFile(current), idsOf(newestFirst(range(301, 1700))));
        const QStringList archives = archiveNames(m_log);
        QCOMPARE(archives.size(), 1);
        // The finished archive holds call 5 first, then calls 100-300 in ascending order, with
        // call 5 under its new name.
        QCOMPARE(idsInFile(m_log + archives.first()), idsOf(QList<int>{5} + range(100, 300)));
        QCOMPARE(subjectInFile(m_log + archives.first(), 5), u"Praxis Weiß"_s);
        QCOMPARE(QDir(m_log).entryList({u"*.pending"_s}, QDir::Files), QStringList());
        QCOMPARE(pendingCallFiles(m_data), QStringList());
    }

    // Call log lock -----------------------------------------------------------------------------

    void lockedCallLogRefuses_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("merge") << u"merge"_s;
        QTest::newRow("delete") << u"delete"_s;
        QTest::newRow("delete job") << u"delete job"_s;
        QTest::newRow("deleted key") << u"deleted key"_s;
    }

    // While someone else holds the call log, nothing is written; the refusal says so, and the
    // same operation succeeds once the lock is free.
    void lockedCallLogRefuses()
    {
        QFETCH(QString, operation);
        QVERIFY(writeTable(m_log + u"current.file", {2, 1}));
        QVERIFY(WriteCallFile(m_data, callRecord(3)));
        // A zero wait makes a lock attempt fail at once when the lock is held.
        const std::chrono::milliseconds noWait(0);
        struct Answer
        {
            bool done = false;
            int code = 0; // of the jobs
            QString text;
            QStringList shown; // the merge's table
        };
        // Runs the chosen operation and reports whether it was carried out, the job's code and
        // text, and the merge's table.
        auto run = [&]() -> Answer {
            if (operation == u"merge") {
                TCallListAPI job;
                job.setDataPath(m_data);
                // The merge waits 50 ms for the lock; a postponed merge counts as not done.
                job.LockWait = std::chrono::milliseconds(50);
                job.Execute(nullptr);
                return {job.Outcome.OK && !job.Postponed(), job.Outcome.ResultCode,
                        job.Outcome.ResultText, idsInTable(job.Table())};
            }
            if (operation == u"delete job") {
                TCallListDeleteAPI job;
                job.setDataPath(m_data);
                job.MSGUID = callId(1);
                job.Execute(nullptr);
                return {job.Outcome.OK, job.Outcome.ResultCode, job.Outcome.ResultText, {}};
            }
            if (operation == u"delete")
                return {
                    DeleteCall(m_data, callId(1), noWait) == DeleteCallResult::Deleted, 0, {}, {}};
            return {AddDeletedKey(m_data, u"k"_s, kDeletionsRetry, noWait), 0, {}, {}};
        };

        // Holding the lock here, a second LockCallLog from the same process fails too.
        CallLogLock lock = LockCallLog(m_data, noWait);
        QVERIFY(lock);
        QVERIFY(!LockCallLog(m_data, noWait));
        const auto before = snapshot(m_data);
        // The snapshot is taken while the lock is held, so it must match exactly; nothing may be
        // written, not even partly.
        const Answer refused = run();
        QVERIFY(!refused.done);
        QCOMPARE(snapshot(m_data), before);
        if (operation == u"merge") {
            QCOMPARE(refused.code, 503);
            QVERIFY(refused.text.contains(u"beim nächsten Abgleich"_s));
            // The log as it is, for the window.
            QCOMPARE(refused.shown, idsOf({2, 1}));
        } else if (operation == u"delete job") {
            QCOMPARE(refused.code, 503);
            QVERIFY(refused.text.contains(u"nicht gelöscht"_s));
        }

        // Once released, the same operation succeeds and the lock file is gone afterwards.
        lock.release();
        QVERIFY(run().done);
        QVERIFY(!QFileInfo::exists(m_log + u"calllog.lock"_s));
    }

    void mergeWaitsForADeletion()
    {
        QVERIFY(writeTable(m_log + u"current.file", {2, 1}));
        QVERIFY(WriteCallFile(m_data, callRecord(3)));
        std::thread deleter;
        bool deleted = false;
        HookedMerge job;
        job.setDataPath(m_data);
        job.onRead = [&] {
            // The deletion starts on another thread while the merge holds the lock and waits for
            // it up to kCallLogLockWait.
            deleter = std::thread([&] {
                deleted =
                    DeleteCall(m_data, callId(1), kCallLogLockWait) == DeleteCallResult::Deleted;
            });
            // Long enough for a deletion that does not wait to read and rewrite the table.
            QThread::msleep(300);
        };
        job.Execute(nullptr);
        // Joined before reading deleted, which the thread writes; this also keeps the captured
        // locals alive for the thread.
        deleter.join();
        QVERIFY(job.Outcome.OK);
        QVERIFY(deleted);
        // Call 1 is gone after the merge wrote 3, 2, 1, so the deletion ran after the merge's save
        // and was not overwritten by it.
        QCOMPARE(idsInFile(m_log + u"current.file"), idsOf({3, 2}));
    }

    // Deleted calls -----------------------------------------------------------------------------

    void addDeletedKey_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("first key") << QByteArray() << u"k"_s << QByteArray("k\r\n");
        QTest::newRow("sorted in")
            << QByteArray("a\r\nc\r\n") << u"b"_s << QByteArray("a\r\nb\r\nc\r\n");
        // Sorted by byte value: "Z" comes before "a".
        QTest::newRow("byte order, not letters")
            << QByteArray("a\r\n") << u"Z"_s << QByteArray("Z\r\na\r\n");
        // "-" sorts before "0", so "-1" comes first.
        QTest::newRow("digits before letters")
            << QByteArray("05.01.2024\r\n") << u"-1"_s << QByteArray("-1\r\n05.01.2024\r\n");
        QTest::newRow("already there")
            << QByteArray("a\r\nb\r\n") << u"b"_s << QByteArray("a\r\nb\r\n");
        // Bare LF and CR lines are rewritten with CR LF, and the duplicate "c" is dropped.
        QTest::newRow("foreign line ends and duplicates")
            << QByteArray("c\na\rc\n") << u"b"_s << QByteArray("a\r\nb\r\nc\r\n");
        // An empty line is kept as a key and sorts first.
        QTest::newRow("empty line is an empty key")
            << QByteArray("a\r\n\r\nc\r\n") << u"b"_s << QByteArray("\r\na\r\nb\r\nc\r\n");
    }

    void addDeletedKey()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QByteArray, after);
        const QString path = m_log + u"deletions.file";
        // For the first key no file exists at all, so adding creates it.
        if (!before.isEmpty())
            QVERIFY(writeBytes(path, before));
        QVERIFY(AddDeletedKey(m_data, key, {3, std::chrono::milliseconds(10)}));
        QCOMPARE(readBytes(path), after);
        const std::optional<QStringList> keys = ReadDeletedKeys(m_data);
        QVERIFY(keys);
        QVERIFY(keys->contains(key));
    }

    void unreadableDeletionsFileIsKept()
    {
        const QString path = m_log + u"deletions.file";
        // A folder in place of deletions.file: adding and reading both fail, and the folder is
        // left alone.
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!AddDeletedKey(m_data, u"k"_s, {2, std::chrono::milliseconds(10)}));
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(!ReadDeletedKeys(m_data, {2, std::chrono::milliseconds(10)}));
    }

    void deleteCall_data()
    {
        QTest::addColumn<QString>("msguid");
        QTest::addColumn<DeleteCallResult>("result");
        QTest::addColumn<QByteArray>("deletions");
        QTest::newRow("call with caller number")
            << callId(1) << DeleteCallResult::Deleted << QByteArray("05.01.20240801-555-0301\r\n");
        QTest::newRow("suppressed number: no key")
            << callId(2) << DeleteCallResult::Deleted << QByteArray();
        QTest::newRow("unknown identifier")
            << u"Call-99"_s << DeleteCallResult::NotFound << QByteArray();
        QTest::newRow("identifier in other case")
            << u"CALL-00001"_s << DeleteCallResult::NotFound << QByteArray();
        QTest::newRow("empty identifier")
            << QString() << DeleteCallResult::NotFound << QByteArray();
    }

    void deleteCall()
    {
        QFETCH(QString, msguid);
        QFETCH(DeleteCallResult, result);
        QFETCH(QByteArray, deletions);
        const bool removed = result == DeleteCallResult::Deleted;
        TVirtualDataSet table;
        OpenCallTable(table);
        AppendCallRecord(table, callRecord(1));
        QJsonObject suppressed = callRecord(2);
        suppressed.insert(u"MSGFROM"_s, QString());
        AppendCallRecord(table, suppressed);
        QJsonObject noId = callRecord(3);
        noId.insert(u"MSGUID"_s, u"x"_s);
        AppendCallRecord(table, noId);
        // A row without identifier, as another program might leave one: "" must not hit it.
        table.Last();
        table.Edit();
        table.FieldByName(u"MSGUID").setAsString(QString());
        table.Post();
        const QString current = m_log + u"current.file";
        QVERIFY(table.SaveDataFile(current));
        const QByteArray before = readBytes(current);

        QCOMPARE(DeleteCall(m_data, msguid, kCallLogLockWait), result);
        // Rows in file order: call 1, call 2, then the row without identifier.
        QStringList expected{callId(1), callId(2), QString()};
        if (removed)
            expected.removeOne(msguid);
        QCOMPARE(idsInFile(current), expected);
        if (!removed)
            QCOMPARE(readBytes(current), before);
        QCOMPARE(readBytes(m_log + u"deletions.file"), deletions);
        // The file exists only when a key was added.
        QCOMPARE(QFileInfo::exists(m_log + u"deletions.file"), !deletions.isEmpty());
    }

    void deleteCallRefusals_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<DeleteCallResult>("result");
        QTest::newRow("no call log") << 0 << DeleteCallResult::NotFound;
        QTest::newRow("current.file cut off") << 1 << DeleteCallResult::Failed;
        QTest::newRow("current.file unreadable") << 2 << DeleteCallResult::Failed;
        QTest::newRow("deletions.file unreadable") << 3 << DeleteCallResult::Failed;
    }

    // Deleting must not cut off what could not be read, nor forget the key it promised.
    void deleteCallRefusals()
    {
        QFETCH(int, damage);
        QFETCH(DeleteCallResult, result);
        const QString current = m_log + u"current.file";
        // Damage 0 has no current.file at all, which gives NotFound rather than Failed.
        if (damage != 0)
            QVERIFY(writeTable(current, range(1, 40)));
        if (damage == 1) {
            const QByteArray whole = readBytes(current);
            // Half the bytes: the reader can get only part of the rows, so deleting must refuse
            // rather than save the rest.
            QVERIFY(writeBytes(current, whole.left(whole.size() / 2)));
        } else if (damage == 2) {
            QVERIFY(QFile::remove(current));
            QVERIFY(QDir().mkpath(current));
        } else if (damage == 3) {
            // The call exists, but its key cannot be recorded, so the deletion fails as a whole.
            QVERIFY(QDir().mkpath(m_log + u"deletions.file"));
        }
        const auto before = snapshot(m_data);
        QCOMPARE(DeleteCall(m_data, callId(1), kCallLogLockWait), result);
        // A refusal writes nothing anywhere in the data folder.
        QCOMPARE(snapshot(m_data), before);
    }

    void deleteJobThroughTheRegistry()
    {
        // After registering, both job classes can be found by name.
        RegisterCallLogJobClasses();
        QVERIFY(FindJobClass(u"TCallListAPI"_s));
        const std::optional<TJobClass> jobClass = FindJobClass(u"TCallListDeleteAPI"_s);
        QVERIFY(jobClass);
        QVERIFY(writeTable(m_log + u"current.file", {2, 1}));

        TCallListDeleteAPI prototype;
        prototype.setDataPath(m_data);
        prototype.MSGUID = callId(2);
        const std::unique_ptr<TCustomDataObj> clone = jobClass->create(QString());
        // The clone made by the registry gets data path and MSGUID only through Assign from the
        // prototype.
        clone->Assign(prototype);
        clone->Execute(nullptr);
        QVERIFY(clone->Outcome.OK);
        QCOMPARE(idsInFile(m_log + u"current.file"), idsOf({1}));

        // Run again, the call is already gone, so the job fails and its text names the identifier.
        clone->Execute(nullptr);
        QVERIFY(!clone->Outcome.OK);
        QVERIFY(clone->Outcome.ResultText.contains(callId(2)));
    }
};

// Runs the tests with a QCoreApplication, no GUI; the moc include is needed because the Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(tst_CallLog)
#include "tst_call_log.moc"
