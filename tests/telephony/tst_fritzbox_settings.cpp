/*
 * Tests the router device's settings, which are stored as key=value lines ending in CRLF. The
 * tests cover loading a file into flags, address, port, monitor port and the configured state;
 * splitting the MSN text into a list; saving and reloading; and keeping the password out of the
 * file in plain text. Each test writes its file into the shared temporary folder, points a fresh
 * device at it with setSettingsPath, and only then calls LoadSettings or SaveSettings. Prepared
 * passwords come from EncodeFieldText, the form the device is expected to read back.
 */
#include "base/error.h"
#include "settings/field_cipher.h"
#include "telephony/fritzbox_device.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

// Overwrites the file with exactly these bytes. A failed open is recorded as a test failure but
// returns only from this helper, so the calling test goes on running.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Yields an empty array when the file cannot be opened, for example when it does not exist.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFritzBoxSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void load_data();
    void load();
    void msnList_data();
    void msnList();
    void saveAndReload();
    void passwordIsNeverStoredPlain_data();
    void passwordIsNeverStoredPlain();

private:
    // Shared by every test function and removed with the test object, so each test picks its own
    // file name inside it.
    QTemporaryDir m_dir;
};

void TestFritzBoxSettings::load_data()
{
    // The expected flags are a bit set: 1 is incoming, 2 is outgoing and 3 is both, as the rows
    // "incoming only", "outgoing only" and the defaults show.
    QTest::addColumn<QByteArray>("file"); // empty: no file at all
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("monitorPort");
    QTest::addColumn<bool>("configured");

    QTest::newRow("no file") << QByteArray() << 3 << "fritz.box"
                             << "49000" << 1012 << false;
    // A password and user name together are what makes IsConfigured true; the next row shows a
    // user name alone is not enough.
    QTest::newRow("configured") << QByteArray("UserName=admin\r\nPassword=" +
                                              EncodeFieldText(QStringLiteral("geheim")).toLatin1() +
                                              "\r\nUrl=192.168.178.1\r\nPort=49443\r\n")
                                << 3 << "192.168.178.1"
                                << "49443" << 1012 << true;
    QTest::newRow("user without password is not configured")
        << QByteArray("UserName=admin\r\n") << 3 << "fritz.box"
        << "49000" << 1012 << false;
    // call_Out=0 on its own leaves the flags at 3, so a missing call_in keeps the default for both
    // bits.
    QTest::newRow("call_Out without call_in keeps both")
        << QByteArray("call_Out=0\r\n") << 3 << "fritz.box"
        << "49000" << 1012 << false;
    QTest::newRow("incoming only") << QByteArray("call_in=1\r\ncall_Out=0\r\n") << 1 << "fritz.box"
                                   << "49000" << 1012 << false;
    QTest::newRow("outgoing only") << QByteArray("call_in=0\r\ncall_Out=1\r\n") << 2 << "fritz.box"
                                   << "49000" << 1012 << false;
    // "true" and "1 " with a trailing blank both count as not set, so only the exact text 1 sets a
    // bit, giving 0 here.
    QTest::newRow("flags are exactly 1")
        << QByteArray("call_in=true\r\ncall_Out=1 \r\n") << 0 << "fritz.box"
        << "49000" << 1012 << false;
    // Zero, negative and non-numeric monitor ports all fall back to the default 1012.
    QTest::newRow("monitor port 0") << QByteArray("TCPIPPort=0\r\n") << 3 << "fritz.box"
                                    << "49000" << 1012 << false;
    QTest::newRow("monitor port negative") << QByteArray("TCPIPPort=-5\r\n") << 3 << "fritz.box"
                                           << "49000" << 1012 << false;
    QTest::newRow("monitor port text") << QByteArray("TCPIPPort=abc\r\n") << 3 << "fritz.box"
                                       << "49000" << 1012 << false;
    // The lower-case key still sets the port to 1013, so keys are matched without regard to case.
    QTest::newRow("monitor port set") << QByteArray("tcpipport=1013\r\n") << 3 << "fritz.box"
                                      << "49000" << 1013 << false;
}

void TestFritzBoxSettings::load()
{
    QFETCH(QByteArray, file);
    QFETCH(int, flags);
    QFETCH(QString, url);
    QFETCH(QString, port);
    QFETCH(int, monitorPort);
    QFETCH(bool, configured);

    // One file per row, named after the row's tag; the "no file" row writes nothing, so the device
    // finds no file at that path.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".txt");
    if (!file.isEmpty())
        writeFile(path, file);
    TSetupFritzBoxDevice device;
    // Cleared first so that the expected 3 in the default rows must come from LoadSettings, not
    // from whatever the constructor set.
    device.Flags = 0;
    device.setSettingsPath(path);
    device.LoadSettings();
    QCOMPARE(int(device.Flags), flags);
    QCOMPARE(device.Setup().Url, url);
    QCOMPARE(device.Setup().Port, port);
    QCOMPARE(device.Setup().TCPIPPort, monitorPort);
    QCOMPARE(device.IsConfigured(), configured);
    // Loaded must be set even when no file exists.
    QVERIFY(device.Loaded);
}

void TestFritzBoxSettings::msnList_data()
{
    QTest::addColumn<QString>("msn");
    QTest::addColumn<QStringList>("list");
    QTest::newRow("commas") << "4711,4712" << QStringList{u"4711"_s, u"4712"_s};
    QTest::newRow("blanks") << "4711 4712" << QStringList{u"4711"_s, u"4712"_s};
    // Blanks and commas split items and empty items are dropped, while a semicolon is no
    // separator, so "4712;x" stays one item.
    QTest::newRow("mixed with empty items")
        << " 4711 , ,4712;x " << QStringList{u"4711"_s, u"4712;x"_s};
    // Quotes hold an item together, so the blank inside "0221 4711" does not split it.
    QTest::newRow("quoted item keeps its blank")
        << "\"0221 4711\",4712" << QStringList{u"0221 4711"_s, u"4712"_s};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestFritzBoxSettings::msnList()
{
    QFETCH(QString, msn);
    QFETCH(QStringList, list);
    TSetupFritzBoxDevice device;
    TFritzBoxSetup setup;
    setup.MSN = msn;
    device.setSetup(setup);
    QCOMPARE(device.MSNList(), list);
}

void TestFritzBoxSettings::saveAndReload()
{
    const QString path = m_dir.filePath(QStringLiteral("save.txt"));
    // The existing file holds an unknown key and an old password; the save must keep the first and
    // replace the second.
    writeFile(path, "Kommentar=bleibt\r\nPassword=999\r\n");
    TSetupFritzBoxDevice device;
    device.setSettingsPath(path);
    device.Flags = TCustomDevice::UsedForIncoming;
    TFritzBoxSetup setup;
    // User name and address are given with surrounding blanks; the file must hold them trimmed.
    setup.UserName = QStringLiteral("  admin ");
    // Seven characters, including ones outside ASCII and an equals sign, to check that the cipher
    // and the key=value format both survive.
    setup.Password = QStringLiteral("Grüße=€");
    setup.Url = QStringLiteral(" 127.0.0.1 ");
    setup.Port = QStringLiteral("49000");
    setup.TCPIPPort = 1013;
    setup.MSN = QStringLiteral("4711 4712");
    device.SaveSettings(setup);

    const QString text = QString::fromLatin1(readFile(path));
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // UserName, Url, Port, Password, TCPIPPort, MSN, call_in, call_Out and the kept Kommentar make
    // nine lines, so the old Password=999 line is gone, not doubled.
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines.mid(0, 3),
             (QStringList{u"UserName=admin"_s, u"Url=127.0.0.1"_s, u"Port=49000"_s}));
    // Seven groups of three digits: three digits for each of the seven password characters.
    QVERIFY(
        QRegularExpression(QStringLiteral("^Password=(\\d{3}){7}$")).match(lines.at(3)).hasMatch());
    // The flags are written as call_in=1 and call_Out=0 from UsedForIncoming, and the unknown key
    // comes after all the device's own keys.
    QCOMPARE(lines.mid(4), (QStringList{u"TCPIPPort=1013"_s, u"MSN=4711 4712"_s, u"call_in=1"_s,
                                        u"call_Out=0"_s, u"Kommentar=bleibt"_s}));

    TSetupFritzBoxDevice reloaded;
    reloaded.setSettingsPath(path);
    reloaded.LoadSettings();
    QCOMPARE(reloaded.Setup().Password, QStringLiteral("Grüße=€"));
    QCOMPARE(reloaded.Setup().UserName, QStringLiteral("admin"));
    QCOMPARE(reloaded.MSNList(), (QStringList{u"4711"_s, u"4712"_s}));
    QCOMPARE(int(reloaded.Flags), 1);
    QVERIFY(reloaded.IsConfigured());
}

void TestFritzBoxSettings::passwordIsNeverStoredPlain_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refused");

    // An upper-case PASSWORD key holding plain text must be replaced by the encoded new password.
    QTest::newRow("a hand-written plain line goes")
        << QByteArray("PASSWORD=altgeheim\r\nUserName=admin\r\n") << u"neugeheim"_s << false;
    // This row expects the save to refuse the new password and leave the file unchanged.
    QTest::newRow("a character the cipher cannot hold")
        << QByteArray("Password=" + EncodeFieldText(u"altgeheim"_s).toLatin1() + "\r\n")
        << u"neugeheimł"_s << true;
}

void TestFritzBoxSettings::passwordIsNeverStoredPlain()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, password);
    QFETCH(bool, refused);
    // No extension is added; the row tag alone names the file.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    writeFile(path, before);
    TSetupFritzBoxDevice device;
    device.setSettingsPath(path);
    TFritzBoxSetup setup;
    setup.UserName = u"admin"_s;
    setup.Password = password;
    QString message;
    try {
        device.SaveSettings(setup);
    } catch (const Error &error) {
        message = error.message();
    }
    const QByteArray after = readFile(path);
    // Neither the old nor the new plain password may appear in the file, whether the save
    // succeeded or was refused.
    QVERIFY(!after.contains("geheim"));
    QCOMPARE(message.isEmpty(), !refused);
    if (refused) {
        // The error text must not repeat the password either, and a refused save must not touch
        // the file.
        QVERIFY2(message.startsWith(u"Das Paßwort enthält ein Zeichen"_s), qPrintable(message));
        QVERIFY(!message.contains(u"geheim"_s));
        QCOMPARE(after, before);
    } else {
        TSetupFritzBoxDevice reloaded;
        reloaded.setSettingsPath(path);
        reloaded.LoadSettings();
        QCOMPARE(reloaded.Setup().Password, password);
    }
}

// Runs the tests without a GUI application; because the test class is declared in this source
// file, the moc output included after it supplies the meta-object.
QTEST_GUILESS_MAIN(TestFritzBoxSettings)
#include "tst_fritzbox_settings.moc"
