/*
 * Drives the call-monitor parser through Qt Test in two ways. `lines` hands single text lines to
 * ParseCallMonitorLine and checks each field it extracts. `chunks` and `longLines` push raw byte
 * reads through a TCallMonitor via `feed` and compare the lines reported through OnCallEvent.
 * `longLines` also checks how many bytes stay buffered and how many overlong-line warnings are
 * logged. Each `_data` method builds the table its same-named test reads.
 */
#include "telephony/call_monitor.h"

#include <QRegularExpression>
#include <QTest>

using namespace telquist;
using namespace Qt::Literals::StringLiterals;

namespace {

// One OnCallEvent report: the parsed fields together with the decoded line text they came from.
struct Seen
{
    TCallEventData data;
    QString line;
};

// Feeds the chunks to a monitor and collects what it reports; `held` receives the bytes it keeps
// of an unfinished line at the end.
QList<Seen> feed(const QList<QByteArray> &chunks, qsizetype *held = nullptr)
{
    TCallMonitor monitor;
    QList<Seen> seen;
    // The lambda captures `seen` by reference, which is sound because `monitor` is local and is
    // destroyed before `feed` returns.
    monitor.OnCallEvent = [&](TCallMonitor &, const TCallEventData &data, const QString &line) {
        seen.append({data, line});
    };
    for (const QByteArray &chunk : chunks)
        monitor.HandleBytes(chunk);
    // Read before `monitor` goes out of scope, so this is what stays buffered after the last
    // chunk.
    if (held)
        *held = monitor.pendingBytes();
    return seen;
}

} // namespace

class TestCallMonitorParse : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lines_data();
    void lines();
    void chunks_data();
    void chunks();
    void longLines_data();
    void longLines();
};

void TestCallMonitorParse::lines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("parsed");
    // Expected Kind codes, as the rows use them: 0 unknown keyword, 1 CALL, 2 RING, 3 CONNECT, 4
    // DISCONNECT.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("duration");

    // RING layout is stamp;RING;id;caller;own number;line, so Number is the fourth field,
    // OwnNumber the fifth, and Extension stays empty.
    QTest::newRow("RING") << "05.01.24 14:36:45;RING;0;0221123456;4711;SIP0;" << true << 2 << 0
                          << "0221123456"
                          << "4711"
                          << "" << 0;
    QTest::newRow("RING withheld, POTS, no final separator")
        << "05.01.24 14:36:45;RING;3;;4711;POTS" << true << 2 << 3 << ""
        << "4711"
        << "" << 0;
    // CALL moves the fields: the fourth (10) is the extension, the fifth the own number, the sixth
    // the dialled number.
    QTest::newRow("CALL with seven fields")
        << "05.01.24 14:36:40;CALL;1;10;4711;0221123456;SIP1;" << true << 1 << 1 << "0221123456"
        << "4711"
        << "10" << 0;
    // CONNECT carries the extension in the fourth field and the other party in the fifth, leaving
    // OwnNumber empty.
    QTest::newRow("CONNECT") << "05.01.24 14:36:50;CONNECT;0;10;0221123456;" << true << 3 << 0
                             << "0221123456"
                             << ""
                             << "10" << 0;
    // Only DISCONNECT fills Duration, here 272 from the fourth field.
    QTest::newRow("DISCONNECT") << "05.01.24 14:41:22;DISCONNECT;0;272;" << true << 4 << 0 << ""
                                << ""
                                << "" << 272;
    // An unrecognised keyword still parses, with Kind 0 and only the connection id filled, so
    // callers see the line rather than lose it.
    QTest::newRow("unknown keyword still reported")
        << "05.01.24 14:41:22;HOLD;2;x;y;" << true << 0 << 2 << ""
        << ""
        << "" << 0;
    QTest::newRow("keyword in lower case is not one")
        << "05.01.24 14:41:22;ring;2;0221;4711;" << true << 0 << 2 << ""
        << ""
        << "" << 0;
    // Fields missing from a short line come out empty instead of rejecting the line.
    QTest::newRow("three fields only") << "05.01.24 14:41:22;RING;5" << true << 2 << 5 << ""
                                       << ""
                                       << "" << 0;
    // A connection id that is not an integer rejects the whole line, even though the keyword is
    // known.
    QTest::newRow("connection number not a number")
        << "05.01.24 14:41:22;RING;x;0221;4711;" << false << 0 << 0 << ""
        << ""
        << "" << 0;
    QTest::newRow("duration not a number")
        << "05.01.24 14:41:22;DISCONNECT;0;lang;" << false << 0 << 0 << ""
        << ""
        << "" << 0;
    QTest::newRow("empty line") << "" << false << 0 << 0 << ""
                                << ""
                                << "" << 0;
}

void TestCallMonitorParse::lines()
{
    QFETCH(QString, line);
    QFETCH(bool, parsed);
    const auto data = ParseCallMonitorLine(line);
    QCOMPARE(data.has_value(), parsed);
    // A rejected line has no fields to compare, so the row ends once rejection matched.
    if (!data)
        return;
    QFETCH(int, kind);
    QFETCH(int, id);
    QFETCH(QString, number);
    QFETCH(QString, own);
    QFETCH(QString, extension);
    QFETCH(int, duration);
    // Stamp is the raw text before the first ';', with no date parsing.
    QCOMPARE(data->Stamp, line.section(u';', 0, 0));
    QCOMPARE(data->Kind, kind);
    QCOMPARE(data->ConnectionId, id);
    QCOMPARE(data->Number, number);
    QCOMPARE(data->OwnNumber, own);
    QCOMPARE(data->Extension, extension);
    QCOMPARE(data->Duration, duration);
}

void TestCallMonitorParse::chunks_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");
    const QByteArray ring = "05.01.24 14:36:45;RING;0;0221123456;4711;SIP0;";
    const QByteArray hangup = "05.01.24 14:41:22;DISCONNECT;0;272;";
    QTest::newRow("two lines in one read")
        << QList<QByteArray>{ring + "\r\n" + hangup + "\r\n"}
        << QStringList{QString::fromLatin1(ring), QString::fromLatin1(hangup)};
    QTest::newRow("a line split across two reads")
        << QList<QByteArray>{ring.left(20), ring.mid(20) + "\r\n"}
        << QStringList{QString::fromLatin1(ring)};
    // A CR ending one read and an LF starting the next count as a single line end, so no empty
    // line appears between.
    QTest::newRow("CR LF split between reads")
        << QList<QByteArray>{ring + "\r", "\n" + hangup + "\n"}
        << QStringList{QString::fromLatin1(ring), QString::fromLatin1(hangup)};
    // The unparseable line is not reported, and parsing resumes with the next line.
    QTest::newRow("bad line does not stop the ones after it")
        << QList<QByteArray>{"gestört;RING;x;\r\n" + ring + "\r\n"}
        << QStringList{QString::fromLatin1(ring)};
    // A bare LF and a bare CR each end a line, so the hangup is reported without waiting for an
    // LF; the empty line between reports nothing.
    QTest::newRow("empty line between two good ones")
        << QList<QByteArray>{ring + "\n\n" + hangup + "\r"}
        << QStringList{QString::fromLatin1(ring), QString::fromLatin1(hangup)};
    QTest::newRow("half line waits for its end") << QList<QByteArray>{ring} << QStringList{};
    // The non-ASCII byte is read as a single character, matching the expected Latin text.
    QTest::newRow("Windows-1252 bytes")
        << QList<QByteArray>{"05.01.24 14:36:45;RING;0;0221;M\xfcller;SIP0;\r\n"}
        << QStringList{QStringLiteral("05.01.24 14:36:45;RING;0;0221;Müller;SIP0;")};
}

void TestCallMonitorParse::chunks()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    QStringList seen;
    for (const Seen &s : feed(chunks))
        seen.append(s.line);
    QCOMPARE(seen, lines);
}

void TestCallMonitorParse::longLines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<qsizetype>("held");

    constexpr qsizetype limit = TCallMonitor::kMaxLineBytes;
    const QByteArray ring = "05.01.24 14:36:45;RING;0;0221123456;4711;SIP0;";
    const QByteArray hangup = "05.01.24 14:41:22;DISCONNECT;0;272;";
    // A RING line of exactly `size` bytes: the padding is a seventh field, which nobody reads.
    const auto padded = [&ring](qsizetype size) -> QByteArray {
        // `size` must be at least `ring.size()`, otherwise the padding length goes negative.
        return ring + QByteArray(size - ring.size(), 'x');
    };
    const QString full = QString::fromLatin1(padded(limit));
    const QString ringText = QString::fromLatin1(ring);
    const QString hangupText = QString::fromLatin1(hangup);
    // 256 reads of 64 KiB each, 16 MiB with no line end.
    QList<QByteArray> flood(256, QByteArray(64 * 1024, 'x'));

    QTest::newRow("line of the full length is kept")
        << QList<QByteArray>{padded(limit) + "\r\n"} << QStringList{full} << 0 << qsizetype(0);
    QTest::newRow("full length put together across reads")
        << QList<QByteArray>{padded(limit).left(40000), padded(limit).mid(40000) + "\n"}
        << QStringList{full} << 0 << qsizetype(0);
    // The first line is dropped with one warning, and the line after it is still parsed.
    QTest::newRow("one byte more is dropped, the next line is read")
        << QList<QByteArray>{padded(limit + 1) + "\r\n" + hangup + "\r\n"}
        << QStringList{hangupText} << 1 << qsizetype(0);
    // An unfinished line exactly at the limit stays buffered in full: `held` equals the limit.
    QTest::newRow("full length still open is held")
        << QList<QByteArray>{padded(limit)} << QStringList{} << 0 << limit;
    // The byte that exceeds the limit triggers the drop at once, before any line end, and frees
    // the buffer.
    QTest::newRow("one more byte in the next read drops it")
        << QList<QByteArray>{padded(limit), "x"} << QStringList{} << 1 << qsizetype(0);
    // The buffer is emptied at the first overflow and not refilled, so one warning is logged and
    // nothing is held.
    QTest::newRow("16 MiB without a line end hold nothing")
        << flood << QStringList{} << 1 << qsizetype(0);
    // The row above already holds its own copy, so this append changes only the next row.
    flood.append("\r\n" + ring + "\r\n");
    QTest::newRow("16 MiB, then a line end and a RING")
        << flood << QStringList{ringText} << 1 << qsizetype(0);
    // After an overflow, bytes are discarded up to the next line end even across reads, so the
    // RING in the second read is lost and only the hangup arrives.
    QTest::newRow("what follows up to the line end belongs to the dropped line")
        << QList<QByteArray>{padded(limit + 1), ring + "\r\n", hangup + "\r\n"}
        << QStringList{hangupText} << 1 << qsizetype(0);
    QTest::newRow("good line before an overlong one in the same read")
        << QList<QByteArray>{ring + "\r\n" + padded(limit + 1)} << QStringList{ringText} << 1
        << qsizetype(0);
    QTest::newRow("two overlong lines, each dropped by itself")
        << QList<QByteArray>{padded(limit + 1) + "\n" + padded(limit + 1) + "\r\n" + ring + "\n"}
        << QStringList{ringText} << 2 << qsizetype(0);
    // The LF that starts the second read completes the dropped line's CR LF, so it ends nothing
    // and the hangup follows normally.
    QTest::newRow("overlong line ended by CR, its LF in the next read")
        << QList<QByteArray>{padded(limit + 1) + "\r", "\n" + hangup + "\r\n"}
        << QStringList{hangupText} << 1 << qsizetype(0);
    // The trailing RING has no line end, so exactly its bytes stay buffered.
    QTest::newRow("half line held until its end")
        << QList<QByteArray>{hangup + "\r\n" + ring} << QStringList{hangupText} << 0 << ring.size();
}

void TestCallMonitorParse::longLines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    QFETCH(int, dropped);
    QFETCH(qsizetype, held);

    // Each dropped line is logged once, and nothing else is.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    for (int n = 0; n < dropped; ++n)
        QTest::ignoreMessage(
            QtWarningMsg, "Eine Zeile vom Anrufmonitor der Fritz!Box ist länger als 65536 Bytes; "
                          "sie wird bis zum Zeilenende verworfen.");
    // Starts at -1 so the comparison fails if `feed` never writes it.
    qsizetype left = -1;
    QStringList seen;
    for (const Seen &s : feed(chunks, &left))
        seen.append(s.line);
    QCOMPARE(seen, lines);
    QCOMPARE(left, held);
}

QTEST_GUILESS_MAIN(TestCallMonitorParse)
#include "tst_call_monitor_parse.moc"
