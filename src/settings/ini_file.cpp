/*
 * Reads or writes one key of a named section. It loads every line of the file, finds the line
 * range of the section and hands that slice to ReadKey or WriteKey. A write splices the updated
 * slice back between the untouched lines before and after it, then replaces the whole file.
 */
#include "settings/ini_file.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

bool isSectionLine(const QString &line)
{
    return line.trimmed().startsWith(u'[');
}

bool isSection(const QString &line, QStringView section)
{
    const QString trimmed = line.trimmed();
    // After trimming, "[Net]" matches section "net", but "[Net] x" and "[Network]" fail the length
    // check.
    return trimmed.size() == section.size() + 2 && trimmed.startsWith(u'[') &&
           trimmed.endsWith(u']') &&
           QStringView(trimmed).mid(1, section.size()).compare(section, Qt::CaseInsensitive) == 0;
}

/// The lines of `section` in `lines`: [first, end). `first` is -1 when the section is missing.
std::pair<qsizetype, qsizetype> sectionRange(const QStringList &lines, QStringView section)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!isSection(lines.at(i), section))
            continue;
        qsizetype end = i + 1;
        // The section runs until the next line that starts with '[' or until the end of the file.
        // Only the first matching header counts.
        while (end < lines.size() && !isSectionLine(lines.at(end)))
            ++end;
        return {i + 1, end};
    }
    return {-1, -1};
}

QString unquoted(const QString &value)
{
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

QString ReadIniValue(const QString &path, QStringView section, QStringView key, RetryPolicy retry)
{
    QStringList lines;
    ReadSettingsFile(path, lines, retry);
    const auto [first, end] = sectionRange(lines, section);
    if (first < 0)
        return {};
    return unquoted(ReadKey(lines.mid(first, end - first), key));
}

void WriteIniValue(const QString &path, QStringView section, QStringView key, const QString &value,
                   RetryPolicy retry)
{
    static const QRegularExpression lineBreaks(u"[\\r\\n]+"_s);
    QString flat = value;
    // Each run of CR and LF becomes one blank, so "a\r\nb" is stored as "a b".
    flat.replace(lineBreaks, u" "_s);
    QStringList lines;
    ReadSettingsFile(path, lines, retry);
    auto [first, end] = sectionRange(lines, section);
    if (first < 0) {
        // A missing section is appended at the end with an empty range just after its header, so
        // WriteKey adds the key there.
        lines.append(u'[' + section.toString() + u']');
        first = end = lines.size();
    }
    QStringList entries = lines.mid(first, end - first);
    // An empty value is still written (as ""), so the key stays and reads back empty.
    WriteKey(entries, key, u'"' + flat + u'"');
    lines = lines.mid(0, first) + entries + lines.mid(end);
    WriteSettingsFile(lines, path, retry);
}

} // namespace telquist
