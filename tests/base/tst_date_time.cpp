/*
 * Tests the telquist date helpers. One pair converts between QDateTime and a double whose whole
 * part counts days from 1899-12-30 and whose fraction is the time of day; the other pair formats
 * and parses ISO 8601 text with a numeric offset. Number rows are checked in both directions,
 * invalid numbers must give an invalid QDateTime, and round trips must keep every millisecond. ISO
 * results are compared as epoch milliseconds, so only the instant matters, not how the zone is
 * represented.
 */
#include "base/date_time.h"

#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>

using namespace telquist;

class TestDateTime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void numbers_data();
    void numbers();
    void invalidNumbers_data();
    void invalidNumbers();
    void roundTripToTheMillisecond();
    void isoDateFormat_data();
    void isoDateFormat();
    void isoDateParse_data();
    void isoDateParse();
};

void TestDateTime::numbers_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<QDateTime>("local");
    // Builds a QDateTime without a zone, which Qt treats as local time.
    auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
    };
    QTest::newRow("day zero") << 0.0 << at(1899, 12, 30);
    QTest::newRow("noon of day zero") << 0.5 << at(1899, 12, 30, 12);
    QTest::newRow("day one") << 1.0 << at(1899, 12, 31);
    // The whole part -1 gives 1899-12-29, and the fraction 0.25 adds 6 hours forward. The result
    // is therefore 06:00 on that day, not 18:00 on the day before.
    QTest::newRow("before day zero, time forward") << -1.25 << at(1899, 12, 29, 6);
    QTest::newRow("two days before") << -2.0 << at(1899, 12, 28);
    // 36526 days after 1899-12-30 lands on 2000-01-01.
    QTest::newRow("2000-01-01") << 36526.0 << at(2000, 1, 1);
    // 14:36 is 876 minutes, and 876 / 1440 ≈ 0.6083 of a day.
    QTest::newRow("2024-01-05 14:36")
        << 45296.0 + (14 * 60 + 36) / 1440.0 << at(2024, 1, 5, 14, 36);
    // 86399999 of the day's 86400000 ms is 23:59:59.999.
    QTest::newRow("last millisecond of a day")
        << 45296.0 + 86399999.0 / 86400000.0 << at(2024, 1, 5, 23, 59, 59, 999);
    QTest::newRow("year 9999") << 2958465.0 << at(9999, 12, 31);
}

void TestDateTime::numbers()
{
    QFETCH(double, number);
    QFETCH(QDateTime, local);
    QCOMPARE(fromDateTimeNumber(number), local);
    // The reverse conversion must give the row's number back, so both directions share one
    // mapping.
    QCOMPARE(toDateTimeNumber(local), number);
}

void TestDateTime::invalidNumbers_data()
{
    QTest::addColumn<double>("number");
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    // Day 2958465 is 9999-12-31, so 2958467 is past the last supported date. 700000 days is about
    // 1916 years before 1899, which is before year 1.
    QTest::newRow("after year 9999") << 2958467.0;
    QTest::newRow("before year 1") << -700000.0;
}

void TestDateTime::invalidNumbers()
{
    QFETCH(double, number);
    QVERIFY(!fromDateTimeNumber(number).isValid());
}

void TestDateTime::roundTripToTheMillisecond()
{
    // A fraction that is not an exact millisecond must round, not truncate: 0.1 s off a minute
    // boundary must stay on its millisecond after the round trip.
    for (qint64 ms : {0LL, 1LL, 7LL, 999LL, 43'200'000LL, 86'399'999LL}) {
        const QDateTime dt(QDate(2026, 3, 29), QTime::fromMSecsSinceStartOfDay(int(ms)));
        QCOMPARE(fromDateTimeNumber(toDateTimeNumber(dt)), dt);
    }
    // Rounding up to a full day moves to the next day instead of producing 24:00.
    QCOMPARE(fromDateTimeNumber(10.0 - 1e-12), QDateTime(QDate(1900, 1, 9), QTime(0, 0)));
}

// formatIsoDate writes the millisecond count after the dot without padding: 7 ms becomes .7, 250
// ms becomes .250 and 0 ms becomes .0. Each row is also reparsed in isoDateFormat.
void TestDateTime::isoDateFormat_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QString>("text");
    const QDate day(2024, 1, 5);
    const QTime time(14, 36, 45, 7);
    QTest::newRow("winter in Germany")
        << QDateTime(day, time, QTimeZone(3600)) << QStringLiteral("2024-01-05T14:36:45.7+01:00");
    QTest::newRow("zero offset") << QDateTime(day, time, QTimeZone::utc())
                                 << QStringLiteral("2024-01-05T14:36:45.7+00:00");
    QTest::newRow("negative whole hours") << QDateTime(day, time, QTimeZone(-5 * 3600))
                                          << QStringLiteral("2024-01-05T14:36:45.7-05:00");
    // -12600 s is 3.5 hours behind UTC. The sign covers the whole offset, giving -03:30.
    QTest::newRow("negative with minutes") << QDateTime(day, time, QTimeZone(-(3 * 3600 + 1800)))
                                           << QStringLiteral("2024-01-05T14:36:45.7-03:30");
    QTest::newRow("positive with minutes")
        << QDateTime(day, QTime(0, 0), QTimeZone(5 * 3600 + 2700))
        << QStringLiteral("2024-01-05T00:00:00.0+05:45");
    QTest::newRow("three-digit ms") << QDateTime(day, QTime(9, 5, 3, 250), QTimeZone(7200))
                                    << QStringLiteral("2024-01-05T09:05:03.250+02:00");
}

void TestDateTime::isoDateFormat()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(QString, text);
    QCOMPARE(formatIsoDate(dateTime), text);
    const auto parsed = parseIsoDate(text);
    QVERIFY(parsed);
    // Only the instant is compared, because the parsed value may carry its offset differently from
    // the original.
    QCOMPARE(parsed->toMSecsSinceEpoch(), dateTime.toMSecsSinceEpoch());
}

void TestDateTime::isoDateParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: must not parse
    QTest::newRow("without offset is local") << QStringLiteral("2024-01-05T14:36:45.7")
                                             << QDateTime(QDate(2024, 1, 5), QTime(14, 36, 45, 7));
    QTest::newRow("Z") << QStringLiteral("2024-01-05T14:36:45Z")
                       << QDateTime(QDate(2024, 1, 5), QTime(14, 36, 45), QTimeZone::utc());
    QTest::newRow("long fraction")
        << QStringLiteral("2024-01-05T14:36:45.1234+00:00")
        << QDateTime(QDate(2024, 1, 5), QTime(14, 36, 45, 123), QTimeZone::utc());
    QTest::newRow("month 13") << QStringLiteral("2024-13-05T14:36:45.7+01:00") << QDateTime();
    QTest::newRow("garbage") << QStringLiteral("gestern") << QDateTime();
    QTest::newRow("empty") << QString() << QDateTime();
    // An offset of 24 hours must be refused.
    QTest::newRow("offset hours 24")
        << QStringLiteral("2024-01-05T14:36:45.7+24:00") << QDateTime();
}

void TestDateTime::isoDateParse()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const auto parsed = parseIsoDate(text);
    // An invalid expected value means parseIsoDate must return an empty optional.
    QCOMPARE(parsed.has_value(), expected.isValid());
    if (parsed)
        QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_date_time.moc"
