/*
 * Tests the binary table stream against hand-made byte files. A table is filled, saved with
 * dataBytes() and compared byte for byte with the expected file. A fresh table with the same
 * structure text then reads the bytes back through TBinaryStreamFormat, and each field is checked
 * through describe(). The files consist of a four-byte signature, a list of records made of null
 * flags and tagged values, and 00 end tags; oneValueFile() wraps a single tagged value in that
 * frame, so the data rows list only the value's bytes. The error cases check the message, with its
 * stream size and read offset, and how many records stay in the table afterwards.
 */
#include "tables/binary_stream_format.h"

#include "table_support.h"

#include "tables/extended80.h"
#include "tables/virtual_data_set.h"

#include <QTest>
#include <QVariant>

#include <limits>

using namespace telquist;
using namespace telquist::test;

namespace {

// Structure text has one line per field: the name, a type code and a size, each quoted, and CR LF
// at the end.
const QString kEssenStructure = QStringLiteral("\"ID\",\"3\",\"0\"\r\n\"Name\",\"1\",\"100\"\r\n");
// The table behind the read error fixtures.
const QString kErrorStructure =
    QStringLiteral("\"ID\",\"3\",\"0\"\r\n\"Name\",\"1\",\"100\"\r\n"
                   "\"Flag\",\"5\",\"0\"\r\n\"Betrag\",\"6\",\"0\"\r\n");

// One field named V of the given type, with size 255 for ftString and 0 for every other type, so
// the 255-character case still fits a plain string field.
QString oneFieldStructure(int type)
{
    return QStringLiteral("\"V\",\"%1\",\"%2\"\r\n").arg(type).arg(type == ftString ? 255 : 0);
}

// A data file of one record with one field that is not null.
QByteArray oneValueFile(const QByteArray &encoding)
{
    // The frame is the signature, the 01 that opens the record list, the 01 that opens the record,
    // the group's integer 02 00 and the not-null flag 08. After the value, one 00 ends the record
    // and the other ends the list.
    return hex("54 50 46 30 01 01 02 00 08") + encoding + hex("00 00");
}

// Tag 05 followed by the ten bytes of doubleToExtended() as they lie in memory, so a read case can
// give its input as a double instead of spelling out the extended bytes.
QByteArray floatTag(double value)
{
    const TExtended80 ext = doubleToExtended(value);
    return hex("05") + QByteArray(reinterpret_cast<const char *>(ext.data()), 10);
}

// Turns a data row's QVariant into the matching TFieldValue alternative; the rows store qint64,
// double, bool or QString, and any other type becomes monostate, which describe() shows as null.
TFieldValue fieldValueOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
        return value.toString();
    default:
        return std::monostate();
    }
}

} // namespace

class TestBinaryStream : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void essenRecord();
    void valueEncoding_data();
    void valueEncoding();
    void readsForeignForms_data();
    void readsForeignForms();
    void recordWithTwoGroups();
    void everyFieldTypeRoundTrip();
    void emptyStreamReadsNothing();
    void readErrors_data();
    void readErrors();
    void errorOffsetFollowsChunks_data();
    void errorOffsetFollowsChunks();
};

void TestBinaryStream::essenRecord()
{
    // Signature and record list, then one record with group integer 0, not-null 7 as the 8-bit
    // integer 02 07, not-null Essen as short text 06 with length 5, and the two end tags.
    const QByteArray essen = hex("54 50 46 30 01 01 02 00 08 02 07 08 06 05 45 73 73 65 6E 00 00");
    TVirtualDataSet table;
    table.OpenStructureText(kEssenStructure);
    table.Append();
    table.FieldByName(u"ID").setAsInteger(7);
    table.FieldByName(u"Name").setAsString(QStringLiteral("Essen"));
    table.Post();
    // Comparing spaced hex puts the differing byte into the failure message.
    QCOMPARE(dataBytes(table).toHex(' '), essen.toHex(' '));

    TVirtualDataSet read;
    read.OpenStructureText(kEssenStructure);
    TBinaryStreamFormat reader;
    // The count Read() returns matches the records it added, here 1.
    QCOMPARE(reader.Read(read, essen), 1);
    QCOMPARE(read.RecordCount(), 1);
    read.First();
    QCOMPARE(describeRecord(read), QStringLiteral("int:7 | text:Essen"));
}

void TestBinaryStream::valueEncoding_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("readBack");

    // Integers are written in the smallest little-endian signed form: tag 02 for one byte, 03 for
    // two and 04 for four.
    auto integer = [](const char *name, qint64 v, const char *encoding) {
        QTest::newRow(name) << int(ftInteger) << QVariant(v) << hex(encoding)
                            << QString(QStringLiteral("int:") + QString::number(v));
    };
    integer("0", 0, "02 00");
    integer("127", 127, "02 7F");
    // 128 no longer fits a signed byte, so it takes 03 80 00, while -128 still fits as 02 80.
    integer("128", 128, "03 80 00");
    integer("-128", -128, "02 80");
    integer("-129", -129, "03 7F FF");
    integer("32767", 32767, "03 FF 7F");
    integer("-32768", -32768, "03 00 80");
    // 32768 is past the signed 16-bit range and needs four bytes, 00 80 00 00.
    integer("32768", 32768, "04 00 80 00 00");
    integer("-32769", -32769, "04 FF 7F FF FF");
    integer("40000", 40000, "04 40 9C 00 00");
    integer("INT32_MIN", std::numeric_limits<qint32>::min(), "04 00 00 00 80");
    // A word field uses the same integer tags; 65535 is beyond signed 16 bits, so it goes to tag
    // 04.
    QTest::newRow("word 65535") << int(ftWord) << QVariant(qint64(65535)) << hex("04 FF FF 00 00")
                                << QStringLiteral("int:65535");

    // A float field always writes tag 05 with ten bytes, even for 40000, which an integer field
    // stores as 04 40 9C 00 00.
    QTest::newRow("float 40000") << int(ftFloat) << QVariant(40000.0)
                                 << hex("05 00 00 00 00 00 00 40 9C 0E 40")
                                 << QStringLiteral("float:40000");
    QTest::newRow("float 0 stays a value")
        << int(ftFloat) << QVariant(0.0) << hex("05 00 00 00 00 00 00 00 00 00 00")
        << QStringLiteral("float:0");
    QTest::newRow("date 45292.5") << int(ftDateTime) << QVariant(45292.5)
                                  << hex("05 00 00 00 00 00 80 EC B0 0E 40")
                                  << QStringLiteral("float:45292.5");
    // A zero in a date or time field is written as a zero float but reads back as null, unlike a
    // float field, where 0 stays a value.
    QTest::newRow("date 0 reads back empty")
        << int(ftDateTime) << QVariant(0.0) << hex("05 00 00 00 00 00 00 00 00 00 00")
        << QStringLiteral("null");
    QTest::newRow("time 0 reads back empty")
        << int(ftTime) << QVariant(0.0) << hex("05 00 00 00 00 00 00 00 00 00 00")
        << QStringLiteral("null");
    // 2^53+1 is not exactly a double, but the 64-bit mantissa of the extended value holds it, so
    // the largeint field reads back exactly.
    QTest::newRow("largeint 2^53+1 exact")
        << int(ftLargeint) << QVariant((qint64(1) << 53) + 1)
        << hex("05 00 04 00 00 00 00 00 80 34 40") << QStringLiteral("int:9007199254740993");
    // Booleans have no payload: the tag itself, 09 for true and 08 for false, is the value.
    QTest::newRow("true") << int(ftBoolean) << QVariant(true) << hex("09")
                          << QStringLiteral("bool:true");
    QTest::newRow("false") << int(ftBoolean) << QVariant(false) << hex("08")
                           << QStringLiteral("bool:false");

    const QString ascii255(255, u'a');
    const QString ascii256(256, u'b');
    // 255 ASCII characters fit tag 06 with the one-byte length FF; at 256 the writer moves to tag
    // 0C with a four-byte little-endian length, 00 01 00 00.
    QTest::newRow("255 ASCII characters")
        << int(ftString) << QVariant(ascii255) << QByteArray(hex("06 FF") + ascii255.toLatin1())
        << QString(QStringLiteral("text:") + ascii255);
    QTest::newRow("256 ASCII characters") << int(ftMemo) << QVariant(ascii256)
                                          << QByteArray(hex("0C 00 01 00 00") + ascii256.toLatin1())
                                          << QString(QStringLiteral("text:") + ascii256);
    QTest::newRow("empty text") << int(ftString) << QVariant(QStringLiteral("")) << hex("06 00")
                                << QStringLiteral("text:");
    // Text with any non-ASCII character is written as tag 14, a four-byte length in UTF-8 bytes,
    // then those bytes; Köln is five bytes because ö takes two.
    QTest::newRow("Köln") << int(ftString) << QVariant(QStringLiteral("Köln"))
                          << hex("14 05 00 00 00 4B C3 B6 6C 6E") << QStringLiteral("text:Köln");
    QTest::newRow("euro sign") << int(ftString) << QVariant(QStringLiteral("5 €"))
                               << hex("14 05 00 00 00 35 20 E2 82 AC")
                               << QStringLiteral("text:5 €");
    // The UTF-8 form also carries characters outside Windows-1252, in a memo field as well as a
    // string field.
    QTest::newRow("outside Windows-1252")
        << int(ftMemo) << QVariant(QStringLiteral("Łódź"))
        << hex("14 07 00 00 00 C5 81 C3 B3 64 C5 BA") << QStringLiteral("text:Łódź");
}

void TestBinaryStream::valueEncoding()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, readBack);

    TVirtualDataSet table;
    table.OpenStructureText(oneFieldStructure(type));
    table.Append();
    table.Fields(0).setValue(fieldValueOf(value));
    table.Post();
    const QByteArray bytes = dataBytes(table);
    QCOMPARE(bytes.toHex(' '), oneValueFile(encoding).toHex(' '));

    TVirtualDataSet read;
    read.OpenStructureText(oneFieldStructure(type));
    TBinaryStreamFormat reader;
    read.LoadDataBytes(reader, bytes);
    QCOMPARE(read.RecordCount(), 1);
    QCOMPARE(describe(read.Fields(0).Value()), readBack);
}

void TestBinaryStream::readsForeignForms_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("value");

    // Tags 06 and 0C from other writers hold Windows-1252 bytes, so F6 reads as ö and FC DF as üß.
    QTest::newRow("short text in Windows-1252")
        << int(ftString) << hex("06 04 4B F6 6C 6E") << QStringLiteral("text:Köln");
    QTest::newRow("long text in Windows-1252")
        << int(ftMemo) << hex("0C 05 00 00 00 47 72 FC DF 65") << QStringLiteral("text:Grüße");
    // Tag 12 is UTF-16 little-endian with its length counted in code units: four here, for Łódź in
    // eight bytes.
    QTest::newRow("wide text") << int(ftString) << hex("12 04 00 00 00 41 01 F3 00 64 00 7A 01")
                               << QStringLiteral("text:Łódź");
    QTest::newRow("empty wide text")
        << int(ftWideString) << hex("12 00 00 00 00") << QStringLiteral("text:");
    // A lone surrogate cannot be written back as UTF-8; it must not change between saves.
    QTest::newRow("wide text with a lone surrogate")
        << int(ftBytes) << hex("12 03 00 00 00 61 00 62 DE 3D D8") << QStringLiteral("text:a\uFFFD\uFFFD");
    // The units D83D DE00, stored little-endian, join into one character, U+1F600. In the row
    // above, the low unit DE62 and the trailing high unit D83D each became U+FFFD.
    QTest::newRow("wide text with a surrogate pair")
        << int(ftString) << hex("12 02 00 00 00 3D D8 00 DE") << QStringLiteral("text:\U0001F600");

    // Integer tags fill float fields too: FF is -1 as a signed byte, and 00 80 is -32768.
    QTest::newRow("float from 8-bit integer")
        << int(ftFloat) << hex("02 FF") << QStringLiteral("float:-1");
    QTest::newRow("float from 16-bit integer")
        << int(ftFloat) << hex("03 00 80") << QStringLiteral("float:-32768");
    QTest::newRow("float from 32-bit integer")
        << int(ftFloat) << hex("04 40 9C 00 00") << QStringLiteral("float:40000");
    // Tag 13 is an eight-byte integer: 00 00 00 00 00 01 00 00 is 2^40 = 1099511627776.
    QTest::newRow("float from 64-bit integer") << int(ftFloat) << hex("13 00 00 00 00 00 01 00 00")
                                               << QStringLiteral("float:1099511627776");
    // 01 00 00 00 00 00 20 00 is 2^53+1, which a double could not hold, so the value read back
    // shows it stayed an integer.
    QTest::newRow("largeint from 64-bit integer")
        << int(ftLargeint) << hex("13 01 00 00 00 00 00 20 00")
        << QStringLiteral("int:9007199254740993");
    QTest::newRow("largeint from 8-bit integer")
        << int(ftLargeint) << hex("02 FB") << QStringLiteral("int:-5");
    // A largeint field also accepts tag 05 and converts the float to an integer, here down to
    // INT64_MIN.
    QTest::newRow("largeint INT64_MIN as float")
        << int(ftLargeint) << hex("05 00 00 00 00 00 00 00 80 3E C0")
        << QStringLiteral("int:-9223372036854775808");
    // 2C B1 00 00 is 45356, which becomes the date field's float value.
    QTest::newRow("date from 32-bit integer")
        << int(ftDate) << hex("04 2C B1 00 00") << QStringLiteral("float:45356");
    QTest::newRow("date 0 as integer is empty")
        << int(ftDateTime) << hex("02 00") << QStringLiteral("null");
    // Currency and packed-decimal fields round to four decimals on reading in both signs,
    // 1.23456789 to 1.2346 and -7.77777 to -7.7778; a float field keeps every digit.
    QTest::newRow("currency rounded to 4 decimals")
        << int(ftCurrency) << floatTag(1.23456789) << QStringLiteral("float:1.2346");
    QTest::newRow("negative currency rounded")
        << int(ftCurrency) << floatTag(-7.77777) << QStringLiteral("float:-7.7778");
    QTest::newRow("packed decimal rounded")
        << int(ftBCD) << floatTag(0.12345678) << QStringLiteral("float:0.1235");
    QTest::newRow("float not rounded")
        << int(ftFloat) << floatTag(1.23456789) << QStringLiteral("float:1.23456789");
    QTest::newRow("auto-increment")
        << int(ftAutoInc) << hex("03 39 30") << QStringLiteral("int:12345");
}

void TestBinaryStream::readsForeignForms()
{
    QFETCH(int, type);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, value);

    TVirtualDataSet table;
    table.OpenStructureText(oneFieldStructure(type));
    TBinaryStreamFormat reader;
    table.LoadDataBytes(reader, oneValueFile(encoding));
    QCOMPARE(table.RecordCount(), 1);
    QCOMPARE(describe(table.Fields(0).Value()), value);
}

void TestBinaryStream::recordWithTwoGroups()
{
    // The first record holds two groups (the second led by a 16-bit integer); the later
    // assignment wins. The second record is an ordinary one with an empty name.
    const QByteArray bytes = hex("54 50 46 30 01"
                                 "  01 02 00 08 02 01 08 06 01 78"
                                 "     03 01 00 08 02 05 08 06 01 79 00"
                                 "  01 02 00 08 02 09 09 00"
                                 "00");
    TVirtualDataSet table;
    table.OpenStructureText(kEssenStructure);
    TBinaryStreamFormat reader;
    QCOMPARE(reader.Read(table, bytes), 2);
    QCOMPARE(table.RecordCount(), 2);
    table.First();
    QCOMPARE(describeRecord(table), QStringLiteral("int:5 | text:y"));
    table.Next();
    QCOMPARE(describeRecord(table), QStringLiteral("int:9 | null"));
}

void TestBinaryStream::everyFieldTypeRoundTrip()
{
    // Type codes 1 to 26 except 22, one field each; every record below lists its values in this
    // same order.
    const QList<int> types = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                              14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26};
    QString structure;
    QString source; // auto-increment declared as an integer so the values can be set
    for (int type : types) {
        // Fields of the three string types get size 50, types from ftBlob to ftTypedBinary get
        // size 1, and every other type gets 0.
        const int size = type == ftString || type == ftFixedChar || type == ftWideString ? 50
                         : type >= ftBlob && type <= ftTypedBinary                       ? 1
                                                                                         : 0;
        // The first arg() fills only %1, the name, and leaves %2 and %3 for the two structures
        // below.
        const QString line = QStringLiteral("\"F%1\",\"%2\",\"%3\"\r\n").arg(type);
        structure += line.arg(type).arg(size);
        source += line.arg(type == ftAutoInc ? int(ftInteger) : type).arg(size);
    }

    const QString blob = QString(QChar(1)) + QChar(0xFF) + QStringLiteral("bin");
    // Three records: ordinary values; range limits and empty texts; and a list of
    // default-constructed values.
    const QList<QList<TFieldValue>> records = {
        {QStringLiteral("Text ä"),
         qint64(-32768),
         qint64(2147483647),
         qint64(65535),
         true,
         -1.5e300,
         12.3456,
         -0.5,
         45292.0,
         0.75,
         45292.5,
         QStringLiteral("AB"),
         QStringLiteral("xyz"),
         qint64(42),
         blob,
         QString(QString(300, u'm') + QStringLiteral("\r\nEnde")),
         QStringLiteral("Bild"),
         QStringLiteral("{\\rtf1}"),
         QStringLiteral("ole1"),
         QStringLiteral("ole2"),
         QStringLiteral("typed"),
         QStringLiteral("fest"),
         QStringLiteral("wide Ω"),
         (qint64(1) << 53) + 1,
         QStringLiteral("adt")},
        {QStringLiteral(""),
         qint64(32767),
         qint64(std::numeric_limits<qint32>::min()),
         qint64(0),
         false,
         std::numeric_limits<double>::max(),
         0.0001,
         0.0,
         2958465.0,
         0.999988425925926,
         -1.25,
         QStringLiteral(""),
         QStringLiteral(""),
         qint64(2147483647),
         QStringLiteral(""),
         QStringLiteral(""),
         QStringLiteral(""),
         QStringLiteral(""),
         QStringLiteral(""),
         QStringLiteral(""),
         QStringLiteral(""),
         QStringLiteral(""),
         QStringLiteral("日本"),
         std::numeric_limits<qint64>::min(),
         QStringLiteral("")},
        QList<TFieldValue>(types.size()),
    };

    TVirtualDataSet input;
    input.OpenStructureText(source);
    for (const auto &record : records) {
        input.Append();
        for (int i = 0; i < int(types.size()); ++i)
            input.Fields(i).setValue(record.at(i));
        input.Post();
    }
    TVirtualDataSet table;
    table.OpenStructureText(structure);
    QCOMPARE(table.FieldCount(), int(types.size()));
    // Copies the records into the table whose structure declares the real types, so the saved
    // bytes come from the real auto-increment field.
    table.AppendAllFrom(input);

    const QByteArray bytes = dataBytes(table);
    QVERIFY(bytes.startsWith("TPF0"));
    TVirtualDataSet read;
    read.OpenStructureText(structure);
    TBinaryStreamFormat reader;
    read.LoadDataBytes(reader, bytes);
    QCOMPARE(read.RecordCount(), int(records.size()));
    int r = 0;
    // The type code in front of each description names the failing field in the comparison
    // message.
    for (read.First(); !read.Eof(); read.Next(), ++r) {
        for (int i = 0; i < int(types.size()); ++i) {
            QCOMPARE(QStringLiteral("F%1 ").arg(types.at(i)) + describe(read.Fields(i).Value()),
                     QStringLiteral("F%1 ").arg(types.at(i)) + describe(records.at(r).at(i)));
        }
    }
    // Saving what was read must give the same bytes again, so a read loses nothing the writer
    // stored.
    QCOMPARE(dataBytes(read), bytes);
}

void TestBinaryStream::emptyStreamReadsNothing()
{
    TVirtualDataSet table;
    table.OpenStructureText(kEssenStructure);
    TBinaryStreamFormat reader;
    // A zero-length stream reads no records and raises nothing, whereas two or four bytes of
    // signature raise SReadError in readErrors.
    QCOMPARE(reader.Read(table, QByteArrayView()), 0);
    QCOMPARE(table.RecordCount(), 0);

    // An empty table is the signature and an empty list.
    QCOMPARE(dataBytes(table).toHex(' '), hex("54 50 46 30 01 00").toHex(' '));
    // Reading the empty frame back also appends nothing.
    QCOMPARE(reader.Read(table, hex("54 50 46 30 01 00")), 0);
    QCOMPARE(table.RecordCount(), 0);
}

void TestBinaryStream::readErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("kept");

    // A valid record: (7, "Essen", true, empty).
    const QByteArray essen = hex("01 02 00 08 02 07 08 06 05 45 73 73 65 6E 08 09 09 00");
    const QByteArray start = hex("54 50 46 30 01");

    // When a stream is read in one chunk, the offset after At equals the stream's size, so both
    // placeholders take the same number.
    const auto invalid = [](const char *detail, int size) {
        return QStringLiteral("TXReader.EReadError: SInvalidPropertyValue: %1 Stream.Size=%2 At %2")
            .arg(QString::fromLatin1(detail))
            .arg(size);
    };
    // The last byte of the signature differs, and the error is reported at offset 6, the end of
    // the whole stream.
    QTest::newRow("wrong signature")
        << hex("54 50 46 31 01 00") << QStringLiteral("TXReader.EReadError: SInvalidImage At 6")
        << 0;
    // 02 stands where the list's opening 01 belongs.
    QTest::newRow("no table list")
        << hex("54 50 46 30 02 00")
        << QStringLiteral("TXReader.EReadError: SInvalidPropertyValue: TXReader.CheckValue "
                          "ValueType: 1 Stream.Size=6 At 6")
        << 0;
    // 06 stands where a record's 01 belongs, which gives the same value-type error as a missing
    // table list.
    QTest::newRow("no record list") << QByteArray(start + hex("06 00 00"))
                                    << invalid("TXReader.CheckValue ValueType: 1", 8) << 0;
    // 08 stands where the group's integer belongs.
    QTest::newRow("group without its integer")
        << QByteArray(start + hex("01 08 00 00"))
        << invalid("TXReader.ReadInteger ReadValue invalid", 9) << 0;
    // 02 07 stands where the null flag belongs, so reading the flag as a boolean fails.
    QTest::newRow("null flag missing") << QByteArray(start + hex("01 02 00 02 07 00 00"))
                                       << invalid("TXReader.ReadBoolean", 12) << 0;
    // The ID field gets the short text 06 01 41 while the rest is well formed, so only the type
    // check can fail.
    QTest::newRow("integer field holds a text")
        << QByteArray(start + hex("01 02 00 08 06 01 41 09 09 09 00 00"))
        << invalid("TXReader.ReadInteger ReadValue invalid", 17) << 0;
    QTest::newRow("text field holds an integer")
        << QByteArray(start + hex("01 02 00 08 02 07 08 02 05 09 09 00 00"))
        << invalid("TXReader.ReadString ReadValue invalid", 18) << 0;
    QTest::newRow("Boolean field holds an integer")
        << QByteArray(start + hex("01 02 00 08 02 07 09 08 02 01 09 00 00"))
        << invalid("TXReader.ReadBoolean", 18) << 0;
    // Tag 05 stands where the second record's null flag belongs; with 5 + 18 + 6 = 29 bytes, the
    // whole first record is read and stays in the table.
    QTest::newRow("second record broken, first kept")
        << QByteArray(start + essen + hex("01 02 00 05 00 00"))
        << invalid("TXReader.ReadBoolean", 29) << 1;

    const QString readError = QStringLiteral("SReadError");
    // Streams that end early raise a bare SReadError, with no offset.
    QTest::newRow("signature only") << hex("54 50 46 30") << readError << 0;
    QTest::newRow("short signature") << hex("54 50") << readError << 0;
    // essen.left(11) stops after two of the five bytes of Essen.
    QTest::newRow("cut in a text") << QByteArray(start + essen.left(11)) << readError << 0;
    QTest::newRow("cut in an integer")
        << QByteArray(start + hex("01 02 00 08 04 40 9C")) << readError << 0;
    QTest::newRow("cut in a float")
        << QByteArray(start + hex("01 02 00 08 02 07 09 09 08 05 00 00")) << readError << 0;
    // A complete valid record with no final 00 is kept, and the missing end is reported as a read
    // error.
    QTest::newRow("table end missing, first kept") << QByteArray(start + essen) << readError << 1;
    // Length FF FF FF 7F is 2^31-1 with only two bytes behind it, which is reported like a stream
    // that ends early.
    QTest::newRow("long text claims 2 GiB")
        << QByteArray(start + essen + hex("01 02 00 08 02 08 08 0C FF FF FF 7F 41 42")) << readError
        << 1;
    QTest::newRow("UTF-8 text claims 2 GiB")
        << QByteArray(start + hex("01 02 00 08 02 08 08 14 FF FF FF 7F 41 42")) << readError << 0;
    // A count of 2^31-1 UTF-16 units would be about 4 GiB of bytes.
    QTest::newRow("wide text claims 4 GiB")
        << QByteArray(start + hex("01 02 00 08 02 08 08 12 FF FF FF 7F 41 00")) << readError << 0;
    // 00 00 00 80 read as a signed length is INT32_MIN.
    QTest::newRow("negative text length")
        << QByteArray(start + hex("01 02 00 08 02 08 08 0C 00 00 00 80 41 42")) << readError << 0;
}

void TestBinaryStream::readErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(int, kept);

    TVirtualDataSet table;
    table.OpenStructureText(kErrorStructure);
    TBinaryStreamFormat reader;
    try {
        table.LoadDataBytes(reader, bytes);
        QFAIL("no read error");
    } catch (const TTableReadError &error) {
        QCOMPARE(error.message(), message);
    }
    QCOMPARE(table.RecordCount(), kept);
    if (kept > 0) {
        // The kept record is current, as record number 1.
        QCOMPARE(table.RecNo(), 1);
        QCOMPARE(describeRecord(table), QStringLiteral("int:7 | text:Essen | bool:true | null"));
    }
    // The table is usable after the error.
    QCOMPARE(table.State(), TDataSetState::Browse);
    QVERIFY(!table.Loading());
}

void TestBinaryStream::errorOffsetFollowsChunks_data()
{
    QTest::addColumn<int>("brokenRecord");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<int>("offset");
    // 400 records of 110 bytes after the 5-byte head, and the final end tag: 44006 bytes.
    // The broken byte of record k is at 5 + 110 k + 6.
    QTest::newRow("first chunk") << 10 << 16384 << 16384;
    // Record 148's broken byte is at 5 + 16280 + 6 = 16291, still inside the first 16384 bytes.
    QTest::newRow("last record of the first chunk") << 148 << 16384 << 16384;
    // Record 149's broken byte is at 16401, so the error is reported at the end of the second
    // chunk, 32768.
    QTest::newRow("second chunk") << 149 << 16384 << 32768;
    // Record 399's broken byte is at 43901, in the last chunk, which ends at the stream's size of
    // 44006.
    QTest::newRow("last chunk is short") << 399 << 16384 << 44006;
    // The buffer is raised to 16384, so record 200's broken byte at 22011 falls in the second
    // chunk.
    QTest::newRow("smaller buffer is raised to 16 KiB") << 200 << 100 << 32768;
    // A 65536-byte buffer takes the whole stream at once, so the offset is the stream's size.
    QTest::newRow("larger buffer") << 200 << 65536 << 44006;
}

void TestBinaryStream::errorOffsetFollowsChunks()
{
    QFETCH(int, brokenRecord);
    QFETCH(int, bufferSize);
    QFETCH(int, offset);

    TVirtualDataSet table;
    table.OpenStructureText(kEssenStructure);
    // Each record is 01, group integer 02 00, 08, 02 01, 08, 06 64 and 100 bytes of a, then 00:
    // 110 bytes in all.
    for (int i = 0; i < 400; ++i) {
        table.Append();
        table.FieldByName(u"ID").setAsInteger(1);
        table.FieldByName(u"Name").setAsString(QString(100, u'a'));
        table.Post();
    }
    QByteArray bytes = dataBytes(table);
    QCOMPARE(bytes.size(), 44006);
    // Byte 6 of a record is the Name field's null flag 08; a 05 there makes ReadBoolean fail.
    const int broken = 5 + 110 * brokenRecord + 6;
    QCOMPARE(bytes.at(broken), '\x08');
    bytes[broken] = '\x05';

    TVirtualDataSet read;
    read.OpenStructureText(kEssenStructure);
    TBinaryStreamFormat reader;
    // setBufferSize() sets the chunk size that the reported error offsets follow.
    reader.setBufferSize(bufferSize);
    QCOMPARE(errorOf([&] { read.LoadDataBytes(reader, bytes); }),
             QStringLiteral("TXReader.EReadError: SInvalidPropertyValue: TXReader.ReadBoolean "
                            "Stream.Size=44006 At %1")
                 .arg(offset));
    // Every record before the broken one is kept, so the count equals the broken record's index.
    QCOMPARE(read.RecordCount(), brokenRecord);
}

QTEST_GUILESS_MAIN(TestBinaryStream)
#include "tst_binary_stream.moc"
