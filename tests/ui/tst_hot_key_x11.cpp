// The global hotkey and the marked text on a real X11 display (Xvfb): keys pressed by another
// client (xdotool), selections owned by another client (xclip), and the whole road from a key
// press in any program to the number field of a running telquist.

#include "support/fritzsim.h"

#include "platform/global_hotkey.h"
#include "settings/field_cipher.h"
#include "settings/settings_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <memory>

#include <signal.h>

using namespace telquist;
using namespace telquist::platform;
using namespace telquist::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 30000;

/// A client that owns PRIMARY with `text` for as long as it runs (xclip in the foreground).
class SelectionOwner
{
public:
    SelectionOwner(const QProcessEnvironment &env, const QByteArray &text)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"primary"_s, u"-i"_s});
        m_process.write(text);
        m_process.closeWriteChannel();
    }
    ~SelectionOwner()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGCONT);
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    /// Whether xclip owns the selection yet: it says so on stderr before it serves.
    bool waitUntilOwning()
    {
        QByteArray said;
        QElapsedTimer timer;
        timer.start();
        while (!said.contains("Waiting for selection requests") && timer.elapsed() < kWait) {
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
            said += m_process.readAllStandardError();
        }
        return said.contains("Waiting for selection requests");
    }
    /// Stops the owner without ending it: it holds the selection and never answers.
    void freeze() { ::kill(pid_t(m_process.processId()), SIGSTOP); }

private:
    QProcess m_process;
};

QString readSelection(IPrimarySelection &selection)
{
    QSignalSpy read(&selection, &IPrimarySelection::textRead);
    selection.read();
    if (!read.wait(IPrimarySelection::kTimeoutMs + 5000))
        return u"<no answer>"_s;
    return read.at(0).at(0).toString();
}

} // namespace

class TestHotKeyX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void pressReachesTheHolder_data();
    void pressReachesTheHolder();
    void combinationHeldElsewhereIsRefused();
    void releasedKeyNoLongerFires();
    void selectionIsRead_data();
    void selectionIsRead();
    void silentOwnerIsGivenUp();
    void hotkeyPutsTheMarkedNumberIntoTheWindow();
    void dialSelectionWithoutDisplayExplains();

private:
    /// Sends keys through xdotool; true when it ran.
    bool xdotool(const QStringList &arguments);
    QProcessEnvironment displayEnvironment() const;

    QProcess m_xvfb;
    QString m_display;
};

void TestHotKeyX11::initTestCase()
{
    QStringList missing;
    for (const QString &tool : {u"Xvfb"_s, u"xdotool"_s, u"xclip"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing.append(tool);
    }
    if (!missing.isEmpty()) {
        const QByteArray why = "needs " + missing.join(u", "_s).toUtf8() +
                               " (scripts/test installs them with apt-get)";
        // CI installs them: there a missing tool is a fault, not a reason to skip.
        if (!qEnvironmentVariableIsEmpty("CI"))
            QFAIL(why.constData());
        QSKIP(why.constData());
    }
    // Xvfb picks a free display itself and names it on the descriptor given. Without -noreset
    // it starts over whenever its last client leaves, and refuses connections meanwhile.
    m_xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-noreset"_s,
                             u"-screen"_s, u"0"_s, u"800x600x24"_s});
    QVERIFY(m_xvfb.waitForStarted(kWait));
    QByteArray number;
    QElapsedTimer timer;
    timer.start();
    while (!number.contains('\n') && timer.elapsed() < kWait && m_xvfb.waitForReadyRead(kWait))
        number += m_xvfb.readAllStandardOutput();
    QVERIFY2(number.contains('\n'), m_xvfb.readAllStandardError().constData());
    m_display = u":"_s + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", m_display.toLatin1());
}

void TestHotKeyX11::cleanupTestCase()
{
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(10000))
            m_xvfb.kill();
    }
}

QProcessEnvironment TestHotKeyX11::displayEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, m_display);
    // Qt's X11 platform reads the keyboard through libxkbcommon-x11, which copies atom names
    // with strndup from replies that hold them without a closing zero: correct, but the
    // sanitizer's strict string checks take it for an overflow. The rest of the checks stay.
    QString sanitizer = env.value(u"ASAN_OPTIONS"_s);
    if (!sanitizer.isEmpty()) {
        sanitizer.replace(u"strict_string_checks=1"_s, u"strict_string_checks=0"_s);
        env.insert(u"ASAN_OPTIONS"_s, sanitizer);
    }
    return env;
}

bool TestHotKeyX11::xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(displayEnvironment());
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(u"xdotool"_s, arguments);
    return tool.waitForFinished(kWait) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

void TestHotKeyX11::pressReachesTheHolder_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("lockKey");
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QString>("other");

    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Ctrl+F5") << int(Qt::Key_F5) << ctrl << QString() << u"ctrl+F5"_s << u"F5"_s;
    QTest::newRow("F10 alone") << int(Qt::Key_F10) << 0 << QString() << u"F10"_s << u"shift+F10"_s;
    QTest::newRow("Shift+F2") << int(Qt::Key_F2) << int(Qt::ShiftModifier) << QString()
                              << u"shift+F2"_s << u"ctrl+F2"_s;
    QTest::newRow("Alt+F7") << int(Qt::Key_F7) << int(Qt::AltModifier) << QString() << u"alt+F7"_s
                            << u"F7"_s;
    QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << ctrl << QString() << u"ctrl+space"_s
                                << u"space"_s;
    QTest::newRow("Num Lock on") << int(Qt::Key_F5) << ctrl << u"Num_Lock"_s << u"ctrl+F5"_s
                                 << u"ctrl+F6"_s;
    QTest::newRow("Caps Lock on") << int(Qt::Key_F5) << ctrl << u"Caps_Lock"_s << u"ctrl+F5"_s
                                  << u"ctrl+shift+F5"_s;
}

void TestHotKeyX11::pressReachesTheHolder()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, lockKey);
    QFETCH(QString, pressed);
    QFETCH(QString, other);

    const auto hotkey = createGlobalHotkey(true);
    QVERIFY(hotkey->isAvailable());
    QVERIFY(hotkey->grab(Qt::Key(key), Qt::KeyboardModifiers(modifiers)));
    QVERIFY(hotkey->isGrabbed());
    QSignalSpy presses(hotkey.get(), &IGlobalHotkey::pressed);

    if (!lockKey.isEmpty())
        QVERIFY(xdotool({u"key"_s, lockKey}));
    // Another combination of the same key is not ours; the held one fires once per press.
    QVERIFY(xdotool({u"key"_s, other}));
    QVERIFY(xdotool({u"key"_s, pressed}));
    QTRY_COMPARE_WITH_TIMEOUT(presses.size(), 1, kWait);
    QVERIFY(xdotool({u"key"_s, pressed}));
    QTRY_COMPARE_WITH_TIMEOUT(presses.size(), 2, kWait);
    if (!lockKey.isEmpty())
        QVERIFY(xdotool({u"key"_s, lockKey}));
    QTest::qWait(100);
    QCOMPARE(presses.size(), 2);
}

void TestHotKeyX11::combinationHeldElsewhereIsRefused()
{
    const auto first = createGlobalHotkey(true);
    const auto second = createGlobalHotkey(true);
    QVERIFY(first->grab(Qt::Key_F9, Qt::ControlModifier));
    QVERIFY(!second->grab(Qt::Key_F9, Qt::ControlModifier));
    QVERIFY(!second->isGrabbed());
    // The refused grab took nothing away from the holder.
    QSignalSpy presses(first.get(), &IGlobalHotkey::pressed);
    QVERIFY(xdotool({u"key"_s, u"ctrl+F9"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(presses.size(), 1, kWait);

    first->release();
    QVERIFY(second->grab(Qt::Key_F9, Qt::ControlModifier));
}

void TestHotKeyX11::releasedKeyNoLongerFires()
{
    const auto hotkey = createGlobalHotkey(true);
    QVERIFY(hotkey->grab(Qt::Key_F3, Qt::AltModifier));
    QSignalSpy presses(hotkey.get(), &IGlobalHotkey::pressed);
    // A new grab replaces the old combination.
    QVERIFY(hotkey->grab(Qt::Key_F4, Qt::AltModifier));
    QVERIFY(xdotool({u"key"_s, u"alt+F3"_s}));
    QVERIFY(xdotool({u"key"_s, u"alt+F4"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(presses.size(), 1, kWait);
    hotkey->release();
    QVERIFY(!hotkey->isGrabbed());
    QVERIFY(xdotool({u"key"_s, u"alt+F4"_s}));
    QTest::qWait(300);
    QCOMPARE(presses.size(), 1);
}

void TestHotKeyX11::selectionIsRead_data()
{
    QTest::addColumn<QByteArray>("owned");
    QTest::addColumn<QString>("expected");

    QTest::newRow("number") << QByteArray("0711 765432") << u"0711 765432"_s;
    QTest::newRow("umlauts and line breaks") << QByteArray("Bäckerei Köhler\n+49 711 765432\n")
                                             << u"Bäckerei Köhler\n+49 711 765432\n"_s;
    QTest::newRow("empty selection") << QByteArray() << QString();
    const QByteArray large(200 * 1024, '7');
    QTest::newRow("far beyond the limit is cut")
        << large << QString(IPrimarySelection::kMaxBytes, u'7');
}

void TestHotKeyX11::selectionIsRead()
{
    QFETCH(QByteArray, owned);
    QFETCH(QString, expected);
    const auto selection = createPrimarySelection(true);
    QVERIFY(selection->isAvailable());
    {
        SelectionOwner owner(displayEnvironment(), owned);
        QVERIFY(owner.waitUntilOwning());
        QCOMPARE(readSelection(*selection), expected);
    }
    // Its owner ended: nothing is marked any more.
    QCOMPARE(readSelection(*selection), QString());
}

void TestHotKeyX11::silentOwnerIsGivenUp()
{
    const auto selection = createPrimarySelection(true);
    SelectionOwner owner(displayEnvironment(), "0221987654");
    QVERIFY(owner.waitUntilOwning());
    owner.freeze();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(readSelection(*selection), QString());
    // It was given up, not answered by someone else: the time-out passed.
    QVERIFY(timer.elapsed() >= IPrimarySelection::kTimeoutMs - 100);
}

void TestHotKeyX11::hotkeyPutsTheMarkedNumberIntoTheWindow()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString data = root.filePath(u"data/Dorvalis-ClientRoot/default/telquist"_s);
    const QString temp = root.filePath(u"temp/DorvalisTempDir"_s);
    QVERIFY(QDir().mkpath(data) && QDir().mkpath(temp));
    // A router to dial through, so the window starts without asking for its settings.
    FritzSim router;
    const QString error = router.start(QJsonObject{
        {u"credentials"_s, QJsonObject{{u"user"_s, u"telquist"_s}, {u"password"_s, u"geheim"_s}}},
        {u"own_numbers"_s, QJsonArray{u"4711"_s}}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    WriteSettingsFile({u"UserName=telquist"_s, u"Password="_s + EncodeFieldText(u"geheim"_s),
                       u"Url=127.0.0.1"_s, u"Port="_s + QString::number(router.ports().tr064),
                       u"TCPIPPort="_s + QString::number(router.ports().monitor), u"MSN=4711"_s,
                       u"call_in=1"_s, u"call_Out=1"_s},
                      data + u"/tapi.fritzbox.txt"_s);
    QFile key(temp + u"/ghotkey.file"_s);
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write("Strg+F5");
    key.close();

    QProcessEnvironment env = displayEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"TELQUIST_DATA_ROOT"_s, root.filePath(u"data"_s));
    env.insert(u"TELQUIST_TEMP_ROOT"_s, root.filePath(u"temp"_s));
    env.insert(u"TELQUIST_INSTANCE_NAME"_s,
               u"[tst-hot-key-"_s + QUuid::createUuid().toString(QUuid::Id128));
    env.insert(u"TELQUIST_REPORT_NUMBER"_s, u"1"_s);
    env.insert(u"TELQUIST_SILENT"_s, u"1"_s);

    QProcess window;
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::SeparateChannels);
    window.start(QStringLiteral(TELQUIST_GUI_PATH), {});
    QVERIFY(window.waitForStarted(kWait));
    struct EndWindow
    {
        QProcess &process;
        ~EndWindow()
        {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
            process.waitForFinished(5000);
        }
    } endWindow{window};

    QByteArray said;
    const auto waitFor = [&](const QByteArray &line) {
        QElapsedTimer timer;
        timer.start();
        while (!said.contains(line) && timer.elapsed() < kWait &&
               window.state() == QProcess::Running) {
            window.waitForReadyRead(100);
            said += window.readAllStandardOutput();
        }
        return said.contains(line);
    };
    QVERIFY2(waitFor("TELQUIST-HOTKEY 1\n"),
             QByteArray(said + window.readAllStandardError()).constData());

    {
        SelectionOwner owner(env, "Rückruf: 0711 765432");
        QVERIFY(owner.waitUntilOwning());
        QVERIFY(xdotool({u"key"_s, u"ctrl+F5"_s}));
        // The field keeps only the characters a number can have of it.
        QVERIFY2(waitFor("TELQUIST-NUMBER Rckruf: 0711 765432\n"), said.constData());
    }

    // A shortcut of the desktop runs `telquist --dial-selection`; it hands the marked text over.
    {
        SelectionOwner owner(env, "+49 30 399760");
        QVERIFY(owner.waitUntilOwning());
        QProcess dial;
        dial.setProcessEnvironment(env);
        dial.setProcessChannelMode(QProcess::ForwardedChannels);
        dial.start(QStringLiteral(TELQUIST_GUI_PATH), {u"--dial-selection"_s});
        QVERIFY(dial.waitForStarted(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(dial.state(), QProcess::NotRunning, kWait);
        QCOMPARE(dial.exitStatus(), QProcess::NormalExit);
        QCOMPARE(dial.exitCode(), 0);
        QVERIFY2(waitFor("TELQUIST-NUMBER +49 30 399760\n"), said.constData());
    }
    QCOMPARE(window.state(), QProcess::Running);
}

void TestHotKeyX11::dialSelectionWithoutDisplayExplains()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.insert(u"TELQUIST_DATA_ROOT"_s, root.filePath(u"data"_s));
    env.insert(u"TELQUIST_TEMP_ROOT"_s, root.filePath(u"temp"_s));
    env.insert(u"TELQUIST_INSTANCE_NAME"_s,
               u"[tst-hot-key-"_s + QUuid::createUuid().toString(QUuid::Id128));
    QProcess dial;
    dial.setProcessEnvironment(env);
    dial.start(QStringLiteral(TELQUIST_GUI_PATH), {u"--dial-selection"_s});
    QVERIFY(dial.waitForFinished(kWait));
    QCOMPARE(dial.exitStatus(), QProcess::NormalExit);
    QVERIFY(dial.exitCode() != 0);
    const QString said = QString::fromUtf8(dial.readAllStandardError());
    QVERIFY2(said.contains(u"Der markierte Text lässt sich nur auf einem X11-Bildschirm lesen"_s),
             qPrintable(said));
    // Nothing was started in its place.
    QVERIFY(!QDir(root.filePath(u"data"_s)).exists());
}

QTEST_GUILESS_MAIN(TestHotKeyX11)
#include "tst_hot_key_x11.moc"
