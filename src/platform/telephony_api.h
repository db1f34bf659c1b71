#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace telquist::platform {

/// A call that rings on a line: what the telephony service knows of it. Texts the service does
/// not deliver are empty.
struct OfferedCall
{
    /// The name of the line it rings on.
    QString line;
    /// The caller's name as the network signals it.
    QString callerName;
    /// The caller's number; empty when the caller withholds it or the network sends none.
    QString callerNumber;
    /// The number that was called (the line's own number), where known.
    QString calledNumber;
};

/// One line, opened by name: reports the calls offered on it and places and drops calls
/// through it. The line need not exist when it is opened; it is used as soon as the service
/// offers a line of that name, and not while it offers none (a phone out of reach): then
/// nothing is reported and placing a call does nothing. Every opened line reports every call,
/// so two openers of the same line both hear it. Lives on the thread that opened it; its
/// signal is emitted there. Destroying it stops the watch (a call it placed stays as it is).
class ILine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ILine() override = default;

    virtual QString name() const = 0;
    /// Whether the service offers the line now.
    virtual bool isPresent() const = 0;
    /// Places a call to `number` in the background; it becomes this line's current call.
    /// Failures are not reported (a dial that the service refuses simply does not happen).
    virtual void placeCall(const QString &number) = 0;
    /// Drops this line's current call, also one that is still being placed; nothing when
    /// there is none.
    virtual void dropCall() = 0;

Q_SIGNALS:
    /// A new incoming call rings on the line.
    void callOffered(const telquist::platform::OfferedCall &call);
};

/// The computer's telephony service: the lines it offers (modems, phones paired over
/// Bluetooth) by name. Lives on the thread that created it (the user-interface thread).
/// Asking never blocks: the list is what the service reported so far, and `linesChanged`
/// follows every change, the first answer of the service included.
class ITelephonyApi : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ITelephonyApi() override = default;

    /// The names of the lines offered now, in the service's order; empty without a service.
    virtual QStringList lineNames() const = 0;
    /// True once the service answered (or turned out to be absent); lineNames() is then
    /// complete.
    virtual bool isReady() const = 0;
    /// Opens the line of `name` (see ILine); the caller owns it.
    virtual std::unique_ptr<ILine> openLine(const QString &name) = 0;

Q_SIGNALS:
    /// The list of lines changed, or the service answered for the first time.
    void linesChanged();
};

/// The Linux telephony service oFono on the system bus (modems and hands-free phones). Where
/// none runs, it offers no lines and says nothing.
std::unique_ptr<ITelephonyApi> createOfonoTelephony(QObject *parent = nullptr);
/// The same on the D-Bus bus at `busAddress` (a private bus).
std::unique_ptr<ITelephonyApi> createOfonoTelephony(const QString &busAddress,
                                                    QObject *parent = nullptr);

} // namespace telquist::platform

Q_DECLARE_METATYPE(telquist::platform::OfferedCall)
