/*
 * Reads and writes the suite's mail account list, a comma-separated text of quoted fields.
 * splitLines cuts the text into lines and fields, and unescape and normaliseColumn turn each field
 * into the program's form. ParseAccountList then sorts the accounts and keeps lines that are too
 * short verbatim at the end; AccountListText reverses all of this. TAccounts loads a client's list
 * from the path that AccountListPath builds, retrying when needed. AccountFile writes a copy with
 * one chosen account first into a new owner-only file, after removing older such files.
 */
#include "office/mail_accounts.h"

#include "base/guid.h"
#include "base/win1252.h"
#include "settings/data_folder.h"
#include "settings/field_cipher.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Column indices of an account line, grouped by how normaliseColumn treats them; a column in none
// of the groups passes through unchanged.
constexpr std::array kFlagColumns{0, 5, 10, 17, 19, 20, 21, 29, 30};
constexpr std::array kTrimmedColumns{1, 2, 3, 6, 7, 8, 25, 26};
constexpr std::array kEncipheredColumns{4, 9, 27};
constexpr int kFileNameColumn = 11;
constexpr std::array kColourColumns{12, 13};
constexpr int kSmallTemplateColumn = 14;
constexpr int kLargeTemplateColumn = 15;
constexpr int kIntegerColumn = 16;

// Given to an empty template column on reading, so a blank or new account gets the standard
// layout.
const QString kLargeTemplateDefault =
    u"<FONT  color=\"#000099FF\" size=\"20\" face=\"Tahoma\"><B>[NAME]</FONT><BR></B><FONT  "
    u"color=\"#000099FF\" size=\"10\" face=\"Tahoma\"><IND x=\"20\"><b>[CALLFROM]</b>"_s;
const QString kSmallTemplateDefault =
    u"<FONT  color=\"#000099FF\" size=\"14\" face=\"Tahoma\"><B>[NAME]</FONT><BR></B><IMG "
    u"src=\"idx:2\" align=\"middle\"><FONT  color=\"#000099FF\" size=\"10\" "
    u"face=\"Tahoma\"><IND x=\"22\"><b>[CALLFROM]</b><BR><IND x=\"20\">Account:[CALLTO]"_s;

template <std::size_t N>
bool isOneOf(const std::array<int, N> &columns, int column)
{
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// Only these two columns use the "%|" escape for a double quote.
bool isTemplate(int column)
{
    return column == kSmallTemplateColumn || column == kLargeTemplateColumn;
}

// The colour names of the suite's notation. The system colours are 0xFF000000 + their index.
struct ColourName
{
    const char16_t *name;
    quint32 value;
};
constexpr std::array kColourNames{
    ColourName{u"clBlack", 0x000000},
    ColourName{u"clMaroon", 0x000080},
    ColourName{u"clGreen", 0x008000},
    ColourName{u"clOlive", 0x008080},
    ColourName{u"clNavy", 0x800000},
    ColourName{u"clPurple", 0x800080},
    ColourName{u"clTeal", 0x808000},
    ColourName{u"clGray", 0x808080},
    ColourName{u"clSilver", 0xC0C0C0},
    ColourName{u"clRed", 0x0000FF},
    ColourName{u"clLime", 0x00FF00},
    ColourName{u"clYellow", 0x00FFFF},
    ColourName{u"clBlue", 0xFF0000},
    ColourName{u"clFuchsia", 0xFF00FF},
    ColourName{u"clAqua", 0xFFFF00},
    ColourName{u"clWhite", 0xFFFFFF},
    ColourName{u"clMoneyGreen", 0xC0DCC0},
    ColourName{u"clSkyBlue", 0xF0CAA6},
    ColourName{u"clCream", 0xF0FBFF},
    ColourName{u"clMedGray", 0xA4A0A0},
    ColourName{u"clNone", 0x1FFFFFFF},
    ColourName{u"clDefault", 0x20000000},
    ColourName{u"clScrollBar", 0xFF000000},
    ColourName{u"clBackground", 0xFF000001},
    ColourName{u"clActiveCaption", 0xFF000002},
    ColourName{u"clInactiveCaption", 0xFF000003},
    ColourName{u"clMenu", 0xFF000004},
    ColourName{u"clWindow", 0xFF000005},
    ColourName{u"clWindowFrame", 0xFF000006},
    ColourName{u"clMenuText", 0xFF000007},
    ColourName{u"clWindowText", 0xFF000008},
    ColourName{u"clCaptionText", 0xFF000009},
    ColourName{u"clActiveBorder", 0xFF00000A},
    ColourName{u"clInactiveBorder", 0xFF00000B},
    ColourName{u"clAppWorkSpace", 0xFF00000C},
    ColourName{u"clHighlight", 0xFF00000D},
    ColourName{u"clHighlightText", 0xFF00000E},
    ColourName{u"clBtnFace", 0xFF00000F},
    ColourName{u"clBtnShadow", 0xFF000010},
    ColourName{u"clGrayText", 0xFF000011},
    ColourName{u"clBtnText", 0xFF000012},
    ColourName{u"clInactiveCaptionText", 0xFF000013},
    ColourName{u"clBtnHighlight", 0xFF000014},
    ColourName{u"cl3DDkShadow", 0xFF000015},
    ColourName{u"cl3DLight", 0xFF000016},
    ColourName{u"clInfoText", 0xFF000017},
    ColourName{u"clInfoBk", 0xFF000018},
    ColourName{u"clHotLight", 0xFF00001A},
    ColourName{u"clGradientActiveCaption", 0xFF00001B},
    ColourName{u"clGradientInactiveCaption", 0xFF00001C},
    ColourName{u"clMenuHighlight", 0xFF00001D},
    ColourName{u"clMenuBar", 0xFF00001E},
    // Older spellings, read only: the names above come first when writing.
    ColourName{u"clLtGray", 0xC0C0C0},
    ColourName{u"clDkGray", 0x808080},
};

// Resolves the escapes that escape writes: "%0" NUL, "%n" LF, "%c" CR, "%%" percent and, in
// template columns only, "%|" a double quote. A "%" before any other character, or at the very
// end, stays as it is and the next character is read normally, so "50%x" stays "50%x".
QString unescape(QStringView field, bool templateColumn)
{
    // A field without "%" is returned without building a new string.
    if (!field.contains(u'%'))
        return field.toString();
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        if (c != u'%' || i + 1 >= field.size()) {
            out += c;
            continue;
        }
        const QChar next = field.at(i + 1);
        if (next == u'0')
            out += QChar(u'\0');
        else if (next == u'n')
            out += u'\n';
        else if (next == u'c')
            out += u'\r';
        else if (next == u'%')
            out += u'%';
        else if (next == u'|' && templateColumn)
            out += u'"';
        else {
            out += c;
            continue;
        }
        // Skips the code character just consumed.
        ++i;
    }
    return out;
}

// The inverse of unescape, so unescape(escape(v, t), t) gives v back. For example, a"b in a
// template column becomes a%|b, while outside templates the quote is left for quoted to double.
QString escape(QStringView value, bool templateColumn)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        if (c == u'\0')
            out += u"%0"_s;
        else if (c == u'\n')
            out += u"%n"_s;
        else if (c == u'\r')
            out += u"%c"_s;
        else if (c == u'%')
            out += u"%%"_s;
        else if (c == u'"' && templateColumn)
            out += u"%|"_s;
        else
            out += c;
    }
    return out;
}

// Doubles each quote and wraps the text in quotes, matching how splitLines reads a quoted field:
// a"b becomes "a""b".
QString quoted(const QString &text)
{
    QString doubled = text;
    doubled.replace(u'"', u"\"\""_s);
    return u'"' + doubled + u'"';
}

// The enciphered columns hold bytes; the list's text carries each byte as one character.
QString decipherColumn(const QString &text)
{
    // The characters are turned back into the file's bytes with Windows-1252 before deciphering,
    // and the deciphered bytes are turned back into characters the same way; encipherColumn is the
    // reverse step for writing.
    return fromWindows1252(DecipherRaw(toWindows1252(text), kAccountCipherKey));
}

QString encipherColumn(const QString &text)
{
    return fromWindows1252(EncipherRaw(toWindows1252(text), kAccountCipherKey));
}

QString fileNamePart(const QString &path)
{
    // Keeps what follows the last "/" or "\", so "C:\Mail\sig.htm" gives "sig.htm"; a bare name
    // stays as it is.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

// The program's form of a column as read from the file (escapes already resolved).
QString normaliseColumn(int column, const QString &value)
{
    // Anything other than exactly "1", including " 1" or an empty field, becomes "0".
    if (isOneOf(kFlagColumns, column))
        return value == u"1" ? u"1"_s : u"0"_s;
    if (isOneOf(kTrimmedColumns, column))
        return value.trimmed();
    if (isOneOf(kEncipheredColumns, column))
        return decipherColumn(value);
    if (column == kFileNameColumn)
        return fileNamePart(value);
    // Colours are parsed and named again, so "$000000FF" comes out as "clRed", and anything
    // unreadable comes out as the written form of kDefaultAccountColour.
    if (isOneOf(kColourColumns, column))
        return AccountColourName(ParseAccountColour(value));
    if (column == kSmallTemplateColumn && value.isEmpty())
        return kSmallTemplateDefault;
    if (column == kLargeTemplateColumn && value.isEmpty())
        return kLargeTemplateDefault;
    // Only 1 and 10 survive: " 10 " gives "10", while "5" or "x" give "0".
    if (column == kIntegerColumn) {
        bool ok = false;
        const int number = value.trimmed().toInt(&ok);
        return QString::number(ok && (number == 1 || number == 10) ? number : 0);
    }
    // An e-mail column without "@" is emptied.
    if (column == TACC::kEmailColumn && !value.contains(u'@'))
        return {};
    return value;
}

// One line of the list split into fields; `kept` is the line's own text.
struct RawLine
{
    QStringList fields;
    // The line exactly as it stands in the list, kept for lines too short to be accounts.
    QString text;
};

// Splits the list into lines of fields. Quoted fields may hold commas, quotes (doubled) and
// line breaks; a line ends at CR LF, LF or CR outside quotes. A comma that ends a line ends it
// without opening a further field.
QList<RawLine> splitLines(QStringView text)
{
    QList<RawLine> lines;
    RawLine line;
    QString field;
    bool inQuotes = false;
    // Marks a field that has begun even while still empty, such as a quoted "" or text after a
    // comma. endLine relies on it to keep an empty last field but to add none after a trailing
    // comma.
    bool fieldStarted = false;
    // Index in the whole list where the current line's text begins.
    qsizetype lineStart = 0;
    const auto endField = [&] {
        line.fields.append(field);
        field.clear();
        fieldStarted = false;
    };
    const auto endLine = [&](qsizetype end) {
        if (fieldStarted || !field.isEmpty())
            endField();
        line.text = text.mid(lineStart, end - lineStart).toString();
        // A quote that never closes runs to the end of the list; the line breaks it took in at
        // the very end are the file's own, not part of the line.
        if (inQuotes) {
            while (line.text.endsWith(u'\r') || line.text.endsWith(u'\n'))
                line.text.chop(1);
        }
        if (!line.text.trimmed().isEmpty())
            lines.append(line);
        line = RawLine();
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == u'"') {
                // Inside quotes, a doubled quote is one literal quote and a single quote closes
                // the quoting. Text after the closing quote, up to the next comma, joins the same
                // field.
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    i += 2;
                    continue;
                }
                inQuotes = false;
            } else {
                field += c;
            }
            ++i;
            continue;
        }
        // Line breaks count only outside quotes; inside quotes they stay in the field.
        if (c == u'\r' || c == u'\n') {
            endLine(i);
            // CR LF is one break, and so is a lone CR or LF. The blank lines this can produce are
            // dropped by endLine.
            i += (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ? 2 : 1;
            lineStart = i;
            continue;
        }
        if (c == u',') {
            endField();
        } else if (c == u'"' && !fieldStarted) {
            inQuotes = true;
            fieldStarted = true;
        } else {
            field += c;
            fieldStarted = true;
        }
        ++i;
    }
    // The last line needs no break of its own. A list that ends in a break leaves an empty last
    // line, which endLine drops.
    endLine(text.size());
    return lines;
}

} // namespace

// Names are tried first, case-insensitively, then "$" or "0x" hex, and finally decimal. Black (by
// name or as the number 0), anything unreadable and anything outside -2^31..2^32-1 give
// kDefaultAccountColour. Negative numbers wrap to their 32-bit pattern, so -16777211 becomes
// 0xFF000005, clWindow.
quint32 ParseAccountColour(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    for (const ColourName &entry : kColourNames) {
        if (trimmed.compare(QStringView(entry.name), Qt::CaseInsensitive) == 0)
            return entry.value == 0 ? kDefaultAccountColour : entry.value;
    }
    bool ok = false;
    qint64 value = 0;
    if (trimmed.startsWith(u'$'))
        value = trimmed.mid(1).toLongLong(&ok, 16);
    else if (trimmed.startsWith(u"0x", Qt::CaseInsensitive))
        value = trimmed.mid(2).toLongLong(&ok, 16);
    else
        value = trimmed.toLongLong(&ok, 10);
    // The suite's colours are 32-bit values; negative ones are the system colours.
    if (!ok || value < -2147483648LL || value > 0xFFFFFFFFLL || value == 0)
        return kDefaultAccountColour;
    return quint32(value);
}

// The first table entry with the value wins, so 0xC0C0C0 is written "clSilver" and never
// "clLtGray". Other values become "$" and eight upper-case hex digits, so 0x123456 gives
// "$00123456".
QString AccountColourName(quint32 colour)
{
    for (const ColourName &entry : kColourNames) {
        if (entry.value == colour)
            return QString::fromUtf16(entry.name);
    }
    return u'$' + QString::number(colour, 16).toUpper().rightJustified(8, u'0');
}

// Each column takes what normaliseColumn makes of an empty field: "0" for flags and the integer
// column, the default templates, and the default colour's name for the colours.
TACC TACC::empty()
{
    TACC account;
    for (int column = 0; column < kColumns; ++column)
        account.Fields.append(normaliseColumn(column, {}));
    return account;
}

// Lines with fewer than TACC::kColumns fields become entries that hold only KeptLine, and they
// follow all accounts in file order. Fields beyond kColumns are kept in Extra, so that writing
// puts them back.
QList<TACC> ParseAccountList(const QString &text)
{
    QList<TACC> accounts;
    QList<TACC> kept;
    for (RawLine &line : splitLines(text)) {
        TACC account;
        if (line.fields.size() < TACC::kColumns) {
            account.KeptLine = line.text;
            kept.append(account);
            continue;
        }
        for (int column = 0; column < line.fields.size(); ++column) {
            const QString value = unescape(line.fields.at(column), isTemplate(column));
            if (column < TACC::kColumns)
                account.Fields.append(normaliseColumn(column, value));
            else
                account.Extra.append(value);
        }
        accounts.append(account);
    }
    // stable_sort keeps the file order among accounts with equal SortName. The comparison is by
    // character values, so "Z" sorts before "a".
    std::stable_sort(accounts.begin(), accounts.end(), [](const TACC &a, const TACC &b) {
        return QString::compare(a.SortName(), b.SortName(), Qt::CaseSensitive) < 0;
    });
    return accounts + kept;
}

// Each field is written quoted with a comma after it, the last one included, and the line ends in
// CR LF. Because splitLines opens no field for a comma at a line's end, the line reads back with
// the same fields. Entries that are not accounts are written as their KeptLine.
QString AccountListText(const QList<TACC> &accounts)
{
    QString text;
    for (const TACC &account : accounts) {
        if (!account.IsAccount()) {
            text += account.KeptLine + u"\r\n"_s;
            continue;
        }
        for (int column = 0; column < account.Fields.size(); ++column) {
            QString value = account.Fields.at(column);
            // Enciphered columns are held deciphered in memory and enciphered again only here.
            if (isOneOf(kEncipheredColumns, column))
                value = encipherColumn(value);
            text += quoted(escape(value, isTemplate(column))) + u',';
        }
        for (const QString &value : account.Extra)
            text += quoted(escape(value, false)) + u',';
        text += u"\r\n"_s;
    }
    return text;
}

// Example: "/data/m1" gives "/data/m1/EmailAccounts/all_accounts_dorvalis.txt", and an empty or
// blank client gives an empty path. The path is returned even when the folder could not be made.
QString AccountListPath(const QString &mandant)
{
    if (mandant.trimmed().isEmpty())
        return {};
    QString folder = mandant;
    if (!folder.endsWith(u'/') && !folder.endsWith(u'\\'))
        folder += u'/';
    // The folder for the suite's list is made only inside a client folder that is there: a
    // client of another machine (a Windows path here) must not grow folders wherever the
    // program happens to run.
    const bool clientThere = QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir();
    folder += u"EmailAccounts/"_s;
    if (clientThere)
        QDir().mkpath(folder);
    return folder + u"all_accounts_dorvalis.txt"_s;
}

// TAccounts ------------------------------------------------------------------------------------

TAccounts::TAccounts(const QString &tempDir)
    : m_tempDir(tempDir.isEmpty() ? TempFolder() : tempDir)
{
    // AccountFile and removeOldAccountFiles append names directly to m_tempDir, so it must end in
    // "/".
    if (!m_tempDir.endsWith(u'/'))
        m_tempDir += u'/';
}

// m_accounts is cleared first, so any failure leaves the list empty. Only a file that cannot be
// opened is retried, with at least one attempt and retry.delay between attempts. A missing file,
// or one over kMaxListBytes, fails at once.
bool TAccounts::Load(const QString &mandant, RetryPolicy retry)
{
    m_accounts.clear();
    const QString path = AccountListPath(mandant);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    for (int attempt = 0; attempt < std::max(retry.attempts, 1); ++attempt) {
        if (attempt > 0)
            QThread::msleep(static_cast<unsigned long>(retry.delay.count()));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (file.size() > kMaxListBytes)
            return false;
        // Reading one byte past the limit catches a file that grew after the size check.
        const QByteArray bytes = file.read(kMaxListBytes + 1);
        if (bytes.size() > kMaxListBytes)
            return false;
        // A UTF-8 byte order mark selects UTF-8 and is dropped. Any other file is read as
        // Windows-1252, the form AccountFile writes whenever it can.
        const QString text = bytes.startsWith("\xEF\xBB\xBF")
                                 ? QString::fromUtf8(QByteArrayView(bytes).sliced(3))
                                 : fromWindows1252(bytes);
        m_accounts = ParseAccountList(text);
        return true;
    }
    return false;
}

QStringList TAccounts::Names() const
{
    QStringList names;
    for (const TACC &account : m_accounts) {
        if (account.IsAccount())
            names.append(account.Name());
    }
    return names;
}

// Compares case-insensitively by upper-casing both sides; the first match wins. The index counts
// every entry of the list, kept lines included.
int TAccounts::IndexOfName(const QString &name) const
{
    const QString wanted = name.toUpper();
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i).IsAccount() && m_accounts.at(i).Name().toUpper() == wanted)
            return i;
    }
    return -1;
}

void TAccounts::removeOldAccountFiles() const
{
    // An account file holds every account of the client with its enciphered passwords; the
    // suite reads it right after the mail is handed over, so a day is ample.
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(
        -std::chrono::duration_cast<std::chrono::seconds>(kAccountFileLifetime).count());
    // Hidden files are included. Only "*.sac" files whose modification time is older than
    // kAccountFileLifetime are removed, and a failed removal is ignored.
    QDirIterator files(m_tempDir, {u"*.sac"_s}, QDir::Files | QDir::Hidden);
    while (files.hasNext()) {
        const QFileInfo info = files.nextFileInfo();
        if (info.lastModified().toUTC() < limit)
            QFile::remove(info.filePath());
    }
}

// Returns the new file's path. It returns empty when no account has `identifier`, compared
// case-insensitively, or when every attempt fails.
QString TAccounts::AccountFile(const QString &identifier, RetryPolicy retry)
{
    const QString wanted = identifier.toLower();
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_accounts.size() && index < 0; ++i) {
        if (m_accounts.at(i).IsAccount() && m_accounts.at(i).Identifier().toLower() == wanted)
            index = i;
    }
    if (index < 0)
        return {};
    // The chosen account moves to the front of a copy; m_accounts keeps its own order.
    QList<TACC> ordered = m_accounts;
    ordered.move(index, 0);
    const QString text = AccountListText(ordered);
    bool lossless = true;
    // Windows-1252 is used when every character fits, otherwise UTF-8 behind a byte order mark;
    // Load reads both forms.
    QByteArray bytes = toWindows1252(text, &lossless);
    if (!lossless)
        bytes = "\xEF\xBB\xBF" + text.toUtf8();

    QDir().mkpath(m_tempDir);
    removeOldAccountFiles();
    for (int attempt = 0; attempt < std::max(retry.attempts, 1); ++attempt) {
        if (attempt > 0)
            QThread::msleep(static_cast<unsigned long>(retry.delay.count()));
        // Each attempt takes its name from the elfHash of a new GUID's text, so a name clash costs
        // only one attempt.
        const QString path = m_tempDir +
                             QString::number(elfHash(guidText36(QUuid::createUuid()).toLatin1())) +
                             u".sac"_s;
        QFile file(path);
        // Created for the user alone, never over an existing file.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            continue;
        // A short write or a failed flush removes the partial file, and the next attempt tries
        // again under a new name.
        if (file.write(bytes) == bytes.size() && file.flush()) {
            file.close();
            return path;
        }
        file.close();
        QFile::remove(path);
    }
    return {};
}

} // namespace telquist
