#include "telephony/call_monitor.h"

#include "base/win1252.h"
#include "platform/sockets.h"

#include <QTcpSocket>
#include <QtDebug>

#include <algorithm>

namespace telquist {

namespace {

constexpr std::chrono::minutes kDefaultSilenceLimit{15};
constexpr std::chrono::seconds kConnectTimeout{5};
// A connection that stayed up this long counts as good: the next loss reconnects quickly again.
constexpr std::chrono::seconds kGoodConnection{30};

std::optional<qint32> decimal(QStringView text)
{
    bool ok = false;
    const qint32 value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

/// The first CR or LF in [from, to), else `to`.
const char *findLineEnd(const char *from, const char *to)
{
    return std::find_if(from, to, [](char c) { return c == '\r' || c == '\n'; });
}

} // namespace

std::optional<TCallEventData> ParseCallMonitorLine(QStringView line)
{
    QList<QStringView> fields = line.split(u';');
    // A separator at the end yields no empty last field.
    if (!fields.isEmpty() && fields.last().isEmpty() && line.endsWith(u';'))
        fields.removeLast();
    fields.resize(6);

    TCallEventData data;
    data.Stamp = fields[0].toString();
    const QStringView keyword = fields[1];
    if (keyword == u"CALL")
        data.Kind = TCallEventData::Call;
    else if (keyword == u"RING")
        data.Kind = TCallEventData::Ring;
    else if (keyword == u"CONNECT")
        data.Kind = TCallEventData::Connect;
    else if (keyword == u"DISCONNECT")
        data.Kind = TCallEventData::Disconnect;

    const auto id = decimal(fields[2]);
    if (!id)
        return std::nullopt;
    data.ConnectionId = *id;

    switch (data.Kind) {
    case TCallEventData::Call:
        data.Extension = fields[3].toString();
        data.OwnNumber = fields[4].toString();
        data.Number = fields[5].toString();
        break;
    case TCallEventData::Ring:
        data.Number = fields[3].toString();
        data.OwnNumber = fields[4].toString();
        break;
    case TCallEventData::Connect:
        data.Extension = fields[3].toString();
        data.Number = fields[4].toString();
        break;
    case TCallEventData::Disconnect: {
        const auto duration = decimal(fields[3]);
        if (!duration)
            return std::nullopt;
        data.Duration = *duration;
        break;
    }
    default:
        break;
    }
    return data;
}

TCallMonitor::TCallMonitor(QObject *parent)
    : QObject(parent)
{
    m_connectTimeout.setSingleShot(true);
    // The router is on the local network and answers a connect at once; an attempt that hangs
    // (the router is off) must not add much to the wait before the next one.
    m_connectTimeout.setInterval(kConnectTimeout);
    connect(&m_connectTimeout, &QTimer::timeout, this,
            [this] { onLost(describe(QAbstractSocket::SocketTimeoutError)); });
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &TCallMonitor::open);
    m_silence.setSingleShot(true);
    m_silence.setInterval(kDefaultSilenceLimit);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        onLost(QStringLiteral("Die Verbindung zur Fritz!Box war %1 Sekunden lang stumm.")
                   .arg(m_silence.interval() / 1000));
    });
}

TCallMonitor::~TCallMonitor()
{
    OnCallEvent = nullptr;
    OnConnectState = nullptr;
    Disconnect();
}

void TCallMonitor::setReconnect(std::chrono::milliseconds first, std::chrono::milliseconds maximum)
{
    m_firstDelay = first;
    m_maxDelay = std::max(first, maximum);
    m_nextDelay = first;
}

std::chrono::milliseconds TCallMonitor::NextReconnectDelay() const
{
    // m_nextDelay already holds the doubled wait meant for the loss after the scheduled attempt.
    return m_reconnect.isActive() ? m_reconnect.intervalAsDuration() : m_nextDelay;
}

void TCallMonitor::setSilenceLimit(std::chrono::milliseconds limit)
{
    m_silence.setInterval(limit);
    if (m_silence.isActive())
        m_silence.start();
}

bool TCallMonitor::IsConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TCallMonitor::Connect(const QString &host, int port)
{
    m_host = host;
    m_port = port;
    m_nextDelay = m_firstDelay;
    open();
}

void TCallMonitor::open()
{
    m_lastError.clear();
    Disconnect();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &TCallMonitor::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TCallMonitor::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TCallMonitor::onSocketError);
    m_connectTimeout.start();
    m_socket->connectToHost(m_host, quint16(m_port));
}

void TCallMonitor::Disconnect()
{
    m_reconnect.stop();
    m_connectedSince.invalidate();
    m_connectTimeout.stop();
    m_silence.stop();
    m_pending.clear();
    m_skipLineFeed = false;
    m_droppingLine = false;
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

QString TCallMonitor::describe(QAbstractSocket::SocketError error) const
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("Die Fritz!Box %1 nimmt am Port %2 keine Verbindung an. Ist der "
                              "Anrufmonitor eingeschaltet (am Telefon #96*5* wählen)?")
            .arg(m_host)
            .arg(m_port);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("Die Fritz!Box %1 wurde im Netzwerk nicht gefunden.").arg(m_host);
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("Die Fritz!Box hat die Verbindung beendet.");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("Die Fritz!Box %1 antwortet nicht.").arg(m_host);
    default:
        return m_socket ? m_socket->errorString() : QString();
    }
}

void TCallMonitor::onConnected()
{
    m_connectTimeout.stop();
    m_connectedSince.start();
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    platform::tuneKeepAlive(m_socket->socketDescriptor());
    m_silence.start();
    if (OnConnectState)
        OnConnectState(*this, true);
}

void TCallMonitor::onSocketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // The router may end its last line with the connection instead of a line break.
        const QTcpSocket *const socket = m_socket;
        finishLastLine();
        // A handler may have closed or replaced the connection meanwhile.
        if (m_socket != socket)
            return;
    }
    onLost(describe(error));
}

void TCallMonitor::onLost(const QString &reason)
{
    if (!m_socket)
        return;
    m_lastError = reason;
    const bool wasGood = m_connectedSince.isValid() &&
                         m_connectedSince.elapsed() >= qint64(kGoodConnection.count()) * 1000;
    // Whatever complete lines arrived are already reported. A half line is dropped: only when
    // the router closes the connection does its last line count without a line end.
    Disconnect();
    if (m_firstDelay.count() > 0) {
        if (wasGood)
            m_nextDelay = m_firstDelay;
        m_reconnect.start(m_nextDelay);
        m_nextDelay = std::min(m_nextDelay * 2, m_maxDelay);
    }
    if (OnConnectState)
        OnConnectState(*this, false);
}

void TCallMonitor::onReadyRead()
{
    if (!m_socket)
        return;
    m_silence.start();
    HandleBytes(m_socket->readAll());
}

void TCallMonitor::HandleBytes(const QByteArray &bytes)
{
    QStringList lines;
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    // A CR LF may arrive split across two reads: the CR ended the line, the LF is no new one.
    if (m_skipLineFeed && size > 0) {
        m_skipLineFeed = false;
        if (bytes.front() == '\n')
            start = 1;
    }
    const char *const data = bytes.constData();
    while (start < size) {
        const qsizetype end = findLineEnd(data + start, data + size) - data;
        const QByteArrayView piece = QByteArrayView(bytes).sliced(start, end - start);
        if (!m_droppingLine && m_pending.size() + piece.size() > kMaxLineBytes) {
            // Whatever sends such a line is no router; holding it would let the peer fill the
            // memory, so it goes now, before its end has even arrived.
            m_droppingLine = true;
            m_pending = QByteArray();
            qWarning().noquote()
                << QStringLiteral("Eine Zeile vom Anrufmonitor der Fritz!Box ist länger als %1 "
                                  "Bytes; sie wird bis zum Zeilenende verworfen.")
                       .arg(kMaxLineBytes);
        }
        if (!m_droppingLine)
            m_pending.append(piece);
        if (end == size)
            break;
        if (!m_droppingLine)
            lines.append(fromWindows1252(m_pending));
        m_droppingLine = false;
        m_pending.clear();
        start = end + 1;
        if (data[end] == '\r') {
            if (start == size)
                m_skipLineFeed = true;
            else if (data[start] == '\n')
                ++start;
        }
    }
    if (!lines.isEmpty())
        m_nextDelay = m_firstDelay;
    // Handlers may reconnect or disconnect; the lines already received are reported anyway.
    for (const QString &line : std::as_const(lines))
        parseLine(line);
}

void TCallMonitor::finishLastLine()
{
    HandleBytes(m_socket->readAll());
    // Disconnect, called by a handler above, leaves nothing pending.
    if (m_droppingLine || m_pending.isEmpty())
        return;
    const QString line = fromWindows1252(m_pending);
    m_pending.clear();
    m_nextDelay = m_firstDelay;
    parseLine(line);
}

void TCallMonitor::parseLine(const QString &line)
{
    const std::optional<TCallEventData> data = ParseCallMonitorLine(line);
    if (data && OnCallEvent)
        OnCallEvent(*this, *data, line);
}

} // namespace telquist
