#include "net/xml_to_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QXmlStreamReader>

namespace telquist {

namespace {

/// Deeper documents are refused: Qt's JSON types free and write nested values recursively, so a
/// hostile document nested a million levels deep would exhaust the stack there.
constexpr qsizetype kMaxDepth = 1000;

/// Adds `value` under `key`; a key that is already there turns into an array in arrival order.
void addMember(QJsonObject &object, const QString &key, const QJsonValue &value)
{
    const auto existing = object.find(key);
    if (existing == object.end()) {
        object.insert(key, value);
        return;
    }
    QJsonArray items = existing->isArray() ? existing->toArray() : QJsonArray{*existing};
    items.append(value);
    *existing = items;
}

bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

/// An element being read: its attributes and converted children so far, and its text split into
/// the runs between child elements.
struct OpenElement
{
    QString name;
    QJsonObject members;
    bool hasAttributes = false;
    bool hasChildElements = false;
    QStringList textRuns{QString()};
};

/// The element's JSON value, or undefined when it is to be left out.
QJsonValue finish(OpenElement &element)
{
    if (!element.hasChildElements) {
        const QString text = element.textRuns.join(QString());
        if (!element.hasAttributes)
            return text.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(text);
        if (!text.isEmpty())
            addMember(element.members, element.name, text);
        return element.members;
    }
    // Between child elements only real text counts; the indentation of pretty-printed
    // documents does not.
    for (const QString &run : std::as_const(element.textRuns)) {
        if (!isBlank(run))
            addMember(element.members, QStringLiteral("#text"), run);
    }
    return element.members;
}

} // namespace

std::optional<QJsonObject> xmlToJsonObject(QByteArrayView xml)
{
    // Reading from bytes lets the reader apply the encoding the document declares.
    QXmlStreamReader reader(xml.toByteArray());
    // Prefixes stay part of the names and "xmlns" declarations are ordinary attributes; a prefix
    // a sloppy document never declares is no reason to refuse it.
    reader.setNamespaceProcessing(false);
    // Elements are kept on a list instead of the call stack, so deep nesting cannot overflow it.
    QList<OpenElement> open;
    std::optional<QJsonObject> root;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (!open.isEmpty()) {
                open.last().hasChildElements = true;
                open.last().textRuns.append(QString());
            }
            if (open.size() == kMaxDepth)
                return std::nullopt;
            OpenElement element;
            element.name = reader.qualifiedName().toString();
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute &attribute : attributes)
                addMember(element.members, attribute.qualifiedName().toString(),
                          attribute.value().toString());
            element.hasAttributes = !attributes.isEmpty();
            open.append(std::move(element));
            break;
        }
        case QXmlStreamReader::Characters:
            if (!open.isEmpty())
                open.last().textRuns.last().append(reader.text());
            break;
        case QXmlStreamReader::EndElement: {
            OpenElement element = open.takeLast();
            if (open.isEmpty()) {
                // The document element is the result itself: its text, if it has nothing else,
                // becomes a member named like it, as for an element with attributes.
                element.hasAttributes = true;
                root = finish(element).toObject();
                break;
            }
            const QJsonValue value = finish(element);
            if (!value.isUndefined())
                addMember(open.last().members, element.name, value);
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError() || !root)
        return std::nullopt;
    return root;
}

QString XmlToJson(QByteArrayView xml)
{
    const std::optional<QJsonObject> object = xmlToJsonObject(xml);
    if (!object)
        return {};
    return QString::fromUtf8(QJsonDocument(*object).toJson(QJsonDocument::Compact));
}

} // namespace telquist
