/*
 * Reads the suite's client list. ParseClientList walks a "BASE.LST" image of a record count and
 * length-prefixed records with readLength, and turns each record's text into a lower-case client
 * entry through clientEntry. ReadClientList feeds it a whole file, and DorvalisInstallDir chooses
 * the folder to look in.
 */
#include "office/client_list.h"

#include "base/win1252.h"
#include "settings/settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

constexpr qsizetype kRecordHeader = 39;
constexpr qsizetype kLongestRecord = 500;

// Reads a 32-bit little-endian number at `offset`; false when the bytes end before it.
bool readLength(QByteArrayView bytes, qsizetype &offset, quint32 &value)
{
    if (bytes.size() - offset < 4)
        return false;
    value = qFromLittleEndian<quint32>(bytes.data() + offset);
    offset += 4;
    return true;
}

// Example: "d:\db\m1[Firma]" gives "d:\db\m1", "d:\db\m1" gives "d:\db\m1\", and "d:" stays "d:".
QString clientEntry(const QString &text)
{
    const qsizetype bracket = text.indexOf(u'[');
    if (bracket >= 0)
        return text.first(bracket);
    if (text.endsWith(u'\\') || text.endsWith(u':'))
        return text;
    return text + u'\\';
}

} // namespace

QStringList ParseClientList(QByteArrayView bytes)
{
    QStringList clients;
    qsizetype offset = 0;
    quint32 count = 0;
    if (!readLength(bytes, offset, count))
        return clients;
    for (quint32 n = 0; n < count; ++n) {
        quint32 length = 0;
        // A bad length stops the loop instead of skipping the record, because where the next
        // record starts is then unknown. A count larger than the records present stops the same
        // way, at the last whole record.
        if (!readLength(bytes, offset, length) || length < kRecordHeader ||
            length > kLongestRecord || bytes.size() - offset < qsizetype(length))
            break;
        const QByteArrayView text = bytes.sliced(offset + kRecordHeader, length - kRecordHeader);
        offset += length;
        // A record without text names no client.
        if (!text.isEmpty())
            clients.append(clientEntry(fromWindows1252(text)).toLower());
    }
    return clients;
}

QStringList ReadClientList(const QString &installFolder)
{
    QFile file(QDir(installFolder).filePath(u"BASE.LST"_s));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ParseClientList(file.readAll());
}

QString DorvalisInstallDir(const QStringList &mainSettingsLines)
{
    const QString folder = ReadKey(mainSettingsLines, kDorvalisInstallDirKey);
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

} // namespace telquist
