#pragma once

#include "identification/caller_api.h"
#include "telephony/custom_device.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace telquist {

class TAPIAccess;
class TCallResolver;
class TVirtualDataSet;

/// Keeps the address tables and the call log fresh: on the program core's schedule (every ten
/// minutes, hh:00, hh:10, …), and when the window asks after the settings dialog closed. Once a day
/// it names the logged calls again; "Update.txt" in the data folder remembers when that last ran.
class TUpdateDataBase : public QObject
{
    Q_OBJECT
public:
    explicit TUpdateDataBase(TCallResolver &resolver);

    void UpdateNow();
    void Reidentify();

    QDateTime LastDay;
    std::atomic<int> Running{0};
    bool Force = false;

private:
    void UpdateJobDone(TCustomDataObj &job);

    TCallResolver &m_resolver;
};

/// The hub between the devices, the job runner and the window. Owns the devices; turns every
/// incoming call into an identification job (unless the caller is on the spam list) and reports
/// the job's progress as callerIdentified; passes every finished job past the devices; picks the
/// device that dials and passes the devices' signals on. Lives on the user-interface thread;
/// must outlive the jobs it started (the program core stops the runner first).
class TCallResolver : public QObject, public ICallResolver
{
    Q_OBJECT
public:
    using DeviceFactory = std::function<std::unique_ptr<TCustomDevice>()>;
    /// Starts the refresh of the router phone book table; the job's OnDone must be passed on.
    using AlertAdressBooks = std::function<void(TAPIAccess &runner, const QString &dataPath,
                                                const TJobDoneEvent &onDone)>;

    explicit TCallResolver(TAPIAccess &access, QObject *parent = nullptr);
    ~TCallResolver() override;

    // Devices --------------------------------------------------------------------------------
    /// Creates the device of `className` unless there is one, connects its signals, then loads
    /// its settings.
    TCustomDevice &AddDevice(const QString &className, const DeviceFactory &factory,
                             TCustomDevice::TSetupProc setupProc = {});
    bool HasUsableDevice() const;
    /// Whether a device is usable; if not, `text` describes every device, one per line.
    bool CheckSetup(QString &text) const;
    /// Raises Error "Device <name> not found".
    TCustomDevice &FindDevice(const QString &className) const;
    void RemoveDevice(const QString &className = {});
    void ForEachDevice(const std::function<void(TCustomDevice &)> &procedure) const;
    TCustomDevice *DialingDevice() const;
    /// Hands the request to the dialing device; false when there is none.
    bool DialOrHangUp(bool OnlyHangUp, const QString &Number = {});
    void ReloadDevices();
    bool QueryCallList(const QString &CallType);

    // Calls and jobs -------------------------------------------------------------------------
    /// An incoming call: CallTime 0 means now; an empty CallId lets the identification make one.
    void IncomingCall(const QString &OwnNumber, const QString &CallerNumber, double CallTime,
                      const QString &CallId);
    /// Routes a finished job (the runner's OnDone calls this): devices first, then the call log
    /// merge's signals and the router call-list import, then the end of a re-identification.
    void JobDone(TCustomDataObj &Job, const QString &Name);
    void ReloadCallList();
    void UpdateNow() { UpdateDataBase->UpdateNow(); }
    void ForceUpdate() { UpdateDataBase->Force = true; }

    /// Reads the special book, the spam list and the main settings of the data folder.
    void LoadSettings();

    // ICallResolver -----------------------------------------------------------------------------
    void RunJob(const TCustomDataObj &Prototype, const QString &Name) override;
    QString DataPath() const override { return m_dataPath; }
    void setDataPath(const QString &path);

    TAPIAccess &Access() const { return m_access; }

    QString Mandant;
    TSpecialSetup Special;
    QString SpamList;
    TInetCallerSetup InetSetup;
    TReadAdressBooksLookup ReadAdressBooks;
    /// Reads a name from a router phone book row, for the re-identification; may be empty.
    std::function<QString(TVirtualDataSet &)> ReadAdressBookName;
    AlertAdressBooks AlertAdressBooksHook;
    /// Imports the office suite's addresses of Mandant; may be empty.
    std::function<void(TAPIAccess &runner, const QString &dataPath, const QString &mandant,
                       const TJobDoneEvent &onDone)>
        ImportOfficeAddresses;
    /// Reads a name from an office suite address row, for the re-identification; may be empty.
    std::function<QString(TVirtualDataSet &)> ReadOfficeAddressName;

    std::unique_ptr<TUpdateDataBase> UpdateDataBase;

    /// How long a merge of the call log waits for the log's lock, and how long after a merge
    /// that found it held (another program merging) the merge is tried again.
    std::chrono::milliseconds MergeLockWait{10000};
    std::chrono::milliseconds MergeRetryDelay{5000};

Q_SIGNALS:
    /// A report of the identification of a call: its call record, and whether it is the last.
    void callerIdentified(const QJsonObject &record, bool final);
    /// The call log was merged; the table holds every logged call.
    void callLogMerged(telquist::TVirtualDataSet &table);
    /// Right after callLogMerged, with the same table: the call list for the phone's web page.
    void pushCallList(telquist::TVirtualDataSet &table);
    /// The router's call list asked for by QueryCallList came home: the selected types in one
    /// table sorted by date (empty when the router failed, see outcome), and the calls left out
    /// for a date that did not read.
    void routerCallsRead(std::shared_ptr<telquist::TVirtualDataSet> table,
                         const telquist::THttpError &outcome, const QStringList &skipped);
    /// The re-identification of the logged calls has ended.
    void updateFinished();
    // The devices' signals, passed on.
    void dialStarted();
    void dialFinished(const telquist::THttpError &outcome);
    void hangUpDone(const telquist::THttpError &outcome);
    void deviceError(const QString &text, const QString &details);
    void watchStateChanged(bool watching, const QString &reason, qint64 retryMs);

private:
    TAPIAccess &m_access;
    QString m_dataPath;
    std::vector<std::pair<QString, std::unique_ptr<TCustomDevice>>> m_devices;
    bool m_mergeRetryArmed = false;
};

} // namespace telquist
