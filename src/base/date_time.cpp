/*
 * Converts between QDateTime and date-time numbers on the local wall clock, and writes and reads
 * the ISODATE text. Both number conversions count whole days from epoch() and keep the time of day
 * as a forward fraction, so a negative number has its fraction subtracted rather than added. The
 * ISO reader takes what formatIsoDate writes and also a Z suffix, an offset without colon or no
 * offset at all.
 */
#include "base/date_time.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace telquist {

namespace {

constexpr qint64 kMsecsPerDay = 86'400'000;

QDate epoch()
{
    return QDate(1899, 12, 30);
}

} // namespace

double toDateTimeNumber(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0.0;
    const QDateTime local = dateTime.toLocalTime();
    const qint64 days = epoch().daysTo(local.date());
    const double fraction = double(local.time().msecsSinceStartOfDay()) / double(kMsecsPerDay);
    // Example: 1899-12-29 06:00 has days -1 and fraction 0.25, giving -1.25; 1900-01-01 12:00
    // gives 2.5.
    return days < 0 ? double(days) - fraction : double(days) + fraction;
}

QDateTime fromDateTimeNumber(double number)
{
    // Years 1..9999 are what the stored numbers can hold (-693593 .. 2958466).
    if (!std::isfinite(number) || number < -693594.0 || number > 2958466.0)
        return {};
    // Truncation keeps the sign of the whole part and fabs keeps the time forward: -1.25 gives
    // days -1 and 21 600 000 ms, that is 06:00.
    const double whole = std::trunc(number);
    qint64 days = qint64(whole);
    qint64 msecs = std::llround(std::fabs(number - whole) * double(kMsecsPerDay));
    // Rounding can reach a full day: 1.9999999999 rounds to 86 400 000 ms, which becomes midnight
    // of day 2.
    if (msecs >= kMsecsPerDay) {
        msecs -= kMsecsPerDay;
        days += 1;
    }
    const QDate date = epoch().addDays(days);
    if (!date.isValid())
        return {};
    // Built in local time, the same zone toDateTimeNumber converts to, so the two functions
    // round-trip to the millisecond.
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(msecs)));
}

QString formatIsoDate(const QDateTime &dateTime)
{
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    QString text = QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%d", d.year(), d.month(),
                                     d.day(), t.hour(), t.minute(), t.second(), t.msec());
    // The offset comes from the value's own zone, so a UTC value writes +00:00; an offset of -9000
    // seconds is 150 minutes and is written -02:30.
    const int offset = dateTime.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    text += QString::asprintf("%c%.2d:%.2d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::optional<QDateTime> parseIsoDate(QStringView text)
{
    // Static so the pattern is compiled once; the colon in the offset is optional, so +0100 is
    // read like +01:00.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?"
                       "(?:(Z)|([+-])(\\d{2}):?(\\d{2}))?$"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    auto num = [&m](int group) { return m.capturedView(group).toInt(); };
    const QDate date(num(1), num(2), num(3));
    int msec = 0;
    const QStringView fraction = m.capturedView(7);
    // More than three digits keep only the first three, so .1234 is 123 ms; up to three digits are
    // a millisecond count, so .7 is 7 ms.
    if (fraction.size() > 3)
        msec = fraction.left(3).toInt();
    else if (!fraction.isEmpty())
        msec = fraction.toInt();
    const QTime time(num(4), num(5), num(6), msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    if (m.capturedLength(8) > 0)
        return QDateTime(date, time, QTimeZone::utc());
    if (m.capturedLength(9) > 0) {
        const int hours = num(10);
        const int minutes = num(11);
        // The pattern allows any two digits, so offsets beyond 23 hours or 59 minutes are refused
        // here.
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        int offset = (hours * 60 + minutes) * 60;
        if (m.capturedView(9) == u"-")
            offset = -offset;
        return QDateTime(date, time, QTimeZone(offset));
    }
    // With neither Z nor an offset the value is taken as local time.
    return QDateTime(date, time);
}

} // namespace telquist
