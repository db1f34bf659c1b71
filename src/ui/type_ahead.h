#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

class QKeyEvent;

namespace telquist {

class TCustomDDVSTHandler;

/// The type-ahead balloon: a small frameless tool window with a pointed top edge that shows the
/// search text under the focused row. Never takes the focus and lets mouse clicks through. Each
/// Show restarts the hide timer; when it fires the balloon hides and its text is cleared.
class TMessageWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TMessageWindow(QWidget *parent = nullptr);

    /// The search text as typed (plain text; the balloon shows its last character in bold).
    void setSearchText(const QString &text);
    const QString &searchText() const { return m_text; }
    void setHideTimeout(int ms) { m_hideTimeout = ms; }
    int hideTimeout() const { return m_hideTimeout; }
    /// Moves the pointer tip of the balloon to `globalPos`, shows it and restarts the timer.
    void ShowAt(const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateShape();
    QString html() const;

    QString m_text;
    int m_hideTimeout = 2000;
    QTimer m_timer;
};

/// Type-ahead find on the lists, one per process (Instance()), user-interface thread only.
/// Holds at most one balloon; the balloon's text is the only search state.
class TVisualFindHelperDataModule : public QObject
{
    Q_OBJECT

public:
    static TVisualFindHelperDataModule &Instance();

    /// Handles one key typed into `tree` while a row has the focus. `rowRect` is the focused
    /// row's rectangle in `tree` coordinates. Returns the search text to look for, or empty.
    /// "+" and "-" change nothing; Ctrl+C and Ctrl+A change nothing; any other Ctrl key searches
    /// the clipboard's trimmed text (first 20 characters); Escape, Tab, Enter and characters
    /// below "*" other than the blank close (Escape) or leave the balloon; Backspace removes the
    /// last character (closing the balloon when none is left); other characters are appended.
    QString FindKey(QWidget *tree, const QRect &rowRect, const QKeyEvent &event);
    /// The same with the key's character code (8 Backspace, 27 Escape …), Qt key and modifiers.
    QString FindKey(QWidget *tree, const QRect &rowRect, char32_t key, int qtKey,
                    Qt::KeyboardModifiers modifiers);
    void FindCloseBalloon();
    /// Moves an open balloon to a new row rectangle (in `control` coordinates).
    void MoveBalloon(QWidget *control, const QRect &rowRect);
    /// Selects the first row (tree order, hidden rows too) whose raw caption contains `text` by
    /// StemContains; false (selection unchanged) when none does.
    static bool SelectFirstMatch(TCustomDDVSTHandler &handler, const QString &text);

    /// The open balloon, or nullptr.
    TMessageWindow *Balloon() const { return m_balloon; }
    /// The balloon's hide timeout (5000 ms).
    static constexpr int kHideTimeout = 5000;

private:
    TVisualFindHelperDataModule() = default;
    static QPoint balloonPoint(QWidget *control, const QRect &rowRect, int dy);

    QPointer<TMessageWindow> m_balloon;
    int m_iconIndex = -1;
};

} // namespace telquist
