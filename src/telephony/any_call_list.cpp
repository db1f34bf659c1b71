/*
 * Fills one table per selected call type from the router's call list, and merges them on request.
 * Requests reopens all three tables empty, works out from Selection which type codes are wanted,
 * downloads the list and appends each call of a wanted type to the table at that code's index. A
 * call without a router name is looked up by the other party's number through TAdressAPI, which
 * caches every answer. TakeMergedTable relies on the SelectedCount, SelectionBits and
 * FirstSelected left by the last run, and empties the job's tables after copying them.
 */
#include "telephony/any_call_list.h"

#include "base/date_time.h"
#include "base/error.h"
#include "jobs/job_registry.h"
#include "net/json_path.h"
#include "tables/virtual_data_set.h"
#include "telephony/call_list_import.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonObject>

namespace telquist {

namespace {

/// The office-suite address table of a data folder, opened on first use; a missing or unreadable
/// table leaves every name empty.
class TAdressAPI
{
public:
    // dataPath is followed directly by "Setup/adress", so it must end in a separator. Without the
    // data file the table is never opened, and a read failure closes it again; either way NameOf
    // answers empty.
    explicit TAdressAPI(const QString &dataPath)
    {
        const QString base = dataPath + QStringLiteral("Setup/adress");
        if (!QFileInfo::exists(base + QStringLiteral(".file")))
            return;
        try {
            m_table.OpenStructureFile(base + QStringLiteral(".struct"));
            m_table.LoadDataFile(base + QStringLiteral(".file"));
        } catch (const std::exception &) {
            m_table.Close();
        }
    }

    /// The composed name of the first record whose "IX" contains `number`, else empty.
    QString NameOf(const QString &number)
    {
        // Empty answers are cached too, so a number without an address is searched only once per
        // lookup object.
        const auto cached = m_names.constFind(number);
        if (cached != m_names.cend())
            return *cached;
        QString name;
        TField *ix = m_table.Active() ? m_table.FindField(u"IX") : nullptr;
        if (ix) {
            TField *abt = m_table.FindField(u"Abt");
            TField *vname = m_table.FindField(u"VName");
            TField *nname = m_table.FindField(u"NName");
            auto text = [](TField *field) { return field ? field->AsString() : QString(); };
            // Moves the table's cursor; "IX" is matched as a substring, so "123" also matches an
            // "IX" of "0123;456". Missing name fields count as empty text.
            for (m_table.First(); !m_table.Eof(); m_table.Next()) {
                if (ix->AsString().contains(number)) {
                    name = ComposedAdressName(text(abt), text(vname), text(nname));
                    break;
                }
            }
        }
        m_names.insert(number, name);
        return name;
    }

private:
    TVirtualDataSet m_table;
    QHash<QString, QString> m_names;
};

} // namespace

// Example: Abt "Sales", VName empty, NName "Y" trims to "Sales  Y", and the single replace pass
// makes it "Sales Y"; three blanks in a row would still leave two.
QString ComposedAdressName(const QString &abt, const QString &vname, const QString &nname)
{
    QString name = QString(abt + u' ' + vname + u' ' + nname).trimmed();
    name.replace(QChar(0xAC), u' ');
    name.replace(QStringLiteral("  "), QStringLiteral(" "));
    return name;
}

TAnyCallListAPI::TAnyCallListAPI(const QString &settingsFile)
    : TCustomFritzBoxDataObj(settingsFile)
{
    for (auto &table : m_tables)
        table = std::make_unique<TVirtualDataSet>();
}

TAnyCallListAPI::~TAnyCallListAPI() = default;

const QString &TAnyCallListAPI::TableStructure()
{
    // Built once; the three job tables and the merged table open with the same text, so their
    // fields line up for AppendAllFrom.
    static const QString text = QStringLiteral(
        "\"ID\",\"14\",\"0\"\r\n\"CallerNumber\",\"16\",\"0\"\r\n\"Duration\",\"16\",\"0\"\r\n"
        "\"Called\",\"16\",\"0\"\r\n\"Name\",\"16\",\"0\"\r\n\"Caller\",\"16\",\"0\"\r\n"
        "\"Type\",\"16\",\"0\"\r\n\"Date\",\"11\",\"0\"\r\n");
    return text;
}

void TAnyCallListAPI::Assign(const TCustomDataObj &Source)
{
    TCustomFritzBoxDataObj::Assign(Source);
    if (const auto *source = dynamic_cast<const TAnyCallListAPI *>(&Source)) {
        DataPath = source->DataPath;
        Selection = source->Selection;
    }
}

void TAnyCallListAPI::computeSelection()
{
    // Example: Selection "12" skips index 0 (code '3') and sets bits 1 and 2, giving SelectedCount
    // 2, SelectionBits 6 and FirstSelected 1. Other characters are ignored, and a repeated code
    // counts once.
    SelectedCount = 0;
    SelectionBits = 0;
    FirstSelected = 0;
    bool first = true;
    for (int i = 0; i < int(kCodes.size()); ++i) {
        if (!Selection.contains(QChar(kCodes.at(i))))
            continue;
        ++SelectedCount;
        SelectionBits |= quint8(1u << i);
        if (first)
            FirstSelected = quint8(i);
        first = false;
    }
}

void TAnyCallListAPI::Requests(TRAClient &client)
{
    // The tables are emptied before anything can fail, so an early return leaves no rows from the
    // last run.
    for (auto &table : m_tables)
        table->OpenStructureText(TableStructure());
    SkippedCalls.clear();
    const QString url = RequestCallListUrl(client);
    if (url.isEmpty())
        return;
    computeSelection();
    const QJsonObject callList = Download(client, url, false);
    if (!Outcome.OK)
        return;
    TAdressAPI adresses(DataPath);
    for (const QJsonValue &value : jsonElements(callList.value(u"Call"))) {
        const QJsonObject call = value.toObject();
        const QString type = call.value(u"Type").toString();
        int index = -1;
        // A type that is unknown or not selected leaves -1, and the call is dropped without a
        // note.
        for (int i = 0; i < int(kCodes.size()); ++i) {
            if ((SelectionBits & (1u << i)) && type == QStringView(&kCodes.at(i), 1))
                index = i;
        }
        if (index < 0)
            continue;
        QDateTime date;
        try {
            date = ParseRouterCallDate(call.value(u"Date").toString());
        } catch (const Error &) {
            SkippedCalls.append(call.value(u"Id").toString() + u' ' +
                                call.value(u"Date").toString().left(40));
            continue;
        }
        QString name = call.value(u"Name").toString();
        const QString callerNumber = call.value(u"CallerNumber").toString();
        // The router writes the own number into "CallerNumber" of an outgoing call; the name
        // wanted is the other party's: whom the house called, or who called.
        const QString otherParty =
            type == u"3" ? call.value(u"Called").toString() : call.value(u"Caller").toString();
        if (name.isEmpty() && !otherParty.isEmpty()) {
            const QString found = adresses.NameOf(otherParty);
            if (!found.isEmpty())
                name = found + QStringLiteral(" [Dorvalis]");
        }
        TVirtualDataSet &table = *m_tables.at(index);
        table.Append();
        table.FieldByName(u"ID").setAsInteger(table.RecordCount() + 1);
        table.FieldByName(u"CallerNumber").setAsString(callerNumber);
        table.FieldByName(u"Duration").setAsString(call.value(u"Duration").toString());
        table.FieldByName(u"Called").setAsString(call.value(u"Called").toString());
        table.FieldByName(u"Name").setAsString(name);
        table.FieldByName(u"Date").setAsDateTime(date);
        table.FieldByName(u"Type").setAsString(type);
        table.FieldByName(u"Caller").setAsString(call.value(u"Caller").toString());
        table.Post();
    }
    for (auto &table : m_tables) {
        // Direction 1 puts dates oldest first.
        table->SortOnField(u"Date", 1, false);
        table->First();
    }
}

std::unique_ptr<TVirtualDataSet> TAnyCallListAPI::TakeMergedTable()
{
    auto merged = std::make_unique<TVirtualDataSet>();
    merged->OpenStructureText(TableStructure());
    // With nothing selected the result is an open, empty table, and the job's tables are left as
    // they are.
    if (SelectedCount == 0)
        return merged;
    // A single type is copied already sorted; only a merge needs the second sort, which is stable,
    // so calls with the same date keep the table order.
    merged->AppendAllFrom(*m_tables.at(FirstSelected));
    if (SelectedCount > 1) {
        for (int i = 0; i < int(m_tables.size()); ++i) {
            if (i != FirstSelected && (SelectionBits & (1u << i)))
                merged->AppendAllFrom(*m_tables.at(i));
        }
        merged->SortOnField(u"Date", 1, false);
    }
    merged->First();
    // Tables never opened are skipped; the others are emptied but stay open.
    for (auto &table : m_tables) {
        if (table->Active())
            table->Clear();
    }
    return merged;
}

void RegisterAnyCallListJobClass()
{
    // A function-local static is initialised only once, even with concurrent callers.
    static const bool registered = [] {
        RegisterJobClass<TAnyCallListAPI>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
