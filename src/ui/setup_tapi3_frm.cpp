#include "ui/setup_tapi3_frm.h"

#include "base/error.h"
#include "telephony/tapi3_device.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"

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
    setWindowTitle(u"TAPI3 einstellen "_s);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    DCComboBoxDevices = new QComboBox(this);
    DCComboBoxDevices->setObjectName(u"DCComboBoxDevices"_s);
    const QStringList lines = device.Setup().Lines.split(u"\r\n"_s, Qt::SkipEmptyParts);
    DCComboBoxDevices->addItems(lines);
    DCComboBoxDevices->setCurrentIndex(lines.indexOf(device.Setup().Device));
    NoLines =
        new QLabel(u"Auf diesem Rechner bietet kein Telefoniedienst eine Leitung an."_s, this);
    NoLines->setVisible(lines.isEmpty());

    FOK = new QPushButton(u"Sichern"_s, this);
    FOK->setObjectName(u"FOK"_s);
    QFont bold = FOK->font();
    bold.setBold(true);
    FOK->setFont(bold);
    FOK->setAutoDefault(false);
    connect(FOK, &QPushButton::clicked, this, &TSetupTAPI3Frm::Save);

    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(u"Schnittstelle:"_s, this), 0, 0);
    grid->addWidget(DCComboBoxDevices, 0, 1);
    grid->addWidget(NoLines, 1, 0, 1, 2);
    grid->addWidget(new QLabel(u"Das genaue Verhalten ist vom gewählten Treiber abhängig."_s, this),
                    2, 0, 1, 2);
    grid->addWidget(FOK, 3, 1, Qt::AlignRight);
    grid->setColumnMinimumWidth(1, 260);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

bool TSetupTAPI3Frm::store()
{
    TTAPI3Setup setup = m_device.Setup();
    setup.Device = DCComboBoxDevices->currentText();
    try {
        m_device.SaveSettings(setup);
    } catch (const Error &error) {
        ShowInfo(EscapeHtmlText(error.message()), this);
        return false;
    }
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
    if (DCComboBoxDevices->currentText() != m_device.Setup().Device &&
        AskYesNo(u"Einstellungen wurden geändert.<br><b>Speichern?"_s, this) && !store())
        return;
    QDialog::reject();
}

void ShowTAPI3Setup(ICallResolver &, TCustomDevice &device)
{
    auto *slot = qobject_cast<TCustomSetupTAPI3Device *>(&device);
    if (!slot)
        return;
    slot->LoadSettings();
    TSetupTAPI3Frm dialog(*slot, QApplication::activeModalWidget());
    dialog.exec();
}

} // namespace telquist
