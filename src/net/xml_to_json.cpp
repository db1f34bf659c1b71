#include "net/xml_to_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <expat.h>

#include <algorithm>
#include <map>
#include <vector>

namespace telquist {

namespace {

/// Deeper documents are refused: Qt's JSON types free and write nested values recursively, so a
/// hostile document nested a million levels deep would exhaust the stack there.
constexpr qsizetype kMaxDepth = 1000;

/// The most object and array levels the JSON may hold. Qt's JSON reader refuses documents nested
/// deeper than 1024 levels; below that stays room for the few levels the JSON text may be put
/// under elsewhere. Repeated names add an array level each, so this is reached by documents far
/// less deep in elements than kMaxDepth.
constexpr int kMaxJsonDepth = 1000;

/// No element of a real answer comes near this many attributes.
constexpr int kMaxAttributes = 1000;

/// Larger input is refused before it is read; the router's largest answers stay far below.
constexpr qsizetype kMaxBytes = qsizetype(64) * 1024 * 1024;

/// The members of an element under construction. A name that comes again turns into an array in
/// arrival order; the values of each name are collected and become the object only when the
/// element ends, since extending an array held by a QJsonObject copies the whole array each time
/// and made documents with many siblings of one name take quadratic time.
class Members
{
public:
    /// `height` is the number of object and array levels `value` holds.
    void add(const QString &key, const QJsonValue &value, int height = 0)
    {
        Values &values = m_values[key];
        values.items.append(value);
        values.height = std::max(values.height, height);
    }

    /// The object and the number of object and array levels it holds, itself included.
    std::pair<QJsonObject, int> take()
    {
        // QJsonObject keeps its keys sorted; handing them over in that order keeps every insert
        // at the end instead of moving the ones already there.
        QJsonObject object;
        int height = 0;
        for (auto &[key, values] : m_values) {
            if (values.items.size() == 1) {
                object.insert(key, values.items.first());
                height = std::max(height, values.height);
            } else {
                object.insert(key, values.items);
                height = std::max(height, values.height + 1);
            }
        }
        m_values.clear();
        return {object, height + 1};
    }

private:
    struct Values
    {
        QJsonArray items;
        int height = 0;
    };
    std::map<QString, Values> m_values;
};

bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

/// An element being read: its attributes and converted children so far, and its text (UTF-8, as
/// the parser hands it over) split into the runs between child elements.
struct OpenElement
{
    QString name;
    Members members;
    bool hasAttributes = false;
    bool hasChildElements = false;
    std::vector<QByteArray> textRuns{QByteArray()};
};

/// The element's JSON value, or undefined when it is to be left out, and its object and array
/// levels.
std::pair<QJsonValue, int> finish(OpenElement &element)
{
    if (!element.hasChildElements) {
        const QString text = QString::fromUtf8(element.textRuns.front());
        if (!element.hasAttributes)
            return {text.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(text), 0};
        if (!text.isEmpty())
            element.members.add(element.name, text);
        return element.members.take();
    }
    // Between child elements only real text counts; the indentation of pretty-printed
    // documents does not.
    for (const QByteArray &run : element.textRuns) {
        const QString text = QString::fromUtf8(run);
        if (!isBlank(text))
            element.members.add(QStringLiteral("#text"), text);
    }
    return element.members.take();
}

/// The conversion while expat reads the document. Entities other than the predefined ones and
/// character references are never expanded and nothing is ever loaded: a DTD that declares
/// entities and every reference to an entity the parser does not know end the reading. An
/// external DTD named by the document type is not read (as before, its declarations do not
/// count).
class Converter
{
public:
    Converter()
        : m_parser(XML_ParserCreate(nullptr))
    {
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &Converter::onStart, &Converter::onEnd);
        XML_SetCharacterDataHandler(m_parser, &Converter::onText);
        XML_SetEntityDeclHandler(m_parser, &Converter::onEntityDeclaration);
        XML_SetExternalEntityRefHandler(m_parser, &Converter::onExternalEntity);
        XML_SetSkippedEntityHandler(m_parser, &Converter::onSkippedEntity);
        XML_SetUnknownEncodingHandler(m_parser, &Converter::onUnknownEncoding, this);
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~Converter() { XML_ParserFree(m_parser); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    std::optional<QJsonObject> convert(QByteArrayView xml, QString *refusal)
    {
        if (xml.size() > kMaxBytes) {
            setRefusal(QStringLiteral("Das XML-Dokument ist größer als %1 MiB.")
                           .arg(kMaxBytes / (1024 * 1024)));
        } else {
            const XML_Status status = XML_Parse(m_parser, xml.data(), int(xml.size()), XML_TRUE);
            if (status != XML_STATUS_OK && m_refusal.isEmpty() &&
                XML_GetErrorCode(m_parser) == XML_ERROR_UNKNOWN_ENCODING) {
                setRefusal(QStringLiteral("Die Zeichenkodierung des XML-Dokuments wird nicht "
                                          "unterstützt."));
            }
            if (status == XML_STATUS_OK && m_refusal.isEmpty() && m_root)
                return m_root;
        }
        if (refusal)
            *refusal = m_refusal;
        return std::nullopt;
    }

private:
    static Converter &self(void *data) { return *static_cast<Converter *>(data); }

    /// Ends the reading with `message`, unless it has already ended.
    void setRefusal(const QString &message)
    {
        if (m_refusal.isEmpty())
            m_refusal = message;
        XML_StopParser(m_parser, XML_FALSE);
    }

    static void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **attributes)
    {
        Converter &c = self(data);
        if (!c.m_refusal.isEmpty())
            return;
        if (!c.m_open.empty()) {
            c.m_open.back().hasChildElements = true;
            c.m_open.back().textRuns.emplace_back();
        }
        if (qsizetype(c.m_open.size()) == kMaxDepth) {
            c.setRefusal(QStringLiteral("Das XML-Dokument ist mehr als %1 Elemente tief "
                                        "verschachtelt.")
                             .arg(kMaxDepth));
            return;
        }
        OpenElement element;
        element.name = QString::fromUtf8(name);
        int count = 0;
        for (const XML_Char **attribute = attributes; *attribute; attribute += 2) {
            if (++count > kMaxAttributes) {
                c.setRefusal(QStringLiteral("Ein Element des XML-Dokuments hat mehr als %1 "
                                            "Attribute.")
                                 .arg(kMaxAttributes));
                return;
            }
            element.members.add(QString::fromUtf8(attribute[0]), QString::fromUtf8(attribute[1]));
        }
        element.hasAttributes = count > 0;
        c.m_open.push_back(std::move(element));
    }

    static void XMLCALL onText(void *data, const XML_Char *text, int length)
    {
        Converter &c = self(data);
        if (!c.m_refusal.isEmpty())
            return;
        if (!c.m_open.empty())
            c.m_open.back().textRuns.back().append(text, length);
    }

    static void XMLCALL onEnd(void *data, const XML_Char *)
    {
        Converter &c = self(data);
        if (!c.m_refusal.isEmpty())
            return;
        if (c.m_open.empty())
            return;
        OpenElement element = std::move(c.m_open.back());
        c.m_open.pop_back();
        // The document element is the result itself: its text, if it has nothing else, becomes
        // a member named like it, as for an element with attributes.
        if (c.m_open.empty())
            element.hasAttributes = true;
        const auto [value, height] = finish(element);
        // Every element still open has this one as a child, so each becomes an object level.
        if (qsizetype(c.m_open.size()) + height > kMaxJsonDepth) {
            c.setRefusal(QStringLiteral("Das XML-Dokument ergäbe JSON, das mehr als %1 Ebenen "
                                        "tief verschachtelt ist.")
                             .arg(kMaxJsonDepth));
            return;
        }
        if (c.m_open.empty())
            c.m_root = value.toObject();
        else if (!value.isUndefined())
            c.m_open.back().members.add(element.name, value, height);
    }

    static void XMLCALL onEntityDeclaration(void *data, const XML_Char *, int, const XML_Char *,
                                            int, const XML_Char *, const XML_Char *,
                                            const XML_Char *, const XML_Char *)
    {
        self(data).refuseEntities();
    }

    static int XMLCALL onExternalEntity(XML_Parser parser, const XML_Char *, const XML_Char *,
                                        const XML_Char *, const XML_Char *)
    {
        // The user data of the parser is the converter.
        self(XML_GetUserData(parser)).refuseEntities();
        return XML_STATUS_ERROR;
    }

    static void XMLCALL onSkippedEntity(void *data, const XML_Char *, int)
    {
        self(data).refuseEntities();
    }

    void refuseEntities()
    {
        setRefusal(QStringLiteral("Das XML-Dokument deklariert eigene oder externe Entitäten; "
                                  "solche Dokumente werden nicht gelesen."));
    }

    /// Encodings expat does not know itself are read with Qt's decoders when each byte stands
    /// for one character (windows-1252 and the like); others are refused.
    static int XMLCALL onUnknownEncoding(void *, const XML_Char *name, XML_Encoding *info)
    {
        QStringDecoder decoder(name, QStringDecoder::Flag::Stateless);
        if (!decoder.isValid())
            return XML_STATUS_ERROR;
        for (int byte = 0; byte < 256; ++byte) {
            const char c = char(byte);
            const QString decoded = decoder.decode(QByteArrayView(&c, 1));
            if (decoded.size() != 1 || decoded.front().isSurrogate() ||
                decoded.front() == QChar::ReplacementCharacter) {
                info->map[byte] = -1;
            } else {
                info->map[byte] = decoded.front().unicode();
            }
        }
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }

    XML_Parser m_parser;
    std::vector<OpenElement> m_open;
    std::optional<QJsonObject> m_root;
    QString m_refusal;
};

} // namespace

std::optional<QJsonObject> xmlToJsonObject(QByteArrayView xml, QString *refusal)
{
    if (refusal)
        refusal->clear();
    return Converter().convert(xml, refusal);
}

QString XmlToJson(QByteArrayView xml, QString *refusal)
{
    const std::optional<QJsonObject> object = xmlToJsonObject(xml, refusal);
    if (!object)
        return {};
    return QString::fromUtf8(QJsonDocument(*object).toJson(QJsonDocument::Compact));
}

} // namespace telquist
