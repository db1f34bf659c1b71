#pragma once

#include "jobs/api_access.h"
#include "support/fritzsim.h"
#include "telephony/fritzbox_device.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QVariant>

namespace telquist::test {

/// The router account of the simulator scenarios.
inline const QString kRouterUser = QStringLiteral("telquist");
inline const QString kRouterPassword = QStringLiteral("Sommer2024!");

/// The scenario of the device tests: the account above and the own numbers 4711 and 4712.
inline QJsonObject deviceScenario()
{
    return {
        {QStringLiteral("credentials"), QJsonObject{{QStringLiteral("user"), kRouterUser},
                                                    {QStringLiteral("password"), kRouterPassword}}},
        {QStringLiteral("own_numbers"),
         QJsonArray{QStringLiteral("4711"), QStringLiteral("4712")}}};
}

/// Settings that point at the simulator.
inline TFritzBoxSetup simulatorSetup(const FritzSim::Ports &ports, const QString &password,
                                     const QString &msn = {})
{
    TFritzBoxSetup setup;
    setup.UserName = kRouterUser;
    setup.Password = password;
    setup.Url = QStringLiteral("127.0.0.1");
    setup.Port = QString::number(ports.tr064);
    setup.TCPIPPort = ports.monitor;
    setup.MSN = msn;
    return setup;
}

/// A call resolver as the program has one: it runs the device's jobs on a real job runner and
/// hands every finished job to the device's JobDone on the main thread. It records what the
/// device signals (incoming calls, dial and hang-up events, "Fehler:" reports) and the finished
/// jobs. Declare it before the device it serves.
class RecordingResolver final : public QObject, public ICallResolver
{
public:
    /// The device's dial and hang-up signals, in the order they arrive.
    enum DeviceEvent : int { HangUpDone = 0, DialStarts = 1, DialFinished = 2 };

    struct Call
    {
        QString ownNumber;
        QString callerNumber;
        double callTime = -1;
        QString callId;
    };
    struct FinishedJob
    {
        QString className;
        QString name;
        THttpError outcome;
        QJsonObject params;
    };

    RecordingResolver()
    {
        m_runner.OnDone = TJobDoneEvent(this, [this](TCustomDataObj &job, const QString &name) {
            finished.append({job.ClassName(), name, job.Outcome, job.Params});
            if (m_device)
                m_device->JobDone(job, name);
        });
    }

    void attach(TCustomDevice &device)
    {
        m_device = &device;
        device.Resolver = this;
        connect(&device, &TCustomDevice::deviceError, this,
                [this](const QString &text, const QString &details) {
                    reports.append(details.isEmpty() ? text
                                                     : text + QStringLiteral("\r\n") + details);
                });
        connect(&device, &TCustomDevice::incomingCall, this,
                [this](const QString &own, const QString &caller, double time, const QString &id) {
                    calls.append({own, caller, time, id});
                });
        connect(&device, &TCustomDevice::hangUpDone, this, [this] { events.append(HangUpDone); });
        connect(&device, &TCustomDevice::dialStarted, this, [this] { events.append(DialStarts); });
        connect(&device, &TCustomDevice::dialFinished, this,
                [this] { events.append(DialFinished); });
    }

    void RunJob(const TCustomDataObj &Prototype, const QString &Name) override
    {
        m_runner.Run(Prototype, Name);
    }
    QString DataPath() const override { return {}; }

    QList<FinishedJob> finishedOf(const QString &className) const
    {
        QList<FinishedJob> found;
        for (const FinishedJob &job : finished) {
            if (job.className == className)
                found.append(job);
        }
        return found;
    }
    bool idle() const { return m_runner.Pending() == 0; }

    QList<Call> calls;
    QList<int> events;
    QStringList reports;
    QList<FinishedJob> finished;

private:
    TAPIAccess m_runner;
    QPointer<TCustomDevice> m_device;
};

/// Writes the device settings file for the simulator (usage flags as given) and loads the
/// device from it through the resolver, as the program starts a device.
inline void
startDevice(TFritzBoxDevice &device, RecordingResolver &resolver, const FritzSim::Ports &ports,
            const QString &password, const QString &msn = {},
            quint8 flags = TCustomDevice::UsedForIncoming | TCustomDevice::UsedForOutgoing)
{
    TSetupFritzBoxDevice writer;
    writer.Flags = flags;
    writer.SaveSettings(simulatorSetup(ports, password, msn));
    resolver.attach(device);
    device.LoadSettings();
}

} // namespace telquist::test
