// The conversion as it was read with QXmlStreamReader, kept beside the tests and the benchmark to
// compare the expat-based converter with: both must give the same JSON for every real document.

#include "support/qt_xml_to_json.h"

#include <QJsonObject>

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QXmlStreamReader>

#include <map>

namespace telquist::test {

namespace {

/// Deeper documents are refused: Qt's JSON types free and write nested values recursively, so a
/// hostile document nested a million levels deep would exhaust the stack there.
constexpr qsizetype kMaxDepth = 1000;

/// The members of an element under construction. A name that comes again turns into an array in
/// arrival order; the values of each name are collected and become the object only when the
/// element ends, since extending an array held by a QJsonObject copies the whole array each time
/// and made documents with many siblings of one name take quadratic time.
class Members
{
public:
    void add(const QString &key, const QJsonValue &value) { m_values[key].append(value); }

    QJsonObject take()
    {
        // QJsonObject keeps its keys sorted; handing them over in that order keeps every insert
        // at the end instead of moving the ones already there.
        QJsonObject object;
        for (auto &[key, values] : m_values)
            object.insert(key, values.size() == 1 ? values.first() : QJsonValue(values));
        m_values.clear();
        return object;
    }

private:
    std::map<QString, QJsonArray> m_values;
};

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
    Members members;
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
            element.members.add(element.name, text);
        return element.members.take();
    }
    // Between child elements only real text counts; the indentation of pretty-printed
    // documents does not.
    for (const QString &run : std::as_const(element.textRuns)) {
        if (!isBlank(run))
            element.members.add(QStringLiteral("#text"), run);
    }
    return element.members.take();
}

} // namespace

std::optional<QJsonObject> qtXmlToJsonObject(QByteArrayView xml)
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
                element.members.add(attribute.qualifiedName().toString(),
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
                open.last().members.add(element.name, value);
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

QString qtXmlToJson(QByteArrayView xml)
{
    const std::optional<QJsonObject> object = qtXmlToJsonObject(xml);
    if (!object)
        return {};
    return QString::fromUtf8(QJsonDocument(*object).toJson(QJsonDocument::Compact));
}

} // namespace telquist::test
