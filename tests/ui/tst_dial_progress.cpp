/*
 * Tests the modal dial confirmation: ConfirmDial shows a TDialProgress for a number and returns
 * whether the user agreed. ConfirmDial blocks in the dialog's own event loop, so whenAsked polls
 * TDialProgress::current() and runs the test's keys or clicks from inside that loop. The rows
 * cover which keys confirm, the dial button, cancelling by a click on another window, and where
 * the dialog is placed over the main window. They also cover answerHook, which answers without any
 * dialog being left behind.
 */
#include "ui/dial_progress.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

/// Runs `act` on the dialog as soon as it asks (from inside its own event loop).
void whenAsked(std::function<void(TDialProgress &)> act)
{
    // The timer is created on the heap without an owner, so it outlives this call. It deletes
    // itself once it has found a visible dialog.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (TDialProgress *dialog = TDialProgress::current(); dialog && dialog->isVisible()) {
            // The timer is stopped before act runs, so a nested event loop inside act cannot fire
            // it again, and act runs for one dialog only.
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}

} // namespace

class TestDialProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keys_data();
    void keys();
    void buttonConfirms();
    void clickOnAnotherWindowCancels();
    void placedOverTheMainWindow();
    void answerHookReplacesTheDialog();
};

void TestDialProgress::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("confirmed");

    // Only Return and keypad Enter confirm. Every other listed key still ends the dialog, since
    // ConfirmDial is expected to return false for it.
    QTest::newRow("Enter") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    QTest::newRow("Space") << int(Qt::Key_Space) << false;
    QTest::newRow("a letter") << int(Qt::Key_A) << false;
    QTest::newRow("a digit") << int(Qt::Key_5) << false;
    QTest::newRow("F5") << int(Qt::Key_F5) << false;
}

void TestDialProgress::keys()
{
    QFETCH(int, key);
    QWidget main;
    main.setGeometry(100, 100, 420, 300);
    main.show();
    QString label;
    whenAsked([&](TDialProgress &dialog) {
        label = dialog.labelText();
        // A modifier alone is no answer yet.
        QTest::keyClick(&dialog, Qt::Key_Shift);
        QTest::keyClick(&dialog, Qt::Key(key));
    });
    // This call blocks until a key answers. The label captured meanwhile shows the number in bold.
    const bool answer = ConfirmDial(u"0221987654"_s, &main);
    QTEST(answer, "confirmed");
    QCOMPARE(label, u"<b>0221987654</b> wählen?"_s);
    // Once the dialog is answered, none is current any more.
    QVERIFY(!TDialProgress::current());
}

void TestDialProgress::buttonConfirms()
{
    QWidget main;
    main.show();
    QString caption;
    whenAsked([&](TDialProgress &dialog) {
        caption = dialog.windowTitle();
        auto *button = dialog.findChild<QPushButton *>(u"dialButton"_s);
        QVERIFY(button);
        // The ampersand marks W as the button's mnemonic.
        QCOMPARE(button->text(), u"&Wählen"_s);
        QTest::mouseClick(button, Qt::LeftButton);
    });
    QVERIFY(ConfirmDial(u"030399760"_s, &main));
    QCOMPARE(caption, u"Bestätigen"_s);
}

void TestDialProgress::clickOnAnotherWindowCancels()
{
    QWidget main;
    auto *field = new QPushButton(u"anderes Fenster"_s, &main);
    int clicks = 0;
    connect(field, &QPushButton::clicked, [&] { ++clicks; });
    main.show();
    whenAsked([&](TDialProgress &) { QTest::mouseClick(field, Qt::LeftButton); });
    QVERIFY(!ConfirmDial(u"0711765432"_s, &main));
    // The press that cancelled is swallowed: the other window's button was not pressed.
    QCOMPARE(clicks, 0);
}

void TestDialProgress::placedOverTheMainWindow()
{
    QWidget main;
    main.setGeometry(200, 150, 600, 400);
    main.show();
    QRect placed;
    whenAsked([&](TDialProgress &dialog) {
        placed = dialog.frameGeometry();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    ConfirmDial(u"0221"_s, &main);
    const QRect frame = main.frameGeometry();
    // The dialog sits 5 pixels inside each side of the main window's frame and 100 pixels below
    // its top. A frame 620 pixels wide gives a dialog 610 pixels wide.
    QCOMPARE(placed.left(), frame.left() + 5);
    QCOMPARE(placed.top(), frame.top() + 100);
    QCOMPARE(placed.width(), frame.width() - 10);
}

void TestDialProgress::answerHookReplacesTheDialog()
{
    QStringList asked;
    TDialProgress::answerHook = [&](const QString &number) {
        asked.append(number);
        return number.startsWith(u'0');
    };
    // With a hook set, ConfirmDial passes the number to the hook and returns its answer, even
    // without a parent. Here the answer is true for numbers starting with 0.
    QVERIFY(ConfirmDial(u"0221"_s, nullptr));
    QVERIFY(!ConfirmDial(u"+49221"_s, nullptr));
    // The hook is reset before the comparisons, since a failing QCOMPARE returns early and would
    // leave the hook set.
    TDialProgress::answerHook = nullptr;
    QCOMPARE(asked, QStringList({u"0221"_s, u"+49221"_s}));
    // The hook path leaves no current dialog behind.
    QVERIFY(!TDialProgress::current());
}

QTEST_MAIN(TestDialProgress)
#include "tst_dial_progress.moc"
