/*
 * Drives the lookup setup dialog against a local page server: the dialog asks for a number,
 * fetches the page built from the URL template, lists the page lines, marks the lines holding the
 * start and end markers and reports the text found between them. initTestCase starts the server
 * once and writes the area-code list; init clears the served pages and removes the user mode file
 * before each test, so neither pages nor a stored prompt value carry over. runTest wraps one click
 * on the test button, arranging the prompt's answer beforehand and recording the message box that
 * ends the run. Other tests cover cancelling, the refusal to close during a run, the area-code
 * test, the reset to defaults and the static Edit entry point.
 */
#include "setup_dialog_fixture.h"
#include "support/page_server.h"

#include "identification/number_rules.h"
#include "ui/inet_book_setup.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

using namespace telquist;
using namespace Qt::StringLiterals;
using test::answerPrompt;
using test::PageServer;
using test::recordMessage;
using test::SeenPrompt;

namespace {

/// Markers of the test pages; the page lines that hold them are the marked ones.
const QString kStart = u"<span class=\"who\">"_s;
const QString kEnd = u"</span>"_s;

// Collects the item texts in index order so a whole combo box can be compared with one
// QStringList.
QStringList itemsOf(const QComboBox &box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items.append(box.itemText(i));
    return items;
}

/// How many clearly red pixels the list draws in `row`.
int redPixelsIn(QListWidget &list, int row)
{
    // The row is scrolled into view first, since only the visible part of the list is grabbed.
    list.scrollToItem(list.item(row));
    const QImage image = list.viewport()->grab().toImage();
    // Intersecting with the image rectangle keeps a row partly below the viewport from reading
    // pixels outside the grab.
    const QRect rect = list.visualItemRect(list.item(row)) & image.rect();
    int red = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A pixel counts when red is above 150 while green and blue stay under 100; the bool
            // adds 0 or 1.
            red += pixel.red() > 150 && pixel.green() < 100 && pixel.blue() < 100;
        }
    }
    return red;
}

} // namespace

class TestInetBookSetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void testShowsThePageAndItsMarkers();
    void testResult_data();
    void testResult();
    void longPageShowsItsFirstLines();
    void cancelledPromptRunsNoTest();
    void closingIsRefusedWhileTheTestRuns();
    void areaCodeTest_data();
    void areaCodeTest();
    void resetReplacesAllFive_data();
    void resetReplacesAllFive();
    void editReturnsTheValuesOnlyOnFertig_data();
    void editReturnsTheValuesOnlyOnFertig();

private:
    TInetCallerSetup pageSetup() const;
    /// Clicks "Testen" for `number` and returns the message shown at the end.
    QString runTest(TInetBookSetup &dialog, const QString &number);

    // initTestCase stops the whole run unless this sandbox is valid.
    test::SettingsSandbox m_sandbox;
    PageServer m_pages;
    // Set once in initTestCase and put into every URL template by pageSetup.
    quint16 m_port = 0;
};

void TestInetBookSetup::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    // The server starts once for all tests; init only clears its pages.
    m_port = m_pages.start();
    // The area-code list is written into the data folder for areaCodeTest.
    WriteAreaCodeList(DataFolder());
}

void TestInetBookSetup::init()
{
    // Each test serves only the pages it sets itself, and removing the user mode file drops any
    // number a prompt would otherwise offer as its default.
    m_pages.clear();
    QFile::remove(test::userModeFile());
}

TInetCallerSetup TestInetBookSetup::pageSetup() const
{
    // Builds the setup from the local URL whose [Number] the dialog fills with the prompted
    // number, the two test markers, 'Kein Treffer' as the page text that means no result, and an
    // empty removal list.
    return {
        u"http://127.0.0.1:%1/nummer/[Number]"_s.arg(m_port), kStart, kEnd, u"Kein Treffer"_s, {}};
}

QString TestInetBookSetup::runTest(TInetBookSetup &dialog, const QString &number)
{
    SeenPrompt prompt;
    // The prompt opens modally inside the click, so its answer has to be arranged before clicking.
    const auto answer = answerPrompt(number, prompt);
    dialog.FTEST->click();
    // No prompt means the click started nothing, which comes back as a marker text instead of a
    // message.
    if (!prompt.shown)
        return u"(keine Eingabe)"_s;
    QString message;
    // The message box appears only after the page arrives, so it is recorded after click() has
    // returned.
    const auto result = recordMessage(message);
    // A null string means no message yet, so even an empty message ends the wait; after 20 seconds
    // the marker text reports that none came.
    if (!QTest::qWaitFor([&] { return !message.isNull(); }, 20000))
        return u"(keine Meldung)"_s;
    return message;
}

void TestInetBookSetup::testShowsThePageAndItsMarkers()
{
    const QByteArray page = "<html><body>\r\n"                            // 1
                            "<p>Anfang</p>\r\n"                           // 2
                            "<span class=\"who\">\r\n"                    // 3 start
                            "<font color=red>Hans &amp; Grete</font>\r\n" // 4
                            "</span>\r\n"                                 // 5 end
                            "<span class=\"who\">Zweiter</span>\n"        // 6 both
                            "</body></html>\r\n";                         // 7
    m_pages.setPage("/nummer/0201123", 200, page);

    TInetBookSetup dialog(pageSetup());
    dialog.show();
    // The found name is the text between the markers with its tag removed and &amp; decoded.
    QCOMPARE(runTest(dialog, u"0201123"_s), u"Hans & Grete"_s);
    QVERIFY(m_pages.lastTarget() == "/nummer/0201123");

    // Seven page lines make seven list items.
    QCOMPARE(dialog.LB->count(), 7);
    // The page is shown as the text it is, markup and all.
    QCOMPARE(dialog.LB->item(3)->text(), u"<font color=red>Hans &amp; Grete</font>"_s);
    // The combo boxes list the 1-based numbers of the lines holding a start or an end marker.
    QCOMPARE(itemsOf(*dialog.DCComboBox1), (QStringList{u"3"_s, u"6"_s}));
    QCOMPARE(itemsOf(*dialog.DCComboBox2), (QStringList{u"5"_s, u"6"_s}));
    QCOMPARE(dialog.DCComboBox1->currentIndex(), 0);
    QCOMPARE(dialog.DCComboBox2->currentIndex(), 0);
    QCOMPARE(dialog.LB->currentRow(), 4);

    dialog.DCComboBox1->setCurrentIndex(1);
    QCOMPARE(dialog.LB->currentRow(), 5);
    dialog.DCComboBox1->setCurrentIndex(0);
    QCOMPARE(dialog.LB->currentRow(), 2);

    // Marked lines are drawn red, the others not; the red font tag of line 4 stays text.
    dialog.LB->setCurrentRow(-1);
    // With no current row and no selection, no selection colour covers a row while its pixels are
    // counted.
    dialog.LB->clearSelection();
    for (int row = 0; row < dialog.LB->count(); ++row) {
        const bool marked = row == 2 || row == 4 || row == 5;
        QCOMPARE(dialog.LB->item(row)->data(TInetBookSetup::kMarkedRole).toBool(), marked);
        const int red = redPixelsIn(*dialog.LB, row);
        QVERIFY2(marked ? red > 10 : red == 0, qPrintable(u"Zeile %1: %2"_s.arg(row + 1).arg(red)));
    }
}

// Each row gives a status, a page body and the message the run must end with; a page holding the
// error text counts as no result even with markers, and a refused page with status 404 adds a line
// naming the status.
void TestInetBookSetup::testResult_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("shown");

    QTest::newRow("name between the markers")
        << 200 << QByteArray("<span class=\"who\">Müller &amp; Söhne</span>")
        << u"Müller & Söhne"_s;
    // The name is decoded once: '&amp;lt;' becomes '&lt;' and stays as those characters, never a
    // tag.
    QTest::newRow("entities in the name stay text")
        << 200 << QByteArray("<span class=\"who\">&amp;lt;b&amp;gt;Fett</span>")
        << u"&lt;b&gt;Fett"_s;
    QTest::newRow("no markers") << 200 << QByteArray("<p>leer</p>") << u"Nicht gefunden!"_s;
    QTest::newRow("error text on the page")
        << 200 << QByteArray("Kein Treffer <span class=\"who\">Meier</span>")
        << u"Nicht gefunden!"_s;
    QTest::newRow("page refused") << 404 << QByteArray("<html>weg</html>")
                                  << u"Nicht gefunden!\nDie Seite antwortete mit dem Status 404."_s;
}

void TestInetBookSetup::testResult()
{
    QFETCH(int, status);
    QFETCH(QByteArray, page);
    QFETCH(QString, shown);

    m_pages.setPage("/nummer/0301555", status, page);
    TInetBookSetup dialog(pageSetup());
    dialog.show();
    QCOMPARE(runTest(dialog, u"0301555"_s), shown);
}

void TestInetBookSetup::longPageShowsItsFirstLines()
{
    // The page has 6000 numbered lines, far more than the list keeps, with markers placed around
    // the cut.
    QByteArray page;
    for (int line = 1; line <= 6000; ++line) {
        // Markers on the last line shown and on the first one left out.
        const bool marked =
            line == TInetBookSetup::kMaxPageLines || line == TInetBookSetup::kMaxPageLines + 1;
        page += marked ? QByteArray(kStart.toUtf8() + "x" + kEnd.toUtf8() + "\n")
                       : QByteArray("Zeile " + QByteArray::number(line) + "\n");
    }
    // A final line of 100000 characters lies beyond the cap as well.
    page += QByteArray(100000, 'y') + "\n";
    m_pages.setPage("/nummer/0201", 200, page);

    TInetBookSetup dialog(pageSetup());
    dialog.show();
    // The lookup still ends with the text between a marker pair.
    QCOMPARE(runTest(dialog, u"0201"_s), u"x"_s);
    // The list stops at kMaxPageLines items, so only the marker on the last shown line reaches the
    // combo boxes, and the list points at that last row.
    QCOMPARE(dialog.LB->count(), TInetBookSetup::kMaxPageLines);
    const QStringList only{QString::number(TInetBookSetup::kMaxPageLines)};
    QCOMPARE(itemsOf(*dialog.DCComboBox1), only);
    QCOMPARE(itemsOf(*dialog.DCComboBox2), only);
    QCOMPARE(dialog.LB->currentRow(), TInetBookSetup::kMaxPageLines - 1);
}

void TestInetBookSetup::cancelledPromptRunsNoTest()
{
    // The stored mode file names the number the prompt offers; it is compared byte for byte at the
    // end to show that cancelling writes nothing back.
    const QByteArray stored = "[MODE]\r\nInetBookSetup=\"0201999\"\r\n";
    QVERIFY(test::writeBytes(test::userModeFile(), stored));
    m_pages.setPage("/nummer/0201999", 200, "<span class=\"who\">Da</span>");

    TInetBookSetup dialog(pageSetup());
    dialog.show();
    for (QPushButton *button : {dialog.FTEST, dialog.FTESTAREA}) {
        SeenPrompt prompt;
        // Answering with no value cancels the prompt.
        const auto cancel = answerPrompt(std::nullopt, prompt);
        button->click();
        QVERIFY(prompt.shown);
        QCOMPARE(prompt.value, u"0201999"_s);
        QVERIFY(!dialog.TestRunning());
    }
    QString message;
    const auto result = recordMessage(message);
    // Waiting 300 ms gives any started run time to show a message.
    QTest::qWait(300);
    QVERIFY2(message.isNull(), qPrintable(message));
    // No request reached the server and no page lines were loaded.
    QVERIFY(m_pages.heads().isEmpty());
    QCOMPARE(dialog.LB->count(), 0);
    QCOMPARE(test::readBytes(test::userModeFile()), stored);
}

void TestInetBookSetup::closingIsRefusedWhileTheTestRuns()
{
    // The extra argument 1500 keeps this page from answering at once; the checks below need the
    // run still going.
    m_pages.setPage("/nummer/0201777", 200, "<span class=\"who\">Langsam</span>", 1500);
    TInetBookSetup dialog(pageSetup());
    dialog.show();
    SeenPrompt prompt;
    const auto answer = answerPrompt(u"0201777"_s, prompt);
    dialog.FTEST->click();
    // Once the server has the request, the dialog is waiting for the answer.
    QTRY_COMPARE(m_pages.heads().size(), 1);
    QVERIFY(dialog.TestRunning());
    // A wait cursor is set during the run; with no override cursor the shape counts as an arrow.
    QCOMPARE(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                            : Qt::ArrowCursor,
             Qt::WaitCursor);

    // Escape, the finish button and close() are all refused while the run goes on.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    dialog.FOK->click();
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.close());
    QVERIFY(dialog.isVisible());
    // A second test is not started on top of the running one.
    SeenPrompt second;
    const auto secondAnswer = answerPrompt(u"0201888"_s, second);
    dialog.FTEST->click();
    // The click shows no second prompt, so the second answer is never used.
    QVERIFY(!second.shown);
    secondAnswer->stop();

    QString message;
    const auto result = recordMessage(message);
    // When the slow page arrives its result is shown, the cursor is restored and Escape then
    // closes the dialog as rejected.
    QTRY_COMPARE_WITH_TIMEOUT(message, u"Langsam"_s, 20000);
    QVERIFY(!dialog.TestRunning());
    QVERIFY(!QApplication::overrideCursor());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// The first number begins with an area code from the list written in initTestCase; the second
// matches none.
void TestInetBookSetup::areaCodeTest_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("shown");

    QTest::newRow("Essen") << u"0201123456"_s << u"Ortsnetz Essen"_s;
    QTest::newRow("no area code") << u"0000123"_s << u"Keine Vorwahl gefunden"_s;
}

void TestInetBookSetup::areaCodeTest()
{
    QFETCH(QString, number);
    QFETCH(QString, shown);

    TInetBookSetup dialog(pageSetup());
    dialog.show();
    SeenPrompt prompt;
    const auto answer = answerPrompt(number, prompt);
    dialog.FTESTAREA->click();
    QVERIFY(prompt.shown);
    QString message;
    const auto result = recordMessage(message);
    QTRY_VERIFY(!message.isNull());
    QCOMPARE(message, shown);
    // The area-code test fetches no page.
    QVERIFY(m_pages.heads().isEmpty());
}

// Three combinations of a set or empty URL with the answer given to the confirmation.
void TestInetBookSetup::resetReplacesAllFive_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("yes");

    QTest::newRow("URL set, Ja") << u"http://127.0.0.1:1/eigen/[Number]"_s << true;
    QTest::newRow("URL empty, Ja") << QString() << true;
    QTest::newRow("URL set, Nein") << u"http://127.0.0.1:1/eigen/[Number]"_s << false;
}

void TestInetBookSetup::resetReplacesAllFive()
{
    QFETCH(QString, url);
    QFETCH(bool, yes);

    // Every field differs from the defaults, so a reset shows up in each of them.
    const TInetCallerSetup own{url, u"Anfang"_s, u"Schluss"_s, u"Nichts"_s, {u"weg"_s}};
    TInetBookSetup dialog(own);
    dialog.show();
    QString asked;
    // The confirmation box is answered as soon as it appears, and its text is kept for the check.
    const auto answer = test::whenShown([&](TFSB_BOX &box) {
        asked = test::shownText(box);
        (yes ? box.confirmButton() : box.cancelButton())->click();
    });
    // Activating any link in the header asks for the reset.
    Q_EMIT dialog.Header->linkActivated(u"x"_s);
    QCOMPARE(asked, u"System auf Standardwerte zurücksetzen?"_s);
    const TInetCallerSetup expected = yes ? TInetCallerSetup::defaults() : own;
    QCOMPARE(dialog.DC_URL->text(), expected.LookupURL);
    QCOMPARE(dialog.DC_START->text(), expected.RangeStart);
    QCOMPARE(dialog.DC_END->text(), expected.RangeEnd);
    QCOMPARE(dialog.DC_BAD->text(), expected.BadText);
    // The removal list is shown one entry per line.
    QCOMPARE(dialog.MREMOVE->toPlainText().split(u'\n'), expected.RemoveList);
    // Setup() reads all five values back from the fields.
    QVERIFY(dialog.Setup() == expected);
}

void TestInetBookSetup::editReturnsTheValuesOnlyOnFertig_data()
{
    QTest::addColumn<bool>("finish");
    QTest::newRow("Fertig") << true;
    QTest::newRow("Escape") << false;
}

void TestInetBookSetup::editReturnsTheValuesOnlyOnFertig()
{
    QFETCH(bool, finish);

    const TInetCallerSetup before = pageSetup();
    TInetCallerSetup setup = before;
    QString caption;
    // Edit shows the dialog modally; this callback runs once it is shown, changes every field and
    // leaves either by the finish button or by Escape.
    const auto drive = test::whenDialogShown<TInetBookSetup>([&](TInetBookSetup &dialog) {
        caption = dialog.windowTitle();
        dialog.DC_URL->setText(u"http://127.0.0.1:2/neu?nr=[Number]"_s);
        dialog.DC_START->setText(u"von"_s);
        dialog.DC_END->setText(u"bis"_s);
        dialog.DC_BAD->setText(u"Fehler"_s);
        // Empty lines are dropped when the removal list is read back, so four lines give three
        // entries.
        dialog.MREMOVE->setPlainText(u"<\n\n;\n*Werbung*"_s);
        if (finish)
            dialog.FOK->click();
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    // Edit returns true only for the finish button, and only then writes the new values into
    // setup.
    QCOMPARE(TInetBookSetup::Edit(setup), finish);
    QCOMPARE(caption, u"Rückwärtsuche"_s);
    const TInetCallerSetup edited{u"http://127.0.0.1:2/neu?nr=[Number]"_s,
                                  u"von"_s,
                                  u"bis"_s,
                                  u"Fehler"_s,
                                  {u"<"_s, u";"_s, u"*Werbung*"_s}};
    QVERIFY(setup == (finish ? edited : before));
}

QTEST_MAIN(TestInetBookSetup)
#include "tst_inet_book_setup.moc"
