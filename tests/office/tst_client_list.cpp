/*
 * Tests how a BASE.LST byte file becomes a list of client folder paths, how that file is read from
 * an install folder, and how the install folder is chosen from arguments. parse_data builds byte
 * inputs with the helpers baseLstFile, baseLstRecord and littleEndian32 and pairs each with its
 * expected list, and parse hands each one to ParseClientList. readFromInstallFolder goes through
 * real files in a temporary folder. listWrittenByTheSimulator checks that the list written by the
 * simulated suite reads back as its services' database paths.
 */
#include "office/client_list.h"

#include "../support/base_lst.h"
#include "../support/officesim.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using namespace Qt::StringLiterals;

using test::baseLstFile;
using test::baseLstRecord;
using test::littleEndian32;

class TestClientList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("clients");

        QTest::newRow("empty file") << QByteArray() << QStringList();
        QTest::newRow("no records") << littleEndian32(0) << QStringList();
        // Only the text before the first '[' is kept, lower-cased, with a backslash added.
        QTest::newRow("path and name")
            << baseLstFile({"C:\\Dorvalis\\Daten\\M\xDCLLER\\[M\xFCller GmbH]"})
            << QStringList{u"c:\\dorvalis\\daten\\müller\\"_s};
        QTest::newRow("path without backslash gets one")
            << baseLstFile({"D:\\Daten\\Firma"}) << QStringList{u"d:\\daten\\firma\\"_s};
        // A path that already ends in a backslash or a drive colon gets nothing added, so "E:"
        // stays "e:".
        QTest::newRow("path ending in backslash or colon")
            << baseLstFile({"D:\\Daten\\", "E:"}) << QStringList{u"d:\\daten\\"_s, u"e:"_s};
        QTest::newRow("text before the first bracket only")
            << baseLstFile({"X:\\A[B]\\C[D]"}) << QStringList{u"x:\\a"_s};
        // An empty record is skipped rather than ending the list, so the record after it still
        // counts.
        QTest::newRow("record without text skipped")
            << baseLstFile({"", "C:\\Eins\\"}) << QStringList{u"c:\\eins\\"_s};
        // The header count is only an upper bound: announcing 3 records while giving 1 still
        // yields that one.
        QTest::newRow("count larger than the records")
            << littleEndian32(3) + baseLstRecord("C:\\Eins\\") << QStringList{u"c:\\eins\\"_s};
        // chopped(3) cuts into the second record, which is dropped while the first is kept.
        QTest::newRow("truncated record ends the list")
            << baseLstFile({"C:\\Eins\\", "C:\\Zwei\\"}).chopped(3) << QStringList{u"c:\\eins\\"_s};
        // Two bytes where a four-byte length belongs end the list.
        QTest::newRow("truncated length ends the list")
            << littleEndian32(2) + baseLstRecord("C:\\Eins\\") + QByteArray("\x10\x00", 2)
            << QStringList{u"c:\\eins\\"_s};
        // A length of 20 is below what a record needs, so the list ends there even though 20 bytes
        // follow.
        QTest::newRow("record shorter than its header ends the list")
            << littleEndian32(2) + baseLstRecord("C:\\Eins\\") + littleEndian32(20) +
                   QByteArray(20, 'x')
            << QStringList{u"c:\\eins\\"_s};
        // By the row names, 461 bytes of text make a 500-byte record, the largest one kept.
        QTest::newRow("record of 500 bytes")
            << baseLstFile({QByteArray(461, 'a')}) << QStringList{QString(461, u'a') + u'\\'};
        // One byte more exceeds the limit, which drops that record and everything after it.
        QTest::newRow("record over 500 bytes ends the list")
            << baseLstFile({"C:\\Eins\\", QByteArray(462, 'a'), "C:\\Drei\\"})
            << QStringList{u"c:\\eins\\"_s};
        // A length far beyond the 60 bytes present ends the list, so nothing is returned.
        QTest::newRow("huge length ends the list")
            << littleEndian32(1) + littleEndian32(0xFFFFFFF0) + QByteArray(60, 'x')
            << QStringList();
    }

    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, clients);
        QCOMPARE(ParseClientList(bytes), clients);
    }

    void readFromInstallFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A folder without BASE.LST reads as an empty list.
        QCOMPARE(ReadClientList(folder.path()), QStringList());
        QFile list(folder.filePath(u"BASE.LST"_s));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(baseLstFile({"C:\\Dorvalis\\Daten\\[Haupt]"}));
        list.close();
        QCOMPARE(ReadClientList(folder.path()), QStringList{u"c:\\dorvalis\\daten\\"_s});

        // An argument "dorvalis_installdir=<path>" names the install folder directly.
        QCOMPARE(DorvalisInstallDir({u"dorvalis_installdir="_s + folder.path()}), folder.path());
        // Without that argument, the folder of the running executable is used.
        QCOMPARE(DorvalisInstallDir({u"Mandant=c:\\x"_s}), QCoreApplication::applicationDirPath());
    }

    void listWrittenByTheSimulator()
    {
        // The simulated suite lists one client per service, as the installed suite does.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        test::OfficeSim office;
        const QJsonArray services{
            QJsonObject{{u"name"_s, u"Haupt"_s}, {u"dbpath"_s, u"C:\\Dorvalis\\Büro\\"_s}},
            QJsonObject{{u"name"_s, u"Filiale"_s}, {u"dbpath"_s, u"D:\\Filiale"_s}}};
        // An empty return means the start succeeded; the --install-dir argument puts the suite's
        // files where ReadClientList looks.
        const QString error = office.start(
            QJsonObject{{u"services"_s, services}}, folder.filePath(u"temp"_s),
            folder.filePath(u"sockets"_s), {u"--install-dir"_s, folder.filePath(u"suite"_s)});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(ReadClientList(folder.filePath(u"suite"_s)),
                 (QStringList{u"c:\\dorvalis\\büro\\"_s, u"d:\\filiale"_s}));
    }
};

// Runs on a QCoreApplication, which applicationDirPath in readFromInstallFolder needs.
QTEST_GUILESS_MAIN(TestClientList)
#include "tst_client_list.moc"
