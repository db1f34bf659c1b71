/*
 * Builds in-memory call tables for the list tests, with each row dated a number of days before
 * today at a given time. makeCallTable opens the call table structure and appends one row per
 * FixtureCall, while singleCall produces the same call as a JSON record with the same field names
 * and values. makeOutgoingTable declares its own eight-field structure for the router's outgoing
 * call list and fills it from FixtureOutCall. Both tables are returned positioned on their first
 * row.
 */
#pragma once

#include "base/date_time.h"
#include "calllog/call_log.h"
#include "tables/virtual_data_set.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QTime>

#include <memory>

// Call tables for the list tests, with dates relative to today.
struct FixtureCall
{
    QString msguid;
    QString subject;
    QString from;
    QString account;
    QString address; // empty: same as `from`
    // How many days before today the call happened: 0 is today and 1 is yesterday.
    int daysAgo = 0;
    // Time of day of the call, 10:00 unless set.
    QTime time{10, 0};
};

// Example: daysAgo 2 and 10:00 give the day before yesterday at 10:00 local time. The result moves
// with the clock, so it differs between runs on different days.
inline QDateTime fixtureDate(int daysAgo, QTime time)
{
    return QDateTime(QDate::currentDate().addDays(-daysAgo), time);
}

// Adds one row through Append and Post and fills every field the FixtureCall holds.
inline void appendCall(telquist::TVirtualDataSet &table, const FixtureCall &call)
{
    table.Append();
    table.FieldByName(u"MSGUID").setAsString(call.msguid);
    table.FieldByName(u"MSGSUBJECT").setAsString(call.subject);
    table.FieldByName(u"MSGFROM").setAsString(call.from);
    table.FieldByName(u"MSGACCOUNT").setAsString(call.account);
    table.FieldByName(u"XADRESS").setAsString(call.address.isEmpty() ? call.from : call.address);
    // The date is stored as the number toDateTimeNumber makes of it, not as a date object.
    table.FieldByName(u"DATE").setAsFloat(
        telquist::toDateTimeNumber(fixtureDate(call.daysAgo, call.time)));
    table.Post();
}

inline std::unique_ptr<telquist::TVirtualDataSet>
makeCallTable(std::initializer_list<FixtureCall> calls)
{
    auto table = std::make_unique<telquist::TVirtualDataSet>();
    // Gives the empty table the call table's fields before any row is added.
    telquist::OpenCallTable(*table);
    for (const FixtureCall &call : calls)
        appendCall(*table, call);
    // Rows are appended at the end, so the cursor is moved back to the first row for the tests.
    table->First();
    return table;
}

/// The call record of a caller report for AddCall: the same call as the row appendCall writes.
inline QJsonObject singleCall(const FixtureCall &call)
{
    // DATE comes from the current date as in appendCall, so this record and a row from appendCall
    // match only when both are built on the same day.
    return QJsonObject{
        {QStringLiteral("MSGUID"), call.msguid},
        {QStringLiteral("MSGSUBJECT"), call.subject},
        {QStringLiteral("MSGFROM"), call.from},
        {QStringLiteral("MSGACCOUNT"), call.account},
        {QStringLiteral("XADRESS"), call.address.isEmpty() ? call.from : call.address},
        {QStringLiteral("DATE"), telquist::toDateTimeNumber(fixtureDate(call.daysAgo, call.time))},
    };
}

/// The router's call list table of the outgoing window.
struct FixtureOutCall
{
    QString type;
    QString called;
    QString caller;
    QString callerNumber;
    QString name;
    QString duration;
    int daysAgo = 0;
    QTime time{10, 0};
};

inline std::unique_ptr<telquist::TVirtualDataSet>
makeOutgoingTable(std::initializer_list<FixtureOutCall> calls)
{
    auto table = std::make_unique<telquist::TVirtualDataSet>();
    // Each line of the structure text names one field, followed by two numbers, in the order the
    // table will hold the fields.
    table->OpenStructureText(
        QStringLiteral("\"ID\",\"3\",\"0\"\r\n\"CallerNumber\",\"16\",\"1\"\r\n"
                       "\"Duration\",\"16\",\"1\"\r\n\"Called\",\"16\",\"1\"\r\n"
                       "\"Name\",\"16\",\"1\"\r\n\"Caller\",\"16\",\"1\"\r\n"
                       "\"Type\",\"16\",\"1\"\r\n\"Date\",\"11\",\"0\"\r\n"));
    for (const FixtureOutCall &call : calls) {
        table->Append();
        // The ID is taken from the record count while appending, so IDs rise in the order the
        // calls are given.
        table->FieldByName(u"ID").setAsInteger(table->RecordCount() + 1);
        table->FieldByName(u"CallerNumber").setAsString(call.callerNumber);
        table->FieldByName(u"Duration").setAsString(call.duration);
        table->FieldByName(u"Called").setAsString(call.called);
        table->FieldByName(u"Name").setAsString(call.name);
        table->FieldByName(u"Caller").setAsString(call.caller);
        table->FieldByName(u"Type").setAsString(call.type);
        table->FieldByName(u"Date").setAsFloat(
            telquist::toDateTimeNumber(fixtureDate(call.daysAgo, call.time)));
        table->Post();
    }
    table->First();
    return table;
}
