// Names in the call list as the window draws them: a name a reverse-lookup page sends with
// markup in it is drawn as text, a name of the user's own phone book keeps its markup.
#include "settings/settings_fixture.h"
#include "support/loopback_lookup.h"
#include "support/page_server.h"

#include "core/telquist_core.h"
#include "settings/data_folder.h"
#include "settings/settings_file.h"
#include "ui/call_views.h"
#include "ui/html_text.h"
#include "ui/main_window.h"

#include <QDialog>
#include <QJsonObject>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 20000;

// The character format of the first fragment that contains `text`.
QTextCharFormat formatOf(const QTextDocument &document, const QString &text)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat();
        }
    }
    return {};
}

} // namespace

class TestCallerNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void namesAreDrawnAsTheirSourceMeansThem();
};

void TestCallerNames::namesAreDrawnAsTheirSourceMeansThem()
{
    test::SettingsSandbox sandbox;
    QVERIFY(sandbox.isValid());
    qputenv("TELQUIST_SILENT", "1");
    const QString data = DataFolder();

    // The page hides its markup in escapes, which the look-up decodes.
    test::PageServer pages;
    const quint16 port = pages.start();
    pages.setPage("/lookup", 200,
                  "<html><body>\r\n<div class=\"entry\"><div class=\"name\" title=\""
                  "%3Cfont color=red%3EBetrug%3C/font%3E Meier\">"
                  "<a class=\" name\" href=\"/detail\">Details</a></div></body></html>\r\n");
    test::writeLoopbackLookup(data, u"http://127.0.0.1:%1/lookup?nr=[Number]"_s.arg(port));
    QStringList settings;
    ReadSettingsFile(data + u"telquist.txt"_s, settings);
    WriteKey(settings, u"INetBook_SetupRange1", u"<div class=\"name\" title=\""_s);
    WriteKey(settings, u"INetBook_SetupRange2", u"<a class=\" name\" href=\""_s);
    WriteSettingsFile(settings, data + u"telquist.txt"_s);
    WriteWholeText(u"0221 555=<b>Chef</b> <font color=\"clred\">Huber</font>"_s,
                   data + u"specialbook.txt"_s);

    TTelquistMainForm::messageHook = [](const QString &, bool) { return false; };
    // Without a device the window offers its settings at start; this test leaves them.
    TTelquistMainForm::dialogHook = [](QDialog &) { return int(QDialog::Rejected); };
    TelquistCore::Options options;
    options.WebListenAddress = u"127.0.0.1"_s;
    options.Devices = false;
    options.Schedule = false;
    TelquistCore core(data, options);
    TTelquistMainForm form(core);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE_WITH_TIMEOUT(core.Runner().Pending(), 0, kWait);

    QStringList finals;
    connect(&core.Resolver(), &TCallResolver::callerIdentified, this,
            [&finals](const QJsonObject &record, bool final) {
                if (final)
                    finals.append(record.value(u"MSGUID").toString());
            });
    core.Resolver().IncomingCall(u"4711"_s, u"0221 555"_s, 0, QString());
    core.Resolver().IncomingCall(u"4711"_s, u"0301 777"_s, 0, QString());
    QTRY_COMPARE_WITH_TIMEOUT(finals.size(), 2, kWait);
    TTelquistMainForm::messageHook = nullptr;
    TTelquistMainForm::dialogHook = nullptr;

    auto drawn = [&form](const QString &msguid) {
        TCallListHandler *handler = form.callView()->handler();
        auto document = std::make_unique<QTextDocument>();
        if (const TTreeNode *node = handler->FindByKey(msguid))
            document->setHtml(toQtRichText(handler->RenderedText(node)));
        return document;
    };
    const QStringList texts{drawn(finals.at(0))->toPlainText(), drawn(finals.at(1))->toPlainText()};
    const int own = texts.at(0).contains(u"Huber"_s) ? 0 : 1;
    const auto ownRow = drawn(finals.at(own));
    const auto pageRow = drawn(finals.at(1 - own));

    // The own phone book's markup is drawn: bold, red, no tag shown.
    QVERIFY2(ownRow->toPlainText().contains(u"Chef Huber"_s), qPrintable(ownRow->toPlainText()));
    QVERIFY(formatOf(*ownRow, u"Chef"_s).fontWeight() >= QFont::Bold);
    QCOMPARE(formatOf(*ownRow, u"Huber"_s).foreground().color(), QColor(0xFF, 0, 0));

    // The page's name is text: no colour of its own, nothing of its markup left.
    QVERIFY2(pageRow->toPlainText().contains(u"Betrug Meier"_s),
             qPrintable(pageRow->toPlainText()));
    QVERIFY(formatOf(*pageRow, u"Betrug"_s).foreground().color() != QColor(0xFF, 0, 0));
}

QTEST_MAIN(TestCallerNames)
#include "tst_caller_names.moc"
