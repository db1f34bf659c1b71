// The e-mail forwarding dialog, alone and opened from the main settings dialog.

#include "setup_dialog_fixture.h"
#include "support/base_lst.h"
#include "support/mail_accounts_fixture.h"

#include "settings/data_folder.h"
#include "ui/setup_mail.h"
#include "ui/setup_main_frm.h"
#include "web/email_api.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QUuid>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

// Item texts in box order, empty items included.
QStringList itemsOf(const QComboBox &box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items.append(box.itemText(i));
    return items;
}

} // namespace

class TestSetupMail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void showsTheStoredSettings_data();
    void showsTheStoredSettings();
    void fertigStoresEscapeDiscards_data();
    void fertigStoresEscapeDiscards();
    void addressWithoutAtIsRefused();
    void openedFromTheSettingsForTheChosenClient();

private:
    test::SettingsSandbox m_sandbox;
    QString m_data;
    QString m_mandant;
};

void TestSetupMail::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    m_data = DataFolder();
    // The settings dialog lists clients in lower case, as the suite's client list is read.
    m_mandant = QDir::tempPath() + u"/telquist-mail-"_s +
                QUuid::createUuid().toString(QUuid::Id128).toLower() + u'/';
    // Writes the suite's client list with the office accounts into a unique temporary client
    // folder; cleanupTestCase removes it.
    QVERIFY(test::writeSuiteList(m_mandant, test::officeAccounts()));
}

void TestSetupMail::cleanupTestCase()
{
    QDir(m_mandant).removeRecursively();
}

void TestSetupMail::init()
{
    // Each test starts with no stored mail settings.
    QFile::remove(m_data + u"mail.json"_s);
}

void TestSetupMail::showsTheStoredSettings_data()
{
    QTest::addColumn<QString>("mandant");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("selected");

    // The offered accounts end with an empty item.
    const QStringList office{u"Anrufe, Zentrale"_s, u"Büro"_s, QString()};
    QTest::newRow("stored account") << u"client"_s << u"Büro"_s << office << u"Büro"_s;
    // A stored name that differs only in letter case selects the list's spelling.
    QTest::newRow("other letter case") << u"client"_s << u"büro"_s << office << u"Büro"_s;
    QTest::newRow("nothing stored") << u"client"_s << QString() << office << QString();
    // A stored account missing from the list is appended and selected, so it is not lost.
    QTest::newRow("account the list lacks stays")
        << u"client"_s << u"Alt"_s << (office + QStringList{u"Alt"_s}) << u"Alt"_s;
    // Without a client, only the stored account is offered.
    QTest::newRow("no client") << QString() << u"Büro"_s << QStringList{u"Büro"_s} << u"Büro"_s;
}

void TestSetupMail::showsTheStoredSettings()
{
    QFETCH(QString, mandant);
    QFETCH(QString, stored);
    SaveMailSettings(m_data, {stored, u"chef@praxis-sommer.de"_s});
    // An empty mandant column opens the dialog with no client folder.
    TSetupMail dialog(mandant.isEmpty() ? QString() : m_mandant, m_data);
    QCOMPARE(dialog.windowTitle(), u"Telquist einstellen "_s);
    QCOMPARE(QTextDocumentFragment::fromHtml(dialog.Header->text()).toPlainText(),
             u"Bei vorhandener Emailadresse werden alle Anrufe per Mail weitergeleitet. Ein "
             u"Dorvalis Mandant ist erforderlich."_s);
    // The bold part is checked in the raw rich text; the tag's case is not fixed.
    QVERIFY(dialog.Header->text().contains(u"<b>Ein Dorvalis Mandant ist erforderlich</b>"_s,
                                           Qt::CaseInsensitive));
    QCOMPARE(dialog.FOK->text(), u"Fertig"_s);
    QVERIFY(dialog.FOK->font().bold());
    QVERIFY(!dialog.DCComboBoxAccounts->isEditable());
    QCOMPARE(dialog.DCMAIL->text(), u"chef@praxis-sommer.de"_s);
    QTEST(itemsOf(*dialog.DCComboBoxAccounts), "items");
    QTEST(dialog.DCComboBoxAccounts->currentText(), "selected");
}

void TestSetupMail::fertigStoresEscapeDiscards_data()
{
    QTest::addColumn<bool>("finish");
    QTest::newRow("Fertig") << true;
    QTest::newRow("Escape") << false;
}

void TestSetupMail::fertigStoresEscapeDiscards()
{
    QFETCH(bool, finish);
    SaveMailSettings(m_data, {u"Büro"_s, u"alt@praxis-sommer.de"_s});
    const QByteArray before = test::readBytes(m_data + u"mail.json"_s);
    TSetupMail dialog(m_mandant, m_data);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The blanks around the address are trimmed before storing.
    dialog.DCMAIL->setText(u"  neu@praxis-sommer.de "_s);
    // Index 0 is "Anrufe, Zentrale", which Fertig stores in place of the old "Büro".
    dialog.DCComboBoxAccounts->setCurrentIndex(0);
    if (finish)
        dialog.FOK->click();
    else
        QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), finish ? QDialog::Accepted : QDialog::Rejected);
    // After Escape the file is compared byte for byte with its state before the dialog.
    if (finish)
        QCOMPARE(ReadMailSettings(m_data),
                 (TMailSettings{u"Anrufe, Zentrale"_s, u"neu@praxis-sommer.de"_s}));
    else
        QCOMPARE(test::readBytes(m_data + u"mail.json"_s), before);
}

void TestSetupMail::addressWithoutAtIsRefused()
{
    TSetupMail dialog(m_mandant, m_data);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // An address without "@" is refused with a message; the dialog stays open and no file is
    // written.
    dialog.DCMAIL->setText(u"chef.praxis-sommer.de"_s);
    QString shown;
    const auto message = test::recordMessage(shown);
    dialog.FOK->click();
    QTRY_VERIFY(!shown.isEmpty());
    QVERIFY2(shown.contains(u"gültige Emailadresse"_s), qPrintable(shown));
    QVERIFY(dialog.isVisible());
    QVERIFY(!QFile::exists(m_data + u"mail.json"_s));
    // An empty address switches forwarding off and is stored.
    dialog.DCMAIL->clear();
    dialog.FOK->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(ReadMailSettings(m_data).Email, QString());
    QVERIFY(QFile::exists(m_data + u"mail.json"_s));
}

void TestSetupMail::openedFromTheSettingsForTheChosenClient()
{
    // The install folder's BASE.LST lists two clients, the second being the test's client folder;
    // telquist.txt points the settings dialog at it.
    const QString install = m_sandbox.path(u"dorvalis"_s);
    QVERIFY(QDir().mkpath(install));
    QVERIFY(test::writeBytes(
        install + u"/BASE.LST"_s,
        test::baseLstFile({"D:\\Anderer\\[Zweit]", m_mandant.toLocal8Bit() + "[Praxis]"})));
    QVERIFY(test::writeBytes(m_data + u"telquist.txt"_s,
                             "Dorvalis_InstallDir=" + install.toLocal8Bit() + "\r\n"));
    SaveMailSettings(m_data, {u"Büro"_s, u"chef@praxis-sommer.de"_s});
    TSetupMainFrm settings(m_data);
    settings.show();
    QVERIFY(QTest::qWaitForWindowExposed(&settings));
    // The client chosen now, not yet saved, is the one whose accounts are offered.
    settings.DCComboBoxMandant->setCurrentIndex(1);
    QCOMPARE(settings.FlatSpeedButton5->text(), u"Emailweiterleitung"_s);
    QStringList offered;
    // Records the offered accounts, chooses the first one and confirms with Fertig.
    const auto edit = test::whenDialogShown<TSetupMail>([&offered](TSetupMail &dialog) {
        offered = itemsOf(*dialog.DCComboBoxAccounts);
        dialog.DCComboBoxAccounts->setCurrentIndex(0);
        dialog.FOK->click();
    });
    settings.FlatSpeedButton5->click();
    QCOMPARE(offered, (QStringList{u"Anrufe, Zentrale"_s, u"Büro"_s, QString()}));
    // The forwarding dialog stores by itself.
    QCOMPARE(ReadMailSettings(m_data).AccountName, u"Anrufe, Zentrale"_s);
}

QTEST_MAIN(TestSetupMail)
#include "tst_setup_mail.moc"
