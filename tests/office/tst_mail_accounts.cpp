// The office suite's mail account list: reading, the program's form of each column, writing
// back, and the account files handed to the suite's mail service.

#include "support/mail_accounts_fixture.h"

#include "office/mail_accounts.h"
#include "settings/settings_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace telquist;
using namespace telquist::test;

namespace {

// A list of one account whose column `column` is written as `written` (escapes included).
QString listWithColumn(int column, const QString &written)
{
    // Splitting the first fixture account into columns and joining them again yields a one-account
    // list that differs only in the chosen column.
    QStringList fields = suiteFields(officeAccounts().first());
    fields[column] = written;
    return suiteLine(fields);
}

// Moves the modification time back by `hours` hours, so the cleanup in AccountFile sees the file
// as that old; a failing QVERIFY returns only from this helper.
void setAge(const QString &path, int hours)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-hours * 3600),
                             QFileDevice::FileModificationTime));
}

} // namespace

// Each slot checks one rule of parsing, normalising or writing the list. All slots share
// m_sandbox, and each uses its own subfolder (temp-short, temp-load, temp-one and so on) so that
// one test's files never meet another's.
class TestMailAccounts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roundTripKeepsValuesAndBytes();
    void columnsAsTheProgramHoldsThem_data();
    void columnsAsTheProgramHoldsThem();
    void lineBreaksCommasAndQuotesSurvive();
    void shortAndLongLinesAreKept();
    void unquotedFieldsAreRead();
    void sortedByNameOrIdentifier();
    void colourNotationReadsBack();
    void loadsTheClientsList_data();
    void loadsTheClientsList();
    void accountFileForOneAccount();
    void accountFilesArePrivateAndShortLived();
    void unwritableFolderGivesNoPath();

private:
    SettingsSandbox m_sandbox;
};

void TestMailAccounts::initTestCase()
{
    // Every later test writes below the sandbox, and a failure in initTestCase skips them all.
    QVERIFY(m_sandbox.isValid());
}

void TestMailAccounts::roundTripKeepsValuesAndBytes()
{
    const QString text = suiteList(officeAccounts());
    const QList<TACC> accounts = ParseAccountList(text);
    const QList<SuiteAccount> office = officeAccounts();
    QCOMPARE(accounts.size(), office.size());
    for (int i = 0; i < accounts.size(); ++i) {
        const TACC &account = accounts.at(i);
        const SuiteAccount &expected = office.at(i);
        QCOMPARE(account.Identifier(), expected.identifier);
        QCOMPARE(account.Name(), expected.name);
        QCOMPARE(account.Email(), expected.email);
        // Columns are reached by index, so columns without a named accessor are checked as raw
        // text too.
        QCOMPARE(account.Fields.at(4), expected.password);
        QCOMPARE(account.Fields.at(9), u"äöü-ß"_s);
        QCOMPARE(account.Fields.at(27), u"pop-Kennwort"_s);
        QCOMPARE(account.Fields.at(14), u"<B>[NAME]</B>\r\n<FONT color=\"#000099FF\">[CALLFROM]"_s);
        QCOMPARE(account.Fields.at(23), u"Mit freundlichen Grüßen\r\nPraxis \"Sommer\", Berlin"_s);
        // Colour turns the column's notation into a number, and Flag does the same for a flag
        // column.
        QCOMPARE(account.Colour(12), 0x0000FFu);
        QCOMPARE(account.Colour(13), 0x00C0FFEEu);
        QVERIFY(account.Flag(0) && !account.Flag(5));
    }
    // What the suite wrote comes back byte for byte, and reads again to the same values.
    const QString written = AccountListText(accounts);
    // Both sides are compared as Windows-1252 bytes, the encoding the suite's own file uses.
    QCOMPARE(toWindows1252(written), toWindows1252(text));
    const QList<TACC> again = ParseAccountList(written);
    for (int i = 0; i < accounts.size(); ++i)
        QCOMPARE(again.at(i).Fields, accounts.at(i).Fields);
}

// Each row gives a column, the text as the suite writes it, and the value held in Fields after
// parsing.
void TestMailAccounts::columnsAsTheProgramHoldsThem_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("held");

    QTest::newRow("flag 1") << 0 << u"1"_s << u"1"_s;
    // Only "1" counts as set: "true" and an empty field are both held as "0".
    QTest::newRow("flag true is not 1") << 10 << u"true"_s << u"0"_s;
    QTest::newRow("flag empty") << 30 << QString() << u"0"_s;
    // Column 1 is trimmed, while column 23 in the next row keeps its spaces.
    QTest::newRow("trimmed text") << 1 << u"  smtp.example.de \t"_s << u"smtp.example.de"_s;
    QTest::newRow("untrimmed text") << 23 << u"  Gruß "_s << u"  Gruß "_s;
    // Column 11 keeps only the file name, after either kind of separator.
    QTest::newRow("file name, Windows folders") << 11 << u"C:\\Dorvalis\\sig.htm"_s << u"sig.htm"_s;
    QTest::newRow("file name, slashes") << 11 << u"/srv/sig.htm"_s << u"sig.htm"_s;
    QTest::newRow("colour name, any case") << 12 << u"CLBLUE"_s << u"clBlue"_s;
    QTest::newRow("colour hex") << 13 << u"$00FF8000"_s << u"$00FF8000"_s;
    // A number equal to a named colour is held under that name; -16777201 taken as 32 bits is
    // 0xFF00000F, which colourNotationReadsBack names clBtnFace.
    QTest::newRow("colour decimal") << 12 << u"255"_s << u"clRed"_s;
    QTest::newRow("system colour negative") << 12 << u"-16777201"_s << u"clBtnFace"_s;
    // Zero, clBlack, unreadable text and the nine-digit hex value above 0xFFFFFFFF all end up as
    // clNone.
    QTest::newRow("colour 0") << 12 << u"0"_s << u"clNone"_s;
    QTest::newRow("colour black is 0") << 13 << u"clBlack"_s << u"clNone"_s;
    QTest::newRow("colour unreadable") << 13 << u"hellrot"_s << u"clNone"_s;
    QTest::newRow("colour too large") << 13 << u"$1FFFFFFFF"_s << u"clNone"_s;
    // Column 16 keeps some values and not others: 10 and " 1" survive, 1 after trimming, while 7
    // and text become "0".
    QTest::newRow("integer 10") << 16 << u"10"_s << u"10"_s;
    QTest::newRow("integer 1") << 16 << u" 1"_s << u"1"_s;
    QTest::newRow("integer 7") << 16 << u"7"_s << u"0"_s;
    QTest::newRow("integer text") << 16 << u"zehn"_s << u"0"_s;
    // A column-22 value without '@' is held as empty.
    QTest::newRow("address without @") << 22 << u"buero.example.de"_s << QString();
    // %0 becomes NUL, %n LF, %c CR and %% a single %; any other %, including a trailing one, stays
    // as written.
    QTest::newRow("escapes") << 24 << u"a%0b%nc%cd%%e"_s << u"a\0b\nc\rd%e"_s;
    QTest::newRow("other percent stays") << 24 << u"100%x%"_s << u"100%x%"_s;
    // %| turns into a double quote only in the template columns 14 and 15.
    QTest::newRow("%| is a quote only in templates") << 24 << u"%|"_s << u"%|"_s;
    QTest::newRow("%| in a template") << 15 << u"<b a=%|1%|>"_s << u"<b a=\"1\">"_s;
    // An empty template column is filled with a default, and columns 14 and 15 have different
    // defaults.
    QTest::newRow("empty large template") << 15 << QString()
                                          << u"<FONT  color=\"#000099FF\" size=\"20\" "
                                             u"face=\"Tahoma\"><B>[NAME]</FONT><BR></B><FONT  "
                                             u"color=\"#000099FF\" size=\"10\" face=\"Tahoma\">"
                                             u"<IND x=\"20\"><b>[CALLFROM]</b>"_s;
    QTest::newRow("empty small template")
        << 14 << QString()
        << u"<FONT  color=\"#000099FF\" size=\"14\" face=\"Tahoma\"><B>[NAME]</FONT><BR></B>"
           u"<IMG src=\"idx:2\" align=\"middle\"><FONT  color=\"#000099FF\" size=\"10\" "
           u"face=\"Tahoma\"><IND x=\"22\"><b>[CALLFROM]</b><BR><IND x=\"20\">Account:[CALLTO]"_s;
    // Column 9 is stored enciphered; the held plain text may contain quotes, percent signs,
    // commas, line breaks and NUL.
    QTest::newRow("enciphered") << 9 << suiteEnciphered(u"\"%,\r\n\0x"_s) << u"\"%,\r\n\0x"_s;
}

void TestMailAccounts::columnsAsTheProgramHoldsThem()
{
    QFETCH(int, column);
    QFETCH(QString, written);
    QFETCH(QString, held);
    // Parsing, writing with AccountListText and parsing again must give the same held value, so
    // every normalised form stays stable.
    const QList<TACC> accounts = ParseAccountList(listWithColumn(column, written));
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first().Fields.at(column), held);
    // Written and read again, the held value stays.
    QCOMPARE(ParseAccountList(AccountListText(accounts)).first().Fields.at(column), held);
}

void TestMailAccounts::lineBreaksCommasAndQuotesSurvive()
{
    // The suite may also leave line breaks raw inside a quoted field.
    QStringList fields = suiteFields(officeAccounts().first());
    fields[24] = u"eins,\r\nzwei \"drei\"\nvier\r"_s;
    fields[34] = u"Name, mit \"Zitat\""_s;
    // Two copies in a row check that raw breaks inside the first record do not swallow the second.
    const QList<TACC> accounts = ParseAccountList(suiteLine(fields) + suiteLine(fields));
    QCOMPARE(accounts.size(), 2);
    QCOMPARE(accounts.first().Fields.at(24), u"eins,\r\nzwei \"drei\"\nvier\r"_s);
    // Name() reads column 34, set above.
    QCOMPARE(accounts.first().Name(), u"Name, mit \"Zitat\""_s);
    const QString written = AccountListText(accounts);
    // Written back, no line holds a raw break: two lines, the breaks escaped.
    QCOMPARE(written.count(u"\r\n"_s), 2);
    QVERIFY(written.contains(u"\"eins,%c%nzwei \"\"drei\"\"%nvier%c\","_s));
    QCOMPARE(ParseAccountList(written).first().Fields, accounts.first().Fields);
}

void TestMailAccounts::shortAndLongLinesAreKept()
{
    // The two fields past the known columns go to Extra, with escapes decoded ("%n" becomes LF) on
    // reading and encoded again on writing.
    QStringList longer = suiteFields(officeAccounts().at(1));
    longer << u"Zusatz, 1"_s << u"%n"_s;
    // Three fields do not make an account, so the line is kept verbatim in KeptLine, without its
    // CRLF.
    const QString shortLine = u"\"nur\",\"drei\",\"Felder\",\r\n"_s;
    const QString brokenQuote = u"1,\"offen,2\r\n"_s;
    const QString text =
        shortLine + suiteLine(longer) + u"\r\n"_s + suiteLine(suiteFields(officeAccounts().at(0)));
    const QList<TACC> accounts = ParseAccountList(text);
    // Two accounts first, sorted; then the short line as it was; the blank line is gone.
    QCOMPARE(accounts.size(), 3);
    QCOMPARE(accounts.at(0).Name(), officeAccounts().at(0).name);
    QCOMPARE(accounts.at(1).Name(), officeAccounts().at(1).name);
    QCOMPARE(accounts.at(1).Extra, QStringList({u"Zusatz, 1"_s, u"\n"_s}));
    QVERIFY(!accounts.at(2).IsAccount());
    QCOMPARE(accounts.at(2).KeptLine, u"\"nur\",\"drei\",\"Felder\","_s);
    // An unclosed quote runs to the end of the text: that line is short too, kept whole, and
    // written back it reads the same (not growing by a line break each time).
    const QList<TACC> broken = ParseAccountList(brokenQuote);
    QCOMPARE(broken.first().KeptLine, u"1,\"offen,2"_s);
    QCOMPARE(ParseAccountList(AccountListText(broken)).first().KeptLine, broken.first().KeptLine);

    const QString written = AccountListText(accounts);
    // Kept lines are written after the accounts.
    QVERIFY(written.endsWith(shortLine));
    QVERIFY(written.contains(u"\"Zusatz, 1\",\"%n\",\r\n"_s));
    TAccounts list(m_sandbox.path(u"temp-short"_s));
    list.setAccounts(accounts);
    // Names lists only real accounts and has no entry for the kept line.
    QCOMPARE(list.Names(), QStringList({officeAccounts().at(0).name, officeAccounts().at(1).name}));
}

// Only fields holding a quote or a comma are quoted, with their quotes doubled, and every field
// ends in a comma as in suiteLine. The hand-built line must parse to the same Fields as the fully
// quoted one.
void TestMailAccounts::unquotedFieldsAreRead()
{
    QString line;
    for (QString field : suiteFields(officeAccounts().at(1))) {
        const bool needsQuotes = field.contains(u'"') || field.contains(u',');
        line += (needsQuotes ? u'"' + field.replace(u'"', u"\"\""_s) + u'"' : field) + u',';
    }
    const QList<TACC> unquoted = ParseAccountList(line + u"\r\n"_s);
    const QList<TACC> quoted = ParseAccountList(suiteLine(suiteFields(officeAccounts().at(1))));
    QCOMPARE(unquoted.size(), 1);
    QCOMPARE(unquoted.first().Fields, quoted.first().Fields);
}

void TestMailAccounts::sortedByNameOrIdentifier()
{
    QList<SuiteAccount> shuffled = officeAccounts();
    std::reverse(shuffled.begin(), shuffled.end());
    shuffled.append({u"a-0"_s, u"zander"_s, u"z@example.de"_s});
    shuffled.append({u"Z-9"_s, QString(), u"y@example.de"_s});
    QStringList order;
    // SortName is the name, or the identifier when the name is empty, as for "Z-9".
    for (const TACC &account : ParseAccountList(suiteList(shuffled)))
        order.append(account.SortName());
    // Ordinal order: upper case before lower case.
    QCOMPARE(order,
             QStringList({u"Anrufe, Zentrale"_s, u"Büro"_s, u"Z-9"_s, u"konto-7"_s, u"zander"_s}));
}

void TestMailAccounts::colourNotationReadsBack()
{
    // Each value must survive name and back again, and each name is either a "cl" name or '$' plus
    // eight hex digits.
    for (const quint32 colour : {0x000001u, 0x0000FFu, 0x00C0FFEEu, 0xFF00000Fu, 0x1FFFFFFFu,
                                 0x20000000u, 0xFFFFFFFFu, 0x12345678u}) {
        const QString name = AccountColourName(colour);
        QCOMPARE(ParseAccountColour(name), colour);
        QVERIFY2(name.startsWith(u"cl"_s) || (name.startsWith(u'$') && name.size() == 9),
                 qPrintable(name));
    }
    QCOMPARE(AccountColourName(0xFF00000F), u"clBtnFace"_s);
    QCOMPARE(AccountColourName(0x00C0FFEE), u"$00C0FFEE"_s);
    // Two names share one value, so AccountColourName can return only one of them.
    QCOMPARE(ParseAccountColour(u"clLtGray"), ParseAccountColour(u"clSilver"));
}

void TestMailAccounts::loadsTheClientsList_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("Windows-1252") << QByteArray() << false;
    QTest::newRow("UTF-8 with byte order mark") << QByteArray("\xEF\xBB\xBF") << true;
}

// The list at <client>/EmailAccounts/all_accounts_dorvalis.txt is read as Windows-1252 unless it
// starts with the UTF-8 byte order mark; both rows must give the same accounts.
void TestMailAccounts::loadsTheClientsList()
{
    QFETCH(QByteArray, prefix);
    QFETCH(bool, utf8);
    const QString mandant = m_sandbox.path(u"mandant-%1/"_s.arg(utf8));
    const QString text = suiteList(officeAccounts());
    QVERIFY(QDir().mkpath(mandant + u"EmailAccounts"_s));
    QVERIFY(writeBytes(mandant + u"EmailAccounts/all_accounts_dorvalis.txt"_s,
                       prefix + (utf8 ? text.toUtf8() : toWindows1252(text))));
    TAccounts accounts(m_sandbox.path(u"temp-load"_s));
    // Without the trailing separator the client folder is found all the same.
    QVERIFY(accounts.Load(mandant.chopped(1), kFastRetry));
    // The third fixture account has no name, so its place in Names is an empty string.
    QCOMPARE(accounts.Names(), QStringList({u"Anrufe, Zentrale"_s, u"Büro"_s, QString()}));
    // IndexOfName ignores case, umlauts included, but "Buero" does not match "Büro".
    QCOMPARE(accounts.IndexOfName(u"BÜRO"_s), 1);
    QCOMPARE(accounts.IndexOfName(u"anrufe, zentrale"_s), 0);
    QCOMPARE(accounts.IndexOfName(u"Buero"_s), -1);

    QVERIFY(!accounts.Load(m_sandbox.path(u"no-such-client"_s), kFastRetry));
    // A failed Load also drops the accounts loaded before.
    QVERIFY(accounts.Accounts().isEmpty());
    // The folder of the list is made for the suite in a client folder that is there, and
    // nowhere else: not below a missing client, not for a client of another machine.
    QVERIFY(!QFileInfo::exists(m_sandbox.path(u"no-such-client"_s)));
    QVERIFY(QDir().mkpath(m_sandbox.path(u"new-client"_s)));
    // A client folder without the list fails to load, yet it gets its EmailAccounts folder.
    QVERIFY(!accounts.Load(m_sandbox.path(u"new-client"_s), kFastRetry));
    QVERIFY(QFileInfo(m_sandbox.path(u"new-client/EmailAccounts"_s)).isDir());
    const QString windowsClient = u"c:\\dorvalis\\daten\\"_s;
    QVERIFY(!accounts.Load(windowsClient, kFastRetry));
    QVERIFY(!QFileInfo::exists(windowsClient + u"EmailAccounts"_s));
    QVERIFY(!accounts.Load(QString(), kFastRetry));
}

void TestMailAccounts::accountFileForOneAccount()
{
    TAccounts accounts(m_sandbox.path(u"temp-one"_s));
    accounts.setAccounts(ParseAccountList(suiteList(officeAccounts())));
    // "{c3d4}-BUERO" is the second fixture account, as the expected order below shows.
    const QString path = accounts.AccountFile(u"{c3d4}-BUERO"_s, kFastRetry);
    QVERIFY(!path.isEmpty());
    QCOMPARE(QFileInfo(path).dir().absolutePath(),
             QDir(m_sandbox.path(u"temp-one"_s)).absolutePath());
    // The file sits in the folder given to the constructor and has a numeric base name and the
    // suffix sac.
    QCOMPARE(QFileInfo(path).suffix(), u"sac"_s);
    bool numbered = false;
    QFileInfo(path).completeBaseName().toULongLong(&numbered);
    QVERIFY(numbered);
    // The chosen account first, the others after it in their order, as the suite writes them.
    const QList<SuiteAccount> office = officeAccounts();
    QCOMPARE(readBytes(path), toWindows1252(suiteList({office.at(1), office.at(0), office.at(2)})));
    // The list itself keeps its order.
    QCOMPARE(accounts.Accounts().first().Name(), office.at(0).name);
    // An unknown identifier yields an empty path, not a file.
    QVERIFY(accounts.AccountFile(u"unbekannt"_s, kFastRetry).isEmpty());
    // Every call writes a file of its own.
    const QString second = accounts.AccountFile(u"konto-7"_s, kFastRetry);
    QVERIFY(!second.isEmpty() && second != path);
    QVERIFY(QFile::exists(path));
}

void TestMailAccounts::accountFilesArePrivateAndShortLived()
{
    const QString temp = m_sandbox.path(u"temp-age/"_s);
    QVERIFY(QDir().mkpath(temp));
    const QString old = temp + u"111.sac"_s;
    const QString recent = temp + u"222.sac"_s;
    const QString other = temp + u"333.txt"_s;
    for (const QString &path : {old, recent, other})
        QVERIFY(writeBytes(path, "x"));
    // With ages of 25, 23 and 48 hours, AccountFile removes .sac files older than some bound
    // between 23 and 25 hours and leaves other suffixes alone.
    setAge(old, 25);
    setAge(recent, 23);
    setAge(other, 48);

    TAccounts accounts(temp);
    accounts.setAccounts(ParseAccountList(suiteList(officeAccounts())));
    const QString path = accounts.AccountFile(u"konto-7"_s, kFastRetry);
    QVERIFY(!path.isEmpty());
    // Only the owner may read or write the new file.
    QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser);
    QVERIFY(!QFile::exists(old));
    QVERIFY(QFile::exists(recent));
    QVERIFY(QFile::exists(other));
}

void TestMailAccounts::unwritableFolderGivesNoPath()
{
    // A file where the temporary folder should be: nothing can be created below it, not even
    // by an administrator.
    const QString blocker = m_sandbox.path(u"temp-blocked"_s);
    QVERIFY(writeBytes(blocker, "kein Ordner"));
    // The temporary folder would lie below a plain file, so it can never be created.
    TAccounts accounts(blocker + u"/DorvalisTempDir/"_s);
    accounts.setAccounts(ParseAccountList(suiteList(officeAccounts())));
    QVERIFY(accounts.AccountFile(u"konto-7"_s, kFastRetry).isEmpty());
    // The blocking file is left untouched: nothing was written into it.
    QCOMPARE(readBytes(blocker), QByteArray("kein Ordner"));
}

QTEST_GUILESS_MAIN(TestMailAccounts)
#include "tst_mail_accounts.moc"
