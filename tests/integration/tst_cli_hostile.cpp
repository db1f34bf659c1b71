#include "settings/data_folder.h"
#include "support/hostile_server.h"
#include "support/loopback_lookup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace {

/// One run of telquist-cli: what it printed, how long it took and its peak resident memory.
struct CliRun
{
    int exitCode = -1;
    QString err;
    std::chrono::milliseconds took{0};
    long peakKiB = 0;
};

/// Runs telquist-cli under tests/support/peak_memory.py; ends it after three minutes.
CliRun runMeasured(const QStringList &arguments, const QString &folder)
{
    const QString peakFile = folder + u"/peak.txt"_s;
    QFile::remove(peakFile);
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(u"python3"_s, QStringList{qEnvironmentVariable("TELQUIST_SOURCE_DIR") +
                                                u"/tests/support/peak_memory.py"_s,
                                            peakFile, QStringLiteral(TELQUIST_CLI_PATH)} +
                                    arguments);
    process.closeWriteChannel();
    CliRun run;
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.took = std::chrono::milliseconds(clock.elapsed());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = QString::fromUtf8(process.readAllStandardError());
    QFile peak(peakFile);
    if (peak.open(QIODevice::ReadOnly))
        run.peakKiB = peak.readAll().trimmed().toLong();
    return run;
}

/// The table of a command that asks `requests` times and whose body limit is `limitMiB`: the
/// hostile listener, options of the command, the message it must end with, by when (beyond
/// kLimitMargin) and how much more memory than against a sound peer it may take. Rows for a
/// body without end (chunked and without length) and for a peer that keeps silent.
void addFloodAndSilenceRows(const QString &peer, int limitMiB, int requests)
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::chrono::milliseconds>("ends");
    QTest::addColumn<long>("extraKiB");

    // A failed request frees its body before the next begins. While a body grows towards the
    // limit, the old and the new buffer stand side by side for a moment, and the allocator
    // keeps some of what was freed: twice the limit and some slack.
    const long bound = (2L * limitMiB + 8) * 1024;
    const QString tooLarge =
        u"%1 sendet eine Antwort größer als %2 MiB; abgebrochen."_s.arg(peer).arg(limitMiB);
    QTest::newRow("endless chunked body")
        << u"chunked"_s << QStringList() << tooLarge << std::chrono::milliseconds(0) << bound;
    QTest::newRow("endless page") << u"endless"_s << QStringList() << tooLarge
                                  << std::chrono::milliseconds(0) << bound;
    QTest::newRow("silent") << u"silent"_s << QStringList{u"--timeout"_s, u"2"_s}
                            << u"%1 antwortet nicht innerhalb von 2 s; abgebrochen."_s.arg(peer)
                            << std::chrono::milliseconds(requests * 2s) << 4096L;
}

} // namespace

/// telquist-cli as a process against hostile peers: `dial` against a router that floods, keeps
/// silent or asks for Basic, `reverse-lookup` against a page that never ends or never comes.
/// Each ends within its limits, its peak memory stays within the body limit over what the same
/// command needs against a sound peer, and it prints the German reason.
class TestCliHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void dialEnds_data();
    void dialEnds();
    void reverseLookupEnds_data();
    void reverseLookupEnds();

private:
    QStringList dialArguments(const QString &listener, const QStringList &options = {}) const;
    void pointLookupAt(const QString &listener);

    QTemporaryDir m_root;
    HostileServer m_server;
    int m_closedPort = 0;
    long m_dialBaselineKiB = 0;
    long m_lookupBaselineKiB = 0;
};

void TestCliHostile::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The command line must not see settings of this machine's user.
    qputenv("TELQUIST_DATA_ROOT", m_root.filePath(u"data"_s).toLocal8Bit());
    qputenv("TELQUIST_TEMP_ROOT", m_root.filePath(u"temp"_s).toLocal8Bit());
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    m_closedPort = closed.serverPort();
    closed.close();

    QJsonArray listeners;
    for (const char *behaviour : {"chunked", "endless", "silent", "basic", "router"}) {
        const QString name = QString::fromLatin1(behaviour);
        listeners.append(QJsonObject{{u"name"_s, name}, {u"behaviour"_s, name}});
    }
    const QString error = m_server.start(listeners);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The same commands against a sound peer: what they need anyway.
    const CliRun dial = runMeasured(dialArguments(u"router"_s), m_root.path());
    QVERIFY2(dial.exitCode == 0, qPrintable(dial.err));
    m_dialBaselineKiB = dial.peakKiB;
    pointLookupAt(u"router"_s);
    const CliRun lookup = runMeasured({u"reverse-lookup"_s, u"0301234567"_s}, m_root.path());
    QVERIFY2(lookup.err.startsWith(u"Kein Treffer"_s), qPrintable(lookup.err));
    m_lookupBaselineKiB = lookup.peakKiB;
    qInfo("sound peers: dial %ld KiB, reverse-lookup %ld KiB", m_dialBaselineKiB,
          m_lookupBaselineKiB);
    QVERIFY(m_dialBaselineKiB > 0 && m_lookupBaselineKiB > 0);
}

void TestCliHostile::init()
{
    m_server.clear();
}

QStringList TestCliHostile::dialArguments(const QString &listener, const QStringList &options) const
{
    return QStringList{u"dial"_s} + options +
           QStringList{u"--host"_s,         u"127.0.0.1"_s,
                       u"--port"_s,         QString::number(m_server.port(listener)),
                       u"--user"_s,         u"telquist"_s,
                       u"--password"_s,     kHostilePassword,
                       u"--monitor-port"_s, QString::number(m_closedPort),
                       u"0301234567"_s};
}

void TestCliHostile::pointLookupAt(const QString &listener)
{
    writeLoopbackLookup(DataFolder(), m_server.url(listener, u"/suche/[Number]"_s));
}

void TestCliHostile::dialEnds_data()
{
    // A dial asks three times: security port, hang-up, dial.
    addFloodAndSilenceRows(u"Die Fritz!Box"_s, 16, 3);
    QTest::newRow("Basic challenge")
        << u"basic"_s << QStringList()
        << u"Die Fritz!Box verlangt eine unsichere Anmeldung (Basic); das Kennwort wird nicht "
           u"gesendet."_s
        << std::chrono::milliseconds(0) << 4096L;
}

void TestCliHostile::dialEnds()
{
    QFETCH(QString, listener);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QFETCH(std::chrono::milliseconds, ends);
    QFETCH(long, extraKiB);

    const CliRun run = runMeasured(dialArguments(listener, options), m_root.path());
    qInfo("ended after %lld ms, peak %ld KiB (%+ld KiB)", qlonglong(run.took.count()), run.peakKiB,
          run.peakKiB - m_dialBaselineKiB);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(u"Fehler:\r\nTDialNumberFritzBoxDataObj:\r\n"_s + message + u'\n'),
             qPrintable(run.err));
    QVERIFY(run.took <= ends + kLimitMargin);
    QVERIFY2(!kPeakMeansHeld || run.peakKiB - m_dialBaselineKiB <= extraKiB,
             qPrintable(u"%1 KiB over the sound dial"_s.arg(run.peakKiB - m_dialBaselineKiB)));
    const QStringList heads = m_server.allHeads();
    QCOMPARE(heads.size(), 3);
    QVERIFY(carriesNoPassword(heads));
    QCOMPARE(m_server.trapConnections(), 0);
}

void TestCliHostile::reverseLookupEnds_data()
{
    addFloodAndSilenceRows(u"Der Server der Rückwärtssuche"_s, 4, 1);
}

void TestCliHostile::reverseLookupEnds()
{
    QFETCH(QString, listener);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QFETCH(std::chrono::milliseconds, ends);
    QFETCH(long, extraKiB);

    pointLookupAt(listener);
    const CliRun run =
        runMeasured(QStringList{u"reverse-lookup"_s, u"0301234567"_s} + options, m_root.path());
    qInfo("ended after %lld ms, peak %ld KiB (%+ld KiB)", qlonglong(run.took.count()), run.peakKiB,
          run.peakKiB - m_lookupBaselineKiB);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, u"Die Rückwärtssuche ist fehlgeschlagen (Status -1): "_s + message + u'\n');
    QVERIFY(run.took <= ends + kLimitMargin);
    QVERIFY2(!kPeakMeansHeld || run.peakKiB - m_lookupBaselineKiB <= extraKiB,
             qPrintable(u"%1 KiB over the sound look-up"_s.arg(run.peakKiB - m_lookupBaselineKiB)));
    QCOMPARE(m_server.heads(listener).size(), 1);
}

QTEST_GUILESS_MAIN(TestCliHostile)
#include "tst_cli_hostile.moc"
