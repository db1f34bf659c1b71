/*
 * Exercises TVirtualDataSet, an in-memory table driven by a record cursor. The tests cover
 * navigation with Bof, Eof and RecNo, editing through Append, Insert, Edit, Post, Cancel and
 * Delete, field lookup that ignores case, sorting, Locate, purging through a delete list, and
 * copying records or structure between tables. Records also come from binary streams, read by
 * TBinaryStreamFormat or by TFilterBinaryStreamFormat with a record cap and a per-record filter,
 * and go to files or devices. The file tests check that loading appends, that unreadable or
 * missing files load as empty, and that a failed save returns false and leaves the existing file
 * and folder untouched.
 */
#include "tables/virtual_data_set.h"

#include "table_support.h"

#include "tables/binary_stream_format.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace telquist;
using namespace telquist::test;

namespace {

// Two-field structure used by most tests: an integer ID and a 30-character Name.
const QString kPeople = QStringLiteral("\"ID\",\"3\",\"0\"\r\n\"Name\",\"1\",\"30\"\r\n");
// Adds Nr of type 14, which the tests expect to refuse writes except while loading or copying.
const QString kNumbered =
    QStringLiteral("\"ID\",\"3\",\"0\"\r\n\"Name\",\"1\",\"30\"\r\n\"Nr\",\"14\",\"0\"\r\n");

// (1, "a", 11), (2, "b", 12), (3, "c", 13) for kNumbered.
const char *const kNumberedRecords = "54 50 46 30 01"
                                     " 01 02 00 08 02 01 08 06 01 61 08 02 0B 00"
                                     " 01 02 00 08 02 02 08 06 01 62 08 02 0C 00"
                                     " 01 02 00 08 02 03 08 06 01 63 08 02 0D 00"
                                     " 00";

// Appends and posts one record per inner list, setting fields by position; fields past the end of
// a shorter list are left untouched.
void addRecords(TVirtualDataSet &table, const QList<QList<TFieldValue>> &records)
{
    for (const auto &record : records) {
        table.Append();
        for (int i = 0; i < int(record.size()); ++i)
            table.Fields(i).setValue(record.at(i));
        table.Post();
    }
}

// IDs count up from firstId, one per name, so names X and Y with firstId 8 get IDs 8 and 9.
void addPeople(TVirtualDataSet &table, const QStringList &names, int firstId = 1)
{
    for (const QString &name : names) {
        table.Append();
        table.FieldByName(u"ID").setAsInteger(firstId++);
        table.FieldByName(u"Name").setAsString(name);
        table.Post();
    }
}

// Inclusive range as strings, for comparing with column(); empty when first is greater than last.
QStringList ids(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out.append(QString::number(i));
    return out;
}

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Accepts `limit` bytes, then refuses every write.
class FailDevice final : public QIODevice
{
public:
    // Opens itself write-only at once, so it can be handed straight to a save.
    explicit FailDevice(qint64 limit)
        : m_limit(limit)
    {
        open(QIODevice::WriteOnly);
    }
    const QByteArray &written() const { return m_data; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Accepts a short write up to the remaining room and returns -1 once full; with limit 5, a
    // 16384-byte write stores 5 bytes and the next call fails.
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 room = m_limit - m_data.size();
        if (room <= 0)
            return -1;
        const qint64 n = std::min(size, room);
        m_data.append(data, n);
        return n;
    }

private:
    qint64 m_limit;
    QByteArray m_data;
};

} // namespace

class TestVirtualDataSet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cursorNavigation();
    void editingRecords();
    void fieldByNameIgnoresCase();
    void refusedWrites_data();
    void refusedWrites();
    void loadingTwiceDoublesRecords();
    void sortOnField_data();
    void sortOnField();
    void sortKeepsCurrent_data();
    void sortKeepsCurrent();
    void locate_data();
    void locate();
    void purgeDeleted_data();
    void purgeDeleted();
    void clearAndCopyStructure();
    void appendCopyOf();
    void appendAllFrom();
    void insertAllFrom();
    void filterReader_data();
    void filterReader();
    void maxRecordsLeavesRestUnread();
    void saveCreatesFolderAndReplacesFile();
    void unreadableFileLoadsEmptyAfterRetries();
    void saveOntoDirectoryFailsCleanly();
    void failedSaveKeepsOldFile();
    void failingDeviceReportsFailure_data();
    void failingDeviceReportsFailure();

private:
    // One scratch folder for all file tests, each of which uses its own subfolder name.
    QTemporaryDir m_dir;
};

void TestVirtualDataSet::cursorNavigation()
{
    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    // An open table without records sits at both ends at once.
    QVERIFY(table.Bof());
    QVERIFY(table.Eof());
    addPeople(table, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    QCOMPARE(table.RecordCount(), 3);

    table.First();
    QCOMPARE(table.RecNo(), 1);
    QVERIFY(table.Bof());
    QVERIFY(!table.Eof());
    QCOMPARE(table.FieldByName(u"Name").AsString(), QStringLiteral("a"));
    table.Next();
    QCOMPARE(table.RecNo(), 2);
    QVERIFY(!table.Bof());
    QVERIFY(!table.Eof());
    // Next on the last record does not move, so RecNo stays 3.
    table.Next();
    table.Next();
    QCOMPARE(table.RecNo(), 3);
    QVERIFY(table.Eof());
    table.Prior();
    QCOMPARE(table.RecNo(), 2);
    QVERIFY(!table.Eof());
    // Last also reports Eof while standing on the last record, not only past it.
    table.Last();
    QCOMPARE(table.RecNo(), 3);
    QVERIFY(table.Eof());
    QCOMPARE(table.FieldByName(u"Name").AsString(), QStringLiteral("c"));
    table.First();
    // Prior on the first record likewise stays put and keeps Bof.
    table.Prior();
    QCOMPARE(table.RecNo(), 1);
    QVERIFY(table.Bof());

    table.setRecNo(2);
    QCOMPARE(table.FieldByName(u"Name").AsString(), QStringLiteral("b"));
    // Record numbers run from 1 to RecordCount; anything outside is ignored and leaves both the
    // position and the field values unchanged.
    for (int outside : {0, 4, -1})
        table.setRecNo(outside);
    QCOMPARE(table.RecNo(), 2);
    QCOMPARE(table.FieldByName(u"Name").AsString(), QStringLiteral("b"));
}

void TestVirtualDataSet::editingRecords()
{
    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    addPeople(table, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The field is looked up once, and after each move it reads the record the cursor is on.
    TField &name = table.FieldByName(u"Name");

    table.setRecNo(2);
    // Insert places the new record before the current one, so posting x at record 2 pushes b to
    // record 3.
    table.Insert();
    name.setAsString(QStringLiteral("x"));
    table.Post();
    QCOMPARE(column(table, u"Name"), texts({u"a", u"x", u"b", u"c"}));

    table.setRecNo(2);
    QCOMPARE(name.AsString(), QStringLiteral("x"));
    table.Edit();
    name.setAsString(QStringLiteral("X"));
    QCOMPARE(name.AsString(), QStringLiteral("X"));
    table.Post();
    table.Edit();
    name.setAsString(QStringLiteral("lost"));
    // Cancel drops the unposted change and shows the posted X again.
    table.Cancel();
    QCOMPARE(name.AsString(), QStringLiteral("X"));
    table.Append();
    name.setAsString(QStringLiteral("lost"));
    // Cancelling an append adds no record, so the count stays 4.
    table.Cancel();
    QCOMPARE(table.RecordCount(), 4);

    // Posting an append adds at the end wherever the cursor was.
    table.First();
    table.Append();
    name.setAsString(QStringLiteral("d"));
    table.Post();
    QCOMPARE(table.RecNo(), 5);
    QCOMPARE(column(table, u"Name"), texts({u"a", u"X", u"b", u"c", u"d"}));

    // Delete keeps the index, at the end it moves to the new last record.
    table.setRecNo(2);
    // Deleting X at record 2 leaves the cursor at 2, now showing b.
    table.Delete();
    QCOMPARE(table.RecNo(), 2);
    QCOMPARE(name.AsString(), QStringLiteral("b"));
    table.Last();
    // Deleting d, the last of four, moves the cursor to c, the new last at 3.
    table.Delete();
    QCOMPARE(table.RecNo(), 3);
    QCOMPARE(name.AsString(), QStringLiteral("c"));
    QCOMPARE(column(table, u"Name"), texts({u"a", u"b", u"c"}));
    // Deleting until empty puts the cursor at both ends again.
    while (!table.IsEmpty())
        table.Delete();
    QVERIFY(table.Bof());
    QVERIFY(table.Eof());
}

void TestVirtualDataSet::fieldByNameIgnoresCase()
{
    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    // Lookup gives the same TField object for any case, so pointers can be compared.
    TField *name = &table.FieldByName(u"Name");
    QCOMPARE(&table.FieldByName(u"name"), name);
    QCOMPARE(&table.FieldByName(u"NAME"), name);
    QCOMPARE(table.FindField(u"nAmE"), name);
    // FindField answers nullptr for an unknown name, where FieldByName throws with the name in its
    // message.
    QCOMPARE(table.FindField(u"Vorname"), nullptr);
    QCOMPARE(errorOf([&] { table.FieldByName(u"Vorname"); }),
             QStringLiteral("Das Feld 'Vorname' wurde nicht gefunden"));
}

void TestVirtualDataSet::refusedWrites_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");
    // Browse mode refuses every field write. The Nr rows use other spellings of the name, and the
    // message must carry the defined spelling Nr.
    QTest::newRow("browse mode") << int(TDataSetState::Browse) << QStringLiteral("Name")
                                 << QStringLiteral("Datenmenge weder im Editier- noch im "
                                                   "Einfügemodus");
    QTest::newRow("auto-increment while inserting")
        << int(TDataSetState::Insert) << QStringLiteral("NR")
        << QStringLiteral("Feld 'Nr' kann nicht verändert werden");
    QTest::newRow("auto-increment while editing")
        << int(TDataSetState::Edit) << QStringLiteral("nr")
        << QStringLiteral("Feld 'Nr' kann nicht verändert werden");
}

void TestVirtualDataSet::refusedWrites()
{
    QFETCH(int, state);
    QFETCH(QString, field);
    QFETCH(QString, message);

    TVirtualDataSet table;
    table.OpenStructureText(kNumbered);
    TBinaryStreamFormat reader;
    table.LoadDataBytes(reader, hex(kNumberedRecords));
    // The browse row calls neither Edit nor Append, so the write below meets the browse-mode
    // check.
    if (state == int(TDataSetState::Edit))
        table.Edit();
    else if (state == int(TDataSetState::Insert))
        table.Append();
    QCOMPARE(errorOf([&] { table.FieldByName(field).setAsInteger(99); }), message);
    // In the insert row Post adds a fourth record, so only the first three Nr values are compared.
    table.Post();
    QVERIFY(!column(table, u"Nr").contains(QStringLiteral("99")));
    QVERIFY(!column(table, u"Name").contains(QStringLiteral("99")));
    QCOMPARE(column(table, u"Nr").mid(0, 3), texts({u"11", u"12", u"13"}));
}

void TestVirtualDataSet::loadingTwiceDoublesRecords()
{
    const QString path = m_dir.filePath(QStringLiteral("twice/numbered.file"));
    {
        TVirtualDataSet source;
        source.OpenStructureText(kNumbered);
        TBinaryStreamFormat reader;
        source.LoadDataBytes(reader, hex(kNumberedRecords));
        // Saving what was loaded must reproduce the stream byte for byte, which is checked just
        // after.
        QVERIFY(source.SaveDataFile(path));
    }
    QCOMPARE(fileBytes(path), hex(kNumberedRecords));

    TVirtualDataSet table;
    table.OpenStructureText(kNumbered);
    // A second load appends rather than replaces, and afterwards the cursor is on record 1 even
    // though it was moved to the last.
    table.LoadDataFile(path);
    table.Last();
    table.LoadDataFile(path);
    QCOMPARE(table.RecNo(), 1);
    QCOMPARE(column(table, u"Name"), texts({u"a", u"b", u"c", u"a", u"b", u"c"}));
    // Nr values come from the file unchanged, so loading may set the write-refusing field.
    QCOMPARE(column(table, u"Nr"), texts({u"11", u"12", u"13", u"11", u"12", u"13"}));
}

void TestVirtualDataSet::sortOnField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("order"); // IDs in table order

    // Both directions keep anna (ID 2) before Anna (ID 5): names that differ only in case count as
    // a tie and stay in table order.
    QTest::newRow("Name 2: natural, case-insensitive, stable")
        << QStringLiteral("Name") << 2 << QStringLiteral("6 8 7 2 5 1 4 3");
    QTest::newRow("Name 1: reversed, ties keep their order")
        << QStringLiteral("Name") << 1 << QStringLiteral("3 4 1 2 5 7 8 6");
    QTest::newRow("Name 3 like 1")
        << QStringLiteral("Name") << 3 << QStringLiteral("3 4 1 2 5 7 8 6");
    QTest::newRow("name in other case")
        << QStringLiteral("nAME") << 2 << QStringLiteral("6 8 7 2 5 1 4 3");
    // A null date or integer sorts where 0 would: ID 6's null date comes last when newest first,
    // and ID 4's null Big lies between -5 and 1.
    QTest::newRow("Date 2: newest first")
        << QStringLiteral("Date") << 2 << QStringLiteral("4 2 5 1 7 8 3 6");
    QTest::newRow("Date 1: oldest first")
        << QStringLiteral("Date") << 1 << QStringLiteral("6 3 7 8 1 5 2 4");
    // 2^53 and 2^53 + 1 are the same double, so only an exact 64-bit comparison puts ID 2 before
    // ID 1 in ascending order; max and max - 1 test the same at the top.
    QTest::newRow("64-bit integers 1: exact, lowest first")
        << QStringLiteral("Big") << 1 << QStringLiteral("3 4 7 8 2 1 6 5");
    QTest::newRow("64-bit integers 2: exact, highest first")
        << QStringLiteral("Big") << 2 << QStringLiteral("5 6 1 2 8 7 4 3");
    QTest::newRow("ID 2: highest first")
        << QStringLiteral("ID") << 2 << QStringLiteral("8 7 6 5 4 3 2 1");
    // Direction 0 and an unknown field both leave the order as added, and neither raises an error.
    QTest::newRow("direction 0 does nothing")
        << QStringLiteral("Name") << 0 << QStringLiteral("1 2 3 4 5 6 7 8");
    QTest::newRow("unknown field does nothing")
        << QStringLiteral("Vorname") << 2 << QStringLiteral("1 2 3 4 5 6 7 8");
}

void TestVirtualDataSet::sortOnField()
{
    QFETCH(QString, field);
    QFETCH(int, direction);
    QFETCH(QString, order);

    const qint64 big = qint64(1) << 53;
    const qint64 max = std::numeric_limits<qint64>::max();
    TVirtualDataSet table;
    table.OpenStructureText(QStringLiteral("\"ID\",\"3\",\"0\"\r\n\"Name\",\"1\",\"30\"\r\n"
                                           "\"Date\",\"11\",\"0\"\r\n\"Big\",\"25\",\"0\"\r\n"));
    addRecords(table, {
                          {qint64(1), QStringLiteral("Bernd"), 45000.5, big + 1},
                          {qint64(2), QStringLiteral("anna"), 45292.5, big},
                          {qint64(3), QStringLiteral("Nr 10"), 44000.0, qint64(-5)},
                          {qint64(4), QStringLiteral("Nr 2"), 45292.75, std::monostate()},
                          {qint64(5), QStringLiteral("Anna"), 45100.0, max},
                          {qint64(6), std::monostate(), std::monostate(), max - 1},
                          {qint64(7), QStringLiteral("Abteilung 2"), 45000.0, qint64(1)},
                          {qint64(8), QStringLiteral("Abteilung 10"), 45000.0, qint64(2)},
                      });
    // The third argument, keeping the current record, is tested separately in sortKeepsCurrent.
    table.SortOnField(field, direction, false);
    QCOMPARE(column(table, u"ID").join(u' '), order);
}

void TestVirtualDataSet::sortKeepsCurrent_data()
{
    QTest::addColumn<QString>("keyLine");
    QTest::addColumn<bool>("keepCurrent");
    QTest::addColumn<bool>("sameRecord");
    // The current record is followed only when the table has a field named ID of type 3 or 14;
    // with another name or a text ID, the cursor keeps its record number instead.
    QTest::newRow("integer ID, keep") << QStringLiteral("\"ID\",\"3\",\"0\"") << true << true;
    QTest::newRow("auto-increment ID, keep")
        << QStringLiteral("\"ID\",\"14\",\"4\"") << true << true;
    QTest::newRow("integer ID, not kept") << QStringLiteral("\"ID\",\"3\",\"0\"") << false << false;
    QTest::newRow("no ID, keep") << QStringLiteral("\"Key\",\"3\",\"0\"") << true << false;
    QTest::newRow("text ID, keep") << QStringLiteral("\"ID\",\"1\",\"10\"") << true << false;
}

void TestVirtualDataSet::sortKeepsCurrent()
{
    QFETCH(QString, keyLine);
    QFETCH(bool, keepCurrent);
    QFETCH(bool, sameRecord);

    TVirtualDataSet source;
    source.OpenStructureText(QStringLiteral("\"K\",\"3\",\"0\"\r\n\"Name\",\"1\",\"30\"\r\n"));
    addRecords(source, {{qint64(1), QStringLiteral("Carl")},
                        {qint64(2), QStringLiteral("Bernd")},
                        {qint64(3), QStringLiteral("Anna")},
                        {qint64(4), QStringLiteral("Dora")}});
    TVirtualDataSet table;
    table.OpenStructureText(keyLine + QStringLiteral("\r\n\"Name\",\"1\",\"30\"\r\n"));
    table.AppendAllFrom(source);

    table.setRecNo(2); // Bernd
    table.SortOnField(u"Name", 2, keepCurrent);
    QCOMPARE(column(table, u"Name"), texts({u"Anna", u"Bernd", u"Carl", u"Dora"}));
    table.setRecNo(3); // Carl, now third
    // Carl is record 3 in Anna, Bernd, Carl, Dora and record 2 once reversed. When kept, the
    // cursor follows him to 2; otherwise it stays at 3, which now shows Bernd.
    table.SortOnField(u"Name", 1, keepCurrent);
    // Dora, Carl, Bernd, Anna
    if (sameRecord) {
        QCOMPARE(table.RecNo(), 2);
        QCOMPARE(table.FieldByName(u"Name").AsString(), QStringLiteral("Carl"));
    } else {
        QCOMPARE(table.RecNo(), 3);
        QCOMPARE(table.FieldByName(u"Name").AsString(), QStringLiteral("Bernd"));
    }
}

void TestVirtualDataSet::locate_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<bool>("partial");
    QTest::addColumn<int>("found"); // record number, 0 for none

    // Keeps each data row on one line; a found value of 0 means Locate must fail and leave the
    // cursor on record 2.
    const auto row = [](const char *name, QStringView fields, QStringView key, bool caseInsensitive,
                        bool partial, int found) {
        QTest::newRow(name) << fields.toString() << key.toString() << caseInsensitive << partial
                            << found;
    };
    row("MSGUID exact", u"MSGUID", u"{ABC-1}", false, false, 1);
    // Exact matching is case-sensitive: {abc-1} finds record 2, {Abc-1} finds nothing, and a
    // prefix fails without partialKey.
    row("MSGUID exact, lower case", u"MSGUID", u"{abc-1}", false, false, 2);
    row("MSGUID in other case", u"MSGUID", u"{Abc-1}", false, false, 0);
    row("MSGUID prefix", u"MSGUID", u"{ABC-", false, false, 0);
    row("case-insensitive", u"MSGUID", u"{Abc-12}", true, false, 3);
    row("partial text", u"Last", u"EIE", false, true, 2);
    // 12 matches Nr 1234 only with partialKey; without it, an integer must equal the whole number.
    row("partial integer cut to the word", u"Nr", u"12", false, true, 3);
    row("integer needs the whole number", u"Nr", u"12", false, false, 0);
    row("integer as text", u"Nr", u"200", false, false, 2);
    // A key with several words needs each word to match some listed field, in any order: Meier
    // anna fits record 3 (First anna, Last Meier). Commas split words like blanks do, and quotes
    // keep von Schmidt together as one word.
    row("words across fields", u"First;Last", u"Meier anna", false, false, 3);
    row("comma separates words", u"First;Last", u"Meier,anna", false, false, 3);
    row("every word must match", u"First;Last", u"Meier Anna", false, false, 0);
    row("words case-insensitive", u"First;Last", u"Meier Anna", true, false, 3);
    row("quotes group a word", u"Last", u"\"von Schmidt\"", false, false, 1);
    row("blank splits words", u"Last", u"von Schmidt", false, false, 0);
    // * searches every field, so Meier and 200 may match different fields of record 2.
    row("all fields", u"*", u"Meier 200", false, false, 2);
    row("float as number", u"Betrag", u"12", false, false, 1);
    // Against a float field the key is read as a number, and text that is no number reads as 0,
    // matching Betrag 0.0 in record 2.
    row("no number counts as 0", u"Betrag", u"abc", false, false, 2);
}

void TestVirtualDataSet::locate()
{
    QFETCH(QString, fields);
    QFETCH(QString, key);
    QFETCH(bool, caseInsensitive);
    QFETCH(bool, partial);
    QFETCH(int, found);

    TVirtualDataSet table;
    table.OpenStructureText(QStringLiteral(
        "\"MSGUID\",\"1\",\"40\"\r\n\"First\",\"1\",\"20\"\r\n\"Last\",\"1\",\"20\"\r\n"
        "\"Nr\",\"3\",\"0\"\r\n\"Betrag\",\"6\",\"0\"\r\n"));
    addRecords(table, {
                          {QStringLiteral("{ABC-1}"), QStringLiteral("Anna"),
                           QStringLiteral("von Schmidt"), qint64(100), 12.0},
                          {QStringLiteral("{abc-1}"), QStringLiteral("Bernd"),
                           QStringLiteral("Meier"), qint64(200), 0.0},
                          {QStringLiteral("{ABC-12}"), QStringLiteral("anna"),
                           QStringLiteral("Meier"), qint64(1234), std::monostate()},
                      });
    // Starting on record 2 makes both a move and a failed search, which must leave RecNo at 2,
    // visible.
    table.setRecNo(2);
    TLocateOptions options;
    options.caseInsensitive = caseInsensitive;
    options.partialKey = partial;
    QCOMPARE(table.Locate(fields, key, options), found != 0);
    QCOMPARE(table.RecNo(), found != 0 ? found : 2);
}

void TestVirtualDataSet::purgeDeleted_data()
{
    QTest::addColumn<QList<int>>("recNos");  // added through the cursor
    QTest::addColumn<QList<int>>("indices"); // put into the list directly
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QString>("error");

    // Cursor rows give record numbers from 1 and direct rows give list indices from 0, so recNos
    // 6, 3, 10 and indices 9, 2, 5 both remove IDs 3, 6 and 10.
    QTest::newRow("5, 2, 9 added in that order")
        << QList<int>{6, 3, 10} << QList<int>{}
        << texts({u"1", u"2", u"4", u"5", u"7", u"8", u"9", u"11", u"12"}) << QString();
    QTest::newRow("a record added twice is deleted once")
        << QList<int>{3, 3} << QList<int>{}
        << texts({u"1", u"2", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11", u"12"})
        << QString();
    QTest::newRow("first and last") << QList<int>{12, 1} << QList<int>{} << ids(2, 11) << QString();
    QTest::newRow("unsorted list filled directly")
        << QList<int>{} << QList<int>{9, 2, 5}
        << texts({u"1", u"2", u"4", u"5", u"7", u"8", u"9", u"11", u"12"}) << QString();
    // An index outside 0 to 11 makes PurgeDeleted throw with that index in the message and delete
    // none of the entries, not even the valid one listed with it.
    QTest::newRow("index beyond the table deletes nothing")
        << QList<int>{2} << QList<int>{12} << ids(1, 12)
        << QStringLiteral("Der Index der Liste überschreitet das Maximum (12)");
    QTest::newRow("negative index deletes nothing")
        << QList<int>{} << QList<int>{4, -1} << ids(1, 12)
        << QStringLiteral("Der Index der Liste überschreitet das Maximum (-1)");
}

void TestVirtualDataSet::purgeDeleted()
{
    QFETCH(QList<int>, recNos);
    QFETCH(QList<int>, indices);
    QFETCH(QStringList, remaining);
    QFETCH(QString, error);

    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    for (int id = 1; id <= 12; ++id)
        addPeople(table, {QStringLiteral("n%1").arg(id)}, id);
    TDeleteList list;
    // AddToDeleteList takes the current record, so each record number is moved to first.
    for (int recNo : std::as_const(recNos)) {
        table.setRecNo(recNo);
        table.AddToDeleteList(list);
    }
    list.indices.append(indices);

    QCOMPARE(errorOf([&] { table.PurgeDeleted(list); }), error);
    QCOMPARE(column(table, u"ID"), remaining);
    // On success the list is emptied; after an error its contents are not checked.
    if (error.isEmpty())
        QVERIFY(list.indices.isEmpty());
}

void TestVirtualDataSet::clearAndCopyStructure()
{
    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    addPeople(table, {QStringLiteral("a"), QStringLiteral("b")});
    // Clear removes the records but keeps the table open with its two fields, ready for new
    // records.
    table.Clear();
    QVERIFY(table.Active());
    QCOMPARE(table.RecordCount(), 0);
    QCOMPARE(table.FieldCount(), 2);
    addPeople(table, {QStringLiteral("c")});
    QCOMPARE(column(table, u"Name"), texts({u"c"}));

    TVirtualDataSet other;
    other.OpenStructureText(QStringLiteral("\"ID\",\"14\",\"7\"\r\n\"Memo\",\"16\",\"1\"\r\n"
                                           "\"Wann\",\"11\",\"0\"\r\n"));
    // CopyStructureFrom replaces the fields and drops all records. The structure text matches the
    // source exactly, so an ID of type 14 with size 7 is not rewritten.
    table.CopyStructureFrom(other);
    QVERIFY(table.Active());
    QCOMPARE(table.RecordCount(), 0);
    QCOMPARE(table.FieldDefs(), other.FieldDefs());
    QCOMPARE(table.StructureText(), other.StructureText());
    QVERIFY(table.FindField(u"Name") == nullptr);
    // Type 11 in the structure text gives ftDateTime; the field is looked up here in another case.
    QCOMPARE(table.FieldByName(u"wann").DataType(), int(ftDateTime));
}

void TestVirtualDataSet::appendCopyOf()
{
    TVirtualDataSet other;
    other.OpenStructureText(kNumbered);
    TBinaryStreamFormat reader;
    other.LoadDataBytes(reader, hex(kNumberedRecords));
    other.setRecNo(2);

    TVirtualDataSet table;
    table.OpenStructureText(kNumbered);
    // Each call appends a copy of the source's current record, record 2, including its Nr 12,
    // while the source cursor stays put.
    table.AppendCopyOf(other);
    table.AppendCopyOf(other);
    QCOMPARE(table.RecordCount(), 2);
    table.Last();
    QCOMPARE(describeRecord(table), QStringLiteral("int:2 | text:b | int:12"));
    QCOMPARE(other.RecNo(), 2);
    // The read-only field is writable only during the copy.
    QVERIFY(!table.Loading());
    table.Edit();
    QCOMPARE(errorOf([&] { table.FieldByName(u"Nr").setAsInteger(1); }),
             QStringLiteral("Feld 'Nr' kann nicht verändert werden"));
    table.Cancel();
}

void TestVirtualDataSet::appendAllFrom()
{
    TVirtualDataSet other;
    other.OpenStructureText(kNumbered);
    TBinaryStreamFormat reader;
    other.LoadDataBytes(reader, hex(kNumberedRecords));
    other.setRecNo(2);

    TVirtualDataSet table;
    table.OpenStructureText(kNumbered);
    TBinaryStreamFormat tableReader;
    // Preloads one record, z with an empty Nr, to show that AppendAllFrom keeps existing records.
    table.LoadDataBytes(tableReader, hex("54 50 46 30 01 01 02 00 08 02 09 08 06 01 7A 09 00 00"));
    QStringList seen;
    // The callback runs once per source record, with the copy already filled in but not yet
    // posted, and its changes are posted with the copy.
    table.AppendAllFrom(other, [&](TVirtualDataSet &target) {
        seen.append(describeRecord(target));
        target.FieldByName(u"Name").setAsString(target.FieldByName(u"Name").AsString() +
                                                QStringLiteral("!"));
    });
    QCOMPARE(seen, texts({u"int:1 | text:a | int:11", u"int:2 | text:b | int:12",
                          u"int:3 | text:c | int:13"}));
    QCOMPARE(column(table, u"Name"), texts({u"z", u"a!", u"b!", u"c!"}));
    QCOMPARE(column(table, u"Nr"), texts({u"", u"11", u"12", u"13"}));
    // The source cursor and its field values end where they started, on record 2.
    QCOMPARE(other.RecNo(), 2);
    QCOMPARE(other.FieldByName(u"Name").AsString(), QStringLiteral("b"));
    QVERIFY(!table.Loading());

    // true first empties the target, so only the three plain copies remain when no callback is
    // given.
    table.AppendAllFrom(other, {}, true);
    QCOMPARE(column(table, u"Name"), texts({u"a", u"b", u"c"}));
    QCOMPARE(other.RecNo(), 2);

    // A table appended to itself doubles once, with its own values.
    table.AppendAllFrom(table);
    QCOMPARE(column(table, u"Name"), texts({u"a", u"b", u"c", u"a", u"b", u"c"}));
    table.setRecNo(2);
    // AppendCopyOf on the table itself appends its current record, b at 2, once.
    table.AppendCopyOf(table);
    QCOMPARE(column(table, u"Name"), texts({u"a", u"b", u"c", u"a", u"b", u"c", u"b"}));
}

void TestVirtualDataSet::insertAllFrom()
{
    TVirtualDataSet other;
    other.OpenStructureText(kPeople);
    addPeople(other, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});

    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    addPeople(table, {QStringLiteral("X"), QStringLiteral("Y")}, 8);
    table.setRecNo(2);
    // With the cursor on Y, a goes before Y and becomes current; then b goes before a and c before
    // b, giving X, c, b, a, Y.
    table.InsertAllFrom(other);
    // Each copy goes before the current record, and the posted copy becomes current.
    QCOMPARE(column(table, u"Name"), texts({u"X", u"c", u"b", u"a", u"Y"}));
    QCOMPARE(column(table, u"ID"), texts({u"8", u"3", u"2", u"1", u"9"}));
}

void TestVirtualDataSet::filterReader_data()
{
    // read is how many stored records the reader takes in, whether kept or not; result holds the
    // IDs kept.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("maxRecords");
    QTest::addColumn<bool>("preloaded");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<int>("read");

    const int noLimit = std::numeric_limits<int>::max();
    QTest::newRow("no filter") << QString() << noLimit << false << ids(1, 5) << 5;
    QTest::newRow("odd IDs") << QStringLiteral("odd") << noLimit << false
                             << texts({u"1", u"3", u"5"}) << 5;
    // MaxRecords caps the records kept, so with from 3 and a cap of 1 the reader stops after the
    // third record, the first one that passes.
    QTest::newRow("first hit only") << QStringLiteral("from 3") << 1 << false << texts({u"3"}) << 3;
    QTest::newRow("first odd only") << QStringLiteral("odd") << 1 << false << texts({u"1"}) << 1;
    // The cap counts records already in the table: one old record plus a cap of 3 leaves room for
    // two read ones.
    QTest::newRow("limit counts the records held before")
        << QString() << 3 << true << texts({u"0", u"1", u"2"}) << 2;
    // A filter that keeps nothing never reaches the cap, so all five records are read.
    QTest::newRow("nothing kept") << QStringLiteral("none") << 1 << false << QStringList() << 5;
}

void TestVirtualDataSet::filterReader()
{
    QFETCH(QString, filter);
    QFETCH(int, maxRecords);
    QFETCH(bool, preloaded);
    QFETCH(QStringList, result);
    QFETCH(int, read);

    TVirtualDataSet source;
    source.OpenStructureText(kPeople);
    addPeople(source, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                       QStringLiteral("d"), QStringLiteral("e")});
    const QString path = m_dir.filePath(QStringLiteral("filter/people.file"));
    QVERIFY(source.SaveDataFile(path));

    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    if (preloaded)
        addPeople(table, {QStringLiteral("old")}, 0);
    TFilterBinaryStreamFormat reader;
    reader.MaxRecords = maxRecords;
    QStringList offered;
    if (!filter.isEmpty()) {
        // The filter sees each record in the loading table and returns whether to keep it; offered
        // records the names in reading order.
        reader.OnFilterLoad = [&](TVirtualDataSet &loading) {
            const qint64 id = loading.FieldByName(u"ID").AsInteger();
            offered.append(loading.FieldByName(u"Name").AsString());
            if (filter == u"odd")
                return id % 2 == 1;
            if (filter == u"from 3")
                return id >= 3;
            return false;
        };
    }
    table.LoadDataFile(reader, path);
    QCOMPARE(column(table, u"ID"), result);
    // Without a filter nothing is offered, so offered is checked only when a filter is set.
    if (!filter.isEmpty())
        QCOMPARE(offered, texts({u"a", u"b", u"c", u"d", u"e"}).mid(0, read));

    TVirtualDataSet counted;
    counted.OpenStructureText(kPeople);
    if (preloaded)
        addPeople(counted, {QStringLiteral("old")}, 0);
    // Read on the raw bytes returns the count of records read, which is fewer than five for the
    // capped rows.
    QCOMPARE(reader.Read(counted, fileBytes(path)), read);
}

void TestVirtualDataSet::maxRecordsLeavesRestUnread()
{
    // Two records, then bytes that are no record at all.
    const QByteArray bytes = hex("54 50 46 30 01"
                                 " 01 02 00 08 02 01 08 06 01 61 00"
                                 " 01 02 00 08 02 02 08 06 01 62 00"
                                 " 07 07 07");
    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    TFilterBinaryStreamFormat reader;
    reader.MaxRecords = 2;
    // With MaxRecords 2 the reader stops after b and never parses the bytes that follow, so no
    // error arises.
    table.LoadDataBytes(reader, bytes);
    QCOMPARE(column(table, u"Name"), texts({u"a", u"b"}));

    reader.MaxRecords = std::numeric_limits<int>::max();
    TVirtualDataSet full;
    full.OpenStructureText(kPeople);
    // Without a cap the bad bytes raise an EReadError, and the two records read before them stay
    // in the table.
    QVERIFY(errorOf([&] {
                full.LoadDataBytes(reader, bytes);
            }).startsWith(QStringLiteral("TXReader.EReadError: ")));
    QCOMPARE(full.RecordCount(), 2);
}

void TestVirtualDataSet::saveCreatesFolderAndReplacesFile()
{
    const QString folder = m_dir.filePath(QStringLiteral("a/b/c"));
    const QString path = folder + QStringLiteral("/calls.file");
    QVERIFY(!QFileInfo::exists(folder));

    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    addPeople(table, {QStringLiteral("a"), QString(200, u'b'), QStringLiteral("c")});
    table.First();
    // SaveDataFile creates a/b/c first and walks the records, leaving the cursor at Eof.
    QVERIFY(table.SaveDataFile(path));
    QVERIFY(table.Eof());
    QCOMPARE(fileBytes(path), dataBytes(table));

    // A shorter table replaces the longer file completely.
    table.setRecNo(2);
    table.Delete();
    QVERIFY(table.SaveDataFile(path));
    QCOMPARE(fileBytes(path), dataBytes(table));
    // The folder holds only calls.file, so no temporary or backup file is left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             texts({u"calls.file"}));

    TVirtualDataSet read;
    read.OpenStructureText(kPeople);
    read.LoadDataFile(path);
    QCOMPARE(column(read, u"Name"), texts({u"a", u"c"}));
}

void TestVirtualDataSet::unreadableFileLoadsEmptyAfterRetries()
{
    // Running as root, only a directory in the file's place refuses to be opened.
    const QString path = m_dir.filePath(QStringLiteral("unreadable/people.file"));
    // mkpath turns the file path itself into a directory, which cannot be opened as a file.
    QVERIFY(QDir().mkpath(path));

    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    QElapsedTimer timer;
    timer.start();
    table.LoadDataFile(path);
    // Taking at least 190 ms shows that the load waits and retries before giving up; the elapsed
    // time is printed if the check fails.
    QVERIFY2(timer.elapsed() >= 190, qPrintable(QString::number(timer.elapsed())));
    // Giving up leaves the table open and empty rather than raising an error.
    QVERIFY(table.Active());
    QCOMPARE(table.RecordCount(), 0);

    // Missing files read as empty too, and records already held stay.
    addPeople(table, {QStringLiteral("a")});
    table.LoadDataFile(m_dir.filePath(QStringLiteral("unreadable/missing.file")));
    QCOMPARE(column(table, u"Name"), texts({u"a"}));
}

void TestVirtualDataSet::saveOntoDirectoryFailsCleanly()
{
    const QString folder = m_dir.filePath(QStringLiteral("blocked"));
    const QString path = folder + QStringLiteral("/people.file");
    QVERIFY(QDir().mkpath(path));

    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    addPeople(table, {QStringLiteral("a")});
    QElapsedTimer timer;
    timer.start();
    // The save keeps retrying for at least 850 ms, then returns false without raising.
    QVERIFY(!table.SaveDataFile(path));
    QVERIFY2(timer.elapsed() >= 850, qPrintable(QString::number(timer.elapsed())));
    // The blocking directory remains, still empty, and the parent folder gains no temporary file.
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             texts({u"people.file"}));
}

void TestVirtualDataSet::failedSaveKeepsOldFile()
{
#ifdef Q_OS_UNIX
    const QString folder = m_dir.filePath(QStringLiteral("full"));
    const QString path = folder + QStringLiteral("/people.file");
    TVirtualDataSet old;
    old.OpenStructureText(kPeople);
    addPeople(old, {QStringLiteral("old")});
    // This small file is what the failing save below must leave intact.
    QVERIFY(old.SaveDataFile(path));
    const QByteArray oldBytes = fileBytes(path);

    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    // 300 names of 30 characters need more than 9000 bytes, above the 8192-byte limit set below.
    for (int i = 0; i < 300; ++i)
        addPeople(table, {QString(30, u'n')}, i);

    // Files of this process may not grow beyond 8 KiB: every write of the big table fails.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 8192;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = table.SaveDataFile(path);
    // The limit and the handler are restored before any check, so a failing check cannot leave
    // them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!written);
    // The old bytes survive and the folder holds only people.file, so no partial or temporary file
    // remains.
    QCOMPARE(fileBytes(path), oldBytes);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             texts({u"people.file"}));
    TVirtualDataSet read;
    read.OpenStructureText(kPeople);
    read.LoadDataFile(path);
    QCOMPARE(column(read, u"Name"), texts({u"old"}));
#else
    QSKIP("needs a file size limit");
#endif
}

void TestVirtualDataSet::failingDeviceReportsFailure_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("ok");
    // The table below writes 44006 bytes.
    QTest::newRow("refuses at once") << qint64(0) << false;
    // The rows refuse at once, after 5 bytes, on both sides of 16384, and one byte short; any
    // short write must make the save fail.
    QTest::newRow("after the signature") << qint64(5) << false;
    QTest::newRow("within the first buffer") << qint64(16383) << false;
    QTest::newRow("after the first buffer") << qint64(16384) << false;
    QTest::newRow("one byte short") << qint64(44005) << false;
    QTest::newRow("exactly enough") << qint64(44006) << true;
}

void TestVirtualDataSet::failingDeviceReportsFailure()
{
    QFETCH(qint64, limit);
    QFETCH(bool, ok);

    TVirtualDataSet table;
    table.OpenStructureText(kPeople);
    // All 400 records share ID 1 and a 100-character name, so the stream has a fixed length of
    // 44006 bytes.
    for (int i = 0; i < 400; ++i)
        addPeople(table, {QString(100, u'a')}, 1);
    const QByteArray expected = dataBytes(table);
    QCOMPARE(expected.size(), 44006);

    FailDevice device(limit);
    // Only an unbroken write returns true, and then the device must hold exactly the bytes that
    // dataBytes gives.
    QCOMPARE(table.SaveDataStream(device), ok);
    if (ok)
        QCOMPARE(device.written(), expected);
}

QTEST_GUILESS_MAIN(TestVirtualDataSet)
#include "tst_virtual_data_set.moc"
