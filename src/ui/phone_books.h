#pragma once

#include "ui/list_view_handler.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace telquist {

class TVirtualDataSet;

/// The rows of the router's phone books: a header per first letter of the names (case kept, so
/// "a" and "A" are two groups; "Kein Name" for entries without a name), an entry row per
/// contact ordered by name without regard to case, and one number row per number. Headers count
/// "Ein Name" / "n Namen". Activating a number row hands (number, the entry's name) on; entry
/// rows and headers do nothing. A number row drags its number.
class TPhoneBooksHandler : public TCustomDDVSTHandler
{
    Q_OBJECT

public:
    using TCustomDDVSTHandler::TCustomDDVSTHandler;

    /// Fills from the phone-book table (fields ID, Name, Numbers with one number per line) and
    /// expands every row; false, with the rows left as they were, when the table is not open.
    bool FillFromTable(TVirtualDataSet &table);

    QString GetDisplayText(const TTreeNode *node, const QString &caption) const override;
    void ActivateSelected() override;
    void GetDragContent(const TNodeData &data, QString &plainText, QString &html) const override;
};

/// The phone books window ("Fritz!Box Telefonbücher"), at most one, destroyed when closed. Every
/// show reads Setup/fritzbookadress of the data folder again, after the window is visible, with
/// the wait cursor. Filter field EDNUM; Enter activates, Escape closes.
class TViewBooks : public QWidget
{
    Q_OBJECT

public:
    using Activate = std::function<void(const QString &number, const QString &name)>;

    /// Creates the window on first use, keeps the data folder, places it left of `mainForm`
    /// (same top and height, 70 % of its width, moved onto a screen when needed), shows and
    /// raises it; the list is read once it is visible.
    static TViewBooks *ShowPhoneBooks(QWidget *mainForm, const QString &dataPath,
                                      Activate activate);
    /// The open window, or nullptr.
    static TViewBooks *Instance();
    /// Shows the message when the router's phone books were never read; tests replace it.
    static inline std::function<void(const QString &)> messageHook;
    ~TViewBooks() override;

    TPhoneBooksHandler *handler() const { return m_handler; }
    /// Reads the table and fills the list (what the show starts).
    void Load();
    QLineEdit *EDNUM = nullptr;

Q_SIGNALS:
    /// A load has ended (filled, or the message shown).
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TViewBooks(QWidget *mainForm);

    TPhoneBooksHandler *m_handler;
    QString m_dataPath;
};

} // namespace telquist
