#pragma once

#include "jobs/data_obj.h"
#include "net/request_limits.h"
#include "tables/virtual_data_set.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace telquist {

class TRAClient;

/// The router's conventional host name on the local network.
inline constexpr char16_t kDefaultRouterHost[] = u"fritz.box";

/// The port number `text` names: one to five ASCII digits with a value from 1 to 65535, and
/// nothing else (no sign, blank, letter or separator); nothing otherwise. Router answers and
/// job parameters are pasted into addresses, so this decides which host a request goes to.
std::optional<int> PortNumber(QStringView text);

/// Base of the router's TR-064 jobs: SOAP actions posted to the router's control paths, plain on
/// `Port` or over TLS on the security port once the router has announced it (Params
/// "SecurityPort"). Every response is converted from XML to JSON before anything is read; the
/// converted text of the last response is left in Body.
class TCustomFritzBoxDataObj : public TCustomDataObj
{
    TELQUIST_JOB_CLASS(TCustomFritzBoxDataObj)
public:
    explicit TCustomFritzBoxDataObj(const QString &settingsFile = {});

    /// The router's host name or address, kept with a trailing ":" (empty stays empty).
    const QString &Url() const { return m_url; }
    void setUrl(const QString &host);
    QString Port = QStringLiteral("49000");
    QString Password;
    QString UserName;
    /// The limits of every request of the job.
    TRequestLimits Limits = TRequestLimits::Router();
    /// The key the router's TLS port must show (see TRAClient::setPinnedKey); empty on first
    /// use: then the key the router showed is left in Params "CertificatePin".
    QString CertificatePin;

    void Assign(const TCustomDataObj &Source) override;
    /// ResetResult, LoadJobSettings, then the job's requests.
    void Execute(TRAClient *Client) override;

    /// One SOAP action of the router.
    struct SoapAction
    {
        QString controlPath;
        QString serviceType;
        QString action;
        bool credentials = true;
        /// Argument element and value (empty name: none).
        QString argumentName;
        QString argumentValue;
    };

    /// The exact request body of an action (CR LF between lines, none after the last).
    static QString Envelope(const SoapAction &action);
    /// "http://" + host + Port, or "https://" + host + security port when the security port
    /// (Params "SecurityPort") is a valid PortNumber and the action may use it.
    QString BaseUrl(bool allowSecure) const;
    /// The response conversion: XML to JSON; a body that is not XML but JSON is taken as it is;
    /// anything else becomes {"html": body}. The JSON text is left in Body.
    QJsonObject ConvertResponse(const QByteArray &response);

protected:
    virtual void Requests(TRAClient &client) = 0;
    /// Sends with the router's pinned key; learns the key on first use.
    void sendPinned(TRAClient &client, const QString &method, const QByteArray &body = {});
    /// Posts an action, records the outcome (OK only for status 200) and returns the converted
    /// response.
    QJsonObject Perform(TRAClient &client, const SoapAction &action);
    /// GetCallList: the URL of the router's call list, also stored in Params "CallListURL";
    /// empty when the router names none or the action failed (Outcome says which).
    QString RequestCallListUrl(TRAClient &client);
    /// GET of a router document (no SOAP). The account goes with it only when asked and only
    /// to the configured router: the router names these addresses itself, and whatever answers
    /// on its address may name any.
    QJsonObject Download(TRAClient &client, const QString &url, bool credentials,
                         const QString &contentType = {});

private:
    /// `url` as checked and written by QUrl when it is an http(s) address of the configured
    /// router without user information, else nothing.
    std::optional<QString> RouterAddress(const QString &url) const;

    QString m_url = QString::fromUtf16(kDefaultRouterHost) + u':';
};

class TGetSecurityPortFritzBoxDataObj : public TCustomFritzBoxDataObj
{
    TELQUIST_JOB_CLASS(TGetSecurityPortFritzBoxDataObj)
public:
    using TCustomFritzBoxDataObj::TCustomFritzBoxDataObj;

protected:
    void Requests(TRAClient &client) override;
};

/// Reads the router's call list: GetCallList, then the download of the list it names. Result:
/// Calls (a table), CallList (the converted document) and Lines (the raw text by lines).
class TGetCallListFritzBoxDataObj : public TCustomFritzBoxDataObj
{
    TELQUIST_JOB_CLASS(TGetCallListFritzBoxDataObj)
public:
    explicit TGetCallListFritzBoxDataObj(const QString &settingsFile = {});

    static const QString &CallsStructure();

    TVirtualDataSet &Calls() { return *m_calls; }
    const QJsonObject &CallList() const { return m_callList; }
    const QStringList &Lines() const { return m_lines; }

protected:
    void Requests(TRAClient &client) override;

private:
    std::unique_ptr<TVirtualDataSet> m_calls;
    QJsonObject m_callList;
    QStringList m_lines;
};

/// Dials Params "Number" on the router (the user then lifts the handset).
class TDialNumberFritzBoxDataObj : public TCustomFritzBoxDataObj
{
    TELQUIST_JOB_CLASS(TDialNumberFritzBoxDataObj)
public:
    using TCustomFritzBoxDataObj::TCustomFritzBoxDataObj;

protected:
    void Requests(TRAClient &client) override;
};

/// Ends the router's current dialling. Params "OnlyHangUp" tells its starter whether a dial job
/// follows (then Params "Number" carries the number to dial).
class THangUpFritzBoxDataObj : public TCustomFritzBoxDataObj
{
    TELQUIST_JOB_CLASS(THangUpFritzBoxDataObj)
public:
    using TCustomFritzBoxDataObj::TCustomFritzBoxDataObj;

protected:
    void Requests(TRAClient &client) override;
};

/// Reads all phone books of the router into one JSON file: {"Items": [phone book document, ...]},
/// each with "Dorvalis_Name" and "Dorvalis_Url" added.
class TGetPhoneListFritzBoxDataObj : public TCustomFritzBoxDataObj
{
    TELQUIST_JOB_CLASS(TGetPhoneListFritzBoxDataObj)
public:
    using TCustomFritzBoxDataObj::TCustomFritzBoxDataObj;

    QString OutputFile;
    void Assign(const TCustomDataObj &Source) override;

protected:
    void Requests(TRAClient &client) override;
};

/// Caches the router's device and service descriptions as JSON files in Params "SaveFolder".
class TSetupFritzBoxDataObj : public TCustomFritzBoxDataObj
{
    TELQUIST_JOB_CLASS(TSetupFritzBoxDataObj)
public:
    using TCustomFritzBoxDataObj::TCustomFritzBoxDataObj;

protected:
    void Requests(TRAClient &client) override;
};

/// Enters the router job classes in the job class registry.
void RegisterFritzBoxJobClasses();

} // namespace telquist
