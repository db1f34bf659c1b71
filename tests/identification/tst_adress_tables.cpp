// The look-ups in the office-suite and router phone-book tables, their display names, the
// phone-book search, the reading of the downloaded phone books, and the address sources of the
// identification chain.

#include "base/error.h"
#include "identification/adress_books.h"
#include "identification/adress_found.h"
#include "identification/box_adress_import.h"
#include "identification/call_resolver.h"
#include "identification/caller_api.h"
#include "identification/number_rules.h"
#include "jobs/api_access.h"
#include "jobs/job_registry.h"
#include "settings/settings_file.h"
#include "support/loopback_lookup.h"
#include "tables/virtual_data_set.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <vector>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

// Fields as the office suite's query returns them.
const QString kOfficeStructure = u"\"ID\",\"3\",\"0\"\r\n\"NName\",\"1\",\"100\"\r\n"
                                 u"\"VName\",\"1\",\"100\"\r\n\"Abt\",\"1\",\"100\"\r\n"
                                 u"\"IX\",\"16\",\"1\"\r\n\"adr_42_\",\"1\",\"10\"\r\n"
                                 u"\"Ort\",\"1\",\"100\"\r\n\"strasse\",\"1\",\"100\"\r\n"_s;

// One row for the office table. The first three fields are set by position. Street, postcode and
// town have defaults, so look-up results end in "\r\nHauptstraße 1\r\n50667 Köln". Display-name
// rows pass {} for all seven fields when they want no address lines.
struct OfficeRecord
{
    QString lastName;
    QString firstName;
    QString ix;
    QString department = {};
    QString street = u"Hauptstraße 1"_s;
    QString postcode = u"50667"_s;
    QString town = u"Köln"_s;
};

// Builds the office table from the structure text, with one record per entry and IDs counting 1,
// 2, 3. It saves the table as Setup/adress.struct and Setup/adress.file under dataPath. The
// structure parameter lets the error tests pass a layout that lacks the IX field.
void writeOfficeTable(const QString &dataPath, const QList<OfficeRecord> &records,
                      const QString &structure = kOfficeStructure)
{
    TVirtualDataSet table;
    table.OpenStructureText(structure);
    int id = 0;
    for (const OfficeRecord &r : records) {
        table.Append();
        table.FieldByName(u"ID").setAsInteger(++id);
        const std::pair<QStringView, QString> values[] = {
            {u"NName", r.lastName}, {u"VName", r.firstName},  {u"Abt", r.department}, {u"IX", r.ix},
            {u"strasse", r.street}, {u"adr_42_", r.postcode}, {u"Ort", r.town}};
        // FindField is used rather than FieldByName, so a field the structure lacks is skipped.
        // This is what lets the same records go into the cut-down structures in
        // lookUpWithoutKeyFieldReportsError.
        for (const auto &[name, value] : values) {
            if (TField *field = table.FindField(name))
                field->setAsString(value);
        }
        table.Post();
    }
    // The Setup folder is created first, so the two saves below have somewhere to write. QVERIFY
    // in this void helper returns only from the helper, but the failure is still recorded.
    QDir().mkpath(dataPath + u"Setup"_s);
    QVERIFY(table.SaveStructureFile(dataPath + u"Setup/adress.struct"_s));
    QVERIFY(table.SaveDataFile(dataPath + u"Setup/adress.file"_s));
}

// Entries as (name, numbers), stored in the given order.
void writePhoneBookTable(const QString &dataPath,
                         const QList<std::pair<QString, QStringList>> &entries)
{
    TVirtualDataSet table;
    // Uses the same PhoneBookStructure layout that the phone-book look-ups and the download reader
    // work with.
    table.OpenStructureText(PhoneBookStructure());
    int id = 0;
    for (const auto &[name, numbers] : entries) {
        table.Append();
        table.FieldByName(u"ID").setAsInteger(++id);
        table.FieldByName(u"Name").setAsString(name);
        // Each number is followed by CRLF. So {"0221987654", "017212345678"} is stored as
        // "0221987654\r\n017212345678\r\n", and an empty list (the "Ohne Nummer" record) is stored
        // as an empty text.
        QString lines;
        for (const QString &number : numbers)
            lines += number + u"\r\n"_s;
        table.FieldByName(u"Numbers").setAsString(lines);
        table.Post();
    }
    QDir().mkpath(dataPath + u"Setup"_s);
    QVERIFY(table.SaveStructureFile(dataPath + u"Setup/fritzbookadress.struct"_s));
    QVERIFY(table.SaveDataFile(dataPath + u"Setup/fritzbookadress.file"_s));
}

// Returns the Name of every record, from First to Eof, in table order. This moves the table's
// cursor. An inactive table gives an empty list, which is what phoneBookSearch expects when
// nothing matches.
QStringList namesOf(TVirtualDataSet &table)
{
    QStringList names;
    if (!table.Active())
        return names;
    for (table.First(); !table.Eof(); table.Next())
        names.append(table.FieldByName(u"Name").AsString());
    return names;
}

} // namespace

// Registers OfficeRecord as a metatype so that officeDisplayName_data can use it as a QTest column
// type.
Q_DECLARE_METATYPE(OfficeRecord)

class TestAdressTables : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Sets the local country code to 49 for the whole run. The rows that expect "+49..." numbers
    // to find national "0..." entries depend on this. cleanupTestCase sets it back to 0.
    void initTestCase();
    void init();
    void cleanupTestCase() { SetLocalCountryCode(0); }

    void officeLookUp_data();
    void officeLookUp();
    void officeLookUpByParts_data();
    void officeLookUpByParts();
    void phoneBookLookUp_data();
    void phoneBookLookUp();
    void lookUpWithoutDataFileFindsNothing();
    void lookUpSeesTheRewrittenTable();
    void lookUpWithoutKeyFieldReportsError_data();
    void lookUpWithoutKeyFieldReportsError();
    void lookUpsRunSideBySideOnWorkerThreads();

    void officeDisplayName_data();
    void officeDisplayName();
    void phoneBookDisplayName_data();
    void phoneBookDisplayName();

    void phoneBookSearch_data();
    void phoneBookSearch();
    void phoneBookSearchWithoutTable();

    void downloadedPhoneBooks_data();
    void downloadedPhoneBooks();
    void downloadWithoutItemsIsAnError();

    void chainNamesFromAddressTables_data();
    void chainNamesFromAddressTables();
    void installedSourcesReachTheResolver();
    void changedAreaCodeListIsRead_data();
    void changedAreaCodeListIsRead();

private:
    // Every case folder lives inside this temporary directory, which is removed when the test
    // object is destroyed.
    QTemporaryDir m_sandbox;
    // The current case folder, ending in '/'. The helpers append "Setup/..." directly to it.
    QString m_data;
    int m_case = 0;
};

void TestAdressTables::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    SetLocalCountryCode(49);
}

void TestAdressTables::init()
{
    // init runs before every test function and every data row. So each gets a fresh folder (case1,
    // case2, ...), and tables the look-ups hold in memory from an earlier row are never seen under
    // the new path.
    m_data = m_sandbox.filePath(u"case%1"_s.arg(++m_case)) + u'/';
    QVERIFY(QDir().mkpath(m_data));
}

// Office-suite table -------------------------------------------------------------------------

void TestAdressTables::officeLookUp_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("numbers");

    // The expected office name is "first last" on line one, then the street, then postcode and
    // town, separated by CRLF.
    const QString berg = u"Anna Berg\r\nHauptstraße 1\r\n50667 Köln"_s;
    const QString kurz = u"Karl Kurz\r\nHauptstraße 1\r\n50667 Köln"_s;
    QTest::newRow("first of the blank-separated items")
        << u"0221555123"_s << true << berg << u"0221555123\r\nanna@berg.de"_s;
    QTest::newRow("e-mail item, other case")
        << u"ANNA@Berg.DE"_s << true << berg << u"0221555123\r\nanna@berg.de"_s;
    QTest::newRow("comma-separated item of a later record")
        << u"01725550000"_s << true << kurz << u"0228777000\r\n01725550000"_s;
    // With country code 49, "+49228777000" is looked up as "0228777000", which is the first item
    // of Kurz's comma-separated field.
    QTest::newRow("+49 form finds the national number")
        << u"+49228777000"_s << true << kurz << u"0228777000\r\n01725550000"_s;
    // A foreign + form is matched against the stored 00 form: "+43151234567" finds
    // "0043151234567".
    QTest::newRow("+43 form finds the 0043 number")
        << u"+43151234567"_s << true << u"Eva Wien\r\nHauptstraße 1\r\n50667 Köln"_s
        << u"0043151234567"_s;
    // Only a whole item matches. "0221555" is only the start of "0221555123", so nothing is found.
    QTest::newRow("first digits of an item are no hit")
        << u"0221555"_s << false << QString() << QString();
    QTest::newRow("item with more digits is no hit")
        << u"02285"_s << false << QString() << QString();
    // The reverse direction does not hold: the national "0151234567" does not find the stored
    // "0043151234567".
    QTest::newRow("national number does not find the + form it lacks")
        << u"0151234567"_s << false << QString() << QString();
    QTest::newRow("empty number") << QString() << false << QString() << QString();
}

void TestAdressTables::officeLookUp()
{
    QFETCH(QString, number);
    QFETCH(bool, found);
    QFETCH(QString, name);
    QFETCH(QString, numbers);

    writeOfficeTable(m_data, {{u"Berg"_s, u"Anna"_s, u"0221555123 anna@berg.de"_s},
                              {u"Kurz"_s, u"Karl"_s, u"0228777000,01725550000"_s},
                              {u"Wien"_s, u"Eva"_s, u"0043151234567"_s}});
    // Runs the look-up as a job. It reads Number and the data path, and writes Founded. Success
    // means no "Errror" entry in Params and Outcome.OK set, even when nothing is found.
    TDorvalisAdressFoundAPI job;
    job.setDataPath(m_data);
    job.Number = number;
    job.Execute(nullptr);
    QCOMPARE(job.Founded.Found, found);
    QCOMPARE(job.Founded.FoundName, name);
    QCOMPARE(job.Founded.FoundNumbers, numbers);
    QVERIFY(!job.Params.contains(u"Errror"));
    QVERIFY(job.Outcome.OK);
    // The direct form gives the same.
    QCOMPARE(TDorvalisAdressFoundAPI::Find(m_data, number).FoundName, name);
}

// TExDorvalisAdressFoundAPI matches a part of an item. The test compares only the first line of
// FoundName, because the address lines follow it.
void TestAdressTables::officeLookUpByParts_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");

    QTest::newRow("middle of a number") << u"55512"_s << u"Anna Berg"_s;
    QTest::newRow("whole number") << u"0228777000"_s << u"Karl Kurz"_s;
    QTest::newRow("part of an e-mail address, other case") << u"BERG.d"_s << u"Anna Berg"_s;
    // "+49228" is turned into "0228" before the part search, so it matches the start of
    // "0228777000".
    QTest::newRow("+49 form of the start of a number") << u"+49228"_s << u"Karl Kurz"_s;
    QTest::newRow("no item holds it") << u"999"_s << QString();
    QTest::newRow("does not run across two items") << u"123anna"_s << QString();
    QTest::newRow("empty number names nobody") << QString() << QString();
}

void TestAdressTables::officeLookUpByParts()
{
    QFETCH(QString, number);
    QFETCH(QString, name);

    writeOfficeTable(m_data, {{u"Berg"_s, u"Anna"_s, u"0221555123 anna@berg.de"_s},
                              {u"Kurz"_s, u"Karl"_s, u"0228777000"_s}});
    const TDorvalisAdressFounded result = TExDorvalisAdressFoundAPI::Find(m_data, number);
    // Found is expected exactly when a name is expected.
    QCOMPARE(result.Found, !name.isEmpty());
    QCOMPARE(result.FoundName.section(u"\r\n"_s, 0, 0), name);
}

// Phone-book table ---------------------------------------------------------------------------

void TestAdressTables::phoneBookLookUp_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("numbers");

    // A phone-book hit returns the stored Numbers field without its final CRLF. The name and
    // numbers are returned even when a later number matched.
    QTest::newRow("first of two numbers")
        << u"0221987654"_s << u"Anna Schäfer"_s << u"0221987654\r\n017212345678"_s;
    QTest::newRow("second of two numbers")
        << u"017212345678"_s << u"Anna Schäfer"_s << u"0221987654\r\n017212345678"_s;
    QTest::newRow("first digits of a number") << u"0221987"_s << QString() << QString();
    // Two stored numbers written one after the other are not a single number, so this finds
    // nothing.
    QTest::newRow("two numbers run together")
        << u"0221987654017212345678"_s << QString() << QString();
    QTest::newRow("+49 form") << u"+4930123456"_s << u"Bernd Bauer"_s << u"030123456"_s;
    QTest::newRow("internal number") << u"**610"_s << u"Küche"_s << u"**610"_s;
    // Blanks, slashes and dashes in the stored number are ignored for matching: "0891234567" finds
    // "089 / 123 45-67". FoundNumbers still gives the text as it was stored.
    QTest::newRow("number typed with groups")
        << u"0891234567"_s << u"Carla Clausen"_s << u"089 / 123 45-67"_s;
    QTest::newRow("number typed with groups, +49 form")
        << u"+49891234567"_s << u"Carla Clausen"_s << u"089 / 123 45-67"_s;
    // Even without the grouping characters, a leading part of the number ("089123") is no hit.
    QTest::newRow("first digits of a number typed with groups")
        << u"089123"_s << QString() << QString();
}

void TestAdressTables::phoneBookLookUp()
{
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(QString, numbers);

    writePhoneBookTable(m_data, {{u"Anna Schäfer"_s, {u"0221987654"_s, u"017212345678"_s}},
                                 {u"Bernd Bauer"_s, {u"030123456"_s}},
                                 {u"Küche"_s, {u"**610"_s}},
                                 {u"Carla Clausen"_s, {u"089 / 123 45-67"_s}}});
    TBoxAdressFoundAPI job;
    job.setDataPath(m_data);
    // The phone-book job reads SearchText, not Number as the office job does.
    job.SearchText = number;
    job.Execute(nullptr);
    QCOMPARE(job.Founded.Found, !name.isEmpty());
    QCOMPARE(job.Founded.FoundName, name);
    QCOMPARE(job.Founded.FoundNumbers, numbers);
}

void TestAdressTables::lookUpSeesTheRewrittenTable()
{
    // The look-ups keep the tables in memory; each rewrite (same size, at once) must be seen.
    const QStringList names = {u"Anna"_s, u"Berta"_s, u"Clara"_s, u"Doris"_s};
    for (const QString &name : names) {
        writePhoneBookTable(m_data, {{name, {u"0221987654"_s}}});
        // Each pass rewrites both tables and expects the new name at once. The office rows have an
        // empty first name, so the name starts with the last name and has no leading blank.
        QCOMPARE(TBoxAdressFoundAPI::Find(m_data, u"0221987654"_s).FoundName, name);
        writeOfficeTable(m_data, {{name, QString(), u"0221555123"_s}});
        QCOMPARE(TDorvalisAdressFoundAPI::Find(m_data, u"0221555123"_s).FoundName,
                 name + u"\r\nHauptstraße 1\r\n50667 Köln"_s);
    }
    // Once the office data file is gone, a look-up at the same path must find nothing, so no copy
    // held in memory may answer.
    QVERIFY(QFile::remove(m_data + u"Setup/adress.file"_s));
    QVERIFY(!TDorvalisAdressFoundAPI::Find(m_data, u"0221555123"_s).Found);
}

void TestAdressTables::lookUpWithoutDataFileFindsNothing()
{
    // The structure alone is not a table.
    writePhoneBookTable(m_data, {{u"Anna"_s, {u"0221"_s}}});
    QVERIFY(QFile::remove(m_data + u"Setup/fritzbookadress.file"_s));
    TBoxAdressFoundAPI box;
    box.setDataPath(m_data);
    box.SearchText = u"0221"_s;
    box.Execute(nullptr);
    QVERIFY(!box.Founded.Found);
    QVERIFY(!box.Params.contains(u"Errror"));

    // No office table was ever written in this case folder, so this checks that a missing table
    // gives no hit and no error entry.
    TDorvalisAdressFoundAPI office;
    office.setDataPath(m_data);
    office.Number = u"0221"_s;
    office.Execute(nullptr);
    QVERIFY(!office.Founded.Found);
    QVERIFY(!office.Params.contains(u"Errror"));
}

void TestAdressTables::lookUpWithoutKeyFieldReportsError_data()
{
    QTest::addColumn<QString>("structure");
    // Both layouts lack a field named exactly "IX". The second row shows that the key field name
    // must match in case as well.
    QTest::newRow("no IX field") << u"\"ID\",\"3\",\"0\"\r\n\"NName\",\"1\",\"100\"\r\n"_s;
    QTest::newRow("key field spelt in lower case")
        << u"\"ID\",\"3\",\"0\"\r\n\"NName\",\"1\",\"100\"\r\n\"ix\",\"16\",\"1\"\r\n"_s;
}

void TestAdressTables::lookUpWithoutKeyFieldReportsError()
{
    QFETCH(QString, structure);
    writeOfficeTable(m_data, {{u"Berg"_s, u"Anna"_s, u"0221555123"_s}}, structure);
    TDorvalisAdressFoundAPI job;
    job.setDataPath(m_data);
    job.Number = u"0221555123"_s;
    job.Execute(nullptr);
    // The missing key field is reported as this text under the "Errror" key in Params, and nothing
    // is found.
    QCOMPARE(job.Params.value(u"Errror").toString(), u"OnFilterLoad not Assigned"_s);
    QVERIFY(!job.Founded.Found);
    QVERIFY(job.Founded.FoundName.isEmpty());
}

void TestAdressTables::lookUpsRunSideBySideOnWorkerThreads()
{
    QList<OfficeRecord> office;
    QList<std::pair<QString, QStringList>> book;
    // 300 records per table. Office record i holds "0221" followed by 100000+i, for example i=7
    // gives "0221100007". Phone-book record i holds "0228" followed by 100000+i.
    for (int i = 0; i < 300; ++i) {
        office.append({u"Name%1"_s.arg(i), u"Vorname"_s, u"0221%1"_s.arg(100000 + i)});
        book.append({u"Eintrag %1"_s.arg(i), {u"0228%1"_s.arg(100000 + i)}});
    }
    writeOfficeTable(m_data, office);
    writePhoneBookTable(m_data, book);
    std::vector<std::future<int>> workers;
    // std::launch::async runs each of the four workers on its own thread, so the look-ups overlap.
    for (int t = 0; t < 4; ++t) {
        workers.push_back(std::async(std::launch::async, [this, t] {
            int wrong = 0;
            // Worker t checks i = t, t+7, t+14 and so on. The four workers cover the indexes with
            // remainders 0 to 3 mod 7, and no index is checked by two workers.
            for (int i = t; i < 300; i += 7) {
                // The office look-up uses the +49 form, so it also relies on the country code set
                // in initTestCase. For i=7 the query is "+49221100007", and the expected first
                // line is "Vorname Name7".
                if (TDorvalisAdressFoundAPI::Find(m_data, u"+49221%1"_s.arg(100000 + i))
                        .FoundName.section(u"\r\n"_s, 0, 0) != u"Vorname Name%1"_s.arg(i))
                    ++wrong;
                if (TBoxAdressFoundAPI::Find(m_data, u"0228%1"_s.arg(100000 + i)).FoundName !=
                    u"Eintrag %1"_s.arg(i))
                    ++wrong;
            }
            // Mismatches are counted inside the worker and returned. They are compared with
            // QCOMPARE only on the test thread, where get() also waits for each worker to finish.
            return wrong;
        }));
    }
    for (auto &worker : workers)
        QCOMPARE(worker.get(), 0);
}

// Display names ------------------------------------------------------------------------------

void TestAdressTables::officeDisplayName_data()
{
    QTest::addColumn<OfficeRecord>("record");
    QTest::addColumn<QString>("name");

    // The name line is built as department, first name, last name, and the street and "postcode
    // town" lines follow after CRLFs.
    QTest::newRow("department, names, street, place")
        << OfficeRecord{u"Berg"_s, u"Anna"_s, {}, u"Einkauf"_s}
        << u"Einkauf Anna Berg\r\nHauptstraße 1\r\n50667 Köln"_s;
    QTest::newRow("without department: no leading blank")
        << OfficeRecord{u"Berg"_s, u"Anna"_s, {}} << u"Anna Berg\r\nHauptstraße 1\r\n50667 Köln"_s;
    // When street, postcode and town are empty, no address lines are added, so the result is only
    // "Berg GmbH".
    QTest::newRow("only a company name")
        << OfficeRecord{u"Berg GmbH"_s, {}, {}, {}, {}, {}, {}} << u"Berg GmbH"_s;
    // The not sign U+00AC stands for a blank in stored names.
    QTest::newRow("not sign becomes a blank")
        << OfficeRecord{u"Berg\u00ACSöhne"_s, u"Anna"_s, {}, {}, {}, {}, {}}
        << u"Anna Berg Söhne"_s;
    // "Einkauf", an empty first name and "Berg" give two blanks in a row, which collapse to one:
    // "Einkauf Berg".
    QTest::newRow("empty first name leaves one blank")
        << OfficeRecord{u"Berg"_s, {}, {}, u"Einkauf"_s, {}, {}, {}} << u"Einkauf Berg"_s;
    // Double blanks are collapsed in a single pass. Four blanks go pair by pair to two, not all
    // the way down to one.
    QTest::newRow("four blanks become two in one pass")
        << OfficeRecord{u"Berg"_s, u"Anna    Maria"_s, {}, {}, {}, {}, {}} << u"Anna  Maria Berg"_s;
    // "Anna¬" followed by " Berg" becomes "Anna  Berg", and the collapse gives "Anna Berg".
    QTest::newRow("not sign next to a blank")
        << OfficeRecord{u"Berg"_s, u"Anna\u00AC"_s, {}, {}, {}, {}, {}} << u"Anna Berg"_s;
    // The expected " Einkauf Berg" keeps its leading blank. This means trimming happens before the
    // not sign is turned into a blank.
    QTest::newRow("not sign at the start stays a blank after trimming")
        << OfficeRecord{u"Berg"_s, {}, {}, u"\u00ACEinkauf"_s, {}, {}, {}} << u" Einkauf Berg"_s;
    QTest::newRow("nothing at all") << OfficeRecord{{}, {}, {}, {}, {}, {}, {}} << QString();
}

void TestAdressTables::officeDisplayName()
{
    QFETCH(OfficeRecord, record);
    QFETCH(QString, name);
    writeOfficeTable(m_data, {record});
    TVirtualDataSet table;
    // Opens the table from the files just written and reads the name from the table as loaded.
    table.OpenStructureFile(m_data + u"Setup/adress.struct"_s);
    table.LoadDataFile(m_data + u"Setup/adress.file"_s);
    QCOMPARE(TReadDorvalisNameHelper::ReadName(table), name);
}

void TestAdressTables::phoneBookDisplayName_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("name");
    // The phone-book name is trimmed, including the trailing CRLF.
    QTest::newRow("trimmed") << u"  Anna Schäfer \r\n"_s << u"Anna Schäfer"_s;
    // "Anna¬¬Schäfer" becomes "Anna  Schäfer", and the collapse gives "Anna Schäfer".
    QTest::newRow("not signs and double blanks")
        << u"Anna\u00AC\u00ACSchäfer"_s << u"Anna Schäfer"_s;
    // One pass over three blanks turns the first pair into one blank and leaves the third, so two
    // blanks remain.
    QTest::newRow("three blanks become two") << u"Anna   Schäfer"_s << u"Anna  Schäfer"_s;
}

void TestAdressTables::phoneBookDisplayName()
{
    QFETCH(QString, stored);
    QFETCH(QString, name);
    writePhoneBookTable(m_data, {{stored, {u"0221"_s}}});
    // Both the look-up's FoundName and TReadAdressBooks::ReadName are expected to give the same
    // cleaned name.
    QCOMPARE(TBoxAdressFoundAPI::Find(m_data, u"0221"_s).FoundName, name);
    TVirtualDataSet table;
    table.OpenStructureFile(m_data + u"Setup/fritzbookadress.struct"_s);
    table.LoadDataFile(m_data + u"Setup/fritzbookadress.file"_s);
    QCOMPARE(TReadAdressBooks::ReadName(table), name);
}

// Phone-book search --------------------------------------------------------------------------

void TestAdressTables::phoneBookSearch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    // The search ignores case and treats "ü" and "ue" as the same, so "Müller" finds both "Hans
    // Müller" and "Mueller Bau".
    QTest::newRow("umlaut finds umlaut and ue spelling")
        << u"Müller"_s << QStringList{u"Hans Müller"_s, u"Mueller Bau"_s};
    QTest::newRow("ue spelling finds both")
        << u"mueller"_s << QStringList{u"Hans Müller"_s, u"Mueller Bau"_s};
    QTest::newRow("upper case") << u"MÜLLER"_s << QStringList{u"Hans Müller"_s, u"Mueller Bau"_s};
    QTest::newRow("ae spelling finds the umlaut")
        << u"Baecker"_s << QStringList{u"Bäckerei Schäfer"_s};
    QTest::newRow("inflected form") << u"Bäckereien"_s << QStringList{u"Bäckerei Schäfer"_s};
    // The search also looks in the numbers. "0221" matches Müller's "0221987654" and the second
    // number of Zentrale.
    QTest::newRow("number digits") << u"0221"_s << QStringList{u"Hans Müller"_s, u"Zentrale"_s};
    // Every record with a number contains a "0", but each record is listed once: Zentrale appears
    // once although both its numbers match. "Ohne Nummer" has no number and no "0", so it is left
    // out.
    QTest::newRow("name before number: one hit per record")
        << u"0"_s
        << QStringList{u"Hans Müller"_s, u"Mueller Bau"_s, u"Bäckerei Schäfer"_s, u"Zentrale"_s};
    QTest::newRow("nothing matches") << u"Zahnarzt"_s << QStringList{};
    // An empty text lists every record in stored order, including the one without numbers.
    QTest::newRow("empty text lists all")
        << QString()
        << QStringList{u"Hans Müller"_s, u"Mueller Bau"_s, u"Bäckerei Schäfer"_s, u"Zentrale"_s,
                       u"Ohne Nummer"_s};
}

void TestAdressTables::phoneBookSearch()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    writePhoneBookTable(m_data, {{u"Hans Müller"_s, {u"0221987654"_s}},
                                 {u"Mueller Bau"_s, {u"030555"_s}},
                                 {u"Bäckerei Schäfer"_s, {u"089444"_s}},
                                 {u"Zentrale"_s, {u"0228000"_s, u"0221000"_s}},
                                 {u"Ohne Nummer"_s, {}}});
    // The search job fills its own table, Table(), with the matching records. namesOf reads the
    // names from there.
    TBoxAdressFoundAnyAPI job;
    job.setDataPath(m_data);
    job.SearchText = text;
    job.Execute(nullptr);
    QVERIFY(!job.Params.contains(u"Errror"));
    QCOMPARE(namesOf(job.Table()), names);
}

void TestAdressTables::phoneBookSearchWithoutTable()
{
    TBoxAdressFoundAnyAPI job;
    job.setDataPath(m_data);
    job.Execute(nullptr);
    // Without table files, the result table stays inactive and no "Errror" entry is set.
    QVERIFY(!job.Table().Active());
    QVERIFY(!job.Params.contains(u"Errror"));
}

// Downloaded phone books ---------------------------------------------------------------------

void TestAdressTables::downloadedPhoneBooks_data()
{
    QTest::addColumn<QByteArray>("json");
    // Each expected record is written as "name|numbers", where every number is followed by CRLF
    // and a contact without numbers gives "name|".
    QTest::addColumn<QStringList>("records"); // "name|numbers with \n"

    QTest::newRow("single contact with a single number")
        << QByteArray(R"({"Items":[{"phonebook":{"contact":{"person":{"realName":"Anna"},)"
                      R"("telephony":{"nid":"1","number":{"type":"home","number":"0221"}}}}}]})")
        << QStringList{u"Anna|0221\r\n"_s};
    // "contact" and "number" can each be a single value or a list. A number can be an object whose
    // "number" member holds the text, or a plain string.
    QTest::newRow("list of numbers, one without attributes")
        << QByteArray(R"({"Items":[{"phonebook":{"contact":[{"person":{"realName":"Anna"},)"
                      R"("telephony":{"number":[{"type":"home","number":"0221"},"0172"]}},)"
                      R"({"person":{"realName":"Bernd"},"telephony":{"number":"030"}}]}}]})")
        << QStringList{u"Anna|0221\r\n0172\r\n"_s, u"Bernd|030\r\n"_s};
    QTest::newRow("contact with only an e-mail address is kept without numbers")
        << QByteArray(R"({"Items":[{"phonebook":{"contact":[{"person":{"realName":"Mail"},)"
                      R"("telephony":{"nid":"0"},"services":{"email":"a@b.de"}},)"
                      R"({"person":{"realName":"Bernd"},"telephony":{"number":"030"}}]}}]})")
        << QStringList{u"Mail|"_s, u"Bernd|030\r\n"_s};
    // A number object without a "number" member adds no line, and an empty line is not added in
    // its place.
    QTest::newRow("number element without text adds no line")
        << QByteArray(
               R"({"Items":[{"phonebook":{"contact":{"person":{"realName":"Leer"},)"
               R"("telephony":{"number":[{"type":"home"},{"type":"work","number":"040"}]}}}}]})")
        << QStringList{u"Leer|040\r\n"_s};
    QTest::newRow("empty phone book between two others adds nothing")
        << QByteArray(R"({"Items":[{"phonebook":{"contact":{"person":{"realName":"Eins"},)"
                      R"("telephony":{"number":"1"}}}},{"phonebook":{"name":"Leer"}},)"
                      R"({"phonebook":{"contact":{"person":{"realName":"Zwei"},)"
                      R"("telephony":{"number":"2"}}}}]})")
        << QStringList{u"Eins|1\r\n"_s, u"Zwei|2\r\n"_s};
    QTest::newRow("no phone books") << QByteArray(R"({"Items":[]})") << QStringList{};
}

void TestAdressTables::downloadedPhoneBooks()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, records);
    TVirtualDataSet table;
    table.OpenStructureText(PhoneBookStructure());
    // AppendPhoneBooks reads the Items list of the parsed document and appends one record per
    // contact, across all phone books in turn.
    TBoxAdressAPI::AppendPhoneBooks(table, QJsonDocument::fromJson(json).object());
    QStringList got;
    qint64 expectedId = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        // IDs are checked to run 1, 2, 3 across every phone book in the download.
        QCOMPARE(table.FieldByName(u"ID").AsInteger(), ++expectedId);
        got.append(table.FieldByName(u"Name").AsString() + u'|' +
                   table.FieldByName(u"Numbers").AsString());
    }
    QCOMPARE(got, records);
}

void TestAdressTables::downloadWithoutItemsIsAnError()
{
    TVirtualDataSet table;
    table.OpenStructureText(PhoneBookStructure());
    // An object without Items throws Error. The record count of 0 afterwards shows that nothing
    // was appended before the throw.
    QVERIFY_THROWS_EXCEPTION(
        Error, TBoxAdressAPI::AppendPhoneBooks(table, QJsonObject{{u"html"_s, u"<p>"_s}}));
    QCOMPARE(table.RecordCount(), 0);
}

// The identification chain -------------------------------------------------------------------

void TestAdressTables::chainNamesFromAddressTables_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");

    // The phone book also lists 0221555123 as "Anna vom Router", but the office name is expected.
    // So the office table is asked first.
    QTest::newRow("office suite before phone book")
        << u"0221555123"_s << u"Anna Berg\r\nHauptstraße 1\r\n50667 Köln"_s;
    QTest::newRow("office suite in +49 form")
        << u"+49221555123"_s << u"Anna Berg\r\nHauptstraße 1\r\n50667 Köln"_s;
    QTest::newRow("phone book when the office suite does not know it")
        << u"030123456"_s << u"Bernd Bauer"_s;
    QTest::newRow("phone book in +49 form") << u"+4930123456"_s << u"Bernd Bauer"_s;
    // The office record for 0228999 has every name and address field empty. Its display name is
    // therefore empty, and the phone book's "Zentrale" is used instead.
    QTest::newRow("nameless office record falls through to the phone book")
        << u"0228999"_s << u"Zentrale"_s;
    // Neither table knows 0201777, so the name comes from the area-code list that
    // WriteAreaCodeList wrote into the case folder.
    QTest::newRow("area code when neither knows it") << u"0201777"_s << u"Ortsnetz Essen"_s;
}

void TestAdressTables::chainNamesFromAddressTables()
{
    QFETCH(QString, number);
    QFETCH(QString, name);

    WriteAreaCodeList(m_data);
    writeOfficeTable(
        m_data, {{u"Berg"_s, u"Anna"_s, u"0221555123"_s}, {{}, {}, u"0228999"_s, {}, {}, {}, {}}});
    writePhoneBookTable(m_data, {{u"Anna vom Router"_s, {u"0221555123"_s}},
                                 {u"Bernd Bauer"_s, {u"030123456"_s}},
                                 {u"Zentrale"_s, {u"0228999"_s}}});
    TDefaultCallerAPI job;
    job.setDataPath(m_data);
    // The phone-book step of the chain is the function assigned here.
    job.ReadAdressBooks = &TReadAdressBooks::LookUp;
    // The lookup URL is set to test::kLoopbackLookupUrl, so any online look-up in the chain goes
    // there.
    job.InetSetup.LookupURL = test::kLoopbackLookupUrl;
    job.Caller.Number = number;
    job.Execute(nullptr);
    QCOMPARE(job.Caller.Name, name);
    QVERIFY(job.Caller.Identified);
}

void TestAdressTables::installedSourcesReachTheResolver()
{
    TAPIAccess runner;
    TCallResolver resolver(runner);
    // InstallAdressSources is expected to set all five resolver hooks and to register the three
    // phone-book job classes by name.
    InstallAdressSources(resolver);
    QVERIFY(resolver.ReadAdressBooks);
    QVERIFY(resolver.ReadAdressBookName);
    QVERIFY(resolver.AlertAdressBooksHook);
    QVERIFY(resolver.ReadOfficeAddressName);
    QVERIFY(resolver.ImportOfficeAddresses);
    for (const QString &name :
         {u"TBoxAdressAPI"_s, u"TBoxAdressFoundAPI"_s, u"TBoxAdressFoundAnyAPI"_s})
        QVERIFY2(FindJobClass(name).has_value(), qPrintable(name));
    // Only run directly.
    QVERIFY(!FindJobClass(u"TDorvalisAdressFoundAPI"_s).has_value());
    QVERIFY(!FindJobClass(u"TExDorvalisAdressFoundAPI"_s).has_value());

    // The hook looks up through the phone-book table and leaves a named caller alone.
    writePhoneBookTable(m_data, {{u"Bernd Bauer"_s, {u"030123456"_s}}});
    TCallerResult caller;
    caller.Number = u"030123456"_s;
    // The hook fills Name and DisplayText and sets Identified for a caller that has no name yet.
    resolver.ReadAdressBooks(caller, m_data);
    QCOMPARE(caller.Name, u"Bernd Bauer"_s);
    QCOMPARE(caller.DisplayText, u"Bernd Bauer"_s);
    QVERIFY(caller.Identified);
    TCallerResult named;
    named.Number = u"030123456"_s;
    named.Name = u"Schon da"_s;
    // A caller that already has a name keeps it, and Identified stays false.
    resolver.ReadAdressBooks(named, m_data);
    QCOMPARE(named.Name, u"Schon da"_s);
    QVERIFY(!named.Identified);
}

// The area-code list is kept in memory between calls; an edited or replaced list must be read
// again.
void TestAdressTables::changedAreaCodeListIsRead_data()
{
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("name");
    // "Haan" and "Hamm" have the same length, so the rewritten file has the same size as the first
    // one and only its content differs.
    QTest::newRow("same size, other place")
        << QByteArray("0201;Essen;\r\n0202;Hamm;") << u"Ortsnetz Hamm"_s;
    // The new second line and a third line with the same code give two places, joined in file
    // order behind "Ortsnetz ".
    QTest::newRow("longer list") << QByteArray("0201;Essen;\r\n0202;Haan;\r\n0202;Ennepetal;")
                                 << u"Ortsnetz Haan Ennepetal"_s;
    QTest::newRow("code removed") << QByteArray("0201;Essen;") << QString();
}

void TestAdressTables::changedAreaCodeListIsRead()
{
    QFETCH(QByteArray, second);
    QFETCH(QString, name);
    const QString path = m_data + u"prefix_List.txt"_s;
    // Truncate makes sure a shorter second list leaves none of the first list's bytes behind.
    // QVERIFY in the lambda returns only from the lambda.
    auto write = [&](const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    };
    // Each call uses a fresh TCallerResult with no name, so AreaCode is free to name it.
    auto areaOf = [&](const QString &number) {
        TCallerResult caller;
        caller.Number = number;
        AreaCode(caller, m_data);
        return caller.Name;
    };
    write("0201;Essen;\r\n0202;Haan;");
    // The first two calls read the first list, and the test expects it to be held from then on.
    QCOMPARE(areaOf(u"0202123"_s), u"Ortsnetz Haan"_s);
    QCOMPARE(areaOf(u"0201123"_s), u"Ortsnetz Essen"_s);
    // File times are kept to the millisecond; a rewrite within the same one is not a case here.
    QTest::qWait(20);
    write(second);
    QCOMPARE(areaOf(u"0202123"_s), name);
}

QTEST_GUILESS_MAIN(TestAdressTables)
#include "tst_adress_tables.moc"
