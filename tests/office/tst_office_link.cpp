// The office-suite link against the simulator of the suite's services (tools/officesim).

#include "office/office_link.h"
#include "settings/data_folder.h"
#include "support/officesim.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Short waits, so that unanswered requests end quickly; the attempt counts stay as the link
// uses them.
OfficeLinkTiming quickTiming()
{
    // replyWait is the cost a silent service adds to each attempt: with 400ms and three attempts
    // the unanswered-request test expects at least 3 × 400 = 1200ms. The sync pause of 20ms gives
    // its lower bound of 2 × 20 = 40ms for every mode.
    OfficeLinkTiming timing;
    timing.replyWait = 400ms;
    timing.syncPause = 20ms;
    timing.oneWayPause = 10ms;
    timing.probePause = 20ms;
    timing.mailProgramWait = 5000ms;
    timing.mailPause = 20ms;
    return timing;
}

// Frames carry a 4-byte little-endian length ahead of the payload, as messageRoundTrip checks, so
// dropping those 4 bytes leaves the part decode takes; a frame shorter than 4 bytes gives an empty
// array.
QByteArray payloadOf(const QByteArray &frame)
{
    return frame.mid(4);
}

} // namespace

// All tests share one simulator, started once in initTestCase; init resets the link's chosen
// service and the simulator's records before every test, so the request counts each test checks
// start at zero.
class TestOfficeLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void messageRoundTrip_data();
    void messageRoundTrip();
    void brokenPayloads_data();
    void brokenPayloads();
    void normalisedPaths_data();
    void normalisedPaths();

    void dbPathComesFromTheFirstListedService();
    void selectService_data();
    void selectService();
    void withoutServicesFileTheDefaultServiceIsAsked();
    void version();
    void unansweredRequestYieldsEmptyAfterTheAttempts_data();
    void unansweredRequestYieldsEmptyAfterTheAttempts();
    void queryAdressIsOneWayAndRecorded();
    void oneWayToAMissingServiceIsNotDelivered();
    void mailProbeAndSend();
    void refusedMailIsTriedFiveTimes();
    void mailProgramIsStartedWhenTheServiceIsMissing();
    void withoutMailProgramNothingIsStarted();

private:
    // Holds the temporary root and the socket folder; it must outlive the simulator, which
    // cleanupTestCase destroys first.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<OfficeSim> m_sim;
    QString m_socketDir;
};

void TestOfficeLink::initTestCase()
{
    // The temp root variable is set before TempFolder() is first called in start below, so the
    // services list and the simulator's files end up inside this throw-away folder.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    qputenv("TELQUIST_TEMP_ROOT", m_root->filePath(u"tmp"_s).toUtf8());
    m_socketDir = m_root->filePath(u"s"_s);
    // Set before any request, so every exchange in the tests uses the short waits.
    setOfficeLinkTiming(quickTiming());
    // The three database paths differ on purpose: the first has capitals and a trailing slash, the
    // second has neither. The tests expect them back exactly as written, so the link passes the
    // reply through unchanged.
    const QJsonObject config{
        {u"version"_s, u"Dorvalis,10.4.2"_s},
        {u"services"_s,
         QJsonArray{
             QJsonObject{{u"name"_s, u"erste"_s}, {u"dbpath"_s, u"/srv/dorvalis/Erste/"_s}},
             QJsonObject{{u"name"_s, u"zweite"_s}, {u"dbpath"_s, u"/srv/dorvalis/zweite"_s}},
             QJsonObject{{u"name"_s, QStringView(kDefaultExchangeService).toString()},
                         {u"dbpath"_s, u"/srv/dorvalis/standard/"_s}},
         }},
    };
    m_sim = std::make_unique<OfficeSim>();
    // start reports failure as a non-empty message, which is shown when the check fails.
    const QString error = m_sim->start(config, TempFolder(), m_socketDir);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(m_sim->services().size(), 3);
}

void TestOfficeLink::cleanupTestCase()
{
    // The simulator goes first, so its sockets are closed before the folder holding them is
    // removed.
    m_sim.reset();
    m_root.reset();
}

void TestOfficeLink::init()
{
    // Makes the first listed service current again, so a selection left by selectService does not
    // carry into the next test.
    ResetExchangeService();
    QVERIFY(m_sim->clear());
}

// Each row covers one field kind. Char 8 sits inside the text, and 1 << 40 = 1099511627776 needs
// more than 32 bits. The date-time has a milliseconds part of 13, so it must survive with
// millisecond precision.
void TestOfficeLink::messageRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("text with umlaut and char 8")
        << u"DATA"_s << QVariant(u"Müller\x08Select ID\x08vds"_s);
    QTest::newRow("negative integer") << u"INDEX"_s << QVariant(qint64(-1));
    QTest::newRow("large integer") << u"N"_s << QVariant(qint64(1) << 40);
    QTest::newRow("boolean") << u"SYNC"_s << QVariant(true);
    QTest::newRow("date-time") << u"ID"_s
                               << QVariant(QDateTime(QDate(2026, 5, 4), QTime(10, 11, 12, 13)));
}

void TestOfficeLink::messageRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    TOfficeMessage message;
    // A QDateTime is the only type left in the data rows, so it falls to the default branch.
    switch (value.typeId()) {
    case QMetaType::QString:
        message.setText(name, value.toString());
        break;
    case QMetaType::LongLong:
        message.setInteger(name, value.toLongLong());
        break;
    case QMetaType::Bool:
        message.setBoolean(name, value.toBool());
        break;
    default:
        message.setDateTime(name, value.toDateTime());
    }
    const QByteArray frame = message.encode();
    // The length prefix counts only the payload: a 60-byte payload gives a 64-byte frame whose
    // first four bytes read 60.
    QCOMPARE(qFromLittleEndian<quint32>(frame.constData()), quint32(frame.size() - 4));
    const auto decoded = TOfficeMessage::decode(payloadOf(frame));
    QVERIFY(decoded);
    // The decoded message must hold exactly the one field that was set, with no added names.
    QCOMPARE(decoded->names(), QStringList{name});
    // All four getters are compared, so a getter asked for a kind the field does not have must
    // give the same empty result on both sides.
    QCOMPARE(decoded->text(name), message.text(name));
    QCOMPARE(decoded->integer(name), message.integer(name));
    QCOMPARE(decoded->boolean(name), message.boolean(name));
    QCOMPARE(decoded->dateTime(name), message.dateTime(name));
    // A field is only read as its own kind.
    if (value.typeId() != QMetaType::QString)
        QCOMPARE(decoded->text(name), QString());
}

// The rows show the payload shape decode accepts: one JSON object whose fields are objects with a
// "type" and a JSON "value" of the matching kind. Every row breaks one of these rules.
void TestOfficeLink::brokenPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("not JSON") << QByteArray("not json!");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("untyped field") << QByteArray(R"({"DATA":"x"})");
    QTest::newRow("text holding a number") << QByteArray(R"({"DATA":{"type":"text","value":5}})");
    QTest::newRow("integer with fraction")
        << QByteArray(R"({"INDEX":{"type":"integer","value":1.5}})");
    QTest::newRow("boolean as number") << QByteArray(R"({"SYNC":{"type":"boolean","value":1}})");
    QTest::newRow("unknown type") << QByteArray(R"({"X":{"type":"colour","value":"red"}})");
    QTest::newRow("bad date-time") << QByteArray(R"({"ID":{"type":"datetime","value":"gestern"}})");
}

void TestOfficeLink::brokenPayloads()
{
    QFETCH(QByteArray, payload);
    // decode gives a value that tests false when the payload is rejected, and the test expects
    // that for every row.
    QVERIFY(!TOfficeMessage::decode(payload));
}

// The rows set the rules: lower case, exactly one trailing separator, no dot segments, relative
// paths made absolute, and backslash paths kept in their own style.
void TestOfficeLink::normalisedPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("trailing slash added, lower case")
        << u"/Srv/Dorvalis/Mandant1"_s << u"/srv/dorvalis/mandant1/"_s;
    QTest::newRow("trailing slash kept once") << u"/srv/m/"_s << u"/srv/m/"_s;
    QTest::newRow("dot segments cleaned") << u"/srv/x/../m/./"_s << u"/srv/m/"_s;
    // The expected value is built at run time and lowered as a whole. With a current folder of
    // /home/U/build it is /home/u/build/daten/m1/.
    QTest::newRow("relative made absolute")
        << u"daten/M1"_s << (QDir::currentPath() + u"/daten/m1/"_s).toLower();
    QTest::newRow("Windows path keeps backslashes")
        << u"C:\\Dorvalis\\Daten\\Mandant1"_s << u"c:\\dorvalis\\daten\\mandant1\\"_s;
    QTest::newRow("UNC path") << u"\\\\Server\\Daten\\"_s << u"\\\\server\\daten\\"_s;
    // A path of blanks only gives a null QString, not a lone separator.
    QTest::newRow("empty stays empty") << u"  "_s << QString();
}

void TestOfficeLink::normalisedPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(NormaliseDatabasePath(path), expected);
}

// The first listed service becomes current without any selection. Exactly one request reaches it:
// COMMAND DBPATH with INDEX -1, an empty DATA and SYNC true, the shape of a synchronous request.
void TestOfficeLink::dbPathComesFromTheFirstListedService()
{
    QCOMPARE(ExchangeServiceNames(), m_sim->services());
    QCOMPARE(CurrentExchangeService(), m_sim->services().at(0));
    QCOMPARE(DorvalisDbPath(), u"/srv/dorvalis/Erste/"_s);
    const QList<QJsonObject> requests = m_sim->requestsTo(u"erste"_s);
    QCOMPARE(requests.size(), 1);
    const QJsonObject expected{
        {u"COMMAND"_s, u"DBPATH"_s}, {u"INDEX"_s, -1}, {u"DATA"_s, QString()}, {u"SYNC"_s, true}};
    QCOMPARE(requests.first(), expected);
}

// before is a path selected first, empty for none. current indexes both m_sim->services() and the
// paths table in selectService.
void TestOfficeLink::selectService_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("current");
    QTest::newRow("second, as listed") << QString() << u"/srv/dorvalis/zweite"_s << true << 1;
    QTest::newRow("second, other case and trailing slash")
        << QString() << u"/SRV/Dorvalis/Zweite/"_s << true << 1;
    QTest::newRow("second, with dot segments")
        << QString() << u"/srv/dorvalis/x/../zweite"_s << true << 1;
    QTest::newRow("third") << QString() << u"/srv/dorvalis/standard"_s << true << 2;
    QTest::newRow("first again after the second")
        << u"/srv/dorvalis/zweite"_s << u"/srv/dorvalis/erste"_s << true << 0;
    QTest::newRow("unknown keeps the current")
        << u"/srv/dorvalis/zweite"_s << u"/srv/dorvalis/andere"_s << false << 1;
    // "zweit" is only a prefix of a known path, so it matches nothing. The current service stays
    // at 2, the one before selected.
    QTest::newRow("a prefix is not the path")
        << u"/srv/dorvalis/standard"_s << u"/srv/dorvalis/zweit"_s << false << 2;
}

void TestOfficeLink::selectService()
{
    QFETCH(QString, before);
    QFETCH(QString, path);
    QFETCH(bool, found);
    QFETCH(int, current);
    // init has just reset the link, so without a before row the selection starts from the first
    // service.
    if (!before.isEmpty())
        QVERIFY(SelectService(before));
    QCOMPARE(SelectService(path), found);
    QCOMPARE(CurrentExchangeService(), m_sim->services().at(current));
    // Listed in the order of the simulator's config, so current picks each service's database path
    // exactly as configured.
    static const QStringList paths{u"/srv/dorvalis/Erste/"_s, u"/srv/dorvalis/zweite"_s,
                                   u"/srv/dorvalis/standard/"_s};
    QCOMPARE(DorvalisDbPath(), paths.at(current));
}

void TestOfficeLink::withoutServicesFileTheDefaultServiceIsAsked()
{
    const QString list = TempFolder() + QStringView(kExchangeServicesFile);
    const QString aside = list + u".aside"_s;
    // The list is put back before any comparison, because a failing QCOMPARE returns at once and
    // would leave the file missing for later tests.
    QVERIFY(QFile::rename(list, aside));
    const QStringList names = ExchangeServiceNames();
    const QString current = CurrentExchangeService();
    const QString path = DorvalisDbPath();
    QVERIFY(QFile::rename(aside, list));
    // Without the file the list holds one empty name, which is also the current service.
    QCOMPARE(names, QStringList{QString()});
    QCOMPARE(current, QString());
    // The empty name stands for the default service, a socket of that name in the temp path.
    QCOMPARE(path, u"/srv/dorvalis/standard/"_s);
}

void TestOfficeLink::version()
{
    // The version getter gives only the part after the comma of the raw VERSION reply; the raw
    // request returns the whole text.
    QCOMPARE(DorvalisVersion(), u"10.4.2"_s);
    QCOMPARE(ExchangeRequest(u"VERSION"_s, {}), u"Dorvalis,10.4.2"_s);
}

// In "down" no socket answers, so no request is recorded. In every other mode each of the three
// attempts connects and is recorded, however the reply is broken.
void TestOfficeLink::unansweredRequestYieldsEmptyAfterTheAttempts_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("arrived");
    QTest::newRow("service down") << u"down"_s << 0;
    QTest::newRow("no reply") << u"silent"_s << 3;
    QTest::newRow("reply not JSON") << u"garbage"_s << 3;
    QTest::newRow("reply length absurd") << u"huge"_s << 3;
    QTest::newRow("reply cut off") << u"truncated"_s << 3;
    QTest::newRow("reply field mistyped") << u"badtype"_s << 3;
}

void TestOfficeLink::unansweredRequestYieldsEmptyAfterTheAttempts()
{
    QFETCH(QString, mode);
    QFETCH(int, arrived);
    // Only the first service is set to fail. The database-path call with no argument asks the
    // current service, which init made the first one.
    QVERIFY(m_sim->setMode(u"erste"_s, mode));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(DorvalisDbPath(), QString());
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(m_sim->requestsTo(u"erste"_s).size(), arrived);
    // Reads back the timing set in initTestCase, so the bounds follow quickTiming.
    const OfficeLinkTiming timing = officeLinkTiming();
    // Two pauses between the three attempts; a silent service costs the reply wait each time.
    QVERIFY2(elapsed >= 2 * timing.syncPause.count(), qPrintable(QString::number(elapsed)));
    // Only "silent" makes the link wait out replyWait; the broken replies are refused as soon as
    // they are read.
    if (mode == u"silent")
        QVERIFY2(elapsed >= 3 * timing.replyWait.count(), qPrintable(QString::number(elapsed)));
    // The other services are not disturbed.
    QCOMPARE(DorvalisDbPath(m_sim->services().at(1)), u"/srv/dorvalis/zweite"_s);
}

void TestOfficeLink::queryAdressIsOneWayAndRecorded()
{
    // The filter holds a CR LF between its two settings and must reach the service byte for byte.
    const QString filter = u"filter=contains (IX, '02011234567') or contains (IX, "
                           u"'+492011234567')\r\ngotoadress=1"_s;
    QVERIFY(DorvalisQueryAdress(filter));
    // A one-way request returns without a reply, so the check polls until the simulator has stored
    // the query.
    QTRY_COMPARE(m_sim->state().value(u"queries").toArray().size(), 1);
    const QJsonObject query = m_sim->state().value(u"queries").toArray().first().toObject();
    QCOMPARE(query.value(u"data").toString(), filter);
    // The default of true makes a missing "sync" field fail the check as well.
    QCOMPARE(query.value(u"sync").toBool(true), false);
    QCOMPARE(query.value(u"service").toString(), u"erste"_s);
    QCOMPARE(m_sim->requestsTo(u"erste"_s).size(), 1);
}

void TestOfficeLink::oneWayToAMissingServiceIsNotDelivered()
{
    QVERIFY(m_sim->setMode(u"erste"_s, u"down"_s));
    // Without a listening service the one-way send reports failure, and nothing is stored.
    QVERIFY(!DorvalisQueryAdress(u"filter=x"_s));
    QVERIFY(m_sim->state().value(u"queries").toArray().isEmpty());
}

void TestOfficeLink::mailProbeAndSend()
{
    // An empty program command is enough when the mail service already listens; the simulator
    // counts the probe once.
    QVERIFY(ProbeMailService(QString()));
    QCOMPARE(m_sim->state().value(u"probes").toInt(), 1);

    TDorvalisMail mail;
    mail.attachments = u"/tmp/a.pdf"_s;
    mail.accounts = u"Büro"_s;
    mail.email = u"chef@example.org"_s;
    mail.list = u"1"_s;
    mail.subject = u"Anruf von Müller"_s;
    mail.body = u"<p>Anruf</p>"_s;
    mail.plain = u"Anruf"_s;
    mail.images = u"logo.png"_s;
    mail.extralogfileName = u"log.txt"_s;
    mail.infopart = u"info"_s;
    mail.MessagePriority = 2;
    // Widened by 1ms on each side, so an ID stamped in the same millisecond as either reading
    // still lies inside.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    QVERIFY(SendDorvalisMail(mail));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

    const QJsonArray mails = m_sim->state().value(u"mails").toArray();
    QCOMPARE(mails.size(), 1);
    QJsonObject received = mails.first().toObject();
    // The ID is taken out of the received object, so the rest can be compared in full; it carries
    // milliseconds and no time zone.
    const QDateTime id =
        QDateTime::fromString(received.take(u"ID").toString(), u"yyyy-MM-ddThh:mm:ss.zzz"_s);
    QVERIFY2(id >= before && id <= after, qPrintable(id.toString(Qt::ISODateWithMs)));
    // Action is fixed at 3 and MessagePriority is sent as a number; every other field arrives
    // under the member's own name.
    const QJsonObject expected{
        {u"Action"_s, 3},
        {u"attachments"_s, mail.attachments},
        {u"accounts"_s, mail.accounts},
        {u"email"_s, mail.email},
        {u"list"_s, mail.list},
        {u"subject"_s, mail.subject},
        {u"body"_s, mail.body},
        {u"plain"_s, mail.plain},
        {u"images"_s, mail.images},
        {u"extralogfileName"_s, mail.extralogfileName},
        {u"infopart"_s, mail.infopart},
        {u"MessagePriority"_s, 2},
    };
    QCOMPARE(received, expected);
}

void TestOfficeLink::refusedMailIsTriedFiveTimes()
{
    // Makes the simulated mail service refuse every mail it is sent.
    QVERIFY(m_sim->post(u"/mail"_s, {{u"accept"_s, false}}));
    QVERIFY(!SendDorvalisMail(TDorvalisMail{}));
    // Five refused attempts are recorded before the send gives up.
    QCOMPARE(m_sim->requestsTo(u"mail"_s).size(), 5);
    QVERIFY(m_sim->state().value(u"mails").toArray().isEmpty());
}

void TestOfficeLink::mailProgramIsStartedWhenTheServiceIsMissing()
{
    QVERIFY(m_sim->setMode(u"mail"_s, u"down"_s));
    // A stand-in for the suite's mail program: it serves the mail socket, answers two messages
    // (the probe and the mail below) and leaves a mark. The path holds a blank, so the command
    // needs its quotes.
    QTemporaryDir programDir(m_root->filePath(u"mail program XXXXXX"_s));
    // The folder is made below m_root, so it is removed with the rest.
    QVERIFY(programDir.isValid());
    const QString script = programDir.filePath(u"mailprog.py"_s);
    const QString mark = programDir.filePath(u"started"_s);
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"PY(import json, os, socket, struct, sys
path, mark = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(4)
s.settimeout(20)
open(mark, "w").close()
answered = 0
while answered < 2:
    try:
        c, _ = s.accept()
    except OSError:
        break
    with c:
        head = c.recv(4)
        if len(head) < 4:
            continue  # a connection only to see whether the service is there
        n = struct.unpack("<I", head)[0]
        data = b""
        while len(data) < n:
            data += c.recv(n - len(data))
        body = json.dumps({"OK": {"type": "boolean", "value": True}}).encode()
        c.sendall(struct.pack("<I", len(body)) + body)
        answered += 1
s.close()
os.unlink(path)
)PY");
    file.close();
    const QString socket = m_sim->mailSocket();
    // No socket may exist yet, so the probe only succeeds by starting the command.
    QVERIFY(!QFileInfo::exists(socket));
    // The three quoted arguments become the script path, the socket it binds and the mark file,
    // read by the script as sys.argv[1] and sys.argv[2] after the script itself.
    QVERIFY(ProbeMailService(u"python3 \"%1\" \"%2\" \"%3\""_s.arg(script, socket, mark)));
    // The script writes the mark right after binding, so the probe has waited for the program to
    // come up.
    QVERIFY(QFileInfo::exists(mark));
    // This send is the second message the script answers with OK true, after which it stops.
    QVERIFY(SendDorvalisMail(TDorvalisMail{}));
    // The script removes its socket after two answers, or after its 20s accept timeout; the
    // 20000ms wait matches that timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(socket), 20000);
    // The mode is restored here because this test set the mail service down.
    QVERIFY(m_sim->setMode(u"mail"_s, u"normal"_s));
}

void TestOfficeLink::withoutMailProgramNothingIsStarted()
{
    QVERIFY(m_sim->setMode(u"mail"_s, u"down"_s));
    // The mail service is down and no command is given, so nothing can bring it up.
    QVERIFY(!ProbeMailService(QString()));
    // A command that names no program cannot start anything either.
    QVERIFY(!ProbeMailService(u"   "_s));
    QVERIFY(m_sim->setMode(u"mail"_s, u"normal"_s));
    // Once the service listens again, a probe without a command succeeds, so the failed probes
    // left nothing behind.
    QVERIFY(ProbeMailService(QString()));
}

QTEST_GUILESS_MAIN(TestOfficeLink)
#include "tst_office_link.moc"
