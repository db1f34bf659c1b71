#include "net/ipc_data_module.h"

#include "net/ra_client.h"
#include "net/request_limits.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

#include <curl/curl.h>

#include <array>
#include <deque>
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

/// What arrives while a request runs, bounded by the request's limits. With a `file` the body
/// of a success response goes there (or nowhere when the file could not be opened); every other
/// body goes to `body`.
struct Reception
{
    explicit Reception(const TRequestLimits &limits)
        : limits(limits)
    {
        clock.start();
    }

    enum class Overrun { None, Body, Headers, TooSlow };

    const TRequestLimits &limits;
    QByteArray statusLine;
    long statusCode = 0;
    /// The schemes the current response offers in its WWW-Authenticate lines ("digest", …).
    QList<QByteArray> challenges;
    QByteArray body;
    qint64 bodyBytes = 0;
    qint64 headerBytes = 0;
    /// Every byte of every response, headers included.
    qint64 received = 0;
    /// (time in ms, received) since the request went out, newest last, spanning the minimum
    /// speed's window.
    std::deque<std::pair<qint64, qint64>> samples;
    QElapsedTimer clock;
    QSaveFile *file = nullptr;
    /// The connection (with its TLS hand-shake) stands.
    bool connected = false;
    /// Some byte of a response has arrived.
    bool answered = false;
    Overrun overrun = Overrun::None;
};

int connectionReady(void *userData, char *, char *, int, int)
{
    auto *reception = static_cast<Reception *>(userData);
    reception->connected = true;
    // The minimum speed is measured from the moment the request goes out; the connection
    // has a time-out of its own.
    reception->samples = {{reception->clock.elapsed(), reception->received}};
    return CURL_PREREQFUNC_OK;
}

// curl calls this at least once a second, also while nothing arrives.
int checkSpeed(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *reception = static_cast<Reception *>(userData);
    auto &samples = reception->samples;
    if (samples.empty())
        return 0;
    const qint64 now = reception->clock.elapsed();
    if (now - samples.back().first >= 100)
        samples.emplace_back(now, reception->received);
    const qint64 window = std::chrono::milliseconds(reception->limits.minSpeedWindow).count();
    // Keep the newest sample at or before the window's start: the average spans the window.
    while (samples.size() > 1 && samples.at(1).first <= now - window)
        samples.pop_front();
    const auto [since, bytes] = samples.front();
    const qint64 span = now - since;
    if (span >= window &&
        (reception->received - bytes) * 1000 < reception->limits.minBytesPerSecond * span) {
        reception->overrun = Reception::Overrun::TooSlow;
        return 1;
    }
    return 0;
}

size_t receiveHeader(char *data, size_t size, size_t count, void *userData)
{
    auto *reception = static_cast<Reception *>(userData);
    const auto length = qsizetype(size * count);
    reception->answered = true;
    reception->received += length;
    reception->headerBytes += length;
    if (reception->headerBytes > reception->limits.maxHeaderBytes) {
        reception->overrun = Reception::Overrun::Headers;
        return 0;
    }
    const QByteArray line = QByteArray(data, length).trimmed();
    // Every response starts with its status line: an interim 100 or the 401 that precedes a
    // Digest answer, then the final one. Only the last counts, and only its body is kept.
    if (line.startsWith("HTTP/")) {
        reception->statusLine = line;
        const QList<QByteArray> parts = line.split(' ');
        reception->statusCode = parts.size() > 1 ? parts.at(1).toLong() : 0;
        reception->challenges.clear();
        reception->body.clear();
        reception->bodyBytes = 0;
        return size * count;
    }
    static constexpr QByteArrayView kChallenge = "www-authenticate:";
    if (line.size() > kChallenge.size() &&
        QByteArrayView(line).first(kChallenge.size()).compare(kChallenge, Qt::CaseInsensitive) ==
            0) {
        const QByteArray value = line.sliced(kChallenge.size()).trimmed();
        reception->challenges.append(value.left(value.indexOf(' ')).toLower());
    }
    return size * count;
}

size_t receiveBody(char *data, size_t size, size_t count, void *userData)
{
    auto *reception = static_cast<Reception *>(userData);
    const auto length = qsizetype(size * count);
    // Counted here, not only against Content-Length: chunked bodies and bodies that run until
    // the connection closes announce no length.
    if (reception->bodyBytes + length > reception->limits.maxBodyBytes) {
        reception->overrun = Reception::Overrun::Body;
        return 0;
    }
    reception->received += length;
    reception->bodyBytes += length;
    if (reception->file && reception->statusCode < 400) {
        // A file that cannot be written does not fail the request; the status is still reported.
        if (reception->file->isOpen())
            reception->file->write(data, length);
        return size * count;
    }
    QByteArray &body = reception->body;
    // Grow no further than the limit, so the buffer never holds twice what may arrive.
    if (body.size() + length > body.capacity())
        body.reserve(
            qMin(qMax(body.capacity() * 2, body.size() + length), reception->limits.maxBodyBytes));
    body.append(data, length);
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

/// The message of a request that ran out of time or stalled: the phase it was in decides the
/// wording.
QString timeoutMessage(const Reception &reception)
{
    const TRequestLimits &limits = reception.limits;
    const bool stalled = reception.overrun == Reception::Overrun::TooSlow;
    if (!reception.connected) {
        const auto connect = qMin(limits.connectTimeout, limits.overallTimeout);
        return u"%1 ist nicht innerhalb von %2 erreichbar; abgebrochen."_s.arg(
            limits.peer, TRequestLimits::durationText(connect));
    }
    if (!reception.answered) {
        const auto waited =
            stalled ? std::chrono::milliseconds(limits.minSpeedWindow) : limits.overallTimeout;
        return u"%1 antwortet nicht innerhalb von %2; abgebrochen."_s.arg(
            limits.peer, TRequestLimits::durationText(waited));
    }
    if (stalled)
        return u"%1 sendet zu langsam (weniger als %2 Byte/s über %3); abgebrochen."_s.arg(
            limits.peer, QString::number(limits.minBytesPerSecond),
            TRequestLimits::durationText(limits.minSpeedWindow));
    return u"%1 hat nicht innerhalb von %2 vollständig geantwortet; abgebrochen."_s.arg(
        limits.peer, TRequestLimits::durationText(limits.overallTimeout));
}

/// The German message of a failed transfer.
QString transferFailure(CURLcode code, const Reception &reception, const char *curlText)
{
    const TRequestLimits &limits = reception.limits;
    if (reception.overrun == Reception::Overrun::Body || code == CURLE_FILESIZE_EXCEEDED)
        return u"%1 sendet eine Antwort größer als %2; abgebrochen."_s.arg(
            limits.peer, TRequestLimits::sizeText(limits.maxBodyBytes));
    if (reception.overrun == Reception::Overrun::Headers)
        return u"%1 sendet mehr als %2 Kopfzeilen; abgebrochen."_s.arg(
            limits.peer, TRequestLimits::sizeText(limits.maxHeaderBytes));
    if (code == CURLE_OPERATION_TIMEDOUT || reception.overrun == Reception::Overrun::TooSlow)
        return timeoutMessage(reception);
    if (code == CURLE_PARTIAL_FILE)
        return u"%1 hat die Verbindung vor dem Ende der Antwort geschlossen; abgebrochen."_s.arg(
            limits.peer);
    // curl's own text stays in brackets for whoever looks deeper.
    const QString detail = QString::fromUtf8(curlText);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return u"%1 ist unter diesem Namen im Netz nicht zu finden (%2)."_s.arg(limits.peer,
                                                                                detail);
    case CURLE_COULDNT_CONNECT:
        return u"%1 nimmt keine Verbindung an; ist die Adresse oder der Port falsch (%2)?"_s.arg(
            limits.peer, detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return u"Die verschlüsselte Verbindung zu %1 kam nicht zustande (%2)."_s.arg(limits.peer,
                                                                                     detail);
    default:
        return detail;
    }
}

/// A 401 whose only offer is an authentication that would send the password readably.
bool asksForPlainPassword(const Reception &reception)
{
    return reception.statusCode == 401 && !reception.challenges.contains("digest") &&
           reception.challenges.contains("basic");
}

/// Every TLS setting of a request is made here and nowhere else. `pin` must outlive the
/// transfer.
void applyTls(CURL *h, const TMessageData &request, const QByteArray &pin)
{
    // Routers present self-signed certificates issued for an address, not a host name; they
    // are pinned instead: a known key is required during the hand-shake, before anything of
    // the request is sent.
    const bool verify = request.boolean(msgkey::VerifyCert);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (!pin.isEmpty())
        curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, pin.constData());
    // The server's certificate is kept, so that its key can be learnt on first use.
    curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
}

/// The key the TLS server of a finished transfer showed, in the form of msgkey::PinnedKey;
/// empty for plain HTTP.
QString peerKey(CURL *h)
{
    struct curl_certinfo *chain = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain ||
        chain->num_of_certs < 1)
        return {};
    static constexpr char kCert[] = "Cert:";
    for (const curl_slist *item = chain->certinfo[0]; item; item = item->next) {
        const QByteArray line(item->data);
        if (!line.startsWith(kCert))
            continue;
        const QSslCertificate certificate(line.mid(int(sizeof kCert) - 1), QSsl::Pem);
        const QByteArray key = certificate.publicKey().toDer();
        if (key.isEmpty())
            return {};
        return u"sha256//"_s +
               QString::fromLatin1(
                   QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64());
    }
    return {};
}

/// The request's time-outs as curl options. The sizes are checked by the receiving callbacks,
/// the minimum speed by checkSpeed: curl's own check cannot tell a stall from the end of the
/// overall time, and it counts body bytes only.
void applyLimits(CURL *h, const TRequestLimits &limits, Reception &reception)
{
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(limits.overallTimeout.count()));
    // Refuses an announced length before any of the body arrives.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &checkSpeed);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &reception);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &connectionReady);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &reception);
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
    const TRequestLimits limits = TRequestLimits::readFrom(request);
    Reception reception(limits);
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
    applyLimits(h, limits, reception);
    const QByteArray pin = request.text(msgkey::PinnedKey).toLatin1();
    applyTls(h, request, pin);
    // A redirect is reported as it came, never followed: the next address would be the
    // answerer's choice, and the credentials must not travel there.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);

    const QByteArray userName = request.text(msgkey::UserName).toUtf8();
    const QByteArray password = request.text(msgkey::Password).toUtf8();
    const bool credentials = !userName.isEmpty();
    if (credentials) {
        curl_easy_setopt(h, CURLOPT_USERNAME, userName.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        // Digest only: it answers a challenge with a hash. Basic would hand the password
        // readably to whoever asks for it. With "only", curl first asks without credentials
        // and with the whole body, and takes whatever answer comes as it is; with Digest alone
        // it would send an empty probe and read the answer to it past the body limit.
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST | CURLAUTH_ONLY));
    }

    QSaveFile file(request.text(msgkey::ResponseAsFile));
    if (*method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (!file.fileName().isEmpty()) {
            reception.file = &file;
            // A file that cannot be created leaves the body unsaved, not the request failed.
            file.open(QIODevice::WriteOnly);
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
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The file is replaced only by a whole success body; otherwise it keeps what it held.
    if (file.isOpen()) {
        if (code == CURLE_OK && status < 400)
            file.commit();
        else
            file.cancelWriting();
    }
    reply.setText(msgkey::PeerKey, code == CURLE_OK ? peerKey(h) : QString());
    if (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        writeReply(reply, -1,
                   u"%1 zeigt ein anderes Zertifikat als beim ersten Kontakt. Die Verbindung wurde "
                   u"abgelehnt, es wurde nichts gesendet. Wurde die Firmware aktualisiert oder das "
                   u"Gerät ersetzt, bestätigen Sie das neue Zertifikat mit dem Test im Dialog der "
                   u"Fritz!Box-Einstellungen oder mit telquist-cli router-test "
                   u"--trust-new-certificate."_s.arg(limits.peer),
                   {});
        return;
    }
    if (code != CURLE_OK) {
        const char *curlText = errorBuffer[0] ? errorBuffer.data() : curl_easy_strerror(code);
        writeReply(reply, -1, transferFailure(code, reception, curlText), {});
        return;
    }
    if (credentials && asksForPlainPassword(reception)) {
        writeReply(reply, status,
                   u"%1 verlangt eine unsichere Anmeldung (Basic); das Kennwort wird nicht "
                   u"gesendet."_s.arg(limits.peer),
                   {});
        return;
    }
    if (status >= 300 && status < 400) {
        writeReply(reply, status,
                   u"%1 leitet die Anfrage an eine andere Adresse um (%2); der Umleitung wird "
                   u"nicht gefolgt."_s.arg(limits.peer, QString::fromLatin1(reception.statusLine)),
                   {});
        return;
    }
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
