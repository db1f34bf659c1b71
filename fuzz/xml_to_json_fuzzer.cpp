// libFuzzer target for the conversion of router XML to JSON. Whatever the bytes, the converter
// must give nothing or an object of the documented shape: members are texts, objects, or arrays
// of at least two texts and objects (a single value is never wrapped, an array never nested),
// and the compact JSON text of the same input must read back as that very object.

#include "net/xml_to_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

using namespace telquist;

namespace {

bool wellShaped(const QJsonObject &object);

bool wellShapedMember(const QJsonValue &value)
{
    return value.isString() || (value.isObject() && wellShaped(value.toObject()));
}

bool wellShaped(const QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        if (!value.isArray()) {
            if (!wellShapedMember(value))
                return false;
            continue;
        }
        const QJsonArray items = value.toArray();
        if (items.size() < 2)
            return false;
        for (const QJsonValue item : items) {
            if (!wellShapedMember(item))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView xml(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QJsonObject> object = xmlToJsonObject(xml);
    const QString text = XmlToJson(xml);
    if (!object) {
        if (!text.isEmpty())
            std::abort();
        return 0;
    }
    if (!wellShaped(*object))
        std::abort();
    QJsonParseError error;
    const QJsonDocument back = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !back.isObject() || back.object() != *object)
        std::abort();
    return 0;
}
