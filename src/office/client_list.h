#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace telquist {

// The office suite keeps its clients (Mandanten) in the file "BASE.LST" of its installation
// folder. Layout, all numbers 32-bit little-endian:
//
//   offset  size  content
//   0       4     record count
//   4       4     length L of the first record
//   8       L     the record: 39 bytes of the suite's own, then the text (Windows-1252)
//   …             further records, each a length and its bytes
//
// A record's text is "<database path>[<name>]" or only the database path.

/// The settings key of "telquist.txt" that names the office suite's installation folder.
inline constexpr char16_t kDorvalisInstallDirKey[] = u"Dorvalis_InstallDir";

/// The clients of a "BASE.LST" held in `bytes`, in file order, in lower case as the settings
/// dialog lists them: the text before the first "[", or the whole text with a backslash added
/// unless it ends with "\" or ":"; records without text are skipped. A damaged or truncated file
/// ends the list at the last whole record; so does a record of fewer than 39 or more than 500
/// bytes. Any thread.
QStringList ParseClientList(QByteArrayView bytes);

/// The clients listed in "BASE.LST" of `installFolder`; an empty list when the file is missing
/// or unreadable. Any thread.
QStringList ReadClientList(const QString &installFolder);

/// The office suite's installation folder named by `mainSettingsLines` (the lines of
/// "telquist.txt"); the program's own folder when the key is missing or empty.
QString DorvalisInstallDir(const QStringList &mainSettingsLines);

} // namespace telquist
