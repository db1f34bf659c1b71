/*
 * Tests telquist-cli end to end by starting it as a separate process through runCli. Table-driven
 * cases check cipher output, encode/decode round trips, the help text and error exits. A final
 * case renders the web page from a generated call log. Each case compares standard output,
 * standard error and the exit code, and failures must leave standard output empty.
 */
#include "cli_runner.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

class tst_Cli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected ciphertexts come from a separate implementation of the cipher.
    void commands_data()
    {
        // Each row holds the arguments and the exact standard output, including its trailing
        // newline.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("out");
        QTest::newRow("encode, default key")
            << QStringList{u"cipher"_s, u"encode"_s, u"geheim"_s} << u"183188245099210144\n"_s;
        QTest::newRow("decode, default key")
            << QStringList{u"cipher"_s, u"decode"_s, u"183188245099210144"_s} << u"geheim\n"_s;
        // UTF-8 arguments with umlauts and "€" must come back as the same text, so the decode row
        // uses the encode row's digits as its input.
        QTest::newRow("encode umlauts from UTF-8 arguments")
            << QStringList{u"cipher"_s, u"encode"_s, u"Passwörter € 2024!"_s}
            << u"128158072189038100144245188151174163075013252233181120\n"_s;
        QTest::newRow("decode to UTF-8 output")
            << QStringList{u"cipher"_s, u"decode"_s,
                           u"128158072189038100144245188151174163075013252233181120"_s}
            << u"Passwörter € 2024!\n"_s;
        // The separate "--key VALUE" form and the "--key=VALUE" form must behave alike, so the
        // decode row reverses the encode row.
        QTest::newRow("encode, key option")
            << QStringList{u"cipher"_s, u"encode"_s, u"--key"_s, u"52kq7361w"_s, u"smtp-pass"_s}
            << u"018029140151062050204083087\n"_s;
        QTest::newRow("decode, key option with equals sign")
            << QStringList{u"cipher"_s, u"decode"_s, u"--key=52kq7361w"_s,
                           u"018029140151062050204083087"_s}
            << u"smtp-pass\n"_s;
        // "--" ends option parsing, so "-x" is encoded as text instead of being rejected as an
        // unknown option.
        QTest::newRow("text that looks like an option")
            << QStringList{u"cipher"_s, u"encode"_s, u"--"_s, u"-x"_s} << u"253086\n"_s;
        // The expected line is joined with the TELQUIST_VERSION macro at compile time.
        QTest::newRow("version") << QStringList{u"--version"_s}
                                 << u"telquist-cli " TELQUIST_VERSION "\n"_s;
    }

    void commands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        const CliResult result = runCli(arguments);
        // Standard error is compared first, so a failing run reports the program's own message
        // rather than only a wrong exit code.
        QCOMPARE(result.err, QString());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, out);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QStringList>("keyOptions");
        QTest::addColumn<QString>("text");
        // The texts cover umlauts and "ß", a tab, a key with an umlaut and a one-character key, so
        // encoding and decoding must agree for each of them.
        QTest::newRow("default key") << QStringList() << u"Fritz!Box-Kennwort ÄÖÜ ß"_s;
        QTest::newRow("own key") << QStringList{u"--key"_s, u"Schlüssel"_s} << u"a b\tc"_s;
        QTest::newRow("own key, one character") << QStringList{u"--key=z"_s} << u"€"_s;
    }

    void roundTrip()
    {
        QFETCH(QStringList, keyOptions);
        QFETCH(QString, text);
        const CliResult encoded =
            runCli(QStringList{u"cipher"_s, u"encode"_s} + keyOptions + QStringList{text});
        QCOMPARE(encoded.exitCode, 0);
        QVERIFY(encoded.out.endsWith(u'\n'));
        const CliResult decoded = runCli(QStringList{u"cipher"_s, u"decode"_s} + keyOptions +
                                         QStringList{encoded.out.chopped(1)});
        QCOMPARE(decoded.exitCode, 0);
        QCOMPARE(decoded.out, text + u'\n');
    }

    void help()
    {
        const CliResult result = runCli({u"--help"_s});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.startsWith(u"Aufruf: telquist-cli BEFEHL"), qPrintable(result.out));
        // Most parts begin with a newline and two blanks, so each must start an indented line of
        // the help text.
        for (const QString &part :
             {u"\n  cipher encode [--key SCHLÜSSEL] TEXT\n"_s,
              u"\n  cipher decode [--key SCHLÜSSEL] ZIFFERN\n"_s, u"\n  --version "_s,
              u"\n  table dump STRUKTURDATEI DATENDATEI\n"_s,
              u"\n  dial [ROUTER-OPTIONEN] NUMMER\n"_s, u"--monitor-port PORT"_s})
            QVERIFY2(result.out.contains(part), qPrintable(part));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Exit code 2 marks usage errors such as a missing or unknown command, a wrong argument
        // count or a bad option. Exit code 1 marks input that parses but cannot be processed.
        QTest::newRow("no arguments") << QStringList() << 2 << u"Kein Befehl"_s;
        QTest::newRow("unknown command")
            << QStringList{u"wähle"_s, u"0301234"_s} << 2 << u"Unbekannter Befehl: wähle 0301234"_s;
        QTest::newRow("cipher without direction")
            << QStringList{u"cipher"_s} << 2 << u"Unbekannter Befehl"_s;
        QTest::newRow("encode without text")
            << QStringList{u"cipher"_s, u"encode"_s} << 2 << u"genau ein Argument TEXT"_s;
        QTest::newRow("decode with two arguments")
            << QStringList{u"cipher"_s, u"decode"_s, u"145"_s, u"145"_s} << 2
            << u"genau ein Argument ZIFFERN"_s;
        QTest::newRow("key option without key")
            << QStringList{u"cipher"_s, u"encode"_s, u"--key"_s} << 2 << u"fehlt der Schlüssel"_s;
        QTest::newRow("unknown option")
            << QStringList{u"cipher"_s, u"encode"_s, u"--schnell"_s, u"x"_s} << 2
            << u"Unbekannte Option: --schnell"_s;
        // "Ł" and "ź" have no Windows-1252 code, so the text cannot be encoded.
        QTest::newRow("text outside Windows-1252")
            << QStringList{u"cipher"_s, u"encode"_s, u"Łódź"_s} << 1
            << u"kann nicht verschlüsselt werden"_s;
        QTest::newRow("empty key") << QStringList{u"cipher"_s, u"encode"_s, u"--key="_s, u"x"_s}
                                   << 1 << u"leerer Schlüssel"_s;
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const CliResult result = runCli(arguments);
        QCOMPARE(result.exitCode, exitCode);
        // Every error message must start with the program's name.
        QVERIFY2(result.err.startsWith(u"telquist-cli: "), qPrintable(result.err));
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QCOMPARE(result.out, QString());
    }

    // The page written by "web render" from a call log of 22 calls, one an hour: with --calls
    // the 20 newest, newest first, each with its caller and the own number called; without it
    // the page has no calls.
    void webRenderCalls_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("calls");
        QTest::newRow("with --calls") << QStringList{u"--calls"_s} << 20;
        QTest::newRow("without --calls") << QStringList() << 0;
    }

    void webRenderCalls()
    {
        QFETCH(QStringList, options);
        QFETCH(int, calls);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The child process inherits these variables, which point the program's data and temp
        // roots into the temporary folder. They are removed after the render so later cases run
        // without them.
        qputenv("TELQUIST_DATA_ROOT", root.filePath(u"data"_s).toUtf8());
        qputenv("TELQUIST_TEMP_ROOT", root.filePath(u"temp"_s).toUtf8());
        const QString data = root.filePath(u"data/Dorvalis-ClientRoot/default/telquist/"_s);
        const QDateTime now = QDateTime::currentDateTime();
        // Call i is placed i hours and one minute before now. i = 0 is the newest call, one minute
        // old, and i = 21 is 21 h 1 min old. Older calls can fall into yesterday's date folder.
        for (int i = 21; i >= 0; --i) {
            const QDateTime when = now.addSecs(-3600 * i - 60);
            const QString folder = data + u"newcalls/"_s + when.toString(u"yyyy-MM-dd"_s);
            QVERIFY(QDir().mkpath(folder));
            // For i = 7 the number is "0221 1000007". Its tel link drops the blank and becomes
            // "02211000007", which is the form expected below.
            const QString number = u"0221 10000%1"_s.arg(i, 2, 10, QChar(u'0'));
            const QJsonObject record{{u"MSGUID"_s, u"call-%1"_s.arg(i)},
                                     {u"MSGSUBJECT"_s, u"Anruf von Kunde %1"_s.arg(i)},
                                     {u"MSGFROM"_s, number},
                                     {u"MSGACCOUNT"_s, u"0221 998877"_s},
                                     {u"XADRESS"_s, number},
                                     {u"ISODATE"_s, when.toString(u"yyyy-MM-ddTHH:mm:ss"_s)}};
            QFile file(folder + u"/call-%1.json"_s.arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
        }
        // The JSON files are written first, and the calllog merge command must succeed before the
        // page is rendered from the call log.
        QCOMPARE(runCli({u"calllog"_s, u"merge"_s}).exitCode, 0);

        const CliResult result = runCli(QStringList{u"web"_s, u"render"_s} + options);
        qunsetenv("TELQUIST_DATA_ROOT");
        qunsetenv("TELQUIST_TEMP_ROOT");
        QCOMPARE(result.err, QString());
        QCOMPARE(result.exitCode, 0);
        QFile page(data + u"DocRoot/index.html"_s);
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        QStringList shown;
        // Captures every tel link's target in page order, so both the order of the calls and their
        // count are checked.
        static const QRegularExpression link(u"href=\"tel:([^\"]*)\""_s);
        for (const QRegularExpressionMatch &match : link.globalMatch(html))
            shown << match.captured(1);
        QStringList expected;
        // Expects i = 0 to 19, the 20 newest calls, newest first, so calls 20 and 21 must be
        // missing. With calls = 0 the page must contain no tel link at all.
        for (int i = 0; i < calls; ++i)
            expected << u"022110000%1"_s.arg(i, 2, 10, QChar(u'0'));
        QCOMPARE(shown, expected);
        if (calls > 0) {
            // The caller text must appear as " Kunde 0 " with "Anruf von" removed from the
            // subject, followed by the own number taken from MSGACCOUNT.
            QVERIFY2(html.contains(u" Kunde 0 </b>an 0221 998877"_s), qPrintable(html));
            QVERIFY(!html.contains(u"Anruf von"_s));
        }
    }
};

QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
