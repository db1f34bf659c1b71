#pragma once

#include "net/message_data.h"
#include "net/request_limits.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace telquist {

/// HTTP transports a job may ask for. The values are stored by jobs and kept as they are; on
/// this platform every value is served by the same client (libcurl).
enum class THttpConnectionType : int {
    hctUnknown = 0,
    hctIndy = 1,
    hctWinHttp = 2,
    hctWinInet = 3,
    hctSynSock = 4,
    hctCustom = 5,
};

/// The request client handed to a job's Execute: one per job run, created and freed by the
/// worker thread that runs the job, never shared. The job clears and fills the request message
/// and the header list, sets the limits of the kind of request it makes, then calls Send; the
/// outcome is in Status, ErrorMessage and ResponseData.
class TRAClient
{
public:
    /// Performs one request synchronously on the calling thread and fills the reply.
    using Executor = std::function<void(const TMessageData &request, TMessageData &reply)>;

    /// Without an executor the client uses TIPCDataModule::Execute.
    explicit TRAClient(Executor executor = {});

    TMessageData &request() { return m_request; }
    const TMessageData &request() const { return m_request; }
    /// One line per header: name, "=", value.
    QStringList &headers() { return m_headers; }
    const QStringList &headers() const { return m_headers; }

    void setConnectionType(THttpConnectionType type);
    void setSpecialFlags(int flags);
    void setVerifyCert(bool verify);
    void setUserName(const QString &userName);
    void setPassword(const QString &password);
    void AddHeader(const QString &name, const QString &value);
    /// The limits of the following requests (TRequestLimits' defaults until set); they survive
    /// a cleared request message.
    void setLimits(const TRequestLimits &limits) { m_limits = limits; }
    const TRequestLimits &limits() const { return m_limits; }
    /// The public key the TLS server of the following requests must show, in the form of
    /// msgkey::PinnedKey; a server with another key is refused before anything is sent. Empty:
    /// any key (the first use, when the key is learnt). Survives a cleared request message.
    void setPinnedKey(const QString &pin) { m_pinnedKey = pin; }
    /// The key the TLS server of the last request showed; empty for plain HTTP or when the
    /// connection failed.
    const QString &PeerKey() const { return m_peerKey; }

    /// Sends the request message with Method (lower case) and Body. Status is the HTTP status,
    /// -1 when no response was obtained or a limit ended it, -2 when the header list was
    /// refused before sending.
    void Send(const QString &method, const QByteArray &body = {});

    /// The first problem of a header list: "Duplicate Header: ", "Headername Missing: " or
    /// "Headervalue Missing: " followed by the offending line; nothing when the list is sound.
    static std::optional<QString> ValidateHeaders(const QStringList &headers);

    int Status() const { return m_status; }
    const QString &ErrorMessage() const { return m_errorMessage; }
    /// The body of the last response, also of an error response, exactly as received.
    const QByteArray &ResponseData() const { return m_responseData; }

private:
    Executor m_executor;
    TMessageData m_request;
    QStringList m_headers;
    TRequestLimits m_limits;
    QString m_pinnedKey;
    QString m_peerKey;
    int m_status = -1;
    QString m_errorMessage;
    QByteArray m_responseData;
};

} // namespace telquist
