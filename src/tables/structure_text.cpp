/*
 * Converts field definitions to and from the line-based structure text. WriteStructure quotes each
 * field's name, type code and size. ReadStructure splits each non-empty line into comma-separated
 * items with splitItems and turns the second and third items into numbers with numberOrZero.
 */
#include "tables/structure_text.h"

#include "base/comma_text.h"

namespace telquist {

namespace {

QString quoted(const QString &item)
{
    QString out = item;
    // Each double quote is doubled, so a name He"x is written as "He""x".
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

QStringList splitItems(QStringView line)
{
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (true) {
        QString item;
        if (i < n && line[i] == u'"')
            item = readQuotedItem(line, i);
        // Up to the next comma everything belongs to the item, also after a closing quote.
        while (i < n && line[i] != u',')
            item.append(line[i++]);
        items.append(item);
        // The item is appended before the end check, so a line ending in a comma yields a final
        // empty item: "a," gives "a" and "".
        if (i >= n)
            break;
        ++i; // the comma
    }
    return items;
}

int numberOrZero(const QStringList &items, int index)
{
    // A missing item reads as 0, so a line holding only a name gives type 0 and size 0.
    if (index >= items.size())
        return 0;
    bool ok = false;
    const int value = items.at(index).trimmed().toInt(&ok);
    return ok ? value : 0;
}

} // namespace

QString WriteStructure(const QList<TFieldDef> &fields)
{
    QString text;
    for (const TFieldDef &field : fields) {
        text += quoted(field.Name) + u',' + quoted(QString::number(field.Type)) + u',' +
                quoted(QString::number(field.Size & 0xFFFF)) + QStringLiteral("\r\n");
    }
    return text;
}

QList<TFieldDef> ReadStructure(QStringView text)
{
    QList<TFieldDef> fields;
    // Splitting on LF and then dropping a trailing CR accepts both CR LF and bare LF line ends.
    for (QStringView line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        const QStringList items = splitItems(line);
        TFieldDef field;
        field.Name = items.value(0);
        field.Type = numberOrZero(items, 1);
        field.Size = numberOrZero(items, 2);
        if (field.Name == u"ID" && field.Size == 0)
            field.Type = ftInteger;
        fields.append(field);
    }
    return fields;
}

} // namespace telquist
