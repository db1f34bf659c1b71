#include "app/cli.h"

#include <QCoreApplication>

#include <cstdio>

// The headless front of telquist: one command per run, result on stdout (UTF-8), messages on
// stderr.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    telquist::cli::CommandIo io{out, err};
    return telquist::cli::run(QCoreApplication::arguments().sliced(1), io);
}
