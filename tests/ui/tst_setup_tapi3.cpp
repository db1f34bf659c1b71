// The line dialog of a telephony line slot and the slot's settings file.

#include "../settings/settings_fixture.h"
#include "fsb_box_fixture.h"

#include "platform/scripted_telephony.h"
#include "settings/data_folder.h"
#include "telephony/tapi3_device.h"
#include "ui/setup_tapi3_frm.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace telquist;
using namespace Qt::StringLiterals;
using test::readBytes;
using test::whenShown;
using test::writeBytes;

namespace {

// How a case leaves the dialog: with the save button, or with Escape and then Ja or Nein at the
// save question.
enum class Leave { Save, EscapeYes, EscapeNo };

} // namespace

Q_DECLARE_METATYPE(Leave)

class TestSetupTAPI3 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sandbox.isValid()); }
    void choosingALine_data();
    void choosingALine();
    void noLineOffered();
    void storedLineNotOfferedNow();

private:
    test::SettingsSandbox m_sandbox;
};

void TestSetupTAPI3::choosingALine_data()
{
    // stored is the expected file afterwards: saving, or Escape then Ja, writes Modem 2 and keeps
    // the other lines including Fremd=bleibt, while Nein leaves the file as it was.
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("stored");

    const QByteArray before("Device=ISDN Leitung 1\r\ncall_in=1\r\ncall_Out=0\r\nFremd=bleibt\r\n");
    QTest::newRow("Sichern") << Leave::Save << false
                             << QByteArray("Device=Modem 2\r\ncall_in=1\r\ncall_Out=0\r\n"
                                           "Fremd=bleibt\r\n");
    QTest::newRow("Escape, Ja") << Leave::EscapeYes << true
                                << QByteArray("Device=Modem 2\r\ncall_in=1\r\ncall_Out=0\r\n"
                                              "Fremd=bleibt\r\n");
    QTest::newRow("Escape, Nein") << Leave::EscapeNo << true << before;
}

void TestSetupTAPI3::choosingALine()
{
    QFETCH(Leave, leave);
    QFETCH(bool, asked);
    QFETCH(QByteArray, stored);

    QVERIFY(QDir().mkpath(DataFolder()));
    const QString file = DataFolder() + u"tapi.3.2.txt"_s;
    QVERIFY(
        writeBytes(file, "Device=ISDN Leitung 1\r\ncall_in=1\r\ncall_Out=0\r\nFremd=bleibt\r\n"));
    TSetupTAPI3Device2 slot;
    // Slot 2 takes its file name from the data folder, which is the tapi.3.2.txt written above.
    QCOMPARE(slot.SettingsFileName(), file);
    platform::ScriptedTelephony lines;
    lines.setLines({u"ISDN Leitung 1"_s, u"Modem 2"_s});
    // ScriptedTelephony supplies exactly these two lines to the slot and its dialog.
    slot.setTelephony(&lines);
    slot.LoadSettings();
    QCOMPARE(slot.DisplayName(), u"TAPI3 kompatible [2]"_s);
    QVERIFY(slot.IsConfigured());
    // call_in=1 and call_Out=0 in the file give UsedForIncoming alone.
    QCOMPARE(slot.Flags, quint8(TCustomDevice::UsedForIncoming));

    TSetupTAPI3Frm dialog(slot);
    QCOMPARE(dialog.windowTitle(), u"TAPI3 einstellen "_s);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.DCComboBoxDevices->count(), 2);
    QCOMPARE(dialog.DCComboBoxDevices->currentText(), u"ISDN Leitung 1"_s);
    QVERIFY(dialog.NoLines->isHidden());
    // Choosing the second line is a change, and the change is what makes Escape ask.
    dialog.DCComboBoxDevices->setCurrentIndex(1);

    QString question;
    // The handler records the question and answers Ja or Nein; the save row expects no box, so
    // question stays empty there.
    const auto answer = whenShown([&question, leave](TFSB_BOX &box) {
        question = box.textLabel()->text();
        (leave == Leave::EscapeYes ? box.confirmButton() : box.cancelButton())->click();
    });
    if (leave == Leave::Save)
        dialog.FOK->click();
    else
        QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(!question.isEmpty(), asked);
    if (asked)
        QVERIFY(question.contains(u"Einstellungen wurden geändert.<br><b>Speichern?"_s));
    QCOMPARE(readBytes(file), stored);
    // The slot's setup follows the file: Modem 2 when it was saved, the old line after Nein.
    QCOMPARE(slot.Setup().Device,
             stored.startsWith("Device=Modem") ? u"Modem 2"_s : u"ISDN Leitung 1"_s);
}

void TestSetupTAPI3::noLineOffered()
{
    // Without a telephony service the slot offers nothing and is not set up; the dialog says so
    // and leaving it asks nothing.
    TSetupTAPI3Device1 slot;
    // The file lies in a folder that does not exist, and leaving without a change must not create
    // it.
    slot.setSettingsFileName(m_sandbox.path(u"nowhere/tapi.3.1.txt"_s));
    slot.LoadSettings();
    QVERIFY(!slot.IsConfigured());
    QCOMPARE(slot.Flags, quint8(0));
    TSetupTAPI3Frm dialog(slot);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // With no telephony set, the combo box is empty and the NoLines label shows.
    QCOMPARE(dialog.DCComboBoxDevices->count(), 0);
    QVERIFY(!dialog.NoLines->isHidden());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!QFile::exists(slot.SettingsFileName()));
}

void TestSetupTAPI3::storedLineNotOfferedNow()
{
    // The phone of the stored line is out of reach: the line stays chosen, and leaving the
    // dialog asks nothing and keeps the file.
    const QString file = m_sandbox.path(u"away/tapi.3.1.txt"_s);
    QVERIFY(QDir().mkpath(m_sandbox.path(u"away"_s)));
    const QByteArray before("Device=Annas Handy\r\ncall_in=1\r\ncall_Out=1\r\n");
    QVERIFY(writeBytes(file, before));
    platform::ScriptedTelephony lines;
    lines.setLines({u"Modem 2"_s});
    TSetupTAPI3Device1 slot;
    slot.setSettingsFileName(file);
    slot.setTelephony(&lines);
    slot.LoadSettings();
    TSetupTAPI3Frm dialog(slot);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The stored line is listed next to the offered one, giving two entries, with the stored line
    // chosen.
    QCOMPARE(dialog.DCComboBoxDevices->count(), 2);
    QCOMPARE(dialog.DCComboBoxDevices->currentText(), u"Annas Handy"_s);
    QVERIFY(dialog.NoLines->isHidden());
    bool asked = false;
    const auto answer = whenShown([&asked](TFSB_BOX &box) {
        asked = true;
        box.confirmButton()->click();
    });
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    // Nothing was changed, so no question comes and the file keeps its bytes.
    QVERIFY(!asked);
    QCOMPARE(readBytes(file), before);
}

QTEST_MAIN(TestSetupTAPI3)
#include "tst_setup_tapi3.moc"
