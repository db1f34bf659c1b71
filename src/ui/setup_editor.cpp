/*
 * Supplies the plain-text editor of the list dialogs and the character picker it opens. Each
 * right-click builds a fresh context menu, enabling its entries from the selection, the read-only
 * state and the clipboard; the symbol entry calls InsertSymbol, which runs TSymbolPicker modally
 * and inserts the accepted character at the caret. The picker lays the characters from
 * pickableCharacters into a 16-column grid and reports the current cell's character only when the
 * dialog is accepted.
 */
#include "ui/setup_editor.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

constexpr int kPickerColumns = 16;

/// The characters offered: printable ASCII and the printable upper half of Windows-1252 as far
/// as it is Latin-1, so everything picked can be stored in the program's settings files.
QString pickableCharacters()
{
    QString characters;
    for (char16_t c = 0x21; c <= 0x7E; ++c)
        characters.append(QChar(c));
    // The first loop adds 94 characters and this one adds 95 minus the soft hyphen, so the picker
    // offers 188.
    for (char16_t c = 0xA1; c <= 0xFF; ++c) {
        if (c != 0xAD) // the soft hyphen shows as nothing
            characters.append(QChar(c));
    }
    return characters;
}

} // namespace

TSetupMemo::TSetupMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
}

QStringList TSetupMemo::NonEmptyLines() const
{
    // CRLF is tried first, so a Windows line end counts as one break and not as an empty line.
    // Lines holding only blanks are dropped, but the lines that are kept are not trimmed.
    static const QRegularExpression lineEnd(u"\\r\\n|\\n|\\r"_s);
    QStringList lines = toPlainText().split(lineEnd);
    lines.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
    return lines;
}

QMenu *TSetupMemo::createEditorMenu()
{
    auto *menu = new QMenu(this);
    const bool selected = textCursor().hasSelection();
    const bool editable = !isReadOnly();
    QAction *cut = menu->addAction(u"Ausschneiden"_s, this, &QPlainTextEdit::cut);
    cut->setEnabled(selected && editable);
    QAction *copyAction = menu->addAction(u"Kopieren"_s, this, &QPlainTextEdit::copy);
    copyAction->setEnabled(selected);
    QAction *paste = menu->addAction(u"Einfügen"_s, this, &QPlainTextEdit::paste);
    paste->setEnabled(editable && canPaste());
    menu->addSeparator();
    QAction *all = menu->addAction(u"Alles markieren"_s, this, &QPlainTextEdit::selectAll);
    all->setEnabled(!document()->isEmpty());
    QAction *symbol = menu->addAction(u"Symbol einfügen"_s, this, &TSetupMemo::InsertSymbol);
    symbol->setEnabled(editable);
    return menu;
}

void TSetupMemo::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu is parented to the editor yet deleted when exec returns, so repeated right-clicks
    // do not pile up menus.
    std::unique_ptr<QMenu> menu(createEditorMenu());
    menu->exec(event->globalPos());
    event->accept();
}

void TSetupMemo::InsertSymbol()
{
    if (const std::optional<QChar> symbol = TSymbolPicker::Pick(this)) {
        textCursor().insertText(QString(*symbol));
        setFocus();
    }
}

TSymbolPicker::TSymbolPicker(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(u"Symbol einfügen"_s);
    const QString characters = pickableCharacters();
    // Rounds up: 188 characters over 16 columns give 12 rows, the last holding 12 items and four
    // empty cells.
    const int rows = int((characters.size() + kPickerColumns - 1) / kPickerColumns);
    Grid = new QTableWidget(rows, kPickerColumns, this);
    Grid->horizontalHeader()->hide();
    Grid->verticalHeader()->hide();
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    QFont font = Grid->font();
    font.setPointSize(font.pointSize() + 3);
    Grid->setFont(font);
    // The cells are square: the line height of the enlarged font plus 8 pixels, used for both
    // column width and row height.
    const int cell = Grid->fontMetrics().height() + 8;
    Grid->horizontalHeader()->setDefaultSectionSize(cell);
    Grid->verticalHeader()->setDefaultSectionSize(cell);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        auto *item = new QTableWidgetItem(QString(characters.at(i)));
        item->setTextAlignment(Qt::AlignCenter);
        // Item i goes to row i / 16, column i % 16; for i = 17 that is row 1, column 1.
        Grid->setItem(int(i / kPickerColumns), int(i % kPickerColumns), item);
    }
    Grid->setMinimumWidth(kPickerColumns * cell + 2 * Grid->frameWidth() + 20);
    Grid->setMinimumHeight(8 * cell);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(u"OK"_s, QDialogButtonBox::AcceptRole);
    buttons->addButton(u"&Abbruch"_s, QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Empty cells of the last row have no item, so double-clicking them does nothing.
    connect(Grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (Grid->item(row, column))
            accept();
    });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Grid);
    layout->addWidget(buttons);
    // Because the first cell starts out current, OK without a choice picks its character instead
    // of nothing.
    Grid->setCurrentCell(0, 0);
}

std::optional<QChar> TSymbolPicker::Current() const
{
    const QTableWidgetItem *item = Grid->currentItem();
    // Keyboard navigation can make an empty cell current; it has no item, so Pick returns nothing
    // even though OK was pressed.
    if (!item || item->text().isEmpty())
        return std::nullopt;
    return item->text().at(0);
}

std::optional<QChar> TSymbolPicker::Pick(QWidget *parent)
{
    TSymbolPicker picker(parent);
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return picker.Current();
}

} // namespace telquist
