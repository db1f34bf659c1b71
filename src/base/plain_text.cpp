/*
 * Provides one shared German locale and turns caption HTML into plain text. Text without markup is
 * only trimmed. Otherwise fixed tags and entities are replaced first, then a scan drops each
 * remaining "<...>" span.
 */
#include "base/plain_text.h"

using namespace Qt::StringLiterals;

namespace telquist {

const QLocale &GermanLocale()
{
    // This is a function-local static, so it is built once on the first call and its
    // initialisation is thread-safe.
    static const QLocale locale(QLocale::German, QLocale::Germany);
    return locale;
}

QString HtmlToPlain(const QString &html)
{
    // Most texts (names, numbers) hold no markup at all.
    if (!html.contains(u'<') && !html.contains(u'&') && !html.contains(u"\r\n\r\n"_s))
        return html.trimmed();
    QString text = html;
    text.replace(u"\r\n\r\n"_s, u"\r\n"_s);
    for (const auto &tag : {u"<br>"_s, u"<b>"_s, u"</b>"_s, u"&quot;"_s})
        text.remove(tag, Qt::CaseInsensitive);
    text.replace(u"&amp;"_s, u"&"_s, Qt::CaseInsensitive);
    // "&lt;" is deleted rather than decoded, so it never opens a tag in the scan below.
    text.remove(u"&lt;"_s, Qt::CaseInsensitive);
    text.replace(u"&nbsp;"_s, u" "_s, Qt::CaseInsensitive);

    QString plain;
    plain.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) == u'<') {
            const qsizetype close = text.indexOf(u'>', i + 1);
            // An unclosed "<" opens no tag; the rest stays text.
            if (close < 0) {
                plain += QStringView(text).mid(i);
                break;
            }
            // For "a<i>b", close is 3, so i jumps to 4 and the result is "ab".
            i = close + 1;
            continue;
        }
        plain += text.at(i);
        ++i;
    }
    return plain.trimmed();
}

} // namespace telquist
