#include "identification/adress_books.h"
#include "identification/adress_found.h"
#include "identification/box_adress_import.h"
#include "jobs/job_registry.h"
#include "support/hostile_server.h"
#include "support/router_job_run.h"
#include "telephony/fritzbox_data_obj.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace {

const QString kRouter = u"Die Fritz!Box"_s;

/// A listener that answers the actions as a router would and misbehaves on the download of
/// the phone book as `mode` does.
QJsonObject bookListener(const HostileMode &mode)
{
    QJsonObject listener = mode.listener;
    listener.insert(u"name"_s, QString(u"book "_s + listener.value(u"name").toString()));
    listener.insert(u"download"_s, listener.value(u"behaviour"));
    listener.insert(u"behaviour"_s, u"router"_s);
    return listener;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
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
    void initTestCase();
    void init();
    void endsByItsLimits_data();
    void endsByItsLimits();
    void failedPhoneBookKeepsTheTable_data();
    void failedPhoneBookKeepsTheTable();
    void credentialsStayWithTheRouter_data();
    void credentialsStayWithTheRouter();

private:
    /// A registered router job aimed at `listener` with the test account and short limits.
    std::unique_ptr<TCustomFritzBoxDataObj> routerJob(const QString &className,
                                                      const QString &listener);

    HostileServer m_server;
    QTemporaryDir m_folder;
};

void TestHostileRouter::initTestCase()
{
    QVERIFY(m_folder.isValid());
    RegisterFritzBoxJobClasses();
    RegisterAdressJobClasses();
    QJsonArray listeners = limitListeners();
    for (const HostileMode &mode : limitModes())
        listeners.append(bookListener(mode));
    listeners.append(QJsonObject{{u"name"_s, u"router"_s}, {u"behaviour"_s, u"router"_s}});
    listeners.append(QJsonObject{{u"name"_s, u"basic"_s}, {u"behaviour"_s, u"basic"_s}});
    listeners.append(QJsonObject{{u"name"_s, u"redirect"_s}, {u"behaviour"_s, u"redirect"_s}});
    listeners.append(QJsonObject{{u"name"_s, u"book elsewhere"_s},
                                 {u"behaviour"_s, u"router"_s},
                                 {u"book_url"_s, u"http://127.0.0.2:{trap}/phonebook.xml"_s}});
    const QString error = m_server.start(listeners);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestHostileRouter::init()
{
    m_server.clear();
}

std::unique_ptr<TCustomFritzBoxDataObj> TestHostileRouter::routerJob(const QString &className,
                                                                     const QString &listener)
{
    const std::optional<TJobClass> jobClass = FindJobClass(className);
    if (!jobClass)
        return nullptr;
    std::unique_ptr<TCustomDataObj> job = jobClass->create(QString());
    auto *routerJob = dynamic_cast<TCustomFritzBoxDataObj *>(job.get());
    if (!routerJob)
        return nullptr;
    job.release();
    aimAtListener(*routerJob, m_server.port(listener));
    routerJob->Limits = shortLimits(kRouter);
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
    QVERIFY(finished.took <= ends + kLimitMargin);
    QVERIFY(!finished.outcome.OK);
    QCOMPARE(finished.outcome.ResultText, message);
    // What the device shows in its "Fehler:" box.
    QCOMPARE(finished.outcome.ResultJSON, message);
    // Nothing of what arrived is kept: the body is the conversion of an empty answer.
    QCOMPARE(finished.bodySize, qsizetype(QByteArray(R"({"html":""})").size()));
    const QStringList heads = m_server.heads(listener);
    QCOMPARE(heads.size(), 1);
    QVERIFY(carriesNoPassword(heads));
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
    const QString table = data.filePath(u"Setup/"_s + QString::fromUtf16(kPhoneBookTable));
    QVERIFY(QDir().mkpath(data.filePath(u"Setup"_s)));
    for (const QString &suffix : {u".file"_s, u".struct"_s}) {
        QFile file(table + suffix);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the table as it was");
    }

    TBoxAdressAPI job;
    job.setDataPath(data.path() + u'/');
    TFritzBoxSetup setup;
    setup.UserName = u"telquist"_s;
    setup.Password = kHostilePassword;
    setup.Url = u"127.0.0.1"_s;
    setup.Port = QString::number(m_server.port(listener));
    setup.Limits = shortLimits(kRouter);
    job.RouterSetup = setup;
    const FinishedJob finished = runOnRunner(job);
    qInfo("ended after %lld ms", qlonglong(finished.took.count()));
    QVERIFY(finished.delivered);
    QVERIFY(finished.took <= ends + kLimitMargin);

    const bool sound = message.isEmpty();
    QCOMPARE(finished.outcome.OK, sound);
    QCOMPARE(finished.outcome.ResultText, message);
    QCOMPARE(contentOf(table + u".file"_s) == "the table as it was", !sound);
    QCOMPARE(contentOf(table + u".struct"_s) == "the table as it was", !sound);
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

    QVERIFY(!m_server.heads(listener).isEmpty());
    const QStringList heads = m_server.allHeads();
    QVERIFY2(carriesNoPassword(heads), qPrintable(heads.join(u"\n\n"_s)));
    QCOMPARE(m_server.trapConnections() > 0, trapAsked);
    for (const QString &head : m_server.heads(u"trap"_s))
        QVERIFY2(!head.contains(u"Authorization"_s, Qt::CaseInsensitive), qPrintable(head));
    // Not even a Digest answer goes to a peer that offered Basic only.
    if (listener == u"basic") {
        for (const QString &head : heads)
            QVERIFY2(!head.contains(u"Authorization"_s, Qt::CaseInsensitive), qPrintable(head));
    }
}

QTEST_GUILESS_MAIN(TestHostileRouter)
#include "tst_hostile_router.moc"
