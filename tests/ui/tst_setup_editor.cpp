/*
 * Tests the settings text editor TSetupMemo, with its context menu and its symbol picker, and the
 * redial-list dialog TSetupRecall. Dialogs whose opening call returns only after they close are
 * driven by callbacks registered beforehand with test::whenDialogShown. The returned timer must be
 * kept, not discarded, until the dialog has appeared. Callbacks copy what they see into locals
 * held by reference, and the test checks those locals after the opening call returns. m_sandbox
 * keeps the settings files in a separate place, and the country code is set once for number
 * normalisation.
 */
#include "setup_dialog_fixture.h"

#include "calllog/recall_list.h"
#include "identification/number_rules.h"
#include "ui/html_text.h"
#include "ui/setup_editor.h"
#include "ui/setup_recall.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

// Compares the full action text exactly; returns null if nothing matches, and the tests use the
// result without checking it.
QAction *entry(QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

/// Picks `symbol` in the next symbol picker and leaves it with OK, or with "&Abbruch" when
/// `confirm` is false; `caption` receives the picker's caption.
[[nodiscard]] std::unique_ptr<QTimer> pickSymbol(QChar symbol, bool confirm, QString &caption)
{
    // symbol and confirm are copied in, but caption is held by reference, so the caller's string
    // must outlive the returned timer.
    return test::whenDialogShown<TSymbolPicker>([=, &caption](TSymbolPicker &picker) {
        caption = picker.windowTitle();
        const QList<QTableWidgetItem *> found =
            picker.Grid->findItems(QString(symbol), Qt::MatchExactly);
        // If the symbol is not in the grid, the current item stays as it was, and OK inserts that
        // item instead.
        if (!found.isEmpty())
            picker.Grid->setCurrentItem(found.first());
        const QString button = confirm ? u"OK"_s : u"&Abbruch"_s;
        for (QPushButton *candidate : picker.findChildren<QPushButton *>()) {
            if (candidate->text() == button)
                candidate->click();
        }
        // If no button with the wanted text closed the picker, it is rejected so the opening call
        // does not keep waiting.
        if (picker.isVisible())
            picker.reject();
    });
}

} // namespace

class TestSetupEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void menuEditsTheText();
    void symbolIsInsertedAtTheCaret_data();
    void symbolIsInsertedAtTheCaret();
    void redialEditorStoresTheList_data();
    void redialEditorStoresTheList();
    void redialEditorKeepsTheTextWhenStoringFails();

private:
    test::SettingsSandbox m_sandbox;
};

void TestSetupEditor::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    // With country code 49, "+49 (201) 333" in the redial test becomes the national form 0201333.
    SetLocalCountryCode(49);
}

void TestSetupEditor::menuEditsTheText()
{
    TSetupMemo memo;
    memo.show();
    QCOMPARE(memo.lineWrapMode(), QPlainTextEdit::NoWrap);
    memo.setPlainText(u"0201=Essen\n0301=Berlin"_s);
    // An empty clipboard is why Einfügen starts disabled.
    QGuiApplication::clipboard()->clear();

    std::unique_ptr<QMenu> menu(memo.createEditorMenu());
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->isSeparator() ? u"-"_s : action->text());
    QCOMPARE(texts, (QStringList{u"Ausschneiden"_s, u"Kopieren"_s, u"Einfügen"_s, u"-"_s,
                                 u"Alles markieren"_s, u"Symbol einfügen"_s}));
    // Nothing selected, nothing on the clipboard.
    QVERIFY(!entry(*menu, u"Ausschneiden"_s)->isEnabled());
    QVERIFY(!entry(*menu, u"Kopieren"_s)->isEnabled());
    QVERIFY(!entry(*menu, u"Einfügen"_s)->isEnabled());
    entry(*menu, u"Alles markieren"_s)->trigger();
    QCOMPARE(memo.textCursor().selectedText().size(), memo.toPlainText().size());

    menu.reset(memo.createEditorMenu());
    QVERIFY(entry(*menu, u"Kopieren"_s)->isEnabled());
    entry(*menu, u"Ausschneiden"_s)->trigger();
    QCOMPARE(memo.toPlainText(), QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), u"0201=Essen\n0301=Berlin"_s);

    menu.reset(memo.createEditorMenu());
    QVERIFY(entry(*menu, u"Einfügen"_s)->isEnabled());
    entry(*menu, u"Einfügen"_s)->trigger();
    // After the cut, the clipboard still holds the text; each paste appends it at the caret at the
    // end, so it appears twice.
    entry(*menu, u"Einfügen"_s)->trigger();
    QCOMPARE(memo.toPlainText(), u"0201=Essen\n0301=Berlin0201=Essen\n0301=Berlin"_s);
}

void TestSetupEditor::symbolIsInsertedAtTheCaret_data()
{
    QTest::addColumn<QChar>("symbol");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("text");

    QTest::newRow("asterisk") << QChar(u'*') << true << u"0800*=Werbung"_s;
    QTest::newRow("section sign") << QChar(u'§') << true << u"0800§=Werbung"_s;
    QTest::newRow("umlaut") << QChar(u'ü') << true << u"0800ü=Werbung"_s;
    QTest::newRow("Abbruch") << QChar(u'*') << false << u"0800=Werbung"_s;
}

void TestSetupEditor::symbolIsInsertedAtTheCaret()
{
    QFETCH(QChar, symbol);
    QFETCH(bool, confirm);
    QFETCH(QString, text);

    TSetupMemo memo;
    memo.show();
    memo.setPlainText(u"0800=Werbung"_s);
    QTextCursor caret = memo.textCursor();
    // Position 4 lies between "0800" and "=Werbung", so a chosen symbol lands there, e.g.
    // "0800*=Werbung".
    caret.setPosition(4);
    memo.setTextCursor(caret);

    QString caption;
    // The picker callback must be registered before the menu entry opens the picker, and kept
    // until the test ends.
    const auto pick = pickSymbol(symbol, confirm, caption);
    std::unique_ptr<QMenu> menu(memo.createEditorMenu());
    entry(*menu, u"Symbol einfügen"_s)->trigger();
    QCOMPARE(caption, u"Symbol einfügen"_s);
    QCOMPARE(memo.toPlainText(), text);
}

void TestSetupEditor::redialEditorStoresTheList_data()
{
    QTest::addColumn<bool>("finish");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("file");

    // Fertig stores the entries in typed order and the file with CRLF line ends; Escape leaves
    // both list and file as they were before.
    QTest::newRow("Fertig") << true << QStringList{u"0201333"_s, u"0301444"_s, u"0201111"_s}
                            << QByteArray("0201333\r\n0301444\r\n0201111\r\n");
    QTest::newRow("Escape") << false << QStringList{u"0201111"_s, u"0301222"_s}
                            << QByteArray("0201111\r\n0301222\r\n");
}

void TestSetupEditor::redialEditorStoresTheList()
{
    QFETCH(bool, finish);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, file);

    TReCallList list(DialableNumber);
    list.Entries = {u"0201111"_s, u"0301222"_s};
    list.SaveList();
    QString caption;
    QString header;
    QString shown;
    // Of the six lines typed, the blank one, the blanks-only one and "keine Nummer" are dropped.
    // "+49 (201) 333" becomes 0201333 and "0301/444" becomes 0301444; 0201111 stays.
    const auto drive = test::whenDialogShown<TSetupRecall>([&](TSetupRecall &dialog) {
        caption = dialog.windowTitle();
        header = dialog.Header->text();
        shown = dialog.Memo->toPlainText();
        // Written as people write numbers; a line that dials nothing is dropped.
        dialog.Memo->setPlainText(u"+49 (201) 333\n\n  \n0301/444\nkeine Nummer\n0201111\n"_s);
        if (finish)
            dialog.FOK->click();
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    // Edit returns true only when the dialog was left with Fertig.
    QCOMPARE(TSetupRecall::Edit(list), finish);
    QCOMPARE(caption, u"Telquist einstellen "_s);
    QCOMPARE(header, toQtRichText(QString::fromUtf16(TSetupRecall::kHeader)));
    QCOMPARE(shown, u"0201111\n0301222"_s);
    QCOMPARE(list.Entries, entries);
    QCOMPARE(test::readBytes(TReCallList::FilePath()), file);
}

void TestSetupEditor::redialEditorKeepsTheTextWhenStoringFails()
{
    TReCallList list(DialableNumber);
    list.Entries = {u"0201111"_s};
    // Keeps the retries of the failing write short.
    list.FileRetry = test::kFastRetry;
    QFile::remove(TReCallList::FilePath());
    // A folder where the file belongs cannot be replaced by a file.
    QVERIFY(QDir().mkpath(TReCallList::FilePath()));

    TSetupRecall dialog(list);
    dialog.show();
    dialog.Memo->setPlainText(u"0301999"_s);
    QString message;
    const auto record = test::recordMessage(message);
    // The first OK fails: a message is shown, the dialog stays open with the typed text, and the
    // list keeps its old entry.
    dialog.FOK->click();
    QVERIFY(!message.isEmpty());
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.Memo->toPlainText(), u"0301999"_s);
    QCOMPARE(list.Entries, QStringList{u"0201111"_s});
    // With the folder removed, the second OK can write the file, stores the new entry and closes
    // the dialog.
    QVERIFY(QDir().rmdir(TReCallList::FilePath()));

    dialog.FOK->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(list.Entries, QStringList{u"0301999"_s});
}

QTEST_MAIN(TestSetupEditor)
#include "tst_setup_editor.moc"
