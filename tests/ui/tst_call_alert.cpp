/*
 * Checks two functions of the call alert with data-driven rows. CallBalloon turns a caller number
 * and name into a balloon title and text. AdressQueryRequest turns a caller field into an
 * address-book search request. Each _data slot lists inputs with their expected results, and the
 * matching slot fetches one row and compares. No window or event loop is involved, so the test
 * runs with a GUI-less main.
 */
#include "ui/call_alert.h"

#include <QTest>

using namespace telquist;
using namespace Qt::StringLiterals;

class TestCallAlert : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void balloon_data();
    void balloon();
    void adressQuery_data();
    void adressQuery();
};

void TestCallAlert::balloon_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // The title comes from the number and the text from the name, each trimmed to at most 25
    // characters.
    QTest::newRow("plain number and name")
        << u"0221987654"_s << u"Anna Schäfer"_s << u"0221987654"_s << u"Anna Schäfer"_s;
    QTest::newRow("no name") << u"017612398765"_s << QString() << u"017612398765"_s
                             << u"Unbekannt"_s;
    // Tags are dropped and entities decoded, so "&nbsp;" becomes a blank and "&amp;" an ampersand.
    // The expected name keeps nothing of the trailing "&quot;".
    QTest::newRow("markup and entities removed")
        << u"<b>0221&nbsp;987654</b>"_s << u"M&amp;M <font color=\"clred\">GmbH</font>&quot;"_s
        << u"0221 987654"_s << u"M&M GmbH"_s;
    QTest::newRow("runs of blanks collapsed") << u"0221   98  76"_s << u"Praxis   Dr.\r\nSommer"_s
                                              << u"0221 98 76"_s << u"Praxis Dr. Sommer"_s;
    QTest::newRow("exactly 25 characters stay")
        << u"1234567890123456789012345"_s << u"abcdefghijklmnopqrstuvwxy"_s
        << u"1234567890123456789012345"_s << u"abcdefghijklmnopqrstuvwxy"_s;
    // 26 characters exceed the limit of 25, so the first 23 stay and ".." brings the length back
    // to 25. The 33-character name is cut the same way, after "Gmb".
    QTest::newRow("26 characters become 23 and two dots")
        << u"12345678901234567890123456"_s << u"Spedition Nordlicht GmbH & Co. KG"_s
        << u"12345678901234567890123.."_s << u"Spedition Nordlicht Gmb.."_s;
    // The expected text joins Sommer and Berlin directly: 17 plus 6 characters fill the 23 before
    // the two dots.
    QTest::newRow("line breaks of the name become blanks before the cut")
        << u"0301234567"_s << u"Praxis Dr. Sommer<br>Berlin-Mitte"_s << u"0301234567"_s
        << u"Praxis Dr. SommerBerlin.."_s;
}

void TestCallAlert::balloon()
{
    QFETCH(QString, caller);
    QFETCH(QString, name);
    const TCallBalloon balloon = CallBalloon(caller, name);
    QTEST(balloon.Title, "title");
    QTEST(balloon.Text, "text");
}

void TestCallAlert::adressQuery_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("request");

    // Each request is a filter of contains clauses on IX, a CRLF, and "gotoadress=1".
    QTest::newRow("national number")
        << u"0221987654"_s << u"filter=contains (IX, '0221987654')\r\ngotoadress=1"_s;
    // A +49 number also searches its national form, with "+49" replaced by "0". Any other country
    // code adds the form with "00" in place of "+".
    QTest::newRow("international number adds the national form")
        << u"+49221987654"_s
        << u"filter=contains (IX, '+49221987654') or contains (IX, '0221987654')\r\n"
           u"gotoadress=1"_s;
    QTest::newRow("foreign number adds the 00 form")
        << u"+4319876543"_s
        << u"filter=contains (IX, '+4319876543') or contains (IX, '004319876543')\r\n"
           u"gotoadress=1"_s;
    QTest::newRow("mail address wins over a number")
        << u"0221 anna.schaefer@example.org"_s
        << u"filter=contains (IX, 'anna.schaefer@example.org')\r\ngotoadress=1"_s;
    // Fields are split by \b, and only the number in the first field is searched.
    QTest::newRow("row payload: number before its text")
        << u"030399760\bStraßenbau Groß\b46000,5\b4712"_s
        << u"filter=contains (IX, '030399760')\r\ngotoadress=1"_s;
    // With neither a number nor a mail address in the source, the request is empty.
    QTest::newRow("nothing to find") << u"Unbekannt"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestCallAlert::adressQuery()
{
    QFETCH(QString, source);
    QTEST(AdressQueryRequest(source), "request");
}

QTEST_GUILESS_MAIN(TestCallAlert)
#include "tst_call_alert.moc"
