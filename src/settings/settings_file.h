#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace telquist {

/// How often a file operation is tried before it gives up, and the wait between two tries.
/// Settings files are shared without locks between the user-interface thread, the background
/// jobs and the office suite, so a file that is busy for a moment is simply tried again.
struct RetryPolicy
{
    int attempts = 100;
    std::chrono::milliseconds delay{100};
};

/// Reading and writing whole settings files: 100 tries, 100 ms apart.
inline constexpr RetryPolicy kFileRetry{};
/// Copying a file: 10 tries; the wait grows by `delay` after every failed try (100, 200, … ms).
inline constexpr RetryPolicy kCopyRetry{10, std::chrono::milliseconds(100)};

// Settings files are lines "key=value" separated by CR LF, in Windows-1252. A file that starts
// with the UTF-8 byte order mark is read as UTF-8, and a file is written that way only when one
// of its characters has no Windows-1252 byte, so no text is ever lost. Reading also accepts LF
// and lone CR line ends. All functions may block for the whole retry span; they are meant for
// one thread at a time per list, any thread.

/// Replaces `lines` by the lines of the file at `path`. A missing file leaves `lines` unchanged.
/// A file that exists but stays unreadable for every try raises Error naming the file and the
/// system's reason.
void ReadSettingsFile(const QString &path, QStringList &lines, RetryPolicy retry = kFileRetry);

/// Replaces the file at `path` by `lines`, each followed by CR LF, creating missing folders.
/// The text goes to a temporary file in the same folder that then replaces the target, so a crash
/// never leaves half a file. A line holding a line break raises Error and writes nothing; a
/// file that cannot be written on any try raises Error.
void WriteSettingsFile(const QStringList &lines, const QString &path,
                       RetryPolicy retry = kFileRetry);

/// The value of the first line whose key (the text before the first "=") equals `key`, letters
/// compared without regard to case; the empty text when there is none. Lines without "=" have
/// no key.
QString ReadKey(const QStringList &lines, QStringView key);

/// Sets `key` to `value`: a non-empty value replaces the first matching line (written with
/// `key` as given) or is appended; an empty value deletes the first matching line, so an empty
/// setting is stored by its absence. Other lines keep their text and order. A key that is empty
/// or holds "=", or a key or value that holds a line break, raises Error and changes nothing.
void WriteKey(QStringList &lines, QStringView key, const QString &value);

/// The whole file as one text: its lines joined by CR LF, white space trimmed at both ends.
/// A missing file gives the empty text. Errors as ReadSettingsFile.
QString ReadWholeText(const QString &path, RetryPolicy retry = kFileRetry);

/// Writes `text` split into lines (at CR LF, LF or CR) as a settings file. Errors as
/// WriteSettingsFile, except that line breaks are of course allowed.
void WriteWholeText(const QString &text, const QString &path, RetryPolicy retry = kFileRetry);

/// Replaces the file at `path` by `bytes` unchanged, creating missing folders (built-in data
/// written out at start). Retries and errors as WriteSettingsFile.
void WriteResourceFile(const QByteArray &bytes, const QString &path,
                       RetryPolicy retry = kFileRetry);

/// Copies `source` to `target` in blocks of at most 61440 bytes, creating the target's folders.
/// A source that cannot be opened raises Error at once. Creating and filling the target is tried
/// `retry.attempts` times, waiting `retry.delay` after the first failure and `retry.delay` longer
/// after each further one; the target is replaced only by a complete copy. Returns whether the
/// copy succeeded.
bool CopyFileRetry(const QString &source, const QString &target, RetryPolicy retry = kCopyRetry);

/// Opens a text file for sequential reading by a job; the caller owns the returned open file.
/// A missing file raises Error at once (waiting would not make it appear); a file that exists
/// but cannot be opened on any try raises Error.
std::unique_ptr<QFile> OpenForSequentialReading(const QString &path,
                                                RetryPolicy retry = kFileRetry);

} // namespace telquist
