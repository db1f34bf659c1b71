#pragma once

#include "telephony/fritzbox_device.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

namespace telquist {

class ICallResolver;
class TCallMonitor;
class TCustomDevice;

/// The router settings dialog ("Telquist einstellen "): account, host, TR-064 port, call monitor
/// port and own numbers of the FRITZ!Box device, with a test of the account and one of the call
/// monitor. Both tests run without blocking the window; while one runs the dialog stays open.
/// "Sichern" stores the settings through the device and has it load them again (it reconnects).
/// Closing it otherwise discards the input. User-interface thread.
class TSetupFritzBoxFrm final : public QDialog
{
    Q_OBJECT
public:
    /// The router's usual name in the home network.
    static constexpr char16_t kDefaultHost[] = u"fritz.box";

    /// Fills the fields from the device's current settings.
    explicit TSetupFritzBoxFrm(TFritzBoxDevice &device, QWidget *parent = nullptr);
    ~TSetupFritzBoxFrm() override;

    QLineEdit *DCUSERNAME = nullptr;
    QLineEdit *DCPASSWORD = nullptr;
    QLineEdit *DCACNAME = nullptr;
    QLineEdit *DDCPORT = nullptr;
    QLineEdit *DC_PORT = nullptr;
    QLineEdit *DC_MSN = nullptr;
    QPushButton *FOK = nullptr;

    /// The settings as typed, with the port fields read as the device stores them.
    TFritzBoxSetup TypedSetup() const;
    /// Runs a link of the dialog's labels by its name: "help", "show", "host", "open", "port",
    /// "test", "info", "monitor", "msn".
    void LinkClicked(const QString &link);
    /// A test of the account or the call monitor is running.
    bool IsTesting() const;
    /// "Sichern": stores the settings through the device, loads them again, closes with OK. A
    /// save that fails shows the reason and keeps the dialog open.
    void Save();

    void done(int result) override;

Q_SIGNALS:
    /// A test came home (after its message box was closed).
    void testFinished();

private:
    QLabel *linkLabel(const QString &html);
    void testAccount();
    void startAccountTest(const TFritzBoxSetup &setup);
    void accountTested(bool ok, const QString &message, const QString &pin,
                       const TFritzBoxSetup &tested);
    void testMonitor();
    void monitorTested(bool connected);

    TFritzBoxDevice &m_device;
    QThread *m_accountTest = nullptr;
    std::unique_ptr<TCallMonitor> m_monitor;
    /// The key the router showed in a successful test, and where: stored with "Sichern" when
    /// the address is still the same.
    QString m_testedPin;
    QString m_testedUrl;
    QString m_testedPort;
};

/// The FRITZ!Box device's settings procedure: reloads the device's settings and shows the router
/// settings dialog modally for it.
void ShowFritzBoxSetup(ICallResolver &resolver, TCustomDevice &device);

} // namespace telquist
