#pragma once

#include "settings/settings_file.h"

#include <QString>
#include <QStringList>

namespace telquist::test {

/// A reverse-lookup address on the loopback interface where nothing listens (the discard
/// port): a look-up is refused at once and counts as no hit.
inline const QString kLoopbackLookupUrl = QStringLiteral("http://127.0.0.1:9/[Number]");

/// Points the reverse lookup of the data folder's telquist.txt at kLoopbackLookupUrl, keeping
/// every other line, so that a test whose resolver loads the settings never fetches a page from
/// the internet (the built-in default is a public web site).
inline void writeLoopbackLookup(const QString &dataPath, const QString &url = kLoopbackLookupUrl)
{
    const QString path = dataPath + QStringLiteral("telquist.txt");
    QStringList lines;
    ReadSettingsFile(path, lines);
    WriteKey(lines, u"INetBook_SetupURL", url);
    WriteSettingsFile(lines, path);
}

} // namespace telquist::test
