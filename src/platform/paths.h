#pragma once

#include <QString>

namespace telquist::platform {

/// The folder for documents shared by all users of the machine; the data folder lies below it.
/// $TELQUIST_DATA_ROOT overrides it (tests, demo runs). No trailing separator.
QString sharedDocumentsRoot();

/// The user's own folder for short-lived files, never shared with other users of the machine:
/// $XDG_RUNTIME_DIR when it is set and is a private folder of this user, else "telquist-<uid>"
/// below the system's temporary folder, created with mode 0700 (a wider mode of our own folder
/// is narrowed). $TELQUIST_TEMP_ROOT overrides it (tests, demo runs). No trailing separator.
/// Raises Error (German) when the folder belongs to someone else, is a link, or cannot be made.
QString temporaryRoot();

/// `path` with one trailing separator; empty stays empty. Where the platform has drive letters a
/// lone letter becomes its drive root ("C" → "C:\").
QString withTrailingSeparator(const QString &path);

} // namespace telquist::platform
