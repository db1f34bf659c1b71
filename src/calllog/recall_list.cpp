/*
 * Keeps the redial list both in memory and in a text file. AddNumber brings a dialed number to the
 * top, cuts the list and saves it. SaveList passes every entry through the injected dialable-form
 * function and writes the result. LoadList reads the file back, skipping blank lines.
 */
#include "calllog/recall_list.h"

#include "settings/data_folder.h"

#include <QFileInfo>

namespace telquist {

TReCallList::TReCallList(DialableForm dialable, QObject *parent)
    : QObject(parent)
    , m_dialable(std::move(dialable))
{}

QString TReCallList::FilePath()
{
    return DataFolder() + QStringLiteral("lastcalled.txt");
}

void TReCallList::AddNumber(const QString &Text)
{
    const QString number = m_dialable(Text);
    // An empty number would be dropped again by SaveList, but only after it had pushed the
    // oldest entry out of a full list.
    if (number.isEmpty())
        return;
    // A number already in the list changes places with the top entry rather than being moved: with
    // [A, B, C], dialing C gives [C, B, A].
    const qsizetype index = Entries.indexOf(number, Qt::CaseInsensitive);
    if (index < 0)
        Entries.prepend(number);
    else
        Entries.swapItemsAt(0, index);
    // This is a loop because LoadList and the editor can leave more than kMaxEntries entries.
    while (Entries.size() > kMaxEntries)
        Entries.removeLast();
    SaveList();
}

void TReCallList::SaveList()
{
    QStringList cleaned;
    for (const QString &entry : std::as_const(Entries)) {
        const QString number = m_dialable(entry);
        if (!number.isEmpty())
            cleaned.append(number);
    }
    WriteSettingsFile(cleaned, FilePath(), FileRetry);
    Entries = cleaned;
}

void TReCallList::LoadList()
{
    const QString path = FilePath();
    if (!QFileInfo::exists(path))
        return;
    QStringList lines;
    ReadSettingsFile(path, lines, FileRetry);
    QStringList entries;
    for (const QString &line : std::as_const(lines)) {
        // Only the test trims, so a kept line keeps its blanks and is not put into dialable form
        // until the next SaveList.
        if (!line.trimmed().isEmpty())
            entries.append(line);
    }
    Entries = entries;
}

} // namespace telquist
