#include "app/cli.h"

#include "base/error.h"
#include "jobs/api_access.h"
#include "net/json_path.h"
#include "net/ra_client.h"
#include "net/xml_to_json.h"
#include "telephony/fritzbox_data_obj.h"
#include "telephony/fritzbox_device.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

/// Router settings from the data folder, overridden by --host, --port, --user, --password and
/// --monitor-port; the remaining arguments are returned in `rest`.
TFritzBoxSetup routerSetup(const QStringList &arguments, QStringList &rest)
{
    TSetupFritzBoxDevice stored;
    stored.LoadSettings();
    TFritzBoxSetup setup = stored.Setup();
    for (qsizetype n = 0; n < arguments.size(); ++n) {
        const QString &argument = arguments[n];
        auto value = [&]() -> QString {
            if (++n == arguments.size())
                throw UsageError(u"Nach %1 fehlt ein Wert."_s.arg(argument));
            return arguments[n];
        };
        if (argument == u"--host") {
            setup.Url = value();
        } else if (argument == u"--port") {
            setup.Port = value();
        } else if (argument == u"--user") {
            setup.UserName = value();
        } else if (argument == u"--password") {
            setup.Password = value();
        } else if (argument == u"--monitor-port") {
            bool ok = false;
            setup.TCPIPPort = value().toInt(&ok);
            if (!ok || setup.TCPIPPort <= 0 || setup.TCPIPPort > 65535)
                throw UsageError(u"--monitor-port braucht eine Portnummer."_s);
        } else {
            rest.append(argument);
        }
    }
    return setup;
}

/// Takes "--name N" out of `arguments` (a positive number), or gives the default.
int takeNumberOption(QStringList &arguments, QStringView name, int fallback)
{
    const qsizetype at = arguments.indexOf(name.toString());
    if (at < 0)
        return fallback;
    bool ok = false;
    const int value = at + 1 < arguments.size() ? arguments.at(at + 1).toInt(&ok) : 0;
    if (!ok || value <= 0)
        throw UsageError(u"%1 braucht eine positive Zahl."_s.arg(name));
    arguments.remove(at, 2);
    return value;
}

void expectNoMore(const QStringList &rest)
{
    if (!rest.isEmpty())
        throw UsageError(u"Unerwartete Argumente: %1"_s.arg(rest.join(u' ')));
}

/// The resolver side of the device for a command-line run: one job runner whose finished jobs go
/// to the device, the number to dial, and what came home.
class CliResolver final : public QObject, public ICallResolver
{
public:
    explicit CliResolver(TFritzBoxDevice &device)
        : m_device(device)
    {
        m_runner.OnDone = TJobDoneEvent(this, [this](TCustomDataObj &job, const QString &name) {
            if (job.ClassName() == THangUpFritzBoxDataObj::staticClassName())
                hangUpOutcome = job.Outcome;
            m_device.JobDone(job, name);
            if (afterJob)
                afterJob(job);
        });
        m_device.Resolver = this;
        m_device.OnReport = [this](const QString &text) { reports.append(text); };
    }

    void IncomingCall(const QString &, const QString &, double, const QString &) override {}
    void OnEvent(int kind, QVariant &value) override
    {
        if (kind == NumberToDial)
            value = number;
        if (onEvent)
            onEvent(kind);
    }
    void RunJob(const TCustomDataObj &prototype, const QString &name) override
    {
        m_runner.Run(prototype, name);
    }
    QString DataPath() const override { return {}; }

    /// Runs the event loop until quit() or the runner is idle with nothing left to wait for.
    void exec() { m_loop.exec(); }
    void quit() { m_loop.quit(); }

    QString number;
    QStringList reports;
    std::optional<THttpError> hangUpOutcome;
    std::function<void(int)> onEvent;
    std::function<void(TCustomDataObj &)> afterJob;

private:
    TFritzBoxDevice &m_device;
    TAPIAccess m_runner;
    QEventLoop m_loop;
};

void requireConfigured(const TFritzBoxSetup &setup)
{
    if (setup.Url.isEmpty() || setup.Port.isEmpty() || setup.UserName.isEmpty())
        throw Error(u"Die Fritz!Box ist nicht eingerichtet: Benutzername, Kennwort und Adresse "
                    u"fehlen (Einstellungen oder --host/--user/--password)."_s);
}

/// Learns the security port through the device, then runs `action` on it; returns when the
/// event `doneKind` arrives.
int runThroughDevice(const TFritzBoxSetup &setup, const QString &number, bool onlyHangUp,
                     CommandIo &io)
{
    requireConfigured(setup);
    TFritzBoxDevice device;
    device.Flags = TCustomDevice::UsedForOutgoing;
    device.setSetup(setup);
    CliResolver resolver(device);
    resolver.number = number;
    const int doneKind = onlyHangUp ? ICallResolver::HangUpDone : ICallResolver::DialFinished;
    resolver.onEvent = [&](int kind) {
        if (kind == doneKind)
            resolver.quit();
    };
    bool started = false;
    resolver.afterJob = [&](TCustomDataObj &job) {
        if (job.ClassName() == TGetSecurityPortFritzBoxDataObj::staticClassName() && !started) {
            started = true;
            device.DialOrHangUp(onlyHangUp);
        }
    };
    TGetSecurityPortFritzBoxDataObj securityPort;
    device.ApplyRouterSettings(securityPort);
    resolver.RunJob(securityPort, TGetSecurityPortFritzBoxDataObj::staticClassName());
    resolver.exec();

    for (const QString &report : std::as_const(resolver.reports)) {
        if (!report.startsWith(u"Fehler:\r\nTGetSecurityPort"))
            io.err << report << '\n';
    }
    if (onlyHangUp && resolver.hangUpOutcome && !resolver.hangUpOutcome->OK) {
        io.err << u"Fehler:\r\nTHangUpFritzBoxDataObj:\r\n"_s << resolver.hangUpOutcome->ResultJSON
               << '\n';
        return kExitFailed;
    }
    const bool failed =
        std::any_of(resolver.reports.begin(), resolver.reports.end(),
                    [](const QString &r) { return !r.startsWith(u"Fehler:\r\nTGetSecurityPort"); });
    if (failed)
        return kExitFailed;
    io.out << (onlyHangUp ? u"Aufgelegt."_s
                          : u"Gewählt: %1 – bitte den Hörer abnehmen."_s.arg(number))
           << '\n';
    return kExitOk;
}

QByteArray readStandardInput()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        throw Error(u"Die Standardeingabe kann nicht gelesen werden."_s);
    return input.readAll();
}

} // namespace

int runMonitor(const QStringList &arguments, CommandIo &io)
{
    QStringList rest;
    const TFritzBoxSetup setup = routerSetup(arguments, rest);
    const int count = takeNumberOption(rest, u"--count", 0);
    const int seconds = takeNumberOption(rest, u"--for", 0);
    const bool identify = rest.removeAll(u"--identify"_s) > 0;
    expectNoMore(rest);
    if (identify)
        return runMonitorIdentify(setup, count, seconds, io);

    TCallMonitor monitor;
    monitor.setReconnect(std::chrono::seconds(1), std::chrono::seconds(60));
    QEventLoop loop;
    int seen = 0;
    monitor.OnCallEvent = [&](TCallMonitor &, const TCallEventData &d, const QString &line) {
        io.out << orderedJsonObject({{u"Stamp"_s, d.Stamp},
                                     {u"Kind"_s, d.Kind},
                                     {u"ConnectionId"_s, d.ConnectionId},
                                     {u"Number"_s, d.Number},
                                     {u"OwnNumber"_s, d.OwnNumber},
                                     {u"Extension"_s, d.Extension},
                                     {u"Duration"_s, d.Duration},
                                     {u"Line"_s, line}})
               << '\n';
        io.out.flush();
        if (count > 0 && ++seen >= count)
            loop.quit();
    };
    monitor.OnConnectState = [&](TCallMonitor &m, bool connected) {
        if (connected)
            io.err << u"Verbunden mit %1:%2"_s.arg(m.Host()).arg(m.Port()) << '\n';
        else
            io.err << m.LastError()
                   << u" Neuer Versuch in %1 s."_s.arg(double(m.NextReconnectDelay().count()) /
                                                       1000.0)
                   << '\n';
        io.err.flush();
    };
    if (seconds > 0)
        QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    monitor.Connect(setup.Url, setup.TCPIPPort);
    loop.exec();
    return kExitOk;
}

int runDial(const QStringList &arguments, CommandIo &io)
{
    QStringList rest;
    const TFritzBoxSetup setup = routerSetup(arguments, rest);
    if (rest.size() != 1)
        throw UsageError(u"Erwartet wird genau eine NUMMER."_s);
    return runThroughDevice(setup, rest.first(), false, io);
}

int runHangUp(const QStringList &arguments, CommandIo &io)
{
    QStringList rest;
    const TFritzBoxSetup setup = routerSetup(arguments, rest);
    expectNoMore(rest);
    return runThroughDevice(setup, {}, true, io);
}

int runRouterTest(const QStringList &arguments, CommandIo &io)
{
    QStringList rest;
    const TFritzBoxSetup setup = routerSetup(arguments, rest);
    expectNoMore(rest);
    TFritzBoxDevice device;
    QString message;
    if (device.TestSettings(setup, message)) {
        io.out << u"Erfolgreich!\n"_s;
        return kExitOk;
    }
    io.err << u"Fehler:\r\n"_s << message << '\n';
    return kExitFailed;
}

int runPhonebooks(const QStringList &arguments, CommandIo &io)
{
    QStringList rest;
    const TFritzBoxSetup setup = routerSetup(arguments, rest);
    if (rest.size() != 1)
        throw UsageError(u"Erwartet wird genau eine AUSGABE-Datei."_s);
    requireConfigured(setup);
    TSetupFritzBoxDevice device;
    device.setSetup(setup);

    TGetSecurityPortFritzBoxDataObj securityPort;
    device.ApplyRouterSettings(securityPort);
    {
        TRAClient client;
        securityPort.Execute(&client);
    }
    TGetPhoneListFritzBoxDataObj job;
    device.ApplyRouterSettings(job);
    job.OutputFile = rest.first();
    job.Params.insert(u"SecurityPort"_s, securityPort.Params.value(u"SecurityPort"));
    TRAClient client;
    job.Execute(&client);
    if (!job.Outcome.OK) {
        io.err << u"Fehler:\r\nTGetPhoneListFritzBoxDataObj:\r\n"_s << job.Outcome.ResultJSON
               << '\n';
        return kExitFailed;
    }
    QFile written(job.OutputFile);
    written.open(QIODevice::ReadOnly);
    const QJsonArray items =
        QJsonDocument::fromJson(written.readAll()).object().value(u"Items").toArray();
    io.out << u"%1 Telefonbücher in %2 gespeichert.\n"_s.arg(items.size()).arg(job.OutputFile);
    return kExitOk;
}

int runXmlToJson(const QStringList &arguments, CommandIo &io)
{
    expectNoMore(arguments);
    const QString json = XmlToJson(readStandardInput());
    if (json.isEmpty())
        throw Error(u"Die Eingabe ist kein XML-Dokument."_s);
    io.out << json << '\n';
    return kExitOk;
}

int runJsonPath(const QStringList &arguments, CommandIo &io)
{
    if (arguments.size() != 1)
        throw UsageError(u"Erwartet wird genau ein PFAD."_s);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(readStandardInput(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Error(u"Die Eingabe ist kein JSON-Objekt: %1"_s.arg(error.errorString()));
    io.out << JsonPathText(document.object(), arguments.first()) << '\n';
    return kExitOk;
}

} // namespace telquist::cli
