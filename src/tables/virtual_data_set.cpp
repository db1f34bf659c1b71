/*
 * Keeps a table in memory. TVirtualDataSet owns the field definitions, one TField per definition,
 * and a vector of heap-held records, with a cursor, BOF/EOF flags and a state of Inactive, Browse,
 * Edit or Insert. Fields read and write through the current record; in Edit or Insert that is a
 * separate buffer, which Post stores into the vector and Cancel drops, and the navigation methods
 * post a pending buffer first. Setters convert values to the field's kind and range, using
 * German-locale texts and messages. Files are read through a mapped file and written through a
 * save file that replaces the target only when complete.
 */
#include "tables/virtual_data_set.h"

#include "base/comma_text.h"
#include "base/date_time.h"
#include "base/error.h"
#include "base/win1252.h"
#include "tables/binary_stream_format.h"
#include "tables/structure_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

namespace telquist {

namespace {

const QLocale &germanLocale()
{
    // Built once on first use. Floats are shown and parsed with a decimal comma.
    static const QLocale locale(QLocale::German, QLocale::Germany);
    return locale;
}

// Date and time texts as the program writes and the router sends them; two-digit years are 20yy.
std::optional<QDateTime> parseDateTimeText(const QString &text)
{
    // Formats are tried in order and the first that parses wins, so four-digit years are tried
    // before two-digit ones; "31.12.2024 10:30" matches the second format.
    static const QStringList formats = {QStringLiteral("dd.MM.yyyy hh:mm:ss"),
                                        QStringLiteral("dd.MM.yyyy hh:mm"),
                                        QStringLiteral("dd.MM.yyyy"),
                                        QStringLiteral("dd.MM.yy hh:mm:ss"),
                                        QStringLiteral("dd.MM.yy hh:mm"),
                                        QStringLiteral("dd.MM.yy"),
                                        QStringLiteral("d.M.yyyy h:mm:ss"),
                                        QStringLiteral("d.M.yyyy h:mm"),
                                        QStringLiteral("d.M.yyyy"),
                                        QStringLiteral("hh:mm:ss"),
                                        QStringLiteral("hh:mm")};
    const QString trimmed = text.trimmed();
    for (const QString &format : formats) {
        QDateTime dt = QDateTime::fromString(trimmed, format);
        if (!dt.isValid()) {
            // A time-only text that gives no valid QDateTime is read as a plain time and placed on
            // 30.12.1899.
            if (format.startsWith(u'h')) {
                const QTime t = QTime::fromString(trimmed, format);
                if (t.isValid())
                    return QDateTime(QDate(1899, 12, 30), t);
            }
            continue;
        }
        // Qt reads yy as 19yy, so two-digit years gain a century: "05.03.24" first parses to 1924
        // and is returned as 2024.
        if (format.contains(QStringLiteral(".yy ")) || format.endsWith(QStringLiteral(".yy"))) {
            if (dt.date().year() < 2000)
                dt = dt.addYears(100);
        }
        return dt;
    }
    return std::nullopt;
}

QString dateTimeText(double number, int type)
{
    const QDateTime dt = fromDateTimeNumber(number);
    // If the number converts to an invalid QDateTime, the text is empty.
    if (!dt.isValid())
        return {};
    if (type == ftDate)
        return dt.toString(QStringLiteral("dd.MM.yyyy"));
    if (type == ftTime)
        return dt.toString(QStringLiteral("hh:mm:ss"));
    // A full date-time at exactly midnight is shown as a date only.
    if (dt.time() == QTime(0, 0))
        return dt.toString(QStringLiteral("dd.MM.yyyy"));
    return dt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// Integers are shown as plain digits and Booleans as True or False. Floats are shown as dates for
// date types and otherwise with the German locale, so 2.5 gives "2,5". Empty values give an empty
// text.
QString valueText(const TFieldValue &value, int type)
{
    if (const auto *s = std::get_if<QString>(&value))
        return *s;
    if (const auto *i = std::get_if<qint64>(&value))
        return QString::number(*i);
    if (const auto *b = std::get_if<bool>(&value))
        return *b ? QStringLiteral("True") : QStringLiteral("False");
    if (const auto *d = std::get_if<double>(&value)) {
        if (isDateTimeType(type))
            return dateTimeText(*d, type);
        return germanLocale().toString(*d, 'g', 15);
    }
    return {};
}

// Texts and empty values give 0.
double valueNumber(const TFieldValue &value)
{
    if (const auto *d = std::get_if<double>(&value))
        return *d;
    if (const auto *i = std::get_if<qint64>(&value))
        return double(*i);
    if (const auto *b = std::get_if<bool>(&value))
        return *b ? 1.0 : 0.0;
    return 0.0;
}

std::optional<double> parseNumber(const QString &text)
{
    bool ok = false;
    // The text is trimmed for both attempts. The German locale is tried first, so "2,5" gives 2.5;
    // texts it rejects are retried in the C locale.
    double v = germanLocale().toDouble(text.trimmed(), &ok);
    if (!ok)
        v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return v;
}

std::optional<bool> parseBoolean(const QString &text)
{
    // Comparison is case-insensitive after trimming and accepts English and German words as well
    // as 1 and 0. Anything else gives no value, which callers turn into an Error.
    const QString t = text.trimmed().toLower();
    if (t == u"true" || t == u"1" || t == u"ja" || t == u"wahr")
        return true;
    if (t == u"false" || t == u"0" || t == u"nein" || t == u"falsch")
        return false;
    return std::nullopt;
}

struct IntRange
{
    qint64 low;
    qint64 high;
};

// Bounds are inclusive. ftLargeint and every type not listed get the full 64-bit range.
IntRange rangeOf(int type)
{
    switch (type) {
    case ftSmallint:
        return {-32768, 32767};
    case ftWord:
        return {0, 65535};
    case ftInteger:
    case ftAutoInc:
        return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    default:
        return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    }
}

// A value converted to the kind of a field of the given type; raises Error for texts that do
// not convert and integers outside the field's range.
TFieldValue convertTo(const TFieldValue &value, const TFieldDef &def)
{
    // An empty value stays empty whatever the field type.
    if (std::holds_alternative<std::monostate>(value))
        return value;
    const auto *text = std::get_if<QString>(&value);
    switch (valueKindOf(def.Type)) {
    case TValueKind::Integer: {
        qint64 v = 0;
        if (text) {
            bool ok = false;
            v = text->trimmed().toLongLong(&ok);
            if (!ok)
                throw Error(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(*text));
        } else if (const auto *d = std::get_if<double>(&value)) {
            // Magnitudes of 9.2e18 and above are rejected before llround, whose result would not
            // fit in 64 bits. Halves round away from zero, so 2.5 becomes 3.
            if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18)
                throw Error(
                    QStringLiteral("'%1' ist kein gültiger Integerwert").arg(QString::number(*d)));
            v = std::llround(*d);
        } else if (const auto *b = std::get_if<bool>(&value)) {
            v = *b ? 1 : 0;
        } else {
            v = std::get<qint64>(value);
        }
        // The range check covers values from every source: the text "40000" for an ftSmallint
        // field fails with the bounds -32768 and 32767.
        const IntRange r = rangeOf(def.Type);
        if (v < r.low || v > r.high) {
            throw Error(QStringLiteral("%1 ist kein gültiger Wert für das Feld '%2'. Der "
                                       "erlaubte Bereich ist %3 bis %4")
                            .arg(v)
                            .arg(def.Name)
                            .arg(r.low)
                            .arg(r.high));
        }
        return v;
    }
    case TValueKind::Boolean: {
        if (text) {
            const auto b = parseBoolean(*text);
            if (!b)
                throw Error(QStringLiteral("'%1' ist kein gültiger boolescher Wert").arg(*text));
            return *b;
        }
        // Non-text values are true when not zero, so the integer 2 gives true.
        return valueNumber(value) != 0.0;
    }
    case TValueKind::Float: {
        if (text) {
            // A blank text empties a float or date field instead of failing.
            if (text->trimmed().isEmpty())
                return std::monostate();
            if (isDateTimeType(def.Type)) {
                const auto dt = parseDateTimeText(*text);
                if (!dt)
                    throw Error(
                        QStringLiteral("'%1' ist kein gültiges Datum und Uhrzeit").arg(*text));
                return toDateTimeNumber(*dt);
            }
            const auto d = parseNumber(*text);
            if (!d)
                throw Error(QStringLiteral("'%1' ist kein gültiger Gleitkommawert").arg(*text));
            return *d;
        }
        return valueNumber(value);
    }
    case TValueKind::Text:
        if (text)
            return value;
        // Non-text values get their display text. With ftUnknown a double is written as a German
        // number, never as a date.
        return valueText(value, ftUnknown);
    }
    return value;
}

// Natural order: case-insensitive as a whole first; then digit and non-digit runs, digit runs
// compared as numbers while the text is shorter than ten characters.
int compareNatural(const QString &a, const QString &b)
{
    // Texts equal apart from case are equal before any run is compared.
    if (QString::compare(a, b, Qt::CaseInsensitive) == 0)
        return 0;
    const bool aShort = a.size() < 10;
    const bool bShort = b.size() < 10;
    qsizetype i = 0, k = 0;
    while (i < a.size() && k < b.size()) {
        const bool aDigit = a[i].isDigit();
        const bool bDigit = b[k].isDigit();
        qsizetype iEnd = i, kEnd = k;
        while (iEnd < a.size() && a[iEnd].isDigit() == aDigit)
            ++iEnd;
        while (kEnd < b.size() && b[kEnd].isDigit() == bDigit)
            ++kEnd;
        const QStringView ra = QStringView(a).mid(i, iEnd - i);
        const QStringView rb = QStringView(b).mid(k, kEnd - k);
        int c = 0;
        // Digit runs compare as numbers only when both texts are shorter than ten characters, so
        // "a2" sorts before "a10" because 2 < 10. In longer texts the digit runs compare as text.
        if (aDigit && bDigit && aShort && bShort) {
            const qint64 na = ra.toLongLong();
            const qint64 nb = rb.toLongLong();
            c = na < nb ? -1 : (na > nb ? 1 : 0);
        } else {
            // A digit run against a non-digit run, or digits in a long text, compare as
            // case-insensitive text.
            c = ra.compare(rb, Qt::CaseInsensitive);
        }
        if (c != 0)
            return c < 0 ? -1 : 1;
        i = iEnd;
        k = kEnd;
    }
    // When all runs so far are equal, the text with runs left over comes second: "ab" sorts before
    // "ab1".
    if (i < a.size())
        return 1;
    if (k < b.size())
        return -1;
    return 0;
}

// These are the types whose ID value SortOnField reads as an integer to find the current record
// again after sorting.
bool isIntegerIdType(int type)
{
    return type == ftSmallint || type == ftInteger || type == ftWord || type == ftBytes ||
           type == ftAutoInc;
}

// Opens a file for reading with a few retries; the mapping (or copy for files that cannot be
// mapped) stays valid while the object lives. A file that cannot be read gives no bytes.
class MappedFile
{
public:
    explicit MappedFile(const QString &path)
        : m_file(path)
    {
        // Up to five attempts, 50 ms apart, closing the file after each failed one.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0)
                QThread::msleep(50);
            if (tryOpen())
                return;
            m_file.close();
        }
    }

    QByteArrayView bytes() const
    {
        // The view points into memory owned by this object, so it must not outlive the MappedFile.
        if (m_map)
            return QByteArrayView(reinterpret_cast<const char *>(m_map), m_size);
        return m_copy;
    }

private:
    bool tryOpen()
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        m_size = m_file.size();
        // An empty file counts as read and gives an empty view without a mapping.
        if (m_size == 0)
            return true;
        m_map = m_file.map(0, m_size);
        if (m_map)
            return true;
        // Not every file can be mapped (pipes, some file systems); read it instead.
        m_copy = m_file.readAll();
        // A short read counts as a failed attempt and is retried.
        return m_copy.size() == m_size;
    }

    QFile m_file;
    uchar *m_map = nullptr;
    qint64 m_size = 0;
    QByteArray m_copy;
};

// Creates the folder, then writes through a temporary file that replaces the target only when
// complete. Up to 10 attempts, 100 ms apart.
bool writeFileSafely(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    const QString folder = QFileInfo(path).absolutePath();
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0)
            QThread::msleep(100);
        // The folder is created again on every attempt.
        QDir().mkpath(folder);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            continue;
        // Flush here: commit() does not notice a failed flush of the write buffer and would put
        // a truncated table in place of the old one (a full disk, a file size limit).
        if (!write(file) || !file.flush()) {
            // cancelWriting discards the temporary file, so the old target stays in place and the
            // next attempt starts fresh.
            file.cancelWriting();
            continue;
        }
        if (file.commit())
            return true;
    }
    // After ten failed attempts the target is left as it was.
    return false;
}

} // namespace

// TField ---------------------------------------------------------------------------------------

TField::TField(TVirtualDataSet *dataSet, int index, TFieldDef def)
    : m_dataSet(dataSet)
    , m_index(index)
    , m_def(std::move(def))
{}

// With no current record (a closed set, an empty table or the cursor off the records) a shared
// empty value is returned, so every getter reads it as null. During Edit or Insert the unposted
// buffer is read.
const TFieldValue &TField::Value() const
{
    static const TFieldValue empty;
    const TRecordData *record = m_dataSet->currentRecord();
    return record ? record->values[m_index] : empty;
}

bool TField::IsNull() const
{
    return std::holds_alternative<std::monostate>(Value());
}

QString TField::AsString() const
{
    return valueText(Value(), m_def.Type);
}

qint64 TField::AsInteger() const
{
    const TFieldValue &v = Value();
    if (const auto *i = std::get_if<qint64>(&v))
        return *i;
    if (const auto *s = std::get_if<QString>(&v)) {
        bool ok = false;
        const qint64 n = s->trimmed().toLongLong(&ok);
        // Blank texts give 0; other texts that do not parse raise Error.
        if (!ok && !s->trimmed().isEmpty())
            throw Error(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(*s));
        return n;
    }
    const double d = valueNumber(v);
    // Unlike convertTo, this reads non-finite or oversized floats as 0 instead of raising Error.
    // Booleans give 1 or 0, and empty values give 0.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return 0;
    return std::llround(d);
}

double TField::AsFloat() const
{
    const TFieldValue &v = Value();
    if (const auto *s = std::get_if<QString>(&v)) {
        // Blank texts read as 0.0; other texts go through parseNumber and raise Error when it
        // fails.
        if (s->trimmed().isEmpty())
            return 0.0;
        const auto d = parseNumber(*s);
        if (!d)
            throw Error(QStringLiteral("'%1' ist kein gültiger Gleitkommawert").arg(*s));
        return *d;
    }
    return valueNumber(v);
}

bool TField::AsBoolean() const
{
    const TFieldValue &v = Value();
    if (const auto *s = std::get_if<QString>(&v)) {
        // Only the exactly empty text reads as false; any other text must be a word parseBoolean
        // accepts.
        if (s->isEmpty())
            return false;
        const auto b = parseBoolean(*s);
        if (!b)
            throw Error(QStringLiteral("'%1' ist kein gültiger boolescher Wert").arg(*s));
        return *b;
    }
    return valueNumber(v) != 0.0;
}

QDateTime TField::AsDateTime() const
{
    const TFieldValue &v = Value();
    if (std::holds_alternative<std::monostate>(v))
        return {};
    // Texts are parsed with the date formats, and an unparsable text gives an invalid QDateTime.
    // Integers and Booleans go through fromDateTimeNumber as numbers.
    if (const auto *s = std::get_if<QString>(&v))
        return parseDateTimeText(*s).value_or(QDateTime());
    return fromDateTimeNumber(valueNumber(v));
}

void TField::setValue(const TFieldValue &value)
{
    // editRecord is called first, so a set that is not editing reports that error before any
    // read-only check.
    TRecordData &record = m_dataSet->editRecord();
    // While the set is loading, read-only fields may still be filled.
    if (ReadOnly() && !m_dataSet->Loading())
        throw Error(QStringLiteral("Feld '%1' kann nicht verändert werden").arg(m_def.Name));
    // convertTo runs before the assignment, so a value that does not convert raises Error and
    // leaves the buffer unchanged.
    record.values[m_index] = convertTo(value, m_def);
}

void TField::setAsString(const QString &value)
{
    // Every setter goes through setValue, so the stored kind follows the field and not the
    // argument: setAsString("12") on an ftInteger field stores the integer 12.
    setValue(value);
}

void TField::setAsInteger(qint64 value)
{
    setValue(value);
}

void TField::setAsFloat(double value)
{
    setValue(value);
}

void TField::setAsBoolean(bool value)
{
    setValue(value);
}

void TField::setAsDateTime(const QDateTime &value)
{
    // An invalid QDateTime clears the field.
    if (!value.isValid())
        setValue(std::monostate());
    else
        setValue(toDateTimeNumber(value));
}

void TField::Clear()
{
    setValue(std::monostate());
}

// TVirtualDataSet ------------------------------------------------------------------------------

TVirtualDataSet::TVirtualDataSet() = default;
TVirtualDataSet::~TVirtualDataSet() = default;

void TVirtualDataSet::OpenStructureFile(const QString &path)
{
    MappedFile file(path);
    const QByteArrayView bytes = file.bytes();
    QString text;
    // A UTF-8 byte order mark selects UTF-8 for the rest of the file; other files are read as
    // Windows-1252, matching SaveStructureFile. A file that cannot be read gives no bytes and
    // therefore no fields.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes.sliced(3));
    else
        text = fromWindows1252(bytes);
    OpenStructureText(text, true);
}

void TVirtualDataSet::OpenStructureText(const QString &text, bool open)
{
    // Close drops all records and any pending edit before the field layout changes.
    Close();
    m_defs = ReadStructure(text);
    rebuildFields();
    if (open)
        Open();
}

QString TVirtualDataSet::StructureText() const
{
    return WriteStructure(m_defs);
}

bool TVirtualDataSet::SaveStructureFile(const QString &path) const
{
    const QString text = StructureText();
    bool lossless = true;
    QByteArray bytes = toWindows1252(text, &lossless);
    // If Windows-1252 cannot hold the text, the file is written as UTF-8 behind a byte order mark,
    // which OpenStructureFile recognises.
    if (!lossless)
        bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    return writeFileSafely(path,
                           [&](QIODevice &device) { return device.write(bytes) == bytes.size(); });
}

void TVirtualDataSet::rebuildFields()
{
    m_fields.clear();
    m_fieldIndex.clear();
    for (int i = 0; i < int(m_defs.size()); ++i) {
        m_fields.push_back(std::make_unique<TField>(this, i, m_defs.at(i)));
        // Keys are lower-case, so lookups ignore case. Fields are held by unique_ptr, so TField
        // pointers stay valid until the next rebuild.
        m_fieldIndex.insert(m_defs.at(i).Name.toLower(), i);
    }
    // Several fields may share a name in different case; the first one wins.
    for (int i = int(m_defs.size()) - 1; i >= 0; --i)
        m_fieldIndex.insert(m_defs.at(i).Name.toLower(), i);
}

void TVirtualDataSet::Open()
{
    if (Active())
        return;
    // All types are checked before the state changes, so an unknown type raises Error and leaves
    // the set inactive.
    for (const TFieldDef &def : std::as_const(m_defs)) {
        if (!isValidFieldType(def.Type))
            throw Error(QStringLiteral("Typ für Feld '%1' ist unbekannt").arg(def.Name));
    }
    m_state = TDataSetState::Browse;
    First();
}

void TVirtualDataSet::Close()
{
    // Records and any pending edit are discarded without posting; the definitions and TField
    // objects stay.
    m_records.clear();
    m_buffer.reset();
    m_state = TDataSetState::Inactive;
    m_cursor = -1;
    m_bof = m_eof = true;
}

void TVirtualDataSet::checkActive() const
{
    if (!Active())
        throw Error(QStringLiteral("Operation bei geschlossener Datenmenge nicht ausführbar"));
}

void TVirtualDataSet::LoadDataFile(TBinaryStreamFormat &reader, const QString &path)
{
    checkActive();
    // The MappedFile lives until LoadDataBytes returns, so the view handed to the reader stays
    // valid throughout Read.
    MappedFile file(path);
    LoadDataBytes(reader, file.bytes());
}

void TVirtualDataSet::LoadDataFile(const QString &path)
{
    TBinaryStreamFormat reader;
    LoadDataFile(reader, path);
}

void TVirtualDataSet::LoadDataBytes(TBinaryStreamFormat &reader, QByteArrayView bytes)
{
    checkActive();
    // A pending edit is posted before loading.
    checkBrowseMode();
    // m_loading lets the reader fill read-only fields through setValue.
    m_loading = true;
    struct Finish
    {
        TVirtualDataSet *set;
        // The destructor runs both on a normal return and when Read throws. It drops a half-filled
        // buffer, returns the set to Browse and moves to the first record; records stored before a
        // failure remain.
        ~Finish()
        {
            set->m_buffer.reset();
            set->m_state = TDataSetState::Browse;
            set->m_loading = false;
            set->First();
        }
    } finish{this};
    reader.Read(*this, bytes);
}

bool TVirtualDataSet::SaveDataFile(const QString &path)
{
    TBinaryStreamFormat writer;
    return SaveDataFile(path, writer);
}

bool TVirtualDataSet::SaveDataFile(const QString &path, TBinaryStreamFormat &writer)
{
    checkActive();
    checkBrowseMode();
    const bool saved =
        writeFileSafely(path, [&](QIODevice &device) { return writer.Write(*this, device); });
    // Whatever the result, the cursor ends on the last record with EOF set.
    m_cursor = RecordCount() - 1;
    m_eof = true;
    return saved;
}

bool TVirtualDataSet::SaveDataStream(QIODevice &stream)
{
    TBinaryStreamFormat writer;
    return SaveDataStream(stream, writer);
}

bool TVirtualDataSet::SaveDataStream(QIODevice &stream, TBinaryStreamFormat &writer)
{
    checkActive();
    checkBrowseMode();
    return writer.Write(*this, stream);
}

TField *TVirtualDataSet::FindField(QStringView name)
{
    const auto it = m_fieldIndex.constFind(name.toString().toLower());
    if (it == m_fieldIndex.constEnd())
        return nullptr;
    return m_fields.at(std::size_t(it.value())).get();
}

TField &TVirtualDataSet::FieldByName(QStringView name)
{
    TField *field = FindField(name);
    if (!field)
        throw Error(QStringLiteral("Das Feld '%1' wurde nicht gefunden").arg(name));
    return *field;
}

const TRecordData *TVirtualDataSet::currentRecord() const
{
    // In Edit or Insert the buffer is the current record, so fields read unposted values.
    if (m_buffer && (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert))
        return m_buffer.get();
    if (m_cursor < 0 || m_cursor >= RecordCount())
        return nullptr;
    return m_records[std::size_t(m_cursor)].get();
}

TRecordData &TVirtualDataSet::editRecord()
{
    if (!m_buffer || (m_state != TDataSetState::Edit && m_state != TDataSetState::Insert))
        throw Error(QStringLiteral("Datenmenge weder im Editier- noch im Einfügemodus"));
    return *m_buffer;
}

std::unique_ptr<TRecordData> TVirtualDataSet::newRecord() const
{
    auto record = std::make_unique<TRecordData>();
    // Each field definition gets one empty (monostate) value.
    record->values.resize(m_defs.size());
    return record;
}

void TVirtualDataSet::storeRecord(std::unique_ptr<TRecordData> record, std::size_t position)
{
    // The limit is checked before inserting, and the message shows the count the table would have
    // reached.
    if (m_records.size() >= std::size_t(kMaxRecords))
        throw Error(
            QStringLiteral("Zu viele Einträge in der Liste (%1)").arg(m_records.size() + 1));
    // Positions past the end append. The cursor moves onto the stored record.
    position = std::min(position, m_records.size());
    m_records.insert(m_records.begin() + std::ptrdiff_t(position), std::move(record));
    m_cursor = int(position);
}

void TVirtualDataSet::reserveRecords(std::size_t count)
{
    m_records.reserve(std::min(count, std::size_t(kMaxRecords)));
}

void TVirtualDataSet::beginLoadRecord(std::unique_ptr<TRecordData> record)
{
    // Records from the reader always go to the end of the table.
    m_buffer = std::move(record);
    m_insertAt = m_records.size();
    m_state = TDataSetState::Insert;
}

void TVirtualDataSet::endLoadRecord(bool keep)
{
    // With keep false the buffered record is dropped and nothing is stored.
    if (keep)
        storeRecord(std::move(m_buffer), m_insertAt);
    m_buffer.reset();
    m_state = TDataSetState::Browse;
}

void TVirtualDataSet::checkBrowseMode()
{
    // Navigation and bulk operations call this first, so leaving an edited record posts it rather
    // than discarding it.
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        Post();
}

void TVirtualDataSet::First()
{
    checkBrowseMode();
    m_cursor = IsEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = IsEmpty();
}

void TVirtualDataSet::Last()
{
    checkBrowseMode();
    m_cursor = RecordCount() - 1;
    m_bof = IsEmpty();
    m_eof = true;
}

void TVirtualDataSet::Next()
{
    checkBrowseMode();
    // At the last record Next keeps the cursor and only sets EOF; Prior likewise only sets BOF at
    // the first record.
    if (m_cursor + 1 < RecordCount()) {
        ++m_cursor;
        m_bof = m_eof = false;
    } else {
        m_eof = true;
    }
}

void TVirtualDataSet::Prior()
{
    checkBrowseMode();
    if (m_cursor > 0) {
        --m_cursor;
        m_bof = m_eof = false;
    } else {
        m_bof = true;
    }
}

int TVirtualDataSet::RecNo() const
{
    // During Insert this is the position the new record will take once posted: Append on 4 records
    // gives 5.
    if (m_state == TDataSetState::Insert)
        return int(m_insertAt) + 1;
    return m_cursor < 0 ? 0 : m_cursor + 1;
}

void TVirtualDataSet::setRecNo(int recNo)
{
    // Out-of-range numbers are ignored silently, before any pending edit is posted.
    if (recNo < 1 || recNo > RecordCount())
        return;
    checkBrowseMode();
    m_cursor = recNo - 1;
    m_bof = m_eof = false;
}

void TVirtualDataSet::GotoBookmark(int bookmark)
{
    // Bookmarks are zero-based record indices.
    if (bookmark < 0 || bookmark >= RecordCount())
        throw Error(QStringLiteral("Bookmark out of List"));
    checkBrowseMode();
    m_cursor = bookmark;
    m_bof = m_eof = false;
}

void TVirtualDataSet::Append()
{
    checkActive();
    checkBrowseMode();
    m_buffer = newRecord();
    m_insertAt = m_records.size();
    m_state = TDataSetState::Insert;
}

void TVirtualDataSet::Insert()
{
    checkActive();
    checkBrowseMode();
    m_buffer = newRecord();
    // The new record goes before the current one, or at index 0 when there is no current record.
    m_insertAt = m_cursor < 0 ? 0 : std::size_t(m_cursor);
    m_state = TDataSetState::Insert;
}

void TVirtualDataSet::Edit()
{
    checkActive();
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        return;
    // On an empty table Edit starts an Append instead.
    if (IsEmpty()) {
        Append();
        return;
    }
    // The buffer is a copy of the current record, so Cancel leaves the stored record untouched.
    m_buffer = std::make_unique<TRecordData>(*m_records[std::size_t(m_cursor)]);
    m_state = TDataSetState::Edit;
}

void TVirtualDataSet::Post()
{
    if (m_state == TDataSetState::Insert) {
        m_state = TDataSetState::Browse;
        storeRecord(std::move(m_buffer), m_insertAt);
    } else if (m_state == TDataSetState::Edit) {
        m_state = TDataSetState::Browse;
        // The edited copy replaces the stored record at the cursor.
        m_records[std::size_t(m_cursor)] = std::move(m_buffer);
    } else {
        return;
    }
    m_buffer.reset();
    // After a post the cursor is on a stored record, so neither BOF nor EOF is set.
    m_bof = m_eof = false;
}

void TVirtualDataSet::Cancel()
{
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        m_state = TDataSetState::Browse;
    m_buffer.reset();
}

void TVirtualDataSet::Delete()
{
    checkActive();
    // In Insert, Delete only discards the unsaved new record. In Edit the changes are discarded
    // and then the stored record is removed.
    if (m_state == TDataSetState::Insert) {
        Cancel();
        return;
    }
    Cancel();
    if (m_cursor < 0 || m_cursor >= RecordCount())
        return;
    m_records.erase(m_records.begin() + m_cursor);
    // The cursor keeps its index, which now holds the following record. Removing the last record
    // moves it back one: with 3 records and the cursor on index 2, it ends on 1.
    if (m_cursor >= RecordCount())
        m_cursor = RecordCount() - 1;
    m_bof = m_cursor <= 0;
    m_eof = IsEmpty();
}

void TVirtualDataSet::SortOnField(QStringView fieldName, int direction, bool keepCurrent)
{
    TField *field = FindField(fieldName);
    // Direction 0 or an unknown field name leaves the order unchanged.
    if (direction == 0 || !field)
        return;
    checkBrowseMode();
    std::optional<qint64> keptId;
    if (keepCurrent) {
        // keepCurrent works only through an ID field of an integer type on a non-empty table. The
        // current record's ID is remembered so the cursor can return to that record.
        if (TField *id = FindField(u"ID"); id && isIntegerIdType(id->DataType()) && !IsEmpty())
            keptId = id->AsInteger();
    }
    const int index = field->Index();
    const int type = field->DataType();
    const TValueKind kind = valueKindOf(type);
    // Texts: direction 2 ascending; numbers and dates: direction 2 descending (newest first).
    const bool ascending = kind == TValueKind::Text ? direction == 2 : direction != 2;
    auto less = [&](const std::unique_ptr<TRecordData> &x, const std::unique_ptr<TRecordData> &y) {
        const TFieldValue &a = x->values[std::size_t(index)];
        const TFieldValue &b = y->values[std::size_t(index)];
        int c;
        // Missing values count as the empty text for texts, as 0 for integers, and through
        // valueNumber as 0 for floats and dates.
        if (kind == TValueKind::Text) {
            const QString *sa = std::get_if<QString>(&a);
            const QString *sb = std::get_if<QString>(&b);
            c = compareNatural(sa ? *sa : QString(), sb ? *sb : QString());
        } else if (kind == TValueKind::Integer) {
            // Exactly: 64-bit integers beyond 2^53 are not all doubles.
            const auto *ia = std::get_if<qint64>(&a);
            const auto *ib = std::get_if<qint64>(&b);
            const qint64 na = ia ? *ia : 0;
            const qint64 nb = ib ? *ib : 0;
            c = na < nb ? -1 : (na > nb ? 1 : 0);
        } else {
            const double na = valueNumber(a);
            const double nb = valueNumber(b);
            c = na < nb ? -1 : (na > nb ? 1 : 0);
        }
        return ascending ? c < 0 : c > 0;
    };
    // stable_sort keeps records with equal keys in their previous order.
    std::stable_sort(m_records.begin(), m_records.end(), less);
    if (keptId) {
        TField &id = FieldByName(u"ID");
        // The cursor moves record by record because id.AsInteger reads the current record. Without
        // a match it stays on the last record.
        for (int i = 0; i < RecordCount(); ++i) {
            m_cursor = i;
            if (!id.IsNull() && id.AsInteger() == *keptId)
                break;
        }
    }
}

bool TVirtualDataSet::Locate(const QString &fieldNames, const QString &keyValue,
                             TLocateOptions options)
{
    checkActive();
    checkBrowseMode();
    std::vector<TField *> fields;
    // "*" searches every field. Otherwise names are separated by semicolons, and an unknown name
    // raises Error through FieldByName.
    if (fieldNames.trimmed() == u"*") {
        for (const auto &f : m_fields)
            fields.push_back(f.get());
    } else {
        for (const QString &name : fieldNames.split(u';', Qt::SkipEmptyParts))
            fields.push_back(&FieldByName(name.trimmed()));
    }
    // keyValue is split as comma text into words. Each word must match at least one of the fields,
    // and a record matches when every word does: with fields "Name;Ort" and key "Meier,Berlin",
    // both words must appear in Name or Ort.
    QStringList words = splitCommaText(keyValue);
    // A key that splits into nothing is searched as a whole.
    if (words.isEmpty())
        words.append(keyValue);
    const Qt::CaseSensitivity cs =
        options.caseInsensitive || options.partialKey ? Qt::CaseInsensitive : Qt::CaseSensitive;

    auto equals = [&](const TField &field, const QString &word) {
        const TFieldValue &v = field.Value();
        switch (valueKindOf(field.DataType())) {
        case TValueKind::Text: {
            const QString text = valueText(v, field.DataType());
            if (options.partialKey)
                return text.contains(word, Qt::CaseInsensitive);
            return QString::compare(text, word, cs) == 0;
        }
        case TValueKind::Integer: {
            QString text = valueText(v, field.DataType());
            // Partial keys compare only the leading digits: the value 1234 with the word "12"
            // becomes "12" and matches.
            if (options.partialKey)
                text.truncate(word.size());
            return text == word;
        }
        case TValueKind::Boolean: {
            const auto b = parseBoolean(word);
            // A Boolean matches when the word parses and equals whether the stored value is
            // non-zero.
            return b && *b == (valueNumber(v) != 0.0);
        }
        case TValueKind::Float: {
            if (isDateTimeType(field.DataType())) {
                const auto dt = parseDateTimeText(word);
                // A date matches only when the parsed word gives exactly the stored number.
                return dt && toDateTimeNumber(*dt) == valueNumber(v);
            }
            return parseNumber(word).value_or(0.0) == valueNumber(v);
        }
        }
        return false;
    };

    const int before = m_cursor;
    for (int i = 0; i < RecordCount(); ++i) {
        // equals reads fields through the current record, so the cursor is moved to each record in
        // turn; the checkBrowseMode above ensures no buffer hides the stored record.
        m_cursor = i;
        bool all = true;
        for (const QString &word : std::as_const(words)) {
            bool any = false;
            for (TField *field : fields) {
                if (equals(*field, word)) {
                    any = true;
                    break;
                }
            }
            if (!any) {
                all = false;
                break;
            }
        }
        if (all) {
            m_bof = m_eof = false;
            return true;
        }
    }
    // Without a match the cursor returns to where it was, and BOF and EOF are not changed.
    m_cursor = before;
    return false;
}

void TVirtualDataSet::AddToDeleteList(TDeleteList &list) const
{
    // RecNo minus one is the record's index; during Insert it is the position the pending record
    // will take.
    list.indices.append(RecNo() - 1);
    list.sorted = false;
}

void TVirtualDataSet::PurgeDeleted(TDeleteList &list)
{
    checkBrowseMode();
    // The flag only spares the sort; a list filled without AddToDeleteList may be unsorted.
    if (!list.sorted || !std::is_sorted(list.indices.cbegin(), list.indices.cend())) {
        // Sorting and removing duplicates lets the compaction below walk the list once, so an
        // index listed twice removes only one record.
        std::sort(list.indices.begin(), list.indices.end());
        list.indices.erase(std::unique(list.indices.begin(), list.indices.end()),
                           list.indices.end());
        list.sorted = true;
    }
    for (int index : std::as_const(list.indices)) {
        // All indices are checked before any record is removed, so an invalid index raises Error
        // and leaves the table unchanged.
        if (index < 0 || index >= RecordCount())
            throw Error(
                QStringLiteral("Der Index der Liste überschreitet das Maximum (%1)").arg(index));
    }
    // One pass that keeps the survivors in order, instead of one erase per index.
    std::size_t write = 0;
    qsizetype next = 0;
    // With records 0..4 and indices {1, 3}, records 0, 2 and 4 are kept in that order.
    for (std::size_t read = 0; read < m_records.size(); ++read) {
        if (next < list.indices.size() && std::size_t(list.indices.at(next)) == read) {
            ++next;
            continue;
        }
        m_records[write++] = std::move(m_records[read]);
    }
    m_records.resize(write);
    list.indices.clear();
    // The cursor keeps its index, clamped to the new last record.
    if (m_cursor >= RecordCount())
        m_cursor = RecordCount() - 1;
    m_bof = m_cursor <= 0;
    m_eof = IsEmpty();
}

void TVirtualDataSet::Clear()
{
    // The set stays active with its fields; only the records and the pending edit go.
    Cancel();
    m_records.clear();
    m_cursor = -1;
    m_bof = m_eof = true;
}

void TVirtualDataSet::CopyStructureFrom(const TVirtualDataSet &other)
{
    Clear();
    Close();
    m_defs = other.m_defs;
    rebuildFields();
    Open();
}

void TVirtualDataSet::copyValuesFrom(const TRecordData *source, std::size_t fieldCount)
{
    if (!source)
        return;
    // Values are copied by position, not by name, for as many fields as both sets have. setValue
    // converts each value to this set's field type and may raise Error, so the set must be in Edit
    // or Insert.
    const std::size_t count = std::min(std::size_t(m_defs.size()), fieldCount);
    for (std::size_t i = 0; i < count; ++i)
        m_fields[i]->setValue(source->values[i]);
}

void TVirtualDataSet::AppendCopyOf(const TVirtualDataSet &other)
{
    // Taken before Append: copying a table's own current record must not read the new one.
    const TRecordData *source = other.currentRecord();
    const bool wasLoading = m_loading;
    // Loading lets read-only fields take the copied values; the previous flag is restored on both
    // the normal and the error path.
    m_loading = true;
    try {
        Append();
        copyValuesFrom(source, other.m_defs.size());
        Post();
    } catch (...) {
        // On failure the new record is discarded and the error passes on.
        Cancel();
        m_loading = wasLoading;
        throw;
    }
    m_loading = wasLoading;
}

void TVirtualDataSet::AppendAllFrom(TVirtualDataSet &other,
                                    const std::function<void(TVirtualDataSet &)> &hook,
                                    bool clearFirst)
{
    // When asked, Clear empties this table first. The hook runs on each new record after its
    // values are copied and before Post, so it can change them.
    if (clearFirst)
        Clear();
    copyAllFrom(other, false, hook);
}

void TVirtualDataSet::InsertAllFrom(TVirtualDataSet &other)
{
    copyAllFrom(other, true, {});
}

void TVirtualDataSet::copyAllFrom(TVirtualDataSet &other, bool insert,
                                  const std::function<void(TVirtualDataSet &)> &hook)
{
    // The loop moves other's cursor to each source record, so other's fields show the record being
    // copied. restore puts back its cursor, BOF and EOF, and this set's loading flag, on both
    // paths.
    const int keep = other.m_cursor;
    const bool keepBof = other.m_bof;
    const bool keepEof = other.m_eof;
    const bool wasLoading = m_loading;
    auto restore = [&] {
        m_loading = wasLoading;
        other.m_cursor = keep;
        other.m_bof = keepBof;
        other.m_eof = keepEof;
    };
    // The count is taken once: a table copied into itself doubles instead of growing forever.
    const int count = other.RecordCount();
    m_loading = true;
    try {
        for (int i = 0; i < count; ++i) {
            other.m_cursor = i;
            // Records live on the heap: the pointer survives the insertion of the copy.
            const TRecordData *source = other.m_records[std::size_t(i)].get();
            if (insert)
                Insert();
            else
                Append();
            copyValuesFrom(source, other.m_defs.size());
            if (hook)
                hook(*this);
            Post();
        }
    } catch (...) {
        // On failure the partly filled record is discarded; records already copied remain.
        Cancel();
        restore();
        throw;
    }
    restore();
}

} // namespace telquist
