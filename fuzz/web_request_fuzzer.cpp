// libFuzzer target for the web server's request path: the bytes a connection delivers, cut into
// reads, go through TRequestReader; every complete request is answered by THttpServer (over a
// small document root with a file, a subfolder and a link that leads out) and written with
// ResponseBytes, exactly as a connection does it. Checked: the reader never holds more than its
// limits, every answer is well-formed (one status line, a Content-Length that matches the body,
// no control character in the header), a failed request is answered 400 and ends the input, and
// nothing outside the document root is ever served. Input: each read starts with a length byte
// (1..64 bytes follow).

#include "web/http_request.h"
#include "web/http_server.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace telquist;

namespace {

struct Root
{
    Root()
    {
        QDir().mkpath(dir.filePath(QStringLiteral("DocRoot/sub")));
        write(QStringLiteral("DocRoot/index.html"), "<html>page</html>");
        write(QStringLiteral("DocRoot/sub/a.css"), "b{}");
        write(QStringLiteral("secret.txt"), "SECRET-OUTSIDE");
        QFile::link(dir.filePath(QStringLiteral("secret.txt")),
                    dir.filePath(QStringLiteral("DocRoot/out.txt")));
        server.setDocumentRoot(dir.filePath(QStringLiteral("DocRoot")));
        server.FileRetryMs = 0;
        server.RegisterAPI<THttpCallAPI>(QString(), 1);
        server.RegisterAPI<THttpClientTestAPI>(QStringLiteral("start"), 1);
    }
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    QTemporaryDir dir;
    THttpServer server;
};

void check(const QByteArray &answer, bool failed)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0 || !answer.startsWith("HTTP/1.1 "))
        std::abort();
    const QByteArray header = answer.left(end);
    for (const char c : header) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 32 && c != '\r' && c != '\n') || u > 126)
            std::abort();
    }
    const QList<QByteArray> lines = header.split('\n');
    for (const QByteArray &line : lines) {
        if (!line.endsWith('\r') && &line != &lines.last())
            std::abort();
    }
    const QByteArray body = answer.mid(end + 4);
    if (!header.contains(QByteArray("\r\nContent-Length: " + QByteArray::number(body.size()))))
        std::abort();
    if (failed && !answer.startsWith("HTTP/1.1 400 Bad Request\r\n"))
        std::abort();
    if (answer.contains("SECRET-OUTSIDE"))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Root root;
    TRequestReader::Limits limits;
    limits.MaxHeader = 2048;
    limits.MaxBody = 4096;
    TRequestReader reader(limits);
    size_t at = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(1 + data[at] % 64, size - at - 1);
        ++at;
        TRequestReader::State state = reader.Feed(
            QByteArrayView(reinterpret_cast<const char *>(data + at), qsizetype(length)));
        at += length;
        while (state == TRequestReader::State::Complete) {
            if (reader.Request().Body.size() > limits.MaxBody)
                std::abort();
            check(ResponseBytes(root.server.Handle(reader.Request())), false);
            reader.Next();
            state = reader.Parse();
        }
        if (state == TRequestReader::State::Failed) {
            check(ResponseBytes(THttpServer::BadRequest()), true);
            return 0;
        }
    }
    return 0;
}
