/*
 * Drives the two number-list dialogs, the own book and the list of unwanted callers, through
 * data-driven Qt tests that work only through their shared base TSetupNumberList. Each case builds
 * a dialog with makeDialog, types lines into Memo and presses a button. For the test button,
 * answerPrompt catches the number prompt and recordMessage catches the message that follows, so
 * the lookup result can be compared with the expected text. Other cases check how the OK button
 * and the static Edit functions turn typed lines into stored text, and how the last tested number
 * is read from and written back to the user mode file, which init removes before every case.
 */
#include "setup_dialog_fixture.h"

#include "ui/html_text.h"
#include "ui/setup_editor.h"
#include "ui/setup_number_list.h"

#include <QTest>

#include <memory>

using namespace telquist;
using namespace Qt::StringLiterals;
using test::answerPrompt;
using test::recordMessage;
using test::SeenPrompt;

namespace {

// Selects which of the two dialog classes a data row builds; it is registered as a metatype below
// so it can serve as a QTest column.
enum class Kind { Special, Spam };

// Both classes are returned as their common base, so each test body drives them the same way; any
// value other than Special builds the spam list.
std::unique_ptr<TSetupNumberList> makeDialog(Kind kind, const QString &text)
{
    if (kind == Kind::Special)
        return std::make_unique<TSetupSpecial>(text);
    return std::make_unique<TSetupSpam>(text);
}

} // namespace

// QTest::addColumn and QFETCH need both registrations; the optional tells a cancelled prompt (no
// value) apart from a confirmed empty answer (an empty string).
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestSetupNumberList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sandbox keeps the settings the dialogs write away from the user's real files; if it is
    // invalid, every case stops here.
    void initTestCase() { QVERIFY(m_sandbox.isValid()); }
    // Removing the user mode file before each case means no number remembered by an earlier row is
    // offered at the prompt.
    void init() { QFile::remove(test::userModeFile()); }
    void testNamesTheCaller_data();
    void testNamesTheCaller();
    void finishKeepsTheNonEmptyLines_data();
    void finishKeepsTheNonEmptyLines();
    void editReturnsTheTextOnlyOnFertig_data();
    void editReturnsTheTextOnlyOnFertig();
    void promptKeepsTheLastNumber_data();
    void promptKeepsTheLastNumber();

private:
    test::SettingsSandbox m_sandbox;
};

// Each row pairs a list as typed with the number answered at the prompt and the message expected:
// 0800*=Werbung matches 08001223 because the star makes a prefix, a percent sign becomes a line
// break, <b> is drawn while other tags stay as text, and a line without '=' names nothing in the
// own book but marks a spammer in the unwanted list.
void TestSetupNumberList::testNamesTheCaller_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("shown");

    QTest::newRow("own book, exact number")
        << Kind::Special << u"0301=Berlin\n0201123=Die Telekom"_s << u"0201123"_s
        << u"Die Telekom"_s;
    QTest::newRow("own book, prefix pattern")
        << Kind::Special << u"0800*=Werbung"_s << u"08001223"_s << u"Werbung"_s;
    QTest::newRow("own book, blanks around the typed number")
        << Kind::Special << u"0201123=Huber"_s << u"  0201123 "_s << u"Huber"_s;
    QTest::newRow("own book, percent makes two lines")
        << Kind::Special << u"0201123=Hans%Meier"_s << u"0201123"_s << u"Hans\nMeier"_s;
    QTest::newRow("own book, simple markup drawn, other tags shown")
        << Kind::Special << u"0201123=<b>Chef</b> <img src=x> & Co"_s << u"0201123"_s
        << u"Chef <img src=x> & Co"_s;
    QTest::newRow("own book, number without a name")
        << Kind::Special << u"0201123"_s << u"0201123"_s << u"Nicht gefunden"_s;
    // A number that differs only in its last digit is not found, so an entry without a star needs
    // an exact match.
    QTest::newRow("own book, other number")
        << Kind::Special << u"0201123=Huber"_s << u"0201124"_s << u"Nicht gefunden"_s;
    QTest::newRow("unwanted, number alone")
        << Kind::Spam << u"0201123"_s << u"0201123"_s << u"Ist ein Spammer"_s;
    // Empty lines before the entry do not hide it.
    QTest::newRow("unwanted, with a name")
        << Kind::Spam << u"\n\n0800*=Alle Werber"_s << u"08001223"_s << u"Alle Werber"_s;
    QTest::newRow("unwanted, other number")
        << Kind::Spam << u"0800*"_s << u"0201123"_s << u"Nicht gefunden"_s;
}

void TestSetupNumberList::testNamesTheCaller()
{
    QFETCH(Kind, kind);
    QFETCH(QString, list);
    QFETCH(QString, number);
    QFETCH(QString, shown);

    // The test takes the lines as they are typed now, not as the dialog was opened with.
    const auto dialog = makeDialog(kind, u"0201123=Vorher"_s);
    dialog->show();
    dialog->Memo->setPlainText(list);
    SeenPrompt prompt;
    // The answer is set up before the click, because the check right after the click expects the
    // prompt to have been shown already.
    const auto answer = answerPrompt(number, prompt);
    dialog->FTEST->click();
    QVERIFY(prompt.shown);
    QCOMPARE(prompt.title, u"Nummer"_s);
    QCOMPARE(prompt.text, u"Nummer eingeben:"_s);
    QString message;
    // The message comes after the prompt, so QTRY_VERIFY waits for it; a null string means nothing
    // has been recorded yet.
    const auto result = recordMessage(message);
    QTRY_VERIFY(!message.isNull());
    QCOMPARE(message, shown);
    // Once the message has come, the test run is over, so the dialog reports no test running.
    QVERIFY(!dialog->TestRunning());
}

// On OK, empty and whitespace-only lines are dropped, every kept line ends in CRLF, and blanks
// inside an entry stay; with nothing left the text is empty.
void TestSetupNumberList::finishKeepsTheNonEmptyLines_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty lines between entries")
        << u"0201=Essen\n\n\n0301=Berlin"_s << u"0201=Essen\r\n0301=Berlin\r\n"_s;
    QTest::newRow("lines of blanks, empty first and last lines")
        << u"\n  \n0201=Essen\n\t\n"_s << u"0201=Essen\r\n"_s;
    QTest::newRow("entries keep their own blanks")
        << u"0201 = Essen Mitte "_s << u"0201 = Essen Mitte \r\n"_s;
    QTest::newRow("nothing") << u"\n\n"_s << QString();
}

void TestSetupNumberList::finishKeepsTheNonEmptyLines()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);

    // Both dialog kinds must behave the same, so each row runs against each kind, and the old text
    // alt=Alt must not survive.
    for (const Kind kind : {Kind::Special, Kind::Spam}) {
        const auto dialog = makeDialog(kind, u"alt=Alt"_s);
        dialog->show();
        dialog->Memo->setPlainText(typed);
        dialog->FOK->click();
        // OK accepts and closes the dialog, and Text then returns the cleaned list.
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->Text(), text);
    }
}

void TestSetupNumberList::editReturnsTheTextOnlyOnFertig_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("finish");
    QTest::addColumn<QString>("header");

    // The header column holds each class's own kHeader, so the shown header is compared with what
    // the class defines, after toQtRichText.
    const QString special = QString::fromUtf16(TSetupSpecial::kHeader);
    const QString spam = QString::fromUtf16(TSetupSpam::kHeader);
    QTest::newRow("own book, Fertig") << Kind::Special << true << special;
    QTest::newRow("own book, Escape") << Kind::Special << false << special;
    QTest::newRow("unwanted, Fertig") << Kind::Spam << true << spam;
    QTest::newRow("unwanted, Escape") << Kind::Spam << false << spam;
}

void TestSetupNumberList::editReturnsTheTextOnlyOnFertig()
{
    QFETCH(Kind, kind);
    QFETCH(bool, finish);
    QFETCH(QString, header);

    const QString before = u"0201=Essen\r\n0301=Berlin"_s;
    QString text = before;
    QString caption;
    QString shownHeader;
    bool wraps = true;
    QString shownText;
    // The handler runs once the static Edit has opened its dialog: it records what the user sees,
    // appends one entry and leaves by OK or by Escape.
    const auto drive = test::whenDialogShown<TSetupNumberList>([&](TSetupNumberList &dialog) {
        caption = dialog.windowTitle();
        shownHeader = dialog.Header->text();
        // wraps starts as true, so the check below also fails if the handler never ran.
        wraps = dialog.Memo->lineWrapMode() != QPlainTextEdit::NoWrap;
        shownText = dialog.Memo->toPlainText();
        // appendPlainText starts a new paragraph, so the leading \n adds an empty line before the
        // entry, and finishing drops it again.
        dialog.Memo->appendPlainText(u"\n0800*=Werbung"_s);
        if (finish)
            dialog.FOK->click();
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    // Edit gets the text by reference and returns whether the user finished; only in that case is
    // the text overwritten.
    const bool edited = kind == Kind::Special ? TSetupSpecial::Edit(text) : TSetupSpam::Edit(text);
    QCOMPARE(caption, u"Telquist einstellen "_s);
    QCOMPARE(shownHeader, toQtRichText(header));
    QVERIFY(!wraps);
    // The stored CRLF lines are shown as plain lines, without the carriage returns.
    QCOMPARE(shownText, u"0201=Essen\n0301=Berlin"_s);
    QCOMPARE(edited, finish);
    // On OK the text comes back with CRLF after every line, the new entry included; on Escape it
    // stays byte for byte as before.
    QCOMPARE(text, finish ? u"0201=Essen\r\n0301=Berlin\r\n0800*=Werbung\r\n"_s : before);
}

void TestSetupNumberList::promptKeepsTheLastNumber_data()
{
    // A cancelled prompt keeps the stored number and runs no test, a confirmed number is tested
    // and stored, and a confirmed empty answer clears the stored number without a test.
    QTest::addColumn<std::optional<QString>>("typed");
    QTest::addColumn<bool>("tested");
    QTest::addColumn<QString>("stored");

    QTest::newRow("cancelled") << std::optional<QString>() << false << u"0201123"_s;
    QTest::newRow("confirmed") << std::optional<QString>(u"0301999"_s) << true << u"0301999"_s;
    QTest::newRow("confirmed empty") << std::optional<QString>(QString()) << false << QString();
}

void TestSetupNumberList::promptKeepsTheLastNumber()
{
    QFETCH(std::optional<QString>, typed);
    QFETCH(bool, tested);
    QFETCH(QString, stored);

    // Another program's section and another key of ours stay as they are.
    const QByteArray before = "[Fenster]\r\nBreite=400\r\n[MODE]\r\nAndere=\"1\"\r\n"
                              "InetBookSetup=\"0201123\"\r\n[Rest]\r\nX=Y\r\n";
    // Foreign sections and another key in [MODE] let the byte comparison below show that only the
    // InetBookSetup value changes, with its quotes and CRLF endings kept.
    QVERIFY(test::writeBytes(test::userModeFile(), before));

    TSetupSpecial dialog(u"0301999=Berlin"_s);
    dialog.show();
    SeenPrompt prompt;
    const auto answer = answerPrompt(typed, prompt);
    dialog.FTEST->click();
    QVERIFY(prompt.shown);
    // The prompt is filled in advance with the number read from the file.
    QCOMPARE(prompt.value, u"0201123"_s);

    QString message;
    const auto result = recordMessage(message);
    // Only a tested number produces a message; otherwise the case waits a fixed 300 ms and checks
    // that none came.
    if (tested) {
        QTRY_COMPARE(message, u"Berlin"_s);
    } else {
        QTest::qWait(300);
        QVERIFY2(message.isNull(), qPrintable(message));
    }
    // LastTestNumber and the file must agree: 0201123 after cancel, 0301999 after confirming it,
    // empty after an empty answer.
    QCOMPARE(LastTestNumber(), stored);
    QByteArray expected = before;
    // The expected bytes are the original ones with only the quoted value swapped, e.g.
    // InetBookSetup="0301999" in the confirmed row.
    expected.replace(QByteArray("InetBookSetup=\"0201123\""),
                     QByteArray("InetBookSetup=\"" + stored.toLatin1() + '"'));
    QCOMPARE(test::readBytes(test::userModeFile()), expected);

    // The next prompt offers what is stored now.
    const auto again = answerPrompt(std::nullopt, prompt);
    // The prompt record is reset so that its shown flag and value come only from the second click.
    prompt = {};
    result->stop();
    dialog.FTEST->click();
    QVERIFY(prompt.shown);
    QCOMPARE(prompt.value, stored);
}

// QTEST_MAIN creates the application object the widgets need and runs each private slot as a test.
QTEST_MAIN(TestSetupNumberList)
#include "tst_setup_number_list.moc"
