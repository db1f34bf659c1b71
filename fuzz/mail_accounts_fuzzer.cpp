// libFuzzer target for the office suite's mail account lists (ParseAccountList and
// AccountListText). The input is the list file's bytes, read as Windows-1252 as the program reads
// them. Whatever the suite (or a damaged disk) left there, reading must not fail, and what the
// program writes must be a fixed point: written, read and written again it stays the same text,
// with the same accounts, so an account file handed to the suite holds exactly what was read.

#include "base/win1252.h"
#include "office/mail_accounts.h"

#include <cstdint>
#include <cstdlib>

using namespace telquist;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input =
        fromWindows1252(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QList<TACC> first = ParseAccountList(input);
    const QString written = AccountListText(first);
    const QList<TACC> second = ParseAccountList(written);
    if (second.size() != first.size() || AccountListText(second) != written)
        std::abort();
    for (qsizetype i = 0; i < first.size(); ++i) {
        const TACC &a = first.at(i);
        const TACC &b = second.at(i);
        if (a.Fields != b.Fields || a.Extra != b.Extra || a.KeptLine != b.KeptLine)
            std::abort();
        if (a.IsAccount() && a.Fields.size() != TACC::kColumns)
            std::abort();
    }
    return 0;
}
