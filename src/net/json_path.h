#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace telquist {

/// Reads a value of converted XML by a blank-separated path: the path is trimmed and split at
/// blanks (empty parts ignored); every part but the last walks from an object to its member of
/// that name, "name[n]" taking element n (from 0) of an array; the last part names the value,
/// which is returned as text. A path that cannot be followed gives an empty text.
QString JsonPathText(const QJsonObject &root, QStringView path);

/// The value found by walking all parts of `path` (same syntax), or undefined.
QJsonValue JsonPathValue(const QJsonObject &root, QStringView path);

/// The elements of a member that may hold one element or several: an array as it is, a single
/// value as a list of one, a missing (undefined or null) value as an empty list.
QJsonArray jsonElements(const QJsonValue &value);

} // namespace telquist
