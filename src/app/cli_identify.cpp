/*
 * Command handlers that drive the program core or the call log from the command line, printing
 * results as JSON lines or text on io.out and messages on io.err. runIdentify and
 * runMonitorIdentify start a TelquistCore and connect the resolver's callerIdentified signal to a
 * local QEventLoop. That loop ends on a final report, an idle runner, a count, a timer or an
 * interruption. The call-log commands work on the data folder directly: they merge through a
 * TCallListAPI job, list through a TVirtualDataSet, and delete through DeleteCall with a lock
 * wait. Wrong arguments throw UsageError; otherwise each handler returns an exit code.
 */
#include "app/cli.h"

#include "base/error.h"
#include "calllog/call_log.h"
#include "core/telquist_core.h"
#include "identification/call_resolver.h"
#include "platform/interruption.h"
#include "settings/data_folder.h"
#include "tables/virtual_data_set.h"
#include "telephony/fritzbox_device.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

/// A report of the identification as one JSON line.
QString reportLine(const QJsonObject &record, bool final)
{
    // Members are collected as an ordered list so the JSON line keeps this key order; a key absent
    // from record is still listed, with the undefined value QJsonObject::value returns.
    QList<std::pair<QString, QJsonValue>> members;
    for (const QString &key : {u"MSGUID"_s, u"DATE"_s, u"ISODATE"_s, u"MSGSUBJECT"_s, u"MSGFROM"_s,
                               u"MSGACCOUNT"_s, u"XADRESS"_s})
        members.append({key, record.value(key)});
    // final comes last, after the seven record keys; runIdentify uses it to stop waiting.
    members.append({u"final"_s, final});
    return orderedJsonObject(members);
}

} // namespace

int runIdentify(const QStringList &arguments, CommandIo &io)
{
    // Works on a copy so takeTextOption can remove --own and its value; whatever remains must be
    // exactly the number.
    QStringList rest = arguments;
    const QString own = takeTextOption(rest, u"--own"_s);
    if (rest.size() != 1)
        throw UsageError(u"Erwartet wird genau eine NUMMER."_s);
    // Only the resolver and the runner are used below; devices and scheduled work are turned off
    // in the options.
    TelquistCore::Options options;
    options.Devices = false;
    options.Schedule = false;
    TelquistCore core(DataFolder(), options);
    core.start();
    // loop is the context object of both connections, so Qt drops them when it is destroyed at
    // return.
    QEventLoop loop;
    // Set by any report; the idle handler uses it to tell a call that produced nothing from one
    // still waiting for its final report.
    bool reported = false;
    QObject::connect(&core.Resolver(), &TCallResolver::callerIdentified, &loop,
                     [&](const QJsonObject &record, bool final) {
                         io.out << reportLine(record, final) << '\n';
                         io.out.flush();
                         reported = true;
                         // Non-final reports keep the loop running; only the final one ends it.
                         if (final)
                             loop.quit();
                     });
    QObject::connect(&core.Runner(), &TAPIAccess::idle, &loop, [&] {
        // A spammer or an empty number ends without any report.
        if (!reported)
            loop.quit();
    });
    // Starts identification of the number as an incoming call to own, which is a null string when
    // --own is absent.
    core.Resolver().IncomingCall(own, rest.first(), 0, QString());
    // Nothing queued right after the call means the resolver dropped it at once; the command ends
    // there without entering the loop.
    if (core.Runner().Pending() == 0) {
        io.err << u"Der Anruf wurde verworfen (Spam-Liste).\n"_s;
        return kExitOk;
    }
    // Runs until the final report, or until the runner goes idle with no report.
    loop.exec();
    return kExitOk;
}

int runCallLogMerge(const QStringList &arguments, CommandIo &io)
{
    if (!arguments.isEmpty())
        throw UsageError(u"Unerwartete Argumente: %1"_s.arg(arguments.join(u' ')));
    // The merge job runs synchronously with no owning window; its Outcome, counts, table and
    // leftover lists are read afterwards.
    TCallListAPI job;
    job.setDataPath(DataFolder());
    // No window here: waiting for another process that holds the call log is fine.
    job.Execute(nullptr);
    // On failure only ResultText is printed, and the counts are skipped.
    if (!job.Outcome.OK) {
        io.err << job.Outcome.ResultText << '\n';
        return kExitFailed;
    }
    io.out << u"%1 Anrufe übernommen, %2 archiviert, %3 Anrufe in der Liste.\n"_s
                  .arg(job.AddedCalls())
                  .arg(job.ArchivedCalls())
                  .arg(job.Table().RecordCount());
    // FilesLeft and FileProblems are read as parallel lists; value(i) gives an empty string when a
    // file has no matching problem text.
    for (qsizetype i = 0; i < job.FilesLeft().size(); ++i)
        io.err << job.FilesLeft().at(i) << u": "_s << job.FileProblems().value(i) << '\n';
    for (const QString &folder : job.FoldersLeft())
        io.err << u"Ordner übergangen (kein Datum): "_s << folder << '\n';
    return kExitOk;
}

int runCallLogList(const QStringList &arguments, CommandIo &io)
{
    if (!arguments.isEmpty())
        throw UsageError(u"Unerwartete Argumente: %1"_s.arg(arguments.join(u' ')));
    // The table structure comes from OpenCallTable in either case, so a missing current-calls file
    // lists nothing instead of failing.
    const QString current = CallLogFolder(DataFolder()) + QStringView(kCurrentCallsFile);
    TVirtualDataSet table;
    OpenCallTable(table);
    if (QFileInfo::exists(current))
        table.LoadDataFile(current);
    table.SortOnField(u"DATE", 2, false);
    for (table.First(); !table.Eof(); table.Next()) {
        QList<std::pair<QString, QJsonValue>> members;
        for (int i = 0; i < table.FieldCount(); ++i) {
            TField &field = table.Fields(i);
            // Nulls become JSON null, date-times their floating-point value rather than text,
            // integers numbers, and every other type its string form.
            if (field.IsNull())
                members.append({field.FieldName(), QJsonValue::Null});
            else if (field.DataType() == ftDateTime)
                members.append({field.FieldName(), field.AsFloat()});
            else if (field.DataType() == ftInteger)
                members.append({field.FieldName(), field.AsInteger()});
            else
                members.append({field.FieldName(), field.AsString()});
        }
        // One JSON object per record, with keys in field order.
        io.out << orderedJsonObject(members) << '\n';
    }
    return kExitOk;
}

int runCallLogDelete(const QStringList &arguments, CommandIo &io)
{
    if (arguments.size() != 1)
        throw UsageError(u"Erwartet wird genau eine MSGUID."_s);
    // DeleteCall waits up to kCallLogLockWait for the call log; Busy gets a retry hint, while
    // NotFound and Failed share one message.
    switch (DeleteCall(DataFolder(), arguments.first(), kCallLogLockWait)) {
    case DeleteCallResult::Deleted:
        break;
    case DeleteCallResult::Busy:
        io.err << u"Die Anrufliste wird gerade von einem anderen Vorgang bearbeitet; der Anruf %1 "
                  u"wurde nicht gelöscht. Bitte später noch einmal versuchen.\n"_s.arg(
                      arguments.first());
        return kExitFailed;
    case DeleteCallResult::NotFound:
    case DeleteCallResult::Failed:
        io.err << u"Der Anruf %1 ist nicht in der Anrufliste oder sie kann nicht geändert "
                  u"werden.\n"_s.arg(arguments.first());
        return kExitFailed;
    }
    // Reached only after Deleted, the one case that breaks out of the switch.
    io.out << u"Gelöscht: %1\n"_s.arg(arguments.first());
    return kExitOk;
}

int runMonitorIdentify(const TFritzBoxSetup &setup, int count, int seconds, CommandIo &io)
{
    TelquistCore::Options options;
    options.Router = setup;
    // The router is registered for incoming calls only.
    options.RouterFlags = TCustomDevice::UsedForIncoming;
    TelquistCore core(DataFolder(), options);
    // Ctrl+C or an end request: stop listening and tear down in order.
    const auto interruption = platform::watchInterruption();
    bool interrupted = false;
    QEventLoop loop;
    // interrupted ends the loop and later also skips waiting for pending jobs.
    QObject::connect(interruption.get(), &platform::IInterruption::interrupted, &loop, [&] {
        interrupted = true;
        loop.quit();
    });
    int finals = 0;
    QObject::connect(&core.Resolver(), &TCallResolver::callerIdentified, &loop,
                     [&](const QJsonObject &record, bool final) {
                         // Only final reports are printed and counted; count 0 means no limit.
                         if (!final)
                             return;
                         io.out << reportLine(record, true) << '\n';
                         io.out.flush();
                         if (count > 0 && ++finals >= count)
                             loop.quit();
                     });
    // Connections are made before start, so reports emitted during start or the reload below reach
    // the handler.
    core.start();
    TFritzBoxDevice *device = core.RouterDevice();
    // Without a router device in the core there is nothing to listen on; this throws before the
    // loop is entered.
    if (!device)
        throw Error(u"Das Gerät Fritz!Box fehlt."_s);
    // Connect and reconnect states of the call monitor go to io.err.
    printConnectStates(device->Monitor(), io);
    // As the window does at start: the call log is merged, and the calls that rang while the
    // program was away come in from the router's list.
    core.Resolver().ReloadCallList();
    // seconds 0 means running until the count is reached or an interruption; otherwise the timer
    // ends the loop.
    if (seconds > 0)
        QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    loop.exec();
    // The monitor is disconnected first, so no new calls arrive while the pending ones finish.
    device->Monitor().Disconnect();
    // Calls still being identified are finished before the program ends, unless the user asked
    // to end now; then the core waits only for the jobs already running.
    while (!interrupted && core.Runner().Pending() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // shutdown runs after the wait, whether the queue emptied or the user interrupted.
    core.shutdown();
    // An interruption gives its own exit code even when every call was reported.
    return interrupted ? kExitInterrupted : kExitOk;
}

} // namespace telquist::cli
