#pragma once

#include "platform/telephony_api.h"
#include "settings/settings_file.h"
#include "telephony/custom_device.h"

#include <QPointer>
#include <QStringList>

#include <memory>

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

/// A telephony line slot: one line of the computer's telephony service (a modem, a phone
/// paired over Bluetooth), chosen by name, with its own settings file.
///
/// The settings-only classes (TSetupTAPI3Device1/2) read and write the settings file and list
/// the lines there are to choose from; they report and dial nothing. The live classes
/// (TTAPI3Device1/2) also open the chosen line when they load their settings: a call offered on
/// it reaches the resolver as incomingCall (own number := the called number, caller := the
/// caller's number) when "call_in" is on, always after the service's signal has returned, and
/// DialOrHangUp drops the slot's current call and places a new one when "call_Out" is on.
///
/// File (one "key=value" per line): "Device" (the chosen line, trimmed), "call_in" and
/// "call_Out" (usage flags "1"/"0"; missing means off). User-interface thread.
class TCustomSetupTAPI3Device : public TCustomDevice
{
    Q_OBJECT
public:
    /// Numbers are dialled with at most this many characters.
    static constexpr qsizetype kMaxDialLength = 31;

    TCustomSetupTAPI3Device(int slot, QObject *parent = nullptr);
    ~TCustomSetupTAPI3Device() override;

    int Slot() const { return m_slot; }
    /// DataFolder() + "tapi.3.<slot>.txt" unless set.
    QString SettingsFileName() const;
    void setSettingsFileName(const QString &path) { m_settingsPath = path; }
    /// The telephony service the slot's lines come from (not owned; it must outlive the slot's
    /// next LoadSettings, or be gone: then the slot offers no line). Without one the slot offers
    /// no line, reports nothing and dials nothing.
    void setTelephony(platform::ITelephonyApi *telephony);
    /// How often the settings file is tried (100 times, 100 ms apart).
    void setFileRetry(RetryPolicy retry) { m_retry = retry; }

    const TTAPI3Setup &Setup() const { return m_setup; }
    bool IsConfigured() const override { return m_setup.Configured; }
    void JobDone(TCustomDataObj &, const QString &) override {}
    /// Live: hangs up the slot's current call, then (unless OnlyHangUp) dials Number cut to
    /// kMaxDialLength characters; only when "call_Out" is on. Settings-only: nothing.
    void DialOrHangUp(bool OnlyHangUp, const QString &Number) override;
    /// Reads the settings file (missing: nothing chosen, both uses off) and the line list;
    /// live: then opens the chosen line (a line the service does not offer reports nothing
    /// until it appears).
    void LoadSettings() override;
    /// Writes the chosen line with the usage from Flags. Raises Error when it cannot.
    void SaveSettings(const TTAPI3Setup &setup);
    void SaveUsage() override { SaveSettings(m_setup); }
    /// A line cannot be tested: Message says so, and the result is true.
    bool TestSettings(const TTAPI3Setup &setup, QString &Message) const;
    QString DisplayName() const override;
    bool ShowsDialProgress() const override { return false; }

    /// The line the live slot has open; nullptr when none.
    platform::ILine *OpenLine() const { return m_line.get(); }

protected:
    /// Makes this the live slot (the constructors of the live classes).
    void makeLive() { m_live = true; }

private:
    void openLine();
    void callOffered(const platform::OfferedCall &call);

    int m_slot;
    bool m_live = false;
    QString m_settingsPath;
    QPointer<platform::ITelephonyApi> m_telephony;
    std::unique_ptr<platform::ILine> m_line;
    RetryPolicy m_retry = kFileRetry;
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

/// The live slot 1: watches and dials through its line.
class TTAPI3Device1 final : public TSetupTAPI3Device1
{
    Q_OBJECT
public:
    explicit TTAPI3Device1(QObject *parent = nullptr)
        : TSetupTAPI3Device1(parent)
    {
        makeLive();
    }
};

/// The live slot 2.
class TTAPI3Device2 final : public TSetupTAPI3Device2
{
    Q_OBJECT
public:
    explicit TTAPI3Device2(QObject *parent = nullptr)
        : TSetupTAPI3Device2(parent)
    {
        makeLive();
    }
};

} // namespace telquist
