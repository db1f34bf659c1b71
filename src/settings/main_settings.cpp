/*
 * Maps MainSettings to and from the key=value lines of the main settings file, and keeps the two
 * books as whole-text files in the same folder. Loading reads the lines, decodes them into values
 * and hands the lines back for a later save. Saving first checks every stored text for characters
 * the line format cannot hold. It then writes the values into a copy of the lines, writes both
 * book files and replaces the main file last. Lines of other keys pass through unchanged because
 * only this code's own keys are rewritten.
 */
#include "settings/main_settings.h"

#include "base/error.h"
#include "settings/data_folder.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

namespace key {
constexpr QStringView Mandant = u"Mandant";
constexpr QStringView WebPort = u"Web_Port";
constexpr QStringView WebEnabled = u"Web_Enabled";
constexpr QStringView LookupURL = u"INetBook_SetupURL";
constexpr QStringView RangeStart = u"INetBook_SetupRange1";
constexpr QStringView RangeEnd = u"INetBook_SetupRange2";
constexpr QStringView BadText = u"INetBook_SetupBadText";
constexpr QStringView RemoveList = u"INetBook_SetupRemove";
constexpr QStringView AutoGoDorvalisAdress = u"AutoGoDorvalisAdress";
} // namespace key

// A value cannot hold a line break, so the lines of the remove list are joined by backspace.
constexpr QChar kRemoveListSeparator = u'\x08';

bool readFlag(const QStringList &lines, QStringView name)
{
    const QString value = ReadKey(lines, name);
    // A missing or empty value means on, and any other value than "1", such as "0", means off.
    return value.isEmpty() || value == u"1";
}

QString flagText(bool value)
{
    return value ? u"1"_s : u"0"_s;
}

bool holdsLineBreak(QStringView text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// A pasted text may bring a line break, which would split the line of its key in two.
void refuseLineBreak(const QString &value, QStringView shownName)
{
    if (holdsLineBreak(value))
        throw Error(u"%1 enthält einen Zeilenumbruch und kann so nicht gespeichert werden. "
                    u"Bitte geben Sie den Text in einer Zeile ein."_s.arg(shownName));
}

void refuseUnstorable(const MainSettings &settings)
{
    const TInetCallerSetup &inet = settings.InetCaller;
    refuseLineBreak(settings.Mandant, u"Der Mandant");
    refuseLineBreak(inet.LookupURL, u"Die URL der Rückwärtssuche");
    refuseLineBreak(inet.RangeStart, u"Der Start-Text der Rückwärtssuche");
    refuseLineBreak(inet.RangeEnd, u"Der Ende-Text der Rückwärtssuche");
    refuseLineBreak(inet.BadText, u"Der Fehlertext der Rückwärtssuche");
    for (const QString &text : inet.RemoveList) {
        // The separator inside a text would split it in two when read back.
        if (holdsLineBreak(text) || text.contains(kRemoveListSeparator))
            throw Error(u"Der Text \"%1\" unter \"Entfernen\" der Rückwärtssuche enthält "
                        u"einen Zeilenumbruch oder ein Steuerzeichen und kann so nicht "
                        u"gespeichert werden. Bitte geben Sie jeden Text in einer eigenen Zeile "
                        u"ein."_s.arg(QString(text).remove(kRemoveListSeparator).simplified()));
    }
}

QString besideSettings(const QString &path, QStringView name)
{
    return QFileInfo(path).dir().filePath(name.toString());
}

int readWebPort(const QStringList &lines)
{
    bool ok = false;
    const int port = ReadKey(lines, key::WebPort).trimmed().toInt(&ok);
    // The range ends at 65534 because the push channel takes the next port. For example, "65535"
    // or "abc" give 49100.
    return ok && port >= 1 && port <= 65534 ? port : MainSettings::kDefaultWebPort;
}

} // namespace

TInetCallerSetup TInetCallerSetup::defaults()
{
    // The fields follow TInetCallerSetup in order: address, start text, end text, an empty bad
    // text (no check) and four remove texts.
    return {
        // Written plainly: the lookup escapes every "%" and every non-ASCII byte itself.
        u"https://www.dastelefonbuch.de/Rückwärts-Suche/[Number]"_s,
        u"<div class=\"name\" title=\""_s,
        u"<a class=\" name\" href=\""_s,
        QString(),
        {u"<"_s, u">"_s, u";"_s, u"\""_s},
    };
}

MainSettings MainSettings::fromLines(const QStringList &lines)
{
    MainSettings settings;
    settings.Mandant = ReadKey(lines, key::Mandant);
    settings.WebPort = readWebPort(lines);
    settings.WebEnabled = readFlag(lines, key::WebEnabled);
    settings.AutoGoDorvalisAdress = readFlag(lines, key::AutoGoDorvalisAdress);
    TInetCallerSetup inet{
        ReadKey(lines, key::LookupURL),
        ReadKey(lines, key::RangeStart),
        ReadKey(lines, key::RangeEnd),
        ReadKey(lines, key::BadText),
        // Empty entries would remove nothing; they are dropped.
        ReadKey(lines, key::RemoveList).split(kRemoveListSeparator, Qt::SkipEmptyParts),
    };
    // Without a stored address, all five fields keep the defaults, even when start or end texts
    // are stored.
    if (!inet.LookupURL.isEmpty())
        settings.InetCaller = std::move(inet);
    return settings;
}

void MainSettings::toLines(QStringList &lines) const
{
    // This check runs before any key is written, so an unstorable value raises Error with nothing
    // changed.
    refuseUnstorable(*this);
    // Work on a copy so that a value WriteKey refuses leaves `lines` untouched.
    QStringList updated = lines;
    WriteKey(updated, key::Mandant, Mandant);
    WriteKey(updated, key::WebPort, QString::number(WebPort));
    WriteKey(updated, key::WebEnabled, flagText(WebEnabled));
    WriteKey(updated, key::LookupURL, InetCaller.LookupURL);
    WriteKey(updated, key::RangeStart, InetCaller.RangeStart);
    WriteKey(updated, key::RangeEnd, InetCaller.RangeEnd);
    WriteKey(updated, key::BadText, InetCaller.BadText);
    // With backspace as the separator, {"<", ">"} is stored as "<", backspace, ">".
    // refuseUnstorable has ensured that no entry contains the separator.
    WriteKey(updated, key::RemoveList, InetCaller.RemoveList.join(kRemoveListSeparator));
    WriteKey(updated, key::AutoGoDorvalisAdress, flagText(AutoGoDorvalisAdress));
    lines = std::move(updated);
}

QString MainSettingsPath()
{
    return DataFolder() + u"telquist.txt";
}

MainSettings LoadMainSettings(const QString &path, RetryPolicy retry)
{
    QStringList lines;
    // The read lines are dropped; callers that save later use the overload that returns them.
    return LoadMainSettings(lines, path, retry);
}

MainSettings LoadMainSettings(QStringList &lines, const QString &path, RetryPolicy retry)
{
    QStringList read;
    ReadSettingsFile(path, read, retry);
    MainSettings settings = MainSettings::fromLines(read);
    // The books are read from beside `path`, not from DataFolder, so a settings file elsewhere
    // brings its own books.
    settings.SpecialBook = ReadWholeText(besideSettings(path, kSpecialBookFile), retry);
    settings.SpamBook = ReadWholeText(besideSettings(path, kSpamBookFile), retry);
    // `lines` are replaced only after every read has succeeded, so an Error leaves the caller's
    // list as it was.
    lines = std::move(read);
    return settings;
}

void SaveMainSettings(const MainSettings &settings, QStringList &lines, const QString &path,
                      RetryPolicy retry)
{
    // toLines runs first, so an unstorable value raises Error before any file is written. The
    // books are written before the main file.
    settings.toLines(lines);
    WriteWholeText(settings.SpecialBook, besideSettings(path, kSpecialBookFile), retry);
    WriteWholeText(settings.SpamBook, besideSettings(path, kSpamBookFile), retry);
    WriteSettingsFile(lines, path, retry);
}

void SaveMainSettings(const MainSettings &settings, const QString &path, RetryPolicy retry)
{
    QStringList lines;
    // If this read raises Error, nothing is written.
    ReadSettingsFile(path, lines, retry);
    SaveMainSettings(settings, lines, path, retry);
}

} // namespace telquist
