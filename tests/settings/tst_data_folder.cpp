#include "settings_fixture.h"

#include "settings/data_folder.h"
#include "settings/main_settings.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace telquist;

class tst_DataFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sandbox.isValid()); }

    void layout_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        QTest::newRow("data folder") << 0 << u"data/Dorvalis-ClientRoot/default/telquist/"_s;
        QTest::newRow("temporary folder") << 1 << u"temp/DorvalisTempDir/"_s;
    }

    void layout()
    {
        QFETCH(int, which);
        QFETCH(QString, expected);
        const auto folder = [which] { return which == 0 ? DataFolder() : TempFolder(); };
        const QString wanted = QDir::cleanPath(m_sandbox.path(expected)) + u'/';

        QCOMPARE(folder(), wanted);
        QVERIFY(QFileInfo(wanted).isDir());

        // Someone removed it while the program ran: the next caller gets it back.
        QVERIFY(QDir(wanted).removeRecursively());
        QCOMPARE(folder(), wanted);
        QVERIFY(QFileInfo(wanted).isDir());
    }

    void mainSettingsLiveInTheDataFolder()
    {
        QCOMPARE(MainSettingsPath(), DataFolder() + u"telquist.txt");
        QVERIFY(test::writeBytes(MainSettingsPath(), "Web_Port=8081\r\n"));
        QCOMPARE(LoadMainSettings().WebPort, 8081);
    }

private:
    test::SettingsSandbox m_sandbox;
};

QTEST_GUILESS_MAIN(tst_DataFolder)
#include "tst_data_folder.moc"
