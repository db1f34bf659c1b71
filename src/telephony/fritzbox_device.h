#pragma once

#include "net/request_limits.h"
#include "telephony/call_monitor.h"
#include "telephony/custom_device.h"

#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>

namespace telquist {

class TCustomFritzBoxDataObj;
class TGetCallListFritzBoxDataObjEx;

/// The router settings of a FRITZ!Box device ("tapi.fritzbox.txt").
struct TFritzBoxSetup
{
    QString UserName;
    /// Plain text in memory; enciphered in the file.
    QString Password;
    /// Host name or address, without scheme and port.
    QString Url;
    /// TR-064 port.
    QString Port;
    /// Call monitor port.
    qint32 TCPIPPort = 1012;
    /// Own numbers to signal, as typed.
    QString MSN;
    /// The key the router's TLS port showed at first contact ("sha256//…"); required from then
    /// on. Empty until the first contact over TLS.
    QString CertificatePin;
    /// UserName, Password, Url and Port are all set.
    bool Configured = false;
    /// The limits of the requests to the router; not stored (the command line's --timeout).
    TRequestLimits Limits = TRequestLimits::Router();
};

/// The settings side of the FRITZ!Box device: loads, saves and describes the settings. May be
/// created anywhere, also inside a job on a worker thread.
///
/// File "tapi.fritzbox.txt" in the data folder, rewritten in this order:
///     UserName, Url, Port (trimmed), Password (field cipher, decimal triplets), TCPIPPort,
///     MSN (as typed), call_in and call_Out (usage flags "1"/"0"), CertificatePin (when known).
class TSetupFritzBoxDevice : public TCustomDevice
{
    Q_OBJECT
public:
    explicit TSetupFritzBoxDevice(QObject *parent = nullptr);

    /// The settings file; DataFolder() + "tapi.fritzbox.txt" unless set.
    QString SettingsPath() const;
    void setSettingsPath(const QString &path) { m_settingsPath = path; }

    const TFritzBoxSetup &Setup() const { return m_setup; }
    /// Sets the record (as the settings dialog or the command line does) and re-derives MSNList
    /// and Configured.
    void setSetup(const TFritzBoxSetup &setup);
    const QStringList &MSNList() const { return m_msnList; }
    /// From now on LoadSettings takes `setup` and the usage `flags` instead of reading the
    /// settings file (the command line's --host, --user, … options).
    void setFixedSetup(const TFritzBoxSetup &setup, quint8 flags);
    bool HasFixedSetup() const { return m_fixedSetup.has_value(); }

    bool IsConfigured() const override { return m_setup.Configured; }
    void JobDone(TCustomDataObj &, const QString &) override {}
    void DialOrHangUp(bool, const QString &) override {}
    /// Reads the settings file (a missing file gives the defaults: not configured, both flags).
    void LoadSettings() override;
    /// Writes Setup with the usage flags taken from Flags. Raises Error when it cannot.
    void SaveSettings(const TFritzBoxSetup &setup);
    void SaveUsage() override { SaveSettings(m_setup); }
    virtual bool TestSettings(const TFritzBoxSetup &setup, QString &Message);
    QString DisplayName() const override { return QStringLiteral("Fritz!Box alle Modelle"); }
    bool ShowsDialProgress() const override { return true; }

    /// Fills a router job with the settings' account and address.
    void ApplyRouterSettings(TCustomFritzBoxDataObj &job) const;

protected:
    TFritzBoxSetup m_setup;

private:
    QStringList m_msnList;
    QString m_settingsPath;
    std::optional<std::pair<TFritzBoxSetup, quint8>> m_fixedSetup;
};

/// What the router's refusal of a login means, in words for the user: for 401 (account
/// refused) and 503 (logins locked for a while after too many wrong ones); empty for any other
/// status. The router's own page for them is English.
QString RouterRefusalText(int status);

/// What to tell the user about a router request that failed with `resultCode` (the request
/// layer's status) at `host`: in German, what happened and what to do; empty when the router's
/// own answer ("Fehler:" with its text) says it best.
QString RouterFailureAdvice(const QString &host, int resultCode);

/// The live FRITZ!Box device: watches the router's call monitor and dials, hangs up and reads the
/// router's lists through TR-064 jobs on the resolver's runner.
///
/// The device has its monitor reconnect by itself after a loss or a refusal (kMonitorFirstRetry,
/// doubling up to kMonitorLongestRetry), so a router reboot does not end the call announcements;
/// watchStateChanged tells when the monitor is lost and when it is back.
class TFritzBoxDevice : public TSetupFritzBoxDevice
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kMonitorFirstRetry{1000};
    static constexpr std::chrono::milliseconds kMonitorLongestRetry{30000};

    explicit TFritzBoxDevice(QObject *parent = nullptr);
    ~TFritzBoxDevice() override;

    TCallMonitor &Monitor() { return m_monitor; }
    const QString &SecurityPort() const { return m_securityPort; }

    bool CanImportCallList() const override { return true; }
    /// Starts the import of the router's incoming calls that CallTable lacks (nothing when its
    /// newest call has no caller or no date).
    void ImportCallList(TVirtualDataSet &CallTable) override;
    /// Starts a TAnyCallListAPI for the types in CallType (codes "1", "2", "3"); the job comes
    /// home through the resolver like every job. False without a resolver.
    bool QueryCallList(const QString &DataPath, const QString &CallType) override;
    void LoadSettings() override;
    void JobDone(TCustomDataObj &Job, const QString &Name) override;
    /// Sends the request with the router's security port; while the question for that port is
    /// still out (right after LoadSettings), requests wait for its answer, in order.
    void DialOrHangUp(bool OnlyHangUp, const QString &Number) override;
    /// Asks the configured router directly on the calling thread: its security port, then the
    /// call list with the settings under test (and their CertificatePin). Message: the call
    /// list job's text. TestedCertificatePin then holds the key the router showed.
    bool TestSettings(const TFritzBoxSetup &setup, QString &Message) override;
    const QString &TestedCertificatePin() const { return m_testedPin; }
    /// The HTTP status of the last test's call list request (0: none came).
    int TestedResultCode() const { return m_testedCode; }

    /// Every line of the monitor, before the device filters it (the command line prints them).
    TCallMonitor::CallEventHandler OnMonitorEvent;

private:
    void onCallEvent(const TCallEventData &data);
    void report(const QString &text, const QString &details = {});
    void reportImportedCalls(TGetCallListFritzBoxDataObjEx &job);
    void addArchivedBoundary(TGetCallListFritzBoxDataObjEx &job, TVirtualDataSet &callTable) const;
    QString m_reportedSkippedCalls;
    void sendDialOrHangUp(bool onlyHangUp, const QString &number);
    void learnCertificatePin(const TCustomDataObj &job);

    TCallMonitor m_monitor;
    QString m_securityPort;
    bool m_securityPortAsked = false;
    QList<std::pair<bool, QString>> m_waitingForPort;
    QString m_testedPin;
    int m_testedCode = 0;
};

} // namespace telquist
