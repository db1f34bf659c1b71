#include "base/comma_text.h"

namespace telquist {

namespace {
bool isSeparator(QChar c)
{
    return c.unicode() <= u' ';
}
} // namespace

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
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        item.append(u'"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.append(text[i++]);
            }
        } else {
            while (i < n && text[i] != u',' && !isSeparator(text[i]))
                item.append(text[i++]);
        }
        item = item.trimmed();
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
