/*
 * Router commands that listen to the call monitor, dial and hang up, test the settings, and fetch
 * phone books and call lists, plus two stdin filters for XML-to-JSON and JSON paths. Each router
 * command starts from routerSetup, which loads the stored setup and lets options override it. The
 * command then builds a TelquistCore (dial, hang-up), a TCallMonitor (monitor), or runs data
 * objects directly with a TRAClient after ApplyRouterSettings. printConnectStates reports
 * connection changes on io.err and is shared with the identifying monitor. Results go to io.out as
 * text or JSON lines; errors go to io.err and end with kExitFailed.
 */
#include "app/cli.h"

#include "base/date_time.h"
#include "base/error.h"
#include "core/telquist_core.h"
#include "net/json_path.h"
#include "net/ra_client.h"
#include "net/xml_to_json.h"
#include "settings/data_folder.h"
#include "tables/virtual_data_set.h"
#include "telephony/any_call_list.h"
#include "telephony/fritzbox_data_obj.h"
#include "telephony/fritzbox_device.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

/// Router settings from the data folder, overridden by --host, --port, --user, --password and
/// --monitor-port, with the requests' limits shortened by --timeout; the remaining arguments
/// are returned in `rest`.
TFritzBoxSetup routerSetup(const QStringList &arguments, QStringList &rest)
{
    TSetupFritzBoxDevice stored;
    stored.LoadSettings();
    TFritzBoxSetup setup = stored.Setup();
    // Router options are taken out here; everything else, including other options, is copied to
    // rest in order.
    for (qsizetype n = 0; n < arguments.size(); ++n) {
        const QString &argument = arguments[n];
        // value() advances n past the option's value so the loop does not read it again; an option
        // at the end with no value is a usage error.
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
            // The port must parse as an integer from 1 to 65535: 5000 is kept, 0 or 70000 is
            // refused.
            setup.TCPIPPort = value().toInt(&ok);
            if (!ok || setup.TCPIPPort <= 0 || setup.TCPIPPort > 65535)
                throw UsageError(u"--monitor-port braucht eine Portnummer."_s);
        } else {
            rest.append(argument);
        }
    }
    // --timeout is taken from rest after the loop, which passed it through unchanged.
    takeTimeoutOption(rest, setup.Limits);
    // The stored certificate key belongs to the stored router, not to another one.
    if (setup.Url != stored.Setup().Url || setup.Port != stored.Setup().Port)
        setup.CertificatePin.clear();
    return setup;
}

void expectNoMore(const QStringList &rest)
{
    if (!rest.isEmpty())
        throw UsageError(u"Unerwartete Argumente: %1"_s.arg(rest.join(u' ')));
}

void requireConfigured(const TFritzBoxSetup &setup)
{
    // Throws before any request when the address, port or user name is empty.
    if (setup.Url.isEmpty() || setup.Port.isEmpty() || setup.UserName.isEmpty())
        throw Error(u"Die Fritz!Box ist nicht eingerichtet: Benutzername, Kennwort und Adresse "
                    u"fehlen (Einstellungen oder --host/--user/--password)."_s);
}

bool isSecurityPortReport(const QString &report)
{
    // Reports from the security-port step start with this prefix and are kept out of the output
    // and out of the exit code.
    return report.startsWith(u"Fehler:\r\nTGetSecurityPort");
}

/// Dials `number` (or hangs up) through the program core with the given router: the device
/// learns the security port first, then sends the request; returns when it came home.
int runThroughDevice(const TFritzBoxSetup &setup, const QString &number, bool onlyHangUp,
                     CommandIo &io)
{
    requireConfigured(setup);
    TelquistCore::Options options;
    // Identification and the schedule are off; the router is registered for outgoing use only.
    options.Identification = false;
    options.Schedule = false;
    options.Router = setup;
    options.RouterFlags = TCustomDevice::UsedForOutgoing;
    TelquistCore core(DataFolder(), options);
    core.start();
    TCallResolver &resolver = core.Resolver();
    QEventLoop loop;
    QStringList reports;
    // Stays empty until hangUpDone fires; only then can its OK flag be checked.
    std::optional<THttpError> hangUpOutcome;
    QObject::connect(&resolver, &TCallResolver::deviceError, &loop,
                     [&](const QString &text, const QString &details) {
                         // Device errors are collected rather than printed, so they can be
                         // filtered after the core shuts down.
                         reports.append(details.isEmpty() ? text : text + u"\r\n"_s + details);
                     });
    QObject::connect(&resolver, &TCallResolver::hangUpDone, &loop, [&](const THttpError &outcome) {
        hangUpOutcome = outcome;
        // A hang-up ends the loop on hangUpDone and a dial on dialFinished; the other signal is
        // ignored.
        if (onlyHangUp)
            loop.quit();
    });
    QObject::connect(&resolver, &TCallResolver::dialFinished, &loop, [&] {
        if (!onlyHangUp)
            loop.quit();
    });
    if (onlyHangUp)
        core.HangUp();
    else
        core.Dial(number);
    // No timer is set: the loop waits for the matching signal.
    loop.exec();
    core.shutdown();

    for (const QString &report : std::as_const(reports)) {
        if (!isSecurityPortReport(report))
            io.err << report << '\n';
    }
    // A failed hang-up prints its ResultJSON and fails even when no device error came.
    if (onlyHangUp && hangUpOutcome && !hangUpOutcome->OK) {
        io.err << u"Fehler:\r\nTHangUpFritzBoxDataObj:\r\n"_s << hangUpOutcome->ResultJSON << '\n';
        return kExitFailed;
    }
    // Any report other than a security-port one fails the command, even though the dial or hang-up
    // signal arrived.
    if (std::any_of(reports.begin(), reports.end(),
                    [](const QString &r) { return !isSecurityPortReport(r); }))
        return kExitFailed;
    io.out << (onlyHangUp ? u"Aufgelegt."_s
                          : u"Gewählt: %1 – bitte den Hörer abnehmen."_s.arg(number))
           << '\n';
    return kExitOk;
}

QByteArray readStandardInput()
{
    QFile input;
    // QFile wraps the stdin stream; the whole input is read at once.
    if (!input.open(stdin, QIODevice::ReadOnly))
        throw Error(u"Die Standardeingabe kann nicht gelesen werden."_s);
    return input.readAll();
}

} // namespace

void printConnectStates(TCallMonitor &monitor, CommandIo &io)
{
    // Replaces any earlier OnConnectState handler; io is captured by reference, so it must outlive
    // the monitor's callbacks.
    monitor.OnConnectState = [&io](TCallMonitor &m, bool connected) {
        if (connected)
            io.err << u"Verbunden mit %1:%2"_s.arg(m.Host()).arg(m.Port()) << '\n';
        else
            io.err << m.LastError()
                   << u" Neuer Versuch in %1 s."_s.arg(double(m.NextReconnectDelay().count()) /
                                                       1000.0)
                   << '\n';
        io.err.flush();
    };
}

int runMonitor(const QStringList &arguments, CommandIo &io)
{
    QStringList rest;
    const TFritzBoxSetup setup = routerSetup(arguments, rest);
    const int count = takeNumberOption(rest, u"--count", 0);
    const int seconds = takeNumberOption(rest, u"--for", 0);
    // --identify hands over to runMonitorIdentify with the same setup, count and duration.
    const bool identify = rest.removeAll(u"--identify"_s) > 0;
    expectNoMore(rest);
    if (identify)
        return runMonitorIdentify(setup, count, seconds, io);

    TCallMonitor monitor;
    // Reconnect delays are set between 1 and 60 seconds.
    monitor.setReconnect(std::chrono::seconds(1), std::chrono::seconds(60));
    QEventLoop loop;
    int seen = 0;
    // Each monitor event becomes one JSON line, with the raw line last; count 0 means no limit.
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
    printConnectStates(monitor, io);
    if (seconds > 0)
        QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    // Connects only after the handlers and the timer are set, so the first connect state and
    // events reach them.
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
    TFritzBoxSetup setup = routerSetup(arguments, rest);
    const bool trustNew = rest.removeAll(u"--trust-new-certificate"_s) > 0;
    expectNoMore(rest);
    // --trust-new-certificate makes the test run without the stored pin.
    if (trustNew)
        setup.CertificatePin.clear();
    TFritzBoxDevice device;
    QString message;
    // TestSettings fills message on failure; no pin is saved then.
    if (!device.TestSettings(setup, message)) {
        io.err << u"Fehler:\r\n"_s << message << '\n';
        return kExitFailed;
    }
    io.out << u"Erfolgreich!\n"_s;
    // The key the router showed becomes the stored one: at the first test, or when the user
    // accepts a new certificate (after a firmware update). Only for the stored router.
    TSetupFritzBoxDevice stored;
    stored.LoadSettings();
    TFritzBoxSetup storedSetup = stored.Setup();
    const QString pin = device.TestedCertificatePin();
    // Saved only when the router showed a pin that differs from the stored one, the tested address
    // and port are the stored ones, and either no pin was stored or --trust-new-certificate was
    // given.
    if (!pin.isEmpty() && pin != storedSetup.CertificatePin && storedSetup.Url == setup.Url &&
        storedSetup.Port == setup.Port && (trustNew || storedSetup.CertificatePin.isEmpty())) {
        storedSetup.CertificatePin = pin;
        stored.SaveSettings(storedSetup);
        io.out << u"Das Zertifikat der Fritz!Box ist gespeichert.\n"_s;
    }
    return kExitOk;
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

    // The security port is fetched first with its own client; its result goes into the phone list
    // job through Params.
    TGetSecurityPortFritzBoxDataObj securityPort;
    device.ApplyRouterSettings(securityPort);
    {
        // The block ends this client before the second one is made.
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
    // The count is read back from the Items array of the written file.
    QFile written(job.OutputFile);
    written.open(QIODevice::ReadOnly);
    const QJsonArray items =
        QJsonDocument::fromJson(written.readAll()).object().value(u"Items").toArray();
    io.out << u"%1 Telefonbücher in %2 gespeichert.\n"_s.arg(items.size()).arg(job.OutputFile);
    return kExitOk;
}

int runCallList(const QStringList &arguments, CommandIo &io)
{
    QStringList rest;
    const TFritzBoxSetup setup = routerSetup(arguments, rest);
    QString type = takeTextOption(rest, u"--type"_s);
    expectNoMore(rest);
    // Without --type all three kinds are requested as 123; a given type must be exactly 1, 2 or 3.
    if (type.isNull())
        type = u"123"_s;
    else if (type != u"1" && type != u"2" && type != u"3")
        throw UsageError(u"--type braucht 1 (angenommen), 2 (verpasst) oder 3 (ausgehend)."_s);
    requireConfigured(setup);
    TSetupFritzBoxDevice device;
    device.setSetup(setup);
    TAnyCallListAPI job;
    device.ApplyRouterSettings(job);
    job.DataPath = DataFolder();
    job.Selection = type;
    {
        // The client lives only for Execute.
        TRAClient client;
        job.Execute(&client);
    }
    if (!job.Outcome.OK) {
        io.err << u"Fehler:\r\nTAnyCallListAPI:\r\n"_s << job.Outcome.ResultJSON << '\n';
        return kExitFailed;
    }
    // The job hands over its merged table, which is owned here from now on.
    const std::unique_ptr<TVirtualDataSet> table = job.TakeMergedTable();
    // Newest first, as the router lists them.
    for (table->Last(); !table->Bof(); table->Prior()) {
        // Text of one field of the current record, by name.
        auto text = [&](QStringView name) { return table->FieldByName(name).AsString(); };
        io.out << orderedJsonObject(
                      {{u"Date"_s, formatIsoDate(table->FieldByName(u"Date").AsDateTime())},
                       {u"Type"_s, text(u"Type")},
                       {u"Caller"_s, text(u"Caller")},
                       {u"Called"_s, text(u"Called")},
                       {u"CallerNumber"_s, text(u"CallerNumber")},
                       {u"Name"_s, text(u"Name")},
                       {u"Duration"_s, text(u"Duration")}})
               << '\n';
    }
    // Calls skipped for an unreadable date are listed on io.err without failing the command.
    if (!job.SkippedCalls.isEmpty())
        io.err << u"Anrufe mit unlesbarem Datum übersprungen: "_s << job.SkippedCalls.join(u", "_s)
               << '\n';
    return kExitOk;
}

int runXmlToJson(const QStringList &arguments, CommandIo &io)
{
    expectNoMore(arguments);
    QString refusal;
    const QString json = XmlToJson(readStandardInput(), &refusal);
    // An empty result means refusal; XmlToJson's reason is used when it gave one.
    if (json.isEmpty())
        throw Error(refusal.isEmpty() ? u"Die Eingabe ist kein XML-Dokument."_s : refusal);
    io.out << json << '\n';
    return kExitOk;
}

int runJsonPath(const QStringList &arguments, CommandIo &io)
{
    if (arguments.size() != 1)
        throw UsageError(u"Erwartet wird genau ein PFAD."_s);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(readStandardInput(), &error);
    // Valid JSON that is not an object, such as a top-level array, is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Error(u"Die Eingabe ist kein JSON-Objekt: %1"_s.arg(error.errorString()));
    // Prints whatever text JsonPathText returns for the path.
    io.out << JsonPathText(document.object(), arguments.first()) << '\n';
    return kExitOk;
}

} // namespace telquist::cli
