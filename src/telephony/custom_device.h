#pragma once

#include "jobs/data_obj.h"

#include <QObject>
#include <QString>

#include <functional>

namespace telquist {

class TCustomDataObj;
class TCustomDevice;
class TVirtualDataSet;

/// What a device needs of the call resolver that owns it. All calls on the user-interface thread.
class ICallResolver
{
public:
    virtual ~ICallResolver() = default;
    /// Starts a job on the shared job runner under Name; raises Error for unregistered classes.
    virtual void RunJob(const TCustomDataObj &Prototype, const QString &Name) = 0;
    /// The data folder, with a trailing separator.
    virtual QString DataPath() const = 0;
};

/// Base of all devices: a source of incoming calls and a target of dial and hang-up commands.
/// Created by the resolver, which sets Resolver and connects the signals right away, then calls
/// LoadSettings. Lives on the user-interface thread; the settings-only classes may also be
/// created by jobs on workers.
class TCustomDevice : public QObject
{
    Q_OBJECT
public:
    enum Flag : quint8 { UsedForIncoming = 1, UsedForOutgoing = 2 };
    using TSetupProc = std::function<void(ICallResolver &resolver, TCustomDevice &device)>;

    explicit TCustomDevice(QObject *parent = nullptr)
        : QObject(parent)
    {}

    virtual bool IsConfigured() const = 0;
    virtual bool CanImportCallList() const { return false; }
    /// Reports the router's calls that the call log lacks (after a merge of the log).
    virtual void ImportCallList(TVirtualDataSet &CallTable) { Q_UNUSED(CallTable); }
    virtual bool QueryCallList(const QString &DataPath, const QString &CallType)
    {
        Q_UNUSED(DataPath);
        Q_UNUSED(CallType);
        return false;
    }
    /// Called for every job of the program that comes home.
    virtual void JobDone(TCustomDataObj &Job, const QString &Name) = 0;
    /// Hangs up (OnlyHangUp), or hangs up and then dials Number.
    virtual void DialOrHangUp(bool OnlyHangUp, const QString &Number) = 0;
    virtual void LoadSettings() { Loaded = true; }
    /// Stores the device's settings as they are, with the usage taken from Flags (the settings
    /// dialog's check boxes). Raises Error when it cannot.
    virtual void SaveUsage() = 0;
    virtual QString DisplayName() const = 0;
    virtual bool ShowsDialProgress() const = 0;

    ICallResolver *Resolver = nullptr;
    quint8 Flags = 0;
    TSetupProc SetupProc;
    bool Loaded = false;

Q_SIGNALS:
    /// A call comes in: CallTime 0 means now; an empty CallId lets the identification make one.
    void incomingCall(const QString &OwnNumber, const QString &CallerNumber, double CallTime,
                      const QString &CallId);
    /// The line is free and the number goes out (play the dial sound).
    void dialStarted();
    /// The dial request came home (enable the dial button again).
    void dialFinished(const telquist::THttpError &outcome);
    /// A hang-up the user asked for came home (play the hang-up sound).
    void hangUpDone(const telquist::THttpError &outcome);
    /// A failure the user must see: `text` says in German what happened and what to do
    /// ("Fehler:" … for the router's own refusals), `details` the technical account (empty when
    /// `text` is all there is). The window shows a box, the CLI prints it.
    void deviceError(const QString &text, const QString &details);
    /// The device's watch for incoming calls (the router's call monitor) was made (true) or lost
    /// (false, with the German `reason` and the wait in milliseconds before the next attempt).
    void watchStateChanged(bool watching, const QString &reason, qint64 retryMs);
};

} // namespace telquist
