#pragma once

#include <QObject>

#include <memory>

namespace telquist::platform {

/// Turns the requests to end the program from outside (Ctrl+C in the terminal, the system's
/// polite end request) into a Qt signal on the thread that created the watcher, so that a
/// command-line run can tear down in order instead of dying in the middle of a job. While a
/// watcher lives, those requests no longer end the program by themselves; destroying it restores
/// the previous handling. One watcher at a time.
class IInterruption : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IInterruption() override = default;

Q_SIGNALS:
    void interrupted();
};

/// Starts watching; the returned object emits `interrupted` once per request.
std::unique_ptr<IInterruption> watchInterruption();

} // namespace telquist::platform
