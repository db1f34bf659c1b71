// Another program on the same call log, for the tests that need a second process:
//
//     call_log_peer write DATAFOLDER PREFIX FIRST COUNT [PAUSE_US]
//         writes call files as the identification does while a call rings, one call after the
//         other through WriteCallFile: the calls writtenCallRecord(PREFIX, n) for
//         FIRST <= n < FIRST + COUNT, PAUSE_US microseconds apart. Exit code 0 when every file
//         was written; else 1, with the identifiers of the calls not written on standard error.
//     call_log_peer hold DATAFOLDER
//         takes the call log lock, prints "held" and keeps the lock until it is killed.

#include "call_log_peer.h"

#include "calllog/call_log.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

int write(const QStringList &arguments)
{
    bool firstOk = false;
    bool countOk = false;
    bool pauseOk = true;
    const int first = arguments.value(2).toInt(&firstOk);
    const int count = arguments.value(3).toInt(&countOk);
    const int pause = arguments.size() > 4 ? arguments.at(4).toInt(&pauseOk) : 0;
    if (arguments.size() < 4 || !firstOk || !countOk || !pauseOk)
        return 2;
    const QString &dataPath = arguments.at(0);
    const QString &prefix = arguments.at(1);
    int failed = 0;
    for (int n = first; n < first + count; ++n) {
        if (!telquist::WriteCallFile(dataPath, writtenCallRecord(prefix, n))) {
            std::fprintf(stderr, "%s\n", qPrintable(writtenCallId(prefix, n)));
            ++failed;
        }
        if (pause > 0)
            QThread::usleep(pause);
    }
    return failed == 0 ? 0 : 1;
}

int hold(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return 2;
    const telquist::CallLogLock lock =
        telquist::LockCallLog(arguments.first(), std::chrono::milliseconds(0));
    if (!lock)
        return 1;
    std::puts("held");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.value(0);
    const int code = mode == u"write"  ? write(arguments.mid(1))
                     : mode == u"hold" ? hold(arguments.mid(1))
                                       : 2;
    if (code == 2)
        std::fputs("call_log_peer write DATAFOLDER PREFIX FIRST COUNT [PAUSE_US]\n"
                   "call_log_peer hold DATAFOLDER\n",
                   stderr);
    return code;
}
