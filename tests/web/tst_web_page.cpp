// The phone's page: its texts, its escaping, the files the page job writes, the queue and the
// push channel.

#include "base/date_time.h"
#include "settings/data_folder.h"
#include "web/http_transport.h"
#include "web/web_api.h"
#include "web/web_queue.h"
#include "web/web_service.h"

#include "settings/settings_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace telquist;
using namespace telquist::test;

namespace {

// Builds one call line as the page job reads it: number, information, date and own number,
// separated by QChar(8). The date is toDateTimeNumber written with 10 decimals and a comma as the
// decimal separator.
QString callLine(const QString &number, const QString &info, const QDateTime &when,
                 const QString &own)
{
    QString date = QString::number(toDateTimeNumber(when), 'f', 10);
    date.replace(u'.', u',');
    return number + QChar(8) + info + QChar(8) + date + QChar(8) + own;
}

// The template has three sections: the current item, an item header, and one item per call. Each
// section is enclosed by its Begin/End markers, and the fields use the placeholder names as they
// stand, [Adress] included.
const QString kTemplate = u"<p>[BeginCurrentItem]<a href=\"tel:[Number]\">[Number]</a>"
                          u"<i>[Adress]</i>[EndCurrentItem]"
                          u"[BeginItemHeader]<h4>[Adress]</h4>[EndItemHeader]"
                          u"[BeginItem]<a href=\"tel:[Number]\">[Number]</a><h4>[Adress]</h4>"
                          u"[EndItem]</p>"_s;

} // namespace

class TestWebPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void dateWords_data();
    void dateWords();
    void emptyPage();
    void currentItem_data();
    void currentItem();
    void callItems();
    void hostileTextsStayText_data();
    void hostileTextsStayText();
    void csvRows_data();
    void csvRows();
    void missingMarkersLeaveTheSection();

    void pageJobWritesTheDocumentRoot();
    void templateFollowsTheVersion();
    void queueRunsJobsOneAfterAnother();
    void pushReachesClientsWhileOneStalls();
    void serviceStartsRestartsAndStops();

private:
    // Keeps the settings in a sandbox for the whole test; blocked/ for
    // pageJobWritesTheDocumentRoot is also created inside it.
    SettingsSandbox m_sandbox;
    // The folder every page job writes under; the page itself goes to DocRoot/ inside it.
    QString m_data;
};

void TestWebPage::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    m_data = DataFolder();
}

void TestWebPage::dateWords_data()
{
    QTest::addColumn<int>("daysBack");
    QTest::addColumn<QString>("expected");
    const QDate today(2024, 3, 8);
    // The rows for 0 to 3 days back use words followed by "um". The two-day row places its blanks
    // differently from the others.
    QTest::newRow("today") << 0
                           << u" <font color=\"#666633\">Heute </font></b></b>um <b> <font "
                              u"color=\"red\">9:05</font>"_s;
    QTest::newRow("yesterday") << 1
                               << u" <font color=\"#666633\">Gestern </font></b></b>um <b> "
                                  u"<font color=\"red\">9:05</font>"_s;
    QTest::newRow("two days") << 2
                              << u" <font color=\"#666633\">Vorgestern</font></b></b> um <b> "
                                 u"<font color=\"red\">9:05</font>"_s;
    QTest::newRow("three days") << 3
                                << u" <font color=\"#666633\">Vor 3 Tagen</font></b></b> um "
                                   u"<b> <font color=\"red\">9:05</font>"_s;
    // Four days back, and any future date, fall back to dd.MM.yyyy with no "um".
    QTest::newRow("four days") << 4
                               << u" <font color=\"#666633\">04.03.2024</font></b> <font "
                                  u"color=\"red\">9:05</font>"_s;
    QTest::newRow("tomorrow") << -1
                              << u" <font color=\"#666633\">09.03.2024</font></b> <font "
                                 u"color=\"red\">9:05</font>"_s;
}

void TestWebPage::dateWords()
{
    QFETCH(int, daysBack);
    QFETCH(QString, expected);
    const QDate today(2024, 3, 8);
    // Seconds are dropped and the hour has no leading zero, so 9:05:30 is shown as 9:05.
    const QDateTime when(today.addDays(-daysBack), QTime(9, 5, 30));
    QCOMPARE(DateWords(toDateTimeNumber(when), today), expected);
    // A date number of 0 produces an empty string.
    QCOMPARE(DateWords(0, today), QString());
}

void TestWebPage::emptyPage()
{
    QFile resource(u":/web/template.html"_s);
    RegisterWebJobClasses();
    // A template without markers comes back unchanged.
    const TWebPage page = RenderPage(u"x"_s, {}, {}, {}, QDateTime::currentDateTime());
    QCOMPARE(page.Html, u"x"_s);
    // The real template: only heading, reload button and footer remain.
    TWebAPI job;
    job.setDataPath(m_data);
    job.Execute(nullptr);
    QVERIFY2(job.Outcome.OK, qPrintable(job.Outcome.ResultText));
    const QString html = QString::fromUtf8(readBytes(m_data + u"DocRoot/index.html"_s));
    QVERIFY(html.startsWith(u"<!-- templateversion 2 -->"_s));
    QVERIFY(html.contains(u" Anrufe</h2>"_s));
    QVERIFY(html.contains(u">Neu laden</a>"_s));
    QVERIFY(html.contains(u"<h5>Dorvalis</h5>"_s));
    // With no number and no calls, the real template produces no tel: links and leaves no [marker]
    // behind.
    QVERIFY(!html.contains(u"tel:"_s));
    QVERIFY(!html.contains(u"["_s));
    // Without calls no CSV file is written.
    QVERIFY(!QFile::exists(m_data + u"DocRoot/index.csv"_s));
}

void TestWebPage::currentItem_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("information");
    QTest::addColumn<QString>("expected");
    // A number with no digits gets an empty tel: link but is still shown as text, and markup in
    // the information is kept.
    QTest::newRow("welcome") << u"Willkommen"_s << u"TAPI <b>Dorvalis</b>"_s
                             << u"<p><a href=\"tel:\">Willkommen</a><i><b>Zuletzt eingegeben:</b> "
                                u"<br>TAPI <b>Dorvalis</b></i></p>"_s;
    // Blanks are removed from the tel: target, so "0221 12345" becomes tel:022112345. The CRLF in
    // the information becomes a single blank.
    QTest::newRow("two lines of information")
        << u"0221 12345"_s << u"Erste Zeile\r\nZweite Zeile"_s
        << u"<p><a href=\"tel:022112345\">0221 12345</a><i><b>Zuletzt eingegeben:</b> <br>"
           u"Erste Zeile Zweite Zeile</i></p>"_s;
    QTest::newRow("no information")
        << u"0221"_s << QString()
        << u"<p><a href=\"tel:0221\">0221</a><i><b>Zuletzt "
           u"eingegeben:</b> <br>Keine weiteren Informationen</i></p>"_s;
    // Without a number the current item section disappears completely. With no call lines the
    // header and item sections disappear too, leaving "<p></p>".
    QTest::newRow("no number") << QString() << u"egal"_s << u"<p></p>"_s;
}

void TestWebPage::currentItem()
{
    QFETCH(QString, number);
    QFETCH(QString, information);
    QFETCH(QString, expected);
    QCOMPARE(RenderPage(kTemplate, number, information, {}, QDateTime::currentDateTime()).Html,
             expected);
}

void TestWebPage::callItems()
{
    // At 18:00 on 2024-03-08, the first call falls on the same day (Heute) and the second on the
    // day before (Gestern).
    const QDateTime now(QDate(2024, 3, 8), QTime(18, 0));
    const QString lines =
        callLine(u"0221 987"_s, u"Anruf von Erika Muster<br>Köln"_s,
                 QDateTime(QDate(2024, 3, 8), QTime(9, 5)), u"4711"_s) +
        u"\r\n"_s +
        callLine(u"030 1"_s, QString(), QDateTime(QDate(2024, 3, 7), QTime(14, 7)), u"4712"_s);
    const TWebPage page = RenderPage(kTemplate, {}, {}, lines, now);
    // The header section appears once, before the items. The "Anruf von " prefix is dropped and
    // <br> becomes a blank. A missing information gets the placeholder text, the own number
    // follows "an", and every item ends with CRLF.
    QCOMPARE(page.Html,
             u"<p><h4>Letzte Anrufe:</h4>"
             u"<a href=\"tel:0221987\">0221 987</a><h4><img src=\"clock.png\"/> <font "
             u"color=\"#666633\">Heute </font></b></b>um <b> <font color=\"red\">9:05</font>  "
             u"Erika Muster Köln </b>an 4711</h4>\r\n"
             u"<a href=\"tel:0301\">030 1</a><h4><img src=\"clock.png\"/> <font "
             u"color=\"#666633\">Gestern </font></b></b>um <b> <font color=\"red\">14:07</font> "
             u"Keine weiteren Informationen </b>an 4712</h4>\r\n</p>"_s);
    // One CSV row per call, each ending with CRLF.
    QCOMPARE(page.Csv.count(u"\r\n"_s), 2);
}

void TestWebPage::hostileTextsStayText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Allowed formatting tags survive, and an unquoted attribute value gets quotes: size=2 becomes
    // size="2".
    QTest::newRow("own phone book formatting stays")
        << u"<b>Praxis</b> <i>Dr.</i> <u>S</u><br><font color=\"red\" size=2>x</font>"_s
        << u"<b>Praxis</b> <i>Dr.</i> <u>S</u><br><font color=\"red\" size=\"2\">x</font>"_s;
    QTest::newRow("script") << u"<script>alert(1)</script>"_s
                            << u"&lt;script&gt;alert(1)&lt;/script&gt;"_s;
    // Event attributes are removed even from allowed tags.
    QTest::newRow("event attribute on an allowed tag")
        << u"<b onmouseover=alert(1)>x</b>"_s << u"<b>x</b>"_s;
    // On font, only color is kept; style and face are removed.
    QTest::newRow("style and script in font attributes")
        << u"<font color=\"red\" style=\"x\" face=\"a;b:url(javascript:1)\">x</font>"_s
        << u"<font color=\"red\">x</font>"_s;
    // Links, iframes and unclosed tags are not allowed, so they are turned into escaped text.
    QTest::newRow("javascript link")
        << u"<a href=\"javascript:alert(1)\">x</a>"_s
        << u"&lt;a href=&quot;javascript:alert(1)&quot;&gt;x&lt;/a&gt;"_s;
    QTest::newRow("iframe") << u"<iframe src=//x>"_s << u"&lt;iframe src=//x&gt;"_s;
    QTest::newRow("unclosed tag") << u"a <b x"_s << u"a &lt;b x"_s;
    // Existing entities are kept; only a bare & is escaped.
    QTest::newRow("entities kept, lone ampersand escaped")
        << u"M&amp;M &auml; & Co"_s << u"M&amp;M &auml; &amp; Co"_s;
}

void TestWebPage::hostileTextsStayText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(SafeMarkup(text), expected);
    // Through the whole page: as information, as a call's name and as numbers.
    const QString lines = callLine(text, text, QDateTime::currentDateTime(), text);
    const QString html =
        RenderPage(kTemplate, text, text, lines, QDateTime::currentDateTime()).Html;
    // No tag of the page's own that came from the text: no script, frame or foreign link, no
    // event or style attribute.
    static const QRegularExpression badTag(
        u"<(script|iframe|a\\s+href=\"javascript|[a-z]+[^<>]*\\s(on[a-z]+|style)\\s*=)"_s,
        QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!badTag.match(html).hasMatch(), qPrintable(html));
    static const QRegularExpression tel(u"tel:([^\"]*)\""_s);
    auto links = tel.globalMatch(html);
    while (links.hasNext()) {
        const QString dialed = links.next().captured(1);
        // What may remain in a tel: link is only digits, +, * and %23.
        static const QRegularExpression dialable(u"^(\\+|\\*|%23|[0-9])*$"_s);
        QVERIFY2(dialable.match(dialed).hasMatch(), qPrintable(dialed));
    }
}

void TestWebPage::csvRows_data()
{
    QTest::addColumn<QString>("information");
    QTest::addColumn<QString>("expected");
    // Every field is quoted and each row ends with CRLF. The timestamp is written in ISO form with
    // milliseconds and a Z.
    QTest::newRow("the example call")
        << u"Erika"_s << u"\"2024-03-05T14:07:09.250Z\",\"0221\",\"Erika\",\"4711\"\r\n"_s;
    // Quotes inside a field are doubled, and the comma inside the quoted field stays in place.
    QTest::newRow("quotes doubled") << u"Firma \"Nord\", Köln"_s
                                    << u"\"2024-03-05T14:07:09.250Z\",\"0221\",\"Firma "
                                       u"\"\"Nord\"\", Köln\",\"4711\"\r\n"_s;
}

void TestWebPage::csvRows()
{
    QFETCH(QString, information);
    QFETCH(QString, expected);
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9, 250));
    const TWebCall call = DecodeCallLine(callLine(u"0221"_s, information, when, u"4711"_s));
    QCOMPARE(CsvRow(call), expected);
}

void TestWebPage::missingMarkersLeaveTheSection()
{
    // The end marker is misspelled, so the item section is never closed. The template then comes
    // back unchanged, [Number] included.
    const QString broken = u"[BeginItem]<a>[Number]</a>[EndItm]"_s;
    const QString lines = callLine(u"0221"_s, u"x"_s, QDateTime::currentDateTime(), u"1"_s);
    QCOMPARE(RenderPage(broken, {}, {}, lines, QDateTime::currentDateTime()).Html, broken);
}

void TestWebPage::pageJobWritesTheDocumentRoot()
{
    TFastWebAPI job;
    job.setDataPath(m_data);
    job.Number = u"0221 555"_s;
    job.PresetInformation = u"Praxis <b>Sommer</b>"_s;
    job.CallLines =
        callLine(u"0221 555"_s, u"Anruf von \"Nord\""_s, QDateTime::currentDateTime(), u"4711"_s);
    job.Execute(nullptr);
    QVERIFY2(job.Outcome.OK, qPrintable(job.Outcome.ResultText));
    const QString root = m_data + u"DocRoot/"_s;
    const QString html = QString::fromUtf8(readBytes(root + u"index.html"_s));
    QVERIFY(html.contains(u"<b>Zuletzt eingegeben:</b> <br>Praxis <b>Sommer</b>"_s));
    QVERIFY(html.contains(u"Letzte Anrufe:"_s));
    // The quotes in the call's information are doubled in the CSV.
    QVERIFY(readBytes(root + u"index.csv"_s).contains("\"\"Nord\"\""));
    QVERIFY(readBytes(root + u"w3.css"_s).startsWith("/* W3.CSS 4.10"));
    // w3.css is an exact copy of the resource.
    QCOMPARE(readBytes(root + u"w3.css"_s), readBytes(u":/web/w3.css"_s));
    for (const QString &file :
         {u"phone.png"_s, u"dude3.png"_s, u"clock.png"_s, u"favicon.ico"_s, u"Version.txt"_s})
        QVERIFY2(QFile::exists(root + file), qPrintable(file));
    // The template is used to build the page but is not copied into DocRoot.
    QVERIFY(!QFile::exists(root + u"template.html"_s));
    // A copy of the page, byte for byte the same, is also written to number.htm in the temp
    // folder.
    QCOMPARE(readBytes(TempFolder() + u"number.htm"_s), html.toUtf8());

    // A document root that cannot be written fails the job and keeps the page.
    const QString blocked = m_sandbox.path(u"blocked/"_s);
    QDir().mkpath(blocked);
    // A plain file named DocRoot blocks the folder from being created.
    writeBytes(blocked + u"DocRoot"_s, "a file where the folder belongs");
    TWebAPI failing;
    failing.setDataPath(blocked);
    failing.Execute(nullptr);
    QVERIFY(!failing.Outcome.OK);
    // The failure report names DocRoot.
    QVERIFY(failing.Outcome.ResultJSON.contains(u"DocRoot"_s));
}

void TestWebPage::templateFollowsTheVersion()
{
    // The first run writes the template and its Version.txt into this folder.
    const QString folder = m_data + u"web.template/"_s;
    TWebAPI job;
    job.setDataPath(m_data);
    job.Execute(nullptr);
    QVERIFY(job.Outcome.OK);
    // The user's own template stays while the version is the same ...
    QVERIFY(writeBytes(folder + u"template.html"_s, "<p>eigen</p>"));
    job.Execute(nullptr);
    QCOMPARE(readBytes(m_data + u"DocRoot/index.html"_s), "<p>eigen</p>"_ba);
    // ... and is replaced from the program when the version changes.
    QVERIFY(writeBytes(folder + u"Version.txt"_s, "0.0.0-alt"));
    job.Execute(nullptr);
    // The run writes the program's template version back into Version.txt.
    QCOMPARE(readBytes(folder + u"Version.txt"_s), WebTemplateVersion().toUtf8());
    QVERIFY(readBytes(m_data + u"DocRoot/index.html"_s).startsWith("<!-- templateversion 2 -->"));
}

void TestWebPage::queueRunsJobsOneAfterAnother()
{
    TWebQueue queue;
    QSignalSpy done(&queue, &TWebQueue::jobDone);
    QSignalSpy idle(&queue, &TWebQueue::idle);
    for (const QString &number : {u"1"_s, u"2"_s, u"3"_s}) {
        auto job = std::make_unique<TWebAPI>();
        job->setDataPath(m_data);
        job->Number = u"0221 "_s + number;
        queue.Add(std::move(job));
    }
    // Busy is already true right after Add, before StartNext has run anything.
    QVERIFY(queue.Busy());
    queue.StartNext();
    // StartNext takes the first job, so the other two are waiting.
    QCOMPARE(queue.Waiting(), 2);
    QTRY_COMPARE(done.size(), 3);
    QTRY_VERIFY(!queue.Busy());
    QVERIFY(!idle.isEmpty());
    // The second argument of every jobDone signal must be true, meaning every job succeeded.
    for (const auto &call : done)
        QVERIFY(call.at(1).toBool());
    // The last job wrote the page.
    QVERIFY(readBytes(m_data + u"DocRoot/index.html"_s).contains("0221 3"));
}

void TestWebPage::pushReachesClientsWhileOneStalls()
{
    TWebThreads threads(2);
    TPushHttpServer push(threads);
    // The limit on bytes queued for one client; a client that never reads exceeds it and is
    // dropped.
    push.MaxQueued = 64 * 1024;
    QCOMPARE(push.Start(u"127.0.0.1"_s, 0), QString());

    QTcpSocket first, second;
    for (QTcpSocket *socket : {&first, &second}) {
        socket->connectToHost(u"127.0.0.1"_s, push.Port());
        QVERIFY(socket->waitForConnected(5000));
    }
    // The stalled client has a tiny receive window and never reads.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(stalled >= 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(push.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(stalled, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // All three connections must be counted, the raw stalled socket included.
    QTRY_COMPARE(push.Clients(), 3);
    // What clients send is read and thrown away.
    first.write(QByteArray(100000, 'x'));

    // Pushes in rounds the reading clients keep up with, until the stalled client's buffers
    // are full and it is dropped; then one more line.
    const QByteArray filler = QByteArray(8 * 1024, 'f') + "\r\n";
    const QByteArray line = "{\"MSGFROM\":\"0221\",\"ContentsType\":\"tapi\"}\r\n";
    QByteArray firstGot, secondGot;
    qsizetype sent = 0;
    // Each round pushes 6 × 8194 = 49164 bytes. The loop ends as soon as the stalled client has
    // been dropped, or after 2000 rounds.
    for (int round = 0; round < 2000 && push.Clients() == 3; ++round) {
        for (int i = 0; i < 6; ++i)
            push.Push(filler);
        sent += 6 * filler.size();
        QElapsedTimer clock;
        clock.start();
        // Both reading clients must receive everything pushed so far before the next round starts,
        // with at most 10 s per round.
        while ((firstGot.size() < sent || secondGot.size() < sent) && clock.elapsed() < 10000) {
            if (firstGot.size() < sent && first.waitForReadyRead(10))
                firstGot += first.readAll();
            if (secondGot.size() < sent && second.waitForReadyRead(10))
                secondGot += second.readAll();
        }
        QCOMPARE(firstGot.size(), sent);
        QCOMPARE(secondGot.size(), sent);
    }
    // Only the two reading clients remain.
    QTRY_COMPARE(push.Clients(), 2);
    push.Push(line);
    // Each retry appends whatever has arrived since, so bytes received between retries are not
    // lost.
    QTRY_VERIFY_WITH_TIMEOUT((firstGot += first.readAll()).endsWith(line), 10000);
    QTRY_VERIFY_WITH_TIMEOUT((secondGot += second.readAll()).endsWith(line), 10000);
    QCOMPARE(firstGot.size(), sent + line.size());
    // Both clients received exactly the same bytes in the same order.
    QCOMPARE(secondGot, firstGot);
    QTRY_COMPARE(push.Clients(), 2);
    ::close(stalled);
    push.Stop();
    // Stop closes the connections of the remaining clients.
    QVERIFY(first.waitForDisconnected(5000));
}

void TestWebPage::serviceStartsRestartsAndStops()
{
    TWebService service(m_data);
    service.setListenAddress(u"127.0.0.1"_s);
    // A free pair of ports: ask the system for one and use it and the next.
    quint16 port = 0;
    // Up to 20 attempts. Each one asks the system for a free port, then frees it again for the
    // service.
    for (int attempt = 0; attempt < 20 && !service.Running(); ++attempt) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
        // Ports 65534 and 65535 are skipped, because the push server needs the next port as well.
        if (port < 65534)
            service.StartWebService(true, port);
        // A PushPort of 0 means the push server did not start; the service is stopped and another
        // port is tried.
        if (!service.PushPort())
            service.Stop();
    }
    QVERIFY(service.Running());
    QCOMPARE(service.Port(), int(port));
    QCOMPARE(service.PushPort(), int(port) + 1);

    const QString address =
        service.StartAndRender(true, port, u"Willkommen"_s, u"<b>Telquist</b>"_s);
    // The returned address ends with the web port.
    QVERIFY(address.endsWith(u":"_s + QString::number(port)));
    QTcpSocket client;
    client.connectToHost(u"127.0.0.1"_s, port);
    QVERIFY(client.waitForConnected(5000));
    client.write("GET / HTTP/1.1\r\n\r\n");
    QByteArray page;
    // Appends on every retry until the rendered page with the welcome text has arrived.
    QTRY_VERIFY((page += client.readAll()).contains("Willkommen"));

    QSignalSpy numbers(&service, &TWebService::numberRequested);
    QTcpSocket caller;
    caller.connectToHost(u"127.0.0.1"_s, port);
    QVERIFY(caller.waitForConnected(5000));
    caller.write("GET /JSONACTION.THttpCallAPI/?n=0221%20555 HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(numbers.size(), 1);
    // The signal carries the decoded number, with %20 turned into a blank.
    QCOMPARE(numbers.at(0).at(0).toString(), u"0221 555"_s);

    // Passing false stops the service, and afterwards nothing listens on the port.
    service.StartWebService(false, port);
    QVERIFY(!service.Running());
    QTcpSocket refused;
    refused.connectToHost(u"127.0.0.1"_s, port);
    QVERIFY(!refused.waitForConnected(1000));
}

QTEST_GUILESS_MAIN(TestWebPage)
#include "tst_web_page.moc"
