/*
 * Each WebClient keeps one read buffer that answer() and closedWithin() share, so bytes read while
 * waiting for a close stay there for the next answer() call. answer() cuts whole responses off the
 * front of that buffer, so two responses that came in one read are returned one per call. The
 * static helpers take apart a returned answer, and get() builds a minimal request to send().
 */
#pragma once

// A raw HTTP client for the web server's tests: a blocking socket on 127.0.0.1 that sends bytes
// as given (pieces, pauses, garbage) and reads answers by their Content-Length.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QTcpSocket>
#include <QTest>

namespace telquist::test {

class WebClient
{
public:
    explicit WebClient(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        // A failed connect is not reported here; callers check connected() before sending.
        m_socket.waitForConnected(5000);
    }

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(5000);
    }

    /// The next whole answer (header and body); empty when none came within `ms` or the
    /// connection ended first.
    QByteArray answer(int ms = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const qsizetype length = contentLength(m_buffer.left(end));
                // A header ending at index 40 with Content-Length 5 needs 40 + 4 + 5 = 49 buffered
                // bytes before it is returned; a shorter buffer waits for more.
                if (m_buffer.size() >= end + 4 + length) {
                    const QByteArray whole = m_buffer.left(end + 4 + length);
                    m_buffer.remove(0, whole.size());
                    return whole;
                }
            }
            const qint64 left = ms - clock.elapsed();
            if (left <= 0)
                return {};
            // Once the peer has closed, its last bytes are drained; with no header end among them
            // nothing more can arrive, so empty is returned at once instead of waiting out the
            // time.
            if (!m_socket.waitForReadyRead(int(left)) &&
                m_socket.state() != QAbstractSocket::ConnectedState) {
                m_buffer += m_socket.readAll();
                if (m_buffer.indexOf("\r\n\r\n") < 0)
                    return {};
                continue;
            }
            m_buffer += m_socket.readAll();
        }
    }

    /// True when the server closes the connection within `ms`.
    bool closedWithin(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
            // Polling in 50 ms slices notices a close within about 50 ms.
            m_socket.waitForReadyRead(50);
            m_buffer += m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

    static qsizetype contentLength(const QByteArray &header)
    {
        for (const QByteArray &line : header.split('\n')) {
            // The match ignores case, and 15 is the length of "content-length:". With no such
            // field the length is 0, so the answer ends right after its header.
            if (line.toLower().startsWith("content-length:"))
                return line.mid(15).trimmed().toLongLong();
        }
        return 0;
    }

    static QByteArray body(const QByteArray &answer)
    {
        const qsizetype end = answer.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : answer.mid(end + 4);
    }

    static QByteArray statusLine(const QByteArray &answer)
    {
        return answer.left(answer.indexOf("\r\n"));
    }

    static QByteArray field(const QByteArray &answer, const QByteArray &name)
    {
        const QByteArray header = answer.left(answer.indexOf("\r\n\r\n"));
        for (const QByteArray &line : header.split('\n')) {
            // Unlike contentLength, this match is case-sensitive and needs exactly one space after
            // the colon; trimmed() drops the '\r' left by splitting on '\n'.
            if (line.startsWith(QByteArray(name + ": ")))
                return line.mid(name.size() + 2).trimmed();
        }
        return {};
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

inline QByteArray get(const QByteArray &target)
{
    // The empty line after Host ends the header, and with no body this request needs no
    // Content-Length.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

} // namespace telquist::test
