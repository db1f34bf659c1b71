#pragma once

#include <QStringList>

namespace telquist {

/// Splits a comma text: items are separated by commas, blanks or control characters; an item in
/// double quotes may contain them (a doubled quote inside stands for one). Items are trimmed and
/// empty items dropped. Used for own-number lists, phone book ID lists and search words.
QStringList splitCommaText(QStringView text);

} // namespace telquist
