#pragma once

#include "tables/field_def.h"

#include <QDateTime>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace telquist {

class TVirtualDataSet;
class TBinaryStreamFormat;

/// One record: a value per field, in field order.
struct TRecordData
{
    std::vector<TFieldValue> values;
};

/// Record indices (record number - 1) collected for PurgeDeleted.
struct TDeleteList
{
    QList<int> indices;
    bool sorted = true;
};

struct TLocateOptions
{
    bool caseInsensitive = false;
    bool partialKey = false;
};

enum class TDataSetState { Inactive, Browse, Edit, Insert };

/// A field of an open table, reached through FieldByName/FindField/Fields. Reads the current
/// record (or the record being edited); writes need Edit or Insert mode. Conversions between
/// value kinds follow the German formats of the program (decimal comma, "dd.MM.yyyy hh:mm:ss").
class TField
{
public:
    TField(TVirtualDataSet *dataSet, int index, TFieldDef def);

    const QString &FieldName() const { return m_def.Name; }
    int DataType() const { return m_def.Type; }
    int Size() const { return m_def.Size; }
    int Index() const { return m_index; }
    const TFieldDef &Def() const { return m_def; }
    bool ReadOnly() const { return m_def.Type == ftAutoInc; }

    bool IsNull() const;
    const TFieldValue &Value() const;
    QString AsString() const;
    qint64 AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    /// Local date-time of a date/time field (or of a number held elsewhere); invalid when empty.
    QDateTime AsDateTime() const;

    /// Setters convert to the field's kind; a text that does not convert raises Error.
    void setValue(const TFieldValue &value);
    void setAsString(const QString &value);
    void setAsInteger(qint64 value);
    void setAsFloat(double value);
    void setAsBoolean(bool value);
    void setAsDateTime(const QDateTime &value);
    void Clear();

private:
    TVirtualDataSet *m_dataSet;
    int m_index;
    TFieldDef m_def;
};

/// The in-memory table: a field list from a structure text and records loaded from and saved to
/// data files, with a record cursor. Belongs to the thread that uses it; files are shared with
/// other threads and programs through retries, not locks.
class TVirtualDataSet
{
public:
    static constexpr int kMaxRecords = 0x7FFFFFF;

    TVirtualDataSet();
    ~TVirtualDataSet();
    TVirtualDataSet(const TVirtualDataSet &) = delete;
    TVirtualDataSet &operator=(const TVirtualDataSet &) = delete;

    // Structure and files ------------------------------------------------------------------

    /// Reads a structure file (a missing or unreadable file gives no fields) and opens the table.
    void OpenStructureFile(const QString &path);
    /// Closes the table, takes the fields of a structure text and, when asked, opens it empty.
    /// Raises Error "Typ für Feld '…' ist unbekannt" for a field type that does not exist.
    void OpenStructureText(const QString &text, bool open = true);
    /// Writes the field list as structure text; false when the file could not be written.
    bool SaveStructureFile(const QString &path) const;
    QString StructureText() const;

    void Open();
    void Close();
    bool Active() const { return m_state != TDataSetState::Inactive; }
    TDataSetState State() const { return m_state; }
    const QList<TFieldDef> &FieldDefs() const { return m_defs; }
    int FieldCount() const { return int(m_defs.size()); }

    /// Appends the records of a data file (read through a memory mapping, 5 attempts 50 ms
    /// apart; a file that cannot be opened reads as empty). Read errors are raised after the
    /// records read before them were stored. The cursor ends on the first record.
    void LoadDataFile(TBinaryStreamFormat &reader, const QString &path);
    void LoadDataFile(const QString &path);
    /// Appends the records of a data stream held in memory.
    void LoadDataBytes(TBinaryStreamFormat &reader, QByteArrayView bytes);
    /// Writes all records to path: the folder is created, the bytes go to a temporary file in the
    /// same folder that then replaces the target, so readers see the old or the new table, never
    /// half of one. Up to 10 attempts, 100 ms apart; false when all failed (nothing changed).
    bool SaveDataFile(const QString &path);
    bool SaveDataFile(const QString &path, TBinaryStreamFormat &writer);
    /// Writes all records into an open device; false when the device refused the bytes.
    bool SaveDataStream(QIODevice &stream);
    bool SaveDataStream(QIODevice &stream, TBinaryStreamFormat &writer);

    // Fields ---------------------------------------------------------------------------------

    /// Raises Error "Das Feld '…' wurde nicht gefunden" for an unknown name.
    TField &FieldByName(QStringView name);
    /// Names are compared without regard to case; nullptr when missing.
    TField *FindField(QStringView name);
    TField &Fields(int index) { return *m_fields.at(index); }

    // Cursor ---------------------------------------------------------------------------------

    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    bool IsEmpty() const { return m_records.empty(); }
    int RecordCount() const { return int(m_records.size()); }
    /// 1-based; 0 when there is no current record. Setting a number outside 1..count does nothing.
    int RecNo() const;
    void setRecNo(int recNo);
    /// Index of the current record; GotoBookmark raises Error "Bookmark out of List" when the
    /// index is outside the table.
    int Bookmark() const { return m_cursor; }
    void GotoBookmark(int bookmark);

    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();

    // Own operations -------------------------------------------------------------------------

    /// Stable sort on one field; direction 0 or an unknown field does nothing. Texts: direction
    /// 2 ascending in natural order (case-insensitive, digit runs as numbers); numbers and
    /// dates: direction 2 descending (newest first). Other directions reverse. With keepCurrent
    /// the cursor returns to the record with the same "ID" when the table has an integer "ID".
    void SortOnField(QStringView fieldName, int direction, bool keepCurrent);
    /// Finds the first record whose listed fields (";"-separated, or "*") hold every word of
    /// KeyValue. Without a match the cursor stays where it was.
    bool Locate(const QString &fieldNames, const QString &keyValue, TLocateOptions options = {});
    void AddToDeleteList(TDeleteList &list) const;
    /// Deletes the records whose indices the list holds (each once) and empties the list.
    void PurgeDeleted(TDeleteList &list);
    /// Removes all records; the table stays open.
    void Clear();
    void CopyStructureFrom(const TVirtualDataSet &other);
    void AppendCopyOf(const TVirtualDataSet &other);
    /// Appends copies of all records of other (its cursor is left where it was); the hook may
    /// change each new record before it is posted.
    void AppendAllFrom(TVirtualDataSet &other,
                       const std::function<void(TVirtualDataSet &)> &hook = {},
                       bool clearFirst = false);
    /// Inserts a copy of each record of other before the current record.
    void InsertAllFrom(TVirtualDataSet &other);

    bool Loading() const { return m_loading; }

private:
    friend class TField;
    friend class TBinaryStreamFormat;

    const TRecordData *currentRecord() const;
    TRecordData &editRecord();
    void checkActive() const;
    void checkBrowseMode();
    void rebuildFields();
    std::unique_ptr<TRecordData> newRecord() const;
    void storeRecord(std::unique_ptr<TRecordData> record, std::size_t position);
    void copyValuesFrom(const TRecordData *source, std::size_t fieldCount);
    void copyAllFrom(TVirtualDataSet &other, bool insert,
                     const std::function<void(TVirtualDataSet &)> &hook);

    // Used by the reader while it fills the table.
    void beginLoadRecord(std::unique_ptr<TRecordData> record);
    void endLoadRecord(bool keep);
    void reserveRecords(std::size_t count);

    QList<TFieldDef> m_defs;
    std::vector<std::unique_ptr<TField>> m_fields;
    QHash<QString, int> m_fieldIndex; // lower-cased name → index
    std::vector<std::unique_ptr<TRecordData>> m_records;
    std::unique_ptr<TRecordData> m_buffer; // the record being edited or inserted
    std::size_t m_insertAt = 0;
    TDataSetState m_state = TDataSetState::Inactive;
    int m_cursor = -1;
    bool m_bof = true;
    bool m_eof = true;
    bool m_loading = false;
};

} // namespace telquist
