#include "app/cli.h"

#include "base/error.h"
#include "calllog/call_log.h"
#include "identification/adress_books.h"
#include "identification/call_resolver.h"
#include "identification/number_rules.h"
#include "jobs/api_access.h"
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

/// A resolver over the data folder with its settings and address sources, whose finished jobs
/// are routed back to it.
struct Identification
{
    Identification()
        : resolver(runner)
    {
        WriteAreaCodeList(DataFolder());
        resolver.setDataPath(DataFolder());
        resolver.LoadSettings();
        InstallAdressSources(resolver);
        runner.OnDone = TJobDoneEvent(&resolver, [this](TCustomDataObj &job, const QString &name) {
            resolver.JobDone(job, name);
        });
    }

    TAPIAccess runner;
    TCallResolver resolver;
};

QString reportLine(const QJsonObject &record, bool final)
{
    QList<std::pair<QString, QJsonValue>> members;
    for (const QString &key : {u"MSGUID"_s, u"DATE"_s, u"ISODATE"_s, u"MSGSUBJECT"_s, u"MSGFROM"_s,
                               u"MSGACCOUNT"_s, u"XADRESS"_s})
        members.append({key, record.value(key)});
    members.append({u"final"_s, final});
    return orderedJsonObject(members);
}

QString optionValue(QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    if (at < 0)
        return {};
    if (at + 1 >= arguments.size())
        throw UsageError(u"Nach %1 fehlt ein Wert."_s.arg(name));
    const QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return value;
}

} // namespace

int runIdentify(const QStringList &arguments, CommandIo &io)
{
    QStringList rest = arguments;
    const QString own = optionValue(rest, u"--own"_s);
    if (rest.size() != 1)
        throw UsageError(u"Erwartet wird genau eine NUMMER."_s);
    Identification identification;
    QEventLoop loop;
    bool reported = false;
    identification.resolver.OnCallerData = [&](TVirtualDataSet &, const QJsonObject &json,
                                               bool final) {
        io.out << reportLine(json, final) << '\n';
        io.out.flush();
        reported = true;
        if (final)
            loop.quit();
    };
    QObject::connect(&identification.runner, &TAPIAccess::idle, &loop, [&] {
        // A spammer or an empty number ends without any report.
        if (!reported)
            loop.quit();
    });
    identification.resolver.IncomingCall(own, rest.first(), 0, QString());
    if (identification.runner.Pending() == 0) {
        io.err << u"Der Anruf wurde verworfen (Spam-Liste).\n"_s;
        return kExitOk;
    }
    loop.exec();
    return kExitOk;
}

int runCallLogMerge(const QStringList &arguments, CommandIo &io)
{
    if (!arguments.isEmpty())
        throw UsageError(u"Unerwartete Argumente: %1"_s.arg(arguments.join(u' ')));
    TCallListAPI job;
    job.setDataPath(DataFolder());
    job.Execute(nullptr);
    if (!job.Outcome.OK) {
        io.err << job.Outcome.ResultText << '\n';
        return kExitFailed;
    }
    io.out << u"%1 Anrufe übernommen, %2 archiviert, %3 Anrufe in der Liste.\n"_s
                  .arg(job.AddedCalls())
                  .arg(job.ArchivedCalls())
                  .arg(job.Table().RecordCount());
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
            if (field.IsNull())
                members.append({field.FieldName(), QJsonValue::Null});
            else if (field.DataType() == ftDateTime)
                members.append({field.FieldName(), field.AsFloat()});
            else if (field.DataType() == ftInteger)
                members.append({field.FieldName(), field.AsInteger()});
            else
                members.append({field.FieldName(), field.AsString()});
        }
        io.out << orderedJsonObject(members) << '\n';
    }
    return kExitOk;
}

int runCallLogDelete(const QStringList &arguments, CommandIo &io)
{
    if (arguments.size() != 1)
        throw UsageError(u"Erwartet wird genau eine MSGUID."_s);
    if (!DeleteCall(DataFolder(), arguments.first())) {
        io.err << u"Der Anruf %1 ist nicht in der Anrufliste oder sie kann nicht geändert "
                  u"werden.\n"_s.arg(arguments.first());
        return kExitFailed;
    }
    io.out << u"Gelöscht: %1\n"_s.arg(arguments.first());
    return kExitOk;
}

int runMonitorIdentify(const TFritzBoxSetup &setup, int count, int seconds, CommandIo &io)
{
    Identification identification;
    TFritzBoxDevice device;
    device.Resolver = &identification.resolver;
    device.Flags = TCustomDevice::UsedForIncoming;
    device.setSetup(setup);
    QEventLoop loop;
    int finals = 0;
    identification.resolver.OnCallerData = [&](TVirtualDataSet &, const QJsonObject &json,
                                               bool final) {
        if (!final)
            return;
        io.out << reportLine(json, true) << '\n';
        io.out.flush();
        if (count > 0 && ++finals >= count)
            loop.quit();
    };
    device.Monitor().OnConnectState = [&](TCallMonitor &m, bool connected) {
        if (connected)
            io.err << u"Verbunden mit %1:%2"_s.arg(m.Host()).arg(m.Port()) << '\n';
        else
            io.err << m.LastError() << '\n';
        io.err.flush();
    };
    if (seconds > 0)
        QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    device.Monitor().Connect(setup.Url, setup.TCPIPPort);
    loop.exec();
    device.Monitor().Disconnect();
    // Calls still being identified are finished before the program ends.
    while (identification.runner.Pending() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return kExitOk;
}

} // namespace telquist::cli
