#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace telquist::test {

/// XML to JSON by the rules of xmlToJsonObject(), read with QXmlStreamReader: the reference the
/// expat-based converter is compared with.
std::optional<QJsonObject> qtXmlToJsonObject(QByteArrayView xml);

/// The same as compact JSON text; an empty text when the input is not XML.
QString qtXmlToJson(QByteArrayView xml);

} // namespace telquist::test
