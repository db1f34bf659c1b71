#pragma once

#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QString>

class QMimeData;
class QWidget;

namespace telquist {

// The private drag format, one block of 64177 bytes under the MIME type kDragDropMimeType (on
// Windows Qt registers it as the clipboard format of that name):
//
//     offset  size   content
//     0       21     header text, left-aligned, zero-padded; the lists write "Fritz!Box"
//     21      64001  payload text, zero-padded; the lists write the first 200 characters of
//                    the dragged row's HTML
//     64022   51     text field, zero in everything the lists write
//     64073   32     text field, zero in everything the lists write
//     64105   72     zero
//
// Texts are Windows-1252, one byte per character; a character the code page cannot hold is
// written as '?'. A text is cut to its field; the payload keeps the last byte of its field zero,
// so a reader always finds its end.

inline constexpr int kDragBlockSize = 64177;
inline constexpr int kDragHeaderSize = 21;
inline constexpr int kDragPayloadOffset = 21;
inline constexpr int kDragPayloadSize = 64001;
inline constexpr int kDragPayloadChars = 200;
inline constexpr char16_t kDragHeader[] = u"Fritz!Box";
inline constexpr char16_t kDragDropMimeType[] = u"application/x-dorvalis-dragdrop";

/// The drag source of the lists.
class TDragDropHelper
{
public:
    /// The 64177-byte block for `header` and `payload` (payload cut to its field).
    static QByteArray MakeBlock(const QString &header, const QString &payload);
    /// The mime data of a dragged row: plain text and the private block with header
    /// "Fritz!Box" and the first 200 characters of `html`. The caller owns the result.
    static QMimeData *CreateMimeData(const QString &plainText, const QString &html);
    /// The drag image: `html` (program HTML) rendered with the icon list on white, framed.
    static QPixmap RenderDragImage(const QString &html, const QList<QPixmap> &icons);
    /// Runs a drag with copy, move and link from `source`; returns the action taken.
    static Qt::DropAction StartDrag(QWidget *source, const QString &plainText, const QString &html,
                                    const QList<QPixmap> &icons);
};

/// What a drop onto the number field brings: the text to take and the name that belongs to it.
struct TDroppedText
{
    QString text;
    QString name;
};

/// The reading side of the private drag format.
class TDropHelper
{
public:
    /// The payload of a block: when the first 21 bytes, trimmed of blanks and zero bytes, read
    /// "Fritz!Box", the payload up to its first zero byte as lines joined with CR LF; otherwise
    /// (also for a block too short to hold a header) empty.
    static QString TextFromBlock(QByteArrayView block);
    /// For the main window's drop target: `text` is the plain text of the drop (or, when there
    /// is none, the plain form of the private block's text); `name` is the plain form of the
    /// block's first bold part (a call row's name), or of its whole text when nothing in it is
    /// bold (CR LF as blanks); empty when the drop carries no valid block.
    static TDroppedText FromMimeData(const QMimeData *mime);
};

} // namespace telquist
