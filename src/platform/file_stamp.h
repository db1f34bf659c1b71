#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace telquist::platform {

/// What tells one version of a file from another without reading it: the file's identity on its
/// device, its size and the time its contents last changed. A file replaced by a rename has
/// another identity; one written in place another size or modification time (as fine as the
/// file system keeps it). Renaming a file keeps its stamp.
struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

/// The stamp of an open file, by its handle; nothing when the system does not tell.
std::optional<FileStamp> fileStamp(int handle);

/// The stamp of the file at `path` itself (a symbolic link is not followed); nothing when there
/// is none.
std::optional<FileStamp> fileStamp(const QString &path);

} // namespace telquist::platform
