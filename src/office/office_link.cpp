/*
 * Frames typed-field messages as a 4-byte little-endian length followed by a JSON object, and
 * sends each one over its own QLocalSocket connection; the exchange and mail calls add retries on
 * top of that single transaction. One process-wide mutex guards two pieces of shared state: the
 * timing settings and the service chosen by SelectService. Each call copies the timing once at its
 * start, so a change made during a call only affects later calls. Exchange calls resolve the
 * current service and send COMMAND/INDEX/DATA/SYNC messages. Mail calls always go to kMailService,
 * and ProbeMailService may first start the mail program.
 */
#include "office/office_link.h"

#include "settings/data_folder.h"
#include "settings/settings_file.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>

#include <cmath>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Guards both timingStore and selectedService. As a function-local static it is built on first
// use, and the language makes that first construction thread-safe.
QMutex &linkMutex()
{
    static QMutex mutex;
    return mutex;
}

// Read and written only under linkMutex; officeLinkTiming hands out a copy, so a caller works on
// one consistent snapshot.
OfficeLinkTiming &timingStore()
{
    static OfficeLinkTiming timing;
    return timing;
}

// The service chosen by SelectService; empty optional: the first listed one.
std::optional<QString> &selectedService()
{
    static std::optional<QString> service;
    return service;
}

// Has no time-zone part, so QDateTime::fromString reads such a value back as local time;
// milliseconds survive the round trip.
const QString kDateTimeFormat = u"yyyy-MM-ddThh:mm:ss.zzz"_s;

QString socketName(const QString &service)
{
    // The empty name that ExchangeServiceNames gives for a missing or blank list becomes the
    // default exchange service.
    return service.isEmpty() ? QStringView(kDefaultExchangeService).toString() : service;
}

void pause(std::chrono::milliseconds wait)
{
    // Zero or negative waits do not sleep, so a timing with a pause of 0 retries at once.
    if (wait.count() > 0)
        QThread::msleep(static_cast<unsigned long>(wait.count()));
}

// Reads exactly `count` bytes before the deadline.
bool readExactly(QLocalSocket &socket, QByteArray &into, qint64 count, QDeadlineTimer deadline)
{
    while (into.size() < count) {
        if (socket.bytesAvailable() > 0) {
            // Asks only for the bytes still missing, so anything past `count` stays in the socket
            // for the next read.
            into += socket.read(count - into.size());
            continue;
        }
        // A closed socket with nothing buffered cannot deliver more bytes, so waiting on it would
        // be pointless.
        if (socket.state() != QLocalSocket::ConnectedState)
            return false;
        const qint64 left = deadline.remainingTime();
        // An expired deadline (remainingTime 0) ends the wait without calling waitForReadyRead.
        // The clamp to at least 1 keeps a -1 (no deadline) from becoming Qt's wait-forever.
        const bool ready = left != 0 && socket.waitForReadyRead(int(std::max<qint64>(left, 1)));
        // The peer may have written its last bytes and closed in the same moment.
        if (!ready && socket.bytesAvailable() == 0)
            return false;
    }
    return true;
}

bool isWindowsPath(const QString &path)
{
    static const QRegularExpression drive(u"^[A-Za-z]:[\\\\/]"_s);
    // A UNC prefix, a drive letter with a separator, or any backslash at all counts as Windows.
    // "C:/db" and "db\\x" match; "/srv/db" does not.
    return path.startsWith(u"\\\\"_s) || drive.match(path).hasMatch() || path.contains(u'\\');
}

TOfficeMessage exchangeMessage(const QString &command, const QString &data, bool sync)
{
    TOfficeMessage message;
    message.setText(u"COMMAND"_s, command);
    // INDEX is always -1 in exchange requests.
    message.setInteger(u"INDEX"_s, -1);
    message.setText(u"DATA"_s, data);
    message.setBoolean(u"SYNC"_s, sync);
    return message;
}

TOfficeMessage mailMessage(int action)
{
    TOfficeMessage message;
    message.setInteger(u"Action"_s, action);
    // Stamped with the current local time, so two messages made at different moments carry
    // different IDs.
    message.setDateTime(u"ID"_s, QDateTime::currentDateTime());
    return message;
}

bool mailServiceReachable()
{
    QLocalSocket socket;
    socket.connectToServer(QStringView(kMailService).toString());
    // A connection within 1 s counts as reachable. abort drops it without writing anything, so the
    // check sends no request to the service.
    const bool connected = socket.waitForConnected(1000);
    socket.abort();
    return connected;
}

} // namespace

OfficeLinkTiming officeLinkTiming()
{
    QMutexLocker lock(&linkMutex());
    return timingStore();
}

void setOfficeLinkTiming(const OfficeLinkTiming &timing)
{
    QMutexLocker lock(&linkMutex());
    timingStore() = timing;
}

// TOfficeMessage -------------------------------------------------------------------------------

QString TOfficeMessage::text(const QString &name) const
{
    // Only a field stored as that kind is returned; a missing field or one of another kind reads
    // as empty. integer, boolean and dateTime below follow the same rule with 0, false and an
    // invalid date.
    const QVariant value = m_fields.value(name);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

qint64 TOfficeMessage::integer(const QString &name) const
{
    const QVariant value = m_fields.value(name);
    return value.typeId() == QMetaType::LongLong ? value.toLongLong() : 0;
}

bool TOfficeMessage::boolean(const QString &name) const
{
    const QVariant value = m_fields.value(name);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QDateTime TOfficeMessage::dateTime(const QString &name) const
{
    const QVariant value = m_fields.value(name);
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

QByteArray TOfficeMessage::encode() const
{
    QJsonObject object;
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it) {
        const QVariant &value = it.value();
        QJsonObject field;
        switch (value.typeId()) {
        case QMetaType::Bool:
            field = {{u"type"_s, u"boolean"_s}, {u"value"_s, value.toBool()}};
            break;
        case QMetaType::LongLong:
            field = {{u"type"_s, u"integer"_s}, {u"value"_s, value.toLongLong()}};
            break;
        case QMetaType::QDateTime:
            field = {{u"type"_s, u"datetime"_s},
                     {u"value"_s, value.toDateTime().toString(kDateTimeFormat)}};
            break;
        default:
            // The setters store only QString besides the three kinds above, so everything else is
            // written as text.
            field = {{u"type"_s, u"text"_s}, {u"value"_s, value.toString()}};
            break;
        }
        object.insert(it.key(), field);
    }
    const QByteArray payload = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray frame(4, '\0');
    // The prefix counts payload bytes only: a 60-byte payload gets the header 3C 00 00 00.
    qToLittleEndian<quint32>(quint32(payload.size()), frame.data());
    return frame + payload;
}

std::optional<TOfficeMessage> TOfficeMessage::decode(QByteArrayView payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    TOfficeMessage message;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // One bad member rejects the whole message, not just that field.
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject field = it.value().toObject();
        const QString type = field.value(u"type").toString();
        const QJsonValue value = field.value(u"value");
        if (type == u"text" && value.isString()) {
            message.setText(it.key(), value.toString());
        } else if (type == u"boolean" && value.isBool()) {
            message.setBoolean(it.key(), value.toBool());
        } else if (type == u"integer" && value.isDouble()) {
            const double number = value.toDouble();
            // JSON numbers arrive as doubles. A fraction, or a magnitude above 2^53 where doubles
            // no longer hold every integer exactly, is rejected: 3.5 fails and -1 gives -1.
            if (number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
                return std::nullopt;
            message.setInteger(it.key(), qint64(number));
        } else if (type == u"datetime" && value.isString()) {
            // Must match the format exactly; a value without milliseconds, for example, is invalid
            // and rejects the message.
            const QDateTime when = QDateTime::fromString(value.toString(), kDateTimeFormat);
            if (!when.isValid())
                return std::nullopt;
            message.setDateTime(it.key(), when);
        } else {
            return std::nullopt;
        }
    }
    return message;
}

// Transport ------------------------------------------------------------------------------------

std::optional<TOfficeMessage> OfficeTransact(const QString &service, const TOfficeMessage &request,
                                             bool wantReply, std::chrono::milliseconds replyWait)
{
    // One deadline covers connecting, writing and reading the reply, so replyWait bounds the whole
    // transaction rather than each step.
    const QDeadlineTimer deadline(replyWait);
    QLocalSocket socket;
    socket.connectToServer(socketName(service));
    if (!socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 1))))
        return std::nullopt;
    const QByteArray frame = request.encode();
    // write reports the bytes it took into its buffer; a short count is treated as failure.
    if (socket.write(frame) != frame.size())
        return std::nullopt;
    // Without an event loop nothing flushes the buffer, so the bytes are pushed out here before
    // the reply is read or the socket is closed.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1))))
            return std::nullopt;
    }
    if (!wantReply) {
        // A one-way request counts as delivered once its bytes are written; no reply is awaited.
        socket.disconnectFromServer();
        return TOfficeMessage();
    }
    QByteArray header;
    if (!readExactly(socket, header, 4, deadline))
        return std::nullopt;
    const qint64 length = qFromLittleEndian<quint32>(header.constData());
    // The length is checked before anything is reserved, so a bad header never leads to a large
    // allocation.
    if (length <= 0 || length > kMaxFrameLength)
        return std::nullopt;
    QByteArray payload;
    payload.reserve(length);
    if (!readExactly(socket, payload, length, deadline))
        return std::nullopt;
    // The client closes the connection after the one reply, as the framing requires.
    socket.disconnectFromServer();
    return TOfficeMessage::decode(payload);
}

// Exchange service -----------------------------------------------------------------------------

QStringList ExchangeServiceNames()
{
    QStringList lines;
    try {
        ReadSettingsFile(TempFolder() + QStringView(kExchangeServicesFile), lines, {3, {}});
    } catch (const std::exception &) {
        // An unreadable list is as good as none: the default service is tried.
        lines.clear();
    }
    QStringList names;
    // Lines are trimmed and blank ones dropped: "  A \n\n B" gives A and B.
    for (const QString &line : std::as_const(lines)) {
        if (!line.trimmed().isEmpty())
            names.append(line.trimmed());
    }
    // An empty list still yields one empty name, so constFirst in CurrentExchangeService always
    // has an element.
    if (names.isEmpty())
        names.append(QString());
    return names;
}

QString CurrentExchangeService()
{
    {
        // The lock is released before ExchangeServiceNames reads the file, so no file access
        // happens under the mutex.
        QMutexLocker lock(&linkMutex());
        if (selectedService())
            return *selectedService();
    }
    return ExchangeServiceNames().constFirst();
}

bool SelectService(const QString &databasePath)
{
    const QString wanted = NormaliseDatabasePath(databasePath);
    if (wanted.isEmpty())
        return false;
    // Services are asked for DBPATH in list order, each with the full retries of ExchangeRequest.
    // One that does not answer gives an empty path, which never equals the non-empty `wanted`.
    for (const QString &service : ExchangeServiceNames()) {
        if (NormaliseDatabasePath(DorvalisDbPath(service)) == wanted) {
            QMutexLocker lock(&linkMutex());
            selectedService() = service;
            return true;
        }
    }
    return false;
}

void ResetExchangeService()
{
    QMutexLocker lock(&linkMutex());
    selectedService().reset();
}

QString NormaliseDatabasePath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return {};
    // "C:\Data\Mandant" becomes "c:\data\mandant\"; it is not cleaned or resolved.
    if (isWindowsPath(trimmed)) {
        QString windows = trimmed;
        if (!windows.endsWith(u'\\') && !windows.endsWith(u'/'))
            windows += u'\\';
        return windows.toLower();
    }
    // A relative path is resolved against the working directory: "/srv/Data/../db" becomes
    // "/srv/db/".
    QString full = QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath());
    if (!full.endsWith(u'/'))
        full += u'/';
    return full.toLower();
}

QString ExchangeRequest(const QString &service, const QString &command, const QString &data)
{
    const OfficeLinkTiming timing = officeLinkTiming();
    const TOfficeMessage request = exchangeMessage(command, data, true);
    // With the defaults this makes up to 3 tries with 2 pauses of 50 ms. Any decodable reply ends
    // the loop, and one without DATA yields an empty string.
    for (int attempt = 0; attempt < timing.syncAttempts; ++attempt) {
        if (attempt > 0)
            pause(timing.syncPause);
        if (const auto reply = OfficeTransact(service, request, true, timing.replyWait))
            return reply->text(u"DATA"_s);
    }
    return {};
}

QString ExchangeRequest(const QString &command, const QString &data)
{
    return ExchangeRequest(CurrentExchangeService(), command, data);
}

bool ExchangeSend(const QString &command, const QString &data)
{
    const OfficeLinkTiming timing = officeLinkTiming();
    // The service is resolved once, so every attempt goes to the same service even if
    // SelectService runs meanwhile.
    const QString service = CurrentExchangeService();
    const TOfficeMessage request = exchangeMessage(command, data, false);
    for (int attempt = 0; attempt < timing.oneWayAttempts; ++attempt) {
        if (attempt > 0)
            pause(timing.oneWayPause);
        if (OfficeTransact(service, request, false, timing.replyWait))
            return true;
    }
    return false;
}

QString DorvalisDbPath(const QString &service)
{
    return ExchangeRequest(service, u"DBPATH"_s, {});
}

QString DorvalisDbPath()
{
    return DorvalisDbPath(CurrentExchangeService());
}

QString DorvalisVersion()
{
    // An answer of "x, 12.3 ,y" gives "12.3"; an answer with fewer than two fields gives an empty
    // string.
    return ExchangeRequest(u"VERSION"_s, {}).section(u',', 1, 1).trimmed();
}

QString DorvalisAnyQuery(const QString &databasePath, const QString &sql, const QString &resultFile)
{
    // Character 8 separates the four parts of DATA; the third part is always the text "vds".
    const QChar separator(8);
    return ExchangeRequest(u"ANYQUERY"_s, databasePath + separator + sql + separator + u"vds"_s +
                                              separator + resultFile);
}

bool DorvalisQueryAdress(const QString &filter)
{
    return ExchangeSend(u"QUERYADRESS"_s, filter);
}

// Mail service ---------------------------------------------------------------------------------

bool ProbeMailService(const QString &mailProgram)
{
    const OfficeLinkTiming timing = officeLinkTiming();
    const QString service = QStringView(kMailService).toString();
    if (!mailServiceReachable()) {
        const QStringList words = QProcess::splitCommand(mailProgram);
        // If the command is empty or fails to start, the probes are sent at once without waiting
        // for the service.
        if (!words.isEmpty() && QProcess::startDetached(words.first(), words.mid(1))) {
            const QDeadlineTimer started(timing.mailProgramWait);
            while (!started.hasExpired() && !mailServiceReachable())
                pause(std::chrono::milliseconds(50));
        }
    }
    for (int attempt = 0; attempt < timing.probeAttempts; ++attempt) {
        if (attempt > 0)
            pause(timing.probePause);
        // Any decodable reply to the probe counts; its fields are not checked.
        if (OfficeTransact(service, mailMessage(-1), true, timing.replyWait))
            return true;
    }
    return false;
}

bool SendDorvalisMail(const TDorvalisMail &mail, const std::function<QString()> &accounts)
{
    const OfficeLinkTiming timing = officeLinkTiming();
    const QString service = QStringView(kMailService).toString();
    for (int attempt = 0; attempt < timing.mailAttempts; ++attempt) {
        if (attempt > 0)
            pause(timing.mailPause);
        // Every attempt is a new message with its own time of making.
        TOfficeMessage message = mailMessage(3);
        message.setText(u"attachments"_s, mail.attachments);
        // The callback runs on every attempt; without one, every attempt reuses mail.accounts.
        message.setText(u"accounts"_s, accounts ? accounts() : mail.accounts);
        message.setText(u"email"_s, mail.email);
        message.setText(u"list"_s, mail.list);
        message.setText(u"subject"_s, mail.subject);
        message.setText(u"body"_s, mail.body);
        message.setText(u"plain"_s, mail.plain);
        message.setText(u"images"_s, mail.images);
        message.setText(u"extralogfileName"_s, mail.extralogfileName);
        message.setText(u"infopart"_s, mail.infopart);
        message.setInteger(u"MessagePriority"_s, mail.MessagePriority);
        const auto reply = OfficeTransact(service, message, true, timing.replyWait);
        // A reply without OK, or with OK false, counts as refused and leads to another attempt
        // until mailAttempts is used up.
        if (reply && reply->boolean(u"OK"_s))
            return true;
    }
    return false;
}

} // namespace telquist
