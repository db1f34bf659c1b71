/*
 * Three commands that look things up: "addresses find" searches the office software's addresses,
 * "phonebook search" searches the router phonebooks, and "stem" prints a word stem. Each command
 * requires exactly one argument. The two lookups set up a job on the data folder, run it
 * synchronously with Execute(nullptr) and check Params under kLookUpErrorKey before reading any
 * results. Names and numbers come back as multi-line text, which lines splits into output lines.
 */
#include "app/cli.h"

#include "base/stemmer.h"
#include "identification/adress_found.h"
#include "settings/data_folder.h"
#include "tables/virtual_data_set.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

QString singleArgument(const QStringList &arguments, const QString &what)
{
    // Two words in one shell argument still count as one, so "Meier Schmidt" in quotes is
    // accepted.
    if (arguments.size() != 1)
        throw UsageError(u"Erwartet wird genau ein %1."_s.arg(what));
    return arguments.first();
}

QStringList lines(const QString &text)
{
    // The regular expression is compiled once per process. With "\r\n" listed first, a Windows
    // line break counts as one break. Empty parts are dropped, so "a\r\n\r\nb" gives ["a", "b"].
    static const QRegularExpression lineBreak(u"\r\n|\r|\n"_s);
    return text.split(lineBreak, Qt::SkipEmptyParts);
}

} // namespace

int runAddressesFind(const QStringList &arguments, CommandIo &io)
{
    // Trimming happens after the count check, so an argument of only spaces fails with "leer"
    // rather than with the count message.
    const QString number = singleArgument(arguments, u"NUMMER"_s).trimmed();
    if (number.isEmpty())
        throw UsageError(u"Die NUMMER ist leer."_s);
    TDorvalisAdressFoundAPI job;
    job.setDataPath(DataFolder());
    job.Number = number;
    job.Execute(nullptr);
    // The error is checked before Founded, because a failed read and "not found" are reported
    // differently.
    const QString error = job.Params.value(QStringView(kLookUpErrorKey)).toString();
    if (!error.isEmpty()) {
        io.err << u"Die Adressen können nicht gelesen werden: "_s << error << '\n';
        return kExitFailed;
    }
    if (!job.Founded.Found) {
        io.err << u"Die Nummer %1 wurde in den Adressen nicht gefunden.\n"_s.arg(number);
        return kExitFailed;
    }
    for (const QString &line : lines(job.Founded.FoundName))
        io.out << line << '\n';
    io.out << u"Nummern:\n"_s;
    for (const QString &line : lines(job.Founded.FoundNumbers))
        io.out << u"  "_s << line << '\n';
    return kExitOk;
}

int runPhonebookSearch(const QStringList &arguments, CommandIo &io)
{
    // An empty TEXT is accepted; the help text says it lists every phonebook entry.
    const QString text = singleArgument(arguments, u"TEXT (leer: alle Einträge)"_s);
    TBoxAdressFoundAnyAPI job;
    job.setDataPath(DataFolder());
    job.SearchText = text;
    job.Execute(nullptr);
    const QString error = job.Params.value(QStringView(kLookUpErrorKey)).toString();
    if (!error.isEmpty()) {
        io.err << u"Die Telefonbücher können nicht gelesen werden: "_s << error << '\n';
        return kExitFailed;
    }
    TVirtualDataSet &table = job.Table();
    // An inactive table means that no phonebooks have been loaded from the router into the data
    // folder yet.
    if (!table.Active()) {
        io.err << u"Noch keine Telefonbücher aus der Fritz!Box gelesen\n"_s;
        return kExitFailed;
    }
    // Any of these fields may be missing; its member is then written as null, as "", or as an
    // empty list.
    TField *id = table.FindField(u"ID");
    TField *name = table.FindField(u"Name");
    TField *numbers = table.FindField(u"Numbers");
    for (table.First(); !table.Eof(); table.Next()) {
        QJsonArray numberList;
        for (const QString &number : lines(numbers ? numbers->AsString() : QString()))
            numberList.append(number);
        io.out << orderedJsonObject({{u"ID"_s, id ? QJsonValue(id->AsInteger()) : QJsonValue()},
                                     {u"Name"_s, name ? name->AsString() : QString()},
                                     {u"Numbers"_s, numberList}})
               << '\n';
    }
    return kExitOk;
}

int runStem(const QStringList &arguments, CommandIo &io)
{
    io.out << Stem(singleArgument(arguments, u"TEXT"_s)) << '\n';
    return kExitOk;
}

} // namespace telquist::cli
