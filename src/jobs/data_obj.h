#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace telquist {

class TRAClient;
class TCustomDataObj;

/// Declares the run-time class name of a job class; every registered job class carries it.
#define TELQUIST_JOB_CLASS(Name)                                                                   \
public:                                                                                            \
    static QString staticClassName()                                                               \
    {                                                                                              \
        return QStringLiteral(#Name);                                                              \
    }                                                                                              \
    QString ClassName() const override                                                             \
    {                                                                                              \
        return staticClassName();                                                                  \
    }                                                                                              \
                                                                                                   \
private:

/// The outcome of a job.
struct THttpError
{
    qint32 ResultCode = 0;
    QString ResultText;
    QString ResultJSON;
    bool OK = false;
    /// Class of the error that ended the job; empty when none. An error that escaped Execute
    /// is always recorded as the general error class kGeneralErrorClass.
    QString ErrorClass;

    void ResetResult() { *this = THttpError(); }
};

inline constexpr char16_t kGeneralErrorClass[] = u"Exception";

/// A job's completion event: (job, name), called on the user-interface thread. Bound to a
/// receiver it is silently dropped once the receiver has been destroyed.
class TJobDoneEvent
{
public:
    using Handler = std::function<void(TCustomDataObj &job, const QString &name)>;

    TJobDoneEvent() = default;
    TJobDoneEvent(QObject *receiver, Handler handler);

    explicit operator bool() const;
    void operator()(TCustomDataObj &job, const QString &name) const;

private:
    QPointer<QObject> m_receiver;
    bool m_bound = false;
    Handler m_handler;
};

/// Base of every job: an object that carries its own inputs (Params, Settings, Body) and outputs
/// (Outcome, Params, Body), runs once (Execute, usually on a worker thread of a TAPIAccess) and is
/// then handed back whole. A job is touched by one thread at a time. Derived classes override
/// Assign so that a clone made by the runner carries everything the prototype was given, and
/// declare their class name with TELQUIST_JOB_CLASS.
class TCustomDataObj
{
public:
    explicit TCustomDataObj(const QString &settingsFile = {});
    virtual ~TCustomDataObj();
    TCustomDataObj(const TCustomDataObj &) = delete;
    TCustomDataObj &operator=(const TCustomDataObj &) = delete;

    static QString staticClassName() { return QStringLiteral("TCustomDataObj"); }
    virtual QString ClassName() const { return staticClassName(); }

    /// Records a result: OK when Code is in AcceptedCodes (the argument when not empty, else the
    /// job's own). On failure, or always with Force, ResultText is Text (FallbackText when Text
    /// is empty) and ResultJSON its conversion from XML (the text itself when it is not XML).
    virtual void SetResult(int Code, const QList<qint32> &Accepted, const QString &Text,
                           const QString &FallbackText, bool Force);
    /// Reads Settings from SettingsFile when that file exists (an unreadable file gives an empty
    /// object), calls JobSettingsLoaded, then takes the HTTP account keys present in Settings.
    virtual void LoadJobSettings();
    virtual void JobSettingsLoaded() {}
    /// Writes the HTTP account into Settings and saves Settings to SettingsFile; raises Error
    /// when the file cannot be written.
    virtual void SaveJobSettings();
    /// Copies everything a clone needs from Source: Params and Settings (deep), SettingsFile,
    /// the HTTP account, Outcome, AcceptedCodes, Body and OnDone.
    virtual void Assign(const TCustomDataObj &Source);
    /// The job's work. Client is the request client for HTTP; it may be null when the job is
    /// executed directly and makes no request. Errors may be raised; the runner records them.
    virtual void Execute(TRAClient *Client);
    /// Runs after Execute, also when Execute raised.
    virtual void AfterExecute() {}

    void ResetResult() { Outcome.ResetResult(); }
    /// Records an error that escaped Execute: code 501, the message as text and JSON, not OK.
    void SetException(const QString &message);

    QString SettingsFile;
    QString HTTPUserName;
    QString HTTPPassWord;
    QString HTTPUrl;
    QJsonObject Settings;
    QJsonObject Params;
    QList<qint32> AcceptedCodes{200};
    QByteArray Body;
    THttpError Outcome;
    TJobDoneEvent OnDone;
};

} // namespace telquist
