/*
 * Keeps every value in one hash under its lower-cased key, so "URL" and "url" name the same entry
 * and a later setter of any type replaces the earlier value. Each getter reads through value(),
 * which gives an invalid QVariant for an unset key, hence empty, 0 or false.
 */
#include "net/message_data.h"

namespace telquist {

bool TMessageData::contains(QStringView key) const
{
    return m_values.contains(key.toString().toLower());
}

QVariant TMessageData::value(QStringView key) const
{
    return m_values.value(key.toString().toLower());
}

void TMessageData::setText(QStringView key, const QString &value)
{
    m_values.insert(key.toString().toLower(), value);
}

QString TMessageData::text(QStringView key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

void TMessageData::setBytes(QStringView key, const QByteArray &value)
{
    m_values.insert(key.toString().toLower(), value);
}

QByteArray TMessageData::bytes(QStringView key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString().toUtf8();
    return v.toByteArray();
}

void TMessageData::setInteger(QStringView key, qint64 value)
{
    m_values.insert(key.toString().toLower(), value);
}

qint64 TMessageData::integer(QStringView key) const
{
    // A stored text converts through QVariant: "12" gives 12, and anything that is not a number
    // gives 0.
    return value(key).toLongLong();
}

void TMessageData::setBoolean(QStringView key, bool value)
{
    m_values.insert(key.toString().toLower(), value);
}

bool TMessageData::boolean(QStringView key) const
{
    return value(key).toBool();
}

} // namespace telquist
