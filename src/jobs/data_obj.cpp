/*
 * Implements the job base: completion events that go quiet once a bound receiver is destroyed,
 * result recording that judges success by accepted status codes and turns XML texts into JSON, and
 * loading and saving the HTTP account through a JSON settings file. LoadJobSettings reads the file
 * and calls the JobSettingsLoaded hook before it takes the account keys. SaveJobSettings puts the
 * account into Settings before it writes. Assign copies a prototype's whole state into a clone.
 */
#include "jobs/data_obj.h"

#include "base/error.h"
#include "net/xml_to_json.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <utility>

namespace telquist {

namespace {

// The JSON keys that store the HTTP account in Settings; loading and saving must use the same
// ones.
const QString kUserNameKey = QStringLiteral("HTTPUserName");
const QString kPassWordKey = QStringLiteral("HTTPPassWord");
const QString kUrlKey = QStringLiteral("HTTPUrl");

// A text as JSON when it is an XML document, else the text itself.
QString convertedText(const QString &text)
{
    const QString json = XmlToJson(text.toUtf8());
    // An empty conversion means the text was not XML, so the original text is kept.
    return json.isEmpty() ? text : json;
}

} // namespace

// m_bound records whether a receiver was given at all, so an unbound handler stays callable while
// a bound one stops once its QPointer turns null.
TJobDoneEvent::TJobDoneEvent(QObject *receiver, Handler handler)
    : m_receiver(receiver)
    , m_bound(receiver != nullptr)
    , m_handler(std::move(handler))
{}

TJobDoneEvent::operator bool() const
{
    // Example: bound to a destroyed receiver gives true && (false || false), which is false; an
    // empty handler is always false.
    return m_handler && (!m_bound || !m_receiver.isNull());
}

void TJobDoneEvent::operator()(TCustomDataObj &job, const QString &name) const
{
    if (*this)
        m_handler(job, name);
}

TCustomDataObj::TCustomDataObj(const QString &settingsFile)
    : SettingsFile(settingsFile)
{}

TCustomDataObj::~TCustomDataObj() = default;

void TCustomDataObj::SetResult(int Code, const QList<qint32> &Accepted, const QString &Text,
                               const QString &FallbackText, bool Force)
{
    // Everything is cleared first, so an OK result without Force keeps no text from an earlier
    // one.
    ResetResult();
    const QString text = Text.isEmpty() ? FallbackText : Text;
    Outcome.ResultCode = Code;
    Outcome.ErrorClass.clear();
    // Example: Code 204, Accepted empty, AcceptedCodes {200} gives not OK; Accepted {200, 204}
    // gives OK.
    Outcome.OK = Accepted.isEmpty() ? AcceptedCodes.contains(Code) : Accepted.contains(Code);
    if (Force || !Outcome.OK) {
        Outcome.ResultText = text;
        Outcome.ResultJSON = convertedText(text);
    }
}

void TCustomDataObj::SetException(const QString &message)
{
    // 501 marks an error that escaped Execute, not a status a server sent.
    Outcome.ResultCode = 501;
    Outcome.ResultText = message;
    Outcome.ResultJSON = convertedText(message);
    Outcome.ErrorClass = QString::fromUtf16(kGeneralErrorClass);
    Outcome.OK = false;
}

void TCustomDataObj::LoadJobSettings()
{
    // A missing file leaves Settings as they were; an existing file that cannot be opened, or
    // holds no JSON object, leaves them empty.
    if (!SettingsFile.isEmpty() && QFile::exists(SettingsFile)) {
        QFile file(SettingsFile);
        Settings = {};
        if (file.open(QIODevice::ReadOnly))
            Settings = QJsonDocument::fromJson(file.readAll()).object();
    }
    // Runs even without a file, before the account keys are read.
    JobSettingsLoaded();
    // Only keys the settings hold: a job without a settings file keeps what its starter set.
    if (Settings.contains(kUserNameKey))
        HTTPUserName = Settings.value(kUserNameKey).toString();
    if (Settings.contains(kPassWordKey))
        HTTPPassWord = Settings.value(kPassWordKey).toString();
    if (Settings.contains(kUrlKey))
        HTTPUrl = Settings.value(kUrlKey).toString();
}

void TCustomDataObj::SaveJobSettings()
{
    // The account is stored even when there is no file to write.
    Settings.insert(kUserNameKey, HTTPUserName);
    Settings.insert(kPassWordKey, HTTPPassWord);
    Settings.insert(kUrlKey, HTTPUrl);
    if (SettingsFile.isEmpty())
        return;
    // QSaveFile replaces the target only on commit, so a failed save leaves the old file intact.
    QSaveFile file(SettingsFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(Settings).toJson()) < 0 ||
        !file.commit()) {
        throw Error(QStringLiteral("Die Einstellungen können nicht in %1 gespeichert werden: %2")
                        .arg(SettingsFile, file.errorString()));
    }
}

void TCustomDataObj::Assign(const TCustomDataObj &Source)
{
    if (&Source == this)
        return;
    // Copies share their data until one side writes (copy on write, thread-safe reference
    // counts): the clone is as independent of the prototype as a deep copy, at no cost.
    Params = Source.Params;
    Settings = Source.Settings;
    SettingsFile = Source.SettingsFile;
    HTTPUserName = Source.HTTPUserName;
    HTTPPassWord = Source.HTTPPassWord;
    HTTPUrl = Source.HTTPUrl;
    Outcome = Source.Outcome;
    AcceptedCodes = Source.AcceptedCodes;
    Body = Source.Body;
    // The clone reports to the same receiver and handler as its prototype.
    OnDone = Source.OnDone;
}

void TCustomDataObj::Execute(TRAClient * /*Client*/) {}

} // namespace telquist
