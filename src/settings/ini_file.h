#pragma once

#include "settings/settings_file.h"

#include <QString>
#include <QStringView>

namespace telquist {

// Small machine-local files in the classic "[SECTION]" / "key=value" layout (such as
// "UserMode.INI"), read and written with the settings-file rules of settings_file.h:
// Windows-1252 unless a character needs UTF-8, CR LF line ends, whole-file replacement
// through a temporary file, retries while the file is busy. Section and key names are compared
// without regard to case. Any thread, one at a time per file.

/// The value of `key` in `section` of the file at `path`, with one pair of enclosing double
/// quotes removed; the empty text when the file, the section or the key is missing. Raises
/// Error when the file exists but stays unreadable.
QString ReadIniValue(const QString &path, QStringView section, QStringView key,
                     RetryPolicy retry = kFileRetry);

/// Sets `key` in `section` of the file at `path` to `value` enclosed in double quotes,
/// creating the file, the section or the key as needed. Every other line (other sections,
/// other keys, comments) keeps its text and place. Line breaks in `value` become blanks, so
/// the file keeps its shape whatever is stored. Raises Error when the file cannot be read or
/// written; the file is then as it was.
void WriteIniValue(const QString &path, QStringView section, QStringView key, const QString &value,
                   RetryPolicy retry = kFileRetry);

} // namespace telquist
