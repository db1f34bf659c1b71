#pragma once

#include "ui/fsb_box.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

namespace telquist::test {

/// Runs `act` on the newest message box other than `besides` as soon as it is shown, from inside
/// the box's own event loop; so a test answers a box that a modal call opens. Polling ends when
/// the returned timer goes, so a box that never came cannot be answered by a later test.
[[nodiscard]] inline std::unique_ptr<QTimer> whenShown(std::function<void(TFSB_BOX &)> act,
                                                       const TFSB_BOX *besides = nullptr)
{
    auto poll = std::make_unique<QTimer>();
    QTimer *timer = poll.get();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, besides] {
        auto *box = qobject_cast<TFSB_BOX *>(QApplication::activeModalWidget());
        if (box && box != besides && box->isVisible()) {
            timer->stop();
            act(*box);
        }
    });
    timer->start();
    return poll;
}

/// As whenShown, for the newest visible modal dialog of type `Dialog` other than `besides`.
template <typename Dialog>
[[nodiscard]] std::unique_ptr<QTimer> whenDialogShown(std::function<void(Dialog &)> act,
                                                      const QWidget *besides = nullptr)
{
    auto poll = std::make_unique<QTimer>();
    QTimer *timer = poll.get();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, besides] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (dialog && dialog != besides && dialog->isVisible()) {
            timer->stop();
            act(*dialog);
        }
    });
    timer->start();
    return poll;
}

} // namespace telquist::test
