/*
 * Checks where the program puts its data and temporary folders below the sandbox root, and that a
 * removed folder is created again. It also checks how the temporary root is chosen and guarded
 * when no override is set, and that the main settings file is read from the data folder. The
 * sandbox member is built with the test object, before any slot runs, so its environment variables
 * are already in place.
 */
#include "settings_fixture.h"

#include "settings/data_folder.h"
#include "settings/main_settings.h"

#include "base/error.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace telquist;

class tst_DataFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sandbox has already set the data and temp roots; this only checks that its folder was
    // created.
    void initTestCase() { QVERIFY(m_sandbox.isValid()); }

    // which picks the folder function: 0 for the data folder, 1 for the temporary one. expected is
    // relative to the sandbox.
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
        // Both folder functions are expected to end in one '/', so the cleaned path gets it added
        // here.
        const QString wanted = QDir::cleanPath(m_sandbox.path(expected)) + u'/';

        QCOMPARE(folder(), wanted);
        QVERIFY(QFileInfo(wanted).isDir());

        // Someone removed it while the program ran: the next caller gets it back.
        QVERIFY(QDir(wanted).removeRecursively());
        QCOMPARE(folder(), wanted);
        QVERIFY(QFileInfo(wanted).isDir());
    }

    // Without an override the temporary root is the user's own: the runtime folder when it is
    // private, else a 0700 folder of the user below the system's temporary folder. A folder of
    // that name that is not ours is refused.
    void temporaryRootIsPrivate_data()
    {
        QTest::addColumn<QString>("runtime"); // "private", "open" or "" (unset)
        QTest::addColumn<QString>(
            "existing"); // what lies at telquist-<uid>: "", "0755", "link", "foreign"
        QTest::addColumn<QString>("expected"); // "runtime", "own" or "refused"
        QTest::newRow("private runtime folder") << u"private"_s << u""_s << u"runtime"_s;
        QTest::newRow("runtime folder others can read") << u"open"_s << u""_s << u"own"_s;
        QTest::newRow("no runtime folder") << u""_s << u""_s << u"own"_s;
        QTest::newRow("own folder left open is narrowed") << u""_s << u"0755"_s << u"own"_s;
        QTest::newRow("a link in its place") << u""_s << u"link"_s << u"refused"_s;
        QTest::newRow("another user's folder") << u""_s << u"foreign"_s << u"refused"_s;
    }

    // The environment variables are saved first and restored right after temporaryRoot returns,
    // before the result is checked.
    void temporaryRootIsPrivate()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, existing);
        QFETCH(QString, expected);
        QTemporaryDir system;
        QVERIFY(system.isValid());
        const QByteArray savedOverride = qgetenv("TELQUIST_TEMP_ROOT");
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTmp = qgetenv("TMPDIR");
        qunsetenv("TELQUIST_TEMP_ROOT");
        // Points the system temporary folder at the throw-away folder, so the own folder
        // telquist-<uid> is made there.
        qputenv("TMPDIR", system.path().toLocal8Bit());
        const QString runtimePath = system.filePath(u"run"_s);
        if (runtime.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            QVERIFY(QDir().mkpath(runtimePath));
            ::chmod(QFile::encodeName(runtimePath).constData(),
                    runtime == u"private" ? 0700 : 0755);
            qputenv("XDG_RUNTIME_DIR", runtimePath.toLocal8Bit());
        }
        const QString own = system.filePath(u"telquist-"_s + QString::number(::geteuid()));
        const QByteArray ownNative = QFile::encodeName(own);
        if (existing == u"0755") {
            // mkdir is limited by the umask, so chmod then sets exactly 0755 and the test sees the
            // wider mode being narrowed.
            QVERIFY(::mkdir(ownNative.constData(), 0755) == 0);
            ::chmod(ownNative.constData(), 0755);
        } else if (existing == u"link") {
            QVERIFY(QDir().mkpath(system.filePath(u"elsewhere"_s)));
            QVERIFY(QFile::link(system.filePath(u"elsewhere"_s), own));
        } else if (existing == u"foreign") {
            QVERIFY(::mkdir(ownNative.constData(), 0777) == 0);
            // Giving the folder to another uid needs privileges, so without them the row is
            // skipped.
            if (::chown(ownNative.constData(), 65534, 65534) != 0)
                QSKIP("Only an administrator can give a folder to another user.");
        }

        QString root;
        // errorOf gives a null string when temporaryRoot raises no Error, which the check below
        // relies on.
        const QString error = test::errorOf([&] { root = platform::temporaryRoot(); });
        qputenv("TELQUIST_TEMP_ROOT", savedOverride);
        qputenv("TMPDIR", savedTmp);
        if (savedRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", savedRuntime);

        if (expected == u"refused") {
            QVERIFY2(error.contains(u"gehört nicht diesem Benutzer"_s), qPrintable(error));
            return;
        }
        QVERIFY2(error.isNull(), qPrintable(error));
        QCOMPARE(root, expected == u"runtime" ? runtimePath : own);
        struct stat info = {};
        // lstat does not follow links, so a link accepted as the root would fail the S_ISDIR
        // check.
        QVERIFY(::lstat(QFile::encodeName(root).constData(), &info) == 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(info.st_uid, ::geteuid());
    }

    void mainSettingsLiveInTheDataFolder()
    {
        QCOMPARE(MainSettingsPath(), DataFolder() + u"telquist.txt");
        // The file is written with CR LF line ends, and Web_Port must be read into WebPort.
        QVERIFY(test::writeBytes(MainSettingsPath(), "Web_Port=8081\r\n"));
        QCOMPARE(LoadMainSettings().WebPort, 8081);
    }

private:
    test::SettingsSandbox m_sandbox;
};

QTEST_GUILESS_MAIN(tst_DataFolder)
#include "tst_data_folder.moc"
