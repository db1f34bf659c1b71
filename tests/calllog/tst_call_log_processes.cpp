// The call log shared by several processes: merges of telquist-cli running side by side while a
// writer adds call files, merges killed at random moments, and a lock held by another process.
// Afterwards every call must be in current.file or an archive, exactly once.

#include "call_log_peer.h"
#include "support/call_files.h"

#include "calllog/call_log.h"
#include "tables/virtual_data_set.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;
using namespace telquist;

namespace {

// What the call log holds: how often each call occurs in current.file and the archives, and
// what must not be left behind by a finished merge.
struct LogContents
{
    QHash<QString, int> calls;
    QStringList callFiles;
    QStringList emptyFolders;
    QStringList otherFiles;
    QString damage;
};

bool isArchiveName(const QString &name)
{
    static const QRegularExpression guid(
        u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.file$"_s);
    return guid.match(name).hasMatch();
}

void countTable(const QString &path, LogContents &contents)
{
    TVirtualDataSet table;
    OpenCallTable(table);
    try {
        table.LoadDataFile(path);
    } catch (const std::exception &error) {
        contents.damage += path + u": "_s + QString::fromUtf8(error.what()) + u'\n';
    }
    TField &id = table.FieldByName(u"MSGUID");
    for (table.First(); !table.Eof(); table.Next())
        ++contents.calls[id.AsString()];
}

// The empty folders below a folder, relative to it.
QStringList emptyFolders(const QString &folder)
{
    QStringList empty;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            empty.append(QDir(folder).relativeFilePath(path));
    }
    return empty;
}

LogContents readLog(const QString &dataPath)
{
    LogContents contents;
    const QString folder = CallLogFolder(dataPath);
    const QStringList known{u"current.file"_s, u"current.bak"_s};
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (name == u"current.file" || isArchiveName(name))
            countTable(folder + name, contents);
        else if (!known.contains(name))
            contents.otherFiles.append(name);
    }
    contents.emptyFolders = emptyFolders(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().absolutePath() != QDir(folder).absolutePath())
            contents.callFiles.append(QDir(folder).relativeFilePath(path));
    }
    return contents;
}

// Lost and doubled calls among the expected ones, and calls that nobody wrote.
struct Tally
{
    int expected = 0;
    int records = 0;
    QStringList lost;
    QStringList doubled;
    QStringList strangers;

    QString summary() const
    {
        return u"%1 calls, %2 records: %3 lost, %4 doubled, %5 unknown (first: %6 %7)"_s
            .arg(expected)
            .arg(records)
            .arg(lost.size())
            .arg(doubled.size())
            .arg(strangers.size())
            .arg(lost.value(0), doubled.value(0));
    }
};

Tally tally(const LogContents &contents, const QSet<QString> &expected)
{
    Tally result;
    result.expected = int(expected.size());
    for (auto it = contents.calls.cbegin(); it != contents.calls.cend(); ++it) {
        result.records += it.value();
        if (!expected.contains(it.key()))
            result.strangers.append(it.key());
        else if (it.value() > 1)
            result.doubled.append(it.key());
    }
    for (const QString &id : expected) {
        if (!contents.calls.contains(id))
            result.lost.append(id);
    }
    result.lost.sort();
    result.doubled.sort();
    return result;
}

} // namespace

class tst_CallLogProcesses : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_data;
    QProcessEnvironment m_environment;

    std::unique_ptr<QProcess> process(const QString &program, const QStringList &arguments)
    {
        auto started = std::make_unique<QProcess>();
        started->setProcessEnvironment(m_environment);
        started->setProgram(program);
        started->setArguments(arguments);
        return started;
    }

    std::unique_ptr<QProcess> merge()
    {
        return process(QStringLiteral(TELQUIST_CLI_PATH), {u"calllog"_s, u"merge"_s});
    }

    // A merge run to its end; its exit code, -1 when it did not end normally.
    int mergeToTheEnd()
    {
        const auto job = merge();
        job->start();
        if (!job->waitForFinished(120000) || job->exitStatus() != QProcess::NormalExit)
            return -1;
        return job->exitCode();
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(u"TELQUIST_DATA_ROOT"_s, m_root->filePath(u"data"_s));
        m_environment.insert(u"TELQUIST_TEMP_ROOT"_s, m_root->filePath(u"temp"_s));
        m_data = m_root->filePath(u"data/Dorvalis-ClientRoot/default/telquist/"_s);
        QVERIFY(QDir().mkpath(m_data));
    }

    void cleanup() { m_root.reset(); }

    // Two merges in a loop each while a third process writes call files; no merge may overwrite
    // what the other saved in the meantime.
    void mergesBesideAWriter()
    {
        constexpr int kCalls = 4000;
        const auto writer =
            process(QStringLiteral(CALL_LOG_PEER_PATH),
                    {u"write"_s, m_data, u"w"_s, u"0"_s, QString::number(kCalls), u"500"_s});
        QEventLoop loop;
        bool writing = true;
        QObject::connect(writer.get(), &QProcess::finished, &loop, [&] {
            writing = false;
            loop.quit();
        });

        struct MergeLoop
        {
            std::unique_ptr<QProcess> job;
            int rounds = 0;
            QStringList failures;
            bool running = false;
        };
        MergeLoop loops[2];
        for (MergeLoop &each : loops) {
            each.job = merge();
            QObject::connect(each.job.get(), &QProcess::finished, &loop,
                             [&each, &writing, &loop](int code, QProcess::ExitStatus status) {
                                 ++each.rounds;
                                 if (status != QProcess::NormalExit || code != 0)
                                     each.failures.append(
                                         QString::fromUtf8(each.job->readAllStandardError()));
                                 each.job->readAll();
                                 if (writing) {
                                     each.job->start();
                                 } else {
                                     each.running = false;
                                     loop.quit();
                                 }
                             });
        }
        writer->start();
        for (MergeLoop &each : loops) {
            each.running = true;
            each.job->start();
        }
        while (writing || loops[0].running || loops[1].running)
            loop.exec();

        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QVERIFY2(writer->exitCode() == 0, writer->readAllStandardError().constData());
        for (const MergeLoop &each : loops) {
            QVERIFY(each.rounds >= 2);
            QVERIFY2(each.failures.isEmpty(), qPrintable(each.failures.join(u'\n')));
        }
        // Whatever a merge left for later is taken now.
        QCOMPARE(mergeToTheEnd(), 0);

        QSet<QString> expected;
        for (int n = 0; n < kCalls; ++n)
            expected.insert(writtenCallId(u"w"_s, n));
        const LogContents contents = readLog(m_data);
        const Tally result = tally(contents, expected);
        qInfo("%d + %d merges beside one writer: %s", loops[0].rounds, loops[1].rounds,
              qPrintable(result.summary()));
        QVERIFY2(contents.damage.isEmpty(), qPrintable(contents.damage));
        QVERIFY2(result.lost.isEmpty() && result.doubled.isEmpty() && result.strangers.isEmpty(),
                 qPrintable(result.summary()));
        QCOMPARE(contents.callFiles, QStringList());
        QCOMPARE(contents.emptyFolders, QStringList());
    }

    // A merge killed at any moment leaves nothing that the next merge would lose or double, and
    // the next merge also removes the empty date folders the killed one left behind.
    void killedMerges()
    {
        constexpr int kKills = 25;
        constexpr int kCallsPerRound = 1000;
        QSet<QString> expected;
        // Nothing else runs while a round is written: plain files do, and spare the disk the
        // sync that WriteCallFile asks for each file.
        auto writeRound = [&](int round) {
            // Each round its own days, so that a killed merge leaves folders no later round uses.
            const QString prefix = u"k%1"_s.arg(round, 2, 10, QChar(u'0'));
            for (int n = round * kCallsPerRound; n < (round + 1) * kCallsPerRound; ++n) {
                const QJsonObject record = writtenCallRecord(prefix, n);
                const QString path = CallFilePath(m_data, record);
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile file(path);
                const QByteArray bytes = QJsonDocument(record).toJson();
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                    return false;
                expected.insert(writtenCallId(prefix, n));
            }
            return true;
        };

        // The first round runs to its end and shows how long a merge takes per call file.
        QVERIFY(writeRound(0));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(mergeToTheEnd(), 0);
        const double perFile = double(std::max<qint64>(clock.elapsed(), 20)) / kCallsPerRound;

        QRandomGenerator random(20240105);
        int killed = 0;
        int leftArchives = 0;
        int leftFolders = 0;
        QStringList moments;
        for (int round = 1; round <= kKills; ++round) {
            QVERIFY(writeRound(round));
            // A killed merge leaves its call files to the next one, which then takes longer.
            const qint64 expectedDuration =
                qint64(perFile * double(pendingCallFiles(m_data).size()));
            const auto job = merge();
            clock.start();
            job->start();
            QVERIFY(job->waitForStarted());
            // Anywhere from the start of the process to its expected end.
            const int delay = random.bounded(int(expectedDuration) + 1);
            const bool done = job->waitForFinished(std::max(1, delay - int(clock.elapsed())));
            QString left;
            if (!done) {
                job->kill();
                QVERIFY(job->waitForFinished(120000));
                ++killed;
                // What the killed merge left for the next one, for the record.
                const QString folder = CallLogFolder(m_data);
                if (!QDir(folder).entryList({u"*.pending"_s}, QDir::Files).isEmpty()) {
                    ++leftArchives;
                    left += u" archive"_s;
                }
                if (!emptyFolders(folder).isEmpty()) {
                    ++leftFolders;
                    left += u" folders"_s;
                }
            }
            moments.append(u"%1/%2 ms%3%4"_s.arg(delay)
                               .arg(expectedDuration)
                               .arg(done ? u" (done)"_s : QString(), left));
        }
        qInfo("kills after: %s", qPrintable(moments.join(u", ")));
        qInfo("after %d kills a pending archive was left, after %d empty folders", leftArchives,
              leftFolders);
        QVERIFY2(killed >= kKills / 3, qPrintable(u"only %1 merges were killed"_s.arg(killed)));

        QCOMPARE(mergeToTheEnd(), 0);
        const LogContents contents = readLog(m_data);
        const Tally result = tally(contents, expected);
        qInfo("%d merges killed, then one merge: %s; %lld empty folders", killed,
              qPrintable(result.summary()), qint64(contents.emptyFolders.size()));
        QVERIFY2(contents.damage.isEmpty(), qPrintable(contents.damage));
        QVERIFY2(result.lost.isEmpty() && result.doubled.isEmpty() && result.strangers.isEmpty(),
                 qPrintable(result.summary()));
        QCOMPARE(contents.callFiles, QStringList());
        QCOMPARE(contents.emptyFolders, QStringList());
        QCOMPARE(contents.otherFiles, QStringList());
    }

    // Another process holds the call log: a merge waits for it, gives up in time and leaves
    // everything for later; once that process is killed, its lock is taken over.
    void lockOfAnotherProcess()
    {
        const QString current = CallLogFolder(m_data) + u"current.file"_s;
        auto mergeHere = [&](std::chrono::milliseconds wait) {
            auto job = std::make_unique<TCallListAPI>();
            job->setDataPath(m_data);
            job->LockWait = wait;
            job->Execute(nullptr);
            return job;
        };
        QVERIFY(WriteCallFile(m_data, writtenCallRecord(u"l"_s, 1)));
        QVERIFY(mergeHere(kCallLogLockWait)->Outcome.OK);
        QVERIFY(WriteCallFile(m_data, writtenCallRecord(u"l"_s, 2)));
        QFile file(current);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        const auto holder = process(QStringLiteral(CALL_LOG_PEER_PATH), {u"hold"_s, m_data});
        holder->start();
        QVERIFY(holder->waitForReadyRead(30000));
        QCOMPARE(holder->readLine().trimmed(), QByteArray("held"));

        const auto postponed = mergeHere(std::chrono::milliseconds(300));
        QVERIFY(postponed->Postponed());
        QVERIFY(!postponed->Outcome.OK);
        QCOMPARE(postponed->Outcome.ResultCode, 503);
        QVERIFY2(postponed->Outcome.ResultText.contains(u"beim nächsten Abgleich"_s),
                 qPrintable(postponed->Outcome.ResultText));
        // The window still gets the log as it is.
        QCOMPARE(postponed->Table().RecordCount(), 1);
        QCOMPARE(postponed->Table().FieldByName(u"MSGUID").AsString(), writtenCallId(u"l"_s, 1));
        QVERIFY(DeleteCall(m_data, writtenCallId(u"l"_s, 1), std::chrono::milliseconds(0)) ==
                DeleteCallResult::Busy);
        QVERIFY(!AddDeletedKey(m_data, u"k"_s, kDeletionsRetry, std::chrono::milliseconds(0)));
        QCOMPARE(pendingCallFiles(m_data).size(), 1);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        QVERIFY(!QFileInfo::exists(CallLogFolder(m_data) + u"deletions.file"_s));

        holder->kill();
        QVERIFY(holder->waitForFinished(30000));
        const auto merged = mergeHere(kCallLogLockWait);
        QVERIFY2(merged->Outcome.OK, qPrintable(merged->Outcome.ResultText));
        QVERIFY(!merged->Postponed());
        QCOMPARE(merged->AddedCalls(), 1);
        QCOMPARE(merged->Table().RecordCount(), 2);
        QCOMPARE(pendingCallFiles(m_data), QStringList());
        QCOMPARE(readLog(m_data).otherFiles, QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_CallLogProcesses)
#include "tst_call_log_processes.moc"
