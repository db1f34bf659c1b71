/*
 * Sends TR-064 SOAP requests to the router and turns its XML answers into JSON, as a set of job
 * classes that share one base. Each job's Execute resets its result, loads its settings, requires
 * an HTTP client and then runs its own Requests. Perform and Download fill the reused client's
 * request, send it through sendPinned (which learns the router's certificate key on first use),
 * record the outcome with SetResult and return ConvertResponse's JSON, which also leaves the JSON
 * text in Body. The jobs read the security port, the call list and the phone books, dial, hang up,
 * and save the router's service descriptions; RegisterFritzBoxJobClasses enters them in the job
 * registry.
 */
#include "telephony/fritzbox_data_obj.h"

#include "base/comma_text.h"
#include "base/error.h"
#include "base/file_names.h"
#include "base/win1252.h"
#include "jobs/job_registry.h"
#include "net/json_path.h"
#include "net/ra_client.h"
#include "net/xml_to_json.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

namespace telquist {

namespace {

// The SOAP envelope and encoding namespaces, written by Envelope as the xmlns:s and
// s:encodingStyle attributes.
const QString kEnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kEncodingNs = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
// Service types go into the u: namespace of the action element and into the SOAPACTION header as
// "type#action"; the control paths are appended to BaseUrl.
const QString kOnTel = QStringLiteral("urn:dslforum-org:service:X_AVM-DE_OnTel:1");
const QString kVoip = QStringLiteral("urn:dslforum-org:service:X_VoIP:1");
const QString kDeviceInfo = QStringLiteral("urn:dslforum-org:service:DeviceInfo:1");
const QString kContactPath = QStringLiteral("/upnp/control/x_contact");
const QString kVoipPath = QStringLiteral("/upnp/control/x_voip");
// Sent as the content type of every SOAP POST and of the description and phone book downloads.
const QString kXmlContentType = QStringLiteral("text/xml;charset=\"utf-8\"");

// toHtmlEscaped replaces &, <, > and the double quote with entities, so an argument value stays
// text inside its element.
QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// The two dial actions differ from all others: UTF-8 body instead of Windows-1252, an extra
// "contenttype" header, and the encoding attribute written before the namespace.
bool isDialAction(const QString &action)
{
    return action == u"X_AVM-DE_DialNumber" || action == u"X_AVM-DE_DialHangup";
}

// Saves bytes, retried up to 100 times 100 ms apart; a file that cannot be written is skipped.
void saveWithRetries(const QString &path, const QByteArray &bytes)
{
    // At most 99 pauses, so a file that stays locked holds the job for about 9.9 s before it is
    // skipped; QSaveFile replaces the target only on a successful commit, so a failed attempt
    // leaves any earlier file as it was.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0)
            QThread::msleep(100);
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
            return;
    }
}

} // namespace

// Accepts one to five ASCII digits with a value from 1 to 65535: "443" gives 443, "08080" gives
// 8080, while "0", "65536", "+80", " 80" and "" give nothing.
std::optional<int> PortNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    // Five digits at most keep value below 100000, so the sum cannot overflow an int.
    int value = 0;
    for (const QChar c : text) {
        // Only ASCII digits: QChar::isDigit would also take other scripts' digits.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    // Zero is no usable port, and anything above 65535 does not fit a TCP port.
    if (value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// TCustomFritzBoxDataObj -----------------------------------------------------------------------

TCustomFritzBoxDataObj::TCustomFritzBoxDataObj(const QString &settingsFile)
    : TCustomDataObj(settingsFile)
{}

void TCustomFritzBoxDataObj::setUrl(const QString &host)
{
    m_url = host;
    if (!m_url.isEmpty() && !m_url.endsWith(u':'))
        m_url += u':';
}

// The connection settings are copied only from another router job; any other source leaves them as
// they were after the base class has copied its own part.
void TCustomFritzBoxDataObj::Assign(const TCustomDataObj &Source)
{
    TCustomDataObj::Assign(Source);
    if (const auto *source = dynamic_cast<const TCustomFritzBoxDataObj *>(&Source)) {
        m_url = source->m_url;
        Port = source->Port;
        Password = source->Password;
        UserName = source->UserName;
        Limits = source->Limits;
        CertificatePin = source->CertificatePin;
    }
}

// Requests runs only after the result is reset and the job's settings are loaded; a missing client
// raises Error instead of sending anything.
void TCustomFritzBoxDataObj::Execute(TRAClient *Client)
{
    ResetResult();
    LoadJobSettings();
    if (!Client)
        throw Error(QStringLiteral("Für %1 fehlt der HTTP-Client.").arg(ClassName()));
    Requests(*Client);
}

// HTTPS is used only when the caller allows it and Params holds a valid SecurityPort; otherwise
// plain HTTP on Port. m_url already ends with the colon, so no separator is added.
QString TCustomFritzBoxDataObj::BaseUrl(bool allowSecure) const
{
    // Checked again here: a value from anywhere else must not lead to another host either.
    const std::optional<int> securityPort = PortNumber(Params.value(u"SecurityPort").toString());
    if (allowSecure && securityPort)
        return QStringLiteral("https://") + m_url + QString::number(*securityPort);
    return QStringLiteral("http://") + m_url + Port;
}

// Builds the request body as separate lines joined with CR LF. GetSecurityPort puts the namespace
// on the envelope line and the encoding style on the next, the dial actions the other way round,
// and every other action both on one line.
QString TCustomFritzBoxDataObj::Envelope(const SoapAction &a)
{
    QStringList lines;
    lines << QStringLiteral("<?xml version=\"1.0\"?>");
    const QString ns = QStringLiteral("xmlns:s=\"") + kEnvelopeNs + u'"';
    const QString encoding = QStringLiteral("s:encodingStyle=\"") + kEncodingNs + u'"';
    if (a.action == u"GetSecurityPort") {
        lines << QStringLiteral("<s:Envelope ") + ns << encoding + u'>';
    } else if (isDialAction(a.action)) {
        lines << QStringLiteral("<s:Envelope ") + encoding << ns + u'>';
    } else {
        lines << QStringLiteral("<s:Envelope ") + encoding + u' ' + ns + u'>';
    }
    lines << QStringLiteral("<s:Body>");
    const QString open =
        QStringLiteral("<u:") + a.action + QStringLiteral(" xmlns:u=\"") + a.serviceType + u'"';
    const QString close = QStringLiteral("</u:") + a.action + u'>';
    // With an argument the action holds one element carrying the escaped value; GetCallList and
    // GetPhonebookList are written self-closing; other actions without arguments get an empty open
    // and close pair.
    if (!a.argumentName.isEmpty()) {
        lines << open + u'>';
        // The value is escaped: a pasted "<" or "&" must not break or inject into the request.
        lines << u'<' + a.argumentName + u'>' + xmlEscaped(a.argumentValue) + QStringLiteral("</") +
                     a.argumentName + u'>';
        lines << close;
    } else if (a.action == u"GetCallList" || a.action == u"GetPhonebookList") {
        lines << open + QStringLiteral(" />");
    } else {
        lines << open + u'>' << close;
    }
    lines << QStringLiteral("</s:Body>") << QStringLiteral("</s:Envelope>");
    return lines.join(QStringLiteral("\r\n"));
}

// When XmlToJson gives nothing, the raw response is tried as JSON; when that is no JSON object
// either, the whole response is wrapped as {"html": text}. Callers test for the "html" key to spot
// an answer that was no XML, such as an error page. Body always ends up holding the JSON text of
// the returned object.
QJsonObject TCustomFritzBoxDataObj::ConvertResponse(const QByteArray &response)
{
    Body.clear();
    QString text = XmlToJson(response);
    if (text.isEmpty())
        text = QString::fromUtf8(response);
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        document =
            QJsonDocument(QJsonObject{{QStringLiteral("html"), QString::fromUtf8(response)}});
        text = QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    }
    Body = text.toUtf8();
    return document.object();
}

// The configured pin is set before sending; a key learnt from the router goes into Params only
// when no pin is configured and Params does not already hold one.
void TCustomFritzBoxDataObj::sendPinned(TRAClient &client, const QString &method,
                                        const QByteArray &body)
{
    client.setPinnedKey(CertificatePin);
    client.Send(method, body);
    // First use: the key the router showed is learnt, to be required from now on.
    if (CertificatePin.isEmpty() && !client.PeerKey().isEmpty() &&
        !Params.contains(u"CertificatePin"))
        Params.insert(QStringLiteral("CertificatePin"), client.PeerKey());
}

// The client is reused for every request of a job, so request fields and headers are cleared
// first. Actions with credentials get the account and go to the secure port when one is known
// (BaseUrl(true)); others go to the plain port without the account. The outcome is recorded from
// the client before the response is converted.
QJsonObject TCustomFritzBoxDataObj::Perform(TRAClient &client, const SoapAction &action)
{
    TMessageData &request = client.request();
    request.clear();
    client.headers().clear();
    if (action.credentials) {
        client.setVerifyCert(false);
        client.setUserName(UserName);
        client.setPassword(Password);
        client.setSpecialFlags(0);
    }
    request.setText(msgkey::Url, BaseUrl(action.credentials) + action.controlPath);
    request.setText(msgkey::Accept, QStringLiteral("*/*"));
    request.setText(msgkey::ContentType, kXmlContentType);
    if (isDialAction(action.action))
        client.AddHeader(QStringLiteral("contenttype"),
                         QStringLiteral("text/xml; charset=\"utf-8\""));
    client.AddHeader(QStringLiteral("SOAPACTION"), action.serviceType + u'#' + action.action);
    client.setLimits(Limits);
    const QString envelope = Envelope(action);
    // Dial actions send UTF-8; every other envelope goes out as Windows-1252.
    const QByteArray body =
        isDialAction(action.action) ? envelope.toUtf8() : toWindows1252(envelope);
    client.setConnectionType(THttpConnectionType::hctWinHttp);
    sendPinned(client, QStringLiteral("post"), body);
    SetResult(client.Status(), {}, QString::fromUtf8(client.ResponseData()), client.ErrorMessage(),
              false);
    return ConvertResponse(client.ResponseData());
}

// The account is sent only when RouterAddress accepts the URL as the configured router's; any
// other URL is fetched unchanged and without it.
QJsonObject TCustomFritzBoxDataObj::Download(TRAClient &client, const QString &url,
                                             bool credentials, const QString &contentType)
{
    TMessageData &request = client.request();
    request.clear();
    client.headers().clear();
    client.setVerifyCert(false);
    const std::optional<QString> routerUrl = credentials ? RouterAddress(url) : std::nullopt;
    if (routerUrl) {
        client.setUserName(UserName);
        client.setPassword(Password);
        client.setSpecialFlags(0);
    }
    // With the account, curl gets the address exactly as it was checked.
    request.setText(msgkey::Url, routerUrl.value_or(url));
    request.setText(msgkey::Accept, QStringLiteral("*/*"));
    if (!contentType.isEmpty())
        request.setText(msgkey::ContentType, contentType);
    client.setLimits(Limits);
    client.setConnectionType(THttpConnectionType::hctWinHttp);
    sendPinned(client, QStringLiteral("get"));
    SetResult(client.Status(), {}, QString::fromUtf8(client.ResponseData()), client.ErrorMessage(),
              false);
    return ConvertResponse(client.ResponseData());
}

std::optional<QString> TCustomFritzBoxDataObj::RouterAddress(const QString &url) const
{
    const QUrl target(url, QUrl::StrictMode);
    const QUrl router(QStringLiteral("http://") + m_url.chopped(m_url.endsWith(u':') ? 1 : 0) +
                      u'/');
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != u"http" && scheme != u"https") ||
        !target.userInfo().isEmpty() || target.host().isEmpty() || target.host() != router.host())
        return std::nullopt;
    return target.toString(QUrl::FullyEncoded);
}

// The URL is stored in Params even when the request failed; the caller gets it only on success, an
// empty text otherwise.
QString TCustomFritzBoxDataObj::RequestCallListUrl(TRAClient &client)
{
    const QJsonObject response =
        Perform(client, {kContactPath, kOnTel, QStringLiteral("GetCallList"), true, {}, {}});
    const QString url = JsonPathText(response, u"s:Body u:GetCallListResponse NewCallListURL");
    Params.insert(QStringLiteral("CallListURL"), url);
    return Outcome.OK ? url : QString();
}

// The jobs -------------------------------------------------------------------------------------

void TGetSecurityPortFritzBoxDataObj::Requests(TRAClient &client)
{
    // Sent without credentials, so it goes to the plain port: the secure port is what is being
    // asked for.
    const QJsonObject response = Perform(client, {QStringLiteral("/upnp/control/deviceinfo"),
                                                  kDeviceInfo,
                                                  QStringLiteral("GetSecurityPort"),
                                                  false,
                                                  {},
                                                  {}});
    const QString announced =
        JsonPathText(response, u"s:Body u:GetSecurityPortResponse NewSecurityPort");
    // The announced port passes the same check as in BaseUrl; a non-number or an out-of-range
    // value is stored as empty.
    const std::optional<int> port = PortNumber(announced);
    // An invalid port counts as none: the requests go to the plain port of the configured host.
    Params.insert(QStringLiteral("SecurityPort"), port ? QString::number(*port) : QString());
    // Only a successful answer carrying a non-empty, invalid port becomes a failure; no
    // announcement or a failed request keeps the outcome as it is.
    if (port || announced.isEmpty() || !Outcome.OK)
        return;
    Outcome.OK = false;
    Outcome.ResultText = Outcome.ResultJSON =
        QStringLiteral("Die Fritz!Box hat einen ungültigen Sicherheitsport gesendet (keine Zahl "
                       "von 1 bis 65535); TR-064 läuft ohne TLS über Port %1.")
            .arg(Port);
}

// m_calls exists from construction on, so Calls() can be read even when Requests never ran.
TGetCallListFritzBoxDataObj::TGetCallListFritzBoxDataObj(const QString &settingsFile)
    : TCustomFritzBoxDataObj(settingsFile)
    , m_calls(std::make_unique<TVirtualDataSet>())
{}

// One CR LF terminated line per field, each a quoted comma text of name and two numbers, read by
// OpenStructureText; the names must match those the Requests loop fills.
const QString &TGetCallListFritzBoxDataObj::CallsStructure()
{
    static const QString text = QStringLiteral(
        "\"ID\",\"14\",\"0\"\r\n\"MSGUID\",\"1\",\"50\"\r\n\"Name\",\"16\",\"1\"\r\n"
        "\"Device\",\"16\",\"1\"\r\n\"Duration\",\"16\",\"1\"\r\n\"CalledNumber\",\"16\",\"1\"\r\n"
        "\"Caller\",\"16\",\"1\"\r\n\"Called\",\"16\",\"1\"\r\n\"Type\",\"16\",\"1\"\r\n"
        "\"Port\",\"16\",\"1\"\r\n\"Date\",\"11\",\"0\"\r\n\"Numbertype\",\"16\",\"1\"\r\n");
    return text;
}

void TGetCallListFritzBoxDataObj::Requests(TRAClient &client)
{
    // The table is set up before any request, so it has its fields, with no records, when a
    // request fails.
    m_calls->OpenStructureText(CallsStructure());
    const QString url = RequestCallListUrl(client);
    if (url.isEmpty())
        return;

    // The list URL comes from the router's own answer and is fetched without the account.
    m_callList = Download(client, url, false);
    if (!Outcome.OK)
        return;
    // IDs number the records from 1 in the order of the router's list; MSGUID holds the router's
    // own "Id" text.
    int id = 1;
    static const QStringList kTextFields = {
        QStringLiteral("Name"),         QStringLiteral("Device"), QStringLiteral("Duration"),
        QStringLiteral("CalledNumber"), QStringLiteral("Caller"), QStringLiteral("Called"),
        QStringLiteral("Type"),         QStringLiteral("Port"),   QStringLiteral("Date"),
        QStringLiteral("Numbertype")};
    for (const QJsonValue &value : jsonElements(m_callList.value(u"Call"))) {
        const QJsonObject call = value.toObject();
        m_calls->Append();
        m_calls->FieldByName(u"ID").setAsInteger(id++);
        m_calls->FieldByName(u"MSGUID").setAsString(call.value(u"Id").toString());
        // Each listed field copies the call's same-named value as text; a missing value is stored
        // as an empty string.
        for (const QString &name : kTextFields)
            m_calls->FieldByName(name).setAsString(call.value(name).toString());
        m_calls->Post();
    }
    // m_callList is parsed again from Body, the JSON text ConvertResponse left, and m_lines holds
    // the raw response split at CR LF, CR or LF.
    m_callList = QJsonDocument::fromJson(Body).object();
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    m_lines = QString::fromUtf8(client.ResponseData()).split(lineBreak);
}

void TDialNumberFritzBoxDataObj::Requests(TRAClient &client)
{
    // The number from Params "Number" is passed as the argument value, which Envelope escapes.
    Perform(client,
            {kVoipPath, kVoip, QStringLiteral("X_AVM-DE_DialNumber"), true,
             QStringLiteral("NewX_AVM-DE_PhoneNumber"), Params.value(u"Number").toString()});
}

void THangUpFritzBoxDataObj::Requests(TRAClient &client)
{
    Perform(client, {kVoipPath, kVoip, QStringLiteral("X_AVM-DE_DialHangup"), true, {}, {}});
}

// OutputFile is copied only from another phone list job.
void TGetPhoneListFritzBoxDataObj::Assign(const TCustomDataObj &Source)
{
    TCustomFritzBoxDataObj::Assign(Source);
    if (const auto *source = dynamic_cast<const TGetPhoneListFritzBoxDataObj *>(&Source))
        OutputFile = source->OutputFile;
}

// Lists the phone book IDs, asks for each book's name and URL, then downloads each book with the
// account. A book without URL, with a failed download or with a non-XML answer is left out; the
// rest are written together to OutputFile.
void TGetPhoneListFritzBoxDataObj::Requests(TRAClient &client)
{
    struct TPhoneBookItem
    {
        QString name;
        QString url;
        QString id;
    };
    QJsonArray items;
    const QJsonObject list =
        Perform(client, {kContactPath, kOnTel, QStringLiteral("GetPhonebookList"), true, {}, {}});
    const bool listed = Outcome.OK;
    QList<TPhoneBookItem> books;
    if (listed) {
        // IDs as a comma text: blanks also separate, quotes group.
        const QString ids =
            JsonPathText(list, u"s:Body u:GetPhonebookListResponse NewPhonebookList");
        for (const QString &id : splitCommaText(ids))
            books.append({{}, {}, id});
    }
    // The first failing phone book decides the outcome (with the router's own fault text);
    // the others still land in the file.
    std::optional<THttpError> firstFailure;
    // A failed listing leaves books empty, so both loops are skipped and the listing's failure
    // stays the outcome; no file is written.
    if (!listed)
        firstFailure = Outcome;
    for (TPhoneBookItem &book : books) {
        const QJsonObject response =
            Perform(client, {kContactPath, kOnTel, QStringLiteral("GetPhonebook"), true,
                             QStringLiteral("NewPhonebookID"), book.id});
        if (!Outcome.OK && !firstFailure)
            firstFailure = Outcome;
        book.name = JsonPathText(response, u"s:Body u:GetPhonebookResponse NewPhonebookName");
        book.url = JsonPathText(response, u"s:Body u:GetPhonebookResponse NewPhonebookURL");
    }
    for (const TPhoneBookItem &book : std::as_const(books)) {
        const QJsonObject document =
            book.url.isEmpty() ? QJsonObject() : Download(client, book.url, true, kXmlContentType);
        if (book.url.isEmpty() || !Outcome.OK || document.contains(u"html")) {
            if (!firstFailure) {
                firstFailure = Outcome;
                // An answer with status OK but no XML, or a missing URL, has no failure text of
                // its own, so one naming the book (its name, else its ID) is set.
                if (firstFailure->OK || book.url.isEmpty()) {
                    firstFailure->OK = false;
                    firstFailure->ResultText = firstFailure->ResultJSON =
                        QStringLiteral("Das Telefonbuch %1 konnte nicht gelesen werden.")
                            .arg(book.name.isEmpty() ? book.id : book.name);
                }
            }
            continue;
        }
        QJsonObject item = document;
        // Each saved book carries its name and URL under these keys beside the router's own
        // content.
        item.insert(QStringLiteral("Dorvalis_Name"), book.name);
        item.insert(QStringLiteral("Dorvalis_Url"), book.url);
        items.append(item);
    }
    if (!listed)
        return;
    // The file holds one object with an "Items" array; a write or commit failure raises Error, and
    // the old file stays in place because QSaveFile commits only complete writes.
    const QJsonObject result{{QStringLiteral("Items"), items}};
    QDir().mkpath(QFileInfo(OutputFile).absolutePath());
    QSaveFile file(OutputFile);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(result).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        throw Error(QStringLiteral("Die Telefonbücher können nicht in %1 gespeichert werden: %2")
                        .arg(OutputFile, file.errorString()));
    }
    // The first failure recorded decides the outcome even though the other books were saved; with
    // none, the job reports 200.
    if (firstFailure)
        Outcome = *firstFailure;
    else
        SetResult(200, {}, {}, {}, false);
}

void TSetupFritzBoxDataObj::Requests(TRAClient &client)
{
    const QString folder = Params.value(u"SaveFolder").toString();
    // An empty SaveFolder means the current folder; any other folder gets a trailing slash so
    // names can be appended.
    const QString prefix = folder.endsWith(u'/') || folder.isEmpty() ? folder : folder + u'/';
    if (!prefix.isEmpty())
        QDir().mkpath(prefix);
    // The device description is fetched from the plain port without the account; without it there
    // is no service list, so the job ends with that outcome.
    const QJsonObject description =
        Download(client, BaseUrl(false) + QStringLiteral("/tr64desc.xml"), false, kXmlContentType);
    if (!Outcome.OK || description.contains(u"html"))
        return;
    saveWithRetries(prefix + QStringLiteral("tr64desc.xml.json"), Body);
    const QJsonValue services = JsonPathValue(description, u"device serviceList service");
    // Routers list services whose description they do not serve (404 on some firmware): such a
    // service has no file, and the job still succeeds. Any other failure is the job's outcome,
    // whichever service it hit, and the other descriptions are still saved.
    std::optional<THttpError> firstFailure;
    // Each description is saved as JSON under a file name made from its path; an answer with OK
    // status but no XML is skipped without counting as a failure.
    for (const QJsonValue &service : jsonElements(services)) {
        const QString scpd = service.toObject().value(u"SCPDURL").toString();
        // Only a path of the router's own: "@host…" or ":port@host…" after the router's
        // address would name another host.
        if (!scpd.startsWith(u'/'))
            continue;
        const QJsonObject document =
            Download(client, BaseUrl(false) + scpd, false, kXmlContentType);
        if (!Outcome.OK || document.contains(u"html")) {
            // A 404 is left out of the outcome; the first other failure becomes it after the loop,
            // and without one the job reports 200.
            if (!Outcome.OK && Outcome.ResultCode != 404 && !firstFailure)
                firstFailure = Outcome;
            continue;
        }
        saveWithRetries(prefix + safeFileName(scpd) + QStringLiteral(".json"), Body);
    }
    if (firstFailure)
        Outcome = *firstFailure;
    else
        SetResult(200, {}, {}, {}, false);
}

void RegisterFritzBoxJobClasses()
{
    // A function-local static is initialised once, even with concurrent callers, so each class is
    // registered a single time however often this runs.
    static const bool registered = [] {
        RegisterJobClass<TGetSecurityPortFritzBoxDataObj>();
        RegisterJobClass<TGetCallListFritzBoxDataObj>();
        RegisterJobClass<TDialNumberFritzBoxDataObj>();
        RegisterJobClass<THangUpFritzBoxDataObj>();
        RegisterJobClass<TSetupFritzBoxDataObj>();
        RegisterJobClass<TGetPhoneListFritzBoxDataObj>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace telquist
