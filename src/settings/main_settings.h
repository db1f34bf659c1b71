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

    /// The values held by `lines` (lines of a settings file); missing keys give the defaults.
    static MainSettings fromLines(const QStringList &lines);
    /// Writes the values into `lines`, keeping every line of other keys as it is.
    void toLines(QStringList &lines) const;

    friend bool operator==(const MainSettings &, const MainSettings &) = default;
};

/// DataFolder() + "telquist.txt".
QString MainSettingsPath();

/// The main settings stored at `path`; a missing file gives all defaults. A file that exists but
/// cannot be read raises Error (see ReadSettingsFile).
MainSettings LoadMainSettings(const QString &path = MainSettingsPath(),
                              RetryPolicy retry = kFileRetry);

/// Stores `settings` at `path`. Lines of keys these settings do not know stay as the file had
/// them; an empty text setting is stored by its absence. Raises Error when the existing file
/// cannot be read (nothing is overwritten then) or the new one cannot be written.
void SaveMainSettings(const MainSettings &settings, const QString &path = MainSettingsPath(),
                      RetryPolicy retry = kFileRetry);

} // namespace telquist
