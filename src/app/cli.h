#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <stdexcept>

namespace telquist::cli {

/// Exit codes of telquist-cli.
enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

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

int runCipherEncode(const QStringList &arguments, CommandIo &io);
int runCipherDecode(const QStringList &arguments, CommandIo &io);

/// Runs the command line `arguments` (without the program's name) and returns the exit code.
/// Runs on the calling thread; needs a QCoreApplication only for commands that use events.
int run(const QStringList &arguments, CommandIo &io);

} // namespace telquist::cli
