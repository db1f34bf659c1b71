#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace telquist {

class THotKeyClipBrd;

/// The hotkey dialog ("HotKey Telquist"), opened from the main settings: the user picks one of
/// the key texts and sets it with `Reg`. The dialog has a hotkey component of its own, which
/// holds the chosen key while the dialog is open (without a receiver) and lets it go when the
/// dialog closes; the main window takes the stored key up again after the settings dialog.
/// User-interface thread.
class THotKeySetup final : public QDialog
{
    Q_OBJECT
public:
    explicit THotKeySetup(QWidget *parent = nullptr);
    ~THotKeySetup() override;

    /// Stores the selected key text and registers it; the button then reads "Ändern" when a
    /// key is registered, else "Setzen". A key file that cannot be written is reported.
    void RegClick();
    const THotKeyClipBrd &hotKey() const { return *m_hotKey; }
    /// Closing lets the dialog's key go, so that the main window can take it up.
    void done(int result) override;

    QComboBox *ComboBox1 = nullptr;
    QPushButton *Reg = nullptr;
    QLabel *Hint = nullptr;

private:
    THotKeyClipBrd *m_hotKey = nullptr;
};

} // namespace telquist
