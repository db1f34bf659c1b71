#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace telquist {

/// Converts an XML document into JSON:
/// - the document element is the top-level object (its own name is not a key);
/// - element names keep their namespace prefixes; attributes become string members;
/// - an element without attributes holding only text becomes that text under its name;
/// - an element with attributes holding only text becomes an object of its attributes plus a
///   member named like the element holding the text;
/// - an element with children becomes an object of its attributes and children; text between
///   children goes under "#text";
/// - a second child of the same name turns the member into an array in document order;
/// - an element with neither attributes nor content is left out.
/// The encoding declared by the document (UTF-8, ISO-8859-1, ...) is honoured.
/// Nothing when the input is not a well-formed XML document or nests elements more than 1000
/// deep (no real document comes near that).
std::optional<QJsonObject> xmlToJsonObject(QByteArrayView xml);

/// The same as compact JSON text; an empty text when the input is not XML.
QString XmlToJson(QByteArrayView xml);

} // namespace telquist
