#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

namespace telquist {

/// Key names of request and reply messages. Keys are compared without regard to case.
namespace msgkey {
inline constexpr char16_t Id[] = u"id";
inline constexpr char16_t Url[] = u"url";
inline constexpr char16_t Method[] = u"methode";
inline constexpr char16_t Headers[] = u"headers";
inline constexpr char16_t Content[] = u"content";
inline constexpr char16_t Accept[] = u"accept";
inline constexpr char16_t ContentType[] = u"contenttype";
inline constexpr char16_t ConnType[] = u"conntype";
inline constexpr char16_t SpecialFlags[] = u"specialflags";
inline constexpr char16_t VerifyCert[] = u"verifycert";
// The public key a TLS server must show ("sha256//" + base64 of the SHA-256 of its DER
// SubjectPublicKeyInfo); empty: any key. In the reply: the key the server showed.
inline constexpr char16_t PinnedKey[] = u"pinnedkey";
inline constexpr char16_t PeerKey[] = u"peerkey";
inline constexpr char16_t UserName[] = u"username";
inline constexpr char16_t Password[] = u"password";
inline constexpr char16_t ResponseAsFile[] = u"responseasfile";
inline constexpr char16_t Result[] = u"result";
inline constexpr char16_t ErrorMessage[] = u"errormessage";
inline constexpr char16_t Data[] = u"data";
// The request's limits (see request_limits.h).
inline constexpr char16_t Peer[] = u"peer";
inline constexpr char16_t ConnectTimeoutMs[] = u"connecttimeoutms";
inline constexpr char16_t TimeoutMs[] = u"timeoutms";
inline constexpr char16_t LowSpeedLimit[] = u"lowspeedlimit";
inline constexpr char16_t LowSpeedTime[] = u"lowspeedtime";
inline constexpr char16_t MaxBodySize[] = u"maxbodysize";
inline constexpr char16_t MaxHeaderSize[] = u"maxheadersize";
} // namespace msgkey

/// A key/value message: a request to the request executor or its reply. A key that was never set
/// reads as empty, 0 or false. Texts, byte strings, integers and flags; bodies are byte strings so
/// that no byte of a request or response is lost on the way.
class TMessageData
{
public:
    void clear() { m_values.clear(); }
    bool contains(QStringView key) const;

    void setText(QStringView key, const QString &value);
    QString text(QStringView key) const;
    void setBytes(QStringView key, const QByteArray &value);
    QByteArray bytes(QStringView key) const;
    void setInteger(QStringView key, qint64 value);
    qint64 integer(QStringView key) const;
    void setBoolean(QStringView key, bool value);
    bool boolean(QStringView key) const;

private:
    QVariant value(QStringView key) const;
    QHash<QString, QVariant> m_values;
};

} // namespace telquist
