#pragma once

#include "base/error.h"

#include <QByteArrayView>
#include <QIODevice>

#include <functional>
#include <limits>

namespace telquist {

class TVirtualDataSet;

/// Raised for a data file that does not follow the format. The records read before it stay in
/// the table.
class TTableReadError : public Error
{
public:
    using Error::Error;
};

/// Reader and writer of table data files (".file").
///
///     file        = "TPF0" list-begin record* end
///     record      = list-begin group+ end
///     group       = integer (value unused, written 0) { null-flag [value] } per field
///     null-flag   = Boolean, true when the field is empty
///
///     tag  meaning           followed by
///     00   end of list       -
///     01   list begin        the list's items
///     02   8-bit integer     1 byte, signed
///     03   16-bit integer    2 bytes, signed
///     04   32-bit integer    4 bytes, signed
///     05   float             10 bytes, 80-bit extended
///     06   short text        1 length byte, Windows-1252 bytes
///     08   false             -
///     09   true              -
///     0C   long text         4-byte length, Windows-1252 bytes
///     12   wide text         4-byte length in characters, UTF-16LE (read only)
///     13   64-bit integer    8 bytes, signed (read only, where a float is expected)
///     14   UTF-8 text        4-byte length in bytes, UTF-8 bytes
///
/// All numbers little-endian. Integers are written in the smallest of 02/03/04; floats, dates
/// and 64-bit integer fields always as 05; ASCII texts as 06 (up to 255 bytes) or 0C, other
/// texts as 14. Read errors read "TXReader.EReadError: <detail> At <offset>", where the offset
/// is that of the underlying stream, which the reader consumes in chunks of BufferSize bytes;
/// a stream that ends early raises "SReadError".
class TBinaryStreamFormat
{
public:
    static constexpr int kMinBufferSize = 16384;

    virtual ~TBinaryStreamFormat() = default;

    int BufferSize() const { return m_bufferSize; }
    void setBufferSize(int size) { m_bufferSize = size < kMinBufferSize ? kMinBufferSize : size; }

    /// Appends the records of a data stream to the open table; returns the number of records
    /// read (kept or not). An empty stream reads as no records.
    int Read(TVirtualDataSet &table, QByteArrayView stream);
    /// Writes all records of the table in table order; false when the device refused bytes.
    bool Write(const TVirtualDataSet &table, QIODevice &device) const;

protected:
    /// Decides, with the new record current in the table, whether it is stored.
    virtual bool KeepRecord(TVirtualDataSet &table)
    {
        (void)table;
        return true;
    }
    /// Reading stops after a kept record when this returns true.
    virtual bool StopAfterKept(const TVirtualDataSet &table) const
    {
        (void)table;
        return false;
    }

private:
    int m_bufferSize = kMinBufferSize;
};

/// A reader that lets OnFilterLoad drop records as they are read and stops once the table holds
/// MaxRecords records.
class TFilterBinaryStreamFormat : public TBinaryStreamFormat
{
public:
    std::function<bool(TVirtualDataSet &)> OnFilterLoad;
    int MaxRecords = std::numeric_limits<int>::max();

protected:
    bool KeepRecord(TVirtualDataSet &table) override;
    bool StopAfterKept(const TVirtualDataSet &table) const override;
};

} // namespace telquist
