/*
 * Runs telquist-cli as a separate process against one FritzSim router simulator, started once with
 * the account, one own number, two phone books and a call that every monitor client hears on
 * connecting. init resets the simulator and waits until no monitor client is left, so each test
 * starts from the same router state. Results are read from the command's exit code and output and
 * from the simulator's log of dial actions, where a test compares only the entries added since it
 * began. The tests cover the monitor, dialing and hanging up, router-test with certificate
 * pinning, phone books, the call list, and the xml2json and jsonpath converters.
 */
#include "app/cli_runner.h"
#include "support/fritzsim.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Upper bound in milliseconds for process and simulator waits, kept generous for slow runs.
constexpr int kWait = 60000;

// Must match the credentials in the simulator scenario; every "wrong password" row depends on the
// router refusing anything else.
const QString kUser = u"telquist"_s;
const QString kPassword = u"Sommer2024!"_s;

// The 401 page the simulator sends for a wrong password, which the commands pass on in their error
// text; the web server's name after <B>Webserver</B> is matched by any text up to the next tag.
const QRegularExpression kUnauthorizedPage(
    u"<HTML><HEAD><TITLE>401 Unauthorized \\(ERR_NONE\\)</TITLE></HEAD><BODY><H1>401 "
    u"Unauthorized</H1><BR>ERR_NONE<HR><B>Webserver</B> [^<]+</BODY></HTML>"_s);

// Builds one scheduled monitor event: the given fields plus the delay at_ms, the kind, the stamp
// and a fixed connection id of 3; for example scheduled(200, "RING", ...) yields remote, own,
// at_ms 200, kind RING and id 3.
QJsonObject scheduled(int atMs, const QString &kind, const QString &stamp,
                      const QJsonObject &fields)
{
    QJsonObject item = fields;
    item.insert(u"at_ms"_s, atMs);
    item.insert(u"kind"_s, kind);
    item.insert(u"id"_s, 3);
    item.insert(u"stamp"_s, stamp);
    return item;
}

// A phone book entry with one name and a single number.
QJsonObject contact(const QString &name, const QString &number)
{
    return {{u"name"_s, name}, {u"numbers"_s, QJsonArray{number}}};
}

} // namespace

// Integration tests of telquist-cli's router commands; every test case shares one simulator and
// one temporary data root.
class TestCliRouter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void monitorPrintsEventsAndSurvivesReboot();
    void dialAndHangUp_data();
    void dialAndHangUp();
    void routerTest_data();
    void routerTest();
    void certificateIsPinnedOnFirstUse();
    void phonebooks_data();
    void phonebooks();
    void callList_data();
    void callList();
    void xmlToJsonAndPath_data();
    void xmlToJsonAndPath();
    void badInput_data();
    void badInput();

private:
    QStringList routerOptions(const QString &password) const;

    // Data and temp roots of the command line live here and are removed with the test object.
    QTemporaryDir m_root;
    FritzSim m_sim;
};

void TestCliRouter::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The command line must not see settings of this machine's user.
    qputenv("TELQUIST_DATA_ROOT", m_root.filePath(u"data"_s).toLocal8Bit());
    qputenv("TELQUIST_TEMP_ROOT", m_root.filePath(u"temp"_s).toLocal8Bit());

    // Every monitor client is told of one answered call, as the router would announce it.
    const QJsonArray call{
        scheduled(200, u"RING"_s, u"05.01.24 14:36:45"_s,
                  {{u"remote"_s, u"0221987654"_s}, {u"own"_s, u"4711"_s}}),
        scheduled(400, u"CONNECT"_s, u"05.01.24 14:36:50"_s,
                  {{u"ext"_s, u"10"_s}, {u"remote"_s, u"0221987654"_s}}),
        scheduled(600, u"DISCONNECT"_s, u"05.01.24 14:41:22"_s, {{u"seconds"_s, 272}})};
    // The second book is marked iso-8859-1 and holds umlauts and ß, so the phonebooks test also
    // checks decoding.
    const QJsonObject scenario{
        {u"credentials"_s, QJsonObject{{u"user"_s, kUser}, {u"password"_s, kPassword}}},
        {u"own_numbers"_s, QJsonArray{u"4711"_s}},
        {u"monitor"_s, QJsonObject{{u"on_connect"_s, call}}},
        {u"phonebooks"_s,
         QJsonArray{
             QJsonObject{{u"id"_s, 0},
                         {u"name"_s, u"Telefonbuch"_s},
                         {u"contacts"_s, QJsonArray{contact(u"Anna Schäfer"_s, u"0221987654"_s)}}},
             QJsonObject{
                 {u"id"_s, 1},
                 {u"name"_s, u"Geschäftlich"_s},
                 {u"encoding"_s, u"iso-8859-1"_s},
                 {u"contacts"_s, QJsonArray{contact(u"Jürgen Weiß"_s, u"0897654321"_s)}}}}}};
    // An empty string means the simulator started; any other text is the reason it did not.
    const QString error = m_sim.start(scenario);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestCliRouter::init()
{
    // Undoes changes of the previous test, such as a replaced call list or a reboot.
    QVERIFY(m_sim.reset());
    // A monitor process of the previous test may still be connected; waiting keeps it out of this
    // test's counts.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.monitorIdle(), kWait);
}

void TestCliRouter::cleanupTestCase()
{
    m_sim.stop();
}

// Host, port and account of the router's TR-064 interface; a password given later on the command
// line takes precedence over this one.
QStringList TestCliRouter::routerOptions(const QString &password) const
{
    return {u"--host"_s, u"127.0.0.1"_s, u"--port"_s,     QString::number(m_sim.ports().tr064),
            u"--user"_s, kUser,          u"--password"_s, password};
}

void TestCliRouter::monitorPrintsEventsAndSurvivesReboot()
{
    const QString port = QString::number(m_sim.ports().monitor);
    QProcess cli;
    // --count 6 ends the monitor after six events: the three of the first connection and the three
    // heard again after the reboot.
    cli.start(QStringLiteral(TELQUIST_CLI_PATH), {u"monitor"_s, u"--host"_s, u"127.0.0.1"_s,
                                                  u"--monitor-port"_s, port, u"--count"_s, u"6"_s});
    QVERIFY2(cli.waitForStarted(kWait), qPrintable(cli.errorString()));
    QStringList lines;
    // Collects each complete line without its newline and returns how many there are so far; it is
    // read inside QTRY so lines are taken as they arrive.
    auto printed = [&] {
        while (cli.canReadLine())
            lines.append(QString::fromUtf8(cli.readLine()).chopped(1));
        return lines.size();
    };
    // The first call has been printed before the reboot is asked for.
    QTRY_COMPARE_WITH_TIMEOUT(printed(), 3, kWait);
    // The simulated router goes down for 1500 ms and drops the monitor connection.
    QVERIFY(m_sim.command(u"/reboot"_s, {{u"ms"_s, 1500}}));
    // After the reboot the monitor is back and hears the call again; then --count ends it.
    QVERIFY2(cli.waitForFinished(kWait), "telquist-cli monitor did not end");
    // Reads the lines that were printed after the last poll.
    printed();
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);

    // Expected output per event: the parsed fields as JSON plus the raw monitor line; Kind is 2, 3
    // and 4 for RING, CONNECT and DISCONNECT.
    const QStringList call{
        u"{\"Stamp\":\"05.01.24 14:36:45\",\"Kind\":2,\"ConnectionId\":3,\"Number\":"
        u"\"0221987654\",\"OwnNumber\":\"4711\",\"Extension\":\"\",\"Duration\":0,\"Line\":"
        u"\"05.01.24 14:36:45;RING;3;0221987654;4711;SIP0;\"}"_s,
        u"{\"Stamp\":\"05.01.24 14:36:50\",\"Kind\":3,\"ConnectionId\":3,\"Number\":"
        u"\"0221987654\",\"OwnNumber\":\"\",\"Extension\":\"10\",\"Duration\":0,\"Line\":"
        u"\"05.01.24 14:36:50;CONNECT;3;10;0221987654;\"}"_s,
        u"{\"Stamp\":\"05.01.24 14:41:22\",\"Kind\":4,\"ConnectionId\":3,\"Number\":\"\","
        u"\"OwnNumber\":\"\",\"Extension\":\"\",\"Duration\":272,\"Line\":"
        u"\"05.01.24 14:41:22;DISCONNECT;3;272;\"}"_s};
    // The call was announced once on each of the two connections.
    QCOMPARE(lines, call + call);

    const QString messages = QString::fromUtf8(cli.readAllStandardError());
    const QString connected = u"Verbunden mit 127.0.0.1:"_s + port;
    // One connection before and one after the reboot.
    QCOMPARE(messages.count(connected), 2);
    // The wait announced is the one that follows: 1 s after the loss, 2 s after a refusal.
    QVERIFY2(messages.contains(u"Die Fritz!Box hat die Verbindung beendet. Neuer Versuch in 1 s."),
             qPrintable(messages));
    // A refused attempt shows up only if a reconnect happens while the router is still down; when
    // it does, its announced wait must be 2 s.
    if (messages.contains(u"keine Verbindung an"))
        QVERIFY2(messages.contains(u"(am Telefon #96*5* wählen)? Neuer Versuch in 2 s."),
                 qPrintable(messages));
}

void TestCliRouter::dialAndHangUp_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("errorStart");
    QTest::addColumn<QStringList>("dials");

    // A dial first hangs up and then dials, both logged as made over TLS.
    QTest::newRow("dial") << QStringList{u"dial"_s, u"0221987654"_s} << kPassword << 0
                          << u"Gewählt: 0221987654 – bitte den Hörer abnehmen.\n"_s << QString()
                          << QStringList{u"hangup:@tls"_s, u"dial:0221987654@tls"_s};
    QTest::newRow("hang up") << QStringList{u"hangup"_s} << kPassword << 0 << u"Aufgelegt.\n"_s
                             << QString() << QStringList{u"hangup:@tls"_s};
    // With the wrong password nothing is logged, and stderr starts with the name of the failing
    // data object.
    QTest::newRow("dial, wrong password")
        << QStringList{u"dial"_s, u"0221987654"_s} << u"Winter2024!"_s << 1 << QString()
        << u"Fehler:\r\nTDialNumberFritzBoxDataObj:\r\n"_s << QStringList();
    QTest::newRow("hang up, wrong password")
        << QStringList{u"hangup"_s} << u"Winter2024!"_s << 1 << QString()
        << u"Fehler:\r\nTHangUpFritzBoxDataObj:\r\n"_s << QStringList();
}

void TestCliRouter::dialAndHangUp()
{
    QFETCH(QStringList, command);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, errorStart);
    QFETCH(QStringList, dials);

    // The log keeps entries of earlier tests, so only those added by this command are compared.
    const qsizetype before = m_sim.dials().size();
    const CliResult result = runCli(command + routerOptions(password));
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, out);
    // A successful command writes nothing to stderr.
    if (errorStart.isEmpty()) {
        QCOMPARE(result.err, QString());
    } else {
        QVERIFY2(result.err.startsWith(errorStart), qPrintable(result.err));
        QVERIFY2(kUnauthorizedPage.match(result.err).hasMatch(), qPrintable(result.err));
    }
    QStringList logged;
    const QJsonArray all = m_sim.dials();
    // Each new log entry becomes "action:number@port"; a hang-up has no number, giving
    // "hangup:@tls".
    for (qsizetype n = before; n < all.size(); ++n) {
        logged.append(all.at(n)[u"action"].toString() + u':' + all.at(n)[u"number"].toString() +
                      u'@' + all.at(n)[u"port"].toString());
    }
    QCOMPARE(logged, dials);
}

void TestCliRouter::routerTest_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("right account") << kPassword << 0;
    QTest::newRow("wrong password") << u"Winter2024!"_s << 1;
}

void TestCliRouter::routerTest()
{
    QFETCH(QString, password);
    QFETCH(int, exitCode);

    // router-test only checks the account and prints the outcome.
    const CliResult result = runCli(QStringList{u"router-test"_s} + routerOptions(password));
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode == 0) {
        QCOMPARE(result.out, u"Erfolgreich!\n"_s);
        QCOMPARE(result.err, QString());
    } else {
        QCOMPARE(result.out, QString());
        // On failure the error starts with the router's HTML page and contains the 401 page.
        QVERIFY2(result.err.startsWith(u"Fehler:\r\n<HTML>"), qPrintable(result.err));
        QVERIFY2(kUnauthorizedPage.match(result.err).hasMatch(), qPrintable(result.err));
    }
}

// The router's TLS key is learnt at the first test and required from then on; a router that
// shows another key gets nothing until the user accepts the new one.
void TestCliRouter::certificateIsPinnedOnFirstUse()
{
    // The router settings file inside the test's data root, which commands given without router
    // options read.
    const QString settingsPath =
        m_root.filePath(u"data/Dorvalis-ClientRoot/default/telquist/tapi.fritzbox.txt"_s);
    // The settings file stores the password in the form cipher encode prints, so it is produced
    // with the command line itself.
    const CliResult cipher = runCli({u"cipher"_s, u"encode"_s, kPassword});
    QCOMPARE(cipher.exitCode, 0);
    // Writes the settings file as Latin-1 with CRLF line ends; an empty pin leaves out the
    // CertificatePin line entirely.
    auto writeSettings = [&](const QString &pin) {
        QFile file(settingsPath);
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath).path()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QString text = u"UserName="_s + kUser + u"\r\nUrl=127.0.0.1\r\nPort="_s +
                       QString::number(m_sim.ports().tr064) + u"\r\nPassword="_s +
                       cipher.out.trimmed() + u"\r\n"_s;
        if (!pin.isEmpty())
            text += u"CertificatePin="_s + pin + u"\r\n"_s;
        file.write(text.toLatin1());
    };
    // Reads the stored pin back; carriage returns are removed so the multiline anchors match, and
    // a missing file yields an empty string.
    auto storedPin = [&] {
        QFile file(settingsPath);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const QRegularExpression key(u"^CertificatePin=(.*)$"_s,
                                     QRegularExpression::MultilineOption);
        return key.match(QString::fromLatin1(file.readAll()).remove(u'\r')).captured(1);
    };
    // Settings without a pin, so the next contact is the first one.
    writeSettings({});

    // First contact: learnt and stored.
    CliResult result = runCli({u"router-test"_s});
    // Only router-test is run here, with no options, so host, account and password come from the
    // settings file.
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, u"Erfolgreich!\nDas Zertifikat der Fritz!Box ist gespeichert.\n"_s);
    const QString pin = storedPin();
    // The pin is "sha256//" and the Base64 form of a 32-byte digest: 43 characters and one "=".
    QVERIFY2(QRegularExpression(u"^sha256//[A-Za-z0-9+/]{43}=$"_s).match(pin).hasMatch(),
             qPrintable(pin));

    // Another key than the one stored (as after a firmware update): refused before anything
    // is sent; no dial reaches the router.
    writeSettings(u"sha256//"_s + QString::fromLatin1(QByteArray(32, '\0').toBase64()));
    // A pin of 32 zero bytes is stored before this line; counting the log now shows whether the
    // dial reaches the router.
    const qsizetype dialsBefore = m_sim.dials().size();
    result = runCli({u"dial"_s, u"0221987654"_s});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(u"anderes Zertifikat"_s), qPrintable(result.err));
    // The refusal happens before any request reaches the router.
    QCOMPARE(m_sim.dials().size(), dialsBefore);
    // router-test also refuses and names the option that accepts the new key.
    result = runCli({u"router-test"_s});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(u"--trust-new-certificate"_s), qPrintable(result.err));

    // The user accepts the router's key; dialing works again.
    result = runCli({u"router-test"_s, u"--trust-new-certificate"_s});
    // With --trust-new-certificate the router's current key is learned again.
    QCOMPARE(result.exitCode, 0);
    // The simulator's key never changed, so the pin learned now equals the first one.
    QCOMPARE(storedPin(), pin);
    result = runCli({u"dial"_s, u"0221987654"_s});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    // The hang-up before the dial, then the dial, both over TLS.
    const QJsonArray dials = m_sim.dials();
    // The hang-up and the dial, and nothing more, since the count taken before the refused dial.
    QCOMPARE(dials.size(), dialsBefore + 2);
    QCOMPARE(dials.last()[u"number"].toString(), u"0221987654"_s);
    QCOMPARE(dials.last()[u"port"].toString(), u"tls"_s);
    // Removed so the pinned settings do not remain in the shared data root for later tests.
    QVERIFY(QFile::remove(settingsPath));
}

void TestCliRouter::phonebooks_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("books");

    // Each entry is "book name|real name of its first contact", in the order the file lists them.
    QTest::newRow("right account")
        << kPassword << 0
        << QStringList{u"Telefonbuch|Anna Schäfer"_s, u"Geschäftlich|Jürgen Weiß"_s};
    QTest::newRow("wrong password") << u"Winter2024!"_s << 1 << QStringList();
}

void TestCliRouter::phonebooks()
{
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QStringList, books);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    const QString file = output.filePath(u"books.json"_s);
    // The phone books are written to a file given on the command line, not to stdout.
    const CliResult result = runCli(QStringList{u"phonebooks"_s, file} + routerOptions(password));
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY2(result.err.startsWith(u"Fehler:\r\nTGetPhoneListFritzBoxDataObj:\r\n<HTML>"),
                 qPrintable(result.err));
        // A refused request leaves no output file behind.
        QVERIFY(!QFile::exists(file));
        return;
    }
    // Reports the number of books and the target path.
    QCOMPARE(result.out, u"2 Telefonbücher in "_s + file + u" gespeichert.\n"_s);

    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QJsonArray items =
        QJsonDocument::fromJson(written.readAll()).object()[u"Items"].toArray();
    QStringList seen;
    // Combines each item's book name with the real name of its contact for comparison.
    for (const QJsonValue item : items) {
        seen.append(item[u"Dorvalis_Name"].toString() + u'|' +
                    item[u"phonebook"][u"contact"][u"person"][u"realName"].toString());
    }
    QCOMPARE(seen, books);
}

void TestCliRouter::callList_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");

    // Lines are "Type|Caller|Called|Name"; for outgoing calls the own number is the caller, for
    // the others it is the called side. The type 1 call with the date "vorgestern" is missing from
    // every list.
    QTest::newRow("every type, newest first")
        << QStringList{} << 0
        << QStringList{u"2|0301111|SIP: 4711|"_s, u"3|SIP: 4711|0221987654|Anna"_s,
                       u"1|0302222|SIP: 4712|"_s};
    QTest::newRow("missed only") << QStringList{u"--type"_s, u"2"_s} << 0
                                 << QStringList{u"2|0301111|SIP: 4711|"_s};
    QTest::newRow("outgoing only")
        << QStringList{u"--type"_s, u"3"_s} << 0 << QStringList{u"3|SIP: 4711|0221987654|Anna"_s};
    // A type outside the known ones fails with exit code 2 and no list.
    QTest::newRow("unknown type") << QStringList{u"--type"_s, u"4"_s} << 2 << QStringList{};
    // The wrong password is given as a second --password after the right one.
    QTest::newRow("wrong password")
        << QStringList{u"--password"_s, u"Winter2024!"_s} << 1 << QStringList{};
}

void TestCliRouter::callList()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);

    // Builds one call list entry as the simulator expects it.
    auto call = [](int type, const QString &remote, const QString &own, const QString &date) {
        return QJsonObject{
            {u"type"_s, type}, {u"remote"_s, remote}, {u"own"_s, own}, {u"date"_s, date}};
    };
    QJsonObject outgoing = call(3, u"0221987654"_s, u"4711"_s, u"05.01.24 10:00"_s);
    outgoing.insert(u"name"_s, u"Anna"_s);
    // Replaces the simulator's call list for this test; the order given differs from the expected
    // newest-first output.
    QVERIFY(m_sim.command(
        u"/calllist"_s,
        {{u"calls"_s, QJsonArray{call(2, u"0301111"_s, u"4711"_s, u"06.01.24 08:00"_s),
                                 call(1, u"0309999"_s, u"4711"_s, u"vorgestern"_s), outgoing,
                                 call(1, u"0302222"_s, u"4712"_s, u"04.01.24 18:30"_s)}}}));
    // Options given later win, so a second --password replaces the right one.
    const CliResult result =
        runCli(QStringList{u"calllist"_s} + routerOptions(kPassword) + options);
    QCOMPARE(result.exitCode, exitCode);
    // Exit code 1 means the router refused; its error starts with the call list API's name.
    if (exitCode == 1)
        QVERIFY2(result.err.startsWith(u"Fehler:\r\nTAnyCallListAPI:\r\n"_s),
                 qPrintable(result.err));
    if (exitCode != 0)
        return;
    QStringList seen;
    // Each output line is one JSON object; the fields are joined into the same form as the
    // expected rows.
    for (const QString &line : result.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        seen << object[u"Type"].toString() + u'|' + object[u"Caller"].toString() + u'|' +
                    object[u"Called"].toString() + u'|' + object[u"Name"].toString();
    }
    // With --type 2 or 3 the oddly dated type 1 call is filtered out, so stderr must not mention
    // it then.
    QCOMPARE(seen, lines);
    // The call the router dated oddly is named, when its type was asked for.
    QCOMPARE(result.err.contains(u"vorgestern"_s), options.isEmpty());
}

void TestCliRouter::xmlToJsonAndPath_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");

    // A TR-064 SOAP answer with one value three elements below the envelope.
    const QByteArray soap =
        "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
        "envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<s:Body>\n"
        "<u:GetSecurityPortResponse xmlns:u=\"urn:dslforum-org:service:DeviceInfo:1\">\n"
        "<NewSecurityPort>49443</NewSecurityPort>\n</u:GetSecurityPortResponse>\n</s:Body>\n"
        "</s:Envelope>\n";
    // A path is a space-separated list of element names below the root element.
    QTest::newRow("SOAP answer") << soap << u"s:Body u:GetSecurityPortResponse NewSecurityPort"_s
                                 << u"49443"_s;
    // A path that matches nothing still succeeds and prints an empty line.
    QTest::newRow("path that leads nowhere")
        << soap << u"s:Body u:GetInfoResponse NewUpTime"_s << QString();
    const QByteArray calls = "<?xml version=\"1.0\"?>\n<root>\n<timestamp>1704462000</timestamp>\n"
                             "<Call><Id>2</Id><Caller>0221987654</Caller></Call>\n"
                             "<Call><Id>1</Id><Caller>0897654321</Caller></Call>\n</root>\n";
    // [1] picks the second of two same-named elements; extra spaces in the path are ignored.
    QTest::newRow("second of two calls") << calls << u"  Call[1]   Caller "_s << u"0897654321"_s;
    // The bytes are Latin-1 as declared in the prolog; the printed value must be the decoded text.
    QTest::newRow("latin-1 phone book")
        << QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<phonebooks><phonebook "
                      "name=\"Gesch\xe4"
                      "ftlich\"><contact><person><realName>J\xfcrgen Wei\xdf"
                      "</realName></person><telephony><number type=\"work\" prio=\"1\">0897"
                      "</number></telephony></contact></phonebook></phonebooks>\n")
        << u"phonebook contact person realName"_s << u"Jürgen Weiß"_s;
    // The path names number twice: the text of an element that also carries attributes is reached
    // one level below it, under the same name.
    QTest::newRow("element with attributes and text")
        << QByteArray("<?xml version=\"1.0\"?><phonebooks><phonebook><contact><telephony>"
                      "<number type=\"work\" prio=\"1\">0897</number></telephony></contact>"
                      "</phonebook></phonebooks>")
        << u"phonebook contact telephony number number"_s << u"0897"_s;
}

void TestCliRouter::xmlToJsonAndPath()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, path);
    QFETCH(QString, value);

    // The XML goes in on stdin; the JSON comes out on stdout and must end with a newline.
    const CliResult json = runCli({u"xml2json"_s}, xml);
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(json.out.endsWith(u'\n'), qPrintable(json.out));
    QJsonParseError error;
    QVERIFY(QJsonDocument::fromJson(json.out.toUtf8(), &error).isObject());
    QCOMPARE(error.error, QJsonParseError::NoError);

    // Feeds the JSON just produced into jsonpath, so both commands are checked together.
    const CliResult found = runCli({u"jsonpath"_s, path}, json.out.toUtf8());
    QCOMPARE(found.exitCode, 0);
    QCOMPARE(found.out, value + u'\n');
}

void TestCliRouter::badInput_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");

    // Each row must fail with exit code 1, nothing on stdout and an error starting with the given
    // text.
    QTest::newRow("xml2json, not XML") << QStringList{u"xml2json"_s} << QByteArray("{\"a\": 1}")
                                       << u"telquist-cli: Die Eingabe ist kein XML-Dokument.\n"_s;
    QTest::newRow("xml2json, cut off")
        << QStringList{u"xml2json"_s} << QByteArray("<?xml version=\"1.0\"?><root><Call>")
        << u"telquist-cli: Die Eingabe ist kein XML-Dokument.\n"_s;
    // A document type that declares its own entity is refused before anything is expanded.
    QTest::newRow("xml2json, entity declared")
        << QStringList{u"xml2json"_s} << QByteArray(R"(<!DOCTYPE r [<!ENTITY e "x">]><r>&e;</r>)")
        << u"telquist-cli: Das XML-Dokument deklariert eigene oder externe Entitäten; "_s;
    // Each pass wraps the previous content in <a> and adds a sibling <a>y</a>; after 513 passes
    // under <r> the XML nests 514 levels, yet the expected message is about JSON deeper than 1000
    // levels.
    QByteArray repeated = "x";
    for (int i = 0; i < 513; ++i)
        repeated = "<a>" + repeated + "</a><a>y</a>";
    QTest::newRow("xml2json, JSON too deep")
        << QStringList{u"xml2json"_s} << QByteArray("<r>" + repeated + "</r>")
        << u"telquist-cli: Das XML-Dokument ergäbe JSON, das mehr als 1000 Ebenen "_s;
    QTest::newRow("jsonpath, not JSON")
        << QStringList{u"jsonpath"_s, u"a"_s} << QByteArray("<root/>")
        << u"telquist-cli: Die Eingabe ist kein JSON-Objekt: "_s;
}

void TestCliRouter::badInput()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, input);
    QFETCH(QString, error);

    // The row's input is passed on stdin.
    const CliResult result = runCli(command, input);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.startsWith(error), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(TestCliRouter)
#include "tst_cli_router.moc"
