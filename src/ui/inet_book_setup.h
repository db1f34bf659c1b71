#pragma once

#include "settings/main_settings.h"
#include "ui/setup_dialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace telquist {

/// The reverse-lookup dialog ("Rückwärtsuche"): the page address template, the start, end and
/// error markers and the texts to remove. "Testen" fetches the page for a number in the
/// background (wait cursor) and shows it line by line in `LB` — as plain text, at most the
/// first kMaxPageLines lines —, the lines holding the start or end marker in bold red, their
/// line numbers in `DCComboBox1` (start) and `DCComboBox2` (end); then the name found or
/// "Nicht gefunden!". "Nur Vorwahl testen" looks the number up in the area-code list. The
/// header link resets all five values to the built-in ones after asking. "Fertig" closes with
/// OK; Escape closes without. User-interface thread.
class TInetBookSetup final : public TFeatureSetupDialog
{
    Q_OBJECT
public:
    static constexpr char16_t kHeader[] =
        u"<B>Internet-Telefonbuch:</B><br>Hier können Sie eine URL für die Rückwärtsuche "
        u"angeben. Start und Ende bezeichnet den Bereich, in dem die gewünschten Information zu "
        u"finden sind. Eine Garantie für diese Funktion wird nicht gegeben! <A "
        u"href=\"x\">Auf Standardwerte zurücksetzen</A>";
    /// Lines of a fetched page shown at most.
    static constexpr int kMaxPageLines = 5001;
    /// Characters of one page line shown at most; the markers are found in the whole line.
    static constexpr int kMaxShownLineLength = 1000;

    explicit TInetBookSetup(const TInetCallerSetup &setup, QWidget *parent = nullptr);

    /// Shows the dialog modally with `setup`; on "Fertig" `setup` becomes the edited values and
    /// the result is true, otherwise `setup` stays as it was.
    static bool Edit(TInetCallerSetup &setup, QWidget *parent = nullptr);

    /// The five values as currently typed; the remove texts are the non-empty lines of MREMOVE.
    TInetCallerSetup Setup() const;
    void SetSetup(const TInetCallerSetup &setup);

    /// The header link: asks, then sets the built-in values.
    void ResetToDefaults();
    /// "Testen".
    void Test();
    /// "Nur Vorwahl testen".
    void TestAreaCode();
    /// "Fertig".
    void Finish();

    /// Shows `pageText` in LB and fills the two combo boxes for the markers of `setup`.
    void ShowPage(const QString &pageText, const TInetCallerSetup &setup);

    QLabel *Header = nullptr;
    QLineEdit *DC_URL = nullptr;
    QLineEdit *DC_START = nullptr;
    QLineEdit *DC_END = nullptr;
    QLineEdit *DC_BAD = nullptr;
    QPlainTextEdit *MREMOVE = nullptr;
    QPushButton *FTEST = nullptr;
    QPushButton *FTESTAREA = nullptr;
    QListWidget *LB = nullptr;
    QComboBox *DCComboBox1 = nullptr;
    QComboBox *DCComboBox2 = nullptr;
    QPushButton *FOK = nullptr;

    /// Item data role of LB that is true for a line holding a marker.
    static constexpr int kMarkedRole = Qt::UserRole + 1;

private:
    void selectLine(const QComboBox *box);
};

} // namespace telquist
