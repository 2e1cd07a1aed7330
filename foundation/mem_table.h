#pragma once

#include "foundation/date_time.h"
#include "foundation/exception.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace zorv {

// Column kinds of an in-memory table. The ordinal is what "unhandled type" log lines show.
enum class FieldKind
{
    String,
    Memo,
    Integer,
    LargeInt,
    Float,
    Boolean,
    Byte,
    Date,
    DateTime,
    Currency
};

QString fieldKindName(FieldKind kind); // "string", "memo", ... as the schema file spells them
bool fieldKindFromName(const QString &name, FieldKind &kind);

struct FieldDef
{
    QString name;
    FieldKind kind = FieldKind::String;
    int size = 0; // characters, string columns only
};

class EMemTableError : public Exception
{
public:
    using Exception::Exception;
    const char *className() const override { return "EMemTableError"; }
};

class MemTable;

// A column of the table's current row, found by name. Reads of a null value give
// the empty text, 0 or false; writes convert to the column's kind.
class MemField
{
public:
    MemField(MemTable *table, int column) : m_table(table), m_column(column) {}

    const FieldDef &def() const;
    const QString &name() const { return def().name; }
    FieldKind kind() const { return def().kind; }
    int size() const { return def().size; }

    bool isNull() const;
    QVariant value() const;
    QString asString() const;
    qint64 asLargeInt() const;
    int asInteger() const { return static_cast<int>(asLargeInt()); }
    double asFloat() const;
    bool asBoolean() const;
    TDateTime asDateTime() const { return asFloat(); }

    void setValue(const QVariant &value);
    void clear() { setValue(QVariant()); }

private:
    MemTable *m_table;
    int m_column;
};

// A stand-alone typed table in memory: columns declared first, then opened; rows kept
// in primary-key order when a key is set; one cursor; edits happen in a row buffer
// that post() writes back (checking the key is unique).
class MemTable
{
public:
    enum class State
    {
        Inactive,
        Browse,
        Insert,
        Edit
    };

    MemTable() = default;
    MemTable(const MemTable &) = delete;
    MemTable &operator=(const MemTable &) = delete;

    // Definition; only while the table is closed.
    void addField(const QString &name, FieldKind kind, int size = 0);
    // Key fields joined by ";" ("id", "ts;rnd"); the index is named "PrimaryKey".
    void setPrimaryKey(const QString &fieldNames);
    QString indexFieldNames() const { return m_keyNames.join(QLatin1Char(';')); }
    QString indexName() const { return m_keyNames.isEmpty() ? QString() : QStringLiteral("PrimaryKey"); }

    void open();
    void close();
    bool active() const { return m_state != State::Inactive; }
    State state() const { return m_state; }

    int fieldCount() const { return static_cast<int>(m_fields.size()); }
    const FieldDef &fieldDef(int column) const { return m_fields.at(static_cast<size_t>(column)); }
    int fieldIndex(const QString &name) const; // -1 when unknown
    QStringList fieldNames() const;
    MemField field(int column);
    // Throws EMemTableError "Field '<name>' not found" for an unknown name.
    MemField fieldByName(const QString &name);
    QVariant value(const QString &name) const;
    void setValue(const QString &name, const QVariant &value);

    int recordCount() const { return static_cast<int>(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    // Cursor: recNo() is 0-based, -1 on an empty table.
    int recNo() const { return m_rows.empty() ? -1 : m_cursor; }
    void moveTo(int row);
    void first();
    void last();
    void next();
    void prior();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }

    void append();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    void emptyTable();

    // Finds the row whose key fields equal `keyValues` (one per key field) and moves there.
    bool locate(const QVariantList &keyValues);
    bool locate(const QString &fieldNames, const QVariantList &values);

    // Read access by position, for views over the table.
    QVariant cell(int row, int column) const;

private:
    friend class MemField;
    using Row = std::vector<QVariant>;

    void requireActive() const;
    void requireClosed() const;
    const Row &currentRow() const;
    Row &editableRow(int column);
    QVariant coerce(int column, const QVariant &value) const;
    int compareKeys(const Row &a, const Row &b) const;
    int insertPosition(const Row &row) const;
    void checkUnique(const Row &row, int skip) const;
    void setCursor(int row);

    std::vector<FieldDef> m_fields;
    QStringList m_keyNames;
    std::vector<int> m_keyColumns;
    std::vector<Row> m_rows;
    Row m_buffer;
    State m_state = State::Inactive;
    int m_cursor = 0;
    bool m_eof = true;
    bool m_bof = true;
};

// Compares two values of one column kind; null sorts first.
int compareFieldValues(FieldKind kind, const QVariant &a, const QVariant &b);

} // namespace zorv
