#pragma once

#include <QString>

namespace telquist::platform {

/// The folder for documents shared by all users of the machine; the data folder lies below it.
/// $TELQUIST_DATA_ROOT overrides it (tests, demo runs). No trailing separator.
QString sharedDocumentsRoot();

/// The system's folder for short-lived files; $TELQUIST_TEMP_ROOT overrides it. No trailing
/// separator.
QString temporaryRoot();

/// `path` with one trailing separator; empty stays empty. Where the platform has drive letters a
/// lone letter becomes its drive root ("C" → "C:\").
QString withTrailingSeparator(const QString &path);

} // namespace telquist::platform
