/*
 * Splits comma text into items and reads double-quoted items for it and other callers.
 * splitCommaText walks the text once with a single index and hands each quoted item to
 * readQuotedItem, which moves that same index past the closing quote.
 */
#include "base/comma_text.h"

#include <utility>

namespace telquist {

namespace {
bool isSeparator(QChar c)
{
    // Every code unit up to and including the blank counts, so tabs, newlines and other control
    // characters separate items just as a blank does.
    return c.unicode() <= u' ';
}
} // namespace

QString readQuotedItem(QStringView text, qsizetype &pos)
{
    QString item;
    const qsizetype n = text.size();
    // Skips the opening quote, so pos must point at it when called.
    ++pos;
    while (pos < n) {
        if (text[pos] == u'"') {
            // A doubled quote stands for one: "a""b" gives a"b.
            if (pos + 1 < n && text[pos + 1] == u'"') {
                item.append(u'"');
                pos += 2;
                continue;
            }
            ++pos;
            break;
        }
        item.append(text[pos++]);
    }
    return item;
}

QStringList splitCommaText(QStringView text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && isSeparator(text[i]))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString item;
        if (text[i] == u'"') {
            item = readQuotedItem(text, i);
        } else {
            const qsizetype start = i;
            // An unquoted item ends at a comma, blank or control character, so a b gives two
            // items.
            while (i < n && text[i] != u',' && !isSeparator(text[i]))
                ++i;
            item = text.sliced(start, i - start).toString();
        }
        // Trimming and the empty check drop "" and the empty item between two commas in a,,b.
        item = std::move(item).trimmed();
        if (!item.isEmpty())
            items.append(item);
        skipBlanks();
        if (i < n && text[i] == u',') {
            ++i;
            skipBlanks();
        }
    }
    return items;
}

} // namespace telquist
