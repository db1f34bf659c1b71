// The web server on a real socket: files, actions, the request rules and hostile peers.

#include "web/http_server.h"
#include "web/http_transport.h"

#include "web_client.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace telquist;
using telquist::test::get;
using telquist::test::WebClient;

namespace {

// Creates any missing parent folders first, so nested paths such as sub/Bild.PNG can be written.
// Returns true only when the file opened and every byte was written; the && stops the write if
// open fails.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Expected bodies for the index and stylesheet requests. The index body also tells file answers
// apart from action answers in actions().
const QByteArray kIndex = "<html>Seite</html>";
const QByteArray kCss = "body{color:red}";

} // namespace

// One server, dispatcher and thread pool are built once in initTestCase and shared by every test
// function. Tests that need other connection limits call restart with them and call it again with
// default limits at the end, so later tests see the defaults.
class TestHttpServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void files_data();
    void files();
    void errorPagesAreExactAndEscaped_data();
    void errorPagesAreExactAndEscaped();
    void actions_data();
    void actions();
    void busyAction();
    void numberAction_data();
    void numberAction();
    void requestLineOfTwoParts();
    void bodyArrivingInPieces();
    void keepAliveServesTwoRequests();
    void oversizedRequestsEndTheConnection_data();
    void oversizedRequestsEndTheConnection();
    void slowSenderIsCutOff();
    void connectionLimitMakesRoomForNewClients();
    void authorizationDictionaryIsCapped();

private:
    // Applies the limits and starts the server again on a port the system chooses.
    void restart(const TConnectionLimits &limits);

    // Holds DocRoot and also secret.txt, which sits outside the document root so the escape rows
    // can try to reach it.
    QTemporaryDir m_dir;
    QString m_root;
    // The server is built on references to the dispatcher and the threads, so it must be destroyed
    // before either of them; cleanupTestCase resets it first.
    std::unique_ptr<THttpServer> m_dispatcher;
    std::unique_ptr<TWebThreads> m_threads;
    std::unique_ptr<TclHttpServer> m_server;
    // m_numbers is filled by the dispatcher's OnNumber callback and read by numberAction; every
    // access holds this lock.
    std::mutex m_numbersLock;
    QStringList m_numbers;
    // The port the system assigned on the last Start; it changes with every restart.
    quint16 m_port = 0;
};

void TestHttpServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.filePath(u"DocRoot"_s);
    QVERIFY(writeFile(m_root + u"/index.html"_s, kIndex));
    QVERIFY(writeFile(m_root + u"/w3.css"_s, kCss));
    QVERIFY(writeFile(m_root + u"/favicon.ico"_s, "ICO"));
    QVERIFY(writeFile(m_root + u"/noext"_s, "RAW"));
    QVERIFY(writeFile(m_root + u"/sub/Bild.PNG"_s, "PNG"));
    // secret.txt lies one level above the root. out.txt links to it, up links to the folder that
    // contains the root, and style.css links to a file inside the root. Only the last of these may
    // be served.
    QVERIFY(writeFile(m_dir.filePath(u"secret.txt"_s), "SECRET"));
    QVERIFY(QFile::link(m_dir.filePath(u"secret.txt"_s), m_root + u"/out.txt"_s));
    QVERIFY(QFile::link(m_dir.path(), m_root + u"/up"_s));
    QVERIFY(QFile::link(m_root + u"/w3.css"_s, m_root + u"/style.css"_s));

    m_dispatcher = std::make_unique<THttpServer>();
    m_dispatcher->setDocumentRoot(m_root);
    m_dispatcher->FileRetryMs = 10;
    // The second API's string is returned as "serverstarted" in every THttpClientTestAPI answer,
    // which actions_data expects.
    m_dispatcher->RegisterAPI<THttpCallAPI>(QString(), 1);
    m_dispatcher->RegisterAPI<THttpClientTestAPI>(u"2024-03-05T14:07:09.250+01:00"_s, 1);
    // Records each number the call action accepts, so numberAction can check both what was
    // accepted and that rejected input records nothing.
    m_dispatcher->OnNumber = [this](const QString &number) {
        std::lock_guard lock(m_numbersLock);
        m_numbers.append(number);
    };
    m_threads = std::make_unique<TWebThreads>(4);
    m_server = std::make_unique<TclHttpServer>(*m_threads, *m_dispatcher);
    // Starts with default limits; the first port is chosen here.
    restart(TConnectionLimits());
}

void TestHttpServer::cleanupTestCase()
{
    // The server goes before the threads because it holds a reference to them.
    m_server.reset();
    m_threads.reset();
}

void TestHttpServer::init()
{
    // Runs before every test function and every data row, so each numberAction row starts with an
    // empty list.
    std::lock_guard lock(m_numbersLock);
    m_numbers.clear();
}

void TestHttpServer::restart(const TConnectionLimits &limits)
{
    // Limits are assigned before Start, so the new listener uses them.
    m_server->Limits = limits;
    // Port 0 makes the system pick a free port, which Port() reports afterwards. A non-empty error
    // string fails the test and shows the message.
    const QString error = m_server->Start(u"127.0.0.1"_s, 0);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_port = m_server->Port();
}

void TestHttpServer::files_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");

    const QByteArray ok = "HTTP/1.1 200 OK";
    // Missing and refused files both expect status 400 with this text, never a 404.
    const QByteArray missing = "HTTP/1.1 400 Seite nicht gefunden";
    QTest::newRow("root") << "/"_ba << ok << "text/html"_ba << kIndex;
    QTest::newRow("index.html upper case") << "/INDEX.HTML"_ba << ok << "text/html"_ba << kIndex;
    // ".htm" in any letter case also resolves to the index page.
    QTest::newRow("index.htm mixed case") << "/Index.Htm"_ba << ok << "text/html"_ba << kIndex;
    // The query and the fragment are cut off before the file is looked up.
    QTest::newRow("w3.css with query") << "/w3.css?x"_ba << ok << "text/css"_ba << kCss;
    QTest::newRow("w3.css with fragment") << "/w3.css#top"_ba << ok << "text/css"_ba << kCss;
    // A symbolic link is served when its target stays inside the root.
    QTest::newRow("link inside the root") << "/style.css"_ba << ok << "text/css"_ba << kCss;
    QTest::newRow("icon") << "/favicon.ico"_ba << ok << "application/ico"_ba
                          << "ICO"_ba;
    QTest::newRow("no extension") << "/noext"_ba << ok << "application/octet-stream"_ba
                                  << "RAW"_ba;
    QTest::newRow("subfolder, extension in capitals") << "/sub/Bild.PNG"_ba << ok << "image/png"_ba
                                                      << "PNG"_ba;
    // Every refused row expects text/html. Their bodies are not compared, because an empty body in
    // a row skips that check.
    QTest::newRow("missing") << "/nichts.html"_ba << missing << "text/html"_ba << QByteArray();
    QTest::newRow("dot-dot out of the root")
        << "/../secret.txt"_ba << missing << "text/html"_ba << QByteArray();
    QTest::newRow("dot-dot through a subfolder")
        << "/sub/../../secret.txt"_ba << missing << "text/html"_ba << QByteArray();
    QTest::newRow("symbolic link to a file outside")
        << "/out.txt"_ba << missing << "text/html"_ba << QByteArray();
    QTest::newRow("symbolic link to a folder outside")
        << "/up/secret.txt"_ba << missing << "text/html"_ba << QByteArray();
    // Only the bare "/" maps to the index page. "/?x" names the root folder itself and is refused.
    QTest::newRow("the root folder itself")
        << "/?x"_ba << missing << "text/html"_ba << QByteArray();
    // The path is not percent-decoded, so the server looks for a folder literally named "%2e%2e"
    // and does not climb out of the root.
    QTest::newRow("percent-encoded dots stay literal")
        << "/%2e%2e/secret.txt"_ba << missing << "text/html"_ba << QByteArray();
}

void TestHttpServer::files()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);

    WebClient client(m_port);
    QVERIFY(client.connected());
    client.send(get(target));
    const QByteArray answer = client.answer();
    QCOMPARE(WebClient::statusLine(answer), status);
    QCOMPARE(WebClient::field(answer, "Content-Type"), type);
    // Every answer, file or error, carries this Server field and no Connection field.
    QCOMPARE(WebClient::field(answer, "Server"), "Korvane HTTP Service"_ba);
    QVERIFY(!answer.contains("Connection:"));
    if (!body.isEmpty())
        QCOMPARE(WebClient::body(answer), body);
    // Checked on every row, so the secret file's contents never show up, not even inside an error
    // page.
    QVERIFY(!answer.contains("SECRET"));
}

void TestHttpServer::errorPagesAreExactAndEscaped_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    // Builds the complete expected answer: the status line, then Content-Length, Server and
    // Content-Type in exactly this order, a blank line, and the body. The test compares the whole
    // answer byte for byte.
    const auto whole = [](const QByteArray &status, const QByteArray &body) -> QByteArray {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nServer: Korvane HTTP Service\r\nContent-Type: text/html\r\n\r\n" + body;
    };
    QTest::newRow("missing page")
        << get("/fehlt.html")
        << whole("400 Seite nicht gefunden",
                 "<FONT color=\"#0080FF\" face=\"Verdana\" size=\"3\"><h1>Korvane Http-Service:"
                 "<br><b>Seite nicht gefunden</h1></b>Name der Seite: <b>/fehlt.html</Font>");
    // The target is echoed inside the page with < and > turned into entities.
    QTest::newRow("script in the target")
        << get("/<script>alert(1)</script>")
        << whole("400 Seite nicht gefunden",
                 "<FONT color=\"#0080FF\" face=\"Verdana\" size=\"3\"><h1>Korvane Http-Service:"
                 "<br><b>Seite nicht gefunden</h1></b>Name der Seite: <b>/&lt;script&gt;alert(1)"
                 "&lt;/script&gt;</Font>");
    // The unknown-service page ends after the heading and has no "Name der Seite" part.
    QTest::newRow("unknown action")
        << get("/JSONACTION.TNothing/?a=1")
        << whole("400 Service TNothing is unknown",
                 "<FONT color=\"#0080FF\" face=\"Verdana\" size=\"3\"><h1>Korvane Http-Service:"
                 "<br><b>Service TNothing is unknown</h1>");
    // The header value carries a bare CR. The status line keeps the markup but shows the CR as
    // '?', so "\rX" becomes "?X". The body escapes the markup and keeps the CR.
    QTest::newRow("markup and a control character in the action")
        << "GET / HTTP/1.1\r\nJSONACTION: <img src=x onerror=alert(1)>\rX\r\n\r\n"_ba
        << whole("400 Service <img src=x onerror=alert(1)>?X is unknown",
                 "<FONT color=\"#0080FF\" face=\"Verdana\" size=\"3\"><h1>Korvane Http-Service:"
                 "<br><b>Service &lt;img src=x onerror=alert(1)&gt;\rX is unknown</h1>");
}

void TestHttpServer::errorPagesAreExactAndEscaped()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    WebClient client(m_port);
    client.send(request);
    QCOMPARE(client.answer(), expected);
}

void TestHttpServer::actions_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");

    // The fixed start of the test API's JSON answer. Its "url" repeats the request target, query
    // included.
    const QByteArray test = "{\"serverstarted\":\"2024-03-05T14:07:09.250+01:00\","
                            "\"servertest\":true,\"url\":\"";
    QTest::newRow("by target") << get("/JSONACTION.THttpClientTestAPI/?a=1") << "HTTP/1.1 200 OK"_ba
                               << test + "/JSONACTION.THttpClientTestAPI/?a=1\"}";
    // The JSONACTION prefix in the target matches in any letter case.
    QTest::newRow("by target, prefix in small letters")
        << get("/jsonaction.THttpClientTestAPI/?a=1") << "HTTP/1.1 200 OK"_ba
        << test + "/jsonaction.THttpClientTestAPI/?a=1\"}";
    QTest::newRow("by header")
        << "GET /irgendwas HTTP/1.1\r\nJSONACTION: THttpClientTestAPI\r\n\r\n"_ba
        << "HTTP/1.1 200 OK"_ba << test + "/irgendwas\"}";
    // The header name must be exactly "JSONACTION". Any other spelling is ignored and the index
    // file is served.
    QTest::newRow("header name in other letters serves a file")
        << "GET / HTTP/1.1\r\njsonaction: THttpClientTestAPI\r\n\r\n"_ba
        << "HTTP/1.1 200 OK"_ba << kIndex;
    // The class name after the prefix must match exactly, letter case included.
    QTest::newRow("class name compared with case")
        << get("/JSONACTION.thttpclienttestapi/?a=1")
        << "HTTP/1.1 400 Service thttpclienttestapi is unknown"_ba << QByteArray();
    // Without a slash before "?", the query stays part of the service name, so the lookup fails.
    QTest::newRow("no slash before the query")
        << get("/JSONACTION.THttpClientTestAPI?a=1")
        << "HTTP/1.1 400 Service THttpClientTestAPI?a=1 is unknown"_ba << QByteArray();
}

void TestHttpServer::actions()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    WebClient client(m_port);
    client.send(request);
    const QByteArray answer = client.answer();
    QCOMPARE(WebClient::statusLine(answer), status);
    if (!body.isEmpty())
        QCOMPARE(WebClient::body(answer), body);
    // A successful action answer has no Content-Type field; file answers always have one.
    if (status.endsWith("200 OK") && body != kIndex)
        QVERIFY(!answer.contains("Content-Type"));
}

void TestHttpServer::busyAction()
{
    // The flag is cleared right after the answer arrives, so the later action tests find the
    // service free again.
    m_dispatcher->setBusy(u"THttpClientTestAPI"_s, true);
    WebClient client(m_port);
    client.send(get("/JSONACTION.THttpClientTestAPI/?a=1"));
    const QByteArray answer = client.answer();
    m_dispatcher->setBusy(u"THttpClientTestAPI"_s, false);
    QCOMPARE(WebClient::statusLine(answer), "HTTP/1.1 400 Service THttpClientTestAPI is busy"_ba);
    QVERIFY(WebClient::body(answer).contains("<b>Service THttpClientTestAPI is busy</h1>"));
}

void TestHttpServer::numberAction_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("number");

    // In the query, %20 is decoded to blanks. Both "nummer" and "n" are accepted as the parameter
    // name.
    QTest::newRow("number with blanks")
        << "/JSONACTION.THttpCallAPI/?nummer=0221%20123%2045"_ba << u"0221 123 45"_s;
    QTest::newRow("international") << "/JSONACTION.THttpCallAPI/?n=+49221123"_ba << u"+49221123"_s;
    // Rows with an empty expected number must be rejected: semicolons, markup, input without a
    // digit, or no parameter at all.
    QTest::newRow("shell characters")
        << "/JSONACTION.THttpCallAPI/?n=0221;rm%20-rf"_ba << QString();
    QTest::newRow("markup") << "/JSONACTION.THttpCallAPI/?n=<b>0221</b>"_ba << QString();
    QTest::newRow("no digit") << "/JSONACTION.THttpCallAPI/?n=---"_ba << QString();
    QTest::newRow("no number at all") << "/JSONACTION.THttpCallAPI/?"_ba << QString();
}

void TestHttpServer::numberAction()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, number);
    WebClient client(m_port);
    client.send(get(target));
    const QByteArray answer = client.answer();
    // The lock is held while m_numbers is read, because the callback writes it under the same
    // lock.
    std::lock_guard lock(m_numbersLock);
    if (number.isEmpty()) {
        QCOMPARE(WebClient::statusLine(answer), "HTTP/1.1 400 Keine gueltige Rufnummer"_ba);
        QVERIFY(m_numbers.isEmpty());
        return;
    }
    QCOMPARE(WebClient::statusLine(answer), "HTTP/1.1 200 OK"_ba);
    // The accepted number is echoed in the JSON together with the request target.
    QCOMPARE(WebClient::body(answer),
             "{\"number\":\"" + number.toUtf8() + "\",\"url\":\"" + target + "\"}");
    QCOMPARE(m_numbers, QStringList{number});
}

void TestHttpServer::requestLineOfTwoParts()
{
    WebClient client(m_port);
    // A request line without a protocol version gets a plain-text Bad Request, and the server then
    // closes the connection.
    client.send("GET /index.html\r\n\r\n");
    const QByteArray answer = client.answer();
    QCOMPARE(WebClient::statusLine(answer), "HTTP/1.1 400 Bad Request"_ba);
    QCOMPARE(WebClient::body(answer), "Bad Request"_ba);
    QVERIFY(client.closedWithin(2000));
}

void TestHttpServer::bodyArrivingInPieces()
{
    WebClient client(m_port);
    // The header announces a 12-byte body, so the answer may only come once 12 body bytes have
    // arrived.
    client.send("POST /JSONACTION.THttpClientTestAPI/?x HTTP/1.1\r\nContent-Length: 12\r\n\r\n");
    client.send("{\"a\":");
    QVERIFY2(client.answer(300).isEmpty(), "answered before the body was whole");
    // After this piece 7 bytes have arrived, still short of the announced 12, so there must again
    // be no answer.
    client.send("1,");
    QVERIFY(client.answer(300).isEmpty());
    client.send("\"b\":2}");
    QCOMPARE(WebClient::statusLine(client.answer()), "HTTP/1.1 200 OK"_ba);
}

void TestHttpServer::keepAliveServesTwoRequests()
{
    WebClient client(m_port);
    // Both requests travel on the same connection, so it must stay open after the first answer.
    client.send(get("/w3.css"));
    QCOMPARE(WebClient::body(client.answer()), kCss);
    client.send(get("/"));
    QCOMPARE(WebClient::body(client.answer()), kIndex);
    // Two requests in one piece, the first with a body, separated by bare line feeds.
    client.send("POST /w3.css HTTP/1.1\nContent-Length: 3\n\nabcGET / HTTP/1.1\n\n");
    QCOMPARE(WebClient::body(client.answer()), kCss);
    QCOMPARE(WebClient::body(client.answer()), kIndex);
    // The connection must still be open after the pipelined pair.
    QVERIFY(!client.closedWithin(200));
}

void TestHttpServer::oversizedRequestsEndTheConnection_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("header over 64 KiB")
        << "GET / HTTP/1.1\r\nX-Fill: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n";
    // No blank line ever arrives, so the header limit is reached while the server is still looking
    // for the header's end.
    QTest::newRow("header without end") << "GET / HTTP/1.1\r\n" + QByteArray(70 * 1024, 'a');
    // 1048577 is 1 MiB plus one byte. It is refused from the announced length alone, before any
    // body is sent.
    QTest::newRow("body over 1 MiB announced")
        << "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"_ba;
    QTest::newRow("length not a number") << "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"_ba;
    QTest::newRow("length overflowing")
        << "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"_ba;
}

// Each oversized or malformed request gets 400 Bad Request, and then the server closes the
// connection.
void TestHttpServer::oversizedRequestsEndTheConnection()
{
    QFETCH(QByteArray, request);
    WebClient client(m_port);
    client.send(request);
    QCOMPARE(WebClient::statusLine(client.answer()), "HTTP/1.1 400 Bad Request"_ba);
    QVERIFY(client.closedWithin(2000));
}

void TestHttpServer::slowSenderIsCutOff()
{
    TConnectionLimits limits;
    // HeaderMs is the time allowed to complete a header and IdleMs the time a connection may stay
    // silent, both in milliseconds.
    limits.HeaderMs = 400;
    limits.IdleMs = 600;
    restart(limits);
    WebClient trickle(m_port);
    WebClient silent(m_port);
    trickle.send("GET / HT");
    // 200 ms is still within the 400 ms header time, so the partial request line is kept for now.
    QVERIFY(!trickle.closedWithin(200));
    // One more byte does not complete the header, so the connection is still closed under the
    // header limit.
    trickle.send("T");
    QVERIFY(trickle.closedWithin(2000));
    // This client never sends anything, and it is closed as well.
    QVERIFY(silent.closedWithin(2000));
    // A short body keeps the request waiting only for the request's time.
    WebClient shortBody(m_port);
    shortBody.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    // Only 3 of the 10 announced body bytes arrive, and the connection is closed, not kept
    // waiting.
    QVERIFY(shortBody.closedWithin(3000));
    // Restores the default limits for the test functions that follow.
    restart(TConnectionLimits());
}

void TestHttpServer::connectionLimitMakesRoomForNewClients()
{
    TConnectionLimits limits;
    // With room for 4 connections, the 6 slow clients below are more than the server will keep.
    limits.MaxConnections = 4;
    restart(limits);
    std::vector<std::unique_ptr<WebClient>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(std::make_unique<WebClient>(m_port));
        // Each slow client leaves its header unfinished. The 20 ms pause between them gives each
        // client a clear place in the order of arrival.
        slow.back()->send("GET / HTTP/1.1\r\nX-Slow: ");
        QTest::qWait(20);
    }
    // The server must trim to at most 4 open connections, not simply refuse new ones.
    QTRY_VERIFY(m_server->Connections() <= 4);
    WebClient normal(m_port);
    normal.send(get("/"));
    // A new client is still served while the slow ones hold the connections.
    QCOMPARE(WebClient::body(normal.answer()), kIndex);
    // The oldest slow client is the one that gets dropped to make room.
    QVERIFY(slow.front()->closedWithin(2000));
    restart(TConnectionLimits());
}

void TestHttpServer::authorizationDictionaryIsCapped()
{
    TClientDic dictionary;
    // kMaxItems plus 50 distinct keys are added, yet Count must stay at kMaxItems.
    for (int i = 0; i < TClientDic::kMaxItems + 50; ++i)
        dictionary.Item("Basic " + QByteArray::number(i));
    QCOMPARE(dictionary.Count(), TClientDic::kMaxItems);
    // The key is split at \b characters, and only the first four parts are kept: "e" is dropped.
    // Value keeps the whole key unchanged.
    const TAuthorizationItem item = dictionary.Item("a\bb\bc\bd\be");
    QCOMPARE(item.Parts, (QList<QByteArray>{"a", "b", "c", "d"}));
    QCOMPARE(item.Value, "a\bb\bc\bd\be"_ba);
}

// The test runs with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_http_server.moc"
