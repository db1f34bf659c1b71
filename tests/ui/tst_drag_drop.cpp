/*
 * Tests the fixed-size byte block used to drag call and phone-book rows. MakeBlock writes a header
 * field and a text payload into a zero-filled block of kDragBlockSize bytes, and TextFromBlock
 * checks the header and reads the payload back. CreateMimeData wraps the block together with the
 * plain number, and FromMimeData turns dropped data into a text and a name. RenderDragImage draws
 * a row's markup with its icons. blockWithHeader builds blocks by hand, feeding the reader headers
 * that MakeBlock would not write.
 */
#include "ui/drag_drop.h"

#include <QMimeData>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace telquist;

namespace {

// Unwritten bytes stay zero, so the header and payload each end at their first zero byte, as long
// as each is shorter than its field.
QByteArray blockWithHeader(const QByteArray &header, const QByteArray &payload)
{
    QByteArray block(kDragBlockSize, '\0');
    block.replace(0, header.size(), header);
    block.replace(kDragPayloadOffset, payload.size(), payload);
    return block;
}

} // namespace

class TestDragDrop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blockLayout();
    void roundTrip_data();
    void roundTrip();
    void readBlock_data();
    void readBlock();
    void mimeDataOfRow();
    void dropTarget_data();
    void dropTarget();
    void dragImage();
};

void TestDragDrop::blockLayout()
{
    const QByteArray block = TDragDropHelper::MakeBlock(u"Fritz!Box"_s, u"Müller"_s);
    // The header fills the first 21 bytes, zero-padded. The payload follows at byte 21, with ü as
    // one byte and then a closing zero. The last 155 bytes are zero.
    QCOMPARE(block.size(), 64177);
    QCOMPARE(block.left(21), QByteArray("Fritz!Box").leftJustified(21, '\0'));
    QCOMPARE(block.mid(21, 7), QByteArray("M\xFCller\0", 7));
    QCOMPARE(block.mid(64022), QByteArray(64177 - 64022, '\0'));
}

void TestDragDrop::roundTrip_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("read");
    QTest::newRow("html") << u"<FONT color=\"#0080FF\">Hans</Font>"_s
                          << u"<FONT color=\"#0080FF\">Hans</Font>"_s;
    QTest::newRow("umlauts and euro") << u"Müller € Straße"_s << u"Müller € Straße"_s;
    // Every line end, whether LF, CRLF or a lone CR, is read back as CRLF.
    QTest::newRow("lines joined with crlf") << u"a\nb\r\nc\rd"_s << u"a\r\nb\r\nc\r\nd"_s;
    // Characters the single-byte encoding lacks come back as "?".
    QTest::newRow("not in code page") << u"Ωmega"_s << u"?mega"_s;
    QTest::newRow("empty") << QString() << QString();
    // An over-long payload is cut to one character less than kDragPayloadSize.
    QTest::newRow("longer than the field is cut")
        << QString(70000, u'x') << QString(kDragPayloadSize - 1, u'x');
}

void TestDragDrop::roundTrip()
{
    QFETCH(QString, payload);
    QFETCH(QString, read);
    const QByteArray block = TDragDropHelper::MakeBlock(u"Fritz!Box"_s, payload);
    QCOMPARE(block.size(), kDragBlockSize);
    QCOMPARE(TDropHelper::TextFromBlock(block), read);
}

void TestDragDrop::readBlock_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("text");
    // Blanks around the header are ignored; otherwise the comparison is exact and case-sensitive.
    QTest::newRow("padded with blanks") << blockWithHeader("  Fritz!Box  ", "x") << u"x"_s;
    QTest::newRow("wrong header") << blockWithHeader("Fritz!Box2", "x") << QString();
    QTest::newRow("other case") << blockWithHeader("FRITZ!BOX", "x") << QString();
    QTest::newRow("empty header") << blockWithHeader("", "x") << QString();
    // A block shorter than the header field has no payload. An exact 21-byte header also reads as
    // empty text.
    QTest::newRow("too short") << QByteArray("Fritz!Box") << QString();
    QTest::newRow("header only, no payload")
        << QByteArray("Fritz!Box").leftJustified(21, '\0') << QString();
    // A payload that runs to the end of a short block without a zero is still read whole.
    QTest::newRow("short block, payload without end")
        << QByteArray("Fritz!Box").leftJustified(21, '\0') + QByteArray("abc") << u"abc"_s;
    // Reading stops at the first zero byte, so "cd" is lost.
    QTest::newRow("stops at first zero")
        << blockWithHeader("Fritz!Box", QByteArray("ab\0cd", 5)) << u"ab"_s;
}

void TestDragDrop::readBlock()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, text);
    QCOMPARE(TDropHelper::TextFromBlock(block), text);
}

void TestDragDrop::mimeDataOfRow()
{
    const QString html = u"<FONT color=\"#0080FF\">"_s + QString(300, u'a') + u"</Font>"_s;
    std::unique_ptr<QMimeData> mime(TDragDropHelper::CreateMimeData(u"0301234"_s, html));
    QCOMPARE(mime->text(), u"0301234"_s);
    const QByteArray block = mime->data(QString::fromUtf16(kDragDropMimeType));
    QCOMPARE(block.size(), kDragBlockSize);
    // The block keeps only the first 200 characters of the 329-character markup. The plain text
    // holds the number alone.
    QCOMPARE(TDropHelper::TextFromBlock(block), html.left(200));
}

void TestDragDrop::dropTarget_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    const QByteArray row = TDragDropHelper::MakeBlock(
        u"Fritz!Box"_s, u"<FONT color=\"#0080FF\"><b>Hans &amp; Grete</b>\r\n0301</Font>"_s);
    // The name is the row's first bold part with entities decoded, so "Hans &amp; Grete" becomes
    // "Hans & Grete".
    QTest::newRow("row of a list: its first bold part is the name")
        << u"0301"_s << row << u"0301"_s << u"Hans & Grete"_s;
    const QByteArray call = TDragDropHelper::MakeBlock(
        u"Fritz!Box"_s, u"<FONT color=\"#0080FF\"><IMG src=\"idx:2\" align=\"top\"> 09:15 "
                        u"<b>Bäckerei Köhler</b> <b><FONT color=\"#0080FF\">0711765432</FONT></b> "
                        u"<IMG src=\"idx:4\" align=\"top\"> 4711</Font>"_s);
    // Only the first bold part counts, so the bold number later in the row is not taken as the
    // name.
    QTest::newRow("call row: the name, not the whole row")
        << u"0711765432"_s << call << u"0711765432"_s << u"Bäckerei Köhler"_s;
    const QByteArray entry = TDragDropHelper::MakeBlock(
        u"Fritz!Box"_s, u"<FONT color=\"#0080FF\">Anna Schäfer</Font>"_s);
    // Without bold text, the name is the whole payload with its markup removed.
    QTest::newRow("phone book entry without bold text: the whole text")
        << u"0221987654"_s << entry << u"0221987654"_s << u"Anna Schäfer"_s;
    QTest::newRow("plain text only") << u"0309 123"_s << QByteArray() << u"0309 123"_s << QString();
    // A block with a foreign header is ignored: the text comes from the plain text and the name is
    // empty.
    QTest::newRow("foreign block")
        << u"0301"_s << blockWithHeader("Other", "Hans") << u"0301"_s << QString();
    // With no plain text, the text is taken from the block. Here that is the bold number, which
    // also serves as the name.
    QTest::newRow("block without plain text")
        << QString() << TDragDropHelper::MakeBlock(u"Fritz!Box"_s, u"<b>0301</b>"_s) << u"0301"_s
        << u"0301"_s;
}

void TestDragDrop::dropTarget()
{
    QFETCH(QString, plain);
    QFETCH(QByteArray, block);
    QFETCH(QString, text);
    QFETCH(QString, name);
    QMimeData mime;
    // An empty column leaves its format out, so rows can test the plain text alone or the block
    // alone.
    if (!plain.isEmpty())
        mime.setText(plain);
    if (!block.isEmpty())
        mime.setData(QString::fromUtf16(kDragDropMimeType), block);
    const TDroppedText dropped = TDropHelper::FromMimeData(&mime);
    QCOMPARE(dropped.text, text);
    QCOMPARE(dropped.name, name);
    // Null MIME data gives an empty text.
    QCOMPARE(TDropHelper::FromMimeData(nullptr).text, QString());
}

void TestDragDrop::dragImage()
{
    QPixmap icon(16, 16);
    icon.fill(Qt::green);
    const QPixmap image = TDragDropHelper::RenderDragImage(
        u"<IMG src=\"idx:0\" align=\"top\"> <b>Hans</b>"_s, {icon});
    // idx:0 selects the first icon of the list. The image must be at least the icon's 16 pixels
    // high and wider than 30 pixels, more than the icon alone.
    QVERIFY(image.width() > 30 && image.height() >= 16);
    const QImage pixels = image.toImage();
    bool green = false;
    // Scans the middle row of pixels for pure green, the icon's fill.
    for (int x = 0; x < pixels.width() && !green; ++x)
        green = QColor(pixels.pixel(x, pixels.height() / 2)) == QColor(Qt::green);
    QVERIFY(green);
}

QTEST_MAIN(TestDragDrop)
#include "tst_drag_drop.moc"
