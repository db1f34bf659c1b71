#pragma once

#include <QStringList>

namespace telquist {

/// Splits a comma text: items are separated by commas, blanks or control characters; an item in
/// double quotes may contain them (a doubled quote inside stands for one). Items are trimmed and
/// empty items dropped. Used for own-number lists, phone book ID lists and search words.
QStringList splitCommaText(QStringView text);

/// Reads a double-quoted item that starts at text[pos] (the opening quote): a doubled quote
/// inside stands for one; a missing closing quote ends the item at the end of the text. Leaves
/// pos after the closing quote and returns the item without its quotes.
QString readQuotedItem(QStringView text, qsizetype &pos);

} // namespace telquist
