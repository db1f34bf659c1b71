#pragma once

#include "calllog/recall_list.h"
#include "identification/call_resolver.h"
#include "jobs/api_access.h"
#include "platform/telephony_api.h"
#include "telephony/fritzbox_device.h"
#include "web/web_service.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <optional>

namespace telquist {

/// The program without its window: the job runner, the redial list, the call resolver with its
/// devices and address sources, the ten-minute update schedule and the office-suite questions
/// that run beside them. The desktop window, the command line and the tests all build on this
/// one object; they connect to the resolver's signals and ask the core to dial.
///
/// Teardown order (shutdown, also run by the destructor): the schedule stops, the web service's
/// servers stop and their threads end, the devices go (their monitors close), the runner and
/// the web queue stop (queued jobs discarded, running ones waited for, none delivered), the
/// office-suite questions are waited for; only then do the resolver and the runner themselves
/// go. So no job can report to an object that is gone.
///
/// User-interface thread.
class TelquistCore : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        /// Adds the FRITZ!Box device at start.
        bool Devices = true;
        /// Prepares the identification of callers at start: the area-code list in the data
        /// folder, the address sources and the first reading of the address tables. A core that
        /// only dials goes without.
        bool Identification = true;
        /// Runs the update schedule (every ten minutes, hh:00, hh:10, …).
        bool Schedule = true;
        /// Router settings and usage flags that replace the data folder's router settings.
        std::optional<TFritzBoxSetup> Router;
        quint8 RouterFlags = TCustomDevice::UsedForIncoming | TCustomDevice::UsedForOutgoing;
        /// Opens the device's settings (the window's router dialog); may be empty.
        TCustomDevice::TSetupProc RouterSetupProc;
        /// Opens a telephony line slot's settings (the window's line dialog); may be empty.
        TCustomDevice::TSetupProc LineSetupProc;
        /// Makes the telephony service of the two line slots. Empty: oFono on the system bus
        /// (no lines where it does not run). A scripted service is only ever given here.
        std::function<std::unique_ptr<platform::ITelephonyApi>()> Lines;
        /// Where the web service listens: empty for every interface (phones on the local
        /// network), "127.0.0.1" for this machine only.
        QString WebListenAddress;
    };

    explicit TelquistCore(const QString &dataPath, QObject *parent = nullptr);
    TelquistCore(const QString &dataPath, const Options &options, QObject *parent = nullptr);
    ~TelquistCore() override;

    /// Reads the resolver's settings, writes the area-code list into the data folder and installs
    /// the address sources, adds the devices (the router, the two line slots) and starts the
    /// schedule; the first look-up's table
    /// reading is started in the background. Raises Error when the data folder cannot be used.
    void start();
    /// Tears everything down in the safe order; later calls do nothing.
    void shutdown();

    const QString &DataPath() const { return m_dataPath; }
    TAPIAccess &Runner() { return m_runner; }
    TCallResolver &Resolver() { return m_resolver; }
    TReCallList &RecallList() { return m_recallList; }
    /// The phone's web service: its servers and its page queue.
    TWebService &Web() { return m_web; }
    /// (Re)starts the web service with the main settings' "Web_Enabled" and "Web_Port".
    void StartWebService();
    /// The FRITZ!Box device while there is one.
    TFritzBoxDevice *RouterDevice() const;
    /// The line slots' telephony service (made by start() with the devices); nullptr before.
    platform::ITelephonyApi *Telephony() const { return m_telephony.get(); }

    /// Dials `number` (already in its dialable form) through the dialing device; false when
    /// there is none. The outcome comes as the resolver's dialStarted and dialFinished.
    bool Dial(const QString &number);
    /// Hangs up through the dialing device; false when there is none.
    bool HangUp();

    /// Asks the office suite to show the address that `request` filters, off this thread.
    void ShowAdressInOffice(const QString &request);
    /// Asks the office suite for its version, off this thread; officeVersion brings the answer
    /// to the newest question only.
    void QueryOfficeVersion();

Q_SIGNALS:
    /// The office suite's version, empty when it does not run.
    void officeVersion(const QString &version);

private:
    void armSchedule();

    QString m_dataPath;
    Options m_options;
    bool m_shutDown = false;
    // Declared in the order of construction; shutdown() decides the order of teardown.
    TAPIAccess m_runner;
    // Outlives the line slots that use it.
    std::unique_ptr<platform::ITelephonyApi> m_telephony;
    TWebService m_web;
    TReCallList m_recallList;
    TCallResolver m_resolver;
    QTimer m_schedule;
    QThreadPool m_officePool;
    int m_officeQuery = 0;
};

} // namespace telquist
