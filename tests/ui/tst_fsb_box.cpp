/*
 * Tests TFSB_BOX, the application's message box, in its three forms: message, yes/no question, and
 * input with an editable list. Rows check the visible buttons and caption of each form, how text
 * is normalized and shortened, and which keys answer the box or leave it open. They also check the
 * blocking helpers AskYesNo, ShowInfo and AskInput, answered through whenShown from inside their
 * event loops. Further slots cover caret keys in the input field, the help button, the details
 * field and centring over a parent window. PrepareApplication runs once, before any box is built.
 */
#include "fsb_box_fixture.h"

#include "ui/application_setup.h"

#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>

#include <algorithm>
#include <optional>

using namespace telquist;
using test::whenShown;
using namespace Qt::StringLiterals;

// Open means the box is still visible; otherwise its dialog result decides between the other two
// outcomes.
enum class Outcome { Open, Confirmed, Cancelled };

// These types are registered so that QFETCH can carry the form, the outcome and the optional
// result in data columns.
Q_DECLARE_METATYPE(telquist::TFSB_BOX::Form)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

Outcome outcomeOf(const TFSB_BOX &box)
{
    if (box.isVisible())
        return Outcome::Open;
    return box.result() == QDialog::Accepted ? Outcome::Confirmed : Outcome::Cancelled;
}

// Builds "Zeile 1" to "Zeile count" joined by CRLF, with no break after the last line.
QString numberedLines(int count)
{
    QStringList lines;
    for (int n = 1; n <= count; ++n)
        lines.append(u"Zeile %1"_s.arg(n));
    return lines.join(u"\r\n");
}

} // namespace

class TestFsbBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { PrepareApplication(*qApp); }
    void forms_data();
    void forms();
    void normalizedText_data();
    void normalizedText();
    void longTextShowsFirstAndLastLines();
    void keys_data();
    void keys();
    void answers_data();
    void answers();
    void input_data();
    void input();
    void arrowsMoveTheCaretInTheField();
    void helpShowsItsText();
    void detailsBehindTheirButton();
    void centredOverItsWindow();
};

void TestFsbBox::forms_data()
{
    QTest::addColumn<TFSB_BOX::Form>("form");
    QTest::addColumn<QString>("help");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("caption");

    using Form = TFSB_BOX::Form;
    // An empty title falls back to the caption "Telquist", while a given title becomes the
    // caption, trailing blank included.
    QTest::newRow("message") << Form::Message << QString() << QString()
                             << QStringList{u"Schließen"_s} << u"Telquist"_s;
    QTest::newRow("question") << Form::Question << QString() << u"Einstellen "_s
                              << QStringList{u"Ja"_s, u"Nein"_s} << u"Einstellen "_s;
    QTest::newRow("input") << Form::Input << QString() << QString()
                           << QStringList{u"Übernehmen"_s, u"Abbrechen"_s} << u"Telquist"_s;
    // A help text adds a "Hilfe" button to the left of the form's own buttons.
    QTest::newRow("message with help") << Form::Message << u"Mehr dazu"_s << QString()
                                       << QStringList{u"Hilfe"_s, u"Schließen"_s} << u"Telquist"_s;
    QTest::newRow("question with help")
        << Form::Question << u"Mehr dazu"_s << QString()
        << QStringList{u"Hilfe"_s, u"Ja"_s, u"Nein"_s} << u"Telquist"_s;
    QTest::newRow("input with help")
        << Form::Input << u"Mehr dazu"_s << QString()
        << QStringList{u"Hilfe"_s, u"Übernehmen"_s, u"Abbrechen"_s} << u"Telquist"_s;
}

void TestFsbBox::forms()
{
    QFETCH(TFSB_BOX::Form, form);
    QFETCH(QString, help);
    QFETCH(QString, title);
    QFETCH(QStringList, buttons);
    QFETCH(QString, caption);

    TFSB_BOX box(form, u"Text"_s, title, help);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    QList<QPushButton *> bar = box.findChildren<QPushButton *>();
    // Hidden buttons are dropped and the rest are sorted by x, so the list reads the bar left to
    // right as the user sees it.
    bar.removeIf([](const QPushButton *button) { return !button->isVisible(); });
    std::sort(bar.begin(), bar.end(),
              [](const QPushButton *a, const QPushButton *b) { return a->x() < b->x(); });
    QStringList shown;
    for (const QPushButton *button : bar)
        shown.append(button->text());
    QCOMPARE(shown, buttons);
    QCOMPARE(box.windowTitle(), caption);
    // Every form is 406 pixels wide, stays on top and paints a white background, sampled at pixel
    // (2,2).
    QCOMPARE(box.width(), 406);
    QVERIFY(box.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(box.grab().toImage().pixelColor(2, 2), QColor(Qt::white));
    // Only the input form has an input: an editable combo box whose empty line shows "Eingabe".
    QCOMPARE(box.input() != nullptr, form == TFSB_BOX::Form::Input);
    if (box.input()) {
        QVERIFY(box.input()->isEditable());
        QCOMPARE(box.input()->lineEdit()->placeholderText(), u"Eingabe"_s);
    }
}

void TestFsbBox::normalizedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("one line") << u"Anruf <b>löschen</b>?"_s << u"Anruf <b>löschen</b>?"_s;
    // Upper-case <BR>, CRLF and a lone LF all become lower-case <br>.
    QTest::newRow("<BR> and CR LF") << u"a<BR>b\r\nc"_s << u"a<br>b<br>c"_s;
    QTest::newRow("<br> in lower case") << u"Einstellungen wurden geändert.<br><b>Speichern?"_s
                                        << u"Einstellungen wurden geändert.<br><b>Speichern?"_s;
    QTest::newRow("LF alone") << u"a\nb"_s << u"a<br>b"_s;
    // A break at the end is dropped, but an empty line between two lines survives as two <br>.
    QTest::newRow("break at the end") << u"Fehler:\r\n"_s << u"Fehler:"_s;
    QTest::newRow("empty line kept") << u"a\r\n\r\nb"_s << u"a<br><br>b"_s;
    QTest::newRow("21 lines are all shown")
        << numberedLines(21) << QString(numberedLines(21)).replace(u"\r\n"_s, u"<br>"_s);
    QTest::newRow("22 lines") << numberedLines(22)
                              << QString(numberedLines(21)).replace(u"\r\n"_s, u"<br>"_s) +
                                     u"<br>................<br>Zeile 22"_s;
    QTest::newRow("30 lines") << numberedLines(30)
                              << QString(numberedLines(21)).replace(u"\r\n"_s, u"<br>"_s) +
                                     u"<br>................<br>Zeile 30"_s;
}

void TestFsbBox::normalizedText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(TFSB_BOX::NormalizedText(text), shown);
}

void TestFsbBox::longTextShowsFirstAndLastLines()
{
    TFSB_BOX thirty(TFSB_BOX::Form::Message, numberedLines(30));
    const QString plain = QTextDocumentFragment::fromHtml(thirty.textLabel()->text()).toPlainText();
    QVERIFY(plain.contains(u"Zeile 21\n................\nZeile 30"_s));
    QVERIFY(!plain.contains(u"Zeile 22"_s));
    // The box grows with the lines it shows, and no further.
    TFSB_BOX one(TFSB_BOX::Form::Message, numberedLines(1));
    TFSB_BOX hundred(TFSB_BOX::Form::Message, numberedLines(100));
    QVERIFY(thirty.height() > one.height() + 15 * thirty.fontMetrics().height());
    QCOMPARE(hundred.height(), thirty.height());
}

void TestFsbBox::keys_data()
{
    QTest::addColumn<TFSB_BOX::Form>("form");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<Outcome>("outcome");

    using Form = TFSB_BOX::Form;
    // Each QKeySequence holds up to four presses, which keys() sends one by one.
    const auto press = [](QKeyCombination a) { return QKeySequence(a); };
    const auto presses = [](QKeyCombination a, QKeyCombination b) { return QKeySequence(a, b); };

    // A question starts on "Nein".
    QTest::newRow("question: Enter on Nein")
        << Form::Question << press(Qt::Key_Return) << Outcome::Cancelled;
    // Left moves the focus from Nein to Ja, and Right moves it back.
    QTest::newRow("question: Left, Enter on Ja")
        << Form::Question << presses(Qt::Key_Left, Qt::Key_Return) << Outcome::Confirmed;
    QTest::newRow("question: Left, keypad Enter")
        << Form::Question << presses(Qt::Key_Left, Qt::Key_Enter) << Outcome::Confirmed;
    QTest::newRow("question: Left, Right, Enter")
        << Form::Question << QKeySequence(Qt::Key_Left, Qt::Key_Right, Qt::Key_Return)
        << Outcome::Cancelled;
    QTest::newRow("question: Left, Escape")
        << Form::Question << presses(Qt::Key_Left, Qt::Key_Escape) << Outcome::Cancelled;
    // Space presses the focused button, as Enter does.
    QTest::newRow("question: Left, Space on Ja")
        << Form::Question << presses(Qt::Key_Left, Qt::Key_Space) << Outcome::Confirmed;
    // The box has no letter keys for its answers.
    QTest::newRow("question: J") << Form::Question << press(Qt::Key_J) << Outcome::Open;
    QTest::newRow("question: N") << Form::Question << press(Qt::Key_N) << Outcome::Open;
    QTest::newRow("question: F1") << Form::Question << press(Qt::Key_F1) << Outcome::Open;

    QTest::newRow("message: Enter") << Form::Message << press(Qt::Key_Return) << Outcome::Confirmed;
    QTest::newRow("message: Escape")
        << Form::Message << press(Qt::Key_Escape) << Outcome::Cancelled;
    // In a message, Escape cancels and any other plain key confirms. F1, a modifier alone, and
    // keys with Shift, Ctrl or Alt leave the box open.
    QTest::newRow("message: J") << Form::Message << press(Qt::Key_J) << Outcome::Confirmed;
    QTest::newRow("message: N") << Form::Message << press(Qt::Key_N) << Outcome::Confirmed;
    QTest::newRow("message: Left") << Form::Message << press(Qt::Key_Left) << Outcome::Confirmed;
    QTest::newRow("message: F5") << Form::Message << press(Qt::Key_F5) << Outcome::Confirmed;
    QTest::newRow("message: F1") << Form::Message << press(Qt::Key_F1) << Outcome::Open;
    QTest::newRow("message: Shift alone")
        << Form::Message << press(Qt::ShiftModifier | Qt::Key_Shift) << Outcome::Open;
    QTest::newRow("message: Shift+A")
        << Form::Message << press(Qt::ShiftModifier | Qt::Key_A) << Outcome::Open;
    QTest::newRow("message: Ctrl+C")
        << Form::Message << press(Qt::ControlModifier | Qt::Key_C) << Outcome::Open;
    QTest::newRow("message: Alt+X")
        << Form::Message << press(Qt::AltModifier | Qt::Key_X) << Outcome::Open;

    // Focus starts in the field. From there Enter confirms and Escape cancels, while letters are
    // typed into the field.
    QTest::newRow("input: Enter in the field")
        << Form::Input << press(Qt::Key_Return) << Outcome::Confirmed;
    QTest::newRow("input: Escape in the field")
        << Form::Input << press(Qt::Key_Escape) << Outcome::Cancelled;
    QTest::newRow("input: letters are typed")
        << Form::Input << presses(Qt::Key_J, Qt::Key_N) << Outcome::Open;
    // Tab moves the focus to Übernehmen, and Right then moves it to Abbrechen.
    QTest::newRow("input: Tab, Enter on Übernehmen")
        << Form::Input << presses(Qt::Key_Tab, Qt::Key_Return) << Outcome::Confirmed;
    QTest::newRow("input: Tab, Right, Enter on Abbrechen")
        << Form::Input << QKeySequence(Qt::Key_Tab, Qt::Key_Right, Qt::Key_Return)
        << Outcome::Cancelled;
}

void TestFsbBox::keys()
{
    QFETCH(TFSB_BOX::Form, form);
    QFETCH(QKeySequence, keys);
    QFETCH(Outcome, outcome);

    TFSB_BOX box(form, u"Weiter?"_s);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    for (int i = 0; i < keys.count(); ++i) {
        // Visibility is checked before each press, so a box that closes too early fails the row
        // instead of taking keys while hidden.
        QVERIFY(box.isVisible());
        // Keys go to the current focus widget, since earlier presses may have moved the focus.
        QWidget *target = box.focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, keys[i].key(), keys[i].keyboardModifiers());
    }
    QCOMPARE(outcomeOf(box), outcome);
}

void TestFsbBox::answers_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Ja") << true;
    QTest::newRow("Nein") << false;
}

void TestFsbBox::answers()
{
    QFETCH(bool, yes);
    QString asked;
    // The object whenShown returns is kept in a variable, so it lives until AskYesNo has returned
    // and can answer the box from inside that blocking call.
    const auto answerQuestion = whenShown([&](TFSB_BOX &box) {
        asked = box.textLabel()->text();
        (yes ? box.confirmButton() : box.cancelButton())->click();
    });
    // AskYesNo returns true for the confirm button (Ja) and false for the cancel button (Nein).
    QCOMPARE(AskYesNo(u"Anruf löschen?"_s), yes);
    QVERIFY(asked.contains(u"Anruf löschen?"_s));

    const auto closeInfo = whenShown([](TFSB_BOX &box) { box.confirmButton()->click(); });
    // ShowInfo blocks until its box is closed; afterwards no modal widget is left.
    ShowInfo(u"Erfolgreich!"_s);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestFsbBox::input_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<std::optional<QString>>("result");

    // selectAll marks the preset first, so the typed text replaces it.
    QTest::newRow("typed and confirmed")
        << u"0221 12345"_s << -1 << false << std::optional<QString>(u"0221 12345"_s);
    // Index 1 of the choices gives "030987".
    QTest::newRow("chosen from the list")
        << QString() << 1 << false << std::optional<QString>(u"030987"_s);
    // If nothing is typed or chosen, the preset "0800111" is returned.
    QTest::newRow("preset kept") << QString() << -1 << false
                                 << std::optional<QString>(u"0800111"_s);
    // Escape returns an empty optional, even with text typed.
    QTest::newRow("cancelled") << u"0221 12345"_s << -1 << true << std::optional<QString>();
}

void TestFsbBox::input()
{
    QFETCH(QString, typed);
    QFETCH(int, choice);
    QFETCH(bool, cancel);
    QFETCH(std::optional<QString>, result);

    const auto typeAndAnswer = whenShown([&](TFSB_BOX &box) {
        if (!typed.isEmpty()) {
            box.input()->lineEdit()->selectAll();
            QTest::keyClicks(box.input()->lineEdit(), typed);
        }
        if (choice >= 0)
            box.input()->setCurrentIndex(choice);
        QTest::keyClick(box.input()->lineEdit(), cancel ? Qt::Key_Escape : Qt::Key_Return);
    });
    QCOMPARE(AskInput(u"Nummer eingeben:"_s, u"0800111"_s, {u"0221"_s, u"030987"_s}), result);
}

void TestFsbBox::arrowsMoveTheCaretInTheField()
{
    TFSB_BOX box(TFSB_BOX::Form::Input, u"Nummer eingeben:"_s);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QLineEdit *field = box.input()->lineEdit();
    // Left and Right move the caret, not the focus. "12" is typed, Left puts the caret before the
    // 2, and "3" gives "132". Right passes the 2, and "4" gives "1324".
    QTest::keyClicks(field, u"12"_s);
    QTest::keyClick(field, Qt::Key_Left);
    QTest::keyClicks(field, u"3"_s);
    QTest::keyClick(field, Qt::Key_Right);
    QTest::keyClicks(field, u"4"_s);
    QCOMPARE(field->text(), u"1324"_s);
    // Focus is expected to stay on the input combo box, with the box still open.
    QCOMPARE(box.focusWidget(), box.input());
    QCOMPARE(outcomeOf(box), Outcome::Open);
}

void TestFsbBox::helpShowsItsText()
{
    TFSB_BOX box(TFSB_BOX::Form::Question, u"Speichern?"_s, {}, u"Erst <b>prüfen</b>"_s);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QString helpText;
    const auto closeHelp = whenShown(
        [&](TFSB_BOX &help) {
            helpText = help.textLabel()->text();
            // Help opens as a separate box in Message form that carries the help markup.
            QCOMPARE(help.form(), TFSB_BOX::Form::Message);
            help.confirmButton()->click();
        },
        &box);
    // The click returns only after the help box is closed, so helpText is filled by then, and the
    // question stays open.
    box.helpButton()->click();
    QVERIFY(helpText.contains(u"<b>prüfen</b>"_s));
    QCOMPARE(outcomeOf(box), Outcome::Open);
}

void TestFsbBox::detailsBehindTheirButton()
{
    const QString details = u"Fehler:\r\nTGetSecurityPortFritzBoxDataObj:\r\n<b>curl</b>"_s;
    TFSB_BOX box(TFSB_BOX::Form::Message, u"Die Fritz!Box antwortet nicht."_s, {}, {}, nullptr,
                 details);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(box.detailsButton());
    QCOMPARE(box.detailsButton()->text(), u"Details"_s);
    // Hidden at first, the box as small as without them.
    QVERIFY(!box.detailsField()->isVisible());
    // Hiding the details again must restore exactly this height.
    const int small = box.height();
    box.detailsButton()->click();
    QVERIFY(box.detailsField()->isVisible());
    QVERIFY(box.height() > small);
    // Plain text: whatever the router sent is not markup here.
    QCOMPARE(box.detailsField()->toPlainText(), QString(details).replace(u"\r\n"_s, u"\n"_s));
    QVERIFY(box.detailsField()->isReadOnly());
    QCOMPARE(outcomeOf(box), Outcome::Open);
    box.detailsButton()->click();
    QVERIFY(!box.detailsField()->isVisible());
    QCOMPARE(box.height(), small);
    QCOMPARE(outcomeOf(box), Outcome::Open);

    TFSB_BOX plain(TFSB_BOX::Form::Message, u"Text"_s);
    // Without details there is neither a details button nor a details field; both accessors return
    // null.
    QVERIFY(!plain.detailsButton());
    QVERIFY(!plain.detailsField());
}

void TestFsbBox::centredOverItsWindow()
{
    QWidget window;
    window.setGeometry(100, 80, 900, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TFSB_BOX box(TFSB_BOX::Form::Message, u"Text"_s, {}, {}, &window);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Compares the box's centre with the centre of its parent window's frame. Up to 4 pixels of
    // difference are allowed, counting x and y together.
    const QPoint offset = box.geometry().center() - window.frameGeometry().center();
    // On failure, the offset is printed as x,y.
    QVERIFY2(offset.manhattanLength() <= 4, qPrintable(u"%1,%2"_s.arg(offset.x()).arg(offset.y())));
}

QTEST_MAIN(TestFsbBox)
#include "tst_fsb_box.moc"
