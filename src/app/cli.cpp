#include "app/cli.h"

#include "base/error.h"

#include <array>

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

constexpr QStringView kProgram = u"telquist-cli";

// New commands are added here; help and dispatch follow the table.
constexpr std::array kCommands = {
    Command{u"cipher encode", u"[--key SCHLÜSSEL] TEXT",
            u"verschlüsselt TEXT und gibt die Dezimal-Dreiergruppen aus (Schlüssel sonst \"wobe\")",
            &runCipherEncode},
    Command{u"cipher decode", u"[--key SCHLÜSSEL] ZIFFERN",
            u"entschlüsselt Dezimal-Dreiergruppen und gibt den Text aus (Schlüssel sonst \"wobe\")",
            &runCipherDecode},
};

void printHelp(QTextStream &out)
{
    out << u"Aufruf: "_s << kProgram << u" BEFEHL [ARGUMENTE]\n"_s << u"        "_s << kProgram
        << u" --help | --version\n\nBefehle:\n"_s;
    for (const Command &command : kCommands)
        out << u"  "_s << command.words << ' ' << command.synopsis << u"\n      "_s
            << command.summary << '\n';
    out << u"\nOptionen:\n"_s << u"  --help     zeigt diese Hilfe\n"_s
        << u"  --version  zeigt Programmname und Version\n\n"_s
        << u"Weitere Befehle (Tabellen ausgeben, Anrufmonitor, Wählen, ...) folgen.\n"_s
        << u"Exit-Code: 0 Erfolg, 1 Fehler, 2 falscher Aufruf.\n"_s;
}

// The command whose words begin `arguments`, or nullptr.
const Command *findCommand(const QStringList &arguments, qsizetype &wordCount)
{
    for (const Command &command : kCommands) {
        const QStringList words = command.words.toString().split(u' ');
        if (arguments.size() >= words.size() && arguments.first(words.size()) == words) {
            wordCount = words.size();
            return &command;
        }
    }
    return nullptr;
}

int dispatch(const QStringList &arguments, CommandIo &io)
{
    if (arguments.isEmpty())
        throw UsageError(u"Kein Befehl angegeben."_s);
    const QString &first = arguments.first();
    if (first == u"--help" || first == u"-h") {
        printHelp(io.out);
        return kExitOk;
    }
    if (first == u"--version") {
        io.out << kProgram << ' ' << QStringLiteral(TELQUIST_VERSION) << '\n';
        return kExitOk;
    }
    qsizetype wordCount = 0;
    const Command *command = findCommand(arguments, wordCount);
    if (!command)
        throw UsageError(u"Unbekannter Befehl: %1"_s.arg(arguments.join(u' ')));
    return command->run(arguments.sliced(wordCount), io);
}

} // namespace

int run(const QStringList &arguments, CommandIo &io)
{
    int code = kExitFailed;
    try {
        code = dispatch(arguments, io);
    } catch (const UsageError &error) {
        io.err << kProgram << u": "_s << error.message() << '\n'
               << u"Hilfe: "_s << kProgram << u" --help\n"_s;
        code = kExitUsage;
    } catch (const std::exception &error) {
        io.err << kProgram << u": "_s << errorMessage(error) << '\n';
        code = kExitFailed;
    }
    io.out.flush();
    io.err.flush();
    return code;
}

} // namespace telquist::cli
