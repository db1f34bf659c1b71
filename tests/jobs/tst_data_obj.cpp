/*
 * Unit tests for the job data object TCustomDataObj and its TCustomTAPIAPI subclass, run by Qt
 * Test. The table-driven setResult cases check how SetResult turns an HTTP code, an accepted-code
 * list, a text, a fallback and a force flag into the Outcome fields, and that it clears an earlier
 * ErrorClass. The other cases check that Assign copies every field and the OnDone handler into an
 * independent object, and that setDataPath leaves exactly one trailing separator. They also check
 * that job settings survive a save and load through a JSON file, and that an unreadable file gives
 * empty settings while an unwritable one raises Error.
 */
#include "base/error.h"
#include "jobs/tapi_api.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;

// Each private slot is one test; a slot ending in _data fills the row table that Qt Test feeds to
// the slot of the same name without the suffix.
class TestDataObj : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void setResult_data();
    void setResult();
    void assignMakesAnIndependentCopy();
    void dataPathKeepsOneTrailingSeparator_data();
    void dataPathKeepsOneTrailingSeparator();
    void jobSettingsRoundTrip();
    void brokenSettingsFileGivesEmptySettings_data();
    void brokenSettingsFileGivesEmptySettings();
    void unwritableSettingsFileRaises();
};

void TestDataObj::setResult_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<qint32>>("accepted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("resultText");
    QTest::addColumn<QString>("resultJson");

    // An empty accepted list makes SetResult judge the code by the job's own accepted codes; the
    // 200 rows succeeding and the 404 row failing show that those accept 200.
    const QList<qint32> none;
    // On failure both ResultText and ResultJSON take the text, and a text that is not XML is
    // stored unchanged in ResultJSON.
    QTest::newRow("404 fails and keeps the text") << 404 << none << "Seite fehlt"
                                                  << "fallback" << false << false << "Seite fehlt"
                                                  << "Seite fehlt";
    // Success without force clears both texts, which also removes the "stale" value the test sets
    // first.
    QTest::newRow("200 succeeds without texts")
        << 200 << none << "body"
        << "fallback" << false << true << QString() << QString();
    // With force the texts are kept even though the code is accepted.
    QTest::newRow("force keeps texts on success") << 200 << none << "body"
                                                  << "fallback" << true << true << "body"
                                                  << "body";
    // Code -1 with an empty text: the fallback fills both ResultText and ResultJSON.
    QTest::newRow("empty text takes the fallback")
        << -1 << none << QString() << "Verbindung abgelehnt" << false << false
        << "Verbindung abgelehnt"
        << "Verbindung abgelehnt";
    // The explicit list replaces the job's codes rather than adding to them, so 200 is rejected
    // because it is not in {201, 204}.
    QTest::newRow("explicit list overrides the job's codes")
        << 200 << QList<qint32>{201, 204} << "body" << QString() << false << false << "body"
        << "body";
    QTest::newRow("explicit list accepts its own code")
        << 204 << QList<qint32>{201, 204} << "body" << QString() << false << true << QString()
        << QString();
    // ResultText keeps the raw XML while ResultJSON holds its conversion; the expected JSON has no
    // declaration and no Envelope level, uses element names as keys and stores the leaf 606 as a
    // string.
    QTest::newRow("XML text is converted")
        << 500 << none
        << "<?xml version=\"1.0\"?><s:Envelope><s:Body><code>606</code></s:Body></s:Envelope>"
        << QString() << false << false
        << "<?xml version=\"1.0\"?><s:Envelope><s:Body><code>606</code></s:Body></s:Envelope>"
        << "{\"s:Body\":{\"code\":\"606\"}}";
}

void TestDataObj::setResult()
{
    QFETCH(int, code);
    QFETCH(QList<qint32>, accepted);
    QFETCH(QString, text);
    QFETCH(QString, fallback);
    QFETCH(bool, force);
    QFETCH(bool, ok);
    QFETCH(QString, resultText);
    QFETCH(QString, resultJson);

    TCustomDataObj job;
    // Stale text and an error class are set first, so each row proves SetResult overwrites
    // ResultText and clears ErrorClass.
    job.Outcome.ResultText = QStringLiteral("stale");
    job.Outcome.ErrorClass = QStringLiteral("Exception");
    job.SetResult(code, accepted, text, fallback, force);
    QCOMPARE(job.Outcome.ResultCode, code);
    QCOMPARE(job.Outcome.OK, ok);
    QCOMPARE(job.Outcome.ResultText, resultText);
    QCOMPARE(job.Outcome.ResultJSON, resultJson);
    QVERIFY(job.Outcome.ErrorClass.isEmpty());
}

void TestDataObj::assignMakesAnIndependentCopy()
{
    // The constructor argument is the settings file path, compared on the clone below.
    TCustomTAPIAPI source(QStringLiteral("/tmp/job.json"));
    source.Params.insert(u"Number", QStringLiteral("0221 123456"));
    source.Settings.insert(u"HTTPUrl", QStringLiteral("http://127.0.0.1"));
    source.HTTPUserName = QStringLiteral("admin");
    source.HTTPPassWord = QStringLiteral("geheim");
    source.HTTPUrl = QStringLiteral("http://127.0.0.1:49000");
    source.AcceptedCodes = {200, 204};
    source.Body = QByteArray("<xml/>");
    source.Outcome.ResultCode = 404;
    source.Outcome.ResultText = QStringLiteral("nicht gefunden");
    source.setDataPath(QStringLiteral("/data"));
    bool handlerCalled = false;
    // The handler captures handlerCalled by reference; calling the clone's OnDone later proves the
    // handler itself was copied.
    source.OnDone =
        TJobDoneEvent(this, [&](TCustomDataObj &, const QString &) { handlerCalled = true; });

    TCustomTAPIAPI clone;
    clone.Assign(source);
    // Changing the source after Assign makes the comparisons below prove the clone holds its own
    // copies of Params, AcceptedCodes and Body.
    source.Params.insert(u"Number", QStringLiteral("changed"));
    source.AcceptedCodes.append(500);
    source.Body.append("changed");

    QCOMPARE(clone.SettingsFile, QStringLiteral("/tmp/job.json"));
    QCOMPARE(clone.Params.value(u"Number").toString(), QStringLiteral("0221 123456"));
    QCOMPARE(clone.Settings.value(u"HTTPUrl").toString(), QStringLiteral("http://127.0.0.1"));
    QCOMPARE(clone.HTTPUserName, QStringLiteral("admin"));
    QCOMPARE(clone.HTTPPassWord, QStringLiteral("geheim"));
    QCOMPARE(clone.HTTPUrl, QStringLiteral("http://127.0.0.1:49000"));
    QCOMPARE(clone.AcceptedCodes, (QList<qint32>{200, 204}));
    QCOMPARE(clone.Body, QByteArray("<xml/>"));
    QCOMPARE(clone.Outcome.ResultCode, 404);
    QCOMPARE(clone.Outcome.ResultText, QStringLiteral("nicht gefunden"));
    // The clone carries the data path in its stored form, with the separator setDataPath added to
    // "/data".
    QCOMPARE(clone.DataPath(), QStringLiteral("/data/"));
    QVERIFY(bool(clone.OnDone));
    clone.OnDone(clone, QString());
    QVERIFY(handlerCalled);
}

// The rows show setDataPath appends "/" only when it is missing, leaves an empty path empty and
// keeps the root as a single "/".
void TestDataObj::dataPathKeepsOneTrailingSeparator_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty stays empty") << QString() << QString();
    QTest::newRow("separator added") << "/srv/telquist"
                                     << "/srv/telquist/";
    QTest::newRow("separator kept") << "/srv/telquist/"
                                    << "/srv/telquist/";
    QTest::newRow("root") << "/"
                          << "/";
}

void TestDataObj::dataPathKeepsOneTrailingSeparator()
{
    QFETCH(QString, path);
    QFETCH(QString, stored);
    TCustomTAPIAPI job;
    job.setDataPath(path);
    QCOMPARE(job.DataPath(), stored);
}

void TestDataObj::jobSettingsRoundTrip()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("job.json"));
    {
        // The first job sits in its own block so it is destroyed before a second object reads the
        // same file.
        TCustomDataObj job(file);
        job.Settings.insert(u"Extra", QStringLiteral("bleibt"));
        // A non-ASCII user name and a password containing "=" check that values survive the JSON
        // file unchanged.
        job.HTTPUserName = QStringLiteral("müller");
        job.HTTPPassWord = QStringLiteral("pa=ss");
        job.HTTPUrl = QStringLiteral("http://127.0.0.1:8080/");
        job.SaveJobSettings();
    }
    TCustomDataObj job(file);
    job.LoadJobSettings();
    QCOMPARE(job.HTTPUserName, QStringLiteral("müller"));
    QCOMPARE(job.HTTPPassWord, QStringLiteral("pa=ss"));
    QCOMPARE(job.HTTPUrl, QStringLiteral("http://127.0.0.1:8080/"));
    // Keys in Settings other than the account fields are written and read back as well.
    QCOMPARE(job.Settings.value(u"Extra").toString(), QStringLiteral("bleibt"));

    // Without a settings file the account the starter set is kept.
    TCustomDataObj plain;
    plain.HTTPUserName = QStringLiteral("admin");
    // This object has no settings file, so LoadJobSettings leaves the user name the caller set.
    plain.LoadJobSettings();
    QCOMPARE(plain.HTTPUserName, QStringLiteral("admin"));
}

void TestDataObj::brokenSettingsFileGivesEmptySettings_data()
{
    QTest::addColumn<QByteArray>("content");
    // The rows cover text that is not JSON, cut-off JSON, a top-level array instead of an object,
    // and an empty file.
    QTest::newRow("not JSON") << QByteArray("HTTPUserName=admin\r\n");
    QTest::newRow("truncated") << QByteArray("{\"HTTPUserName\": \"adm");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("empty") << QByteArray();
}

void TestDataObj::brokenSettingsFileGivesEmptySettings()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("job.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    TCustomDataObj job(file);
    // The key inserted before loading shows that LoadJobSettings clears Settings on a bad file,
    // not just leaves them unfilled.
    job.Settings.insert(u"old", 1);
    job.LoadJobSettings();
    QVERIFY(job.Settings.isEmpty());

    // A folder in place of the file cannot be read either.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.json")));
    TCustomDataObj folderJob(dir.filePath(QStringLiteral("folder.json")));
    folderJob.LoadJobSettings();
    QVERIFY(folderJob.Settings.isEmpty());
}

void TestDataObj::unwritableSettingsFileRaises()
{
    QTemporaryDir dir;
    // A directory at the file's path makes the write fail; SaveJobSettings must report this by
    // throwing Error.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.json")));
    TCustomDataObj job(dir.filePath(QStringLiteral("taken.json")));
    QVERIFY_THROWS_EXCEPTION(Error, job.SaveJobSettings());
}

// QTEST_GUILESS_MAIN builds a main with a QCoreApplication, and the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestDataObj)
#include "tst_data_obj.moc"
