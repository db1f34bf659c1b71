/*
 * Commands that list the lines a telephony service offers and watch one line for offered calls.
 * telephony() picks the service, either a scripted one from --script or oFono. waitUntilReady then
 * blocks until the service is ready or kServiceWait passes. After that, runLines prints the line
 * names, and runLinesWatch prints each offered call as a JSON line until --count or --for is
 * reached or the user stops it. Both handlers take the service option from a copy of the arguments
 * before checking what remains.
 */
#include "app/cli.h"

#include "base/error.h"
#include "platform/scripted_telephony.h"
#include "platform/telephony_api.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

// The service answers within moments; a service that does not is reported, not waited for.
constexpr auto kServiceWait = std::chrono::seconds(10);

/// The telephony service: the scripted one of --script DATEI, else oFono on the system bus.
std::unique_ptr<platform::ITelephonyApi> telephony(QStringList &arguments)
{
    // Only a null result, meaning the option was not given, selects oFono.
    const QString script = takeTextOption(arguments, u"--script"_s);
    if (script.isNull())
        return platform::createOfonoTelephony();
    QString error;
    std::unique_ptr<platform::ScriptedTelephony> scripted =
        platform::ScriptedTelephony::fromControlFile(script, error);
    // fromControlFile fills error when it returns no service; that text becomes the thrown error.
    if (!scripted)
        throw Error(error);
    // The ScriptedTelephony pointer converts to the interface pointer on return.
    return scripted;
}

void waitUntilReady(platform::ITelephonyApi &service)
{
    // Returns at once when already ready, so no loop or timer is created.
    if (service.isReady())
        return;
    QEventLoop loop;
    // Each linesChanged re-checks readiness; the loop ends on the first check that succeeds or
    // when the timer fires.
    QObject::connect(&service, &platform::ITelephonyApi::linesChanged, &loop, [&] {
        if (service.isReady())
            loop.quit();
    });
    QTimer::singleShot(kServiceWait, &loop, &QEventLoop::quit);
    loop.exec();
    // Checked again after the loop, so a service that became ready just as the timer fired still
    // passes.
    if (!service.isReady())
        throw Error(u"Der Telefoniedienst antwortet nicht."_s);
}

} // namespace

int runLines(const QStringList &arguments, CommandIo &io)
{
    QStringList rest = arguments;
    std::unique_ptr<platform::ITelephonyApi> service = telephony(rest);
    if (!rest.isEmpty())
        throw UsageError(u"Unerwartete Argumente: %1"_s.arg(rest.join(u' ')));
    waitUntilReady(*service);
    const QStringList names = service->lineNames();
    for (const QString &name : names)
        io.out << name << '\n';
    // An empty list is not a failure: the exit code stays kExitOk and only a note goes to io.err.
    if (names.isEmpty())
        io.err << u"Kein Telefoniedienst bietet eine Leitung an."_s << '\n';
    return kExitOk;
}

int runLinesWatch(const QStringList &arguments, CommandIo &io)
{
    QStringList rest = arguments;
    std::unique_ptr<platform::ITelephonyApi> service = telephony(rest);
    // 0 for either option means no limit; both options are removed before the rest is read as the
    // name.
    const int count = takeNumberOption(rest, u"--count", 0);
    const int seconds = takeNumberOption(rest, u"--for", 0);
    // The remaining words are joined with spaces, so the arguments My Line give the name "My Line"
    // without quoting.
    const QString name = rest.join(u' ');
    if (name.isEmpty())
        throw UsageError(u"Erwartet wird der NAME einer Leitung."_s);
    waitUntilReady(*service);
    std::unique_ptr<platform::ILine> line = service->openLine(name);
    // A missing line is only reported; the line object is kept and the loop still waits on it.
    if (!line->isPresent())
        io.err << u"Die Leitung \"%1\" gibt es im Moment nicht; sie wird beobachtet, sobald es "
                  u"sie gibt."_s.arg(name)
               << '\n';
    io.err << u"Warte auf Anrufe auf der Leitung \"%1\" (Strg+C beendet)."_s.arg(name) << '\n';
    // Flushed so the waiting notice shows before the loop blocks.
    io.err.flush();

    QEventLoop loop;
    int seen = 0;
    QObject::connect(line.get(), &platform::ILine::callOffered, &loop,
                     [&](const platform::OfferedCall &call) {
                         io.out << orderedJsonObject({{u"line"_s, call.line},
                                                      {u"caller"_s, call.callerNumber},
                                                      {u"callerName"_s, call.callerName},
                                                      {u"called"_s, call.calledNumber}})
                                << '\n';
                         io.out.flush();
                         // Calls are counted only when count is positive; the loop ends after the
                         // count-th call.
                         if (count > 0 && ++seen >= count)
                             loop.quit();
                     });
    if (seconds > 0)
        QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    loop.exec();
    return kExitOk;
}

} // namespace telquist::cli
