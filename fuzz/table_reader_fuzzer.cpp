// libFuzzer target for the table data-file reader. The first input byte picks one of a few field
// lists (together they cover every field type); the rest is the data stream. Whatever the bytes,
// the reader must either read them or raise its read error, and a table read without error must
// write back and read again to the same records.

#include "base/error.h"
#include "tables/binary_stream_format.h"
#include "tables/virtual_data_set.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

using namespace telquist;

namespace {

const char *const kStructures[] = {
    "\"ID\",\"3\",\"0\"\r\n\"Name\",\"1\",\"100\"\r\n",
    "\"ID\",\"14\",\"7\"\r\n\"MSGUID\",\"16\",\"1\"\r\n\"DATE\",\"11\",\"0\"\r\n"
    "\"Numbers\",\"15\",\"1\"\r\n",
    "\"a\",\"2\",\"0\"\r\n\"b\",\"4\",\"0\"\r\n\"c\",\"5\",\"0\"\r\n\"d\",\"6\",\"0\"\r\n"
    "\"e\",\"7\",\"0\"\r\n\"f\",\"8\",\"0\"\r\n\"g\",\"9\",\"0\"\r\n\"h\",\"10\",\"0\"\r\n",
    "\"i\",\"12\",\"8\"\r\n\"j\",\"13\",\"8\"\r\n\"k\",\"17\",\"1\"\r\n\"l\",\"18\",\"1\"\r\n"
    "\"m\",\"19\",\"1\"\r\n\"n\",\"20\",\"1\"\r\n\"o\",\"21\",\"1\"\r\n\"p\",\"23\",\"10\"\r\n"
    "\"q\",\"24\",\"10\"\r\n\"r\",\"25\",\"0\"\r\n\"s\",\"26\",\"0\"\r\n",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto choice = data[0] % (sizeof(kStructures) / sizeof(kStructures[0]));
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    TVirtualDataSet table;
    table.OpenStructureText(QString::fromLatin1(kStructures[choice]));
    TFilterBinaryStreamFormat reader;
    // Drop every third record and stop at 50 to exercise the filtering path as well.
    int seen = 0;
    reader.OnFilterLoad = [&seen](TVirtualDataSet &) { return ++seen % 3 != 0; };
    reader.MaxRecords = 50;
    try {
        table.LoadDataBytes(reader, stream);
    } catch (const TTableReadError &) {
        return 0;
    }

    QBuffer written;
    written.open(QIODevice::WriteOnly);
    if (!table.SaveDataStream(written))
        std::abort();
    TVirtualDataSet again;
    again.OpenStructureText(QString::fromLatin1(kStructures[choice]));
    TBinaryStreamFormat plain;
    again.LoadDataBytes(plain, written.data());
    if (again.RecordCount() != table.RecordCount())
        std::abort();
    QBuffer rewritten;
    rewritten.open(QIODevice::WriteOnly);
    again.SaveDataStream(rewritten);
    if (rewritten.data() != written.data())
        std::abort();
    return 0;
}
