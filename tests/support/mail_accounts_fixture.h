#pragma once

#include "base/win1252.h"
#include "settings/field_cipher.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace telquist::test {

// Account lists as the office suite writes them, built from the file format, not from the
// program's writer: every field quoted, inner quotes doubled, a comma after every field,
// CR LF after every line, Windows-1252.

/// A value escaped as the suite escapes it: NUL, LF, CR and "%" as %0, %n, %c, %%; in the two
/// template columns also the quote as %|.
inline QString suiteEscaped(const QString &value, bool templateColumn = false)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case 0:
            out += QStringLiteral("%0");
            break;
        case '\n':
            out += QStringLiteral("%n");
            break;
        case '\r':
            out += QStringLiteral("%c");
            break;
        case '%':
            out += QStringLiteral("%%");
            break;
        case '"':
            out += templateColumn ? QStringLiteral("%|") : QStringLiteral("\"");
            break;
        default:
            out += c;
        }
    }
    return out;
}

/// A password column as the suite writes it: the bytes enciphered with the account key, then
/// escaped.
inline QString suiteEnciphered(const QString &plain)
{
    return suiteEscaped(fromWindows1252(EncipherRaw(toWindows1252(plain), kAccountCipherKey)));
}

/// One line of already escaped field texts, quoted as the suite quotes them.
inline QString suiteLine(const QStringList &fields)
{
    QString line;
    for (QString field : fields)
        line += QLatin1Char('"') + field.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                QStringLiteral("\",");
    return line + QStringLiteral("\r\n");
}

/// An account's plain values: what the program holds after reading it.
struct SuiteAccount
{
    QString identifier;
    QString name;
    QString email;
    QString password = QStringLiteral("Geheim%42\"\r\n");
};

/// The 37 escaped field texts of a realistic account: flags, server names, the enciphered
/// passwords (columns 4, 9, 27), a file name, two colours, templates with quotes and line
/// breaks, the integer 10, identifier, address and name.
inline QStringList suiteFields(const SuiteAccount &account)
{
    QStringList f(37);
    f[0] = QStringLiteral("1");
    f[1] = QStringLiteral("smtp.") + account.email.section(QLatin1Char('@'), 1);
    f[2] = QStringLiteral("587");
    f[3] = account.email;
    f[4] = suiteEnciphered(account.password);
    f[5] = QStringLiteral("0");
    f[6] = QStringLiteral("imap.") + account.email.section(QLatin1Char('@'), 1);
    f[7] = QStringLiteral("993");
    f[8] = QStringLiteral("IMAP");
    f[9] = suiteEnciphered(QStringLiteral("äöü-ß"));
    f[10] = QStringLiteral("1");
    f[11] = QStringLiteral("Signatur \"neu\".htm");
    f[12] = QStringLiteral("clRed");
    f[13] = QStringLiteral("$00C0FFEE");
    f[14] =
        suiteEscaped(QStringLiteral("<B>[NAME]</B>\r\n<FONT color=\"#000099FF\">[CALLFROM]"), true);
    f[15] = suiteEscaped(QStringLiteral("<FONT size=\"20\">[NAME], 100%</FONT>"), true);
    f[16] = QStringLiteral("10");
    f[17] = QStringLiteral("0");
    f[18] = account.identifier;
    f[19] = QStringLiteral("1");
    f[20] = QStringLiteral("0");
    f[21] = QStringLiteral("1");
    f[22] = account.email;
    f[23] = suiteEscaped(QStringLiteral("Mit freundlichen Grüßen\r\nPraxis \"Sommer\", Berlin"));
    f[24] = suiteEscaped(QStringLiteral("Rabatt 100%"));
    f[25] = QStringLiteral("Posteingang");
    f[26] = QStringLiteral("Gesendet");
    f[27] = suiteEnciphered(QStringLiteral("pop-Kennwort"));
    f[28] = QString();
    f[29] = QStringLiteral("0");
    f[30] = QStringLiteral("1");
    f[31] = QStringLiteral("UTF-8");
    f[32] = QStringLiteral("25");
    f[33] = QString();
    f[34] = account.name;
    f[35] = QStringLiteral("x,y");
    f[36] = QStringLiteral("Ende");
    return f;
}

/// The accounts of a small office, in the order the program sorts them (by name; the
/// identifier for the nameless one).
inline QList<SuiteAccount> officeAccounts()
{
    return {
        {QStringLiteral("{A1B2}-zentrale"), QStringLiteral("Anrufe, Zentrale"),
         QStringLiteral("zentrale@praxis-sommer.de")},
        {QStringLiteral("{C3D4}-buero"), QStringLiteral("Büro"),
         QStringLiteral("buero@praxis-sommer.de"), QStringLiteral("Sommer2024!")},
        {QStringLiteral("konto-7"), QString(), QStringLiteral("alt@praxis-sommer.de")},
    };
}

/// The list text of `accounts` as the suite writes it.
inline QString suiteList(const QList<SuiteAccount> &accounts)
{
    QString text;
    for (const SuiteAccount &account : accounts)
        text += suiteLine(suiteFields(account));
    return text;
}

/// Writes the list of `accounts` for the client folder `mandant` (which ends with "/").
inline bool writeSuiteList(const QString &mandant, const QList<SuiteAccount> &accounts)
{
    const QString folder = mandant + QStringLiteral("EmailAccounts/");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("all_accounts_dorvalis.txt"));
    const QByteArray bytes = toWindows1252(suiteList(accounts));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace telquist::test
