#pragma once

#include "tables/field_def.h"

#include <QList>
#include <QString>

namespace telquist {

/// Structure text of a ".struct" file: one line per field, three items in double quotes
/// separated by commas, CR LF after every line:
///     "Name","1","100"
/// name (a double quote inside is doubled), type code, size (its low 16 bits).
QString WriteStructure(const QList<TFieldDef> &fields);

/// Reads a structure text. Items are comma-separated; a quoted item may hold commas and doubled
/// quotes, an unquoted one is taken unchanged. Numbers that do not parse read as 0. The last
/// line end is optional and empty lines are skipped. A field named exactly "ID" whose size reads
/// as 0 is a 32-bit integer field whatever its type item says.
QList<TFieldDef> ReadStructure(QStringView text);

} // namespace telquist
