/*
 * Tests name helpers. safeFileName removes characters that may not appear in file names, guidHex32
 * and guidText36 give the two text forms of a QUuid, and elfHash is checked against fixed values.
 */
#include "base/file_names.h"
#include "base/guid.h"

#include <QRegularExpression>
#include <QTest>

using namespace telquist;

class TestNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void safeFileName_data();
    void safeFileName();
    void guidForms();
    void elfHash_data();
    void elfHash();
};

void TestNames::safeFileName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The space and the colon are dropped, while dots and dashes are kept, so "2024 14:36" becomes
    // "20241436".
    QTest::newRow("call key") << QStringLiteral("05.01.2024 14:36-4711-0221 123456")
                              << QStringLiteral("05.01.20241436-4711-0221123456");
    QTest::newRow("every forbidden character")
        << QStringLiteral("a\\b?c|d>e<f:g/h*i\"j") << QStringLiteral("abcdefghij");
    // Tab, CR, LF and other control characters are removed as well.
    QTest::newRow("controls") << QStringLiteral("x\ty\r\nz\x01") << QStringLiteral("xyz");
    QTest::newRow("scpd path") << QStringLiteral("/deviceinfoSCPD.xml")
                               << QStringLiteral("deviceinfoSCPD.xml");
    QTest::newRow("umlauts stay") << QStringLiteral("Müller+49") << QStringLiteral("Müller+49");
    // If nothing is left, the result is empty.
    QTest::newRow("only forbidden") << QStringLiteral(" :/ ") << QString();
}

void TestNames::safeFileName()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(telquist::safeFileName(text), expected);
}

void TestNames::guidForms()
{
    const QUuid id(QStringLiteral("{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}"));
    // guidHex32 gives lowercase hex with no braces or dashes. guidText36 keeps the dashes and the
    // uppercase letters but drops the braces.
    QCOMPARE(guidHex32(id), QStringLiteral("0123abcd456789ef0a1b2c3d4e5f6071"));
    QCOMPARE(guidText36(id), QStringLiteral("0123ABCD-4567-89EF-0A1B-2C3D4E5F6071"));
    const QString fresh = guidHex32(QUuid::createUuid());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(fresh).hasMatch());
    // Two freshly created UUIDs must give different hex strings.
    QVERIFY(fresh != guidHex32(QUuid::createUuid()));
}

void TestNames::elfHash_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("hash");
    // Reference values of the classic PJW/ELF hash.
    QTest::newRow("empty") << QByteArray() << 0u;
    // A single byte hashes to its own value, 0x61. For "ab" the hash is shifted 4 bits and the
    // next byte added: 0x610 + 0x62 = 0x672.
    QTest::newRow("a") << QByteArray("a") << 0x61u;
    QTest::newRow("ab") << QByteArray("ab") << 0x672u;
    QTest::newRow("long input folds the top bits")
        << QByteArray("0123ABCD-4567-89EF-0A1B-2C3D4E5F6071") << 0x0D184C31u;
}

void TestNames::elfHash()
{
    QFETCH(QByteArray, bytes);
    QFETCH(uint, hash);
    QCOMPARE(uint(telquist::elfHash(bytes)), hash);
}

QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
