/*
 * Lets the user choose the line a TAPI3 device uses. The combo box is filled from the device's CR
 * LF separated line list, and the stored line is added when the list lacks it. Save and a
 * confirmed close both go through store, which writes the setup and reloads it so that Setup()
 * reflects what was stored. reject asks only when the chosen line differs from the stored one.
 */
#include "ui/setup_tapi3_frm.h"

#include "base/error.h"
#include "telephony/tapi3_device.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"
#include "ui/setup_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace telquist {

TSetupTAPI3Frm::TSetupTAPI3Frm(TCustomSetupTAPI3Device &device, QWidget *parent)
    : QDialog(parent)
    , m_device(device)
{
    setObjectName(u"TSetupTAPI3Frm"_s);
    StyleSetupDialog(*this, u"TAPI3 einstellen "_s);

    DCComboBoxDevices = new QComboBox(this);
    DCComboBoxDevices->setObjectName(u"DCComboBoxDevices"_s);
    // SkipEmptyParts keeps a trailing or doubled CR LF from adding empty entries.
    const QStringList lines = device.Setup().Lines.split(u"\r\n"_s, Qt::SkipEmptyParts);
    DCComboBoxDevices->addItems(lines);
    // A stored line that the service does not offer right now (a phone out of reach) stays
    // chosen, so that leaving the dialog neither asks nor forgets it.
    const QString stored = device.Setup().Device;
    if (!stored.isEmpty() && !lines.contains(stored))
        DCComboBoxDevices->addItem(stored);
    // An empty stored line matches no entry (all entries are non-empty), so nothing is selected.
    DCComboBoxDevices->setCurrentIndex(DCComboBoxDevices->findText(stored));
    NoLines =
        new QLabel(u"Auf diesem Rechner bietet kein Telefoniedienst eine Leitung an."_s, this);
    // Depends on the offered lines only, so it shows even when a stored line was appended.
    NoLines->setVisible(lines.isEmpty());

    FOK = MakeSaveButton(u"Sichern"_s, this);
    connect(FOK, &QPushButton::clicked, this, &TSetupTAPI3Frm::Save);

    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(u"Schnittstelle:"_s, this), 0, 0);
    grid->addWidget(DCComboBoxDevices, 0, 1);
    grid->addWidget(NoLines, 1, 0, 1, 2);
    grid->addWidget(new QLabel(u"Das genaue Verhalten ist vom gewählten Treiber abhängig."_s, this),
                    2, 0, 1, 2);
    grid->addWidget(FOK, 3, 1, Qt::AlignRight);
    grid->setColumnMinimumWidth(1, 260);
    // The dialog keeps the size its layout needs and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

bool TSetupTAPI3Frm::store()
{
    // A copy of the current setup, so only Device changes. On failure the device keeps its old
    // setup and store returns false.
    TTAPI3Setup setup = m_device.Setup();
    setup.Device = DCComboBoxDevices->currentText();
    try {
        m_device.SaveSettings(setup);
    } catch (const Error &error) {
        ShowInfo(EscapeHtmlText(error.message()), this);
        return false;
    }
    // Reloaded so that Setup().Device equals the new choice, and reject then sees no change.
    m_device.LoadSettings();
    return true;
}

void TSetupTAPI3Frm::Save()
{
    if (store())
        accept();
}

// Escape and the window's close button end here.
void TSetupTAPI3Frm::reject()
{
    // Closes without asking when the choice is unchanged, and closes after a "No". After a "Yes"
    // it stays open only if storing failed.
    if (DCComboBoxDevices->currentText() != m_device.Setup().Device &&
        AskYesNo(u"Einstellungen wurden geändert.<br><b>Speichern?"_s, this) && !store())
        return;
    QDialog::reject();
}

void ShowTAPI3Setup(ICallResolver &, TCustomDevice &device)
{
    // The active modal window, if any, is handed over as parent, which is the main settings dialog
    // when that is open.
    ShowDeviceSetup<TCustomSetupTAPI3Device, TSetupTAPI3Frm>(device,
                                                             QApplication::activeModalWidget());
}

} // namespace telquist
