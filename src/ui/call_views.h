#pragma once

#include "ui/list_view_handler.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QToolButton;

namespace telquist {

class TVirtualDataSet;

// Row and group texts of the call views ----------------------------------------------------

/// The row of the call log table's current record (fields MSGUID, MSGSUBJECT, MSGFROM,
/// MSGACCOUNT, XADRESS, DATE): time (or, for a call imported from the router after a pause, its
/// full date in white on red and "[Ausserhalb der Nutzungszeit]"), subject, caller, line, and
/// the address in brackets when it differs from the caller. Key = MSGUID. Names and numbers are
/// shown as text; a name found in `ownBook` (names of the user's own phone book, see ListNames)
/// keeps its simple markup.
TNodeData IncomingCallRow(TVirtualDataSet &table, const QSet<QString> &ownBook = {});
/// The same row made straight from a call record (a caller report).
TNodeData IncomingCallRow(const QJsonObject &record, const QSet<QString> &ownBook = {});
/// The row of a router call list record (fields ID, Type, DATE, Called, Caller, CallerNumber,
/// Name, Duration); Type "2" is an unanswered call. Key = ID.
TNodeData OutgoingCallRow(TVirtualDataSet &table);
/// True when characters 1, 2, 4, 5, 7, 8, 9, 10 of `msguid` (a "dd.mm.yyyy…" key of a call
/// imported from the router) read as a number other than 0.
bool IsLateImport(const QString &msguid);
/// Group caption of a day: "Heute" in red, "Gestern" in blue, else "dd. MMMM yy" in blue.
QString DayGroupCaption(const QDate &day, const QDate &today);
QString TodayCaption();

/// The icon lists of the views, drawn at first use: incoming 0..6 grey, blue, green, orange
/// telephone, blue and green arrow right, blue plus; outgoing 0..7 blue, green telephone,
/// person, red cross, green arrow left, blue arrow right, green arrow right, blue arrow left.
const QList<QPixmap> &IncomingIcons();
const QList<QPixmap> &OutgoingIcons();

/// The handler of a call list: day groups newest first, the today row that the filter never
/// hides, header counts with the view's phrases, activation with (number, text) and the
/// dialable number as drag text.
class TCallListHandler : public TCustomDDVSTHandler
{
    Q_OBJECT

public:
    enum class Kind { Incoming, Outgoing };
    explicit TCallListHandler(Kind kind, QObject *parent = nullptr);

    /// Refills from `table` (sorted newest first on the way). Keeps the selection by key.
    void FillFromTable(TVirtualDataSet &table);
    int CallCount() const { return m_callCount; }
    TTreeNode *TodayRow() const { return m_todayRow; }
    /// The clock's today; tests may fix it.
    std::function<QDate()> today = [] { return QDate::currentDate(); };
    /// The names of the user's own phone book, whose markup the rows keep.
    QSet<QString> ownBookNames;

    void GetDragContent(const TNodeData &data, QString &plainText, QString &html) const override;
    QString GetDisplayText(const TTreeNode *node, const QString &caption) const override;
    void ActivateSelected() override;
    bool IsFixedRow(const TTreeNode *node) const override;
    QString GetFilterText(const TNodeData &data) const override;

protected:
    void RowsCleared() override { m_todayRow = nullptr; }

    friend class TViewCalls;
    Kind m_kind;
    int m_callCount = 0;
    TTreeNode *m_todayRow = nullptr;
};

/// The incoming calls list, embedded in the main window. Filled from the call log table by
/// Refill; new calls arrive by AddCall and blink (TUserAction2 drives SetMarks). The owner sets
/// handler()->OnActivate. User-interface thread only.
class TViewCalls : public QWidget
{
    Q_OBJECT

public:
    explicit TViewCalls(QWidget *parent = nullptr);
    ~TViewCalls() override;

    void Refill(TVirtualDataSet &table);
    /// Inserts (or, for a known MSGUID, replaces) the row of a call record (a caller report)
    /// under the today row, marks, expands, selects it, and makes the today row read "Heute".
    /// Does nothing before the first Refill or for a record that is no call.
    void AddCall(const QJsonObject &record);
    /// The selected row's payload; all empty and Date 0 without a selection.
    TDecodedData SelectedCall() const;
    /// The payloads of the first `limit` call rows (tree order), CR LF inside turned into
    /// "<br>", joined with CR LF.
    QString RecentCallsText(int limit) const;
    void SetMarks(bool show, bool clear);
    /// Record count of the last fill.
    int CallCount() const;
    TCallListHandler *handler() const { return m_handler; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    TCallListHandler *m_handler;
};

/// Places a tool window left of `mainForm`: same top and height, 70 % of its width, right edge
/// at its left edge, then moved fully onto the work area of the main window's screen.
void PlaceLeftOf(QWidget *window, QWidget *mainForm);

/// The keys of a list window (the outgoing calls, the phone books) seen before its controls:
/// F5 calls `reload` (when given), Enter activates the selected row, Escape closes the window
/// or, typed into the filter `field`, clears the filter (the field keeps its text); releasing
/// Backspace or a key 32..255 without Shift, Alt or Ctrl in the field filters by its text.
/// True when the event was handled.
bool ListWindowKey(QWidget *window, TCustomDDVSTHandler *handler, QLineEdit *field,
                   QObject *watched, QEvent *event, const std::function<void()> &reload);

/// The outgoing calls window ("Fritz!Box ausgehende Rufe"), at most one, destroyed when closed.
/// Filter field EDNUM, refresh button (and F5) call the reload callback, Enter activates the
/// selected row, Escape closes the window.
class TViewOutCalls : public QWidget
{
    Q_OBJECT

public:
    /// Creates the window on first use, fills it from `table` (kept until the next fill), places
    /// it left of `mainForm` (same top and height, 70 % of its width, moved onto a screen when
    /// needed), shows and raises it.
    static TViewOutCalls *
    ShowOutgoingCalls(QWidget *mainForm, std::shared_ptr<TVirtualDataSet> table,
                      std::function<void(QWidget *, int)> reload,
                      std::function<void(const QString &, const QString &)> activate);
    /// The open window, or nullptr.
    static TViewOutCalls *Instance();
    ~TViewOutCalls() override;

    TCallListHandler *handler() const { return m_handler; }
    QLineEdit *EDNUM = nullptr;
    QToolButton *FlatSpeedButton1 = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TViewOutCalls(QWidget *mainForm);
    void reload();

    TCallListHandler *m_handler;
    std::shared_ptr<TVirtualDataSet> m_table;
    std::function<void(QWidget *, int)> m_reload;
    QPointer<QWidget> m_mainForm;
};

} // namespace telquist
