#pragma once

#include "jobs/tapi_api.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace telquist {

/// One call of the phone's page, decoded from a call line: four parts separated by the
/// character 8 — the other party's number, the information, the date-time number (German decimal
/// comma; unreadable gives 0) and the own number that was called. "Anruf von" is removed from
/// the information and CR LF become blanks.
struct TWebCall
{
    QString Number;
    QString Information;
    double Date = 0;
    QString Own;
};
TWebCall DecodeCallLine(const QString &line);

/// The words for a call's date-time `date` seen on `today`: "Heute ", "Gestern ", "Vorgestern",
/// "Vor 3 Tagen" with the time "h:nn", older (or future) calls with their short date; empty for 0.
QString DateWords(double date, const QDate &today);

/// The CSV row of a call: four quoted fields (local time as "yyyy-mm-ddThh:nn:ss.zzzZ", number,
/// information, own number), quotes inside doubled, ended by CR LF.
QString CsvRow(const TWebCall &call);

/// Text from outside (a name from a phone book or a web page, a typed number) made safe for the
/// page: the simple formatting users write (b, i, u, br, and font with color, size and face)
/// stays; every other tag, attribute or stray "<", ">" and "&" becomes text.
QString SafeMarkup(const QString &text);
/// The characters of a number that may stand in a "tel:" link: digits, "+", "*" and "#" (as
/// "%23").
QString TelNumber(const QString &number);

/// The page and its CSV text.
struct TWebPage
{
    QString Html;
    QString Csv;
};
/// Fills the page template: the current item (number and information, left out when the
/// number is empty), the list header and one item per call line (lines separated by CR LF).
/// Sections whose markers are missing stay as they are.
TWebPage RenderPage(const QString &templateText, const QString &number, const QString &information,
                    const QString &callLines, const QDateTime &now);

/// The program's file version, as "Version.txt" of the template folder records it.
QString WebTemplateVersion();

/// The page job: writes "index.html", "index.csv" and the template's files into the document
/// root "DocRoot" of the data folder, refreshing the template folder "web.template" first when
/// the program's version changed. Fails (OK false, the message in ResultJSON) when the template
/// or the document root cannot be written; the previous page then stays. Worker thread.
class TWebAPI : public TCustomTAPIAPI
{
    TELQUIST_JOB_CLASS(TWebAPI)
public:
    using TCustomTAPIAPI::TCustomTAPIAPI;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

    /// Call lines, one per line (CR LF); empty for a page without calls.
    QString CallLines;
    /// The current number; empty for a page without it.
    QString Number;
    /// What is known about the number; may hold CR LF and simple markup.
    QString Information;

protected:
    void WritePage();
};

/// The page job for a number typed in the window: the preset information, or else the name the
/// office suite's address table knows for the number.
class TFastWebAPI : public TWebAPI
{
    TELQUIST_JOB_CLASS(TFastWebAPI)
public:
    using TWebAPI::TWebAPI;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

    QString PresetInformation;
};

/// Registers TWebAPI and TFastWebAPI with the job class registry (once).
void RegisterWebJobClasses();

} // namespace telquist
