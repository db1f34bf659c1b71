#pragma once

#include "telephony/custom_device.h"

#include <QStringList>

#include <functional>

namespace telquist {

/// The settings of a telephony line slot ("tapi.3.1.txt", "tapi.3.2.txt").
struct TTAPI3Setup
{
    /// The name of the chosen line, as the telephony service lists it.
    QString Device;
    /// The names of all lines the service offers, one per line (CR LF), in its order.
    QString Lines;
    /// Device is not empty.
    bool Configured = false;
};

/// The settings side of a telephony line slot: reads and writes the slot's settings file and
/// lists the lines there are to choose from. A slot reports and dials nothing by itself.
///
/// File (one "key=value" per line): "Device" (the chosen line, trimmed), "call_in" and
/// "call_Out" (usage flags "1"/"0"; missing means off).
class TCustomSetupTAPI3Device : public TCustomDevice
{
    Q_OBJECT
public:
    /// The names of the lines the telephony service offers now; none when there is no service.
    using LineSource = std::function<QStringList()>;

    TCustomSetupTAPI3Device(int slot, QObject *parent = nullptr);

    int Slot() const { return m_slot; }
    /// DataFolder() + "tapi.3.<slot>.txt" unless set.
    QString SettingsFileName() const;
    void setSettingsFileName(const QString &path) { m_settingsPath = path; }
    /// Where the slot's lines come from; without one the slot offers no line.
    void setLineSource(LineSource source) { m_lines = std::move(source); }

    const TTAPI3Setup &Setup() const { return m_setup; }
    bool IsConfigured() const override { return m_setup.Configured; }
    void JobDone(TCustomDataObj &, const QString &) override {}
    void DialOrHangUp(bool, const QString &) override {}
    /// Reads the settings file (missing: nothing chosen, both uses off) and the line list.
    void LoadSettings() override;
    /// Writes the chosen line with the usage from Flags. Raises Error when it cannot.
    void SaveSettings(const TTAPI3Setup &setup);
    void SaveUsage() override { SaveSettings(m_setup); }
    QString DisplayName() const override;
    bool ShowsDialProgress() const override { return false; }

private:
    int m_slot;
    QString m_settingsPath;
    LineSource m_lines;
    TTAPI3Setup m_setup;
};

class TSetupTAPI3Device1 : public TCustomSetupTAPI3Device
{
    Q_OBJECT
public:
    explicit TSetupTAPI3Device1(QObject *parent = nullptr)
        : TCustomSetupTAPI3Device(1, parent)
    {}
};

class TSetupTAPI3Device2 : public TCustomSetupTAPI3Device
{
    Q_OBJECT
public:
    explicit TSetupTAPI3Device2(QObject *parent = nullptr)
        : TCustomSetupTAPI3Device(2, parent)
    {}
};

} // namespace telquist
