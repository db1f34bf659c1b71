#pragma once

#include "../settings/settings_fixture.h"
#include "fsb_box_fixture.h"

#include "settings/data_folder.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>

#include <optional>

namespace telquist::test {

/// The text a message box shows, as plain text (line breaks as "\n").
inline QString shownText(const TFSB_BOX &box)
{
    QString text = QTextDocumentFragment::fromHtml(box.textLabel()->text()).toPlainText();
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

/// What a number prompt looked like when it was answered.
struct SeenPrompt
{
    bool shown = false;
    QString title;
    QString text;
    QString value;
};

/// Answers the next number prompt with `typed` ("Übernehmen"), or cancels it when none.
[[nodiscard]] inline std::unique_ptr<QTimer> answerPrompt(std::optional<QString> typed,
                                                          SeenPrompt &seen)
{
    return whenShown([typed, &seen](TFSB_BOX &box) {
        seen = {true, box.windowTitle(), shownText(box),
                box.input() ? box.input()->currentText() : QString()};
        if (!box.input() || !typed) {
            (box.cancelButton() ? box.cancelButton() : box.confirmButton())->click();
            return;
        }
        box.input()->setEditText(*typed);
        box.confirmButton()->click();
    });
}

/// Records the text of the next message box and closes it; `shown` stays null until then.
[[nodiscard]] inline std::unique_ptr<QTimer> recordMessage(QString &shown)
{
    return whenShown([&shown](TFSB_BOX &box) {
        shown = shownText(box);
        box.confirmButton()->click();
    });
}

/// "UserMode.INI" of the temporary folder, where the last test number is kept.
inline QString userModeFile()
{
    return TempFolder() + QStringLiteral("UserMode.INI");
}

} // namespace telquist::test
