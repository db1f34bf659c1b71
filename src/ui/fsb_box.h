#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace telquist {

/// The program's own message box: white, stay on top, 406 pixels wide, centred over its parent
/// window (or the screen), with an HTML text on top and one of three button bars below it:
/// a message ("Schließen"), a question ("Ja", "Nein") or an input (an editable combo box with
/// the hint "Eingabe", "Übernehmen", "Abbrechen"). Every bar shows "Hilfe" when a help text is
/// given; it shows that text in a box of its own.
///
/// Keys: F1 does nothing. In the message form any key pressed without Shift, Alt or Ctrl closes
/// the box. Enter activates the focused button ("Schließen", "Ja", "Übernehmen" confirm, "Nein"
/// and "Abbrechen" cancel; in the input field it confirms), Escape cancels, Left and Right move
/// the focus between the two buttons of the bar. A question starts on "Nein", so that a
/// hurried Enter changes nothing. User-interface thread.
class TFSB_BOX final : public QDialog
{
    Q_OBJECT
public:
    enum class Form { Message, Question, Input };

    /// An empty `title` gives the application's name. With `details` (plain text, such as the
    /// technical account of a failure) the bar has a button "Details" that shows them below.
    TFSB_BOX(Form form, const QString &text, const QString &title = {}, const QString &help = {},
             QWidget *parent = nullptr, const QString &details = {});

    /// `text` as the box shows it: "<BR>" (in any case) and line breaks end lines, the lines are
    /// joined with "<br>"; of more than 21 lines the first 21 are shown, then a dotted line,
    /// then the last.
    static QString NormalizedText(const QString &text);

    Form form() const { return m_form; }
    QLabel *textLabel() const { return m_text; }
    /// "Schließen", "Ja" or "Übernehmen".
    QPushButton *confirmButton() const { return m_confirm; }
    /// "Nein" or "Abbrechen"; none in the message form.
    QPushButton *cancelButton() const { return m_cancel; }
    /// "Hilfe"; none without a help text.
    QPushButton *helpButton() const { return m_help; }
    /// The field of the input form; none in the other forms.
    QComboBox *input() const { return m_input; }
    /// "Details" and the field it opens; none without details.
    QPushButton *detailsButton() const { return m_detailsButton; }
    QPlainTextEdit *detailsField() const { return m_details; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKey(const QKeyEvent &event);
    void placeCentred();
    void fitHeight();

    Form m_form;
    QString m_title;
    QString m_helpText;
    QLabel *m_text = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_help = nullptr;
    QComboBox *m_input = nullptr;
    QPushButton *m_detailsButton = nullptr;
    QPlainTextEdit *m_details = nullptr;
};

/// Moves a shown top-level window so that all of it, title bar included, lies on its screen's
/// available area (as far as it fits): a dialog centred over a window near the screen's edge
/// must not open with its title bar out of reach.
void KeepOnScreen(QWidget &window);

/// Asks `text` in the question form; true only for "Ja".
bool AskYesNo(const QString &text, QWidget *parent = nullptr, const QString &title = {},
              const QString &help = {});

/// Shows `text` in the message form (with `details` behind the button "Details").
void ShowInfo(const QString &text, QWidget *parent = nullptr, const QString &title = {},
              const QString &help = {}, const QString &details = {});

/// Asks for a text in the input form, the field filled with `value` and offering `choices`.
/// The text as confirmed, or none when the user cancelled.
std::optional<QString> AskInput(const QString &text, const QString &value = {},
                                const QStringList &choices = {}, QWidget *parent = nullptr,
                                const QString &title = {}, const QString &help = {});

} // namespace telquist
