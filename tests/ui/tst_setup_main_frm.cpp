/*
 * Tests the main settings dialog TSetupMainFrm against a data folder that init prepares fresh for
 * each test. It holds a BASE.LST with three clients, the third with a line break in its path, and
 * a telquist.txt with the install folder, the stored client and a key the dialog does not own.
 * Questions and errors appear as TFSB_BOX boxes, answered by callbacks registered with whenShown
 * before the action that shows them. The tests check when leaving asks to save, what is written,
 * that a failed save keeps the dialog open, and that feature editors change only the dialog's copy
 * until it is saved.
 */
#include "../settings/settings_fixture.h"
#include "../support/base_lst.h"
#include "fsb_box_fixture.h"

#include "settings/data_folder.h"
#include "ui/setup_editor.h"
#include "ui/setup_main_frm.h"
#include "ui/setup_number_list.h"

#include <QCheckBox>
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

// Change is what the test alters before leaving; Leave is how the dialog is left.
enum class Change { None, Client, Flag };
enum class Leave { Escape, CloseButton, Save };

} // namespace

// Registers both enums so they can serve as data columns.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Leave)

class TestSetupMainFrm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sandbox.isValid()); }
    void init();
    void listsTheClients();
    void leaving_data();
    void leaving();
    void failedSaveKeepsTheDialog();
    void featureDialogsEditACopy_data();
    void featureDialogsEditACopy();

private:
    test::SettingsSandbox m_sandbox;
    QString m_data;
    QByteArray m_settings;
};

void TestSetupMainFrm::init()
{
    m_data = DataFolder();
    const QString install = m_sandbox.path(u"dorvalis"_s);
    QVERIFY(QDir().mkpath(install));
    // The third client's path holds CRLF, which failedSaveKeepsTheDialog relies on.
    QVERIFY(writeBytes(install + u"/BASE.LST"_s,
                       test::baseLstFile({"C:\\DORVALIS\\DATEN\\[Haupt]", "D:\\Zweit",
                                          "E:\\Neu\r\nDaten[Kaputt]"})));
    // The stored client equals the first list entry in lower case; Fremd=bleibt is a key the
    // dialog must carry through unchanged.
    m_settings = "Dorvalis_InstallDir=" + install.toLocal8Bit() +
                 "\r\nMandant=c:\\dorvalis\\daten\\\r\nFremd=bleibt\r\n";
    QVERIFY(writeBytes(m_data + u"telquist.txt"_s, m_settings));
}

void TestSetupMainFrm::listsTheClients()
{
    TSetupMainFrm dialog(m_data);
    QCOMPARE(dialog.windowTitle(), u"Einstellen "_s);
    QStringList clients;
    for (int i = 0; i < dialog.DCComboBoxMandant->count(); ++i)
        clients.append(dialog.DCComboBoxMandant->itemText(i));
    // Clients are shown in lower case, and "D:\Zweit" gains a trailing backslash; the stored
    // client matches index 0.
    QCOMPARE(clients,
             (QStringList{u"c:\\dorvalis\\daten\\"_s, u"d:\\zweit\\"_s, u"e:\\neu\r\ndaten"_s}));
    QCOMPARE(dialog.DCComboBoxMandant->currentIndex(), 0);
    QVERIFY(dialog.CheckBoxAutoGoDorvalisAdress->isChecked());
    QCOMPARE(dialog.CheckBoxAutoGoDorvalisAdress->text(), u"Aktiv"_s);
    QCOMPARE(dialog.FOK->text(), u"Sichern"_s);
}

void TestSetupMainFrm::leaving_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("saved");

    // A null expectation means the file must stay byte-for-byte as init wrote it.
    const QByteArray none;
    QTest::newRow("nothing changed, Escape")
        << Change::None << Leave::Escape << true << false << none;
    QTest::newRow("nothing changed, close button")
        << Change::None << Leave::CloseButton << true << false << none;
    // Answering Nein discards the change, so the file stays unchanged.
    QTest::newRow("client changed, Escape, Nein")
        << Change::Client << Leave::Escape << false << true << none;
    QTest::newRow("client changed, Escape, Ja")
        << Change::Client << Leave::Escape << true << true
        << QByteArray("Mandant=d:\\zweit\\\r\nFremd=bleibt\r\n");
    // Clearing the flag writes AutoGoDorvalisAdress=0, and the client stays as stored.
    QTest::newRow("flag changed, close button, Ja")
        << Change::Flag << Leave::CloseButton << true << true
        << QByteArray("Mandant=c:\\dorvalis\\daten\\\r\nFremd=bleibt\r\n");
    // Sichern stores without asking.
    QTest::newRow("client changed, Sichern")
        << Change::Client << Leave::Save << false << false
        << QByteArray("Mandant=d:\\zweit\\\r\nFremd=bleibt\r\n");
}

void TestSetupMainFrm::leaving()
{
    QFETCH(Change, change);
    QFETCH(Leave, leave);
    QFETCH(bool, answerYes);
    QFETCH(bool, asked);
    QFETCH(QByteArray, saved);

    TSetupMainFrm dialog(m_data);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (change == Change::Client)
        dialog.DCComboBoxMandant->setCurrentIndex(1);
    if (change == Change::Flag)
        dialog.CheckBoxAutoGoDorvalisAdress->setChecked(false);

    QString question;
    // If no box appears, question stays empty; that is how the test checks that nothing was asked.
    const auto answerQuestion = whenShown([&](TFSB_BOX &box) {
        question = box.textLabel()->text();
        (answerYes ? box.confirmButton() : box.cancelButton())->click();
    });
    switch (leave) {
    case Leave::Escape:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    case Leave::CloseButton:
        dialog.close();
        break;
    case Leave::Save:
        dialog.FOK->click();
        break;
    }
    QVERIFY(!dialog.isVisible());
    QCOMPARE(!question.isEmpty(), asked);
    if (asked)
        QVERIFY2(question.contains(u"Einstellungen wurden geändert.<br><b>Speichern?"_s),
                 qPrintable(question));
    const QByteArray file = readBytes(m_data + u"telquist.txt"_s);
    // isNull tells the "none" rows apart from rows that expect saved content.
    if (saved.isNull()) {
        QCOMPARE(file, m_settings);
    } else {
        // Every other key stays where it was; the dialog's keys follow in their order.
        QVERIFY2(file.contains(saved), file.constData());
        QVERIFY(file.startsWith("Dorvalis_InstallDir="));
        // AutoGoDorvalisAdress=0 appears only in the row that cleared the flag.
        QCOMPARE(file.contains("AutoGoDorvalisAdress=0"), change == Change::Flag);
    }
}

void TestSetupMainFrm::failedSaveKeepsTheDialog()
{
    // A client whose name brings a line break cannot be stored in the settings file.
    TSetupMainFrm dialog(m_data);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Index 2 is the client whose path holds CRLF.
    dialog.DCComboBoxMandant->setCurrentIndex(2);
    QString message;
    const auto closeError = whenShown([&](TFSB_BOX &box) {
        message = box.textLabel()->text();
        box.confirmButton()->click();
    });
    dialog.FOK->click();
    QVERIFY2(message.contains(u"Der Mandant enthält einen Zeilenumbruch"_s), qPrintable(message));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.DCComboBoxMandant->currentIndex(), 2);
    QCOMPARE(readBytes(m_data + u"telquist.txt"_s), m_settings);
    // The unsaved change is still pending, so closing asks; Nein leaves the file alone.
    const auto answerNo = whenShown([](TFSB_BOX &box) { box.cancelButton()->click(); });
    dialog.close();
}

void TestSetupMainFrm::featureDialogsEditACopy_data()
{
    QTest::addColumn<bool>("finish");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QByteArray>("book");

    QTest::newRow("Fertig, then Escape and Ja") << true << true << QByteArray("0800*=Hotline\r\n");
    QTest::newRow("Fertig, then Escape and Nein") << true << false << QByteArray();
    QTest::newRow("Escape in the editor") << false << true << QByteArray();
}

void TestSetupMainFrm::featureDialogsEditACopy()
{
    QFETCH(bool, finish);
    QFETCH(bool, answerYes);
    QFETCH(QByteArray, book);

    QFile::remove(m_data + u"specialbook.txt"_s);
    TSetupMainFrm dialog(m_data);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.FlatSpeedButton2->text(), u"Eigenes Telefonbuch"_s);
    const auto edit = test::whenDialogShown<TSetupSpecial>([finish](TSetupSpecial &editor) {
        // The blank lines are dropped: the stored text is "0800*=Hotline" with a CRLF.
        editor.Memo->setPlainText(u"\n0800*=Hotline\n\n"_s);
        if (finish)
            editor.FOK->click();
        else
            QTest::keyClick(&editor, Qt::Key_Escape);
    });
    dialog.FlatSpeedButton2->click();
    // Nothing is stored before the settings are saved; the change is remembered.
    QVERIFY(!QFile::exists(m_data + u"specialbook.txt"_s));
    // Only Fertig marks the dialog as changed, and the text lives in the dialog's Settings() copy.
    QCOMPARE(dialog.IsChanged(), finish);
    QCOMPARE(dialog.Settings().SpecialBook, finish ? u"0800*=Hotline\r\n"_s : QString());

    QString question;
    const auto answer = whenShown([&question, answerYes](TFSB_BOX &box) {
        question = box.textLabel()->text();
        (answerYes ? box.confirmButton() : box.cancelButton())->click();
    });
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(question.isEmpty(), !finish);
    // An empty expectation means nothing was written: either Nein discarded the change, or nothing
    // was changed, so there was no question.
    QCOMPARE(readBytes(m_data + u"specialbook.txt"_s), book);
}

QTEST_MAIN(TestSetupMainFrm)
#include "tst_setup_main_frm.moc"
