/*
 * Reads and writes table data as a stream of tagged values: a signature, then one list per record
 * holding a null flag and a value for each field. Read walks the bytes through StreamReader,
 * converts each value by the field's type in readValue, and hands each finished record to the
 * table, asking the virtual KeepRecord and StopAfterKept whether to store it and whether to stop.
 * Write turns each record into bytes through writeValue and a buffered StreamWriter. Floats and
 * 64-bit integers travel as 80-bit extended numbers converted by the extended80 functions.
 * StreamReader tracks the furthest byte touched, so error messages can report the offset of the
 * chunked stream.
 */
#include "tables/binary_stream_format.h"

#include "base/win1252.h"
#include "tables/extended80.h"
#include "tables/virtual_data_set.h"

#include <cmath>
#include <cstring>

namespace telquist {

namespace {

// Only these tags are known; any other byte where a value is read raises an invalid-value error.
enum Tag : quint8 {
    tagEnd = 0x00,
    tagList = 0x01,
    tagInt8 = 0x02,
    tagInt16 = 0x03,
    tagInt32 = 0x04,
    tagExtended = 0x05,
    tagString = 0x06,
    tagFalse = 0x08,
    tagTrue = 0x09,
    tagLString = 0x0C,
    tagWString = 0x12,
    tagInt64 = 0x13,
    tagUtf8String = 0x14,
};

// Reads values from an in-memory stream. Each read past the end raises SReadError. Format errors
// raise TTableReadError with the offset taken from m_touched.
class StreamReader
{
public:
    StreamReader(QByteArrayView stream, int chunk)
        : m_data(reinterpret_cast<const quint8 *>(stream.data()))
        , m_size(stream.size())
        , m_chunk(chunk)
    {}

    bool atEnd() const { return m_pos >= m_size; }

    // The position is marked as touched before the size check, so a failed peek still counts for
    // the reported offset.
    quint8 peek()
    {
        touch(m_pos + 1);
        if (m_pos >= m_size)
            truncated();
        return m_data[m_pos];
    }

    quint8 byte()
    {
        const quint8 b = peek();
        ++m_pos;
        return b;
    }

    const quint8 *bytes(qint64 count)
    {
        // A negative length, as from a bad 4-byte length field, is treated like running past the
        // end.
        if (count < 0 || m_size - m_pos < count) {
            touch(m_size);
            truncated();
        }
        const quint8 *p = m_data + m_pos;
        m_pos += count;
        touch(m_pos);
        return p;
    }

    // Builds the value from the highest byte down, so bytes 34 12 as a qint16 give 0x1234; the
    // cast back to T keeps the sign, so FF FF gives -1.
    template <typename T>
    T little()
    {
        const quint8 *p = bytes(qint64(sizeof(T)));
        std::make_unsigned_t<T> value = 0;
        for (int i = int(sizeof(T)) - 1; i >= 0; --i)
            value = std::make_unsigned_t<T>((value << 8) | p[i]);
        return T(value);
    }

    [[noreturn]] void fail(const QString &detail) const
    {
        throw TTableReadError(QStringLiteral("TXReader.EReadError: ") + detail +
                              QStringLiteral(" At ") + QString::number(underlyingOffset()));
    }

    [[noreturn]] void invalid(const QString &what) const
    {
        fail(QStringLiteral("SInvalidPropertyValue: ") + what + QStringLiteral(" Stream.Size=") +
             QString::number(m_size));
    }

    [[noreturn]] static void truncated() { throw TTableReadError(QStringLiteral("SReadError")); }

    void checkValue(quint8 expected)
    {
        if (byte() != expected) {
            invalid(QStringLiteral("TXReader.CheckValue ValueType: ") + QString::number(expected));
        }
    }

    qint64 integerOf(quint8 tag)
    {
        switch (tag) {
        case tagInt8:
            // The byte is sign-extended, so FF reads as -1.
            return qint8(byte());
        case tagInt16:
            return little<qint16>();
        case tagInt32:
            return little<qint32>();
        default:
            invalid(QStringLiteral("TXReader.ReadInteger ReadValue invalid"));
        }
    }

    qint64 integer() { return integerOf(byte()); }

    bool boolean()
    {
        const quint8 tag = byte();
        if (tag == tagFalse)
            return false;
        if (tag == tagTrue)
            return true;
        invalid(QStringLiteral("TXReader.ReadBoolean"));
    }

    TExtended80 extended()
    {
        TExtended80 value;
        std::memcpy(value.data(), bytes(10), 10);
        return value;
    }

    double floating()
    {
        const quint8 tag = byte();
        if (tag == tagExtended)
            return extendedToDouble(extended());
        if (tag == tagInt64)
            return double(little<qint64>());
        // Integer tags are accepted where a float is expected; any other tag fails inside
        // integerOf.
        return double(integerOf(tag));
    }

    qint64 largeInteger()
    {
        const quint8 tag = byte();
        if (tag == tagExtended)
            return extendedToInt64(extended());
        if (tag == tagInt64)
            return little<qint64>();
        return integerOf(tag);
    }

    QString text()
    {
        const quint8 tag = byte();
        switch (tag) {
        case tagString: {
            const int length = byte();
            // The length byte allows 0 to 255 bytes.
            return fromWindows1252(QByteArrayView(bytes(length), length));
        }
        case tagLString: {
            const qint32 length = little<qint32>();
            return fromWindows1252(QByteArrayView(bytes(length), length));
        }
        case tagUtf8String: {
            const qint32 length = little<qint32>();
            return QString::fromUtf8(QByteArrayView(bytes(length), length));
        }
        case tagWString: {
            const qint32 length = little<qint32>();
            // The length counts UTF-16 units of two bytes each; a negative length is passed as -1
            // so bytes() raises SReadError before any allocation.
            const quint8 *p = bytes(length < 0 ? -1 : qint64(length) * 2);
            QString out(length, Qt::Uninitialized);
            for (qint32 i = 0; i < length; ++i)
                out[i] = QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
            // A surrogate without its partner is no character: it becomes U+FFFD here, as
            // it would on the next write, so the text reads the same after every save.
            for (qint32 i = 0; i < length; ++i) {
                const QChar c = out[i];
                if (c.isHighSurrogate() && i + 1 < length && out[i + 1].isLowSurrogate())
                    ++i;
                else if (c.isSurrogate())
                    out[i] = QChar::ReplacementCharacter;
            }
            return out;
        }
        default:
            invalid(QStringLiteral("TXReader.ReadString ReadValue invalid"));
        }
    }

private:
    // Records only the furthest position reached; it affects error messages, never reading.
    void touch(qint64 position)
    {
        if (position > m_touched)
            m_touched = position;
    }

    // The reader pulls the underlying stream in whole chunks, so its position is the end of the
    // last chunk taken (or the end of the stream).
    qint64 underlyingOffset() const
    {
        // Rounds up to whole chunks: with chunks of 16384 bytes and 20000 bytes touched this gives
        // 32768, or the stream size if that is smaller.
        const qint64 chunks = (m_touched + m_chunk - 1) / m_chunk;
        return std::min(m_size, chunks * m_chunk);
    }

    const quint8 *m_data;
    qint64 m_size;
    qint64 m_pos = 0;
    // Furthest byte position reached so far; the basis of the offset in messages.
    qint64 m_touched = 0;
    qint64 m_chunk;
};

TFieldValue readValue(StreamReader &in, int type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return in.integer();
    case ftLargeint:
        return in.largeInteger();
    case ftBoolean:
        return in.boolean();
    case ftFloat:
        return in.floating();
    case ftCurrency:
    case ftBCD: {
        // Currency and BCD values are rounded to four decimals: 1.23456 becomes 12345.6, rounds to
        // 12346 and gives 1.2346. Infinities and NaN are returned as they are.
        const double v = in.floating();
        if (!std::isfinite(v))
            return v;
        return std::round(v * 10000.0) / 10000.0;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        const double v = in.floating();
        // A zero date or time is read as an empty field.
        if (v == 0.0)
            return std::monostate();
        return v;
    }
    default:
        // Every type not named above is read as text.
        return in.text();
    }
}

// Collects written bytes and hands them to the device whenever the buffer reaches the buffer size,
// then once more in the final flush.
class StreamWriter
{
public:
    StreamWriter(QIODevice &device, int bufferSize)
        : m_device(device)
        , m_bufferSize(bufferSize)
    {
        m_buffer.reserve(bufferSize);
    }

    void byte(quint8 b)
    {
        m_buffer.append(char(b));
        // Reaching the size, not passing it, triggers the write, so a buffer never holds more than
        // one call's data beyond the limit.
        if (m_buffer.size() >= m_bufferSize)
            flush();
    }

    void raw(const char *data, qsizetype size)
    {
        m_buffer.append(data, size);
        if (m_buffer.size() >= m_bufferSize)
            flush();
    }

    template <typename T>
    void little(T value)
    {
        char bytes[sizeof(T)];
        auto u = std::make_unsigned_t<T>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = char(u & 0xFF);
            u = std::make_unsigned_t<T>(u >> 8);
        }
        raw(bytes, sizeof(T));
    }

    void integer(qint64 v)
    {
        // Picks the smallest tag that holds the value: 100 takes two bytes (02 64), 200 takes
        // three (03 C8 00).
        if (v >= -128 && v <= 127) {
            byte(tagInt8);
            byte(quint8(qint8(v)));
        } else if (v >= -32768 && v <= 32767) {
            byte(tagInt16);
            little<qint16>(qint16(v));
        } else {
            byte(tagInt32);
            little<qint32>(qint32(v));
        }
    }

    void extended(const TExtended80 &value)
    {
        byte(tagExtended);
        raw(reinterpret_cast<const char *>(value.data()), 10);
    }

    void text(const QString &value)
    {
        bool ascii = true;
        for (QChar c : value) {
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        }
        // ASCII text has the same bytes in Latin-1 and Windows-1252, so toLatin1 produces the
        // Windows-1252 form; any other character sends the whole text as UTF-8, so "Müller"
        // becomes tag 14 with 7 bytes.
        if (ascii) {
            const QByteArray bytes = value.toLatin1();
            if (bytes.size() < 256) {
                byte(tagString);
                byte(quint8(bytes.size()));
            } else {
                byte(tagLString);
                little<qint32>(qint32(bytes.size()));
            }
            raw(bytes.constData(), bytes.size());
            return;
        }
        const QByteArray utf8 = value.toUtf8();
        byte(tagUtf8String);
        little<qint32>(qint32(utf8.size()));
        raw(utf8.constData(), utf8.size());
    }

    bool flush()
    {
        if (!m_buffer.isEmpty()) {
            if (m_device.write(m_buffer) != m_buffer.size())
                m_failed = true;
            m_buffer.clear();
        }
        return !m_failed;
    }

private:
    QIODevice &m_device;
    int m_bufferSize;
    QByteArray m_buffer;
    bool m_failed = false;
};

void writeValue(StreamWriter &out, int type, const TFieldValue &value)
{
    switch (valueKindOf(type)) {
    case TValueKind::Integer: {
        // A value whose alternative does not match the field's kind is written as 0, false or
        // empty text.
        const qint64 *v = std::get_if<qint64>(&value);
        if (type == ftLargeint)
            out.extended(int64ToExtended(v ? *v : 0));
        else
            out.integer(v ? *v : 0);
        return;
    }
    case TValueKind::Boolean: {
        const bool *v = std::get_if<bool>(&value);
        out.byte(v && *v ? tagTrue : tagFalse);
        return;
    }
    case TValueKind::Float: {
        const double *v = std::get_if<double>(&value);
        out.extended(doubleToExtended(v ? *v : 0.0));
        return;
    }
    case TValueKind::Text: {
        const QString *v = std::get_if<QString>(&value);
        out.text(v ? *v : QString());
        return;
    }
    }
}

} // namespace

int TBinaryStreamFormat::Read(TVirtualDataSet &table, QByteArrayView stream)
{
    if (stream.isEmpty())
        return 0;
    // The empty-stream check comes first, so an empty stream gives 0 without a signature check.
    StreamReader in(stream, m_bufferSize);
    // A stream shorter than the four signature bytes raises SReadError rather than SInvalidImage.
    const quint8 *signature = in.bytes(4);
    if (std::memcmp(signature, "TPF0", 4) != 0)
        in.fail(QStringLiteral("SInvalidImage"));

    const int fieldCount = table.FieldCount();
    std::vector<int> types(fieldCount);
    for (int i = 0; i < fieldCount; ++i)
        types[i] = table.FieldDefs().at(i).Type;
    const qint64 recordSize =
        qint64(sizeof(TRecordData)) + qint64(fieldCount) * qint64(sizeof(TFieldValue));
    // Reserves room for an estimate based on the stream size and the in-memory size of a record,
    // plus one fiftieth; an estimate of 1000 records reserves 1020 more.
    const qint64 expected = stream.size() / recordSize;
    table.reserveRecords(std::size_t(table.RecordCount() + expected + expected / 50));

    in.checkValue(tagList);
    int count = 0;
    while (in.peek() != tagEnd) {
        ++count;
        auto record = table.newRecord();
        in.checkValue(tagList);
        // A record may hold several groups; each group's leading integer is read and dropped, and
        // a later group overwrites the values of an earlier one.
        while (in.peek() != tagEnd) {
            in.integer();
            for (int i = 0; i < fieldCount; ++i) {
                if (!in.boolean())
                    record->values[i] = readValue(in, types[i]);
                else
                    record->values[i] = std::monostate();
            }
        }
        // Consumes the end tag of the record.
        in.byte();
        table.beginLoadRecord(std::move(record));
        const bool keep = KeepRecord(table);
        table.endLoadRecord(keep);
        // Stopping returns before the closing end tag is read; the count includes records that
        // were dropped.
        if (keep && StopAfterKept(table))
            return count;
    }
    // Consumes the end tag that closes the record list.
    in.byte();
    return count;
}

bool TBinaryStreamFormat::Write(const TVirtualDataSet &table, QIODevice &device) const
{
    StreamWriter out(device, m_bufferSize);
    out.raw("TPF0", 4);
    out.byte(tagList);
    const int fieldCount = table.FieldCount();
    for (const auto &record : table.m_records) {
        out.byte(tagList);
        // Each record gets one group whose unused integer is written as tag 02 with value 0.
        out.byte(tagInt8);
        out.byte(0);
        for (int i = 0; i < fieldCount; ++i) {
            const TFieldValue &value = record->values[i];
            if (std::holds_alternative<std::monostate>(value)) {
                out.byte(tagTrue);
            } else {
                out.byte(tagFalse);
                writeValue(out, table.m_defs.at(i).Type, value);
            }
        }
        out.byte(tagEnd);
    }
    out.byte(tagEnd);
    // The remaining buffer is written here; a failure of any earlier write also makes this false.
    return out.flush();
}

bool TFilterBinaryStreamFormat::KeepRecord(TVirtualDataSet &table)
{
    // Without a callback every record is kept.
    return !OnFilterLoad || OnFilterLoad(table);
}

bool TFilterBinaryStreamFormat::StopAfterKept(const TVirtualDataSet &table) const
{
    // Checked after each kept record, so reading stops when the table reaches MaxRecords; the
    // count includes records already in the table before Read.
    return table.RecordCount() == MaxRecords;
}

} // namespace telquist
