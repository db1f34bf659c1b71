#include "ui/setup_main_frm.h"

#include "base/error.h"
#include "office/client_list.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace telquist {

TSetupMainFrm::TSetupMainFrm(const QString &dataPath, QWidget *parent)
    : QDialog(parent)
    , m_path(QDir(dataPath).filePath(u"telquist.txt"_s))
{
    setWindowTitle(u"Einstellen "_s);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    DCComboBoxMandant = new QComboBox(this);
    CheckBoxAutoGoDorvalisAdress = new QCheckBox(u"Aktiv"_s, this);
    FOK = new QPushButton(u"Sichern"_s, this);
    QFont bold = FOK->font();
    bold.setBold(true);
    FOK->setFont(bold);
    FOK->setAutoDefault(false);
    connect(FOK, &QPushButton::clicked, this, &TSetupMainFrm::Save);

    auto *layout = new QGridLayout(this);
    layout->addWidget(new QLabel(u"Dorvalis Mandant:"_s, this), 0, 0);
    layout->addWidget(DCComboBoxMandant, 0, 1);
    layout->addWidget(new QLabel(u"Adresse bei Anruf anzeigen:"_s, this), 1, 0);
    layout->addWidget(CheckBoxAutoGoDorvalisAdress, 1, 1);
    layout->addWidget(FOK, 2, 1, Qt::AlignRight);

    m_settings = LoadMainSettings(m_lines, m_path);
    fillClients();
    CheckBoxAutoGoDorvalisAdress->setChecked(m_settings.AutoGoDorvalisAdress);
}

void TSetupMainFrm::fillClients()
{
    DCComboBoxMandant->addItems(ReadClientList(DorvalisInstallDir(m_lines)));
    int current = -1;
    for (int i = 0; i < DCComboBoxMandant->count() && current < 0; ++i) {
        if (DCComboBoxMandant->itemText(i).compare(m_settings.Mandant, Qt::CaseInsensitive) == 0)
            current = i;
    }
    DCComboBoxMandant->setCurrentIndex(current);
}

bool TSetupMainFrm::IsChanged() const
{
    return m_changed || DCComboBoxMandant->currentText() != m_settings.Mandant ||
           CheckBoxAutoGoDorvalisAdress->isChecked() != m_settings.AutoGoDorvalisAdress;
}

bool TSetupMainFrm::saveSettings()
{
    MainSettings settings = m_settings;
    settings.AutoGoDorvalisAdress = CheckBoxAutoGoDorvalisAdress->isChecked();
    settings.Mandant = DCComboBoxMandant->currentText();
    QStringList lines = m_lines;
    try {
        SaveMainSettings(settings, lines, m_path);
        m_settings = LoadMainSettings(m_path);
    } catch (const Error &error) {
        ShowInfo(EscapeHtmlText(error.message()), this);
        return false;
    }
    m_lines = lines;
    m_changed = false;
    return true;
}

void TSetupMainFrm::Save()
{
    if (saveSettings())
        accept();
}

bool TSetupMainFrm::mayClose()
{
    if (!IsChanged())
        return true;
    if (!AskYesNo(u"Einstellungen wurden geändert.<br><b>Speichern?"_s, this))
        return true;
    return saveSettings();
}

// Escape and the window's close button both end here.
void TSetupMainFrm::reject()
{
    if (mayClose())
        QDialog::reject();
}

} // namespace telquist
