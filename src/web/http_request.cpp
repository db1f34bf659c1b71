/*
 * Turns the byte stream of one connection into requests. Feed appends bytes to m_buffer, and Parse
 * drives a small state machine. While m_bodyLength is -1, Parse looks for the header end, parses
 * the header and learns the body length; once enough body bytes follow, it cuts out the body and
 * reports Complete. Next drops the consumed bytes so that pipelined data can be read by calling
 * Parse again without new input. Failed is final: fail clears the buffer and Feed then drops
 * everything.
 */
#include "web/http_request.h"

#include <optional>

namespace telquist {

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The position just after the header's closing empty line, or -1 while there is none.
qsizetype headerEnd(const QByteArray &buffer)
{
    // Takes whichever terminator comes first. "GET / HTTP/1.1\n\n" holds no CR LF pair, so LF LF
    // found at 14 gives 16.
    const qsizetype crlf = buffer.indexOf("\r\n\r\n");
    const qsizetype lf = buffer.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf <= lf))
        return crlf + 4;
    if (lf >= 0)
        return lf + 2;
    return -1;
}

// Content-Length as decimal digits only; anything else (signs, blanks inside, overflow) is no
// length at all.
std::optional<qint64> parseLength(QByteArrayView text)
{
    text = text.trimmed();
    // Eighteen digits stay below the qint64 maximum of about 9.2e18, so the loop cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// A field present with an empty value returns an empty but non-null array, so callers can tell it
// apart from an absent field, which returns null. exactField follows the same rule.
QByteArray THttpRequest::field(QByteArrayView name) const
{
    for (const auto &[key, value] : Header) {
        if (sameName(key, name))
            return value.isNull() ? QByteArray("") : value;
    }
    return {};
}

QByteArray THttpRequest::exactField(QByteArrayView name) const
{
    for (const auto &[key, value] : Header) {
        if (key == name)
            return value.isNull() ? QByteArray("") : value;
    }
    return {};
}

TRequestReader::State TRequestReader::fail()
{
    m_state = State::Failed;
    m_buffer.clear();
    return m_state;
}

TRequestReader::State TRequestReader::Feed(QByteArrayView bytes)
{
    if (m_state == State::Failed)
        return m_state;
    m_buffer.append(bytes);
    return Parse();
}

TRequestReader::State TRequestReader::Parse()
{
    if (m_state != State::NeedMore)
        return m_state;
    if (m_bodyLength < 0) {
        const qsizetype end = headerEnd(m_buffer);
        if (end < 0) {
            // Keep at most the header limit; a peer that never ends its header is cut off.
            return m_buffer.size() > m_limits.MaxHeader ? fail() : m_state;
        }
        // A header that ends within a large chunk is still measured, so one longer than MaxHeader
        // fails even if it arrived all at once.
        if (end > m_limits.MaxHeader)
            return fail();
        if (!parseHeader(QByteArrayView(m_buffer).first(end)))
            return fail();
        m_consumed = end;
    }
    // With Content-Length 10 and only 4 body bytes held, the state stays NeedMore and the parsed
    // header is kept for the next Feed.
    if (m_buffer.size() - m_consumed < m_bodyLength)
        return m_state;
    m_request.Body = m_buffer.mid(m_consumed, m_bodyLength);
    m_consumed += m_bodyLength;
    m_state = State::Complete;
    return m_state;
}

bool TRequestReader::parseHeader(QByteArrayView header)
{
    m_request = THttpRequest();
    // The header's text goes untranslated: bytes as they came.
    const QList<QByteArray> lines = header.toByteArray().split('\n');
    bool first = true;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (first) {
            first = false;
            // Splits at every single blank, so "GET  / HTTP/1.1" with two blanks gives four parts
            // and the request fails.
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3)
                return false;
            m_request.Method = parts.at(0);
            m_request.Uri = parts.at(1);
            m_request.Protocol = parts.at(2);
            continue;
        }
        if (line.isEmpty())
            continue;
        // A prefix test with exact case, so a "Cookie2" line is collected too; each cookie line is
        // also stored in Header below.
        if (line.startsWith("Cookie"))
            m_request.Cookies.append(line);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            m_request.Header.append({line.trimmed(), QByteArray("")});
        else
            m_request.Header.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // The first Content-Length wins, matched without regard to letter case.
    const QByteArray length = m_request.field("Content-Length");
    if (length.isNull()) {
        m_bodyLength = 0;
        return true;
    }
    const std::optional<qint64> parsed = parseLength(length);
    // A body announced above MaxBody fails before any of it is buffered.
    if (!parsed || *parsed > m_limits.MaxBody)
        return false;
    m_bodyLength = qsizetype(*parsed);
    return true;
}

void TRequestReader::Next()
{
    if (m_state != State::Complete)
        return;
    m_buffer.remove(0, m_consumed);
    m_consumed = 0;
    m_bodyLength = -1;
    m_request = THttpRequest();
    m_state = State::NeedMore;
}

} // namespace telquist
