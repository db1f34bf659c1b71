/*
 * Implements type-ahead search on list views. The process-wide find module turns each key into the
 * new search text, keeps it in a TMessageWindow balloon under the focused row, and returns it for
 * the caller to search with, for example through SelectFirstMatch. The balloon's own text is the
 * only search state, so closing it, or its hide timer clearing the text, makes the next search
 * start from empty. The balloon builds its window mask and paints from the same HTML layout, so
 * both go through layoutText.
 */
#include "ui/type_ahead.h"

#include "base/stemmer.h"
#include "ui/html_text.h"
#include "ui/list_view_handler.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

constexpr int kMarginLeft = 4;
constexpr int kMarginTop = 2;
constexpr int kMarginRight = 2;
constexpr int kMarginBottom = 2;
constexpr int kWrapWidth = 200;
constexpr int kClipboardChars = 20;

// Shared by sizing and painting so both measure the same 8-point text wrapped at 200 pixels; if
// they differed, painted text would be clipped by the mask.
void layoutText(QTextDocument &document, const QString &html)
{
    QFont font = QApplication::font();
    font.setPointSize(8);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setHtml(toQtRichText(html));
    document.setTextWidth(kWrapWidth);
    document.adjustSize();
}

} // namespace

// Balloon ---------------------------------------------------------------------------------------

TMessageWindow::TMessageWindow(QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::WindowTransparentForInput)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        hide();
        m_text.clear();
    });
}

QString TMessageWindow::html() const
{
    // An empty text gives empty HTML; otherwise "abc" becomes "ab<b>c</b>", with each part escaped
    // so a typed "<" shows as itself.
    if (m_text.isEmpty())
        return {};
    // The character typed last is shown in bold.
    return EscapeHtmlText(m_text.chopped(1)) + u"<b>"_s + EscapeHtmlText(m_text.right(1)) +
           u"</b>"_s;
}

void TMessageWindow::setSearchText(const QString &text)
{
    m_text = text;
    updateShape();
    update();
}

void TMessageWindow::updateShape()
{
    QTextDocument document;
    layoutText(document, html());
    const QSizeF textSize = document.size();
    // Width adds the margins, 2 for the border and 8 more; height adds the margins and 16, of
    // which 8 is the pointer strip. Example: text 100×12 gives 100+2+4+2+8 = 116 wide and
    // 12+2+2+16 = 32 high.
    const int width = int(std::ceil(textSize.width())) + 2 + kMarginLeft + kMarginRight + 8;
    const int height = int(std::ceil(textSize.height())) + kMarginTop + kMarginBottom + 16;
    resize(width, height);
    QPainterPath shape;
    // The body starts 8 pixels down; the triangle from (8,8) up to (8,0) and across to (16,8)
    // forms the pointer, and the mask cuts the window to their union.
    shape.addRoundedRect(QRectF(0, 8, width, height - 8), 3.5, 3.5);
    QPainterPath pointer;
    pointer.moveTo(8, 8);
    pointer.lineTo(8, 0);
    pointer.lineTo(16, 8);
    pointer.closeSubpath();
    setMask(QRegion(shape.united(pointer).toFillPolygon().toPolygon()));
}

void TMessageWindow::ShowAt(const QPoint &globalPos)
{
    // Each call restarts the single-shot timer, so the balloon stays up for the full timeout after
    // the last key.
    move(globalPos);
    show();
    raise();
    update();
    m_timer.start(m_hideTimeout);
}

void TMessageWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half-pixel offsets center the one-pixel outline on pixel rows and columns so the antialiased
    // border stays crisp; otherwise the shape matches the mask from updateShape.
    shape.addRoundedRect(QRectF(0.5, 8.5, width() - 1, height() - 9), 3.5, 3.5);
    QPainterPath pointer;
    pointer.moveTo(8.5, 8.5);
    pointer.lineTo(8.5, 0.5);
    pointer.lineTo(16.5, 8.5);
    pointer.closeSubpath();
    const QPainterPath outline = shape.united(pointer);
    painter.fillPath(outline, palette().color(QPalette::ToolTipBase));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawPath(outline);
    QTextDocument document;
    layoutText(document, html());
    // Moves the text below the pointer strip and inside the margins: 4/2+4 = 6 across and 8+2/2+4
    // = 13 down.
    painter.translate(kMarginLeft / 2 + 4, 8 + kMarginTop / 2 + 4);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, palette().color(QPalette::ToolTipText));
    document.documentLayout()->draw(&painter, context);
}

// Find module -----------------------------------------------------------------------------------

TVisualFindHelperDataModule &TVisualFindHelperDataModule::Instance()
{
    // The QPointer turns null if the application deletes the module, so a later call creates a new
    // one; parenting to the application ties its lifetime to it.
    static QPointer<TVisualFindHelperDataModule> instance;
    if (!instance) {
        instance = new TVisualFindHelperDataModule;
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

QPoint TVisualFindHelperDataModule::balloonPoint(QWidget *control, const QRect &rowRect, int dy)
{
    // The point is the row's horizontal middle, dy pixels below its top, mapped to screen
    // coordinates when a widget is given.
    const QPoint local(rowRect.left() + rowRect.width() / 2, rowRect.top() + dy);
    return control ? control->mapToGlobal(local) : local;
}

QString TVisualFindHelperDataModule::FindKey(QWidget *tree, const QRect &rowRect,
                                             const QKeyEvent &event)
{
    char32_t key = 0;
    switch (event.key()) {
    case Qt::Key_Backspace:
        // Named keys map to their control-character codes, so the character overload treats
        // physical keys and typed text alike.
        key = 8;
        break;
    case Qt::Key_Tab:
        key = 9;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = 13;
        break;
    case Qt::Key_Escape:
        key = 27;
        break;
    default: {
        const QList<uint> codes = event.text().toUcs4();
        // Keys producing no text (arrows, function keys) give 0, which later leaves the balloon
        // untouched.
        key = codes.isEmpty() ? 0 : char32_t(codes.first());
    }
    }
    return FindKey(tree, rowRect, key, event.key(), event.modifiers());
}

QString TVisualFindHelperDataModule::FindKey(QWidget *tree, const QRect &rowRect, char32_t key,
                                             int qtKey, Qt::KeyboardModifiers modifiers)
{
    // Plus and minus return before anything else, leaving the search and balloon untouched.
    if (key == U'+' || key == U'-')
        return {};
    // The keypad flag is dropped so Ctrl with a keypad key counts like plain Ctrl.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    if (held == Qt::ControlModifier && (qtKey == Qt::Key_C || qtKey == Qt::Key_A))
        return {};

    QString candidate;
    if (held.testFlag(Qt::ControlModifier)) {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        // Any other Ctrl combination replaces the search with the clipboard text, trimmed and cut
        // to 20 characters; an empty clipboard closes the balloon below.
        candidate = clipboard ? clipboard->text().trimmed().left(kClipboardChars) : QString();
    } else {
        // Keys without text, Tab and Enter return before the balloon is touched, so an open search
        // stays as it was.
        if (key == 0 || key == 9 || key == 13)
            return {};
        if (key == 27) {
            FindCloseBalloon();
            return {};
        }
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // The first typed key creates the balloon and shows it at the row's top; once text is set
        // it is shown 17 pixels lower.
        if (!m_balloon) {
            m_balloon = new TMessageWindow(tree);
            m_balloon->setHideTimeout(kHideTimeout);
            m_balloon->ShowAt(balloonPoint(tree, rowRect, 0));
        }
        // Backspace drops one character (at most the text's size, so empty stays empty). The blank
        // and printable characters from "*" up, outside 127 and the C1 controls, are appended. Any
        // other key leaves the candidate empty, so "ab" followed by "!" closes the balloon.
        const QString current = m_balloon->searchText();
        // The blank and everything from "*" on are search characters; other controls and
        // punctuation ("!", "(") end the search.
        if (key == 8)
            candidate = current.chopped(std::min<qsizetype>(1, current.size()));
        else if (key == 32 ||
                 (key >= 42 && key != 127 && !(key >= 0x80 && key < 0xA0) && QChar::isPrint(key)))
            candidate = current + QString::fromUcs4(&key, 1);
        // Pairs with the wait cursor set above on every non-Ctrl path that reaches it.
        QGuiApplication::restoreOverrideCursor();
    }

    // An empty candidate ends the search: Backspace on the last character, an ending key or an
    // empty clipboard.
    if (candidate.isEmpty()) {
        FindCloseBalloon();
        return {};
    }
    // The Ctrl path can arrive with no balloon yet, so one is created here without the first
    // placement.
    if (!m_balloon) {
        m_balloon = new TMessageWindow(tree);
        m_balloon->setHideTimeout(kHideTimeout);
    }
    m_balloon->setSearchText(candidate);
    // Placed 17 pixels below the row's top, restarting its hide timer.
    m_balloon->ShowAt(balloonPoint(tree, rowRect, 17));
    return candidate;
}

void TVisualFindHelperDataModule::FindCloseBalloon()
{
    if (m_balloon) {
        m_balloon->hide();
        // Deleted at once; the QPointer then reads null, so the next key starts a fresh balloon
        // with empty text.
        delete m_balloon.data();
    }
}

void TVisualFindHelperDataModule::MoveBalloon(QWidget *control, const QRect &rowRect)
{
    // A hidden balloon is not moved.
    if (m_balloon && m_balloon->isVisible())
        m_balloon->move(balloonPoint(control, rowRect, 17));
}

bool TVisualFindHelperDataModule::SelectFirstMatch(TCustomDDVSTHandler &handler,
                                                   const QString &text)
{
    if (text.isEmpty())
        return false;
    // Both sides go through lower-casing and Stem, so the match ignores case as far as Stem
    // allows; a text that stems to nothing matches no row.
    const QString needle = Stem(text.toLower());
    if (needle.isEmpty())
        return false;
    // Rows are tried in tree order and the first hit wins; rows with empty captions are skipped.
    const QList<TTreeNode *> rows = handler.RowsInTreeOrder();
    for (TTreeNode *node : rows) {
        const QString &caption = node->data().Caption;
        if (!caption.isEmpty() && Stem(caption.toLower()).contains(needle)) {
            handler.SelectNode(node);
            return true;
        }
    }
    return false;
}

} // namespace telquist
