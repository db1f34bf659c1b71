/*
 * Lets the user choose the mail account and address stored under the data path. The constructor
 * loads the account list with a short retry and selects the stored account by a case-insensitive
 * name match. Finish checks the address, saves it through SaveMailSettings and accepts. Edit runs
 * the dialog modally and returns true only after Finish has saved.
 */
#include "ui/setup_mail.h"

#include "base/error.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"
#include "web/email_api.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace telquist {

TSetupMail::TSetupMail(const QString &mandant, const QString &dataPath, QWidget *parent)
    : TFeatureSetupDialog(QString::fromUtf16(kCaption), parent)
    , m_dataPath(dataPath)
{
    Header = makeHeader(QString::fromUtf16(kHeader));
    DCMAIL = new QLineEdit(this);
    DCComboBoxAccounts = new QComboBox(this);
    DCComboBoxAccounts->setEditable(false);
    FOK = makeSaveButton(u"Fertig"_s);
    connect(FOK, &QPushButton::clicked, this, &TSetupMail::Finish);

    auto *layout = new QGridLayout(this);
    layout->addWidget(Header, 0, 0, 1, 2);
    layout->addWidget(new QLabel(u"Email:"_s, this), 1, 0);
    layout->addWidget(DCMAIL, 1, 1);
    layout->addWidget(new QLabel(u"Account:"_s, this), 2, 0);
    layout->addWidget(DCComboBoxAccounts, 2, 1);
    layout->addWidget(FOK, 3, 1, Qt::AlignRight);
    layout->setColumnStretch(1, 1);
    setFixedWidth(420);

    // A short retry: the dialog must not hang on an account list the suite holds locked.
    const TMailAccountList list =
        ListAccounts(mandant, dataPath, RetryPolicy{3, std::chrono::milliseconds(50)});
    DCMAIL->setText(list.Settings.Email);
    DCComboBoxAccounts->addItems(list.Names);
    int current = -1;
    // Matching ignores case, and the first match ends the loop; a stored "Office" selects a list
    // entry "OFFICE".
    for (int i = 0; i < list.Names.size() && current < 0; ++i) {
        if (list.Names.at(i).toUpper() == list.Settings.AccountName.toUpper())
            current = i;
    }
    // A stored account missing from the list is appended so it stays selected and is saved again.
    // An empty stored name leaves the index at -1, so currentText and the saved account are empty.
    if (current < 0 && !list.Settings.AccountName.isEmpty()) {
        DCComboBoxAccounts->addItem(list.Settings.AccountName);
        current = DCComboBoxAccounts->count() - 1;
    }
    DCComboBoxAccounts->setCurrentIndex(current);
    DCMAIL->setFocus();
}

void TSetupMail::Finish()
{
    // This requires exactly one "@" with non-blank text on both sides: "a@b" passes, while "a@b@c"
    // and "a b@c" fail. An empty address skips the check and is saved empty.
    static const QRegularExpression address(u"^[^@\\s]+@[^@\\s]+$"_s);
    const QString email = DCMAIL->text().trimmed();
    if (!email.isEmpty() && !address.match(email).hasMatch()) {
        ShowInfo(u"Bitte geben Sie eine gültige Emailadresse ein (name@beispiel.de)."_s, this);
        DCMAIL->setFocus();
        return;
    }
    try {
        SaveMailSettings(m_dataPath, {DCComboBoxAccounts->currentText(), email});
    } catch (const Error &error) {
        ShowInfo(EscapeHtmlText(error.message()), this);
        return;
    }
    accept();
}

bool TSetupMail::Edit(const QString &mandant, const QString &dataPath, QWidget *parent)
{
    TSetupMail dialog(mandant, dataPath, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace telquist
