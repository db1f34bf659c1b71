/*
 * Checks loading and saving of the main settings, which live in a key=value text file plus
 * specialbook.txt and spambook.txt in the same folder. Loading takes known keys from the file and
 * uses defaults for missing or invalid values. Saving rewrites known keys in place, appends
 * missing ones, keeps unknown lines, and refuses any value that would break a line. The dialog
 * overloads read the lines into a list once and write that list back, whatever the file holds
 * meanwhile. init gives each case its own numbered subfolder, so no case sees another's files.
 */
#include "settings_fixture.h"

#include "settings/main_settings.h"

#include <QDir>

using namespace Qt::StringLiterals;
using namespace telquist;
using test::readBytes;
using test::writeBytes;

// Lets MainSettings serve as a column type in the round-trip and refusal rows.
Q_DECLARE_METATYPE(telquist::MainSettings)

namespace telquist {
// Lets QCOMPARE show what differs.
char *toString(const MainSettings &s)
{
    const TInetCallerSetup &inet = s.InetCaller;
    // Formats every field, with the remove list joined by '|', so a failed comparison shows which
    // field differs.
    const QString text =
        u"{%1, %2, %3, %4, {%5, %6, %7, %8, [%9]}, special [%10], spam [%11]}"_s.arg(
            s.Mandant, QString::number(s.WebPort), QString::number(s.WebEnabled),
            QString::number(s.AutoGoDorvalisAdress), inet.LookupURL, inet.RangeStart, inet.RangeEnd,
            inet.BadText, inet.RemoveList.join(u'|'), s.SpecialBook, s.SpamBook);
    return QTest::toString(text);
}
} // namespace telquist

class tst_MainSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sandbox.isValid()); }
    // The counter grows with every test function and every data row, so each run gets t1, t2, …
    // and starts without a file. The folder itself is made only where a case needs it.
    void init() { m_path = m_sandbox.path(u"t%1/telquist.txt"_s.arg(++m_caseNumber)); }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("mandant");
        QTest::addColumn<int>("webPort");
        QTest::addColumn<bool>("webEnabled");
        QTest::addColumn<bool>("autoGo");
        const QString none;
        // An empty file gives the same values as a missing one: no Mandant, port 49100, and both
        // flags true.
        QTest::newRow("empty file") << QByteArray() << none << 49100 << true << true;
        // Keys are found regardless of case.
        QTest::newRow("key in lower case")
            << QByteArray("web_port=8080\r\n") << none << 8080 << true << true;
        // When a key occurs twice, only its first line counts.
        QTest::newRow("two Mandant lines")
            << QByteArray("Mandant=c:\\dorvalis\\eins\r\nMandant=c:\\dorvalis\\zwei\r\n")
            << u"c:\\dorvalis\\eins"_s << 49100 << true << true;
        // Words such as true or yes read as false, just like 0. An empty value keeps the default
        // true.
        QTest::newRow("flags as words are false")
            << QByteArray("Web_Enabled=true\r\nAutoGoDorvalisAdress=yes\r\n") << none << 49100
            << false << false;
        QTest::newRow("flags empty are true")
            << QByteArray("Web_Enabled=\r\nAutoGoDorvalisAdress=\r\n") << none << 49100 << true
            << true;
        QTest::newRow("flags zero") << QByteArray("Web_Enabled=0\r\nAutoGoDorvalisAdress=0\r\n")
                                    << none << 49100 << false << false;
        // A port that is not a whole number falls back to 49100. Blanks around a valid number are
        // trimmed, as " 8081 " shows.
        QTest::newRow("port not a number")
            << QByteArray("Web_Port=80a\r\n") << none << 49100 << true << true;
        QTest::newRow("port with blanks")
            << QByteArray("Web_Port= 8081 \r\n") << none << 8081 << true << true;
        // Only ports from 1 to 65534 are kept; 0, -80, 65535 and 70000 all give 49100. The row
        // names tie the limit to the push channel on the following port, so 65535 leaves no room
        // for it.
        QTest::newRow("port 0") << QByteArray("Web_Port=0\r\n") << none << 49100 << true << true;
        QTest::newRow("port negative")
            << QByteArray("Web_Port=-80\r\n") << none << 49100 << true << true;
        QTest::newRow("highest port with push channel")
            << QByteArray("Web_Port=65534\r\n") << none << 65534 << true << true;
        QTest::newRow("port without room for push channel")
            << QByteArray("Web_Port=65535\r\n") << none << 49100 << true << true;
        QTest::newRow("port too large")
            << QByteArray("Web_Port=70000\r\n") << none << 49100 << true << true;
    }

    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, mandant);
        QFETCH(int, webPort);
        QFETCH(bool, webEnabled);
        QFETCH(bool, autoGo);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        QVERIFY(writeBytes(m_path, file));
        const MainSettings settings = LoadMainSettings(m_path);
        QCOMPARE(settings.Mandant, mandant);
        QCOMPARE(settings.WebPort, webPort);
        QCOMPARE(settings.WebEnabled, webEnabled);
        QCOMPARE(settings.AutoGoDorvalisAdress, autoGo);
    }

    void missingFileGivesDefaults()
    {
        // Also pins the reverse-lookup defaults: the URL with its [Number] placeholder, the start
        // and end markers, no error text, and four characters to remove.
        QCOMPARE(LoadMainSettings(m_path), MainSettings());
        const TInetCallerSetup inet = MainSettings().InetCaller;
        QCOMPARE(inet.LookupURL, u"https://www.dastelefonbuch.de/Rückwärts-Suche/[Number]"_s);
        QCOMPARE(inet.RangeStart, u"<div class=\"name\" title=\""_s);
        QCOMPARE(inet.RangeEnd, u"<a class=\" name\" href=\""_s);
        QCOMPARE(inet.BadText, QString());
        QCOMPARE(inet.RemoveList, (QStringList{u"<"_s, u">"_s, u";"_s, u"\""_s}));
    }

    void reverseLookupSettings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("defaults");
        // The reverse-lookup group is taken from the file only when its URL is set. An empty or
        // missing URL brings back every default, even when the other keys are present.
        QTest::newRow("address empty, others set")
            << QByteArray("INetBook_SetupURL=\r\nINetBook_SetupRange1=<b>\r\n"
                          "INetBook_SetupRange2=</b>\r\nINetBook_SetupBadText=kein Treffer\r\n"
                          "INetBook_SetupRemove=GmbH\r\n")
            << true;
        QTest::newRow("address missing, others set")
            << QByteArray("INetBook_SetupRange1=<b>\r\nINetBook_SetupRemove=GmbH\r\n") << true;
        // With the URL set, the missing keys stay empty rather than taking their defaults.
        QTest::newRow("address set, others missing")
            << QByteArray("INetBook_SetupURL=https://example.org/[Number]\r\n") << false;
    }

    void reverseLookupSettings()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, defaults);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        QVERIFY(writeBytes(m_path, file));
        const TInetCallerSetup inet = LoadMainSettings(m_path).InetCaller;
        if (defaults) {
            QCOMPARE(inet, TInetCallerSetup::defaults());
        } else {
            const TInetCallerSetup stored{u"https://example.org/[Number]"_s, {}, {}, {}, {}};
            QCOMPARE(inet, stored);
        }
    }

    void removeListIsStoredJoinedByBackspace()
    {
        MainSettings settings;
        // The entries are stored on one line separated by backspace (0x08), so they may hold
        // quotes and stars.
        settings.InetCaller.RemoveList = {u"GmbH"_s, u"*Werbung*"_s, u"\""_s};
        SaveMainSettings(settings, m_path);
        QVERIFY(readBytes(m_path).contains("\r\nINetBook_SetupRemove=GmbH\x08*Werbung*\x08\"\r\n"));
        // Splitting on backspace gives back the same three entries in order.
        QCOMPARE(LoadMainSettings(m_path).InetCaller.RemoveList, settings.InetCaller.RemoveList);
    }

    void saveKeepsUnknownLines()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        // Holds an unknown key, a known key in lower case, a comment with a Windows-1252 ü, and an
        // old Mandant.
        QVERIFY(writeBytes(m_path, "Dorvalis_InstallDir=c:\\dorvalis\r\n"
                                   "web_port=1\r\n"
                                   "; Kommentar ohne Schl\xFC\x73sel\r\n"
                                   "Mandant=c:\\alt\r\n"));
        MainSettings settings;
        settings.WebPort = 8080;
        SaveMainSettings(settings, m_path);
        // Known keys keep their place but take their own spelling, so web_port becomes Web_Port.
        // The empty Mandant removes its line. Unknown lines and the comment keep their bytes and
        // position. Missing keys are appended in a fixed order, while the empty error text gets no
        // line. Since every character fits Windows-1252, the file is written in it, with ü as
        // 0xFC.
        QCOMPARE(readBytes(m_path),
                 QByteArray("Dorvalis_InstallDir=c:\\dorvalis\r\n"
                            "Web_Port=8080\r\n"
                            "; Kommentar ohne Schl\xFC\x73sel\r\n"
                            "Web_Enabled=1\r\n"
                            "INetBook_SetupURL=https://www.dastelefonbuch.de/"
                            "R\xFC"
                            "ckw\xE4"
                            "rts-Suche/[Number]\r\n"
                            "INetBook_SetupRange1=<div class=\"name\" title=\"\r\n"
                            "INetBook_SetupRange2=<a class=\" name\" href=\"\r\n"
                            "INetBook_SetupRemove=<\x08>\x08;\x08\"\r\n"
                            "AutoGoDorvalisAdress=1\r\n"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<MainSettings>("settings");
        QTest::newRow("defaults") << MainSettings();
        MainSettings changed;
        changed.Mandant = u"c:\\dorvalis\\daten\\müller & söhne"_s;
        changed.WebPort = 8088;
        changed.WebEnabled = false;
        changed.AutoGoDorvalisAdress = false;
        changed.InetCaller = {u"https://example.org/suche?nr=[Number]"_s,
                              u"<h1>"_s,
                              u"</h1>"_s,
                              u"Kein Eintrag"_s,
                              {u"€"_s, u"*Anzeige*"_s}};
        // Book texts span several lines and hold characters outside ASCII. They are saved to their
        // own files, not to keys.
        changed.SpecialBook = u"0800*=Nummer fängt mit <b>800 an</b>\r\n0221123=Müller"_s;
        changed.SpamBook = u"0900*\r\n0137*=Gewinnspiel"_s;
        QTest::newRow("everything changed") << changed;
        MainSettings wide = changed;
        wide.Mandant = u"c:\\daten\\Łódź"_s;
        wide.InetCaller.RemoveList = {u"日本"_s};
        wide.SpecialBook = u"030=Łukasz"_s;
        // Łódź, 日本 and Łukasz do not fit Windows-1252, so saving has to choose an encoding that
        // still reads back the same text.
        QTest::newRow("characters outside Windows-1252") << wide;
        MainSettings cleared = changed;
        cleared.Mandant.clear();
        cleared.InetCaller.BadText.clear();
        cleared.InetCaller.RemoveList.clear();
        cleared.SpecialBook.clear();
        cleared.SpamBook.clear();
        // Clearing a text must remove its key or empty its book. Loading then gives empty values,
        // not the previous or default ones; the URL stays set, so no defaults apply.
        QTest::newRow("texts cleared") << cleared;
    }

    void roundTrip()
    {
        QFETCH(MainSettings, settings);
        // A file full of other values: saving must replace or remove every one of them.
        MainSettings previous;
        previous.Mandant = u"c:\\alt"_s;
        previous.InetCaller = {u"https://alt.example/[Number]"_s, u"a"_s, u"b"_s, u"c"_s, {u"d"_s}};
        previous.SpecialBook = u"0301=Alt"_s;
        previous.SpamBook = u"0302"_s;
        // Saving "previous" first fills every key and both books, so anything the second save
        // leaves behind shows up in the comparison.
        SaveMainSettings(previous, m_path);
        SaveMainSettings(settings, m_path);
        QCOMPARE(LoadMainSettings(m_path), settings);
    }

    void books_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << QByteArray() << QString();
        // Blanks and line breaks are trimmed only at the start and end of the whole text, so the
        // empty line inside stays. Without a byte order mark the bytes are read as Windows-1252.
        QTest::newRow("blank lines and blanks around are trimmed")
            << QByteArray("\r\n  0221=M\xFCller\r\n\r\n0800*=Werbung  \r\n\r\n")
            << u"0221=Müller\r\n\r\n0800*=Werbung"_s;
        QTest::newRow("LF line ends read as CR LF")
            << QByteArray("0221=A\n0222=B\n") << u"0221=A\r\n0222=B"_s;
        QTest::newRow("UTF-8 with byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                                  "030=\xC5\x81ukasz\r\n")
                                                    << u"030=Łukasz"_s;
    }

    void books()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, text);
        const QString folder = QFileInfo(m_path).path();
        QVERIFY(QDir().mkpath(folder));
        // A null array means no book files at all, which gives empty texts.
        if (!file.isNull()) {
            QVERIFY(writeBytes(folder + u"/specialbook.txt"_s, file));
            QVERIFY(writeBytes(folder + u"/spambook.txt"_s, file));
        }
        MainSettings settings = LoadMainSettings(m_path);
        QCOMPARE(settings.SpecialBook, text);
        QCOMPARE(settings.SpamBook, text);

        // Written as lines, each ended by CR LF, the spam list separately from the own book.
        settings.SpamBook = u"0900*"_s;
        SaveMainSettings(settings, m_path);
        // Even a single line ends with CR LF.
        QCOMPARE(readBytes(folder + u"/spambook.txt"_s), QByteArray("0900*\r\n"));
        QCOMPARE(LoadMainSettings(m_path).SpecialBook, text);
    }

    void keyListOfTheDialog()
    {
        // The dialog reads the lines once and writes them back with its values, whatever the
        // file holds meanwhile.
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        QVERIFY(writeBytes(m_path, "Dorvalis_InstallDir=c:\\dorvalis\r\n"
                                   "AutoGoDorvalisAdress=0\r\n"
                                   "Fremd=eins\r\n"));
        // The old list content must be replaced, not appended to.
        QStringList lines{u"wird ersetzt"_s};
        MainSettings settings = LoadMainSettings(lines, m_path);
        QCOMPARE(lines, (QStringList{u"Dorvalis_InstallDir=c:\\dorvalis"_s,
                                     u"AutoGoDorvalisAdress=0"_s, u"Fremd=eins"_s}));
        QVERIFY(!settings.AutoGoDorvalisAdress);
        // Changed after loading: the save starts from the lines loaded before, so "Fremd=eins"
        // comes back and "Fremd=zwei" is lost.
        QVERIFY(writeBytes(m_path, "Fremd=zwei\r\n"));

        settings.AutoGoDorvalisAdress = true;
        settings.Mandant = u"c:\\dorvalis\\daten"_s;
        // The save also updates lines. Rewritten keys stay in place, Mandant is appended, and the
        // whole file equals the list joined by CR LF.
        SaveMainSettings(settings, lines, m_path);
        const QStringList written = QString::fromLatin1(readBytes(m_path)).split(u"\r\n"_s);
        QCOMPARE(written.mid(0, 4),
                 (QStringList{u"Dorvalis_InstallDir=c:\\dorvalis"_s, u"AutoGoDorvalisAdress=1"_s,
                              u"Fremd=eins"_s, u"Mandant=c:\\dorvalis\\daten"_s}));
        // The final CR LF leaves one empty element after the split.
        QCOMPARE(written, lines + QStringList{QString()});

        QStringList missing{u"wird geleert"_s};
        // A missing file empties the list.
        LoadMainSettings(missing, m_sandbox.path(u"nirgends/telquist.txt"_s));
        QVERIFY(missing.isEmpty());
    }

    void valueWithLineBreakIsRefused_data()
    {
        QTest::addColumn<MainSettings>("settings");
        QTest::addColumn<QString>("named");
        MainSettings base;
        base.SpecialBook = u"0221=Neu"_s;
        // Each row copies base, which holds a special book, applies one change, and names the text
        // the error message must contain.
        const auto row = [&](const char *name, const QString &shown, auto change) {
            MainSettings settings = base;
            change(settings);
            QTest::newRow(name) << settings << shown;
        };
        row("client with CR LF", u"Der Mandant"_s,
            [](MainSettings &s) { s.Mandant = u"c:\\daten\r\n"_s; });
        row("address with LF", u"Die URL der Rückwärtssuche"_s,
            [](MainSettings &s) { s.InetCaller.LookupURL = u"https://x.example/\n[Number]"_s; });
        row("start marker over two lines", u"Der Start-Text der Rückwärtssuche"_s,
            [](MainSettings &s) { s.InetCaller.RangeStart = u"<div>\r\n<span>"_s; });
        row("end marker with CR", u"Der Ende-Text der Rückwärtssuche"_s,
            [](MainSettings &s) { s.InetCaller.RangeEnd = u"</span>\r"_s; });
        row("error text with LF", u"Der Fehlertext der Rückwärtssuche"_s,
            [](MainSettings &s) { s.InetCaller.BadText = u"kein\nTreffer"_s; });
        // The remove entry is shown with its line break turned into a space and wrapped in quotes.
        row("remove text with LF", u"\"GmbH Co\" unter \"Entfernen\""_s,
            [](MainSettings &s) { s.InetCaller.RemoveList = {u"GmbH\nCo"_s}; });
        // A backspace inside an entry would split it on reading, so it is refused like a line
        // break. The message shows the entry without the separator.
        row("remove text with the separator", u"\"GmbHCo\" unter \"Entfernen\""_s,
            [](MainSettings &s) {
                s.InetCaller.RemoveList = {u"a"_s, u"GmbH\x08"
                                                   u"Co"_s};
            });
    }

    void valueWithLineBreakIsRefused()
    {
        QFETCH(MainSettings, settings);
        QFETCH(QString, named);
        const QString folder = QFileInfo(m_path).path();
        QVERIFY(QDir().mkpath(folder));
        const QByteArray before = "Mandant=c:\\alt\r\nFremd=1\r\n";
        QVERIFY(writeBytes(m_path, before));
        QVERIFY(writeBytes(folder + u"/specialbook.txt"_s, "0221=Alt\r\n"));
        QStringList lines;
        LoadMainSettings(lines, m_path);
        const QStringList linesBefore = lines;

        // The save must fail before it writes anything. The main file, the special book and the
        // dialog's lines all stay as they were.
        const QString message = test::errorOf([&] { SaveMainSettings(settings, lines, m_path); });
        QVERIFY2(message.contains(named), qPrintable(message));
        QVERIFY2(message.contains(u"Zeilenumbruch"_s), qPrintable(message));
        // Nothing is lost: no file and not the dialog's lines were touched.
        QCOMPARE(lines, linesBefore);
        QCOMPARE(readBytes(m_path), before);
        QCOMPARE(readBytes(folder + u"/specialbook.txt"_s), QByteArray("0221=Alt\r\n"));
    }

    void unreadableFileIsNotOverwritten()
    {
        // Making the settings path a folder means it cannot be read as a file. Saving must raise
        // an error and leave the folder in place.
        QVERIFY(QDir().mkpath(m_path));
        QVERIFY(!test::errorOf([&] {
                     SaveMainSettings(MainSettings(), m_path, test::kFastRetry);
                 }).isEmpty());
        QVERIFY(QFileInfo(m_path).isDir());
    }

private:
    test::SettingsSandbox m_sandbox;
    QString m_path;
    int m_caseNumber = 0;
};

QTEST_GUILESS_MAIN(tst_MainSettings)
#include "tst_main_settings.moc"
