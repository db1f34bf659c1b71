#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace telquist {

class ICallResolver;
class TCustomDevice;
class TCustomSetupTAPI3Device;

/// The line dialog of a telephony line slot ("TAPI3 einstellen "): which of the lines the
/// telephony service offers the slot watches and dials through. "Sichern" stores the choice
/// through the slot and has it load its settings again; leaving otherwise with another line
/// chosen asks whether to save it. User-interface thread.
class TSetupTAPI3Frm final : public QDialog
{
    Q_OBJECT
public:
    explicit TSetupTAPI3Frm(TCustomSetupTAPI3Device &device, QWidget *parent = nullptr);

    QComboBox *DCComboBoxDevices = nullptr;
    /// Says so when the service offers no line at all.
    QLabel *NoLines = nullptr;
    QPushButton *FOK = nullptr;

    /// "Sichern"; closes with OK when the choice was stored.
    void Save();
    void reject() override;

private:
    bool store();

    TCustomSetupTAPI3Device &m_device;
};

/// The line slots' settings procedure: reloads the slot's settings and shows its line dialog.
void ShowTAPI3Setup(ICallResolver &resolver, TCustomDevice &device);

} // namespace telquist
