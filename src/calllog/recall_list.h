#pragma once

#include "settings/settings_file.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace telquist {

/// The redial list: the numbers last dialed from the main window, most recent first, kept in
/// "lastcalled.txt" of the data folder (one number a line, each in its dialable form).
/// Owned by the program core; user-interface thread.
class TReCallList : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 20;

    /// Turns a typed text into the number it dials; an empty result means "nothing to dial".
    /// The number rules above this folder provide it (DialableNumber).
    using DialableForm = std::function<QString(const QString &)>;

    explicit TReCallList(DialableForm dialable, QObject *parent = nullptr);

    /// The numbers, most recent first. The redial menu reads them; the redial list editor may
    /// change them and then calls SaveList.
    QStringList Entries;

    /// How long "lastcalled.txt" is waited for while another program holds it.
    RetryPolicy FileRetry = kFileRetry;

    /// Records a dial: the number's dialable form goes to the top; when the list already
    /// holds it (letters compared without regard to case), it changes places with the top entry
    /// and the entries between keep theirs. Then the list is cut to 20 entries and saved. A
    /// text without a dialable number changes nothing. Raises Error when the file cannot be
    /// written through FileRetry; Entries then already holds the number.
    void AddNumber(const QString &Text);

    /// Writes the entries, each in its dialable form and without the ones that come out
    /// empty, to "lastcalled.txt" (retrying while the file is busy), then makes Entries that
    /// cleaned list. Raises Error when the file cannot be written; Entries is left unchanged.
    void SaveList();

    /// Replaces Entries by the lines of "lastcalled.txt" (blank lines passed over) when the
    /// file exists; a missing file leaves Entries as it is. Raises Error when the file stays
    /// unreadable through the retries; Entries is then unchanged.
    void LoadList();

    /// The path of "lastcalled.txt" in the data folder.
    static QString FilePath();

private:
    DialableForm m_dialable;
};

} // namespace telquist
