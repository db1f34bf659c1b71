#pragma once

#include "jobs/data_obj.h"
#include "office/mail_accounts.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace telquist {

class TWebQueue;

/// The forwarding settings: "mail.json" in the data folder, a JSON object with exactly the two
/// texts "AccountName" (the suite's mail account to send from) and "Email" (the recipient).
struct TMailSettings
{
    QString AccountName;
    QString Email;

    friend bool operator==(const TMailSettings &, const TMailSettings &) = default;
};

inline constexpr char16_t kMailSettingsFile[] = u"mail.json";

/// The forwarding settings of `dataPath`; a missing or unreadable file (or a value that is no
/// text) reads as empty. Any thread.
TMailSettings ReadMailSettings(const QString &dataPath);
/// Writes "mail.json" with exactly the two keys; raises Error when it cannot be written.
void SaveMailSettings(const QString &dataPath, const TMailSettings &settings);

/// What the forwarding dialog shows: the settings and the names of the client's accounts in
/// the list's order (none for an empty client).
struct TMailAccountList
{
    TMailSettings Settings;
    QStringList Names;
};
TMailAccountList ListAccounts(const QString &mandant, const QString &dataPath,
                              RetryPolicy retry = kFileRetry);

/// One message for the suite's mail service.
struct TSendMailStruct
{
    QString Subject;
    /// HTML unless PlainOnly.
    QString Body;
    bool PlainOnly = false;
    QString Plain;
    QString Images;
    QString Recipient;
    QString List;
    QString Attachments;
    QString ExtraLogFileName;
    /// Empty: "Gesendet per IPC".
    QString InfoPart;
    /// Yields the path of the account file that goes with the message; asked once per attempt.
    /// May be empty (no account file).
    std::function<QString()> AccountProvider;
    int MessagePriority = 0;
};

/// Hands `mail` to the suite's mail service: makes sure the service answers (starting the
/// suite's mail program named by `mailProgram` when it is not reachable), wraps an HTML body in
/// "<html>…" when it has none, and sends it with up to five attempts. Whether the service took
/// it. Blocks the calling thread for the waits of OfficeLinkTiming; worker threads only.
bool SendMail(const TSendMailStruct &mail, const QString &mailProgram);

/// The message of a call record (the call log's JSON: "MSGFROM" caller, "MSGACCOUNT" own
/// number, "MSGSUBJECT" name, "DATE" date-time number, 0 for `now`) for `recipient`.
/// The subject is plain text; in the body the name keeps only the simple formatting of the
/// call list and the numbers are text, so nothing from outside becomes markup in the mail.
TSendMailStruct CallMail(const QJsonObject &record, const QString &recipient,
                         const QDateTime &now = QDateTime::currentDateTime());

/// The forwarding job of one call: reads "mail.json" and the account list of the client afresh,
/// and hands the call's message with its account file to the suite's mail service. Sends
/// nothing when the client, the recipient or the account name is missing, or the record does not
/// parse. Its outcome is never shown to the user. Worker thread of the web queue.
class TEmailAPI : public TCustomDataObj
{
    TELQUIST_JOB_CLASS(TEmailAPI)
public:
    using TCustomDataObj::TCustomDataObj;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

    /// The call record as JSON text.
    QString CallJSON;
    /// The data folder.
    QString DataPath;
    /// The client folder ("Mandant").
    QString Mandant;

    /// Filled while it runs.
    TAccounts Accounts;
    QString AccountName;
    /// Whether a message went to the mail service and was taken.
    bool Sent = false;
};

/// Adds a TEmailAPI for the call `record` to `queue` (not started: the caller starts the queue).
void QueueForwarding(const QJsonObject &record, TWebQueue &queue, const QString &mandant,
                     const QString &dataPath);

/// Registers TEmailAPI with the job class registry (once).
void RegisterEmailJobClasses();

} // namespace telquist
