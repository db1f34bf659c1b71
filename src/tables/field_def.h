#pragma once

#include <QString>

#include <variant>

namespace telquist {

/// Field type codes of table files. The tables of this program use ftString, ftInteger,
/// ftDateTime, ftAutoInc, ftBlob and ftMemo; the others occur in files of the office suite.
enum TFieldType : int {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
};

/// How a field's value is held in memory and written to a data file.
enum class TValueKind { Integer, Boolean, Float, Text };

/// One field of a table: name, type code and size (characters for texts).
struct TFieldDef
{
    QString Name;
    int Type = ftUnknown;
    int Size = 0;

    friend bool operator==(const TFieldDef &, const TFieldDef &) = default;
};

/// Codes 1..21 and 23..26 are field types; 0, 22 and above 26 are not.
constexpr bool isValidFieldType(int type)
{
    return (type >= 1 && type <= 21) || (type >= 23 && type <= 26);
}

/// ftLargeint is held as an integer (exactly) though the file stores it as a float.
constexpr TValueKind valueKindOf(int type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return TValueKind::Integer;
    case ftBoolean:
        return TValueKind::Boolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return TValueKind::Float;
    default:
        return TValueKind::Text;
    }
}

constexpr bool isDateTimeType(int type)
{
    return type == ftDate || type == ftTime || type == ftDateTime;
}

/// A field value: empty (monostate), integer, float, Boolean or text.
using TFieldValue = std::variant<std::monostate, qint64, double, bool, QString>;

} // namespace telquist
