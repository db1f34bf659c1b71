/*
 * Turns oFono's D-Bus property maps for modems and calls into line names and numbers, reading only
 * the maps passed in. Service texts go through cleanText, which strips control and format
 * characters and bounds the length; numbers must match isNumberText within 64 characters, else
 * they come out empty.
 */
#include "platform/ofono_rules.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace telquist::platform::ofono {

namespace {

constexpr qsizetype kMaxName = 200;
constexpr qsizetype kMaxNumber = 64;

QString cleanText(const QString &text, qsizetype limit)
{
    QString clean;
    for (const QChar c : text) {
        if (!c.isNonCharacter() && c.category() != QChar::Other_Control &&
            c.category() != QChar::Other_Format)
            clean += c;
    }
    // Trimmed again after the cut, since a cut at the limit can end on a blank.
    return clean.trimmed().left(limit).trimmed();
}

// A number as networks send it: digits, "+", "*", "#", blanks and a few separators.
bool isNumberText(const QString &text)
{
    static const QRegularExpression number(u"^[0-9+*#pPwW ()./-]+$"_s);
    return number.match(text).hasMatch();
}

} // namespace

QString lineName(const QString &path, const QVariantMap &modem)
{
    const QString name = cleanText(modem.value(u"Name"_s).toString(), kMaxName);
    if (!name.isEmpty())
        return name;
    const QStringList parts{cleanText(modem.value(u"Manufacturer"_s).toString(), kMaxName),
                            cleanText(modem.value(u"Model"_s).toString(), kMaxName)};
    // A part may be empty: Manufacturer "Nokia" and no Model join to "Nokia ", which the clean
    // trims to "Nokia"; both empty give an empty text and the path is used.
    const QString both = cleanText(parts.join(u' '), kMaxName);
    if (!both.isEmpty())
        return both;
    return cleanText(path, kMaxName);
}

QList<std::pair<QString, QString>> lines(const QList<Modem> &modems)
{
    QList<std::pair<QString, QString>> found;
    QHash<QString, int> uses;
    for (const auto &[path, properties] : modems) {
        if (!isLine(properties))
            continue;
        found.append({path, lineName(path, properties)});
        ++uses[found.last().second];
    }
    // Names are counted over all lines first, so two "X" lines at /a and /b become "X (/a)" and "X
    // (/b)"; a name that already is its path stays as it is.
    for (auto &[path, name] : found) {
        if (uses.value(name) > 1 && name != path)
            name += u" ("_s + path + u')';
    }
    return found;
}

bool isLine(const QVariantMap &modem)
{
    if (!modem.value(u"Powered"_s).toBool())
        return true;
    return modem.value(u"Interfaces"_s).toStringList().contains(u"org.ofono.VoiceCallManager"_s);
}

QString callerNumber(const QVariantMap &call)
{
    const QString number = call.value(u"LineIdentification"_s).toString().trimmed();
    // An empty or "withheld" text fails the pattern, which needs at least one allowed character,
    // so it yields empty.
    if (number.size() > kMaxNumber || !isNumberText(number))
        return {};
    return number;
}

QString callerName(const QVariantMap &call)
{
    const QString name = cleanText(call.value(u"Name"_s).toString(), kMaxName);
    return name.isEmpty() ? u"NoDisplayData"_s : name;
}

QString calledNumber(const QVariantMap &call, const QString &ownNumber)
{
    const QString line = call.value(u"IncomingLine"_s).toString().trimmed();
    if (!line.isEmpty() && line.size() <= kMaxNumber && isNumberText(line))
        return line;
    if (ownNumber.size() <= kMaxNumber && isNumberText(ownNumber))
        return ownNumber;
    return {};
}

} // namespace telquist::platform::ofono
