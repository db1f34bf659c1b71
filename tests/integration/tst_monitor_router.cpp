/*
 * Integration tests that run a call monitor, alone or inside a router device, against a router
 * simulator started once for the whole run. The simulator takes commands such as /call, /batch,
 * /raw, /drop, /reboot and /silent, and sends the resulting monitor lines over TCP. Each test
 * connects, waits until the simulator counts the client, injects bytes, and then checks three
 * things: the parsed records, the lines that reached the resolver, and the order of connect states
 * with the error text of each. init resets the simulator and waits until no monitor is left over,
 * so one test's connections cannot leak into the next.
 */
#include "integration/device_harness.h"
#include "settings/settings_fixture.h"
#include "support/fritzsim.h"
#include "telephony/call_monitor.h"
#include "telephony/fritzbox_device.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Generous: the machine may be busy with builds or a fuzzer.
constexpr int kWait = 30000;
// A reboot plus the device's reconnect delays (1 s, then 2 s, ...).
constexpr int kRebootWait = 60000;

// Every generated event carries this stamp, so expected lines can be built from it and compared
// exactly with what the simulator sends.
const QString kStamp = u"05.01.24 14:36:45"_s;
// The exact warning logged when a line exceeds the monitor's length limit. Tests that feed
// overlong lines register it once per expected drop with QTest::ignoreMessage, and an expected
// message that never comes fails the test.
const char *const kLineDropped = "Eine Zeile vom Anrufmonitor der Fritz!Box ist länger als 65536 "
                                 "Bytes; sie wird bis zum Zeilenende verworfen.";

// Copies the given fields and then inserts kind, id and the shared stamp, so these three keys
// always win over the same keys in fields.
QJsonObject callEvent(const QString &kind, int id, const QJsonObject &fields)
{
    QJsonObject object = fields;
    object.insert(u"kind"_s, kind);
    object.insert(u"id"_s, id);
    object.insert(u"stamp"_s, kStamp);
    return object;
}

// An empty remote stands for a withheld caller, as in ringFilter's fourth event, which yields the
// entry "4711|".
QJsonObject stampedRing(int id, const QString &remote, const QString &own)
{
    return callEvent(u"RING"_s, id, {{u"remote"_s, remote}, {u"own"_s, own}});
}

/// What a monitor reported: the parsed record and the raw line.
struct Seen
{
    TCallEventData data;
    QString line;
};

/// A plain monitor that records its events and connection states.
struct RecordingMonitor
{
    // Both callbacks capture this, so they record into this very instance. The recorder has to
    // stay where it was built for as long as the monitor can report.
    RecordingMonitor()
    {
        monitor.OnCallEvent = [this](TCallMonitor &, const TCallEventData &data,
                                     const QString &line) {
            seen.append({data, line});
        };
        // At each state change the monitor's LastError is stored next to the flag, and so is the
        // number of lines seen so far. lastLineAtClose uses that count to prove the final line
        // came before the loss.
        monitor.OnConnectState = [this](TCallMonitor &sender, bool connected) {
            states.append(connected);
            errors.append(sender.LastError());
            seenAtState.append(seen.size());
        };
    }
    // Returns the raw lines in arrival order. As the expected lists show, they no longer have the
    // CR LF the simulator sent.
    QStringList lines() const
    {
        QStringList result;
        for (const Seen &s : seen)
            result.append(s.line);
        return result;
    }

    TCallMonitor monitor;
    QList<Seen> seen;
    QList<bool> states;
    QStringList errors;
    /// How many lines had been reported when each state was.
    QList<qsizetype> seenAtState;
};

// Gives one "own|caller" entry per resolver call, in order. For example, own 4711 and caller
// 0221111 give "4711|0221111", and a withheld caller gives "4711|".
QStringList describeCalls(const QList<RecordingResolver::Call> &calls)
{
    QStringList result;
    for (const RecordingResolver::Call &call : calls)
        result.append(call.ownNumber + u'|' + call.callerNumber);
    return result;
}

} // namespace

class TestMonitorRouter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void ringFilter_data();
    void ringFilter();
    void splitLine_data();
    void splitLine();
    void badLineSkippedAlone_data();
    void badLineSkippedAlone();
    void longLineThenRing_data();
    void longLineThenRing();
    void lastLineAtClose_data();
    void lastLineAtClose();
    void connectState_data();
    void connectState();
    void connectAgainReplacesConnection();
    void deviceReconnectsAfterReboot();
    void silentConnectionCountsAsLost();

private:
    std::unique_ptr<SettingsSandbox> m_sandbox;
    FritzSim m_sim;
};

// The simulator is started once with the device scenario; every test shares it and its ports.
void TestMonitorRouter::initTestCase()
{
    m_sandbox = std::make_unique<SettingsSandbox>();
    QVERIFY(m_sandbox->isValid());
    const QString error = m_sim.start(deviceScenario());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestMonitorRouter::init()
{
    // Each test starts from a reset simulator; a failed reset stops the test before any monitor
    // connects.
    QVERIFY(m_sim.reset());
    // Monitors of the previous test are gone and a reboot is over.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.monitorIdle(), kWait);
}

void TestMonitorRouter::cleanupTestCase()
{
    m_sim.stop();
}

// Each row gives the own-number list, whether the device takes incoming calls, and the own|caller
// pairs the resolver must see, in event order.
void TestMonitorRouter::ringFilter_data()
{
    QTest::addColumn<QString>("msn");
    QTest::addColumn<bool>("incoming");
    QTest::addColumn<QStringList>("expected");

    // There is one entry per RING, in the order of the batch below. The CALL event also names 4711
    // but never appears, so only RINGs reach the resolver.
    const QString all = u"4711|0221111,4712|0221222,9999|0221333,4711|"_s;
    QTest::newRow("no own numbers: every RING") << QString() << true << all.split(u',');
    QTest::newRow("4711,4712") << u"4711,4712"_s << true
                               << QStringList{u"4711|0221111"_s, u"4712|0221222"_s, u"4711|"_s};
    QTest::newRow("blanks separate too")
        << u"4712 9999"_s << true << QStringList{u"4712|0221222"_s, u"9999|0221333"_s};
    QTest::newRow("own number not among them") << u"0815"_s << true << QStringList();
    // Without the incoming flag, not even an empty list lets a RING through to the resolver.
    QTest::newRow("not used for incoming calls") << QString() << false << QStringList();
}

void TestMonitorRouter::ringFilter()
{
    QFETCH(QString, msn);
    QFETCH(bool, incoming);
    QFETCH(QStringList, expected);

    RecordingResolver resolver;
    TFritzBoxDevice device;
    int lines = 0;
    device.OnMonitorEvent = [&](TCallMonitor &, const TCallEventData &, const QString &) {
        ++lines;
    };
    // Outgoing use is set in every row; incoming use is added only where the row asks for it.
    const quint8 flags = incoming ? TCustomDevice::UsedForIncoming | TCustomDevice::UsedForOutgoing
                                  : TCustomDevice::UsedForOutgoing;
    startDevice(device, resolver, m_sim.ports(), kRouterPassword, msn, flags);
    // The batch is sent only after the simulator counts the device's monitor connection, otherwise
    // the lines could go out before anyone listens.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);

    // An answered call, two more calls, a withheld number and an outgoing call, all in one
    // segment. CALL, CONNECT and DISCONNECT name own numbers of the list too.
    const QJsonArray events{
        stampedRing(0, u"0221111"_s, u"4711"_s),
        stampedRing(1, u"0221222"_s, u"4712"_s),
        stampedRing(2, u"0221333"_s, u"9999"_s),
        stampedRing(3, QString(), u"4711"_s),
        callEvent(u"CALL"_s, 4,
                  {{u"ext"_s, u"10"_s}, {u"own"_s, u"4711"_s}, {u"remote"_s, u"0221444"_s}}),
        callEvent(u"CONNECT"_s, 0, {{u"ext"_s, u"10"_s}, {u"remote"_s, u"0221111"_s}}),
        callEvent(u"DISCONNECT"_s, 0, {{u"seconds"_s, 12}}),
    };
    QVERIFY(m_sim.command(u"/batch"_s, {{u"events"_s, events}}));
    // The device reports every event, not only RINGs, so waiting for all seven makes sure the
    // whole batch has been read before the resolver's calls are compared.
    QTRY_COMPARE_WITH_TIMEOUT(lines, int(events.size()), kWait);

    QCOMPARE(describeCalls(resolver.calls), expected);
    // Calls raised from monitor lines carry neither a call time nor a call id.
    for (const RecordingResolver::Call &call : std::as_const(resolver.calls)) {
        QCOMPARE(call.callTime, 0.0);
        QVERIFY(call.callId.isEmpty());
    }
}

void TestMonitorRouter::splitLine_data()
{
    QTest::addColumn<int>("splitAt");

    const QString line = kStamp + u";RING;7;0221123456;4711;SIP0;\r\n"_s;
    QTest::newRow("after the first byte") << 1;
    QTest::newRow("inside the keyword") << int(kStamp.size()) + 3;
    QTest::newRow("in the middle") << int(line.size()) / 2;
    QTest::newRow("before the line break") << int(line.size()) - 2;
    QTest::newRow("between CR and LF") << int(line.size()) - 1;
}

void TestMonitorRouter::splitLine()
{
    QFETCH(int, splitAt);

    RecordingMonitor recorder;
    recorder.monitor.Connect(u"127.0.0.1"_s, m_sim.ports().monitor);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);

    QJsonObject split = stampedRing(7, u"0221123456"_s, u"4711"_s);
    split.insert(u"split"_s, true);
    split.insert(u"split_at"_s, splitAt);
    split.insert(u"split_delay_ms"_s, 200);
    const QJsonObject answer = m_sim.post(u"/call"_s, split);
    // The simulator echoes the line it sent, so a change in its format shows up here rather than
    // as a parse failure further down.
    QCOMPARE(answer.value(u"line").toString(), kStamp + u";RING;7;0221123456;4711;SIP0;\r\n"_s);
    // The next line follows unsplit: nothing of the first may linger.
    QVERIFY(m_sim.command(u"/call"_s, stampedRing(8, u"0897"_s, u"4712"_s)));

    // RING 8 comes unsplit after RING 7. Its exact text proves no leftover bytes of the split line
    // prefixed it.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.seen.size(), 2, kWait);
    QCOMPARE(recorder.lines(), (QStringList{kStamp + u";RING;7;0221123456;4711;SIP0;"_s,
                                            kStamp + u";RING;8;0897;4712;SIP0;"_s}));
    const TCallEventData &first = recorder.seen.at(0).data;
    QCOMPARE(first.Stamp, kStamp);
    QCOMPARE(first.Kind, qint32(TCallEventData::Ring));
    QCOMPARE(first.ConnectionId, 7);
    QCOMPARE(first.Number, u"0221123456"_s);
    QCOMPARE(first.OwnNumber, u"4711"_s);
    // A RING line has no extension field, and its duration stays 0.
    QVERIFY(first.Extension.isEmpty());
    QCOMPARE(first.Duration, 0);
    QCOMPARE(recorder.seen.at(1).data.ConnectionId, 8);
}

// Each row is one malformed line that the test places between two good RINGs.
void TestMonitorRouter::badLineSkippedAlone_data()
{
    QTest::addColumn<QString>("bad");

    QTest::newRow("connection id not a number") << kStamp + u";RING;x7;0221;4711;SIP0;\r\n"_s;
    QTest::newRow("duration not a number") << kStamp + u";DISCONNECT;0;4m;\r\n"_s;
    QTest::newRow("empty line") << u"\r\n"_s;
    QTest::newRow("keyword only") << u"RING\r\n"_s;
}

void TestMonitorRouter::badLineSkippedAlone()
{
    QFETCH(QString, bad);

    RecordingMonitor recorder;
    recorder.monitor.Connect(u"127.0.0.1"_s, m_sim.ports().monitor);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);

    // The raw entry is sent verbatim between RING 1 and RING 2 in one batch.
    const QJsonArray events{stampedRing(1, u"0221"_s, u"4711"_s), QJsonObject{{u"raw"_s, bad}},
                            stampedRing(2, u"0331"_s, u"4712"_s)};
    QVERIFY(m_sim.command(u"/batch"_s, {{u"events"_s, events}}));
    // A DISCONNECT follows separately; its duration 61 shows that numeric fields still parse after
    // the bad line.
    QVERIFY(m_sim.command(u"/call"_s, callEvent(u"DISCONNECT"_s, 2, {{u"seconds"_s, 61}})));

    // Three lines are expected: both RINGs and the DISCONNECT. The bad line, the empty one
    // included, yields no record at all.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.seen.size(), 3, kWait);
    QCOMPARE(recorder.lines(),
             (QStringList{kStamp + u";RING;1;0221;4711;SIP0;"_s,
                          kStamp + u";RING;2;0331;4712;SIP0;"_s, kStamp + u";DISCONNECT;2;61;"_s}));
    QCOMPARE(recorder.seen.at(1).data.Number, u"0331"_s);
    QCOMPARE(recorder.seen.at(2).data.Duration, 61);
    // Exactly one state, true: a malformed line never costs the connection.
    QCOMPARE(recorder.states, QList<bool>{true});
}

// The first row is just one byte past the limit. The second, 64 MiB (67108864 bytes), is far
// beyond it. Both must be discarded up to the next line break.
void TestMonitorRouter::longLineThenRing_data()
{
    QTest::addColumn<int>("length");

    QTest::newRow("one byte over the limit") << int(TCallMonitor::kMaxLineBytes) + 1;
    QTest::newRow("64 MiB") << 64 * 1024 * 1024;
}

void TestMonitorRouter::longLineThenRing()
{
    QFETCH(int, length);

    // The flood is one line, so the monitor must warn about it once.
    QTest::ignoreMessage(QtWarningMsg, kLineDropped);
    RecordingMonitor recorder;
    // The most the monitor held of a line at any turn of the event loop while the flood came in.
    qsizetype mostHeld = 0;
    // A 0 ms timer fires on each pass of the event loop, so mostHeld ends up as the largest
    // pending buffer seen while the flood arrived.
    QTimer sampler;
    sampler.callOnTimeout([&] { mostHeld = std::max(mostHeld, recorder.monitor.pendingBytes()); });
    sampler.start(0);
    recorder.monitor.Connect(u"127.0.0.1"_s, m_sim.ports().monitor);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);

    // The simulator sends length bytes of 'x' with no line break, and its reply counts the bytes
    // so the full flood is known to have gone out.
    const QJsonObject flood = m_sim.post(u"/raw"_s, {{u"data"_s, u"x"_s}, {u"repeat"_s, length}});
    QCOMPARE(flood.value(u"bytes").toInt(), length);
    // The CR LF ends the overlong line; the RING after it must parse as if nothing had come
    // before.
    const QJsonArray rest{QJsonObject{{u"raw"_s, u"\r\n"_s}},
                          stampedRing(3, u"0221123456"_s, u"4711"_s)};
    QVERIFY(m_sim.command(u"/batch"_s, {{u"events"_s, rest}}));

    QTRY_COMPARE_WITH_TIMEOUT(recorder.seen.size(), 1, kWait);
    QCOMPARE(recorder.lines(), QStringList{kStamp + u";RING;3;0221123456;4711;SIP0;"_s});
    QCOMPARE(recorder.seen.first().data.Number, u"0221123456"_s);
    // Even with 64 MiB incoming, the buffer never held more than the limit at any sampled moment.
    QVERIFY2(mostHeld <= TCallMonitor::kMaxLineBytes, qPrintable(QString::number(mostHeld)));
    QCOMPARE(recorder.states, QList<bool>{true});
}

// Each row gives the raw bytes, how the router ends the connection, the lines expected and how
// many drop warnings there will be.
void TestMonitorRouter::lastLineAtClose_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("dropped");

    const QString ring = kStamp + u";RING;5;0221123456;4711;SIP0;"_s;
    const QString hangup = kStamp + u";DISCONNECT;5;0;"_s;
    QTest::newRow("RING without line end, router drops")
        << ring.toLatin1() << u"drop"_s << QStringList{ring} << 0;
    QTest::newRow("RING without line end, router reboots")
        << ring.toLatin1() << u"reboot"_s << QStringList{ring} << 0;
    QTest::newRow("after a whole line") << QString(ring + u"\r\n"_s + hangup).toLatin1()
                                        << u"drop"_s << QStringList{ring, hangup} << 0;
    // A single high byte in the own-number field must come out as the matching Windows-1252
    // character in the reported line.
    QTest::newRow("Windows-1252 bytes")
        << QByteArray("05.01.24 14:36:45;RING;6;0221;M\xfcller;SIP0;") << u"drop"_s
        << QStringList{kStamp + u";RING;6;0221;Müller;SIP0;"_s} << 0;
    // The line is one byte past the limit and has no line end. It was dropped while it arrived,
    // and the close must not report it after all.
    QTest::newRow("overlong last line stays dropped")
        << QByteArray(TCallMonitor::kMaxLineBytes + 1, 'x') << u"drop"_s << QStringList{} << 1;
}

void TestMonitorRouter::lastLineAtClose()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, how);
    QFETCH(QStringList, lines);
    QFETCH(int, dropped);

    // One ignoreMessage per expected warning; rows with no drop register none.
    for (int n = 0; n < dropped; ++n)
        QTest::ignoreMessage(QtWarningMsg, kLineDropped);
    RecordingMonitor recorder;
    recorder.monitor.Connect(u"127.0.0.1"_s, m_sim.ports().monitor);
    // The test waits for the monitor's own connected state and then for the simulator's client, so
    // the raw bytes go to this connection.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, QList<bool>{true}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);

    // The bytes travel base64-encoded inside the JSON command, so high bytes such as 0xFC survive
    // unchanged.
    QVERIFY(m_sim.command(u"/raw"_s, {{u"base64"_s, QString::fromLatin1(data.toBase64())}}));
    if (how == u"drop")
        QCOMPARE(m_sim.post(u"/drop"_s).value(u"dropped").toInt(), 1);
    else
        QVERIFY(m_sim.command(u"/reboot"_s, {{u"ms"_s, 300}}));

    // The monitor's states must end as exactly connected then lost, whether the router dropped the
    // connection or rebooted.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, (QList<bool>{true, false}), kWait);
    QCOMPARE(recorder.lines(), lines);
    // The last line is reported before the loss.
    QCOMPARE(recorder.seenAtState.last(), lines.size());
    QCOMPARE(recorder.errors.last(), u"Die Fritz!Box hat die Verbindung beendet."_s);
}

// Each row gives how the connection ends, whether it is ever established, and the error text
// expected at the end.
void TestMonitorRouter::connectState_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("error");

    const QString closed = u"Die Fritz!Box hat die Verbindung beendet."_s;
    QTest::newRow("router drops the connection") << u"drop"_s << true << closed;
    QTest::newRow("router reboots") << u"reboot"_s << true << closed;
    QTest::newRow("port refuses")
        << u"refuse"_s << false
        << u"Die Fritz!Box 127.0.0.1 nimmt am Port %1 keine Verbindung an. Ist der "
           u"Anrufmonitor eingeschaltet (am Telefon #96*5* wählen)?"_s;
}

void TestMonitorRouter::connectState()
{
    QFETCH(QString, how);
    QFETCH(bool, connects);
    QFETCH(QString, error);

    // For the refuse row, the test listens on a free local port and closes it at once, so a
    // connect to that port should be refused. The port is also filled into the expected message.
    int port = m_sim.ports().monitor;
    if (how == u"refuse") {
        // A port that was free a moment ago and nobody listens on now.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        port = server.serverPort();
        server.close();
        error = error.arg(port);
    }
    RecordingMonitor recorder;
    recorder.monitor.Connect(u"127.0.0.1"_s, port);
    // A connected row first reports true with an empty error. It then loses the connection through
    // a drop or a 300 ms reboot, which must add exactly one false.
    if (connects) {
        QTRY_COMPARE_WITH_TIMEOUT(recorder.states, QList<bool>{true}, kWait);
        QVERIFY(recorder.errors.first().isEmpty());
        QVERIFY(recorder.monitor.IsConnected());
        QCOMPARE(m_sim.monitorClients(1), 1);
        if (how == u"drop")
            QCOMPARE(m_sim.post(u"/drop"_s).value(u"dropped").toInt(), 1);
        else
            QVERIFY(m_sim.command(u"/reboot"_s, {{u"ms"_s, 300}}));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.states, (QList<bool>{true, false}), kWait);
    } else {
        // A refused connect reports a single false and never a true.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.states, QList<bool>{false}, kWait);
    }
    // The error is checked in the recorded list and again through LastError afterwards, so the
    // text must stay after the callback.
    QCOMPARE(recorder.errors.last(), error);
    QCOMPARE(recorder.monitor.LastError(), error);
    QVERIFY(!recorder.monitor.IsConnected());
}

void TestMonitorRouter::connectAgainReplacesConnection()
{
    RecordingMonitor recorder;
    recorder.monitor.Connect(u"127.0.0.1"_s, m_sim.ports().monitor);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, QList<bool>{true}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);
    // Half a line is pending when the connection is replaced; it must not prefix the next one.
    const QJsonObject half{{u"data"_s, QString(kStamp + u";RING;9;0221"_s)}};
    QCOMPARE(m_sim.post(u"/raw"_s, half).value(u"clients").toInt(), 1);
    // Nothing observable signals that the bytes were read, so a fixed pause lets them arrive
    // first.
    QTest::qWait(300); // time for the bytes to be read
    // Calling Connect again on a connected monitor must report a second true with no false in
    // between.
    recorder.monitor.Connect(u"127.0.0.1"_s, m_sim.ports().monitor);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, (QList<bool>{true, true}), kWait);

    // The simulator may register the new connection a moment after the old one has left; the
    // line goes out again until the monitor hears it.
    const QJsonObject second = stampedRing(2, u"0331222"_s, u"4711"_s);
    // Each round sends RING 2 and waits up to 1 s for any line, repeating until kWait runs out.
    // Several rounds can deliver several copies, so every reported line is checked to be exactly
    // RING 2 and none prefixed by the half line.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return m_sim.command(u"/call"_s, second) &&
                   QTest::qWaitFor([&] { return !recorder.seen.isEmpty(); }, 1000);
        },
        kWait));
    for (const QString &line : recorder.lines())
        QCOMPARE(line, kStamp + u";RING;2;0331222;4711;SIP0;"_s);
    QCOMPARE(recorder.states, (QList<bool>{true, true}));
    // The old connection was closed, not left next to the new one.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(), 1, kWait);
}

// The router reboots for 1500 ms with a partial line pending. The device must report the loss,
// wait longer before each attempt that the router refuses, reconnect, and then pass only whole
// RINGs to the resolver.
void TestMonitorRouter::deviceReconnectsAfterReboot()
{
    RecordingResolver resolver;
    TFritzBoxDevice device;
    QList<bool> states;
    QStringList errors;
    QList<qint64> delays;
    // NextReconnectDelay is read at each state change, so delays.at(n) is the wait chosen after
    // state n.
    device.Monitor().OnConnectState = [&](TCallMonitor &monitor, bool connected) {
        states.append(connected);
        errors.append(monitor.LastError());
        delays.append(monitor.NextReconnectDelay().count());
    };
    QStringList lines;
    device.OnMonitorEvent = [&](TCallMonitor &, const TCallEventData &, const QString &line) {
        lines.append(line);
    };
    startDevice(device, resolver, m_sim.ports(), kRouterPassword, u"4711"_s);
    QTRY_COMPARE_WITH_TIMEOUT(states, QList<bool>{true}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);
    QVERIFY(m_sim.command(u"/call"_s, stampedRing(1, u"0221111"_s, u"4711"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(resolver.calls.size(), 1, kWait);
    // The router goes down in the middle of a line. What came of it counts as its last line,
    // which names no own number of the device; it must not start a line after the reconnect.
    QVERIFY(m_sim.command(u"/raw"_s, {{u"data"_s, QString(kStamp + u";RING;9;0221"_s)}}));

    // The 1.5 s downtime is long enough for at least one attempt to be refused before the router
    // is back.
    QVERIFY(m_sim.command(u"/reboot"_s, {{u"ms"_s, 1500}}));
    // At least three states are expected: the first connect, the loss, then any refusals as
    // further false entries, and finally a true.
    QTRY_VERIFY_WITH_TIMEOUT(states.size() >= 3 && states.last(), kRebootWait);
    QCOMPARE(states.at(1), false);
    QCOMPARE(errors.at(1), u"Die Fritz!Box hat die Verbindung beendet."_s);
    // Attempts while the router was down were refused, never reported as connections; the
    // device waits 1 s after the loss and twice as long after every refusal.
    QCOMPARE(states.count(true), 2);
    // From the loss up to the state before the final true, the delay doubles each time. The loss
    // gives 1000 ms, the first refusal 2000 ms and the second 4000 ms. The delay recorded at the
    // final true is not checked.
    for (qsizetype n = 1; n + 1 < states.size(); ++n)
        QCOMPARE(delays.at(n), qint64(1000) << (n - 1));

    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);
    QVERIFY(m_sim.command(u"/call"_s, stampedRing(2, u"0331222"_s, u"4711"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(resolver.calls.size(), 2, kWait);
    // The resolver saw only the two complete RINGs. The partial line appears once among the
    // device's lines, on its own, and RING 2 follows unprefixed.
    QCOMPARE(describeCalls(resolver.calls), (QStringList{u"4711|0221111"_s, u"4711|0331222"_s}));
    QCOMPARE(lines,
             (QStringList{kStamp + u";RING;1;0221111;4711;SIP0;"_s, kStamp + u";RING;9;0221"_s,
                          kStamp + u";RING;2;0331222;4711;SIP0;"_s}));
}

// The router keeps the connection open but sends nothing. With a 2 s silence limit the device must
// count it as lost, close it and reconnect.
void TestMonitorRouter::silentConnectionCountsAsLost()
{
    RecordingResolver resolver;
    TFritzBoxDevice device;
    QList<bool> states;
    QStringList errors;
    device.Monitor().OnConnectState = [&](TCallMonitor &monitor, bool connected) {
        states.append(connected);
        errors.append(monitor.LastError());
    };
    // The limit is set before the device starts, so the very first connection is bound by it.
    device.Monitor().setSilenceLimit(std::chrono::seconds(2));
    QVERIFY(m_sim.command(u"/silent"_s, {{u"on"_s, true}}));
    startDevice(device, resolver, m_sim.ports(), kRouterPassword);
    QTRY_COMPARE_WITH_TIMEOUT(states, QList<bool>{true}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(1), 1, kWait);
    // Swallowed by the silent router: the connection stays open but quiet.
    QVERIFY(m_sim.command(u"/call"_s, stampedRing(1, u"0221111"_s, u"4711"_s)));

    // The states must be connected, lost to silence, and connected again.
    QTRY_VERIFY_WITH_TIMEOUT(states.size() >= 3, kRebootWait);
    QCOMPARE(states.mid(0, 3), (QList<bool>{true, false, true}));
    QCOMPARE(errors.at(1), u"Die Verbindung zur Fritz!Box war 2 Sekunden lang stumm."_s);
    // The new connection may stay quiet as long as it likes from now on.
    device.Monitor().setSilenceLimit(std::chrono::minutes(15));
    QVERIFY(device.Monitor().IsConnected());
    // The silent socket was closed, not left behind next to the new one.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.monitorClients(), 1, kWait);

    // With silence off, RING 2 is the only call the resolver sees, because RING 1 went to the
    // silent router and never came out.
    QVERIFY(m_sim.command(u"/silent"_s, {{u"on"_s, false}}));
    QVERIFY(m_sim.command(u"/call"_s, stampedRing(2, u"0331222"_s, u"4712"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(resolver.calls.size(), 1, kWait);
    QCOMPARE(describeCalls(resolver.calls), QStringList{u"4712|0331222"_s});
    // Still three states: the raised limit kept the new quiet connection from being dropped again.
    QCOMPARE(states.size(), 3);
}

QTEST_GUILESS_MAIN(TestMonitorRouter)
#include "tst_monitor_router.moc"
