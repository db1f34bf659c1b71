#pragma once

#include "ui/setup_dialog.h"

#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace telquist {

/// The e-mail forwarding dialog ("Telquist einstellen "): the recipient ("Email:") and the
/// office suite's mail account to send from ("Account:", the accounts of the client
/// `mandant`). It reads "mail.json" and the client's account list when it is created and selects
/// the stored account; a stored account the list does not hold (the client folder out of reach,
/// an account renamed in the suite) stays selectable, so "Fertig" never drops it unasked.
/// "Fertig" stores both values in "mail.json" and closes; an address without "@" is refused
/// with a message, and a store that fails shows the reason and keeps the dialog open. Escape
/// closes without storing. User-interface thread.
class TSetupMail final : public TFeatureSetupDialog
{
    Q_OBJECT
public:
    static constexpr char16_t kHeader[] =
        u"Bei vorhandener Emailadresse werden alle Anrufe per Mail weitergeleitet. <B>Ein "
        u"Dorvalis Mandant ist erforderlich</B>.";

    TSetupMail(const QString &mandant, const QString &dataPath, QWidget *parent = nullptr);

    /// Shows the dialog modally; true when "Fertig" stored the values.
    static bool Edit(const QString &mandant, const QString &dataPath, QWidget *parent = nullptr);

    /// "Fertig".
    void Finish();

    QLabel *Header = nullptr;
    QLineEdit *DCMAIL = nullptr;
    QComboBox *DCComboBoxAccounts = nullptr;
    QPushButton *FOK = nullptr;

private:
    QString m_dataPath;
};

} // namespace telquist
