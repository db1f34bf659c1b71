/*
 * The "cipher encode" and "cipher decode" commands share one argument parser, which takes an
 * optional key and exactly one input. If no --key is given, the key defaults to kFieldCipherKey.
 * The parsed input and key go unchanged to EncodeFieldText or DecodeFieldText, and the result is
 * printed as one line.
 */
#include "app/cli.h"

#include "settings/field_cipher.h"

using namespace Qt::StringLiterals;

namespace telquist::cli {

namespace {

struct CipherArguments
{
    QString key = kFieldCipherKey.toString();
    QString input;
};

// [--key KEY | --key=KEY] [--] INPUT
CipherArguments parseCipherArguments(const QStringList &arguments, QStringView inputName)
{
    CipherArguments parsed;
    QStringList positional;
    bool optionsEnded = false;
    for (qsizetype n = 0; n < arguments.size(); ++n) {
        const QString &argument = arguments[n];
        // A lone "-", and every argument after "--", counts as input. This lets a text that starts
        // with a dash be given after "--".
        if (optionsEnded || !argument.startsWith(u'-') || argument == u"-") {
            positional.append(argument);
        } else if (argument == u"--") {
            optionsEnded = true;
        } else if (argument == u"--key") {
            // "--key" as the last argument has no value and is a usage error.
            if (++n == arguments.size())
                throw UsageError(u"Nach --key fehlt der Schlüssel."_s);
            parsed.key = arguments[n];
        } else if (argument.startsWith(u"--key=")) {
            // Six is the length of "--key=", so "--key=abc" gives "abc" and "--key=" gives an
            // empty key.
            parsed.key = argument.sliced(6);
        } else {
            throw UsageError(u"Unbekannte Option: %1"_s.arg(argument));
        }
    }
    // The message reports how many inputs were found, so both zero inputs and several unquoted
    // words are explained.
    if (positional.size() != 1)
        throw UsageError(u"Erwartet wird genau ein Argument %1 (gefunden: %2)."_s.arg(
            inputName, QString::number(positional.size())));
    parsed.input = positional.first();
    return parsed;
}

} // namespace

int runCipherEncode(const QStringList &arguments, CommandIo &io)
{
    const CipherArguments parsed = parseCipherArguments(arguments, u"TEXT");
    io.out << EncodeFieldText(parsed.input, parsed.key) << '\n';
    return kExitOk;
}

int runCipherDecode(const QStringList &arguments, CommandIo &io)
{
    const CipherArguments parsed = parseCipherArguments(arguments, u"ZIFFERN");
    io.out << DecodeFieldText(parsed.input, parsed.key) << '\n';
    return kExitOk;
}

} // namespace telquist::cli
