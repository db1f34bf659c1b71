#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace telquist::platform {

/// One running program per user: the first start owns a named local endpoint, every later start
/// finds it, hands over a text and ends.
///
/// Hand-over message on the endpoint (all integers little-endian):
///
///     offset  size  content
///     0       4     identifier (the program uses 5676)
///     4       4     n, the length of the text in bytes including its closing zero byte
///     8       n     the text in UTF-8, closed by one zero byte
///
/// The first instance answers every complete message with the 4-byte value 1 (also for other
/// identifiers, which it otherwise ignores) and closes the connection.
///
/// Lives on the user-interface thread; `received` is emitted there.
class ISingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 kHandOverIdentifier = 5676;

    using QObject::QObject;
    ~ISingleInstance() override = default;

    /// True for the first instance (it listens); false when another instance already runs.
    virtual bool isPrimary() const = 0;
    /// The name of the local endpoint (for diagnostics and tests).
    virtual QString serverName() const = 0;
    /// Second instance only: sends `text` under `identifier` to the first one and waits up to
    /// `timeoutMs` for its answer. True when the first instance confirmed the message.
    virtual bool sendToPrimary(const QString &text, quint32 identifier = kHandOverIdentifier,
                               int timeoutMs = 5000) = 0;

Q_SIGNALS:
    /// A later start handed over `text` with the hand-over identifier.
    void textReceived(const QString &text);
};

/// Claims the single-instance endpoint named after `mutexName` and the current user. When the
/// endpoint is held by a running instance the result is a second instance (isPrimary false).
/// An endpoint left behind by an instance that crashed is removed and taken over.
std::unique_ptr<ISingleInstance> createSingleInstance(const QString &mutexName,
                                                      QObject *parent = nullptr);

/// The local endpoint name for `mutexName` and the current user: every character outside
/// A–Z, a–z, 0–9, '-' and '_' becomes '_', followed by '-' and the user id.
QString singleInstanceServerName(const QString &mutexName);

} // namespace telquist::platform
