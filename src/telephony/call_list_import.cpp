#include "telephony/call_list_import.h"

#include "base/call_key.h"

#include "base/date_time.h"
#include "base/error.h"
#include "base/file_names.h"
#include "jobs/job_registry.h"
#include "net/json_path.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace telquist {

namespace {

constexpr double kSecondsPerDay = 86400.0;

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
    const int current = callTable.Bookmark();
    auto hashOfCurrent = [&] {
        TCallHash hash;
        hash.Date = date->AsFloat();
        hash.Key = CallKey(fromDateTimeNumber(hash.Date), own->AsString(), caller->AsString());
        hash.Valid = !caller->AsString().isEmpty() && hash.Date != 0.0;
        return hash;
    };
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
    TCustomFritzBoxDataObj::Assign(Source);
    if (const auto *source = dynamic_cast<const TGetCallListFritzBoxDataObjEx *>(&Source)) {
        NewestCall = source->NewestCall;
        DeletionsFile = source->DeletionsFile;
    }
}

void TGetCallListFritzBoxDataObjEx::Requests(TRAClient &client)
{
    m_calls->OpenStructureText(CallsStructure());
    const QString url = RequestCallListUrl(client);
    if (url.isEmpty())
        return;
    if (!NewestCall.Valid) {
        Outcome.OK = true;
        return;
    }
    const QStringList deleted = readDeletedKeys(DeletionsFile);

    const QJsonObject callList = Download(client, url, false);
    if (!Outcome.OK)
        return;
    int id = 1;
    for (const QJsonValue &value : jsonElements(callList.value(u"Call"))) {
        const QJsonObject call = value.toObject();
        const QString caller = call.value(u"Caller").toString();
        if (call.value(u"Type").toString() != u"1" || caller.isEmpty())
            continue;
        const QString calledNumber = call.value(u"CalledNumber").toString();
        const QDateTime date = ParseRouterCallDate(call.value(u"Date").toString());
        TCallHash hash;
        hash.Date = toDateTimeNumber(date);
        hash.Key = CallKey(date, calledNumber, caller);
        hash.Valid = !caller.isEmpty();
        if (!hash.Valid)
            continue;
        const double days = hash.Date - NewestCall.Date;
        const double seconds =
            std::abs(days) * kSecondsPerDay * 1000.0 < 1.0 ? 0.0 : days * kSecondsPerDay;
        if (hash.Key == NewestCall.Key ||
            std::binary_search(deleted.cbegin(), deleted.cend(), hash.Key) || !(seconds > 3))
            continue;
        m_calls->Append();
        m_calls->FieldByName(u"ID").setAsInteger(id++);
        m_calls->FieldByName(u"CalledNumber").setAsString(calledNumber);
        m_calls->FieldByName(u"Caller").setAsString(caller);
        m_calls->FieldByName(u"Date").setAsDateTime(date);
        m_calls->FieldByName(u"MsgUID").setAsString(hash.Key);
        m_calls->Post();
    }
    // Dates sort newest first with direction 2; any other direction gives the oldest first.
    m_calls->SortOnField(u"Date", 1, false);
    m_calls->First();
}

void RegisterCallListImportJobClass()
{
    static const bool registered = [] {
        RegisterJobClass<TGetCallListFritzBoxDataObjEx>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
