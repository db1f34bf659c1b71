/*
 * Tests TRAClient by giving it an executor that records each request message and answers with a
 * prepared reply, so header checks, request building and reply handling run without a network.
 * Each header list is tried twice: once through the static ValidateHeaders and once through a full
 * Send, where a refused list must never reach the executor and must leave status -2 with the same
 * message. Other tests check the fields one Send writes into the request, how reply fields come
 * back through Status, ErrorMessage and ResponseData, and that a later refusal clears them.
 */
#include "net/ra_client.h"

#include <QTest>
#include <QUuid>

#include <vector>

using namespace telquist;
using namespace Qt::Literals::StringLiterals;

namespace {

/// An executor that keeps every request it is given and answers with a prepared reply.
struct RecordingExecutor
{
    // Copies of each request in call order; tests compare its size to count the Send calls that
    // actually reached the executor.
    std::vector<TMessageData> requests;
    TMessageData answer;

    // The lambda captures this, so the recorder must outlive any client holding it; every test
    // declares the recorder before the client, so the client is destroyed first.
    TRAClient::Executor executor()
    {
        return [this](const TMessageData &request, TMessageData &reply) {
            requests.push_back(request);
            // The whole prepared answer is copied, so every reply is the same; a default answer
            // carries no Result.
            reply = answer;
        };
    }
};

} // namespace

class TestRAClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headerList_data();
    void headerList();
    void requestMessage();
    void replyAndRejection();
    void defaultExecutor();
};

void TestRAClient::headerList_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("problem");

    // An empty problem means the list must pass; otherwise the row gives the exact first message
    // expected.
    QTest::newRow("no headers") << QStringList() << QString();
    QTest::newRow("sound list") << QStringList{u"SOAPAction=urn:x#Get"_s, u"X-A=1"_s} << QString();
    // Names repeat case-insensitively here but values differ, so this is not a duplicate: a
    // duplicate needs name and value to match ignoring case, as the next row shows.
    QTest::newRow("same name, other values")
        << QStringList{u"X-A=1"_s, u"x-a=2"_s, u"X-A=3"_s} << QString();
    QTest::newRow("value holding =") << QStringList{u"X-A=b=c"_s} << QString();
    QTest::newRow("duplicate differing in case")
        << QStringList{u"SOAPAction=urn:a"_s, u"X=1"_s, u"soapaction=URN:A"_s}
        << u"Duplicate Header: soapaction=URN:A"_s;
    // B=2 and b=2 come earlier, yet a=1 is reported: the pair whose first member appears first
    // wins, and the message names its later member.
    QTest::newRow("first duplicate pair wins")
        << QStringList{u"A=1"_s, u"B=2"_s, u"b=2"_s, u"a=1"_s} << u"Duplicate Header: a=1"_s;
    QTest::newRow("line without =")
        << QStringList{u"X=1"_s, u"justtext"_s} << u"Headername Missing: justtext"_s;
    QTest::newRow("line starting with =")
        << QStringList{u"=value"_s} << u"Headername Missing: =value"_s;
    QTest::newRow("line ending after =")
        << QStringList{u"X=1"_s, u"Name="_s} << u"Headervalue Missing: Name="_s;
    // Name= comes first but =value is reported, so all names are checked over the whole list
    // before any value is.
    QTest::newRow("names are checked before values")
        << QStringList{u"Name="_s, u"=value"_s} << u"Headername Missing: =value"_s;
    // Same pattern one level up: the duplicate check runs over the whole list before the name
    // check.
    QTest::newRow("duplicates are checked before names")
        << QStringList{u"=v"_s, u"A=1"_s, u"a=1"_s} << u"Duplicate Header: a=1"_s;
}

void TestRAClient::headerList()
{
    QFETCH(QStringList, headers);
    QFETCH(QString, problem);

    // nullopt for a sound list, a message otherwise; the two compares check the value and its
    // presence together.
    const std::optional<QString> found = TRAClient::ValidateHeaders(headers);
    QCOMPARE(found.value_or(QString()), problem);
    QCOMPARE(found.has_value(), !problem.isEmpty());

    RecordingExecutor recorder;
    recorder.answer.setInteger(msgkey::Result, 200);
    TRAClient client(recorder.executor());
    client.headers() = headers;
    client.Send(u"post"_s, "body");
    if (problem.isEmpty()) {
        QCOMPARE(recorder.requests.size(), size_t(1));
        // Headers travel as one text, joined by CRLF in their given order.
        QCOMPARE(recorder.requests.front().text(msgkey::Headers), headers.join(u"\r\n"_s));
        QCOMPARE(client.Status(), 200);
    } else {
        QVERIFY(recorder.requests.empty());
        // -2 marks a request refused before sending; failures inside the executor give -1, as in
        // defaultExecutor.
        QCOMPARE(client.Status(), -2);
        QCOMPARE(client.ErrorMessage(), problem);
    }
}

void TestRAClient::requestMessage()
{
    RecordingExecutor recorder;
    TRAClient client(recorder.executor());
    client.request().setText(msgkey::Url, u"http://127.0.0.1:1/x"_s);
    client.setConnectionType(THttpConnectionType::hctWinHttp);
    client.AddHeader(u"SOAPAction"_s, u"urn:dslforum-org:service:X:1#Get"_s);
    client.AddHeader(u"X-Two"_s, u"a=b"_s);
    // Explicit length 7 keeps the embedded NUL; with 0xff, CR LF and a UTF-8 pair it shows the
    // body passes byte for byte.
    QByteArray body("\0\x01\xff\r\n\xc3\xbc", 7);
    client.Send(u"post"_s, body);
    client.Send(u"get"_s);

    QCOMPARE(recorder.requests.size(), size_t(2));
    const TMessageData &post = recorder.requests.at(0);
    QCOMPARE(post.text(u"METHODE"), u"post"_s);
    QCOMPARE(post.text(msgkey::Headers),
             u"SOAPAction=urn:dslforum-org:service:X:1#Get\r\nX-Two=a=b"_s);
    QCOMPARE(post.bytes(msgkey::Content), body);
    QCOMPARE(post.text(msgkey::Url), u"http://127.0.0.1:1/x"_s);
    // hctWinHttp is stored in the request as the integer 2.
    QCOMPARE(post.integer(msgkey::ConnType), 2);

    const TMessageData &get = recorder.requests.at(1);
    QCOMPARE(get.text(msgkey::Method), u"get"_s);
    // Send without a body gives an empty Content.
    QCOMPARE(get.bytes(msgkey::Content), QByteArray());
    // Each Send gets its own UUID in Id: both parse to non-null values and differ.
    const QUuid first = QUuid::fromString(post.text(msgkey::Id));
    const QUuid second = QUuid::fromString(get.text(msgkey::Id));
    QVERIFY(!first.isNull());
    QVERIFY(!second.isNull());
    QVERIFY(first != second);
}

void TestRAClient::replyAndRejection()
{
    RecordingExecutor recorder;
    // Explicit length 15 keeps the 0xe4 byte and the NUL, so ResponseData must hand back Data
    // unchanged.
    const QByteArray page("<HTML>\xe4\0</HTML>", 15);
    recorder.answer.setInteger(msgkey::Result, 401);
    recorder.answer.setText(msgkey::ErrorMessage, u"HTTP/1.1 401 Unauthorized"_s);
    recorder.answer.setBytes(msgkey::Data, page);
    TRAClient client(recorder.executor());
    client.Send(u"get"_s);
    QCOMPARE(client.Status(), 401);
    QCOMPARE(client.ErrorMessage(), u"HTTP/1.1 401 Unauthorized"_s);
    QCOMPARE(client.ResponseData(), page);

    // A refused header list must not leave the previous reply behind.
    client.AddHeader(u"X"_s, u"1"_s);
    // Same name and value ignoring case as the header before, so the next Send is refused.
    client.AddHeader(u"x"_s, u"1"_s);
    client.Send(u"get"_s);
    // Still one request: the refused Send never called the executor.
    QCOMPARE(recorder.requests.size(), size_t(1));
    QCOMPARE(client.Status(), -2);
    QCOMPARE(client.ErrorMessage(), u"Duplicate Header: x=1"_s);
    QCOMPARE(client.ResponseData(), QByteArray());
}

void TestRAClient::defaultExecutor()
{
    // An unknown method fails before any connection, so the real executor needs no server here.
    TRAClient client;
    client.request().setText(msgkey::Url, u"http://127.0.0.1:9/"_s);
    client.Send(u"foo"_s);
    QCOMPARE(client.Status(), -1);
    QCOMPARE(client.ErrorMessage(), u"Methode foo nicht vorhanden"_s);
}

QTEST_GUILESS_MAIN(TestRAClient)
#include "tst_ra_client.moc"
