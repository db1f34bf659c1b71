#include "base/call_key.h"

#include "base/date_time.h"
#include "base/file_names.h"

namespace telquist {

QString CallKey(const QDateTime &callTime, QStringView ownNumber, QStringView callerNumber)
{
    QString datePart;
    if (callTime.isValid()) {
        // Round on the wall clock, not by adding seconds to the instant: at the change to or
        // from summer time the minute shown must still be the next one on the clock.
        const QDateTime local = callTime.toLocalTime();
        QDate day = local.date();
        const QTime time = local.time();
        int minuteOfDay = time.hour() * 60 + time.minute() + (time.second() >= 30 ? 1 : 0);
        if (minuteOfDay == 24 * 60) {
            minuteOfDay = 0;
            day = day.addDays(1);
        }
        datePart = QString::asprintf("%.2d.%.2d.%.4d %.2d:%.2d", day.day(), day.month(), day.year(),
                                     minuteOfDay / 60, minuteOfDay % 60);
    }
    const QString key = datePart + u'-' + ownNumber + u'-' + callerNumber;
    return safeFileName(key);
}

QString CallKey(double callTime, QStringView ownNumber, QStringView callerNumber)
{
    return CallKey(fromDateTimeNumber(callTime), ownNumber, callerNumber);
}

bool IsValidCallKey(double callTime, QStringView callerNumber)
{
    return !callerNumber.isEmpty() && callTime != 0.0;
}

} // namespace telquist
