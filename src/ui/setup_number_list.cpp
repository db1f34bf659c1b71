/*
 * Implements the own phone book and unwanted-numbers dialogs on one base class that holds the list
 * kind and the list text. The constructor picks the header by kind. Test runs a background lookup
 * job of the matching kind against the editor's current text. Finish rebuilds the text from the
 * non-empty lines and accepts. Both subclasses' Edit functions go through editText, which copies
 * the result back only when the dialog was accepted.
 */
#include "ui/setup_number_list.h"

#include "identification/number_rules.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"
#include "ui/setup_editor.h"

#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// On Escape, exec returns Rejected, so the function returns false and leaves `text` untouched.
template <class Dialog>
bool editText(QString &text, QWidget *parent)
{
    Dialog dialog(text, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = dialog.Text();
    return true;
}

} // namespace

TSetupNumberList::TSetupNumberList(Kind kind, const QString &text, QWidget *parent)
    : TFeatureSetupDialog(QString::fromUtf16(kCaption), parent)
    , m_kind(kind)
    , m_text(text)
{
    // Runs on each construction, before Test can create a job.
    RegisterNumberRuleJobClasses();
    Header = makeHeader(kind == Kind::Special ? QString::fromUtf16(TSetupSpecial::kHeader)
                                              : QString::fromUtf16(TSetupSpam::kHeader));
    Memo = new TSetupMemo(this);
    Memo->setPlainText(text);
    FTEST = new QPushButton(u"Testen"_s, this);
    FTEST->setAutoDefault(false);
    FOK = makeSaveButton(u"Fertig"_s);
    connect(FTEST, &QPushButton::clicked, this, &TSetupNumberList::Test);
    connect(FOK, &QPushButton::clicked, this, &TSetupNumberList::Finish);
    layOutAsEditor(Header, Memo, FTEST, FOK);
}

void TSetupNumberList::Test()
{
    const std::optional<QString> number = askNumberForTest();
    if (!number)
        return;
    // The job type follows m_kind. Both types take ListText and Caller the same way, through the
    // shared base.
    std::unique_ptr<TCustomListCallerTestAPI> job;
    if (m_kind == Kind::Special)
        job = std::make_unique<TReadSpecialCallerTestAPI>();
    else
        job = std::make_unique<TReadSpamCallerTestAPI>();
    // The test uses the editor's text as typed, not m_text, so unsaved edits are tested too.
    job->ListText = Memo->toPlainText();
    job->Caller.Number = *number;
    runTest(
        *job, u"Test"_s,
        [this](TCustomDataObj &done) {
            const auto &result = dynamic_cast<TCustomCallerTestAPI &>(done).Caller;
            // The user's own names may carry the simple markup the call list shows; anything
            // else in them is shown as typed.
            ShowInfo(result.Identified && !result.Name.isEmpty() ? OwnBookRowText(result.Name)
                                                                 : u"Nicht gefunden"_s,
                     this);
        },
        false);
}

void TSetupNumberList::Finish()
{
    // "Fertig" does nothing while a test is still running.
    if (TestRunning())
        return;
    m_text.clear();
    // For example, the lines "a", "" and "b" become "a\r\nb\r\n".
    for (const QString &line : Memo->NonEmptyLines())
        m_text += line + u"\r\n"_s;
    accept();
}

TSetupSpecial::TSetupSpecial(const QString &text, QWidget *parent)
    : TSetupNumberList(Kind::Special, text, parent)
{
    setObjectName(u"TSetupSpecial"_s);
}

bool TSetupSpecial::Edit(QString &text, QWidget *parent)
{
    return editText<TSetupSpecial>(text, parent);
}

TSetupSpam::TSetupSpam(const QString &text, QWidget *parent)
    : TSetupNumberList(Kind::Spam, text, parent)
{
    setObjectName(u"TSetupSpam"_s);
}

bool TSetupSpam::Edit(QString &text, QWidget *parent)
{
    return editText<TSetupSpam>(text, parent);
}

} // namespace telquist
