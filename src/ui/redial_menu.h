#pragma once

#include <QLabel>
#include <QMenu>

namespace telquist {

/// The redial menu of the main window: a white popup with the banner "Wahlwiederholung" running
/// up its left side and one multi-line rich-text entry per number.
///
/// An entry is picked by a click on it or by Enter on the highlighted one; the mouse and the
/// keyboard share one highlight (the menu's active action), so Enter takes the entry the mouse
/// rests on. Picking triggers the entry's action and closes the menu. User-interface thread.
class TRedialMenu final : public QMenu
{
    Q_OBJECT
public:
    static constexpr int kBannerWidth = 22;

    explicit TRedialMenu(QWidget *parent = nullptr);

    /// Adds an entry showing `html` (Qt rich text); `data` is kept as the action's data.
    QAction *addEntry(const QString &html, const QString &data);
    /// Removes every entry.
    void clearEntries();
    /// The label that shows the entry of `action`, none for other actions.
    QLabel *entryLabel(QAction *action) const;
    /// At least as tall as the banner's text, also with a single entry.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void highlight(QAction *active);
};

/// One entry's face: follows the menu's highlight and picks its action on a click.
class TRedialEntry final : public QLabel
{
    Q_OBJECT
public:
    TRedialEntry(const QString &html, QAction *action, QMenu *menu);

    void setHighlighted(bool on);
    bool isHighlighted() const { return m_highlighted; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QAction *m_action;
    QMenu *m_menu;
    bool m_highlighted = false;
};

} // namespace telquist
