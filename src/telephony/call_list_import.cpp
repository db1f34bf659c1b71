/*
 * Turns the router's call list into a table of the answered and missed calls that the call log
 * does not hold yet. The job gets the log's newest call and its logged calls, which
 * NewestLoggedCall and LoggedCallsOf read from a log table, plus a file of deleted call keys.
 * Requests downloads the list and drops calls outside the period or already deleted. It then pairs
 * the rest with logged or deleted calls of the same own number and caller whose time fits
 * SameCallTime, and writes only the unpaired ones, oldest first.
 */
#include "telephony/call_list_import.h"

#include "base/call_key.h"

#include "base/date_time.h"
#include "base/error.h"
#include "base/file_names.h"
#include "jobs/job_registry.h"
#include "net/json_path.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace telquist {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// An empty path or a file that will not open gives no keys. The keys are sorted so that Requests
// can use binary_search, and blank lines become empty keys, which DeletedCallOfKey rejects.
QStringList readDeletedKeys(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList keys = QString::fromUtf8(file.readAll()).split(lineBreak);
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

// Accepts "dd.MM.yy hh:mm" with blanks around it; the year is 2000 plus the two digits, and
// seconds are zero. An impossible day or time, such as 31.02 or 24:00, also raises Error.
QDateTime ParseRouterCallDate(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{2})\\.(\\d{2})\\.(\\d{2}) (\\d{2}):(\\d{2})\\s*$"));
    const QRegularExpressionMatch match = form.match(text);
    if (match.hasMatch()) {
        const QDate date(2000 + match.captured(3).toInt(), match.captured(2).toInt(),
                         match.captured(1).toInt());
        const QTime time(match.captured(4).toInt(), match.captured(5).toInt());
        if (date.isValid() && time.isValid())
            return QDateTime(date, time);
    }
    throw Error(QStringLiteral("'%1' ist kein gültiges Datum mit Uhrzeit").arg(text));
}

TCallHash NewestLoggedCall(TVirtualDataSet &callTable)
{
    TCallHash result;
    if (!callTable.Active() || callTable.IsEmpty())
        return result;
    TField *date = callTable.FindField(u"DATE");
    TField *caller = callTable.FindField(u"MSGFROM");
    TField *own = callTable.FindField(u"MSGACCOUNT");
    if (!date || !caller || !own)
        return result;
    // The cursor is put back afterwards; a bookmark of -1 (no current record) leaves it on the
    // first record.
    const int current = callTable.Bookmark();
    auto hashOfCurrent = [&] {
        TCallHash hash;
        hash.Date = date->AsFloat();
        hash.Key = CallKey(fromDateTimeNumber(hash.Date), own->AsString(), caller->AsString());
        hash.Valid = !caller->AsString().isEmpty() && hash.Date != 0.0;
        return hash;
    };
    // Only the first and last records are read and the later date wins, so a log sorted by date in
    // either direction gives its newest call.
    callTable.Last();
    result = hashOfCurrent();
    callTable.First();
    const TCallHash first = hashOfCurrent();
    if (first.Date > result.Date)
        result = first;
    if (current >= 0 && current < callTable.RecordCount())
        callTable.GotoBookmark(current);
    return result;
}

QList<TLoggedCall> LoggedCallsOf(TVirtualDataSet &callTable)
{
    QList<TLoggedCall> calls;
    if (!callTable.Active() || callTable.IsEmpty())
        return calls;
    TField *date = callTable.FindField(u"DATE");
    TField *caller = callTable.FindField(u"MSGFROM");
    TField *own = callTable.FindField(u"MSGACCOUNT");
    if (!date || !caller || !own)
        return calls;
    const int current = callTable.Bookmark();
    calls.reserve(callTable.RecordCount());
    // Only the records that IsValidCallKey accepts are kept, in table order.
    for (callTable.First(); !callTable.Eof(); callTable.Next()) {
        TLoggedCall call{date->AsFloat(), own->AsString(), caller->AsString()};
        if (IsValidCallKey(call.Date, call.Caller))
            calls.append(std::move(call));
    }
    if (current >= 0 && current < callTable.RecordCount())
        callTable.GotoBookmark(current);
    return calls;
}

std::optional<TLoggedCall> DeletedCallOfKey(const QString &key)
{
    // The key's date lost its blank and colon to the safe file name: "dd.mm.yyyyhhnn".
    static const QRegularExpression form(
        QStringLiteral("^(\\d{2})\\.(\\d{2})\\.(\\d{4})(\\d{2})(\\d{2})-([^-]*)-(.+)$"));
    // Example: "DD.MM.YYYYhhmm--456" would give an empty own number and caller "456"; the caller
    // is everything after the second dash, dashes included. Seconds are zero.
    const QRegularExpressionMatch match = form.match(key);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.captured(3).toInt(), match.captured(2).toInt(),
                    match.captured(1).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return TLoggedCall{toDateTimeNumber(QDateTime(day, time)), match.captured(6),
                       match.captured(7)};
}

// Example: 14:07:45 becomes 14:07:00 of the same day.
double MinuteOf(double date)
{
    const QDateTime time = fromDateTimeNumber(date);
    return toDateTimeNumber(
        QDateTime(time.date(), QTime(time.time().hour(), time.time().minute())));
}

bool SameCallTime(double routerDate, double loggedDate)
{
    // The logged second lies in the router's minute, a little later when the ring was reported
    // late, or one minute on when a deleted key rounded it up; a minute's slack either way.
    const double seconds = (loggedDate - routerDate) * kSecondsPerDay;
    // Example: a router call at 14:07 matches logged times from 14:06:00 to 14:09:00; 14:09:30
    // (+150 s) does not match.
    return seconds >= -60.0 && seconds <= 120.0;
}

// TGetCallListFritzBoxDataObjEx ----------------------------------------------------------------

TGetCallListFritzBoxDataObjEx::TGetCallListFritzBoxDataObjEx(const QString &settingsFile)
    : TCustomFritzBoxDataObj(settingsFile)
    , m_calls(std::make_unique<TVirtualDataSet>())
{}

TGetCallListFritzBoxDataObjEx::~TGetCallListFritzBoxDataObjEx() = default;

const QString &TGetCallListFritzBoxDataObjEx::CallsStructure()
{
    static const QString text = QStringLiteral(
        "\"ID\",\"14\",\"0\"\r\n\"CalledNumber\",\"1\",\"100\"\r\n\"Caller\",\"1\",\"100\"\r\n"
        "\"Date\",\"11\",\"0\"\r\n\"MsgUID\",\"1\",\"100\"\r\n");
    return text;
}

void TGetCallListFritzBoxDataObjEx::Assign(const TCustomDataObj &Source)
{
    // Only a source of the same class passes on these inputs; SkippedCalls and the table are
    // results of a run.
    TCustomFritzBoxDataObj::Assign(Source);
    if (const auto *source = dynamic_cast<const TGetCallListFritzBoxDataObjEx *>(&Source)) {
        NewestCall = source->NewestCall;
        LoggedCalls = source->LoggedCalls;
        PeriodStart = source->PeriodStart;
        PeriodEnd = source->PeriodEnd;
        DeletionsFile = source->DeletionsFile;
    }
}

void TGetCallListFritzBoxDataObjEx::Requests(TRAClient &client)
{
    // The table is emptied first, so every return below leaves no rows from an earlier run.
    m_calls->OpenStructureText(CallsStructure());
    SkippedCalls.clear();
    const QString url = RequestCallListUrl(client);
    if (url.isEmpty())
        return;
    // Without a valid newest logged call nothing is downloaded, and the run succeeds with an empty
    // table.
    if (!NewestCall.Valid) {
        Outcome.OK = true;
        return;
    }
    const QStringList deleted = readDeletedKeys(DeletionsFile);

    const QJsonObject callList = Download(client, url, false);
    if (!Outcome.OK)
        return;

    // Calls before the log's oldest call are of a time the program did not keep.
    double oldest = PeriodStart;
    // A PeriodStart of 0 means starting from the oldest dated logged call, or from NewestCall when
    // there is none, cut to its minute. Example: an oldest call at 14:07:45 gives 14:07:00, so a
    // router call shown at 14:07 is still kept.
    if (oldest == 0) {
        for (const TLoggedCall &logged : std::as_const(LoggedCalls)) {
            if (oldest == 0 || logged.Date < oldest)
                oldest = logged.Date;
        }
        oldest = MinuteOf(oldest == 0 ? NewestCall.Date : oldest);
    }
    // A router call of a wanted type inside the period; same marks that a known call was paired
    // with it.
    struct Candidate
    {
        QDateTime date;
        double number = 0;
        QString own;
        QString caller;
        QString key;
        bool same = false;
    };
    QList<Candidate> candidates;
    for (const QJsonValue &value : jsonElements(callList.value(u"Call"))) {
        const QJsonObject call = value.toObject();
        const QString caller = call.value(u"Caller").toString();
        const QString type = call.value(u"Type").toString();
        // Answered and missed calls rang here; outgoing calls and calls still going on did not
        // (yet).
        if ((type != u"1" && type != u"2") || caller.isEmpty())
            continue;
        QDateTime date;
        try {
            date = ParseRouterCallDate(call.value(u"Date").toString());
        } catch (const Error &) {
            SkippedCalls.append(call.value(u"Id").toString() + u' ' +
                                call.value(u"Date").toString().left(40));
            continue;
        }
        Candidate candidate;
        candidate.date = date;
        candidate.number = toDateTimeNumber(date);
        candidate.own = call.value(u"CalledNumber").toString();
        candidate.caller = caller;
        candidate.key = CallKey(date, candidate.own, caller);
        // The half-second margin absorbs rounding in date numbers: a call exactly at the start is
        // kept, one exactly at PeriodEnd is dropped, and a PeriodEnd of 0 sets no end.
        if (candidate.number < oldest - 0.5 / kSecondsPerDay ||
            (PeriodEnd != 0 && candidate.number > PeriodEnd - 0.5 / kSecondsPerDay) ||
            std::binary_search(deleted.cbegin(), deleted.cend(), candidate.key))
            continue;
        candidates.append(candidate);
    }

    // A logged (or deleted) call stands for at most one router call: pair them closest first.
    QList<TLoggedCall> known = LoggedCalls;
    for (const QString &key : deleted) {
        if (const auto call = DeletedCallOfKey(key))
            known.append(*call);
    }
    struct Pair
    {
        double distance;
        qsizetype candidate;
        qsizetype logged;
    };
    // Own number and caller are joined with a line break, so "12"+"3" and "1"+"23" stay apart;
    // only calls of the same pair are compared.
    QHash<QString, QList<qsizetype>> knownByParty;
    for (qsizetype i = 0; i < known.size(); ++i)
        knownByParty[known.at(i).OwnNumber + u'\n' + known.at(i).Caller].append(i);
    std::vector<Pair> pairs;
    for (qsizetype c = 0; c < candidates.size(); ++c) {
        const Candidate &candidate = candidates.at(c);
        const auto found = knownByParty.constFind(candidate.own + u'\n' + candidate.caller);
        if (found == knownByParty.cend())
            continue;
        for (const qsizetype l : *found) {
            if (SameCallTime(candidate.number, known.at(l).Date))
                pairs.push_back({std::abs(known.at(l).Date - candidate.number), c, l});
        }
    }
    // Greedy pairing, closest first: each pair is taken while both sides are free. Example: router
    // calls at 14:07 and 14:08 and one logged call at 14:08:10 give 70 s and 10 s, so 14:08 pairs
    // and 14:07 is written. Ties keep router-list order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair &a, const Pair &b) { return a.distance < b.distance; });
    QList<bool> knownUsed(known.size(), false);
    for (const Pair &pair : pairs) {
        if (candidates[pair.candidate].same || knownUsed[pair.logged])
            continue;
        candidates[pair.candidate].same = true;
        knownUsed[pair.logged] = true;
    }

    // Unpaired calls get IDs from 1 in router-list order before sorting, and their call key goes
    // into MsgUID.
    int id = 1;
    for (const Candidate &candidate : std::as_const(candidates)) {
        if (candidate.same)
            continue;
        m_calls->Append();
        m_calls->FieldByName(u"ID").setAsInteger(id++);
        m_calls->FieldByName(u"CalledNumber").setAsString(candidate.own);
        m_calls->FieldByName(u"Caller").setAsString(candidate.caller);
        m_calls->FieldByName(u"Date").setAsDateTime(candidate.date);
        m_calls->FieldByName(u"MsgUID").setAsString(candidate.key);
        m_calls->Post();
    }
    // Dates sort newest first with direction 2; any other direction gives the oldest first.
    m_calls->SortOnField(u"Date", 1, false);
    m_calls->First();
    Outcome.OK = true;
}

void RegisterCallListImportJobClass()
{
    // A function-local static is initialised only once, so the class is registered on the first
    // call alone.
    static const bool registered = [] {
        RegisterJobClass<TGetCallListFritzBoxDataObjEx>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
