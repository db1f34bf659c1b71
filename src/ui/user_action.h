#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace telquist {

/// The blink of new-call marks. One per process, created on first use (Instance()), living on
/// the user-interface thread until the application ends.
///
/// StartBlink enables the timer and shows the marks; each tick toggles them; any key press or
/// release and any mouse button press, release or double-click anywhere in the application
/// stops the timer, hides the marks and clears them. The target is the incoming calls view's
/// SetMarks(show, clear); it is dropped when its guard object is destroyed.
class TUserAction2 : public QObject
{
    Q_OBJECT

public:
    static TUserAction2 &Instance();

    /// The view whose marks blink; `guard` is the object whose lifetime bounds the target.
    void SetTarget(QObject *guard, std::function<void(bool show, bool clear)> setMarks);
    void StartBlink(int intervalMs);
    /// What a user key or mouse press does: stop, hide and clear the marks.
    void StopBlink();
    bool Blinking() const { return TimerBlink.isActive(); }
    bool MarksShown() const { return m_show; }

    QTimer TimerBlink;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TUserAction2();
    void TimerBlinkTimer();

    QPointer<QObject> m_guard;
    std::function<void(bool, bool)> m_setMarks;
    bool m_show = false;
};

} // namespace telquist
