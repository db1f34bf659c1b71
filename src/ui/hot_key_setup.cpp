/*
 * Lets the user choose a hotkey from a fixed list of key texts and store it through a
 * THotKeyClipBrd owned by the dialog. RegClick passes the chosen text to StoreKey and relabels the
 * button by whether a key is registered, and done unregisters the key on every way the dialog
 * closes.
 */
#include "ui/hot_key_setup.h"

#include "base/error.h"
#include "ui/fsb_box.h"
#include "ui/hot_key_clip_brd.h"
#include "ui/html_text.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace telquist {

THotKeySetup::THotKeySetup(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , m_hotKey(new THotKeyClipBrd(this))
{
    setObjectName(u"THotKeySetup"_s);
    setWindowTitle(u"HotKey Telquist"_s);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(u"ComboBox1"_s);
    ComboBox1->addItems(THotKeyClipBrd::KeyTexts());
    const int stored = ComboBox1->findText(THotKeyClipBrd::StoredKey(), Qt::MatchExactly);
    // findText gives -1 when the stored key is not among the texts, e.g. when none is stored yet;
    // the first entry is shown then.
    ComboBox1->setCurrentIndex(stored >= 0 ? stored : 0);

    Reg = new QPushButton(u"Setzen"_s, this);
    Reg->setObjectName(u"Reg"_s);
    // Not auto-default, so pressing Enter in the dialog does not set the key.
    Reg->setAutoDefault(false);
    connect(Reg, &QPushButton::clicked, this, &THotKeySetup::RegClick);

    Hint = new QLabel(u"Mit einem Hotkey kann der markierte Text in einem beliebigen Programm "
                      u"nach hier übergeben werden."_s,
                      this);
    Hint->setWordWrap(true);

    auto *layout = new QGridLayout(this);
    layout->addWidget(ComboBox1, 0, 0);
    layout->addWidget(Reg, 0, 1);
    layout->addWidget(Hint, 1, 0, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

THotKeySetup::~THotKeySetup() = default;

void THotKeySetup::done(int result)
{
    // Unregistering before QDialog::done covers accept, reject, Escape and the close button alike.
    m_hotKey->Unregister();
    QDialog::done(result);
}

void THotKeySetup::RegClick()
{
    if (ComboBox1->currentIndex() < 0)
        return;
    try {
        m_hotKey->StoreKey(ComboBox1->currentText());
    } catch (const Error &error) {
        // The error text is escaped because ShowInfo shows program HTML; the button keeps its old
        // caption.
        ShowInfo(EscapeHtmlText(error.message()), this);
        return;
    }
    Reg->setText(m_hotKey->Registered() ? u"Ändern"_s : u"Setzen"_s);
}

} // namespace telquist
