/*
 * Holds the rules that turn a caller's number into a name or into a dialable form. ApplyList
 * matches the number against "pattern=text" lists. AreaCode names the caller by the longest code
 * in the area-code list file, which is parsed into a const index once per file version.
 * StripCountryCode, AlternateNumber and DialableNumber rewrite numbers using the first matching
 * row of the built-in country table and the local country code. That code comes from an override
 * or, once per process, from the system locale through libphonenumber. The small test jobs each
 * run one rule on their Caller and end OK.
 */
#include "identification/number_rules.h"

#include "base/file_version_cache.h"
#include "base/win1252.h"
#include "jobs/job_registry.h"
#include "platform/paths.h"
#include "settings/data_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace telquist {

namespace generated {
// Written at build time by tools/areacodes from libphonenumber's offline geocoder.
extern const unsigned char kAreaCodeList[];
extern const std::size_t kAreaCodeListSize;
} // namespace generated

namespace {

// Used whenever the locale gives no territory or libphonenumber knows no code for the region. It
// is the table's code for Deutschland.
constexpr int kFallbackCountryCode = 49;
// Caps the digits kept after a country code in StripCountryCode and DialableNumber.
constexpr qsizetype kMaxNumberTail = 100;
// An area name longer than this is cut to kCutAreaName characters plus "..", 79 characters in all.
constexpr qsizetype kMaxAreaName = 80;
constexpr qsizetype kCutAreaName = 77;

// Look-ups take the first row whose code begins the number, not the longest such code. So "1809…"
// finds Antigua und Barbuda's "1809" before Kanada's "1", and a code shared by several rows always
// resolves to its first row.
constexpr std::array<CountryCallingCode, 225> kCountryCodes{{
    {u"Ägypten", u"20"},
    {u"Äquatorialguinea", u"240"},
    {u"Äthiopien", u"251"},
    {u"Albanien", u"355"},
    {u"Algerien", u"213"},
    {u"Amerikanisch-Samoa", u"684"},
    {u"Amerikanische Jungferninseln", u"1340"},
    {u"Andorra", u"376"},
    {u"Angola", u"244"},
    {u"Anguilla", u"1264"},
    {u"Antigua und Barbuda", u"1809"},
    {u"Argentinien", u"54"},
    {u"Armenien", u"374"},
    {u"Aruba", u"297"},
    {u"Ascension", u"247"},
    {u"Aserbaidschan", u"994"},
    {u"Australien", u"61"},
    {u"Bahamas", u"1242"},
    {u"Bahrain", u"973"},
    {u"Bangladesch", u"880"},
    {u"Barbados", u"1246"},
    {u"Belgien", u"32"},
    {u"Belize", u"501"},
    {u"Benin", u"229"},
    {u"Bermuda", u"1809"},
    {u"Bhutan", u"975"},
    {u"Bolivien", u"591"},
    {u"Bosnien-Herzegowina", u"387"},
    {u"Botswana", u"267"},
    {u"Brasilien", u"55"},
    {u"Britische Jungferninseln", u"1284"},
    {u"Brunei", u"673"},
    {u"Bulgarien", u"359"},
    {u"Burkina Faso", u"226"},
    {u"Burma", u"95"},
    {u"Burundi", u"257"},
    {u"Caymaninseln", u"345"},
    {u"Chile", u"56"},
    {u"China", u"86"},
    {u"China (Taiwan)", u"886"},
    {u"Cookinseln", u"682"},
    {u"Costa Rica", u"506"},
    {u"Dänemark", u"45"},
    {u"Deutschland", u"49"},
    {u"DR Kongo", u"243"},
    {u"Dominica", u"1767"},
    {u"Dominikanische Republik", u"1809"},
    {u"Dschibuti", u"253"},
    {u"Ecuador", u"593"},
    {u"Elfenbeinküste", u"225"},
    {u"El Salvador", u"503"},
    {u"Eritrea", u"291"},
    {u"Estland", u"372"},
    {u"Färöer", u"298"},
    {u"Falklandinseln", u"500"},
    {u"Fidschi", u"679"},
    {u"Finnland", u"358"},
    {u"Frankreich", u"33"},
    {u"Französisch-Guayana", u"594"},
    {u"Französisch-Polynesien", u"689"},
    {u"Gabun", u"241"},
    {u"Gambia", u"220"},
    {u"Georgien", u"995"},
    {u"Ghana", u"233"},
    {u"Gibraltar", u"350"},
    {u"Grenada", u"1473"},
    {u"Griechenland", u"30"},
    {u"Grönland", u"299"},
    {u"Großbritannien", u"44"},
    {u"Guadeloupe", u"590"},
    {u"Guam", u"1671"},
    {u"Guatemala", u"502"},
    {u"Guinea", u"224"},
    {u"Guinea-Bissau", u"245"},
    {u"Guyana", u"592"},
    {u"Haiti", u"509"},
    {u"Honduras", u"504"},
    {u"Hongkong", u"852"},
    {u"Indien", u"91"},
    {u"Indonesien", u"62"},
    {u"Irak", u"964"},
    {u"Iran", u"98"},
    {u"Irland", u"353"},
    {u"Island", u"354"},
    {u"Isle of Man", u"44"},
    {u"Israel", u"972"},
    {u"Italien", u"39"},
    {u"Jamaika", u"1876"},
    {u"Japan", u"81"},
    {u"Jemen", u"967"},
    {u"Jordanien", u"962"},
    {u"Kambodscha", u"855"},
    {u"Kamerun", u"237"},
    {u"Kanada", u"1"},
    {u"Kanalinseln", u"44"},
    {u"Kap Verde", u"238"},
    {u"Kasachstan", u"7"},
    {u"Katar", u"974"},
    {u"Kenia", u"254"},
    {u"Kirgisistan", u"996"},
    {u"Kiribati", u"686"},
    {u"Kolumbien", u"57"},
    {u"Kongo", u"242"},
    {u"Kongo, Demokratische Republik", u"243"},
    {u"Korea, Nord", u"850"},
    {u"Korea, Süd", u"82"},
    {u"Kroatien", u"385"},
    {u"Kuba", u"53"},
    {u"Kuwait", u"965"},
    {u"Laos", u"856"},
    {u"Lesotho", u"266"},
    {u"Lettland", u"371"},
    {u"Libanon", u"961"},
    {u"Liberia", u"231"},
    {u"Libyen", u"218"},
    {u"Liechtenstein", u"423"},
    {u"Litauen", u"370"},
    {u"Luxemburg", u"352"},
    {u"Macau", u"853"},
    {u"Madagaskar", u"261"},
    {u"Malawi", u"265"},
    {u"Malaysia", u"60"},
    {u"Malediven", u"960"},
    {u"Mali", u"223"},
    {u"Malta", u"356"},
    {u"Marianen", u"670"},
    {u"Marokko", u"212"},
    {u"Marshallinseln", u"692"},
    {u"Martinique", u"596"},
    {u"Mauretanien", u"222"},
    {u"Mauritius", u"230"},
    {u"Mayotte", u"269"},
    {u"Mazedonien", u"389"},
    {u"Mexiko", u"52"},
    {u"Mikronesien", u"691"},
    {u"Moldau", u"373"},
    {u"Monaco", u"33"},
    {u"Mongolei", u"976"},
    {u"Montserrat", u"1664"},
    {u"Mosambik", u"258"},
    {u"Myanmar", u"95"},
    {u"Namibia", u"264"},
    {u"Nauru", u"674"},
    {u"Nepal", u"977"},
    {u"Neukaledonien", u"687"},
    {u"Neuseeland", u"64"},
    {u"Nicaragua", u"505"},
    {u"Niederländische Antillen", u"599"},
    {u"Niederlande", u"31"},
    {u"Niger", u"227"},
    {u"Nigeria", u"234"},
    {u"Nordirland", u"44"},
    {u"Norwegen", u"47"},
    {u"Österreich", u"43"},
    {u"Oman", u"968"},
    {u"Pakistan", u"92"},
    {u"Palau", u"680"},
    {u"Panama", u"507"},
    {u"Papua-Neuguinea", u"675"},
    {u"Paraguay", u"595"},
    {u"Peru", u"51"},
    {u"Philippinen", u"63"},
    {u"Polen", u"48"},
    {u"Portugal", u"351"},
    {u"Puerto Rico", u"1787"},
    {u"Réunion", u"262"},
    {u"Ruanda", u"250"},
    {u"Rumänien", u"40"},
    {u"Russland", u"7"},
    {u"Salomonen", u"677"},
    {u"Sambia", u"260"},
    {u"Samoa", u"685"},
    {u"San Marino", u"378"},
    {u"São Tomé und Príncipe", u"239"},
    {u"Saudi-Arabien", u"966"},
    {u"Schweden", u"46"},
    {u"Schweiz", u"41"},
    {u"Senegal", u"221"},
    {u"Serbien", u"381"},
    {u"Seychellen", u"248"},
    {u"Sierra Leone", u"232"},
    {u"Simbabwe", u"263"},
    {u"Singapur", u"65"},
    {u"Slowakei", u"421"},
    {u"Slowenien", u"386"},
    {u"Somalia", u"252"},
    {u"Spanien", u"34"},
    {u"Sri Lanka", u"94"},
    {u"St. Helena", u"290"},
    {u"St. Kitts und Nevis", u"1869"},
    {u"St. Lucia", u"1758"},
    {u"St. Pierre und Miquelon", u"508"},
    {u"St. Vincent und die Grenadinen", u"1784"},
    {u"Sudan", u"249"},
    {u"Südafrika", u"27"},
    {u"Suriname", u"597"},
    {u"Swasiland", u"268"},
    {u"Syrien", u"963"},
    {u"Tadschikistan", u"992"},
    {u"Taiwan", u"886"},
    {u"Tansania", u"255"},
    {u"Thailand", u"66"},
    {u"Togo", u"228"},
    {u"Tonga", u"676"},
    {u"Trinidad und Tobago", u"1868"},
    {u"Tschad", u"235"},
    {u"Tschechien", u"42"},
    {u"Türkei", u"90"},
    {u"Tunesien", u"216"},
    {u"Turkmenistan", u"993"},
    {u"Turks- und Caicosinseln", u"1809"},
    {u"Uganda", u"256"},
    {u"Ukraine", u"380"},
    {u"Ungarn", u"36"},
    {u"Uruguay", u"598"},
    {u"Usbekistan", u"998"},
    {u"Vanuatu", u"678"},
    {u"Vatikanstadt", u"39"},
    {u"Venezuela", u"58"},
    {u"Vereinigte Arabische Emirate", u"971"},
    {u"Vereinigte Staaten", u"1"},
    {u"Vietnam", u"84"},
    {u"Weißrussland", u"375"},
    {u"Zentralafrikanische Republik", u"236"},
    {u"Zypern", u"357"},
}};

// 0 means: not overridden, ask the locale.
std::atomic<int> g_localCountryCodeOverride{0};

// The static is initialised once, thread-safely, on the first call that reaches it. While an
// override is set this function is not called at all.
int systemCountryCode()
{
    // The locale does not change while the program runs; ask libphonenumber once.
    static const int code = CountryCodeForTerritory(QLocale::system().territory());
    return code;
}

// Only ASCII digits count, so DialableNumber drops every other character, including non-ASCII
// digits.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

/// The first code of the table that `digits` begins with; empty when none does.
QStringView leadingTableCode(QStringView digits)
{
    // Example: for "4930123" no earlier row's code is a prefix, so "49" is returned.
    for (const CountryCallingCode &row : kCountryCodes) {
        const QStringView code(row.code);
        if (digits.startsWith(code))
            return code;
    }
    return {};
}

/// Lines separated by CR LF, LF or a lone CR.
QStringList splitLines(QString text)
{
    // CR LF becomes a single break before lone CRs are converted, so "a\r\nb" gives two lines, not
    // three with an empty one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text.split(u'\n');
}

} // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const CountryCallingCode> CountryCodeTable()
{
    return kCountryCodes;
}

int CountryCodeForTerritory(QLocale::Territory territory)
{
    // AnyTerritory has no region code, so it goes straight to the fallback.
    if (territory == QLocale::AnyTerritory)
        return kFallbackCountryCode;
    const QString region = QLocale::territoryToCode(territory);
    if (region.isEmpty())
        return kFallbackCountryCode;
    // GetCountryCodeForRegion returns 0 for a region it does not know, which also ends in the
    // fallback.
    const int code = i18n::phonenumbers::PhoneNumberUtil::GetInstance()->GetCountryCodeForRegion(
        region.toStdString());
    return code > 0 ? code : kFallbackCountryCode;
}

int LocalCountryCode()
{
    const int overridden = g_localCountryCodeOverride.load();
    return overridden > 0 ? overridden : systemCountryCode();
}

void SetLocalCountryCode(int code)
{
    // Zero or a negative code clears the override and returns to the locale. The atomic lets any
    // thread read the value without a lock.
    g_localCountryCodeOverride.store(code > 0 ? code : 0);
}

bool MatchPattern(QStringView number, QStringView pattern)
{
    // Example: pattern "0301*" matches "03012345". The pattern "0*" is too short for the wildcard
    // and matches only the literal number "0*".
    if (number == pattern)
        return true;
    return pattern.size() > 2 && pattern.endsWith(u'*') && number.startsWith(pattern.chopped(1));
}

namespace {

// The text of a list line as a caller's name: "<br>" (any case) and "%" become CR LF.
QString listName(QString text)
{
    // Example: "Praxis<br>Mitte" and "Praxis%Mitte" both give "Praxis\r\nMitte".
    text.replace(QStringLiteral("<br>"), QStringLiteral("\r\n"), Qt::CaseInsensitive);
    text.replace(u'%', QStringLiteral("\r\n"));
    return text;
}

} // namespace

QSet<QString> ListNames(const QString &listText)
{
    QSet<QString> names;
    for (const QString &line : splitLines(listText)) {
        const qsizetype equals = line.indexOf(u'=');
        // A line needs a pattern before "=" and text after it. simplified() folds the inserted CR
        // LF into a blank, so "Praxis<br>Mitte" enters the set as "Praxis Mitte".
        if (equals > 0 && equals + 1 < line.size())
            names.insert(listName(line.mid(equals + 1)).simplified());
    }
    return names;
}

void ApplyList(const QString &listText, const std::optional<QString> &defaultText,
               TCallerResult &result)
{
    // An already named caller is left alone, and an empty number never matches.
    if (!result.Name.isEmpty() || result.Number.isEmpty())
        return;
    for (const QString &line : splitLines(listText)) {
        const qsizetype equals = line.indexOf(u'=');
        // A line without "=" is a whole pattern with empty text. Such a line, or one of the form
        // "pattern=", names the caller only when defaultText is given.
        const QString pattern = equals < 0 ? line : line.left(equals);
        const QString text = equals < 0 ? QString() : line.mid(equals + 1);
        // A line with an empty pattern, including a blank line, never matches.
        if (pattern.isEmpty() || !MatchPattern(result.Number, pattern))
            continue;
        QString found;
        if (!text.isEmpty())
            found = text;
        else if (defaultText)
            found = *defaultText;
        else
            continue;
        // The first matching line with usable text wins, and later lines are not read.
        result.Name = listName(found);
        result.DisplayText = result.Name;
        result.Identified = true;
        return;
    }
}

namespace {

// The area-code list parsed for look-ups: the places of every code in file order.
struct AreaCodeIndex
{
    // Lines that repeat a code add their place to that code in file order.
    QHash<QString, QStringList> placesByCode;
    // The length of the longest code, which bounds the prefix search in AreaCode.
    qsizetype longestCode = 0;
};

AreaCodeIndex parseAreaCodeList(const QString &text)
{
    AreaCodeIndex index;
    for (const QString &line : splitLines(text)) {
        // Each line is read as "code;place", and any further fields are ignored. split always
        // returns at least one item, so first() exists even for an empty line.
        const QStringList items = line.split(u';');
        const QString &code = items.first();
        // An empty code would begin every number and name every caller.
        if (code.isEmpty() || items.size() < 2 || items.at(1).isEmpty())
            continue;
        index.placesByCode[code].append(items.at(1));
        index.longestCode = std::max(index.longestCode, code.size());
    }
    return index;
}

std::shared_ptr<const AreaCodeIndex> readAreaCodeList(const QString &path, RetryPolicy retry)
{
    // The file's bytes are decoded as Windows-1252.
    const std::unique_ptr<QFile> file = OpenForSequentialReading(path, retry);
    const QString text = fromWindows1252(file->readAll());
    file->close();
    // The index is held as const behind a shared pointer, so the cache and each caller can hold
    // the same parsed copy.
    return std::make_shared<const AreaCodeIndex>(parseAreaCodeList(text));
}

// The list is rewritten at every start and read for every call: it is parsed once per version
// of the file.
std::shared_ptr<const AreaCodeIndex> areaCodeIndex(const QString &path, RetryPolicy retry)
{
    // Entries are keyed by the file's version, so a rewritten file is parsed once more on its next
    // use.
    static FileVersionCache<AreaCodeIndex> cache;
    const std::optional<FileVersion> version = FileVersion::of(path);
    // Whatever is not a plain file takes the reading path, which reports the problem.
    if (!version)
        return readAreaCodeList(path, retry);
    return cache.get({*version}, [&] { return readAreaCodeList(path, retry); });
}

} // namespace

void AreaCode(TCallerResult &result, const QString &dataPath, RetryPolicy retry)
{
    if (!result.Name.isEmpty() || result.Number.isEmpty())
        return;
    // The list is looked for in the data folder. Without the file the caller stays unnamed.
    const QString path = platform::withTrailingSeparator(dataPath) + QStringView(kAreaCodeListFile);
    if (!QFileInfo::exists(path))
        return;
    const std::shared_ptr<const AreaCodeIndex> index = areaCodeIndex(path, retry);

    // Codes overlap (0212 Solingen, 02129 Haan): only the places of the longest code that the
    // number begins with describe it.
    const QStringList *places = nullptr;
    // The search starts at the shorter of the longest code and the number. A four-digit number
    // therefore tries length 4 first, and the first hit while shortening is the longest matching
    // code.
    for (qsizetype length = std::min(index->longestCode, result.Number.size());
         length > 0 && !places; --length) {
        const auto found = index->placesByCode.constFind(result.Number.left(length));
        if (found != index->placesByCode.constEnd())
            places = &found.value();
    }
    if (!places)
        return;

    // Places are joined by blanks after "Ortsnetz ". Once the text passes 80 characters it is cut
    // to 77, ".." is appended and no further places are added.
    QString name = QStringLiteral("Ortsnetz ");
    QStringView separator;
    for (const QString &place : *places) {
        name += separator + place;
        separator = u" ";
        if (name.size() > kMaxAreaName) {
            name = name.left(kCutAreaName) + QStringLiteral("..");
            break;
        }
    }
    result.Name = name;
    result.Identified = true;
}

QString StripCountryCode(const QString &text)
{
    // Example: "+4930123" finds "49" in the table and gives "30123". Text without a leading "+",
    // or with no known code, comes back only trimmed.
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(u'+'))
        return trimmed;
    const QStringView afterPlus = QStringView(trimmed).mid(1);
    const QStringView code = leadingTableCode(afterPlus);
    if (code.isEmpty())
        return trimmed;
    return afterPlus.mid(code.size()).left(kMaxNumberTail).toString();
}

QString AlternateNumber(const QString &number)
{
    // Only a number starting with "+" has an alternate; any other number gives an empty string.
    if (!number.startsWith(u'+'))
        return {};
    const QString local = QString::number(LocalCountryCode());
    // Example with local code 49: "+4930123" becomes "030123" and "+33123" becomes "0033123". The
    // local code is tested as a plain prefix of the digits after "+".
    if (QStringView(number).mid(1).startsWith(local))
        return u'0' + StripCountryCode(number);
    return QStringLiteral("00") + QStringView(number).mid(1);
}

QString DialableNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    QString digits;
    digits.reserve(trimmed.size());
    // Every non-digit is dropped, including "+", blanks and separators. Whether a "+" was present
    // is read from trimmed further down.
    for (QChar c : trimmed) {
        if (isDigit(c))
            digits.append(c);
    }
    const QString local = QString::number(LocalCountryCode());
    // Digits that begin with the local code are taken as a number of this country. With 49, "+49
    // 30 123" becomes "4930123", then "30123", then "030123". A rest that already starts with "0"
    // keeps it, and an empty rest is returned empty.
    if (digits.startsWith(local)) {
        QString rest = digits.mid(local.size(), kMaxNumberTail);
        if (!rest.isEmpty() && !rest.startsWith(u'0'))
            rest.prepend(u'0');
        return rest;
    }
    const QStringView code = leadingTableCode(digits);
    // A leading "+" says the number is international whatever its length; a bare digit run is
    // taken for one only when it is too long for a national number.
    const bool international =
        !digits.isEmpty() && (trimmed.startsWith(u'+') || (digits.size() > 10 && !code.isEmpty()));
    if (!international)
        return digits;
    // Example with local code 49: "+33 1 23" gives digits "33123", code "33" and the result
    // "0033123". Empty input, or a short run without "+", comes back as plain digits.
    return QStringLiteral("00") + digits.left(code.size() + kMaxNumberTail);
}

QByteArray BuiltInAreaCodeList()
{
    // fromRawData does not copy: the array refers to the static generated bytes, which stay valid
    // for the whole run.
    return QByteArray::fromRawData(reinterpret_cast<const char *>(generated::kAreaCodeList),
                                   qsizetype(generated::kAreaCodeListSize));
}

void WriteAreaCodeList(const QString &dataPath)
{
    // The built-in list is written to the file name that AreaCode reads in the data folder.
    WriteResourceFile(BuiltInAreaCodeList(),
                      platform::withTrailingSeparator(dataPath) + QStringView(kAreaCodeListFile));
}

void TCustomCallerTestAPI::Assign(const TCustomDataObj &Source)
{
    TCustomTAPIAPI::Assign(Source);
    // Caller is copied only from another TCustomCallerTestAPI; otherwise only the base fields are
    // taken.
    if (const auto *source = dynamic_cast<const TCustomCallerTestAPI *>(&Source))
        Caller = source->Caller;
}

void TCustomListCallerTestAPI::Assign(const TCustomDataObj &Source)
{
    TCustomCallerTestAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TCustomListCallerTestAPI *>(&Source))
        ListText = source->ListText;
}

void TReadSimpleCallerTestAPI::Execute(TRAClient * /*Client*/)
{
    // An empty DataPath falls back to DataFolder().
    AreaCode(Caller, DataPath().isEmpty() ? DataFolder() : DataPath());
    SetResult(200, {}, {}, {}, false);
}

void TReadSpecialCallerTestAPI::Execute(TRAClient * /*Client*/)
{
    ApplyList(ListText, std::nullopt, Caller);
    SetResult(200, {}, {}, {}, false);
}

void TReadSpamCallerTestAPI::Execute(TRAClient * /*Client*/)
{
    // Spam-list lines without their own text name the caller with kSpamDefaultText.
    ApplyList(ListText, QString::fromUtf16(kSpamDefaultText), Caller);
    SetResult(200, {}, {}, {}, false);
}

void RegisterNumberRuleJobClasses()
{
    // The lambda runs once, on the first call; later calls only read the flag.
    static const bool registered = [] {
        RegisterJobClass<TReadSimpleCallerTestAPI>();
        RegisterJobClass<TReadSpecialCallerTestAPI>();
        RegisterJobClass<TReadSpamCallerTestAPI>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
