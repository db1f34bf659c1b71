/*
 * Turns a phone number into a caller name through a configured web page. ReverseLookupAddress
 * fills the number into the address template and percent-escapes it, and ReverseLookup sends the
 * GET through the job's client and records the outcome in the job. ReverseLookupName then cuts the
 * name out of the page text and cleans it. Page bytes become text through decodeMixed, which keeps
 * valid UTF-8 sequences and reads every other byte as Windows-1252, so UTF-8, Windows-1252 and
 * mixed pages all read. The clean-up runs in a fixed order: wildcard line removal, literal
 * removal, escape decoding, markup removal, blank collapsing, entities.
 */
#include "identification/reverse_lookup.h"

#include "base/win1252.h"
#include "jobs/job_registry.h"
#include "net/ra_client.h"

#include <QRegularExpression>

#include <array>
#include <cstring>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

const QString kCrLf = u"\r\n"_s;

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Expects a character isHex accepted; any other character falls into the upper-case branch.
int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return c.unicode() - u'A' + 10;
}

// The length of a complete UTF-8 sequence starting at `at` (2 to 4), or 0.
int utf8SequenceAt(QByteArrayView bytes, qsizetype at)
{
    const auto lead = static_cast<unsigned char>(bytes.at(at));
    int length = 0;
    char32_t code = 0;
    // Lead bytes 0xC0 and 0xC1 can only begin overlong two-byte forms, so they are refused here;
    // the check after decoding covers only three- and four-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes counts as no sequence, so its bytes are read one
    // by one as Windows-1252.
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes.at(at + i));
        if ((next & 0xC0) != 0x80)
            return 0;
        // For E2 82 AC: 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC,
        // length 3.
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Bytes → text: UTF-8 sequences decoded, every other byte as its Windows-1252 character.
QString decodeMixed(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        if (byte >= 0x80) {
            // A high byte that starts no complete sequence, such as a lone 0xE4 in a Windows-1252
            // page, falls through and becomes one character.
            if (const int length = utf8SequenceAt(bytes, i)) {
                text += QString::fromUtf8(bytes.sliced(i, length));
                i += length;
                continue;
            }
        }
        text += QChar(windows1252ToUnicode(byte));
        ++i;
    }
    return text;
}

// Whole-line match: "*" any run of characters, "?" one character, letters without case.
bool wildcardMatch(QStringView text, QStringView pattern)
{
    // Backtracks only to the most recent "*", which is enough for whole-text matching: "a*c"
    // against "abxc" lets the star take "b", fails on "x", then takes "bx".
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starP = -1;
    qsizetype starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() &&
            (pattern.at(p) == u'?' ||
             (pattern.at(p) != u'*' &&
              QStringView(pattern.sliced(p, 1)).compare(text.sliced(t, 1), Qt::CaseInsensitive) ==
                  0))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern.at(p) == u'*') {
            // The star first matches nothing; starT records where its match began.
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // After a mismatch the last star takes one more text character and matching resumes
            // just after the star.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest; an empty text therefore matches only a pattern of stars
    // or an empty pattern.
    while (p < pattern.size() && pattern.at(p) == u'*')
        ++p;
    return p == pattern.size();
}

// Only the plain blank is collapsed; tabs and line breaks stay as they are.
QString collapseBlanks(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u' ' && out.endsWith(u' '))
            continue;
        out += c;
    }
    return out;
}

// Deletes every "<" … ">" pair with what lies between; an unclosed "<" stays.
QString removeTags(QString text)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'<', from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        text.remove(open, close - open + 1);
        // The next search starts at the same position, because the removal moved the following
        // text there: "a<b>c<i>d" becomes "acd".
        from = open;
    }
    return text;
}

// "%uXXXX" is that UTF-16 unit, "%XX" that byte. A run of escaped bytes that forms UTF-8 is
// decoded as such, other bytes as Windows-1252. A "%" without a valid escape stays as it is:
// "100% Service" is a name, not an escape.
QString decodeEscapes(const QString &text)
{
    QString out;
    out.reserve(text.size());
    QByteArray bytes;
    // Escaped bytes are gathered until a non-byte character arrives, so "%C3%A4" is decoded as one
    // two-byte UTF-8 sequence and not as two Windows-1252 characters.
    auto flush = [&] {
        if (!bytes.isEmpty())
            out += decodeMixed(bytes);
        bytes.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i) == u'%') {
            // "%u" is tested first; the length check makes sure all four hex digits exist before
            // they are read.
            if (i + 5 < text.size() && (text.at(i + 1) == u'u' || text.at(i + 1) == u'U') &&
                isHex(text.at(i + 2)) && isHex(text.at(i + 3)) && isHex(text.at(i + 4)) &&
                isHex(text.at(i + 5))) {
                flush();
                out += QChar(char16_t((hexValue(text.at(i + 2)) << 12) |
                                      (hexValue(text.at(i + 3)) << 8) |
                                      (hexValue(text.at(i + 4)) << 4) | hexValue(text.at(i + 5))));
                i += 6;
                continue;
            }
            if (i + 2 < text.size() && isHex(text.at(i + 1)) && isHex(text.at(i + 2))) {
                bytes.append(char((hexValue(text.at(i + 1)) << 4) | hexValue(text.at(i + 2))));
                i += 3;
                continue;
            }
        }
        flush();
        out += text.at(i);
        ++i;
    }
    flush();
    return out;
}

// The entity name without "&" and ";", with the character it stands for.
struct Entity
{
    QStringView name;
    char16_t character;
};

// The HTML 4 names of the Latin-1 characters 161 to 255, in code order.
constexpr std::array<QStringView, 95> kLatin1Entities = {
    u"iexcl",  u"cent",   u"pound",  u"curren", u"yen",    u"brvbar", u"sect",   u"uml",
    u"copy",   u"ordf",   u"laquo",  u"not",    u"shy",    u"reg",    u"macr",   u"deg",
    u"plusmn", u"sup2",   u"sup3",   u"acute",  u"micro",  u"para",   u"middot", u"cedil",
    u"sup1",   u"ordm",   u"raquo",  u"frac14", u"frac12", u"frac34", u"iquest", u"Agrave",
    u"Aacute", u"Acirc",  u"Atilde", u"Auml",   u"Aring",  u"AElig",  u"Ccedil", u"Egrave",
    u"Eacute", u"Ecirc",  u"Euml",   u"Igrave", u"Iacute", u"Icirc",  u"Iuml",   u"ETH",
    u"Ntilde", u"Ograve", u"Oacute", u"Ocirc",  u"Otilde", u"Ouml",   u"times",  u"Oslash",
    u"Ugrave", u"Uacute", u"Ucirc",  u"Uuml",   u"Yacute", u"THORN",  u"szlig",  u"agrave",
    u"aacute", u"acirc",  u"atilde", u"auml",   u"aring",  u"aelig",  u"ccedil", u"egrave",
    u"eacute", u"ecirc",  u"euml",   u"igrave", u"iacute", u"icirc",  u"iuml",   u"eth",
    u"ntilde", u"ograve", u"oacute", u"ocirc",  u"otilde", u"ouml",   u"divide", u"oslash",
    u"ugrave", u"uacute", u"ucirc",  u"uuml",   u"yacute", u"thorn",  u"yuml",
};

QList<Entity> entities()
{
    QList<Entity> list = {
        {u"rdquo", windows1252ToUnicode(148)}, {u"ldquo", windows1252ToUnicode(147)},
        {u"lsquo", windows1252ToUnicode(145)}, {u"permil", windows1252ToUnicode(137)},
        {u"euro", windows1252ToUnicode(128)},  {u"oelig", windows1252ToUnicode(156)},
        {u"Yuml", windows1252ToUnicode(159)},
    };
    // Entry i is character 161 + i, so "iexcl" is 161 and "yuml" is 255.
    for (std::size_t i = 0; i < kLatin1Entities.size(); ++i)
        list.append({kLatin1Entities.at(i), char16_t(161 + i)});
    return list;
}

QString replaceEntities(QString text)
{
    static const QList<Entity> table = entities();
    for (const Entity &entity : table) {
        const QString bare = u'&' + entity.name.toString();
        const QChar character(entity.character);
        // The form with ";" goes first so its semicolon is consumed; the bare form then catches
        // pages that omit it. QString::replace compares case-sensitively here, so "Auml" and
        // "auml" stay distinct.
        text.replace(bare + u';', character);
        text.replace(bare, character);
    }
    return text;
}

} // namespace

QString PageText(const QByteArray &page)
{
    return decodeMixed(page);
}

QByteArray ReverseLookupAddress(const QString &lookupUrl, const QString &number)
{
    QString address = lookupUrl;
    address.replace(u"[Number]"_s, number, Qt::CaseInsensitive);
    const QByteArray utf8 = address.toUtf8();
    // "%" is in the list, so an escape already written in the template is escaped again: "%20"
    // becomes "%2520".
    static constexpr char kEscaped[] = "\"`%<>[\\]^_{|}~";
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes up to 32 are tested first, so a zero byte never reaches strchr, which would
        // otherwise find the string's terminator.
        if (byte <= 32 || byte >= 127 || std::strchr(kEscaped, c) != nullptr) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

QString ReverseLookupName(const QString &page, const TInetCallerSetup &setup)
{
    QString text = page;
    // CR LF is removed before the marker search, so a marker written across a line break in the
    // page still matches.
    text.remove(kCrLf);

    // Cut out the name.
    QString name;
    // An empty marker would match at position 0, so an unset start or end marker yields no name at
    // all.
    const qsizetype start = setup.RangeStart.isEmpty() ? -1 : text.indexOf(setup.RangeStart);
    if (start >= 0) {
        const qsizetype from = start + setup.RangeStart.size();
        const qsizetype end = setup.RangeEnd.isEmpty() ? -1 : text.indexOf(setup.RangeEnd, from);
        if (end >= 0)
            name = text.mid(from, end - from);
    }

    // Lines that match a wildcard entry of the remove list go.
    name.replace(u'\t', kCrLf);
    static const QRegularExpression lineBreak(u"\r\n|\r|\n"_s);
    QStringList lines = name.split(lineBreak);
    // Drops the empty piece after a final break, which the rebuild below would otherwise turn into
    // an extra CR LF.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        for (const QString &pattern : setup.RemoveList) {
            // Only entries containing "*" act as whole-line patterns, compared without case; the
            // other entries are removed as substrings further down.
            if (pattern.contains(u'*') && wildcardMatch(line, pattern)) {
                line.clear();
                break;
            }
        }
    }
    name.clear();
    for (const QString &line : std::as_const(lines))
        name += line + kCrLf;
    name = collapseBlanks(name);

    // Once the wildcard step is done, the line breaks that served it are dropped, joining the
    // lines without a separator.
    name.remove(kCrLf);
    name.remove(u'\t');
    for (const QString &entry : setup.RemoveList) {
        if (!entry.isEmpty())
            name.remove(entry, Qt::CaseInsensitive);
    }

    // Escapes are decoded before the markup goes, so that "%3Cb%3E" from a page cannot become
    // a tag after the clean-up.
    name = decodeEscapes(name);

    // HTML clean-up.
    name.replace(u"\r\n\r\n"_s, kCrLf);
    for (const QString &tag : {u"<br>"_s, u"<b>"_s, u"</b>"_s, u"&quot;"_s, u"&lt;"_s})
        name.remove(tag);
    name.replace(u"&amp;"_s, u"&"_s);
    name.replace(u"&nbsp;"_s, u" "_s);
    name = removeTags(name).trimmed();

    name = collapseBlanks(name);
    name.replace(u"\r\n\r\n"_s, kCrLf);
    name = name.trimmed();
    name.replace(QChar(172), u' ');
    name.replace(kCrLf, u" "_s);
    name = collapseBlanks(name);

    return replaceEntities(name);
}

void ReverseLookup(TCustomDataObj &job, TRAClient &client, const TInetCallerSetup &setup,
                   TCallerResult &caller, const TRequestLimits &limits)
{
    if (!caller.Name.isEmpty() || caller.Number.isEmpty() || setup.LookupURL.isEmpty())
        return;
    TMessageData &request = client.request();
    // The client's request and headers are cleared because the client may carry a previous
    // request's settings.
    request.clear();
    client.headers().clear();
    request.setText(msgkey::Url,
                    QString::fromLatin1(ReverseLookupAddress(setup.LookupURL, caller.Number)));
    request.setText(msgkey::Accept, u"text/html,application/xhtml+xml,application/xml"_s);
    request.setText(msgkey::ContentType, u"application/html"_s);
    client.setSpecialFlags(0x80000);
    client.setLimits(limits);
    client.Send(u"get"_s);
    // The outcome is judged against the job's AcceptedCodes; the response body goes in as UTF-8
    // while PageText below uses the mixed decoding.
    job.SetResult(client.Status(), job.AcceptedCodes, QString::fromUtf8(client.ResponseData()),
                  client.ErrorMessage(), false);
    // Set before the OK check, so a failed or rejected page can still be shown by the test dialog.
    caller.PageText = PageText(client.ResponseData());
    if (!job.Outcome.OK)
        return;
    QString page = caller.PageText;
    // Removing CR LF lets the bad text match across line breaks in the page.
    page.remove(kCrLf);
    if (!setup.BadText.isEmpty() && page.contains(setup.BadText))
        return;
    const QString name = ReverseLookupName(page, setup);
    // A page without the markers is no answer, so the area-code list still gets its turn.
    if (name.trimmed().isEmpty())
        return;
    caller.Name = name;
    caller.DisplayText = name;
    caller.Identified = true;
}

void TInetCallerTestAPI::Execute(TRAClient *Client)
{
    // Clearing Name is needed: ReverseLookup returns at once for a caller that already has a name,
    // so a repeated test would otherwise fetch nothing.
    Caller.Name.clear();
    Caller.DisplayText.clear();
    Caller.PageText.clear();
    Caller.Identified = false;
    if (Client) {
        ReverseLookup(*this, *Client, InetSetup, Caller, LookupLimits);
    } else {
        // Without a client from the runner, a local one serves this single request.
        TRAClient client;
        ReverseLookup(*this, client, InetSetup, Caller, LookupLimits);
    }
}

void RegisterReverseLookupJobClasses()
{
    // A function-local static is initialized exactly once even when several threads call at the
    // same time, so the class is registered once per process.
    static const bool registered = [] {
        RegisterJobClass<TInetCallerTestAPI>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
