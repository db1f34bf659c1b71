// telquist-cli mail accounts and mail test, against the office-suite simulator's mail service.

#include "app/cli_runner.h"
#include "settings/settings_fixture.h"
#include "support/mail_accounts_fixture.h"
#include "support/officesim.h"

#include "settings/data_folder.h"
#include "settings/settings_file.h"
#include "web/email_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;

// Each test runs the mail commands through runCli against one OfficeSim mail service whose
// database folder is the sandbox's mandant folder, and init rewrites the settings before every
// test, so a test that changes them affects only itself.
class TestCliMail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void withoutClientNothingIsListedOrSent();
    void listsTheClientsAccounts();
    void testMailReachesTheSuite_data();
    void testMailReachesTheSuite();

private:
    // Keeps the settings folders of the command line inside a temporary folder for the whole test
    // case.
    SettingsSandbox m_sandbox;
    OfficeSim m_office;
    // Taken once from DataFolder(); telquist.txt and the mail settings are written here.
    QString m_data;
    QString m_mandant;
};

void TestCliMail::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    m_data = DataFolder();
    // The mandant folder holds the suite's account list and is also the service's database path,
    // so the command line and the simulator read the same accounts.
    m_mandant = m_sandbox.path(u"mandant/"_s);
    QVERIFY(writeSuiteList(m_mandant, officeAccounts()));
    const QString error = m_office.start(
        {{u"services"_s,
          QJsonArray{QJsonObject{{u"name"_s, u"buero"_s}, {u"dbpath"_s, m_mandant}}}}},
        TempFolder(), m_sandbox.path(u"s"_s));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestCliMail::init()
{
    // Empties the simulator's state, so "received" lists only the mail of the running test.
    QVERIFY(m_office.clear());
    // Overwrites telquist.txt with just the Mandant line; a test that writes other content gets it
    // back here before the next test.
    WriteSettingsFile({u"Mandant="_s + m_mandant}, m_data + u"telquist.txt"_s);
    // The chosen account is given in lower case, yet the listing marks "Anrufe, Zentrale" as
    // chosen.
    SaveMailSettings(m_data, {u"anrufe, zentrale"_s, u"chef@praxis-sommer.de"_s});
}

void TestCliMail::withoutClientNothingIsListedOrSent()
{
    // Settings without a Mandant key: both subcommands must refuse before printing anything.
    WriteSettingsFile({u"Fremd=bleibt"_s}, m_data + u"telquist.txt"_s);
    for (const QString &command : {u"accounts"_s, u"test"_s}) {
        const CliResult result = runCli({u"mail"_s, command});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(u"kein Mandant eingestellt"_s), qPrintable(result.err));
        QVERIFY(result.out.isEmpty());
    }
    // Neither subcommand delivered anything to the suite.
    QVERIFY(m_office.state().value(u"received").toArray().isEmpty());
}

void TestCliMail::listsTheClientsAccounts()
{
    const CliResult result = runCli({u"mail"_s, u"accounts"_s});
    QCOMPARE(result.exitCode, 0);
    // One JSON object per account and line; an account with an empty name is still listed with its
    // identifier.
    QCOMPARE(
        result.out.split(u'\n', Qt::SkipEmptyParts),
        QStringList(
            {uR"({"name":"Anrufe, Zentrale","identifier":"{A1B2}-zentrale","email":"zentrale@praxis-sommer.de","chosen":true})"_s,
             uR"({"name":"Büro","identifier":"{C3D4}-buero","email":"buero@praxis-sommer.de","chosen":false})"_s,
             uR"({"name":"","identifier":"konto-7","email":"alt@praxis-sommer.de","chosen":false})"_s}));

    // A name that no account carries: nothing is marked as chosen, the exit code stays 0 and the
    // unknown name is reported on stderr.
    SaveMailSettings(m_data, {u"Privat"_s, u"chef@praxis-sommer.de"_s});
    const CliResult unknown = runCli({u"mail"_s, u"accounts"_s});
    QCOMPARE(unknown.exitCode, 0);
    QVERIFY(!unknown.out.contains(u"\"chosen\":true"_s));
    QVERIFY2(unknown.err.contains(u"\"Privat\""_s), qPrintable(unknown.err));
}

void TestCliMail::testMailReachesTheSuite_data()
{
    QTest::addColumn<bool>("accepts");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // Whether the suite takes the mail decides both the exit code and the text printed.
    QTest::newRow("taken") << true << 0 << u"an den Maildienst von Dorvalis übergeben"_s;
    QTest::newRow("refused") << false << 1 << u"nicht angenommen"_s;
}

void TestCliMail::testMailReachesTheSuite()
{
    QFETCH(bool, accepts);
    // Tells the simulator's mail service whether to accept the next mail.
    QVERIFY(m_office.post(u"/mail"_s, {{u"accept"_s, accepts}}));
    // The caller name carries HTML tags; the subject checked below starts with the name without
    // them.
    const CliResult result = runCli({u"mail"_s, u"test"_s, u"--number"_s, u"0221987654"_s,
                                     u"--name"_s, u"<b>Anna</b> Schäfer"_s, u"--own"_s, u"4711"_s});
    QTEST(result.exitCode, "exitCode");
    QFETCH(QString, says);
    // The message is looked for in both streams, as success and refusal may print to different
    // ones.
    const QString printed = result.out + result.err;
    QVERIFY2(printed.contains(says), qPrintable(printed));
    const QJsonArray received = m_office.state().value(u"received").toArray();
    QCOMPARE(received.size(), accepts ? 1 : 0);
    if (!accepts)
        return;
    const QJsonObject fields = received.first()[u"fields"].toObject();
    QCOMPARE(fields.value(u"email").toString(), u"chef@praxis-sommer.de"_s);
    QVERIFY(fields.value(u"subject").toString().startsWith(u"Anna Schäfer 0221987654 "_s));
    // The account file sent with the mail names the chosen account first.
    QCOMPARE(received.first()[u"account_file"][u"accounts"][0][u"identifier"].toString(),
             u"{A1B2}-zentrale"_s);
}

QTEST_GUILESS_MAIN(TestCliMail)
#include "tst_cli_mail.moc"
