/*
 * Builds and runs the program core. The constructor sends finished jobs from the runner to the
 * resolver and sets up a single-shot update timer. start() then loads the settings, installs
 * identification and the devices, and arms the timer. shutdown() releases everything once, in a
 * fixed order. Office-suite questions run on a private thread pool. The version answer comes back
 * to this thread through a queued call, and a question counter filters it.
 */
#include "core/telquist_core.h"

#include "identification/adress_books.h"
#include "identification/adress_found.h"
#include "identification/number_rules.h"
#include "office/office_link.h"
#include "platform/paths.h"
#include "settings/main_settings.h"
#include "telephony/tapi3_device.h"

#include <QDateTime>
#include <QPointer>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// Milliseconds until the next hh:m0:00.
qint64 msecsToNextTenMinutes(const QDateTime &now)
{
    const QTime t = now.time();
    // At 14:27:35.250, secondsIntoSlot is 7*60+35 = 455. The result is (600-455)*1000-250 = 144750
    // ms, which lands on 14:30:00. At exactly 14:30:00.000 it gives 600000, a full slot and never
    // zero.
    const int secondsIntoSlot = (t.minute() % 10) * 60 + t.second();
    return qint64(600 - secondsIntoSlot) * 1000 - t.msec();
}

template <class Slot>
TCallResolver::DeviceFactory lineSlot(platform::ITelephonyApi *telephony)
{
    // Every call makes a fresh slot that holds only the raw telephony pointer. The service object
    // has to stay alive as long as that slot does.
    return [telephony] {
        auto slot = std::make_unique<Slot>();
        slot->setTelephony(telephony);
        return slot;
    };
}

} // namespace

TelquistCore::TelquistCore(const QString &dataPath, QObject *parent)
    : TelquistCore(dataPath, Options(), parent)
{}

TelquistCore::TelquistCore(const QString &dataPath, const Options &options, QObject *parent)
    : QObject(parent)
    , m_dataPath(platform::withTrailingSeparator(dataPath))
    , m_options(options)
    , m_web(m_dataPath)
    , m_recallList(&DialableNumber)
    , m_resolver(m_runner)
{
    // Each job the runner finishes goes to the resolver's JobDone together with its class name.
    m_runner.OnDone = TJobDoneEvent(&m_resolver, [this](TCustomDataObj &job, const QString &name) {
        m_resolver.JobDone(job, name);
    });
    m_resolver.setDataPath(m_dataPath);
    m_web.setListenAddress(m_options.WebListenAddress);
    m_schedule.setSingleShot(true);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        // The timer is re-armed from the clock on every run, so runs keep landing on the
        // ten-minute marks however long UpdateNow takes.
        armSchedule();
        m_resolver.UpdateNow();
    });
}

TelquistCore::~TelquistCore()
{
    shutdown();
}

void TelquistCore::start()
{
    m_resolver.LoadSettings();
    if (m_options.Identification) {
        WriteAreaCodeList(m_dataPath);
        InstallAdressSources(m_resolver);
    }
    if (m_options.Devices) {
        // The factory captures a reference to m_options, so it reads the options at the time it
        // runs and must not outlive the core.
        const Options &options = m_options;
        m_resolver.AddDevice(
            u"TFritzBoxDevice"_s,
            [&options] {
                auto device = std::make_unique<TFritzBoxDevice>();
                if (options.Router)
                    device->setFixedSetup(*options.Router, options.RouterFlags);
                return device;
            },
            m_options.RouterSetupProc);
        // The two telephony line slots; without a telephony service they offer no line.
        if (!m_telephony)
            m_telephony = m_options.Lines ? m_options.Lines() : platform::createOfonoTelephony();
        platform::ITelephonyApi *telephony = m_telephony.get();
        m_resolver.AddDevice(u"TTAPI3Device1"_s, lineSlot<TTAPI3Device1>(telephony),
                             m_options.LineSetupProc);
        m_resolver.AddDevice(u"TTAPI3Device2"_s, lineSlot<TTAPI3Device2>(telephony),
                             m_options.LineSetupProc);
    }
    if (m_options.Schedule)
        armSchedule();
    // The first look-up in a large address table reads it; do that now, off this thread.
    if (m_options.Identification)
        m_officePool.start([path = m_dataPath] { WarmAdressLookUps(path); });
}

void TelquistCore::shutdown()
{
    // The destructor also calls this, so an explicit shutdown followed by destruction tears down
    // only once.
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_schedule.stop();
    m_web.shutdown();
    m_resolver.RemoveDevice();
    // The service is released only after RemoveDevice, because the line slots hold its raw
    // pointer.
    m_telephony.reset();
    m_runner.Stop();
    // Waiting here keeps warm-up and office tasks from running after the members they use are
    // destroyed.
    m_officePool.waitForDone();
}

void TelquistCore::StartWebService()
{
    if (m_shutDown)
        return;
    // The file is read on each call, so a restart picks up changed web settings.
    const MainSettings settings = LoadMainSettings(m_dataPath + u"telquist.txt"_s);
    m_web.StartWebService(settings.WebEnabled, settings.WebPort);
}

TFritzBoxDevice *TelquistCore::RouterDevice() const
{
    TFritzBoxDevice *found = nullptr;
    m_resolver.ForEachDevice([&found](TCustomDevice &device) {
        // The first device that casts to TFritzBoxDevice wins; if none does, nullptr is returned.
        if (!found)
            found = qobject_cast<TFritzBoxDevice *>(&device);
    });
    return found;
}

bool TelquistCore::Dial(const QString &number)
{
    return m_resolver.DialOrHangUp(false, number);
}

bool TelquistCore::HangUp()
{
    return m_resolver.DialOrHangUp(true);
}

void TelquistCore::ShowAdressInOffice(const QString &request)
{
    // Once shut down, the pool has been drained, and a new task would run past teardown.
    if (request.isEmpty() || m_shutDown)
        return;
    // The suite may take its time to answer; the window must not wait for it.
    m_officePool.start([request] { DorvalisQueryAdress(request); });
}

void TelquistCore::QueryOfficeVersion()
{
    if (m_shutDown)
        return;
    // Answers may come back out of order; only the newest question counts.
    const int query = ++m_officeQuery;
    // Suppose two quick calls take queries 1 and 2. If the answer to 1 arrives late, m_officeQuery
    // is already 2, so that answer is dropped. Checking self drops answers that arrive after the
    // core is gone.
    m_officePool.start([self = QPointer<TelquistCore>(this), query] {
        const QString version = DorvalisVersion();
        QMetaObject::invokeMethod(
            self.data(),
            [self, version, query] {
                if (self && query == self->m_officeQuery)
                    Q_EMIT self->officeVersion(version);
            },
            Qt::QueuedConnection);
    });
}

void TelquistCore::armSchedule()
{
    m_schedule.start(
        std::chrono::milliseconds(msecsToNextTenMinutes(QDateTime::currentDateTime())));
}

} // namespace telquist
