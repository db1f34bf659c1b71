#pragma once

#include "tables/db_tapi_api.h"

#include <QString>

namespace telquist {

// The look-ups in the two local address tables of the data folder's "Setup/" folder: the office
// suite's addresses ("adress.struct"/"adress.file", numbers in "IX", separated by blanks or
// commas) and the router's phone books ("fritzbookadress.struct"/"fritzbookadress.file", numbers
// in "Numbers", one per line). Every look-up may run as a job or directly on any thread. The number
// look-ups keep what they need of each version of a table in memory, shared read-only between
// threads and read again when the files change; the results are those of reading the table from
// the start and stopping at the first record that matches. Table() is left unused by them.

inline constexpr char16_t kOfficeAdressTable[] = u"adress";
inline constexpr char16_t kPhoneBookTable[] = u"fritzbookadress";

/// The parameter under which a look-up leaves the message of an error it swallowed.
inline constexpr char16_t kLookUpErrorKey[] = u"Errror";

/// The result of a number look-up.
struct TDorvalisAdressFounded
{
    /// Display name of the record found; empty when none.
    QString FoundName;
    /// The numbers (and addresses) of the record found, one per line (CR LF between them);
    /// empty when none was found.
    QString FoundNumbers;
    bool Found = false;
};

/// The display name of an office-suite address record (the table's current record):
/// "Abt VName NName", CR LF, "strasse", CR LF, "adr_42_ Ort", trimmed, then every "¬"
/// (character 172) made a blank and every pair of blanks made one (one pass, left to right).
/// A field the table lacks counts as empty.
class TReadDorvalisNameHelper
{
public:
    static QString ReadName(TVirtualDataSet &table);
};

/// The display name of a router phone-book record: "Name" trimmed, with the same two
/// replacements as the office-suite name.
QString phoneBookDisplayName(TVirtualDataSet &table);

/// "¬" (character 172) becomes a blank, then every pair of blanks one blank, in one pass from the
/// left (so four blanks become two).
QString cleanDisplayName(QString text);

/// Reads the office-suite and phone-book tables of `dataPath` into the look-ups' memory now, so
/// that the first look-up after a new table (which may come from the window's thread) does not
/// pay for it. For worker threads; errors are passed over (the look-up reports them).
void WarmAdressLookUps(const QString &dataPath);

/// Base of the phone-book look-ups: a search text in, the table (and for number look-ups the
/// result) out. An error is never raised: its message goes into Params under "Errror" and
/// counts as nothing found.
class TCustomAdressFoundAPI : public TCustomDBTAPIAPI
{
    TELQUIST_JOB_CLASS(TCustomAdressFoundAPI)
public:
    using TCustomDBTAPIAPI::TCustomDBTAPIAPI;

    /// The number (TBoxAdressFoundAPI) or the text (TBoxAdressFoundAnyAPI) to look for.
    QString SearchText;
    TDorvalisAdressFounded Founded;

    void Assign(const TCustomDataObj &Source) override;
};

/// Looks a number up in the office-suite address table: a record is found when one of its "IX"
/// items is the number, or its other written form (AlternateNumber: "+49…" ↔ "0…"), compared as
/// whole texts without regard to case. Reading stops at the first hit. A missing data file
/// finds nothing; a table without an "IX" field is an error ("OnFilterLoad not Assigned").
class TDorvalisAdressFoundAPI : public TCustomDBTAPIAPI
{
    TELQUIST_JOB_CLASS(TDorvalisAdressFoundAPI)
public:
    using TCustomDBTAPIAPI::TCustomDBTAPIAPI;

    QString Number;
    TDorvalisAdressFounded Founded;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

    /// Runs the look-up for `number` in `dataPath` on the calling thread.
    static TDorvalisAdressFounded Find(const QString &dataPath, const QString &number);

protected:
    /// False: a record is found when one of its items is the number (answered from an index);
    /// true: when the number occurs anywhere in its items.
    virtual bool MatchesParts() const { return false; }
};

/// The office-suite look-up for partly typed numbers: a record is found when the number (or its
/// alternate form) occurs anywhere in its "IX" items, without regard to case. An empty number
/// finds nothing.
class TExDorvalisAdressFoundAPI : public TDorvalisAdressFoundAPI
{
    TELQUIST_JOB_CLASS(TExDorvalisAdressFoundAPI)
public:
    using TDorvalisAdressFoundAPI::TDorvalisAdressFoundAPI;

    /// Runs the look-up for `number` in `dataPath` on the calling thread.
    static TDorvalisAdressFounded Find(const QString &dataPath, const QString &number);

protected:
    bool MatchesParts() const override { return true; }
};

/// Looks the number SearchText up in the router phone-book table: a record is found when one of
/// the lines of its "Numbers" is the number or its alternate form (whole texts, without regard to
/// case); a line typed with groups ("089 / 123 45-67") also counts in its plain form. Otherwise
/// as TDorvalisAdressFoundAPI, the key field being "Numbers".
class TBoxAdressFoundAPI : public TCustomAdressFoundAPI
{
    TELQUIST_JOB_CLASS(TBoxAdressFoundAPI)
public:
    using TCustomAdressFoundAPI::TCustomAdressFoundAPI;

    void Execute(TRAClient *Client) override;

    /// Runs the look-up for `number` in `dataPath` on the calling thread.
    static TDorvalisAdressFounded Find(const QString &dataPath, const QString &number);
};

/// The phone-book search: Table() receives every record of the router phone-book table whose
/// stemmed name, or failing that whose stemmed numbers, contain the stemmed SearchText (German
/// stemmer, so "Mueller" finds "Müller"; case does not matter). An empty search text keeps every
/// record. Without the data file the table stays closed (Table().Active() is false).
class TBoxAdressFoundAnyAPI : public TCustomAdressFoundAPI
{
    TELQUIST_JOB_CLASS(TBoxAdressFoundAnyAPI)
public:
    using TCustomAdressFoundAPI::TCustomAdressFoundAPI;

    void Execute(TRAClient *Client) override;
};

} // namespace telquist
