// The internet reverse lookup against a page server of the test on 127.0.0.1.

#include "identification/caller_api.h"
#include "identification/number_rules.h"
#include "identification/reverse_lookup.h"
#include "jobs/api_access.h"
#include "jobs/job_registry.h"
#include "settings/data_folder.h"
#include "support/loopback_lookup.h"
#include "support/page_server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using telquist::test::PageServer;
using namespace Qt::StringLiterals;

namespace {

// A page of the shape the default markers expect, with `inner` where the name stands.
QByteArray namePage(const QByteArray &inner)
{
    // The text around `inner` is fixed so that the default start and end markers find the name;
    // rows end `inner` with `"\">"` to close the title attribute, and an `inner` of only `"\">"`
    // gives the empty cut-out that several rows expect.
    return "<html><head><title>Suche</title></head><body>\r\n<div class=\"entry\">"
           "<div class=\"name\" title=\"" +
           inner + "<a class=\" name\" href=\"/detail\">Details</a></div></body></html>\r\n";
}

} // namespace

// Every test talks to one local page server that is started once for the run and emptied before
// each test. Its `heads()` and `lastTarget()` therefore show only the requests of the current
// test.
class TestReverseLookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once: starts the page server, sends the data and temp roots into a temporary directory
    // and writes the area code list there. `chain()` needs that list for its fallback rows.
    void initTestCase();
    // Empties the page server before each test. `requestHeaders()` and
    // `namedCallerIsNotLookedUp()` count the heads, so requests from earlier tests would break
    // them.
    void init();

    void address_data();
    void address();
    void requestHeaders();
    void nameFromPage_data();
    void nameFromPage();
    void pageText_data();
    void pageText();
    void refusedConnectionIsNoHit();
    void namedCallerIsNotLookedUp();

    void chain_data();
    void chain();
    void testJobRunsRegistered();

private:
    // Starts from the default setup and only points the lookup URL at the page server's port, so
    // the markers and remove list stay the defaults unless a test overrides them.
    TInetCallerSetup setupFor(const QString &pathTemplate) const;

    // Created in `initTestCase()` and kept for the whole run, because the environment variables
    // set there point into this directory.
    std::unique_ptr<QTemporaryDir> m_root;
    PageServer m_server;
    // Stays 0 until `start()` returns the port the server listens on.
    quint16 m_port = 0;
    QString m_data;
};

void TestReverseLookup::initTestCase()
{
    // A port of 0 means the server did not start, and every lookup would then fail for that reason
    // alone.
    m_port = m_server.start();
    QVERIFY(m_port > 0);
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // Both roots are set before `DataFolder()` is called below, so the folder it returns and the
    // area code list written into it are read with these variables in place.
    qputenv("TELQUIST_DATA_ROOT", m_root->path().toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", m_root->filePath(u"tmp"_s).toUtf8());
    m_data = DataFolder();
    WriteAreaCodeList(m_data);
}

void TestReverseLookup::init()
{
    m_server.clear();
}

TInetCallerSetup TestReverseLookup::setupFor(const QString &pathTemplate) const
{
    TInetCallerSetup setup = TInetCallerSetup::defaults();
    setup.LookupURL = u"http://127.0.0.1:%1/"_s.arg(m_port) + pathTemplate;
    return setup;
}

// Each row gives a path template, a number and the request target the server must see. The target
// is the template with the number put in and the characters escaped or kept as the rows show.
void TestReverseLookup::address_data()
{
    QTest::addColumn<QString>("pathTemplate");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("number as last segment")
        << u"suche/[Number]"_s << u"02011234"_s << QByteArray("/suche/02011234");
    QTest::newRow("template without placeholder")
        << u"suche/immer"_s << u"02011234"_s << QByteArray("/suche/immer");
    // The placeholder is matched without regard to case, and every occurrence is replaced. Here
    // both `[NUMBER]` and `[number]` become `0201`.
    QTest::newRow("placeholder in any case")
        << u"suche/[NUMBER]?q=[number]"_s << u"0201"_s << QByteArray("/suche/0201?q=0201");
    QTest::newRow("leading plus unchanged")
        << u"suche/[Number]"_s << u"+492011234"_s << QByteArray("/suche/+492011234");
    // A blank becomes `%20`, and each non-ASCII letter becomes the percent form of its UTF-8
    // bytes. For example, one umlaut becomes two escapes.
    QTest::newRow("blank and umlauts") << u"R ückwärts-Suche/[Number]"_s << u"0201"_s
                                       << QByteArray("/R%20%C3%BCckw%C3%A4rts-Suche/0201");
    QTest::newRow("blank in the number")
        << u"suche/[Number]"_s << u"0201 1234"_s << QByteArray("/suche/0201%201234");
    // A `%` already in the template is escaped to `%25`, so it is not read as the start of an
    // escape. `_`, braces, `|`, `~`, `^`, backquote, quote, angle and square brackets and
    // backslash are escaped too.
    QTest::newRow("percent and the other escaped characters")
        << u"a%b_c/{[Number]}|~^`\"<x>[y]\\"_s << u"1"_s
        << QByteArray("/a%25b%5Fc/%7B1%7D%7C%7E%5E%60%22%3Cx%3E%5By%5D%5C");
    // Query and sub-delimiter characters such as `?`, `&`, `=`, `;`, `:` and `@` pass through
    // unescaped.
    QTest::newRow("characters left as they are") << u"s/[Number]?a=1&b=2;c:d@e!$'()*,-."_s << u"7"_s
                                                 << QByteArray("/s/7?a=1&b=2;c:d@e!$'()*,-.");
}

void TestReverseLookup::address()
{
    QFETCH(QString, pathTemplate);
    QFETCH(QString, number);
    QFETCH(QByteArray, target);
    const TInetCallerSetup setup = setupFor(pathTemplate);
    // Checks the built address first, including scheme and host, and then sends a real lookup. A
    // second encoding step in the HTTP client would show up as a different `lastTarget()`.
    QCOMPARE(ReverseLookupAddress(setup.LookupURL, number),
             "http://127.0.0.1:" + QByteArray::number(m_port) + target);
    // And that is what reaches the server.
    TCustomCallerAPI job;
    TRAClient client;
    TCallerResult caller;
    caller.Number = number;
    ReverseLookup(job, client, setup, caller);
    QCOMPARE(m_server.lastTarget(), target);
}

// One lookup must send exactly one request: a `GET` for the expanded path with the `Accept` and
// `Content-Type` headers checked below.
void TestReverseLookup::requestHeaders()
{
    TCustomCallerAPI job;
    TRAClient client;
    TCallerResult caller;
    caller.Number = u"0201"_s;
    ReverseLookup(job, client, setupFor(u"k/[Number]"_s), caller);
    QCOMPARE(m_server.heads().size(), 1);
    // The head has no trailing line break, so one is added; a header on the last line can then be
    // matched with a `\r\n` on both sides like the others.
    const QByteArray head = m_server.heads().first() + "\r\n";
    QVERIFY2(head.startsWith("GET /k/0201 HTTP/1.1\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nAccept: text/html,application/xhtml+xml,application/xml\r\n"),
             head.constData());
    QVERIFY2(head.contains("\r\nContent-Type: application/html\r\n"), head.constData());
}

// `extraRemove` is added to the default remove list and `ownRemove` replaces it. `markers` holds
// `start|end` and is used only when it is not empty. A page only counts as identified when it
// gives a non-empty name and status 200.
void TestReverseLookup::nameFromPage_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("extraRemove");
    QTest::addColumn<QStringList>("ownRemove");
    QTest::addColumn<QString>("markers");
    QTest::addColumn<QString>("badText");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("identified");

    const QStringList none;
    QTest::newRow("plain name") << namePage("Max Mustermann\">") << 200 << none << none << QString()
                                << QString() << u"Max Mustermann"_s << true;
    QTest::newRow("UTF-8 page") << namePage("M\xC3\xBCller \xE2\x82\xAC\">") << 200 << none << none
                                << QString() << QString() << u"Müller €"_s << true;
    // Bytes that are not valid UTF-8 are read as Windows-1252. The same name as in the UTF-8 row
    // is therefore expected.
    QTest::newRow("Windows-1252 bytes") << namePage("M\xFCller \x80\">") << 200 << none << none
                                        << QString() << QString() << u"Müller €"_s << true;
    // The default remove list takes the semicolons out before entities are decoded. Named entities
    // are still recognised without their semicolon, as the expected name shows.
    QTest::newRow("entities lose their semicolon and are still known")
        << namePage("J&ouml;rg M&uuml;ller &euro; &rdquo;Top&ldquo; &Yuml;&permil;\">") << 200
        << none << none << QString() << QString() << u"Jörg Müller € ”Top“ Ÿ‰"_s << true;
    // With the semicolon gone, `&amp` is not decoded and stays in the name as four characters.
    QTest::newRow("&amp; keeps its letters once the semicolon is gone")
        << namePage("M\xC3\xBCller &amp; S\xC3\xB6hne\">") << 200 << none << none << QString()
        << QString() << u"Müller &amp Söhne"_s << true;
    // A remove list of only the quote and `>` keeps the semicolon, so `&amp;` decodes to a single
    // `&`.
    QTest::newRow("&amp; with its semicolon becomes &")
        << namePage("M\xC3\xBCller &amp; S\xC3\xB6hne\">") << 200 << none
        << QStringList{u"\""_s, u">"_s} << QString() << QString() << u"Müller & Söhne"_s << true;
    // `%XX` and `%uXXXX` escapes are decoded. A `%` followed by a blank or by non-hex letters is
    // kept as it is.
    QTest::newRow("escapes") << namePage("Gro%DF %C3%A4%u00C4 100% %zz\">") << 200 << none << none
                             << QString() << QString() << u"Groß äÄ 100% %zz"_s << true;
    // Markup hidden in escapes is decoded first and then stripped like ordinary tags.
    QTest::newRow("escaped markup is removed like markup")
        << namePage("%3Cfont color=red%3EMax%3C/font%3E %3Cb%3EMuster%3C/b%3E\">") << 200 << none
        << none << QString() << QString() << u"Max Muster"_s << true;
    // Tabs split the cut-out into pieces. A wildcard entry that matches a whole piece, ignoring
    // case, removes that piece, and the remaining blanks collapse to one.
    QTest::newRow("wildcard line removed, letters without case")
        << namePage("Max Mustermann \tANZEIGE: Premium\t Essen\">") << 200
        << QStringList{u"*anzeige*"_s} << none << QString() << QString()
        << u"Max Mustermann Essen"_s << true;
    QTest::newRow("wildcard with question mark")
        << namePage("Max\tTelefon 0201\t Muster\">") << 200 << QStringList{u"Tel?fon *"_s} << none
        << QString() << QString() << u"Max Muster"_s << true;
    // Without the trailing `*`, the pattern does not match the whole piece and nothing is removed.
    // The tabs still vanish, so `Max` runs into the next piece.
    QTest::newRow("wildcard that does not match the whole line")
        << namePage("Max\tTelefon 0201\t Muster\">") << 200 << QStringList{u"Tel?fon"_s} << none
        << QString() << QString() << u"MaxTelefon 0201 Muster"_s << true;
    // A plain entry is removed wherever it occurs, ignoring case, and the blank left at the end is
    // trimmed.
    QTest::newRow("remove entries without case")
        << namePage("Muster GMBH\">") << 200 << QStringList{u"gmbh"_s} << none << QString()
        << QString() << u"Muster"_s << true;
    // Tags vanish without leaving a blank, so `<br>` joins two words. `&nbsp;` becomes a blank,
    // and `&lt;` and `&quot;` leave nothing behind with this remove list.
    QTest::newRow("HTML clean-up")
        << QByteArray("<h1><b>Max</b> <span class=\"x\">Muster</span>&nbsp;mann<br>&lt;GmbH&quot;"
                      "</h1>")
        << 200 << none << QStringList{u"\""_s} << u"<h1>|</h1>"_s << QString()
        << u"Max Muster mannGmbH"_s << true;
    QTest::newRow("not sign and doubled blanks become one blank")
        << QByteArray("<h1>Max\xC2\xAC   Muster</h1>") << 200 << none << none << u"<h1>|</h1>"_s
        << QString() << u"Max Muster"_s << true;
    // The bad text anywhere on the page makes the lookup fail even though the markers would give a
    // name; `Name` then stays empty.
    QTest::newRow("bad text") << namePage("Max Mustermann\">") + "Kein Treffer" << 200 << none
                              << none << QString() << u"Kein Treffer"_s << QString() << false;
    QTest::newRow("bad text absent")
        << namePage("Max Mustermann\">") << 200 << none << none << QString() << u"Kein Treffer"_s
        << u"Max Mustermann"_s << true;
    QTest::newRow("markers missing")
        << QByteArray("<html>Keine Eintr\xC3\xA4ge</html>") << 200 << none << none << QString()
        << QString() << QString() << false;
    QTest::newRow("end marker missing")
        << QByteArray("<div class=\"name\" title=\"Max\">") << 200 << none << none << QString()
        << QString() << QString() << false;
    QTest::newRow("empty cut-out")
        << namePage("\">") << 200 << none << none << QString() << QString() << QString() << false;
    QTest::newRow("cut-out of tags and blanks only")
        << QByteArray("<h1> <b> </b> &nbsp; <br></h1>") << 200 << none << QStringList{u"\""_s}
        << u"<h1>|</h1>"_s << QString() << QString() << false;
    // A name-bearing page served with an error status is never used.
    QTest::newRow("status 404") << namePage("Max Mustermann\">") << 404 << none << none << QString()
                                << QString() << QString() << false;
    QTest::newRow("status 500") << namePage("Max Mustermann\">") << 500 << none << none << QString()
                                << QString() << QString() << false;
}

void TestReverseLookup::nameFromPage()
{
    QFETCH(QByteArray, page);
    QFETCH(int, status);
    QFETCH(QStringList, extraRemove);
    QFETCH(QStringList, ownRemove);
    QFETCH(QString, markers);
    QFETCH(QString, badText);
    QFETCH(QString, name);
    QFETCH(bool, identified);

    // Each row gets its own path. The number is the hash of the row's tag, kept to at most eight
    // digits, so the server answers every row from a different page.
    const QByteArray number = QByteArray::number(qHash(QTest::currentDataTag()) % 100000000);
    m_server.setPage("/n/" + number, status, page);
    TInetCallerSetup setup = setupFor(u"n/[Number]"_s);
    // A non-empty `ownRemove` wins; otherwise `extraRemove` is appended to the defaults.
    setup.RemoveList = ownRemove.isEmpty() ? setup.RemoveList + extraRemove : ownRemove;
    if (!markers.isEmpty()) {
        setup.RangeStart = markers.section(u'|', 0, 0);
        setup.RangeEnd = markers.section(u'|', 1, 1);
    }
    setup.BadText = badText;

    TCustomCallerAPI job;
    TRAClient client;
    TCallerResult caller;
    caller.Number = QString::fromLatin1(number);
    ReverseLookup(job, client, setup, caller);
    QCOMPARE(caller.Name, name);
    QCOMPARE(caller.DisplayText, name);
    QCOMPARE(caller.Identified, identified);
    // The outcome records the HTTP status, whether or not a name was found, and is OK only for
    // 200.
    QCOMPARE(job.Outcome.ResultCode, status);
    QCOMPARE(job.Outcome.OK, status == 200);
    // The page as fetched, also when it gave no name.
    if (QString::fromUtf8(page).toUtf8() == page)
        QCOMPARE(caller.PageText, QString::fromUtf8(page));
    else
        QVERIFY(!caller.PageText.isEmpty());
}

// Valid UTF-8 sequences are decoded as UTF-8. Every other byte is decoded on its own as
// Windows-1252, even within one page. Truncated, overlong and surrogate sequences therefore fall
// back byte by byte.
void TestReverseLookup::pageText_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("<b>x</b>\r\n") << u"<b>x</b>\r\n"_s;
    QTest::newRow("UTF-8 two bytes") << QByteArray("K\xC3\xB6ln") << u"Köln"_s;
    QTest::newRow("UTF-8 three and four bytes")
        << QByteArray("\xE2\x82\xAC \xF0\x9F\x98\x80") << u"€ \U0001F600"_s;
    QTest::newRow("Windows-1252 bytes") << QByteArray("K\xF6ln \x80\x93") << u"Köln €“"_s;
    QTest::newRow("both in one page") << QByteArray("\xC3\xBC\xFC") << u"üü"_s;
    QTest::newRow("sequence cut off at the end") << QByteArray("M\xC3") << u"MÃ"_s;
    QTest::newRow("overlong form is not UTF-8") << QByteArray("\xC0\xAF") << u"À¯"_s;
    QTest::newRow("encoded surrogate is not UTF-8") << QByteArray("\xED\xA0\x80") << u"í\u00A0€"_s;
}

void TestReverseLookup::pageText()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, text);
    QCOMPARE(PageText(page), text);
}

// A connection that fails is reported by the client as status -1 with an error message, and the
// lookup leaves the caller unnamed and the job not OK.
void TestReverseLookup::refusedConnectionIsNoHit()
{
    TInetCallerSetup setup = TInetCallerSetup::defaults();
    setup.LookupURL = test::kLoopbackLookupUrl;
    TCustomCallerAPI job;
    TRAClient client;
    TCallerResult caller;
    caller.Number = u"0201"_s;
    ReverseLookup(job, client, setup, caller);
    QCOMPARE(client.Status(), -1);
    QVERIFY(!client.ErrorMessage().isEmpty());
    QVERIFY(!job.Outcome.OK);
    QVERIFY(!caller.Identified);
    QCOMPARE(caller.Name, QString());
}

// Three lookups that must not send anything: the caller already has a name, the caller has no
// number, or the lookup URL is empty. A head count of 0 covers all three.
void TestReverseLookup::namedCallerIsNotLookedUp()
{
    m_server.setPage("/n/0201", 200, namePage("Max Mustermann\">"));
    TCustomCallerAPI job;
    TRAClient client;
    TCallerResult caller;
    caller.Number = u"0201"_s;
    caller.Name = u"Aus dem Sonderbuch"_s;
    ReverseLookup(job, client, setupFor(u"n/[Number]"_s), caller);
    TCallerResult anonymous;
    ReverseLookup(job, client, setupFor(u"n/[Number]"_s), anonymous);
    TCallerResult noTemplate;
    noTemplate.Number = u"0201"_s;
    TInetCallerSetup empty = setupFor(u"n/[Number]"_s);
    empty.LookupURL.clear();
    ReverseLookup(job, client, empty, noTemplate);
    QCOMPARE(m_server.heads().size(), 0);
    QCOMPARE(caller.Name, u"Aus dem Sonderbuch"_s);
    QVERIFY(!noTemplate.Identified);
}

// Each row runs the whole identification job. A page without a usable name must fall through to
// the area code list written in `initTestCase()`.
void TestReverseLookup::chain_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("badText");
    QTest::addColumn<QString>("name");
    QTest::newRow("page names the caller")
        << namePage("Max Mustermann\">") << QString() << u"Max Mustermann"_s;
    QTest::newRow("empty cut-out falls through to the area code")
        << namePage("\">") << QString() << u"Ortsnetz Essen"_s;
    QTest::newRow("bad text falls through to the area code")
        << namePage("Max Mustermann\">") + "Kein Treffer" << u"Kein Treffer"_s
        << u"Ortsnetz Essen"_s;
}

// One request in every row shows that the page was fetched before the fallback. `Identified` and
// `OK` are expected to be true even when the area code list supplied the name.
void TestReverseLookup::chain()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, badText);
    QFETCH(QString, name);
    m_server.setPage("/c/0201555", 200, page);
    TDefaultCallerAPI job;
    job.setDataPath(m_data);
    job.InetSetup = setupFor(u"c/[Number]"_s);
    job.InetSetup.BadText = badText;
    job.Caller.Number = u"0201555"_s;
    TRAClient client;
    job.Execute(&client);
    QCOMPARE(m_server.heads().size(), 1);
    QCOMPARE(job.Caller.Name, name);
    QVERIFY(job.Caller.Identified);
    QVERIFY(job.Outcome.OK);
    // The call file holds the name the chain ended with.
    QCOMPARE(job.CallRecord.value(u"MSGSUBJECT").toString(), name);
}

// The test job is found by class name through the registry and run on a real job runner. Unlike
// `ReverseLookup()` on its own, it looks the number up even though the caller already has a name.
// `OnDone` copies the results into locals, which the checks read after the runner reports idle.
void TestReverseLookup::testJobRunsRegistered()
{
    RegisterCallerJobClasses();
    QVERIFY(FindJobClass(u"TInetCallerTestAPI"_s).has_value());
    m_server.setPage("/t/030123", 200, namePage("Erika Musterfrau\">"));
    TAPIAccess runner;
    QString found;
    QString pageText;
    bool ok = false;
    TInetCallerTestAPI job;
    job.InetSetup = setupFor(u"t/[Number]"_s);
    job.Caller.Number = u"030123"_s;
    job.Caller.Name = u"alter Name"_s;
    job.OnDone = TJobDoneEvent(this, [&](TCustomDataObj &done, const QString &) {
        auto &test = dynamic_cast<TInetCallerTestAPI &>(done);
        found = test.Caller.Name;
        pageText = test.Caller.PageText;
        ok = test.Outcome.OK;
    });
    QSignalSpy idle(&runner, &TAPIAccess::idle);
    // The runner gets the job as a prototype together with the class name it is registered under.
    runner.Run(job, TInetCallerTestAPI::staticClassName());
    QVERIFY(idle.wait(30000));
    QCOMPARE(found, u"Erika Musterfrau"_s);
    QVERIFY(pageText.contains(u"Erika Musterfrau"_s));
    QVERIFY(ok);
}

QTEST_GUILESS_MAIN(TestReverseLookup)
#include "tst_reverse_lookup.moc"
