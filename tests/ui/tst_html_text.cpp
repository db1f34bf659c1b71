/*
 * Checks the text helpers of ui/html_text.h with table-driven Qt Test cases: markup stripped to
 * plain text, ampersands doubled, captions cleaned, and the program's own font markup rewritten
 * into span markup that QTextDocument understands. Several cases go past string comparison: they
 * load the rewritten markup into a QTextDocument and read back character formats, plain text or
 * painted pixels, so they check what Qt really shows. formatOf is the one helper the
 * document-based cases share.
 */
#include "ui/html_text.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

using namespace Qt::StringLiterals;
using namespace telquist;

namespace {

// The character format QTextDocument gives the first occurrence of `text`.
QTextCharFormat formatOf(const QTextDocument &document, const QString &text)
{
    // Walks every block and every fragment in document order and returns the format of the first
    // fragment whose own text contains the search string, so a string split over two differently
    // formatted fragments is not found.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.text().contains(text))
                return fragment.charFormat();
        }
    }
    // Without a match the result is a default format with unset brushes, and the colour
    // comparisons of the caller then fail instead of crashing.
    return {};
}

} // namespace

// Each slot with a _data partner runs once per row added there with QTest::newRow, and QFETCH
// reads the columns by their names.
class TestHtmlText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void htmlToPlain_data();
    void htmlToPlain();
    void escapeAmpersands_data();
    void escapeAmpersands();
    void cleanCaption_data();
    void cleanCaption();
    void normaliser_data();
    void normaliser();
    void renderedColours_data();
    void renderedColours();
    void imageFromResource();
    void textFromOutsideStaysText_data();
    void textFromOutsideStaysText();
    void germanLocale();
};

// Each row pairs program markup with the plain text HtmlToPlain must return; tags vanish without
// leaving a blank, so a <br> between two words joins them.
void TestHtmlText::htmlToPlain_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("plain");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("bold and br") << u"<b>Müller</b><br>Hans"_s << u"MüllerHans"_s;
    QTest::newRow("tags any case") << u"<B>A</B> <BR>b"_s << u"A b"_s;
    QTest::newRow("font and image")
        << u"<IMG src=\"idx:2\" align=\"top\"> 12:30 <FONT color=\"#0080FF\">0301</FONT>"_s
        << u"12:30 0301"_s;
    // Only some entities become characters: &amp; gives '&' and &nbsp; a blank, while &quot; and
    // &lt; are dropped, so 'A &amp; B &quot;x&quot; &lt;c &nbsp;d' ends as 'A & B x c  d' with two
    // blanks before d.
    QTest::newRow("entities") << u"A &amp; B &quot;x&quot; &lt;c &nbsp;d"_s << u"A & B x c  d"_s;
    QTest::newRow("entities any case") << u"A &AMP; B&NBSP;C"_s << u"A & B C"_s;
    // An empty line made of two CRLF pairs shrinks to one pair, and the next row shows the result
    // is also trimmed at both ends.
    QTest::newRow("double line break") << u"a\r\n\r\nb"_s << u"a\r\nb"_s;
    QTest::newRow("trimmed") << u"  <b> x </b>  "_s << u"x"_s;
    // A '<' that no '>' closes starts no tag, so the text after it survives.
    QTest::newRow("unclosed tag keeps text") << u"a < b"_s << u"a < b"_s;
    // The highlight tag carries a stray quote after its name; it must still be removed as a whole,
    // keeping only the text it wraps.
    QTest::newRow("highlight tag")
        << u"x<font\" bgcolor=\"clred\" color=\"clwhite\">Müll</Font>er"_s << u"xMüller"_s;
    // &amp; is decoded before the later steps run, so they see the entity text it exposes; the
    // expected 'b&gt;' pins that order, and moving the steps around in HtmlToPlain changes this
    // row.
    QTest::newRow("amp before tag removal") << u"&amp;lt;b&amp;gt;"_s << u"b&gt;"_s;
}

void TestHtmlText::htmlToPlain()
{
    QFETCH(QString, html);
    QFETCH(QString, plain);
    QCOMPARE(HtmlToPlain(html), plain);
}

// Each & is doubled, and an '&amp' run in any letter case first loses its letters: '&amp;' becomes
// '&&;' because the semicolon stays, and '&ampel' becomes '&&el'.
void TestHtmlText::escapeAmpersands_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("entity") << u"Hans &amp; Grete"_s << u"Hans &&; Grete"_s;
    QTest::newRow("entity upper case") << u"A &AMP; B"_s << u"A &&; B"_s;
    QTest::newRow("lone ampersand") << u"A & B"_s << u"A && B"_s;
    // Two ampersands in a row count as two lone ones, each doubled, so '&&' turns into four.
    QTest::newRow("two in a row") << u"&&"_s << u"&&&&"_s;
    QTest::newRow("amp without semicolon") << u"&ampel"_s << u"&&el"_s;
    QTest::newRow("at the end") << u"x&"_s << u"x&&"_s;
    QTest::newRow("none") << u"Müller"_s << u"Müller"_s;
}

void TestHtmlText::escapeAmpersands()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(EscapeAmpersands(text), escaped);
}

// CleanCaption turns each CRLF pair and each U+00AC sign into a blank and trims the result; a bare
// LF is no CRLF pair and passes through.
void TestHtmlText::cleanCaption_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("crlf") << u"a\r\nb"_s << u"a b"_s;
    QTest::newRow("not sign") << u"a\u00ACb"_s << u"a b"_s;
    QTest::newRow("trimmed") << u"\r\n x \u00AC"_s << u"x"_s;
    QTest::newRow("lone lf stays") << u"a\nb"_s << u"a\nb"_s;
}

void TestHtmlText::cleanCaption()
{
    QFETCH(QString, caption);
    QFETCH(QString, cleaned);
    QCOMPARE(CleanCaption(caption), cleaned);
}

// toQtRichText rewrites the program's font tags into span elements with a style attribute, escapes
// bare characters and leaves other tags alone. Colour names such as clred map to hex values, hex
// values are upper-cased, and the style lists color before background-color whatever the order in
// the source tag.
void TestHtmlText::normaliser_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("qt");
    QTest::newRow("plain text") << u"Müller 0301"_s << u"Müller 0301"_s;
    QTest::newRow("font colour name") << u"<font color=\"clred\"><b>Heute</b></Font>"_s
                                      << u"<span style=\"color:#FF0000\"><b>Heute</b></span>"_s;
    QTest::newRow("font hex colour upper-case tag")
        << u"<FONT color=\"#0080ff\">x</FONT>"_s << u"<span style=\"color:#0080FF\">x</span>"_s;
    QTest::newRow("font with bgcolor")
        << u"<FONT color=\"#FFFFFF\" bgcolor=\"#FF0000\">05.12.2026 10:00</font>"_s
        << u"<span style=\"color:#FFFFFF;background-color:#FF0000\">05.12.2026 10:00</span>"_s;
    QTest::newRow("highlight tag with stray quote")
        << u"<font\" bgcolor=\"clred\" color=\"clwhite\">Müll</Font>"_s
        << u"<span style=\"color:#FFFFFF;background-color:#FF0000\">Müll</span>"_s;
    // An unclosed font tag with an extra bare 'font' word still becomes a span; the word is
    // dropped and no closing tag is added.
    QTest::newRow("redial menu font")
        << u"<br><font color=\"clnavy\" font>Hans"_s << u"<br><span style=\"color:#000080\">Hans"_s;
    QTest::newRow("clblue clgreen")
        << u"<font color=\"clblue\">a</font><font color=\"clGreen\">b</font>"_s
        << u"<span style=\"color:#0000FF\">a</span><span style=\"color:#008000\">b</span>"_s;
    // A value that is neither a known name nor a hex colour leaves an empty span, so attribute
    // text never reaches the style, as the next row checks with an embedded font-size.
    QTest::newRow("unknown colour dropped")
        << u"<font color=\"clnothing\">a</font>"_s << u"<span>a</span>"_s;
    QTest::newRow("style injection dropped")
        << u"<font color=\"red;font-size:80px\">a</font>"_s << u"<span>a</span>"_s;
    // Image tags are kept, lower-cased and with their values quoted, because their src names an
    // image resource the document must look up.
    QTest::newRow("image kept for resources") << u"<IMG src=\"idx:2\" align=\"top\"> 12:30"_s
                                              << u"<img src=\"idx:2\" align=\"top\"> 12:30"_s;
    QTest::newRow("image without align") << u"<img src=idx:4>"_s << u"<img src=\"idx:4\">"_s;
    QTest::newRow("other tags unchanged") << u"<b>a</b><br><hr><a href=\"setup\">Einstellen</a>"_s
                                          << u"<b>a</b><br><hr><a href=\"setup\">Einstellen</a>"_s;
    // A doubled ampersand stands for one literal &, written back as &amp;; the semicolon after it
    // is ordinary text.
    QTest::newRow("doubled ampersand shows one") << u"Hans &&; Grete"_s << u"Hans &amp;; Grete"_s;
    QTest::newRow("lone ampersand") << u"A & B"_s << u"A &amp; B"_s;
    QTest::newRow("entities kept") << u"&lt;x&gt; &nbsp;&#228;"_s << u"&lt;x&gt; &nbsp;&#228;"_s;
    // Angle brackets that start no tag are escaped so Qt shows them as characters.
    QTest::newRow("lone angle brackets") << u"1 < 2 > 0"_s << u"1 &lt; 2 &gt; 0"_s;
}

void TestHtmlText::normaliser()
{
    QFETCH(QString, program);
    QFETCH(QString, qt);
    QCOMPARE(toQtRichText(program), qt);
}

// Each row loads the converted markup into a QTextDocument and checks the colours Qt gives one
// piece of text; an invalid background column means that text must have no background brush at
// all.
void TestHtmlText::renderedColours_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("background");
    // The highlight tag with its stray quote must still colour only the wrapped text, white on
    // red.
    QTest::newRow("highlight") << u"ab<font\" bgcolor=\"clred\" color=\"clwhite\">Müll</Font>er"_s
                               << u"Müll"_s << QColor(Qt::white) << QColor(Qt::red);
    QTest::newRow("late import")
        << u"<FONT color=\"#FFFFFF\" bgcolor=\"#FF0000\">05.12.2026</font> x"_s << u"05.12.2026"_s
        << QColor(Qt::white) << QColor(Qt::red);
    // An unclosed font tag colours the rest of the line.
    QTest::newRow("navy") << u"<font color=\"clnavy\" font>Hans"_s << u"Hans"_s
                          << QColor(0, 0, 0x80) << QColor();
}

void TestHtmlText::renderedColours()
{
    QFETCH(QString, program);
    QFETCH(QString, text);
    QFETCH(QColor, foreground);
    QFETCH(QColor, background);
    QTextDocument document;
    document.setHtml(toQtRichText(program));
    const QTextCharFormat format = formatOf(document, text);
    QCOMPARE(format.foreground().color(), foreground);
    // The colour of an unset brush would not reveal a missing background, so the brush style is
    // checked instead.
    if (background.isValid())
        QCOMPARE(format.background().color(), background);
    else
        QCOMPARE(format.background().style(), Qt::NoBrush);
}

// The image is added as a resource under the very URL the img tag names, before the HTML is set,
// so layout can find it; with the margin at zero the 16×16 image sits at the top left and pixel
// (8, 8) lies inside it.
void TestHtmlText::imageFromResource()
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::green);
    QTextDocument document;
    document.addResource(QTextDocument::ImageResource, QUrl(u"idx:4"_s), icon);
    document.setHtml(toQtRichText(u"<IMG src=\"idx:4\" align=\"top\">"_s));
    document.setDocumentMargin(0);
    QImage canvas(40, 40, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    document.drawContents(&painter);
    painter.end();
    QCOMPARE(QColor(canvas.pixel(8, 8)), QColor(Qt::green));
}

// Month names come out in German and the group separator is a point, so 1234 prints as 1.234.
void TestHtmlText::germanLocale()
{
    QCOMPARE(GermanLocale().toString(QDate(2026, 12, 5), u"dd. MMMM yy"_s), u"05. Dezember 26"_s);
    QCOMPARE(GermanLocale().toString(1234), u"1.234"_s);
}

// RowText treats a name as plain text, while OwnBookRowText lets b, i, u, br and font through and
// keeps other markup as text; bossRed and bossBold say whether the word Boss must come out red and
// bold.
void TestHtmlText::textFromOutsideStaysText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ownBook");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("bossRed");
    QTest::addColumn<bool>("bossBold");
    const QString markup = u"<b><font color=\"clred\">Boss</font></b> & Söhne <a href=x>y</a> <u"_s;
    QTest::newRow("a name from outside") << markup << false << markup << false << false;
    QTest::newRow("a name of the own phone book keeps b, i, u, br and font")
        << markup << true << u"Boss & Söhne <a href=x>y</a> <u"_s << true << true;
    // "&amp" loses its letters as EscapeAmpersands has always done it; nothing becomes markup.
    QTest::newRow("entities and doubled ampersands stay text")
        << u"A &amp; B &lt;i&gt; &&"_s << false << u"A &; B &lt;i&gt; &&"_s << false << false;
    // Markup after a number stays text too, so the img tag shows as its characters and not as an
    // image.
    QTest::newRow("a number with markup")
        << u"0221<img src=\"idx:1\">"_s << false << u"0221<img src=\"idx:1\">"_s << false << false;
}

void TestHtmlText::textFromOutsideStaysText()
{
    QFETCH(QString, text);
    QFETCH(bool, ownBook);
    QFETCH(QString, shown);
    QFETCH(bool, bossRed);
    QFETCH(bool, bossBold);
    QTextDocument document;
    document.setHtml(toQtRichText(ownBook ? OwnBookRowText(text) : RowText(text)));
    QCOMPARE(document.toPlainText(), shown);
    // A row whose shown text lacks the word has no fragment to inspect, so the format checks stop
    // here.
    if (!shown.contains(u"Boss"_s))
        return;
    const QTextCharFormat boss = formatOf(document, u"Boss"_s);
    // Comparing the outcome of the colour test with a bool lets one line check both red and not
    // red.
    QCOMPARE(boss.foreground().color() == QColor(0xFF, 0, 0), bossRed);
    // Any weight from Bold upward counts as bold.
    QCOMPARE(boss.fontWeight() >= QFont::Bold, bossBold);
}

QTEST_MAIN(TestHtmlText)
#include "tst_html_text.moc"
