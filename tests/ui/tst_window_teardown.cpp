// The window and the program core end while an identification is still running: the window
// goes first, then the core, as at the end of the program. Nothing may report to an object that
// is gone (the sanitizer build watches for that).
#include "settings/settings_fixture.h"
#include "support/loopback_lookup.h"
#include "support/page_server.h"

#include "calllog/call_log.h"
#include "core/telquist_core.h"
#include "settings/data_folder.h"
#include "ui/call_views.h"
#include "ui/main_window.h"

#include <QDialog>
#include <QDirIterator>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 20000;
// Long enough to close everything while the look-up waits, short enough for a quick test.
constexpr int kPageDelayMs = 1500;

int callFiles(const QString &dataPath)
{
    int count = 0;
    QDirIterator files(CallLogFolder(dataPath), {u"*.json"_s}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        ++count;
    }
    return count;
}

} // namespace

class TestWindowTeardown : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endsWithAnIdentificationInFlight_data();
    void endsWithAnIdentificationInFlight();
};

void TestWindowTeardown::endsWithAnIdentificationInFlight_data()
{
    QTest::addColumn<bool>("endFirst");
    QTest::addColumn<bool>("waitForTheEnd");
    QTest::newRow("window destroyed") << false << false;
    QTest::newRow("end refused, then destroyed") << true << false;
    QTest::newRow("end refused, ends when the look-up is done") << true << true;
}

void TestWindowTeardown::endsWithAnIdentificationInFlight()
{
    QFETCH(bool, endFirst);
    QFETCH(bool, waitForTheEnd);
    test::SettingsSandbox sandbox;
    QVERIFY(sandbox.isValid());
    qputenv("TELQUIST_SILENT", "1");
    const QString data = DataFolder();

    test::PageServer pages;
    const quint16 port = pages.start();
    pages.setPage("/slow", 200, "<html><body>Kein Treffer</body></html>", kPageDelayMs);
    test::writeLoopbackLookup(data, u"http://127.0.0.1:%1/slow?nr=[Number]"_s.arg(port));

    QStringList messages;
    TTelquistMainForm::messageHook = [&messages](const QString &text, bool) {
        messages.append(text);
        return false;
    };
    // Without a device the window offers its settings at start; this test leaves them.
    TTelquistMainForm::dialogHook = [](QDialog &) { return int(QDialog::Rejected); };
    TelquistCore::Options options;
    options.WebListenAddress = u"127.0.0.1"_s;
    options.Devices = false;
    options.Schedule = false;
    auto core = std::make_unique<TelquistCore>(data, options);
    auto form = std::make_unique<TTelquistMainForm>(*core);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTRY_COMPARE_WITH_TIMEOUT(core->Runner().Pending(), 0, kWait);

    QList<bool> reports;
    connect(&core->Resolver(), &TCallResolver::callerIdentified, this,
            [&reports](const QJsonObject &, bool final) { reports.append(final); });
    core->Resolver().IncomingCall(u"4711"_s, u"0221 98765"_s, 0, QString());
    // The first report has arrived and the look-up waits for the page.
    QTRY_COMPARE_WITH_TIMEOUT(reports, QList<bool>{false}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(pages.heads().size(), 1, kWait);
    QCOMPARE(core->Runner().Pending(), 1);
    QVERIFY(!form->callView()->RecentCallsText(1).isEmpty());

    QSignalSpy ended(form.get(), &TTelquistMainForm::ended);
    if (endFirst) {
        // Refused while the look-up runs: the window is put away at once (into the tray, or
        // minimised without one), the program ends later.
        QVERIFY(!form->Quit());
        QVERIFY(!form->isVisible() || form->isMinimized());
        QCOMPARE(ended.size(), 0);
    }
    if (waitForTheEnd) {
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWait);
        QCOMPARE(core->Runner().Pending(), 0);
        // The final report arrived before the end.
        QVERIFY(!reports.isEmpty() && reports.last());
    }
    form.reset();
    core.reset();
    TTelquistMainForm::messageHook = nullptr;
    TTelquistMainForm::dialogHook = nullptr;

    // A job still running was waited for; a final report after the end reached nobody.
    QCoreApplication::processEvents();
    if (waitForTheEnd)
        QCOMPARE(reports.count(true), 1);
    else
        QCOMPARE(reports, QList<bool>{false});
    QCOMPARE(callFiles(data), 1);
}

QTEST_MAIN(TestWindowTeardown)
#include "tst_window_teardown.moc"
