/*
 * Builds each folder path below a platform root and creates the folder with any missing parents
 * before returning it, so callers get a path that normally already exists.
 */
#include "settings/data_folder.h"

#include "platform/paths.h"

#include <QDir>

namespace telquist {

namespace {
QString createdFolder(const QString &root, QStringView relative)
{
    const QString folder = platform::withTrailingSeparator(root) + relative;
    // The result of mkpath is ignored; a failure shows up in the file operations that follow.
    QDir().mkpath(folder);
    return folder;
}
} // namespace

QString DataFolder()
{
    return createdFolder(platform::sharedDocumentsRoot(), u"Dorvalis-ClientRoot/default/telquist/");
}

QString TempFolder()
{
    return createdFolder(platform::temporaryRoot(), u"DorvalisTempDir/");
}

} // namespace telquist
