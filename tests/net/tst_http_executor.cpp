/*
 * Integration tests for the HTTP layer: TRAClient and TIPCDataModule::Execute send real requests
 * to a Python test server started once for the whole run, which listens on a plain and a TLS port.
 * The server's /echo endpoint answers with the method, header list and base64 body it received as
 * JSON, which Echo decodes so tests compare what was actually sent. Cases cover default Accept and
 * Content-Type, header text handling, allowed methods and whether each sends its body, Digest
 * versus refused Basic authentication, and certificate checking. Status and redirect handling,
 * SOAP faults, downloads into memory or a file, transport failures and every connection type are
 * covered too.
 */
#include "net/ipc_data_module.h"
#include "net/json_path.h"
#include "net/ra_client.h"
#include "net/xml_to_json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

using namespace telquist;
using namespace Qt::Literals::StringLiterals;

namespace {

// Both are passed to the server on its command line; the password's non-ASCII letter and "!" make
// the Digest rows cover such characters.
const QString kUser = u"admin"_s;
const QString kPassword = u"g3h\u00e4im!"_s;

/// The body the test server sends for "/bytes".
QByteArray allByteValues()
{
    // 256 bytes holding every value 0 to 255, repeated 400 times, gives 102400 bytes.
    QByteArray block(256, '\0');
    for (int i = 0; i < 256; ++i)
        block[i] = char(i);
    return block.repeated(400);
}

/// The request the "/echo" endpoint saw.
struct Echo
{
    QString method;
    QList<std::pair<QString, QString>> headers;
    QByteArray body;

    // The server lists each header as a [name, value] array and sends the body in base64; input
    // that is not a JSON object yields an empty Echo.
    static Echo from(const QByteArray &json)
    {
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        Echo echo;
        echo.method = object.value(u"method").toString();
        for (const QJsonValue header : object.value(u"headers").toArray())
            echo.headers.append({header[0].toString(), header[1].toString()});
        echo.body = QByteArray::fromBase64(object.value(u"body").toString().toLatin1());
        return echo;
    }

    // Collects every value whose name matches case-insensitively, in the order sent, so a repeated
    // header gives several entries and an absent one an empty list.
    QStringList values(const QString &name) const
    {
        QStringList found;
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                found.append(value);
        }
        return found;
    }
};

} // namespace

class TestHttpExecutor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void acceptAndContentType_data();
    void acceptAndContentType();
    void headerLines();
    void headerTextEdges();
    void methodsAndBodies_data();
    void methodsAndBodies();
    void unknownMethodSendsNothing_data();
    void unknownMethodSendsNothing();
    void authentication_data();
    void authentication();
    void tls_data();
    void tls();
    void errorStatus_data();
    void errorStatus();
    void soapFault();
    void download_data();
    void download();
    void transportFailure_data();
    void transportFailure();
    void everyConnectionType_data();
    void everyConnectionType();

private:
    QString url(const QString &path) const;
    QString tlsUrl(const QString &path) const;

    // The Python test server process, alive from initTestCase to cleanupTestCase.
    QProcess m_server;
    int m_plainPort = 0;
    int m_tlsPort = 0;
};

void TestHttpExecutor::initTestCase()
{
    // The variable points at the source tree so the server script can be found.
    const QString sourceDir = qEnvironmentVariable("TELQUIST_SOURCE_DIR");
    QVERIFY2(!sourceDir.isEmpty(), "TELQUIST_SOURCE_DIR is not set (run through ctest)");
    // The server's stderr is forwarded to the test's own, keeping its stdout free for the port
    // line.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(u"python3"_s,
                   {sourceDir + u"/tests/net/http_test_server.py"_s, kUser, kPassword});
    QVERIFY2(m_server.waitForStarted(10000), qPrintable(m_server.errorString()));
    // Data may arrive in pieces, so the loop waits until a whole line can be read.
    while (!m_server.canReadLine()) {
        QVERIFY2(m_server.waitForReadyRead(30000), "the test server did not report its ports");
    }
    // The first line must be "PORTS", the plain port and the TLS port, separated by spaces.
    const QList<QByteArray> words = m_server.readLine().trimmed().split(' ');
    QCOMPARE(words.size(), 3);
    QCOMPARE(words.at(0), QByteArray("PORTS"));
    m_plainPort = words.at(1).toInt();
    m_tlsPort = words.at(2).toInt();
    QVERIFY(m_plainPort > 0 && m_tlsPort > 0);
}

void TestHttpExecutor::cleanupTestCase()
{
    // Closing the server's stdin leaves it no more input; if it has not exited within ten seconds
    // it is killed, and the last wait collects it.
    m_server.closeWriteChannel();
    if (!m_server.waitForFinished(10000))
        m_server.kill();
    m_server.waitForFinished();
}

QString TestHttpExecutor::url(const QString &path) const
{
    return u"http://127.0.0.1:"_s + QString::number(m_plainPort) + path;
}

QString TestHttpExecutor::tlsUrl(const QString &path) const
{
    return u"https://127.0.0.1:"_s + QString::number(m_tlsPort) + path;
}

void TestHttpExecutor::acceptAndContentType_data()
{
    QTest::addColumn<QString>("accept");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("sentAccept");
    QTest::addColumn<QString>("sentContentType");

    const QString json = u"application/json"_s;
    // Empty values make the client send application/json for both headers; a given value is sent
    // unchanged, and giving only Accept leaves Content-Type at the default.
    QTest::newRow("both empty") << QString() << QString() << json << json;
    QTest::newRow("both given") << u"*/*"_s << u"text/xml;charset=\"utf-8\""_s << u"*/*"_s
                                << u"text/xml;charset=\"utf-8\""_s;
    QTest::newRow("accept only") << u"text/html"_s << QString() << u"text/html"_s << json;
}

void TestHttpExecutor::acceptAndContentType()
{
    QFETCH(QString, accept);
    QFETCH(QString, contentType);
    QFETCH(QString, sentAccept);
    QFETCH(QString, sentContentType);

    TRAClient client;
    client.request().setText(msgkey::Url, url(u"/echo"_s));
    client.request().setText(msgkey::Accept, accept);
    client.request().setText(msgkey::ContentType, contentType);
    client.Send(u"post"_s, "{}");
    QCOMPARE(client.Status(), 200);
    const Echo echo = Echo::from(client.ResponseData());
    // Each header must arrive exactly once, so a default is never sent next to a given value.
    QCOMPARE(echo.values(u"Accept"_s), QStringList{sentAccept});
    QCOMPARE(echo.values(u"Content-Type"_s), QStringList{sentContentType});
}

void TestHttpExecutor::headerLines()
{
    TRAClient client;
    client.request().setText(msgkey::Url, url(u"/echo"_s));
    // AddHeader adds a header line per call: a repeated name is sent twice in call order, and a
    // value containing "=" arrives whole.
    client.AddHeader(u"SOAPAction"_s, u"urn:dslforum-org:service:DeviceInfo:1#GetInfo"_s);
    client.AddHeader(u"X-Twice"_s, u"one"_s);
    client.AddHeader(u"X-Twice"_s, u"two"_s);
    client.AddHeader(u"X-Equals"_s, u"a=b"_s);
    client.Send(u"post"_s, "<s:Envelope/>");
    QCOMPARE(client.Status(), 200);
    const Echo echo = Echo::from(client.ResponseData());
    QCOMPARE(echo.values(u"SOAPAction"_s),
             QStringList{u"urn:dslforum-org:service:DeviceInfo:1#GetInfo"_s});
    QCOMPARE(echo.values(u"X-Twice"_s), (QStringList{u"one"_s, u"two"_s}));
    QCOMPARE(echo.values(u"X-Equals"_s), QStringList{u"a=b"_s});
}

void TestHttpExecutor::headerTextEdges()
{
    // Header text that did not come through TRAClient's checks: empty values are sent empty;
    // lines without a name, blank lines and values holding a line break are skipped.
    TMessageData request;
    TMessageData reply;
    request.setText(msgkey::Url, url(u"/echo"_s));
    request.setText(msgkey::Method, u"get"_s);
    // Traced: "X-Empty=" is sent with an empty value, the blank line, "no-equals" and "=nameless"
    // are skipped, "X-Split=a" is dropped whole because its value holds a line feed, so no
    // "Injected" header appears, and "X-B=1" is sent.
    request.setText(msgkey::Headers,
                    u"X-Empty=\r\n\r\nno-equals\r\n=nameless\r\nX-Split=a\nInjected: b\r\nX-B=1"_s);
    // Execute is called directly with message data, without TRAClient; the status is read from
    // Result and the body from Data.
    TIPCDataModule::Execute(request, reply);
    QCOMPARE(reply.integer(msgkey::Result), 200);
    const Echo echo = Echo::from(reply.bytes(msgkey::Data));
    QCOMPARE(echo.values(u"X-Empty"_s), QStringList{QString()});
    QCOMPARE(echo.values(u"X-B"_s), QStringList{u"1"_s});
    QCOMPARE(echo.values(u"no-equals"_s), QStringList());
    QCOMPARE(echo.values(QString()), QStringList());
    QCOMPARE(echo.values(u"X-Split"_s), QStringList());
    QCOMPARE(echo.values(u"Injected"_s), QStringList());
}

void TestHttpExecutor::methodsAndBodies_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("sentMethod");
    QTest::addColumn<QByteArray>("sentBody");

    // 2048 bytes of all values plus CR, LF, a zero byte and "end" make 2054 bytes, checking that
    // bodies are sent byte for byte.
    const QByteArray bytes = allByteValues().left(2048) + QByteArray("\r\n\0end", 6);
    // GET and DELETE drop the body they are given.
    QTest::newRow("get sends no body") << u"get"_s << bytes << u"GET"_s << QByteArray();
    QTest::newRow("delete sends no body") << u"delete"_s << bytes << u"DELETE"_s << QByteArray();
    // Each of these twelve methods sends the body unchanged with its name in capitals.
    for (const char *name : {"post", "put", "patch", "merge", "propfind", "proppatch", "mkcol",
                             "copy", "move", "lock", "unlock", "report"}) {
        const QString method = QString::fromLatin1(name);
        QTest::addRow("%s", name) << method << bytes << method.toUpper() << bytes;
    }
    QTest::newRow("post without body") << u"post"_s << QByteArray() << u"POST"_s << QByteArray();
    // The method name is matched regardless of case.
    QTest::newRow("name in capitals")
        << u"PROPFIND"_s << QByteArray("<x/>") << u"PROPFIND"_s << QByteArray("<x/>");
}

void TestHttpExecutor::methodsAndBodies()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, body);
    QFETCH(QString, sentMethod);
    QFETCH(QByteArray, sentBody);

    TRAClient client;
    client.request().setText(msgkey::Url, url(u"/echo"_s));
    client.Send(method, body);
    QCOMPARE(client.Status(), 200);
    QCOMPARE(client.ErrorMessage(), QString());
    const Echo echo = Echo::from(client.ResponseData());
    QCOMPARE(echo.method, sentMethod);
    QCOMPARE(echo.body, sentBody);
    // Routers do not answer "Expect: 100-continue"; waiting for it would stall larger bodies.
    QCOMPARE(echo.values(u"Expect"_s), QStringList());
}

void TestHttpExecutor::unknownMethodSendsNothing_data()
{
    QTest::addColumn<QString>("method");

    // Unknown names, an empty name, OPTIONS, HEAD and a GET with a leading space are all refused;
    // names are not trimmed.
    QTest::newRow("foo") << u"foo"_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("options") << u"options"_s;
    QTest::newRow("head") << u"head"_s;
    QTest::newRow("padded get") << u" get"_s;
}

void TestHttpExecutor::unknownMethodSendsNothing()
{
    QFETCH(QString, method);

    // A listener that closes whatever connects, so a wrongly sent request fails fast instead of
    // waiting for an answer.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    TRAClient client;
    client.request().setText(msgkey::Url, u"http://127.0.0.1:%1/"_s.arg(listener.serverPort()));
    // Send runs on another thread so this thread can watch for connections meanwhile.
    auto sending = std::async(std::launch::async, [&client, method] { client.Send(method); });
    bool connected = false;
    // Until Send returns, any connection is counted and closed at once, so a wrongly sent request
    // fails fast.
    while (sending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (listener.waitForNewConnection(20)) {
            connected = true;
            delete listener.nextPendingConnection();
        }
    }
    sending.get();
    // A further short wait catches a connection that arrives just after Send returned.
    connected = connected || listener.waitForNewConnection(100);
    QVERIFY(!connected);
    // A refused method gives status -1, a message naming the method and no response data.
    QCOMPARE(client.Status(), -1);
    QCOMPARE(client.ErrorMessage(), u"Methode "_s + method + u" nicht vorhanden"_s);
    QCOMPARE(client.ResponseData(), QByteArray());
}

void TestHttpExecutor::authentication_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("data");

    const QString unauthorized = u"HTTP/1.1 401 Unauthorized"_s;
    const QByteArray page = "<HTML><HEAD><TITLE>401 Unauthorized (ERR_NONE)</TITLE></HEAD>"
                            "<BODY><H1>401 Unauthorized</H1>Authorization required.</BODY></HTML>";
    const QString basicRefused =
        u"Der Server verlangt eine unsichere Anmeldung (Basic); das Kennwort wird nicht gesendet."_s;
    // With correct Digest credentials the request succeeds and the body is returned.
    QTest::newRow("digest") << u"/digest"_s << kUser << kPassword << 200 << QString()
                            << QByteArray("<ok/>");
    // A wrong user or password gives 401, the status line as message and the server's 401 page as
    // data.
    QTest::newRow("digest, wrong password")
        << u"/digest"_s << kUser << u"wrong"_s << 401 << unauthorized << page;
    QTest::newRow("digest, wrong user")
        << u"/digest"_s << u"root"_s << kPassword << 401 << unauthorized << page;
    QTest::newRow("digest, no credentials")
        << u"/digest"_s << QString() << QString() << 401 << unauthorized << page;
    // Basic would carry the password readably: it is never answered.
    QTest::newRow("basic") << u"/basic"_s << kUser << kPassword << 401 << basicRefused
                           << QByteArray();
    QTest::newRow("basic, wrong password")
        << u"/basic"_s << kUser << u"wrong"_s << 401 << basicRefused << QByteArray();
    // Without credentials no password is at stake, so Basic gives the ordinary 401 result with the
    // page.
    QTest::newRow("basic, no credentials")
        << u"/basic"_s << QString() << QString() << 401 << unauthorized << page;
}

void TestHttpExecutor::authentication()
{
    QFETCH(QString, path);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QByteArray, data);

    TRAClient client;
    client.request().setText(msgkey::Url, url(path));
    client.setUserName(user);
    client.setPassword(password);
    client.AddHeader(u"SOAPAction"_s, u"urn:dslforum-org:service:DeviceInfo:1#GetInfo"_s);
    client.Send(u"post"_s, "<s:Envelope/>");
    QCOMPARE(client.Status(), status);
    QCOMPARE(client.ErrorMessage(), message);
    QCOMPARE(client.ResponseData(), data);
}

void TestHttpExecutor::tls_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("status");

    QTest::newRow("self-signed, not verified") << u"/echo"_s << false << 200;
    QTest::newRow("digest over TLS, not verified") << u"/digest"_s << false << 200;
    // With verification on, the self-signed certificate makes the request fail with -1 and a
    // message mentioning the certificate.
    QTest::newRow("self-signed, verified") << u"/echo"_s << true << -1;
}

void TestHttpExecutor::tls()
{
    QFETCH(QString, path);
    QFETCH(bool, verify);
    QFETCH(int, status);

    TRAClient client;
    client.request().setText(msgkey::Url, tlsUrl(path));
    client.setVerifyCert(verify);
    client.setUserName(kUser);
    client.setPassword(kPassword);
    client.Send(u"post"_s, "<s:Envelope/>");
    QCOMPARE(client.Status(), status);
    if (status == 200) {
        QVERIFY(!client.ResponseData().isEmpty());
        QCOMPARE(client.ErrorMessage(), QString());
    } else {
        QVERIFY2(client.ErrorMessage().contains(u"certificate"_s, Qt::CaseInsensitive),
                 qPrintable(client.ErrorMessage()));
        QCOMPARE(client.ResponseData(), QByteArray());
    }
}

void TestHttpExecutor::errorStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("data");

    // 200 leaves the message empty; every status the server sends carries the body "status N".
    QTest::newRow("200") << 200 << QString() << QByteArray("status 200");
    // The next address would be the answerer's choice: the request ends where it is.
    QTest::newRow("302 is not followed")
        << 302
        << u"Der Server leitet die Anfrage an eine andere Adresse um (HTTP/1.1 302 Found); der "
           u"Umleitung wird nicht gefolgt."_s
        << QByteArray();
    // For an error status the code is kept, the message is the status line and the body is still
    // returned.
    QTest::newRow("404") << 404 << u"HTTP/1.1 404 Not Found"_s << QByteArray("status 404");
    QTest::newRow("503") << 503 << u"HTTP/1.1 503 Service Unavailable"_s
                         << QByteArray("status 503");
    // Without a reason phrase the message ends after the code.
    QTest::newRow("no reason phrase") << 599 << u"HTTP/1.1 599"_s << QByteArray("status 599");
}

void TestHttpExecutor::errorStatus()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QByteArray, data);

    TRAClient client;
    client.request().setText(msgkey::Url, url(u"/status/"_s + QString::number(status)));
    client.Send(u"get"_s);
    QCOMPARE(client.Status(), status);
    QCOMPARE(client.ErrorMessage(), message);
    QCOMPARE(client.ResponseData(), data);
}

void TestHttpExecutor::soapFault()
{
    TRAClient client;
    client.request().setText(msgkey::Url, url(u"/fault"_s));
    client.request().setText(msgkey::ContentType, u"text/xml;charset=\"utf-8\""_s);
    client.Send(u"post"_s, "<s:Envelope/>");
    // A SOAP fault arrives as status 500 with the fault XML as response data.
    QCOMPARE(client.Status(), 500);
    QCOMPARE(client.ErrorMessage(), u"HTTP/1.1 500 Internal Server Error"_s);
    const std::optional<QJsonObject> fault = xmlToJsonObject(client.ResponseData());
    QVERIFY(fault.has_value());
    // The converted XML is queried with a space-separated path of element names.
    QCOMPARE(JsonPathText(*fault, u"s:Body s:Fault detail UPnPError errorCode"), u"606"_s);
    QCOMPARE(JsonPathText(*fault, u"s:Body s:Fault detail UPnPError errorDescription"),
             u"Action Not Authorized"_s);
}

void TestHttpExecutor::download_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("fileContent");

    // Without a target file the download stays in the reply.
    QTest::newRow("into the reply")
        << u"/bytes"_s << QString() << 200 << allByteValues() << QByteArray();
    // With a target file the reply data stays empty and the file holds all the bytes.
    QTest::newRow("into a file") << u"/bytes"_s << u"download.bin"_s << 200 << QByteArray()
                                 << allByteValues();
    // A failed download leaves the file as it was.
    QTest::newRow("error body stays in the reply")
        << u"/status/404"_s << u"download.bin"_s << 404 << QByteArray("status 404")
        << QByteArray(300000, 'x');
    // A target in a folder that does not exist still gives status 200, no data in the reply and no
    // file.
    QTest::newRow("file that cannot be created")
        << u"/bytes"_s << u"missing-folder/download.bin"_s << 200 << QByteArray() << QByteArray();
}

void TestHttpExecutor::download()
{
    QFETCH(QString, path);
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, fileContent);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = target.isEmpty() ? QString() : folder.filePath(target);
    if (!file.isEmpty()) {
        // Left over from an earlier, longer download: it must be overwritten, not appended to.
        QFile old(file);
        // The old file is longer than any download here, so a shorter result left with trailing
        // "x" bytes would fail the comparison.
        if (old.open(QIODevice::WriteOnly))
            old.write(QByteArray(300000, 'x'));
    }
    TRAClient client;
    client.request().setText(msgkey::Url, url(path));
    client.request().setText(u"responseasFile", file);
    client.Send(u"get"_s);
    QCOMPARE(client.Status(), status);
    QCOMPARE(client.ResponseData(), data);
    if (!file.isEmpty()) {
        QFile written(file);
        // The file can be opened only when its folder existed; a file that cannot be opened reads
        // as empty.
        QCOMPARE(written.open(QIODevice::ReadOnly), !file.contains(u"missing-folder"_s));
        QCOMPARE(written.readAll(), fileContent);
    }
}

void TestHttpExecutor::transportFailure_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("messagePart");

    // Listening and then closing yields a local port with nothing behind it, so the connection is
    // refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString port = QString::number(closed.serverPort());
    closed.close();
    // The refusal message must contain the port number.
    QTest::newRow("refused port") << u"http://127.0.0.1:"_s + port + u"/"_s << port;
    QTest::newRow("empty url") << QString() << QString();
    QTest::newRow("malformed url") << u"http://[::1"_s << QString();
    // A file URL is refused, with "file" in the message.
    QTest::newRow("file scheme") << u"file:///etc/hostname"_s << u"file"_s;
}

void TestHttpExecutor::transportFailure()
{
    QFETCH(QString, url);
    QFETCH(QString, messagePart);

    TRAClient client;
    client.request().setText(msgkey::Url, url);
    client.Send(u"get"_s);
    QCOMPARE(client.Status(), -1);
    QVERIFY(!client.ErrorMessage().isEmpty());
    QVERIFY2(client.ErrorMessage().contains(messagePart), qPrintable(client.ErrorMessage()));
    QCOMPARE(client.ResponseData(), QByteArray());
}

void TestHttpExecutor::everyConnectionType_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<int>("type");

    QTest::newRow("not set") << false << 0;
    // Types 0 to 5 are tried one by one, plus the unset case and 99, outside that range.
    for (int type = 0; type <= 5; ++type)
        QTest::addRow("type %d", type) << true << type;
    QTest::newRow("out of range") << true << 99;
}

void TestHttpExecutor::everyConnectionType()
{
    QFETCH(bool, set);
    QFETCH(int, type);

    TRAClient client;
    client.request().setText(msgkey::Url, url(u"/echo"_s));
    if (set)
        client.setConnectionType(THttpConnectionType(type));
    client.Send(u"put"_s, "x");
    // Every case, including the unset one and 99, must still complete the PUT and deliver its
    // body.
    QCOMPARE(client.Status(), 200);
    QCOMPARE(Echo::from(client.ResponseData()).body, QByteArray("x"));
}

QTEST_GUILESS_MAIN(TestHttpExecutor)
#include "tst_http_executor.moc"
