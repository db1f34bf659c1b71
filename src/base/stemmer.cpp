#include "base/stemmer.h"

#include <libstemmer.h>

#include <memory>

namespace telquist {
namespace {

struct StemmerDeleter
{
    void operator()(sb_stemmer *stemmer) const { sb_stemmer_delete(stemmer); }
};

sb_stemmer *threadStemmer()
{
    // sb_stemmer keeps its working buffer inside the instance, so every thread needs its own.
    thread_local std::unique_ptr<sb_stemmer, StemmerDeleter> stemmer(
        sb_stemmer_new("german", "UTF_8"));
    return stemmer.get();
}

bool isGermanVowel(QChar c)
{
    switch (c.unicode()) {
    case u'a':
    case u'e':
    case u'i':
    case u'o':
    case u'u':
    case u'y':
    case u'ä':
    case u'ö':
    case u'ü':
        return true;
    default:
        return false;
    }
}

// The part of "german2" that libstemmer's "german" lacks. Like german2's own prelude: first mark
// u and y between vowels (they then count as consonants), then, left to right, write ß as "ss"
// and read "ae", "oe" and "ue" as umlauts, except the "ue" of "qu". The "german" stemmer run
// afterwards marks u/y again (no-op on marked letters) and turns the marks back into u and y.
QString german2Prelude(const QString &word)
{
    QString marked = word;
    for (qsizetype i = 1; i + 1 < marked.size(); ++i) {
        const QChar c = marked.at(i);
        if ((c == u'u' || c == u'y') && isGermanVowel(marked.at(i - 1)) &&
            isGermanVowel(marked.at(i + 1)))
            marked[i] = c == u'u' ? u'U' : u'Y';
    }

    QString result;
    result.reserve(marked.size() + 4);
    for (qsizetype i = 0; i < marked.size(); ++i) {
        const QChar c = marked.at(i);
        const QChar next = i + 1 < marked.size() ? marked.at(i + 1) : QChar();
        if (c == u'ß') {
            result += u"ss";
        } else if (c == u'q' && next == u'u') {
            result += u"qu";
            ++i;
        } else if (next == u'e' && (c == u'a' || c == u'o' || c == u'u')) {
            result += c == u'a' ? u'ä' : c == u'o' ? u'ö' : u'ü';
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace

QString Stem(const QString &text)
{
    sb_stemmer *stemmer = threadStemmer();
    if (!stemmer || text.isEmpty())
        return text;
    const QByteArray word = german2Prelude(text).toUtf8();
    const sb_symbol *stem = sb_stemmer_stem(
        stemmer, reinterpret_cast<const sb_symbol *>(word.constData()), int(word.size()));
    if (!stem)
        return text;
    return QString::fromUtf8(reinterpret_cast<const char *>(stem), sb_stemmer_length(stemmer));
}

bool StemContains(const QString &haystack, const QString &needle)
{
    if (haystack.isEmpty() || needle.isEmpty())
        return false;
    // The stemmer only knows lower-case letters (an upper-case "Ä" would stay while "ä" becomes
    // "a"), so both texts are lowered before stemming; the comparison is then case-blind.
    const QString stemmedNeedle = Stem(needle.toLower());
    return !stemmedNeedle.isEmpty() && Stem(haystack.toLower()).contains(stemmedNeedle);
}

} // namespace telquist
