/*
 * Two commands convert a table stored as a structure file and a binary data file to and from JSON.
 * runTableDump opens the structure, loads the data through TBinaryStreamFormat, and prints the
 * fields and records as one JSON document, with jsonValueOf mapping each value. runTableWrite
 * reads a document of the same shape from stdin and checks the field definitions with fieldsOf. It
 * then converts each value with fieldValueOf and saves both files only after every record is
 * built. TFieldValue holds null, integer, double, bool or string, and the two helpers map these in
 * opposite directions.
 */
#include "app/cli.h"

#include "base/error.h"
#include "tables/binary_stream_format.h"
#include "tables/structure_text.h"
#include "tables/virtual_data_set.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

// The two file paths in argument order: structure first, data second.
struct TablePaths
{
    QString structure;
    QString data;
};

TablePaths parseTablePaths(const QStringList &arguments)
{
    if (arguments.size() != 2)
        throw UsageError(
            u"Erwartet werden STRUKTURDATEI und DATENDATEI (gefunden: %1 Argumente)."_s.arg(
                arguments.size()));
    return {arguments.at(0), arguments.at(1)};
}

QJsonValue jsonValueOf(const TFieldValue &value)
{
    // Non-finite doubles such as NaN or infinity become null, since JSON cannot hold them; any
    // other alternative, including monostate, also becomes null.
    if (const auto *i = std::get_if<qint64>(&value))
        return QJsonValue(*i);
    if (const auto *d = std::get_if<double>(&value))
        return std::isfinite(*d) ? QJsonValue(*d) : QJsonValue(QJsonValue::Null);
    if (const auto *b = std::get_if<bool>(&value))
        return QJsonValue(*b);
    if (const auto *s = std::get_if<QString>(&value))
        return QJsonValue(*s);
    return QJsonValue(QJsonValue::Null);
}

QByteArray readWholeFile(const QString &path, const QString &what)
{
    QFile file(path);
    // Existence is checked first, so a missing file gets a different message from one that cannot
    // be opened.
    if (!QFileInfo(path).isFile())
        throw Error(u"Die %1 %2 gibt es nicht."_s.arg(what, path));
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            u"Die %1 %2 kann nicht gelesen werden: %3"_s.arg(what, path, file.errorString()));
    return file.readAll();
}

// record and field serve only to label the error message.
TFieldValue fieldValueOf(const QJsonValue &value, int record, const QString &field)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return std::monostate();
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // A whole number in range is stored as qint64, otherwise as double: 3.0 gives 3, 3.5 stays
        // 3.5; min() marks "not an integer", so that exact value itself stays a double.
        const qint64 i = value.toInteger(std::numeric_limits<qint64>::min());
        if (i != std::numeric_limits<qint64>::min() && double(i) == d)
            return i;
        return d;
    }
    default:
        throw Error(u"Datensatz %1, Feld '%2': Objekte und Listen sind als Wert nicht erlaubt."_s
                        .arg(record)
                        .arg(field));
    }
}

QList<TFieldDef> fieldsOf(const QJsonValue &fields)
{
    if (!fields.isArray())
        throw Error(u"\"fields\" fehlt oder ist keine Liste."_s);
    QList<TFieldDef> defs;
    int n = 0;
    for (const QJsonValue &value : fields.toArray()) {
        ++n;
        const QJsonObject object = value.toObject();
        const QString name = object.value(u"name").toString();
        // A missing type reads as -1 and a missing size as 0, so a field without a type is
        // rejected and one without a size gets size 0.
        const int type = object.value(u"type").toInt(-1);
        const int size = object.value(u"size").toInt(0);
        // A non-object entry converts to an empty object and so fails on the name check.
        if (!value.isObject() || name.isEmpty())
            throw Error(u"Feld %1: \"name\" fehlt."_s.arg(n));
        if (!isValidFieldType(type))
            throw Error(u"Typ für Feld '%1' ist unbekannt"_s.arg(name));
        // The size must fit in 16 bits.
        if (size < 0 || size > 0xFFFF)
            throw Error(
                u"Feld '%1': Größe %2 liegt nicht zwischen 0 und 65535."_s.arg(name).arg(size));
        defs.append({name, type, size});
    }
    return defs;
}

} // namespace

int runTableDump(const QStringList &arguments, CommandIo &io)
{
    const TablePaths paths = parseTablePaths(arguments);
    // Called only for its existence and read checks; the structure is loaded from the path below.
    readWholeFile(paths.structure, u"Strukturdatei"_s);
    const QByteArray data = readWholeFile(paths.data, u"Datendatei"_s);

    TVirtualDataSet table;
    table.OpenStructureFile(paths.structure);
    TBinaryStreamFormat reader;
    try {
        // Read errors are rethrown with the data file path in front.
        table.LoadDataBytes(reader, data);
    } catch (const TTableReadError &error) {
        throw Error(u"%1: %2"_s.arg(paths.data, error.message()));
    }

    QJsonArray fields;
    for (const TFieldDef &def : table.FieldDefs())
        fields.append(
            QJsonObject{{u"name"_s, def.Name}, {u"type"_s, def.Type}, {u"size"_s, def.Size}});
    // The document is written piece by piece: the fields as compact JSON, then each record on its
    // own line.
    io.out << u"{\"fields\":"_s
           << QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact))
           << u",\"records\":["_s;
    for (table.First(); !table.Eof(); table.Next()) {
        QList<std::pair<QString, QJsonValue>> members;
        for (int i = 0; i < table.FieldCount(); ++i)
            members.append({table.Fields(i).FieldName(), jsonValueOf(table.Fields(i).Value())});
        // A RecNo above 1 means an earlier record was written, so a comma separator is needed;
        // this depends on RecNo counting from 1.
        io.out << (table.RecNo() > 1 ? u",\n"_s : u"\n"_s) << orderedJsonObject(members);
    }
    io.out << u"]}\n"_s;
    return kExitOk;
}

int runTableWrite(const QStringList &arguments, CommandIo &io)
{
    const TablePaths paths = parseTablePaths(arguments);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        throw Error(u"Die Standardeingabe kann nicht gelesen werden."_s);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw Error(u"Ungültiges JSON an Position %1: %2"_s.arg(parseError.offset)
                        .arg(parseError.errorString()));
    if (!document.isObject())
        throw Error(u"Erwartet wird ein JSON-Objekt mit \"fields\" und \"records\"."_s);
    const QJsonObject root = document.object();

    // Everything is checked and built in memory first; the files are touched only after that.
    TVirtualDataSet table;
    table.OpenStructureText(WriteStructure(fieldsOf(root.value(u"fields"))));
    const QJsonValue records = root.value(u"records");
    // A missing records key writes a table with no records; any other value that is not an array
    // is an error.
    if (!records.isArray() && !records.isUndefined())
        throw Error(u"\"records\" ist keine Liste."_s);
    int n = 0;
    for (const QJsonValue &value : records.toArray()) {
        ++n;
        if (!value.isObject())
            throw Error(u"Datensatz %1 ist kein JSON-Objekt."_s.arg(n));
        const QJsonObject record = value.toObject();
        // One record per JSON object; fields the object leaves out stay as Append leaves them.
        table.Append();
        for (auto it = record.begin(); it != record.end(); ++it) {
            // An unknown key aborts the whole write before any file is saved.
            TField *field = table.FindField(it.key());
            if (!field)
                throw Error(
                    u"Datensatz %1: Das Feld '%2' wurde nicht gefunden"_s.arg(n).arg(it.key()));
            try {
                // Errors from the conversion or from setValue get the record number and field name
                // in front.
                field->setValue(fieldValueOf(it.value(), n, it.key()));
            } catch (const Error &error) {
                throw Error(u"Datensatz %1, Feld '%2': %3"_s.arg(n).arg(it.key(), error.message()));
            }
        }
        table.Post();
    }

    // The structure is saved before the data, so a failed data save leaves the new structure file
    // already written.
    if (!table.SaveStructureFile(paths.structure))
        throw Error(u"Die Strukturdatei %1 kann nicht geschrieben werden."_s.arg(paths.structure));
    if (!table.SaveDataFile(paths.data))
        throw Error(u"Die Datendatei %1 kann nicht geschrieben werden."_s.arg(paths.data));
    // The count goes to io.err, so io.out stays empty.
    io.err << table.RecordCount() << u" Datensätze geschrieben.\n"_s;
    return kExitOk;
}

} // namespace telquist::cli
