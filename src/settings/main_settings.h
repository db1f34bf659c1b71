#pragma once

#include "settings/settings_file.h"

#include <QString>
#include <QStringList>

namespace telquist {

/// The settings of the internet reverse lookup: where to fetch the page for a number and how to
/// cut the caller's name out of it. A plain value; any thread.
struct TInetCallerSetup
{
    /// Address template; "[Number]" stands for the caller's number.
    QString LookupURL;
    /// Text after which the name begins in the page.
    QString RangeStart;
    /// Text before which the name ends.
    QString RangeEnd;
    /// A page that contains this text has no hit; empty: no such check.
    QString BadText;
    /// Texts deleted from a found name; an entry holding "*" is a wildcard for whole lines.
    QStringList RemoveList;

    /// The built-in settings, used whenever no lookup address is configured.
    static TInetCallerSetup defaults();

    friend bool operator==(const TInetCallerSetup &, const TInetCallerSetup &) = default;
};

/// The main settings of the program, kept in "telquist.txt" in the data folder. A plain value;
/// loading and saving block on file access (see settings_file.h) and belong on the
/// user-interface thread, which copies what background jobs need into each job.
struct MainSettings
{
    static constexpr int kDefaultWebPort = 49100;

    /// The office suite client whose addresses are imported; empty: no address import.
    QString Mandant;
    /// Port of the built-in web server; its push channel uses the next port, so a stored value
    /// outside 1..65534 (or no number at all) reads as kDefaultWebPort.
    int WebPort = kDefaultWebPort;
    /// Web server on. Stored as a flag; a missing or empty value means on.
    bool WebEnabled = true;
    /// Reverse lookup. When the stored address is empty, all five fields take the defaults.
    TInetCallerSetup InetCaller = TInetCallerSetup::defaults();
    /// Open the caller's address in the office suite on an incoming call; missing or empty: on.
    bool AutoGoDorvalisAdress = true;
    /// The own phone book: the whole text of kSpecialBookFile, trimmed; lines "Nummer=Name".
    QString SpecialBook;
    /// The unwanted numbers: the whole text of kSpamBookFile, trimmed; lines "Nummer=Name" whose
    /// name may be left out.
    QString SpamBook;

    /// The values of "telquist.txt" held by `lines`; missing keys give the defaults. The two
    /// books are not part of the lines and stay empty.
    static MainSettings fromLines(const QStringList &lines);
    /// Writes the values of "telquist.txt" into `lines`, keeping every line of other keys as it
    /// is. A value the file cannot hold raises Error naming the setting as the user knows it,
    /// and `lines` stay unchanged.
    void toLines(QStringList &lines) const;

    friend bool operator==(const MainSettings &, const MainSettings &) = default;
};

/// The own phone book and the unwanted numbers; they lie beside "telquist.txt".
inline constexpr char16_t kSpecialBookFile[] = u"specialbook.txt";
inline constexpr char16_t kSpamBookFile[] = u"spambook.txt";

/// DataFolder() + "telquist.txt".
QString MainSettingsPath();

/// The main settings stored at `path`, with the two books of the same folder; missing files give
/// the defaults. A file that exists but cannot be read raises Error (see ReadSettingsFile).
MainSettings LoadMainSettings(const QString &path = MainSettingsPath(),
                              RetryPolicy retry = kFileRetry);
/// As above, and `lines` become every line of the file at `path` (none when it is missing), to
/// be handed to SaveMainSettings later.
MainSettings LoadMainSettings(QStringList &lines, const QString &path = MainSettingsPath(),
                              RetryPolicy retry = kFileRetry);

/// Stores `settings`: their values go into `lines`, the books are written as lines to their
/// files beside `path`, then `lines` replace the file at `path`. Lines of keys these settings do
/// not know stay as they are; an empty text setting is stored by its absence. A value the file
/// cannot hold raises Error before any file is touched; a file that cannot be written raises
/// Error.
void SaveMainSettings(const MainSettings &settings, QStringList &lines,
                      const QString &path = MainSettingsPath(), RetryPolicy retry = kFileRetry);
/// As above with the lines the file at `path` holds now. Raises Error when the existing file
/// cannot be read (nothing is overwritten then).
void SaveMainSettings(const MainSettings &settings, const QString &path = MainSettingsPath(),
                      RetryPolicy retry = kFileRetry);

} // namespace telquist
