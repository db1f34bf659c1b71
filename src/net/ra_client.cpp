/*
 * Keeps one request message per client and hands it to an executor. Setters write straight into
 * that message, while the header list, limits and pinned key are held apart and copied in only by
 * Send, so they survive a cleared message. Send resets the outcome, checks the headers, fills the
 * message and copies result, error message, body and peer key from the reply.
 */
#include "net/ra_client.h"

#include "net/ipc_data_module.h"

#include <QUuid>

#include <utility>

namespace telquist {

// Calling an empty std::function throws, so an empty executor falls back to
// TIPCDataModule::Execute.
TRAClient::TRAClient(Executor executor)
    : m_executor(executor ? std::move(executor) : Executor(&TIPCDataModule::Execute))
{}

void TRAClient::setConnectionType(THttpConnectionType type)
{
    // The WinHttp transport needs COM on its thread; libcurl serves every type and needs nothing.
    m_request.setInteger(msgkey::ConnType, static_cast<int>(type));
}

void TRAClient::setSpecialFlags(int flags)
{
    m_request.setInteger(msgkey::SpecialFlags, flags);
}

void TRAClient::setVerifyCert(bool verify)
{
    m_request.setBoolean(msgkey::VerifyCert, verify);
}

void TRAClient::setUserName(const QString &userName)
{
    m_request.setText(msgkey::UserName, userName);
}

void TRAClient::setPassword(const QString &password)
{
    m_request.setText(msgkey::Password, password);
}

void TRAClient::AddHeader(const QString &name, const QString &value)
{
    m_headers.append(name + u'=' + value);
}

std::optional<QString> TRAClient::ValidateHeaders(const QStringList &headers)
{
    // Duplicates compare whole lines without case: "Accept=x" and "accept=X" clash, while one name
    // with two different values passes. Every duplicate is reported before any missing name or
    // value.
    for (qsizetype i = 0; i < headers.size(); ++i) {
        const QString line = headers.at(i).toLower();
        for (qsizetype k = i + 1; k < headers.size(); ++k) {
            if (headers.at(k).toLower() == line)
                return QStringLiteral("Duplicate Header: ") + headers.at(k);
        }
    }
    for (const QString &line : headers) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            return QStringLiteral("Headername Missing: ") + line;
    }
    for (const QString &line : headers) {
        const qsizetype eq = line.indexOf(u'=');
        // A line without "=" never reaches this loop, since the loop above refuses it. "Name="
        // gives eq + 1 equal to the size and is refused here.
        if (eq + 1 >= line.size())
            return QStringLiteral("Headervalue Missing: ") + line;
    }
    return std::nullopt;
}

void TRAClient::Send(const QString &method, const QByteArray &body)
{
    m_status = -1;
    m_errorMessage.clear();
    m_responseData.clear();
    m_peerKey.clear();
    if (const auto problem = ValidateHeaders(m_headers)) {
        m_status = -2;
        m_errorMessage = *problem;
        return;
    }
    m_request.setText(msgkey::Id, QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_request.setText(msgkey::Method, method);
    m_request.setText(msgkey::Headers, m_headers.join(QStringLiteral("\r\n")));
    m_request.setBytes(msgkey::Content, body);
    m_limits.writeTo(m_request);
    m_request.setText(msgkey::PinnedKey, m_pinnedKey);
    TMessageData reply;
    m_executor(m_request, reply);
    m_status = int(reply.integer(msgkey::Result));
    m_errorMessage = reply.text(msgkey::ErrorMessage);
    m_responseData = reply.bytes(msgkey::Data);
    m_peerKey = reply.text(msgkey::PeerKey);
}

} // namespace telquist
