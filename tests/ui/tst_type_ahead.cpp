/*
 * Drives the call list's type-ahead search. Keys sent to the tree of a TViewCalls reach the shared
 * TVisualFindHelperDataModule instance. That instance collects the typed text, selects the first
 * row that matches and shows the text in a balloon positioned at that row. In init, each test gets
 * a new view filled from a four-row call table, with focus on the tree and the first top-level row
 * selected. Cleanup closes the balloon before deleting the view, because the finder lives on
 * between tests. The tests cover which keys extend, shorten, end or ignore a search, the clipboard
 * search and the balloon's position and hide timeout.
 */
#include "call_table_fixture.h"

#include "ui/call_views.h"
#include "ui/type_ahead.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>
#include <QTreeView>

using namespace Qt::StringLiterals;
using namespace telquist;

namespace {

std::unique_ptr<TVirtualDataSet> people()
{
    return makeCallTable({
        {u"Call-1"_s, u"Schmidt"_s, u"0301"_s, u"030999"_s, {}, 0, QTime(12, 0)},
        {u"Call-2"_s, u"Otto Müller"_s, u"0302"_s, u"030999"_s, {}, 0, QTime(11, 0)},
        {u"Call-3"_s, u"Meier"_s, u"0303"_s, u"030999"_s, {}, 1, QTime(10, 0)},
        {u"Call-4"_s, u"Ärztehaus (Praxis)"_s, u"0304"_s, u"030999"_s, {}, 1, QTime(9, 0)},
    });
}

// Types text into a widget as a keyboard would, umlauts included (QTest::keyClicks knows ASCII
// only).
void typeText(QWidget *widget, const QString &text)
{
    // Each character becomes a press and release sent synchronously. Space uses Key_Space, and
    // other characters use the code point of their upper case as the key. The event text keeps the
    // original character, so 'ü' is sent as key 0xDC with text "ü".
    for (const QChar c : text) {
        const int key = c == u' ' ? int(Qt::Key_Space) : int(c.toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace

class TestTypeAhead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void typingSelects_data();
    void typingSelects();
    void closingKeys_data();
    void closingKeys();
    void plusAndMinusChangeNothing();
    void backspace();
    void clipboardSearch();
    void ctrlCAndCtrlAChangeNothing();
    void upDownClose();
    void timeoutStartsNewSearch();
    void markupIsSearchedToo();

private:
    TViewCalls *m_view = nullptr;
    std::unique_ptr<TVirtualDataSet> m_table;
    // Shorthands into the view. balloon() is null while no search is open, which the tests use to
    // tell whether the balloon closed.
    TCallListHandler *handler() const { return m_view->handler(); }
    QTreeView *tree() const { return handler()->tree(); }
    TMessageWindow *balloon() const { return TVisualFindHelperDataModule::Instance().Balloon(); }
};

void TestTypeAhead::init()
{
    // A fresh view for every test; cleanup deletes it.
    m_view = new TViewCalls;
    m_view->resize(600, 400);
    m_view->show();
    // Waiting until the window is exposed makes geometry such as visualRect and mapToGlobal
    // meaningful for the position check.
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    m_table = people();
    m_view->Refill(*m_table);
    tree()->setFocus();
    // Precondition for every test: the first top-level row is selected before anything is typed.
    QCOMPARE(handler()->SelectedNode(), handler()->TopLevelRow(0));
}

void TestTypeAhead::cleanup()
{
    TVisualFindHelperDataModule::Instance().FindCloseBalloon();
    delete m_view;
    m_view = nullptr;
}

void TestTypeAhead::typingSelects_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("search");
    // Matching ignores letter case, and "Ae" finds a caption beginning with "Ä". Blanks inside the
    // text and digits of a number match too. The balloon always shows the text exactly as typed.
    QTest::newRow("Mül selects Müller") << u"Mül"_s << u"Call-2"_s << u"Mül"_s;
    QTest::newRow("case-blind") << u"mEIER"_s << u"Call-3"_s << u"mEIER"_s;
    QTest::newRow("ae spelling") << u"Aerzte"_s << u"Call-4"_s << u"Aerzte"_s;
    QTest::newRow("with a blank") << u"Otto M"_s << u"Call-2"_s << u"Otto M"_s;
    QTest::newRow("number") << u"0303"_s << u"Call-3"_s << u"0303"_s;
}

void TestTypeAhead::typingSelects()
{
    QFETCH(QString, typed);
    QFETCH(QString, key);
    QFETCH(QString, search);
    typeText(tree(), typed);
    QCOMPARE(handler()->SelectedKey(), key);
    QVERIFY(balloon());
    QVERIFY(balloon()->isVisible());
    QCOMPARE(balloon()->searchText(), search);
    // The balloon follows the selected row.
    const QRect row = tree()->visualRect(tree()->currentIndex());
    // The balloon sits 50 px right of the row's left edge and 20 + 17 = 37 px below its top,
    // converted from viewport to screen coordinates.
    const QPoint expected =
        tree()->viewport()->mapToGlobal(QPoint(row.left() + 50, row.top() + 20 + 17));
    QCOMPARE(balloon()->pos(), expected);
}

void TestTypeAhead::closingKeys_data()
{
    QTest::addColumn<QString>("key");
    // Each of these characters ends an open search: the balloon closes and nothing is searched.
    QTest::newRow("exclamation mark") << u"!"_s;
    QTest::newRow("parenthesis") << u"("_s;
    QTest::newRow("quote") << u"\""_s;
}

void TestTypeAhead::closingKeys()
{
    QFETCH(QString, key);
    typeText(tree(), u"Me"_s);
    QCOMPARE(handler()->SelectedKey(), u"Call-3"_s);
    QVERIFY(balloon());
    typeText(tree(), key);
    QVERIFY(!balloon());
    // Nothing was searched: the selection stays.
    QCOMPARE(handler()->SelectedKey(), u"Call-3"_s);
}

void TestTypeAhead::plusAndMinusChangeNothing()
{
    auto &finder = TVisualFindHelperDataModule::Instance();
    typeText(tree(), u"Me"_s);
    // Calling FindKey directly with '+' or '-' returns an empty string and leaves the current
    // search text "Me" in the balloon.
    QCOMPARE(finder.FindKey(tree(), QRect(), U'+', Qt::Key_Plus, {}), QString());
    QCOMPARE(finder.FindKey(tree(), QRect(), U'-', Qt::Key_Minus, {}), QString());
    QVERIFY(balloon());
    QCOMPARE(balloon()->searchText(), u"Me"_s);
}

void TestTypeAhead::backspace()
{
    typeText(tree(), u"Mei"_s);
    // Each Backspace removes the last character: "Mei" becomes "Me" and then "M". Removing the
    // last character closes the balloon.
    QTest::keyClick(tree(), Qt::Key_Backspace);
    QVERIFY(balloon());
    QCOMPARE(balloon()->searchText(), u"Me"_s);
    QTest::keyClick(tree(), Qt::Key_Backspace);
    QCOMPARE(balloon()->searchText(), u"M"_s);
    QTest::keyClick(tree(), Qt::Key_Backspace);
    QVERIFY(!balloon());
}

void TestTypeAhead::clipboardSearch()
{
    // Ctrl+V searches the clipboard text with the blanks around it removed and shortened; since no
    // row matches all of it, the selection does not move.
    QGuiApplication::clipboard()->setText(u"  Otto Müller und noch viel mehr Text  "_s);
    QTest::keyClick(tree(), Qt::Key_V, Qt::ControlModifier);
    QVERIFY(balloon());
    QCOMPARE(balloon()->searchText(), u"Otto Müller und noch"_s);
    // No row holds all of it: the selection stays on the first row.
    QCOMPARE(handler()->SelectedNode(), handler()->TopLevelRow(0));
    // Any Ctrl key but C and A does the same: Ctrl+Shift+C too.
    QGuiApplication::clipboard()->setText(u"Meier"_s);
    // Ctrl+Shift+C searches the clipboard just as Ctrl+V does.
    QTest::keyClick(tree(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(balloon()->searchText(), u"Meier"_s);
    QCOMPARE(handler()->SelectedKey(), u"Call-3"_s);
}

void TestTypeAhead::ctrlCAndCtrlAChangeNothing()
{
    QGuiApplication::clipboard()->setText(u"Meier"_s);
    auto &finder = TVisualFindHelperDataModule::Instance();
    // 3 and 1 are the control characters that Ctrl+C and Ctrl+A produce. With either one, FindKey
    // returns an empty string and opens no balloon, even though the clipboard holds a matching
    // name.
    QCOMPARE(finder.FindKey(tree(), QRect(), 3, Qt::Key_C, Qt::ControlModifier), QString());
    QCOMPARE(finder.FindKey(tree(), QRect(), 1, Qt::Key_A, Qt::ControlModifier), QString());
    QVERIFY(!balloon());
}

void TestTypeAhead::upDownClose()
{
    typeText(tree(), u"Mül"_s);
    QVERIFY(balloon());
    // Down closes the balloon but still acts as an arrow key, moving the selection to top-level
    // row 1.
    QTest::keyClick(tree(), Qt::Key_Down);
    QVERIFY(!balloon());
    // The arrow still moves the selection.
    QCOMPARE(handler()->SelectedNode(), handler()->TopLevelRow(1));
    typeText(tree(), u"Me"_s);
    QVERIFY(balloon());
    QTest::keyClick(tree(), Qt::Key_Up);
    QVERIFY(!balloon());
}

void TestTypeAhead::timeoutStartsNewSearch()
{
    // The default hide timeout is 5000 ms, and the test shortens it to 50 ms on the live balloon.
    // Once the balloon hides, the search text is cleared, so typing "Sch" starts a new search
    // instead of extending "Mei".
    QCOMPARE(TVisualFindHelperDataModule::kHideTimeout, 5000);
    typeText(tree(), u"Me"_s);
    QVERIFY(balloon());
    QCOMPARE(balloon()->hideTimeout(), 5000);
    balloon()->setHideTimeout(50);
    typeText(tree(), u"i"_s);
    QCOMPARE(balloon()->searchText(), u"Mei"_s);
    QTRY_VERIFY(!balloon()->isVisible());
    QVERIFY(balloon()->searchText().isEmpty());
    typeText(tree(), u"Sch"_s);
    QCOMPARE(balloon()->searchText(), u"Sch"_s);
    QCOMPARE(handler()->SelectedKey(), u"Call-1"_s);
}

void TestTypeAhead::markupIsSearchedToo()
{
    // The raw caption is searched, so a word of the markup finds the first call row.
    QVERIFY(TVisualFindHelperDataModule::SelectFirstMatch(*handler(), u"idx:4"_s));
    QCOMPARE(handler()->SelectedKey(), u"Call-1"_s);
    // A text with no match returns false and keeps the previous selection.
    QVERIFY(!TVisualFindHelperDataModule::SelectFirstMatch(*handler(), u"zzzz"_s));
    QCOMPARE(handler()->SelectedKey(), u"Call-1"_s);
}

QTEST_MAIN(TestTypeAhead)
#include "tst_type_ahead.moc"
