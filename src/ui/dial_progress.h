#pragma once

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace telquist {

/// The small question "<number> wählen?" asked before the number field dials.
///
/// Enter (or the button "&Wählen") confirms; every other key cancels, as does a mouse press on
/// any other window of the program, which is swallowed. The dialog is not application-modal, so
/// that such a press reaches it; it runs its own event loop in ask(). User-interface thread.
class TDialProgress : public QDialog
{
    Q_OBJECT
public:
    explicit TDialProgress(QWidget *parent = nullptr);
    ~TDialProgress() override;

    /// Places the dialog for `mainWindow`, shows "<b>Number</b> wählen?" and waits for the
    /// answer. True exactly when it was confirmed.
    bool ask(const QString &Number, QWidget *mainWindow);

    QString labelText() const;

    /// The dialog currently asking, or none.
    static TDialProgress *current();

    /// A test seam: when set, ConfirmDial asks it instead of showing the dialog.
    static std::function<bool(const QString &number)> answerHook;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void finish(bool confirmed);

    QLabel *m_label;
    QPushButton *m_button;
    std::optional<bool> m_answer;
};

/// Asks whether `Number` shall be dialed (TDialProgress). True when the user confirmed.
bool ConfirmDial(const QString &Number, QWidget *mainWindow);

} // namespace telquist
