/*
 * Turns call data into short plain texts for balloons and into the request that opens a caller's
 * address in the office suite; ShortPlainText cuts both balloon lines.
 */
#include "ui/call_alert.h"

#include "identification/number_rules.h"
#include "ui/html_text.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace telquist {

QString ShortPlainText(const QString &text, int limit)
{
    const QString plain = HtmlToPlain(text).simplified();
    if (plain.size() <= limit)
        return plain;
    // Example with limit 25: a 30-character text keeps its first 23 characters plus "..", 25 in
    // all.
    return plain.left(limit - 2) + u".."_s;
}

TCallBalloon CallBalloon(const QString &caller, const QString &name)
{
    constexpr int kLimit = 25;
    TCallBalloon balloon;
    balloon.Title = ShortPlainText(caller, kLimit);
    balloon.Text = ShortPlainText(name.isEmpty() ? u"Unbekannt"_s : name, kLimit);
    return balloon;
}

QString AdressQueryRequest(const QString &source)
{
    static const QRegularExpression mail(
        u"[_a-zA-Z\\d\\-\\.]+@[_a-zA-Z\\d\\-]+(\\.[_a-zA-Z\\d\\-]+)+"_s);
    static const QRegularExpression phone(u"(\\+\\d *)?(\\(\\d+\\) *)?\\d+(-\\d*)*"_s);
    // The e-mail address wins: the number pattern is tried only when no address is found.
    QString found = mail.match(source).captured();
    if (found.isEmpty())
        found = phone.match(source).captured();
    if (found.isEmpty())
        return {};
    // Neither pattern matches an apostrophe, so `found` cannot end the quoted text early.
    QString condition = u"contains (IX, '"_s + found + u"')"_s;
    if (found.startsWith(u'+')) {
        const QString alternate = AlternateNumber(found);
        if (!alternate.isEmpty())
            condition += u" or contains (IX, '"_s + alternate + u"')"_s;
    }
    return u"filter="_s + condition + u"\r\ngotoadress=1"_s;
}

} // namespace telquist
