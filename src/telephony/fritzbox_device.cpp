/*
 * Runs the router as a call device: it reads and writes the router settings file, copies those
 * settings into each router job, and turns call-monitor events into incoming-call signals.
 * LoadSettings first asks the router for its security port. Dial and hang-up requests made before
 * the answer arrives are queued and are sent from JobDone once it comes. Each dial is a hang-up
 * job followed by a dial job that JobDone starts. ImportCallList builds the call-list merge from
 * the calls already logged and archived, and reportImportedCalls signals the missed calls it
 * found. TestSettings tries a setup with a separate probe device and fresh clients.
 */
#include "telephony/fritzbox_device.h"

#include "base/comma_text.h"
#include "base/date_time.h"
#include "base/error.h"
#include "net/ra_client.h"
#include "settings/data_folder.h"
#include "settings/field_cipher.h"
#include "settings/settings_file.h"
#include "telephony/any_call_list.h"
#include "telephony/call_list_import.h"
#include "telephony/fritzbox_data_obj.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QtDebug>

#include <utility>

namespace telquist {

namespace {

// Keys of the settings file. SaveSettings compares them case-insensitively when it decides which
// old lines to keep.
const QString kUserName = QStringLiteral("UserName");
const QString kUrl = QStringLiteral("Url");
const QString kPort = QStringLiteral("Port");
const QString kPassword = QStringLiteral("Password");
const QString kMonitorPort = QStringLiteral("TCPIPPort");
const QString kMsn = QStringLiteral("MSN");
const QString kCallIn = QStringLiteral("call_in");
const QString kCallOut = QStringLiteral("call_Out");
const QString kCertificatePin = QStringLiteral("CertificatePin");

// "1" or "0", the form in which the call_in and call_Out keys are stored; LoadSettings treats only
// "1" as set.
QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// The password is stored only enciphered; one the cipher cannot hold is refused, never stored
// in plain text.
QString encipheredPassword(const QString &password)
{
    try {
        return EncodeFieldText(password);
    } catch (const Error &) {
        // This is thrown while SaveSettings is still building its lines, before WriteSettingsFile,
        // so the file on disk stays as it was.
        throw Error(QStringLiteral(
            "Das Paßwort enthält ein Zeichen, das nicht verschlüsselt gespeichert werden kann "
            "(möglich sind die Zeichen von Windows-1252). Die Einstellungen wurden nicht "
            "gespeichert."));
    }
}

} // namespace

// The text shown to the user for a status with which the router refuses a login. Any other status
// gives an empty string.
QString RouterRefusalText(int status)
{
    switch (status) {
    case 401:
        return QStringLiteral("Die Fritz!Box hat Benutzername oder Paßwort abgelehnt (401).");
    case 503:
        return QStringLiteral("Die Fritz!Box nimmt nach zu vielen fehlgeschlagenen Anmeldungen "
                              "vorübergehend keine Anmeldung an (503). Bitte einige Minuten "
                              "warten und es dann erneut versuchen.");
    default:
        return {};
    }
}

// TSetupFritzBoxDevice -------------------------------------------------------------------------

TSetupFritzBoxDevice::TSetupFritzBoxDevice(QObject *parent)
    : TCustomDevice(parent)
{
    // Both directions apply until LoadSettings reads the flags. The empty setup leaves Configured
    // false.
    Flags = UsedForIncoming | UsedForOutgoing;
    setSetup({});
}

QString TSetupFritzBoxDevice::SettingsPath() const
{
    // With no explicit path, the file lies in the data folder.
    return m_settingsPath.isEmpty() ? DataFolder() + QStringLiteral("tapi.fritzbox.txt")
                                    : m_settingsPath;
}

void TSetupFritzBoxDevice::setSetup(const TFritzBoxSetup &setup)
{
    m_setup = setup;
    // Configured needs a user name, a password, a host and a port; MSN, monitor port and pin may
    // be empty. An empty MSN list means every own number is watched.
    m_setup.Configured = !m_setup.UserName.isEmpty() && !m_setup.Password.isEmpty() &&
                         !m_setup.Url.isEmpty() && !m_setup.Port.isEmpty();
    m_msnList = splitCommaText(m_setup.MSN);
}

void TSetupFritzBoxDevice::setFixedSetup(const TFritzBoxSetup &setup, quint8 flags)
{
    // LoadSettings takes this setup and these flags instead of reading the file.
    m_fixedSetup = {setup, flags};
}

void TSetupFritzBoxDevice::LoadSettings()
{
    TCustomDevice::LoadSettings();
    // A fixed setup wins, and the file is not read at all.
    if (m_fixedSetup) {
        Flags = m_fixedSetup->second;
        setSetup(m_fixedSetup->first);
        return;
    }
    QStringList lines;
    ReadSettingsFile(SettingsPath(), lines);
    TFritzBoxSetup setup;
    setup.UserName = ReadKey(lines, kUserName);
    setup.Url = ReadKey(lines, kUrl);
    if (setup.Url.isEmpty())
        setup.Url = QString::fromUtf16(kDefaultRouterHost);
    setup.Port = ReadKey(lines, kPort);
    if (setup.Port.isEmpty())
        setup.Port = QStringLiteral("49000");
    // The password is read back from the enciphered form that SaveSettings writes.
    setup.Password = DecodeFieldText(ReadKey(lines, kPassword));
    bool ok = false;
    setup.TCPIPPort = ReadKey(lines, kMonitorPort).toInt(&ok);
    // A monitor port that is not a number, or is zero or negative, becomes 1012; for example "abc"
    // or "0" both give 1012.
    if (!ok || setup.TCPIPPort <= 0)
        setup.TCPIPPort = 1012;
    setup.MSN = ReadKey(lines, kMsn);
    setup.CertificatePin = ReadKey(lines, kCertificatePin);
    const QString callIn = ReadKey(lines, kCallIn);
    // A file without a call_in key means both directions. Otherwise each flag must be "1"; for
    // example call_in=0 with call_Out=1 gives outgoing use only.
    if (callIn.isEmpty()) {
        Flags = UsedForIncoming | UsedForOutgoing;
    } else {
        Flags = (callIn == u"1" ? UsedForIncoming : 0) |
                (ReadKey(lines, kCallOut) == u"1" ? UsedForOutgoing : 0);
    }
    setSetup(setup);
}

void TSetupFritzBoxDevice::SaveSettings(const TFritzBoxSetup &setup)
{
    QStringList old;
    // The old lines are read only to keep the unknown ones. The known keys are rewritten in a
    // fixed order, and the kept lines follow them.
    ReadSettingsFile(SettingsPath(), old);
    QStringList lines;
    WriteKey(lines, kUserName, setup.UserName.trimmed());
    WriteKey(lines, kUrl, setup.Url.trimmed());
    WriteKey(lines, kPort, setup.Port.trimmed());
    // This can throw, which stops the whole save before anything is written.
    WriteKey(lines, kPassword, encipheredPassword(setup.Password));
    WriteKey(lines, kMonitorPort, QString::number(setup.TCPIPPort));
    WriteKey(lines, kMsn, setup.MSN);
    WriteKey(lines, kCallIn, flag(Flags & UsedForIncoming));
    WriteKey(lines, kCallOut, flag(Flags & UsedForOutgoing));
    if (!setup.CertificatePin.isEmpty())
        WriteKey(lines, kCertificatePin, setup.CertificatePin);
    // Lines of keys this device does not know stay.
    static const QStringList known = {kUserName, kUrl,    kPort,    kPassword,      kMonitorPort,
                                      kMsn,      kCallIn, kCallOut, kCertificatePin};
    for (const QString &line : std::as_const(old)) {
        // The key is the text before the first '='. A line without '=' counts as its whole text,
        // so it is kept unless that text is a known key.
        const QString key = line.section(u'=', 0, 0);
        if (!known.contains(key, Qt::CaseInsensitive))
            lines.append(line);
    }
    WriteSettingsFile(lines, SettingsPath());
}

bool TSetupFritzBoxDevice::TestSettings(const TFritzBoxSetup &, QString &Message)
{
    Message = QStringLiteral("Not implemented");
    return false;
}

void TSetupFritzBoxDevice::ApplyRouterSettings(TCustomFritzBoxDataObj &job) const
{
    // setUrl stores the host with a trailing ":", as the job expects.
    job.UserName = m_setup.UserName;
    job.Password = m_setup.Password;
    job.setUrl(m_setup.Url);
    job.Port = m_setup.Port;
    job.Limits = m_setup.Limits;
    job.CertificatePin = m_setup.CertificatePin;
}

// TFritzBoxDevice ------------------------------------------------------------------------------

TFritzBoxDevice::TFritzBoxDevice(QObject *parent)
    : TSetupFritzBoxDevice(parent)
{
    // Registering the job classes lets the Resolver run these jobs by class name.
    RegisterFritzBoxJobClasses();
    RegisterCallListImportJobClass();
    RegisterAnyCallListJobClass();
    m_monitor.OnCallEvent = [this](TCallMonitor &monitor, const TCallEventData &data,
                                   const QString &line) {
        // The optional observer sees every event; onCallEvent then filters it by direction and
        // MSN.
        if (OnMonitorEvent)
            OnMonitorEvent(monitor, data, line);
        onCallEvent(data);
    };
    m_monitor.setReconnect(kMonitorFirstRetry, kMonitorLongestRetry);
    m_monitor.OnConnectState = [this](TCallMonitor &monitor, bool connected) {
        // When connected, the error is empty and the delay is 0. Otherwise the signal carries the
        // monitor's last error and its next reconnect delay.
        Q_EMIT watchStateChanged(connected, connected ? QString() : monitor.LastError(),
                                 connected ? 0 : monitor.NextReconnectDelay().count());
    };
}

TFritzBoxDevice::~TFritzBoxDevice()
{
    // The callbacks capture this. Clearing them means the monitor, which is torn down after this
    // body, no longer calls back into the device.
    m_monitor.OnCallEvent = nullptr;
    m_monitor.OnConnectState = nullptr;
}

void TFritzBoxDevice::LoadSettings()
{
    TSetupFritzBoxDevice::LoadSettings();
    // For an incomplete setup, or a device used in neither direction, nothing is asked and nothing
    // is watched.
    if (!IsConfigured() || Flags == 0)
        return;
    // Ask the router the user configured, not the default host name.
    TGetSecurityPortFritzBoxDataObj job;
    ApplyRouterSettings(job);
    // The flag is set only when the job was actually handed over. Until JobDone sees that job,
    // dial and hang-up requests wait in m_waitingForPort.
    if (Resolver) {
        Resolver->RunJob(job, TGetSecurityPortFritzBoxDataObj::staticClassName());
        m_securityPortAsked = true;
    }
    m_monitor.Connect(m_setup.Url, m_setup.TCPIPPort);
}

void TFritzBoxDevice::onCallEvent(const TCallEventData &data)
{
    if (!(Flags & UsedForIncoming))
        return;
    // An empty MSN list accepts any own number. Only ring events are signalled, with date 0 and no
    // message id.
    if (!MSNList().isEmpty() && !MSNList().contains(data.OwnNumber, Qt::CaseInsensitive))
        return;
    if (data.Kind == TCallEventData::Ring)
        Q_EMIT incomingCall(data.OwnNumber, data.Number, 0, QString());
}

void TFritzBoxDevice::DialOrHangUp(bool OnlyHangUp, const QString &Number)
{
    if (!(Flags & UsedForOutgoing) || !Resolver)
        return;
    // A request that waits is sent later, in arrival order, so it can use the TLS port once the
    // router has named it.
    if (m_securityPortAsked) {
        m_waitingForPort.append({OnlyHangUp, Number});
        return;
    }
    sendDialOrHangUp(OnlyHangUp, Number);
}

void TFritzBoxDevice::sendDialOrHangUp(bool onlyHangUp, const QString &number)
{
    // Every request starts as a hang-up job; when the hang-up is not the only request, JobDone
    // starts the dial. An empty SecurityPort leaves the job on the plain port.
    THangUpFritzBoxDataObj job;
    ApplyRouterSettings(job);
    job.Params.insert(QStringLiteral("SecurityPort"), m_securityPort);
    job.Params.insert(QStringLiteral("OnlyHangUp"), onlyHangUp);
    // The number travels with its own request, so two quick requests dial two numbers.
    if (!onlyHangUp)
        job.Params.insert(QStringLiteral("Number"), number);
    Resolver->RunJob(job, THangUpFritzBoxDataObj::staticClassName());
}

void TFritzBoxDevice::JobDone(TCustomDataObj &Job, const QString &Name)
{
    Q_UNUSED(Name);
    // The calls missed while away belong to the incoming side; a router used only for incoming
    // calls still gets them.
    if (auto *callListJob = dynamic_cast<TGetCallListFritzBoxDataObjEx *>(&Job)) {
        if (Resolver && (Flags & UsedForIncoming))
            reportImportedCalls(*callListJob);
        // A call-list job goes on to the pin and failure handling below only on a device that is
        // also used for outgoing calls.
        if (!(Flags & UsedForOutgoing))
            return;
    }
    if (!(Flags & UsedForOutgoing) || !Resolver)
        return;
    // The pin is learned from any router job before the job is dispatched by its class.
    learnCertificatePin(Job);
    const QString className = Job.ClassName();
    if (className == TGetSecurityPortFritzBoxDataObj::staticClassName()) {
        const QString port = Job.Params.value(u"SecurityPort").toString();
        // An empty answer keeps the port that was known before.
        if (!port.isEmpty())
            m_securityPort = port;
        m_securityPortAsked = false;
        // The queue is emptied before the waiting requests are sent, and with the flag now cleared
        // each of them goes straight out.
        const auto waiting = std::exchange(m_waitingForPort, {});
        for (const auto &[onlyHangUp, number] : waiting)
            sendDialOrHangUp(onlyHangUp, number);
    } else if (className == THangUpFritzBoxDataObj::staticClassName()) {
        if (Job.Params.value(u"OnlyHangUp").toBool()) {
            Q_EMIT hangUpDone(Job.Outcome);
        } else {
            Q_EMIT dialStarted();
            TDialNumberFritzBoxDataObj dial;
            ApplyRouterSettings(dial);
            // The number comes from the hang-up job's own Params, so each dial gets the number of
            // its own request.
            dial.Params.insert(QStringLiteral("Number"), Job.Params.value(u"Number").toString());
            dial.Params.insert(QStringLiteral("SecurityPort"), m_securityPort);
            Resolver->RunJob(dial, TDialNumberFritzBoxDataObj::staticClassName());
        }
    } else if (className == TDialNumberFritzBoxDataObj::staticClassName()) {
        Q_EMIT dialFinished(Job.Outcome);
    }
    // Failed router jobs are shown; a failed hang-up before dialling is not worth a box, and the
    // window that asked for the call list shows its failure itself.
    if (dynamic_cast<TCustomFritzBoxDataObj *>(&Job) &&
        className != THangUpFritzBoxDataObj::staticClassName() &&
        className != TAnyCallListAPI::staticClassName() && !Job.Outcome.OK) {
        // A router that locks logins after wrong ones answers with an English page; the user
        // learns why and that waiting helps.
        const QString reason = Job.Outcome.ResultCode == 503
                                   ? RouterRefusalText(Job.Outcome.ResultCode)
                                   : Job.Outcome.ResultJSON;
        const QString failure =
            QStringLiteral("Fehler:\r\n") + className + QStringLiteral(":\r\n") + reason;
        // When there is advice, it becomes the message and the technical failure goes into the
        // details.
        const QString advice = RouterFailureAdvice(m_setup.Url, Job.Outcome.ResultCode);
        if (advice.isEmpty())
            report(failure);
        else
            report(advice, failure);
    }
}

// Only -1, meaning no answer at all, gets advice; every other code gives an empty string.
QString RouterFailureAdvice(const QString &host, int resultCode)
{
    // No answer at all (refused, unreachable, timed out): the request layer's text is curl's.
    if (resultCode == -1)
        return QStringLiteral("Die Fritz!Box unter %1 antwortet nicht. Ist sie eingeschaltet und "
                              "die Adresse richtig?")
            .arg(host);
    return {};
}

void TFritzBoxDevice::learnCertificatePin(const TCustomDataObj &job)
{
    const QString pin = job.Params.value(u"CertificatePin").toString();
    // A pin is learned only from a router job that brought one, and only while none is set, so a
    // stored pin is never replaced here.
    if (pin.isEmpty() || !m_setup.CertificatePin.isEmpty() ||
        !dynamic_cast<const TCustomFritzBoxDataObj *>(&job))
        return;
    TFritzBoxSetup setup = m_setup;
    setup.CertificatePin = pin;
    // The running device uses the new pin even if it cannot be saved, or if the setup is fixed.
    setSetup(setup);
    // A fixed setup is never written to the settings file.
    if (HasFixedSetup())
        return;
    try {
        SaveSettings(setup);
    } catch (const Error &error) {
        report(error.message());
    }
}

void TFritzBoxDevice::ImportCallList(TVirtualDataSet &CallTable)
{
    if (!Resolver)
        return;
    TGetCallListFritzBoxDataObjEx job;
    ApplyRouterSettings(job);
    job.NewestCall = NewestLoggedCall(CallTable);
    job.LoggedCalls = LoggedCallsOf(CallTable);
    addArchivedBoundary(job, CallTable);
    // A call of this minute or the last may have rung after the merge began, or still be on its
    // way into the log; the next merge looks at it.
    job.PeriodEnd = MinuteOf(toDateTimeNumber(QDateTime::currentDateTime())) - 60.0 / 86400.0;
    job.DeletionsFile = Resolver->DataPath() + QStringLiteral("newcalls/deletions.file");
    if (job.NewestCall.Valid)
        Resolver->RunJob(job, TGetCallListFritzBoxDataObjEx::staticClassName());
}

void TFritzBoxDevice::addArchivedBoundary(TGetCallListFritzBoxDataObjEx &job,
                                          TVirtualDataSet &callTable) const
{
    // The oldest date among the logged calls; 0 means no call was found.
    double oldest = 0;
    for (const TLoggedCall &call : std::as_const(job.LoggedCalls)) {
        if (oldest == 0 || call.Date < oldest)
            oldest = call.Date;
    }
    if (oldest == 0)
        return;
    job.PeriodStart = MinuteOf(oldest);
    // The merge moves the oldest calls into archive tables and may split a minute doing so; the
    // archived calls of the log's first minutes still count as logged. The newest archives hold
    // them.
    const double since = job.PeriodStart - 180.0 / 86400.0;
    const QFileInfoList archives =
        QDir(Resolver->DataPath() + QStringLiteral("newcalls"))
            .entryInfoList({QStringLiteral("*.file")}, QDir::Files, QDir::Time);
    for (const QFileInfo &archive : archives) {
        // These two files are the live log and the deletion list, not archives.
        if (archive.fileName() == u"current.file" || archive.fileName() == u"deletions.file")
            continue;
        TVirtualDataSet table;
        bool older = false;
        try {
            table.CopyStructureFrom(callTable);
            table.LoadDataFile(archive.filePath());
        } catch (const std::exception &) {
            // An archive that cannot be loaded is skipped.
            continue;
        }
        for (const TLoggedCall &call : LoggedCallsOf(table)) {
            if (call.Date >= since)
                job.LoggedCalls.append(call);
            else
                older = true;
        }
        // Once an archive reaches back before `since`, the older archives are not read.
        if (older)
            break;
    }
}

bool TFritzBoxDevice::QueryCallList(const QString &DataPath, const QString &CallType)
{
    // True means only that the job was handed over; its outcome arrives later through JobDone.
    if (!Resolver || !IsConfigured())
        return false;
    TAnyCallListAPI job;
    ApplyRouterSettings(job);
    job.DataPath = DataPath;
    job.Selection = CallType;
    Resolver->RunJob(job, TAnyCallListAPI::staticClassName());
    return true;
}

void TFritzBoxDevice::reportImportedCalls(TGetCallListFritzBoxDataObjEx &job)
{
    // A longer gap is closed a bounded number of calls per merge of the call log, oldest first.
    constexpr int kMaxCallsPerImport = 21;
    TVirtualDataSet &calls = job.Calls();
    if (job.Outcome.OK && calls.Active()) {
        int reported = 0;
        for (calls.First(); !calls.Eof() && reported < kMaxCallsPerImport; calls.Next()) {
            // Only the numbers the call monitor watches, as for a call that rings now.
            const QString own = calls.FieldByName(u"CalledNumber").AsString();
            // A call filtered out here does not count toward the limit of 21.
            if (!MSNList().isEmpty() && !MSNList().contains(own, Qt::CaseInsensitive))
                continue;
            Q_EMIT incomingCall(calls.FieldByName(u"CalledNumber").AsString(),
                                calls.FieldByName(u"Caller").AsString(),
                                toDateTimeNumber(calls.FieldByName(u"Date").AsDateTime()),
                                calls.FieldByName(u"MsgUID").AsString());
            ++reported;
        }
    }
    // The table is emptied whether the job succeeded or not.
    if (calls.Active())
        calls.Clear();
    // A call the router dated oddly is left out; say so once, not at every merge.
    const QString skipped = job.SkippedCalls.join(u", ");
    // The report is made only when the list differs from the one reported last. Storing an empty
    // list lets a list that comes back be reported again.
    if (!skipped.isEmpty() && skipped != m_reportedSkippedCalls)
        report(QStringLiteral("Anrufliste der Fritz!Box: Anrufe mit unlesbarem Datum "
                              "übersprungen: ") +
               skipped);
    m_reportedSkippedCalls = skipped;
}

void TFritzBoxDevice::report(const QString &text, const QString &details)
{
    // The details also go to the debug log.
    if (!details.isEmpty())
        qWarning().noquote() << text << details;
    // The deviceError signal is used when something listens to it; otherwise reportError gets the
    // text and the details joined by CR LF.
    if (isSignalConnected(QMetaMethod::fromSignal(&TCustomDevice::deviceError)))
        Q_EMIT deviceError(text, details);
    else
        reportError(details.isEmpty() ? text : text + QStringLiteral("\r\n") + details);
}

bool TFritzBoxDevice::TestSettings(const TFritzBoxSetup &setup, QString &Message)
{
    // The setup under test lives in a separate probe device, so this device's own setup stays
    // untouched.
    TSetupFritzBoxDevice probe;
    probe.setSetup(setup);
    TGetSecurityPortFritzBoxDataObj securityPort;
    probe.ApplyRouterSettings(securityPort);
    {
        TRAClient client;
        // Each job gets its own client, which is destroyed when its block ends.
        securityPort.Execute(&client);
    }
    TGetCallListFritzBoxDataObj callList;
    probe.ApplyRouterSettings(callList);
    // The port found by the first job lets the call-list job use TLS. If no port was found, the
    // call-list job goes to the plain port.
    callList.Params.insert(QStringLiteral("SecurityPort"),
                           securityPort.Params.value(u"SecurityPort").toString());
    // Cleared first, so a pin from an earlier test cannot survive this one.
    m_testedPin.clear();
    {
        TRAClient client;
        try {
            callList.Execute(&client);
        } catch (const std::exception &e) {
            // An exception becomes a failed outcome, so Message and the return value always come
            // from Outcome.
            callList.SetException(errorMessage(e));
        }
    }
    Message = callList.Outcome.ResultText;
    m_testedCode = callList.Outcome.ResultCode;
    m_testedPin = callList.Params.value(u"CertificatePin").toString();
    // A test that succeeded without learning a pin used the given pin, so that pin is kept.
    if (m_testedPin.isEmpty() && callList.Outcome.OK)
        m_testedPin = setup.CertificatePin;
    return callList.Outcome.OK;
}

} // namespace telquist
