#pragma once

#include <QByteArrayView>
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

/// How far a written file must have got before the writer goes on.
enum class Durability {
    /// On the disk: the file survives a crash or power cut once the write returned (one
    /// fdatasync of the new file).
    Synced,
    /// Handed to the system only: after a crash the file may hold the old contents, or none.
    Unsynced,
};

/// Writes `bytes` to a new file beside `path` (same folder, a name that adds a dot and a random
/// suffix) and then puts it in the place of `path` in one step, so a reader finds the old file or
/// the new one, never a part of it. The folder must exist. On failure nothing of the new file is
/// left and `error`, when given, says why (the system's text).
bool replaceFile(const QString &path, QByteArrayView bytes, Durability durability,
                 QString *error = nullptr);

} // namespace telquist::platform
