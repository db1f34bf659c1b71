#pragma once

#include "jobs/api_access.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace telquist {

class TCustomDataObj;
class TCustomDevice;

/// The look every settings dialog shares: the caption, white, Tahoma 9 points.
void StyleSetupDialog(QDialog &dialog, const QString &caption);
/// The bold save button ("Sichern", "Fertig") at the lower right of a settings dialog.
QPushButton *MakeSaveButton(const QString &caption, QWidget *parent);

/// A device's settings procedure: when `device` is a `Device`, it loads its settings again and
/// shows a `Dialog` for it modally, over the dialog that is open now.
template <class Device, class Dialog>
void ShowDeviceSetup(TCustomDevice &device, QWidget *parent)
{
    auto *typed = qobject_cast<Device *>(&device);
    if (!typed)
        return;
    typed->LoadSettings();
    Dialog dialog(*typed, parent);
    dialog.exec();
}

/// Base of the small feature settings dialogs: white, Tahoma 9 points, centred over the parent,
/// a bold save button at the lower right. A dialog that tests its settings runs the test job on
/// a job runner of its own and cannot be closed (neither by its buttons nor by Escape or the
/// window's close button) while that job runs; the runner is stopped with the dialog, so a
/// result never reaches a dialog that is gone. User-interface thread.
class TFeatureSetupDialog : public QDialog
{
    Q_OBJECT
public:
    /// What the dialogs put in their caption.
    static constexpr char16_t kCaption[] = u"Telquist einstellen ";

    explicit TFeatureSetupDialog(const QString &caption, QWidget *parent = nullptr);
    ~TFeatureSetupDialog() override;

    /// Whether a test job of this dialog is queued or running.
    bool TestRunning() const;

    /// Refused while a test runs.
    void done(int result) override;

protected:
    /// Keeps the whole dialog, title bar included, on its screen.
    void showEvent(QShowEvent *event) override;

protected:
    /// A word-wrapped label showing program HTML; its links are handled by the caller.
    QLabel *makeHeader(const QString &programHtml);
    /// The bold save button ("Fertig" or "Sichern").
    QPushButton *makeSaveButton(const QString &caption);

    /// Lays the dialog out as a sizeable text editor: `header` on top, `editor` filling the
    /// window, `lowerLeft` (may be null) and `save` below; the editor gets the focus.
    void layOutAsEditor(QWidget *header, QWidget *editor, QPushButton *lowerLeft,
                        QPushButton *save);

    /// The number prompt of a test button; none when a test still runs, the prompt was
    /// cancelled or no number was typed.
    std::optional<QString> askNumberForTest();

    /// Runs a copy of `job` under the name `name`; `done` gets the finished job on the
    /// user-interface thread, after the runner has let go of it, so it may open message boxes.
    /// With `waitCursor` the wait cursor shows until then. A job class that is not registered
    /// is reported in the message box.
    void runTest(const TCustomDataObj &job, const QString &name,
                 std::function<void(TCustomDataObj &job)> done, bool waitCursor);

private:
    void restoreCursor();

    TAPIAccess m_runner;
    std::function<void(TCustomDataObj &)> m_done;
    bool m_waitCursor = false;
};

/// The prompt of the test buttons: asks for a number in the program's message box (input
/// form, caption "Nummer", "Nummer eingeben:") filled with the last test number. A confirmed
/// text becomes the new last test number and is returned trimmed; cancelling returns nothing
/// and keeps the stored number. The last test number lives in "UserMode.INI" of the temporary
/// folder (section MODE, key InetBookSetup); when that file cannot be read or written the
/// prompt still works, only the number is not remembered.
std::optional<QString> AskTestNumber(QWidget *parent);

/// The last test number as stored; empty when none is.
QString LastTestNumber();

} // namespace telquist
