// telquist-cli lines and lines watch on a scripted telephony service.

#include "cli_runner.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Tests the lines command of the CLI. Every control file goes into one temporary directory that
// lives as long as the test object, so files from different test functions never share a name.
class TestCliLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without a valid directory every controlFile call would return a path inside a missing
    // folder, so later failures would only be confusing.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void listsTheLines();
    void watchPrintsOfferedCalls();
    void refusals_data();
    void refusals();

private:
    // Writes content to a new numbered file and returns its path. If the open fails or the write
    // is short, it returns an empty string, so the CLI then gets an empty path and reports it.
    QString controlFile(const QByteArray &content)
    {
        // Pre-increment makes the first file control-1.txt and the second control-2.txt, so no
        // name repeats within one test object.
        const QString path = m_dir.filePath(u"control-%1.txt"_s.arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return path;
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestCliLines::listsTheLines()
{
    // The test expects comment lines and blank lines to be ignored, each "line" entry to keep the
    // spaces in its name, and the names to come out in file order, one per line.
    const QString path = controlFile("# Vorführung\nline Büro Modem\n\nline Annas Handy\n");
    const CliResult result = runCli({u"lines"_s, u"--script"_s, path});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, u"Büro Modem\nAnnas Handy\n"_s);

    // Having no line to offer is not an error: the exit code stays 0 and stdout stays empty, and
    // only stderr carries the notice.
    const CliResult none = runCli({u"lines"_s, u"--script"_s, controlFile("# leer\n")});
    QCOMPARE(none.exitCode, 0);
    QVERIFY(none.out.isEmpty());
    QCOMPARE(none.err, u"Kein Telefoniedienst bietet eine Leitung an.\n"_s);
}

void TestCliLines::watchPrintsOfferedCalls()
{
    const QString path = controlFile("line Büro Modem\nline Handy\nring 0301 4711 Büro Modem\n");
    QProcess watch;
    // The binary is started directly because the control file must be appended to while the watch
    // runs. The line name is passed as the two words Büro and Modem, and the expected output shows
    // them joined into one name. --count 2 ends the watch after two calls.
    watch.start(QStringLiteral(TELQUIST_CLI_PATH),
                {u"lines"_s, u"watch"_s, u"--script"_s, path, u"--count"_s, u"2"_s, u"--for"_s,
                 u"60"_s, u"Büro"_s, u"Modem"_s});
    QVERIFY(watch.waitForStarted());
    QByteArray said;
    // Standard error is collected until the waiting message appears, for up to 30 s. Appending
    // only after that point puts the new ring lines after the watch has started listening.
    QTRY_VERIFY_WITH_TIMEOUT((said += watch.readAllStandardError()).contains("Warte auf Anrufe"),
                             30000);

    // The call already in the file rang before anyone listened; the appended ones are heard,
    // those on the other line not.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    // Of these three rings, the Handy one is on another line and is not printed. The "-"
    // placeholders come out as empty caller and called. That leaves exactly two matching calls,
    // which satisfies --count 2 and lets the process exit.
    file.write("ring 0221123456 4711 Büro Modem\nring 040 4712 Handy\nring - - Büro Modem\n");
    file.close();
    QVERIFY(watch.waitForFinished(30000));
    QCOMPARE(watch.exitCode(), 0);
    // Each call is one JSON object per line. The ring for 0301 was already in the file before the
    // watch started, so it is absent.
    QCOMPARE(QString::fromUtf8(watch.readAllStandardOutput()),
             u"{\"line\":\"Büro Modem\",\"caller\":\"0221123456\",\"callerName\":\"\","
             u"\"called\":\"4711\"}\n"
             u"{\"line\":\"Büro Modem\",\"caller\":\"\",\"callerName\":\"\",\"called\":\"\"}\n"_s);
}

// The %control and %missing placeholders are replaced in refusals with real paths inside the test
// directory. Usage errors expect exit code 2 and a missing control file expects 1. The message is
// only matched as a substring.
void TestCliLines::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("watch without a name")
        << QStringList{u"lines"_s, u"watch"_s, u"--script"_s, u"%control"_s} << 2
        << u"Erwartet wird der NAME einer Leitung."_s;
    QTest::newRow("missing control file")
        << QStringList{u"lines"_s, u"--script"_s, u"%missing"_s} << 1 << u"Die Steuerdatei"_s;
    QTest::newRow("unexpected argument")
        << QStringList{u"lines"_s, u"--script"_s, u"%control"_s, u"extra"_s} << 2
        << u"Unerwartete Argumente: extra"_s;
}

void TestCliLines::refusals()
{
    QFETCH(QStringList, arguments);
    const QString control = controlFile("line Handy\n");
    // replaceInStrings replaces inside every argument, so a placeholder is swapped wherever it
    // appears.
    arguments.replaceInStrings(u"%control"_s, control);
    // fehlt.txt is never written, so this path always names a missing file.
    arguments.replaceInStrings(u"%missing"_s, m_dir.filePath(u"fehlt.txt"_s));
    const CliResult result = runCli(arguments);
    QTEST(result.exitCode, "exitCode");
    QFETCH(QString, message);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // A refused command must print nothing on stdout.
    QVERIFY(result.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCliLines)
#include "tst_cli_lines.moc"
