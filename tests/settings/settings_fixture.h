#pragma once

#include "base/error.h"
#include "settings/settings_file.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

namespace telquist::test {

/// Retries short enough for tests, long enough to tell retrying from giving up at once.
inline constexpr RetryPolicy kFastRetry{3, std::chrono::milliseconds(20)};

/// A throw-away folder that is also the data and temporary root of the program under test.
/// Construct it in initTestCase.
class SettingsSandbox
{
public:
    SettingsSandbox()
    {
        qputenv("TELQUIST_DATA_ROOT", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("TELQUIST_TEMP_ROOT", m_dir.filePath(QStringLiteral("temp")).toLocal8Bit());
    }
    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The message of the Error that `action` raises; a null string when it raises none.
template <typename Action>
QString errorOf(Action action)
{
    try {
        action();
    } catch (const Error &error) {
        return error.message();
    }
    return {};
}

} // namespace telquist::test
