#include "ui/user_action.h"

#include <QCoreApplication>
#include <QEvent>

namespace telquist {

TUserAction2 &TUserAction2::Instance()
{
    // Parented to the application so it goes with it; created on first use.
    static QPointer<TUserAction2> instance;
    if (!instance) {
        instance = new TUserAction2;
        if (auto *app = QCoreApplication::instance()) {
            instance->setParent(app);
            app->installEventFilter(instance);
        }
    }
    return *instance;
}

TUserAction2::TUserAction2()
{
    TimerBlink.setInterval(500);
    connect(&TimerBlink, &QTimer::timeout, this, &TUserAction2::TimerBlinkTimer);
}

void TUserAction2::SetTarget(QObject *guard, std::function<void(bool, bool)> setMarks)
{
    m_guard = guard;
    m_setMarks = std::move(setMarks);
}

void TUserAction2::StartBlink(int intervalMs)
{
    TimerBlink.setInterval(intervalMs > 0 ? intervalMs : 500);
    TimerBlink.start();
    m_show = true;
    if (m_guard && m_setMarks)
        m_setMarks(true, false);
}

void TUserAction2::StopBlink()
{
    TimerBlink.stop();
    m_show = false;
    if (m_guard && m_setMarks)
        m_setMarks(false, true);
}

void TUserAction2::TimerBlinkTimer()
{
    m_show = !m_show;
    if (m_guard && m_setMarks)
        m_setMarks(m_show, false);
}

bool TUserAction2::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // The application filter sees an event once per receiver it travels through; only the
        // first one finds anything to stop.
        if (TimerBlink.isActive() || m_show)
            StopBlink();
        else if (m_guard && m_setMarks)
            m_setMarks(false, true);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace telquist
