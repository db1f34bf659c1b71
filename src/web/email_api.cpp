/*
 * Builds and sends the mail that forwards one phone call, and keeps the forwarding settings in a
 * small JSON file in the data folder. QueueForwarding packs a call record into a TEmailAPI job.
 * When the web queue runs that job, Execute reads the settings and the client's accounts afresh,
 * turns the record into a message with CallMail, looks up the account named in the settings and
 * hands everything to SendMail. SendMail copies the message into the mail service's own structure,
 * adding an HTML wrapper and a default info text. ReadMailSettings, SaveMailSettings and
 * ListAccounts serve the forwarding dialog with the same file.
 */
#include "web/email_api.h"

#include "base/date_time.h"
#include "base/error.h"
#include "base/plain_text.h"
#include "jobs/job_registry.h"
#include "office/office_link.h"
#include "settings/settings_file.h"
#include "web/http_server.h"
#include "web/web_api.h"
#include "web/web_queue.h"

#include <QFile>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// "mail.json" holds two short texts; anything much larger is not ours.
constexpr qint64 kMaxMailSettingsBytes = 64 * 1024;

// Appends a slash unless the folder is empty or already ends in one: "data" gives "data/", "data/"
// stays as it is, and "" stays empty, so file names are then used bare.
QString withSeparator(const QString &folder)
{
    return folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

// Returns the value under kMailProgramKey from telquist.txt in the data folder, for SendMail to
// start when the service does not answer.
QString mailProgram(const QString &dataPath)
{
    QStringList lines;
    try {
        ReadSettingsFile(withSeparator(dataPath) + u"telquist.txt"_s, lines);
    } catch (const Error &) {
        // Without the settings the suite's mail program is not started; a running one still
        // takes the mail.
        return {};
    }
    return ReadKey(lines, kMailProgramKey);
}

} // namespace

// The size is checked before reading, so an oversized file gives empty settings rather than a
// cut-off parse. Malformed JSON or a non-object yields an empty object, and toString turns a
// missing or non-text value into an empty string.
TMailSettings ReadMailSettings(const QString &dataPath)
{
    QFile file(withSeparator(dataPath) + QStringView(kMailSettingsFile));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxMailSettingsBytes)
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.read(kMaxMailSettingsBytes)).object();
    return {object.value(u"AccountName").toString(), object.value(u"Email").toString()};
}

// Always writes both keys, so the next ReadMailSettings returns exactly these two values; indented
// output keeps the file editable by hand.
void SaveMailSettings(const QString &dataPath, const TMailSettings &settings)
{
    const QJsonObject object{{u"AccountName"_s, settings.AccountName},
                             {u"Email"_s, settings.Email}};
    WriteResourceFile(QJsonDocument(object).toJson(QJsonDocument::Indented),
                      withSeparator(dataPath) + QStringView(kMailSettingsFile));
}

// The settings are read even for a blank client, so the dialog can show them with an empty name
// list. Accounts are loaded, with the given retry policy, only for a client name with non-blank
// text.
TMailAccountList ListAccounts(const QString &mandant, const QString &dataPath, RetryPolicy retry)
{
    TMailAccountList list;
    list.Settings = ReadMailSettings(dataPath);
    if (mandant.trimmed().isEmpty())
        return list;
    TAccounts accounts;
    accounts.Load(mandant, retry);
    list.Names = accounts.Names();
    return list;
}

bool SendMail(const TSendMailStruct &mail, const QString &mailProgram)
{
    // A mail service that does not answer the probes gets the attempts all the same; they end
    // quickly when nobody listens.
    ProbeMailService(mailProgram);
    TDorvalisMail message;
    message.attachments = mail.Attachments;
    message.email = mail.Recipient;
    message.list = mail.List;
    message.subject = mail.Subject;
    message.body = mail.Body;
    // The test for an existing "<html>" is case-sensitive, so only the lowercase tag keeps the
    // body unwrapped; PlainOnly skips the wrapper entirely.
    if (!mail.PlainOnly && !message.body.contains(u"<html>"_s)) {
        message.body = u"<html><font size=\"3\" color=\"#000000\"  face=\"Verdana\">"_s +
                       message.body + u"</font></html>"_s;
    }
    message.plain = mail.Plain;
    message.images = mail.Images;
    message.extralogfileName = mail.ExtraLogFileName;
    message.infopart = mail.InfoPart.isEmpty() ? u"Gesendet per IPC"_s : mail.InfoPart;
    message.MessagePriority = mail.MessagePriority;
    // Without a provider, a lambda returning an empty path is passed instead, so SendDorvalisMail
    // always receives a callable; an empty path means no account file.
    const std::function<QString()> accounts =
        mail.AccountProvider ? mail.AccountProvider : [] { return QString(); };
    return SendDorvalisMail(message, accounts);
}

TSendMailStruct CallMail(const QJsonObject &record, const QString &recipient, const QDateTime &now)
{
    const QString caller = record.value(u"MSGFROM").toString();
    const QString own = record.value(u"MSGACCOUNT").toString();
    const QString name = record.value(u"MSGSUBJECT").toString();
    const double number = record.value(u"DATE").toDouble();
    // A DATE that is missing converts to 0 and so also means now; a number that yields an invalid
    // date-time falls back to now as well.
    QDateTime date = number == 0 ? now : fromDateTimeNumber(number);
    if (!date.isValid())
        date = now;
    const QLocale &german = GermanLocale();

    TSendMailStruct mail;
    // The subject format has no leading zeros: a call at 09:05 on 3 March gives "9:5 3. März",
    // while the body's "HH:mm" gives "09:05". HtmlToPlain strips any markup the name carries.
    mail.Subject = HtmlToPlain(name + u' ' + caller + u' ' + german.toString(date, u"H:m d. MMMM"));
    // The name may carry the simple formatting of the own phone book; whatever else a phone
    // book or a web page put into it, and the numbers, are shown as text.
    mail.Body = german.toString(date, u"HH:mm   d. MMMM") + u" <br>"_s +
                u"<b><font size=\"6\" color=\"#0404B4\"  face=\"Verdana\">"_s +
                u"<A href=\"tel:"_s + TelNumber(caller) + u"\">"_s + EscapeHtml(caller) +
                u"</A>"_s + u" an "_s + EscapeHtml(own) + u" "_s + u"</Font></b><br>"_s +
                SafeMarkup(name);
    mail.PlainOnly = false;
    // The plain alternative uses caller and name as they came, with no escaping, since it is not
    // rendered as HTML.
    mail.Plain = u"Ein Anruf von "_s + caller + u" "_s + name;
    mail.Recipient = recipient;
    mail.InfoPart = u"Anrufweiterleitung von Telquist"_s;
    mail.MessagePriority = 2;
    return mail;
}

// TEmailAPI ------------------------------------------------------------------------------------

void TEmailAPI::Assign(const TCustomDataObj &Source)
{
    // Copies the base data first, then the three inputs only when the source really is a
    // TEmailAPI; the run results Accounts, AccountName and Sent are not copied.
    TCustomDataObj::Assign(Source);
    if (const auto *source = dynamic_cast<const TEmailAPI *>(&Source)) {
        CallJSON = source->CallJSON;
        DataPath = source->DataPath;
        Mandant = source->Mandant;
    }
}

void TEmailAPI::Execute(TRAClient *)
{
    // The outcome starts as 200/OK, and only a send the service refuses turns it into 503. A blank
    // client or missing setup still reports 200, with a text saying why nothing was sent.
    Sent = false;
    Outcome.ResultCode = 200;
    Outcome.OK = true;
    if (Mandant.trimmed().isEmpty()) {
        Outcome.ResultText = u"Kein Dorvalis Mandant gewählt"_s;
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(CallJSON.toUtf8(), &error);
    // Accounts and AccountName are filled before the validity check, so they hold the current
    // state even when nothing is sent.
    const TMailSettings settings = ReadMailSettings(DataPath);
    Accounts.Load(Mandant);
    AccountName = settings.AccountName;
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        settings.Email.trimmed().isEmpty() || settings.AccountName.trimmed().isEmpty()) {
        Outcome.ResultText = u"Keine Weiterleitung eingerichtet"_s;
        return;
    }
    TSendMailStruct mail = CallMail(document.object(), settings.Email);
    // An account name missing from the list leaves AccountProvider empty, so the mail goes without
    // an account file.
    const int index = Accounts.IndexOfName(settings.AccountName);
    if (index >= 0) {
        const QString identifier = Accounts.Accounts().at(index).Identifier();
        // The lambda captures this; that is sound only because SendMail finishes before Execute
        // returns.
        mail.AccountProvider = [this, identifier] { return Accounts.AccountFile(identifier); };
    }
    Sent = SendMail(mail, mailProgram(DataPath));
    if (!Sent) {
        Outcome.ResultCode = 503;
        Outcome.OK = false;
        Outcome.ResultText = u"Der Maildienst von Dorvalis hat die Mail nicht angenommen"_s;
    }
}

void QueueForwarding(const QJsonObject &record, TWebQueue &queue, const QString &mandant,
                     const QString &dataPath)
{
    auto job = std::make_unique<TEmailAPI>();
    // The job carries the record as compact JSON text, which Execute parses back into an object.
    job->CallJSON = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    job->Mandant = mandant;
    job->DataPath = dataPath;
    queue.Add(std::move(job));
}

void RegisterEmailJobClasses()
{
    // A function-local static is initialised exactly once, even with concurrent callers, so
    // repeated calls register TEmailAPI only once.
    static const bool registered = [] {
        RegisterJobClass<TEmailAPI>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
