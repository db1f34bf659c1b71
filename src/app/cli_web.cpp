// telquist-cli web serve / web render: the phone's web service without the window.

#include "app/cli.h"

#include "base/error.h"
#include "calllog/call_log.h"
#include "platform/interruption.h"
#include "settings/data_folder.h"
#include "settings/main_settings.h"
#include "tables/virtual_data_set.h"
#include "web/web_api.h"
#include "web/web_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace telquist::cli {

// Takes --address and --port from the arguments, where any argument left over is a usage error,
// then serves until an interruption ends the event loop; the only normal return is
// kExitInterrupted.
int runWebServe(const QStringList &arguments, CommandIo &io)
{
    QStringList rest = arguments;
    const QString address = takeTextOption(rest, u"--address"_s);
    const int port = takeNumberOption(rest, u"--port", 0);
    if (!rest.isEmpty())
        throw UsageError(u"Unbekanntes Argument: %1"_s.arg(rest.first()));
    const QString data = DataFolder();
    // A port not above 0 takes the WebPort saved in telquist.txt in the data folder.
    const int usedPort = port > 0 ? port : LoadMainSettings(data + u"telquist.txt"_s).WebPort;

    TWebService service(data);
    service.setListenAddress(address);
    service.StartWebService(true, usedPort);
    // Whether the start worked is read back from Running(); the default definition's ErrorText
    // then becomes the thrown message.
    if (!service.Running())
        throw Error(service.DefaultDefination().ErrorText);
    // A push port of 0 does not stop the server: the push definition's error text is only written
    // to stderr.
    if (service.PushPort() == 0)
        io.err << service.PushDefination().ErrorText << '\n';
    io.err << u"Webserver auf Port %1, Push auf Port %2, Dokumente in %3"_s.arg(service.Port())
                  .arg(service.PushPort())
                  .arg(service.DefaultDefination().DocumentRoot)
           << '\n';
    // Flushed so a process reading stderr sees the start line before the loop blocks.
    io.err.flush();
    // A number a phone hands over is printed as a JSON line.
    QObject::connect(
        &service, &TWebService::numberRequested, &service, [&io](const QString &number) {
            // Number 0301234 is printed as {"number":"0301234"} on one line; the flush makes each
            // line reach a reader of stdout at once.
            io.out << QString::fromUtf8(QJsonDocument(QJsonObject{{u"number"_s, number}})
                                            .toJson(QJsonDocument::Compact))
                   << '\n';
            io.out.flush();
        });
    // Kept in a local so the watch stays alive for as long as the loop runs.
    const auto interruption = platform::watchInterruption();
    QEventLoop loop;
    QObject::connect(interruption.get(), &platform::IInterruption::interrupted, &loop,
                     &QEventLoop::quit);
    // Blocks until the interruption quits the loop; the service is shut down before the function
    // returns.
    loop.exec();
    service.shutdown();
    return kExitInterrupted;
}

namespace {

// The latest calls of the data folder's call log as the page's call lines, the way the window
// hands its call list over: newest first, at most `limit`, calls without a date left out.
QString recentCallLines(const QString &dataPath, int limit)
{
    // When this file is missing, the table only gets its fields from OpenCallTable and the result
    // is an empty text.
    const QString current = CallLogFolder(dataPath) + QStringView(kCurrentCallsFile);
    TVirtualDataSet table;
    OpenCallTable(table);
    if (QFileInfo::exists(current))
        table.LoadDataFile(current);
    table.SortOnField(u"DATE", 2, false);
    QStringList lines;
    // The limit counts lines added, not rows read, so undated rows that are skipped do not use it
    // up.
    for (table.First(); !table.Eof() && lines.size() < limit; table.Next()) {
        const double date = table.FieldByName(u"DATE").AsFloat();
        if (date == 0)
            continue;
        // XADRESS wins; MSGFROM is taken only when it is empty.
        QString number = table.FieldByName(u"XADRESS").AsString();
        if (number.isEmpty())
            number = table.FieldByName(u"MSGFROM").AsString();
        // Character 8 separates number, subject, date number and account; the date gets ten
        // decimals with a comma, so 45296.25 becomes 45296,2500000000.
        QString line = number + QChar(8) + table.FieldByName(u"MSGSUBJECT").AsString() + QChar(8) +
                       QString::number(date, 'f', 10).replace(u'.', u',') + QChar(8) +
                       table.FieldByName(u"MSGACCOUNT").AsString();
        // Lines are joined with CRLF, so a CRLF inside a field becomes <br> and cannot split a
        // call across two lines.
        lines << line.replace(u"\r\n"_s, u"<br>"_s);
    }
    return lines.join(u"\r\n"_s);
}

} // namespace

// Fills a TWebAPI job from --number, --info and the --calls flag, runs it, turns a failed outcome
// into an Error with its ResultText, and prints the path of the rendered index.html.
int runWebRender(const QStringList &arguments, CommandIo &io)
{
    QStringList rest = arguments;
    TWebAPI job;
    job.setDataPath(DataFolder());
    job.Number = takeTextOption(rest, u"--number"_s);
    job.Information = takeTextOption(rest, u"--info"_s);
    // --calls is a flag: every occurrence is removed, and any count above zero adds the 20 newest
    // dated calls.
    const qsizetype calls = rest.removeAll(u"--calls"_s);
    if (!rest.isEmpty())
        throw UsageError(u"Unbekanntes Argument: %1"_s.arg(rest.first()));
    if (calls > 0)
        job.CallLines = recentCallLines(job.DataPath(), 20);
    job.Execute(nullptr);
    if (!job.Outcome.OK)
        throw Error(job.Outcome.ResultText);
    // DocRoot/index.html is written straight after DataPath, with no separator added between them.
    io.out << job.DataPath() << u"DocRoot/index.html"_s << '\n';
    return kExitOk;
}

} // namespace telquist::cli
