#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace telquist {

/// One version of a file, told apart by its path, size, modification and status-change times.
/// Our writers replace files through a rename, which changes all of them.
struct FileVersion
{
    QString path;
    qint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0;

    /// The version of a plain file; nothing when the path is not one.
    static std::optional<FileVersion> of(const QString &path)
    {
        const QFileInfo info(path);
        if (!info.isFile())
            return std::nullopt;
        // Qt gives file times to the millisecond; two writes of the same size within one would
        // look alike, so the modification time is taken to the nanosecond.
        std::error_code error;
        const auto written =
            std::filesystem::last_write_time(std::filesystem::path(path.toStdU16String()), error);
        const qint64 modified = error ? info.lastModified().toMSecsSinceEpoch()
                                      : qint64(written.time_since_epoch().count());
        return FileVersion{path, info.size(), modified,
                           info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch()};
    }

    friend bool operator==(const FileVersion &, const FileVersion &) = default;
};

/// Keeps what was read from a set of files for as long as none of them changed, so files that are
/// read for every call are parsed once per version. The first file's path names an entry; a
/// newer version replaces it. Thread-safe; the values are shared read-only.
template <typename T>
class FileVersionCache
{
public:
    using Key = QList<FileVersion>;

    /// The value for `key`, made by `load` when the cache has none for exactly these versions.
    /// `load` runs outside the lock; an exception from it passes through and caches nothing.
    std::shared_ptr<const T> get(const Key &key,
                                 const std::function<std::shared_ptr<const T>()> &load)
    {
        {
            const std::lock_guard lock(m_mutex);
            for (const auto &[known, value] : m_entries) {
                if (known == key)
                    return value;
            }
        }
        std::shared_ptr<const T> value = load();
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const auto &entry) {
            return !entry.first.isEmpty() && !key.isEmpty() &&
                   entry.first.first().path == key.first().path;
        });
        if (m_entries.size() >= kMaxEntries)
            m_entries.erase(m_entries.begin());
        m_entries.emplace_back(key, value);
        return value;
    }

private:
    static constexpr std::size_t kMaxEntries = 4;
    std::mutex m_mutex;
    std::vector<std::pair<Key, std::shared_ptr<const T>>> m_entries;
};

} // namespace telquist
