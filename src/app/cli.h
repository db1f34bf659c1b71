#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <stdexcept>
#include <utility>

namespace telquist {
struct TFritzBoxSetup;
struct TRequestLimits;
class TCallMonitor;
} // namespace telquist

namespace telquist::cli {

/// Exit codes of telquist-cli.
enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitInterrupted = 130 };

/// Where a command writes: its result to `out`, messages to `err`.
struct CommandIo
{
    QTextStream &out;
    QTextStream &err;
};

/// Raised by a command whose arguments do not fit its usage; the front prints the German
/// message with a hint to --help and ends with kExitUsage.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

/// One command of the front. `words` is the command as typed (e.g. "cipher encode"); `run`
/// receives the arguments after those words and returns an exit code. A command raises
/// UsageError for bad usage and telquist::Error for a failure the user must hear about.
struct Command
{
    QStringView words;
    QStringView synopsis;
    QStringView summary;
    int (*run)(const QStringList &arguments, CommandIo &io);
};

/// Takes "--name WERT" out of `arguments`; a null string when the option is missing.
QString takeTextOption(QStringList &arguments, const QString &name);
/// Takes "--name N" out of `arguments` (a positive number), or gives the default.
int takeNumberOption(QStringList &arguments, QStringView name, int fallback);
/// Takes "--timeout SEKUNDEN" out of `arguments` and makes it the longest time of each request
/// under `limits` (its connection too); without the option `limits` stay as they are.
void takeTimeoutOption(QStringList &arguments, TRequestLimits &limits);

/// A JSON object text whose members keep the given order (QJsonObject would sort them).
QString orderedJsonObject(const QList<std::pair<QString, QJsonValue>> &members);

int runCipherEncode(const QStringList &arguments, CommandIo &io);
int runCipherDecode(const QStringList &arguments, CommandIo &io);
int runTableDump(const QStringList &arguments, CommandIo &io);
int runTableWrite(const QStringList &arguments, CommandIo &io);
int runMonitor(const QStringList &arguments, CommandIo &io);
int runDial(const QStringList &arguments, CommandIo &io);
int runHangUp(const QStringList &arguments, CommandIo &io);
int runRouterTest(const QStringList &arguments, CommandIo &io);
int runPhonebooks(const QStringList &arguments, CommandIo &io);
int runCallList(const QStringList &arguments, CommandIo &io);
int runXmlToJson(const QStringList &arguments, CommandIo &io);
int runJsonPath(const QStringList &arguments, CommandIo &io);
int runWebServe(const QStringList &arguments, CommandIo &io);
int runWebRender(const QStringList &arguments, CommandIo &io);
/// The road of an incoming call from the router's monitor: spam test, identification, call log.
int runMonitorIdentify(const TFritzBoxSetup &setup, int count, int seconds, CommandIo &io);
/// Prints every change of the monitor's connection to `io.err`: "Verbunden mit HOST:PORT", or
/// the reason of a loss with the wait before the next try.
void printConnectStates(TCallMonitor &monitor, CommandIo &io);
int runIdentify(const QStringList &arguments, CommandIo &io);
int runCallLogMerge(const QStringList &arguments, CommandIo &io);
int runCallLogList(const QStringList &arguments, CommandIo &io);
int runCallLogDelete(const QStringList &arguments, CommandIo &io);
int runAddressesFind(const QStringList &arguments, CommandIo &io);
int runPhonebookSearch(const QStringList &arguments, CommandIo &io);
int runStem(const QStringList &arguments, CommandIo &io);
int runAddressesImport(const QStringList &arguments, CommandIo &io);
int runReverseLookup(const QStringList &arguments, CommandIo &io);
int runMailAccounts(const QStringList &arguments, CommandIo &io);
int runMailTest(const QStringList &arguments, CommandIo &io);
int runLines(const QStringList &arguments, CommandIo &io);
int runLinesWatch(const QStringList &arguments, CommandIo &io);

/// Runs the command line `arguments` (without the program's name) and returns the exit code.
/// Runs on the calling thread; needs a QCoreApplication only for commands that use events.
int run(const QStringList &arguments, CommandIo &io);

} // namespace telquist::cli
