/*
 * Answers HTTP requests for the web server. A request naming an action goes to a registered API
 * object, and any other request is served as a file under the document root. Handle runs one
 * request at a time under m_requestLock and turns an escaped std::exception into a 500 page.
 * dispatch picks the first non-busy registration whose ClassName equals the action, marks it busy
 * while its Handle runs, and turns a failure into a 400 HTML page. ResponseBytes writes the final
 * status line and headers, and TClientDic caches split Authorization values.
 */
#include "web/http_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Files larger than this are not served; the page and its images are a few kilobytes.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
constexpr int kFileTries = 5;

QByteArray headerSafe(QByteArrayView text)
{
    QByteArray safe;
    safe.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        safe.append(u < 32 || u > 126 ? '?' : c);
    }
    return safe;
}

// A status text in plain ASCII: German letters spelt out, anything else "?" (later).
QByteArray statusText(QString text)
{
    // "Keine gültige Rufnummer" becomes "Keine gueltige Rufnummer". Other characters outside
    // Latin-1 turn into "?" in toLatin1, and headerSafe later replaces any remaining non-ASCII
    // byte.
    static const std::pair<char16_t, const char16_t *> spelt[] = {
        {u'ä', u"ae"}, {u'ö', u"oe"}, {u'ü', u"ue"}, {u'Ä', u"Ae"},
        {u'Ö', u"Oe"}, {u'Ü', u"Ue"}, {u'ß', u"ss"}};
    for (const auto &[letter, spelling] : spelt)
        text.replace(QChar(letter), QString::fromUtf16(spelling));
    return text.toLatin1();
}

QString errorPage(const QString &text)
{
    return u"<FONT color=\"#0080FF\" face=\"Verdana\" size=\"3\"><h1>Korvane Http-Service:<br><b>"_s +
           EscapeHtml(text) + u"</h1>"_s;
}

QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The action a request names: its header field "JSONACTION", else for a target beginning
// "/JSONACTION" (any case) the part after its first "." up to the first "/?" after it.
QString actionOf(const THttpRequest &request)
{
    // The header field takes precedence and is matched by exact name. From
    // "/jsonaction.THttpCallAPI/?number=1", the part after the first dot, cut at "/?", gives
    // "THttpCallAPI".
    const QByteArray field = request.exactField("JSONACTION");
    if (!field.isNull())
        return QString::fromLatin1(field);
    if (!request.Uri.toUpper().startsWith("/JSONACTION"))
        return {};
    const qsizetype dot = request.Uri.indexOf('.');
    if (dot < 0)
        return {};
    QByteArray rest = request.Uri.mid(dot + 1);
    const qsizetype end = rest.indexOf("/?");
    if (end >= 0)
        rest.truncate(end);
    return QString::fromLatin1(rest);
}

// Uses the same two tests as actionOf, so a request can be an action whose name comes out empty;
// dispatch then reports that service as unknown.
bool isAction(const THttpRequest &request)
{
    return !request.exactField("JSONACTION").isNull() ||
           request.Uri.toUpper().startsWith("/JSONACTION");
}

} // namespace

QByteArray ResponseBytes(const THttpResponse &response)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.StatusCode) + ' ' +
                       headerSafe(response.StatusText) + "\r\n";
    // Content-Length always comes from the actual body size, whatever the handler set.
    bytes += "Content-Length: " + QByteArray::number(response.Body.size()) + "\r\n";
    bytes += QByteArray("Server: ") + kServerName + "\r\n";
    if (!response.ContentType.isEmpty())
        bytes += "Content-Type: " + headerSafe(response.ContentType) + "\r\n";
    if (response.Close)
        bytes += "Connection: close\r\n";
    bytes += "\r\n";
    bytes += response.Body;
    return bytes;
}

// Escapes both quote kinds as well, so the result is usable inside attribute values: "a<b" gives
// "a&lt;b".
QString EscapeHtml(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            escaped += u"&amp;"_s;
            break;
        case '<':
            escaped += u"&lt;"_s;
            break;
        case '>':
            escaped += u"&gt;"_s;
            break;
        case '"':
            escaped += u"&quot;"_s;
            break;
        case '\'':
            escaped += u"&#39;"_s;
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QByteArray ContentTypeOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const qsizetype slash = fileName.lastIndexOf(u'/');
    // A dot before the last slash belongs to a folder, so "img.v2/logo" counts as having no
    // extension. An unlisted extension such as "pdf" gives "application/pdf".
    if (dot < 0 || dot < slash)
        return "application/octet-stream";
    const QString extension = fileName.mid(dot + 1).toLower();
    static const QHash<QString, QByteArray> known = {
        {u"png"_s, "image/png"},           {u"gif"_s, "image/gif"},
        {u"tiff"_s, "image/tiff"},         {u"tif"_s, "image/tiff"},
        {u"jpg"_s, "image/jpeg"},          {u"jpeg"_s, "image/jpeg"},
        {u"bmp"_s, "image/bmp"},           {u"doc"_s, "application/msword"},
        {u"docx"_s, "application/msword"}, {u"css"_s, "text/css"},
        {u"htm"_s, "text/html"},           {u"html"_s, "text/html"},
    };
    const auto found = known.constFind(extension);
    if (found != known.constEnd())
        return *found;
    return "application/" + extension.toUtf8();
}

// TClientDic -----------------------------------------------------------------------------------

TAuthorizationItem TClientDic::Item(const QByteArray &value)
{
    // Returns the cached item when the value was seen before. Otherwise it splits the value at
    // backspace bytes into at most four parts, padded to exactly four: "a\bb" gives a, b, empty,
    // empty. Once kMaxItems values are cached, new values are split on every call but not stored.
    std::lock_guard lock(m_lock);
    const auto found = m_items.constFind(value);
    if (found != m_items.constEnd())
        return *found;
    TAuthorizationItem item;
    item.Value = value;
    item.Parts = value.split('\b').mid(0, 4);
    while (item.Parts.size() < 4)
        item.Parts.append(QByteArray());
    if (m_items.size() < kMaxItems)
        m_items.insert(value, item);
    return item;
}

int TClientDic::Count() const
{
    std::lock_guard lock(m_lock);
    return int(m_items.size());
}

// Actions --------------------------------------------------------------------------------------

bool TCustomAPI::Handle(THttpServer &, const TAuthorizationItem &, const THttpRequest &,
                        QString &errorText, QByteArray &contentType, QByteArray &response)
{
    // The base class fails every call, so dispatch answers with its 400 error page.
    contentType = "text/html";
    response = "No Data, TCustomAPI";
    errorText = u"No Data, TCustomAPI"_s;
    return false;
}

QString THttpCallAPI::NumberOf(const QByteArray &uri)
{
    // In "/JSONACTION.THttpCallAPI/?n=030%20123", the text after the first dot, then after the
    // first "=", gives "030%20123", and with %20 decoded this becomes "030 123". Any other percent
    // escape leaves a "%", which the character check rejects. The result must hold a digit and at
    // most 64 characters.
    const qsizetype dot = uri.indexOf('.');
    QByteArray rest = dot < 0 ? QByteArray() : uri.mid(dot + 1);
    const qsizetype equals = rest.indexOf('=');
    rest = equals < 0 ? QByteArray() : rest.mid(equals + 1);
    rest.replace("%20", " ");
    // The same characters the number field keeps.
    QString number;
    for (const char c : std::as_const(rest)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u <= 128)
            number.append(QChar(char16_t(u)));
    }
    number = number.trimmed();
    if (number.isEmpty() || number.size() > 64)
        return {};
    bool digit = false;
    for (const QChar c : std::as_const(number)) {
        if (c.isDigit())
            digit = true;
        else if (!u" +()/-.*#"_s.contains(c))
            return {};
    }
    return digit ? number : QString();
}

bool THttpCallAPI::Handle(THttpServer &server, const TAuthorizationItem &,
                          const THttpRequest &request, QString &errorText, QByteArray &,
                          QByteArray &response)
{
    const QString number = NumberOf(request.Uri);
    if (number.isEmpty()) {
        errorText = u"Keine gültige Rufnummer"_s;
        return false;
    }
    // Hands the number to the OnNumber callback when one is set; the JSON reply echoes the raw
    // target and the number.
    if (server.OnNumber)
        server.OnNumber(number);
    response = jsonText({{u"url"_s, QString::fromLatin1(request.Uri)}, {u"number"_s, number}});
    return true;
}

bool THttpClientTestAPI::Handle(THttpServer &, const TAuthorizationItem &,
                                const THttpRequest &request, QString &, QByteArray &,
                                QByteArray &response)
{
    // Echoes the target together with Data, for clients checking that the server answers.
    response = jsonText({{u"url"_s, QString::fromLatin1(request.Uri)},
                         {u"serverstarted"_s, Data},
                         {u"servertest"_s, true}});
    return true;
}

// THttpServer ----------------------------------------------------------------------------------

void THttpServer::setDocumentRoot(const QString &path)
{
    // The root is stored cleaned, absolute and ending in "/", which the prefix checks in serveFile
    // rely on; DocumentRoot reads it under the same lock.
    QString root = QDir::cleanPath(QDir(path).absolutePath());
    if (!root.endsWith(u'/'))
        root += u'/';
    std::lock_guard lock(m_rootLock);
    m_documentRoot = root;
}

QString THttpServer::DocumentRoot() const
{
    std::lock_guard lock(m_rootLock);
    return m_documentRoot;
}

void THttpServer::RegisterAPI(const std::function<std::unique_ptr<TCustomAPI>()> &make, int count)
{
    // The first instance only reveals the class name. If count registrations of that name already
    // exist, nothing is added and the instance is dropped; otherwise count more are added, so with
    // 1 present and count 3 the total becomes 4.
    std::unique_ptr<TCustomAPI> first = make();
    const QString name = first->ClassName();
    std::lock_guard lock(m_apiLock);
    int present = 0;
    for (const TRegistration &registration : m_apis)
        present += registration.Api->ClassName() == name ? 1 : 0;
    if (present >= count)
        return;
    for (int i = 0; i < count; ++i) {
        TRegistration registration;
        registration.Api = i == 0 ? std::move(first) : make();
        m_apis.push_back(std::move(registration));
    }
}

int THttpServer::Registrations(const QString &className) const
{
    std::lock_guard lock(m_apiLock);
    int count = 0;
    for (const TRegistration &registration : m_apis)
        count += registration.Api->ClassName() == className ? 1 : 0;
    return count;
}

qint32 THttpServer::CallCount(const QString &className) const
{
    std::lock_guard lock(m_apiLock);
    qint32 count = 0;
    for (const TRegistration &registration : m_apis) {
        if (registration.Api->ClassName() == className)
            count += registration.CallCount;
    }
    return count;
}

void THttpServer::setBusy(const QString &className, bool busy)
{
    std::lock_guard lock(m_apiLock);
    // Sets the flag on every registration of the class, which keeps dispatch from choosing any of
    // them while it is set.
    for (TRegistration &registration : m_apis) {
        if (registration.Api->ClassName() == className)
            registration.Busy = busy;
    }
}

THttpResponse THttpServer::BadRequest()
{
    THttpResponse response;
    response.StatusCode = 400;
    response.StatusText = "Bad Request";
    response.Body = "Bad Request";
    // Close makes the response ask for the connection to end.
    response.Close = true;
    return response;
}

THttpResponse THttpServer::Handle(const THttpRequest &request)
{
    // Only one request runs at a time across all connections. Exception text is escaped before it
    // goes into the page.
    std::lock_guard lock(m_requestLock);
    try {
        if (isAction(request))
            return dispatch(actionOf(request), request);
        return serveFile(request);
    } catch (const std::exception &error) {
        THttpResponse response;
        response.StatusCode = 500;
        response.StatusText = "Internal Server Error";
        response.ContentType = "text/html";
        response.Body = EscapeHtml(QString::fromUtf8(error.what())).toUtf8();
        return response;
    }
}

THttpResponse THttpServer::dispatch(const QString &action, const THttpRequest &request)
{
    const QByteArray authorizationValue = request.field("Authorization");
    // An absent Authorization field gives a default item without touching the cache.
    const TAuthorizationItem authorization =
        authorizationValue.isNull() ? TAuthorizationItem() : m_clients.Item(authorizationValue);

    TCustomAPI *api = nullptr;
    std::size_t index = 0;
    bool known = false;
    {
        std::lock_guard lock(m_apiLock);
        for (std::size_t i = 0; i < m_apis.size(); ++i) {
            TRegistration &registration = m_apis[i];
            if (registration.Api->ClassName() != action)
                continue;
            known = true;
            if (registration.Busy)
                continue;
            // Busy, LastCall and CallCount change under m_apiLock, but Handle itself runs after
            // the lock is released.
            registration.Busy = true;
            registration.LastCall = QDateTime::currentDateTime();
            // The count wraps back to 0 before reaching the qint32 maximum: at 2147483646, the
            // next call stores 0.
            registration.CallCount =
                registration.CallCount >= 2147483646 ? 0 : registration.CallCount + 1;
            api = registration.Api.get();
            index = i;
            break;
        }
    }

    QString errorText;
    QByteArray contentType;
    QByteArray body;
    bool ok = false;
    if (api) {
        try {
            ok = api->Handle(*this, authorization, request, errorText, contentType, body);
        } catch (const std::exception &error) {
            errorText = QString::fromUtf8(error.what());
        }
        std::lock_guard lock(m_apiLock);
        // Busy is cleared after a normal return and after a caught std::exception alike.
        m_apis[index].Busy = false;
    } else {
        // Tells a name with no registration apart from one whose registrations are all busy.
        errorText = u"Service "_s + action + (known ? u" is busy"_s : u" is unknown"_s);
    }

    THttpResponse response;
    if (ok) {
        response.ContentType = contentType;
        response.Body = body;
        return response;
    }
    // Every failure, whether unknown, busy or refused by the handler, answers 400, with the
    // handler's text as both status text and page.
    response.StatusCode = 400;
    response.StatusText = statusText(errorText);
    response.ContentType = "text/html";
    response.Body = errorPage(errorText).toUtf8();
    return response;
}

THttpResponse THttpServer::serveFile(const THttpRequest &request)
{
    const QString uri = QString::fromUtf8(request.Uri);
    const QString lower = uri.toLower();
    // "/" and any case of "/index.htm(l)" map to index.html; any other target loses its leading
    // slash, so "/img/a.png?v=1" becomes root plus "img/a.png" once the query is cut.
    QString fileName = lower == u"/" || lower == u"/index.html" || lower == u"/index.htm"
                           ? u"index.html"_s
                           : uri.mid(1);
    const QString root = DocumentRoot();
    QString path = root + fileName;
    const qsizetype cut = std::max(path.lastIndexOf(u'?'), path.lastIndexOf(u'#'));
    if (cut >= 0)
        path.truncate(cut);

    QByteArray content;
    bool found = false;
    const auto inside = [&root](const QString &candidate) {
        return candidate.startsWith(root) && candidate.size() > root.size();
    };
    // The cleaned path must lie strictly inside the root, so "/../x" fails here, as does any path
    // with a NUL character.
    bool plausible = !root.isEmpty() && !path.contains(QChar(0)) && inside(QDir::cleanPath(path));
    if (plausible) {
        // Symbolic links are followed only while they stay inside the document root.
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath() + u'/';
        const QFileInfo info(path);
        const QString canonical = info.canonicalFilePath();
        // An empty canonical path means the file does not exist. The file must also be a regular
        // file of at most kMaxFileSize.
        plausible = !canonical.isEmpty() && canonical.startsWith(canonicalRoot) && info.isFile() &&
                    info.size() <= kMaxFileSize;
    }
    for (int attempt = 0; plausible && attempt < kFileTries && !found; ++attempt) {
        if (attempt > 0)
            QThread::msleep(FileRetryMs);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Reading one byte past the limit shows whether the file grew beyond it since it was
            // checked.
            content = file.read(kMaxFileSize + 1);
            found = file.error() == QFileDevice::NoError && content.size() <= kMaxFileSize;
        }
    }

    THttpResponse response;
    if (found) {
        response.ContentType = ContentTypeOf(path);
        response.Body = content;
        return response;
    }
    // A missing file also answers 400, and the requested target is escaped before it goes into the
    // page.
    response.StatusCode = 400;
    response.StatusText = "Seite nicht gefunden";
    response.ContentType = "text/html";
    response.Body = (u"<FONT color=\"#0080FF\" face=\"Verdana\" size=\"3\"><h1>Korvane "
                     u"Http-Service:<br><b>Seite nicht gefunden</h1></b>Name der Seite: <b>"_s +
                     EscapeHtml(uri) + u"</Font>"_s)
                        .toUtf8();
    return response;
}

} // namespace telquist
