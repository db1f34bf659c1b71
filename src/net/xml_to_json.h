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
/// Nothing when the input is not a well-formed XML document, or when it is refused: more than
/// 64 MiB, elements nested more than 1000 deep, JSON that would nest objects and arrays more than
/// 1000 levels deep (each name that repeats adds one), more than 1000 attributes on an element,
/// a DTD that declares entities or refers to an external one, or an encoding that is neither
/// UTF-8, UTF-16, US-ASCII nor one byte per character. No real document comes near the limits;
/// entities beyond the predefined ones and character references are never expanded and nothing
/// is ever loaded. A refusal puts its German message in `refusal`; for input that is simply not
/// XML it is left empty.
std::optional<QJsonObject> xmlToJsonObject(QByteArrayView xml, QString *refusal = nullptr);

/// The same as compact JSON text; an empty text when the input is not XML or is refused.
QString XmlToJson(QByteArrayView xml, QString *refusal = nullptr);

} // namespace telquist
