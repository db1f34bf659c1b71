// libFuzzer target for the call monitor's line reader (TCallMonitor::HandleBytes and
// ParseCallMonitorLine behind it). The input is cut into reads: every read starts with a header
// byte whose low five bits give the number of bytes after it (1 to 32); when its top three bits
// are all set, those bytes go out 2048 times in a row, so that lines past the length limit occur
// within small inputs (for the first three such reads of an input; later ones go out once). The
// monitor must report exactly the lines a plain model of the whole stream gives (line ends CR, LF
// or CR LF; lines longer than the limit dropped, each with one warning, even when their end has not
// come yet; a last line without end held back; only lines that parse reported), and never hold more
// than the limit.

#include "base/win1252.h"
#include "telephony/call_monitor.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace telquist;

namespace {

int g_warnings = 0;

void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg)
        ++g_warnings;
}

struct Expected
{
    QStringList lines;
    int dropped = 0;
};

Expected model(const QByteArray &stream)
{
    Expected expected;
    const char *const bytes = stream.constData();
    qsizetype start = 0;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        const QByteArray line = stream.mid(start, i - start);
        if (line.size() > TCallMonitor::kMaxLineBytes) {
            ++expected.dropped;
        } else {
            const QString text = fromWindows1252(line);
            if (ParseCallMonitorLine(text))
                expected.lines.append(text);
        }
        if (c == '\r' && i + 1 < stream.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (stream.size() - start > TCallMonitor::kMaxLineBytes)
        ++expected.dropped;
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(countWarnings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QList<QByteArray> reads;
    QByteArray stream;
    int floods = 0;
    for (std::size_t at = 0; at < size;) {
        const std::uint8_t header = data[at++];
        const std::size_t length = std::min<std::size_t>((header & 0x1f) + 1, size - at);
        QByteArray read(reinterpret_cast<const char *>(data + at), qsizetype(length));
        at += length;
        if ((header & 0xe0) == 0xe0 && floods++ < 3)
            read = read.repeated(2048);
        stream += read;
        reads.append(read);
    }

    TCallMonitor monitor;
    QStringList seen;
    monitor.OnCallEvent = [&seen](TCallMonitor &, const TCallEventData &, const QString &line) {
        seen.append(line);
    };
    g_warnings = 0;
    for (const QByteArray &read : std::as_const(reads)) {
        monitor.HandleBytes(read);
        if (monitor.pendingBytes() > TCallMonitor::kMaxLineBytes)
            std::abort();
    }
    const Expected expected = model(stream);
    if (seen != expected.lines || g_warnings != expected.dropped)
        std::abort();
    return 0;
}
