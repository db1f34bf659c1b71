#pragma once

#include "base/error.h"
#include "tables/binary_stream_format.h"
#include "tables/virtual_data_set.h"

#include <QBuffer>
#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTest>

#include <initializer_list>
#include <variant>

namespace telquist::test {

/// A value with its kind, exact enough to compare: doubles in their shortest exact form.
inline QString describe(const TFieldValue &value)
{
    if (const auto *i = std::get_if<qint64>(&value))
        return QStringLiteral("int:") + QString::number(*i);
    if (const auto *d = std::get_if<double>(&value))
        return QStringLiteral("float:") + QString::number(*d, 'g', QLocale::FloatingPointShortest);
    if (const auto *b = std::get_if<bool>(&value))
        return *b ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
    if (const auto *s = std::get_if<QString>(&value))
        return QStringLiteral("text:") + *s;
    return QStringLiteral("null");
}

/// Every field of the current record, described and joined by " | ".
inline QString describeRecord(TVirtualDataSet &table)
{
    QStringList parts;
    for (int i = 0; i < table.FieldCount(); ++i)
        parts.append(describe(table.Fields(i).Value()));
    return parts.join(QStringLiteral(" | "));
}

/// A string list from literals: texts({u"a", u"b"}).
inline QStringList texts(std::initializer_list<QStringView> items)
{
    QStringList out;
    for (QStringView item : items)
        out.append(item.toString());
    return out;
}

/// A hand-made data file: hex digits, blanks ignored.
inline QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(QByteArray(digits));
}

/// The data file the table writes.
inline QByteArray dataBytes(TVirtualDataSet &table)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!table.SaveDataStream(buffer))
        return {};
    return buffer.data();
}

/// The message of the Error that `action` raises; empty when it raises none.
template <typename Action>
QString errorOf(Action &&action)
{
    try {
        action();
    } catch (const Error &error) {
        return error.message();
    }
    return {};
}

/// One text per record of the named field, in table order; the cursor ends past the last.
inline QStringList column(TVirtualDataSet &table, QStringView field)
{
    QStringList values;
    for (table.First(); !table.Eof(); table.Next())
        values.append(table.FieldByName(field).AsString());
    return values;
}

} // namespace telquist::test
