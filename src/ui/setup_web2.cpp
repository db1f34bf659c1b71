/*
 * Builds the mobile dialing dialog and drives the web service live from it. Edit fills the fields
 * through setValues, which holds back the per-field apply calls with m_filling and then applies
 * once. After that, every port edit or toggle of the check box calls apply, which restarts the
 * service through StartAndRender and refreshes the shown address. Edit reads the dialog's values
 * back only when it ends through "Fertig" (accept).
 */
#include "ui/setup_web2.h"

#include "ui/html_text.h"
#include "web/web_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace telquist {

TSetupWeb2::TSetupWeb2(TWebService &web, QWidget *parent)
    : QDialog(parent)
    , m_web(web)
{
    setWindowTitle(u"Telquist einstellen "_s);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    setFont(QFont(u"Tahoma"_s, 9));

    LabelHeader = new QLabel(
        u"Eingebauter Webserver: In diesem Fall wird die gewünschte Rufnummer auf Ihr Handy "
        u"übermittelt. Sie müssen lediglich die unten angebene Adresse Ihrem Startbildschirm "
        u"hinzufügen."_s,
        this);
    LabelHeader->setWordWrap(true);
    LabelPort = new QLabel(
        toQtRichText(u"Port (<A href=\"x\">Standard "_s + u"49100"_s + u"</A>):"_s), this);
    DCWEBSRVPORT = new QLineEdit(this);
    CheckBoxEnabled = new QCheckBox(u"Aktivieren"_s, this);
    LabelAddress = new QLabel(this);
    LabelAddress->setTextFormat(Qt::RichText);
    LabelAddress->setOpenExternalLinks(false);
    LabelAddress->setTextInteractionFlags(Qt::TextBrowserInteraction);
    LabelNote = new QLabel(
        toQtRichText(u"<FONT color=\"#FF0000\">Jede Änderung im Nummernfeld ist sofort auf Ihrem "
                     u"Handy verfügbar."_s),
        this);
    LabelNote->setWordWrap(true);
    FOK = new QPushButton(u"Fertig"_s, this);
    QFont bold = FOK->font();
    bold.setBold(true);
    FOK->setFont(bold);
    FOK->setAutoDefault(false);

    auto *layout = new QGridLayout(this);
    layout->addWidget(LabelHeader, 0, 0, 1, 2);
    layout->addWidget(LabelPort, 1, 0);
    layout->addWidget(DCWEBSRVPORT, 1, 1);
    layout->addWidget(CheckBoxEnabled, 2, 1);
    layout->addWidget(LabelAddress, 3, 0, 1, 2);
    layout->addWidget(LabelNote, 4, 0, 1, 2);
    layout->addWidget(FOK, 5, 1, Qt::AlignRight);
    setFixedWidth(420);

    // The link in the port label writes the service's default port into the field; the textChanged
    // that follows runs apply just like a typed change.
    connect(LabelPort, &QLabel::linkActivated, this,
            [this] { DCWEBSRVPORT->setText(QString::number(TWebService::kDefaultPort)); });
    connect(DCWEBSRVPORT, &QLineEdit::textChanged, this, &TSetupWeb2::apply);
    // Dims the header text while the server is off, then applies the new state.
    connect(CheckBoxEnabled, &QCheckBox::toggled, this, [this](bool checked) {
        LabelHeader->setEnabled(checked);
        apply();
    });
    connect(FOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TSetupWeb2::setValues(int port, bool enabled)
{
    // Setting the text and the check box each emit a signal that would call apply; the flag holds
    // those back so the service starts once, with both values in place, by the apply at the end.
    m_filling = true;
    DCWEBSRVPORT->setText(QString::number(port));
    CheckBoxEnabled->setChecked(enabled);
    LabelHeader->setEnabled(enabled);
    m_filling = false;
    apply();
}

int TSetupWeb2::port() const
{
    bool ok = false;
    const int value = DCWEBSRVPORT->text().trimmed().toInt(&ok);
    // A field that does not parse as an integer (empty, letters) yields the default port, so "abc"
    // gives kDefaultPort; a parsed number goes through ValidPort.
    return ok ? TWebService::ValidPort(value) : TWebService::kDefaultPort;
}

bool TSetupWeb2::enabled() const
{
    return CheckBoxEnabled->isChecked();
}

void TSetupWeb2::apply()
{
    if (m_filling)
        return;
    // Called on every change, also when disabled, so the service itself learns it should be off;
    // the returned address is kept for address().
    m_address = m_web.StartAndRender(enabled(), port(), u"Willkommen"_s, u"<b>Telquist</b>"_s);
    // An empty address means nothing to show, so the label is cleared and the clipboard is left
    // alone.
    if (!enabled() || m_address.isEmpty()) {
        LabelAddress->clear();
        return;
    }
    const QString url = u"http://"_s + m_address;
    // The full URL replaces whatever the clipboard held, on each apply that yields an address.
    QApplication::clipboard()->setText(url);
    // The URL is escaped both as link target and as visible text so characters such as "&" cannot
    // break the rich text.
    LabelAddress->setText(toQtRichText(u"Fügen Sie diese Url Ihrem Handy hinzu:<br><A href=\""_s +
                                       EscapeHtmlText(url) + u"\">"_s + EscapeHtmlText(url) +
                                       u"</A>"_s));
}

bool TSetupWeb2::Edit(int &port, bool &enabled, TWebService &web, QWidget *parent)
{
    TSetupWeb2 dialog(web, parent);
    dialog.setValues(port, enabled);
    // Only after acceptance are port() and enabled() read, so a field left unparseable hands back
    // the default port.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    port = dialog.port();
    enabled = dialog.enabled();
    return true;
}

} // namespace telquist
