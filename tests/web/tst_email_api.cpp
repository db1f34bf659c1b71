// Forwarding calls by e-mail: the message of a call, the forwarding settings, and the
// forwarding job against the office-suite simulator's mail service (tools/officesim).

#include "support/mail_accounts_fixture.h"
#include "support/officesim.h"

#include "base/date_time.h"
#include "office/office_link.h"
#include "settings/settings_fixture.h"
#include "web/email_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace telquist;
using namespace telquist::test;
using namespace std::chrono_literals;

namespace {

// The call time used by most rows. The subject writes this time as "8:5", the body as "08:05".
const QDateTime kMorning(QDate(2026, 3, 3), QTime(8, 5));

// Builds a call record with the keys CallMail reads. An invalid time is stored as DATE 0.0, and
// undatedCallIsDatedNow shows that this is then replaced by the time passed in.
QJsonObject callRecord(const QString &caller, const QString &name, const QDateTime &when)
{
    return {{u"MSGFROM"_s, caller},
            {u"MSGSUBJECT"_s, name},
            {u"MSGACCOUNT"_s, u"4711"_s},
            {u"DATE"_s, when.isValid() ? toDateTimeNumber(when) : 0.0}};
}

// Expected body: the time, then the caller in a styled bold tel: link ending with " an 4711", then
// the name. tel and caller are separate arguments so that a row can expect a different link target
// and visible text.
QString bodyOf(const QString &time, const QString &tel, const QString &caller, const QString &name)
{
    return time + u" <br><b><font size=\"6\" color=\"#0404B4\"  face=\"Verdana\"><A href=\"tel:"_s +
           tel + u"\">"_s + caller + u"</A> an 4711 </Font></b><br>"_s + name;
}

} // namespace

class TestEmailApi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void messageOfACall_data();
    void messageOfACall();
    void undatedCallIsDatedNow();
    void mailSettingsFile_data();
    void mailSettingsFile();
    void forwarding_data();
    void forwarding();
    void refusedMailGetsAFreshAccountFileEachAttempt();
    void sendMailWrapsAndFillsIn();
    void unreachableMailServiceEndsQuietly_data();
    void unreachableMailServiceEndsQuietly();
    void accountListForTheDialog();

private:
    // The mails the simulator accepted.
    QJsonArray received() { return m_sim.state().value(u"received").toArray(); }
    // Counts the requests of any kind that reached the simulator's mail service, including refused
    // ones.
    int mailRequests();
    void writeSettings(const QString &accountName, const QString &email);

    SettingsSandbox m_sandbox;
    OfficeSim m_sim;
    QString m_data;
    QString m_mandant;
};

void TestEmailApi::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    // Both paths end in '/', so file names such as mail.json are simply appended.
    m_data = m_sandbox.path(u"data/"_s);
    m_mandant = m_sandbox.path(u"mandant1/"_s);
    QVERIFY(QDir().mkpath(m_data));
    // Writes the client's account list into the mandant folder; officeAccounts() also gives the
    // expected accounts in the forwarding test.
    QVERIFY(writeSuiteList(m_mandant, officeAccounts()));
    // Short timings keep the failing and retrying cases fast: a 400 ms reply wait, 3 probe
    // attempts and 20 ms pauses.
    OfficeLinkTiming timing;
    timing.replyWait = 400ms;
    timing.probeAttempts = 3;
    timing.probePause = 20ms;
    timing.mailPause = 20ms;
    setOfficeLinkTiming(timing);
    // Starts the simulator with one service whose dbpath is the mandant folder. It returns an
    // error text, which is empty on success.
    const QString error =
        m_sim.start({{u"services"_s,
                      QJsonArray{QJsonObject{{u"name"_s, u"buero"_s}, {u"dbpath"_s, m_mandant}}}}},
                    m_sandbox.path(u"temp/DorvalisTempDir"_s), m_sandbox.path(u"s"_s));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestEmailApi::init()
{
    // Clears the simulator's state and deletes mail.json, so no mails, requests or settings carry
    // over between tests.
    QVERIFY(m_sim.clear());
    QFile::remove(m_data + u"mail.json"_s);
}

int TestEmailApi::mailRequests()
{
    int count = 0;
    for (const QJsonValue entry : m_sim.state().value(u"requests").toArray())
        count += entry[u"service"].toString() == u"mail" ? 1 : 0;
    return count;
}

void TestEmailApi::writeSettings(const QString &accountName, const QString &email)
{
    SaveMailSettings(m_data, {accountName, email});
}

void TestEmailApi::messageOfACall_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");

    // In the subject, tags are removed and "&amp;" becomes "&". In the body, a name with only <b>
    // and &amp; stays as given, while script and img markup is fully escaped. For a number with
    // markup, the tel: target keeps only the digits "02219" and the visible number is escaped.
    QTest::newRow("five past eight on the third of March")
        << u"0221987654"_s << u"Anna Schäfer"_s << u"Anna Schäfer 0221987654 8:5 3. März"_s
        << bodyOf(u"08:05   3. März"_s, u"0221987654"_s, u"0221987654"_s, u"Anna Schäfer"_s);
    QTest::newRow("name with <b> and &amp;")
        << u"0221987654"_s << u"<b>Hans</b> &amp; Grete"_s
        << u"Hans & Grete 0221987654 8:5 3. März"_s
        << bodyOf(u"08:05   3. März"_s, u"0221987654"_s, u"0221987654"_s,
                  u"<b>Hans</b> &amp; Grete"_s);
    QTest::newRow("name from a hostile page")
        << u"0221987654"_s << u"<script>alert(1)</script><img src=x onerror=y>"_s
        << u"alert(1) 0221987654 8:5 3. März"_s
        << bodyOf(u"08:05   3. März"_s, u"0221987654"_s, u"0221987654"_s,
                  u"&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=y&gt;"_s);
    QTest::newRow("number with markup")
        << u"0221\"><i>9"_s << QString() << u"0221\">9 8:5 3. März"_s
        << bodyOf(u"08:05   3. März"_s, u"02219"_s, u"0221&quot;&gt;&lt;i&gt;9"_s, QString());
}

void TestEmailApi::messageOfACall()
{
    QFETCH(QString, caller);
    QFETCH(QString, name);
    const TSendMailStruct mail =
        CallMail(callRecord(caller, name, kMorning), u"chef@praxis-sommer.de"_s);
    QTEST(mail.Subject, "subject");
    QTEST(mail.Body, "body");
    QVERIFY(!mail.PlainOnly);
    // The plain-text part joins "Ein Anruf von ", the caller, a blank and the name without any
    // escaping.
    QCOMPARE(mail.Plain, u"Ein Anruf von "_s + caller + u" "_s + name);
    QCOMPARE(mail.Recipient, u"chef@praxis-sommer.de"_s);
    QCOMPARE(mail.InfoPart, u"Anrufweiterleitung von Telquist"_s);
    QCOMPARE(mail.MessagePriority, 2);
    QVERIFY(mail.Attachments.isEmpty() && mail.Images.isEmpty() && mail.List.isEmpty());
}

void TestEmailApi::undatedCallIsDatedNow()
{
    // The undated record takes the time passed as the third argument, which shows up in both the
    // subject and the start of the body.
    const QDateTime now(QDate(2026, 12, 24), QTime(17, 30));
    const TSendMailStruct mail =
        CallMail(callRecord(u"030399760"_s, u"Groß"_s, QDateTime()), u"a@b.de"_s, now);
    QCOMPARE(mail.Subject, u"Groß 030399760 17:30 24. Dezember"_s);
    QVERIFY(mail.Body.startsWith(u"17:30   24. Dezember <br>"_s));
}

void TestEmailApi::mailSettingsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("accountName");
    QTest::addColumn<QString>("email");

    // Only string values are read. Text that is not JSON, values of other types and a missing file
    // all give empty fields. For the "missing" row nothing is written, and init has already
    // removed the file.
    QTest::newRow("both") << QByteArray(R"({"AccountName":"Büro","Email":"chef@example.de"})")
                          << u"Büro"_s << u"chef@example.de"_s;
    QTest::newRow("address only") << QByteArray(R"({"Email":"chef@example.de"})") << QString()
                                  << u"chef@example.de"_s;
    QTest::newRow("not JSON") << QByteArray("AccountName=Büro") << QString() << QString();
    QTest::newRow("numbers") << QByteArray(R"({"AccountName":7,"Email":["x"]})") << QString()
                             << QString();
    QTest::newRow("missing") << QByteArray() << QString() << QString();
}

void TestEmailApi::mailSettingsFile()
{
    QFETCH(QByteArray, content);
    if (!content.isEmpty())
        QVERIFY(writeBytes(m_data + u"mail.json"_s, content));
    const TMailSettings read = ReadMailSettings(m_data);
    QTEST(read.AccountName, "accountName");
    QTEST(read.Email, "email");

    // Saved, the file holds exactly the two keys and reads back the same.
    SaveMailSettings(m_data, {u"Büro \"2\""_s, u"x@y.de"_s});
    const QJsonObject saved = QJsonDocument::fromJson(readBytes(m_data + u"mail.json"_s)).object();
    QCOMPARE(saved.keys(), QStringList({u"AccountName"_s, u"Email"_s}));
    QCOMPARE(ReadMailSettings(m_data), (TMailSettings{u"Büro \"2\""_s, u"x@y.de"_s}));
}

void TestEmailApi::forwarding_data()
{
    QTest::addColumn<bool>("withClient");
    QTest::addColumn<QString>("accountName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("mailed");
    QTest::addColumn<QString>("sender");

    // The record as JSON text, which is the form the job expects in CallJSON.
    const QString record = QString::fromUtf8(
        QJsonDocument(callRecord(u"0221987654"_s, u"Anna Schäfer"_s, kMorning)).toJson());
    const QString chef = u"chef@praxis-sommer.de"_s;
    // sender is the identifier expected first in the account file. The account name matches
    // regardless of letter case, and a name with a comma matches whole. An account the client
    // lacks is still mailed, but without accounts. A missing name or address, no client folder or
    // an unreadable record means no mail request at all.
    QTest::newRow("set up") << true << u"Büro"_s << chef << record << true << u"{C3D4}-buero"_s;
    QTest::newRow("account name in other letter case")
        << true << u"bÜRO"_s << chef << record << true << u"{C3D4}-buero"_s;
    QTest::newRow("name with a comma")
        << true << u"Anrufe, Zentrale"_s << chef << record << true << u"{A1B2}-zentrale"_s;
    QTest::newRow("account the client does not have")
        << true << u"Privat"_s << chef << record << true << QString();
    QTest::newRow("address but no account name")
        << true << QString() << chef << record << false << QString();
    QTest::newRow("account name but no address")
        << true << u"Büro"_s << QString() << record << false << QString();
    QTest::newRow("no client") << false << u"Büro"_s << chef << record << false << QString();
    QTest::newRow("record unreadable")
        << true << u"Büro"_s << chef << u"{\"MSGFROM\":"_s << false << QString();
}

void TestEmailApi::forwarding()
{
    QFETCH(bool, withClient);
    QFETCH(QString, accountName);
    QFETCH(QString, email);
    QFETCH(QString, record);
    QFETCH(bool, mailed);
    QFETCH(QString, sender);
    writeSettings(accountName, email);

    // All inputs are fields set before Execute; Sent and Outcome hold the result afterwards.
    TEmailAPI job;
    job.CallJSON = record;
    job.DataPath = m_data;
    job.Mandant = withClient ? m_mandant : QString();
    job.Execute(nullptr);
    QCOMPARE(job.Sent, mailed);
    // Forwarding that is not set up is no failure.
    QVERIFY(job.Outcome.OK);
    const QJsonArray mails = received();
    if (!mailed) {
        QCOMPARE(mailRequests(), 0);
        return;
    }
    QCOMPARE(mails.size(), 1);
    const QJsonObject fields = mails.first()[u"fields"].toObject();
    QCOMPARE(fields.value(u"email").toString(), email);
    QCOMPARE(fields.value(u"subject").toString(), u"Anna Schäfer 0221987654 8:5 3. März"_s);
    QVERIFY(fields.value(u"body").toString().startsWith(
        u"<html><font size=\"3\" color=\"#000000\"  face=\"Verdana\">08:05   3. März <br>"_s));
    QCOMPARE(fields.value(u"infopart").toString(), u"Anrufweiterleitung von Telquist"_s);
    QCOMPARE(fields.value(u"MessagePriority").toInt(), 2);
    const QJsonObject accountFile = mails.first()[u"account_file"].toObject();
    // Without an expected sender, the mail's accounts field is empty.
    if (sender.isEmpty()) {
        QCOMPARE(fields.value(u"accounts").toString(), QString());
        return;
    }
    // The account file has mode 0600 and lists every account of the client, with the chosen one
    // first. Its path, given in the accounts field, lies under the job's temp folder.
    QCOMPARE(accountFile.value(u"mode").toString(), u"0600"_s);
    const QJsonArray accounts = accountFile.value(u"accounts").toArray();
    QCOMPARE(accounts.size(), officeAccounts().size());
    QCOMPARE(accounts.first()[u"identifier"].toString(), sender);
    QVERIFY(fields.value(u"accounts").toString().startsWith(job.Accounts.TempDir()));
}

void TestEmailApi::refusedMailGetsAFreshAccountFileEachAttempt()
{
    writeSettings(u"Büro"_s, u"chef@praxis-sommer.de"_s);
    // The simulator refuses every mail, so the job retries. Each request whose Action field is 3
    // must carry a different, non-empty accounts path: 5 distinct paths in all.
    QVERIFY(m_sim.post(u"/mail"_s, {{u"accept"_s, false}}));
    TEmailAPI job;
    job.CallJSON =
        QString::fromUtf8(QJsonDocument(callRecord(u"0221987654"_s, u"Anna"_s, kMorning)).toJson());
    job.DataPath = m_data;
    job.Mandant = m_mandant;
    job.Execute(nullptr);
    QVERIFY(!job.Sent);
    // A refused mail counts as a failure, unlike forwarding that is simply not set up.
    QVERIFY(!job.Outcome.OK);
    QSet<QString> paths;
    for (const QJsonValue entry : m_sim.state().value(u"requests").toArray()) {
        if (entry[u"fields"][u"Action"].toInt() == 3)
            paths.insert(entry[u"fields"][u"accounts"].toString());
    }
    QCOMPARE(paths.size(), 5);
    QVERIFY(!paths.contains(QString()));
}

void TestEmailApi::sendMailWrapsAndFillsIn()
{
    TSendMailStruct mail;
    mail.Subject = u"Test"_s;
    mail.Body = u"<html><b>schon fertig</b></html>"_s;
    mail.Recipient = u"a@b.de"_s;
    // An empty second argument sends without any accounts. A body that already starts with <html>
    // goes out unchanged, and an empty InfoPart is filled with "Gesendet per IPC". A plain-only
    // body and a custom InfoPart are kept as given.
    QVERIFY(SendMail(mail, QString()));
    mail.PlainOnly = true;
    mail.Body = u"nur Text"_s;
    mail.InfoPart = u"eigene Info"_s;
    QVERIFY(SendMail(mail, QString()));
    const QJsonArray mails = received();
    QCOMPARE(mails.size(), 2);
    QCOMPARE(mails.at(0)[u"fields"][u"body"].toString(), u"<html><b>schon fertig</b></html>"_s);
    QCOMPARE(mails.at(0)[u"fields"][u"infopart"].toString(), u"Gesendet per IPC"_s);
    QCOMPARE(mails.at(0)[u"fields"][u"accounts"].toString(), QString());
    QCOMPARE(mails.at(1)[u"fields"][u"body"].toString(), u"nur Text"_s);
    QCOMPARE(mails.at(1)[u"fields"][u"infopart"].toString(), u"eigene Info"_s);
}

void TestEmailApi::unreachableMailServiceEndsQuietly_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("down") << u"down"_s;
    QTest::newRow("silent") << u"silent"_s;
    QTest::newRow("garbage") << u"garbage"_s;
}

void TestEmailApi::unreachableMailServiceEndsQuietly()
{
    QFETCH(QString, mode);
    writeSettings(u"Büro"_s, u"chef@praxis-sommer.de"_s);
    // Each mode makes the simulator's mail service fail differently. Every one of them must end
    // with nothing sent and result code 503.
    QVERIFY(m_sim.setMode(u"mail"_s, mode));
    TEmailAPI job;
    job.CallJSON =
        QString::fromUtf8(QJsonDocument(callRecord(u"0221987654"_s, u"A"_s, kMorning)).toJson());
    job.DataPath = m_data;
    job.Mandant = m_mandant;
    job.Execute(nullptr);
    QVERIFY(!job.Sent);
    QCOMPARE(job.Outcome.ResultCode, 503);
}

void TestEmailApi::accountListForTheDialog()
{
    writeSettings(u"Büro"_s, u"chef@praxis-sommer.de"_s);
    // Returns the saved settings together with the client's account names; the list ends with an
    // empty entry. Without a mandant folder the settings are still read, but the list of names is
    // empty.
    const TMailAccountList list = ListAccounts(m_mandant, m_data);
    QCOMPARE(list.Settings, (TMailSettings{u"Büro"_s, u"chef@praxis-sommer.de"_s}));
    QCOMPARE(list.Names, QStringList({u"Anrufe, Zentrale"_s, u"Büro"_s, QString()}));
    const TMailAccountList none = ListAccounts(QString(), m_data);
    QCOMPARE(none.Settings, list.Settings);
    QVERIFY(none.Names.isEmpty());
}

QTEST_GUILESS_MAIN(TestEmailApi)
#include "tst_email_api.moc"
