#pragma once

#include "web/http_request.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace telquist {

/// The answer to one request, before it is written.
struct THttpResponse
{
    int StatusCode = 200;
    QByteArray StatusText = QByteArrayLiteral("OK");
    /// Empty: no Content-Type field.
    QByteArray ContentType;
    QByteArray Body;
    /// End the connection after this answer (set after a request that cannot be read).
    bool Close = false;
};

/// The name the server gives itself in every answer.
inline constexpr char kServerName[] = "Korvane HTTP Service";

/// The bytes of an answer: "HTTP/1.1 <code> <text>", Content-Length, Server, Content-Type when
/// set, an empty line, the body. No Connection field unless the connection ends. The header is
/// plain ASCII: control characters and anything above 126 in the status text or a field value
/// become "?", so nothing a peer sent can start a header line of its own.
QByteArray ResponseBytes(const THttpResponse &response);

/// `text` with &, <, >, " and ' written as entities.
QString EscapeHtml(const QString &text);

/// The value of a request's Authorization field and its four parts split at the character 8.
struct TAuthorizationItem
{
    QByteArray Value;
    QList<QByteArray> Parts;
};

/// The Authorization values seen by a server. Items are made on first sight; the dictionary
/// holds at most kMaxItems of them, so strangers cannot make it grow without bound (later
/// values get an item of their own that is not kept). Any thread.
class TClientDic
{
public:
    static constexpr int kMaxItems = 1000;
    TAuthorizationItem Item(const QByteArray &value);
    int Count() const;

private:
    mutable std::mutex m_lock;
    QHash<QByteArray, TAuthorizationItem> m_items;
};

class THttpServer;

/// Base of every action: the data text given at registration and the handler. The base handler
/// answers "No Data, TCustomAPI" and fails.
class TCustomAPI
{
public:
    explicit TCustomAPI(const QString &data = {})
        : Data(data)
    {}
    virtual ~TCustomAPI() = default;
    virtual QString ClassName() const { return QStringLiteral("TCustomAPI"); }

    /// Answers one request: true with `response` (and `contentType`, empty for none), or false
    /// with `errorText`. Runs on a server thread, one request at a time.
    virtual bool Handle(THttpServer &server, const TAuthorizationItem &authorization,
                        const THttpRequest &request, QString &errorText, QByteArray &contentType,
                        QByteArray &response);

    QString Data;
};

/// Hands a number to the program: "/JSONACTION.THttpCallAPI/?nummer=0221%20123" gives
/// "0221 123" (only "%20" is decoded). A text that is no plausible phone number is refused;
/// a good one goes to the server's OnNumber. Answers {"url": target, "number": number}.
class THttpCallAPI : public TCustomAPI
{
public:
    using TCustomAPI::TCustomAPI;
    QString ClassName() const override { return QStringLiteral("THttpCallAPI"); }
    bool Handle(THttpServer &server, const TAuthorizationItem &authorization,
                const THttpRequest &request, QString &errorText, QByteArray &contentType,
                QByteArray &response) override;

    /// The number a target carries, or empty when it is no plausible phone number: after
    /// keeping the characters 32 to 128, 1 to 64 characters of digits, blanks and + ( ) / - . * #
    /// with at least one digit.
    static QString NumberOf(const QByteArray &uri);
};

/// Tells that the server runs: {"url": target, "serverstarted": the data text, "servertest":
/// true}.
class THttpClientTestAPI : public TCustomAPI
{
public:
    using TCustomAPI::TCustomAPI;
    QString ClassName() const override { return QStringLiteral("THttpClientTestAPI"); }
    bool Handle(THttpServer &server, const TAuthorizationItem &authorization,
                const THttpRequest &request, QString &errorText, QByteArray &contentType,
                QByteArray &response) override;
};

/// The web server's dispatcher: serves the files of the document root and routes actions
/// ("/JSONACTION.<class>/?…" or a header field "JSONACTION: <class>") to registered action
/// objects. Handle is a pure function of the request and the files; it handles one request at
/// a time (a lock of its own), whichever thread calls it.
class THttpServer
{
public:
    struct TRegistration
    {
        std::unique_ptr<TCustomAPI> Api;
        bool Busy = false;
        QDateTime LastCall;
        qint32 CallCount = 0;
    };

    THttpServer() = default;

    /// Kept with a trailing separator.
    void setDocumentRoot(const QString &path);
    QString DocumentRoot() const;

    /// Adds instances made by `make` until `count` registrations of their class exist.
    void RegisterAPI(const std::function<std::unique_ptr<TCustomAPI>()> &make, int count);
    template <class T>
    void RegisterAPI(const QString &data, int count)
    {
        RegisterAPI([data] { return std::make_unique<T>(data); }, count);
    }
    /// Registration count and call count of a class (for tests and the dialog).
    int Registrations(const QString &className) const;
    qint32 CallCount(const QString &className) const;

    THttpResponse Handle(const THttpRequest &request);
    /// The answer for a request that could not be read.
    static THttpResponse BadRequest();

    /// A number that a phone handed over (THttpCallAPI); called on a server thread.
    std::function<void(const QString &number)> OnNumber;
    /// How long to wait between the tries to read a file (5 tries).
    int FileRetryMs = 100;

    /// "Service <name> is busy": a test holds an action busy with this.
    void setBusy(const QString &className, bool busy);

private:
    THttpResponse dispatch(const QString &action, const THttpRequest &request);
    THttpResponse serveFile(const THttpRequest &request);

    std::mutex m_requestLock;
    mutable std::mutex m_apiLock;
    std::vector<TRegistration> m_apis;
    mutable std::mutex m_rootLock;
    QString m_documentRoot;
    TClientDic m_clients;
};

/// The content type of a file name by its extension (see the table in http_server.cpp).
QByteArray ContentTypeOf(const QString &fileName);

} // namespace telquist
