/*
 * Front of the command-line program: run calls dispatch and turns every exception into a message
 * on the error stream and an exit code. dispatch handles --help, -h and --version, and otherwise
 * looks up the command in kCommands by its leading words and passes the rest of the arguments to
 * that command's run function. The take…Option helpers remove "--name value" pairs from a
 * command's argument list, so what remains is positional. orderedJsonObject writes JSON objects
 * whose members keep their given order. All output goes through the CommandIo streams, which run
 * flushes once at the end.
 */
#include "app/cli.h"

#include "base/error.h"
#include "net/request_limits.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

// The name appears in the usage lines, in the --version output and before every error message.
constexpr QStringView kProgram = u"telquist-cli";

// New commands are added here; help and dispatch follow the table.
constexpr std::array kCommands = {
    Command{u"cipher encode", u"[--key SCHLÜSSEL] TEXT",
            u"verschlüsselt TEXT und gibt die Dezimal-Dreiergruppen aus (Schlüssel sonst \"wobe\")",
            &runCipherEncode},
    Command{u"cipher decode", u"[--key SCHLÜSSEL] ZIFFERN",
            u"entschlüsselt Dezimal-Dreiergruppen und gibt den Text aus (Schlüssel sonst \"wobe\")",
            &runCipherDecode},
    Command{
        u"table dump", u"STRUKTURDATEI DATENDATEI",
        u"gibt eine Tabelle (.struct und .file) als JSON aus: {\"fields\":[...],\"records\":[...]}",
        &runTableDump},
    Command{u"table write", u"STRUKTURDATEI DATENDATEI",
            u"liest dasselbe JSON von der Standardeingabe und schreibt beide Dateien",
            &runTableWrite},
    Command{u"monitor", u"[ROUTER-OPTIONEN] [--identify] [--count N] [--for SEKUNDEN]",
            u"verbindet sich mit dem Anrufmonitor und gibt jedes Ereignis als JSON-Zeile aus; "
            u"verbindet sich nach Abbrüchen neu. Mit --identify: jeder eingehende Anruf geht "
            u"durch Spam-Prüfung, Anruferkennung und Anrufliste, ausgegeben wird die letzte "
            u"Meldung; beim Start kommen die Anrufe aus der Anrufliste der Fritz!Box dazu, die "
            u"ohne das Programm klingelten",
            &runMonitor},
    Command{u"dial", u"[ROUTER-OPTIONEN] NUMMER",
            u"wählt NUMMER über die Fritz!Box (danach den Hörer abnehmen)", &runDial},
    Command{u"hangup", u"[ROUTER-OPTIONEN]", u"beendet das Wählen der Fritz!Box", &runHangUp},
    Command{u"router-test", u"[ROUTER-OPTIONEN] [--trust-new-certificate]",
            u"prüft die Router-Einstellungen und gibt \"Erfolgreich!\" oder den Fehler aus; "
            u"merkt sich beim ersten Mal das Zertifikat der Fritz!Box, mit "
            u"--trust-new-certificate ein neues (nach einem Firmware-Update)",
            &runRouterTest},
    Command{u"phonebooks", u"[ROUTER-OPTIONEN] AUSGABE.json",
            u"lädt alle Telefonbücher der Fritz!Box in eine JSON-Datei", &runPhonebooks},
    Command{u"calllist", u"[ROUTER-OPTIONEN] [--type 1|2|3]",
            u"gibt die Anrufliste der Fritz!Box als JSON-Zeilen aus, neueste zuerst (Typ 1 "
            u"angenommen, 2 verpasst, 3 ausgehend; ohne --type alle), Namen ergänzt aus den "
            u"Adressen der Bürosoftware",
            &runCallList},
    Command{u"xml2json", u"", u"wandelt XML von der Standardeingabe in JSON um", &runXmlToJson},
    Command{u"jsonpath", u"PFAD",
            u"liest JSON von der Standardeingabe und gibt den Wert unter PFAD aus "
            u"(durch Leerzeichen getrennte Namen, name[n] für Listen)",
            &runJsonPath},
    Command{u"identify", u"NUMMER [--own EIGENE-NUMMER]",
            u"meldet einen eingehenden Anruf im Datenordner an und gibt jede Meldung der "
            u"Anruferkennung als JSON-Zeile aus (die letzte mit \"final\":true)",
            &runIdentify},
    Command{u"calllog merge", u"", u"übernimmt die neuen Anrufe in die Anrufliste",
            &runCallLogMerge},
    Command{u"calllog list", u"", u"gibt die Anrufliste als JSON-Zeilen aus, neueste zuerst",
            &runCallLogList},
    Command{u"calllog delete", u"MSGUID", u"löscht einen Anruf aus der Anrufliste",
            &runCallLogDelete},
    Command{u"addresses find", u"NUMMER",
            u"sucht NUMMER (auch in der Form +49…) in den Adressen der Bürosoftware und gibt "
            u"Namen und Nummern aus",
            &runAddressesFind},
    Command{u"phonebook search", u"TEXT",
            u"sucht TEXT (mit Wortstamm, \"ae\" wie \"ä\") in Namen und Nummern der "
            u"Fritz!Box-Telefonbücher und gibt jeden Eintrag als JSON-Zeile aus; \"\" listet alle",
            &runPhonebookSearch},
    Command{u"stem", u"TEXT", u"gibt den deutschen Wortstamm von TEXT aus", &runStem},
    Command{u"addresses import", u"",
            u"übernimmt die Adressen des Mandanten (\"Mandant\" in telquist.txt) aus Dorvalis "
            u"nach Setup/adress und gibt die Anzahl oder den Grund aus",
            &runAddressesImport},
    Command{u"reverse-lookup", u"NUMMER [--page] [--timeout SEKUNDEN]",
            u"fragt die Rückwärtssuche (INetBook_Setup… in telquist.txt) nach NUMMER und gibt "
            u"den Namen aus; mit --page vorher die geladene Seite; --timeout begrenzt die "
            u"Anfrage (sonst 15 s)",
            &runReverseLookup},
    // "lines watch" before "lines": the first command whose words begin the line is taken.
    Command{u"lines watch", u"[--script DATEI] [--count N] [--for SEKUNDEN] NAME",
            u"gibt jeden Anruf, der auf der Telefonleitung NAME ankommt, als JSON-Zeile aus "
            u"({\"line\",\"caller\",\"callerName\",\"called\"}); leere Nummer: unterdrückt",
            &runLinesWatch},
    Command{u"lines", u"[--script DATEI]",
            u"listet die Telefonleitungen des Rechners (oFono: Modems, per Bluetooth gekoppelte "
            u"Handys), die die beiden TAPI3-Geräte nutzen können; --script nimmt die Leitungen "
            u"und Anrufe aus einer Steuerdatei (Test und Vorführung)",
            &runLines},
    Command{u"web serve", u"[--port P] [--address ADRESSE]",
            u"betreibt den Webserver für das Handy (Port aus telquist.txt, Push auf Port + 1) "
            u"mit dem DocRoot des Datenordners, bis er mit Strg+C beendet wird; --address "
            u"127.0.0.1 hält ihn auf diesem Rechner",
            &runWebServe},
    Command{u"web render", u"[--number NUMMER] [--info TEXT] [--calls]",
            u"schreibt die Handy-Seite einmal in den DocRoot des Datenordners; mit --calls "
            u"stehen die letzten 20 Anrufe der Anrufliste darauf",
            &runWebRender},
    Command{u"mail accounts", u"",
            u"gibt die Mail-Accounts des Mandanten (\"Mandant\" in telquist.txt) als JSON-Zeilen "
            u"aus; \"chosen\" markiert den Account aus mail.json",
            &runMailAccounts},
    Command{u"mail test", u"[--number NUMMER] [--name NAME] [--own EIGENE-NUMMER]",
            u"leitet einen Beispielanruf wie einen echten per Mail weiter (Emailadresse und "
            u"Account aus mail.json, über den Maildienst von Dorvalis)",
            &runMailTest},
};

// Apart from the command list, which follows the table's order, the help text is fixed.
void printHelp(QTextStream &out)
{
    out << u"Aufruf: "_s << kProgram << u" BEFEHL [ARGUMENTE]\n"_s << u"        "_s << kProgram
        << u" --help | --version\n\nBefehle:\n"_s;
    // Each command takes two lines: its words and synopsis, then its summary indented below.
    for (const Command &command : kCommands)
        out << u"  "_s << command.words << ' ' << command.synopsis << u"\n      "_s
            << command.summary << '\n';
    out << u"\nOptionen:\n"_s << u"  --help     zeigt diese Hilfe\n"_s
        << u"  --version  zeigt Programmname und Version\n\n"_s
        << u"Router-Optionen (sonst gelten die Einstellungen im Datenordner):\n"_s
        << u"  --host NAME  --port TR064-PORT  --user NAME  --password KENNWORT\n"_s
        << u"  --monitor-port PORT\n"_s
        << u"  --timeout SEKUNDEN  längste Dauer jeder Anfrage an die Fritz!Box (sonst 30)\n\n"_s
        << u"Exit-Code: 0 Erfolg, 1 Fehler, 2 falscher Aufruf.\n"_s;
}

// The command whose words begin `arguments`, or nullptr.
const Command *findCommand(const QStringList &arguments, qsizetype &wordCount)
{
    // The first match in table order wins. A command whose words are a prefix of another's must
    // therefore come after it: placed first, "lines" would match "lines watch NAME" with wordCount
    // 1 and hand "watch NAME" to runLines.
    for (const Command &command : kCommands) {
        // The words are split on every call; "cipher encode" becomes ["cipher", "encode"].
        const QStringList words = command.words.toString().split(u' ');
        // The size check comes first so that first(words.size()) never asks for more items than
        // the list holds.
        if (arguments.size() >= words.size() && arguments.first(words.size()) == words) {
            // wordCount tells dispatch how many leading arguments to drop before calling the
            // command.
            wordCount = words.size();
            return &command;
        }
    }
    return nullptr;
}

// The options --help, -h and --version are recognised only as the first argument; anywhere else
// they go to command lookup or to a command.
int dispatch(const QStringList &arguments, CommandIo &io)
{
    // The UsageError reaches run, which prints it with the --help hint and returns kExitUsage (2).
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
    // The message quotes the whole argument line, since no prefix of it matched any command.
    if (!command)
        throw UsageError(u"Unbekannter Befehl: %1"_s.arg(arguments.join(u' ')));
    // For example, ["cipher", "encode", "--key", "x", "hi"] matches with wordCount 2, so
    // runCipherEncode receives ["--key", "x", "hi"].
    return command->run(arguments.sliced(wordCount), io);
}

} // namespace

// Only the first occurrence of the option is taken; a repeated option stays in the list for the
// command's own checks.
QString takeTextOption(QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    // A missing option gives a null QString, which callers can tell apart from an empty value
    // given as "--name ''".
    if (at < 0)
        return {};
    // An option name given as the last argument has no value, so it is a usage error rather than
    // being treated as absent.
    if (at + 1 >= arguments.size())
        throw UsageError(u"Nach %1 fehlt ein Wert."_s.arg(name));
    const QString value = arguments.at(at + 1);
    // Removing both the name and its value leaves only the remaining arguments for the positional
    // checks that follow.
    arguments.remove(at, 2);
    return value;
}

int takeNumberOption(QStringList &arguments, QStringView name, int fallback)
{
    const qsizetype at = arguments.indexOf(name.toString());
    if (at < 0)
        return fallback;
    bool ok = false;
    // A missing value leaves ok false, so "--count" given as the last argument fails in the same
    // way as "--count abc".
    const int value = at + 1 < arguments.size() ? arguments.at(at + 1).toInt(&ok) : 0;
    // Zero and negative values are refused, so a returned 0 can only be the fallback;
    // takeTimeoutOption relies on this.
    if (!ok || value <= 0)
        throw UsageError(u"%1 braucht eine positive Zahl."_s.arg(name));
    arguments.remove(at, 2);
    return value;
}

void takeTimeoutOption(QStringList &arguments, TRequestLimits &limits)
{
    // The fallback 0 stands for "option absent", since any given value is at least 1.
    const int seconds = takeNumberOption(arguments, u"--timeout", 0);
    if (seconds == 0)
        return;
    limits.overallTimeout = std::chrono::seconds(seconds);
    // The connect timeout never exceeds the overall one: with --timeout 5, a longer connect
    // timeout is cut to 5 seconds, and a shorter one is kept.
    limits.connectTimeout = qMin(limits.connectTimeout, limits.overallTimeout);
}

QString orderedJsonObject(const QList<std::pair<QString, QJsonValue>> &members)
{
    // Wrapping the value in a one-element array lets Qt serialise any value, including a bare
    // string, with its own escaping; stripping the brackets leaves the value's text, so "a"
    // becomes ["a"] and then "a" again.
    auto text = [](const QJsonValue &value) {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.sliced(1, array.size() - 2));
    };
    QString out = u"{"_s;
    for (const auto &[name, value] : members) {
        // Because "{" is one character, the size test is true from the second member on, so commas
        // go only between members; an empty list gives "{}".
        if (out.size() > 1)
            out += u',';
        // Each name is converted to a QJsonValue string, so it is quoted and escaped in the same
        // way as a value.
        out += text(name) + u':' + text(value);
    }
    return out + u'}';
}

int run(const QStringList &arguments, CommandIo &io)
{
    // The code starts as a failure so that no path can return success by accident.
    int code = kExitFailed;
    try {
        code = dispatch(arguments, io);
    } catch (const UsageError &error) {
        io.err << kProgram << u": "_s << error.message() << '\n'
               << u"Hilfe: "_s << kProgram << u" --help\n"_s;
        code = kExitUsage;
    } catch (const std::exception &error) {
        // Any other exception, telquist::Error included, becomes one message line and exit code 1.
        io.err << kProgram << u": "_s << errorMessage(error) << '\n';
        code = kExitFailed;
    }
    // Both streams are flushed on every path, so output written before an exception is not lost.
    io.out.flush();
    io.err.flush();
    return code;
}

} // namespace telquist::cli
