#include "identification/adress_found.h"

#include "base/comma_text.h"
#include "base/error.h"
#include "base/file_version_cache.h"
#include "base/stemmer.h"
#include "identification/number_rules.h"
#include "tables/binary_stream_format.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace telquist {

namespace {

constexpr char16_t kNotSign = 0xAC;

QString fieldText(TVirtualDataSet &table, QStringView name)
{
    const TField *field = table.FindField(name);
    return field ? field->AsString() : QString();
}

QString setupFile(const QString &dataPath, QStringView table, QStringView suffix)
{
    return dataPath + QStringLiteral("Setup/") + table + suffix;
}

// The fields of an office-suite record that make its display name, in the order
// officeDisplayName takes them.
constexpr QStringView kOfficeNameFields[] = {u"Abt",     u"VName",   u"NName",
                                             u"strasse", u"adr_42_", u"Ort"};

QString officeDisplayName(const QStringList &values)
{
    const QString joined = values.at(0) + u' ' + values.at(1) + u' ' + values.at(2) +
                           QStringLiteral("\r\n") + values.at(3) + QStringLiteral("\r\n") +
                           values.at(4) + u' ' + values.at(5);
    return cleanDisplayName(joined.trimmed());
}

QString phoneBookNameFromValues(const QStringList &values)
{
    return cleanDisplayName(values.at(0).trimmed());
}

QStringList splitLines(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineBreak, Qt::SkipEmptyParts);
}

// A number as typed, without the blanks, dashes, slashes, dots and brackets that group it.
QString plainNumber(const QString &number)
{
    QString plain;
    plain.reserve(number.size());
    for (const QChar c : number) {
        if (c != u' ' && c != u'-' && c != u'/' && c != u'.' && c != u'(' && c != u')')
            plain += c;
    }
    return plain;
}

enum class KeySplit {
    CommaText, // "IX": blanks and commas separate
    Lines,     // "Numbers": one number per line
};

QStringList keyItems(const QString &text, KeySplit split)
{
    return split == KeySplit::CommaText ? splitCommaText(text) : splitLines(text);
}

// Letters are compared without regard to case; a number without letters (the usual case) can
// take the faster exact comparison.
Qt::CaseSensitivity caseFor(const QString &text)
{
    for (const QChar c : text) {
        if (c.isLetter())
            return Qt::CaseInsensitive;
    }
    return Qt::CaseSensitive;
}

// An item equal to the number contains it, so a text that does not contain the number holds no
// such item and need not be split. (A quote in the number would be doubled inside a quoted
// item; such numbers always take the full way.)
bool mayHold(QStringView text, const QString &number)
{
    return number.contains(u'"') || text.contains(number, caseFor(number));
}

struct NumberLookUp
{
    QStringView table;
    QStringView keyField;
    KeySplit split;
    // Null: a record is found when one of its items is the number or the alternate, compared
    // as whole texts without regard to case. Otherwise the test for one record's key text.
    std::function<bool(const QString &keyText, const QString &number, const QString &alternate)>
        matches;
    // The fields the display name is made of, and how it is made of their values.
    QList<QStringView> nameFields;
    QString (*nameFromValues)(const QStringList &values);
};

// What the look-ups need of one version of a table, kept in memory: the tables are read for
// every call and every number typed, and a table of 100 000 addresses takes a noticeable part
// of a second to read.
struct AdressTableIndex
{
    QStringList keyTexts;
    // Per record the values of the name fields run together, and their lengths; the display
    // name is made only for the record a look-up finds.
    QStringList nameValues;
    std::vector<int> nameLengths;
    // Case-folded item -> the first record that holds it.
    QHash<QString, int> firstRecordOfItem;
    // A data file that breaks off keeps the records before the break; a look-up that finds
    // nothing among them reports the read error, as reading the file itself would.
    QString readError;
};

std::shared_ptr<const AdressTableIndex> loadIndex(const QString &structureFile,
                                                  const QString &dataFile, const NumberLookUp &how)
{
    TVirtualDataSet table;
    table.OpenStructureFile(structureFile);
    const TField *key = table.FindField(how.keyField);
    // The key field is found by its exact name; another spelling is another field.
    if (!key || key->FieldName() != how.keyField)
        throw Error(QStringLiteral("OnFilterLoad not Assigned"));
    const int keyIndex = key->Index();

    QList<int> nameIndexes;
    for (const QStringView field : how.nameFields) {
        const TField *found = table.FindField(field);
        nameIndexes.append(found ? found->Index() : -1);
    }

    // The records are taken apart while they are read and not kept: the table in memory would
    // cost far more time and memory than the few texts the look-ups need.
    auto index = std::make_shared<AdressTableIndex>();
    std::vector<std::pair<QString, int>> items;
    TFilterBinaryStreamFormat reader;
    reader.OnFilterLoad = [&](TVirtualDataSet &loading) {
        const int record = int(index->keyTexts.size());
        const QString keyText = loading.Fields(keyIndex).AsString();
        for (QString &item : keyItems(keyText, how.split)) {
            // Router phone books keep numbers as they were typed ("089 / 123 45-67"), callers
            // arrive as digits: such a number is also found in its plain form.
            if (how.split == KeySplit::Lines) {
                const QString plain = plainNumber(item);
                if (!plain.isEmpty() && plain != item)
                    items.emplace_back(plain.toCaseFolded(), record);
            }
            items.emplace_back(std::move(item).toCaseFolded(), record);
        }
        index->keyTexts.append(keyText);
        QString values;
        for (const int field : std::as_const(nameIndexes)) {
            const QString value = field >= 0 ? loading.Fields(field).AsString() : QString();
            values += value;
            index->nameLengths.push_back(int(value.size()));
        }
        index->nameValues.append(values);
        return false;
    };
    try {
        table.LoadDataFile(reader, dataFile);
    } catch (const std::exception &error) {
        index->readError = errorMessage(error);
    }
    // Filled from the last record to the first, so an item held by several records ends up
    // naming the first of them.
    index->firstRecordOfItem.reserve(qsizetype(items.size()));
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        index->firstRecordOfItem.insert(std::move(it->first), it->second);
    return index;
}

std::shared_ptr<const AdressTableIndex> adressTableIndex(const QString &dataPath,
                                                         const NumberLookUp &how)
{
    static FileVersionCache<AdressTableIndex> cache;
    const QString dataFile = setupFile(dataPath, how.table, u".file");
    const std::optional<FileVersion> data = FileVersion::of(dataFile);
    if (!data)
        return nullptr;
    const QString structureFile = setupFile(dataPath, how.table, u".struct");
    const FileVersion structure =
        FileVersion::of(structureFile).value_or(FileVersion{structureFile});
    // The entry is told apart by the key field too: both tables are cached here.
    const FileVersion kind{how.keyField.toString()};
    return cache.get({*data, structure, kind},
                     [&] { return loadIndex(structureFile, dataFile, how); });
}

NumberLookUp officeLookUp(decltype(NumberLookUp::matches) matches)
{
    return {kOfficeAdressTable,
            u"IX",
            KeySplit::CommaText,
            std::move(matches),
            QList<QStringView>(std::begin(kOfficeNameFields), std::end(kOfficeNameFields)),
            &officeDisplayName};
}

NumberLookUp phoneBookLookUp()
{
    return {kPhoneBookTable, u"Numbers", KeySplit::Lines, {}, {u"Name"}, &phoneBookNameFromValues};
}

int firstRecordOf(const AdressTableIndex &index, const QString &number)
{
    if (number.isEmpty())
        return -1;
    return index.firstRecordOfItem.value(number.toCaseFolded(), -1);
}

// The number look-up shared by the office-suite and the phone-book tables. Reads as if the
// table were read from the start and reading stopped at the first record that matches.
TDorvalisAdressFounded lookUpNumber(const QString &dataPath, const QString &number,
                                    const NumberLookUp &how)
{
    TDorvalisAdressFounded result;
    if (number.isEmpty())
        return result;
    const std::shared_ptr<const AdressTableIndex> index = adressTableIndex(dataPath, how);
    if (!index)
        return result;
    const QString alternate = AlternateNumber(number);

    int record = -1;
    if (!how.matches) {
        const int byNumber = firstRecordOf(*index, number);
        const int byAlternate = firstRecordOf(*index, alternate);
        record = byNumber < 0      ? byAlternate
                 : byAlternate < 0 ? byNumber
                                   : std::min(byNumber, byAlternate);
    } else {
        for (int i = 0; i < index->keyTexts.size() && record < 0; ++i) {
            if (how.matches(index->keyTexts.at(i), number, alternate))
                record = i;
        }
    }
    if (record < 0) {
        if (!index->readError.isEmpty())
            throw Error(index->readError);
        return result;
    }
    QStringList values;
    const QString &joined = index->nameValues.at(record);
    qsizetype from = 0;
    for (qsizetype i = 0; i < how.nameFields.size(); ++i) {
        const int length = index->nameLengths.at(std::size_t(record * how.nameFields.size() + i));
        values.append(joined.mid(from, length));
        from += length;
    }
    result.FoundName = how.nameFromValues(values);
    result.FoundNumbers =
        keyItems(index->keyTexts.at(record), how.split).join(QStringLiteral("\r\n"));
    result.Found = true;
    return result;
}

// The look-up for partly typed numbers: the number (or its alternate) anywhere in the items.
bool holdsNumberPart(const QString &keyText, const QString &number, const QString &alternate)
{
    // Every item is a piece of the key text, so a key text without the number (or its
    // alternate) has no item holding it.
    if (!mayHold(keyText, number) && (alternate.isEmpty() || !mayHold(keyText, alternate)))
        return false;
    // Items joined by line breaks: a number never runs from one item into the next.
    const QString text = splitCommaText(keyText).join(QStringLiteral("\r\n"));
    return text.contains(number, Qt::CaseInsensitive) ||
           (!alternate.isEmpty() && text.contains(alternate, Qt::CaseInsensitive));
}

// Runs a look-up and turns an error into the "Errror" parameter and no hit.
void runLookUp(TCustomDataObj &job, TDorvalisAdressFounded &founded,
               const std::function<TDorvalisAdressFounded()> &lookUp)
{
    job.ResetResult();
    job.Params.remove(QStringView(kLookUpErrorKey));
    founded = {};
    try {
        founded = lookUp();
    } catch (const std::exception &error) {
        founded = {};
        job.Params.insert(QString::fromUtf16(kLookUpErrorKey), errorMessage(error));
    }
    job.SetResult(200, {}, {}, {}, false);
}

} // namespace

// Display names -------------------------------------------------------------------------------

QString cleanDisplayName(QString text)
{
    text.replace(QChar(kNotSign), QChar(u' '));
    text.replace(QStringLiteral("  "), QStringLiteral(" "));
    return text;
}

QString TReadDorvalisNameHelper::ReadName(TVirtualDataSet &table)
{
    QStringList values;
    for (const QStringView field : kOfficeNameFields)
        values.append(fieldText(table, field));
    return officeDisplayName(values);
}

QString phoneBookDisplayName(TVirtualDataSet &table)
{
    return cleanDisplayName(fieldText(table, u"Name").trimmed());
}

void WarmAdressLookUps(const QString &dataPath)
{
    for (const NumberLookUp &how : {officeLookUp({}), phoneBookLookUp()}) {
        try {
            adressTableIndex(dataPath, how);
        } catch (const std::exception &) {
            // A broken table is reported by the look-up that meets it.
        }
    }
}

// TCustomAdressFoundAPI ------------------------------------------------------------------------

void TCustomAdressFoundAPI::Assign(const TCustomDataObj &Source)
{
    TCustomDBTAPIAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TCustomAdressFoundAPI *>(&Source)) {
        SearchText = source->SearchText;
        Founded = source->Founded;
    }
}

// TDorvalisAdressFoundAPI ----------------------------------------------------------------------

void TDorvalisAdressFoundAPI::Assign(const TCustomDataObj &Source)
{
    TCustomDBTAPIAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TDorvalisAdressFoundAPI *>(&Source)) {
        Number = source->Number;
        Founded = source->Founded;
    }
}

void TDorvalisAdressFoundAPI::Execute(TRAClient * /*Client*/)
{
    const NumberLookUp how = officeLookUp(MatchesParts() ? &holdsNumberPart : nullptr);
    runLookUp(*this, Founded, [&] { return lookUpNumber(DataPath(), Number, how); });
}

TDorvalisAdressFounded TDorvalisAdressFoundAPI::Find(const QString &dataPath, const QString &number)
{
    TDorvalisAdressFoundAPI job;
    job.setDataPath(dataPath);
    job.Number = number;
    job.Execute(nullptr);
    return job.Founded;
}

// TExDorvalisAdressFoundAPI --------------------------------------------------------------------

TDorvalisAdressFounded TExDorvalisAdressFoundAPI::Find(const QString &dataPath,
                                                       const QString &number)
{
    TExDorvalisAdressFoundAPI job;
    job.setDataPath(dataPath);
    job.Number = number;
    job.Execute(nullptr);
    return job.Founded;
}

// TBoxAdressFoundAPI ---------------------------------------------------------------------------

void TBoxAdressFoundAPI::Execute(TRAClient * /*Client*/)
{
    const NumberLookUp how = phoneBookLookUp();
    runLookUp(*this, Founded, [&] { return lookUpNumber(DataPath(), SearchText, how); });
}

TDorvalisAdressFounded TBoxAdressFoundAPI::Find(const QString &dataPath, const QString &number)
{
    TBoxAdressFoundAPI job;
    job.setDataPath(dataPath);
    job.SearchText = number;
    job.Execute(nullptr);
    return job.Founded;
}

// TBoxAdressFoundAnyAPI ------------------------------------------------------------------------

void TBoxAdressFoundAnyAPI::Execute(TRAClient * /*Client*/)
{
    runLookUp(*this, Founded, [this] {
        const QString dataFile = setupFile(DataPath(), kPhoneBookTable, u".file");
        if (!QFileInfo::exists(dataFile))
            return TDorvalisAdressFounded();
        // The stemmer knows lower-case letters only, so both sides are lowered before stemming.
        const QString reduced = Stem(SearchText.toLower());
        TVirtualDataSet &table = Table();
        table.OpenStructureFile(setupFile(DataPath(), kPhoneBookTable, u".struct"));
        const TField *name = table.FindField(u"Name");
        const TField *numbers = table.FindField(u"Numbers");
        const int nameIndex = name ? name->Index() : -1;
        const int numbersIndex = numbers ? numbers->Index() : -1;
        auto stemmedHolds = [&](TVirtualDataSet &loading, int index) {
            return index >= 0 && Stem(loading.Fields(index).AsString().toLower())
                                     .contains(reduced, Qt::CaseInsensitive);
        };
        TFilterBinaryStreamFormat reader;
        reader.MaxRecords = 2147483647;
        reader.OnFilterLoad = [&](TVirtualDataSet &loading) {
            return reduced.isEmpty() || stemmedHolds(loading, nameIndex) ||
                   stemmedHolds(loading, numbersIndex);
        };
        table.LoadDataFile(reader, dataFile);
        table.First();
        return TDorvalisAdressFounded();
    });
}

} // namespace telquist
