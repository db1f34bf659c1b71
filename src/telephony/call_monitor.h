#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;

namespace telquist {

/// One line of the router's call monitor:
///     "05.01.24 14:36:45;RING;0;0221123456;4711;SIP0;"
///     "05.01.24 14:36:40;CALL;1;10;4711;0221123456;SIP1;"
///     "05.01.24 14:36:50;CONNECT;0;10;0221123456;"
///     "05.01.24 14:41:22;DISCONNECT;0;272;"
struct TCallEventData
{
    enum EventKind : qint32 { Other = 0, Call = 1, Ring = 2, Connect = 3, Disconnect = 4 };

    /// The router's date and time text, never parsed.
    QString Stamp;
    qint32 Kind = Other;
    /// Ties the lines of one call together.
    qint32 ConnectionId = 0;
    /// The other party: caller (RING), callee (CALL), partner (CONNECT).
    QString Number;
    /// The own number involved (RING, CALL).
    QString OwnNumber;
    /// The router's extension (CALL, CONNECT).
    QString Extension;
    /// Seconds (DISCONNECT).
    qint32 Duration = 0;
};

/// Parses one line (without its line break). Nothing when its connection number (or, for
/// DISCONNECT, its duration) is not a decimal integer; such a line is skipped by itself.
std::optional<TCallEventData> ParseCallMonitorLine(QStringView line);

/// Client of the router's call monitor port. Lives on the thread that created it (the
/// user-interface thread) and works asynchronously there: Connect returns at once, every complete
/// line raises OnCallEvent, lines that arrive split across reads are put together first.
/// OnConnectState reports a connection made (true) and one lost or refused (false, with
/// LastError saying why). Without setReconnect (below) the owner decides whether to connect again.
///
/// A line ends with CR, LF or CR LF, or with the router closing the connection after it; that
/// last line is reported before the loss. A line longer than kMaxLineBytes is dropped with a
/// warning in the log, up to its line end, and the lines after it are read as usual, so whatever
/// answers on the monitor port never makes the monitor hold more than that much of a line.
///
/// The socket uses TCP keep-alive (platform::tuneKeepAlive: a dead connection is noticed within
/// about 25 s), and a connection that stays silent for longer than the silence limit (default 15
/// minutes) is treated as lost, since sockets to routers have been seen to die without any
/// notice. A connect attempt that gets no answer is given up after 5 s.
///
/// With setReconnect the monitor connects again by itself after a loss or a refusal: first after
/// the first delay, doubling up to the maximum, back to the first delay once a connection has
/// lasted 30 s or delivered a line. It never retries at once, so nothing can spin.
class TCallMonitor : public QObject
{
    Q_OBJECT
public:
    using CallEventHandler =
        std::function<void(TCallMonitor &sender, const TCallEventData &data, const QString &line)>;
    using ConnectStateHandler = std::function<void(TCallMonitor &sender, bool connected)>;

    /// The longest line kept; the router's own lines stay below 200 bytes.
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

    explicit TCallMonitor(QObject *parent = nullptr);
    ~TCallMonitor() override;

    /// Closes any connection and starts a new one; returns at once.
    void Connect(const QString &host, int port);
    /// Closes the connection without reporting it.
    void Disconnect();

    bool IsConnected() const;
    const QString &LastError() const { return m_lastError; }
    const QString &Host() const { return m_host; }
    int Port() const { return m_port; }

    /// How long a connection may stay without a byte before it counts as lost.
    void setSilenceLimit(std::chrono::milliseconds limit);
    /// Reconnects after losses (first > 0), or not (first == 0, the default).
    void setReconnect(std::chrono::milliseconds first, std::chrono::milliseconds maximum);
    /// The wait before the next reconnect: while one is scheduled (as when OnConnectState reports
    /// a loss), the wait of that one.
    std::chrono::milliseconds NextReconnectDelay() const;

    /// Feeds received bytes as if they came from the socket (the parser's entry point).
    void HandleBytes(const QByteArray &bytes);
    /// Bytes of an unfinished line held now: at most kMaxLineBytes.
    qsizetype pendingBytes() const { return m_pending.size(); }

    CallEventHandler OnCallEvent;
    ConnectStateHandler OnConnectState;

private:
    void open();
    void onConnected();
    void onReadyRead();
    void onLost(const QString &reason);
    void onSocketError(QAbstractSocket::SocketError error);
    void finishLastLine();
    void parseLine(const QString &line);
    QString describe(QAbstractSocket::SocketError error) const;

    QTcpSocket *m_socket = nullptr;
    QString m_host;
    int m_port = 0;
    QString m_lastError;
    QByteArray m_pending;
    bool m_skipLineFeed = false;
    /// The current line has grown past kMaxLineBytes; its bytes are dropped up to its end.
    bool m_droppingLine = false;
    QTimer m_connectTimeout;
    QTimer m_silence;
    QTimer m_reconnect;
    QElapsedTimer m_connectedSince;
    std::chrono::milliseconds m_firstDelay{0};
    std::chrono::milliseconds m_maxDelay{0};
    std::chrono::milliseconds m_nextDelay{0};
};

} // namespace telquist
