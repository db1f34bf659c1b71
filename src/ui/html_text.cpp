/*
 * Converts between plain text, the program's HTML subset and the rich text Qt renders.
 * EscapeAmpersands, RowText and OwnBookRowText prepare outside or phone-book text for row
 * captions: they double ampersands first and then turn angle brackets into entities, and
 * OwnBookRowText keeps a short list of formatting tags. toQtRichText walks program HTML once. It
 * rewrites font tags into spans through tagAttributes and colourValue, tidies image tags, and
 * turns doubled or stray ampersands into &amp; while real entities pass.
 */
#include "ui/html_text.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace telquist {

QString EscapeAmpersands(const QString &text)
{
    // Fast path: without any ampersand the text comes back unchanged.
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'&') {
            out += text.at(i);
            continue;
        }
        out += u"&&"_s;
        // After an "&amp" the three letters are skipped, so "A&ampB" gives "A&&B", just as "A&B"
        // gives "A&&B".
        if (QStringView(text).mid(i + 1, 3).compare(u"amp"_s, Qt::CaseInsensitive) == 0)
            i += 3;
    }
    return out;
}

namespace {

// "<" and ">" of a text that has had its ampersands doubled, as entities.
void appendAngles(QString &out, QStringView text)
{
    for (const QChar c : text) {
        if (c == u'<')
            out += u"&lt;"_s;
        else if (c == u'>')
            out += u"&gt;"_s;
        else
            out += c;
    }
}

} // namespace

QString RowText(const QString &text)
{
    const QString doubled = EscapeAmpersands(text);
    if (!doubled.contains(u'<') && !doubled.contains(u'>'))
        return doubled;
    QString out;
    out.reserve(doubled.size() + 16);
    appendAngles(out, doubled);
    return out;
}

QString OwnBookRowText(const QString &text)
{
    // Matches the opening or closing form of b, i, u, br or font, with optional attributes that
    // hold no angle bracket; any other tag has its brackets escaped.
    static const QRegularExpression kept(u"<(/?)(b|i|u|br|font)(\\s[^<>]*)?>"_s,
                                         QRegularExpression::CaseInsensitiveOption);
    const QString doubled = EscapeAmpersands(text);
    QString out;
    out.reserve(doubled.size() + 16);
    qsizetype from = 0;
    auto tags = kept.globalMatch(doubled);
    while (tags.hasNext()) {
        const auto tag = tags.next();
        // Text between kept tags gets its brackets escaped, so "<b>Max</b> <x>" becomes
        // "<b>Max</b> &lt;x&gt;".
        appendAngles(out, QStringView(doubled).mid(from, tag.capturedStart() - from));
        out += tag.captured();
        from = tag.capturedEnd();
    }
    appendAngles(out, QStringView(doubled).mid(from));
    return out;
}

QString CleanCaption(const QString &caption)
{
    // Only the CR LF pair becomes a blank; a lone CR stays unless trimming removes it at either
    // end.
    if (!caption.contains(u'\r') && !caption.contains(QChar(0xAC)))
        return caption.trimmed();
    QString text = caption;
    text.replace(u"\r\n"_s, u" "_s);
    text.replace(QChar(0xAC), u' ');
    return text.trimmed();
}

QString EscapeHtmlText(const QString &text)
{
    return text.toHtmlEscaped();
}

namespace {

struct NamedColour
{
    const char16_t *name;
    const char16_t *hex;
};

// The cl-names of the program's colour family with their RGB values.
constexpr NamedColour kColours[] = {
    {u"clblack", u"#000000"},  {u"clmaroon", u"#800000"},    {u"clgreen", u"#008000"},
    {u"clolive", u"#808000"},  {u"clnavy", u"#000080"},      {u"clpurple", u"#800080"},
    {u"clteal", u"#008080"},   {u"clgray", u"#808080"},      {u"clgrey", u"#808080"},
    {u"clsilver", u"#C0C0C0"}, {u"clred", u"#FF0000"},       {u"cllime", u"#00FF00"},
    {u"clyellow", u"#FFFF00"}, {u"clblue", u"#0000FF"},      {u"clfuchsia", u"#FF00FF"},
    {u"claqua", u"#00FFFF"},   {u"clwhite", u"#FFFFFF"},     {u"clskyblue", u"#A6CAF0"},
    {u"clcream", u"#FFFBF0"},  {u"clmoneygreen", u"#C0DCC0"}};

QString colourValue(QString value)
{
    value = value.trimmed();
    // Any value starting with "cl" is looked up in the table only, case-blind: "clRed" gives
    // "#FF0000", and an unknown cl-name gives an empty string that fontTag drops.
    if (value.startsWith(u"cl"_s, Qt::CaseInsensitive)) {
        for (const auto &colour : kColours) {
            if (value.compare(QStringView(colour.name), Qt::CaseInsensitive) == 0)
                return QString::fromUtf16(colour.hex);
        }
        return {};
    }
    static const QRegularExpression hex(u"^#[0-9A-Fa-f]{6}$"_s);
    // "#ff8000" becomes "#FF8000"; shorter or longer hex forms fail here and also fail the word
    // test below, so they are dropped.
    if (hex.match(value).hasMatch())
        return value.toUpper();
    // Plain colour names ("red") are understood by Qt itself; anything else could break the
    // style attribute and is dropped.
    static const QRegularExpression word(u"^[A-Za-z]{3,20}$"_s);
    return word.match(value).hasMatch() ? value.toLower() : QString();
}

// Attributes of a tag body: name="value", name='value', name=value; stray quotes and bare
// words (the `<font"` and `… font>` forms) are skipped.
QHash<QString, QString> tagAttributes(QStringView body)
{
    static const QRegularExpression attribute(
        uR"RX(([A-Za-z][\w-]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))RX"_s);
    QHash<QString, QString> attributes;
    auto it = attribute.globalMatch(body);
    while (it.hasNext()) {
        const auto m = it.next();
        // Only one of the three value groups takes part in a match: group 2 for double quotes, 3
        // for single quotes, 4 for bare values.
        QString value = m.captured(2);
        if (m.capturedStart(3) >= 0)
            value = m.captured(3);
        else if (m.capturedStart(4) >= 0)
            value = m.captured(4);
        const QString name = m.captured(1).toLower();
        // The first occurrence of a name wins; later duplicates are ignored.
        if (!attributes.contains(name))
            attributes.insert(name, value);
    }
    return attributes;
}

QString fontTag(QStringView body)
{
    const auto attributes = tagAttributes(body);
    QStringList styles;
    const QString colour = colourValue(attributes.value(u"color"_s));
    if (!colour.isEmpty())
        styles << u"color:"_s + colour;
    const QString background = colourValue(attributes.value(u"bgcolor"_s));
    if (!background.isEmpty())
        styles << u"background-color:"_s + background;
    const QString face = attributes.value(u"face"_s);
    static const QRegularExpression safeFace(u"^[\\w ,-]{1,60}$"_s);
    if (!face.isEmpty() && safeFace.match(face).hasMatch())
        styles << u"font-family:"_s + face;
    // An empty span still pairs with the </span> that every </font> becomes, so the markup stays
    // balanced.
    if (styles.isEmpty())
        return u"<span>"_s;
    return u"<span style=\""_s + styles.join(u';') + u"\">"_s;
}

QString imageTag(QStringView body)
{
    const auto attributes = tagAttributes(body);
    // The source is HTML-escaped so that a quote in it cannot end the attribute.
    const QString source = attributes.value(u"src"_s).toHtmlEscaped();
    QString tag = u"<img src=\""_s + source + u'"';
    const QString align = attributes.value(u"align"_s).toLower();
    if (align == u"top"_s || align == u"middle"_s || align == u"bottom"_s)
        tag += u" align=\""_s + align + u'"';
    for (const auto &size : {u"width"_s, u"height"_s}) {
        bool ok = false;
        const int value = attributes.value(size).toInt(&ok);
        // Width and height are kept only as whole numbers from 1 to 1999; anything else is left
        // out.
        if (ok && value > 0 && value < 2000)
            tag += u' ' + size + u"=\""_s + QString::number(value) + u'"';
    }
    return tag + u'>';
}

// The tag name of a tag body: the letters right after "<" (and "/").
QString tagName(QStringView body)
{
    qsizetype i = body.startsWith(u'/') ? 1 : 0;
    const qsizetype start = i;
    while (i < body.size() && body.at(i).isLetterOrNumber())
        ++i;
    // For the highlight form `font"` the scan stops at the quote and gives "font"; for "!--" it
    // gives an empty name, so comments pass unchanged.
    return body.mid(start, i - start).toString().toLower();
}

bool startsEntity(QStringView text)
{
    // "&name;" or "&#123;" or "&#x1F;"
    static const QRegularExpression entity(
        u"^&(?:[A-Za-z][A-Za-z0-9]{1,31}|#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6});"_s);
    // Only the first 40 characters are tested, enough for the longest form the pattern allows (34
    // characters).
    return entity.match(text.left(40).toString()).hasMatch();
}

} // namespace

QString toQtRichText(const QString &programHtml)
{
    QString out;
    out.reserve(programHtml.size() + 64);
    const QStringView text(programHtml);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'<') {
            const qsizetype close = text.indexOf(u'>', i + 1);
            // A "<" counts as a tag only when a letter, "/" or "!" follows and a ">" comes later;
            // "a < b" becomes "a &lt; b".
            const bool isTag =
                close > 0 && i + 1 < text.size() &&
                (text.at(i + 1).isLetter() || text.at(i + 1) == u'/' || text.at(i + 1) == u'!');
            if (!isTag) {
                out += u"&lt;"_s;
                ++i;
                continue;
            }
            const QStringView body = text.mid(i + 1, close - i - 1);
            const QString name = tagName(body);
            const bool closing = body.startsWith(u'/');
            // body.mid(4) skips "font" so that only the attributes reach tagAttributes; the
            // closing form needs none. Other tags are copied up to the first ">".
            if (name == u"font"_s)
                out += closing ? u"</span>"_s : fontTag(body.mid(4));
            else if (name == u"img"_s && !closing)
                out += imageTag(body.mid(3));
            else
                out += text.mid(i, close - i + 1);
            i = close + 1;
            continue;
        }
        if (c == u'&') {
            // "&&" is one ampersand shown, as labels and rows write it.
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                out += u"&amp;"_s;
                i += 2;
                continue;
            }
            // A real entity such as "&lt;" or "&#228;" passes as it is; a lone "&" as in "A & B"
            // becomes "&amp;".
            if (startsEntity(text.mid(i))) {
                out += c;
                ++i;
                continue;
            }
            out += u"&amp;"_s;
            ++i;
            continue;
        }
        if (c == u'>') {
            out += u"&gt;"_s;
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace telquist
