#include "platform/paths.h"

#include "base/error.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// A directory (not a link to one) that belongs to this user.
bool ownDirectory(const QString &path, struct stat &info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid();
}

// The user's own folder below the system's temporary folder, created private (0700). A folder
// of that name that is not ours, or is a link, is refused: another user could read our files
// there or lock us out of them.
QString privateTemporaryFolder()
{
    const QString path = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/telquist-") +
                         QString::number(::geteuid());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw Error(
            QStringLiteral("Der temporäre Ordner %1 kann nicht angelegt werden.").arg(path));
    struct stat info = {};
    if (!ownDirectory(path, info))
        throw Error(QStringLiteral("Der temporäre Ordner %1 gehört nicht diesem Benutzer oder ist "
                                   "kein Ordner; er wird nicht benutzt.")
                        .arg(path));
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw Error(
            QStringLiteral("Der temporäre Ordner %1 kann nicht geschützt werden.").arg(path));
    return path;
}

} // namespace

QString temporaryRoot()
{
    if (QString root = fromEnvironment("TELQUIST_TEMP_ROOT"); !root.isEmpty())
        return root;
    if (QString runtime = fromEnvironment("XDG_RUNTIME_DIR"); !runtime.isEmpty()) {
        struct stat info = {};
        if (ownDirectory(runtime, info) && (info.st_mode & 077) == 0)
            return runtime;
    }
    return privateTemporaryFolder();
}

QString withTrailingSeparator(const QString &path)
{
    if (path.isEmpty() || path.endsWith(u'/'))
        return path;
    return path + u'/';
}

} // namespace telquist::platform
