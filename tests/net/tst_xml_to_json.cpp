/*
 * Tests the XML-to-JSON converter (XmlToJson as compact text, empty on failure and with an
 * optional refusal message; xmlToJsonObject as an optional object) and the path helpers
 * JsonPathText, JsonPathValue and jsonElements. The rows pin the mapping: the document element's
 * own name is dropped and its attributes and children become top-level members, attributes and
 * children share one namespace of names, repeated names become arrays in document order, and mixed
 * text goes under "#text". Output is also compared with the reference conversion test::qtXmlToJson
 * over every XML file of the source tree, fuzz seeds, shared fixtures and simulator output.
 * Further tests probe the limits on depth, width and size and refuse entity tricks.
 */
#include "net/json_path.h"
#include "net/xml_to_json.h"
#include "support/qt_xml_to_json.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace telquist;
using namespace Qt::Literals::StringLiterals;

namespace {

/// `json` parsed and written compactly, so that expectations can be written in any key order.
QString normalized(const QString &json)
{
    // A malformed expectation aborts with qFatal instead of failing as a plain mismatch.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("expectation is not JSON: %s", qPrintable(json));
    // QJsonObject keeps keys sorted, so the compact text has one canonical key order, which the
    // converter's output must match exactly.
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

QJsonObject object(const QString &json)
{
    // No error check: invalid JSON yields an empty object.
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

class TestXmlToJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversion_data();
    void conversion();
    void notXml_data();
    void notXml();
    void nestingLimit();
    void pathText_data();
    void pathText();
    void elements_data();
    void elements();
    void manySiblings_data();
    void manySiblings();
    void sameAsQtReader_data();
    void sameAsQtReader();
    void hostile_data();
    void hostile();
    void jsonDepthReadable();
};

void TestXmlToJson::conversion_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("json");

    // Envelope's name is dropped; its xmlns:s becomes an ordinary top-level member, and prefixes
    // stay part of the names.
    QTest::newRow("soap answer keeps prefixes")
        << QByteArray(R"(<?xml version="1.0"?>
<s:Envelope xmlns:s="urn:env"><s:Body><u:GetInfoResponse xmlns:u="urn:svc">
<NewName>Box</NewName></u:GetInfoResponse></s:Body></s:Envelope>)")
        << uR"({"xmlns:s":"urn:env","s:Body":{"u:GetInfoResponse":{"xmlns:u":"urn:svc",
                "NewName":"Box"}}})"_s;
    QTest::newRow("attributes and children")
        << QByteArray(R"(<r><item id="7" kind="x"><sub>1</sub></item></r>)")
        << uR"({"item":{"id":"7","kind":"x","sub":"1"}})"_s;
    // An element with attributes keeps its text under its own name, so number becomes
    // "number":"030 123".
    QTest::newRow("attributes and text")
        << QByteArray(R"(<r><number type="home" prio="1">030 123</number></r>)")
        << uR"({"number":{"type":"home","prio":"1","number":"030 123"}})"_s;
    QTest::newRow("attributes only")
        << QByteArray(R"(<r><flag on="1"/></r>)") << uR"({"flag":{"on":"1"}})"_s;
    QTest::newRow("repeated texts become an array in order")
        << QByteArray("<r><a>1</a><b>x</b><a>2</a><a>3</a></r>")
        << uR"({"a":["1","2","3"],"b":"x"})"_s;
    QTest::newRow("repeated objects become an array")
        << QByteArray("<book><contact><name>A</name></contact><contact><name>B</name>"
                      "</contact></book>")
        << uR"({"contact":[{"name":"A"},{"name":"B"}]})"_s;
    // Attribute and child of one name merge into an array, the attribute first.
    QTest::newRow("attribute and child of one name")
        << QByteArray(R"(<r><a id="1"><id>2</id></a></r>)") << uR"({"a":{"id":["1","2"]}})"_s;
    // Mixed text runs go under #text, an array when there are several; child elements stay
    // members.
    QTest::newRow("mixed text under #text") << QByteArray("<r><p>Hello <b>you</b>!</p></r>")
                                            << uR"({"p":{"#text":["Hello ","!"],"b":"you"}})"_s;
    // br is empty and dropped, yet the lone run still sits under #text rather than as a plain
    // string.
    QTest::newRow("one text run beside a left-out child")
        << QByteArray("<r><p>line<br/></p></r>") << uR"({"p":{"#text":"line"}})"_s;
    // Whitespace-only text between elements is dropped, while the next row keeps a leaf's blanks
    // exactly, even a single " ".
    QTest::newRow("indentation between elements dropped")
        << QByteArray("<r>\n  <a>1</a>\n  <b>\n    <c>2</c>\n  </b>\n</r>\n")
        << uR"({"a":"1","b":{"c":"2"}})"_s;
    QTest::newRow("text of a leaf kept exactly")
        << QByteArray("<r><a>  two  blanks </a><b> </b></r>")
        << uR"({"a":"  two  blanks ","b":" "})"_s;
    QTest::newRow("empty elements left out")
        << QByteArray("<r><a/><b></b><c>1</c></r>") << uR"({"c":"1"})"_s;
    // Unlike an empty element, a parent whose children were all dropped remains as {}.
    QTest::newRow("element whose only child is left out")
        << QByteArray("<r><a><b/></a></r>") << uR"({"a":{}})"_s;
    // Entities decoded, CDATA taken as text, the comment removed so a and b join.
    QTest::newRow("entities, CDATA and comments")
        << QByteArray("<r><a>&lt;x&gt; &amp; <![CDATA[<y>]]>, a<!-- c -->b</a></r>")
        << uR"({"a":"<x> & <y>, ab"})"_s;
    QTest::newRow("document element attributes are top-level members")
        << QByteArray(R"(<r v="2"><a>1</a></r>)") << uR"({"v":"2","a":"1"})"_s;
    // With no attributes, a text-only document element still keeps its text under its own name.
    QTest::newRow("document element of text only") << QByteArray("<a>x</a>") << uR"({"a":"x"})"_s;
    QTest::newRow("document element of attributes and text")
        << QByteArray(R"(<a k="1">x</a>)") << uR"({"k":"1","a":"x"})"_s;
    QTest::newRow("empty document element") << QByteArray("<a/>") << u"{}"_s;
    QTest::newRow("utf-8 umlauts") << QByteArray("<r><n>J\xc3\xbcrgen M\xc3\xbcller</n></r>")
                                   << u"{\"n\":\"J\u00fcrgen M\u00fcller\"}"_s;
    // The declared encoding is honoured: bytes 0xfc decode as ü under ISO-8859-1.
    QTest::newRow("iso-8859-1 phone book")
        << QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                      "<phonebooks><phonebook name=\"Telefonbuch\"><contact><person>"
                      "<realName>J\xfcrgen M\xfcller</realName></person><telephony>"
                      "<number type=\"home\" prio=\"1\">030 1234</number></telephony>"
                      "</contact></phonebook></phonebooks>")
        << u"{\"phonebook\":{\"name\":\"Telefonbuch\",\"contact\":{\"person\":"
           "{\"realName\":\"J\u00fcrgen M\u00fcller\"},\"telephony\":{\"number\":"
           "{\"type\":\"home\",\"prio\":\"1\",\"number\":\"030 1234\"}}}}}"_s;
    // Under windows-1252 the byte 0x80 is the euro sign.
    QTest::newRow("windows-1252 euro sign")
        << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><p>5 \x80</p></r>")
        << u"{\"p\":\"5 \u20ac\"}"_s;
}

void TestXmlToJson::conversion()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, json);
    QCOMPARE(XmlToJson(xml), normalized(json));
}

void TestXmlToJson::notXml_data()
{
    QTest::addColumn<QByteArray>("input");

    // Each row must give nullopt from xmlToJsonObject and an empty string from XmlToJson.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks") << QByteArray(" \r\n ");
    QTest::newRow("plain text") << QByteArray("hello");
    QTest::newRow("json") << QByteArray(R"({"a":1})");
    // <BR> is never closed, so this page is not well-formed XML.
    QTest::newRow("html page") << QByteArray("<HTML><BODY>401<BR></BODY></HTML>");
    QTest::newRow("declaration only") << QByteArray(R"(<?xml version="1.0"?>)");
    QTest::newRow("unclosed element") << QByteArray("<r><a>1</a>");
    QTest::newRow("truncated tag") << QByteArray("<r><a>1</a");
    QTest::newRow("mismatched end tag") << QByteArray("<r><a>1</b></r>");
    QTest::newRow("two document elements") << QByteArray("<r/><s/>");
    // A byte that is invalid UTF-8 is refused, not replaced.
    QTest::newRow("latin-1 bytes declared as utf-8")
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><r>\xfc</r>");
}

void TestXmlToJson::notXml()
{
    QFETCH(QByteArray, input);
    QVERIFY(!xmlToJsonObject(input).has_value());
    QCOMPARE(XmlToJson(input), QString());
}

void TestXmlToJson::nestingLimit()
{
    const auto nested = [](int depth) -> QByteArray {
        return QByteArray("<a>").repeated(depth) + "x" + QByteArray("</a>").repeated(depth);
    };
    // The outer a is the document element and dropped, so the path has 999 parts: 998 "a " plus a
    // final "a".
    const std::optional<QJsonObject> deepest = xmlToJsonObject(nested(1000));
    QVERIFY(deepest.has_value());
    QCOMPARE(JsonPathText(*deepest, QString(u"a "_s.repeated(998) + u"a"_s)), u"x"_s);
    // 1000 nested elements is the deepest accepted; one more, or far deeper input, is refused.
    QVERIFY(!xmlToJsonObject(nested(1001)).has_value());
    QVERIFY(!xmlToJsonObject(nested(200000)).has_value());
}

void TestXmlToJson::pathText_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // Parts are split on blanks; name[i] indexes an array; only strings and scalars yield text, so
    // an empty result means both an empty value and any failure.
    const QString soap =
        uR"({"s:Body":{"u:GetInfoResponse":{"NewName":"Box","NewEmpty":"","List":["a","b"]}}})"_s;
    const QString book = uR"({"phonebook":{"contact":[{"person":{"realName":"A"}},
        {"person":{"realName":"B"}},{"number":{"type":"home","number":"030"}}]}})"_s;
    const QString single = uR"({"phonebook":{"contact":{"person":{"realName":"A"}}}})"_s;

    QTest::newRow("nested value") << soap << u"s:Body u:GetInfoResponse NewName"_s << u"Box"_s;
    QTest::newRow("blanks around and between")
        << soap << u"  s:Body   u:GetInfoResponse NewName "_s << u"Box"_s;
    QTest::newRow("empty string value")
        << soap << u"s:Body u:GetInfoResponse NewEmpty"_s << QString();
    QTest::newRow("first array element")
        << book << u"phonebook contact[0] person realName"_s << u"A"_s;
    QTest::newRow("second array element")
        << book << u"phonebook contact[1] person realName"_s << u"B"_s;
    QTest::newRow("attribute member") << book << u"phonebook contact[2] number type"_s << u"home"_s;
    QTest::newRow("text member named like its element")
        << book << u"phonebook contact[2] number number"_s << u"030"_s;
    QTest::newRow("index on the last part")
        << soap << u"s:Body u:GetInfoResponse List[1]"_s << u"b"_s;
    QTest::newRow("index past the end")
        << book << u"phonebook contact[3] person realName"_s << QString();
    QTest::newRow("negative index")
        << book << u"phonebook contact[-1] person realName"_s << QString();
    QTest::newRow("index not a number")
        << book << u"phonebook contact[x] person realName"_s << QString();
    QTest::newRow("unclosed index")
        << book << u"phonebook contact[0 person realName"_s << QString();
    QTest::newRow("index without a name")
        << book << u"phonebook [0] person realName"_s << QString();
    // An index on a member that is not an array fails even with [0].
    QTest::newRow("index on a single member")
        << single << u"phonebook contact[0] person realName"_s << QString();
    QTest::newRow("missing member") << soap << u"s:Body Missing NewName"_s << QString();
    QTest::newRow("walk on through a string")
        << soap << u"s:Body u:GetInfoResponse NewName more"_s << QString();
    QTest::newRow("object at the end") << soap << u"s:Body"_s << QString();
    QTest::newRow("array at the end") << book << u"phonebook contact"_s << QString();
    QTest::newRow("empty path") << soap << u"   "_s << QString();
    // Numbers come back as their text, so 3 gives "3".
    QTest::newRow("numbers and flags of other JSON")
        << uR"({"hits":{"count":3,"ok":true}})"_s << u"hits count"_s << u"3"_s;
}

void TestXmlToJson::pathText()
{
    QFETCH(QString, json);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(JsonPathText(object(json), path), expected);
}

void TestXmlToJson::elements_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // jsonElements wraps a single value as a one-element array and gives an empty array when
    // nothing is found.
    QTest::newRow("several children")
        << QByteArray("<root><Call><Id>1</Id></Call><Call><Id>2</Id></Call></root>") << u"Call"_s
        << uR"([{"Id":"1"},{"Id":"2"}])"_s;
    QTest::newRow("single child counts as one")
        << QByteArray("<root><Call><Id>1</Id></Call></root>") << u"Call"_s << uR"([{"Id":"1"}])"_s;
    QTest::newRow("single text") << QByteArray("<root><Id>1</Id></root>") << u"Id"_s
                                 << uR"(["1"])"_s;
    QTest::newRow("no children") << QByteArray("<root><Other>1</Other></root>") << u"Call"_s
                                 << u"[]"_s;
    QTest::newRow("deeper path")
        << QByteArray("<root><device><serviceList><service><SCPDURL>/a.xml</SCPDURL></service>"
                      "<service><SCPDURL>/b.xml</SCPDURL></service></serviceList></device>"
                      "</root>")
        << u" device serviceList service "_s << uR"([{"SCPDURL":"/a.xml"},{"SCPDURL":"/b.xml"}])"_s;
}

void TestXmlToJson::elements()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const std::optional<QJsonObject> root = xmlToJsonObject(xml);
    QVERIFY(root.has_value());
    const QJsonArray elements = jsonElements(JsonPathValue(*root, path));
    QCOMPARE(QString::fromUtf8(QJsonDocument(elements).toJson(QJsonDocument::Compact)),
             normalized(expected));
}

void TestXmlToJson::manySiblings_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("values");

    // As many siblings as a hostile answer may bring; each must arrive once, in document order.
    constexpr int kSiblings = 200000;
    QStringList numbers;
    QByteArray contacts = "<phonebook>";
    QByteArray alternating = "<r>";
    QByteArray afterAttribute = R"(<r><list n="erste">)";
    for (int i = 0; i < kSiblings; ++i) {
        const QByteArray n = QByteArray::number(i);
        numbers.append(QString::number(i));
        contacts += "<contact><uniqueid>" + n + "</uniqueid></contact>";
        alternating += "<a>x</a><b>" + n + "</b>";
        afterAttribute += "<n>" + n + "</n>";
    }
    contacts += "</phonebook>";
    alternating += "</r>";
    afterAttribute += "</list></r>";

    QTest::newRow("objects of one name") << contacts << u"contact"_s << u"uniqueid"_s << numbers;
    QTest::newRow("two names taking turns") << alternating << u"b"_s << QString() << numbers;
    // Path "list n" reaches the merged array, so the expected values are the attribute then 0 to
    // 199 999.
    QTest::newRow("attribute before children of its name")
        << afterAttribute << u"list n"_s << QString() << QStringList{u"erste"_s} + numbers;
}

void TestXmlToJson::manySiblings()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, path);
    QFETCH(QString, member);
    QFETCH(QStringList, values);
    const std::optional<QJsonObject> root = xmlToJsonObject(xml);
    QVERIFY(root.has_value());
    const QJsonArray elements = jsonElements(JsonPathValue(*root, path));
    QCOMPARE(elements.size(), values.size());
    QStringList seen;
    for (const QJsonValue element : elements)
        seen.append(member.isEmpty() ? element.toString() : element[member].toString());
    QCOMPARE(seen, values);
}

void TestXmlToJson::sameAsQtReader_data()
{
    QTest::addColumn<QByteArray>("xml");

    // Every XML document of the source tree, the fuzzer's seeds, the shared router samples and
    // the largest answers the router simulator writes.
    const QString source = qEnvironmentVariable("TELQUIST_SOURCE_DIR");
    // The source root must come from TELQUIST_SOURCE_DIR.
    QVERIFY(!source.isEmpty());
    const auto addFiles = [](const QString &folder, const QStringList &patterns) {
        QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Build output and Git's folder are skipped.
            if (path.contains(u"/build/"_s) || path.contains(u"/.git/"_s))
                continue;
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QTest::newRow(qPrintable(QDir(folder).relativeFilePath(path))) << file.readAll();
        }
    };
    addFiles(source, {u"*.xml"_s});
    // No patterns, so every file of the fuzz corpus is taken.
    addFiles(source + u"/fuzz/corpus/xml_to_json"_s, {});
    addFiles(source + u"/../shared/fixtures"_s, {u"*.xml"_s});
    for (const auto &[kind, count] :
         {std::pair{u"phonebook"_s, u"300"_s}, {u"calllist"_s, u"300"_s}}) {
        QProcess process;
        // The simulator script writes a document of the given kind and count to standard output,
        // which becomes the row; it gets 60 seconds and must exit with 0.
        process.start(u"python3"_s, {source + u"/bench/router_documents.py"_s, kind, count});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QTest::newRow(qPrintable(u"simulator "_s + kind)) << process.readAllStandardOutput();
    }
}

void TestXmlToJson::sameAsQtReader()
{
    QFETCH(QByteArray, xml);
    const QString expected = test::qtXmlToJson(xml);
    // The reference must accept each document, otherwise an empty match would prove nothing.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(XmlToJson(xml), expected);
}

void TestXmlToJson::hostile_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("refused");

    // l0 is "lol" and each of l1 to l9 holds ten references to the one before, so &l9; would
    // expand to 10^9 copies, 3 000 000 000 characters.
    QByteArray laughs = R"(<!DOCTYPE r [<!ENTITY l0 "lol">)";
    for (int i = 1; i <= 9; ++i) {
        const QByteArray previous = "&l" + QByteArray::number(i - 1) + ";";
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" + previous.repeated(10) + "\">";
    }
    laughs += "]><r>&l9;</r>";
    QTest::newRow("billion laughs") << laughs << true;
    QTest::newRow("recursive entity")
        << QByteArray(R"(<!DOCTYPE r [<!ENTITY a "x&b;"><!ENTITY b "y&a;">]><r>&a;</r>)") << true;
    // The entity is declared but never used, and the document is still refused: declaring any
    // internal entity is enough.
    QTest::newRow("one internal entity")
        << QByteArray(R"(<!DOCTYPE r [<!ENTITY a "x">]><r><a>1</a></r>)") << true;
    // The secret file is made by hostile() under the placeholder's name.
    QTest::newRow("external entity on a local file")
        << QByteArray(R"(<!DOCTYPE r [<!ENTITY x SYSTEM "file://SECRET">]><r><a>&x;</a></r>)")
        << true;
    QTest::newRow("external parameter entity")
        << QByteArray(R"(<!DOCTYPE r [<!ENTITY % p SYSTEM "file://SECRET"> %p;]><r>1</r>)") << true;
    // The secret file declares x; refusal shows the external DTD is not read to resolve &x;.
    QTest::newRow("undeclared entity beside an external DTD")
        << QByteArray(R"(<!DOCTYPE r SYSTEM "file://SECRET"><r><a>&x;</a></r>)") << true;
    QTest::newRow("external DTD is not read")
        << QByteArray(R"(<!DOCTYPE r SYSTEM "file://SECRET"><r><a>1</a></r>)") << false;

    // Depth in JSON levels where each level repeats its name (depth in elements: nestingLimit).
    QByteArray doubled = "x";
    // Each level gets two a siblings, so every element level becomes an array holding an object
    // and JSON depth grows about twice as fast; 514 element levels are refused though nestingLimit
    // allows 1000.
    for (int i = 0; i < 513; ++i)
        doubled = "<a>" + doubled + "</a><a>y</a>";
    QTest::newRow("514 deep with repeated names") << QByteArray("<r>" + doubled + "</r>") << true;

    // Width: attributes of one element, and the size of the whole document.
    const auto attributes = [](int count) -> QByteArray {
        QByteArray xml = "<r><a";
        for (int i = 0; i < count; ++i)
            xml += " k" + QByteArray::number(i) + "=\"v\"";
        return xml + "/></r>";
    };
    QTest::newRow("wide") << attributes(1000) << false;
    // 1000 attributes on one element pass, 1001 are refused.
    QTest::newRow("too wide") << attributes(1001) << true;
    // 64 MiB of text inside one element is refused for size alone.
    QTest::newRow("too large") << QByteArray("<r>" + QByteArray(64 * 1024 * 1024, 'x') + "</r>")
                               << true;
}

void TestXmlToJson::hostile()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, refused);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString secretPath = folder.filePath(u"secret"_s);
    QFile secret(secretPath);
    QVERIFY(secret.open(QIODevice::WriteOnly));
    // The file holds both an entity declaration and plain text with the marker, so reading it by
    // any route would leak the marker into output or message.
    secret.write("<!ENTITY x \"geheim\">geheim");
    secret.close();
    xml.replace("SECRET", secretPath.toUtf8());

    // Pre-set so the test sees XmlToJson write the refusal on both outcomes: a message when
    // refusing, an empty string when accepting.
    QString refusal = u"left over"_s;
    const QString json = XmlToJson(xml, &refusal);
    QVERIFY(!json.contains(u"geheim"_s));
    QVERIFY(!refusal.contains(u"geheim"_s));
    if (refused) {
        QCOMPARE(json, QString());
        QVERIFY2(!refusal.isEmpty() && refusal != u"left over"_s, qPrintable(refusal));
    } else {
        QCOMPARE(refusal, QString());
        QVERIFY(QJsonDocument::fromJson(json.toUtf8()).isObject());
    }
}

void TestXmlToJson::jsonDepthReadable()
{
    // Around the JSON depth limit every document the converter accepts must read back as JSON
    // and down to its innermost text by path; the others are refused with a message.
    bool accepted = false;
    bool refused = false;
    // Row by row the depth crosses the JSON depth limit; the final check needs at least one
    // accepted and one refused depth, so the limit must lie between 480 and 530.
    for (int depth = 480; depth <= 530; ++depth) {
        QByteArray xml = "x";
        for (int i = 0; i < depth; ++i)
            xml = "<a>" + xml + "</a><a>y</a>";
        QString refusal;
        const QString json = XmlToJson(QByteArray("<r>" + xml + "</r>"), &refusal);
        if (json.isEmpty()) {
            QVERIFY(!refusal.isEmpty());
            refused = true;
            continue;
        }
        accepted = true;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        // At each level the object is the first element of its a array, so depth repetitions of
        // "a[0] " reach the innermost "x".
        QCOMPARE(JsonPathText(document.object(), u"a[0] "_s.repeated(depth)), u"x"_s);
    }
    QVERIFY(accepted && refused);
}

QTEST_GUILESS_MAIN(TestXmlToJson)
#include "tst_xml_to_json.moc"
