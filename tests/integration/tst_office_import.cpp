// The import of the office suite's addresses against tools/officesim, and a call from
// tools/fritzsim that is then named from the imported table.

#include "device_harness.h"
#include "support/fritzsim.h"
#include "support/loopback_lookup.h"
#include "support/officesim.h"
#include "support/page_server.h"

#include "core/telquist_core.h"
#include "identification/adress_books.h"
#include "identification/call_resolver.h"
#include "identification/number_rules.h"
#include "jobs/api_access.h"
#include "office/dorvalis_adress_import.h"
#include "office/office_link.h"
#include "settings/data_folder.h"
#include "settings/field_cipher.h"
#include "settings/main_settings.h"
#include "settings/settings_file.h"
#include "tables/virtual_data_set.h"
#include "telephony/fritzbox_device.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The same generous wait is used for every import, process and network step.
constexpr int kWait = 30000;
// The suite's first instance and the client it has open. The settings name this client in lower
// case with no trailing separator (see init), and importWritesTheTable still finds it.
const QString kService = u"buero"_s;
const QString kClientPath = u"/srv/dorvalis/Mandant1/"_s;
// A second instance of the suite with another client open.
const QString kOtherService = u"zweite"_s;
const QString kOtherClientPath = u"/srv/dorvalis/Mandant2/"_s;

// Builds one record with the eight fields of the import query, in query order. Abt is always
// empty, and street, zip and town default to empty.
QJsonObject address(int id, const QString &nname, const QString &vname, const QString &ix,
                    const QString &street = {}, const QString &zip = {}, const QString &town = {})
{
    return {{u"ID"_s, id}, {u"NName"_s, nname}, {u"VName"_s, vname}, {u"Abt"_s, QString()},
            {u"IX"_s, ix}, {u"adr_42_"_s, zip}, {u"Ort"_s, town},    {u"strasse"_s, street}};
}

// Three records: one with a postal address and a mixed IX, one with only an IX, and one with an
// empty IX that must still be imported.
QJsonArray addresses()
{
    return {
        address(1, u"Müller"_s, u"Jörg"_s, u"1234 02011234567 +4920112345 joerg@mueller.de"_s,
                u"Hauptstraße 1"_s, u"45127"_s, u"Essen"_s),
        address(2, u"Schmidt"_s, u"Anna"_s, u"030 1234567 a@b.de 0301234567"_s),
        address(3, u"Ohne"_s, u"Nummer"_s, QString()),
    };
}

// Returns empty bytes when the file cannot be opened, so a missing file compares equal to an empty
// one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Files in the temporary folder whose names are decimal numbers: left-over query results.
QStringList resultFiles()
{
    // Only names that parse whole as an unsigned decimal number count; any other name in the
    // temporary folder is ignored.
    QStringList found;
    for (const QString &name : QDir(TempFolder()).entryList(QDir::Files)) {
        bool number = false;
        name.toULongLong(&number);
        if (number)
            found.append(name);
    }
    return found;
}

} // namespace

class TestOfficeImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void cleanNumberIndex_data();
    void cleanNumberIndex();
    void importWritesTheTable();
    void faultsKeepTheStoredTable_data();
    void faultsKeepTheStoredTable();
    void noAddressesWithoutStoredTableGiveAnEmptyTable();
    void clientOpenInTheSecondInstance();
    void importRunsFromTheUpdateSchedule();
    void callIsNamedFromTheImportedTable_data();
    void callIsNamedFromTheImportedTable();
    void cliImport();
    void cliReverseLookupWithoutAnswer();
    void cliReverseLookupNamesTheCaller();

private:
    /// Runs the import on a job runner as the update schedule does; the finished job's outcome.
    THttpError runImport(QJsonObject *params = nullptr);
    // Returns the path of a file in the data folder's Setup directory, where the import keeps its
    // stored table.
    QString setupFile(const QString &name) const { return m_data + u"Setup/"_s + name; }

    // The temporary root holds the data folder, the temp folder and the simulator's sockets; it is
    // released last in cleanupTestCase.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<OfficeSim> m_sim;
    QString m_data;
    QString m_socketDir;
};

// The data and temp roots are set as environment variables before DataFolder() or TempFolder() is
// first called.
void TestOfficeImport::initTestCase()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    qputenv("TELQUIST_DATA_ROOT", m_root->filePath(u"data"_s).toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", m_root->filePath(u"tmp"_s).toUtf8());
    m_data = DataFolder();
    m_socketDir = m_root->filePath(u"s"_s);
    OfficeLinkTiming timing;
    // A short reply wait keeps the rows that test a silent or broken suite quick.
    timing.replyWait = 500ms;
    setOfficeLinkTiming(timing);
    m_sim = std::make_unique<OfficeSim>();
    const QJsonObject config{
        {u"services"_s,
         QJsonArray{QJsonObject{{u"name"_s, kService},
                                {u"dbpath"_s, kClientPath},
                                {u"addresses"_s, addresses()}},
                    QJsonObject{{u"name"_s, kOtherService}, {u"dbpath"_s, kOtherClientPath}}}}};
    // The simulator gets both service definitions, the temp folder where query results are
    // written, and a socket folder inside the temporary root.
    const QString error = m_sim->start(config, TempFolder(), m_socketDir);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestOfficeImport::cleanupTestCase()
{
    // The simulator goes first because it works inside folders that the temporary root owns.
    m_sim.reset();
    m_root.reset();
}

void TestOfficeImport::init()
{
    // Both clients and their addresses are restored, because several tests change them.
    QVERIFY(m_sim->clear());
    QVERIFY(m_sim->post(
        u"/client"_s,
        {{u"service"_s, kService}, {u"dbpath"_s, kClientPath}, {u"addresses"_s, addresses()}}));
    QVERIFY(m_sim->post(u"/client"_s, {{u"service"_s, kOtherService},
                                       {u"dbpath"_s, kOtherClientPath},
                                       {u"addresses"_s, QJsonArray()}}));
    // ResetExchangeService clears which instance was chosen earlier; clientOpenInTheSecondInstance
    // depends on that. Removing Setup and the device settings makes every test start with no
    // stored table and no router.
    ResetExchangeService();
    QVERIFY(QDir(m_data + u"Setup"_s).removeRecursively());
    QFile::remove(m_data + u"tapi.fritzbox.txt"_s);
    // The client as the settings dialog stores it: lower case, no trailing separator.
    WriteSettingsFile({u"Mandant=/srv/dorvalis/mandant1"_s}, m_data + u"telquist.txt"_s);
    // The loopback lookup is written into the data folder for every test.
    writeLoopbackLookup(m_data);
}

// The outcome starts with a not-finished text, so a run whose job never reports still names why it
// failed. The wait on idle is bounded by kWait and its result is not checked.
THttpError TestOfficeImport::runImport(QJsonObject *params)
{
    TAPIAccess runner;
    THttpError outcome;
    outcome.ResultText = u"nicht beendet"_s;
    // The callback copies the job's outcome and parameters. It overwrites the text when the
    // finished job is not the address import, so a wrong job class shows as a failure.
    const TJobDoneEvent onDone(&runner, [&](TCustomDataObj &job, const QString &name) {
        outcome = job.Outcome;
        if (params)
            *params = job.Params;
        if (name != TDorvalisAdressAPI::staticClassName())
            outcome.ResultText = u"falscher Name "_s + name;
    });
    QSignalSpy idle(&runner, &TAPIAccess::idle);
    // The client path comes from the settings file, which holds the lower-case path written by
    // init.
    StartDorvalisAdressImport(runner, m_data, LoadMainSettings(m_data + u"telquist.txt"_s).Mandant,
                              onDone);
    idle.wait(kWait);
    return outcome;
}

// Each row gives a raw IX and what survives cleaning. Bare numbers of six digits or more are kept,
// and so are e-mails of six characters or more; anything else is dropped, and blanks collapse to
// single spaces. For example, "1234" and "+4920112345" go while "02011234567" stays.
void TestOfficeImport::cleanNumberIndex_data()
{
    QTest::addColumn<QString>("ix");
    QTest::addColumn<QString>("kept");
    QTest::newRow("4 digits, 11 digits, plus form, e-mail")
        << u"1234 02011234567 +4920112345 max@firma.de"_s << u"02011234567 max@firma.de"_s;
    QTest::newRow("five digits are too short, six are enough") << u"12345 123456"_s << u"123456"_s;
    QTest::newRow("six-character e-mails kept") << u"a@b.de ab@c.de"_s << u"a@b.de ab@c.de"_s;
    QTest::newRow("five-character e-mail dropped") << u"a@b.d"_s << QString();
    QTest::newRow("numbers with separators dropped")
        << u"0201-123456 (0201)123456 0201/123456"_s << QString();
    QTest::newRow("words dropped") << u"Telefon privat"_s << QString();
    QTest::newRow("runs of blanks") << u"  0201123456   030123456 "_s << u"0201123456 030123456"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestOfficeImport::cleanNumberIndex()
{
    QFETCH(QString, ix);
    QFETCH(QString, kept);
    QCOMPARE(TDorvalisAdressAPI::CleanNumberIndex(ix), kept);
}

void TestOfficeImport::importWritesTheTable()
{
    QJsonObject params;
    // Count is 3: the record with an empty IX is imported too.
    const THttpError outcome = runImport(&params);
    QVERIFY2(outcome.OK, qPrintable(outcome.ResultText));
    QCOMPARE(params.value(u"Count").toInt(), 3);

    TVirtualDataSet table;
    // The structure file lists the eight fields in query order.
    table.OpenStructureFile(setupFile(u"adress.struct"_s));
    QStringList fields;
    for (const TFieldDef &def : table.FieldDefs())
        fields.append(def.Name);
    QCOMPARE(fields, (QStringList{u"ID"_s, u"NName"_s, u"VName"_s, u"Abt"_s, u"IX"_s, u"adr_42_"_s,
                                  u"Ort"_s, u"strasse"_s}));
    table.LoadDataFile(setupFile(u"adress.file"_s));
    QCOMPARE(table.RecordCount(), 3);
    QStringList rows;
    for (table.First(); !table.Eof(); table.Next()) {
        rows.append(table.FieldByName(u"ID").AsString() + u'|' +
                    table.FieldByName(u"NName").AsString() + u'|' +
                    table.FieldByName(u"IX").AsString() + u'|' +
                    table.FieldByName(u"strasse").AsString());
    }
    // Each IX is stored cleaned. In the second record "030" has too few digits and is dropped,
    // while a record without a street stores an empty one.
    QCOMPARE(rows, (QStringList{u"1|Müller|02011234567 joerg@mueller.de|Hauptstraße 1"_s,
                                u"2|Schmidt|1234567 a@b.de 0301234567|"_s, u"3|Ohne||"_s}));

    // The suite was asked for the client with the query and a fresh result file, which is gone.
    const QList<QJsonObject> requests = m_sim->requestsTo(kService);
    // The suite receives exactly two requests, first DBPATH and then a synchronous ANYQUERY.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).value(u"COMMAND").toString(), u"DBPATH"_s);
    QCOMPARE(requests.at(1).value(u"COMMAND").toString(), u"ANYQUERY"_s);
    QCOMPARE(requests.at(1).value(u"SYNC").toBool(), true);
    // The query data is split on character 8 into four parts: the client path as the settings
    // store it, the SQL text, a fixed third field and the result file path.
    const QStringList data = requests.at(1).value(u"DATA").toString().split(QChar(8));
    QCOMPARE(data.size(), 4);
    QCOMPARE(data.at(0), u"/srv/dorvalis/mandant1"_s);
    QCOMPARE(data.at(1), u"Select ID,NName,VName,Abt,IX,adr_42_,Ort,strasse from Adressen"_s);
    QCOMPARE(data.at(2), u"vds"_s);
    // The result file sits in the temp folder under a purely numeric name. It is deleted after
    // reading, and no other numeric file is left behind.
    QVERIFY2(data.at(3).startsWith(TempFolder()), qPrintable(data.at(3)));
    bool number = false;
    data.at(3).mid(TempFolder().size()).toULongLong(&number);
    QVERIFY2(number, qPrintable(data.at(3)));
    QVERIFY(!QFile::exists(data.at(3)));
    QCOMPARE(resultFiles(), QStringList());
}

// Each row gives the suite's mode, an optional change to the client, and the ResultCode and text
// fragment the failed import must report. Even an empty address list (code 204) leaves the stored
// table alone.
void TestOfficeImport::faultsKeepTheStoredTable_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonObject>("client");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("suite not running") << u"down"_s << QJsonObject() << 503 << u"antwortet nicht"_s;
    QTest::newRow("no reply") << u"silent"_s << QJsonObject() << 503 << u"antwortet nicht"_s;
    QTest::newRow("broken reply") << u"garbage"_s << QJsonObject() << 503 << u"antwortet nicht"_s;
    QTest::newRow("query unanswered")
        << u"empty"_s << QJsonObject() << 503 << u"keine Adressen geliefert"_s;
    QTest::newRow("another client open")
        << u"normal"_s << QJsonObject{{u"dbpath"_s, u"/srv/dorvalis/Mandant2/"_s}} << 409
        << u"anderer Mandant"_s;
    QTest::newRow("no addresses") << u"normal"_s << QJsonObject{{u"addresses"_s, QJsonArray()}}
                                  << 204 << u"bleiben erhalten"_s;
    QTest::newRow("query result without IX")
        << u"noix"_s << QJsonObject() << 500 << u"nicht gefunden"_s;
    QTest::newRow("query result cut off")
        << u"corrupt"_s << QJsonObject() << 500 << u"SReadError"_s;
}

void TestOfficeImport::faultsKeepTheStoredTable()
{
    QFETCH(QString, mode);
    QFETCH(QJsonObject, client);
    QFETCH(int, code);
    QFETCH(QString, reason);
    // A first good import creates the stored table whose bytes every fault must leave untouched.
    const THttpError first = runImport();
    QVERIFY2(first.OK, qPrintable(first.ResultText));
    const QByteArray structure = fileBytes(setupFile(u"adress.struct"_s));
    const QByteArray data = fileBytes(setupFile(u"adress.file"_s));
    QVERIFY(!data.isEmpty());

    QVERIFY(m_sim->setMode(kService, mode));
    // A row's client change is sent for the first service only.
    if (!client.isEmpty()) {
        client.insert(u"service"_s, kService);
        QVERIFY(m_sim->post(u"/client"_s, client));
    }
    const THttpError outcome = runImport();
    // Normal mode is restored before any check, so a failed check cannot leave the suite in a
    // fault mode.
    QVERIFY(m_sim->setMode(kService, u"normal"_s));
    QVERIFY(!outcome.OK);
    QCOMPARE(outcome.ResultCode, code);
    QVERIFY2(outcome.ResultText.contains(reason), qPrintable(outcome.ResultText));
    // Both stored files must stay byte-identical, and no query result may be left over.
    QCOMPARE(fileBytes(setupFile(u"adress.struct"_s)), structure);
    QCOMPARE(fileBytes(setupFile(u"adress.file"_s)), data);
    QCOMPARE(resultFiles(), QStringList());
}

// Without a stored table, an empty address list counts as success. toInt(-1) makes a missing Count
// fail, and the new table has all eight fields and no rows.
void TestOfficeImport::noAddressesWithoutStoredTableGiveAnEmptyTable()
{
    QVERIFY(m_sim->post(u"/client"_s, {{u"service"_s, kService}, {u"addresses"_s, QJsonArray()}}));
    QJsonObject params;
    const THttpError outcome = runImport(&params);
    QVERIFY2(outcome.OK, qPrintable(outcome.ResultText));
    QCOMPARE(params.value(u"Count").toInt(-1), 0);
    TVirtualDataSet table;
    table.OpenStructureFile(setupFile(u"adress.struct"_s));
    QCOMPARE(table.FieldCount(), 8);
    table.LoadDataFile(setupFile(u"adress.file"_s));
    QCOMPARE(table.RecordCount(), 0);
}

// The clients are swapped: the first instance has the other client open, and the second has the
// configured one with a single address.
void TestOfficeImport::clientOpenInTheSecondInstance()
{
    QVERIFY(m_sim->post(u"/client"_s, {{u"service"_s, kService}, {u"dbpath"_s, kOtherClientPath}}));
    QVERIFY(m_sim->post(u"/client"_s, {{u"service"_s, kOtherService},
                                       {u"dbpath"_s, kClientPath},
                                       {u"addresses"_s, QJsonArray{addresses().at(1)}}}));
    QJsonObject params;
    const THttpError outcome = runImport(&params);
    QVERIFY2(outcome.OK, qPrintable(outcome.ResultText));
    QCOMPARE(params.value(u"Count").toInt(), 1);
    // The import ends up talking to the second instance and remembers it as the current exchange
    // service.
    QCOMPARE(CurrentExchangeService(), m_sim->services().at(1));
    QStringList commands;
    for (const QJsonObject &request : m_sim->requestsTo(kOtherService))
        commands.append(request.value(u"COMMAND").toString());
    // The second instance is asked for its client twice and then queried. The first instance only
    // ever receives DBPATH.
    QCOMPARE(commands, (QStringList{u"DBPATH"_s, u"DBPATH"_s, u"ANYQUERY"_s}));
    for (const QJsonObject &request : m_sim->requestsTo(kService))
        QCOMPARE(request.value(u"COMMAND").toString(), u"DBPATH"_s);
}

// The core runs without devices and schedule. UpdateNow alone must run the import on the core's
// runner and write the table.
void TestOfficeImport::importRunsFromTheUpdateSchedule()
{
    TelquistCore::Options options;
    options.Devices = false;
    options.Schedule = false;
    TelquistCore core(m_data, options);
    core.start();
    QCOMPARE(core.Resolver().Mandant, u"/srv/dorvalis/mandant1"_s);
    core.Resolver().UpdateNow();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(setupFile(u"adress.file"_s)), kWait);
    // The test waits until the runner has no pending jobs, not only until the file appears.
    QTRY_COMPARE_WITH_TIMEOUT(core.Runner().Pending(), 0, kWait);
    QVERIFY(!m_sim->requestsTo(kService).isEmpty());
}

// Each row gives a caller number and the text expected as the message subject. An empty text means
// no match.
void TestOfficeImport::callIsNamedFromTheImportedTable_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("name");
    // The first record's name and postal address, as three lines joined by CR LF.
    const QString mueller = u"Jörg Müller\r\nHauptstraße 1\r\n45127 Essen"_s;
    QTest::newRow("national form") << u"02011234567"_s << mueller;
    QTest::newRow("+49 form") << u"+492011234567"_s << mueller;
    QTest::newRow("second number of a record") << u"0301234567"_s << u"Anna Schmidt"_s;
    // Dropped from IX by the import; the area codes do not know the "+" form either.
    QTest::newRow("plus form dropped by the import") << u"+4920112345"_s << QString();
}

// After an import, a router simulator and device settings with MSN 4711 are set up. A RING to 4711
// must then be named from the imported table, and only callerIdentified events marked final are
// collected.
void TestOfficeImport::callIsNamedFromTheImportedTable()
{
    QFETCH(QString, caller);
    QFETCH(QString, name);
    const THttpError imported = runImport();
    QVERIFY2(imported.OK, qPrintable(imported.ResultText));

    FritzSim sim;
    const QString error = sim.start(deviceScenario());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    WriteAreaCodeList(m_data);
    // The password is stored encoded with EncodeFieldText; the ports point at this local
    // simulator.
    WriteSettingsFile({u"UserName="_s + kRouterUser, u"Url=127.0.0.1"_s,
                       u"Port="_s + QString::number(sim.ports().tr064),
                       u"Password="_s + EncodeFieldText(kRouterPassword),
                       u"TCPIPPort="_s + QString::number(sim.ports().monitor), u"MSN=4711"_s},
                      m_data + u"tapi.fritzbox.txt"_s);

    TelquistCore::Options options;
    options.Schedule = false;
    TelquistCore core(m_data, options);
    QList<QJsonObject> finals;
    QObject::connect(&core.Resolver(), &TCallResolver::callerIdentified,
                     [&](const QJsonObject &json, bool final) {
                         if (final)
                             finals.append(json);
                     });
    core.start();
    QCOMPARE(sim.monitorClients(1), 1);
    QVERIFY(sim.command(u"/call"_s, ring(1, caller, u"4711"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(finals.size(), 1, kWait);
    QCOMPARE(finals.first().value(u"MSGFROM").toString(), caller);
    QCOMPARE(finals.first().value(u"MSGSUBJECT").toString(), name);
    // The test ends only when the runner has no pending jobs left.
    QTRY_COMPARE_WITH_TIMEOUT(core.Runner().Pending(), 0, kWait);
}

// The command-line tool runs as a child process, inherits this process's environment and with it
// the same data folder. Exit codes are 0 on success, 1 when the import fails, and 2 for wrong
// arguments.
void TestOfficeImport::cliImport()
{
    QProcess cli;
    cli.start(QStringLiteral(TELQUIST_CLI_PATH), {u"addresses"_s, u"import"_s});
    QVERIFY(cli.waitForFinished(kWait));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()),
             u"3 Adressen aus Dorvalis übernommen (Mandant /srv/dorvalis/mandant1).\n"_s);
    QVERIFY(QFile::exists(setupFile(u"adress.file"_s)));

    QVERIFY(m_sim->setMode(kService, u"down"_s));
    cli.start(QStringLiteral(TELQUIST_CLI_PATH), {u"addresses"_s, u"import"_s});
    QVERIFY(cli.waitForFinished(kWait));
    QVERIFY(m_sim->setMode(kService, u"normal"_s));
    QCOMPARE(cli.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(cli.readAllStandardError()),
             u"Dorvalis antwortet nicht; die Adresstabelle bleibt unverändert.\n"_s);

    // An empty settings file leaves no client configured, so the import stops with exit code 1 and
    // says so.
    WriteSettingsFile({}, m_data + u"telquist.txt"_s);
    cli.start(QStringLiteral(TELQUIST_CLI_PATH), {u"addresses"_s, u"import"_s, u"zuviel"_s});
    QVERIFY(cli.waitForFinished(kWait));
    QCOMPARE(cli.exitCode(), 2);
    cli.start(QStringLiteral(TELQUIST_CLI_PATH), {u"addresses"_s, u"import"_s});
    QVERIFY(cli.waitForFinished(kWait));
    QCOMPARE(cli.exitCode(), 1);
    QVERIFY(QString::fromUtf8(cli.readAllStandardError()).contains(u"kein Mandant"_s));
}

// The reverse lookup fails here with exit code 1 and status -1 in its message. A missing number
// argument gives exit code 2.
void TestOfficeImport::cliReverseLookupWithoutAnswer()
{
    QProcess cli;
    cli.start(QStringLiteral(TELQUIST_CLI_PATH), {u"reverse-lookup"_s, u"0201555"_s});
    QVERIFY(cli.waitForFinished(kWait));
    QCOMPARE(cli.exitCode(), 1);
    const QString error = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(error.startsWith(u"Die Rückwärtssuche ist fehlgeschlagen (Status -1)"_s),
             qPrintable(error));
    cli.start(QStringLiteral(TELQUIST_CLI_PATH), {u"reverse-lookup"_s});
    QVERIFY(cli.waitForFinished(kWait));
    QCOMPARE(cli.exitCode(), 2);
}

// A local page server answers at the lookup URL, with [Number] in the setting replaced by the
// number asked for. The tool prints the title attribute, its HTML entity decoded and written as
// UTF-8.
void TestOfficeImport::cliReverseLookupNamesTheCaller()
{
    PageServer server;
    const quint16 port = server.start();
    const QByteArray page = "<div class=\"name\" title=\"Erika M&uuml;ller\"><a class=\" name\" "
                            "href=\"/x\">x</a>";
    server.setPage("/r/0201555", 200, page);
    MainSettings settings;
    settings.InetCaller.LookupURL = u"http://127.0.0.1:%1/r/[Number]"_s.arg(port);
    SaveMainSettings(settings, m_data + u"telquist.txt"_s);
    QProcess cli;
    cli.start(QStringLiteral(TELQUIST_CLI_PATH), {u"reverse-lookup"_s, u"0201555"_s});
    QVERIFY(cli.waitForFinished(kWait));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()), u"Erika Müller\n"_s);
    // With --page the tool prints the raw page, a line break, and then the extracted name.
    cli.start(QStringLiteral(TELQUIST_CLI_PATH), {u"reverse-lookup"_s, u"--page"_s, u"0201555"_s});
    QVERIFY(cli.waitForFinished(kWait));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.readAllStandardOutput(), page + "\nErika M\xC3\xBCller\n");
}

QTEST_GUILESS_MAIN(TestOfficeImport)
#include "tst_office_import.moc"
