#pragma once

#include "ui/setup_dialog.h"

#include <QString>

class QLabel;
class QPushButton;

namespace telquist {

class TSetupMemo;

/// The two list dialogs, own phone book and unwanted numbers ("Telquist einstellen "): a
/// sizeable window with a header, an editor of "Nummer=Name" lines without word wrap, "Testen"
/// at the lower left and "Fertig" at the lower right. "Testen" asks for a number and applies
/// the lines as typed to it in the background, then shows the name found or "Nicht gefunden".
/// "Fertig" keeps the non-empty lines, each followed by CR LF, and closes with OK; Escape
/// closes without. User-interface thread.
class TSetupNumberList : public TFeatureSetupDialog
{
    Q_OBJECT
public:
    /// The list text, as the editor shows it until "Fertig" and as it was made then.
    const QString &Text() const { return m_text; }

    QLabel *Header = nullptr;
    TSetupMemo *Memo = nullptr;
    QPushButton *FTEST = nullptr;
    QPushButton *FOK = nullptr;

    /// "Testen".
    void Test();
    /// "Fertig".
    void Finish();

protected:
    enum class Kind { Special, Spam };
    TSetupNumberList(Kind kind, const QString &text, QWidget *parent);

private:
    Kind m_kind;
    QString m_text;
};

/// The own phone book. Edit shows it modally with `text`; on "Fertig" `text` becomes the edited
/// list and the result is true, otherwise `text` stays as it was.
class TSetupSpecial final : public TSetupNumberList
{
    Q_OBJECT
public:
    static constexpr char16_t kHeader[] =
        u"Eigene Telefonbuicheinträge in der Form Nummer=Name, Beispiel1: <FONT "
        u"color=\"#0080FF\">08001223=Die <b>Telekom</b> will was</FONT> Beispiel2: <FONT "
        u"color=\"#0080FF\">0800*=Nummer fängt mit <b>800 an</b></FONT> <br><br>";

    explicit TSetupSpecial(const QString &text, QWidget *parent = nullptr);

    static bool Edit(QString &text, QWidget *parent = nullptr);
};

/// The unwanted numbers; Edit as TSetupSpecial::Edit.
class TSetupSpam final : public TSetupNumberList
{
    Q_OBJECT
public:
    static constexpr char16_t kHeader[] =
        u"Nicht erwünschteTelefonbuicheinträge in der Form Nummer=Name, Beispiel1: <FONT "
        u"color=\"#0080FF\">08001223=Die <b>Telekom</b> will was</FONT> Beispiel2: <FONT "
        u"color=\"#0080FF\">0800*=Alle Nummer die mit <b>0800 anfangen</b></FONT><br><FONT "
        u"color=\"#FF0000\">Den 2. Parameter (=Name) können Sie weglassen</FONT><br><br>";

    explicit TSetupSpam(const QString &text, QWidget *parent = nullptr);

    static bool Edit(QString &text, QWidget *parent = nullptr);
};

} // namespace telquist
