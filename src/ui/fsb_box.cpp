/*
 * Builds the program's message box and the helpers that run it. The constructor fills a label with
 * the normalised HTML text, builds the button bar for the form with optional help and details,
 * fixes the width and derives the height, sets the focus and centres the box. Key presses in the
 * dialog itself, and through the event filter in its buttons and input field, all go through
 * handleKey, so the same rules apply whichever child has the focus. AskYesNo, ShowInfo and
 * AskInput each run a box modally on the stack and turn its result into their return value.
 * KeepOnScreen pulls any top-level window back onto its screen.
 */
#include "ui/fsb_box.h"

#include "ui/html_text.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// The fixed width of every box; fitHeight derives the height for this width.
constexpr int kBoxWidth = 406;
// Beyond this many lines NormalizedText shortens the text.
constexpr qsizetype kMaxShownLines = 21;

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
           key == Qt::Key_Meta || key == Qt::Key_AltGr;
}

QPushButton *barButton(const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    // Enter is the box's business: it activates whichever button has the focus.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TFSB_BOX::TFSB_BOX(Form form, const QString &text, const QString &title, const QString &help,
                   QWidget *parent, const QString &details)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint)
    , m_form(form)
    , m_title(title.isEmpty() ? QGuiApplication::applicationName() : title)
    , m_helpText(help)
{
    setObjectName(u"TFSB_BOX"_s);
    setWindowTitle(m_title);
    // The white Window colour only shows because autofill makes the dialog paint its own
    // background.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::RichText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setText(toQtRichText(NormalizedText(text)));

    auto *bar = new QHBoxLayout;
    if (!help.isEmpty()) {
        m_help = barButton(u"Hilfe"_s, this);
        connect(m_help, &QPushButton::clicked, this,
                [this] { ShowInfo(m_helpText, this, m_title); });
        bar->addWidget(m_help);
    }
    switch (form) {
    case Form::Message:
        bar->addStretch();
        m_confirm = barButton(u"Schließen"_s, this);
        break;
    case Form::Question:
        bar->addStretch();
        m_confirm = barButton(u"Ja"_s, this);
        m_cancel = barButton(u"Nein"_s, this);
        break;
    case Form::Input:
        m_input = new QComboBox(this);
        m_input->setEditable(true);
        // With NoInsert, a typed text is never added to the list. The two filters pass key presses
        // in the combo and in its line edit to handleKey before the field handles them.
        m_input->setInsertPolicy(QComboBox::NoInsert);
        m_input->lineEdit()->setPlaceholderText(u"Eingabe"_s);
        m_input->installEventFilter(this);
        m_input->lineEdit()->installEventFilter(this);
        bar->addWidget(m_input, 1);
        m_confirm = barButton(u"Übernehmen"_s, this);
        m_cancel = barButton(u"Abbrechen"_s, this);
        break;
    }
    if (!details.isEmpty()) {
        m_detailsButton = barButton(u"Details"_s, this);
        m_detailsButton->setCheckable(true);
        // Details sits right after "Hilfe", or first when there is no help, ahead of the stretch
        // or the input field.
        bar->insertWidget(m_help ? 1 : 0, m_detailsButton);
        m_details = new QPlainTextEdit(details, this);
        m_details->setObjectName(u"details"_s);
        m_details->setReadOnly(true);
        m_details->setFixedHeight(110);
        m_details->hide();
        connect(m_detailsButton, &QPushButton::toggled, this, [this](bool shown) {
            m_details->setVisible(shown);
            // Showing or hiding the details field changes the layout's height, so the fixed size
            // is derived again.
            fitHeight();
        });
    }
    // Every button gets the key filter. Help and details are already in the bar, so only confirm
    // and then cancel are added here, at the bar's end.
    for (QPushButton *button : {m_help, m_confirm, m_cancel, m_detailsButton}) {
        if (!button)
            continue;
        button->installEventFilter(this);
        if (button != m_help && button != m_detailsButton)
            bar->addWidget(button);
    }
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    if (m_cancel)
        connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addLayout(bar);
    if (m_details)
        layout->addWidget(m_details);
    // The size is fixed before centring, because placeCentred uses rect() to find the middle.
    fitHeight();

    if (m_input)
        m_input->setFocus();
    else
        (m_cancel ? m_cancel : m_confirm)->setFocus();
    placeCentred();
}

// The CR LF alternative comes before LF and CR, so CR LF counts as one break. "a<BR>b\r\n" splits
// into "a", "b" and "", and the empty last part is dropped, which gives "a<br>b".
QString TFSB_BOX::NormalizedText(const QString &text)
{
    static const QRegularExpression lineEnd(u"<BR>|\\r\\n|\\n|\\r"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList lines = text.split(lineEnd);
    // A break at the very end closes the last line; it does not open another.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() <= kMaxShownLines)
        return lines.join(u"<br>");
    return lines.first(kMaxShownLines).join(u"<br>") + u"<br>................<br>" + lines.last();
}

void TFSB_BOX::fitHeight()
{
    QLayout *box = layout();
    // The layout is invalidated so that children shown or hidden since the last pass are counted.
    // A word-wrapping label gives the layout height-for-width, so the height is taken for the
    // width of 406.
    box->invalidate();
    const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(kBoxWidth)
                                                : box->totalSizeHint().height();
    setFixedSize(kBoxWidth, height);
}

void TFSB_BOX::placeCentred()
{
    QRect area;
    // The area is the parent's top-level window frame, or else the primary screen's available
    // area. With neither, the area stays invalid and the box stays where Qt put it.
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr)
        area = owner->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - rect().center());
}

void KeepOnScreen(QWidget &window)
{
    const QScreen *screen = window.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    // Before the window manager framed the window its title bar is not counted yet.
    const int title = frame.top() < window.geometry().top() ? 0 : 30;
    // The upper bound falls back to the area's left edge when the window is wider than the area,
    // which pins it there. For example, with an area whose right() is 1919, a frame 400 wide at x
    // 1800 moves to x 1519.
    const int x =
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width()));
    // When the frame is not known yet, 30 pixels are reserved at the top. A window at y 10 on an
    // area starting at 0 then moves to y 30.
    const int y = std::clamp(frame.top(), area.top() + title,
                             std::max(area.top() + title, area.bottom() - frame.height()));
    if (x != frame.left() || y != frame.top())
        window.move(x, y);
}

void TFSB_BOX::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A new window opens on top; it must also take the keyboard from the program behind it.
    activateWindow();
}

void TFSB_BOX::keyPressEvent(QKeyEvent *event)
{
    // A key handleKey does not take goes on to QDialog.
    if (!handleKey(*event))
        QDialog::keyPressEvent(event);
}

bool TFSB_BOX::eventFilter(QObject *watched, QEvent *event)
{
    // A key press that handleKey takes is consumed before the watched button or field sees it.
    if (event->type() == QEvent::KeyPress && handleKey(*static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool TFSB_BOX::handleKey(const QKeyEvent &event)
{
    const int key = event.key();
    // F1 is swallowed so that it has no effect.
    if (key == Qt::Key_F1)
        return true;
    if (key == Qt::Key_Escape) {
        reject();
        return true;
    }
    // This is null while the input field has the focus, so Enter there clicks confirm.
    auto *focused = qobject_cast<QPushButton *>(focusWidget());
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // In the input field Enter takes the text.
        (focused ? focused : m_confirm)->click();
        return true;
    }
    constexpr Qt::KeyboardModifiers chord =
        Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    // Pressing a modifier key alone does not close the box. Only a key without Shift, Alt or Ctrl
    // held closes it.
    if (m_form == Form::Message && !(event.modifiers() & chord) && !isModifierKey(key)) {
        accept();
        return true;
    }
    // Left and Right move the caret in the input field; only between buttons do they jump.
    if (focused && m_cancel && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        (key == Qt::Key_Left ? m_confirm : m_cancel)->setFocus(Qt::TabFocusReason);
        return true;
    }
    return false;
}

bool AskYesNo(const QString &text, QWidget *parent, const QString &title, const QString &help)
{
    TFSB_BOX box(TFSB_BOX::Form::Question, text, title, help, parent);
    // The box lives on the stack, and exec runs it modally until accept or reject.
    return box.exec() == QDialog::Accepted;
}

void ShowInfo(const QString &text, QWidget *parent, const QString &title, const QString &help,
              const QString &details)
{
    TFSB_BOX box(TFSB_BOX::Form::Message, text, title, help, parent, details);
    box.exec();
}

std::optional<QString> AskInput(const QString &text, const QString &value,
                                const QStringList &choices, QWidget *parent, const QString &title,
                                const QString &help)
{
    TFSB_BOX box(TFSB_BOX::Form::Input, text, title, help, parent);
    // input() exists because the form is Input. The choices are added before the edit text is set,
    // so `value` shows even when it is not one of them.
    box.input()->addItems(choices);
    box.input()->setEditText(value);
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.input()->currentText();
}

} // namespace telquist
