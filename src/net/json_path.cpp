#include "net/json_path.h"

#include <QJsonValue>

namespace telquist {

namespace {

/// One step of a path: the member `part` names, and element n of it for "name[n]".
QJsonValue step(const QJsonValue &from, QStringView part)
{
    if (!from.isObject())
        return QJsonValue::Undefined;
    if (!part.endsWith(u']'))
        return from.toObject().value(part);
    const qsizetype open = part.indexOf(u'[');
    if (open <= 0)
        return QJsonValue::Undefined;
    bool isNumber = false;
    const qsizetype index = part.sliced(open + 1, part.size() - open - 2).toLongLong(&isNumber);
    const QJsonValue member = from.toObject().value(part.first(open));
    if (!isNumber || index < 0 || !member.isArray() || index >= member.toArray().size())
        return QJsonValue::Undefined;
    return member.toArray().at(index);
}

} // namespace

QJsonValue JsonPathValue(const QJsonObject &root, QStringView path)
{
    QJsonValue current = root;
    for (const QStringView part : path.trimmed().split(u' ', Qt::SkipEmptyParts)) {
        current = step(current, part);
        if (current.isUndefined())
            break;
    }
    return current;
}

QString JsonPathText(const QJsonObject &root, QStringView path)
{
    const QJsonValue value = JsonPathValue(root, path);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
        // Converted XML holds only strings; other JSON read the same way keeps its numbers.
        return value.toVariant().toString();
    default:
        return {};
    }
}

QJsonArray jsonElements(const QJsonValue &value)
{
    if (value.isArray())
        return value.toArray();
    if (value.isUndefined() || value.isNull())
        return {};
    return QJsonArray{value};
}

} // namespace telquist
