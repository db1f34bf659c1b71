/*
 * Checks a keyed cipher that turns text into Windows-1252 bytes, enciphers them and writes each
 * byte as three decimal digits. Fixed vectors are checked both ways. The raw byte calls use a key
 * of their own when none is given. Further tests cover round trips over all byte values, state
 * that carries over from one call to the next on one object, lenient decoding of malformed digit
 * strings, and the error messages for input that cannot be handled.
 */
#include "settings_fixture.h"

#include "base/win1252.h"
#include "settings/field_cipher.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace telquist;
using test::errorOf;

namespace {
// "Telquist-" has 9 characters, so 40 repeats give 360 and left(300) keeps 300, more than the 256
// the vector's name refers to.
QString longKey()
{
    return u"Telquist-"_s.repeated(40).left(300);
}
} // namespace

class tst_FieldCipher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected values come from a separate implementation of the cipher.
    void fixedVectors_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("triplets");
        QTest::newRow("router key") << u"wobe"_s << u"geheim"_s << u"183188245099210144"_s;
        QTest::newRow("one character") << u"wobe"_s << u"A"_s << u"145"_s;
        // The euro sign is one byte in Windows-1252, so the 18 characters give 18 groups, 54
        // digits.
        QTest::newRow("umlaut and euro")
            << u"wobe"_s << u"Passwörter € 2024!"_s
            << u"128158072189038100144245188151174163075013252233181120"_s;
        QTest::newRow("account key")
            << u"52kq7361w"_s << u"smtp-pass"_s << u"018029140151062050204083087"_s;
        // At the 33rd byte both state indexes meet.
        QTest::newRow("indexes meet") << u"52kq7361w"_s << u"Telquist 168 Telquist 168 Telquis"_s
                                      << u"053208149202030172084052239090140011106119129012044128"
                                         u"123155227193090193126121103007143163197169207"_s;
        QTest::newRow("key with umlaut")
            << u"Schlüssel-mit-Umlaut"_s << u"Hallo Welt"_s << u"019221157020030252006202220085"_s;
        QTest::newRow("key longer than 256")
            << longKey() << u"lang genug?"_s << u"160241204190183059043238241177009"_s;
    }

    // Each vector is checked both ways, so encoding and decoding must agree with the given digits.
    void fixedVectors()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, triplets);
        QCOMPARE(EncodeFieldText(text, key), triplets);
        QCOMPARE(DecodeFieldText(triplets, key), text);
    }

    void rawVectors_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipher");
        // Filled with bytes 0 to 15 at once, so the uninitialised bytes are never read.
        QByteArray counting(16, Qt::Uninitialized);
        for (int n = 0; n < counting.size(); ++n)
            counting[n] = static_cast<char>(n);
        QTest::newRow("bytes 0 to 15")
            << counting << QByteArray::fromHex("61fc42cd9dd8016ce088e26ffb275e89");
        QTest::newRow("control and high bytes")
            << QByteArray("\x00\xFF\x80\r\n", 5) << QByteArray::fromHex("610242e3d4");
    }

    void rawVectors()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipher);
        // No key is passed, so both raw calls use their own key.
        QCOMPARE(EncipherRaw(plain), cipher);
        QCOMPARE(DecipherRaw(cipher), plain);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("one character") << u"x"_s;
        QTest::newRow("umlauts") << u"ÄÖÜäöüß"_s;
        // 6 characters × 43 = 258, cut to 255.
        QTest::newRow("255 characters") << u"Ab1!€ "_s.repeated(43).left(255);
        QString all;
        // Each byte value is mapped to its Windows-1252 character, so the round trip covers all
        // 256 bytes.
        for (int byte = 0; byte < 256; ++byte)
            all += QChar(windows1252ToUnicode(static_cast<unsigned char>(byte)));
        QTest::newRow("every Windows-1252 character") << all;
    }

    void roundTrip()
    {
        QFETCH(QString, text);
        for (const QString &key : {u"wobe"_s, u"52kq7361w"_s, u"k"_s, longKey()}) {
            const QString triplets = EncodeFieldText(text, key);
            // Built once; each group must read 000 to 255, and the whole string must be such
            // groups.
            static const QRegularExpression digits(u"^(?:[01][0-9][0-9]|2[0-4][0-9]|25[0-5])*$"_s);
            QVERIFY2(digits.match(triplets).hasMatch(), qPrintable(triplets));
            QCOMPARE(triplets.size(), 3 * text.size());
            QCOMPARE(DecodeFieldText(triplets, key), text);
        }
    }

    void rawRoundTripOfEveryByte()
    {
        // The first 256 bytes count up from 0 to 255; then 511 - n counts back down, from 255 at n
        // = 256 to 0 at n = 511.
        QByteArray bytes(512, Qt::Uninitialized);
        for (int n = 0; n < bytes.size(); ++n)
            bytes[n] = static_cast<char>(n < 256 ? n : 511 - n);
        const QByteArray cipher = EncipherRaw(bytes);
        QCOMPARE(cipher.size(), bytes.size());
        // The cipher must differ from the input, so the output is not simply passed through.
        QVERIFY(cipher != bytes);
        QCOMPARE(DecipherRaw(cipher), bytes);
    }

    void oneObjectContinuesTheStream()
    {
        FieldCipher whole("wobe");
        FieldCipher parts("wobe");
        const QByteArray first = parts.encipher("geh");
        // Two calls on one object must equal one call on the joined text, so the cipher state
        // carries on between calls.
        QCOMPARE(first + parts.encipher("eim"), whole.encipher("geheim"));
    }

    // No key is given, so DecodeFieldText falls back on its own key.
    void tolerantDecoding_data()
    {
        QTest::addColumn<QString>("triplets");
        QTest::addColumn<QString>("text");
        QTest::newRow("group that is no number counts as 0")
            << u"183abc245099210144"_s << u"g\u00D9\u0003\u0178\u201A+"_s;
        // 444 keeps its low byte: 444 - 256 = 188, the same group as the second one of the first
        // fixed vector.
        QTest::newRow("value above 255 keeps its low byte")
            << u"183444245099210144"_s << u"geheim"_s;
        QTest::newRow("256 is byte 0") << u"256"_s << u"\u00D0"_s;
        // "14" is an incomplete group and is dropped, leaving six groups for six characters.
        QTest::newRow("trailing incomplete group ignored")
            << u"18318824509921014414"_s << u"geheim"_s;
        QTest::newRow("only an incomplete group") << u"18"_s << QString();
    }

    void tolerantDecoding()
    {
        QFETCH(QString, triplets);
        QFETCH(QString, text);
        QCOMPARE(DecodeFieldText(triplets), text);
    }

    void refusesWhatItCannotHandle_data()
    {
        // operation selects the call: 0 encodes text, 1 decodes digits, 2 enciphers raw bytes.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text outside Windows-1252")
            << 0 << u"Łódź"_s << u"wobe"_s << u"kann nicht verschlüsselt werden"_s;
        QTest::newRow("text in Japanese")
            << 0 << u"日本"_s << u"wobe"_s << u"kann nicht verschlüsselt werden"_s;
        QTest::newRow("empty key, encode") << 0 << u"x"_s << QString() << u"leerer Schlüssel"_s;
        QTest::newRow("empty key, decode") << 1 << u"145"_s << QString() << u"leerer Schlüssel"_s;
        QTest::newRow("empty key, raw") << 2 << u"x"_s << QString() << u"leerer Schlüssel"_s;
        QTest::newRow("key outside Windows-1252")
            << 0 << u"x"_s << u"Ł"_s << u"Schlüssel enthält ein Zeichen"_s;
    }

    void refusesWhatItCannotHandle()
    {
        QFETCH(int, operation);
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const QString message = errorOf([&] {
            if (operation == 0)
                EncodeFieldText(text, key);
            else if (operation == 1)
                DecodeFieldText(text, key);
            else
                EncipherRaw(text.toLatin1(), key);
        });
        // The match ignores case, so a fragment found at the start of a sentence in the message
        // still counts.
        QVERIFY2(message.contains(expected, Qt::CaseInsensitive), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(tst_FieldCipher)
#include "tst_field_cipher.moc"
