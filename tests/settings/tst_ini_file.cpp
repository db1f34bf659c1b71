/*
 * Checks the INI helpers that write and read one quoted value under a named section. Each case
 * works on one file in a temporary folder and deletes it first. The write cases start from given
 * bytes, or from no file, then compare the exact bytes written and the value read back. The read
 * cases parse given bytes and compare the value. A last case puts a folder in the file's place and
 * expects both helpers to raise an error without removing that folder.
 */
#include "settings_fixture.h"

#include "settings/ini_file.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using namespace Qt::StringLiterals;
using test::readBytes;
using test::writeBytes;

class TestIniFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void write_data();
    void write();
    void read_data();
    void read();
    void unreadableFileIsLeftAlone();

private:
    QString file() const { return m_dir.filePath(u"UserMode.INI"_s); }
    QTemporaryDir m_dir;
};

void TestIniFile::write_data()
{
    // An empty "before" leaves the file deleted, so the write has to create it.
    QTest::addColumn<QByteArray>("before"); // empty: no file
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("reads");

    QTest::newRow("no file") << QByteArray() << u"0201"_s
                             << QByteArray("[MODE]\r\nInetBookSetup=\"0201\"\r\n") << u"0201"_s;
    // Section and key are matched regardless of case. The key line is rewritten in place with the
    // key as given. Comments, other keys and other sections keep their bytes and order, including
    // a same-named key in another section.
    QTest::newRow("other sections and keys stay")
        << QByteArray("[A]\r\nInetBookSetup=1\r\n[mode]\r\nX=\"y\"\r\n; Notiz\r\n"
                      "inetbooksetup=\"0301\"\r\n[B]\r\nZ=1\r\n")
        << u"0201"_s
        << QByteArray("[A]\r\nInetBookSetup=1\r\n[mode]\r\nX=\"y\"\r\n; Notiz\r\n"
                      "InetBookSetup=\"0201\"\r\n[B]\r\nZ=1\r\n")
        << u"0201"_s;
    // Bare LF line ends in the old file come out as CR LF. A missing section is appended at the
    // end with the key under it.
    QTest::newRow("section missing")
        << QByteArray("[A]\nB=1\n") << u"0201"_s
        << QByteArray("[A]\r\nB=1\r\n[MODE]\r\nInetBookSetup=\"0201\"\r\n") << u"0201"_s;
    QTest::newRow("key missing in the section")
        << QByteArray("[MODE]\r\nX=1\r\n[B]\r\n") << u"+49 201"_s
        << QByteArray("[MODE]\r\nX=1\r\nInetBookSetup=\"+49 201\"\r\n[B]\r\n") << u"+49 201"_s;
    QTest::newRow("empty value is kept as a key")
        << QByteArray("[MODE]\r\nInetBookSetup=\"0201\"\r\n") << QString()
        << QByteArray("[MODE]\r\nInetBookSetup=\"\"\r\n") << QString();
    // Each line break in the value becomes one space. "0201\r\n[X]\nY=1" is stored as "0201 [X]
    // Y=1", so the value cannot open a section of its own.
    QTest::newRow("line breaks cannot break the file")
        << QByteArray() << u"0201\r\n[X]\nY=1"_s
        << QByteArray("[MODE]\r\nInetBookSetup=\"0201 [X] Y=1\"\r\n") << u"0201 [X] Y=1"_s;
    // Inner quotes are written unchanged. Reading strips only the outer pair, so a"b comes back
    // whole.
    QTest::newRow("quotes inside")
        << QByteArray() << u"a\"b"_s << QByteArray("[MODE]\r\nInetBookSetup=\"a\"b\"\r\n")
        << u"a\"b"_s;
}

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    QFETCH(QString, reads);

    QFile::remove(file());
    if (!before.isEmpty())
        QVERIFY(writeBytes(file(), before));
    WriteIniValue(file(), u"MODE", u"InetBookSetup", value);
    QCOMPARE(readBytes(file()), after);
    // A value with a line break reads back with its breaks turned into spaces. Every other row
    // reads back exactly as it was written.
    QCOMPARE(ReadIniValue(file(), u"MODE", u"InetBookSetup"),
             value.contains(u'\n') ? u"0201 [X] Y=1"_s : value);
}

void TestIniFile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("value");

    QTest::newRow("quoted") << QByteArray("[MODE]\r\nInetBookSetup=\"0201\"\r\n") << u"0201"_s;
    QTest::newRow("unquoted") << QByteArray("[MODE]\r\nInetBookSetup=0201\r\n") << u"0201"_s;
    QTest::newRow("in another section only")
        << QByteArray("[OTHER]\r\nInetBookSetup=\"0201\"\r\n[MODE]\r\n") << QString();
    // "[MODEX]" must not count as section MODE, so section names are matched in full.
    QTest::newRow("section name within another")
        << QByteArray("[MODEX]\r\nInetBookSetup=\"0201\"\r\n") << QString();
    // A lone quote has no closing partner and is returned as it stands.
    QTest::newRow("lone quote") << QByteArray("[MODE]\r\nInetBookSetup=\"\r\n") << u"\""_s;
    QTest::newRow("no file") << QByteArray() << QString();
}

void TestIniFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, value);

    QFile::remove(file());
    if (!content.isEmpty())
        QVERIFY(writeBytes(file(), content));
    QCOMPARE(ReadIniValue(file(), u"MODE", u"InetBookSetup"), value);
}

void TestIniFile::unreadableFileIsLeftAlone()
{
    // A folder in the file's place cannot be read as a file, not even by the administrator.
    QFile::remove(file());
    // Creating a folder below the file's name turns that name into a folder.
    QVERIFY(QDir().mkpath(file() + u"/inhalt"_s));
    QVERIFY(!test::errorOf([&] {
                 WriteIniValue(file(), u"MODE", u"InetBookSetup", u"0301"_s, test::kFastRetry);
             }).isEmpty());
    QVERIFY(!test::errorOf([&] {
                 ReadIniValue(file(), u"MODE", u"InetBookSetup", test::kFastRetry);
             }).isEmpty());
    // Neither failing call may delete or replace the folder.
    QVERIFY(QFileInfo(file() + u"/inhalt"_s).isDir());
    QVERIFY(QDir(file()).removeRecursively());
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_ini_file.moc"
