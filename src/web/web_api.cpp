/*
 * Builds the phone web page: fills a page template with the current number and the recent calls,
 * then writes the page, its support files and a CSV of the calls into the data folder's DocRoot.
 * TWebAPI::Execute runs WritePage, which refreshes the template folder from the program's
 * resources through ensureTemplate, renders with RenderPage and writes every file through
 * writeWhole; any exception becomes a 500 outcome. Caller-supplied text reaches the page only
 * through EscapeHtml, SafeMarkup or TelNumber. TFastWebAPI first sets Information from its preset
 * or from an address lookup.
 */
#include "web/web_api.h"

#include "base/date_time.h"
#include "base/error.h"
#include "identification/adress_found.h"
#include "jobs/job_registry.h"
#include "settings/data_folder.h"
#include "web/http_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <cmath>

using namespace Qt::StringLiterals;

// Kept outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initWebResources()
{
    Q_INIT_RESOURCE(web);
}

namespace telquist {

namespace {

const QString kNoInformation = u"Keine weiteren Informationen"_s;
const QString kTemplateFolder = u"web.template/"_s;
const QString kDocRoot = u"DocRoot/"_s;

// The files of the template folder, written from the program's resources.
const char16_t *const kTemplateFiles[] = {u"phone.png",   u"template.html", u"w3.css",
                                          u"favicon.ico", u"dude3.png",     u"clock.png"};

// Positions in the page, so replaceSection can swap out the whole span including both markers.
struct Section
{
    qsizetype begin = -1; // position of the begin marker
    qsizetype end = -1;   // position just after the end marker
    QString inner;
};

// The text between `begin` and `end` (markers matched with regard to case); none when either
// marker is missing.
std::optional<Section> findSection(const QString &page, const QString &begin, const QString &end)
{
    // Example: page "a[B]x[E]b" with markers "[B]" and "[E]" gives begin 1, end 8 and inner "x".
    // Only the first begin marker counts, and the end is searched after it.
    const qsizetype from = page.indexOf(begin);
    if (from < 0)
        return std::nullopt;
    const qsizetype to = page.indexOf(end, from + begin.size());
    if (to < 0)
        return std::nullopt;
    Section section;
    section.begin = from;
    section.end = to + end.size();
    section.inner = page.mid(from + begin.size(), to - from - begin.size());
    return section;
}

void replaceSection(QString &page, const QString &begin, const QString &end,
                    const std::function<QString(const QString &inner)> &fill)
{
    // Only the first matching section is replaced; a missing marker leaves the page unchanged.
    if (const auto section = findSection(page, begin, end))
        page.replace(section->begin, section->end - section->begin, fill(section->inner));
}

// Fills "[Number]" of a block: inside "tel:" links only dialable characters, elsewhere the
// number as text.
QString withNumber(QString block, const QString &number)
{
    // Runs first: the link gets only dialable characters, while the general replacement below
    // would put the escaped text there.
    block.replace(u"tel:[Number]"_s, u"tel:"_s + TelNumber(number));
    block.replace(u"[Number]"_s, EscapeHtml(number));
    return block;
}

bool allowedAttributeValue(const QString &value)
{
    // Example: "#ff0000" and "Arial, 2" pass; "red;x" and an empty value do not.
    static const QRegularExpression plain(u"^[#A-Za-z0-9 ,.\\-]{1,40}$"_s);
    return plain.match(value).hasMatch();
}

// A tag users may write in their own names, rebuilt from its parts; empty when not allowed.
QString allowedTag(const QString &tag)
{
    // \b keeps names such as "bold" from matching "b". A closing br becomes a plain "<br>".
    static const QRegularExpression shape(u"^(/?)\\s*(b|i|u|br|font)\\b([^<>]*?)/?\\s*$"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = shape.match(tag);
    if (!match.hasMatch())
        return {};
    const bool closing = !match.captured(1).isEmpty();
    const QString name = match.captured(2).toLower();
    if (closing)
        return name == u"br" ? u"<br>"_s : u"</"_s + name + u">"_s;
    if (name != u"font")
        return u"<"_s + name + u">"_s;
    // Double-quoted, single-quoted or bare values; only color, size and face survive, rewritten in
    // double quotes. Example: `font color=red onclick=x` becomes `<font color="red">`.
    static const QRegularExpression attribute(
        u"([A-Za-z]+)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'=<>`]+))"_s);
    QString rebuilt = u"<font"_s;
    auto it = attribute.globalMatch(match.captured(3));
    while (it.hasNext()) {
        const QRegularExpressionMatch a = it.next();
        const QString key = a.captured(1).toLower();
        // Only one of the three alternatives captures, so the concatenation is that value.
        const QString value = a.captured(2) + a.captured(3) + a.captured(4);
        if ((key == u"color" || key == u"size" || key == u"face") && allowedAttributeValue(value))
            rebuilt += u" "_s + key + u"=\""_s + value + u"\""_s;
    }
    return rebuilt + u">"_s;
}

QString fileVersion()
{
#ifdef TELQUIST_VERSION
    return QStringLiteral(TELQUIST_VERSION);
#else
    return u"0"_s;
#endif
}

QByteArray readResource(const QString &name)
{
    initWebResources();
    QFile file(u":/web/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"Die Vorlage %1 fehlt im Programm."_s.arg(name));
    return file.readAll();
}

// QSaveFile commits the whole file at once, so readers see the old or the new content. Example:
// attempts 100 and waitMs 100 wait up to 99 × 100 ms before the error.
void writeWhole(const QString &path, const QByteArray &bytes, int attempts, int waitMs)
{
    for (int attempt = 1;; ++attempt) {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
            return;
        if (attempt >= attempts)
            throw Error(u"Die Datei %1 kann nicht geschrieben werden: %2"_s.arg(
                QDir::toNativeSeparators(path), file.errorString()));
        QThread::msleep(waitMs);
    }
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"Die Datei %1 kann nicht gelesen werden: %2"_s.arg(
            QDir::toNativeSeparators(path), file.errorString()));
    return file.readAll();
}

void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw Error(
            u"Der Ordner %1 kann nicht angelegt werden."_s.arg(QDir::toNativeSeparators(path)));
}

// The trimmed page template of the data folder, refreshed from the resources when the program's
// version changed or the template is missing or empty.
QString ensureTemplate(const QString &dataPath)
{
    const QString folder = dataPath + kTemplateFolder;
    makeFolder(folder);
    const QString versionFile = folder + u"Version.txt"_s;
    QFile stored(versionFile);
    const QString storedVersion = stored.open(QIODevice::ReadOnly)
                                      ? QString::fromUtf8(stored.readAll()).trimmed()
                                      : QString();
    stored.close();
    const bool sameVersion = storedVersion == WebTemplateVersion();
    if (!sameVersion)
        writeWhole(versionFile, WebTemplateVersion().toUtf8(), 1, 0);
    const QString templatePath = folder + u"template.html"_s;
    QFile existing(templatePath);
    // A different version, or a template that cannot be read or is blank, rewrites every template
    // file.
    if (sameVersion && existing.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(existing.readAll()).trimmed();
        if (!text.isEmpty())
            return text;
    }
    for (const char16_t *name : kTemplateFiles) {
        const QString file = QString::fromUtf16(name);
        writeWhole(folder + file, readResource(file), 1, 0);
    }
    return QString::fromUtf8(readWhole(templatePath)).trimmed();
}

} // namespace

// Fields split at the character 8 are number, information, date and own; missing fields are empty.
// The date uses German number format, so "45000,5" parses; an unparsable or non-finite date gives
// 0.
TWebCall DecodeCallLine(const QString &line)
{
    TWebCall call;
    const QStringList parts = line.split(QChar(8));
    const auto part = [&parts](int i) { return i < parts.size() ? parts.at(i) : QString(); };
    call.Number = part(0);
    call.Information = part(1).remove(u"Anruf von"_s).replace(u"\r\n"_s, u" "_s);
    bool ok = false;
    const double date = QLocale(QLocale::German).toDouble(part(2).trimmed(), &ok);
    call.Date = ok && std::isfinite(date) ? date : 0;
    call.Own = part(3);
    return call;
}

// Day distance compares whole day numbers. Example: date 45000.75 with today's start at 45001
// gives 1, "Gestern". Future dates and distances over 3 fall to the full date.
QString DateWords(double date, const QDate &today)
{
    // 0 means no date, as DecodeCallLine sets for an unreadable one.
    if (date == 0)
        return {};
    const QDateTime when = fromDateTimeNumber(date);
    if (!when.isValid())
        return {};
    const QString time = u"<font color=\"red\">"_s + when.toString(u"H:mm"_s) + u"</font>"_s;
    const qint64 days =
        qint64(std::trunc(toDateTimeNumber(today.startOfDay()))) - qint64(std::trunc(date));
    switch (days) {
    case 0:
        return u" <font color=\"#666633\">Heute </font></b></b>um <b> "_s + time;
    case 1:
        return u" <font color=\"#666633\">Gestern </font></b></b>um <b> "_s + time;
    case 2:
        return u" <font color=\"#666633\">Vorgestern</font></b></b> um <b> "_s + time;
    case 3:
        return u" <font color=\"#666633\">Vor 3 Tagen</font></b></b> um <b> "_s + time;
    default:
        return u" <font color=\"#666633\">"_s + when.toString(u"dd.MM.yyyy"_s) + u"</font></b>"_s +
               u" "_s + time;
    }
}

QString CsvRow(const TWebCall &call)
{
    const auto quoted = [](QString text) -> QString {
        // Quotes are doubled, so `a"b` becomes `"a""b"`.
        return u"\""_s + text.replace(u"\""_s, u"\"\""_s) + u"\""_s;
    };
    const QDateTime when = fromDateTimeNumber(call.Date);
    const QString stamp = when.isValid() ? when.toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s) + u"Z"_s
                                         : u"1899-12-30T00:00:00.000Z"_s;
    return quoted(stamp) + u","_s + quoted(call.Number) + u","_s + quoted(call.Information) +
           u","_s + quoted(call.Own) + u"\r\n"_s;
}

// Allowed tags are rebuilt by allowedTag; every other <, > and " is escaped, and & stays only when
// it starts a well-formed entity.
QString SafeMarkup(const QString &text)
{
    static const QRegularExpression entity(
        u"^&(#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6}|[A-Za-z]{1,10});"_s);
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'<') {
            const qsizetype close = text.indexOf(u'>', i + 1);
            const qsizetype nextOpen = text.indexOf(u'<', i + 1);
            // A tag needs its > before any further <. Example: "<b>Name</b>" stays; "<script>"
            // becomes "&lt;script&gt;".
            if (close > i && (nextOpen < 0 || close < nextOpen)) {
                const QString tag = allowedTag(text.mid(i + 1, close - i - 1));
                if (!tag.isEmpty()) {
                    safe += tag;
                    i = close;
                    continue;
                }
            }
            safe += u"&lt;"_s;
        } else if (c == u'>') {
            safe += u"&gt;"_s;
        } else if (c == u'&') {
            // An entity is at most a dozen characters long.
            const QRegularExpressionMatch match = entity.match(text.mid(i, 12));
            if (match.hasMatch()) {
                safe += match.captured(0);
                // Skips over the entity; the loop's ++i adds the last step.
                i += match.capturedLength(0) - 1;
            } else {
                safe += u"&amp;"_s;
            }
        } else if (c == u'"') {
            safe += u"&quot;"_s;
        } else {
            safe += c;
        }
    }
    return safe;
}

// Example: "+49 (221) 123#" gives "+49221123%23".
QString TelNumber(const QString &number)
{
    QString tel;
    for (const QChar c : number) {
        if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'*')
            tel += c;
        else if (c == u'#')
            tel += u"%23"_s;
    }
    return tel;
}

TWebPage RenderPage(const QString &templateText, const QString &number, const QString &information,
                    const QString &callLines, const QDateTime &now)
{
    TWebPage result;
    QString page = templateText;
    // Line breaks are stripped for display, while whether a current item appears depends on the
    // number as given.
    const QString current = QString(number).remove(u"\r\n"_s);
    const bool hasCurrent = !number.isEmpty();
    QString info = information.isEmpty() ? kNoInformation : information;
    // Line breaks become <br> so SafeMarkup keeps them, then all <br> turn into blanks, as in a
    // user's own <br> tags.
    info = SafeMarkup(info.replace(u"\r\n"_s, u"<br>"_s)).replace(u"<br>"_s, u" "_s);

    const auto fillCurrent = [&](const QString &inner) -> QString {
        if (!hasCurrent)
            return {};
        QString filled = withNumber(inner, current);
        return filled.replace(u"[Adress]"_s, u"<b>Zuletzt eingegeben:</b> <br>"_s + info);
    };
    const auto remove = [](const QString &) { return QString(); };

    QStringList lines;
    for (const QString &line : callLines.split(u"\r\n"_s)) {
        if (!line.isEmpty())
            lines.append(line);
    }
    // With calls, the header gets its title and the item block repeats once per call; without
    // calls both sections disappear.
    if (!lines.isEmpty()) {
        replaceSection(page, u"[BeginItemHeader]"_s, u"[EndItemHeader]"_s,
                       [](const QString &inner) -> QString {
                           return QString(inner).replace(u"[Adress]"_s, u"Letzte Anrufe:"_s);
                       });
        replaceSection(page, u"[BeginCurrentItem]"_s, u"[EndCurrentItem]"_s, fillCurrent);
        const QDate today = now.date();
        replaceSection(page, u"[BeginItem]"_s, u"[EndItem]"_s, [&](const QString &inner) {
            QString items;
            for (const QString &line : std::as_const(lines)) {
                const TWebCall call = DecodeCallLine(line);
                const QString callInfo =
                    call.Information.isEmpty() ? kNoInformation : call.Information;
                QString adress = u"<img src=\"clock.png\"/>"_s + DateWords(call.Date, today) +
                                 u"<br>"_s + SafeMarkup(callInfo) + u" </b>an "_s +
                                 EscapeHtml(call.Own);
                adress.replace(u"<br>"_s, u" "_s);
                // Each call adds one page item and one CSV row, so the CSV is only filled when
                // calls exist.
                items += withNumber(inner, call.Number).replace(u"[Adress]"_s, adress) + u"\r\n"_s;
                result.Csv += CsvRow(call);
            }
            return items;
        });
    } else {
        replaceSection(page, u"[BeginItemHeader]"_s, u"[EndItemHeader]"_s, remove);
        replaceSection(page, u"[BeginCurrentItem]"_s, u"[EndCurrentItem]"_s, fillCurrent);
        replaceSection(page, u"[BeginItem]"_s, u"[EndItem]"_s, remove);
    }
    result.Html = page;
    return result;
}

QString WebTemplateVersion()
{
    return fileVersion();
}

// TWebAPI --------------------------------------------------------------------------------------

void TWebAPI::Assign(const TCustomDataObj &Source)
{
    // The extra fields are copied only when the source is a TWebAPI as well.
    TCustomTAPIAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TWebAPI *>(&Source)) {
        CallLines = source->CallLines;
        Number = source->Number;
        Information = source->Information;
    }
}

// Any std::exception becomes a 500 outcome with its message in both ResultText and ResultJSON.
void TWebAPI::Execute(TRAClient *)
{
    try {
        WritePage();
        Outcome.ResultCode = 200;
        Outcome.OK = true;
    } catch (const std::exception &error) {
        Outcome.ResultCode = 500;
        Outcome.OK = false;
        Outcome.ResultText = errorMessage(error);
        Outcome.ResultJSON = Outcome.ResultText;
    }
}

void TWebAPI::WritePage()
{
    const QString dataPath = DataPath();
    if (dataPath.isEmpty())
        throw Error(u"Kein Datenordner für die Handy-Seite."_s);
    const QString templateText = ensureTemplate(dataPath);
    const TWebPage page =
        RenderPage(templateText, Number, Information, CallLines, QDateTime::currentDateTime());
    const QByteArray html = page.Html.toUtf8();

    // The temp copy is retried up to 100 times, 100 ms apart.
    writeWhole(TempFolder() + u"number.htm"_s, html, 100, 100);
    const QString root = dataPath + kDocRoot;
    makeFolder(root);
    const QString templateFolder = dataPath + kTemplateFolder;
    // Files from subfolders land directly in DocRoot under their bare file names.
    QDirIterator files(templateFolder, QDir::Files | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        if (file.fileName() == u"template.html")
            continue;
        writeWhole(root + file.fileName(), readWhole(file.filePath()), 1, 0);
    }
    // The page is written after its support files.
    writeWhole(root + u"index.html"_s, html, 1, 0);
    // Without calls, no CSV is written and an existing index.csv is left as it is.
    if (!page.Csv.isEmpty())
        writeWhole(root + u"index.csv"_s, page.Csv.toUtf8(), 2, 100);
}

// TFastWebAPI ----------------------------------------------------------------------------------

void TFastWebAPI::Assign(const TCustomDataObj &Source)
{
    TWebAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TFastWebAPI *>(&Source))
        PresetInformation = source->PresetInformation;
}

void TFastWebAPI::Execute(TRAClient *Client)
{
    // A preset text skips the address lookup.
    if (!PresetInformation.isEmpty()) {
        Information = PresetInformation;
    } else {
        try {
            const TDorvalisAdressFounded found = TDorvalisAdressFoundAPI::Find(DataPath(), Number);
            // A lookup that finds nothing gives an empty Information, which the page shows as
            // "Keine weiteren Informationen".
            Information = found.Found ? found.FoundName : QString();
        } catch (const std::exception &) {
            // No address table: the page goes out without a name.
            Information.clear();
        }
    }
    TWebAPI::Execute(Client);
}

void RegisterWebJobClasses()
{
    // A function-local static, so the classes are registered once even when several threads call
    // this.
    static const bool registered = [] {
        RegisterJobClass<TWebAPI>();
        RegisterJobClass<TFastWebAPI>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
