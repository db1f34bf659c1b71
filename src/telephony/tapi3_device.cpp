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
    ReadSettingsFile(SettingsFileName(), lines);
    m_setup.Device = ReadKey(lines, kDevice);
    Flags = (ReadKey(lines, kCallIn) == u"1" ? UsedForIncoming : 0) |
            (ReadKey(lines, kCallOut) == u"1" ? UsedForOutgoing : 0);
    m_setup.Configured = !m_setup.Device.isEmpty();
    m_setup.Lines = m_lines ? m_lines().join(QStringLiteral("\r\n")) : QString();
}

void TCustomSetupTAPI3Device::SaveSettings(const TTAPI3Setup &setup)
{
    QStringList old;
    ReadSettingsFile(SettingsFileName(), old);
    QStringList lines;
    WriteKey(lines, kDevice, setup.Device.trimmed());
    WriteKey(lines, kCallIn, (Flags & UsedForIncoming) ? QStringLiteral("1") : QStringLiteral("0"));
    WriteKey(lines, kCallOut,
             (Flags & UsedForOutgoing) ? QStringLiteral("1") : QStringLiteral("0"));
    // Lines of keys this slot does not know stay.
    for (const QString &line : std::as_const(old)) {
        const QString key = line.section(u'=', 0, 0);
        if (key.compare(kDevice, Qt::CaseInsensitive) != 0 &&
            key.compare(kCallIn, Qt::CaseInsensitive) != 0 &&
            key.compare(kCallOut, Qt::CaseInsensitive) != 0)
            lines.append(line);
    }
    WriteSettingsFile(lines, SettingsFileName());
}

} // namespace telquist
