/*
 * Runs TRAClient against a HostileServer whose listeners misbehave as limitModes describes, and
 * checks that each request stops by the TRequestLimits given through setLimits. One server serves
 * the whole class; initTestCase starts it with the limit listeners plus a "siblings" listener
 * whose large body is used for the size checks. Each limit mode is tried with get and post,
 * measuring the elapsed time and checking the download target afterwards. A last test checks that
 * TRequestLimits::readFrom falls back to its defaults for missing or unusable values.
 */
#include "net/ra_client.h"
#include "net/request_limits.h"
#include "support/hostile_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// Needed so std::chrono::milliseconds can be a QTest data column and be read back by QFETCH.
Q_DECLARE_METATYPE(std::chrono::milliseconds)

/// The request layer against peers that never stop, never answer or answer too slowly: every
/// request ends by its own limits with a German message, keeps nothing of what arrived, and a
/// file being downloaded keeps what it held.
class TestRequestLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void endsByItsLimits_data();
    void endsByItsLimits();
    void announcedLengthOverTheLimit();
    void headersWithoutEnd();
    void defaultsWhenNoneAreSet();

private:
    // Started once in initTestCase and shared by every test; m_folder holds the single download
    // target each row rewrites.
    HostileServer m_server;
    QTemporaryDir m_folder;
};

void TestRequestLimits::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QJsonArray listeners = limitListeners();
    listeners.append(QJsonObject{{u"name"_s, u"siblings"_s}, {u"behaviour"_s, u"siblings"_s}});
    // An empty string means the server started; anything else is its error and stops the test
    // case.
    const QString error = m_server.start(listeners);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestRequestLimits::endsByItsLimits_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::chrono::milliseconds>("ends");

    // Each mode yields a get and a post row sharing listener, message and time bound; the message
    // template gets the same peer name that shortLimits receives, so the two must agree.
    for (const HostileMode &mode : limitModes()) {
        const QString message = mode.message.arg(u"Der Router"_s);
        const QString name = mode.listener.value(u"name").toString();
        QTest::addRow("%s, get", mode.name) << name << u"get"_s << message << mode.ends;
        QTest::addRow("%s, post", mode.name) << name << u"post"_s << message << mode.ends;
    }
}

void TestRequestLimits::endsByItsLimits()
{
    QFETCH(QString, listener);
    QFETCH(QString, method);
    QFETCH(QString, message);
    QFETCH(std::chrono::milliseconds, ends);

    // The target is filled with known content first, so the test can see that an aborted download
    // neither truncates nor overwrites it.
    const QString target = m_folder.filePath(u"download.bin"_s);
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("what was there before");
    }
    // The inner scope above closes the file before the client may open it.
    TRAClient client;
    client.setLimits(shortLimits(u"Der Router"_s));
    client.request().setText(msgkey::Url, m_server.url(listener, u"/upnp/control/x_voip"_s));
    client.request().setText(msgkey::ResponseAsFile, target);
    QElapsedTimer clock;
    clock.start();
    client.Send(method, "<s:Envelope/>");
    const auto took = std::chrono::milliseconds(clock.elapsed());
    qInfo("ended after %lld ms", qlonglong(took.count()));

    QCOMPARE(client.ErrorMessage(), message);
    QCOMPARE(client.Status(), -1);
    QCOMPARE(client.ResponseData(), QByteArray());
    // Bound is the mode's expected end plus kLimitMargin for scheduling slack.
    QVERIFY2(took <= ends + kLimitMargin, qPrintable(u"%1 ms"_s.arg(took.count())));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("what was there before"));
    // Only download.bin, hidden files included: no partial or temporary file is left behind.
    QVERIFY(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden) ==
            QStringList{u"download.bin"_s});
}

void TestRequestLimits::announcedLengthOverTheLimit()
{
    // 200 000 siblings make a body of some 1.6 MB: refused by its Content-Length alone.
    TRAClient client;
    TRequestLimits limits = shortLimits(u"Der Router"_s);
    // 1 MiB is 1 048 576 bytes, below the roughly 1.6 MB body; the message states the limit in
    // MiB.
    limits.maxBodyBytes = 1024 * 1024;
    client.setLimits(limits);
    client.request().setText(msgkey::Url, m_server.url(u"siblings"_s));
    client.Send(u"get"_s);
    QCOMPARE(client.Status(), -1);
    QCOMPARE(client.ErrorMessage(),
             u"Der Router sendet eine Antwort größer als 1 MiB; abgebrochen."_s);
    QCOMPARE(client.ResponseData(), QByteArray());

    // 2 MiB is 2 097 152 bytes, above the body, so the same client with new limits now gets a 200
    // and the whole body.
    limits.maxBodyBytes = 2 * 1024 * 1024;
    client.setLimits(limits);
    client.Send(u"get"_s);
    QCOMPARE(client.Status(), 200);
    QVERIFY(client.ResponseData().size() > 1600000);
}

void TestRequestLimits::headersWithoutEnd()
{
    // The slow listener's head is some 80 bytes; a limit below it ends the request there.
    TRAClient client;
    TRequestLimits limits = shortLimits(u"Der Router"_s);
    // 40 bytes is below the roughly 80-byte head, so the request ends on the byte count.
    limits.maxHeaderBytes = 40;
    client.setLimits(limits);
    client.request().setText(msgkey::Url, m_server.url(u"slow"_s));
    QElapsedTimer clock;
    clock.start();
    client.Send(u"get"_s);
    QCOMPARE(client.ErrorMessage(),
             u"Der Router sendet mehr als 40 Bytes Kopfzeilen; abgebrochen."_s);
    QCOMPARE(client.Status(), -1);
    // Under a second: ending on the header size must not wait for the slow listener's timeouts.
    QVERIFY(clock.elapsed() < 1000);
}

void TestRequestLimits::defaultsWhenNoneAreSet()
{
    // A request message that names no limits (or nonsense) still goes out bounded.
    TMessageData request;
    // Zero and negative values count as unset, so readFrom uses the defaults; the peer name then
    // defaults to "Der Server".
    request.setInteger(msgkey::TimeoutMs, 0);
    request.setInteger(msgkey::MaxBodySize, -5);
    const TRequestLimits limits = TRequestLimits::readFrom(request);
    const TRequestLimits defaults;
    QCOMPARE(limits.overallTimeout, defaults.overallTimeout);
    QCOMPARE(limits.maxBodyBytes, defaults.maxBodyBytes);
    QCOMPARE(limits.connectTimeout, defaults.connectTimeout);
    QCOMPARE(limits.peer, u"Der Server"_s);
    QVERIFY(limits.overallTimeout > 0ms && limits.maxBodyBytes > 0);
}

QTEST_GUILESS_MAIN(TestRequestLimits)
#include "tst_request_limits.moc"
