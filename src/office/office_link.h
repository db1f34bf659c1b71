#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

namespace telquist {

// The link to the Dorvalis office suite: two local request services of the suite, reached
// through QLocalSocket (Unix domain sockets here, named pipes on Windows).
//
// Exchange service: its names are the lines of "DORVALIS-EXCHANGELOCALSERVICE.TXT" in
// TempFolder(); a file that is missing or holds no line gives one empty name, which stands for
// kDefaultExchangeService. Mail service: kMailService.
//
// A service name is handed to QLocalSocket as it is: an absolute path is the socket file itself,
// any other name is a socket file of that name in QDir::tempPath() (Qt's rule on Unix).
//
// Framing. One request or reply is one frame; a connection carries one request and at most one
// reply, then the client closes it:
//
//   offset  size  content
//   0       4     length N of the payload, unsigned 32-bit little-endian (1 … 16 MiB)
//   4       N     UTF-8 JSON object: field name → typed value
//
// Every member of the object is one field of the message, written as an object with "type"
// and "value":
//
//   "type"      "value"                                example
//   "text"      JSON string                            {"type":"text","value":"DBPATH"}
//   "integer"   JSON number without fraction           {"type":"integer","value":-1}
//   "boolean"   true / false                           {"type":"boolean","value":true}
//   "datetime"  string "yyyy-MM-ddThh:mm:ss.zzz", local time
//                                    {"type":"datetime","value":"2026-05-04T10:11:12.013"}
//
// A whole request, as sent for "DBPATH":
//   {"COMMAND":{"type":"text","value":"DBPATH"},"DATA":{"type":"text","value":""},
//    "INDEX":{"type":"integer","value":-1},"SYNC":{"type":"boolean","value":true}}
//
// A frame with a length of 0 or above kMaxFrameLength, a payload that is not a JSON object, or
// a field that is not of the form above is broken; a broken reply counts as no reply.
//
// Exchange requests have the fields COMMAND (text), INDEX (integer, always -1), DATA (text) and
// SYNC (boolean). A synchronous request (SYNC true) is answered by a reply whose DATA field is
// the answer; a one-way request (SYNC false) is not answered. Mail messages have Action
// (integer), ID (datetime: when the message was made) and, for a mail, the text fields of
// TDorvalisMail and the integer MessagePriority; the mail service answers every message with a
// reply whose boolean field OK tells whether it took the message.
//
// All functions may be called from any thread, also from job worker threads without an event
// loop: they block the calling thread (blocking QLocalSocket calls), at most for the waits
// of OfficeLinkTiming.

inline constexpr char16_t kExchangeServicesFile[] = u"DORVALIS-EXCHANGELOCALSERVICE.TXT";
inline constexpr char16_t kDefaultExchangeService[] = u"DORVALIS-EXCHANGELOCALSERVICE";
inline constexpr char16_t kMailService[] = u"DORVALIS-MAILLOCALSERVICE";
inline constexpr qint64 kMaxFrameLength = 16 * 1024 * 1024;

/// The waits and attempts of the link. Process-wide; tests shorten them.
struct OfficeLinkTiming
{
    std::chrono::milliseconds replyWait{5000};
    int syncAttempts = 3;
    std::chrono::milliseconds syncPause{50};
    int oneWayAttempts = 5;
    std::chrono::milliseconds oneWayPause{10};
    int probeAttempts = 10;
    std::chrono::milliseconds probePause{1000};
    std::chrono::milliseconds mailProgramWait{5000};
    int mailAttempts = 5;
    std::chrono::milliseconds mailPause{100};
};

OfficeLinkTiming officeLinkTiming();
void setOfficeLinkTiming(const OfficeLinkTiming &timing);

/// One message of the link: named fields of the four kinds above. A field that was never set
/// reads as empty, 0 or false.
class TOfficeMessage
{
public:
    void setText(const QString &name, const QString &value) { m_fields.insert(name, value); }
    void setInteger(const QString &name, qint64 value) { m_fields.insert(name, value); }
    void setBoolean(const QString &name, bool value) { m_fields.insert(name, value); }
    void setDateTime(const QString &name, const QDateTime &value) { m_fields.insert(name, value); }

    bool contains(const QString &name) const { return m_fields.contains(name); }
    QString text(const QString &name) const;
    qint64 integer(const QString &name) const;
    bool boolean(const QString &name) const;
    QDateTime dateTime(const QString &name) const;
    QStringList names() const { return m_fields.keys(); }

    /// The whole frame: length prefix and JSON payload.
    QByteArray encode() const;
    /// The message of a payload (without the length prefix); nothing when it is broken.
    static std::optional<TOfficeMessage> decode(QByteArrayView payload);

private:
    QMap<QString, QVariant> m_fields;
};

/// Sends one message to `service` and, when `wantReply`, waits up to `replyWait` for the reply.
/// One attempt: nothing when the service cannot be reached, the message cannot be written, or
/// no sound reply arrives in time. Without `wantReply` an empty message means "delivered".
std::optional<TOfficeMessage> OfficeTransact(const QString &service, const TOfficeMessage &request,
                                             bool wantReply, std::chrono::milliseconds replyWait);

// Exchange service ---------------------------------------------------------------------------

/// The service names listed in TempFolder() (at least one, possibly empty).
QStringList ExchangeServiceNames();
/// The service the exchange requests go to: the one SelectService chose, else the first listed.
QString CurrentExchangeService();
/// Makes current the first listed service whose client database path equals `databasePath`
/// (both normalised by NormaliseDatabasePath); true when one was found, else nothing changes.
bool SelectService(const QString &databasePath);
/// Forgets the choice of SelectService (the first listed service is current again).
void ResetExchangeService();

/// The form in which two database paths are compared: absolute, cleaned, with a trailing
/// separator, lower-cased. A Windows-style path (drive letter or UNC) keeps its backslashes and
/// only gains the trailing one. An empty path stays empty.
QString NormaliseDatabasePath(const QString &path);

/// A synchronous exchange request (SYNC true): up to syncAttempts attempts, syncPause apart,
/// until one is answered. The reply's DATA; empty when no attempt was answered.
QString ExchangeRequest(const QString &service, const QString &command, const QString &data);
QString ExchangeRequest(const QString &command, const QString &data);
/// A one-way exchange request (SYNC false) to the current service: up to oneWayAttempts
/// attempts, oneWayPause apart, until one is delivered. Whether one was.
bool ExchangeSend(const QString &command, const QString &data);

/// "DBPATH": the database path of the client the suite has open; empty when it does not answer.
QString DorvalisDbPath(const QString &service);
QString DorvalisDbPath();
/// "VERSION": the second comma-separated field of the answer; empty when the suite does not run.
QString DorvalisVersion();
/// "ANYQUERY": the suite writes the result table's data file to `resultFile` and answers with
/// its structure text; empty when it does not answer.
QString DorvalisAnyQuery(const QString &databasePath, const QString &sql,
                         const QString &resultFile);
/// "QUERYADRESS" (one-way): the suite shows the address matching `filter`.
bool DorvalisQueryAdress(const QString &filter);

// Mail service -------------------------------------------------------------------------------

/// A mail for the suite's mail service; the field names are those of the message.
struct TDorvalisMail
{
    QString attachments;
    QString accounts;
    QString email;
    QString list;
    QString subject;
    QString body;
    QString plain;
    QString images;
    QString extralogfileName;
    QString infopart;
    int MessagePriority = 0;
};

/// The key of telquist.txt that holds the command starting the suite's mail program.
inline constexpr char16_t kMailProgramKey[] = u"Dorvalis_MailProgram";

/// Makes sure the mail service answers. When it cannot be reached and `mailProgram` is not
/// empty, the command is started (program and arguments split as a shell would, but never run
/// through a shell) and the service is awaited for up to mailProgramWait. Then a probe
/// (Action -1) is sent up to probeAttempts times, probePause apart, until one is answered.
bool ProbeMailService(const QString &mailProgram);
/// Sends a mail (Action 3): up to mailAttempts attempts, mailPause apart, until the service
/// takes it. Whether it did. With `accounts`, every attempt asks it anew for the "accounts"
/// field (the suite may already have taken and removed the previous account file).
bool SendDorvalisMail(const TDorvalisMail &mail,
                      const std::function<QString()> &accounts = nullptr);

} // namespace telquist
