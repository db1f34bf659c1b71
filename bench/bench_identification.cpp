// Caller identification under load, and the merge of the call log:
//
//   identification  1 000 incoming calls through TCallResolver::IncomingCall at three paces:
//                   one by one (the next call once the last had its final report), steady (one
//                   call every 2 ms) and all at once. For every call the time from IncomingCall
//                   to its first report (the call is announced) and to its final report (the
//                   caller is named or known to be unknown), matched by MSGUID; calls/s from the
//                   first submission to the last final report.
//   parts           the steps of one identification, timed one by one on this thread, to show
//                   where a call's time goes; the area-code list also the way it was before the
//                   parsed list was kept in memory (read and scanned for every call).
//   look-up         one number look-up in the 100 000-record office table (the first one after
//                   the table changed, which reads it; then, from memory, a hit in the last
//                   record, no hit, and no hit matching number parts) beside two references in
//                   the same run: the filtering read of the same file keeping no record, and a
//                   scan of the same "IX" texts held in memory.
//   merge           1 600 call files into a full call log (current.file holding 1 500 calls, so
//                   the oldest go to archives): TCallListAPI::Execute on a fresh copy each round,
//                   split at the moment the call files have been read; then the same merge once
//                   more, finding no call files. Beside it, on another copy, reading every call
//                   file and deleting every call file, the floors of a merge.
//
// The data folder is a temporary one, laid out as in a real installation: the area-code list, a
// special book, a spam list, the office suite's address table of 100 000 records and the router
// phone-book table, with the resolver's address sources installed. The reverse lookup points at
// a loopback port where nothing listens, so it is refused at once; nothing leaves the machine.
// Before each measurement one untimed round warms the page cache, the allocator and the worker
// threads.
//
//   build/default/bench/bench_identification [--calls=N] [--interval-ms=N] [--rounds=N]
//                                            [--addresses=N] [--phonebook=N]

#include "base/comma_text.h"
#include "base/date_time.h"
#include "base/guid.h"
#include "base/win1252.h"
#include "calllog/call_log.h"
#include "identification/adress_books.h"
#include "identification/adress_found.h"
#include "identification/box_adress_import.h"
#include "identification/call_resolver.h"
#include "identification/caller_result.h"
#include "identification/number_rules.h"
#include "identification/reverse_lookup.h"
#include "jobs/api_access.h"
#include "net/ra_client.h"
#include "settings/data_folder.h"
#include "settings/settings_file.h"
#include "tables/binary_stream_format.h"
#include "tables/virtual_data_set.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Data ------------------------------------------------------------------------------------------

// std::mt19937 yields the same sequence everywhere; the library's distributions do not, so the
// picks are plain remainders.
class Dice
{
public:
    explicit Dice(std::uint32_t seed)
        : m_engine(seed)
    {}

    int below(int n) { return int(m_engine() % std::uint32_t(n)); }
    bool chance(int percent) { return below(100) < percent; }

    template <std::size_t N>
    QString pick(const QStringView (&list)[N])
    {
        return list[below(int(N))].toString();
    }

    // A digit run that does not start with 0, as local numbers do.
    QString digits(int count)
    {
        QString out;
        out.reserve(count);
        for (int i = 0; i < count; ++i)
            out.append(QChar(u'0' + (i == 0 ? 1 + below(9) : below(10))));
        return out;
    }

private:
    std::mt19937 m_engine;
};

constexpr QStringView kLastNames[] = {
    u"Müller",   u"Schmidt",  u"Schneider", u"Fischer", u"Weber",   u"Meyer",     u"Wagner",
    u"Becker",   u"Schulz",   u"Hoffmann",  u"Schäfer", u"Koch",    u"Bauer",     u"Richter",
    u"Klein",    u"Wolf",     u"Schröder",  u"Neumann", u"Schwarz", u"Braun",     u"Krüger",
    u"Hartmann", u"Lange",    u"Werner",    u"Krause",  u"Lehmann", u"Köhler",    u"König",
    u"Kaiser",   u"Fuchs",    u"Möller",    u"Weiß",    u"Jäger",   u"Groß",      u"Kühn",
    u"Böhm",     u"Brückner", u"Löffler",   u"Hübner",  u"Günther", u"Zimmermann"};

constexpr QStringView kFirstNames[] = {
    u"Jürgen", u"Uwe",   u"Thomas", u"Michael", u"Andreas", u"Stefan", u"Klaus",  u"Jörg",
    u"Sören",  u"Björn", u"Anna",   u"Maria",   u"Ursula",  u"Sabine", u"Petra",  u"Käthe",
    u"Bärbel", u"Jens",  u"Lena",   u"Lukas",   u"Leonie",  u"Günter", u"Renate", u"Birgit",
    u"Heike",  u"Helga", u"Götz",   u"Anke",    u"Tobias",  u"Julia",  u"Zoë",    u"René"};

constexpr QStringView kDepartments[] = {u"Einkauf", u"Vertrieb", u"Buchhaltung",
                                        u"Technik", u"Personal", u"Geschäftsleitung",
                                        u"Empfang", u"Lager",    u"Kundendienst"};

constexpr QStringView kStreets[] = {
    u"Hauptstraße",   u"Bahnhofstr.",   u"Schillerstraße", u"Goethestraße",     u"Am Mühlbach",
    u"Lindenallee",   u"Kölner Straße", u"Gartenweg",      u"Dorfstraße",       u"Kirchplatz",
    u"Berliner Ring", u"Bergstraße",    u"Ringstraße",     u"Waldstraße",       u"Rosenweg",
    u"Marktplatz",    u"Auf der Höhe",  u"Brückenstraße",  u"Zülpicher Straße", u"Industriestr."};

struct City
{
    QStringView name;
    QStringView postcode;
    QStringView areaCode;
};

constexpr City kCities[] = {{u"Köln", u"50667", u"0221"},
                            {u"Düsseldorf", u"40213", u"0211"},
                            {u"München", u"80331", u"089"},
                            {u"Berlin", u"10117", u"030"},
                            {u"Hamburg", u"20095", u"040"},
                            {u"Frankfurt am Main", u"60311", u"069"},
                            {u"Stuttgart", u"70173", u"0711"},
                            {u"Nürnberg", u"90402", u"0911"},
                            {u"Leipzig", u"04109", u"0341"},
                            {u"Bonn", u"53111", u"0228"},
                            {u"Essen", u"45127", u"0201"},
                            {u"Dortmund", u"44135", u"0231"},
                            {u"Bremen", u"28195", u"0421"},
                            {u"Hannover", u"30159", u"0511"},
                            {u"Münster", u"48143", u"0251"},
                            {u"Aachen", u"52062", u"0241"},
                            {u"Freiburg im Breisgau", u"79098", u"0761"},
                            {u"Lüneburg", u"21335", u"04131"},
                            {u"Gütersloh", u"33330", u"05241"},
                            {u"Bergisch Gladbach", u"51465", u"02202"}};

constexpr QStringView kMobilePrefixes[] = {u"0151", u"0152", u"0160", u"0162", u"0170", u"0171",
                                           u"0172", u"0173", u"0175", u"0176", u"0177", u"0179"};

// Calls from abroad as the router reports them: "00", the country code, the rest.
constexpr QStringView kForeignPrefixes[] = {u"0044", u"0031", u"0043", u"0041", u"0033",
                                            u"0039", u"0048", u"0045", u"001",  u"0034"};

constexpr QStringView kOrganisations[] = {u"Praxis Dr. Becker<br>Hausarzt",
                                          u"Kindergarten Sonnenschein",
                                          u"Autohaus Keller<br>Werkstatt",
                                          u"Schule am Mühlbach%Sekretariat",
                                          u"Hausverwaltung Krüger",
                                          u"Tierarztpraxis Jäger",
                                          u"Zahnarzt Dr. Schäfer",
                                          u"Steuerbüro Lehmann & Partner",
                                          u"Physiotherapie am Markt",
                                          u"Apotheke am Bahnhof",
                                          u"Heizungsbau Wolf GmbH<br>Notdienst",
                                          u"Versicherungsbüro Hartmann",
                                          u"Musikschule Fuchs",
                                          u"Sportverein Blau-Weiß<br>Geschäftsstelle",
                                          u"Pfarrbüro St. Marien",
                                          u"Friseur Salon Weiß"};

constexpr QStringView kRelations[] = {u"privat", u"Handy", u"Büro", u"Eltern", u"Ferienhaus"};

// Switchboards whose extensions all get one name.
constexpr QStringView kSwitchboards[] = {u"Stadtwerke Köln<br>Kundenservice",
                                         u"Finanzamt Bonn",
                                         u"Sparkasse%Filiale",
                                         u"Universitätsklinikum",
                                         u"Rathaus Bergisch Gladbach",
                                         u"Amtsgericht Düsseldorf",
                                         u"Deutsche Rentenversicherung",
                                         u"Krankenkasse%Geschäftsstelle",
                                         u"Landratsamt",
                                         u"Arbeitgeber%Zentrale"};

QString landline(Dice &dice, const City &city)
{
    return city.areaCode.toString() + dice.digits(5 + dice.below(3));
}

QString mobile(Dice &dice)
{
    return dice.pick(kMobilePrefixes) + dice.digits(7 + dice.below(2));
}

QString foreign(Dice &dice)
{
    return dice.pick(kForeignPrefixes) + dice.digits(8 + dice.below(3));
}

// Office suite address table -------------------------------------------------------------------

// The fields of the office suite's query, in its order. After the import "IX" holds the numbers
// (digit runs) and e-mail addresses of the contact, separated by one blank.
const QString kOfficeStructure = u"\"ID\",\"3\",\"0\"\r\n"
                                 u"\"NName\",\"1\",\"100\"\r\n"
                                 u"\"VName\",\"1\",\"100\"\r\n"
                                 u"\"Abt\",\"1\",\"100\"\r\n"
                                 u"\"IX\",\"16\",\"1\"\r\n"
                                 u"\"adr_42_\",\"1\",\"10\"\r\n"
                                 u"\"Ort\",\"1\",\"100\"\r\n"
                                 u"\"strasse\",\"1\",\"100\"\r\n"_s;

QString firmName(Dice &dice, const QString &lastName, const City &city)
{
    switch (dice.below(6)) {
    case 0:
        return lastName + u" GmbH"_s;
    case 1:
        return lastName + u" & Söhne KG"_s;
    case 2:
        return u"Bäckerei "_s + lastName;
    case 3:
        return u"Stadtwerke "_s + city.name.toString();
    case 4:
        return u"Autohaus "_s + lastName + u" GmbH & Co. KG"_s;
    default:
        return u"Ingenieurbüro "_s + lastName;
    }
}

// A table of names keyed by number: which records the calls may come from, and what they are
// to be named.
struct NamedNumbers
{
    QHash<QString, QString> nameByNumber;
    QStringList numbers; // in record order
    qint64 bytes = 0;
};

// A company's switchboard goes into "NName", its department into "Abt"; people have first and
// last names. Some names carry the suite's "¬" (character 172) for a line break.
NamedNumbers writeOfficeTable(const QString &dataPath, int records)
{
    Dice dice(20240917u);
    NamedNumbers named;
    TVirtualDataSet table;
    table.OpenStructureText(kOfficeStructure);
    TField &id = table.FieldByName(u"ID");
    TField &lastName = table.FieldByName(u"NName");
    TField &firstName = table.FieldByName(u"VName");
    TField &department = table.FieldByName(u"Abt");
    TField &index = table.FieldByName(u"IX");
    TField &postcode = table.FieldByName(u"adr_42_");
    TField &place = table.FieldByName(u"Ort");
    TField &street = table.FieldByName(u"strasse");
    for (int i = 0; i < records; ++i) {
        const City &city = kCities[dice.below(int(std::size(kCities)))];
        const QString last = dice.pick(kLastNames);
        QStringList keys;
        const int landlines = dice.chance(85) ? 1 + int(dice.chance(20)) : 0;
        for (int n = 0; n < landlines; ++n)
            keys.append(city.areaCode + dice.digits(5 + dice.below(3)));
        if (dice.chance(55))
            keys.append(dice.pick(kMobilePrefixes) + dice.digits(7 + dice.below(2)));
        if (dice.chance(40))
            keys.append(last.toLower() + QString::number(i) + u"@example.de"_s);
        table.Append();
        id.setAsInteger(i + 1);
        if (dice.chance(30)) {
            lastName.setAsString(firmName(dice, last, city));
            if (dice.chance(60))
                department.setAsString(dice.pick(kDepartments));
        } else {
            lastName.setAsString(dice.chance(3) ? last + u"\u00ACSenior"_s : last);
            firstName.setAsString(dice.pick(kFirstNames));
        }
        street.setAsString(dice.pick(kStreets) + u' ' + QString::number(1 + dice.below(199)));
        postcode.setAsString(city.postcode.toString());
        place.setAsString(city.name.toString());
        index.setAsString(keys.join(u' '));
        table.Post();
        const QString name = TReadDorvalisNameHelper::ReadName(table);
        for (const QString &key : std::as_const(keys)) {
            if (key.front().isDigit() && !named.nameByNumber.contains(key)) {
                named.nameByNumber.insert(key, name);
                named.numbers.append(key);
            }
        }
    }
    const QString setup = dataPath + u"Setup/"_s;
    QDir().mkpath(setup);
    if (!table.SaveStructureFile(setup + u"adress.struct"_s) ||
        !table.SaveDataFile(setup + u"adress.file"_s))
        throw std::runtime_error("cannot write the office address table");
    named.bytes = QFileInfo(setup + u"adress.file"_s).size();
    return named;
}

// The router's phone books as the import stores them: people and a few services, one to three
// numbers each.
NamedNumbers writePhoneBookTable(const QString &dataPath, int entries)
{
    Dice dice(20250101u);
    NamedNumbers named;
    QSet<QString> ambiguous;
    TVirtualDataSet table;
    table.OpenStructureText(PhoneBookStructure());
    for (int i = 0; i < entries; ++i) {
        QString name = dice.pick(kFirstNames) + u' ' + dice.pick(kLastNames);
        if (dice.chance(20))
            name += u" ("_s + dice.pick(kRelations) + u')';
        QStringList numbers;
        const int count = 1 + dice.below(3);
        for (int n = 0; n < count; ++n) {
            numbers.append(n == 1 ? mobile(dice)
                                  : landline(dice, kCities[dice.below(int(std::size(kCities)))]));
        }
        table.Append();
        table.FieldByName(u"ID").setAsInteger(i + 1);
        table.FieldByName(u"Name").setAsString(name);
        table.FieldByName(u"Numbers").setAsString(numbers.join(u"\r\n"_s) + u"\r\n"_s);
        table.Post();
        for (const QString &number : std::as_const(numbers)) {
            if (named.nameByNumber.contains(number))
                ambiguous.insert(number);
            named.nameByNumber.insert(number, name);
            named.numbers.append(number);
        }
    }
    // The table is sorted by name, so which of two entries sharing a number is found first is
    // not the order they were made in: calls come only from numbers of one entry.
    for (const QString &number : std::as_const(ambiguous))
        named.nameByNumber.remove(number);
    named.numbers.removeIf([&](const QString &number) { return ambiguous.contains(number); });
    table.SortOnField(u"Name", 2, true);
    const QString setup = dataPath + u"Setup/"_s;
    QDir().mkpath(setup);
    if (!table.SaveStructureFile(setup + u"fritzbookadress.struct"_s) ||
        !table.SaveDataFile(setup + u"fritzbookadress.file"_s))
        throw std::runtime_error("cannot write the phone-book table");
    named.bytes = QFileInfo(setup + u"fritzbookadress.file"_s).size();
    return named;
}

// Number lists ----------------------------------------------------------------------------------

struct SpecialBook
{
    QStringList lines;
    QStringList exactNumbers; // numbers named by a line of their own
    QStringList prefixes;     // patterns without their "*"
};

SpecialBook makeSpecialBook(Dice &dice)
{
    SpecialBook book;
    for (const QStringView organisation : kOrganisations) {
        const City &city = kCities[dice.below(int(std::size(kCities)))];
        const QString number = landline(dice, city);
        book.exactNumbers.append(number);
        book.lines.append(number + u'=' + organisation);
    }
    while (book.exactNumbers.size() < 40) {
        const QString name = dice.pick(kFirstNames) + u' ' + dice.pick(kLastNames);
        const QString relation = dice.pick(kRelations);
        const QString number = relation == u"Handy"
                                   ? mobile(dice)
                                   : landline(dice, kCities[dice.below(int(std::size(kCities)))]);
        if (book.exactNumbers.contains(number))
            continue;
        book.exactNumbers.append(number);
        book.lines.append(number + u'=' + name + u" (" + relation + u')');
    }
    for (const QStringView switchboard : kSwitchboards) {
        const City &city = kCities[dice.below(int(std::size(kCities)))];
        const QString prefix = city.areaCode + dice.digits(4);
        book.prefixes.append(prefix);
        book.lines.append(prefix + u"*=" + switchboard);
    }
    return book;
}

const QStringList kSpamLines = {u"0900*"_s, u"0137*=Gewinnspiel"_s, u"01805*=Werbung"_s,
                                u"022199998877=Umfrage"_s, u"00881*=Satellit, unbekannt"_s};

// The codes of the area-code list; the file is Windows-1252 but codes are plain digits.
QSet<QString> areaCodes()
{
    QSet<QString> codes;
    const QByteArray list = BuiltInAreaCodeList();
    for (const QByteArray &line : list.split('\n')) {
        const qsizetype end = line.indexOf(';');
        if (end > 0)
            codes.insert(QString::fromLatin1(line.left(end)));
    }
    return codes;
}

bool hasAreaCode(const QSet<QString> &codes, const QString &number)
{
    for (qsizetype length = 2; length <= std::min<qsizetype>(6, number.size()); ++length) {
        if (codes.contains(number.left(length)))
            return true;
    }
    return false;
}

// Calls -----------------------------------------------------------------------------------------

enum class Source { SpecialBook, OfficeSuite, PhoneBook, AreaCode, Unknown };
constexpr int kSourceCount = 5;

const char *sourceName(Source source)
{
    switch (source) {
    case Source::SpecialBook:
        return "special book";
    case Source::OfficeSuite:
        return "office suite";
    case Source::PhoneBook:
        return "phone book";
    case Source::AreaCode:
        return "area-code list";
    case Source::Unknown:
        return "unknown";
    }
    return "";
}

struct PlannedCall
{
    QString own;
    QString number;
    Source expected;
    // The name the call must end with; for the area-code list only its start "Ortsnetz ".
    QString name;
};

constexpr QStringView kOwnNumbers[] = {u"9812340", u"9812341", u"9812349"};

// Every number occurs once, so the first report of a call (which carries the number) tells
// which submission its MSGUID belongs to. Per 20 calls: 2 special book, 4 office suite (a third
// of them in the "+49" form the office table does not hold), 2 router phone book, 3 mobile or
// foreign numbers nobody names, 9 landlines of all the list's area codes.
std::vector<PlannedCall> planCalls(int count, const SpecialBook &book, const QSet<QString> &codes,
                                   const QString &specialText, const QString &spamText,
                                   const NamedNumbers &office, const NamedNumbers &phoneBook)
{
    Dice dice(4711u);
    QStringList codeList(codes.begin(), codes.end());
    codeList.sort();
    std::vector<Source> kinds;
    for (int i = 0; i < count; ++i) {
        const int slot = i % 20;
        kinds.push_back(slot < 2    ? Source::SpecialBook
                        : slot < 6  ? Source::OfficeSuite
                        : slot < 8  ? Source::PhoneBook
                        : slot < 11 ? Source::Unknown
                                    : Source::AreaCode);
    }
    for (int i = count - 1; i > 0; --i)
        std::swap(kinds[std::size_t(i)], kinds[std::size_t(dice.below(i + 1))]);

    auto known = [&](const QString &number) {
        const QString national = number.startsWith(u"+49") ? u'0' + number.mid(3) : number;
        return office.nameByNumber.contains(national) || phoneBook.nameByNumber.contains(national);
    };
    QSet<QString> used;
    qsizetype nextExact = 0;
    std::vector<PlannedCall> calls;
    for (const Source kind : kinds) {
        PlannedCall call{dice.pick(kOwnNumbers), {}, kind, {}};
        for (;;) {
            QString national;
            switch (kind) {
            case Source::SpecialBook:
                if (nextExact < book.exactNumbers.size())
                    call.number = book.exactNumbers.at(nextExact++);
                else
                    call.number = book.prefixes.at(dice.below(int(book.prefixes.size()))) +
                                  dice.digits(1 + dice.below(3));
                break;
            case Source::OfficeSuite:
                national = office.numbers.at(dice.below(int(office.numbers.size())));
                call.number = dice.chance(33) ? u"+49"_s + national.mid(1) : national;
                call.name = office.nameByNumber.value(national);
                break;
            case Source::PhoneBook:
                national = phoneBook.numbers.at(dice.below(int(phoneBook.numbers.size())));
                call.number = national;
                call.name = phoneBook.nameByNumber.value(national);
                break;
            case Source::AreaCode:
                call.number =
                    codeList.at(dice.below(int(codeList.size()))) + dice.digits(4 + dice.below(4));
                call.name = u"Ortsnetz "_s;
                break;
            case Source::Unknown:
                call.number = dice.chance(60) ? mobile(dice) : foreign(dice);
                break;
            }
            if (used.contains(call.number))
                continue;
            TCallerResult spam;
            spam.Number = call.number;
            ApplyList(spamText, QString::fromUtf16(kSpamDefaultText), spam);
            TCallerResult special;
            special.Number = call.number;
            ApplyList(specialText, std::nullopt, special);
            if (kind == Source::SpecialBook)
                call.name = special.Name;
            const bool tablesFit =
                kind == Source::OfficeSuite ||
                (kind == Source::PhoneBook ? !office.nameByNumber.contains(national)
                                           : !known(call.number));
            const bool fits = !spam.Identified && tablesFit &&
                              !call.name.trimmed().isEmpty() == (kind != Source::Unknown) &&
                              special.Identified == (kind == Source::SpecialBook) &&
                              (kind != Source::Unknown || !hasAreaCode(codes, call.number));
            if (fits)
                break;
        }
        used.insert(call.number);
        calls.push_back(call);
    }
    return calls;
}

bool namedAsPlanned(const PlannedCall &call, const QString &subject)
{
    if (call.expected == Source::AreaCode)
        return subject.startsWith(call.name);
    return subject == call.name.trimmed();
}

// Identification --------------------------------------------------------------------------------

struct CallTiming
{
    Clock::time_point submitted;
    Clock::time_point firstReport;
    Clock::time_point finalReport;
    double incomingCallMs = 0; // spent inside IncomingCall on this thread
    double lateMs = 0;         // submitted after its planned moment
    int reports = 0;
    bool finished = false;
    QString subject;
};

struct PhaseResult
{
    std::string title;
    int calls = 0;
    int finished = 0;
    int strayReports = 0;
    int namedAsPlanned = 0;
    bool timedOut = false;
    double wallMs = 0; // first submission to last final report
    double maxLateMs = 0;
    int backlog = 0; // calls handed to the runner and not yet delivered after the last submission
    std::vector<double> firstMs;
    std::vector<double> finalMs;
    std::vector<double> incomingCallMs;
    std::vector<std::pair<double, int>> slowest; // final latency, call index
};

enum class Pace {
    Steady,    // one call every interval
    AllAtOnce, // every call in one go
    OneByOne,  // the next call once the previous one had its final report
};

// Submits `calls` from the event loop at the given pace and waits until every call has had its
// final report and the runner is idle.
PhaseResult runPhase(const std::string &title, TCallResolver &resolver, TAPIAccess &runner,
                     const std::vector<PlannedCall> &calls, Pace pace,
                     std::chrono::microseconds interval = {})
{
    if (pace != Pace::Steady)
        interval = {};
    const int count = int(calls.size());
    std::vector<CallTiming> timing(calls.size());
    QHash<QString, int> byNumber;
    QHash<QString, int> byId;
    for (int i = 0; i < count; ++i)
        byNumber.insert(calls[std::size_t(i)].number, i);

    PhaseResult result;
    result.title = title;
    result.calls = count;
    QEventLoop loop;
    int finals = 0;
    std::function<void()> submitDue;
    const auto onReport = [&](const QJsonObject &record, bool final) {
        const Clock::time_point now = Clock::now();
        const QString id = record.value(u"MSGUID").toString();
        int index = byId.value(id, -1);
        if (index < 0) {
            index = byNumber.value(record.value(u"MSGFROM").toString(), -1);
            if (index < 0) {
                ++result.strayReports;
                return;
            }
            byNumber.remove(record.value(u"MSGFROM").toString());
            byId.insert(id, index);
            timing[std::size_t(index)].firstReport = now;
        }
        CallTiming &call = timing[std::size_t(index)];
        ++call.reports;
        if (!final)
            return;
        call.finalReport = now;
        call.finished = true;
        call.subject = record.value(u"MSGSUBJECT").toString();
        if (++finals == count)
            loop.quit();
        else if (pace == Pace::OneByOne)
            QTimer::singleShot(0, &resolver, [&submitDue] { submitDue(); });
    };
    const QMetaObject::Connection reports =
        QObject::connect(&resolver, &TCallResolver::callerIdentified, &loop, onReport);

    auto submit = [&](int index, Clock::time_point planned) {
        const PlannedCall &call = calls[std::size_t(index)];
        CallTiming &t = timing[std::size_t(index)];
        t.submitted = Clock::now();
        resolver.IncomingCall(call.own, call.number, 0, QString());
        t.incomingCallMs = msBetween(t.submitted, Clock::now());
        t.lateMs = std::max(0.0, msBetween(planned, t.submitted));
        if (index == count - 1)
            result.backlog = runner.Pending();
    };

    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(5);
    int next = 0;
    // A late timer is caught up with at once rather than shifting every later call.
    submitDue = [&] {
        if (pace == Pace::OneByOne) {
            if (next < count)
                submit(next++, Clock::now());
            return;
        }
        while (next < count) {
            const Clock::time_point planned = start + interval * next;
            if (Clock::now() < planned)
                break;
            submit(next++, planned);
        }
        if (next < count) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(start + interval * next -
                                                                           Clock::now());
            QTimer::singleShot(std::max(wait, std::chrono::milliseconds(0)), Qt::PreciseTimer,
                               &resolver, [&submitDue] { submitDue(); });
        }
    };
    QTimer::singleShot(std::chrono::milliseconds(5), Qt::PreciseTimer, &resolver,
                       [&submitDue] { submitDue(); });
    // Not a limit on the result, only a way out should reports go missing.
    QTimer::singleShot(std::chrono::milliseconds(std::chrono::minutes(5)), &loop, [&] {
        result.timedOut = true;
        loop.quit();
    });
    loop.exec();
    if (runner.Pending() > 0) {
        QEventLoop idle;
        QObject::connect(&runner, &TAPIAccess::idle, &idle, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::milliseconds(std::chrono::minutes(1)), &idle,
                           &QEventLoop::quit);
        idle.exec();
    }
    QObject::disconnect(reports);

    Clock::time_point lastFinal = start;
    Clock::time_point firstSubmitted = Clock::time_point::max();
    for (int i = 0; i < count; ++i) {
        const CallTiming &t = timing[std::size_t(i)];
        firstSubmitted = std::min(firstSubmitted, t.submitted);
        result.incomingCallMs.push_back(t.incomingCallMs);
        result.maxLateMs = std::max(result.maxLateMs, t.lateMs);
        if (!t.finished)
            continue;
        ++result.finished;
        lastFinal = std::max(lastFinal, t.finalReport);
        result.firstMs.push_back(msBetween(t.submitted, t.firstReport));
        result.finalMs.push_back(msBetween(t.submitted, t.finalReport));
        result.slowest.emplace_back(result.finalMs.back(), i);
        if (namedAsPlanned(calls[std::size_t(i)], t.subject))
            ++result.namedAsPlanned;
    }
    result.wallMs = msBetween(firstSubmitted, lastFinal);
    std::sort(result.slowest.begin(), result.slowest.end(), std::greater<>());
    result.slowest.resize(std::min<std::size_t>(result.slowest.size(), 5));
    return result;
}

// Nearest rank.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? std::nan("") : *std::max_element(values.begin(), values.end());
}

double minimum(const std::vector<double> &values)
{
    return values.empty() ? std::nan("") : *std::min_element(values.begin(), values.end());
}

void printLatencies(const char *what, const std::vector<double> &ms)
{
    std::printf("    %-22s median %7.2f  p90 %7.2f  p99 %7.2f  max %7.2f ms\n", what,
                percentile(ms, 50), percentile(ms, 90), percentile(ms, 99), maximum(ms));
}

void printPhase(const PhaseResult &r, const std::vector<PlannedCall> &calls)
{
    std::printf("  %s: %d of %d calls finished%s, %.0f calls/s (%.1f ms from the first "
                "submission to the last final report)\n",
                r.title.c_str(), r.finished, r.calls, r.timedOut ? " (gave up waiting)" : "",
                r.wallMs > 0 ? 1000.0 * r.finished / r.wallMs : 0.0, r.wallMs);
    printLatencies("to the first report", r.firstMs);
    printLatencies("to the final report", r.finalMs);
    printLatencies("inside IncomingCall", r.incomingCallMs);
    std::printf("    named as planned %d of %d; stray reports %d; submissions up to %.2f ms late; "
                "%d calls waiting after the last submission\n",
                r.namedAsPlanned, r.finished, r.strayReports, r.maxLateMs, r.backlog);
    std::printf("    slowest:");
    for (const auto &[ms, index] : r.slowest) {
        std::printf(" #%d %s %.1f ms;", index, sourceName(calls[std::size_t(index)].expected), ms);
    }
    std::printf("\n");
}

// The area-code look-up as it was before the parsed list was kept: the file read and scanned
// for every call. Kept here as the reference the cached look-up is measured against.
void areaCodeReadEachTime(TCallerResult &result, const QString &dataPath)
{
    const QString text = fromWindows1252(
        OpenForSequentialReading(dataPath + QStringView(kAreaCodeListFile))->readAll());
    static const QRegularExpression lineBreak(u"\r\n|\r|\n"_s);
    qsizetype codeLength = 0;
    QStringList places;
    for (const QString &line : text.split(lineBreak)) {
        const QStringList items = line.split(u';');
        const QString &code = items.first();
        if (code.isEmpty() || items.size() < 2 || items.at(1).isEmpty())
            continue;
        if (!result.Number.startsWith(code) || code.size() < codeLength)
            continue;
        if (code.size() > codeLength) {
            codeLength = code.size();
            places.clear();
        }
        places.append(items.at(1));
    }
    if (!places.isEmpty()) {
        result.Name = u"Ortsnetz "_s + places.join(u' ');
        result.Identified = true;
    }
}

// The single steps of one identification, each repeated on this thread; median microseconds.
struct PartTimes
{
    double spamList = 0;
    double specialBook = 0;
    double areaCode = 0;
    double areaCodeReadEachTime = 0;
    double officeHit = 0;
    double officeMiss = 0;
    double phoneBookMiss = 0;
    double reverseLookup = 0;
    double callFile = 0;
    double reportTable = 0;
};

template <typename Body>
double medianMicroseconds(int rounds, Body body)
{
    std::vector<double> us;
    body(0);
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        body(i);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return percentile(us, 50);
}

PartTimes timeParts(const std::vector<PlannedCall> &calls, const QString &dataPath,
                    const QString &scratchPath, const QString &specialText, const QString &spamText,
                    const TInetCallerSetup &inetSetup)
{
    const int rounds = int(std::min<std::size_t>(calls.size(), 300));
    auto number = [&](int i) { return calls[std::size_t(i) % calls.size()].number; };
    PartTimes t;
    t.spamList = medianMicroseconds(rounds, [&](int i) {
        TCallerResult caller;
        caller.Number = number(i);
        ApplyList(spamText, QString::fromUtf16(kSpamDefaultText), caller);
    });
    t.specialBook = medianMicroseconds(rounds, [&](int i) {
        TCallerResult caller;
        caller.Number = number(i);
        ApplyList(specialText, std::nullopt, caller);
    });
    t.areaCode = medianMicroseconds(rounds, [&](int i) {
        TCallerResult caller;
        caller.Number = number(i);
        AreaCode(caller, dataPath);
    });
    t.areaCodeReadEachTime = medianMicroseconds(rounds, [&](int i) {
        TCallerResult caller;
        caller.Number = number(i);
        areaCodeReadEachTime(caller, dataPath);
    });
    // The office and phone-book look-ups of the calls the tables name, and of those they do not.
    std::vector<const PlannedCall *> officeCalls;
    std::vector<const PlannedCall *> missCalls;
    for (const PlannedCall &call : calls) {
        if (call.expected == Source::OfficeSuite)
            officeCalls.push_back(&call);
        else if (call.expected == Source::AreaCode || call.expected == Source::Unknown)
            missCalls.push_back(&call);
    }
    const int lookUps = int(std::min<std::size_t>(officeCalls.size(), 25));
    if (lookUps > 0 && !missCalls.empty()) {
        t.officeHit = medianMicroseconds(lookUps, [&](int i) {
            TDorvalisAdressFoundAPI::Find(dataPath, officeCalls[std::size_t(i)]->number);
        });
        t.officeMiss = medianMicroseconds(lookUps, [&](int i) {
            TDorvalisAdressFoundAPI::Find(dataPath,
                                          missCalls[std::size_t(i) % missCalls.size()]->number);
        });
        t.phoneBookMiss = medianMicroseconds(rounds, [&](int i) {
            TBoxAdressFoundAPI::Find(dataPath,
                                     missCalls[std::size_t(i) % missCalls.size()]->number);
        });
    }
    t.reverseLookup = medianMicroseconds(std::min(rounds, 50), [&](int i) {
        TCustomTAPIAPI job;
        TRAClient client;
        TCallerResult caller;
        caller.Number = number(i);
        ReverseLookup(job, client, inetSetup, caller);
    });
    const QDateTime now = QDateTime::currentDateTime();
    t.callFile = medianMicroseconds(rounds, [&](int i) {
        const QJsonObject record = MakeCallRecord(u"Call-"_s + guidHex32(QUuid::createUuid()), now,
                                                  u"Ortsnetz Köln"_s, number(i), u"9812340"_s);
        WriteCallFile(scratchPath, record);
    });
    const QJsonObject record = MakeCallRecord(u"Call-"_s + guidHex32(QUuid::createUuid()), now,
                                              u"Ortsnetz Köln"_s, number(0), u"9812340"_s);
    t.reportTable = medianMicroseconds(rounds, [&](int) {
        TVirtualDataSet table;
        OpenCallTable(table);
        AppendCallRecord(table, record);
        table.First();
    });
    return t;
}

// Look-up in the 100 000-record office table ----------------------------------------------------

// One number look-up in the office table against two references measured in the same run: the
// filtering read of the same file that keeps no record (the least any look-up through the table
// format costs), and a plain scan of the same "IX" texts held in memory as QStrings (what a
// look-up costs when nothing has to be read).
struct LookUpResult
{
    std::vector<double> hitAtEndMs;
    std::vector<double> missMs;
    std::vector<double> partsMissMs;        // the variant matching number parts
    std::vector<double> firstAfterChangeMs; // the first look-up after the table was rewritten
    std::vector<double> filterReadMs;
    std::vector<double> memoryScanMs;
    QString lastNumber;
    bool hitFound = false;
    bool missFound = true;
    int memoryHits = -1;
};

LookUpResult runLookUps(const QString &dataPath, const NamedNumbers &office, int rounds)
{
    LookUpResult r;
    const QString dataFile = dataPath + u"Setup/adress.file"_s;
    const QString structFile = dataPath + u"Setup/adress.struct"_s;
    // The last record's first number: only the last record holds it.
    r.lastNumber = office.numbers.isEmpty() ? QString() : office.numbers.last();
    const QString missing = u"0999123456"_s;
    QStringList ixTexts;
    {
        TVirtualDataSet table;
        table.OpenStructureFile(structFile);
        table.LoadDataFile(dataFile);
        TField &ix = table.FieldByName(u"IX");
        ixTexts.reserve(table.RecordCount());
        for (table.First(); !table.Eof(); table.Next())
            ixTexts.append(ix.AsString());
    }
    auto timed = [](std::vector<double> &into, const auto &body) {
        const Clock::time_point start = Clock::now();
        body();
        into.push_back(msBetween(start, Clock::now()));
    };
    // Round 0 warms the page cache and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        LookUpResult sample;
        {
            // A new modification time is a new version of the table: the look-up reads it again.
            QFile file(dataFile);
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(QDateTime::currentDateTime().addSecs(round + 1),
                                 QFileDevice::FileModificationTime);
        }
        timed(sample.firstAfterChangeMs, [&] { TDorvalisAdressFoundAPI::Find(dataPath, missing); });
        timed(sample.hitAtEndMs,
              [&] { r.hitFound = TDorvalisAdressFoundAPI::Find(dataPath, r.lastNumber).Found; });
        timed(sample.missMs,
              [&] { r.missFound = TDorvalisAdressFoundAPI::Find(dataPath, missing).Found; });
        timed(sample.partsMissMs, [&] { TExDorvalisAdressFoundAPI::Find(dataPath, missing); });
        timed(sample.filterReadMs, [&] {
            TVirtualDataSet table;
            table.OpenStructureFile(structFile);
            TFilterBinaryStreamFormat reader;
            reader.OnFilterLoad = [](TVirtualDataSet &) { return false; };
            table.LoadDataFile(reader, dataFile);
        });
        timed(sample.memoryScanMs, [&] {
            int hits = 0;
            for (const QString &text : std::as_const(ixTexts)) {
                if (text.contains(missing) && splitCommaText(text).contains(missing))
                    ++hits;
            }
            r.memoryHits = hits;
        });
        if (round == 0)
            continue;
        r.hitAtEndMs.push_back(sample.hitAtEndMs.front());
        r.firstAfterChangeMs.push_back(sample.firstAfterChangeMs.front());
        r.missMs.push_back(sample.missMs.front());
        r.partsMissMs.push_back(sample.partsMissMs.front());
        r.filterReadMs.push_back(sample.filterReadMs.front());
        r.memoryScanMs.push_back(sample.memoryScanMs.front());
    }
    return r;
}

// The floor of a logged call: one new file of a call file's size written and fdatasync'ed, as
// often as there are calls, in the data folder (so on its disk). Milliseconds per write.
std::vector<double> timeSyncedWrites(const QString &folder, int count)
{
    QDir().mkpath(folder);
    const QByteArray bytes =
        QJsonDocument(MakeCallRecord(u"Call-"_s + guidHex32(QUuid::createUuid()),
                                     QDateTime::currentDateTime(), u"Ortsnetz Berlin"_s,
                                     u"0301234567"_s, u"555"_s))
            .toJson(QJsonDocument::Indented);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QFile::encodeName(folder + u"/w"_s + QString::number(i));
        const Clock::time_point start = Clock::now();
        const int handle = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (handle < 0 ||
            ::write(handle, bytes.constData(), std::size_t(bytes.size())) !=
                ssize_t(bytes.size()) ||
            ::fdatasync(handle) != 0)
            throw std::runtime_error("cannot write the reference file");
        ::close(handle);
        ms.push_back(msBetween(start, Clock::now()));
    }
    QDir(folder).removeRecursively();
    return ms;
}

// Merge -----------------------------------------------------------------------------------------

struct MergeTemplate
{
    QString dataPath;
    int loggedCalls = 0;
    int callFiles = 0;
    QStringList dateFolders;
};

// The calls as the identification would have logged them: a special book name, "Ortsnetz …",
// or no name. The names are looked up once per number.
class CallLogger
{
public:
    CallLogger(const QString &dataPath, const QString &specialText)
        : m_dataPath(dataPath)
        , m_specialText(specialText)
    {}

    QJsonObject record(const QDateTime &when, const PlannedCall &call)
    {
        auto name = m_names.constFind(call.number);
        if (name == m_names.cend()) {
            TCallerResult caller;
            caller.Number = call.number;
            ApplyList(m_specialText, std::nullopt, caller);
            AreaCode(caller, m_dataPath);
            name = m_names.insert(call.number, caller.Name);
        }
        return MakeCallRecord(u"Call-"_s + guidHex32(QUuid::createUuid()), when, *name, call.number,
                              call.own);
    }

private:
    QString m_dataPath;
    QString m_specialText;
    QHash<QString, QString> m_names;
};

QDateTime callTimeOn(Dice &dice, const QDate &day)
{
    return QDateTime(day,
                     QTime(7 + dice.below(14), dice.below(60), dice.below(60), dice.below(1000)));
}

MergeTemplate writeMergeTemplate(const QString &path, const std::vector<PlannedCall> &calls,
                                 int loggedCalls, int callFiles, int days,
                                 const QString &areaCodeDataPath, const QString &specialText)
{
    Dice dice(19700101u);
    MergeTemplate t;
    t.dataPath = path + u'/';
    t.loggedCalls = loggedCalls;
    t.callFiles = callFiles;
    const QDate today = QDate::currentDate();
    CallLogger logger(areaCodeDataPath, specialText);

    // The logged calls are older than the call files: the 60 days before them.
    TVirtualDataSet table;
    OpenCallTable(table);
    for (int i = 0; i < loggedCalls; ++i) {
        const QDate day = today.addDays(-(days + 1 + dice.below(60)));
        AppendCallRecord(
            table, logger.record(callTimeOn(dice, day), calls[std::size_t(i) % calls.size()]));
    }
    table.SortOnField(u"DATE", 2, false);
    if (!table.SaveDataFile(CallLogFolder(t.dataPath) + QStringView(kCurrentCallsFile)))
        throw std::runtime_error("cannot write current.file");

    for (int i = 0; i < callFiles; ++i) {
        const QDate day = today.addDays(-1 - (i % days));
        const QJsonObject record =
            logger.record(callTimeOn(dice, day), calls[std::size_t(i + 7) % calls.size()]);
        if (!WriteCallFile(t.dataPath, record))
            throw std::runtime_error("cannot write a call file");
    }
    for (int d = 0; d < days; ++d)
        t.dateFolders.append(today.addDays(-1 - d).toString(u"yyyy-MM-dd"_s));
    return t;
}

void copyTree(const QString &from, const QString &to)
{
    const QDir source(from);
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + u'/' + source.relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(file, target))
            throw std::runtime_error("cannot copy " + file.toStdString());
    }
}

// Notes the moment the call files have been read into the table, before anything is saved or
// deleted; this splits a merge in two.
class TimedMerge final : public TCallListAPI
{
public:
    Clock::time_point filesRead;

protected:
    void CallFilesRead(const QStringList & /*files*/) override { filesRead = Clock::now(); }
};

struct MergeResult
{
    std::vector<double> fullMs;
    std::vector<double> readMs;  // start to the call files read into the table
    std::vector<double> writeMs; // from there: sort, archives, current.file, deletion of files
    std::vector<double> emptyMs;
    // References on another copy of the same round: reading every call file whole, and then
    // deleting every call file (no merge, nothing compared). On a file system mounted with
    // online discard every deletion that frees a block waits for the device.
    std::vector<double> readFilesMs;
    std::vector<double> unlinkFilesMs;
    int mergedFiles = 0;
    int addedCalls = 0;
    int archivedCalls = 0;
    int archiveFiles = 0;
    int callsAfter = 0;
    int filesLeft = 0;
    QString failure;
};

MergeResult runMerges(const MergeTemplate &t, const QString &workRoot, int rounds)
{
    MergeResult result;
    // Round 0 is the untimed warm-up.
    for (int round = 0; round <= rounds; ++round) {
        const QString copy = workRoot + u"/round"_s + QString::number(round);
        copyTree(t.dataPath, copy);

        const QString reference = copy + u"-reference"_s;
        copyTree(t.dataPath, reference);
        QStringList callFiles;
        QDirIterator files(CallLogFolder(reference), {u"*.json"_s}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext())
            callFiles.append(files.next());
        const Clock::time_point readStart = Clock::now();
        qint64 readBytes = 0;
        for (const QString &file : std::as_const(callFiles)) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                readBytes += f.readAll().size();
        }
        const Clock::time_point unlinkStart = Clock::now();
        for (const QString &file : std::as_const(callFiles))
            QFile::remove(file);
        const Clock::time_point unlinkEnd = Clock::now();
        QDir(reference).removeRecursively();
        if (readBytes == 0)
            throw std::runtime_error("the reference read no call file");

        TimedMerge merge;
        merge.setDataPath(copy);
        const Clock::time_point start = Clock::now();
        merge.Execute(nullptr);
        const Clock::time_point end = Clock::now();
        if (!merge.Outcome.OK) {
            result.failure = merge.Outcome.ResultText;
            return result;
        }

        TCallListAPI again;
        again.setDataPath(copy);
        const Clock::time_point againStart = Clock::now();
        again.Execute(nullptr);
        const double emptyMs = msBetween(againStart, Clock::now());
        if (!again.Outcome.OK) {
            result.failure = again.Outcome.ResultText;
            return result;
        }

        if (round > 0) {
            result.fullMs.push_back(msBetween(start, end));
            result.readMs.push_back(msBetween(start, merge.filesRead));
            result.writeMs.push_back(msBetween(merge.filesRead, end));
            result.emptyMs.push_back(emptyMs);
            result.readFilesMs.push_back(msBetween(readStart, unlinkStart));
            result.unlinkFilesMs.push_back(msBetween(unlinkStart, unlinkEnd));
        }
        result.mergedFiles = merge.MergedFiles();
        result.addedCalls = merge.AddedCalls();
        result.archivedCalls = merge.ArchivedCalls();
        result.archiveFiles = int(merge.ArchiveFiles().size());
        result.callsAfter = merge.Table().RecordCount();
        result.filesLeft = int(merge.FilesLeft().size()) + again.MergedFiles();
        QDir(copy).removeRecursively();
    }
    return result;
}

// Main ------------------------------------------------------------------------------------------

int intOption(const char *arg, const char *prefix, int current)
{
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(arg, prefix, length) != 0)
        return current;
    return std::max(0, std::atoi(arg + length));
}

// Other programs on the machine change every figure here; the summary shows how busy it was.
// Empty where the system does not tell.
QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? QString::fromLatin1(fields[0] + ' ' + fields[1] + ' ' + fields[2])
                              : QString();
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    int callCount = 1'000;
    int intervalMs = 2;
    int rounds = 7;
    int addresses = 100'000;
    int phoneBookEntries = 800;
    bool mergeOnly = false;
    for (int i = 1; i < argc; ++i) {
        mergeOnly = mergeOnly || std::strcmp(argv[i], "--merge-only") == 0;
        callCount = std::max(1, intOption(argv[i], "--calls=", callCount));
        intervalMs = intOption(argv[i], "--interval-ms=", intervalMs);
        rounds = std::max(1, intOption(argv[i], "--rounds=", rounds));
        addresses = intOption(argv[i], "--addresses=", addresses);
        phoneBookEntries = intOption(argv[i], "--phonebook=", phoneBookEntries);
    }

    // Before anything asks for the data folder.
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(root.errorString()));
        return 1;
    }
    qputenv("TELQUIST_DATA_ROOT", root.filePath(u"documents"_s).toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", root.filePath(u"tmp"_s).toUtf8());
    QCoreApplication app(argc, argv);
    // The "+49" forms of the calls stand for this country whatever the machine's locale.
    SetLocalCountryCode(49);

    const QString dataPath = DataFolder();
    const QString loadAtStart = loadAverage();
    SpecialBook book;
    QString specialText;
    QString spamText;
    QSet<QString> codes;
    std::vector<PlannedCall> calls;
    std::vector<PlannedCall> warmUp;
    NamedNumbers office;
    NamedNumbers phoneBook;
    const Clock::time_point setupStart = Clock::now();
    try {
        WriteAreaCodeList(dataPath);
        // The reverse lookup goes to a loopback port where nothing listens: refused at once.
        WriteWholeText(u"INetBook_SetupURL=http://127.0.0.1:9/[Number]"_s,
                       dataPath + u"telquist.txt"_s);
        Dice dice(20241001u);
        book = makeSpecialBook(dice);
        WriteWholeText(book.lines.join(u"\r\n"_s), dataPath + QStringView(kSpecialBookFile));
        WriteWholeText(kSpamLines.join(u"\r\n"_s), dataPath + QStringView(kSpamBookFile));
        office = writeOfficeTable(dataPath, addresses);
        phoneBook = writePhoneBookTable(dataPath, phoneBookEntries);
        // The re-identification has run today already, so the resolver's ten-minute schedule
        // does not start one in the middle of a measurement.
        WriteWholeText(formatIsoDate(QDateTime::currentDateTime()), dataPath + u"Update.txt"_s);
        specialText = ReadWholeText(dataPath + QStringView(kSpecialBookFile));
        spamText = ReadWholeText(dataPath + QStringView(kSpamBookFile));
        codes = areaCodes();
        calls = planCalls(callCount, book, codes, specialText, spamText, office, phoneBook);
        warmUp.assign(calls.begin(), calls.begin() + std::min<std::ptrdiff_t>(50, callCount));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "setting up the data folder failed: %s\n", e.what());
        return 1;
    }
    std::printf("data folder set up in %.1f s\n", msBetween(setupStart, Clock::now()) / 1000.0);

    // Identification.
    std::vector<PhaseResult> phases;
    std::vector<double> syncedWriteMs;
    TInetCallerSetup inetSetup;
    if (!mergeOnly) {
        TAPIAccess runner;
        TCallResolver resolver(runner);
        resolver.setDataPath(dataPath);
        resolver.LoadSettings();
        InstallAdressSources(resolver);
        inetSetup = resolver.InetSetup;
        runner.OnDone =
            TJobDoneEvent(&resolver, [&resolver](TCustomDataObj &job, const QString &name) {
                resolver.JobDone(job, name);
            });
        const auto clearCallLog = [&] { QDir(CallLogFolder(dataPath)).removeRecursively(); };

        runPhase("warm-up", resolver, runner, warmUp, Pace::AllAtOnce);
        clearCallLog();
        syncedWriteMs = timeSyncedWrites(dataPath + u"sync-reference"_s, callCount);
        phases.push_back(runPhase("one by one", resolver, runner, calls, Pace::OneByOne));
        printPhase(phases.back(), calls);
        clearCallLog();
        if (intervalMs > 0) {
            const std::string title =
                "steady, one call every " + std::to_string(intervalMs) + " ms";
            phases.push_back(runPhase(title, resolver, runner, calls, Pace::Steady,
                                      std::chrono::milliseconds(intervalMs)));
            printPhase(phases.back(), calls);
            clearCallLog();
        }
        phases.push_back(runPhase("all at once", resolver, runner, calls, Pace::AllAtOnce));
        printPhase(phases.back(), calls);
        clearCallLog();
    }

    const QString scratch = root.filePath(u"scratch/"_s);
    const PartTimes parts =
        mergeOnly ? PartTimes{}
                  : timeParts(calls, dataPath, scratch, specialText, spamText, inetSetup);
    const LookUpResult lookUp = mergeOnly ? LookUpResult{} : runLookUps(dataPath, office, rounds);

    // Merge.
    MergeTemplate mergeTemplate;
    MergeResult merge;
    try {
        mergeTemplate = writeMergeTemplate(root.filePath(u"merge-template"_s), calls, 1'500, 1'600,
                                           4, dataPath, specialText);
        merge = runMerges(mergeTemplate, root.filePath(u"merge"_s), rounds);
    } catch (const std::exception &e) {
        merge.failure = QString::fromStdString(e.what());
    }

    // Summary.
    int planned[kSourceCount] = {};
    for (const PlannedCall &call : calls)
        ++planned[int(call.expected)];
    std::printf("\nSummary\n");
    std::printf("Data folder: area-code list (%lld codes), special book (%lld lines), spam list "
                "(%lld lines),\n  office address table Setup/adress.file (%d records, %.1f MiB), "
                "router phone-book table (%d entries, %.2f MiB),\n  reverse lookup %s "
                "(nothing listens there: refused at once); %d CPUs, %d workers\n",
                static_cast<long long>(codes.size()), static_cast<long long>(book.lines.size()),
                static_cast<long long>(kSpamLines.size()), addresses, megabytes(office.bytes),
                phoneBookEntries, megabytes(phoneBook.bytes), qPrintable(inetSetup.LookupURL),
                QThread::idealThreadCount(), TAPIAccess::kMaxWorkers);
    if (!loadAtStart.isEmpty())
        std::printf("Load average (1, 5, 15 min) at the start %s, at the end %s\n",
                    qPrintable(loadAtStart), qPrintable(loadAverage()));
    if (!mergeOnly) {
        std::printf(
            "\nIdentification of %d calls (%d special book, %d office suite, %d phone book, "
            "%d area-code list, %d unknown), IncomingCall to report:\n",
            callCount, planned[int(Source::SpecialBook)], planned[int(Source::OfficeSuite)],
            planned[int(Source::PhoneBook)], planned[int(Source::AreaCode)],
            planned[int(Source::Unknown)]);
        for (const PhaseResult &r : phases) {
            std::printf("  %-30s final: median %6.2f  p90 %6.2f  p99 %6.2f  max %6.2f ms; "
                        "%5.0f calls/s",
                        r.title.c_str(), percentile(r.finalMs, 50), percentile(r.finalMs, 90),
                        percentile(r.finalMs, 99), maximum(r.finalMs),
                        r.wallMs > 0 ? 1000.0 * r.finished / r.wallMs : 0.0);
            if (r.finished != r.calls)
                std::printf(" (only %d of %d finished)", r.finished, r.calls);
            std::printf("\n  %-30s first: median %6.2f  p90 %6.2f  p99 %6.2f  max %6.2f ms\n", "",
                        percentile(r.firstMs, 50), percentile(r.firstMs, 90),
                        percentile(r.firstMs, 99), maximum(r.firstMs));
        }
        std::printf(
            "  reference: one write + fdatasync of a call file in the data folder: median %6.2f  "
            "p99 %6.2f  max %6.2f ms\n",
            percentile(syncedWriteMs, 50), percentile(syncedWriteMs, 99), maximum(syncedWriteMs));
        for (const PhaseResult &r : phases)
            std::printf("  %-30s final p99 / reference p99: %5.2fx\n", r.title.c_str(),
                        percentile(r.finalMs, 99) / percentile(syncedWriteMs, 99));
        std::printf(
            "  one step at a time on one thread (median us): spam list %.1f, special book "
            "%.1f,\n  office table hit %.1f, office table no hit %.1f, phone-book table no hit "
            "%.1f, reverse lookup (refused) %.1f,\n  area-code list %.1f (read and scanned "
            "for every call as before: %.1f, %.1fx), call file %.1f, report table %.1f\n",
            parts.spamList, parts.specialBook, parts.officeHit, parts.officeMiss,
            parts.phoneBookMiss, parts.reverseLookup, parts.areaCode, parts.areaCodeReadEachTime,
            parts.areaCode > 0 ? parts.areaCodeReadEachTime / parts.areaCode : 0.0, parts.callFile,
            parts.reportTable);

        const double filterRead = percentile(lookUp.filterReadMs, 50);
        const double memoryScan = percentile(lookUp.memoryScanMs, 50);
        auto ratios = [&](const char *what, const std::vector<double> &ms) {
            const double median = percentile(ms, 50);
            std::printf("  %-34s median %8.2f ms, min %8.2f ms; %5.2fx the filtering read, %6.1fx "
                        "the scan in memory\n",
                        what, median, minimum(ms), median / filterRead, median / memoryScan);
        };
        std::printf("\nOne number look-up in the office table (%d records, %d rounds):\n",
                    addresses, rounds);
        ratios("first after the table changed", lookUp.firstAfterChangeMs);
        ratios("hit in the last record", lookUp.hitAtEndMs);
        ratios("no hit", lookUp.missMs);
        ratios("no hit, number parts", lookUp.partsMissMs);
        std::printf(
            "  reference: filtering read keeping no record  median %8.2f ms, min %8.2f ms\n",
            filterRead, minimum(lookUp.filterReadMs));
        std::printf(
            "  reference: scan of the IX texts in memory    median %8.2f ms, min %8.2f ms\n",
            memoryScan, minimum(lookUp.memoryScanMs));
        if (!lookUp.hitFound || lookUp.missFound || lookUp.memoryHits != 0)
            std::printf("  WRONG RESULT: hit %s, miss %s, scan hits %d\n",
                        lookUp.hitFound ? "found" : "not found",
                        lookUp.missFound ? "found" : "not found", lookUp.memoryHits);
    }

    std::printf("\nMerge of %d call files in %lld date folders into current.file with %d calls "
                "(%d rounds, fresh copy each):\n",
                mergeTemplate.callFiles, static_cast<long long>(mergeTemplate.dateFolders.size()),
                mergeTemplate.loggedCalls, rounds);
    if (!merge.failure.isEmpty()) {
        std::printf("  failed: %s\n", qPrintable(merge.failure));
    } else {
        std::vector<double> ratio;
        std::vector<double> toReadFiles;
        std::vector<double> toUnlink;
        for (std::size_t i = 0; i < merge.fullMs.size(); ++i) {
            ratio.push_back(merge.fullMs[i] / merge.readMs[i]);
            toReadFiles.push_back(merge.fullMs[i] / merge.readFilesMs[i]);
            toUnlink.push_back(merge.fullMs[i] / merge.unlinkFilesMs[i]);
        }
        auto line = [](const char *what, const std::vector<double> &values, const char *unit) {
            std::printf("  %-38s min %8.2f  median %8.2f  max %8.2f%s\n", what, minimum(values),
                        percentile(values, 50), maximum(values), unit);
        };
        line("with call files", merge.fullMs, " ms");
        line("  reading the log and the call files", merge.readMs, " ms");
        line("  sorting, archiving, saving, deleting", merge.writeMs, " ms");
        line("  whole merge / reading, same round", ratio, "x");
        line("without call files", merge.emptyMs, " ms");
        line("reference: reading the call files", merge.readFilesMs, " ms");
        line("reference: deleting the call files", merge.unlinkFilesMs, " ms");
        line("merge / reading the call files", toReadFiles, "x");
        line("merge / deleting the call files", toUnlink, "x");
        std::printf("  merged %d files (%d new calls), archived %d calls in %d archives, "
                    "current.file then %d calls, %d call files left\n",
                    merge.mergedFiles, merge.addedCalls, merge.archivedCalls, merge.archiveFiles,
                    merge.callsAfter, merge.filesLeft);
    }
    return 0;
}
