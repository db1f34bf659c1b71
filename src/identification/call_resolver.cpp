/*
 * Keeps the address tables and the call log up to date and turns device events into jobs.
 * TUpdateDataBase::UpdateNow starts the office-address import hook and the phone-book refresh
 * hook, and counts them in Running. Each finished job comes back through UpdateJobDone. When the
 * last one ends, Reidentify starts the re-identification job, at most once a day unless Force is
 * set, using the date kept in "Update.txt". TCallResolver owns the devices in the order they were
 * added and connects their signals to its own. It starts an identification job for each incoming
 * call that is not on the spam list. In JobDone it hands every finished job to the devices, then
 * emits the signal for the job's kind.
 */
#include "identification/call_resolver.h"

#include "base/date_time.h"
#include "base/error.h"
#include "calllog/call_log.h"
#include "identification/number_rules.h"
#include "jobs/api_access.h"
#include "jobs/job_registry.h"
#include "platform/paths.h"
#include "settings/main_settings.h"
#include "settings/settings_file.h"
#include "telephony/any_call_list.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace telquist {

namespace {

const QString kUpdateFile = QStringLiteral("Update.txt");

} // namespace

// TUpdateDataBase ------------------------------------------------------------------------------

TUpdateDataBase::TUpdateDataBase(TCallResolver &resolver)
    : LastDay(QDateTime::currentDateTime())
    , m_resolver(resolver)
{}

void TUpdateDataBase::UpdateNow()
{
    // While an import, a refresh or a re-identification is running, a new request returns at once
    // and does nothing.
    if (Running.load() > 0)
        return;
    const TJobDoneEvent onDone(
        this, [this](TCustomDataObj &job, const QString &) { UpdateJobDone(job); });
    const bool import = !m_resolver.Mandant.isEmpty() && m_resolver.ImportOfficeAddresses;
    const bool alert = bool(m_resolver.AlertAdressBooksHook);
    // Both counts are taken before either hook is called. Otherwise a hook whose job finished at
    // once could bring Running to zero and start Reidentify early.
    if (import)
        ++Running;
    if (alert)
        ++Running;
    // Idle is true only when no hook will run. For example, with Mandant empty and no refresh
    // hook, Running stays 0 and Reidentify is called directly at the end.
    const bool idle = Running.load() == 0;
    if (import)
        m_resolver.ImportOfficeAddresses(m_resolver.Access(), m_resolver.DataPath(),
                                         m_resolver.Mandant, onDone);
    if (alert)
        m_resolver.AlertAdressBooksHook(m_resolver.Access(), m_resolver.DataPath(), onDone);
    const QDateTime now = QDateTime::currentDateTime();
    // The call log is merged again when the day has changed since the last update, whether or not
    // a hook ran.
    if (LastDay.date() != now.date()) {
        LastDay = now;
        m_resolver.ReloadCallList();
    }
    if (idle)
        Reidentify();
}

void TUpdateDataBase::UpdateJobDone(TCustomDataObj &job)
{
    // The count drops for every finished job. A re-identification job reloads the call log only
    // when it changed some names, and it never starts Reidentify again. For any other job, the
    // last one to finish (left == 0) starts it.
    const int left = --Running;
    if (auto *update = dynamic_cast<TUpdateDefaultCallerAPI *>(&job)) {
        if (update->ChangedCount > 0)
            m_resolver.ReloadCallList();
    } else if (left == 0) {
        Reidentify();
    }
}

void TUpdateDataBase::Reidentify()
{
    const QString updateFile = m_resolver.DataPath() + kUpdateFile;
    QDateTime last;
    try {
        // A missing or unparsable date leaves last invalid, so the run goes ahead.
        if (const auto parsed = parseIsoDate(ReadWholeText(updateFile)))
            last = parsed->toLocalTime();
    } catch (const Error &) {
        // Unreadable: counts as a run long ago.
    }
    const bool forced = Force;
    // Force is cleared before the check, so it covers only one call.
    Force = false;
    // For example, if "Update.txt" holds today's date and Force was not set, nothing runs.
    if (!forced && last.isValid() && last.date() == QDate::currentDate())
        return;
    try {
        // The date is written before the job starts. A failed write is reported but does not stop
        // the job, and the next call will try again that day.
        WriteWholeText(formatIsoDate(QDateTime::currentDateTime()), updateFile);
    } catch (const Error &error) {
        reportError(error.message());
    }

    TUpdateDefaultCallerAPI job;
    job.setDataPath(m_resolver.DataPath());
    job.Special = m_resolver.Special;
    // The office-suite table is looked up by "IX" and the router phone book by "Numbers". Each
    // table comes with the name reader from the resolver, which may be empty.
    job.Tables = {
        {QStringLiteral("adress.struct"), QStringLiteral("adress.file"), QStringLiteral("Dorvalis"),
         m_resolver.ReadOfficeAddressName, QStringLiteral("IX"), true},
        {QStringLiteral("fritzbookadress.struct"), QStringLiteral("fritzbookadress.file"),
         QStringLiteral("FB"), m_resolver.ReadAdressBookName, QStringLiteral("Numbers"), false},
    };
    job.Log = true;
    job.OnDone =
        TJobDoneEvent(this, [this](TCustomDataObj &done, const QString &) { UpdateJobDone(done); });
    // The job is counted before Run so that UpdateNow refuses while it runs. If Run throws, the
    // count is taken back and the exception passed on.
    ++Running;
    try {
        m_resolver.Access().Run(job, TUpdateDefaultCallerAPI::staticClassName());
    } catch (...) {
        --Running;
        throw;
    }
}

// TCallResolver --------------------------------------------------------------------------------

TCallResolver::TCallResolver(TAPIAccess &access, QObject *parent)
    : QObject(parent)
    , UpdateDataBase(std::make_unique<TUpdateDataBase>(*this))
    , m_access(access)
{
    RegisterJobClass<TDefaultCallerAPI>();
    RegisterCallerJobClasses();
    RegisterCallLogJobClasses();
    RegisterNumberRuleJobClasses();
}

TCallResolver::~TCallResolver()
{
    UnregisterJobClass<TDefaultCallerAPI>();
    m_devices.clear();
}

void TCallResolver::setDataPath(const QString &path)
{
    m_dataPath = platform::withTrailingSeparator(path);
}

void TCallResolver::LoadSettings()
{
    const MainSettings settings = LoadMainSettings(m_dataPath + QStringLiteral("telquist.txt"));
    Special.Text = settings.SpecialBook;
    SpamList = settings.SpamBook;
    Mandant = settings.Mandant;
    InetSetup = settings.InetCaller;
}

TCustomDevice &TCallResolver::AddDevice(const QString &className, const DeviceFactory &factory,
                                        TCustomDevice::TSetupProc setupProc)
{
    TCustomDevice *device = nullptr;
    // Names are compared with case here, while FindDevice ignores case. A device is only ever
    // added when its name is absent, so at most one entry matches.
    for (auto &[name, existing] : m_devices) {
        if (name == className)
            device = existing.get();
    }
    if (!device) {
        std::unique_ptr<TCustomDevice> created = factory();
        created->Resolver = this;
        // A new device starts with Flags 0, so HasUsableDevice and DialingDevice pass it over
        // until its flags are set.
        created->Flags = 0;
        created->SetupProc = std::move(setupProc);
        created->setObjectName(className);
        device = created.get();
        connect(device, &TCustomDevice::incomingCall, this, &TCallResolver::IncomingCall);
        connect(device, &TCustomDevice::dialStarted, this, &TCallResolver::dialStarted);
        connect(device, &TCustomDevice::dialFinished, this, &TCallResolver::dialFinished);
        connect(device, &TCustomDevice::hangUpDone, this, &TCallResolver::hangUpDone);
        connect(device, &TCustomDevice::deviceError, this, &TCallResolver::deviceError);
        connect(device, &TCustomDevice::watchStateChanged, this, &TCallResolver::watchStateChanged);
        m_devices.emplace_back(className, std::move(created));
    }
    // Settings are loaded again on every call, also for a device that already existed.
    device->LoadSettings();
    return *device;
}

bool TCallResolver::HasUsableDevice() const
{
    for (const auto &[name, device] : m_devices) {
        if (device->IsConfigured() && device->Flags != 0)
            return true;
    }
    return false;
}

bool TCallResolver::CheckSetup(QString &text) const
{
    text.clear();
    if (HasUsableDevice())
        return true;
    QStringList lines;
    for (const auto &[name, device] : m_devices) {
        QString usage;
        // Bit 1 means incoming and bit 2 outgoing. For example, Flags 3 gives the text for both
        // directions; any higher bits are ignored here.
        switch (device->Flags & 3) {
        case 1:
            usage = QStringLiteral("Das Gerät wird für eingehende Rufe benutzt.");
            break;
        case 2:
            usage = QStringLiteral("Das Gerät wird für ausgehende Rufe benutzt.");
            break;
        case 3:
            usage = QStringLiteral("Das Gerät wird für eingehende und ausgehende Rufe benutzt.");
            break;
        default:
            usage = QStringLiteral("Das Gerät wird nicht benutzt.");
        }
        const QString state =
            device->IsConfigured()
                ? QStringLiteral("Die Einstellungen für dieses Gerät sind in Ordnung.")
                : QStringLiteral("Die Einstellungen für dieses Gerät sind fehlerhaft.");
        // Each line reads as the display name, a colon and two blanks, the usage text, one blank,
        // then the state text.
        lines.append(device->DisplayName() + QStringLiteral(":  ") + usage + u' ' + state);
    }
    text = lines.join(QStringLiteral("\r\n"));
    return false;
}

TCustomDevice &TCallResolver::FindDevice(const QString &className) const
{
    for (const auto &[name, device] : m_devices) {
        if (name.compare(className, Qt::CaseInsensitive) == 0)
            return *device;
    }
    throw Error(QStringLiteral("Device ") + className + QStringLiteral(" not found"));
}

void TCallResolver::RemoveDevice(const QString &className)
{
    // An empty name removes every device. Otherwise only an exact, case-sensitive name match is
    // removed.
    if (className.isEmpty()) {
        m_devices.clear();
        return;
    }
    std::erase_if(m_devices, [&](const auto &entry) { return entry.first == className; });
}

void TCallResolver::ForEachDevice(const std::function<void(TCustomDevice &)> &procedure) const
{
    for (const auto &[name, device] : m_devices)
        procedure(*device);
}

TCustomDevice *TCallResolver::DialingDevice() const
{
    for (const auto &[name, device] : m_devices) {
        // The first device in the order they were added that has the outgoing flag dials.
        if (device->Flags & TCustomDevice::UsedForOutgoing)
            return device.get();
    }
    return nullptr;
}

bool TCallResolver::DialOrHangUp(bool OnlyHangUp, const QString &Number)
{
    TCustomDevice *device = DialingDevice();
    if (!device)
        return false;
    device->DialOrHangUp(OnlyHangUp, Number);
    return true;
}

void TCallResolver::ReloadDevices()
{
    for (const auto &[name, device] : m_devices)
        device->LoadSettings();
}

bool TCallResolver::QueryCallList(const QString &CallType)
{
    for (const auto &[name, device] : m_devices) {
        // The first device that accepts the query ends the loop. False means no device took it.
        if (device->QueryCallList(m_dataPath, CallType))
            return true;
    }
    return false;
}

void TCallResolver::IncomingCall(const QString &OwnNumber, const QString &CallerNumber,
                                 double CallTime, const QString &CallId)
{
    TCallerResult spam;
    spam.Number = CallerNumber;
    // A caller found on the spam list is dropped: no job starts and callerIdentified is not
    // emitted.
    ApplyList(SpamList, QString::fromUtf16(kSpamDefaultText), spam);
    if (spam.Identified)
        return;

    TDefaultCallerAPI job;
    job.ReadAdressBooks = ReadAdressBooks;
    job.setDataPath(m_dataPath);
    job.Caller.Number = CallerNumber;
    job.Caller.OwnNumber = OwnNumber;
    job.Caller.CallTime = CallTime;
    // The report crosses from the worker thread to this one; a resolver that is gone by then
    // (its posted events go with it) receives nothing.
    job.Caller.Report = [receiver = QPointer<TCallResolver>(this)](const QJsonObject &record,
                                                                   bool final) {
        if (TCallResolver *resolver = receiver.data()) {
            QMetaObject::invokeMethod(
                resolver,
                [resolver, record, final] { Q_EMIT resolver->callerIdentified(record, final); },
                Qt::QueuedConnection);
        }
    };
    // With an empty CallId the job keeps its own, and that CallId is also the name under which the
    // job runs.
    if (!CallId.isEmpty())
        job.CallId = CallId;
    job.Special = Special;
    job.InetSetup = InetSetup;
    m_access.Run(job, job.CallId);
}

void TCallResolver::JobDone(TCustomDataObj &Job, const QString &Name)
{
    for (const auto &[name, device] : m_devices)
        device->JobDone(Job, Name);
    if (auto *merge = dynamic_cast<TCallListAPI *>(&Job)) {
        // Another program holds the call log: its call files wait, and the merge is tried again.
        if (merge->Postponed() && !m_mergeRetryArmed) {
            // The flag keeps at most one retry timer pending, however many postponed merges finish
            // before it fires.
            m_mergeRetryArmed = true;
            QTimer::singleShot(MergeRetryDelay, this, [this] {
                m_mergeRetryArmed = false;
                ReloadCallList();
            });
        }
        // Both signals carry the merged table, even when the merge was postponed.
        Q_EMIT callLogMerged(merge->Table());
        Q_EMIT pushCallList(merge->Table());
        for (const auto &[name, device] : m_devices) {
            // Only the first device that can import a call list receives the table.
            if (device->CanImportCallList()) {
                device->ImportCallList(merge->Table());
                break;
            }
        }
    }
    if (auto *query = dynamic_cast<TAnyCallListAPI *>(&Job)) {
        // The merged table is taken out of the job and handed to the receivers of the signal.
        std::shared_ptr<TVirtualDataSet> table = query->TakeMergedTable();
        Q_EMIT routerCallsRead(table, query->Outcome, query->SkippedCalls);
    }
    if (dynamic_cast<TUpdateDefaultCallerAPI *>(&Job))
        Q_EMIT updateFinished();
}

void TCallResolver::ReloadCallList()
{
    TCallListAPI job;
    job.setDataPath(m_dataPath);
    // The merge waits at most MergeLockWait for the log's lock. A merge that finds the lock held
    // comes back as postponed, and JobDone then schedules the retry.
    job.LockWait = MergeLockWait;
    m_access.Run(job, TCallListAPI::staticClassName());
}

void TCallResolver::RunJob(const TCustomDataObj &Prototype, const QString &Name)
{
    m_access.Run(Prototype, Name);
}

} // namespace telquist
