/*
 * Test helpers that produce the calls another process writes: each number yields a fixed
 * identifier and record, so tests can predict exactly what appears.
 */
#pragma once

#include "calllog/call_log.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The calls that call_log_peer writes; the tests that start it expect exactly these.

inline QString writtenCallId(const QString &prefix, int number)
{
    return QStringLiteral("Call-%1-%2").arg(prefix).arg(number, 6, 10, QChar(u'0'));
}

inline QJsonObject writtenCallRecord(const QString &prefix, int number)
{
    // Twenty minutes per number from midnight on 1 January 2024, e.g. number 3 gives 01:00.
    const QDateTime time =
        QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(20 * 60 * qint64(number));
    return telquist::MakeCallRecord(writtenCallId(prefix, number), time,
                                    QStringLiteral("Anrufer %1").arg(number),
                                    QStringLiteral("0301%1").arg(number), QStringLiteral("555"));
}
