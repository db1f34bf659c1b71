// The hotkey dialog: what it offers, what it shows when opened, and what "Setzen" stores.

#include "fsb_box_fixture.h"
#include "settings/settings_fixture.h"

#include "ui/hot_key_clip_brd.h"
#include "ui/hot_key_setup.h"
#include "ui/setup_main_frm.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::StringLiterals;

namespace {

// Drives THotKeySetup against the sandboxed key file: its combo box offers the 38 key texts and
// preselects the stored one, and clicking Reg stores the chosen text through the dialog's own
// THotKeyClipBrd, renaming the button to Ändern while a key is registered. A failed write is
// reported in a TFSB_BOX message and leaves the dialog open with its choice. The settings window
// reaches the dialog through HotKeyButton. kMissing and putKeyFile repeat the sentinel and the
// reset used by the key file tests.
const QByteArray kMissing = "<missing>";

void putKeyFile(const QByteArray &bytes)
{
    QFile::remove(THotKeyClipBrd::KeyFile());
    if (bytes != kMissing)
        QVERIFY(writeBytes(THotKeyClipBrd::KeyFile(), bytes));
}

} // namespace

class TestHotKeySetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void opensWithTheStoredKey_data();
    void opensWithTheStoredKey();
    void regStoresAndRegisters();
    void regReportsAKeyFileThatCannotBeWritten();
    void settingsOpenTheDialog();

private:
    std::unique_ptr<SettingsSandbox> m_sandbox;
};

void TestHotKeySetup::initTestCase()
{
    m_sandbox = std::make_unique<SettingsSandbox>();
    QVERIFY(m_sandbox->isValid());
}

void TestHotKeySetup::opensWithTheStoredKey_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("selected");

    QTest::newRow("a key of the list") << QByteArray("Shift+F4") << u"Shift+F4"_s;
    QTest::newRow("the last entry") << QByteArray("Strg+Space") << u"Strg+Space"_s;
    QTest::newRow("no key file") << kMissing << u"Kein Key"_s;
    // A text that parses but is not one of the offered entries selects Kein Key instead.
    QTest::newRow("a hand-edited key not in the list")
        << QByteArray("Alt+Strg+F3") << u"Kein Key"_s;
    // 101 bytes exceed the size up to which the key file is read, so no key is stored and Kein Key
    // is selected.
    QTest::newRow("an oversized file") << QByteArray(101, 'F') << u"Kein Key"_s;
}

void TestHotKeySetup::opensWithTheStoredKey()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, selected);

    putKeyFile(stored);
    THotKeySetup dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), u"HotKey Telquist"_s);
    QCOMPARE(dialog.ComboBox1->count(), 38);
    QCOMPARE(dialog.ComboBox1->itemText(0), u"Kein Key"_s);
    QCOMPARE(dialog.ComboBox1->currentText(), selected);
    QVERIFY(!dialog.ComboBox1->isEditable());
    QCOMPARE(dialog.Reg->text(), u"Setzen"_s);
    QCOMPARE(dialog.Hint->text(), u"Mit einem Hotkey kann der markierte Text in einem beliebigen "
                                  u"Programm nach hier übergeben werden."_s);
    // Opening changes nothing: the dialog's own key waits for "Setzen".
    QVERIFY(!dialog.hotKey().Registered());
    // The file keeps its bytes, and a missing file still reads as empty.
    QCOMPARE(readBytes(THotKeyClipBrd::KeyFile()), stored == kMissing ? QByteArray() : stored);
}

void TestHotKeySetup::regStoresAndRegisters()
{
    putKeyFile(kMissing);
    THotKeySetup dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    dialog.ComboBox1->setCurrentText(u"Strg+F5"_s);
    QTest::mouseClick(dialog.Reg, Qt::LeftButton);
    QCOMPARE(readBytes(THotKeyClipBrd::KeyFile()), QByteArray("Strg+F5"));
    // Once a key is registered the button reads Ändern; choosing Kein Key below turns it back to
    // Setzen.
    QCOMPARE(dialog.Reg->text(), u"Ändern"_s);
    QVERIFY(dialog.hotKey().Registered());
    QCOMPARE(dialog.hotKey().Chord(), (THotKeyChord{Qt::ControlModifier, Qt::Key_F5}));

    dialog.ComboBox1->setCurrentText(u"Alt+F10"_s);
    QTest::mouseClick(dialog.Reg, Qt::LeftButton);
    QCOMPARE(readBytes(THotKeyClipBrd::KeyFile()), QByteArray("Alt+F10"));
    QCOMPARE(dialog.hotKey().Chord(), (THotKeyChord{Qt::AltModifier, Qt::Key_F10}));

    // Closing lets the key go; the main window takes it up after the settings dialog.
    dialog.reject();
    QVERIFY(!dialog.hotKey().Registered());
    // Shown again after reject, the dialog can still store a new choice.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    dialog.ComboBox1->setCurrentText(u"Kein Key"_s);
    QTest::mouseClick(dialog.Reg, Qt::LeftButton);
    QCOMPARE(readBytes(THotKeyClipBrd::KeyFile()), QByteArray("Kein Key"));
    QCOMPARE(dialog.Reg->text(), u"Setzen"_s);
    QVERIFY(!dialog.hotKey().Registered());

    // A dialog opened later shows the choice.
    THotKeySetup again;
    QCOMPARE(again.ComboBox1->currentText(), u"Kein Key"_s);
}

void TestHotKeySetup::regReportsAKeyFileThatCannotBeWritten()
{
    putKeyFile(kMissing);
    QVERIFY(QDir().mkdir(THotKeyClipBrd::KeyFile()));
    THotKeySetup dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.ComboBox1->setCurrentText(u"Shift+F3"_s);
    QString message;
    // Reads the message box text and confirms the box, so the click below can return.
    const auto close = whenShown([&](TFSB_BOX &box) {
        message = box.textLabel()->text();
        box.confirmButton()->click();
    });
    QTest::mouseClick(dialog.Reg, Qt::LeftButton);
    // The folder goes before the checks, so it cannot outlast a failing one.
    QVERIFY(QDir().rmdir(THotKeyClipBrd::KeyFile()));
    QVERIFY2(message.contains(u"Der Hotkey konnte nicht in "_s), qPrintable(message));
    QCOMPARE(dialog.Reg->text(), u"Setzen"_s);
    QVERIFY(!dialog.hotKey().Registered());
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.ComboBox1->currentText(), u"Shift+F3"_s);
}

void TestHotKeySetup::settingsOpenTheDialog()
{
    putKeyFile("Strg+F5");
    TSetupMainFrm settings(m_sandbox->path(u"data"_s));
    bool shown = false;
    // Records whether the stored Strg+F5 was preselected, then stores F4 and closes the dialog.
    const auto choose = whenDialogShown<THotKeySetup>([&shown](THotKeySetup &dialog) {
        shown = dialog.ComboBox1->currentText() == u"Strg+F5";
        dialog.ComboBox1->setCurrentText(u"F4"_s);
        dialog.Reg->click();
        dialog.reject();
    });
    settings.HotKeyButton->click();
    QVERIFY(shown);
    QCOMPARE(readBytes(THotKeyClipBrd::KeyFile()), QByteArray("F4"));
    // The key is kept apart from the settings file: nothing there to save.
    QVERIFY(!settings.IsChanged());
}

QTEST_MAIN(TestHotKeySetup)
#include "tst_hot_key_setup.moc"
