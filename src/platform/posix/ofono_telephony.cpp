// The telephony lines on oFono, the Linux telephony service for modems and hands-free phones,
// over D-Bus. Only this file knows D-Bus.
//
// oFono's objects: "/" with org.ofono.Manager (GetModems, ModemAdded, ModemRemoved); a modem
// "/<name>" with org.ofono.Modem (properties Powered, Online, Name, Manufacturer, Model,
// Interfaces), org.ofono.VoiceCallManager (Dial, CallAdded, CallRemoved) and
// org.ofono.SimManager (SubscriberNumbers); a call "/<modem>/voicecallNN" with
// org.ofono.VoiceCall (Hangup; properties State, LineIdentification, IncomingLine, Name).

#include "platform/ofono_rules.h"
#include "platform/telephony_api.h"

#include <QAtomicInt>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace telquist::platform {

namespace {

const QString kService = u"org.ofono"_s;
const QString kManager = u"org.ofono.Manager"_s;
const QString kModem = u"org.ofono.Modem"_s;
const QString kCalls = u"org.ofono.VoiceCallManager"_s;
const QString kCall = u"org.ofono.VoiceCall"_s;
const QString kSim = u"org.ofono.SimManager"_s;
const QString kProperties = u"PropertyChanged"_s;

// The caller's number may follow a new call by a moment (the modem's +CLIP after its RING);
// an incoming call without one waits this long for it before it is reported.
constexpr int kCallerIdWaitMs = 1500;
// oFono answers within milliseconds; a hanging service must not hold anything for long.
constexpr int kCallTimeoutMs = 10000;

// A D-Bus dictionary arrives either still marshalled as a QDBusArgument (an a{sv} inside a
// message) or already as a map; both cases yield a QVariantMap.
QVariantMap propertyMap(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// PropertyChanged carries its value wrapped in a D-Bus variant; unwrapping one level makes stored
// values read like those from GetModems.
QVariant plainValue(const QVariant &value)
{
    if (value.canConvert<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

// Only calls ringing here, incoming or waiting behind another call, count as offered; any other
// state returns false.
bool isOffered(const QVariantMap &call)
{
    const QString state = call.value(u"State"_s).toString();
    return state == u"incoming" || state == u"waiting";
}

class OfonoTelephony;

// A line bound by name; m_modem is the modem path it is attached to, set and cleared only by
// OfonoTelephony::attach, and isPresent holds only while it is attached. The fields are public so
// the service can edit them.
class OfonoLine final : public ILine
{
public:
    OfonoLine(OfonoTelephony &service, const QString &name);
    ~OfonoLine() override;

    QString name() const override { return m_name; }
    bool isPresent() const override { return !m_modem.isEmpty(); }
    void placeCall(const QString &number) override;
    void dropCall() override;

    void offer(const OfferedCall &call) { Q_EMIT callOffered(call); }

    // The service clears this in its destructor, so a line may outlive the service; its methods
    // then do nothing.
    QPointer<OfonoTelephony> m_service;
    QString m_name;
    QString m_modem;
    // Object path of the call this line dialled, empty when none; cleared by CallRemoved or by
    // dropCall.
    QString m_currentCall;
    // Counts dials so that the late reply of an older Dial is ignored.
    int m_dial = 0;
    // True from placeCall until the newest Dial replies; a dropCall in that interval only sets
    // m_dropAfterDial, and the hang-up follows once the call's path is known.
    bool m_dialPending = false;
    bool m_dropAfterDial = false;
};

class OfonoTelephony final : public ITelephonyApi
{
    Q_OBJECT
public:
    OfonoTelephony(const QDBusConnection &bus, const QString &ownConnection, QObject *parent)
        : ITelephonyApi(parent)
        , m_bus(bus)
        , m_ownConnection(ownConnection)
    {
        // Without a bus the service is ready at once with no lines.
        if (!m_bus.isConnected()) {
            markReady();
            return;
        }
        const auto listen = [this](const QString &interface, const QString &signal,
                                   const char *slot) {
            // An empty path subscribes on every object, so one subscription covers all modems and
            // calls. Subscribing before GetModems means no change between the reply and the
            // subscription is missed.
            m_bus.connect(kService, QString(), interface, signal, this, slot);
        };
        listen(kManager, u"ModemAdded"_s, SLOT(onModemAdded(QDBusMessage)));
        listen(kManager, u"ModemRemoved"_s, SLOT(onModemRemoved(QDBusMessage)));
        listen(kModem, kProperties, SLOT(onModemProperty(QDBusMessage)));
        listen(kSim, kProperties, SLOT(onSimProperty(QDBusMessage)));
        listen(kCalls, u"CallAdded"_s, SLOT(onCallAdded(QDBusMessage)));
        listen(kCalls, u"CallRemoved"_s, SLOT(onCallRemoved(QDBusMessage)));
        listen(kCall, kProperties, SLOT(onCallProperty(QDBusMessage)));
        // oFono may start later, or restart: then everything is asked again.
        m_serviceWatcher = new QDBusServiceWatcher(kService, m_bus,
                                                   QDBusServiceWatcher::WatchForOwnerChange, this);
        // An emptied owner means oFono went away, a new one that it restarted; either way modems
        // and parked calls are forgotten and lines detach, and only a present owner is asked
        // again.
        connect(m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &, const QString &newOwner) {
                    clearModems();
                    if (!newOwner.isEmpty())
                        askModems();
                });
        askModems();
    }

    // Open lines learn the service is gone so their destructors do not call closeLine on it; a
    // private connection made by the address factory is closed here.
    ~OfonoTelephony() override
    {
        for (OfonoLine *line : std::as_const(m_open))
            line->m_service = nullptr;
        if (!m_ownConnection.isEmpty())
            QDBusConnection::disconnectFromBus(m_ownConnection);
    }

    QStringList lineNames() const override
    {
        QStringList names;
        // Each pair is (modem path, line name), in the order the modems first appeared.
        for (const auto &line : currentLines())
            names.append(line.second);
        return names;
    }

    bool isReady() const override { return m_ready; }

    std::unique_ptr<ILine> openLine(const QString &name) override
    {
        auto line = std::make_unique<OfonoLine>(*this, name);
        // Registered before attach so later modem changes reattach it; attach may bind it at once
        // and switch its modem on.
        m_open.append(line.get());
        attach(*line);
        return line;
    }

    void closeLine(OfonoLine *line) { m_open.removeOne(line); }

    QDBusPendingCall callAsync(const QString &path, const QString &interface, const QString &method,
                               const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        // Every method call goes to the oFono service with the 10 s timeout; the caller decides
        // whether to watch the reply (dropCall does not).
        return m_bus.asyncCall(message, kCallTimeoutMs);
    }

private Q_SLOTS:
    void onModemAdded(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        if (args.size() < 2)
            return;
        // The arguments are (object path, property dictionary).
        addModem(args.at(0).value<QDBusObjectPath>().path(), propertyMap(args.at(1)));
        modemsChanged();
    }

    void onModemRemoved(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        if (args.isEmpty())
            return;
        const QString path = args.at(0).value<QDBusObjectPath>().path();
        m_modems.remove(path);
        m_order.removeAll(path);
        // Clearing the refusal lets a modem that comes back be tried online again.
        m_onlineRefused.remove(path);
        modemsChanged();
    }

    void onModemProperty(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        auto modem = m_modems.find(message.path());
        if (args.size() < 2 || modem == m_modems.end())
            return;
        const QString key = args.at(0).toString();
        modem->properties.insert(key, plainValue(args.at(1)));
        // Whenever Interfaces lists the SIM manager, the own number is fetched again.
        if (key == u"Interfaces" && modem->properties.value(key).toStringList().contains(kSim))
            askOwnNumber(message.path());
        modemsChanged();
    }

    void onSimProperty(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        // SimManager lives on the modem object, so the message path is the modem path.
        if (args.size() >= 2 && args.at(0).toString() == u"SubscriberNumbers")
            setOwnNumber(message.path(), plainValue(args.at(1)).toStringList());
    }

    void onCallAdded(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        if (args.size() < 2)
            return;
        // Here the message path is the modem (VoiceCallManager) and the first argument the call. A
        // call that already has a number is reported at once; otherwise it is parked for 1.5 s
        // until its LineIdentification arrives, it ends or the timer fires, whichever is first.
        // reportPending takes it out of m_pending, so it is reported once.
        const QString call = args.at(0).value<QDBusObjectPath>().path();
        const QVariantMap properties = propertyMap(args.at(1));
        if (!isOffered(properties))
            return;
        // The timer is parented to the service, so it goes with the service as well.
        Pending pending{message.path(), properties, new QTimer(this)};
        if (!properties.value(u"LineIdentification"_s).toString().isEmpty()) {
            delete pending.timer;
            report(pending.modem, pending.properties);
            return;
        }
        pending.timer->setSingleShot(true);
        connect(pending.timer, &QTimer::timeout, this, [this, call] { reportPending(call); });
        pending.timer->start(kCallerIdWaitMs);
        m_pending.insert(call, pending);
    }

    void onCallRemoved(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        if (args.isEmpty())
            return;
        const QString call = args.at(0).value<QDBusObjectPath>().path();
        // A call that ended before its number came still rang.
        if (m_pending.contains(call))
            reportPending(call);
        // Lines forget the ended call so a later dropCall does not hang up a call that no longer
        // exists.
        for (OfonoLine *line : std::as_const(m_open)) {
            if (line->m_currentCall == call)
                line->m_currentCall.clear();
        }
    }

    void onCallProperty(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        // Only parked calls are followed, and here the message path is the call. Other properties
        // are merged too, so the report carries the latest Name and State.
        auto pending = m_pending.find(message.path());
        if (args.size() < 2 || pending == m_pending.end())
            return;
        const QString key = args.at(0).toString();
        pending->properties.insert(key, plainValue(args.at(1)));
        if (key == u"LineIdentification")
            reportPending(message.path());
    }

private:
    // Properties as oFono last reported them, and the first subscriber number, which becomes the
    // called number of offered calls.
    struct Modem
    {
        QVariantMap properties;
        QString ownNumber;
    };
    // A call waiting for its caller's number: its modem path, its properties merged so far and its
    // wait timer.
    struct Pending
    {
        QString modem;
        QVariantMap properties;
        QTimer *timer = nullptr;
    };

    // m_order keeps first-seen order because QHash has none.
    QList<std::pair<QString, QString>> currentLines() const
    {
        QList<ofono::Modem> modems;
        for (const QString &path : m_order)
            modems.append({path, m_modems.value(path).properties});
        return ofono::lines(modems);
    }

    void markReady()
    {
        if (m_ready)
            return;
        m_ready = true;
        // The emission is queued so that a receiver connected right after construction still hears
        // the first linesChanged.
        QMetaObject::invokeMethod(this, &ITelephonyApi::linesChanged, Qt::QueuedConnection);
    }

    void askModems()
    {
        auto *watcher =
            new QDBusPendingCallWatcher(callAsync(u"/"_s, kManager, u"GetModems"_s), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher *done) {
                    done->deleteLater();
                    const QDBusMessage reply = done->reply();
                    // Even a failed or malformed reply makes the service ready.
                    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                        readModemList(reply.arguments().first().value<QDBusArgument>());
                    const bool first = !m_ready;
                    m_ready = true;
                    // Lines are announced on the first reply, and on later ones only when modems
                    // were found; an empty later reply follows clearModems, which already
                    // announced.
                    if (first || !m_modems.isEmpty())
                        modemsChanged();
                });
    }

    void readModemList(const QDBusArgument &list)
    {
        // A reply of any other shape is ignored; each entry is (modem path, properties).
        if (list.currentSignature() != u"a(oa{sv})")
            return;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusObjectPath path;
            QVariantMap properties;
            list.beginStructure();
            list >> path >> properties;
            list.endStructure();
            addModem(path.path(), properties);
        }
        list.endArray();
    }

    void addModem(const QString &path, const QVariantMap &properties)
    {
        if (path.isEmpty())
            return;
        if (!m_order.contains(path))
            m_order.append(path);
        // A modem seen again keeps its place in m_order and its own number; only its properties
        // are replaced.
        m_modems[path].properties = properties;
        if (properties.value(u"Interfaces"_s).toStringList().contains(kSim))
            askOwnNumber(path);
    }

    void clearModems()
    {
        m_modems.clear();
        m_order.clear();
        m_onlineRefused.clear();
        // Deleting the timers stops them, so no parked call is reported after oFono changed owner.
        for (const Pending &pending : std::as_const(m_pending))
            delete pending.timer;
        m_pending.clear();
        modemsChanged();
    }

    void askOwnNumber(const QString &path)
    {
        auto *watcher =
            new QDBusPendingCallWatcher(callAsync(path, kSim, u"GetProperties"_s), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, path](QDBusPendingCallWatcher *done) {
                    done->deleteLater();
                    const QDBusMessage reply = done->reply();
                    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                        setOwnNumber(path, propertyMap(reply.arguments().first())
                                               .value(u"SubscriberNumbers"_s)
                                               .toStringList());
                });
    }

    void setOwnNumber(const QString &path, const QStringList &numbers)
    {
        auto modem = m_modems.find(path);
        if (modem != m_modems.end())
            modem->ownNumber = numbers.value(0).trimmed();
    }

    // Lines follow the modems: a line attaches to the modem that bears its name (or path) and
    // keeps it while it exists, even when the modem's name changes as it is switched on.
    void attach(OfonoLine &line)
    {
        // A line whose modem disappeared loses that modem and its call before it looks again.
        if (!line.m_modem.isEmpty() && !m_modems.contains(line.m_modem)) {
            line.m_modem.clear();
            line.m_currentCall.clear();
        }
        if (line.m_modem.isEmpty()) {
            for (const auto &[path, name] : currentLines()) {
                // Matches by name or by path; the first modem in order wins.
                if (name == line.m_name || path == line.m_name) {
                    line.m_modem = path;
                    break;
                }
            }
        }
        // Runs on every modem change; switchOn returns early when nothing is left to switch.
        if (!line.m_modem.isEmpty())
            switchOn(line.m_modem);
    }

    // A line that is watched must take calls: the modem is switched on and brought online.
    void switchOn(const QString &path)
    {
        const QVariantMap modem = m_modems.value(path).properties;
        const bool powered = modem.value(u"Powered"_s).toBool();
        const bool online = modem.value(u"Online"_s).toBool() || m_onlineRefused.contains(path);
        // One property per round: unpowered gives "Powered"; powered but offline and not refused
        // gives "Online"; powered and online (or refused) gives none. Once oFono reports Powered
        // true, the next modemsChanged asks for Online.
        const QString property = !powered ? u"Powered"_s : !online ? u"Online"_s : QString();
        // m_switching keeps a second SetProperty from going out while one is outstanding.
        if (property.isEmpty() || m_switching.contains(path))
            return;
        m_switching.insert(path);
        auto *watcher = new QDBusPendingCallWatcher(
            callAsync(path, kModem, u"SetProperty"_s,
                      {property, QVariant::fromValue(QDBusVariant(true))}),
            this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, path, property](QDBusPendingCallWatcher *done) {
                    done->deleteLater();
                    m_switching.remove(path);
                    // A modem that cannot go online (a phone over Bluetooth has no radio of
                    // its own to switch) is not asked again. One that refuses to switch on
                    // stays off and is tried again when its properties change.
                    if (done->isError() && property == u"Online")
                        m_onlineRefused.insert(path);
                });
    }

    void modemsChanged()
    {
        for (OfonoLine *line : std::as_const(m_open))
            attach(*line);
        // linesChanged is emitted on every modem change, even if the line list reads the same.
        Q_EMIT linesChanged();
    }

    void reportPending(const QString &call)
    {
        // take removes the entry; for an unknown call it yields an empty Pending, whose empty
        // modem path report ignores, since addModem never stores one.
        const auto pending = m_pending.take(call);
        if (pending.timer) {
            pending.timer->stop();
            pending.timer->deleteLater();
        }
        report(pending.modem, pending.properties);
    }

    void report(const QString &modemPath, const QVariantMap &properties)
    {
        if (!m_modems.contains(modemPath))
            return;
        OfferedCall call;
        call.callerName = ofono::callerName(properties);
        call.callerNumber = ofono::callerNumber(properties);
        call.calledNumber = ofono::calledNumber(properties, m_modems.value(modemPath).ownNumber);
        // Iterates a copy because a receiver may close a line, which removes it from m_open;
        // membership is checked again before each offer.
        const QList<OfonoLine *> open = m_open;
        for (OfonoLine *line : open) {
            if (m_open.contains(line) && line->m_modem == modemPath) {
                call.line = line->m_name;
                line->offer(call);
            }
        }
    }

    QDBusConnection m_bus;
    QString m_ownConnection;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    bool m_ready = false;
    QHash<QString, Modem> m_modems;
    // Modem paths in the order first seen; it always holds the same paths as the keys of m_modems.
    QStringList m_order;
    QSet<QString> m_switching;
    QSet<QString> m_onlineRefused;
    // Parked calls keyed by call path.
    QHash<QString, Pending> m_pending;
    // Lines currently open; the service does not own them.
    QList<OfonoLine *> m_open;
};

OfonoLine::OfonoLine(OfonoTelephony &service, const QString &name)
    : m_service(&service)
    , m_name(name)
{}

OfonoLine::~OfonoLine()
{
    if (m_service)
        m_service->closeLine(this);
}

void OfonoLine::placeCall(const QString &number)
{
    if (!m_service || m_modem.isEmpty())
        return;
    // Two quick dials: the reply of dial 1 sees m_dial 2 and is dropped; only the reply of dial 2
    // ends the pending state and sets m_currentCall.
    const int dial = ++m_dial;
    m_dialPending = true;
    m_dropAfterDial = false;
    auto *watcher = new QDBusPendingCallWatcher(
        m_service->callAsync(m_modem, kCalls, u"Dial"_s, {number, QString()}), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, dial](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                // Only the newest dial becomes the current call.
                if (dial != m_dial)
                    return;
                m_dialPending = false;
                const QDBusMessage reply = done->reply();
                // A failed dial leaves no current call.
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                    return;
                m_currentCall = reply.arguments().first().value<QDBusObjectPath>().path();
                if (std::exchange(m_dropAfterDial, false))
                    dropCall();
            });
}

void OfonoLine::dropCall()
{
    if (m_dialPending) {
        m_dropAfterDial = true;
        return;
    }
    if (!m_service || m_currentCall.isEmpty())
        return;
    // The path is cleared at once and the hang-up is not watched.
    m_service->callAsync(std::exchange(m_currentCall, {}), kCall, u"Hangup"_s);
}

} // namespace

std::unique_ptr<ITelephonyApi> createOfonoTelephony(QObject *parent)
{
    // Uses the shared system bus; the empty connection name means the destructor disconnects
    // nothing.
    return std::make_unique<OfonoTelephony>(QDBusConnection::systemBus(), QString(), parent);
}

std::unique_ptr<ITelephonyApi> createOfonoTelephony(const QString &busAddress, QObject *parent)
{
    static QAtomicInt counter;
    // Each call opens its own private connection under a unique name; the atomic counter keeps
    // names distinct even across threads.
    const QString name = u"telquist-ofono-%1"_s.arg(counter.fetchAndAddRelaxed(1));
    return std::make_unique<OfonoTelephony>(QDBusConnection::connectToBus(busAddress, name), name,
                                            parent);
}

} // namespace telquist::platform

#include "ofono_telephony.moc"
