#pragma once

#include "identification/caller_result.h"
#include "jobs/tapi_api.h"
#include "settings/main_settings.h"
#include "settings/settings_file.h"

#include <QByteArray>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace telquist {

// Rules that work on a phone number alone: the user's number lists, the built-in German
// area-code list and the conversions between the international and the national form.
// Every function may be called from any thread.

/// The area-code list, rewritten from the built-in copy at every program start.
inline constexpr char16_t kAreaCodeListFile[] = u"prefix_List.txt";
/// The name a spam list line without a text gives the caller.
inline constexpr char16_t kSpamDefaultText[] = u"Ist ein Spammer";

/// One row of the built-in country calling code table.
struct CountryCallingCode
{
    const char16_t *name; ///< German country name
    const char16_t *code; ///< calling code digits, without "+" or "00"
};

/// The ITU-T E.164 calling codes (North American members with their four digits), ordered by
/// German country name with the names beginning "Ä" first. Several rows share a code, and a
/// code may come before a longer code it begins: the first row that fits wins, so the order
/// is part of the rules and must not be sorted.
std::span<const CountryCallingCode> CountryCodeTable();

/// The country calling code of the user's locale; 49 when the locale names no country or one
/// without a code. SetLocalCountryCode overrides it process-wide (a value <= 0 returns to the
/// locale's code).
int LocalCountryCode();
void SetLocalCountryCode(int code);
/// The calling code of a territory from libphonenumber's region data; 49 when it has none.
int CountryCodeForTerritory(QLocale::Territory territory);

/// True when `number` equals `pattern` exactly, or when the pattern is longer than two
/// characters, ends with "*" and the number begins with the pattern without that "*".
bool MatchPattern(QStringView number, QStringView pattern);

/// Names the caller from a list of "pattern=text" lines (a line without "=" is all pattern)
/// when `result` has no name yet and a number. The first line that counts wins: without a
/// default text a line counts when it has a pattern and a text and the pattern matches; with a
/// default text a matching pattern is enough and a line without a text gives the default.
/// "<br>" (any case) and "%" in the text become CR LF; Name and DisplayText get the text and
/// Identified is set. An empty list matches nothing.
void ApplyList(const QString &listText, const std::optional<QString> &defaultText,
               TCallerResult &result);

/// The names a list of "pattern=text" lines gives, each as ApplyList makes it and then with
/// every run of white space (the line breaks too) made one blank, as the call log stores names.
/// The call lists keep the simple markup of exactly these names (the user's own phone book).
QSet<QString> ListNames(const QString &listText);

/// Names the caller from "prefix_List.txt" in `dataPath` when `result` has no name yet and a
/// number and the file exists: "Ortsnetz " followed by the places, blank-separated in file
/// order, of the longest area code the number begins with (a number beginning 02129 is Haan,
/// not also Solingen of 0212). A name longer than 80 characters is cut to 77 followed by "..".
/// Identified is set; DisplayText stays as it was. Lines without a code or a place are passed
/// over. A file that stays unreadable through `retry` raises Error.
void AreaCode(TCallerResult &result, const QString &dataPath, RetryPolicy retry = kFileRetry);

/// The other written form of a number: "+" with the local country code becomes "0" followed by
/// the rest after the code; any other "+" number becomes "00" followed by the rest; a number
/// without "+" has none (empty).
QString AlternateNumber(const QString &number);

/// The trimmed text without its leading "+" and country code (at most 100 characters after
/// them), the first code of the country table that fits winning; the trimmed text when none
/// fits.
QString StripCountryCode(const QString &text);

/// The digits of a number as they are dialed from here: the local country code is replaced by
/// the national "0"; a number written with a leading "+", or a digit run of more than ten
/// digits that begins with a known country code, gets the international "00". At most 100
/// digits follow the country code. Empty when the text holds no digit.
QString DialableNumber(const QString &text);

/// The area-code list built into the program, exactly the bytes of "prefix_List.txt"
/// (Windows-1252, "code;place;" lines separated by CR LF, sorted by code).
QByteArray BuiltInAreaCodeList();

/// Replaces "prefix_List.txt" in `dataPath` by the built-in list; called at every start.
/// Raises Error when the file cannot be written through the retries.
void WriteAreaCodeList(const QString &dataPath);

/// Base of the settings dialogs' test jobs: names `Caller` the way the identification does.
class TCustomCallerTestAPI : public TCustomTAPIAPI
{
    TELQUIST_JOB_CLASS(TCustomCallerTestAPI)
public:
    using TCustomTAPIAPI::TCustomTAPIAPI;

    TCallerResult Caller;

    void Assign(const TCustomDataObj &Source) override;
};

/// Test job of the area-code list: AreaCode on `Caller` in DataPath (the data folder when
/// DataPath is empty).
class TReadSimpleCallerTestAPI : public TCustomCallerTestAPI
{
    TELQUIST_JOB_CLASS(TReadSimpleCallerTestAPI)
public:
    using TCustomCallerTestAPI::TCustomCallerTestAPI;

    void Execute(TRAClient *Client) override;
};

/// Base of the test jobs that apply a list text the dialog is editing.
class TCustomListCallerTestAPI : public TCustomCallerTestAPI
{
    TELQUIST_JOB_CLASS(TCustomListCallerTestAPI)
public:
    using TCustomCallerTestAPI::TCustomCallerTestAPI;

    QString ListText;

    void Assign(const TCustomDataObj &Source) override;
};

/// Test job of the special book: ApplyList on `Caller` without a default text.
class TReadSpecialCallerTestAPI : public TCustomListCallerTestAPI
{
    TELQUIST_JOB_CLASS(TReadSpecialCallerTestAPI)
public:
    using TCustomListCallerTestAPI::TCustomListCallerTestAPI;

    void Execute(TRAClient *Client) override;
};

/// Test job of the spam list: ApplyList on `Caller` with the default text "Ist ein Spammer".
class TReadSpamCallerTestAPI : public TCustomListCallerTestAPI
{
    TELQUIST_JOB_CLASS(TReadSpamCallerTestAPI)
public:
    using TCustomListCallerTestAPI::TCustomListCallerTestAPI;

    void Execute(TRAClient *Client) override;
};

/// Enters the three test jobs in the job class registry (once per process).
void RegisterNumberRuleJobClasses();

} // namespace telquist
