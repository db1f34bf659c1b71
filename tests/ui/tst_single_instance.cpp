/*
 * Exercises the single-instance hand-over. The first createSingleInstance for a name becomes
 * primary and serves a local endpoint. A later instance with the same name sends its text there,
 * and the primary emits textReceived for it. The sending side runs on a worker thread through
 * besideEventLoop, because the primary answers only while the main thread serves events. Every
 * test uses a fresh random name, so runs never meet each other's endpoints. Raw-socket tests check
 * that malformed messages are dropped unanswered and that a proper hand-over still works
 * afterwards.
 */
#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <QtEndian>

#include <future>
#include <thread>

using namespace telquist::platform;
using namespace Qt::StringLiterals;

namespace {

// A fixed prefix followed by a new UUID in Id128 form, which has no braces or dashes, so each test
// gets a name no earlier run has used.
QString uniqueName()
{
    return u"[tst-single-"_s + QUuid::createUuid().toString(QUuid::Id128);
}

/// Runs `work` on another thread while this one keeps serving events, as a second program
/// would; the result of `work`.
template <typename F>
auto besideEventLoop(F work)
{
    // std::launch::async forces a new thread. The loop checks every 5 ms and processes events for
    // up to 5 ms in between. Without the processEvents call the primary could never accept the
    // connection, and the worker would only get a result once its own waits ran out.
    auto future = std::async(std::launch::async, work);
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.get();
}

// Builds an 8-byte header: the identifier, then the length, both as little-endian 32-bit values,
// followed by the body. The length is written as given, not taken from the body. For example,
// length 0x7FFFFFFF with body "x" yields a 9-byte message that claims far more data than it
// carries.
QByteArray rawMessage(quint32 identifier, quint32 length, const QByteArray &body)
{
    QByteArray message(8, Qt::Uninitialized);
    qToLittleEndian<quint32>(identifier, message.data());
    qToLittleEndian<quint32>(length, message.data() + 4);
    return message + body;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serverName_data();
    void serverName();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void staleEndpointIsTakenOver();
    void foreignIdentifierIsAnsweredButIgnored();
    void brokenClientsAreDropped_data();
    void brokenClientsAreDropped();
    void noPrimaryMeansNoDelivery();
};

void TestSingleInstance::serverName_data()
{
    QTest::addColumn<QString>("mutex");
    QTest::addColumn<QString>("prefix");

    // Path characters, blanks, brackets and non-ASCII letters each become '_' in the name, and the
    // mapped text is followed by '-' and a number. For example, "a/b c\d" gives the prefix
    // "a_b_c_d-".
    QTest::newRow("the program's lock") << u"[5E3B9A71-0C4D-4F2A-9B6E-71D2C8A4F039"_s
                                        << u"_5E3B9A71-0C4D-4F2A-9B6E-71D2C8A4F039-"_s;
    QTest::newRow("path characters and blanks") << u"a/b c\\d"_s << u"a_b_c_d-"_s;
    QTest::newRow("umlauts") << u"Grüße"_s << u"Gr__e-"_s;
}

void TestSingleInstance::serverName()
{
    QFETCH(QString, mutex);
    QFETCH(QString, prefix);
    const QString name = singleInstanceServerName(mutex);
    QVERIFY2(name.startsWith(prefix), qPrintable(name));
    bool numeric = false;
    // Everything after the prefix must parse as an unsigned integer.
    name.mid(prefix.size()).toUInt(&numeric);
    QVERIFY2(numeric, qPrintable(name));
}

void TestSingleInstance::secondStartHandsOver_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("number") << u"0221987654"_s;
    QTest::newRow("no argument") << QString();
    QTest::newRow("umlauts and plus") << u"+49 (221) 98 76-54 Müller"_s;
}

void TestSingleInstance::secondStartHandsOver()
{
    QFETCH(QString, text);
    const QString name = uniqueName();
    const auto first = createSingleInstance(name);
    QVERIFY(first->isPrimary());
    QSignalSpy received(first.get(), &ISingleInstance::textReceived);

    const bool delivered = besideEventLoop([&] {
        const auto second = createSingleInstance(name);
        // Both checks run on the worker thread: the second instance must see that it is not
        // primary, and its send must succeed.
        return !second->isPrimary() && second->sendToPrimary(text);
    });
    QVERIFY(delivered);
    // QTRY is needed because the signal may arrive only after the primary has processed further
    // events.
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toString(), text);
}

void TestSingleInstance::staleEndpointIsTakenOver()
{
    const QString name = uniqueName();
    // A plain empty file is placed at the temp-directory path named after the server, while
    // nothing listens there.
    const QString socketPath = QDir::temp().filePath(singleInstanceServerName(name));
    // What a first instance that crashed leaves behind: the endpoint's file, nobody listening.
    {
        QFile stale(socketPath);
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    const auto first = createSingleInstance(name);
    QVERIFY(first->isPrimary());
    QSignalSpy received(first.get(), &ISingleInstance::textReceived);
    const bool delivered = besideEventLoop([&] {
        const auto second = createSingleInstance(name);
        return !second->isPrimary() && second->sendToPrimary(u"030399760"_s);
    });
    QVERIFY(delivered);
    QTRY_COMPARE(received.size(), 1);
}

void TestSingleInstance::foreignIdentifierIsAnsweredButIgnored()
{
    const QString name = uniqueName();
    const auto first = createSingleInstance(name);
    QVERIFY(first->isPrimary());
    QSignalSpy received(first.get(), &ISingleInstance::textReceived);
    const bool answered = besideEventLoop([&] {
        const auto second = createSingleInstance(name);
        // 4711 is not kHandOverIdentifier. The send still returns true because the primary
        // answers, but no textReceived follows; the 50 ms wait gives a wrong signal time to show
        // up.
        return second->sendToPrimary(u"ignored"_s, 4711);
    });
    QVERIFY(answered);
    QTest::qWait(50);
    QCOMPARE(received.size(), 0);
}

void TestSingleInstance::brokenClientsAreDropped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The header claims 0x7FFFFFFF bytes of body but only one byte follows.
    QTest::newRow("length far beyond a command line")
        << rawMessage(ISingleInstance::kHandOverIdentifier, 0x7FFFFFFF, "x");
    // Three bytes, fewer than the 8-byte header.
    QTest::newRow("header cut short") << QByteArray("\x2c\x16\0", 3);
}

void TestSingleInstance::brokenClientsAreDropped()
{
    QFETCH(QByteArray, bytes);
    const QString name = uniqueName();
    const auto first = createSingleInstance(name);
    QVERIFY(first->isPrimary());
    QSignalSpy received(first.get(), &ISingleInstance::textReceived);
    QLocalSocket client;
    client.connectToServer(first->serverName());
    QVERIFY(client.waitForConnected(2000));
    client.write(bytes);
    client.flush();
    // The first instance never answers such a client, and it ends the connection at the latest
    // after a few seconds.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 8000);
    QCOMPARE(client.bytesAvailable(), 0);
    QCOMPARE(received.size(), 0);

    // A good hand-over still works afterwards.
    const bool delivered = besideEventLoop([&] {
        const auto second = createSingleInstance(name);
        return second->sendToPrimary(u"0711765432"_s);
    });
    QVERIFY(delivered);
    QTRY_COMPARE(received.size(), 1);
}

void TestSingleInstance::noPrimaryMeansNoDelivery()
{
    const auto alone = createSingleInstance(uniqueName());
    QVERIFY(alone->isPrimary());
    // When the instance is primary itself, there is no other instance to send to, so sendToPrimary
    // returns false.
    QVERIFY(!alone->sendToPrimary(u"0221"_s));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
