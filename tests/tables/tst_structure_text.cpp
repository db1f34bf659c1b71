/*
 * Checks the text form of a table structure, which has one CRLF-ended line per field holding its
 * name, type and size. WriteStructure quotes every item, doubles embedded quotes and writes only
 * the low 16 bits of the size. ReadStructure also accepts unquoted items and a missing final line
 * end, and turns an exact "ID" field of type 14 with no usable size into type 3. TVirtualDataSet
 * is then checked to open such text, to refuse unknown field types unless told not to open, and to
 * save and reload the structure as a Windows-1252 file.
 */
#include "tables/structure_text.h"

#include "table_support.h"

#include "base/win1252.h"
#include "tables/virtual_data_set.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using namespace telquist::test;

// Lets QList<TFieldDef> serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(QList<telquist::TFieldDef>)

namespace {

TFieldDef def(const QString &name, int type, int size)
{
    // Builds the definition in TFieldDef's own member order: name, type, size.
    return TFieldDef{name, type, size};
}

} // namespace

namespace QTest {
// Gives QCOMPARE a readable field list on failure, such as [ID|3|0] [Name|1|100]; QTest frees the
// returned string, which qstrdup allocates with new[].
template <>
char *toString(const QList<telquist::TFieldDef> &fields)
{
    QStringList parts;
    for (const TFieldDef &field : fields) {
        parts.append(QStringLiteral("[%1|%2|%3]").arg(field.Name).arg(field.Type).arg(field.Size));
    }
    return qstrdup(parts.join(u' ').toUtf8().constData());
}
} // namespace QTest

class TestStructureText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesAndReadsBack_data();
    void writesAndReadsBack();
    void reads_data();
    void reads();
    void unknownTypeRefusesToOpen_data();
    void unknownTypeRefusesToOpen();
    void structureFileRoundTrip();
};

void TestStructureText::writesAndReadsBack_data()
{
    QTest::addColumn<QList<TFieldDef>>("fields");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<TFieldDef>>("readBack");

    // The same list is written and also expected back, so these rows require write and read to be
    // exact inverses.
    const QList<TFieldDef> table = {
        def(QStringLiteral("ID"), 3, 0), def(QStringLiteral("Name"), 1, 100),
        def(QStringLiteral("Numbers"), 15, 1), def(QStringLiteral("MSGSUBJECT"), 16, 1),
        def(QStringLiteral("DATE"), 11, 0)};
    QTest::newRow("call log fields")
        << table
        << QStringLiteral(
               "\"ID\",\"3\",\"0\"\r\n\"Name\",\"1\",\"100\"\r\n\"Numbers\",\"15\",\"1\"\r\n"
               "\"MSGSUBJECT\",\"16\",\"1\"\r\n\"DATE\",\"11\",\"0\"\r\n")
        << table;

    // Covers quoting: a comma stays inside the quotes, and each embedded quote is written twice,
    // so Sagt "Hallo" becomes "Sagt ""Hallo""".
    const QList<TFieldDef> awkward = {def(QStringLiteral("Ort, PLZ"), 1, 40),
                                      def(QStringLiteral("Sagt \"Hallo\""), 1, 20),
                                      def(QStringLiteral("Straße"), 1, 60)};
    QTest::newRow("comma, quotes and umlaut in names")
        << awkward
        << QStringLiteral("\"Ort, PLZ\",\"1\",\"40\"\r\n\"Sagt \"\"Hallo\"\"\",\"1\",\"20\"\r\n"
                          "\"Straße\",\"1\",\"60\"\r\n")
        << awkward;

    // Sizes are cut to 16 bits when written: 65536 + 100 gives 100 and 70000 gives 70000 - 65536 =
    // 4464, so reading back yields the cut sizes, not the originals.
    QTest::newRow("size written as its low 16 bits")
        << QList<TFieldDef>{def(QStringLiteral("Memo"), 16, 65536 + 100),
                            def(QStringLiteral("Big"), 1, 70000)}
        << QStringLiteral("\"Memo\",\"16\",\"100\"\r\n\"Big\",\"1\",\"4464\"\r\n")
        << QList<TFieldDef>{def(QStringLiteral("Memo"), 16, 100),
                            def(QStringLiteral("Big"), 1, 4464)};

    // An empty list writes an empty string, and an empty string reads back as no fields.
    QTest::newRow("no fields") << QList<TFieldDef>{} << QString() << QList<TFieldDef>{};
}

void TestStructureText::writesAndReadsBack()
{
    QFETCH(QList<TFieldDef>, fields);
    QFETCH(QString, text);
    QFETCH(QList<TFieldDef>, readBack);
    QCOMPARE(WriteStructure(fields), text);
    QCOMPARE(ReadStructure(text), readBack);
}

void TestStructureText::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<TFieldDef>>("fields");
    QTest::addColumn<QString>("writtenBack");

    // Only the exact name ID with type 14 and size 0 becomes type 3, and the written-back text
    // shows the change is kept.
    QTest::newRow("ID with size 0 becomes an integer")
        << QStringLiteral("\"ID\",\"14\",\"0\"\r\n")
        << QList<TFieldDef>{def(QStringLiteral("ID"), 3, 0)}
        << QStringLiteral("\"ID\",\"3\",\"0\"\r\n");
    QTest::newRow("ID with a size keeps its type")
        << QStringLiteral("\"ID\",\"14\",\"7\"\r\n")
        << QList<TFieldDef>{def(QStringLiteral("ID"), 14, 7)}
        << QStringLiteral("\"ID\",\"14\",\"7\"\r\n");
    // A size that is not a number reads as 0, so this line is rewritten just like the size-0 case.
    QTest::newRow("ID whose size is no number reads size 0")
        << QStringLiteral("\"ID\",\"14\",\"x\"\r\n")
        << QList<TFieldDef>{def(QStringLiteral("ID"), 3, 0)}
        << QStringLiteral("\"ID\",\"3\",\"0\"\r\n");
    // The ID match is case-sensitive: lower-case id keeps type 14.
    QTest::newRow("lower-case id is an ordinary name")
        << QStringLiteral("\"id\",\"14\",\"0\"\r\n")
        << QList<TFieldDef>{def(QStringLiteral("id"), 14, 0)}
        << QStringLiteral("\"id\",\"14\",\"0\"\r\n");
    QTest::newRow("without the last line end")
        << QStringLiteral("\"Name\",\"1\",\"100\"\r\n\"DATE\",\"11\",\"0\"")
        << QList<TFieldDef>{def(QStringLiteral("Name"), 1, 100), def(QStringLiteral("DATE"), 11, 0)}
        << QStringLiteral("\"Name\",\"1\",\"100\"\r\n\"DATE\",\"11\",\"0\"\r\n");
    // Unquoted items are read as they stand and are written back quoted.
    QTest::newRow("unquoted items taken unchanged")
        << QStringLiteral("Name,1,100\r\nNumbers,15,1\r\n")
        << QList<TFieldDef>{def(QStringLiteral("Name"), 1, 100),
                            def(QStringLiteral("Numbers"), 15, 1)}
        << QStringLiteral("\"Name\",\"1\",\"100\"\r\n\"Numbers\",\"15\",\"1\"\r\n");
    QTest::newRow("quoted comma and doubled quote")
        << QStringLiteral("\"Ort, \"\"alt\"\"\",\"1\",\"30\"\r\n")
        << QList<TFieldDef>{def(QStringLiteral("Ort, \"alt\""), 1, 30)}
        << QStringLiteral("\"Ort, \"\"alt\"\"\",\"1\",\"30\"\r\n");
}

void TestStructureText::reads()
{
    QFETCH(QString, text);
    QFETCH(QList<TFieldDef>, fields);
    QFETCH(QString, writtenBack);
    QCOMPARE(ReadStructure(text), fields);

    // Beyond parsing, the text must open a table whose definitions match and whose StructureText
    // is the normalised, fully quoted form.
    TVirtualDataSet table;
    table.OpenStructureText(text);
    QVERIFY(table.Active());
    QCOMPARE(table.FieldDefs(), fields);
    QCOMPARE(table.StructureText(), writtenBack);
}

void TestStructureText::unknownTypeRefusesToOpen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<TFieldDef>>("fields");
    // A type that is not a whole number reads as 0, and so does 12abc, so trailing letters are not
    // ignored.
    QTest::newRow("type is no number")
        << QStringLiteral("\"Name\",\"1\",\"10\"\r\n\"Wert\",\"abc\",\"0\"\r\n")
        << QList<TFieldDef>{def(QStringLiteral("Name"), 1, 10), def(QStringLiteral("Wert"), 0, 0)};
    QTest::newRow("number with trailing letters")
        << QStringLiteral("\"Wert\",\"12abc\",\"5\"\r\n")
        << QList<TFieldDef>{def(QStringLiteral("Wert"), 0, 5)};
    // ReadStructure keeps numeric types it has no use for as read; only OpenStructureText refuses
    // them.
    QTest::newRow("type 22") << QStringLiteral("\"Wert\",\"22\",\"0\"\r\n")
                             << QList<TFieldDef>{def(QStringLiteral("Wert"), 22, 0)};
    QTest::newRow("type 27") << QStringLiteral("\"Wert\",\"27\",\"0\"\r\n")
                             << QList<TFieldDef>{def(QStringLiteral("Wert"), 27, 0)};
}

void TestStructureText::unknownTypeRefusesToOpen()
{
    QFETCH(QString, text);
    QFETCH(QList<TFieldDef>, fields);
    QCOMPARE(ReadStructure(text), fields);

    TVirtualDataSet table;
    // The refused field is named in the message; in the first row the earlier Name field of type 1
    // passes.
    QCOMPARE(errorOf([&] { table.OpenStructureText(text); }),
             QStringLiteral("Typ für Feld 'Wert' ist unbekannt"));
    QVERIFY(!table.Active());
    // Asked not to open, the structure is taken without complaint.
    table.OpenStructureText(text, false);
    // Passing false takes the definitions, unknown type included, but leaves the table inactive.
    QVERIFY(!table.Active());
    QCOMPARE(table.FieldDefs(), fields);
}

void TestStructureText::structureFileRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The ß makes the byte comparison depend on the encoding, since Windows-1252 stores it in one
    // byte where UTF-8 needs two.
    const QString text = QStringLiteral("\"ID\",\"3\",\"0\"\r\n\"Straße\",\"1\",\"60\"\r\n");
    TVirtualDataSet table;
    table.OpenStructureText(text);

    // The office suite reads the file as Windows-1252 text; the folder is created on the way.
    const QString path = dir.filePath(QStringLiteral("new/folder/adressen.struct"));
    QVERIFY(table.SaveStructureFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds exactly the structure text in that encoding, with nothing added.
    QCOMPARE(file.readAll(), toWindows1252(text));

    TVirtualDataSet again;
    // Reading the saved file back must give the same definitions.
    again.OpenStructureFile(path);
    QVERIFY(again.Active());
    QCOMPARE(again.FieldDefs(), table.FieldDefs());

    // A missing structure file gives a table without fields.
    TVirtualDataSet missing;
    missing.OpenStructureFile(dir.filePath(QStringLiteral("missing.struct")));
    QCOMPARE(missing.FieldCount(), 0);
}

QTEST_GUILESS_MAIN(TestStructureText)
#include "tst_structure_text.moc"
