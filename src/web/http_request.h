#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

namespace telquist {

/// One request as the web server reads it. Everything is kept as the bytes that came: the
/// request target is not decoded, header names keep their letter case.
struct THttpRequest
{
    QByteArray Method;
    QByteArray Uri;
    QByteArray Protocol;
    /// Header fields in the order sent: name (before the first ":") and value (blanks around
    /// it removed).
    QList<std::pair<QByteArray, QByteArray>> Header;
    /// Header lines that begin with "Cookie", whole.
    QList<QByteArray> Cookies;
    QByteArray Body;

    /// The value of the first field named `name`, compared without regard to letter case;
    /// null when there is none.
    QByteArray field(QByteArrayView name) const;
    /// The same, the name compared exactly.
    QByteArray exactField(QByteArrayView name) const;
};

/// Reads requests from the bytes of one connection, as they arrive in pieces:
/// - the header ends at the first CR LF CR LF, or else LF LF;
/// - its first line must split at blanks into exactly three parts (method, target, protocol),
///   otherwise the request fails with 400 "Bad Request";
/// - the body is read up to Content-Length (0 when absent);
/// - bytes after a request stay for the next one on the same connection.
/// Whatever the peer sends, the reader holds at most MaxHeader + MaxBody bytes of one request:
/// a longer header or a larger announced body fails the request and the connection must end.
/// Not thread-safe; one reader per connection.
class TRequestReader
{
public:
    struct Limits
    {
        qsizetype MaxHeader = 64 * 1024;
        qsizetype MaxBody = 1024 * 1024;
    };
    enum class State { NeedMore, Complete, Failed };

    TRequestReader() = default;
    explicit TRequestReader(Limits limits)
        : m_limits(limits)
    {}

    /// Adds received bytes and reads as far as they go.
    State Feed(QByteArrayView bytes);
    /// Reads the bytes already held (after Next). Same result as Feed with nothing new.
    State Parse();
    /// The complete request (State::Complete only).
    const THttpRequest &Request() const { return m_request; }
    /// After a complete request: forgets it and keeps the bytes that followed it.
    void Next();

    State state() const { return m_state; }
    /// Whether any byte of the next request has arrived (a slow request holds the connection).
    bool HasPartialRequest() const { return m_state == State::NeedMore && !m_buffer.isEmpty(); }
    /// Whether the header of the request being read is complete (its body may still come).
    bool HeaderComplete() const { return m_bodyLength >= 0; }
    /// The status and its text for a failed request (400 "Bad Request").
    int ErrorStatus() const { return 400; }
    QByteArray ErrorText() const { return QByteArrayLiteral("Bad Request"); }

private:
    State fail();
    bool parseHeader(QByteArrayView header);

    Limits m_limits;
    QByteArray m_buffer;
    THttpRequest m_request;
    qsizetype m_bodyLength = -1; // -1 while the header is not complete
    qsizetype m_consumed = 0;
    State m_state = State::NeedMore;
};

} // namespace telquist
