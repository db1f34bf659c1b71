// The hotkey component without a desktop: the key texts, how a text is taken apart, and the key
// file in the temporary folder. Pressing the key on a real display: tst_hot_key_x11.

#include "settings/settings_fixture.h"

#include "settings/data_folder.h"
#include "ui/hot_key_clip_brd.h"

#include <QDir>
#include <QSet>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;

// Checks THotKeyClipBrd without a display: the static KeyTexts list and ParseKey, the key file
// whose path KeyFile gives, and how an instance reads, stores and registers a key from that file.
// initTestCase must run first, because the SettingsSandbox it creates holds the temporary folder
// where the key file lands. Every later test rewrites that one file through putKeyFile before it
// builds an instance. Failures are caught with errorOf, and the test takes a null result as
// success. The metatype declaration lets Qt::KeyboardModifiers serve as a data column.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// Sentinel for data rows: given to putKeyFile, it leaves no key file at all instead of writing
// these bytes.
const QByteArray kMissing = "<missing>";

// Removes any key file first, so each row starts from exactly the given bytes, or from no file
// when given kMissing.
void putKeyFile(const QByteArray &bytes)
{
    QFile::remove(THotKeyClipBrd::KeyFile());
    if (bytes != kMissing)
        QVERIFY(writeBytes(THotKeyClipBrd::KeyFile(), bytes));
}

} // namespace

class TestHotKeyClipBrd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void parseKey_data();
    void parseKey();
    void keyTextsAreDistinctKeys();
    void storedKeyFile_data();
    void storedKeyFile();
    void storeKey_data();
    void storeKey();
    void storeKeyThatCannotBeWritten();

private:
    std::unique_ptr<SettingsSandbox> m_sandbox;
};

void TestHotKeyClipBrd::initTestCase()
{
    m_sandbox = std::make_unique<SettingsSandbox>();
    QVERIFY(m_sandbox->isValid());
    // The key file lies in the temporary folder, and the next two checks prove that folder sits
    // inside the sandbox, so the writes below never reach a real one.
    QCOMPARE(THotKeyClipBrd::KeyFile(), TempFolder() + u"ghotkey.file"_s);
    QVERIFY(THotKeyClipBrd::KeyFile().startsWith(m_sandbox->path(u"temp"_s)));
    QVERIFY(THotKeyClipBrd::KeyFile().contains(u"/DorvalisTempDir/"_s));
}

void TestHotKeyClipBrd::parseKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("key");

    const Qt::KeyboardModifiers none;
    QTest::newRow("F2") << u"F2"_s << true << none << int(Qt::Key_F2);
    // The function key comes from the last digit of the text, with 0 meaning F10, which is also
    // why Strg+X1 below parses as F1.
    QTest::newRow("F10 is the digit 0") << u"F10"_s << true << none << int(Qt::Key_F10);
    QTest::newRow("Strg+F5") << u"Strg+F5"_s << true << Qt::KeyboardModifiers(Qt::ControlModifier)
                             << int(Qt::Key_F5);
    QTest::newRow("Shift+F9") << u"Shift+F9"_s << true << Qt::KeyboardModifiers(Qt::ShiftModifier)
                              << int(Qt::Key_F9);
    QTest::newRow("Alt+F10") << u"Alt+F10"_s << true << Qt::KeyboardModifiers(Qt::AltModifier)
                             << int(Qt::Key_F10);
    // Only the first prefix sets the modifier: Alt+Strg+F3 yields Alt alone, and the Strg part is
    // ignored.
    QTest::newRow("only the leading modifier counts")
        << u"Alt+Strg+F3"_s << true << Qt::KeyboardModifiers(Qt::AltModifier) << int(Qt::Key_F3);
    QTest::newRow("last digit 1 is F1, whatever precedes it")
        << u"Strg+X1"_s << true << Qt::KeyboardModifiers(Qt::ControlModifier) << int(Qt::Key_F1);
    QTest::newRow("Strg+Space") << u"Strg+Space"_s << true
                                << Qt::KeyboardModifiers(Qt::ControlModifier) << int(Qt::Key_Space);
    // Space is accepted only as Strg+Space, spelled exactly so; Shift+Space, a lower-case space
    // and a text ending in a blank are all rejected.
    QTest::newRow("Kein Key") << u"Kein Key"_s << false << none << 0;
    QTest::newRow("Space without Strg") << u"Shift+Space"_s << false << none << 0;
    QTest::newRow("space in small letters") << u"Strg+space"_s << false << none << 0;
    QTest::newRow("trailing blank") << u"Strg+F5 "_s << false << none << 0;
    QTest::newRow("empty") << QString() << false << none << 0;
}

void TestHotKeyClipBrd::parseKey()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, key);

    // When ParseKey fails, the comparisons after it do not run and errorOf returns the message,
    // which must be the text followed by " invalid"; a valid text must leave it null, so the
    // expected none and 0 of invalid rows only fill the columns.
    const QString error = errorOf([&] {
        const THotKeyChord chord = THotKeyClipBrd::ParseKey(text);
        QCOMPARE(chord.Modifiers, modifiers);
        QCOMPARE(int(chord.Key), key);
    });
    if (valid)
        QVERIFY2(error.isNull(), qPrintable(error));
    else
        QCOMPARE(error, text + u" invalid"_s);
}

void TestHotKeyClipBrd::keyTextsAreDistinctKeys()
{
    const QStringList texts = THotKeyClipBrd::KeyTexts();
    // 38 = "Kein Key" + four blocks of nine (F2 to F10 plain, then with Strg, Shift and Alt) +
    // Strg+Space; the mid() calls check the bounds of the blocks starting at indices 1, 10, 19 and
    // 28.
    QCOMPARE(texts.size(), 38);
    QCOMPARE(texts.first(), u"Kein Key"_s);
    QCOMPARE(texts.mid(1, 9).first(), u"F2"_s);
    QCOMPARE(texts.mid(1, 9).last(), u"F10"_s);
    QCOMPARE(texts.mid(10, 9).first(), u"Strg+F2"_s);
    QCOMPARE(texts.mid(19, 9).first(), u"Shift+F2"_s);
    QCOMPARE(texts.mid(28, 9).last(), u"Alt+F10"_s);
    QCOMPARE(texts.last(), u"Strg+Space"_s);
    // Every entry after "Kein Key" is a key of its own.
    QSet<QPair<int, int>> chords;
    // Each text is reduced to a (modifiers, key) pair; if any two texts parsed to the same chord,
    // the set would hold fewer than the 37 texts after the first.
    for (const QString &text : texts.mid(1)) {
        const THotKeyChord chord = THotKeyClipBrd::ParseKey(text);
        chords.insert({int(chord.Modifiers.toInt()), int(chord.Key)});
    }
    QCOMPARE(chords.size(), 37);
}

void TestHotKeyClipBrd::storedKeyFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("key");

    const Qt::KeyboardModifiers none;
    QTest::newRow("no file") << kMissing << QString() << false << none << int(Qt::Key_unknown);
    QTest::newRow("Strg+F5") << QByteArray("Strg+F5") << u"Strg+F5"_s << true
                             << Qt::KeyboardModifiers(Qt::ControlModifier) << int(Qt::Key_F5);
    QTest::newRow("Kein Key registers nothing")
        << QByteArray("Kein Key") << u"Kein Key"_s << false << none << int(Qt::Key_unknown);
    QTest::newRow("hand-edited Alt+Strg+F3")
        << QByteArray("Alt+Strg+F3") << u"Alt+Strg+F3"_s << true
        << Qt::KeyboardModifiers(Qt::AltModifier) << int(Qt::Key_F3);
    // 6 bytes of "Shift+", 92 filler bytes and "F2" make exactly 100; it still parses as Shift
    // with F2, since only the prefix and the last digit count.
    const QByteArray hundred = "Shift+" + QByteArray(92, 'x') + "F2";
    QTest::newRow("100 bytes are read")
        << hundred << QString::fromLatin1(hundred) << true
        << Qt::KeyboardModifiers(Qt::ShiftModifier) << int(Qt::Key_F2);
    // One byte more and StoredKey returns a null string, so nothing is registered.
    QTest::newRow("101 bytes are ignored")
        << QByteArray(hundred + '2') << QString() << false << none << int(Qt::Key_unknown);
    // StoredKey returns the bytes unchanged, line end included, but that text does not parse, so
    // Register leaves no key.
    QTest::newRow("a line end makes it invalid")
        << QByteArray("F4\r\n") << u"F4\r\n"_s << false << none << int(Qt::Key_unknown);
}

void TestHotKeyClipBrd::storedKeyFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, stored);
    QFETCH(bool, registered);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, key);

    putKeyFile(bytes);
    QCOMPARE(THotKeyClipBrd::StoredKey(), stored);
    // A fresh instance holds nothing until Register reads the stored key; Unregister afterwards
    // must bring the chord back to Key_unknown, whatever was held.
    THotKeyClipBrd hotKey;
    QVERIFY(!hotKey.Registered());
    hotKey.Register();
    QCOMPARE(hotKey.Registered(), registered);
    QCOMPARE(hotKey.Chord().Modifiers, modifiers);
    QCOMPARE(int(hotKey.Chord().Key), key);
    // The offscreen platform has no global keys: nothing is held, and nothing is said.
    QVERIFY(!hotKey.Grabbed());
    hotKey.Unregister();
    QVERIFY(!hotKey.Registered());
    QCOMPARE(int(hotKey.Chord().Key), int(Qt::Key_unknown));
}

void TestHotKeyClipBrd::storeKey_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<int>("key");

    QTest::newRow("Strg+F5, exactly its seven bytes")
        << QByteArray("F2") << u"Strg+F5"_s << QByteArray("Strg+F5") << true << int(Qt::Key_F5);
    QTest::newRow("F10 into a new file")
        << kMissing << u"F10"_s << QByteArray("F10") << true << int(Qt::Key_F10);
    // The file is replaced, not written over in place: two bytes written over "Shift+F10" would
    // otherwise leave its tail behind.
    QTest::newRow("a longer key before")
        << QByteArray("Shift+F10") << u"F3"_s << QByteArray("F3") << true << int(Qt::Key_F3);
    QTest::newRow("Kein Key is stored, nothing registered")
        << QByteArray("Strg+F5") << u"Kein Key"_s << QByteArray("Kein Key") << false
        << int(Qt::Key_unknown);
    // An empty text raises no error, leaves the file as it was and registers nothing.
    QTest::newRow("an empty text changes nothing")
        << QByteArray("Alt+F6") << QString() << QByteArray("Alt+F6") << false
        << int(Qt::Key_unknown);
}

void TestHotKeyClipBrd::storeKey()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, text);
    QFETCH(QByteArray, after);
    QFETCH(bool, registered);
    QFETCH(int, key);

    putKeyFile(before);
    THotKeyClipBrd hotKey;
    // Every row, Kein Key and the empty text included, must store without an error.
    const QString error = errorOf([&] { hotKey.StoreKey(text); });
    QVERIFY2(error.isNull(), qPrintable(error));
    QCOMPARE(readBytes(THotKeyClipBrd::KeyFile()), after);
    QCOMPARE(hotKey.Registered(), registered);
    QCOMPARE(int(hotKey.Chord().Key), key);
    // What a later start finds.
    QCOMPARE(THotKeyClipBrd::StoredKey(), QString::fromLatin1(after));
}

void TestHotKeyClipBrd::storeKeyThatCannotBeWritten()
{
    putKeyFile("Alt+F6");
    THotKeyClipBrd hotKey;
    hotKey.Register();
    // Register ran while the file held Alt+F6; the file is then swapped for a folder of the same
    // name.
    QVERIFY(QFile::remove(THotKeyClipBrd::KeyFile()));
    // A folder where the file belongs: nothing can be written there.
    QVERIFY(QDir().mkdir(THotKeyClipBrd::KeyFile()));
    const QString error = errorOf([&] { hotKey.StoreKey(u"Strg+F5"_s); });
    // The folder goes before the checks, so a failing check cannot leave it behind for later
    // tests.
    QVERIFY(QDir().rmdir(THotKeyClipBrd::KeyFile()));
    // The message names the target path between these two parts.
    QVERIFY2(error.startsWith(u"Der Hotkey konnte nicht in "_s), qPrintable(error));
    QVERIFY2(error.contains(u"ghotkey.file gespeichert werden"_s), qPrintable(error));
    // The key held before is still in force.
    QVERIFY(hotKey.Registered());
    QCOMPARE(int(hotKey.Chord().Key), int(Qt::Key_F6));
}

QTEST_MAIN(TestHotKeyClipBrd)
#include "tst_hot_key_clip_brd.moc"
