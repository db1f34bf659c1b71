#include "net/ipc_data_module.h"

#include "net/ra_client.h"

#include <QFile>
#include <QStringList>

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace telquist {

using namespace Qt::Literals::StringLiterals;

namespace {

/// Method names the executor knows, in lookup order ("delete" stands twice; the first wins).
constexpr std::array<QStringView, 15> kKnownMethods = {
    u"get",   u"post", u"put",  u"delete", u"patch", u"merge",  u"propfind", u"proppatch",
    u"mkcol", u"copy", u"move", u"delete", u"lock",  u"unlock", u"report"};

struct CurlDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

/// The transport a "conntype" value asks for; 0 (never set) means WinInet like 3.
THttpConnectionType transportFor(qint64 connType)
{
    switch (connType) {
    case 0:
    case 3:
        return THttpConnectionType::hctWinInet;
    case 1:
        return THttpConnectionType::hctIndy;
    case 2:
        return THttpConnectionType::hctWinHttp;
    case 4:
        return THttpConnectionType::hctSynSock;
    default:
        return THttpConnectionType::hctCustom;
    }
}

/// A fresh HTTP client for `transport`, owned by the caller; null when libcurl has no memory.
CurlHandle newClient(THttpConnectionType transport)
{
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Where other HTTP stacks exist each transport picks its own; here libcurl serves them all.
    switch (transport) {
    case THttpConnectionType::hctUnknown:
    case THttpConnectionType::hctIndy:
    case THttpConnectionType::hctWinHttp:
    case THttpConnectionType::hctWinInet:
    case THttpConnectionType::hctSynSock:
    case THttpConnectionType::hctCustom:
        break;
    }
    return CurlHandle(curl_easy_init());
}

/// What arrives while a request runs. With a `file` the body of a success response goes there
/// (or nowhere when the file could not be opened); every other body goes to `body`.
struct Reception
{
    QByteArray statusLine;
    long statusCode = 0;
    QByteArray body;
    QFile *file = nullptr;
};

size_t receiveHeader(char *data, size_t size, size_t count, void *userData)
{
    auto *reception = static_cast<Reception *>(userData);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    // Every response starts with its status line: an interim 100 or the 401 that precedes a
    // Digest answer, then the final one. Only the last counts, and only its body is kept.
    if (line.startsWith("HTTP/")) {
        reception->statusLine = line;
        const QList<QByteArray> parts = line.split(' ');
        reception->statusCode = parts.size() > 1 ? parts.at(1).toLong() : 0;
        reception->body.clear();
    }
    return size * count;
}

size_t receiveBody(char *data, size_t size, size_t count, void *userData)
{
    auto *reception = static_cast<Reception *>(userData);
    const auto length = qsizetype(size * count);
    if (reception->file && reception->statusCode < 400) {
        // A file that cannot be written does not fail the request; the status is still reported.
        if (reception->file->isOpen())
            reception->file->write(data, length);
    } else {
        reception->body.append(data, length);
    }
    return size * count;
}

/// "name: value" for curl; an empty value needs curl's "name;" form, as "name:" would remove
/// the header instead of sending it empty.
QByteArray curlHeader(QStringView name, QStringView value)
{
    if (value.isEmpty())
        return name.toUtf8() + ';';
    return name.toUtf8() + ": " + value.toUtf8();
}

/// The request's header lines: Accept, Content-Type, then every "name=value" line of the
/// "headers" text. Lines without a name and headers holding a line break are skipped.
CurlHeaderList requestHeaders(const TMessageData &request)
{
    const auto orJson = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("application/json") : text;
    };
    QList<QByteArray> lines = {
        curlHeader(u"Accept", orJson(request.text(msgkey::Accept))),
        curlHeader(u"Content-Type", orJson(request.text(msgkey::ContentType))),
        // curl would wait up to a second for a "100 Continue" before larger bodies; routers
        // never send one.
        QByteArrayLiteral("Expect:"),
    };
    const QString headers = request.text(msgkey::Headers);
    for (const QString &line : headers.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            lines.append(curlHeader(QStringView(line).left(eq), QStringView(line).mid(eq + 1)));
    }
    curl_slist *list = nullptr;
    for (const QByteArray &line : lines) {
        // A line break inside a value would start a header of the caller's making on the wire.
        if (line.contains('\r') || line.contains('\n'))
            continue;
        curl_slist *extended = curl_slist_append(list, line.constData());
        if (!extended)
            break;
        list = extended;
    }
    return CurlHeaderList(list);
}

/// The upper-case method to send for a known method name, or nothing when the name is unknown.
std::optional<QByteArray> wireMethod(const QString &name)
{
    const QString lower = name.toLower();
    for (const QStringView known : kKnownMethods) {
        if (known == lower)
            return known.toUtf8().toUpper();
    }
    return std::nullopt;
}

void writeReply(TMessageData &reply, qint64 result, const QString &errorMessage,
                const QByteArray &data)
{
    reply.setInteger(msgkey::Result, result);
    reply.setText(msgkey::ErrorMessage, errorMessage);
    reply.setBytes(msgkey::Data, data);
}

} // namespace

void TIPCDataModule::Execute(const TMessageData &request, TMessageData &reply)
{
    const QString methodName = request.text(msgkey::Method);
    const std::optional<QByteArray> method = wireMethod(methodName);
    if (!method) {
        writeReply(reply, -1, u"Methode "_s + methodName + u" nicht vorhanden"_s, {});
        return;
    }

    CurlHandle curl = newClient(transportFor(request.integer(msgkey::ConnType)));
    if (!curl) {
        writeReply(reply, -1, QString::fromUtf8(curl_easy_strerror(CURLE_OUT_OF_MEMORY)), {});
        return;
    }
    CURL *h = curl.get();
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    Reception reception;
    const QByteArray url = request.text(msgkey::Url).toUtf8();
    const CurlHeaderList headers = requestHeaders(request);
    // curl keeps a pointer to the body instead of copying it; it must outlive the transfer.
    const QByteArray content = request.bytes(msgkey::Content);

    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer.data());
    // HTTP/2 has no reason phrases, and error messages are built from the status line.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &receiveHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reception);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receiveBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reception);

    // Routers present self-signed certificates issued for an address, not a host name.
    const bool verify = request.boolean(msgkey::VerifyCert);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);

    const QByteArray userName = request.text(msgkey::UserName).toUtf8();
    const QByteArray password = request.text(msgkey::Password).toUtf8();
    if (!userName.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, userName.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }

    QFile file(request.text(msgkey::ResponseAsFile));
    if (*method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (!file.fileName().isEmpty()) {
            reception.file = &file;
            // A file that cannot be created leaves the body unsaved, not the request failed.
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        }
    } else if (*method == "DELETE") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, content.constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(content.size()));
        if (*method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method->constData());
    }

    const CURLcode code = curl_easy_perform(h);
    file.close();
    if (code != CURLE_OK) {
        const char *message = errorBuffer[0] ? errorBuffer.data() : curl_easy_strerror(code);
        writeReply(reply, -1, QString::fromUtf8(message), {});
        return;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        const QString statusLine = reception.statusLine.isEmpty()
                                       ? u"HTTP "_s + QString::number(status)
                                       : QString::fromLatin1(reception.statusLine);
        writeReply(reply, status, statusLine, reception.body);
        return;
    }
    writeReply(reply, status, {}, reception.body);
}

} // namespace telquist
