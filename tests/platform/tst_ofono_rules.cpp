// How oFono's modems and calls become lines and offered calls.

#include "platform/ofono_rules.h"

#include <QTest>

using namespace telquist::platform;
using namespace Qt::StringLiterals;

// The rules are plain functions of oFono property maps, so each test passes hand-made maps and
// compares the result.
class TestOfonoRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineName_data();
    void lineName();
    void linesOfSeveralModems();
    void isLine_data();
    void isLine();
    void offeredCall_data();
    void offeredCall();
};

// The rows give the order of choice: Name first, then manufacturer and model trimmed and joined by
// a blank, then the model alone, and last the modem path.
void TestOfonoRules::lineName_data()
{
    QTest::addColumn<QVariantMap>("modem");
    QTest::addColumn<QString>("name");

    QTest::newRow("phone over Bluetooth") << QVariantMap{{u"Name"_s, u"Annas Handy"_s},
                                                         {u"Manufacturer"_s, u"Fairphone"_s},
                                                         {u"Model"_s, u"FP4"_s}}
                                          << u"Annas Handy"_s;
    QTest::newRow("modem") << QVariantMap{{u"Manufacturer"_s, u" Telquist "_s},
                                          {u"Model"_s, u"Testmodem"_s}}
                           << u"Telquist Testmodem"_s;
    QTest::newRow("only a model") << QVariantMap{{u"Model"_s, u"EC25"_s}} << u"EC25"_s;
    // Without any usable name the path given to lineName is the line name, even for a modem that
    // is switched off.
    QTest::newRow("switched off") << QVariantMap{{u"Powered"_s, false}} << u"/phonesim"_s;
    QTest::newRow("blank name") << QVariantMap{{u"Name"_s, u"  "_s}} << u"/phonesim"_s;
    // CR, LF, ESC and the invisible direction mark are removed; the printable rest of the escape
    // sequence, "[2J", stays.
    QTest::newRow("control characters")
        << QVariantMap{{u"Name"_s, u"Büro\r\nHandy\x1b[2J\u200e"_s}} << u"BüroHandy[2J"_s;
    // A name of 500 characters is cut to its first 200.
    QTest::newRow("overlong") << QVariantMap{{u"Name"_s, QString(500, u'x')}} << QString(200, u'x');
}

void TestOfonoRules::lineName()
{
    QFETCH(QVariantMap, modem);
    QTEST(ofono::lineName(u"/phonesim"_s, modem), "name");
}

void TestOfonoRules::linesOfSeveralModems()
{
    // Two modems of one model are told apart by their paths; a data-only modem is no line.
    const QVariantMap model{{u"Powered"_s, true},
                            {u"Manufacturer"_s, u"Quectel"_s},
                            {u"Model"_s, u"EC25"_s},
                            {u"Interfaces"_s, QStringList{u"org.ofono.VoiceCallManager"_s}}};
    const QList<ofono::Modem> modems{
        {u"/quectel_0"_s, model},
        {u"/hfp/org/bluez/hci0/dev_00"_s, {{u"Name"_s, u"Annas Handy"_s}}},
        {u"/data"_s, {{u"Powered"_s, true}, {u"Interfaces"_s, QStringList()}}},
        {u"/quectel_1"_s, model}};
    // Names that clash within the list get the modem path in brackets; a unique name stays bare.
    // The data-only modem is dropped, and the order is kept.
    const QList<std::pair<QString, QString>> expected{
        {u"/quectel_0"_s, u"Quectel EC25 (/quectel_0)"_s},
        {u"/hfp/org/bluez/hci0/dev_00"_s, u"Annas Handy"_s},
        {u"/quectel_1"_s, u"Quectel EC25 (/quectel_1)"_s}};
    QCOMPARE(ofono::lines(modems), expected);
    // With only the first two modems the name is unique, so the suffix depends on the list passed
    // in, not on the modem alone.
    QCOMPARE(ofono::lines(modems.first(2)).first().second, u"Quectel EC25"_s);
}

void TestOfonoRules::isLine_data()
{
    QTest::addColumn<QVariantMap>("modem");
    QTest::addColumn<bool>("line");

    // Only the voice call interface makes a powered modem a line; the SIM interface alone would
    // not.
    const QStringList voice{u"org.ofono.SimManager"_s, u"org.ofono.VoiceCallManager"_s};
    QTest::newRow("voice modem") << QVariantMap{{u"Powered"_s, true}, {u"Interfaces"_s, voice}}
                                 << true;
    QTest::newRow("data only") << QVariantMap{{u"Powered"_s, true},
                                              {u"Interfaces"_s,
                                               QStringList{u"org.ofono.ConnectionManager"_s}}}
                               << false;
    // A modem without an Interfaces entry counts as a line, so it is not dropped before its
    // interfaces are known.
    QTest::newRow("switched off, not known yet") << QVariantMap{{u"Powered"_s, false}} << true;
}

void TestOfonoRules::isLine()
{
    QFETCH(QVariantMap, modem);
    QTEST(ofono::isLine(modem), "line");
}

// Caller comes from LineIdentification and the name from Name, else "NoDisplayData". The called
// number comes from IncomingLine, else from the own number.
void TestOfonoRules::offeredCall_data()
{
    QTest::addColumn<QVariantMap>("call");
    QTest::addColumn<QString>("ownNumber");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("callerName");
    QTest::addColumn<QString>("called");

    QTest::newRow("number and called line")
        << QVariantMap{{u"LineIdentification"_s, u"0221123456"_s},
                       {u"IncomingLine"_s, u"4711"_s},
                       {u"Name"_s, u"Müller"_s}}
        << u"+492219999"_s << u"0221123456"_s << u"Müller"_s << u"4711"_s;
    // The caller number keeps its blanks and plus sign, and with no IncomingLine the SIM's own
    // number is the called one.
    QTest::newRow("own number of the SIM")
        << QVariantMap{{u"LineIdentification"_s, u"+49 221 123456"_s}} << u"+492219999"_s
        << u"+49 221 123456"_s << u"NoDisplayData"_s << u"+492219999"_s;
    QTest::newRow("withheld") << QVariantMap{{u"LineIdentification"_s, u"withheld"_s}} << QString()
                              << QString() << u"NoDisplayData"_s << QString();
    QTest::newRow("not sent") << QVariantMap{} << QString() << QString() << u"NoDisplayData"_s
                              << QString();
    // Markup in the caller and "4711;rm" as called line are refused, leaving both empty. The own
    // number "ABC" is not used either, since it is no number.
    QTest::newRow("not a number") << QVariantMap{{u"LineIdentification"_s, u"<b>0221</b>"_s},
                                                 {u"IncomingLine"_s, u"4711;rm"_s}}
                                  << u"ABC"_s << QString() << u"NoDisplayData"_s << QString();
    // 65 digits are too long for a caller number, which comes back empty.
    QTest::newRow("overlong number") << QVariantMap{{u"LineIdentification"_s, QString(65, u'1')}}
                                     << QString() << QString() << u"NoDisplayData"_s << QString();
}

void TestOfonoRules::offeredCall()
{
    QFETCH(QVariantMap, call);
    QFETCH(QString, ownNumber);
    // ownNumber is only used by calledNumber; the caller number and name depend on the call map
    // alone.
    QTEST(ofono::callerNumber(call), "caller");
    QTEST(ofono::callerName(call), "callerName");
    QTEST(ofono::calledNumber(call, ownNumber), "called");
}

QTEST_GUILESS_MAIN(TestOfonoRules)
#include "tst_ofono_rules.moc"
