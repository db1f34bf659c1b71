/*
 * Tests conversion between Windows-1252 bytes and QString. Every single byte must decode to its
 * expected code point and encode back, and all 256 bytes must round trip losslessly. Encoding must
 * report through an optional flag whether some characters had no byte and were replaced.
 */
#include "base/win1252.h"

#include <QTest>

using namespace telquist;

class TestWin1252 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesEveryByte_data();
    void decodesEveryByte();
    void allBytesRoundTrip();
    void encodeReportsLoss_data();
    void encodeReportsLoss();
};

void TestWin1252::decodesEveryByte_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("unicode");
    // ASCII and Latin-1 map to themselves; only 0x80..0x9F differ.
    for (int b = 0; b < 0x80; ++b)
        QTest::addRow("0x%02X", b) << b << b;
    // The table is indexed by byte minus 0x80, so byte 0x80 takes the first entry and 0x9F the
    // last.
    const int high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (int b = 0x80; b < 0xA0; ++b)
        QTest::addRow("0x%02X", b) << b << high[b - 0x80];
    for (int b = 0xA0; b < 0x100; ++b)
        QTest::addRow("0x%02X", b) << b << b;
}

void TestWin1252::decodesEveryByte()
{
    QFETCH(int, byte);
    QFETCH(int, unicode);
    const char raw = static_cast<char>(byte);
    const QString text = fromWindows1252(QByteArrayView(&raw, 1));
    QCOMPARE(text.size(), 1);
    QCOMPARE(int(text.at(0).unicode()), unicode);
    // Encoding the decoded character must give back the same single byte.
    QCOMPARE(toWindows1252(text), QByteArray(1, raw));
}

void TestWin1252::allBytesRoundTrip()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = fromWindows1252(all);
    QCOMPARE(text.size(), 256);
    // The flag starts false, so the test only passes if toWindows1252 actively sets it to true.
    bool lossless = false;
    QCOMPARE(toWindows1252(text, &lossless), all);
    QVERIFY(lossless);
    QVERIFY(isWindows1252(text));
}

void TestWin1252::encodeReportsLoss_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("lossless");
    QTest::newRow("umlauts and euro") << QStringLiteral("Grüße 5 €")
                                      << QByteArray("Gr\xFC\xDF"
                                                    "e 5 \x80")
                                      << true;
    // Each character without a byte becomes one '?', while ó has one (0xF3) and is kept.
    QTest::newRow("polish L") << QStringLiteral("Łódź")
                              << QByteArray("?\xF3"
                                            "d?")
                              << false;
    QTest::newRow("japanese") << QStringLiteral("日本") << QByteArray("??") << false;
    // Empty text encodes to no bytes and counts as lossless.
    QTest::newRow("empty") << QString() << QByteArray() << true;
}

void TestWin1252::encodeReportsLoss()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, lossless);
    // ok starts as the opposite of the expected value, which catches a call that leaves the flag
    // untouched.
    bool ok = !lossless;
    QCOMPARE(toWindows1252(text, &ok), bytes);
    QCOMPARE(ok, lossless);
    // isWindows1252 must agree with the flag the encoder reported.
    QCOMPARE(isWindows1252(text), lossless);
}

QTEST_GUILESS_MAIN(TestWin1252)
#include "tst_win1252.moc"
