// `telquist-cli monitor --identify` is asked to end (Ctrl+C, or the system's end request) while
// a call is being identified: it stops listening, waits for the running job and ends cleanly.
#include "device_harness.h"
#include "support/fritzsim.h"
#include "support/loopback_lookup.h"
#include "support/page_server.h"

#include "settings/data_folder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;

namespace {

// Upper bound in milliseconds for each start, wait and end check below.
constexpr int kWait = 30000;
// Holds back the reverse-lookup answer, so the identification is still running when the signal
// arrives.
constexpr int kPageDelayMs = 1500;

} // namespace

// Starts telquist-cli monitor --identify against FritzSim, lets a call start a slow reverse
// lookup, then signals the process and checks how it ends.
class TestCliMonitor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endRequestWithACallInFlight_data();
    void endRequestWithACallInFlight();
};

void TestCliMonitor::endRequestWithACallInFlight_data()
{
    // The signal is kept as an int, so SIGINT and SIGTERM fit one column.
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("end request") << int(SIGTERM);
}

void TestCliMonitor::endRequestWithACallInFlight()
{
    QFETCH(int, signal);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Set before the process starts, so the command line inherits them and uses only this test's
    // temporary folders.
    qputenv("TELQUIST_DATA_ROOT", root.filePath(u"data"_s).toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", root.filePath(u"temp"_s).toUtf8());
    FritzSim sim;
    const QString error = sim.start(deviceScenario());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    PageServer pages;
    const quint16 port = pages.start();
    // Answers after kPageDelayMs with a page holding "Kein Treffer".
    pages.setPage("/slow", 200, "<html><body>Kein Treffer</body></html>", kPageDelayMs);
    // [Number] in the lookup address is where the caller's number goes.
    writeLoopbackLookup(DataFolder(), u"http://127.0.0.1:%1/slow?nr=[Number]"_s.arg(port));

    QProcess cli;
    cli.start(QStringLiteral(TELQUIST_CLI_PATH),
              {u"monitor"_s, u"--identify"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
               QString::number(sim.ports().tr064), u"--user"_s, kRouterUser, u"--password"_s,
               kRouterPassword, u"--monitor-port"_s, QString::number(sim.ports().monitor)});
    QVERIFY(cli.waitForStarted(kWait));
    // The ring must wait until the simulator counts the command line's monitor connection; a call
    // announced earlier would not be heard.
    QTRY_COMPARE_WITH_TIMEOUT(sim.monitorClients(1), 1, kWait);
    QVERIFY(sim.command(u"/call"_s, ring(1, u"0221 98765"_s, u"4711"_s)));
    // The identification now waits for the reverse-lookup page.
    QTRY_COMPARE_WITH_TIMEOUT(pages.heads().size(), 1, kWait);

    ::kill(pid_t(cli.processId()), signal);
    // The process must end on its own within kWait after the signal.
    QVERIFY2(cli.waitForFinished(kWait), "telquist-cli did not end");
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // Both rows expect 130, whichever of the two signals was sent.
    QVERIFY2(cli.exitCode() == 130, qPrintable(u"exit code %1: %2"_s.arg(cli.exitCode()).arg(err)));
    QVERIFY2(err.contains(u"Verbunden mit 127.0.0.1:"_s), qPrintable(err));
    // Sanitizer reports would show up on stderr even when the exit code is right.
    QVERIFY2(!err.contains(u"Sanitizer"_s) && !err.contains(u"runtime error"_s), qPrintable(err));
    // Ended: the router sees no listener any more.
    QTRY_VERIFY_WITH_TIMEOUT(sim.monitorIdle(), kWait);
}

QTEST_GUILESS_MAIN(TestCliMonitor)
#include "tst_cli_monitor.moc"
