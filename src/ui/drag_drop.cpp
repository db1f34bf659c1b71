/*
 * Builds and reads the private drag format. Writing packs a header and the first characters of a
 * row's HTML into one zero-filled Windows-1252 block and puts it into a QMimeData next to the
 * plain text. StartDrag then runs a QDrag whose image is the row rendered from its HTML. Reading
 * checks the block's header, cuts the payload at its first zero byte and turns every line end into
 * CR LF. FromMimeData then takes the dropped text and a name from the first bold part of that
 * payload.
 */
#include "ui/drag_drop.h"

#include "base/win1252.h"
#include "ui/html_text.h"

#include <QAbstractTextDocumentLayout>
#include <QDrag>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Copies at most `size` encoded bytes to `offset` and writes no terminator, so the bytes after a
// short text keep what the block held, which is zero in MakeBlock. For example, "abc" in the
// 21-byte header field leaves 18 zero bytes behind it.
void writeText(QByteArray &block, int offset, int size, const QString &text)
{
    const QByteArray bytes = toWindows1252(text);
    const int length = std::min<int>(int(bytes.size()), size);
    std::copy_n(bytes.constData(), length, block.data() + offset);
}

// Resolves image names such as "idx:3" to the fourth pixmap of the icon list, so the row's HTML
// can refer to icons by index. It holds only a reference to that list, so the list must outlive
// the document.
class DragDocument : public QTextDocument
{
public:
    explicit DragDocument(const QList<QPixmap> &icons)
        : m_icons(icons)
    {}

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        bool ok = false;
        // Any other scheme, a path that is not a number, or an index outside the list yields an
        // empty variant, and the image is then not drawn.
        const int index = name.path().toInt(&ok);
        if (type == QTextDocument::ImageResource &&
            name.scheme().compare(u"idx"_s, Qt::CaseInsensitive) == 0 && ok && index >= 0 &&
            index < m_icons.size())
            return m_icons.at(index);
        return {};
    }

private:
    const QList<QPixmap> &m_icons;
};

} // namespace

QByteArray TDragDropHelper::MakeBlock(const QString &header, const QString &payload)
{
    // The block starts all zero, so every field that is not written stays zero and each written
    // text is zero-padded.
    QByteArray block(kDragBlockSize, '\0');
    writeText(block, 0, kDragHeaderSize, header);
    // The payload field keeps its last byte zero so a reader always finds the end.
    writeText(block, kDragPayloadOffset, kDragPayloadSize - 1, payload);
    return block;
}

QMimeData *TDragDropHelper::CreateMimeData(const QString &plainText, const QString &html)
{
    auto *mime = new QMimeData;
    mime->setText(plainText);
    mime->setData(QString::fromUtf16(kDragDropMimeType),
                  MakeBlock(QString::fromUtf16(kDragHeader), html.left(kDragPayloadChars)));
    return mime;
}

QPixmap TDragDropHelper::RenderDragImage(const QString &html, const QList<QPixmap> &icons)
{
    DragDocument document(icons);
    QFont font(u"Verdana"_s);
    font.setPointSize(9);
    document.setDefaultFont(font);
    // The program's HTML is first converted to Qt rich text. A width of 400 makes the text wrap,
    // and adjustSize then fits the document to what it holds.
    document.setHtml(toQtRichText(html));
    document.setTextWidth(400);
    document.adjustSize();
    // The image is at least 16×16 and at most 600×200 pixels. A document of 400×350 gives 400×200,
    // and the text below that is cut off.
    const QSize size =
        document.size().toSize().expandedTo(QSize(16, 16)).boundedTo(QSize(600, 200));
    QPixmap pixmap(size);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    document.documentLayout()->draw(&painter, context);
    painter.setPen(QColor(0xC0, 0xC0, 0xC0));
    // The rectangle is shrunk by one pixel on the right and at the bottom because an outlined
    // QPainter rectangle reaches one pixel past its width and height. Without this, those two
    // edges would fall outside the pixmap.
    painter.drawRect(QRect(QPoint(0, 0), size).adjusted(0, 0, -1, -1));
    return pixmap;
}

Qt::DropAction TDragDropHelper::StartDrag(QWidget *source, const QString &plainText,
                                          const QString &html, const QList<QPixmap> &icons)
{
    // The drag is parented to `source`. exec blocks in its own event loop until the drop or
    // cancel, and copy is the default action.
    auto *drag = new QDrag(source);
    drag->setMimeData(CreateMimeData(plainText, html));
    drag->setPixmap(RenderDragImage(html, icons));
    drag->setHotSpot(QPoint(8, 8));
    return drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

QString TDropHelper::TextFromBlock(QByteArrayView block)
{
    if (block.size() < kDragHeaderSize)
        return {};
    // Zero bytes decode to code unit 0, below the limit of 32, so both loops strip the padding
    // together with blanks and control characters.
    QString header = fromWindows1252(block.first(kDragHeaderSize));
    // Trimmed of blanks and of the zero padding.
    while (!header.isEmpty() && header.back().unicode() <= 32)
        header.chop(1);
    while (!header.isEmpty() && header.front().unicode() <= 32)
        header.remove(0, 1);
    if (header != QStringView(kDragHeader))
        return {};
    // The payload runs from offset 21 for the field's size or to the block's end, whichever is
    // shorter, so a short block still gives what it holds. A block of exactly 21 bytes gives an
    // empty payload.
    QByteArrayView payload =
        block.sliced(kDragPayloadOffset,
                     std::min<qsizetype>(kDragPayloadSize, block.size() - kDragPayloadOffset));
    const qsizetype end = payload.indexOf('\0');
    if (end >= 0)
        payload = payload.first(end);
    QString text = fromWindows1252(payload);
    // CR LF and then lone CR become LF before every LF turns into CR LF, so "a\rb\nc" becomes
    // "a\r\nb\r\nc". Replacing lone CR first would turn each CR LF into two line ends.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return text.split(u'\n').join(u"\r\n"_s);
}

TDroppedText TDropHelper::FromMimeData(const QMimeData *mime)
{
    TDroppedText dropped;
    if (!mime)
        return dropped;
    const QString format = QString::fromUtf16(kDragDropMimeType);
    QString whole;
    if (mime->hasFormat(format)) {
        const QString html = TextFromBlock(mime->data(format));
        whole = HtmlToPlain(html).replace(u"\r\n"_s, u" "_s).trimmed();
        // A dragged call row reads "time <b>name</b> <b>number</b> …": the name is its first
        // bold part. A row without bold text (a phone book's entry) is the name as a whole.
        static const QRegularExpression bold(u"<b>(.*?)</b>"_s,
                                             QRegularExpression::CaseInsensitiveOption |
                                                 QRegularExpression::DotMatchesEverythingOption);
        // The lazy match takes the first bold part only. "12:00 <b>Miller</b> <b>123</b>" gives
        // the name "Miller".
        const QRegularExpressionMatch first = bold.match(html);
        const QString name =
            first.hasMatch() ? HtmlToPlain(first.captured(1)).replace(u"\r\n"_s, u" "_s).trimmed()
                             : QString();
        dropped.name = name.isEmpty() ? whole : name;
    }
    // The drop's own plain text wins, and `whole` is used only when there is none. `text` is empty
    // when the drop has neither.
    dropped.text = mime->hasText() ? mime->text() : whole;
    return dropped;
}

} // namespace telquist
