/*
 * Checks the low-level helpers behind the settings: finding, replacing and removing key=value
 * lines in a list, reading and writing whole files with their encoding, whole-text book files, raw
 * resource files, sequential reading, and copying. File access takes a retry policy. A folder
 * where the file should be makes every try fail. A symbolic link that first points to a folder and
 * later to a file checks that retries succeed once the file can be used. init gives each case its
 * own numbered folder in the sandbox.
 */
#include "settings_fixture.h"

#include "settings/settings_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <thread>

using namespace Qt::StringLiterals;
using namespace telquist;
using test::errorOf;
using test::kFastRetry;
using test::readBytes;
using test::writeBytes;

namespace {
// Picks the helper that accessFile calls, so one data-driven test covers the error of each.
enum class Access { Read, Write, WriteResource, OpenSequential, CopySource };
} // namespace

Q_DECLARE_METATYPE(Access)

class tst_SettingsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sandbox.isValid()); }
    // The trailing slash lets file names be appended directly. The folder exists only once a case,
    // or the helper under test, creates it.
    void init() { m_case = m_sandbox.path(u"case%1"_s.arg(++m_caseNumber)) + u'/'; }

    void readKey_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // Keys match regardless of case, umlauts included (ÄNDERUNG matches änderung).
        QTest::newRow("key in other case")
            << QStringList{u"web_port=8080"_s} << u"Web_Port"_s << u"8080"_s;
        QTest::newRow("first of two")
            << QStringList{u"Mandant=c:\\a"_s, u"Mandant=c:\\b"_s} << u"Mandant"_s << u"c:\\a"_s;
        QTest::newRow("missing") << QStringList{u"Mandantx=1"_s} << u"Mandant"_s << QString();
        // A line without '=' has no key and is skipped, so the later "Mandant=x" is found.
        QTest::newRow("line without equals sign has no key")
            << QStringList{u"Mandant"_s, u"Mandant=x"_s} << u"Mandant"_s << u"x"_s;
        // Only the first '=' splits the key from the value; later ones belong to the value.
        QTest::newRow("value holds equals sign")
            << QStringList{u"INetBook_SetupURL=https://h/?q=[Number]&a=b"_s}
            << u"INetBook_SetupURL"_s << u"https://h/?q=[Number]&a=b"_s;
        QTest::newRow("umlaut key in other case")
            << QStringList{u"ÄNDERUNG=1"_s} << u"änderung"_s << u"1"_s;
    }

    void readKey()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(ReadKey(lines, key), expected);
    }

    void writeKey_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("expected");
        const QStringList three{u"A=1"_s, u"x-unknown"_s, u"b=2"_s};
        // A replaced line keeps its position but takes the key as given, so "b=2" becomes "B=9".
        QTest::newRow("replace in place, key as given")
            << three << u"B"_s << u"9"_s << QStringList{u"A=1"_s, u"x-unknown"_s, u"B=9"_s};
        QTest::newRow("append") << three << u"C"_s << u"3"_s
                                << QStringList{u"A=1"_s, u"x-unknown"_s, u"b=2"_s, u"C=3"_s};
        // An empty value removes the line instead of writing "a=".
        QTest::newRow("empty value deletes")
            << three << u"a"_s << QString() << QStringList{u"x-unknown"_s, u"b=2"_s};
        // Only the first match is removed, so "A=2" becomes the line that ReadKey finds next.
        QTest::newRow("empty value deletes the first only")
            << QStringList{u"A=1"_s, u"A=2"_s} << u"A"_s << QString() << QStringList{u"A=2"_s};
        QTest::newRow("empty value for missing key") << three << u"C"_s << QString() << three;
    }

    void writeKey()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QStringList, expected);
        WriteKey(lines, key, value);
        QCOMPARE(lines, expected);
    }

    void writeKeyRefusesWhatCannotBeReadBack_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // A line break would start a new line; with CR LF it would even add a Web_Port key on
        // reading. An '=' in the key would move the split point, and an empty key could not be
        // found again. Each case raises an error and leaves the list unchanged.
        QTest::newRow("CR LF in value") << u"Mandant"_s << u"a\r\nWeb_Port=1"_s;
        QTest::newRow("LF in value") << u"Mandant"_s << u"a\nb"_s;
        QTest::newRow("CR in value") << u"Mandant"_s << u"a\rb"_s;
        QTest::newRow("equals sign in key") << u"a=b"_s << u"1"_s;
        QTest::newRow("empty key") << QString() << u"1"_s;
    }

    void writeKeyRefusesWhatCannotBeReadBack()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QStringList before{u"Mandant=old"_s};
        QStringList lines = before;
        QVERIFY(!errorOf([&] { WriteKey(lines, key, value); }).isEmpty());
        QCOMPARE(lines, before);
    }

    void readEncodings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        // Without a byte order mark the bytes count as Windows-1252, where 0x80 is the euro sign
        // and 0xDF is ß.
        QTest::newRow("Windows-1252 umlauts and euro")
            << QByteArray("Name=M\xFC\x6Cler \x80 \xDF\r\nOrt=K\xF6ln\r\n")
            << QStringList{u"Name=Müller € ß"_s, u"Ort=Köln"_s};
        QTest::newRow("UTF-8 with byte order mark")
            << QByteArray("\xEF\xBB\xBFName=\xC5\x81\xC3\xB3\x64\xC5\xBA\r\n")
            << QStringList{u"Name=Łódź"_s};
        QTest::newRow("LF only") << QByteArray("a=1\nb=2\n") << QStringList{u"a=1"_s, u"b=2"_s};
        QTest::newRow("no break after last line")
            << QByteArray("a=1\r\nb=2") << QStringList{u"a=1"_s, u"b=2"_s};
        // Empty lines inside stay as empty strings, but a final line break adds no trailing entry.
        QTest::newRow("empty lines kept")
            << QByteArray("a=1\r\n\r\nb=2\r\n") << QStringList{u"a=1"_s, QString(), u"b=2"_s};
        QTest::newRow("empty file") << QByteArray() << QStringList();
    }

    void readEncodings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        const QString path = m_case + u"t.txt";
        QVERIFY(QDir().mkpath(m_case));
        QVERIFY(writeBytes(path, bytes));
        // The stale entry shows that reading replaces the list rather than appending to it.
        QStringList lines{u"stale=1"_s};
        ReadSettingsFile(path, lines);
        QCOMPARE(lines, expected);
    }

    void writeEncodings_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("expected");
        // Lines that fit Windows-1252 are written in it. One character outside it makes the whole
        // file UTF-8 with a byte order mark. Every line ends with CR LF, and no lines give an
        // empty file.
        QTest::newRow("Windows-1252") << QStringList{u"Name=Müller €"_s, u"x"_s}
                                      << QByteArray("Name=M\xFC\x6Cler \x80\r\nx\r\n");
        QTest::newRow("character outside Windows-1252")
            << QStringList{u"Name=Łódź"_s, u"Ort=日本"_s}
            << (QByteArray("\xEF\xBB\xBF") + u"Name=Łódź\r\nOrt=日本\r\n"_s.toUtf8());
        QTest::newRow("no lines") << QStringList() << QByteArray();
    }

    void writeEncodings()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, expected);
        // The parent folders do not exist yet, so writing must create them.
        const QString path = m_case + u"missing/folder/t.txt";
        WriteSettingsFile(lines, path);
        QCOMPARE(readBytes(path), expected);
        QStringList back;
        ReadSettingsFile(path, back);
        QCOMPARE(back, lines);
    }

    void writeReplacesWholeFileAndLeavesNoTemporaryFile()
    {
        const QString path = m_case + u"t.txt";
        WriteSettingsFile({u"a=1"_s, u"b=2"_s, u"c=3"_s}, path);
        WriteSettingsFile({u"z=9"_s}, path);
        QCOMPARE(readBytes(path), QByteArray("z=9\r\n"));
        // Hidden files are listed too, so a temporary file left over from writing would be caught.
        QCOMPARE(QDir(m_case).entryList(QDir::Files | QDir::Hidden), QStringList{u"t.txt"_s});
    }

    void writeRefusesLineWithBreakAndKeepsFile()
    {
        const QString path = m_case + u"t.txt";
        WriteSettingsFile({u"a=1"_s}, path);
        // The line with a break is refused before the old file is touched.
        QVERIFY(!errorOf([&] { WriteSettingsFile({u"a=2\nb=3"_s}, path); }).isEmpty());
        QCOMPARE(readBytes(path), QByteArray("a=1\r\n"));
    }

    void missingFile()
    {
        QStringList lines{u"kept=1"_s};
        // A missing file is no error: the list keeps its content, and the whole text is empty.
        ReadSettingsFile(m_case + u"none.txt", lines);
        QCOMPARE(lines, QStringList{u"kept=1"_s});
        QCOMPARE(ReadWholeText(m_case + u"none.txt"), QString());
    }

    // A directory where the file should be stays unusable however often it is tried.
    void unusableFileRaisesAfterRetries_data()
    {
        QTest::addColumn<Access>("access");
        QTest::addColumn<QString>("expected");
        QTest::newRow("read") << Access::Read << u"kann nicht gelesen werden"_s;
        QTest::newRow("write") << Access::Write << u"kann nicht geschrieben werden"_s;
        QTest::newRow("write resource")
            << Access::WriteResource << u"kann nicht geschrieben werden"_s;
        QTest::newRow("open for sequential reading")
            << Access::OpenSequential << u"kann nicht gelesen werden"_s;
    }

    void unusableFileRaisesAfterRetries()
    {
        QFETCH(Access, access);
        QFETCH(QString, expected);
        const QString path = m_case + u"telquist.txt";
        // The file path is made a folder, which no try can open as a file.
        QVERIFY(QDir().mkpath(path));
        QElapsedTimer timer;
        timer.start();
        const QString message = errorOf([&] { accessFile(access, path); });
        QVERIFY2(message.contains(expected), qPrintable(message));
        // The path appears in the message with the platform's native separators.
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        // Two waits of 20 ms lie between the three tries.
        QVERIFY(timer.elapsed() >= 40);
    }

    void missingFileForSequentialReadingRaisesAtOnce()
    {
        QElapsedTimer timer;
        timer.start();
        const QString message = errorOf([&] {
            // A missing file raises at once, without waiting out the three tries 500 ms apart, so
            // the call takes well under 500 ms.
            OpenForSequentialReading(m_case + u"none.txt", {3, std::chrono::milliseconds(500)});
        });
        QVERIFY2(message.contains(u"nicht vorhanden"), qPrintable(message));
        QVERIFY(timer.elapsed() < 500);
    }

    void sequentialReadingGivesTheBytes()
    {
        QVERIFY(QDir().mkpath(m_case));
        QVERIFY(writeBytes(m_case + u"p.txt", "0201;Essen\r\n"));
        const auto file = OpenForSequentialReading(m_case + u"p.txt");
        QCOMPARE(file->readLine(), QByteArray("0201;Essen\r\n"));
    }

    // The path first leads to a directory and, after a while, to a real file: a busy file that
    // becomes free while the tries go on.
    void fileThatBecomesUsableDuringRetries_data()
    {
        QTest::addColumn<Access>("access");
        QTest::newRow("read") << Access::Read;
        QTest::newRow("write") << Access::Write;
    }

    void fileThatBecomesUsableDuringRetries()
    {
        QFETCH(Access, access);
        namespace fs = std::filesystem;
        QVERIFY(QDir().mkpath(m_case + u"busy"));
        QVERIFY(writeBytes(m_case + u"real.txt", "Mandant=x\r\n"));
        // link.txt points to the folder "busy", and "next" points to real.txt. Renaming "next"
        // onto link.txt after 60 ms redirects the path in a single step.
        const fs::path folder = m_case.toStdString();
        fs::create_symlink(folder / "busy", folder / "link.txt");
        fs::create_symlink(folder / "real.txt", folder / "next");
        std::thread freer([folder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            fs::rename(folder / "next", folder / "link.txt"); // atomic swap of the link
        });
        const QString path = m_case + u"link.txt";
        // 100 tries with waits of at least 10 ms last far longer than the 60 ms before the swap.
        const RetryPolicy patient{100, std::chrono::milliseconds(10)};
        QString message;
        QStringList lines;
        if (access == Access::Read)
            message = errorOf([&] { ReadSettingsFile(path, lines, patient); });
        else
            message = errorOf([&] { WriteSettingsFile({u"Mandant=y"_s}, path, patient); });
        // The thread is joined before any check, so it has ended even when a check fails.
        freer.join();
        QVERIFY2(message.isEmpty(), qPrintable(message));
        if (access == Access::Read)
            QCOMPARE(lines, QStringList{u"Mandant=x"_s});
        else
            QCOMPARE(readBytes(m_case + u"real.txt"), QByteArray("Mandant=y\r\n"));
    }

    void wholeText()
    {
        const QString path = m_case + u"specialbook.txt";
        QVERIFY(QDir().mkpath(m_case));
        // The whole text is trimmed: the leading blank line and the trailing blank and breaks go,
        // while the tab and the blank inside stay. 0xFC is read as ü.
        QVERIFY(writeBytes(path, " \r\n0301234=Hans M\xFCller\r\n\t0409=Eva \r\n\r\n"));
        QCOMPARE(ReadWholeText(path), u"0301234=Hans Müller\r\n\t0409=Eva"_s);

        // LF, CR LF and CR each become CR LF, and a final CR LF is added.
        WriteWholeText(u"a\nb\r\nc\rd"_s, path);
        QCOMPARE(readBytes(path), QByteArray("a\r\nb\r\nc\r\nd\r\n"));
    }

    void writeResourceFileWritesBytesUnchanged()
    {
        const QString path = m_case + u"sub/prefix_List.txt";
        // The longer first write shows that the second one truncates. The 13 bytes, including NUL,
        // CR, LF and 0xFF, are written unchanged, and the subfolder is created.
        WriteResourceFile(QByteArray(100, 'x'), path);
        const QByteArray bytes("0201\tEssen\n\r\0\xFF", 13);
        WriteResourceFile(bytes, path);
        QCOMPARE(readBytes(path), bytes);
    }

    void copyFileRetry_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        // The row names put the block size at 61440 bytes. The 61441 and 200003 rows add a partial
        // block and several blocks.
        QTest::newRow("one block") << 61440;
        QTest::newRow("one byte more than a block") << 61441;
        QTest::newRow("several blocks") << 200003;
    }

    void copyFileRetry()
    {
        QFETCH(int, size);
        QByteArray content(size, Qt::Uninitialized);
        // Seeded with the size, so each row gets the same bytes on every run.
        QRandomGenerator random(size);
        for (char &byte : content)
            byte = static_cast<char>(random.bounded(256));
        QVERIFY(QDir().mkpath(m_case));
        QVERIFY(writeBytes(m_case + u"current.file", content));
        // The existing target is 10 bytes longer than the source, so it must be truncated, not
        // only overwritten from the start.
        QVERIFY(writeBytes(m_case + u"current.saved", QByteArray(size + 10, 'o')));
        for (const QString &target :
             QStringList{m_case + u"current.saved", m_case + u"new/sub/current.saved"}) {
            // The second target's folders do not exist yet; the copy must create them.
            QVERIFY(CopyFileRetry(m_case + u"current.file", target));
            QCOMPARE(readBytes(target), content);
        }
    }

    void copyFromMissingSourceRaises()
    {
        // A missing source raises an error, unlike the targets below, where the copy only returns
        // false.
        const QString message =
            errorOf([&] { accessFile(Access::CopySource, m_case + u"none.file"); });
        QVERIFY2(message.contains(u"kann nicht gelesen werden"), qPrintable(message));
    }

    void copyToTargetThatCannotBeCreatedFails_data()
    {
        QTest::addColumn<QString>("target");
        // Neither target can be written. The copy returns false after its retries and leaves the
        // source and the folder unchanged.
        QTest::newRow("folder below a file") << u"plain.txt/sub/copy.txt"_s;
        QTest::newRow("target is a folder") << u"folder"_s;
    }

    void copyToTargetThatCannotBeCreatedFails()
    {
        QFETCH(QString, target);
        QVERIFY(QDir().mkpath(m_case + u"folder"));
        QVERIFY(writeBytes(m_case + u"plain.txt", "source"));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!CopyFileRetry(m_case + u"plain.txt", m_case + target, kFastRetry));
        // Waits grow: 20 ms after the first failure, 40 ms after the second.
        QVERIFY(timer.elapsed() >= 60);
        QCOMPARE(readBytes(m_case + u"plain.txt"), QByteArray("source"));
        QVERIFY(QFileInfo(m_case + u"folder").isDir());
    }

private:
    // Calls one helper with the fast retry policy. Any result is dropped, since only the raised
    // error is checked.
    static void accessFile(Access access, const QString &path)
    {
        QStringList lines;
        switch (access) {
        case Access::Read:
            ReadSettingsFile(path, lines, kFastRetry);
            break;
        case Access::Write:
            WriteSettingsFile({u"a=1"_s}, path, kFastRetry);
            break;
        case Access::WriteResource:
            WriteResourceFile("bytes", path, kFastRetry);
            break;
        case Access::OpenSequential:
            OpenForSequentialReading(path, kFastRetry);
            break;
        case Access::CopySource:
            CopyFileRetry(path, path + u".copy", kFastRetry);
            break;
        }
    }

    test::SettingsSandbox m_sandbox;
    QString m_case;
    int m_caseNumber = 0;
};

QTEST_GUILESS_MAIN(tst_SettingsFile)
#include "tst_settings_file.moc"
