// The two table shapes the program keeps in data files, an address book (100 000 records) and a
// call log (1 600 records), set against SQLite holding the same rows in a file database:
//
//   save             SaveDataFile                   vs. inserts in one transaction
//   load             OpenStructureText+LoadDataFile vs. SELECT * into QStrings
//   no-hit look-up   filtered load, number in no record (a full scan) vs. SQLite's own scan
//                    (SELECT with WHERE on the number columns) and vs. the same SELECT with an
//                    index on each number column (a second database file, indexed once)
//   sort             SortOnField on a text field
//   raw read         the data file's bytes through QFile::readAll, the physical limit of a load
//
// Every operation runs once untimed before it is measured, so page cache and allocator are warm
// for both sides. Rates are records/s; the summary at the end prints the ratios.
//
//   build/default/bench/bench_tables [--addresses=N] [--calls=N] [benchmark options]

#include "tables/binary_stream_format.h"
#include "tables/field_def.h"
#include "tables/virtual_data_set.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace telquist;

namespace {

using Row = std::vector<TFieldValue>;

// No generated number has this area code, so a look-up for it reads every record.
const QString kMissingNumber = QStringLiteral("0999 1234567-89");

// Data ------------------------------------------------------------------------------------------

// std::mt19937 yields the same sequence everywhere; the library's distributions do not, so the
// picks are plain remainders.
class Dice
{
public:
    // The seed is fixed, so every run builds the same rows and the two table shapes stay
    // comparable between runs.
    explicit Dice(std::uint32_t seed)
        : m_engine(seed)
    {}

    // Returns the engine's next word modulo n, for example below(7) in 0..6. n must be positive.
    int below(int n) { return int(m_engine() % std::uint32_t(n)); }
    // True for 0..percent-1 of the values 0..99. For example chance(40) holds for 40 of the 100
    // values.
    bool chance(int percent) { return below(100) < percent; }
    std::uint32_t word() { return m_engine(); }

    // N comes from the array type, so only a real array binds here, not a pointer.
    template <std::size_t N>
    QString pick(const QStringView (&list)[N])
    {
        return list[below(int(N))].toString();
    }

    // A digit run that does not start with 0, as local numbers do.
    QString digits(int count)
    {
        // The first digit is 1..9 and the rest are 0..9. For example digits(3) may give "507" but
        // never "050".
        QString out;
        out.reserve(count);
        for (int i = 0; i < count; ++i)
            out.append(QChar(u'0' + (i == 0 ? 1 + below(9) : below(10))));
        return out;
    }

private:
    // Every call advances this single engine, so the order of calls fixes every row. An extra call
    // anywhere changes all rows built after it.
    std::mt19937 m_engine;
};

constexpr QStringView kLastNames[] = {
    u"Müller",  u"Schmidt",  u"Schneider", u"Fischer",  u"Weber",     u"Meyer",      u"Wagner",
    u"Becker",  u"Schulz",   u"Hoffmann",  u"Schäfer",  u"Koch",      u"Bauer",      u"Richter",
    u"Klein",   u"Wolf",     u"Schröder",  u"Neumann",  u"Schwarz",   u"Zimmermann", u"Braun",
    u"Krüger",  u"Hofmann",  u"Hartmann",  u"Lange",    u"Schmitt",   u"Werner",     u"Schmitz",
    u"Krause",  u"Meier",    u"Lehmann",   u"Schulze",  u"Maier",     u"Köhler",     u"Herrmann",
    u"König",   u"Walter",   u"Huber",     u"Kaiser",   u"Fuchs",     u"Peters",     u"Scholz",
    u"Möller",  u"Weiß",     u"Jung",      u"Hahn",     u"Schubert",  u"Vogel",      u"Friedrich",
    u"Keller",  u"Günther",  u"Frank",     u"Berger",   u"Winkler",   u"Roth",       u"Beck",
    u"Lorenz",  u"Baumann",  u"Franke",    u"Albrecht", u"Schuster",  u"Böhm",       u"Winter",
    u"Krämer",  u"Vogt",     u"Stein",     u"Jäger",    u"Otto",      u"Sommer",     u"Groß",
    u"Seidel",  u"Heinrich", u"Brandt",    u"Haas",     u"Schreiber", u"Graf",       u"Dietrich",
    u"Ziegler", u"Kühn",     u"Pohl",      u"Engel",    u"Horn",      u"Busch",      u"Bergmann",
    u"Voigt",   u"Sauer",    u"Arnold",    u"Pfeiffer", u"Brückner",  u"Löffler",    u"Hübner"};

constexpr QStringView kFirstNames[] = {
    u"Jürgen",   u"Uwe",    u"Thomas", u"Michael",   u"Andreas",  u"Stefan",    u"Klaus",
    u"Jörg",     u"Sören",  u"Björn",  u"Anna",      u"Maria",    u"Ursula",    u"Sabine",
    u"Petra",    u"Monika", u"Käthe",  u"Bärbel",    u"Jens",     u"Lena",      u"Lukas",
    u"Jonas",    u"Leonie", u"Hannah", u"Günter",    u"Dieter",   u"Renate",    u"Birgit",
    u"Claudia",  u"Frank",  u"Ralf",   u"Heike",     u"Karin",    u"Brigitte",  u"Helga",
    u"Wolfgang", u"Peter",  u"Hans",   u"Gisela",    u"Matthias", u"Christina", u"Jörn",
    u"Götz",     u"Anke",   u"Tobias", u"Sebastian", u"Julia",    u"Lea",       u"Marie",
    u"Elias",    u"Finn",   u"Emilia", u"Zoë",       u"René",     u"Doris",     u"Horst"};

constexpr QStringView kStreets[] = {
    u"Hauptstraße",     u"Bahnhofstr.",  u"Schillerstraße",     u"Goethestraße",
    u"Am Mühlbach",     u"Lindenallee",  u"Kölner Straße",      u"Gartenweg",
    u"Dorfstraße",      u"Kirchplatz",   u"Berliner Ring",      u"Bergstraße",
    u"Am Sportplatz",   u"Ringstraße",   u"Friedhofsweg",       u"Waldstraße",
    u"Rosenweg",        u"Mozartstraße", u"Industriestr.",      u"Brückenstraße",
    u"Auf der Höhe",    u"Marktplatz",   u"Am Bahndamm",        u"Zülpicher Straße",
    u"Aachener Straße", u"Venloer Str.", u"Luxemburger Straße", u"Neusser Straße"};

// A city name paired with the area code that landline puts in front of numbers, so a record's
// phone number and its city agree.
struct City
{
    QStringView name;
    QStringView areaCode;
};

// No area code here is "0999", and mobile numbers start with "+49". kMissingNumber depends on this
// to appear in no record.
constexpr City kCities[] = {{u"Köln", u"0221"},
                            {u"Düsseldorf", u"0211"},
                            {u"München", u"089"},
                            {u"Berlin", u"030"},
                            {u"Hamburg", u"040"},
                            {u"Frankfurt am Main", u"069"},
                            {u"Stuttgart", u"0711"},
                            {u"Nürnberg", u"0911"},
                            {u"Leipzig", u"0341"},
                            {u"Bonn", u"0228"},
                            {u"Essen", u"0201"},
                            {u"Dortmund", u"0231"},
                            {u"Bremen", u"0421"},
                            {u"Hannover", u"0511"},
                            {u"Münster", u"0251"},
                            {u"Aachen", u"0241"},
                            {u"Freiburg im Breisgau", u"0761"},
                            {u"Lüneburg", u"04131"},
                            {u"Gütersloh", u"05241"},
                            {u"Bergisch Gladbach", u"02202"}};

constexpr QStringView kMobilePrefixes[] = {u"151", u"152", u"160", u"162", u"170", u"171",
                                           u"172", u"173", u"175", u"176", u"177", u"179"};

constexpr QStringView kMailDomains[] = {u"web.de",    u"gmx.de",      u"t-online.de",
                                        u"posteo.de", u"mailbox.org", u"example.com"};

// The area code, a space and 3 to 6 digits; 40 percent also get a hyphen and 1 to 3 more digits.
// For example "0221 4821-7".
QString landline(Dice &dice, const City &city)
{
    QString number = city.areaCode.toString() + u' ' + dice.digits(3 + dice.below(4));
    if (dice.chance(40))
        number += u'-' + dice.digits(1 + dice.below(3));
    return number;
}

QString mobile(Dice &dice)
{
    // Every mobile number has the same shape: "+49 ", a three-digit prefix, a space and seven
    // digits, for example "+49 171 5550123".
    return QStringLiteral("+49 ") + dice.pick(kMobilePrefixes) + u' ' + dice.digits(7);
}

// Mail addresses are ASCII: umlauts spelled out, spaces dropped.
QString mailPart(const QString &name)
{
    QString out;
    // The name is lowercased first, so only the lowercase forms need cases. For example "Schäfer"
    // gives "schaefer", "Weiß" gives "weiss" and "René Koch" gives "renekoch". Other characters
    // pass through as they are.
    for (QChar c : name.toLower()) {
        switch (c.unicode()) {
        case u'ä':
            out += QStringLiteral("ae");
            break;
        case u'ö':
            out += QStringLiteral("oe");
            break;
        case u'ü':
            out += QStringLiteral("ue");
            break;
        case u'ß':
            out += QStringLiteral("ss");
            break;
        case u'é':
            out += u'e';
            break;
        case u'ë':
            out += u'e';
            break;
        case u' ':
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString company(Dice &dice, const QString &lastName, const City &city)
{
    // Seven forms in all. The value 6 falls to the default case.
    switch (dice.below(7)) {
    case 0:
        return lastName + QStringLiteral(" GmbH");
    case 1:
        return lastName + QStringLiteral(" & Söhne KG");
    case 2:
        return QStringLiteral("Bäckerei ") + lastName;
    case 3:
        return QStringLiteral("Praxis Dr. ") + lastName;
    case 4:
        return QStringLiteral("Stadtwerke ") + city.name.toString();
    case 5:
        return QStringLiteral("Autohaus ") + lastName + QStringLiteral(" GmbH & Co. KG");
    default:
        return QStringLiteral("Ingenieurbüro ") + lastName;
    }
}

// An empty text becomes a null value. insertRows then binds it as SQL NULL, because monostate
// matches none of its typed cases.
TFieldValue textOrNull(const QString &text)
{
    if (text.isEmpty())
        return std::monostate();
    return text;
}

// phone and mobilePhone may stay empty, and textOrNull turns empty ones into nulls.
struct Contact
{
    QString lastName;
    QString firstName;
    QString phone;
    QString mobilePhone;
};

// The landline (90 percent) and the mobile (60 percent) are drawn independently, so about 4 in 100
// contacts have neither number.
Contact makeContact(Dice &dice, const City &city)
{
    Contact c;
    c.lastName = dice.pick(kLastNames);
    c.firstName = dice.pick(kFirstNames);
    if (dice.chance(90))
        c.phone = landline(dice, city);
    if (dice.chance(60))
        c.mobilePhone = mobile(dice);
    return c;
}

// One line per field: quoted name, type number and size. buildTable sets field i from row[i], so
// the field order must match the values makeAddresses pushes.
const QString kAddressStructure = QStringLiteral("\"ID\",\"3\",\"0\"\r\n"
                                                 "\"Name\",\"1\",\"100\"\r\n"
                                                 "\"Vorname\",\"1\",\"100\"\r\n"
                                                 "\"Firma\",\"1\",\"100\"\r\n"
                                                 "\"Strasse\",\"1\",\"100\"\r\n"
                                                 "\"Ort\",\"1\",\"100\"\r\n"
                                                 "\"Telefon\",\"16\",\"1\"\r\n"
                                                 "\"Mobil\",\"16\",\"1\"\r\n"
                                                 "\"EMail\",\"16\",\"1\"\r\n");

std::vector<Row> makeAddresses(int count)
{
    // A seed of its own, so the address rows do not depend on how many calls are generated.
    Dice dice(20240611u);
    std::vector<Row> rows;
    rows.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // The city is chosen before the contact, so the landline's area code and the Ort field
        // come from the same city.
        const City &city = kCities[dice.below(int(std::size(kCities)))];
        const Contact c = makeContact(dice, city);
        // House numbers run 1..199, and 8 percent get a letter a to c, for example "Gartenweg
        // 12b".
        QString street = dice.pick(kStreets) + u' ' + QString::number(1 + dice.below(199));
        if (dice.chance(8))
            street += QChar(u'a' + dice.below(3));
        const QString firm = dice.chance(45) ? company(dice, c.lastName, city) : QString();
        QString mail;
        if (dice.chance(70)) {
            mail =
                mailPart(c.firstName) + u'.' + mailPart(c.lastName) + u'@' +
                (firm.isEmpty() ? dice.pick(kMailDomains) : QString(mailPart(c.lastName) + u".de"));
        }
        // The order of the values is ID, Name, Vorname, Firma, Strasse, Ort, Telefon, Mobil,
        // EMail, the order of kAddressStructure. IDs start at 1.
        rows.push_back({qint64(i + 1), textOrNull(c.lastName), textOrNull(c.firstName),
                        textOrNull(firm), textOrNull(street), textOrNull(city.name.toString()),
                        textOrNull(c.phone), textOrNull(c.mobilePhone), textOrNull(mail)});
    }
    return rows;
}

// Eight fields. Their order must match the values makeCallLog pushes for each call.
const QString kCallLogStructure = QStringLiteral("\"ID\",\"14\",\"0\"\r\n"
                                                 "\"MSGUID\",\"16\",\"1\"\r\n"
                                                 "\"MSGSUBJECT\",\"16\",\"1\"\r\n"
                                                 "\"MSGFROM\",\"16\",\"1\"\r\n"
                                                 "\"MSGACCOUNT\",\"16\",\"1\"\r\n"
                                                 "\"CalledNumber\",\"16\",\"1\"\r\n"
                                                 "\"XADRESS\",\"16\",\"1\"\r\n"
                                                 "\"DATE\",\"11\",\"0\"\r\n");

std::vector<Row> makeCallLog(int count)
{
    Dice dice(19970301u);
    // Callers repeat: a few hundred known contacts and some numbers nobody saved.
    std::vector<Contact> contacts;
    // Three hundred known callers, drawn from the same dice before any call. Most calls pick from
    // them, so numbers and names repeat across the log.
    for (int i = 0; i < 300; ++i)
        contacts.push_back(makeContact(dice, kCities[dice.below(int(std::size(kCities)))]));
    // ownNumbers and accounts are indexed by the same line, so a call's own number and its account
    // name always agree.
    const QString ownNumbers[] = {QStringLiteral("0221 990011"), QStringLiteral("0221 990012"),
                                  QStringLiteral("+49 171 5550123")};
    const QString accounts[] = {QStringLiteral("Festnetz 990011"),
                                QStringLiteral("Festnetz 990012"), QStringLiteral("Mobil")};

    std::vector<Row> rows;
    rows.reserve(std::size_t(count));
    double day = 45292.0; // 2024-01-01 00:00
    for (int i = 0; i < count; ++i) {
        // Each call comes 1 to 660 minutes after the one before, and 1440 converts minutes to
        // days. For example a draw of 89 adds 90 minutes, which is 0.0625 days.
        day += (1 + dice.below(660)) / 1440.0;
        QString uid = QStringLiteral("Call-");
        for (int k = 0; k < 4; ++k)
            uid += QStringLiteral("%1").arg(dice.word(), 8, 16, QLatin1Char('0')).toUpper();

        const int line = dice.below(3);
        QString other;
        QString name;
        // 75 percent of calls come from a known contact. The landline is preferred 60 percent of
        // the time when both numbers exist. A contact with neither number leaves the call without
        // number or name. Of the other calls, 85 percent get a random unknown number, half mobile
        // and half landline; the rest stay without a number.
        if (dice.chance(75)) {
            const Contact &c = contacts[std::size_t(dice.below(int(contacts.size())))];
            other = !c.phone.isEmpty() && (c.mobilePhone.isEmpty() || dice.chance(60))
                        ? c.phone
                        : c.mobilePhone;
            if (!other.isEmpty())
                name = c.lastName + QStringLiteral(", ") + c.firstName;
        } else if (dice.chance(85)) {
            other = dice.chance(50) ? mobile(dice)
                                    : landline(dice, kCities[dice.below(int(std::size(kCities)))]);
        }
        const QString shown =
            name.isEmpty() ? (other.isEmpty() ? QStringLiteral("Unbekannt") : other) : name;
        QString subject;
        QString from;
        QString called;
        // Values 0..59 give a taken incoming call, 60..84 a missed one and 85..99 an outgoing
        // call. An outgoing call always needs a called number, so one is drawn when none exists.
        const int kind = dice.below(100);
        if (kind < 60) {
            subject = QStringLiteral("Anruf von ") + shown;
            from = other;
            called = ownNumbers[line];
        } else if (kind < 85) {
            subject = QStringLiteral("Verpasster Anruf von ") + shown;
            from = other;
            called = ownNumbers[line];
        } else {
            if (other.isEmpty())
                other = mobile(dice);
            subject = QStringLiteral("Anruf an ") + (name.isEmpty() ? other : name);
            from = ownNumbers[line];
            called = other;
        }
        // uid, subject and account are never empty, so they are stored as they are. DATE gets the
        // day count as a double.
        rows.push_back({qint64(i + 1), uid, subject, textOrNull(from), accounts[line],
                        textOrNull(called), textOrNull(name), day});
    }
    return rows;
}

// SQLite ----------------------------------------------------------------------------------------

class SqliteDb
{
public:
    // Opens the file, creating it if needed. Any failure throws through fail with SQLite's
    // message.
    explicit SqliteDb(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail("open");
    }
    // Copying is deleted, so each connection is closed exactly once, by its own destructor.
    ~SqliteDb() { sqlite3_close_v2(m_db); }
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Runs SQL that returns no rows, such as BEGIN or CREATE INDEX, and throws on any error.
    void exec(const QString &sql)
    {
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("exec");
    }

    // Reads the connection's latest error message, so it must be called right after the call that
    // failed.
    [[noreturn]] void fail(const char *what) const
    {
        throw std::runtime_error(std::string("SQLite ") + what + ": " + sqlite3_errmsg(m_db));
    }

    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// Holds a reference to its SqliteDb. Every use here declares the statement after its database, so
// the statement is finalized before the connection closes.
class SqliteStatement
{
public:
    SqliteStatement(SqliteDb &db, const QString &sql)
        : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db.handle(), text.constData(), int(text.size()), &m_stmt, nullptr) !=
            SQLITE_OK)
            db.fail("prepare");
    }
    ~SqliteStatement() { sqlite3_finalize(m_stmt); }
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    sqlite3_stmt *handle() const { return m_stmt; }
    SqliteDb &db() const { return m_db; }

private:
    SqliteDb &m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

QString quotedName(const QString &name)
{
    // Embedded quotes are doubled. For example a"b becomes "a""b".
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString sqlType(int fieldType)
{
    // Integers and booleans become INTEGER and floats REAL. Text, and any kind not listed, ends as
    // TEXT.
    switch (valueKindOf(fieldType)) {
    case TValueKind::Integer:
    case TValueKind::Boolean:
        return QStringLiteral("INTEGER");
    case TValueKind::Float:
        return QStringLiteral("REAL");
    case TValueKind::Text:
        break;
    }
    return QStringLiteral("TEXT");
}

void createSqliteTable(SqliteDb &db, const QList<TFieldDef> &defs)
{
    QStringList columns;
    for (const TFieldDef &def : defs)
        columns.append(quotedName(def.Name) + u' ' + sqlType(def.Type));
    // Dropping the table first lets the same file be filled again from an empty table.
    db.exec(QStringLiteral("DROP TABLE IF EXISTS records"));
    // Columns follow the FieldDefs order, which the positional INSERT from insertSql relies on.
    db.exec(QStringLiteral("CREATE TABLE records (") + columns.join(QStringLiteral(", ")) + u')');
}

// One placeholder per column. For example 3 gives "INSERT INTO records VALUES (?,?,?)".
QString insertSql(int columns)
{
    QStringList marks;
    for (int i = 0; i < columns; ++i)
        marks.append(QStringLiteral("?"));
    return QStringLiteral("INSERT INTO records VALUES (") + marks.join(u',') + u')';
}

void insertRows(SqliteStatement &insert, const std::vector<Row> &rows)
{
    sqlite3_stmt *stmt = insert.handle();
    // Every row goes into one transaction. Without BEGIN and COMMIT, SQLite would commit each
    // INSERT on its own.
    insert.db().exec(QStringLiteral("BEGIN"));
    std::vector<QByteArray> utf8;
    for (const Row &row : rows) {
        // SQLITE_STATIC: the bytes stay alive in utf8 until the next row binds anew.
        utf8.resize(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            // SQLite numbers its parameters from 1, so row value i binds to parameter i+1.
            const int column = int(i) + 1;
            const TFieldValue &value = row[i];
            if (const auto *text = std::get_if<QString>(&value)) {
                utf8[i] = text->toUtf8();
                sqlite3_bind_text(stmt, column, utf8[i].constData(), int(utf8[i].size()),
                                  SQLITE_STATIC);
            } else if (const auto *integer = std::get_if<qint64>(&value)) {
                sqlite3_bind_int64(stmt, column, *integer);
            } else if (const auto *number = std::get_if<double>(&value)) {
                sqlite3_bind_double(stmt, column, *number);
            } else if (const auto *flag = std::get_if<bool>(&value)) {
                sqlite3_bind_int(stmt, column, *flag ? 1 : 0);
            } else {
                sqlite3_bind_null(stmt, column);
            }
        }
        if (sqlite3_step(stmt) != SQLITE_DONE)
            insert.db().fail("insert");
        // reset lets the same prepared statement run again for the next row. Every column is bound
        // again before that next step.
        sqlite3_reset(stmt);
    }
    insert.db().exec(QStringLiteral("COMMIT"));
}

using TextRows = std::vector<std::vector<QString>>;

// Reads every row of a prepared SELECT, with each column as text. SQLite converts numbers to text,
// and NULL gives an empty QString.
TextRows selectAll(SqliteStatement &select)
{
    sqlite3_stmt *stmt = select.handle();
    const int columns = sqlite3_column_count(stmt);
    TextRows out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<QString> row;
        row.reserve(std::size_t(columns));
        for (int c = 0; c < columns; ++c) {
            const unsigned char *text = sqlite3_column_text(stmt, c);
            // The byte count is read after sqlite3_column_text, so it is the length of that UTF-8
            // text.
            const int size = sqlite3_column_bytes(stmt, c);
            row.push_back(text ? QString::fromUtf8(reinterpret_cast<const char *>(text), size)
                               : QString());
        }
        out.push_back(std::move(row));
    }
    // The reset comes before the error check, so the statement can run again on the next call even
    // when this one ended early.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        select.db().fail("select");
    return out;
}

// Cases -----------------------------------------------------------------------------------------

struct TableCase
{
    std::string key;
    QString title;
    QString structure;
    QString sortField;
    QStringList numberFields;
    std::vector<Row> rows;
    std::unique_ptr<TVirtualDataSet> table; // built from rows, the source of every save
    QString dataFile;                       // written once, read by load, look-up, raw read
    QString savedFile;                      // target of the save benchmark
    QString sqliteFile;                     // holds rows, read by SELECT *
    QString sqliteInsertFile;               // target of the insert benchmark
    QString sqliteIndexedFile;              // the rows of sqliteFile, number columns indexed
    double createIndexMs = 0;               // CREATE INDEX on the number columns, once

    qint64 records() const { return qint64(rows.size()); }
};

// Appends one record per row and sets field i from row[i], so each row needs at least FieldCount
// values in structure order.
std::unique_ptr<TVirtualDataSet> buildTable(const QString &structure, const std::vector<Row> &rows)
{
    auto table = std::make_unique<TVirtualDataSet>();
    table->OpenStructureText(structure);
    for (const Row &row : rows) {
        table->Append();
        for (int i = 0; i < table->FieldCount(); ++i)
            table->Fields(i).setValue(row[std::size_t(i)]);
        table->Post();
    }
    return table;
}

// A fresh data set on every call: the structure text first, then the data file written by
// prepareCase.
std::unique_ptr<TVirtualDataSet> loadTable(const TableCase &tc)
{
    auto table = std::make_unique<TVirtualDataSet>();
    table->OpenStructureText(tc.structure);
    table->LoadDataFile(tc.dataFile);
    return table;
}

// Derives every path from the case key inside folder and writes the data file once. It fills two
// SQLite files with the same rows and times index creation on the second only.
void prepareCase(TableCase &tc, const QString &folder)
{
    tc.dataFile = folder + u'/' + QString::fromStdString(tc.key) + QStringLiteral(".file");
    tc.savedFile = folder + u'/' + QString::fromStdString(tc.key) + QStringLiteral("_saved.file");
    tc.sqliteFile = folder + u'/' + QString::fromStdString(tc.key) + QStringLiteral(".sqlite");
    tc.sqliteInsertFile =
        folder + u'/' + QString::fromStdString(tc.key) + QStringLiteral("_insert.sqlite");

    tc.table = buildTable(tc.structure, tc.rows);
    if (!tc.table->SaveDataFile(tc.dataFile))
        throw std::runtime_error("cannot write " + tc.dataFile.toStdString());

    tc.sqliteIndexedFile =
        folder + u'/' + QString::fromStdString(tc.key) + QStringLiteral("_indexed.sqlite");

    // The same table and rows go to both files. Only the second one later gets indexes.
    for (const QString &file : {tc.sqliteFile, tc.sqliteIndexedFile}) {
        SqliteDb db(file);
        createSqliteTable(db, tc.table->FieldDefs());
        SqliteStatement insert(db, insertSql(tc.table->FieldCount()));
        insertRows(insert, tc.rows);
    }
    // A new connection, opened after the loop's connections have closed. The timing covers the
    // CREATE INDEX statements alone.
    SqliteDb indexed(tc.sqliteIndexedFile);
    const auto start = std::chrono::steady_clock::now();
    // One index per number field, named number0, number1 and so on.
    for (int i = 0; i < tc.numberFields.size(); ++i)
        indexed.exec(QStringLiteral("CREATE INDEX number%1 ON records (%2)")
                         .arg(i)
                         .arg(quotedName(tc.numberFields[i])));
    tc.createIndexMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Benchmarks ------------------------------------------------------------------------------------

// Runs the whole body; a failure ends the benchmark with the message instead of a rate.
template <typename Body>
void guarded(benchmark::State &state, Body body)
{
    try {
        body();
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void benchSave(benchmark::State &state, TableCase &tc)
{
    // The untimed first save checks the result and warms caches. Every round then overwrites
    // savedFile.
    guarded(state, [&] {
        if (!tc.table->SaveDataFile(tc.savedFile))
            throw std::runtime_error("SaveDataFile failed");
        for (auto _ : state) {
            if (!tc.table->SaveDataFile(tc.savedFile))
                throw std::runtime_error("SaveDataFile failed");
        }
        state.SetItemsProcessed(state.iterations() * tc.records());
    });
}

void benchLoad(benchmark::State &state, TableCase &tc)
{
    guarded(state, [&] {
        // A load that reads a different count fails at once instead of reporting a rate for wrong
        // work.
        if (loadTable(tc)->RecordCount() != tc.records())
            throw std::runtime_error("load read a different number of records");
        for (auto _ : state) {
            auto table = loadTable(tc);
            benchmark::DoNotOptimize(table->RecordCount());
            // Releasing the records is not part of loading them (nor of the SELECT below).
            state.PauseTiming();
            table.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * tc.records());
    });
}

// Loads the data file through a filter that keeps a record only when one of its number fields
// equals kMissingNumber. The field pointers come from this same table, and the function returns
// how many records were kept.
int lookUpMissingNumber(const TableCase &tc)
{
    TVirtualDataSet table;
    table.OpenStructureText(tc.structure);
    std::vector<TField *> fields;
    for (const QString &name : tc.numberFields)
        fields.push_back(&table.FieldByName(name));
    TFilterBinaryStreamFormat reader;
    reader.MaxRecords = 1;
    reader.OnFilterLoad = [&fields](TVirtualDataSet &) {
        for (const TField *field : fields) {
            if (field->AsString() == kMissingNumber)
                return true;
        }
        return false;
    };
    table.LoadDataFile(reader, tc.dataFile);
    return table.RecordCount();
}

void benchLookUp(benchmark::State &state, TableCase &tc)
{
    guarded(state, [&] {
        // The expected result is 0. A hit would mean the timed rounds do not measure a full scan
        // without a match.
        if (lookUpMissingNumber(tc) != 0)
            throw std::runtime_error("the missing number was found");
        for (auto _ : state)
            benchmark::DoNotOptimize(lookUpMissingNumber(tc));
        state.SetItemsProcessed(state.iterations() * tc.records());
    });
}

// SELECT of the records holding the missing number in one of the number columns; the rows
// found (none). With an index SQLite looks the number up, without it scans every row.
QString numberWhereSql(const TableCase &tc)
{
    QStringList terms;
    for (const QString &name : tc.numberFields)
        terms.append(quotedName(name) + QStringLiteral(" = ?1"));
    return QStringLiteral("SELECT * FROM records WHERE ") + terms.join(QStringLiteral(" OR "));
}

int sqliteLookUp(SqliteStatement &select)
{
    sqlite3_stmt *stmt = select.handle();
    const QByteArray number = kMissingNumber.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since number is destroyed when the function
    // returns.
    sqlite3_bind_text(stmt, 1, number.constData(), int(number.size()), SQLITE_TRANSIENT);
    int rows = 0;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        ++rows;
    if (rc != SQLITE_DONE)
        select.db().fail("step");
    sqlite3_reset(stmt);
    return rows;
}

void sqliteLookUpIn(benchmark::State &state, TableCase &tc, const QString &file)
{
    // The connection is opened and the statement prepared before the loop, so each round times
    // only binding and stepping.
    guarded(state, [&] {
        SqliteDb db(file);
        SqliteStatement select(db, numberWhereSql(tc));
        // A row found here would mean the database holds the missing number, and the rate would
        // not be for a search without a hit.
        if (sqliteLookUp(select) != 0)
            throw std::runtime_error("SQLite found the missing number");
        for (auto _ : state)
            benchmark::DoNotOptimize(sqliteLookUp(select));
        // Per table searched, as the no-hit look-up: the rates compare as the times do.
        state.SetItemsProcessed(state.iterations() * tc.records());
    });
}

void benchSqliteWhereScan(benchmark::State &state, TableCase &tc)
{
    sqliteLookUpIn(state, tc, tc.sqliteFile);
}

void benchSqliteIndexed(benchmark::State &state, TableCase &tc)
{
    sqliteLookUpIn(state, tc, tc.sqliteIndexedFile);
}

void benchSort(benchmark::State &state, TableCase &tc)
{
    guarded(state, [&] {
        // An untimed first sort, as every operation gets, to warm the caches.
        loadTable(tc)->SortOnField(tc.sortField, 2, false);
        for (auto _ : state) {
            // Every round sorts the file order, not the order the last round left.
            state.PauseTiming();
            auto table = loadTable(tc);
            state.ResumeTiming();
            table->SortOnField(tc.sortField, 2, false);
            benchmark::ClobberMemory();
            state.PauseTiming();
            table.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * tc.records());
    });
}

void benchSqliteInsert(benchmark::State &state, TableCase &tc)
{
    guarded(state, [&] {
        // The old file is removed first, so the run starts from a new file and not one left by an
        // earlier run.
        QFile::remove(tc.sqliteInsertFile);
        SqliteDb db(tc.sqliteInsertFile);
        createSqliteTable(db, tc.table->FieldDefs());
        SqliteStatement insert(db, insertSql(tc.table->FieldCount()));
        insertRows(insert, tc.rows);
        for (auto _ : state) {
            state.PauseTiming();
            // Emptying the table is outside the timing, so each timed round inserts every row into
            // an empty table.
            db.exec(QStringLiteral("DELETE FROM records"));
            state.ResumeTiming();
            insertRows(insert, tc.rows);
        }
        state.SetItemsProcessed(state.iterations() * tc.records());
    });
}

void benchSqliteSelect(benchmark::State &state, TableCase &tc)
{
    guarded(state, [&] {
        SqliteDb db(tc.sqliteFile);
        SqliteStatement select(db, QStringLiteral("SELECT * FROM records"));
        if (qint64(selectAll(select).size()) != tc.records())
            throw std::runtime_error("SELECT * returned a different number of rows");
        for (auto _ : state) {
            // The rows are held through a unique_ptr so they can be released while timing is
            // paused.
            auto rows = std::make_unique<TextRows>(selectAll(select));
            benchmark::DoNotOptimize(rows->data());
            state.PauseTiming();
            rows.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * tc.records());
    });
}

QByteArray readRaw(const QString &path)
{
    // Throws when the file cannot be opened, which guarded turns into a skipped benchmark.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + path.toStdString());
    return file.readAll();
}

void benchRawRead(benchmark::State &state, TableCase &tc)
{
    guarded(state, [&] {
        // An empty read means the data file is missing its contents, and the rate would mean
        // nothing.
        if (readRaw(tc.dataFile).isEmpty())
            throw std::runtime_error("the data file is empty");
        for (auto _ : state) {
            const QByteArray bytes = readRaw(tc.dataFile);
            benchmark::DoNotOptimize(bytes.constData());
        }
        // The rate is counted in records, not bytes, so it compares directly with the load rate.
        state.SetItemsProcessed(state.iterations() * tc.records());
    });
}

// Reads first, then the writes (whose write-back could disturb reads), then the sorts.
const struct
{
    const char *name;
    // Each entry is registered once per table case, under the name key/name, which rate() looks up
    // again.
    void (*run)(benchmark::State &, TableCase &);
} kOperations[] = {
    {"Load", benchLoad},
    {"LookUpNoHit", benchLookUp},
    {"SqliteWhereScan", benchSqliteWhereScan},
    {"SqliteIndexedLookUp", benchSqliteIndexed},
    {"SqliteSelectAll", benchSqliteSelect},
    {"RawRead", benchRawRead},
    {"Save", benchSave},
    {"SqliteInsert", benchSqliteInsert},
    {"Sort", benchSort},
};

// Plain tables without colour codes, so that logs of a run stay readable.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    // OO_Tabular without OO_Color.
    RateReporter()
        : ConsoleReporter(OO_Tabular)
    {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const auto it = run.counters.find("items_per_second");
            // Only iteration rows without an error are kept. A skipped benchmark therefore has no
            // rate, and the summary shows it as not measured.
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration &&
                !run.error_occurred)
                rates[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double rate(const TableCase &tc, const char *operation) const
    {
        const auto it = rates.find(tc.key + '/' + operation);
        // A missing rate reads as 0, which versus reports as not measured.
        return it == rates.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> rates;
};

// For example a=300 and b=100 give "3.00 times faster", while a=50 and b=100 give "2.00 times
// slower". Zero or a negative value on either side gives "not measured".
std::string versus(double a, double b)
{
    if (a <= 0 || b <= 0)
        return "not measured";
    char text[64];
    if (a >= b)
        std::snprintf(text, sizeof text, "%.2f times faster", a / b);
    else
        std::snprintf(text, sizeof text, "%.2f times slower", b / a);
    return text;
}

double megabytes(const QString &path)
{
    // A file that is missing gives size 0 and prints as 0.00.
    return double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

// Returns current unless arg starts with prefix. The value is at least 1, so "--calls=abc" gives
// 1.
int intOption(const char *arg, const char *prefix, int current)
{
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(arg, prefix, length) != 0)
        return current;
    return std::max(1, std::atoi(arg + length));
}

} // namespace

int main(int argc, char **argv)
{
    int addresses = 100'000;
    int calls = 1'600;
    // Own options are read before benchmark::Initialize sees the arguments.
    for (int i = 1; i < argc; ++i) {
        addresses = intOption(argv[i], "--addresses=", addresses);
        calls = intOption(argv[i], "--calls=", calls);
    }
    benchmark::Initialize(&argc, argv);

    // The folder and every file in it are removed when folder goes out of scope at the end of
    // main.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(folder.errorString()));
        return 1;
    }

    // The registered lambdas hold references into this vector, so it must not grow or shrink after
    // registration.
    std::vector<TableCase> cases(2);
    cases[0].key = "Address";
    cases[0].title = QStringLiteral("Address book");
    cases[0].structure = kAddressStructure;
    cases[0].sortField = QStringLiteral("Name");
    cases[0].numberFields = {QStringLiteral("Telefon"), QStringLiteral("Mobil")};
    cases[0].rows = makeAddresses(addresses);
    cases[1].key = "CallLog";
    cases[1].title = QStringLiteral("Call log");
    cases[1].structure = kCallLogStructure;
    cases[1].sortField = QStringLiteral("MSGSUBJECT");
    cases[1].numberFields = {QStringLiteral("MSGFROM"), QStringLiteral("CalledNumber")};
    cases[1].rows = makeCallLog(calls);

    try {
        for (TableCase &tc : cases)
            prepareCase(tc, folder.path());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "setting up the tables failed: %s\n", e.what());
        return 1;
    }

    for (TableCase &tc : cases) {
        for (const auto &operation : kOperations) {
            const std::string name = tc.key + '/' + operation.name;
            benchmark::RegisterBenchmark(
                name.c_str(),
                [&tc, run = operation.run](benchmark::State &state) { run(state, tc); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
    }

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // goalMeasured turns false when a rate the goal needs is missing. Otherwise the goal is missed
    // when load does not beat SELECT * or the no-hit look-up does not beat the WHERE scan, for
    // either table.
    bool goalMet = true;
    bool goalMeasured = true;
    std::printf("\nSummary (records/s; ratios of rates, same rows, same run)\n");
    for (const TableCase &tc : cases) {
        const double save = reporter.rate(tc, "Save");
        const double insert = reporter.rate(tc, "SqliteInsert");
        const double load = reporter.rate(tc, "Load");
        const double lookUp = reporter.rate(tc, "LookUpNoHit");
        const double select = reporter.rate(tc, "SqliteSelectAll");
        const double whereScan = reporter.rate(tc, "SqliteWhereScan");
        const double indexed = reporter.rate(tc, "SqliteIndexedLookUp");
        const double raw = reporter.rate(tc, "RawRead");
        const double sort = reporter.rate(tc, "Sort");
        std::printf("\n%s: %lld records, data file %.2f MiB, SQLite file %.2f MiB\n",
                    qPrintable(tc.title), static_cast<long long>(tc.records()),
                    megabytes(tc.dataFile), megabytes(tc.sqliteFile));
        std::printf("  save %.0f, SQLite insert %.0f, load %.0f, no-hit look-up %.0f,\n"
                    "  SQLite SELECT * %.0f, raw read %.0f, sort on %s %.0f\n",
                    save, insert, load, lookUp, select, raw, qPrintable(tc.sortField), sort);
        std::printf("  load vs SQLite SELECT *:           %s\n", versus(load, select).c_str());
        std::printf("  no-hit look-up vs SQLite WHERE scan:     %s\n",
                    versus(lookUp, whereScan).c_str());
        std::printf("  no-hit look-up vs SQLite indexed look-up: %s (index built in %.1f ms)\n",
                    versus(lookUp, indexed).c_str(), tc.createIndexMs);
        std::printf("  save vs SQLite insert:             %s\n", versus(save, insert).c_str());
        std::printf("  load vs raw read:                  %s\n", versus(load, raw).c_str());
        if (load <= 0 || lookUp <= 0 || whereScan <= 0)
            goalMeasured = false;
        else if (load <= select || lookUp <= whereScan)
            goalMet = false;
    }
    std::printf("\nGoal, load faster than SQLite SELECT * and no-hit look-up faster than SQLite's "
                "WHERE scan for both tables: %s\n",
                !goalMeasured ? "not measured" : (goalMet ? "met" : "missed"));
    return 0;
}
