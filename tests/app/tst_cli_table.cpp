/*
 * Tests the table subcommand of the CLI end to end. write takes a JSON description of fields and
 * records and produces a structure file and a data file; dump reads both back as JSON. The
 * round-trip test writes kTable, dumps it and writes the dump again, expecting identical data
 * bytes and a fixed quoted, CRLF-separated structure file. The failure tests check that rejected
 * input leaves existing files and the directory untouched, that broken data files are reported
 * with their file name, and that wrong argument counts exit with 2.
 */
#include "cli_runner.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failing QVERIFY here returns only from this helper, but the failure is still recorded for the
// running test.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every field kind the office suite may send, with empty values and non-ASCII texts.
const QByteArray kTable = R"({"fields":[
    {"name":"ID","type":3,"size":0},{"name":"Name","type":1,"size":100},
    {"name":"Klein","type":2,"size":0},{"name":"Wort","type":4,"size":0},
    {"name":"Aktiv","type":5,"size":0},{"name":"Betrag","type":6,"size":0},
    {"name":"Geld","type":7,"size":0},{"name":"DATE","type":11,"size":0},
    {"name":"Notiz","type":16,"size":1},{"name":"Gross","type":25,"size":0}],
  "records":[
    {"ID":7,"Name":"Essen","Klein":-129,"Wort":65535,"Aktiv":true,"Betrag":0.1,
     "Geld":12.3456,"DATE":45292.5,"Notiz":"Zeile 1\r\nZeile 2","Gross":9007199254740993},
    {"ID":-2147483648,"Name":"Köln – Ehrenfeld 日本","Klein":null,"Wort":0,"Aktiv":false,
     "Betrag":-1e300,"Geld":null,"DATE":null,"Notiz":"","Gross":-9223372036854775807}]})";

} // namespace

class tst_CliTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Writes kTable, dumps it, checks both content and field order, then writes the dump again to
    // prove that dump and write are exact inverses.
    void writeThenDumpGivesTheSameTable()
    {
        QTemporaryDir dir;
        const QString structure = dir.filePath(u"t.struct"_s);
        const QString data = dir.filePath(u"t.file"_s);
        // The second argument of runCli carries the JSON that write consumes.
        const CliResult written = runCli({u"table"_s, u"write"_s, structure, data}, kTable);
        QCOMPARE(written.exitCode, 0);
        // kTable holds two records, and write reports that count on stderr.
        QVERIFY(written.err.contains(u"2 Datensätze"_s));

        const CliResult dumped = runCli({u"table"_s, u"dump"_s, structure, data});
        QCOMPARE(dumped.exitCode, 0);
        // Comparing parsed documents ignores key order and whitespace. The next check covers order
        // separately.
        QCOMPARE(QJsonDocument::fromJson(dumped.out.toUtf8()), QJsonDocument::fromJson(kTable));
        // Records keep the field order of the table, not the alphabetical order of JSON objects.
        QVERIFY(dumped.out.contains(u"{\"ID\":7,\"Name\":\"Essen\",\"Klein\":-129"_s));

        // What was dumped writes back to the very same bytes.
        const QByteArray before = fileBytes(data);
        // Writing the dumped text must reproduce the data file byte for byte, so dump must keep
        // enough digits for every value.
        QCOMPARE(runCli({u"table"_s, u"write"_s, structure, data}, dumped.out.toUtf8()).exitCode,
                 0);
        QCOMPARE(fileBytes(data), before);
        // The structure file has one CRLF-terminated line per field in table order, with name,
        // type and size each quoted.
        QCOMPARE(
            fileBytes(structure),
            QByteArray("\"ID\",\"3\",\"0\"\r\n\"Name\",\"1\",\"100\"\r\n\"Klein\",\"2\",\"0\"\r\n"
                       "\"Wort\",\"4\",\"0\"\r\n\"Aktiv\",\"5\",\"0\"\r\n\"Betrag\",\"6\",\"0\"\r\n"
                       "\"Geld\",\"7\",\"0\"\r\n\"DATE\",\"11\",\"0\"\r\n\"Notiz\",\"16\",\"1\"\r\n"
                       "\"Gross\",\"25\",\"0\"\r\n"));
    }

    // Each row is input that write must refuse. The message is matched as a substring.
    void badInputLeavesTheTableAlone_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("{\"fields\": [") << u"Ungültiges JSON"_s;
        QTest::newRow("no fields") << QByteArray("{\"records\":[]}") << u"\"fields\" fehlt"_s;
        QTest::newRow("unknown type")
            << QByteArray(R"({"fields":[{"name":"X","type":22,"size":0}]})")
            << u"Typ für Feld 'X' ist unbekannt"_s;
        // Records are counted from 1, so the unknown field Nr in the second record is reported as
        // Datensatz 2.
        QTest::newRow("unknown field in a record")
            << QByteArray(R"({"fields":[{"name":"ID","type":3}],"records":[{"ID":1},{"Nr":2}]})")
            << u"Datensatz 2: Das Feld 'Nr' wurde nicht gefunden"_s;
        QTest::newRow("text in an integer field")
            << QByteArray(R"({"fields":[{"name":"ID","type":3}],"records":[{"ID":"sieben"}]})")
            << u"Datensatz 1, Feld 'ID': 'sieben' ist kein gültiger Integerwert"_s;
        // The test expects 40000 to be refused for a type 2 field. Only the record and field
        // prefix of the message is checked.
        QTest::newRow("integer out of range")
            << QByteArray(R"({"fields":[{"name":"K","type":2}],"records":[{"K":40000}]})")
            << u"Datensatz 1, Feld 'K'"_s;
        QTest::newRow("array as a value")
            << QByteArray(R"({"fields":[{"name":"N","type":1,"size":9}],"records":[{"N":[1]}]})")
            << u"Objekte und Listen"_s;
    }

    // A valid table is written first so that there are files to protect. After the refused write
    // both files must be byte-identical, and the directory must still hold exactly two files, so
    // no leftover temporary or partial file is allowed.
    void badInputLeavesTheTableAlone()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString structure = dir.filePath(u"t.struct"_s);
        const QString data = dir.filePath(u"t.file"_s);
        QCOMPARE(runCli({u"table"_s, u"write"_s, structure, data}, kTable).exitCode, 0);
        const QByteArray structureBefore = fileBytes(structure);
        const QByteArray dataBefore = fileBytes(data);

        const CliResult result = runCli({u"table"_s, u"write"_s, structure, data}, input);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QCOMPARE(fileBytes(structure), structureBefore);
        QCOMPARE(fileBytes(data), dataBefore);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // Both rows feed dump a data file that cannot be read. The message must start with the data
    // file name as given on the command line.
    void dumpReportsBrokenFiles_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("message");
        QTest::newRow("truncated")
            << QByteArray("TPF0\x01\x01\x02\x00\x08\x02", 10) << u"t.file: SReadError"_s;
        QTest::newRow("wrong signature") << QByteArray("TPFX\x01\x00", 6)
                                         << u"t.file: TXReader.EReadError: SInvalidImage At 6"_s;
    }

    void dumpReportsBrokenFiles()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // A one-field structure file in the same quoted CSV form that write produces.
        writeBytes(dir.filePath(u"t.struct"_s), "\"ID\",\"3\",\"0\"\r\n");
        writeBytes(dir.filePath(u"t.file"_s), data);
        // Running inside the temporary directory with relative names keeps the expected "t.file:"
        // prefix independent of the temporary path.
        const CliResult result =
            runCli({u"table"_s, u"dump"_s, u"t.struct"_s, u"t.file"_s}, {}, dir.path());
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    }

    // Missing files exit with 1 and name the structure file. Giving only one path is a usage error
    // with exit code 2.
    void missingFilesAndBadUsage()
    {
        QTemporaryDir dir;
        const CliResult missing = runCli(
            {u"table"_s, u"dump"_s, dir.filePath(u"no.struct"_s), dir.filePath(u"no.file"_s)});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.err.contains(u"Die Strukturdatei"_s));
        QVERIFY(missing.err.contains(u"gibt es nicht"_s));

        const CliResult usage = runCli({u"table"_s, u"dump"_s, u"only-one"_s});
        QCOMPARE(usage.exitCode, 2);
        QVERIFY(usage.err.contains(u"STRUKTURDATEI und DATENDATEI"_s));
    }
};

QTEST_GUILESS_MAIN(tst_CliTable)
#include "tst_cli_table.moc"
