/*
 * Drives the router's SOAP jobs (dial, hang-up, security-port query, call list, phone books,
 * service descriptions) and the router device against a simulator process that logs every request
 * it receives and every dial it carries out. One simulator is started in initTestCase and reset
 * before each test function; tests that need other behaviour inject faults through its commands or
 * start their own simulator with a changed scenario. Jobs are either built by class name, aimed at
 * the simulator and executed directly with a local client, or handed to a RecordingResolver that
 * runs them and records what finished. Assertions compare the simulator's request and dial logs
 * with each job's Outcome.
 */
#include "integration/device_harness.h"
#include "jobs/job_registry.h"
#include "net/json_path.h"
#include "net/ra_client.h"
#include "settings/settings_fixture.h"
#include "support/fritzsim.h"
#include "telephony/fritzbox_data_obj.h"
#include "telephony/fritzbox_device.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Upper bound in milliseconds for each wait below; the QTRY macros and qWaitFor return as soon as
// their condition holds.
constexpr int kWait = 60000;

/// The router's page for a failed login; the date at its end changes.
const QRegularExpression kUnauthorizedPage(
    u"^<HTML><HEAD><TITLE>401 Unauthorized \\(ERR_NONE\\)</TITLE></HEAD><BODY><H1>401 "
    u"Unauthorized</H1><BR>ERR_NONE<HR><B>Webserver</B> [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} "
    u"\\d{4} \\d{2}:\\d{2}:\\d{2} GMT</BODY></HTML>$"_s);

// The router job classes are registered before the lookup, so this helper also works when it is
// called first. An unknown class name yields null, which callers check with QVERIFY.
std::unique_ptr<TCustomDataObj> newJob(const QString &className)
{
    RegisterFritzBoxJobClasses();
    const std::optional<TJobClass> jobClass = FindJobClass(className);
    return jobClass ? jobClass->create(QString()) : nullptr;
}

/// Gives a router job the simulator's address and an account, the way the device does.
void aimAtSimulator(TCustomDataObj &job, const FritzSim::Ports &ports, const QString &password,
                    const QString &user = kRouterUser)
{
    // ApplyRouterSettings copies the setup into the job. The reference dynamic_cast throws
    // std::bad_cast for a job that is not a router job, so only router job classes may be passed
    // in.
    TSetupFritzBoxDevice settings;
    TFritzBoxSetup setup = simulatorSetup(ports, password);
    setup.UserName = user;
    settings.setSetup(setup);
    settings.ApplyRouterSettings(dynamic_cast<TCustomFritzBoxDataObj &>(job));
}

void runDirectly(TCustomDataObj &job)
{
    // The client lives only for this call; tests read the job's Outcome right after it returns.
    TRAClient client;
    job.Execute(&client);
}

/// The dials and hang-ups the simulator logged after the first `from`, as "action:number@port".
QStringList dialsSince(FritzSim &sim, qsizetype from)
{
    // `from` is an index into the simulator's dial log, so entries logged before it are skipped. A
    // hang-up carries no number and reads as "hangup:@tls" or "hangup:@plain".
    QStringList result;
    const QJsonArray dials = sim.dials();
    for (qsizetype n = from; n < dials.size(); ++n) {
        const QJsonValue dial = dials.at(n);
        result.append(dial[u"action"].toString() + u':' + dial[u"number"].toString() + u'@' +
                      dial[u"port"].toString());
    }
    return result;
}

/// What a resolver hears of one dial: the question for the number, the start, the end.
const QList<int> kDialEvents{RecordingResolver::DialStarts, RecordingResolver::DialFinished};

/// Has the device dial `number` and waits until its dial job has come home.
bool dialAndWait(TFritzBoxDevice &device, RecordingResolver &resolver, const QString &number)
{
    // The count of finished dial jobs is taken before dialling, so the wait succeeds only for this
    // dial; false means none finished within kWait.
    const QString dialJob = TDialNumberFritzBoxDataObj::staticClassName();
    const qsizetype before = resolver.finishedOf(dialJob).size();
    device.DialOrHangUp(false, number);
    return QTest::qWaitFor([&] { return resolver.finishedOf(dialJob).size() > before; }, kWait);
}

QJsonObject readJsonFile(const QString &path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

QJsonObject call(const QString &id, int type, const QString &remote, const QString &own,
                 const QString &name, const QString &date, int seconds)
{
    // Port and device are the same for every call, which is why every expected call-list row ends
    // with the same device and port "10".
    return {{u"id"_s, id},
            {u"type"_s, type},
            {u"remote"_s, remote},
            {u"own"_s, own},
            {u"name"_s, name},
            {u"date"_s, date},
            {u"duration"_s, seconds},
            {u"port"_s, u"10"_s},
            {u"device"_s, u"FRITZ!Fon C6"_s}};
}

QJsonObject contact(const QString &name, const QStringList &numbers)
{
    // Numbers keep the given order; the phone book test reads back only each contact's first
    // number.
    QJsonArray list;
    for (const QString &number : numbers)
        list.append(number);
    return {{u"name"_s, name}, {u"numbers"_s, list}};
}

QJsonObject phoneBook(int id, const QString &name, const QString &encoding, const QString &style,
                      const QJsonArray &contacts)
{
    // The phone book data sets vary encoding and style between books, yet expect only names, ids
    // and contacts back.
    return {{u"id"_s, id},
            {u"name"_s, name},
            {u"encoding"_s, encoding},
            {u"style"_s, style},
            {u"contacts"_s, contacts}};
}

} // namespace

class TestTr064Jobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void envelopeOnTheWire_data();
    void envelopeOnTheWire();
    void securityPortLearnedThroughDevice();
    void unauthorized_data();
    void unauthorized();
    void deviceReportsFailedJobs();
    void soapFault_data();
    void soapFault();
    void callList_data();
    void callList();
    void phoneBooks_data();
    void phoneBooks();
    void phoneBookFailures_data();
    void phoneBookFailures();
    void downloadsFollowTheRouterToTls();
    void descriptionCache_data();
    void descriptionCache();
    void testSettings_data();
    void testSettings();
    void twoQuickDialsDialTwoNumbers();
    void dialRightAfterStartWaitsForTheSecurityPort();
    void deviceStoresTheCertificateKeyOfItsFirstContact();
    void deviceNotUsedForOutgoingStaysQuiet();
    void lockedRouterIsNamedAndNotPressed();

private:
    std::unique_ptr<SettingsSandbox> m_sandbox;
    FritzSim m_sim;
};

void TestTr064Jobs::initTestCase()
{
    // Jobs run through the runner need their classes known, whichever test runs first.
    RegisterFritzBoxJobClasses();
    m_sandbox = std::make_unique<SettingsSandbox>();
    QVERIFY(m_sandbox->isValid());
    // One simulator serves every test function, and init clears its state between them.
    const QString error = m_sim.start(deviceScenario());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestTr064Jobs::init()
{
    // The reset lets the absolute request counts asserted in the tests start from zero; dial
    // checks still take a baseline from the dial log.
    QVERIFY(m_sim.reset());
}

void TestTr064Jobs::cleanupTestCase()
{
    m_sim.stop();
}

void TestTr064Jobs::envelopeOnTheWire_data()
{
    // Each row runs one job against the simulator and checks the exact bytes and headers it put on
    // the wire, plus the dial log entry it caused, if any.
    QTest::addColumn<QString>("jobClass");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("soapAction");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");

    // The three layouts of the envelope's start tag, and its end.
    const QByteArray dialStart =
        "<?xml version=\"1.0\"?>\r\n"
        "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"\r\n"
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
        "<s:Body>\r\n";
    // The three layouts differ only in attribute order and in whether a line break or a space
    // separates the two attributes. The body is compared byte for byte, so any such change fails
    // the test.
    const QByteArray securityPortStart =
        "<?xml version=\"1.0\"?>\r\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
        "<s:Body>\r\n";
    const QByteArray listStart =
        "<?xml version=\"1.0\"?>\r\n"
        "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
        "<s:Body>\r\n";
    const QByteArray end = "</s:Body>\r\n</s:Envelope>";

    const QString voip = u"/upnp/control/x_voip"_s;
    // Each row gives the job class, the Number parameter (null for none), the SOAP action, the
    // control path, the SOAPACTION header, the full body, and the expected dial log entry (null
    // for none).
    QTest::newRow("dial") << u"TDialNumberFritzBoxDataObj"_s << u"**610"_s
                          << u"X_AVM-DE_DialNumber"_s << voip
                          << u"urn:dslforum-org:service:X_VoIP:1#X_AVM-DE_DialNumber"_s
                          << dialStart +
                                 "<u:X_AVM-DE_DialNumber xmlns:u=\"urn:dslforum-org:service:"
                                 "X_VoIP:1\">\r\n"
                                 "<NewX_AVM-DE_PhoneNumber>**610</NewX_AVM-DE_PhoneNumber>\r\n"
                                 "</u:X_AVM-DE_DialNumber>\r\n" +
                                 end
                          << u"dial:**610@plain"_s;
    // The body escapes <, > and &, while the simulator's dial log holds the number as it was
    // dialled.
    QTest::newRow("dial a number holding < and &")
        << u"TDialNumberFritzBoxDataObj"_s << u"0221 <12>&34"_s << u"X_AVM-DE_DialNumber"_s << voip
        << u"urn:dslforum-org:service:X_VoIP:1#X_AVM-DE_DialNumber"_s
        << dialStart +
               "<u:X_AVM-DE_DialNumber xmlns:u=\"urn:dslforum-org:service:X_VoIP:1\">\r\n"
               "<NewX_AVM-DE_PhoneNumber>0221 &lt;12&gt;&amp;34</NewX_AVM-DE_PhoneNumber>\r\n"
               "</u:X_AVM-DE_DialNumber>\r\n" +
               end
        << u"dial:0221 <12>&34@plain"_s;
    // A null number leaves the Number parameter out, and the hang-up is logged with an empty
    // number.
    QTest::newRow("hang up") << u"THangUpFritzBoxDataObj"_s << QString() << u"X_AVM-DE_DialHangup"_s
                             << voip << u"urn:dslforum-org:service:X_VoIP:1#X_AVM-DE_DialHangup"_s
                             << dialStart +
                                    "<u:X_AVM-DE_DialHangup xmlns:u=\"urn:dslforum-org:service:"
                                    "X_VoIP:1\">\r\n"
                                    "</u:X_AVM-DE_DialHangup>\r\n" +
                                    end
                             << u"hangup:@plain"_s;
    // This is the only row sent without an account, and it leaves no dial log entry.
    QTest::newRow("security port") << u"TGetSecurityPortFritzBoxDataObj"_s << QString()
                                   << u"GetSecurityPort"_s << u"/upnp/control/deviceinfo"_s
                                   << u"urn:dslforum-org:service:DeviceInfo:1#GetSecurityPort"_s
                                   << securityPortStart +
                                          "<u:GetSecurityPort xmlns:u=\"urn:dslforum-org:"
                                          "service:DeviceInfo:1\">\r\n"
                                          "</u:GetSecurityPort>\r\n" +
                                          end
                                   << QString();
    // The call list body uses the space-separated envelope layout and a self-closing action
    // element.
    QTest::newRow("call list") << u"TGetCallListFritzBoxDataObj"_s << QString() << u"GetCallList"_s
                               << u"/upnp/control/x_contact"_s
                               << u"urn:dslforum-org:service:X_AVM-DE_OnTel:1#GetCallList"_s
                               << listStart +
                                      "<u:GetCallList xmlns:u=\"urn:dslforum-org:service:"
                                      "X_AVM-DE_OnTel:1\" />\r\n" +
                                      end
                               << QString();
}

void TestTr064Jobs::envelopeOnTheWire()
{
    QFETCH(QString, jobClass);
    QFETCH(QString, number);
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QString, soapAction);
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);

    const std::unique_ptr<TCustomDataObj> job = newJob(jobClass);
    QVERIFY(job);
    aimAtSimulator(*job, m_sim.ports(), kRouterPassword);
    // isNull, not isEmpty, decides here: only rows given QString() leave the parameter out.
    if (!number.isNull())
        job->Params.insert(u"Number"_s, number);
    const qsizetype dialsBefore = m_sim.dials().size();
    runDirectly(*job);
    QVERIFY2(job->Outcome.OK, qPrintable(job->Outcome.ResultText));

    // GetSecurityPort is the one action sent without an account. The two dial actions also carry a
    // second, lower-case contenttype header with a space before charset.
    const bool credentials = action != u"GetSecurityPort";
    const bool dialAction = action.startsWith(u"X_AVM-DE_Dial");
    const QList<QJsonObject> sent = m_sim.requestsOf(action);
    // With credentials the client first asks without them and answers the router's challenge.
    QCOMPARE(sent.size(), credentials ? 2 : 1);
    // The challenged request and the answered one must match on the wire in everything but
    // Authorization.
    for (const QJsonObject &request : sent) {
        QCOMPARE(request.value(u"method").toString(), u"POST"_s);
        QCOMPARE(request.value(u"path").toString(), path);
        QCOMPARE(request.value(u"port").toString(), u"plain"_s);
        QCOMPARE(FritzSim::headers(request, u"SOAPACTION"_s), QStringList{soapAction});
        QCOMPARE(FritzSim::headers(request, u"Content-Type"_s),
                 QStringList{u"text/xml;charset=\"utf-8\""_s});
        QCOMPARE(FritzSim::headers(request, u"contenttype"_s),
                 dialAction ? QStringList{u"text/xml; charset=\"utf-8\""_s} : QStringList());
        QCOMPARE(FritzSim::headers(request, u"Accept"_s), QStringList{u"*/*"_s});
        QCOMPARE(FritzSim::body(request), body);
    }
    // Only the last request is answered with 200. For actions sent with an account, the first one
    // got 401 without an Authorization header.
    const QJsonObject answered = sent.last();
    QCOMPARE(answered.value(u"status").toInt(), 200);
    QCOMPARE(answered.value(u"authenticated").toBool(), credentials);
    const QStringList authorization = FritzSim::headers(answered, u"Authorization"_s);
    if (credentials) {
        QCOMPARE(sent.first().value(u"status").toInt(), 401);
        QVERIFY(FritzSim::headers(sent.first(), u"Authorization"_s).isEmpty());
        QCOMPARE(authorization.size(), 1);
        const QString digest = authorization.first();
        QVERIFY2(digest.startsWith(u"Digest "), qPrintable(digest));
        // Only the parts that do not depend on the router's challenge are checked.
        const QStringList parts{u"username=\"telquist\""_s, u"realm=\"F!Box SOAP-Auth\""_s,
                                u"uri=\""_s + path + u'"', u"qop=auth"_s};
        for (const QString &part : parts) {
            QVERIFY2(digest.contains(part), qPrintable(digest + u" lacks "_s + part));
        }
    } else {
        QVERIFY(authorization.isEmpty());
    }
    // A null `logged` means the job must leave the dial log untouched.
    QCOMPARE(dialsSince(m_sim, dialsBefore), logged.isNull() ? QStringList() : QStringList{logged});
}

void TestTr064Jobs::securityPortLearnedThroughDevice()
{
    // Started with the right password, the device first asks for the security port and then moves
    // its dial and hang-up requests to TLS.
    RecordingResolver resolver;
    TFritzBoxDevice device;
    startDevice(device, resolver, m_sim.ports(), kRouterPassword);
    const QString tlsPort = QString::number(m_sim.ports().tls);
    QTRY_COMPARE_WITH_TIMEOUT(device.SecurityPort(), tlsPort, kWait);
    // Asked of the configured router, on its plain port, without an account.
    const QList<QJsonObject> asked = m_sim.requestsOf(u"GetSecurityPort"_s);
    // There is exactly one query, made on the plain port; later requests must not repeat it.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().value(u"port").toString(), u"plain"_s);
    QCOMPARE(resolver.finishedOf(TGetSecurityPortFritzBoxDataObj::staticClassName()).size(), 1);

    const qsizetype dialsBefore = m_sim.dials().size();
    QVERIFY(dialAndWait(device, resolver, u"0221987654"_s));
    QCOMPARE(resolver.events, kDialEvents);
    // A hang-up goes out before each dial, both over TLS, so the log expected since the baseline
    // is hang-up, then dial.
    QCOMPARE(dialsSince(m_sim, dialsBefore),
             (QStringList{u"hangup:@tls"_s, u"dial:0221987654@tls"_s}));

    device.DialOrHangUp(true, {});
    // The explicit hang-up adds a third resolver event, HangUpDone, and a third dial log entry.
    QTRY_COMPARE_WITH_TIMEOUT(resolver.events.size(), 3, kWait);
    QCOMPARE(resolver.events.last(), int(RecordingResolver::HangUpDone));
    QCOMPARE(dialsSince(m_sim, dialsBefore),
             (QStringList{u"hangup:@tls"_s, u"dial:0221987654@tls"_s, u"hangup:@tls"_s}));
    for (const QString &action : {u"X_AVM-DE_DialHangup"_s, u"X_AVM-DE_DialNumber"_s}) {
        for (const QJsonObject &request : m_sim.requestsOf(action))
            QCOMPARE(request.value(u"port").toString(), u"tls"_s);
    }
    // No job reported a failure along the way.
    QCOMPARE(resolver.reports, QStringList());
}

void TestTr064Jobs::unauthorized_data()
{
    QTest::addColumn<QString>("jobClass");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    // Each row fails the login one way: a password other than kRouterPassword, or a user other
    // than kRouterUser.
    QTest::newRow("dial, wrong password")
        << u"TDialNumberFritzBoxDataObj"_s << u"X_AVM-DE_DialNumber"_s << kRouterUser
        << u"Winter2024!"_s;
    QTest::newRow("dial, unknown user")
        << u"TDialNumberFritzBoxDataObj"_s << u"X_AVM-DE_DialNumber"_s << u"admin"_s
        << kRouterPassword;
    QTest::newRow("hang up") << u"THangUpFritzBoxDataObj"_s << u"X_AVM-DE_DialHangup"_s
                             << kRouterUser << u"sommer2024!"_s;
    QTest::newRow("call list") << u"TGetCallListFritzBoxDataObj"_s << u"GetCallList"_s
                               << kRouterUser << QString(u"Sommer2024!"_s).repeated(2);
    QTest::newRow("phone books") << u"TGetPhoneListFritzBoxDataObj"_s << u"GetPhonebookList"_s
                                 << kRouterUser << u"x"_s;
}

void TestTr064Jobs::unauthorized()
{
    QFETCH(QString, jobClass);
    QFETCH(QString, action);
    QFETCH(QString, user);
    QFETCH(QString, password);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    const std::unique_ptr<TCustomDataObj> job = newJob(jobClass);
    QVERIFY(job);
    aimAtSimulator(*job, m_sim.ports(), password, user);
    job->Params.insert(u"Number"_s, u"0221987654"_s);
    const QString outputFile = output.filePath(u"books.json"_s);
    // Only the phone list job gets an output file, so the test can check that a failed login
    // writes nothing.
    if (auto *phoneList = dynamic_cast<TGetPhoneListFritzBoxDataObj *>(job.get()))
        phoneList->OutputFile = outputFile;
    const qsizetype dialsBefore = m_sim.dials().size();
    runDirectly(*job);

    QVERIFY(!job->Outcome.OK);
    // The 401 comes from the retry that carried an account, which the router rejects with its HTML
    // page.
    QCOMPARE(job->Outcome.ResultCode, 401);
    QVERIFY2(kUnauthorizedPage.match(job->Outcome.ResultText).hasMatch(),
             qPrintable(job->Outcome.ResultText));
    // The page is no well-formed XML and stays as it is.
    QCOMPARE(job->Outcome.ResultJSON, job->Outcome.ResultText);

    const QList<QJsonObject> sent = m_sim.requestsOf(action);
    // There are two requests for the action: the challenge without credentials, and the retry with
    // credentials that still got 401.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last().value(u"status").toInt(), 401);
    QCOMPARE(FritzSim::headers(sent.last(), u"Authorization"_s).size(), 1);
    // Nothing happened behind the failed login.
    QCOMPARE(m_sim.requests().size(), 2);
    QCOMPARE(dialsSince(m_sim, dialsBefore), QStringList());
    QVERIFY(!QFile::exists(outputFile));
}

void TestTr064Jobs::deviceReportsFailedJobs()
{
    // The security port query fails, and so does every login.
    QVERIFY(m_sim.command(u"/fault"_s, {{u"action"_s, u"GetSecurityPort"_s}, {u"code"_s, 501}}));
    // The injected 501 hits GetSecurityPort, and the wrong password makes every other request fail
    // its login.
    RecordingResolver resolver;
    TFritzBoxDevice device;
    startDevice(device, resolver, m_sim.ports(), u"Winter2024!"_s);
    // A report is "Fehler:", the job class and the outcome text, each followed by CRLF; the first
    // one comes from the failed security port query.
    QTRY_COMPARE_WITH_TIMEOUT(resolver.reports.size(), 1, kWait);
    QVERIFY2(
        resolver.reports.first().startsWith(u"Fehler:\r\nTGetSecurityPortFritzBoxDataObj:\r\n"),
        qPrintable(resolver.reports.first()));
    QVERIFY(resolver.reports.first().contains(u"Action Failed"));
    QVERIFY(device.SecurityPort().isEmpty());

    // A failed hang-up before dialling is not reported, and the dial follows anyway.
    const qsizetype dialsBefore = m_sim.dials().size();
    // The hang-up before the dial also fails its login but adds no report, so the dial's 401
    // becomes the second report.
    QVERIFY(dialAndWait(device, resolver, u"0221987654"_s));
    QCOMPARE(resolver.events, kDialEvents);
    QCOMPARE(resolver.reports.size(), 2);
    const THttpError dialOutcome =
        resolver.finishedOf(TDialNumberFritzBoxDataObj::staticClassName()).first().outcome;
    QCOMPARE(dialOutcome.ResultCode, 401);
    QCOMPARE(resolver.reports.at(1),
             u"Fehler:\r\nTDialNumberFritzBoxDataObj:\r\n"_s + dialOutcome.ResultJSON);
    QVERIFY(kUnauthorizedPage.match(dialOutcome.ResultJSON).hasMatch());

    device.DialOrHangUp(true, {});
    QTRY_COMPARE_WITH_TIMEOUT(resolver.events.size(), 3, kWait);
    QCOMPARE(resolver.events.last(), int(RecordingResolver::HangUpDone));
    // Two hang-up jobs finished, the one before the dial and the explicit one, yet the reports
    // stay at two.
    QCOMPARE(resolver.finishedOf(THangUpFritzBoxDataObj::staticClassName()).size(), 2);
    QCOMPARE(resolver.reports.size(), 2);
    // Without a security port everything stayed on the plain port; nothing got through.
    for (const QString &action : {u"X_AVM-DE_DialHangup"_s, u"X_AVM-DE_DialNumber"_s}) {
        const QList<QJsonObject> sent = m_sim.requestsOf(action);
        QVERIFY(!sent.isEmpty());
        for (const QJsonObject &request : sent)
            QCOMPARE(request.value(u"port").toString(), u"plain"_s);
    }
    // Every dial and hang-up request was rejected, so the simulator dialled nothing.
    QCOMPARE(dialsSince(m_sim, dialsBefore), QStringList());
}

void TestTr064Jobs::soapFault_data()
{
    QTest::addColumn<QString>("jobClass");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");

    // In each row the simulator answers one action with a SOAP fault carrying the given UPnP error
    // code and description.
    QTest::newRow("call list, 606") << u"TGetCallListFritzBoxDataObj"_s << u"GetCallList"_s << 606
                                    << u"Action Not Authorized"_s;
    QTest::newRow("dial, 501") << u"TDialNumberFritzBoxDataObj"_s << u"X_AVM-DE_DialNumber"_s << 501
                               << u"Action Failed"_s;
    QTest::newRow("phone books, 820")
        << u"TGetPhoneListFritzBoxDataObj"_s << u"GetPhonebookList"_s << 820 << u"Internal Error"_s;
}

void TestTr064Jobs::soapFault()
{
    QFETCH(QString, jobClass);
    QFETCH(QString, action);
    QFETCH(int, code);
    QFETCH(QString, description);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    QVERIFY(m_sim.command(u"/fault"_s, {{u"action"_s, action}, {u"code"_s, code}}));
    const std::unique_ptr<TCustomDataObj> job = newJob(jobClass);
    QVERIFY(job);
    aimAtSimulator(*job, m_sim.ports(), kRouterPassword);
    job->Params.insert(u"Number"_s, u"0221987654"_s);
    const QString outputFile = output.filePath(u"books.json"_s);
    if (auto *phoneList = dynamic_cast<TGetPhoneListFritzBoxDataObj *>(job.get()))
        phoneList->OutputFile = outputFile;
    runDirectly(*job);

    QVERIFY(!job->Outcome.OK);
    // The fault comes back as HTTP 500. ResultText keeps the XML, and ResultJSON is its JSON form,
    // read with space-separated element paths.
    QCOMPARE(job->Outcome.ResultCode, 500);
    QVERIFY2(job->Outcome.ResultText.startsWith(u"<?xml"), qPrintable(job->Outcome.ResultText));
    const QJsonObject fault = QJsonDocument::fromJson(job->Outcome.ResultJSON.toUtf8()).object();
    QCOMPARE(JsonPathText(fault, u"s:Body s:Fault faultstring"), u"UPnPError"_s);
    QCOMPARE(JsonPathText(fault, u"s:Body s:Fault detail UPnPError errorCode"),
             QString::number(code));
    QCOMPARE(JsonPathText(fault, u"s:Body s:Fault detail UPnPError errorDescription"), description);
    // The job stopped at the fault: one challenge, one answered request, nothing after it.
    const QJsonArray requests = m_sim.requests();
    // There are two requests: the challenge, and the one sent with an account that was answered
    // with the fault. Nothing follows them.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.last()[u"status"].toInt(), 500);
    // After a fault the phone list job writes no output file.
    QVERIFY(!QFile::exists(outputFile));
}

void TestTr064Jobs::callList_data()
{
    // Each row gives the simulator's calls, the table rows the job must build from them in order,
    // and their timestamps.
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QJsonArray>("calls");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QList<QDateTime>>("dates");

    // The router writes an internet number's own side as "SIP: 4711" beside the digits, a
    // fixed line's or ISDN number's as the digits.
    const QJsonObject answered =
        call(u"117"_s, 1, u"0221987654"_s, u"4711"_s, u"Anna Schäfer"_s, u"05.01.24 14:36"_s, 272);
    // This call and fixedLine set numbertype. Answered and outgoing leave it out, and their rows
    // expect "sip", with the own side written as "SIP: 4711".
    QJsonObject missed = call(u"116"_s, 2, QString(), u"4712"_s, QString(), u"04.01.24 09:05"_s, 0);
    missed.insert(u"numbertype"_s, u"isdn"_s);
    QJsonObject outgoing =
        call(u"115"_s, 3, u"030123456"_s, u"4711"_s, u"Büro"_s, u"31.12.23 23:59"_s, 3600);
    QJsonObject fixedLine = call(u"114"_s, 1, u"089555000"_s, u"4712"_s,
                                 u"Jürgen Weiß & Söhne <Bäckerei>"_s, u"30.12.23 08:00"_s, 61);
    fixedLine.insert(u"numbertype"_s, u"pots"_s);
    // MSGUID, Type, Caller, Called, CalledNumber, Name, Numbertype, Duration, Device, Port
    const QStringList answeredRow{
        u"117"_s,          u"1"_s,   u"0221987654"_s, u"SIP: 4711"_s,    u"4711"_s,
        u"Anna Schäfer"_s, u"sip"_s, u"0:05"_s,       u"FRITZ!Fon C6"_s, u"10"_s};
    // Durations are expected as h:mm with minutes rounded up: 272 s gives 0:05, 61 s gives 0:02, 0
    // s gives 0:00 and 3600 s gives 1:00.
    const QStringList missedRow{u"116"_s,  u"2"_s,    QString(), u"4712"_s,         u"4712"_s,
                                QString(), u"isdn"_s, u"0:00"_s, u"FRITZ!Fon C6"_s, u"10"_s};
    // For an outgoing call (type 3), Caller is the own side, Called the remote number, and
    // CalledNumber stays empty. For incoming types, Caller is the remote number and CalledNumber
    // holds the own digits.
    const QStringList outgoingRow{u"115"_s,  u"3"_s,   u"SIP: 4711"_s, u"030123456"_s,    QString(),
                                  u"Büro"_s, u"sip"_s, u"1:00"_s,      u"FRITZ!Fon C6"_s, u"10"_s};
    const QStringList fixedLineRow{u"114"_s,  u"1"_s,    u"089555000"_s,
                                   u"4712"_s, u"4712"_s, u"Jürgen Weiß & Söhne <Bäckerei>"_s,
                                   u"pots"_s, u"0:02"_s, u"FRITZ!Fon C6"_s,
                                   u"10"_s};
    const QDateTime answeredAt(QDate(2024, 1, 5), QTime(14, 36));
    const QDateTime missedAt(QDate(2024, 1, 4), QTime(9, 5));
    const QDateTime outgoingAt(QDate(2023, 12, 31), QTime(23, 59));
    const QDateTime fixedLineAt(QDate(2023, 12, 30), QTime(8, 0));
    const QJsonArray all{answered, missed, outgoing, fixedLine};
    const QList<QStringList> allRows{answeredRow, missedRow, outgoingRow, fixedLineRow};
    const QList<QDateTime> allDates{answeredAt, missedAt, outgoingAt, fixedLineAt};

    // Every data set runs twice, once over the plain port and once over TLS.
    for (const bool tls : {false, true}) {
        const char *port = tls ? "over TLS" : "plain";
        QTest::addRow("no calls, %s", port)
            << tls << QJsonArray() << QList<QStringList>() << QList<QDateTime>();
        QTest::addRow("one call, %s", port)
            << tls << QJsonArray{answered} << QList<QStringList>{answeredRow}
            << QList<QDateTime>{answeredAt};
        QTest::addRow("SIP, ISDN and fixed line, %s", port) << tls << all << allRows << allDates;
    }
}

void TestTr064Jobs::callList()
{
    QFETCH(bool, tls);
    QFETCH(QJsonArray, calls);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QList<QDateTime>, dates);

    // The simulator's call list is replaced before the job runs.
    QVERIFY(m_sim.command(u"/calllist"_s, {{u"calls"_s, calls}}));
    TGetCallListFritzBoxDataObj job;
    aimAtSimulator(job, m_sim.ports(), kRouterPassword);
    // Setting SecurityPort moves the job to TLS on that port.
    if (tls)
        job.Params.insert(u"SecurityPort"_s, QString::number(m_sim.ports().tls));
    runDirectly(job);
    QVERIFY2(job.Outcome.OK, qPrintable(job.Outcome.ResultText));

    // The router names the port it was asked on: plain http, or https on the security port.
    const QString base = tls ? u"https://127.0.0.1:"_s + QString::number(m_sim.ports().tls)
                             : u"http://127.0.0.1:"_s + QString::number(m_sim.ports().tr064);
    const QString url = job.Params.value(u"CallListURL").toString();
    QVERIFY2(url.startsWith(base + u"/calllist.lua?sid="_s), qPrintable(url));
    // The download is authorised by the URL alone.
    const QJsonArray requests = m_sim.requests();
    // There are three requests: the challenge, the answered GetCallList, and the GET of the list
    // URL.
    QCOMPARE(requests.size(), 3);
    const QJsonValue download = requests.last();
    QCOMPARE(download[u"method"].toString(), u"GET"_s);
    QCOMPARE(download[u"port"].toString(), tls ? u"tls"_s : u"plain"_s);
    QCOMPARE(base + download[u"path"].toString(), url);
    QCOMPARE(download[u"status"].toInt(), 200);
    // The GET carries no Authorization header; the sid in the URL is all it sends.
    QVERIFY(FritzSim::headers(download.toObject(), u"Authorization"_s).isEmpty());

    TVirtualDataSet &table = job.Calls();
    QCOMPARE(table.RecordCount(), int(rows.size()));
    static const QStringList kFields{u"MSGUID"_s,       u"Type"_s, u"Caller"_s,     u"Called"_s,
                                     u"CalledNumber"_s, u"Name"_s, u"Numbertype"_s, u"Duration"_s,
                                     u"Device"_s,       u"Port"_s};
    table.First();
    for (qsizetype n = 0; n < rows.size(); ++n, table.Next()) {
        QVERIFY(!table.Eof());
        // IDs must count from 1 in list order, whatever call ids the router gave.
        QCOMPARE(table.FieldByName(u"ID").AsInteger(), qint64(n + 1));
        QStringList row;
        for (const QString &field : kFields)
            row.append(table.FieldByName(field).AsString());
        QCOMPARE(row, rows.at(n));
        QCOMPARE(table.FieldByName(u"Date").AsDateTime(), dates.at(n));
    }
    QVERIFY(table.Eof());
    // The parsed list keeps one Call element per row.
    QCOMPARE(jsonElements(job.CallList().value(u"Call")).size(), rows.size());
    // The router's list starts with a declaration naming its encoding.
    QVERIFY(!job.Lines().isEmpty());
    QCOMPARE(job.Lines().first(), u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"_s);
}

void TestTr064Jobs::phoneBooks_data()
{
    QTest::addColumn<QJsonArray>("books");
    QTest::addColumn<QStringList>("expected");

    // Each expected string is the book name, the pbid taken from the book's URL, and its contacts
    // as name=first number, joined by ';'.
    QTest::newRow("one book, one contact")
        << QJsonArray{phoneBook(0, u"Telefonbuch"_s, u"utf-8"_s, u"modern"_s,
                                {contact(u"Anna Schäfer"_s, {u"0221987654"_s})})}
        << QStringList{u"Telefonbuch|0|Anna Schäfer=0221987654"_s};
    QTest::newRow("several books and encodings")
        << QJsonArray{phoneBook(0, u"Telefonbuch"_s, u"utf-8"_s, u"modern"_s,
                                {contact(u"Anna Schäfer"_s, {u"0221987654"_s, u"017212345678"_s}),
                                 contact(u"Alle (Rundruf)"_s, {u"**9"_s})}),
                      phoneBook(1, u"Geschäftlich"_s, u"iso-8859-1"_s, u"modern"_s,
                                {contact(u"Jürgen Weiß"_s, {u"0897654321"_s}),
                                 contact(u"Ärztehaus Süd"_s, {u"0221555"_s, u"0221556"_s}),
                                 contact(u"Café €uro & Söhne"_s, {u"030111"_s})}),
                      phoneBook(2, u"Verein Öhringen"_s, u"iso-8859-1"_s, u"legacy"_s,
                                {contact(u"Grüße aus Köln"_s, {u"0221444"_s})})}
        << QStringList{u"Telefonbuch|0|Anna Schäfer=0221987654;Alle (Rundruf)=**9"_s,
                       u"Geschäftlich|1|Jürgen Weiß=0897654321;Ärztehaus Süd=0221555;"
                       u"Café €uro & Söhne=030111"_s,
                       u"Verein Öhringen|2|Grüße aus Köln=0221444"_s};
}

void TestTr064Jobs::phoneBooks()
{
    QFETCH(QJsonArray, books);
    QFETCH(QStringList, expected);

    QVERIFY(m_sim.command(u"/phonebooks"_s, {{u"phonebooks"_s, books}}));
    QTemporaryDir output;
    QVERIFY(output.isValid());
    // Through the job runner, so the clone must carry the output file.
    RecordingResolver runner;
    TGetPhoneListFritzBoxDataObj job;
    aimAtSimulator(job, m_sim.ports(), kRouterPassword);
    // The subfolder does not exist yet, so the file is found only if the job creates it.
    job.OutputFile = output.filePath(u"new folder/phonebooks.json"_s);
    // The outcome arrives through runner.finished, not through `job` itself, so it is read from
    // there.
    runner.RunJob(job, job.ClassName());
    QTRY_COMPARE_WITH_TIMEOUT(runner.finished.size(), 1, kWait);
    QVERIFY2(runner.finished.first().outcome.OK,
             qPrintable(runner.finished.first().outcome.ResultText));

    // The file is read from the original job's OutputFile, the path its clone had to carry.
    const QJsonArray items = readJsonFile(job.OutputFile).value(u"Items").toArray();
    QStringList seen;
    const QString urlStart =
        u"http://127.0.0.1:"_s + QString::number(m_sim.ports().tr064) + u"/phonebook.lua?sid="_s;
    for (const QJsonValue item : items) {
        const QJsonObject book = item.toObject();
        const QString url = book.value(u"Dorvalis_Url").toString();
        QVERIFY2(url.startsWith(urlStart), qPrintable(url));
        QStringList contacts;
        for (const QJsonValue entry : jsonElements(JsonPathValue(book, u"phonebook contact"))) {
            const QJsonObject person = entry.toObject();
            const QJsonValue firstNumber =
                jsonElements(JsonPathValue(person, u"telephony number")).first();
            contacts.append(JsonPathText(person, u"person realName") + u'=' +
                            firstNumber[u"number"].toString());
        }
        // url.section keeps everything after "&pbid=", which the expected strings compare with the
        // book id.
        seen.append(book.value(u"Dorvalis_Name").toString() + u'|' + url.section(u"&pbid="_s, 1) +
                    u'|' + contacts.join(u';'));
    }
    QCOMPARE(seen, expected);
    // Each book costs two GetPhonebook requests: the challenge and the one sent with an account.
    QCOMPARE(m_sim.requestsOf(u"GetPhonebook"_s).size(), 2 * books.size());
}

void TestTr064Jobs::phoneBookFailures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("resultText");

    // resultText is a regular expression: the first row matches anywhere in the text, the second
    // only at the start of the router's HTML page.
    QTest::newRow("book unknown to the router")
        << QJsonObject{{u"action"_s, u"GetPhonebook"_s}, {u"code"_s, 713}}
        << u"<errorCode>713</errorCode>"_s;
    QTest::newRow("download refused")
        << QJsonObject{{u"path"_s, u"/phonebook.lua"_s}, {u"http"_s, 403}}
        << u"^<HTML><HEAD><TITLE>403 Forbidden"_s;
}

void TestTr064Jobs::phoneBookFailures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, resultText);

    const QJsonArray books{phoneBook(0, u"Telefonbuch"_s, u"utf-8"_s, u"modern"_s,
                                     {contact(u"Anna Schäfer"_s, {u"0221987654"_s})}),
                           phoneBook(1, u"Geschäftlich"_s, u"iso-8859-1"_s, u"modern"_s,
                                     {contact(u"Jürgen Weiß"_s, {u"0897654321"_s})})};
    QVERIFY(m_sim.command(u"/phonebooks"_s, {{u"phonebooks"_s, books}}));
    // Only the first book's request fails.
    QVERIFY(m_sim.command(u"/fault"_s, fault));
    QTemporaryDir output;
    QVERIFY(output.isValid());
    TGetPhoneListFritzBoxDataObj job;
    aimAtSimulator(job, m_sim.ports(), kRouterPassword);
    job.OutputFile = output.filePath(u"phonebooks.json"_s);
    runDirectly(job);

    // The failure decides the outcome; the book that could be read is still saved.
    QVERIFY(!job.Outcome.OK);
    QVERIFY2(QRegularExpression(resultText).match(job.Outcome.ResultText).hasMatch(),
             qPrintable(job.Outcome.ResultText));
    // Only the second book is saved; the first book's failure keeps the outcome false.
    const QJsonArray items = readJsonFile(job.OutputFile).value(u"Items").toArray();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first()[u"Dorvalis_Name"].toString(), u"Geschäftlich"_s);
    QCOMPARE(JsonPathText(items.first().toObject(), u"phonebook contact person realName"),
             u"Jürgen Weiß"_s);
}

void TestTr064Jobs::downloadsFollowTheRouterToTls()
{
    // A router that names https addresses in answers given over TLS.
    FritzSim router;
    // The scenario holds only credentials, a call list with one call and a single phone book with
    // one contact.
    const QString error = router.start(
        {{u"credentials"_s,
          QJsonObject{{u"user"_s, kRouterUser}, {u"password"_s, kRouterPassword}}},
         {u"calllist"_s, QJsonArray{call(u"7"_s, 1, u"0221987654"_s, u"4711"_s, QString(),
                                         u"05.01.24 14:36"_s, 60)}},
         {u"phonebooks"_s, QJsonArray{phoneBook(0, u"Telefonbuch"_s, u"utf-8"_s, u"modern"_s,
                                                {contact(u"Anna Schäfer"_s, {u"0221"_s})})}}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString securityPort = QString::number(router.ports().tls);
    const QString tlsStart = u"https://127.0.0.1:"_s + securityPort + u'/';

    TGetCallListFritzBoxDataObj calls;
    aimAtSimulator(calls, router.ports(), kRouterPassword);
    // Both jobs get the security port up front, so every request goes over TLS.
    calls.Params.insert(u"SecurityPort"_s, securityPort);
    runDirectly(calls);
    QVERIFY2(calls.Outcome.OK, qPrintable(calls.Outcome.ResultText));
    QVERIFY(calls.Params.value(u"CallListURL").toString().startsWith(tlsStart));
    QCOMPARE(calls.Calls().RecordCount(), 1);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    TGetPhoneListFritzBoxDataObj books;
    aimAtSimulator(books, router.ports(), kRouterPassword);
    books.Params.insert(u"SecurityPort"_s, securityPort);
    books.OutputFile = output.filePath(u"phonebooks.json"_s);
    runDirectly(books);
    QVERIFY2(books.Outcome.OK, qPrintable(books.Outcome.ResultText));
    const QJsonArray items = readJsonFile(books.OutputFile).value(u"Items").toArray();
    QCOMPARE(items.size(), 1);
    QVERIFY(items.first()[u"Dorvalis_Url"].toString().startsWith(tlsStart));

    const QJsonArray requests = router.requests();
    // That makes eight requests in all. Three are for the call list, as in callList. Five are for
    // the phone books: the challenged and the answered GetPhonebookList, the two GetPhonebook
    // requests, and the download.
    QCOMPARE(requests.size(), 8);
    for (const QJsonValue request : requests)
        QCOMPARE(request[u"port"].toString(), u"tls"_s);
}

void TestTr064Jobs::descriptionCache_data()
{
    // A `failure` of 0 means the job must succeed; otherwise it is the ResultCode the failed
    // outcome must carry.
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<int>("failure");

    // The 7590 lists descriptions it does not serve (404); they are left out, the job succeeds.
    const QStringList unserved{u"/x_speedtestSCPD.xml"_s, u"/x_filelinksSCPD.xml"_s};
    QTest::newRow("as the router lists them") << QJsonObject() << unserved << 0;
    // The file hit by the fault is expected to be missing in both rows. Only the 500 makes the job
    // fail; a 404 is skipped like the unserved descriptions.
    QTest::newRow("the last one not served either")
        << QJsonObject{{u"path"_s, u"/x_authSCPD.xml"_s}, {u"http"_s, 404}, {u"count"_s, -1}}
        << unserved + QStringList{u"/x_authSCPD.xml"_s} << 0;
    QTest::newRow("one refused in between")
        << QJsonObject{{u"path"_s, u"/timeSCPD.xml"_s}, {u"http"_s, 500}, {u"count"_s, -1}}
        << unserved + QStringList{u"/timeSCPD.xml"_s} << 500;
}

void TestTr064Jobs::descriptionCache()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QStringList, missing);
    QFETCH(int, failure);

    if (!fault.isEmpty())
        QVERIFY(m_sim.command(u"/fault"_s, fault));
    QTemporaryDir output;
    QVERIFY(output.isValid());
    const QString folder = output.filePath(u"cache"_s);
    RecordingResolver runner;
    TSetupFritzBoxDataObj job;
    aimAtSimulator(job, m_sim.ports(), kRouterPassword);
    job.Params.insert(u"SaveFolder"_s, folder);
    runner.RunJob(job, job.ClassName());
    QTRY_COMPARE_WITH_TIMEOUT(runner.finished.size(), 1, kWait);
    const THttpError outcome = runner.finished.first().outcome;
    QVERIFY2(outcome.OK == (failure == 0), qPrintable(outcome.ResultText));
    if (failure != 0)
        QCOMPARE(outcome.ResultCode, failure);

    // The top description, tr64desc.xml, is saved as JSON next to one file for each served
    // service.
    const QJsonObject description = readJsonFile(folder + u"/tr64desc.xml.json"_s);
    QCOMPARE(JsonPathText(description, u"device modelName"), u"FRITZ!Box 7590"_s);
    // The LAN and WAN devices with their own services are kept in the description.
    QCOMPARE(JsonPathText(description, u"device deviceList device[1] deviceType"),
             u"urn:dslforum-org:device:WANDevice:1"_s);
    // Every service of the router's own list has its file, but those not served.
    QStringList expected{u"tr64desc.xml.json"_s};
    QStringList listed;
    for (const QJsonValue service :
         jsonElements(JsonPathValue(description, u"device serviceList service"))) {
        const QString scpd = service[u"SCPDURL"].toString();
        listed.append(scpd);
        // "/deviceinfoSCPD.xml" becomes the file "deviceinfoSCPD.xml.json": the leading slash is
        // dropped and ".json" is appended.
        if (!missing.contains(scpd))
            expected.append(scpd.mid(1) + u".json"_s);
    }
    // This keeps a short or empty service list from letting the file comparison pass trivially.
    QVERIFY2(listed.size() > 20 && listed.contains(u"/x_contactSCPD.xml"_s) &&
                 listed.contains(u"/x_authSCPD.xml"_s),
             qPrintable(listed.join(u',')));
    expected.sort();
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, expected);

    // Three saved descriptions are opened to confirm that they hold the actions the other jobs
    // call.
    const QList<std::pair<QString, QString>> services{
        {u"deviceinfoSCPD.xml.json"_s, u"GetSecurityPort"_s},
        {u"x_contactSCPD.xml.json"_s, u"GetPhonebook"_s},
        {u"x_voipSCPD.xml.json"_s, u"X_AVM-DE_DialNumber"_s}};
    for (const auto &[file, action] : services) {
        QStringList actions;
        const QJsonObject scpd = readJsonFile(folder + u'/' + file);
        for (const QJsonValue entry : jsonElements(JsonPathValue(scpd, u"actionList action")))
            actions.append(entry[u"name"].toString());
        QVERIFY2(actions.contains(action), qPrintable(file + u": "_s + actions.join(u',')));
    }
    // Descriptions are public: one download each, none with an account.
    const QJsonArray requests = m_sim.requests();
    // There is one GET for tr64desc.xml plus one for each listed service, including those answered
    // 404 or 500.
    QCOMPARE(requests.size(), listed.size() + 1);
    for (const QJsonValue request : requests) {
        QCOMPARE(request[u"method"].toString(), u"GET"_s);
        QVERIFY(FritzSim::headers(request.toObject(), u"Authorization"_s).isEmpty());
    }
}

void TestTr064Jobs::testSettings_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // deadPort points the test at a local port where nothing listens.
    QTest::addColumn<bool>("deadPort");
    QTest::addColumn<bool>("passes");

    QTest::newRow("right account") << kRouterUser << kRouterPassword << false << true;
    QTest::newRow("wrong password") << kRouterUser << u"Winter2024!"_s << false << false;
    QTest::newRow("unknown user") << u"admin"_s << kRouterPassword << false << false;
    QTest::newRow("nothing listens") << kRouterUser << kRouterPassword << true << false;
}

void TestTr064Jobs::testSettings()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, deadPort);
    QFETCH(bool, passes);

    TFritzBoxSetup setup = simulatorSetup(m_sim.ports(), password);
    setup.UserName = user;
    if (deadPort) {
        // A port is taken by listening and then released, so it is free and unanswered when the
        // device connects.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        setup.Port = QString::number(server.serverPort());
        server.close();
    }
    TFritzBoxDevice device;
    QString message;
    // TestSettings returns whether the settings work and fills `message` when they do not.
    QCOMPARE(device.TestSettings(setup, message), passes);

    const QList<QJsonObject> listed = m_sim.requestsOf(u"GetCallList"_s);
    // Each case leaves a different trace: a call list fetched over TLS on a pass, no request at
    // all on a dead port, and the 401 page otherwise.
    if (passes) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        // The call list was asked over TLS on the port the router announced.
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.last().value(u"port").toString(), u"tls"_s);
        QCOMPARE(listed.last().value(u"status").toInt(), 200);
    } else if (deadPort) {
        // A dead port never reaches the simulator, and the message names both host and port.
        QVERIFY(listed.isEmpty());
        QVERIFY2(message.contains(u"127.0.0.1") && message.contains(setup.Port),
                 qPrintable(message));
    } else {
        // A bad account ends with the router's 401 page as the message.
        QVERIFY2(kUnauthorizedPage.match(message).hasMatch(), qPrintable(message));
        QCOMPARE(listed.last().value(u"status").toInt(), 401);
    }
}

void TestTr064Jobs::twoQuickDialsDialTwoNumbers()
{
    RecordingResolver resolver;
    TFritzBoxDevice device;
    startDevice(device, resolver, m_sim.ports(), kRouterPassword);
    // The wait lasts until the security port is known, so both dials go over TLS.
    QTRY_VERIFY_WITH_TIMEOUT(!device.SecurityPort().isEmpty(), kWait);

    const qsizetype dialsBefore = m_sim.dials().size();
    // The second dial is issued before the first one has finished, and both must reach the
    // simulator.
    device.DialOrHangUp(false, u"0221111"_s);
    device.DialOrHangUp(false, u"0331222"_s);
    QTRY_COMPARE_WITH_TIMEOUT(
        resolver.finishedOf(TDialNumberFritzBoxDataObj::staticClassName()).size(), 2, kWait);

    QStringList dialled = dialsSince(m_sim, dialsBefore).filter(u"dial:"_s);
    // The list is sorted because the order in which the two dials arrive is not asserted.
    dialled.sort();
    QCOMPARE(dialled, (QStringList{u"dial:0221111@tls"_s, u"dial:0331222@tls"_s}));
    QCOMPARE(resolver.events.count(RecordingResolver::DialStarts), 2);
    QCOMPARE(resolver.events.count(RecordingResolver::DialFinished), 2);
    QCOMPARE(resolver.reports, QStringList());
}

void TestTr064Jobs::dialRightAfterStartWaitsForTheSecurityPort()
{
    RecordingResolver resolver;
    TFritzBoxDevice device;
    const qsizetype dialsBefore = m_sim.dials().size();
    startDevice(device, resolver, m_sim.ports(), kRouterPassword);
    // The question for the security port is still out: the request waits for its answer.
    QVERIFY(device.SecurityPort().isEmpty());
    // A dial issued now must not fall back to the plain port: the expected log holds it over TLS.
    device.DialOrHangUp(false, u"0221111"_s);
    QTRY_COMPARE_WITH_TIMEOUT(
        resolver.finishedOf(TDialNumberFritzBoxDataObj::staticClassName()).size(), 1, kWait);
    QCOMPARE(dialsSince(m_sim, dialsBefore).filter(u"dial:"_s), QStringList{u"dial:0221111@tls"_s});
    QCOMPARE(resolver.events, kDialEvents);
    QCOMPARE(resolver.reports, QStringList());
}

void TestTr064Jobs::deviceStoresTheCertificateKeyOfItsFirstContact()
{
    RecordingResolver resolver;
    TFritzBoxDevice device;
    startDevice(device, resolver, m_sim.ports(), kRouterPassword);
    // The pin is empty before the first dial and filled afterwards with a key prefixed "sha256//".
    QVERIFY(device.Setup().CertificatePin.isEmpty());
    QVERIFY(dialAndWait(device, resolver, u"0221111"_s));
    const QString pin = device.Setup().CertificatePin;
    QVERIFY2(pin.startsWith(u"sha256//"_s), qPrintable(pin));
    // A fresh settings object loaded from storage sees the same pin, which shows that the device
    // saved it.
    TSetupFritzBoxDevice stored;
    stored.LoadSettings();
    QCOMPARE(stored.Setup().CertificatePin, pin);
    // The next start requires it: the dial goes through with the stored key.
    RecordingResolver again;
    TFritzBoxDevice restarted;
    // The restarted device loads its settings rather than going through startDevice, so it starts
    // with the stored pin.
    again.attach(restarted);
    restarted.LoadSettings();
    QCOMPARE(restarted.Setup().CertificatePin, pin);
    QVERIFY(dialAndWait(restarted, again, u"0221222"_s));
    QCOMPARE(again.reports, QStringList());
}

void TestTr064Jobs::deviceNotUsedForOutgoingStaysQuiet()
{
    // A failure that a device used for outgoing calls would report.
    QVERIFY(m_sim.command(u"/fault"_s, {{u"action"_s, u"GetSecurityPort"_s}, {u"code"_s, 501}}));
    RecordingResolver resolver;
    TFritzBoxDevice device;
    // The device is started for incoming calls only.
    startDevice(device, resolver, m_sim.ports(), kRouterPassword, QString(),
                TCustomDevice::UsedForIncoming);
    // The failed query still finishes as a job, but it is not reported.
    QTRY_COMPARE_WITH_TIMEOUT(resolver.finished.size(), 1, kWait);
    QVERIFY(!resolver.finished.first().outcome.OK);
    QCOMPARE(resolver.reports, QStringList());

    device.DialOrHangUp(false, u"0221987654"_s);
    device.DialOrHangUp(true, {});
    // Dial and hang-up requests are dropped: the resolver stays idle and hears no events.
    QVERIFY(resolver.idle());
    QCOMPARE(resolver.events, QList<int>());
}

void TestTr064Jobs::lockedRouterIsNamedAndNotPressed()
{
    // A router that refuses every login for ten minutes after one wrong one.
    QJsonObject scenario = deviceScenario();
    // With lockout_after 1 and lockout_ms 600000, one wrong login locks the router for ten
    // minutes.
    scenario.insert(u"auth"_s, QJsonObject{{u"lockout_after"_s, 1}, {u"lockout_ms"_s, 600000}});
    FritzSim router;
    const QString error = router.start(scenario);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    RecordingResolver resolver;
    TFritzBoxDevice device;
    startDevice(device, resolver, router.ports(), u"Winter2024!"_s);
    // The security port query needs no account, so it succeeds even with the wrong password.
    QTRY_VERIFY_WITH_TIMEOUT(!device.SecurityPort().isEmpty(), kWait);
    // The hang-up before the dial logs in wrongly and locks the router; the dial is refused.
    QVERIFY(dialAndWait(device, resolver, u"0221987654"_s));
    const THttpError dialOutcome =
        resolver.finishedOf(TDialNumberFritzBoxDataObj::staticClassName()).first().outcome;
    // The locked router refuses with 503. The report explains the lock in its own German text and
    // must not contain the router's "Auth. service" text.
    QCOMPARE(dialOutcome.ResultCode, 503);
    QCOMPARE(resolver.reports.size(), 1);
    const QString report = resolver.reports.first();
    QVERIFY2(report.startsWith(u"Fehler:\r\nTDialNumberFritzBoxDataObj:\r\nDie Fritz!Box nimmt "
                               u"nach zu vielen fehlgeschlagenen Anmeldungen vorübergehend"_s) &&
                 !report.contains(u"Auth. service"_s),
             qPrintable(report));

    // The right password does not help while the lock lasts, and the test says why.
    TFritzBoxDevice tester;
    QString message;
    QVERIFY(!tester.TestSettings(simulatorSetup(router.ports(), kRouterPassword), message));
    // TestSettings fails with the lock's 503 even though the password is right.
    QCOMPARE(tester.TestedResultCode(), 503);

    // Nothing asks again by itself: the refused requests were the last ones.
    const qsizetype sent = router.requests().size();
    // After 1.5 s with no new requests, nothing has retried on its own.
    QTest::qWait(1500);
    QCOMPARE(router.requests().size(), sent);
    QVERIFY(resolver.idle());
}

QTEST_GUILESS_MAIN(TestTr064Jobs)
#include "tst_tr064_jobs.moc"
