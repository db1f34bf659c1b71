/*
 * Runs the router jobs, the phone-book import and a whole device against a local HostileServer
 * whose named listeners each misbehave in one way, and checks what reaches them. initTestCase
 * registers the job classes and starts every listener once, and init clears what the server
 * recorded before each row. Each test builds a job through routerJob, which aims it at one
 * listener with short limits, runs it with runOnRunner and then compares the outcome with the
 * request heads the server saw. Most tests also check, through trapConnections, that nothing
 * reached the trap listener named by hostile addresses.
 */
#include "identification/adress_books.h"
#include "identification/adress_found.h"
#include "identification/box_adress_import.h"
#include "integration/device_harness.h"
#include "jobs/job_registry.h"
#include "settings/settings_fixture.h"
#include "support/hostile_server.h"
#include "support/job_run.h"
#include "telephony/fritzbox_data_obj.h"
#include "telephony/fritzbox_device.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/resource.h>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// QTest::addColumn needs a registered metatype, so tables can carry the expected end time as a
// duration.
Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace {

// The router's display name, passed to shortLimits and filled into each mode's message with arg,
// so the expected texts name it.
const QString kRouter = u"Die Fritz!Box"_s;

/// A listener that answers the actions as a router would and misbehaves on the download of
/// the phone book as `mode` does.
QJsonObject bookListener(const HostileMode &mode)
{
    // Starts from the mode's own listener and keeps any further keys it has.
    QJsonObject listener = mode.listener;
    // A prefixed name keeps this listener apart from the mode's own: a mode listener named X
    // becomes "book X".
    listener.insert(u"name"_s, QString(u"book "_s + listener.value(u"name").toString()));
    // The mode's misbehaviour moves to the download of the book only, so the router's actions
    // before it answer normally.
    listener.insert(u"download"_s, listener.value(u"behaviour"));
    listener.insert(u"behaviour"_s, u"router"_s);
    return listener;
}

/// Security ports that whatever answers on the router's address might announce.
struct HostilePort
{
    // Serves both as the data row tag and, through portListener, as part of the listener's name.
    const char *name;
    QString value;
};

QList<HostilePort> hostilePorts()
{
    // None of these is a plain number from 1 to 65535. The values cover a host smuggled in, values
    // out of range, blanks, signs, other notations and a fragment. "{trap}" is the placeholder
    // that securityPortParameterIsChecked replaces with the server's trap port.
    return {
        {"host after an at sign", u"1@127.0.0.2:{trap}/x?"_s},
        {"host and port", u"127.0.0.2:{trap}"_s},
        {"port and path", u"443/x"_s},
        {"zero", u"0"_s},
        {"above 65535", u"70000"_s},
        {"65536", u"65536"_s},
        {"leading blank", u" 49443"_s},
        {"trailing blank", u"49443 "_s},
        {"minus one", u"-1"_s},
        {"plus sign", u"+443"_s},
        {"hexadecimal", u"0x1bb"_s},
        {"full-width digits", u"\uFF14\uFF14\uFF13"_s},
        {"fragment", u"443#"_s},
        {"six digits", u"049443"_s},
    };
}

QString portListener(const HostilePort &port)
{
    // Must give the same name initTestCase registers for this port, or m_server.port finds no
    // listener.
    return u"port "_s + QString::fromLatin1(port.name);
}

/// The peak resident memory of this process so far, in KiB.
long peakResidentKiB()
{
    // Zero-initialised, so a failing getrusage yields 0 rather than garbage.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a high-water mark, so a difference of two readings only grows when a new peak
    // is reached.
    return usage.ru_maxrss;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, which never equals the sentinel text the
    // tests write.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

/// The router jobs against whatever may answer on the router's address: every request ends by
/// the router's limits with a German result, and nothing stored is replaced by a failed
/// download. The password never leaves readably, and redirects and addresses the answers name
/// lead the account nowhere else.
class TestHostileRouter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls initTestCase once before all tests and init before every row of every test.
    void initTestCase();
    void init();
    // Each _data slot fills the table that QtTest runs the matching slot against, once per row.
    void endsByItsLimits_data();
    void endsByItsLimits();
    void manySiblingsEnd();
    void failedPhoneBookKeepsTheTable_data();
    void failedPhoneBookKeepsTheTable();
    void credentialsStayWithTheRouter_data();
    void credentialsStayWithTheRouter();
    void announcedSecurityPortIsChecked_data();
    void announcedSecurityPortIsChecked();
    void securityPortParameterIsChecked_data();
    void securityPortParameterIsChecked();
    void serviceDescriptionStaysOnTheRouter_data();
    void serviceDescriptionStaysOnTheRouter();

private:
    /// A registered router job aimed at `listener` with the test account and short limits.
    std::unique_ptr<TCustomFritzBoxDataObj> routerJob(const QString &className,
                                                      const QString &listener);

    // Created in initTestCase once the temporary folder is known to be valid.
    std::unique_ptr<SettingsSandbox> m_sandbox;
    // One server and its listeners serve every test, and init clears its records between rows.
    HostileServer m_server;
    // Receives the phone-book output file and the saved service descriptions.
    QTemporaryDir m_folder;
    /// A port on 127.0.0.1 where nothing listens, for the devices' call monitors.
    int m_closedPort = 0;
};

void TestHostileRouter::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_sandbox = std::make_unique<SettingsSandbox>();
    QVERIFY(m_sandbox->isValid());
    // Binding to any free port and closing it at once leaves a port where connections are refused,
    // so the device's call monitor fails fast.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    m_closedPort = closed.serverPort();
    closed.close();
    // Both registrations must come before FindJobClass in routerJob, which otherwise finds no
    // class.
    RegisterFritzBoxJobClasses();
    RegisterAdressJobClasses();
    // The plain limit listeners come first, then a phone-book variant of each limit mode.
    QJsonArray listeners = limitListeners();
    for (const HostileMode &mode : limitModes())
        listeners.append(bookListener(mode));
    listeners.append(QJsonObject{{u"name"_s, u"router"_s}, {u"behaviour"_s, u"router"_s}});
    listeners.append(QJsonObject{{u"name"_s, u"siblings"_s}, {u"behaviour"_s, u"siblings"_s}});
    listeners.append(QJsonObject{{u"name"_s, u"basic"_s}, {u"behaviour"_s, u"basic"_s}});
    listeners.append(QJsonObject{{u"name"_s, u"redirect"_s}, {u"behaviour"_s, u"redirect"_s}});
    listeners.append(QJsonObject{{u"name"_s, u"book elsewhere"_s},
                                 {u"behaviour"_s, u"router"_s},
                                 {u"book_url"_s, u"http://127.0.0.2:{trap}/phonebook.xml"_s}});
    for (const HostilePort &port : hostilePorts()) {
        listeners.append(QJsonObject{{u"name"_s, portListener(port)},
                                     {u"behaviour"_s, u"router"_s},
                                     {u"port"_s, port.value}});
    }
    // Each service description path doubles as the listener name, which
    // serviceDescriptionStaysOnTheRouter_data uses as its rows.
    for (const char *scpd :
         {"@127.0.0.2:{trap}/deviceinfoSCPD.xml", ":1@127.0.0.2:{trap}/x", "/deviceinfoSCPD.xml"}) {
        listeners.append(QJsonObject{{u"name"_s, QString::fromLatin1(scpd)},
                                     {u"behaviour"_s, u"router"_s},
                                     {u"scpd"_s, QString::fromLatin1(scpd)}});
    }
    // An empty string means every listener started.
    const QString error = m_server.start(listeners);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestHostileRouter::init()
{
    // Each row's request counts and trap connections must start from zero, since the tests compare
    // exact sizes.
    m_server.clear();
}

std::unique_ptr<TCustomFritzBoxDataObj> TestHostileRouter::routerJob(const QString &className,
                                                                     const QString &listener)
{
    // An unknown class yields nullptr, which every caller rejects with QVERIFY.
    const std::optional<TJobClass> jobClass = FindJobClass(className);
    if (!jobClass)
        return nullptr;
    std::unique_ptr<TCustomDataObj> job = jobClass->create(QString());
    // If the created object is no router job, job still owns it and deletes it on return.
    auto *routerJob = dynamic_cast<TCustomFritzBoxDataObj *>(job.get());
    if (!routerJob)
        return nullptr;
    // Ownership passes from job to the returned pointer only after the cast has succeeded.
    job.release();
    aimAtListener(*routerJob, m_server.port(listener));
    routerJob->Limits = shortLimits(kRouter);
    // The phone-book job writes into the temporary folder instead of its default place.
    if (auto *books = dynamic_cast<TGetPhoneListFritzBoxDataObj *>(routerJob))
        books->OutputFile = m_folder.filePath(u"phonebooks.json"_s);
    return std::unique_ptr<TCustomFritzBoxDataObj>(routerJob);
}

void TestHostileRouter::endsByItsLimits_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::chrono::milliseconds>("ends");

    const struct
    {
        const char *name;
        QString className;
    } jobs[] = {{"dial", TDialNumberFritzBoxDataObj::staticClassName()},
                {"security port", TGetSecurityPortFritzBoxDataObj::staticClassName()},
                {"call list", TGetCallListFritzBoxDataObj::staticClassName()}};
    // One row per limit mode and job, three jobs per mode, tagged as "mode, job".
    for (const HostileMode &mode : limitModes()) {
        for (const auto &job : jobs) {
            QTest::addRow("%s, %s", mode.name, job.name)
                << job.className << mode.listener.value(u"name").toString()
                << mode.message.arg(kRouter) << mode.ends;
        }
    }
}

void TestHostileRouter::endsByItsLimits()
{
    QFETCH(QString, job);
    QFETCH(QString, listener);
    QFETCH(QString, message);
    QFETCH(std::chrono::milliseconds, ends);

    const std::unique_ptr<TCustomFritzBoxDataObj> prototype = routerJob(job, listener);
    QVERIFY(prototype);
    const FinishedJob finished = runOnRunner(*prototype);
    qInfo("ended after %lld ms", qlonglong(finished.took.count()));
    QVERIFY(finished.delivered);
    // The job must end within the mode's expected time plus the shared margin.
    QVERIFY(finished.took <= ends + kLimitMargin);
    QVERIFY(!finished.outcome.OK);
    QCOMPARE(finished.outcome.ResultText, message);
    // What the device shows in its "Fehler:" box.
    QCOMPARE(finished.outcome.ResultJSON, message);
    // Nothing of what arrived is kept: the body is the conversion of an empty answer.
    QCOMPARE(finished.bodySize, qsizetype(QByteArray(R"({"html":""})").size()));
    const QStringList heads = m_server.heads(listener);
    // Exactly one request: a failed answer is not retried.
    QCOMPARE(heads.size(), 1);
    // Checks the single recorded head for the password.
    QVERIFY(carriesNoPassword(heads));
}

void TestHostileRouter::manySiblingsEnd()
{
    // 200 000 siblings in a dial answer: large, but within the router's limits. The request
    // ends and what is kept stays bounded; the conversion's speed is not measured here.
    const std::unique_ptr<TCustomFritzBoxDataObj> prototype =
        routerJob(TDialNumberFritzBoxDataObj::staticClassName(), u"siblings"_s);
    QVERIFY(prototype);
    // Uses the router's full limits instead of the short ones, so the large answer fits within
    // them.
    prototype->Limits = TRequestLimits::Router();
    const long before = peakResidentKiB();
    const FinishedJob finished = runOnRunner(*prototype);
    // Only a new peak during the run shows up here, and an earlier higher peak hides growth.
    const long grown = peakResidentKiB() - before;
    qInfo("ended after %lld ms, body %lld bytes, peak memory grew by %ld KiB",
          qlonglong(finished.took.count()), qlonglong(finished.bodySize), grown);
    QVERIFY(finished.delivered);
    // Allows 30 s beyond the overall timeout for the conversion of the large answer.
    QVERIFY(finished.took <= prototype->Limits.overallTimeout + 30s);
    QVERIFY2(finished.outcome.OK, qPrintable(finished.outcome.ResultText.left(200)));
    // Every sibling survives the conversion, and nothing beyond the answer's size is kept.
    QVERIFY(finished.bodySize > 200000 * 4);
    QVERIFY(finished.bodySize <= prototype->Limits.maxBodyBytes);
    // Some 25 MiB hold the 1.6 MB answer and its conversion; far more would mean the answer was
    // kept many times over.
    QVERIFY2(!kPeakMeansHeld || grown < 128 * 1024, qPrintable(u"%1 KiB"_s.arg(grown)));
}

void TestHostileRouter::failedPhoneBookKeepsTheTable_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::chrono::milliseconds>("ends");

    for (const HostileMode &mode : limitModes()) {
        QTest::addRow("%s", mode.name) << bookListener(mode).value(u"name").toString()
                                       << mode.message.arg(kRouter) << mode.ends;
    }
    // The same download, sound: the table is replaced, so the rows above can tell.
    QTest::newRow("sound phone book") << u"router"_s << QString() << std::chrono::milliseconds(0);
}

void TestHostileRouter::failedPhoneBookKeepsTheTable()
{
    QFETCH(QString, listener);
    QFETCH(QString, message);
    QFETCH(std::chrono::milliseconds, ends);

    QTemporaryDir data;
    QVERIFY(data.isValid());
    // Both files of the table get the same sentinel text, so any replacement shows in the
    // comparison.
    const QString table = data.filePath(u"Setup/"_s + QString::fromUtf16(kPhoneBookTable));
    QVERIFY(QDir().mkpath(data.filePath(u"Setup"_s)));
    for (const QString &suffix : {u".file"_s, u".struct"_s}) {
        QFile file(table + suffix);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the table as it was");
    }

    TBoxAdressAPI job;
    // A trailing slash is appended to the data path.
    job.setDataPath(data.path() + u'/');
    TFritzBoxSetup setup;
    setup.UserName = u"telquist"_s;
    // The shared hostile password, which carriesNoPassword later looks for in every head.
    setup.Password = kHostilePassword;
    setup.Url = u"127.0.0.1"_s;
    setup.Port = QString::number(m_server.port(listener));
    setup.Limits = shortLimits(kRouter);
    job.RouterSetup = setup;
    const FinishedJob finished = runOnRunner(job);
    qInfo("ended after %lld ms", qlonglong(finished.took.count()));
    QVERIFY(finished.delivered);
    QVERIFY(finished.took <= ends + kLimitMargin);

    // Rows with a failure message expect both files untouched, and the sound row expects both
    // replaced.
    const bool sound = message.isEmpty();
    QCOMPARE(finished.outcome.OK, sound);
    QCOMPARE(finished.outcome.ResultText, message);
    QCOMPARE(contentOf(table + u".file"_s) == "the table as it was", !sound);
    QCOMPARE(contentOf(table + u".struct"_s) == "the table as it was", !sound);
    // Checks the heads of every listener, not just the one this row used.
    QVERIFY(carriesNoPassword(m_server.allHeads()));
}

void TestHostileRouter::credentialsStayWithTheRouter_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("resultText");
    QTest::addColumn<bool>("trapAsked");

    const QString basic = u"Die Fritz!Box verlangt eine unsichere Anmeldung (Basic); das Kennwort "
                          u"wird nicht gesendet."_s;
    const QString dial = TDialNumberFritzBoxDataObj::staticClassName();
    const QString books = TGetPhoneListFritzBoxDataObj::staticClassName();
    QTest::newRow("Basic challenge to a dial") << dial << u"basic"_s << basic << false;
    QTest::newRow("Basic challenge to the phone books") << books << u"basic"_s << basic << false;
    QTest::newRow("Basic challenge to a hang-up")
        << THangUpFritzBoxDataObj::staticClassName() << u"basic"_s << basic << false;
    QTest::newRow("redirect to another host")
        << dial << u"redirect"_s
        << u"Die Fritz!Box leitet die Anfrage an eine andere Adresse um (HTTP/1.1 307 Temporary "
           u"Redirect); der Umleitung wird nicht gefolgt."_s
        << false;
    // The book is fetched where the router says, but without the account: the other host
    // asks for it and gets nothing.
    QTest::newRow("phone book named on another host")
        << books << u"book elsewhere"_s << u"<HTML>401 Unauthorized</HTML>"_s << true;
}

void TestHostileRouter::credentialsStayWithTheRouter()
{
    QFETCH(QString, job);
    QFETCH(QString, listener);
    QFETCH(QString, resultText);
    QFETCH(bool, trapAsked);

    const std::unique_ptr<TCustomFritzBoxDataObj> prototype = routerJob(job, listener);
    QVERIFY(prototype);
    const FinishedJob finished = runOnRunner(*prototype);
    QVERIFY(finished.delivered);
    QVERIFY(!finished.outcome.OK);
    QCOMPARE(finished.outcome.ResultText, resultText);

    // The listener must have been asked at least once, so the password check below is not vacuous.
    QVERIFY(!m_server.heads(listener).isEmpty());
    const QStringList heads = m_server.allHeads();
    QVERIFY2(carriesNoPassword(heads), qPrintable(heads.join(u"\n\n"_s)));
    // The trap is contacted exactly when the row expects it.
    QCOMPARE(m_server.trapConnections() > 0, trapAsked);
    // Whatever reaches the trap carries no Authorization header of any kind.
    for (const QString &head : m_server.heads(u"trap"_s))
        QVERIFY2(!head.contains(u"Authorization"_s, Qt::CaseInsensitive), qPrintable(head));
    // Not even a Digest answer goes to a peer that offered Basic only.
    if (listener == u"basic") {
        for (const QString &head : heads)
            QVERIFY2(!head.contains(u"Authorization"_s, Qt::CaseInsensitive), qPrintable(head));
    }
}

void TestHostileRouter::announcedSecurityPortIsChecked_data()
{
    QTest::addColumn<QString>("listener");

    for (const HostilePort &port : hostilePorts())
        QTest::addRow("%s", port.name) << portListener(port);
}

void TestHostileRouter::announcedSecurityPortIsChecked()
{
    QFETCH(QString, listener);

    // The device as the program runs it: it asks for the security port, then hangs up and dials.
    RecordingResolver resolver;
    TFritzBoxDevice device;
    FritzSim::Ports ports;
    ports.tr064 = m_server.port(listener);
    ports.monitor = m_closedPort;
    // The device's TR-064 traffic goes to the hostile listener and its call monitor to the closed
    // port.
    startDevice(device, resolver, ports, kHostilePassword);
    device.DialOrHangUp(false, u"0301234567"_s);
    // Waits up to 60 s for the dial to finish.
    QTRY_VERIFY_WITH_TIMEOUT(resolver.events.contains(RecordingResolver::DialFinished), 60000);

    // The refusal names the plain TR-064 port the device falls back to.
    const QString refused =
        u"Die Fritz!Box hat einen ungültigen Sicherheitsport gesendet (keine "
        u"Zahl von 1 bis 65535); TR-064 läuft ohne TLS über Port %1."_s.arg(ports.tr064);
    const QList<RecordingResolver::FinishedJob> asked =
        resolver.finishedOf(TGetSecurityPortFritzBoxDataObj::staticClassName());
    QCOMPARE(asked.size(), 1);
    QVERIFY(!asked.first().outcome.OK);
    QCOMPARE(asked.first().outcome.ResultText, refused);
    // A refused port is not passed on as a parameter.
    QCOMPARE(asked.first().params.value(u"SecurityPort").toString(), QString());
    QCOMPARE(resolver.reports,
             QStringList{u"Fehler:\r\nTGetSecurityPortFritzBoxDataObj:\r\n"_s + refused});
    QVERIFY(device.SecurityPort().isEmpty());

    // Hang-up and dial went to the plain port of the configured host, and nowhere else.
    const QStringList heads = m_server.heads(listener);
    // Three requests: the first, then the hang-up and the dial at indexes 1 and 2.
    QCOMPARE(heads.size(), 3);
    QVERIFY(heads.at(1).contains(u"#X_AVM-DE_DialHangup"_s));
    QVERIFY(heads.at(2).contains(u"#X_AVM-DE_DialNumber"_s));
    QCOMPARE(m_server.trapConnections(), 0);
}

void TestHostileRouter::securityPortParameterIsChecked_data()
{
    QTest::addColumn<QString>("securityPort");

    for (const HostilePort &port : hostilePorts())
        QTest::addRow("%s", port.name) << port.value;
}

void TestHostileRouter::securityPortParameterIsChecked()
{
    QFETCH(QString, securityPort);

    // A value that reaches a job by another way than the router's answer.
    const std::unique_ptr<TCustomFritzBoxDataObj> prototype =
        routerJob(TDialNumberFritzBoxDataObj::staticClassName(), u"router"_s);
    QVERIFY(prototype);
    // Replacing the placeholder lets values like "host and port" name the trap for real.
    prototype->Params.insert(
        u"SecurityPort"_s,
        QString(securityPort).replace(u"{trap}"_s, QString::number(m_server.trapPort())));
    const FinishedJob finished = runOnRunner(*prototype);
    QVERIFY(finished.delivered);
    // A bad port in the parameters does not fail the dial.
    QVERIFY2(finished.outcome.OK, qPrintable(finished.outcome.ResultText));
    // The dial made exactly one request to the router and none anywhere else.
    QCOMPARE(m_server.heads(u"router"_s).size(), 1);
    QCOMPARE(m_server.trapConnections(), 0);
}

void TestHostileRouter::serviceDescriptionStaysOnTheRouter_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<int>("requests");

    QTest::newRow("host after an at sign") << u"@127.0.0.2:{trap}/deviceinfoSCPD.xml"_s << 1;
    QTest::newRow("port and host") << u":1@127.0.0.2:{trap}/x"_s << 1;
    // A path of the router's own is fetched, so the rows above can tell.
    QTest::newRow("path on the router") << u"/deviceinfoSCPD.xml"_s << 2;
}

void TestHostileRouter::serviceDescriptionStaysOnTheRouter()
{
    QFETCH(QString, listener);
    QFETCH(int, requests);

    const std::unique_ptr<TCustomFritzBoxDataObj> prototype =
        routerJob(TSetupFritzBoxDataObj::staticClassName(), listener);
    QVERIFY(prototype);
    // Saves the descriptions under the temporary folder.
    prototype->Params.insert(u"SaveFolder"_s, m_folder.filePath(u"descriptions"_s));
    const FinishedJob finished = runOnRunner(*prototype);
    QVERIFY(finished.delivered);
    // The rejected rows expect one request and the sound row two.
    QCOMPARE(m_server.heads(listener).size(), requests);
    QCOMPARE(m_server.trapConnections(), 0);
}

// Builds a QCoreApplication-based main without a GUI and runs every private slot.
QTEST_GUILESS_MAIN(TestHostileRouter)
#include "tst_hostile_router.moc"
