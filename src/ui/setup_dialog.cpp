/*
 * A base dialog for setup pages that run a test job. runTest hands a job to m_runner and keeps the
 * completion callback in m_done; the runner's OnDone copies the finished job and, from a
 * zero-delay timer, restores the cursor and calls the callback once. TestRunning stays true while
 * a job is pending or its callback has not yet run, and it blocks closing, new tests and the
 * number prompt. Free functions style the dialog, build the save button and keep the last test
 * number in UserMode.INI in the temp folder.
 */
#include "ui/setup_dialog.h"

#include "base/error.h"
#include "jobs/data_obj.h"
#include "jobs/job_registry.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

constexpr char16_t kTestNumberSection[] = u"MODE";
constexpr char16_t kTestNumberKey[] = u"InetBookSetup";

QString testNumberFile()
{
    return TempFolder() + u"UserMode.INI"_s;
}

} // namespace

TFeatureSetupDialog::TFeatureSetupDialog(const QString &caption, QWidget *parent)
    : QDialog(parent)
{
    StyleSetupDialog(*this, caption);
    m_runner.OnDone = TJobDoneEvent(this, [this](TCustomDataObj &job, const QString &) {
        // The runner frees its job after this handler and counts it as done only then, so
        // the dialog works on a copy of its own, a moment later: a message box opened from
        // here would keep the dialog "busy" for as long as the box is open.
        std::shared_ptr<TCustomDataObj> copy;
        // When the job's class is not found no copy is made, and the callback below is dropped.
        if (const std::optional<TJobClass> jobClass = FindJobClass(job.ClassName())) {
            // A fresh job is created from the same settings file and then takes over the finished
            // job's state via Assign.
            copy = jobClass->create(job.SettingsFile);
            copy->Assign(job);
        }
        // With the dialog as context the timer call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this, copy] {
            restoreCursor();
            // exchange clears m_done before the call, so TestRunning is already false inside the
            // callback, which may thus start the next test; it is cleared even when no callback
            // runs.
            auto done = std::exchange(m_done, nullptr);
            if (done && copy)
                done(*copy);
        });
    });
}

TFeatureSetupDialog::~TFeatureSetupDialog()
{
    // Stopped first, so no OnDone arrives for a dialog that is being destroyed; restoreCursor then
    // undoes a wait cursor this dialog still holds.
    m_runner.Stop();
    restoreCursor();
}

bool TFeatureSetupDialog::TestRunning() const
{
    // Until its result has been handed on, a finished test still counts as running.
    return m_runner.Pending() > 0 || bool(m_done);
}

void TFeatureSetupDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    KeepOnScreen(*this);
}

void TFeatureSetupDialog::done(int result)
{
    // Closing by any means (Escape, the close button, accept) is ignored while a test runs.
    if (TestRunning())
        return;
    QDialog::done(result);
}

QLabel *TFeatureSetupDialog::makeHeader(const QString &programHtml)
{
    auto *label = new QLabel(toQtRichText(programHtml), this);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

QPushButton *TFeatureSetupDialog::makeSaveButton(const QString &caption)
{
    return MakeSaveButton(caption, this);
}

void StyleSetupDialog(QDialog &dialog, const QString &caption)
{
    dialog.setWindowTitle(caption);
    QPalette white = dialog.palette();
    white.setColor(QPalette::Window, Qt::white);
    dialog.setPalette(white);
    dialog.setAutoFillBackground(true);
    dialog.setFont(QFont(u"Tahoma"_s, 9));
}

QPushButton *MakeSaveButton(const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(u"FOK"_s);
    QFont bold = button->font();
    bold.setBold(true);
    button->setFont(bold);
    // Not auto-default, so Enter typed in the editor does not press Save.
    button->setAutoDefault(false);
    return button;
}

void TFeatureSetupDialog::layOutAsEditor(QWidget *header, QWidget *editor, QPushButton *lowerLeft,
                                         QPushButton *save)
{
    setSizeGripEnabled(true);
    auto *buttons = new QHBoxLayout;
    if (lowerLeft)
        buttons->addWidget(lowerLeft);
    buttons->addStretch();
    buttons->addWidget(save);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(header);
    // Stretch 1 gives the editor all height beyond what header and buttons need.
    layout->addWidget(editor, 1);
    layout->addLayout(buttons);
    resize(560, 420);
    editor->setFocus();
}

std::optional<QString> TFeatureSetupDialog::askNumberForTest()
{
    if (TestRunning())
        return std::nullopt;
    std::optional<QString> number = AskTestNumber(this);
    // A cancelled prompt or a blank number starts no test.
    if (!number || number->isEmpty())
        return std::nullopt;
    return number;
}

void TFeatureSetupDialog::runTest(const TCustomDataObj &job, const QString &name,
                                  std::function<void(TCustomDataObj &job)> done, bool waitCursor)
{
    if (TestRunning())
        return;
    try {
        // Run may throw; m_done is set only after Run returns, so a failed start leaves no
        // callback behind, and OnDone reads m_done only from its deferred call.
        m_runner.Run(job, name);
        m_done = std::move(done);
    } catch (const Error &error) {
        ShowInfo(EscapeHtmlText(error.message()), this);
        return;
    }
    // m_waitCursor keeps the override set once per dialog, matching the single restore in
    // restoreCursor.
    if (waitCursor && !m_waitCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_waitCursor = true;
    }
}

void TFeatureSetupDialog::restoreCursor()
{
    if (!m_waitCursor)
        return;
    m_waitCursor = false;
    QApplication::restoreOverrideCursor();
}

QString LastTestNumber()
{
    try {
        // An unreadable file only means the prompt starts with an empty field.
        return ReadIniValue(testNumberFile(), kTestNumberSection, kTestNumberKey);
    } catch (const Error &) {
        return {};
    }
}

std::optional<QString> AskTestNumber(QWidget *parent)
{
    const std::optional<QString> typed =
        AskInput(u"Nummer eingeben:"_s, LastTestNumber(), {}, parent, u"Nummer"_s);
    if (!typed)
        return std::nullopt;
    // Trimmed before saving, so a number typed with surrounding blanks comes back without them
    // next time.
    const QString number = typed->trimmed();
    try {
        WriteIniValue(testNumberFile(), kTestNumberSection, kTestNumberKey, number);
    } catch (const Error &) {
        // Only the pre-filled value of the next prompt is lost; the test itself runs.
    }
    return number;
}

} // namespace telquist
