/*
 * Edits a redial list in place. The constructor shows the entries one to a line. Finish trims the
 * non-empty lines, makes them the entries and has the list store itself. A failed store puts the
 * old entries back and keeps the dialog open. Edit reports whether the dialog was accepted, which
 * happens only after a successful store.
 */
#include "ui/setup_recall.h"

#include "base/error.h"
#include "calllog/recall_list.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"
#include "ui/setup_editor.h"

#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace telquist {

TSetupRecall::TSetupRecall(TReCallList &list, QWidget *parent)
    : TFeatureSetupDialog(QString::fromUtf16(kCaption), parent)
    , m_list(list)
{
    setObjectName(u"TSetupRecall"_s);
    Header = makeHeader(QString::fromUtf16(kHeader));
    Memo = new TSetupMemo(this);
    Memo->setPlainText(list.Entries.join(u'\n'));
    FOK = makeSaveButton(u"Fertig"_s);
    connect(FOK, &QPushButton::clicked, this, &TSetupRecall::Finish);
    layOutAsEditor(Header, Memo, nullptr, FOK);
}

bool TSetupRecall::Edit(TReCallList &list, QWidget *parent)
{
    TSetupRecall dialog(list, parent);
    // Accepted is reached only through Finish after SaveList succeeded.
    return dialog.exec() == QDialog::Accepted;
}

void TSetupRecall::Finish()
{
    QStringList entries = Memo->NonEmptyLines();
    for (QString &entry : entries)
        entry = entry.trimmed();
    // Kept so that a failed store can put back the entries other code already holds.
    const QStringList before = m_list.Entries;
    m_list.Entries = entries;
    try {
        m_list.SaveList();
    } catch (const Error &error) {
        // The list in memory stays as the menu knows it; what was typed stays in the editor.
        m_list.Entries = before;
        ShowInfo(EscapeHtmlText(error.message()), this);
        return;
    }
    accept();
}

} // namespace telquist
