/*
 * Reads and writes settings files as lists of "key=value" lines, and copies or opens files,
 * retrying each file operation under a RetryPolicy because other programs may hold the file for a
 * moment. Text is decoded from Windows-1252, or from UTF-8 when the bytes start with the byte
 * order mark, and split into lines. ReadKey and WriteKey then work on that list in memory. Writing
 * joins the lines with CR LF and encodes them, and replaceFile puts the bytes in place through a
 * QSaveFile. Failures that outlast every try become Error exceptions carrying the system's reason.
 */
#include "settings/settings_file.h"

#include "base/error.h"
#include "base/win1252.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Block size for CopyFileRetry; one buffer of this size is reused for every block of every try.
constexpr qint64 kCopyBlockSize = 61440;
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// Fixed waits the same delay after every failure; Growing waits delay times the number of the
// failed try.
enum class Wait { Fixed, Growing };

// Runs `attempt` until it succeeds or the tries are used up. `reason` keeps the last failure.
template <typename Attempt>
bool tryRepeatedly(RetryPolicy retry, Wait wait, QString &reason, Attempt attempt)
{
    // A policy with zero or negative attempts still makes one try.
    const int attempts = std::max(1, retry.attempts);
    for (int n = 1;; ++n) {
        if (attempt(reason))
            return true;
        if (n >= attempts)
            return false;
        // There is no wait after the last try. With 100 fixed tries of 100 ms that is 99 waits,
        // about 9.9 s; with 10 growing tries it is 100+200+…+900 = 4500 ms.
        std::this_thread::sleep_for(wait == Wait::Growing ? retry.delay * n : retry.delay);
    }
}

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

Error readError(const QString &path, const QString &reason)
{
    return Error(u"Die Datei \"%1\" kann nicht gelesen werden: %2"_s.arg(shownPath(path), reason));
}

Error writeError(const QString &path, const QString &reason)
{
    return Error(
        u"Die Datei \"%1\" kann nicht geschrieben werden: %2"_s.arg(shownPath(path), reason));
}

bool holdsLineBreak(QStringView text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

QString decodeText(QByteArrayView bytes)
{
    // The three bytes of the mark are dropped so they never reach the first line's key.
    if (bytes.startsWith(kUtf8Bom))
        return QString::fromUtf8(bytes.sliced(3));
    return fromWindows1252(bytes);
}

QByteArray encodeText(const QString &text)
{
    bool lossless = false;
    QByteArray bytes = toWindows1252(text, &lossless);
    // Windows-1252 is kept whenever it holds every character; otherwise the mark plus UTF-8 is
    // written, which decodeText reads back the same way.
    if (lossless)
        return bytes;
    return QByteArray(kUtf8Bom) + text.toUtf8();
}

// A break ends a line; text after the last break is one more line, an empty rest is none.
QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines.append(text.sliced(start, i - start).toString());
        // CR LF counts as one break, so "a\r\nb\rc\n" gives ["a", "b", "c"] and "a\n\nb" gives
        // ["a", "", "b"].
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // A trailing break adds no empty line, so the empty text gives no lines and joinLines followed
    // by splitLines returns the same list, including empty lines inside it.
    if (start < text.size())
        lines.append(text.sliced(start).toString());
    return lines;
}

QString joinLines(const QStringList &lines)
{
    QString text;
    // Every line, the last included, gets CR LF, so an empty list becomes an empty file.
    for (const QString &line : lines)
        text += line + u"\r\n";
    return text;
}

// Reads the whole file; false when the file does not exist.
bool readFileBytes(const QString &path, QByteArray &bytes, RetryPolicy retry)
{
    bool missing = false;
    QString reason;
    const bool done = tryRepeatedly(retry, Wait::Fixed, reason, [&](QString &failure) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // A file that does not exist ends the retries at once: the attempt counts as done, and
            // the function then returns false with `bytes` unchanged.
            missing = !QFileInfo::exists(path);
            failure = file.errorString();
            return missing;
        }
        bytes = file.readAll();
        failure = file.errorString();
        // readAll reports failure only through error(), so a read error is checked there and
        // retried like a failed open.
        return file.error() == QFileDevice::NoError;
    });
    if (!done)
        throw readError(path, reason);
    return !missing;
}

// Fills a temporary file beside `path` through `fill` and puts it in place of `path`. A folder
// that cannot be created shows up as the failure to open the file.
template <typename Fill>
bool replaceFile(const QString &path, QString &reason, Fill fill)
{
    // The reason is cleared so that a message left by `fill` wins, and only a silent failure falls
    // back to the file's own error string.
    reason.clear();
    // The result of mkpath is not checked; a folder that is missing shows up when the file is
    // opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !fill(file, reason)) {
        if (reason.isEmpty())
            reason = file.errorString();
        // Discards the temporary file so the existing target stays untouched.
        file.cancelWriting();
        return false;
    }
    // commit puts the temporary file in place of the target; before that, readers still see the
    // old file.
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

void writeFileBytes(const QString &path, const QByteArray &bytes, RetryPolicy retry)
{
    QString reason;
    const bool done = tryRepeatedly(retry, Wait::Fixed, reason, [&](QString &failure) {
        return replaceFile(path, failure, [&](QSaveFile &file, QString &) {
            // A short write counts as a failure and leads to another try of the whole replacement.
            return file.write(bytes) == bytes.size();
        });
    });
    if (!done)
        throw writeError(path, reason);
}

qsizetype indexOfKey(const QStringList &lines, QStringView key)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only the first "=" separates key and value; a line without "=" is never matched.
        const qsizetype equals = lines[i].indexOf(u'=');
        if (equals >= 0 &&
            QStringView(lines[i]).first(equals).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

void ReadSettingsFile(const QString &path, QStringList &lines, RetryPolicy retry)
{
    QByteArray bytes;
    // On a missing file `lines` keeps whatever the caller passed in.
    if (readFileBytes(path, bytes, retry))
        lines = splitLines(decodeText(bytes));
}

void WriteSettingsFile(const QStringList &lines, const QString &path, RetryPolicy retry)
{
    // All lines are checked before anything is written, so a bad line leaves the file as it was.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (holdsLineBreak(lines[i]))
            throw writeError(
                path, u"Zeile %1 enthält einen Zeilenumbruch."_s.arg(QString::number(i + 1)));
    }
    writeFileBytes(path, encodeText(joinLines(lines)), retry);
}

QString ReadKey(const QStringList &lines, QStringView key)
{
    const qsizetype index = indexOfKey(lines, key);
    if (index < 0)
        return {};
    // The value is everything after the first "=", so "Path=a=b" gives "a=b".
    return lines[index].sliced(lines[index].indexOf(u'=') + 1);
}

void WriteKey(QStringList &lines, QStringView key, const QString &value)
{
    // These checks keep the list able to round-trip through WriteSettingsFile and indexOfKey: a
    // key with "=" would split differently on the next read.
    if (key.isEmpty() || key.contains(u'=') || holdsLineBreak(key) || holdsLineBreak(value))
        throw Error(
            u"Die Einstellung \"%1\" kann nicht gespeichert werden: Name oder Wert "
            u"enthält einen Zeilenumbruch, oder der Name ist leer oder enthält \"=\"."_s.arg(key));
    const qsizetype index = indexOfKey(lines, key);
    // An empty value is stored as the absence of the line, so ReadKey returns the empty text for
    // it just as for a missing key.
    if (value.isEmpty()) {
        if (index >= 0)
            lines.removeAt(index);
        return;
    }
    // The key is written as the caller gives it, so a match found without regard to case also
    // takes the caller's spelling.
    const QString line = key + u'=' + value;
    if (index >= 0)
        lines[index] = line;
    else
        lines.append(line);
}

QString ReadWholeText(const QString &path, RetryPolicy retry)
{
    QStringList lines;
    ReadSettingsFile(path, lines, retry);
    // Lines are joined without a trailing break, and trimmed() also drops blank lines at either
    // end.
    return lines.join(u"\r\n").trimmed();
}

void WriteWholeText(const QString &text, const QString &path, RetryPolicy retry)
{
    // The text is split first, so its own line breaks separate lines instead of failing the check
    // in WriteSettingsFile.
    WriteSettingsFile(splitLines(text), path, retry);
}

void WriteResourceFile(const QByteArray &bytes, const QString &path, RetryPolicy retry)
{
    writeFileBytes(path, bytes, retry);
}

bool CopyFileRetry(const QString &source, const QString &target, RetryPolicy retry)
{
    QFile in(source);
    // The source is opened once, outside the retries; only creating and filling the target is
    // repeated.
    if (!in.open(QIODevice::ReadOnly))
        throw readError(source, in.errorString());
    QByteArray block(kCopyBlockSize, Qt::Uninitialized);
    QString reason;
    return tryRepeatedly(retry, Wait::Growing, reason, [&](QString &failure) {
        // Each try starts again from the start of the source, since a failed try may have read
        // part of it.
        if (!in.seek(0)) {
            failure = in.errorString();
            return false;
        }
        return replaceFile(target, failure, [&](QSaveFile &out, QString &fillFailure) {
            for (;;) {
                const qint64 count = in.read(block.data(), block.size());
                if (count < 0) {
                    fillFailure = in.errorString();
                    return false;
                }
                if (count == 0)
                    return true;
                // A short write leaves fillFailure empty, so replaceFile reports the target's
                // error string.
                if (out.write(block.constData(), count) != count)
                    return false;
            }
        });
    });
}

std::unique_ptr<QFile> OpenForSequentialReading(const QString &path, RetryPolicy retry)
{
    auto file = std::make_unique<QFile>(path);
    bool missing = false;
    QString reason;
    // Only an open that fails on an existing file is retried; a missing file ends the loop with
    // `opened` true.
    const bool opened = tryRepeatedly(retry, Wait::Fixed, reason, [&](QString &failure) {
        if (file->open(QIODevice::ReadOnly))
            return true;
        failure = file->errorString();
        missing = !QFileInfo::exists(path);
        return missing;
    });
    // Checked before `opened`, because a missing file also makes the retry loop report success.
    if (missing)
        throw Error(u"Die Datei \"%1\" ist nicht vorhanden."_s.arg(shownPath(path)));
    if (!opened)
        throw readError(path, reason);
    return file;
}

} // namespace telquist
