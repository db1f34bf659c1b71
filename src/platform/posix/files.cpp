/*
 * Reads file stamps from stat and writes files by replacement: replaceFile creates a uniquely
 * named file beside the target, writes every byte, optionally syncs, closes and renames it over
 * the target in one step. The first error stops the chain and is reported, and the temporary file
 * is then removed.
 */
#include "platform/files.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telquist::platform {

namespace {
FileStamp stampOf(const struct stat &status)
{
    FileStamp stamp;
    stamp.device = quint64(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    stamp.size = qint64(status.st_size);
    stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return stamp;
}
} // namespace

std::optional<FileStamp> fileStamp(int handle)
{
    struct stat status
    {};
    if (handle < 0 || ::fstat(handle, &status) != 0)
        return std::nullopt;
    return stampOf(status);
}

std::optional<FileStamp> fileStamp(const QString &path)
{
    struct stat status
    {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return stampOf(status);
}

bool replaceFile(const QString &path, QByteArrayView bytes, Durability durability, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    auto failed = [&](int code) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    QByteArray temporary;
    int handle = -1;
    // O_EXCL refuses a name already taken, so no existing file is overwritten; a taken name is
    // retried with another random suffix, up to 16 times, and any other failure ends at once.
    for (int attempt = 0; attempt < 16 && handle < 0; ++attempt) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // The modes a new file gets anyway (the umask applies), as for any other file written.
        handle = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle < 0 && errno != EEXIST)
            return failed(errno);
    }
    if (handle < 0)
        return failed(EEXIST);
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    int problem = 0;
    // A write may take only part of the bytes; the rest goes on from where it stopped, and an
    // interrupted write is repeated.
    while (left > 0 && problem == 0) {
        const ssize_t written = ::write(handle, data, std::size_t(left));
        if (written < 0 && errno != EINTR)
            problem = errno;
        else if (written > 0) {
            data += written;
            left -= written;
        }
    }
    if (problem == 0 && durability == Durability::Synced && ::fdatasync(handle) != 0)
        problem = errno;
    if (::close(handle) != 0 && problem == 0)
        problem = errno;
    // Renamed only after a clean write, sync and close, so the target never shows incomplete
    // contents.
    if (problem == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        problem = errno;
    if (problem != 0) {
        ::unlink(temporary.constData());
        return failed(problem);
    }
    return true;
}

} // namespace telquist::platform
