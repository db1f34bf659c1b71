// The router phone-book table against the router simulator: the phone books (one of them in
// ISO-8859-1) become "Setup/fritzbookadress" sorted by name, a ringing caller is named from it
// through the resolver, and a download that fails in any way leaves the previous table as it was.

#include "integration/device_harness.h"
#include "support/fritzsim.h"

#include "app/cli_runner.h"

#include "base/stemmer.h"
#include "core/telquist_core.h"
#include "identification/adress_books.h"
#include "identification/adress_found.h"
#include "identification/box_adress_import.h"
#include "identification/call_resolver.h"
#include "jobs/api_access.h"
#include "settings/data_folder.h"
#include "settings/field_cipher.h"
#include "settings/settings_file.h"
#include "support/loopback_lookup.h"
#include "telephony/fritzbox_device.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;

namespace {

// Upper bound in milliseconds for each step that waits on the simulator or the job runner.
constexpr int kWait = 60000;

// Numbers may be plain strings or objects with number and type, as the phone books below mix both.
QJsonObject contact(const QString &name, const QJsonArray &numbers, const QJsonArray &emails = {})
{
    return {{u"name"_s, name}, {u"numbers"_s, numbers}, {u"emails"_s, emails}};
}

// Three phone books as a router holds them: the main book, an old ISO-8859-1 book in the legacy
// layout, and an empty one. Contacts are not in name order.
QJsonArray routerPhoneBooks()
{
    // The contacts are deliberately out of name order. IDs follow the router's order across all
    // books: this book gives 1 to 3 and the next book gives 4.
    const QJsonObject main{
        {u"id"_s, 0},
        {u"name"_s, u"Telefonbuch"_s},
        {u"contacts"_s,
         QJsonArray{
             contact(u"Bernd Bauer"_s,
                     QJsonArray{
                         QJsonObject{{u"number"_s, u"0221987654"_s}, {u"type"_s, u"work"_s}},
                         QJsonObject{{u"number"_s, u"017212345678"_s}, {u"type"_s, u"mobile"_s}}}),
             contact(u"Nur Mail"_s, QJsonArray{}, QJsonArray{u"nur@mail.de"_s}),
             contact(u"Anna Schäfer"_s, QJsonArray{u"030123456"_s})}}};
    // The `encoding` and `style` fields make the simulator serve this book as ISO-8859-1 in the
    // older layout.
    const QJsonObject latin1{
        {u"id"_s, 1},
        {u"name"_s, u"Privat"_s},
        {u"encoding"_s, u"iso-8859-1"_s},
        {u"style"_s, u"legacy"_s},
        {u"contacts"_s, QJsonArray{contact(u"Jürgen Größe"_s, QJsonArray{u"089555000"_s})}}};
    const QJsonObject empty{{u"id"_s, 2}, {u"name"_s, u"Leer"_s}, {u"contacts"_s, QJsonArray{}}};
    return {main, latin1, empty};
}

// Extra fields come first; `number` and `type` are inserted last, so they overwrite the same keys
// in `more`.
QJsonObject number(const QString &digits, const QString &type, const QJsonObject &more = {})
{
    QJsonObject result = more;
    result.insert(u"number"_s, digits);
    result.insert(u"type"_s, type);
    return result;
}

QJsonObject book(int id, const QString &encoding, const QString &style, const QJsonArray &contacts)
{
    return {{u"id"_s, id},
            {u"name"_s, u"Buch %1"_s.arg(id)},
            {u"encoding"_s, encoding},
            {u"style"_s, style},
            {u"contacts"_s, contacts}};
}

QJsonObject scenario()
{
    QJsonObject s = deviceScenario();
    s.insert(u"phonebooks"_s, routerPhoneBooks());
    return s;
}

// One record of the stored table. The defaulted `==` lets `QCOMPARE` compare whole lists.
struct Entry
{
    qint64 id;
    QString name;
    QString numbers;
    friend bool operator==(const Entry &, const Entry &) = default;
};

// Reads the records in stored order. If the files are missing and the table is not active, the
// list comes back empty.
QList<Entry> storedEntries(const QString &data)
{
    TVirtualDataSet table;
    table.OpenStructureFile(data + u"Setup/fritzbookadress.struct"_s);
    table.LoadDataFile(data + u"Setup/fritzbookadress.file"_s);
    QList<Entry> entries;
    for (table.First(); table.Active() && !table.Eof(); table.Next())
        entries.append({table.FieldByName(u"ID").AsInteger(), table.FieldByName(u"Name").AsString(),
                        table.FieldByName(u"Numbers").AsString()});
    return entries;
}

// Returns an empty array for a missing file, so the "before" check in the failure test also
// catches a table that was never written.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace QTest {
// Lets `QCOMPARE` print an `Entry` when a check fails, with the CR LF between numbers shown as
// `|`. QTest frees the returned string with `delete[]`, which is why `qstrdup` is used.
template <>
char *toString(const Entry &entry)
{
    return qstrdup(QStringLiteral("(%1, %2, %3)")
                       .arg(entry.id)
                       .arg(entry.name, QString(entry.numbers).replace(u"\r\n"_s, u"|"_s))
                       .toUtf8()
                       .constData());
}
} // namespace QTest

// One simulator and one temporary data folder serve all tests; `init()` brings both back to the
// same starting state.
class TestBoxAdress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The simulator is started once with the account, own numbers and phone books. A non-empty
    // string from `start()` is the reason it failed.
    void initTestCase();
    void init();
    void phoneBooksBecomeTableSortedByName();
    void ringingCallerIsNamedFromThePhoneBooks();
    void failedDownloadKeepsTheTable_data();
    void failedDownloadKeepsTheTable();
    void commandLineReadsTheTables();
    void realShapedBooksArriveIntact_data();
    void realShapedBooksArriveIntact();

private:
    // Runs the refresh as the update schedule does and returns the finished job's outcome.
    THttpError refresh();
    void writeRouterSettings(const QString &password, int port);

    FritzSim m_sim;
    QTemporaryDir m_root;
    QString m_data;
};

void TestBoxAdress::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("TELQUIST_DATA_ROOT", m_root.filePath(u"documents"_s).toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", m_root.filePath(u"tmp"_s).toUtf8());
    m_data = DataFolder();
    const QString error = m_sim.start(scenario());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestBoxAdress::init()
{
    // A test may replace the books, add faults or write other router settings; each test starts
    // again from the original books and correct settings.
    QVERIFY(m_sim.reset());
    QVERIFY(m_sim.command(u"/phonebooks"_s, {{u"phonebooks"_s, routerPhoneBooks()}}));
    writeRouterSettings(kRouterPassword, m_sim.ports().tr064);
    writeLoopbackLookup(m_data);
}

// The password goes through `EncodeFieldText()` as the settings file stores it. The monitor port
// and own number 4711 make the same file usable by the core in the ringing test.
void TestBoxAdress::writeRouterSettings(const QString &password, int port)
{
    WriteSettingsFile({u"UserName="_s + kRouterUser, u"Url=127.0.0.1"_s,
                       u"Port="_s + QString::number(port),
                       u"Password="_s + EncodeFieldText(password),
                       u"TCPIPPort="_s + QString::number(m_sim.ports().monitor), u"MSN=4711"_s},
                      m_data + u"tapi.fritzbox.txt"_s);
}

// Starts the phone-book refresh and waits, with the event loop running, for its done event. A
// finish reported under another job name keeps its outcome but gets a text naming that job.
THttpError TestBoxAdress::refresh()
{
    RegisterAdressJobClasses();
    TAPIAccess runner;
    QObject receiver;
    std::optional<THttpError> outcome;
    TAlertAdressBooks::Alert(
        runner, m_data, TJobDoneEvent(&receiver, [&](TCustomDataObj &job, const QString &name) {
            outcome = job.Outcome;
            if (name != TBoxAdressAPI::staticClassName())
                outcome->ResultText = u"wrong job name "_s + name;
        }));
    // A timeout gives an outcome with `OK` false and a text, so callers fail with a message
    // instead of hanging.
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, kWait))
        return {0, u"no answer"_s, {}, false, {}};
    return *outcome;
}

void TestBoxAdress::phoneBooksBecomeTableSortedByName()
{
    const THttpError outcome = refresh();
    QVERIFY2(outcome.OK, qPrintable(outcome.ResultText));

    // IDs in the router's order, records sorted by name; the ISO-8859-1 names arrive intact.
    const QList<Entry> expected{{3, u"Anna Schäfer"_s, u"030123456\r\n"_s},
                                {1, u"Bernd Bauer"_s, u"0221987654\r\n017212345678\r\n"_s},
                                {4, u"Jürgen Größe"_s, u"089555000\r\n"_s},
                                {2, u"Nur Mail"_s, QString()}};
    // Records are sorted by name while IDs keep the router's order, which is why the IDs below run
    // 3, 1, 4, 2. A contact without numbers stays in the table with empty `Numbers`.
    QCOMPARE(storedEntries(m_data), expected);
    // The structure file must match byte for byte: quoted fields and CR LF line ends.
    QCOMPARE(
        bytesOf(m_data + u"Setup/fritzbookadress.struct"_s),
        QByteArray("\"ID\",\"3\",\"0\"\r\n\"Name\",\"1\",\"100\"\r\n\"Numbers\",\"15\",\"1\"\r\n"));
    QVERIFY(QFile::exists(m_data + u"Setup/fritzbooklocalBook.json"_s));

    // The phone books were read over TLS on the port the router announced.
    // (The first request of a Digest exchange is answered with the challenge.)
    const QList<QJsonObject> lists = m_sim.requestsOf(u"GetPhonebookList"_s);
    QVERIFY(!lists.isEmpty());
    for (const QJsonObject &request : lists)
        QCOMPARE(request.value(u"port").toString(), u"tls"_s);
    QCOMPARE(lists.last().value(u"status").toInt(), 200);
    // The security port is asked once, and all list requests then go to the TLS port it announced.
    QCOMPARE(m_sim.requestsOf(u"GetSecurityPort"_s).size(), 1);

    // Both numbers of an entry find it, the first digits of one do not.
    QCOMPARE(TBoxAdressFoundAPI::Find(m_data, u"017212345678"_s).FoundName, u"Bernd Bauer"_s);
    QCOMPARE(TBoxAdressFoundAPI::Find(m_data, u"0221987654"_s).FoundName, u"Bernd Bauer"_s);
    QVERIFY(!TBoxAdressFoundAPI::Find(m_data, u"0221987"_s).Found);
}

void TestBoxAdress::ringingCallerIsNamedFromThePhoneBooks()
{
    // With the table removed first, its appearance later can only come from the refresh triggered
    // here.
    QFile::remove(m_data + u"Setup/fritzbookadress.file"_s);
    TelquistCore::Options options;
    options.Schedule = false;
    TelquistCore core(m_data, options);
    TCallResolver &resolver = core.Resolver();
    QList<QJsonObject> finals;
    QObject::connect(&resolver, &TCallResolver::callerIdentified,
                     [&](const QJsonObject &json, bool final) {
                         if (final)
                             finals.append(json);
                     });
    QStringList reports;
    QObject::connect(&resolver, &TCallResolver::deviceError,
                     [&](const QString &text) { reports.append(text); });
    core.start();
    // Waits until the core has opened one connection to the call monitor; calls rung before that
    // would be missed.
    QCOMPARE(m_sim.monitorClients(1), 1);

    // The ten-minute schedule refreshes the phone-book table.
    resolver.UpdateNow();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_data + u"Setup/fritzbookadress.file"_s), kWait);
    // Waiting for the runner to go idle keeps the refresh job from running alongside the call jobs
    // below.
    QTRY_COMPARE_WITH_TIMEOUT(core.Runner().Pending(), 0, kWait);

    // Each call is waited for until its final result arrives, so `finals` is in the order the
    // calls were rung.
    QVERIFY(m_sim.command(u"/call"_s, ring(1, u"017212345678"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(finals.size(), 1, kWait);
    QVERIFY(m_sim.command(u"/call"_s, ring(2, u"+4930123456"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(finals.size(), 2, kWait);
    QVERIFY(m_sim.command(u"/call"_s, ring(3, u"089555000"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(finals.size(), 3, kWait);

    QCOMPARE(finals.at(0).value(u"MSGSUBJECT").toString(), u"Bernd Bauer"_s);
    // The `+49` form of the caller matches the stored national number, while `MSGFROM` keeps the
    // number as it arrived.
    QCOMPARE(finals.at(1).value(u"MSGSUBJECT").toString(), u"Anna Schäfer"_s);
    QCOMPARE(finals.at(1).value(u"MSGFROM").toString(), u"+4930123456"_s);
    QCOMPARE(finals.at(2).value(u"MSGSUBJECT").toString(), u"Jürgen Größe"_s);
    QVERIFY2(reports.isEmpty(), qPrintable(reports.join(u'\n')));
    QTRY_COMPARE_WITH_TIMEOUT(core.Runner().Pending(), 0, kWait);
}

// `routerAsked` says whether the broken refresh should reach the simulator at all; with an
// unreachable router or an incomplete setup, it should not.
void TestBoxAdress::failedDownloadKeepsTheTable_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<bool>("routerAsked");

    QTest::newRow("wrong password") << u"password"_s << true;
    QTest::newRow("phone book list answered 503") << u"list503"_s << true;
    QTest::newRow("one phone book refused") << u"book713"_s << true;
    QTest::newRow("phone book download answered 404") << u"download"_s << true;
    QTest::newRow("router not reachable") << u"unreachable"_s << false;
    QTest::newRow("router not set up") << u"unconfigured"_s << false;
}

// A first refresh writes a table. The books are then changed, so a wrongly successful second
// refresh would change the file. The log must be clear after `reset()` for the `requests()` check
// at the end to hold in the two rows that never reach the router.
void TestBoxAdress::failedDownloadKeepsTheTable()
{
    QFETCH(QString, breakage);
    QFETCH(bool, routerAsked);

    // A table from an earlier refresh that the router no longer matches.
    const THttpError first = refresh();
    QVERIFY2(first.OK, qPrintable(first.ResultText));
    const QByteArray before = bytesOf(m_data + u"Setup/fritzbookadress.file"_s);
    QVERIFY(!before.isEmpty());
    QVERIFY(m_sim.command(
        u"/phonebooks"_s,
        {{u"phonebooks"_s,
          QJsonArray{
              QJsonObject{{u"id"_s, 0}, {u"contacts"_s, QJsonArray{contact(u"Neu"_s, {u"040"_s})}}},
              QJsonObject{{u"id"_s, 1},
                          {u"contacts"_s, QJsonArray{contact(u"Auch neu"_s, {u"041"_s})}}}}}}));
    QVERIFY(m_sim.reset());

    if (breakage == u"password") {
        writeRouterSettings(u"falsch"_s, m_sim.ports().tr064);
    } else if (breakage == u"list503") {
        // A `count` of -1 keeps the fault for every matching request, while 1 affects only the
        // next one. The second case shows that a single refused book already fails the whole
        // refresh.
        QVERIFY(m_sim.command(
            u"/fault"_s,
            {{u"http"_s, 503}, {u"action"_s, u"GetPhonebookList"_s}, {u"count"_s, -1}}));
    } else if (breakage == u"book713") {
        QVERIFY(m_sim.command(
            u"/fault"_s, {{u"action"_s, u"GetPhonebook"_s}, {u"code"_s, 713}, {u"count"_s, 1}}));
    } else if (breakage == u"download") {
        QVERIFY(m_sim.command(
            u"/fault"_s, {{u"http"_s, 404}, {u"path"_s, u"/phonebook.lua"_s}, {u"count"_s, -1}}));
    } else if (breakage == u"unreachable") {
        // The discard port: nothing listens there.
        writeRouterSettings(kRouterPassword, 9);
    } else if (breakage == u"unconfigured") {
        // Settings without user name or password; the refresh must give up before it sends any
        // request.
        WriteSettingsFile({u"Url=127.0.0.1"_s, u"Port="_s + QString::number(m_sim.ports().tr064)},
                          m_data + u"tapi.fritzbox.txt"_s);
    }

    const THttpError outcome = refresh();
    QVERIFY(!outcome.OK);
    QVERIFY(!outcome.ResultText.isEmpty());
    // Byte-identical, so the failed refresh neither rewrote nor emptied the table, and lookups
    // still find the old entries.
    QCOMPARE(bytesOf(m_data + u"Setup/fritzbookadress.file"_s), before);
    QCOMPARE(TBoxAdressFoundAPI::Find(m_data, u"030123456"_s).FoundName, u"Anna Schäfer"_s);
    QCOMPARE(m_sim.requests().isEmpty(), !routerAsked);
    // Clears the faults and the request log so that the next row starts clean.
    QVERIFY(m_sim.reset());
}

void TestBoxAdress::commandLineReadsTheTables()
{
    const THttpError outcome = refresh();
    QVERIFY2(outcome.OK, qPrintable(outcome.ResultText));

    // The search term without umlauts still finds the name spelt with an umlaut. An empty term
    // lists every record, one JSON line each.
    CliResult search = runCli({u"phonebook"_s, u"search"_s, u"schaefer"_s});
    QCOMPARE(search.exitCode, 0);
    QCOMPARE(search.out, u"{\"ID\":3,\"Name\":\"Anna Schäfer\",\"Numbers\":[\"030123456\"]}\n"_s);
    search = runCli({u"phonebook"_s, u"search"_s, QString()});
    QCOMPARE(search.exitCode, 0);
    QCOMPARE(search.out.count(u'\n'), 4);
    QVERIFY(search.out.contains(u"{\"ID\":2,\"Name\":\"Nur Mail\",\"Numbers\":[]}"_s));

    // The identification of the command line asks the phone books too.
    const CliResult identify = runCli({u"identify"_s, u"0221987654"_s, u"--own"_s, u"4711"_s});
    QCOMPARE(identify.exitCode, 0);
    QVERIFY2(identify.out.contains(u"\"MSGSUBJECT\":\"Bernd Bauer\",\"MSGFROM\":\"0221987654\""_s
                                   u",\"MSGACCOUNT\":\"4711\",\"XADRESS\""_s),
             qPrintable(identify.out + identify.err));

    // The office-suite table: found in the +49 form, or a German message.
    TVirtualDataSet office;
    // A second table in the field layout the address lookup reads, with numbers and mail addresses
    // together in `IX`.
    office.OpenStructureText(u"\"ID\",\"3\",\"0\"\r\n\"NName\",\"1\",\"100\"\r\n"
                             u"\"VName\",\"1\",\"100\"\r\n\"IX\",\"16\",\"1\"\r\n"_s);
    office.Append();
    office.FieldByName(u"ID").setAsInteger(1);
    office.FieldByName(u"NName").setAsString(u"Berg"_s);
    office.FieldByName(u"VName").setAsString(u"Anna"_s);
    office.FieldByName(u"IX").setAsString(u"0221555123 anna@berg.de"_s);
    office.Post();
    QVERIFY(office.SaveStructureFile(m_data + u"Setup/adress.struct"_s));
    QVERIFY(office.SaveDataFile(m_data + u"Setup/adress.file"_s));
    // The `+49` number finds the entry stored in national form; the output lists the name and then
    // every item of `IX`.
    const CliResult found = runCli({u"addresses"_s, u"find"_s, u"+49221555123"_s});
    QCOMPARE(found.exitCode, 0);
    QCOMPARE(found.out, u"Anna Berg\nNummern:\n  0221555123\n  anna@berg.de\n"_s);
    // A partial number is not found: exit code 1, nothing on stdout and the message on stderr.
    const CliResult missing = runCli({u"addresses"_s, u"find"_s, u"0221555"_s});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.out.isEmpty());
    QVERIFY2(missing.err.contains(u"nicht gefunden"_s), qPrintable(missing.err));

    const CliResult stem = runCli({u"stem"_s, u"Baeckereien"_s});
    QCOMPARE(stem.exitCode, 0);
    // The `stem` command prints the result of `Stem()`. The second check makes sure that this
    // result really differs from the input.
    QCOMPARE(stem.out, Stem(u"Baeckereien"_s) + u'\n');
    QVERIFY(stem.out != u"Baeckereien\n"_s);
}

// Each row gives the books to serve and the table expected from them. Picture, quick-dial, vanity
// and door-intercom fields must not disturb the import, and a number field left empty adds nothing
// to `Numbers`.
void TestBoxAdress::realShapedBooksArriveIntact_data()
{
    QTest::addColumn<QJsonArray>("books");
    QTest::addColumn<QList<Entry>>("expected");

    // Contacts as real downloads show them: a picture, quick-dial and vanity codes, a number
    // field left empty, a door intercom, no uniqueid, one contact alone in a book.
    const QJsonObject juergen =
        contact(u"Jürgen Weiß"_s,
                QJsonArray{number(u"089123456"_s, u"home"_s,
                                  {{u"quickdial"_s, u"7"_s}, {u"vanity"_s, u"JUERGEN"_s}}),
                           number(QString(), u"work"_s), number(u"017212345678"_s, u"mobile"_s)});
    QJsonObject withPicture = juergen;
    withPicture.insert(u"image_url"_s, u"/download.lua?path=/var/media/ftp/FRITZ/fonpix/7.jpg"_s);
    QJsonObject door = contact(u"Türsprechanlage"_s, QJsonArray{number(u"**620"_s, u"intern"_s)});
    door.insert(u"doorphone"_s, QJsonObject{{u"video_url"_s, u"http://127.0.0.1/live%20bild.png"_s},
                                            {u"openkey"_s, u"*20#"_s}});
    const QJsonObject bakery = contact(u"Bäckerei Groß & Söhne <Filiale>"_s,
                                       QJsonArray{number(u"+49 30 3997600"_s, u"work"_s)});
    const QString juergenNumbers = u"089123456\r\n017212345678\r\n"_s;

    // The same contacts in both encodings must give the same table; only the bytes the simulator
    // sends differ.
    for (const QString &encoding : {u"iso-8859-1"_s, u"utf-8"_s}) {
        QTest::addRow("today's layout in %s", qPrintable(encoding))
            << QJsonArray{book(0, encoding, u"modern"_s, {withPicture, door, bakery})}
            << QList<Entry>{{3, u"Bäckerei Groß & Söhne <Filiale>"_s, u"+49 30 3997600\r\n"_s},
                            {1, u"Jürgen Weiß"_s, juergenNumbers},
                            {2, u"Türsprechanlage"_s, u"**620\r\n"_s}};
        QTest::addRow("a single contact in %s", qPrintable(encoding))
            << QJsonArray{book(0, encoding, u"modern"_s, {bakery})}
            << QList<Entry>{{1, u"Bäckerei Groß & Söhne <Filiale>"_s, u"+49 30 3997600\r\n"_s}};
    }
    // IDs run on across books, so the contact in the second book gets 3 after the two in the
    // first.
    QTest::newRow("an older box's layout beside today's")
        << QJsonArray{book(0, u"iso-8859-1"_s, u"legacy"_s, {juergen, door}),
                      book(1, u"utf-8"_s, u"modern"_s, {bakery})}
        << QList<Entry>{{3, u"Bäckerei Groß & Söhne <Filiale>"_s, u"+49 30 3997600\r\n"_s},
                        {1, u"Jürgen Weiß"_s, juergenNumbers},
                        {2, u"Türsprechanlage"_s, u"**620\r\n"_s}};
}

void TestBoxAdress::realShapedBooksArriveIntact()
{
    QFETCH(QJsonArray, books);
    QFETCH(QList<Entry>, expected);

    // Replaces the books from `init()` with this row's books before refreshing.
    QVERIFY(m_sim.command(u"/phonebooks"_s, {{u"phonebooks"_s, books}}));
    const THttpError outcome = refresh();
    QVERIFY2(outcome.OK, qPrintable(outcome.ResultText));
    QCOMPARE(storedEntries(m_data), expected);

    // Every book came through the https link the router handed out on its security port.
    const QString tlsPort = QString::number(m_sim.ports().tls);
    qsizetype downloads = 0;
    // Every download of a book uses the `/phonebook.lua?sid=` path; each one must have gone over
    // TLS and been answered with 200.
    for (const QJsonValue request : m_sim.requests()) {
        if (!request[u"path"].toString().startsWith(u"/phonebook.lua?sid="_s))
            continue;
        ++downloads;
        QCOMPARE(request[u"port"].toString(), u"tls"_s);
        QCOMPARE(request[u"status"].toInt(), 200);
    }
    // One download per book, so none was skipped or fetched twice.
    QCOMPARE(downloads, books.size());
    for (const QJsonObject &answer : m_sim.requestsOf(u"GetPhonebook"_s))
        QVERIFY(answer.value(u"port").toString() == u"tls"_s);
    const QByteArray saved = bytesOf(m_data + u"Setup/fritzbooklocalBook.json"_s);
    // The saved book list keeps the https link on the TLS port, which the downloads used.
    QVERIFY2(saved.contains(
                 QByteArray("https://127.0.0.1:" + tlsPort.toLatin1() + "/phonebook.lua?sid=")),
             saved.left(300).constData());
}

QTEST_GUILESS_MAIN(TestBoxAdress)
#include "tst_box_adress.moc"
