#pragma once

#include "integration/fritzsim_fixture.h"
#include "jobs/api_access.h"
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
    return {{QStringLiteral("credentials"),
             QJsonObject{{QStringLiteral("user"), kRouterUser},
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
/// device reports (incoming calls, events, "Fehler:" reports, finished jobs) and answers the
/// question for the number to dial with numberToDial. Declare it before the device it serves.
class RecordingResolver final : public QObject, public ICallResolver
{
public:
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
        device.OnReport = [this](const QString &text) { reports.append(text); };
    }

    void IncomingCall(const QString &OwnNumber, const QString &CallerNumber, double CallTime,
                      const QString &CallId) override
    {
        calls.append({OwnNumber, CallerNumber, CallTime, CallId});
    }
    void OnEvent(int Kind, QVariant &Value) override
    {
        events.append(Kind);
        if (Kind == NumberToDial)
            Value = numberToDial;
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

    QString numberToDial;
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
inline void startDevice(TFritzBoxDevice &device, RecordingResolver &resolver,
                        const FritzSim::Ports &ports, const QString &password,
                        const QString &msn = {},
                        quint8 flags = TCustomDevice::UsedForIncoming |
                                       TCustomDevice::UsedForOutgoing)
{
    TSetupFritzBoxDevice writer;
    writer.Flags = flags;
    writer.SaveSettings(simulatorSetup(ports, password, msn));
    resolver.attach(device);
    device.LoadSettings();
}

} // namespace telquist::test
