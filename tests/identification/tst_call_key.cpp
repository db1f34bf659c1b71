/*
 * Table-driven Qt tests for CallKey and IsValidCallKey. CallKey turns a time, the own number and
 * the caller number into "dd.MM.yyyyHHmm-own-caller", and the time is rounded to the nearest
 * minute on the local clock. Characters that may not appear in file names are dropped from both
 * numbers. A second overload takes the time as a fractional day number and goes through the same
 * rounding. IsValidCallKey holds only when both a nonzero time and a caller number are given.
 */
#include "base/call_key.h"

#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace telquist;

// Runs with TZ=Europe/Berlin (set by the build), so local times below are German times.
class tst_CallKey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromDateTime_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("key");

        const QDate day(2024, 1, 5);
        // 14:36:45 rounds to 14:37, so the time part reads "1437" and follows the year with no
        // separator.
        QTest::newRow("45 seconds round up") << QDateTime(day, QTime(14, 36, 45)) << u"555"_s
                                             << u"0301234"_s << u"05.01.20241437-555-0301234"_s;
        QTest::newRow("30 seconds round up") << QDateTime(day, QTime(14, 36, 30)) << u"555"_s
                                             << u"0301234"_s << u"05.01.20241437-555-0301234"_s;
        // At 29.999 s the key still shows 14:36, so the rounding point lies at exactly 30 s.
        QTest::newRow("29.999 seconds stay") << QDateTime(day, QTime(14, 36, 29, 999)) << u"555"_s
                                             << u"0301234"_s << u"05.01.20241436-555-0301234"_s;
        // The extra minute carries into the date: 23:59:30 on 31 December becomes 00:00 on 1
        // January 2024.
        QTest::newRow("rounding crosses the year")
            << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 30)) << u"1"_s << u"2"_s
            << u"01.01.20240000-1-2"_s;
        // 2024 is a leap year, so 23:59:59 on 29 February rolls over to 00:00 on 1 March, not to a
        // 30 February.
        QTest::newRow("rounding crosses a leap day")
            << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)) << u"1"_s << u"2"_s
            << u"01.03.20240000-1-2"_s;
        // In January Berlin is UTC+1, so 13:36:45 UTC is 14:36:45 local and yields the same key as
        // the first row.
        QTest::newRow("UTC time keyed on the local clock")
            << QDateTime(day, QTime(13, 36, 45), QTimeZone::utc()) << u"555"_s << u"0301234"_s
            << u"05.01.20241437-555-0301234"_s;
        // Spaces and the slash go from the own number, but "+" and the parentheses stay.
        // Backslash, ?, |, >, <, :, *, the quote, tab and control characters all go from the
        // caller.
        QTest::newRow("file name characters removed")
            << QDateTime(day, QTime(9, 5)) << u" +49 (30) 12/34 "_s
            << u"a\\b?c|d>e<f:g*h\"i\tj\x01k"_s << u"05.01.20240905-+49(30)1234-abcdefghijk"_s;
        // Empty numbers still leave both separators, giving "--" after the time part.
        QTest::newRow("numbers unknown")
            << QDateTime(day, QTime(9, 5)) << QString() << QString() << u"05.01.20240905--"_s;
        // An invalid QDateTime leaves the date and time part empty, so the key begins with the
        // separator.
        QTest::newRow("no time") << QDateTime() << u"555"_s << u"0301234"_s << u"-555-0301234"_s;
    }

    void fromDateTime()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, own);
        QFETCH(QString, caller);
        QFETCH(QString, key);
        QCOMPARE(CallKey(time, own, caller), key);
    }

    void fromDateTimeNumber_data()
    {
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("key");
        // 45292.5 is 1 January 2024, 12:00.
        QTest::newRow("noon") << 45292.5 << u"01.01.20241200-7-8"_s;
        // 30 s is 30/86400 of a day, and it rounds noon up to 12:01. The next row's 29 s stays at
        // 12:00.
        QTest::newRow("noon and 30 seconds") << 45292.5 + 30.0 / 86400.0 << u"01.01.20241201-7-8"_s;
        QTest::newRow("noon and 29 seconds") << 45292.5 + 29.0 / 86400.0 << u"01.01.20241200-7-8"_s;
    }

    void fromDateTimeNumber()
    {
        QFETCH(double, number);
        QFETCH(QString, key);
        QCOMPARE(CallKey(number, u"7", u"8"), key);
    }

    void validity_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("valid");
        QTest::newRow("time and caller") << 45292.5 << u"0301234"_s << true;
        QTest::newRow("no caller") << 45292.5 << QString() << false;
        // A time of 0.0 counts as no time, even though the caller number is present.
        QTest::newRow("no time") << 0.0 << u"0301234"_s << false;
    }

    void validity()
    {
        QFETCH(double, time);
        QFETCH(QString, caller);
        QFETCH(bool, valid);
        QCOMPARE(IsValidCallKey(time, caller), valid);
    }
};

QTEST_GUILESS_MAIN(tst_CallKey)
#include "tst_call_key.moc"
