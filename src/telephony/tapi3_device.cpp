/*
 * Keeps one telephony line slot: its settings file, the line it has open and how that line's
 * events become device signals. LoadSettings reads the file and the service's line list, and a
 * live slot then calls openLine. openLine keeps or replaces the line and forwards its offered
 * calls through a queued call into callOffered. DialOrHangUp and SaveSettings both depend on Flags
 * as LoadSettings or the caller left it.
 */
#include "telephony/tapi3_device.h"

#include "settings/data_folder.h"
#include "settings/settings_file.h"

namespace telquist {

namespace {

const QString kDevice = QStringLiteral("Device");
const QString kCallIn = QStringLiteral("call_in");
const QString kCallOut = QStringLiteral("call_Out");

} // namespace

TCustomSetupTAPI3Device::TCustomSetupTAPI3Device(int slot, QObject *parent)
    : TCustomDevice(parent)
    , m_slot(slot)
{}

TCustomSetupTAPI3Device::~TCustomSetupTAPI3Device() = default;

void TCustomSetupTAPI3Device::setTelephony(platform::ITelephonyApi *telephony)
{
    // The open line came from the previous service, so it is dropped before the pointer changes;
    // the next LoadSettings opens a line from the new one.
    m_line.reset();
    m_telephony = telephony;
}

QString TCustomSetupTAPI3Device::SettingsFileName() const
{
    if (!m_settingsPath.isEmpty())
        return m_settingsPath;
    return DataFolder() + QStringLiteral("tapi.3.%1.txt").arg(m_slot);
}

QString TCustomSetupTAPI3Device::DisplayName() const
{
    return QStringLiteral("TAPI3 kompatible [%1]").arg(m_slot);
}

void TCustomSetupTAPI3Device::LoadSettings()
{
    TCustomDevice::LoadSettings();
    QStringList lines;
    ReadSettingsFile(SettingsFileName(), lines, m_retry);
    m_setup.Device = ReadKey(lines, kDevice);
    // A key that is missing, or any value but "1", leaves that use off; both missing gives Flags
    // 0.
    Flags = (ReadKey(lines, kCallIn) == u"1" ? UsedForIncoming : 0) |
            (ReadKey(lines, kCallOut) == u"1" ? UsedForOutgoing : 0);
    m_setup.Configured = !m_setup.Device.isEmpty();
    // m_telephony is a guarded pointer: once the service is destroyed it reads as null here, and
    // the slot lists no lines.
    m_setup.Lines = m_telephony ? m_telephony->lineNames().join(QStringLiteral("\r\n")) : QString();
    if (m_live)
        openLine();
}

void TCustomSetupTAPI3Device::openLine()
{
    // A slot that is not used leaves the line alone: opening it switches a modem on.
    if (!m_setup.Configured || Flags == 0 || !m_telephony) {
        m_line.reset();
        return;
    }
    // Reloading with the same line keeps it open, and with it the slot's current call.
    if (m_line && m_line->name() == m_setup.Device)
        return;
    m_line = m_telephony->openLine(m_setup.Device);
    // Destroying the line on reset also ends this connection, so a replaced line reports nothing
    // more.
    connect(m_line.get(), &platform::ILine::callOffered, this,
            [this](const platform::OfferedCall &call) {
                // The resolver hears of the call after the service's signal has returned.
                QMetaObject::invokeMethod(
                    this, [this, call] { callOffered(call); }, Qt::QueuedConnection);
            });
}

void TCustomSetupTAPI3Device::callOffered(const platform::OfferedCall &call)
{
    if (Flags & UsedForIncoming)
        Q_EMIT incomingCall(call.calledNumber, call.callerNumber, 0, QString());
}

void TCustomSetupTAPI3Device::DialOrHangUp(bool OnlyHangUp, const QString &Number)
{
    // The slot's current call is dropped before every dial, so a new number never runs beside an
    // older call.
    if (!m_live || !(Flags & UsedForOutgoing))
        return;
    THttpError done;
    done.OK = true;
    if (m_line)
        m_line->dropCall();
    if (OnlyHangUp) {
        Q_EMIT hangUpDone(done);
        return;
    }
    Q_EMIT dialStarted();
    if (m_line)
        m_line->placeCall(Number.left(kMaxDialLength));
    Q_EMIT dialFinished(done);
}

bool TCustomSetupTAPI3Device::TestSettings(const TTAPI3Setup &, QString &Message) const
{
    Message = QStringLiteral("Diese Einstellung kann nicht getestet werden");
    return true;
}

void TCustomSetupTAPI3Device::SaveSettings(const TTAPI3Setup &setup)
{
    QStringList old;
    ReadSettingsFile(SettingsFileName(), old, m_retry);
    QStringList lines;
    WriteKey(lines, kDevice, setup.Device.trimmed());
    // The usage comes from Flags, not from `setup`, which has no usage fields.
    WriteKey(lines, kCallIn, (Flags & UsedForIncoming) ? QStringLiteral("1") : QStringLiteral("0"));
    WriteKey(lines, kCallOut,
             (Flags & UsedForOutgoing) ? QStringLiteral("1") : QStringLiteral("0"));
    // Lines of keys this slot does not know stay.
    for (const QString &line : std::as_const(old)) {
        // The key is the text before the first "="; the comparison ignores case, so "device=…" is
        // replaced, not kept beside the new "Device" line.
        const QString key = line.section(u'=', 0, 0);
        if (key.compare(kDevice, Qt::CaseInsensitive) != 0 &&
            key.compare(kCallIn, Qt::CaseInsensitive) != 0 &&
            key.compare(kCallOut, Qt::CaseInsensitive) != 0)
            lines.append(line);
    }
    WriteSettingsFile(lines, SettingsFileName(), m_retry);
}

} // namespace telquist
