/*
 * Asks the user to confirm dialling a number with a small always-on-top dialog that runs its own
 * event loop until an answer arrives. ask sizes and places the dialog over the main window, makes
 * it the current instance, installs an application-wide event filter and waits. finish records
 * only the first answer and ends the wait. Enter or the button confirm; any other key, a click in
 * another window or closing the dialog refuse, while a modifier alone is ignored. ConfirmDial
 * skips the dialog when answerHook is set.
 */
#include "ui/dial_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// The dialog that is asking right now; ask saves the previous value and restores it afterwards, so
// nested questions unwind in order.
TDialProgress *s_current = nullptr;
constexpr int kClientWidth = 298;
constexpr int kClientHeight = 72;

} // namespace

// When set, ConfirmDial returns this hook's answer for the number and shows no dialog.
std::function<bool(const QString &number)> TDialProgress::answerHook;

TDialProgress::TDialProgress(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                          Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , m_label(new QLabel(this))
    , m_button(new QPushButton(u"&Wählen"_s, this))
{
    setWindowTitle(u"Bestätigen"_s);
    setObjectName(u"TDialProgress"_s);
    // ask only hides the dialog and ConfirmDial owns it on the stack, so closing must not delete
    // it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The inactive caption gradient colour of the classic desktop scheme.
    setStyleSheet(u"#TDialProgress { background: #D7E4F2; }"_s);
    setFixedSize(kClientWidth, kClientHeight);
    m_label->setObjectName(u"dialLabel"_s);
    m_label->setTextFormat(Qt::RichText);
    m_label->setText(u"Nummer wird gewählt.."_s);
    QFont font(u"Verdana"_s);
    font.setPixelSize(13);
    font.setBold(true);
    m_label->setFont(font);
    m_label->setGeometry(8, 6, kClientWidth - 16, 28);
    m_button->setObjectName(u"dialButton"_s);
    m_button->setAutoDefault(false);
    // The keyboard belongs to the dialog: the button must not take Enter or Space for itself.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setGeometry(kClientWidth - 8 - 90, kClientHeight - 8 - 26, 90, 26);
    connect(m_button, &QPushButton::clicked, this, [this] { finish(true); });
    setFocusPolicy(Qt::StrongFocus);
}

TDialProgress::~TDialProgress()
{
    if (s_current == this)
        s_current = nullptr;
}

TDialProgress *TDialProgress::current()
{
    return s_current;
}

QString TDialProgress::labelText() const
{
    return m_label->text();
}

bool TDialProgress::ask(const QString &Number, QWidget *mainWindow)
{
    if (mainWindow) {
        const QRect frame = mainWindow->frameGeometry();
        // The width counts with the frame; ours is drawn like the main window's.
        const int frameExtra = frame.width() - mainWindow->width();
        // The width follows the main window's frame. Example: frame width 1000 and client width
        // 990 give frameExtra 10, so the width is max(298, 1000 - 10 - 10) = 980.
        setFixedSize(qMax(kClientWidth, frame.width() - 10 - frameExtra), kClientHeight);
        m_button->move(width() - 8 - m_button->width(), m_button->y());
        m_label->resize(width() - 16, m_label->height());
        move(frame.left() + 5, frame.top() + 100);
    }
    m_label->setText(u"<b>"_s + Number + u"</b> wählen?"_s);
    // Cleared so that the answer to an earlier question cannot end this one at once.
    m_answer.reset();
    TDialProgress *previous = s_current;
    s_current = this;
    // The filter sees the events of every widget of the program, so clicks and keys in other
    // windows answer too.
    qApp->installEventFilter(this);
    show();
    raise();
    activateWindow();
    setFocus();
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    // If an answer already came while the dialog was being shown, finished has already fired, and
    // exec would then wait with nothing left to end it.
    if (!m_answer)
        loop.exec();
    qApp->removeEventFilter(this);
    s_current = previous;
    hide();
    // A missing answer counts as no.
    return m_answer.value_or(false);
}

void TDialProgress::finish(bool confirmed)
{
    // Only the first answer counts, so a later close or key leaves the result unchanged.
    if (m_answer)
        return;
    m_answer = confirmed;
    done(confirmed ? QDialog::Accepted : QDialog::Rejected);
}

void TDialProgress::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
        // A modifier alone is the start of a key, not an answer.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        finish(true);
        return;
    default:
        event->accept();
        finish(false);
    }
}

void TDialProgress::closeEvent(QCloseEvent *event)
{
    finish(false);
    event->accept();
}

bool TDialProgress::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
        type == QEvent::NonClientAreaMouseButtonPress) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Clicks inside the dialog pass through; a click in any other window refuses and is
        // swallowed.
        if (widget && widget->window() != this) {
            finish(false);
            return true;
        }
    }
    // Keys meant for other windows of the program answer the question, too.
    if (type == QEvent::KeyPress && watched != this) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() != this) {
            // The key is treated as if typed into the dialog: Enter confirms, other keys refuse,
            // and the other window never receives it.
            keyPressEvent(static_cast<QKeyEvent *>(event));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool ConfirmDial(const QString &Number, QWidget *mainWindow)
{
    if (TDialProgress::answerHook)
        return TDialProgress::answerHook(Number);
    TDialProgress dialog(mainWindow);
    return dialog.ask(Number, mainWindow);
}

} // namespace telquist
