#include "platform/paths.h"

#include <QDir>
#include <QStandardPaths>

namespace telquist::platform {

namespace {
QString fromEnvironment(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return {};
    return QDir::cleanPath(QDir(value).absolutePath());
}
} // namespace

QString sharedDocumentsRoot()
{
    QString root = fromEnvironment("TELQUIST_DATA_ROOT");
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return root;
}

QString temporaryRoot()
{
    QString root = fromEnvironment("TELQUIST_TEMP_ROOT");
    if (root.isEmpty())
        root = QDir::tempPath();
    return root;
}

QString withTrailingSeparator(const QString &path)
{
    if (path.isEmpty() || path.endsWith(u'/'))
        return path;
    return path + u'/';
}

} // namespace telquist::platform
