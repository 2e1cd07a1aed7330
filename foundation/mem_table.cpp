/*
 * Holds an in-memory table of typed fields and rows of QVariant, with one cursor and a single edit
 * buffer. Fields and primary key are defined while the table is closed; open resolves the key
 * names to columns. edit or append fill the buffer through MemField or setValue, each value
 * coerced to its field's kind, and post checks the key for uniqueness and moves the buffer into
 * the rows. With a key, rows are kept in key order, so locate by key runs a binary search; cursor
 * moves post any pending edit first.
 */
#include "foundation/mem_table.h"

#include "foundation/int_text.h"

#include <algorithm>
#include <cmath>

namespace zorv {

namespace {

// Listed in the order of the FieldKind values, because fieldKindName and fieldKindFromName map
// between the two by index.
const char *const kKindNames[] = {"string",  "memo", "integer", "largeint", "float",
                                  "boolean", "byte", "date",    "datetime", "currency"};

bool isNumericKind(FieldKind kind)
{
    return kind != FieldKind::String && kind != FieldKind::Memo;
}

bool isTextKind(FieldKind kind)
{
    return !isNumericKind(kind);
}

// Throws EConvertError naming the value, the field's kind and its name.
[[noreturn]] void conversionFailed(const QVariant &value, const FieldDef &f)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid value for the %2 field '%3'")
                            .arg(value.toString(), fieldKindName(f.kind), f.name));
}

// Doubles are cut toward zero (2.9 gives 2, -2.9 gives -2) if they are finite and below 9.2e18 in
// magnitude. Booleans give 1 or 0. Text that toLongLong refuses is retried with parseInt64;
// anything still unread throws.
qint64 toWhole(const QVariant &value, const FieldDef &f)
{
    bool ok = false;
    qint64 n = 0;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        ok = std::isfinite(d) && std::fabs(d) < 9.2e18;
        n = static_cast<qint64>(std::trunc(d));
    } else if (value.typeId() == QMetaType::Bool) {
        ok = true;
        n = value.toBool() ? 1 : 0;
    } else {
        n = value.toLongLong(&ok);
        if (!ok && value.typeId() == QMetaType::QString) {
            const std::optional<qint64> parsed = parseInt64(value.toString());
            ok = parsed.has_value();
            n = parsed.value_or(0);
        }
    }
    if (!ok)
        conversionFailed(value, f);
    return n;
}

double toReal(const QVariant &value, const FieldDef &f)
{
    bool ok = false;
    double d = value.toDouble(&ok);
    if (!ok && value.typeId() == QMetaType::QString)
        d = value.toString().trimmed().toDouble(&ok);
    if (!ok)
        conversionFailed(value, f);
    return d;
}

// Non-text values go through QVariant::toBool. Text is trimmed and lower-cased: " TRUE " is true,
// "0" or empty is false, and "yes" throws.
bool toBool(const QVariant &value, const FieldDef &f)
{
    if (value.typeId() != QMetaType::QString)
        return value.toBool();
    const QString t = value.toString().trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("0") || t.isEmpty())
        return false;
    conversionFailed(value, f);
}

} // namespace

QString fieldKindName(FieldKind kind)
{
    return QLatin1String(kKindNames[static_cast<int>(kind)]);
}

// Names match case-sensitively; on failure `kind` is left unchanged.
bool fieldKindFromName(const QString &name, FieldKind &kind)
{
    for (int i = 0; i < static_cast<int>(std::size(kKindNames)); ++i) {
        if (name == QLatin1String(kKindNames[i])) {
            kind = static_cast<FieldKind>(i);
            return true;
        }
    }
    return false;
}

// A null value sorts before any other value and equals another null. Text is compared by
// QString::compare; Float, Currency, Date and DateTime as doubles; Integer, LargeInt, Byte and
// Boolean as 64-bit integers.
int compareFieldValues(FieldKind kind, const QVariant &a, const QVariant &b)
{
    const bool an = !a.isValid(), bn = !b.isValid();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    if (isTextKind(kind))
        return a.toString().compare(b.toString());
    if (kind == FieldKind::Float || kind == FieldKind::Currency || kind == FieldKind::Date ||
        kind == FieldKind::DateTime) {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const qint64 x = a.toLongLong(), y = b.toLongLong();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// ---- MemField

const FieldDef &MemField::def() const
{
    return m_table->fieldDef(m_column);
}

// While inserting or editing, the buffer is read, so a value just set is visible before post.
QVariant MemField::value() const
{
    if (m_table->m_state == MemTable::State::Insert || m_table->m_state == MemTable::State::Edit)
        return m_table->m_buffer.at(static_cast<size_t>(m_column));
    if (!m_table->active() || m_table->m_rows.empty())
        return {};
    return m_table->currentRow().at(static_cast<size_t>(m_column));
}

bool MemField::isNull() const
{
    return !value().isValid();
}

// Floats and currency are written with 15 significant digits; dates go through dateTimeText, with
// the time only for DateTime.
QString MemField::asString() const
{
    const QVariant v = value();
    if (!v.isValid())
        return {};
    switch (kind()) {
    case FieldKind::Float:
    case FieldKind::Currency:
        return QString::number(v.toDouble(), 'g', 15);
    case FieldKind::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldKind::Date:
        return dateTimeText(v.toDouble(), '-', false);
    case FieldKind::DateTime:
        return dateTimeText(v.toDouble(), '-', true);
    default:
        return v.toString();
    }
}

// A null gives 0. Text must spell a whole number or EConvertError is raised; float kinds are cut
// toward zero, so 2.7 gives 2.
qint64 MemField::asLargeInt() const
{
    const QVariant v = value();
    if (!v.isValid())
        return 0;
    if (isTextKind(kind()))
        return toWhole(v, def());
    if (kind() == FieldKind::Boolean)
        return v.toBool() ? 1 : 0;
    return static_cast<qint64>(kind() == FieldKind::Integer || kind() == FieldKind::LargeInt ||
                                       kind() == FieldKind::Byte
                                   ? v.toLongLong()
                                   : std::trunc(v.toDouble()));
}

double MemField::asFloat() const
{
    const QVariant v = value();
    if (!v.isValid())
        return 0;
    return isTextKind(kind()) ? toReal(v, def()) : v.toDouble();
}

bool MemField::asBoolean() const
{
    const QVariant v = value();
    return v.isValid() && toBool(v, def());
}

// Goes through editableRow, so setting a value outside edit or insert mode throws.
void MemField::setValue(const QVariant &value)
{
    m_table->editableRow(m_column)[static_cast<size_t>(m_column)] = m_table->coerce(m_column, value);
}

// ---- MemTable: definition and state

void MemTable::requireActive() const
{
    if (!active())
        throw EMemTableError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void MemTable::requireClosed() const
{
    if (active())
        throw EMemTableError(QStringLiteral("Cannot perform this operation on an open dataset"));
}

// Duplicate names are found case-insensitively by fieldIndex. Only String fields keep a size, at
// least 1; the other kinds store 0.
void MemTable::addField(const QString &name, FieldKind kind, int size)
{
    requireClosed();
    if (fieldIndex(name) >= 0)
        throw EMemTableError(QStringLiteral("Duplicate field name '%1'").arg(name));
    m_fields.push_back({name, kind, kind == FieldKind::String ? std::max(size, 1) : 0});
}

// "Id;Code" names two key fields; empty parts are skipped. The names are checked only when the
// table is opened.
void MemTable::setPrimaryKey(const QString &fieldNames)
{
    requireClosed();
    m_keyNames = fieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// An unknown key name throws before any state changes. Opening always starts with no rows.
void MemTable::open()
{
    if (active())
        return;
    m_keyColumns.clear();
    for (const QString &name : m_keyNames) {
        const int col = fieldIndex(name);
        if (col < 0)
            throw EMemTableError(QStringLiteral("Field '%1' not found").arg(name));
        m_keyColumns.push_back(col);
    }
    m_rows.clear();
    m_state = State::Browse;
    setCursor(0);
}

void MemTable::close()
{
    m_rows.clear();
    m_buffer.clear();
    m_state = State::Inactive;
}

// Case-insensitive linear search; -1 when absent.
int MemTable::fieldIndex(const QString &name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QStringList MemTable::fieldNames() const
{
    QStringList names;
    for (const FieldDef &f : m_fields)
        names << f.name;
    return names;
}

MemField MemTable::field(int column)
{
    if (column < 0 || column >= fieldCount())
        throw EMemTableError(QStringLiteral("Field index %1 out of range").arg(column));
    return MemField(this, column);
}

MemField MemTable::fieldByName(const QString &name)
{
    const int col = fieldIndex(name);
    if (col < 0)
        throw EMemTableError(QStringLiteral("Field '%1' not found").arg(name));
    return MemField(this, col);
}

QVariant MemTable::value(const QString &name) const
{
    // The const_cast only reuses the lookup; nothing is changed.
    return const_cast<MemTable *>(this)->fieldByName(name).value();
}

void MemTable::setValue(const QString &name, const QVariant &value)
{
    fieldByName(name).setValue(value);
}

// Invalid and null values become null whatever the kind. Integer accepts only the 32-bit range and
// Byte only 0 to 255; Currency rounds 1.23456 to 1.2346 (12345.6 rounds to 12346).
QVariant MemTable::coerce(int column, const QVariant &value) const
{
    const FieldDef &f = fieldDef(column);
    if (!value.isValid() || value.isNull())
        return {};
    switch (f.kind) {
    case FieldKind::String:
    case FieldKind::Memo:
        return value.toString();
    case FieldKind::Integer: {
        const qint64 n = toWhole(value, f);
        if (n < INT32_MIN || n > INT32_MAX)
            conversionFailed(value, f);
        return static_cast<int>(n);
    }
    case FieldKind::LargeInt:
        return toWhole(value, f);
    case FieldKind::Byte: {
        const qint64 n = toWhole(value, f);
        if (n < 0 || n > 255)
            conversionFailed(value, f);
        return static_cast<int>(n);
    }
    case FieldKind::Boolean:
        return toBool(value, f);
    case FieldKind::Currency:
        // Currency keeps four decimals.
        return std::round(toReal(value, f) * 10000.0) / 10000.0;
    case FieldKind::Float:
    case FieldKind::Date:
    case FieldKind::DateTime:
        return toReal(value, f);
    }
    return {};
}

// ---- cursor

void MemTable::setCursor(int row)
{
    // The row is clamped: with 5 rows, 9 gives 4 and -1 gives 0. BOF and EOF are reset, and are
    // both true only when the table is empty.
    const int count = recordCount();
    m_cursor = count == 0 ? 0 : std::clamp(row, 0, count - 1);
    m_bof = count == 0;
    m_eof = count == 0;
}

const MemTable::Row &MemTable::currentRow() const
{
    return m_rows.at(static_cast<size_t>(m_cursor));
}

// Any pending edit is posted first, so a move can raise a key violation.
void MemTable::moveTo(int row)
{
    requireActive();
    if (m_state != State::Browse)
        post();
    setCursor(row);
}

void MemTable::first()
{
    moveTo(0);
    m_bof = true;
}

void MemTable::last()
{
    moveTo(recordCount() - 1);
    m_eof = true;
}

// At the last row the cursor stays put and EOF is set.
void MemTable::next()
{
    requireActive();
    if (m_state != State::Browse)
        post();
    m_bof = false;
    if (m_cursor + 1 < recordCount())
        ++m_cursor;
    else
        m_eof = true;
}

// At the first row the cursor stays put and BOF is set.
void MemTable::prior()
{
    requireActive();
    if (m_state != State::Browse)
        post();
    m_eof = false;
    if (m_cursor > 0)
        --m_cursor;
    else
        m_bof = true;
}

// ---- editing

MemTable::Row &MemTable::editableRow(int)
{
    // The column is not used; the whole buffer is returned.
    if (m_state != State::Insert && m_state != State::Edit)
        throw EMemTableError(QStringLiteral("Dataset not in edit or insert mode"));
    return m_buffer;
}

// Starts a row with every value null; it is only added to the rows by post.
void MemTable::append()
{
    requireActive();
    if (m_state != State::Browse)
        post();
    m_buffer.assign(m_fields.size(), QVariant());
    m_state = State::Insert;
}

// The current row is copied into the buffer; the stored rows are untouched until post.
void MemTable::edit()
{
    requireActive();
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    if (m_rows.empty())
        throw EMemTableError(QStringLiteral("Cannot edit an empty dataset"));
    m_buffer = currentRow();
    m_state = State::Edit;
}

int MemTable::compareKeys(const Row &a, const Row &b) const
{
    for (int col : m_keyColumns) {
        const size_t c = static_cast<size_t>(col);
        const int r = compareFieldValues(m_fields[c].kind, a[c], b[c]);
        if (r != 0)
            return r;
    }
    return 0;
}

// First position whose key is not below the row's key (rows are kept in key order).
int MemTable::insertPosition(const Row &row) const
{
    // Relies on the rows already being in key order.
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                                     [this](const Row &a, const Row &b) { return compareKeys(a, b) < 0; });
    return static_cast<int>(it - m_rows.begin());
}

// Keys are unique, so the only row that can clash is the one at the insert position.
void MemTable::checkUnique(const Row &row, int skip) const
{
    // `skip` is the row being edited, which may match its own key; -1 when inserting.
    if (m_keyColumns.empty())
        return;
    const int pos = insertPosition(row);
    if (pos == skip || pos >= recordCount() || compareKeys(m_rows[static_cast<size_t>(pos)], row) != 0)
        return;
    QStringList key;
    for (int col : m_keyColumns)
        key << row[static_cast<size_t>(col)].toString();
    throw EMemTableError(QStringLiteral("Key violation (%1 = %2)").arg(indexFieldNames(), key.join(QLatin1Char(';'))));
}

// Without a key an inserted row goes last and an edited row keeps its place. With a key the edited
// row is taken out and the buffer goes in at its key's place, and the cursor follows it.
void MemTable::post()
{
    requireActive();
    if (m_state == State::Browse)
        return;
    const bool editing = m_state == State::Edit;
    checkUnique(m_buffer, editing ? m_cursor : -1);
    int pos = recordCount();
    if (editing) {
        pos = m_cursor;
        m_rows.erase(m_rows.begin() + m_cursor);
    }
    if (!m_keyColumns.empty())
        pos = insertPosition(m_buffer);
    m_rows.insert(m_rows.begin() + pos, std::move(m_buffer));
    m_buffer.clear();
    m_state = State::Browse;
    setCursor(pos);
}

// Works on a closed table too; the buffer is discarded without touching the rows.
void MemTable::cancel()
{
    if (m_state == State::Insert || m_state == State::Edit)
        m_state = State::Browse;
    m_buffer.clear();
}

// A pending edit is discarded first. The cursor is then clamped: deleting the last of 3 rows moves
// it from 2 to 1.
void MemTable::deleteRecord()
{
    requireActive();
    cancel();
    if (m_rows.empty())
        throw EMemTableError(QStringLiteral("Cannot delete from an empty dataset"));
    m_rows.erase(m_rows.begin() + m_cursor);
    setCursor(m_cursor);
}

void MemTable::emptyTable()
{
    requireActive();
    cancel();
    m_rows.clear();
    setCursor(0);
}

// With no key columns, or a different number of values, this falls back to the linear search over
// the names from indexFieldNames().
bool MemTable::locate(const QVariantList &keyValues)
{
    if (m_keyColumns.empty() || keyValues.size() != static_cast<qsizetype>(m_keyColumns.size()))
        return locate(indexFieldNames(), keyValues);
    requireActive();
    if (m_state != State::Browse)
        post();
    // Rows are kept in key order: the key is found by a binary search.
    Row probe(m_fields.size());
    for (size_t i = 0; i < m_keyColumns.size(); ++i)
        probe[static_cast<size_t>(m_keyColumns[i])] = coerce(m_keyColumns[i], keyValues[static_cast<qsizetype>(i)]);
    const int pos = insertPosition(probe);
    if (pos >= recordCount() || compareKeys(m_rows[static_cast<size_t>(pos)], probe) != 0)
        return false;
    setCursor(pos);
    return true;
}

// A linear search from the first row that stops at the first match; each value is coerced to its
// field's kind first, so "12" finds an Integer 12.
bool MemTable::locate(const QString &fieldNames, const QVariantList &values)
{
    requireActive();
    if (m_state != State::Browse)
        post();
    const QStringList names = fieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.isEmpty() || names.size() != values.size())
        throw EMemTableError(QStringLiteral("Locate needs one value per field of '%1'").arg(fieldNames));
    std::vector<std::pair<int, QVariant>> wanted;
    for (int i = 0; i < names.size(); ++i) {
        const int col = fieldIndex(names[i]);
        if (col < 0)
            throw EMemTableError(QStringLiteral("Field '%1' not found").arg(names[i]));
        wanted.emplace_back(col, coerce(col, values[i]));
    }
    for (int row = 0; row < recordCount(); ++row) {
        const Row &r = m_rows[static_cast<size_t>(row)];
        const bool match = std::all_of(wanted.begin(), wanted.end(), [&](const auto &w) {
            const size_t c = static_cast<size_t>(w.first);
            return compareFieldValues(m_fields[c].kind, r[c], w.second) == 0;
        });
        if (match) {
            setCursor(row);
            return true;
        }
    }
    return false;
}

// Reads stored rows only, never the edit buffer; out of range gives a null value.
QVariant MemTable::cell(int row, int column) const
{
    if (row < 0 || row >= recordCount() || column < 0 || column >= fieldCount())
        return {};
    return m_rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

} // namespace zorv
