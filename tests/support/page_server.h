#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>

namespace telquist::test {

/// A small HTTP server on 127.0.0.1 with its own thread, because the look-up blocks the
/// thread that asks. Serves the pages set for a path (without query), 404 otherwise, one
/// request per connection; records every request head.
class PageServer : public QThread
{
public:
    ~PageServer() override
    {
        m_stop = true;
        wait();
    }

    quint16 start()
    {
        QThread::start();
        m_ready.acquire();
        return m_port;
    }

    /// Serves `body` for `path`; with `delayMs`, only after that long (the head is recorded at
    /// once, so a test can tell that a request is waiting).
    void setPage(const QByteArray &path, int status, const QByteArray &body, int delayMs = 0)
    {
        QMutexLocker lock(&m_mutex);
        m_pages.insert(path, {status, body, delayMs});
    }

    QList<QByteArray> heads()
    {
        QMutexLocker lock(&m_mutex);
        return m_heads;
    }

    QByteArray lastTarget()
    {
        QMutexLocker lock(&m_mutex);
        if (m_heads.isEmpty())
            return {};
        return m_heads.constLast().split(' ').value(1);
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_heads.clear();
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        while (!m_stop) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            serve(*socket);
        }
    }

private:
    struct Page
    {
        int status = 404;
        QByteArray body;
        int delayMs = 0;
    };

    void serve(QTcpSocket &socket)
    {
        QByteArray head;
        while (!head.contains("\r\n\r\n")) {
            if (!socket.waitForReadyRead(5000))
                return;
            head += socket.readAll();
        }
        head.truncate(head.indexOf("\r\n\r\n"));
        const QByteArray target = head.split(' ').value(1);
        const QByteArray path =
            target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        Page page{404, "<html>nicht gefunden</html>"};
        {
            QMutexLocker lock(&m_mutex);
            m_heads.append(head);
            page = m_pages.value(path, page);
        }
        for (int waited = 0; waited < page.delayMs && !m_stop; waited += 20)
            QThread::msleep(20);
        const QByteArray reason = page.status == 200 ? "OK" : "Fehler";
        socket.write("HTTP/1.1 " + QByteArray::number(page.status) + ' ' + reason +
                     "\r\nContent-Type: text/html\r\nContent-Length: " +
                     QByteArray::number(page.body.size()) + "\r\nConnection: close\r\n\r\n" +
                     page.body);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
        }
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(2000);
    }

    QMutex m_mutex;
    QHash<QByteArray, Page> m_pages;
    QList<QByteArray> m_heads;
    QSemaphore m_ready;
    std::atomic<bool> m_stop{false};
    quint16 m_port = 0;
};

} // namespace telquist::test
