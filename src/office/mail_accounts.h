#pragma once

#include "settings/settings_file.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

namespace telquist {

// The office suite's mail accounts of one client live in "all_accounts_dorvalis.txt" in the
// folder "EmailAccounts" of the client folder. One account per line, lines ended by CR LF; a
// line holds 37 fields separated by commas and ends with a comma after the last field:
//
//   "1","Büro","smtp.example.de","info",...,"1","Büro",
//
// Fields are written in double quotes with inner quotes doubled; a reader also takes unquoted
// fields. Inside a field "%0", "%n", "%c" and "%%" stand for NUL, LF, CR and "%"; in the two
// template columns (14 and 15) "%|" stands for a double quote. A percent sign followed by
// anything else is itself.
//
//   column                                  content
//   0 5 10 17 19 20 21 29 30                flags: "1" is true, everything else false
//   1 2 3 6 7 8 25 26                       texts, trimmed when read
//   4 9 27                                  enciphered texts: the field's bytes (Windows-1252)
//                                           under the raw field cipher, key "52kq7361w"
//   11                                      a file name (folders are dropped)
//   12 13                                   colours ("clRed", "$00FF8000", …)
//   14 15                                   HTML alert templates (defaults when empty)
//   16                                      an integer: 0, 1 or 10 (anything else reads as 0)
//   18                                      the account's identifier
//   22                                      the account's e-mail address ("" without "@")
//   34                                      the account's name
//   23 24 28 31 32 33 35 36                 texts
//
// Only identifier, name and address mean something to this program; every other column is
// carried through, so that the suite reads back what it wrote.

/// The colour the suite stands for "none": an unreadable or zero colour reads as this.
inline constexpr quint32 kDefaultAccountColour = 0x1FFFFFFF;

/// The colour of `text`: a colour name of the suite's notation ("clRed", "clBtnFace", …,
/// case-blind), "$" or "0x" and hexadecimal digits, or a decimal number (negative numbers are
/// the system colours' 32-bit form). Unreadable and 0 give kDefaultAccountColour.
quint32 ParseAccountColour(QStringView text);
/// The written form of a colour: its name when the notation has one, else "$" and eight
/// upper-case hexadecimal digits. ParseAccountColour reads it back to the same value.
QString AccountColourName(quint32 colour);

/// One line of the account list: an account, or a line of fewer than 37 fields that is kept as
/// it was read. A plain value.
struct TACC
{
    static constexpr int kColumns = 37;
    static constexpr int kIdentifierColumn = 18;
    static constexpr int kEmailColumn = 22;
    static constexpr int kNameColumn = 34;

    /// The 37 columns as the program holds them: flags "1"/"0", colours in their written form,
    /// the integer as a decimal number, the enciphered columns deciphered, escapes resolved.
    QStringList Fields;
    /// Fields after the 37th, carried through as they were read (escapes resolved).
    QStringList Extra;
    /// Not empty: a line of fewer than 37 fields, written back exactly like this.
    QString KeptLine;

    bool IsAccount() const { return KeptLine.isEmpty(); }
    QString Identifier() const { return field(kIdentifierColumn); }
    QString Name() const { return field(kNameColumn); }
    QString Email() const { return field(kEmailColumn); }
    /// The name the list is sorted by: the name, or the identifier when the name is empty.
    QString SortName() const { return Name().isEmpty() ? Identifier() : Name(); }
    bool Flag(int column) const { return field(column) == u"1"; }
    quint32 Colour(int column) const { return ParseAccountColour(field(column)); }

    /// An account with all 37 columns as a freshly read empty line gives them (templates
    /// filled in, flags "0", colours the default).
    static TACC empty();

private:
    QString field(int column) const { return Fields.value(column); }
};

/// The accounts of a list's text (as read from the file), sorted by SortName in ordinal text
/// order; kept short lines follow the accounts in file order. Blank lines are skipped.
/// Line breaks, commas and quotes inside quoted fields are part of the field.
QList<TACC> ParseAccountList(const QString &text);
/// The text of a list: one line per entry, every field quoted with inner quotes doubled and the
/// escapes applied, a comma after every field, CR LF after every line.
QString AccountListText(const QList<TACC> &accounts);

/// The account list's path of the client folder `mandant` ("…/EmailAccounts/
/// all_accounts_dorvalis.txt"); the "EmailAccounts" folder is created when missing, as long as
/// the client folder itself is there (an absolute path). Empty for an empty client.
QString AccountListPath(const QString &mandant);

/// The mail accounts of a client and the account files handed to the suite's mail service.
/// Not shared between threads.
class TAccounts
{
public:
    /// The largest account list that is read; a longer file counts as unreadable.
    static constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;
    /// Account files older than this are removed whenever a new one is written.
    static constexpr std::chrono::hours kAccountFileLifetime{24};

    /// `tempDir`: where the account files go (TempFolder() when empty).
    explicit TAccounts(const QString &tempDir = {});

    /// Reads the account list of `mandant`; a missing, unreadable or oversized list and an
    /// empty client give no accounts. Returns whether a list was read.
    bool Load(const QString &mandant, RetryPolicy retry = kFileRetry);
    /// Replaces the accounts (tests, tools).
    void setAccounts(QList<TACC> accounts) { m_accounts = std::move(accounts); }
    const QList<TACC> &Accounts() const { return m_accounts; }
    const QString &TempDir() const { return m_tempDir; }

    /// The names of all accounts in list order.
    QStringList Names() const;
    /// The index of the account named `name` (letter case ignored); -1 when none.
    int IndexOfName(const QString &name) const;

    /// Writes a new account file for the account with `identifier` (letter case ignored): the
    /// whole list with that account first, into the temporary folder as "<number>.sac", readable
    /// and writable by the user only. Account files older than kAccountFileLifetime are removed
    /// first. The file's path; empty when no account has the identifier or the file could not
    /// be written on any try.
    QString AccountFile(const QString &identifier, RetryPolicy retry = kFileRetry);

private:
    void removeOldAccountFiles() const;

    QList<TACC> m_accounts;
    QString m_tempDir;
};

} // namespace telquist
