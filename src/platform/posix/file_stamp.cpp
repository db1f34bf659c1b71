/*
 * Reads a file's device, inode, size and modification time from the system's stat call, by open
 * handle or by path, into a FileStamp.
 */
#include "platform/file_stamp.h"

#include <QFile>

#include <sys/stat.h>

namespace telquist::platform {

namespace {
FileStamp stampOf(const struct stat &status)
{
    FileStamp stamp;
    stamp.device = quint64(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    stamp.size = qint64(status.st_size);
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return stamp;
}
} // namespace

std::optional<FileStamp> fileStamp(int handle)
{
    struct stat status{};
    if (handle < 0 || ::fstat(handle, &status) != 0)
        return std::nullopt;
    return stampOf(status);
}

std::optional<FileStamp> fileStamp(const QString &path)
{
    struct stat status{};
    // lstat describes a link itself, not its target.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return stampOf(status);
}

} // namespace telquist::platform
