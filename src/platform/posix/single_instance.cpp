/*
 * Makes one process per user and name the primary and lets later ones hand it a text over a local
 * socket. The constructor probes the name; if nobody answers, it removes a leftover socket file
 * and listens with user-only access. sendToPrimary sends a frame of a 4-byte little-endian
 * identifier, a 4-byte length and NUL-terminated UTF-8 text, then waits for a 4-byte answer of 1.
 * The primary acknowledges every well-formed frame but emits textReceived only for
 * kHandOverIdentifier.
 */
#include "platform/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>
#include <memory>

#include <unistd.h>

namespace telquist::platform {

namespace {

constexpr qsizetype kHeaderSize = 8;
// A hand-over carries one command-line argument; anything far larger is not ours.
constexpr quint32 kMaxTextBytes = 64 * 1024;
constexpr int kProbeMs = 1000;
constexpr int kConnectionLifeMs = 5000;

// Example: "ab" gives a body of 'a','b',0, a header holding the identifier and 3, and 11 bytes in
// all.
QByteArray encodeMessage(quint32 identifier, const QString &text)
{
    QByteArray body = text.toUtf8();
    body.append('\0');
    QByteArray message(kHeaderSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(identifier, message.data());
    qToLittleEndian<quint32>(quint32(body.size()), message.data() + 4);
    return message + body;
}

class LocalSingleInstance final : public ISingleInstance
{
public:
    LocalSingleInstance(const QString &name, QObject *parent)
        : ISingleInstance(parent)
        , m_name(name)
    {
        claim();
    }

    bool isPrimary() const override { return m_primary; }
    QString serverName() const override { return m_name; }

    bool sendToPrimary(const QString &text, quint32 identifier, int timeoutMs) override
    {
        // Each wait gets the full timeoutMs, so the whole call can take several times that; true
        // comes only from an answer of 1.
        if (m_primary)
            return false;
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (!socket.waitForConnected(timeoutMs))
            return false;
        socket.write(encodeMessage(identifier, text));
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
        QByteArray answer;
        // The four answer bytes may arrive in pieces.
        while (answer.size() < 4) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs))
                return false;
            answer += socket.read(4 - answer.size());
        }
        return qFromLittleEndian<quint32>(answer.constData()) == 1;
    }

private:
    void claim()
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(kProbeMs)) {
            probe.disconnectFromServer();
            return; // another instance answers
        }
        // A socket file without a listener is what a crashed first instance leaves behind.
        QLocalServer::removeServer(m_name);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(m_name)) {
            // Two starts at the same moment: the other one was quicker.
            QLocalSocket again;
            again.connectToServer(m_name);
            if (again.waitForConnected(kProbeMs))
                return;
            // No endpoint at all: run alone rather than not at all.
            m_primary = true;
            return;
        }
        m_primary = true;
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    void serve(QLocalSocket *socket)
    {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that connects and never finishes its message is dropped.
        QTimer::singleShot(kConnectionLifeMs, socket, [socket] { socket->abort(); });
        // Each connection has its own buffer, collecting partial reads across readyRead.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() < kHeaderSize)
                return;
            const quint32 identifier = qFromLittleEndian<quint32>(buffer->constData());
            const quint32 length = qFromLittleEndian<quint32>(buffer->constData() + 4);
            // An oversized length is refused before any of its body is awaited.
            if (length > kMaxTextBytes) {
                socket->abort();
                return;
            }
            if (buffer->size() < kHeaderSize + qsizetype(length))
                return;
            QByteArray text = buffer->mid(kHeaderSize, length);
            // Cuts at the first NUL, which drops the sender's terminator.
            if (const qsizetype zero = text.indexOf('\0'); zero >= 0)
                text.truncate(zero);
            QByteArray answer(4, Qt::Uninitialized);
            qToLittleEndian<quint32>(1, answer.data());
            socket->write(answer);
            socket->flush();
            socket->disconnectFromServer();
            buffer->clear();
            if (identifier == kHandOverIdentifier)
                Q_EMIT textReceived(QString::fromUtf8(text));
        });
    }

    QString m_name;
    QLocalServer m_server;
    bool m_primary = false;
};

} // namespace

QString singleInstanceServerName(const QString &mutexName)
{
    QString name;
    // The extra room covers the '-' and the user id.
    name.reserve(mutexName.size() + 12);
    for (const QChar c : mutexName) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                           (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
        // Example: "Tel Quist!" for uid 1000 becomes "Tel_Quist_-1000"; the mapping is character
        // for character, so different names can meet in one.
        name.append(plain ? c : QChar(u'_'));
    }
    return name + u'-' + QString::number(::getuid());
}

std::unique_ptr<ISingleInstance> createSingleInstance(const QString &mutexName, QObject *parent)
{
    return std::make_unique<LocalSingleInstance>(singleInstanceServerName(mutexName), parent);
}

} // namespace telquist::platform
