/*
 * Makes a text usable as a file name by dropping unwanted characters one by one and then trimming
 * the rest.
 */
#include "base/file_names.h"

namespace telquist {

QString safeFileName(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        // Characters are dropped, not replaced: a/b c becomes abc.
        if (c < 32 || c == u' ')
            continue;
        switch (c) {
        case u'\\':
        case u'?':
        case u'|':
        case u'>':
        case u'<':
        case u':':
        case u'/':
        case u'*':
        case u'"':
            continue;
        default:
            out.append(ch);
        }
    }
    // Blanks are already gone, but trimmed() still removes other whitespace such as a no-break
    // space at either end.
    return out.trimmed();
}

} // namespace telquist
