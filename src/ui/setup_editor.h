#pragma once

#include <QChar>
#include <QDialog>
#include <QPlainTextEdit>
#include <QStringList>

#include <optional>

class QMenu;
class QTableWidget;

namespace telquist {

/// The multi-line editor of the list dialogs (own phone book, unwanted numbers, redial list):
/// plain text without word wrap, and a context menu "Ausschneiden", "Kopieren", "Einfügen",
/// "Alles markieren" and "Symbol einfügen", the last inserting a character picked in
/// TSymbolPicker at the caret. User-interface thread.
class TSetupMemo final : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TSetupMemo(QWidget *parent = nullptr);

    /// The context menu as it pops up now (entries enabled as the selection and the clipboard
    /// allow); the caller owns it.
    QMenu *createEditorMenu();

    /// The lines of the text that hold more than blanks, as typed.
    QStringList NonEmptyLines() const;

    /// Lets the user pick a character and inserts it at the caret; nothing when cancelled.
    void InsertSymbol();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};

/// A small modal picker ("Symbol einfügen"): a grid of the printable characters of the
/// program's 8-bit character set with "&Abbruch" and "OK". A double-click picks at once.
class TSymbolPicker final : public QDialog
{
    Q_OBJECT
public:
    explicit TSymbolPicker(QWidget *parent = nullptr);

    /// The character picked; none when the dialog was cancelled or nothing was chosen.
    static std::optional<QChar> Pick(QWidget *parent);

    QTableWidget *Grid = nullptr;
    /// The character of the current cell; none when no cell is current.
    std::optional<QChar> Current() const;
};

} // namespace telquist
