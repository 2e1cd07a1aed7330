/*
 * Converts between JSON arrays of objects and MemTable rows, and parses date and time text read at
 * fixed positions. createMTFromArray scans every member of every object to infer one column per
 * name, with a type letter and the widest text seen. It declares those columns, keys the table on
 * "id" when that column exists, opens the table and fills it through copyArrayToMT. copyArrayToMT
 * appends, fills and posts one row per element, and copySuperObjectToMTRecord reads each column's
 * member leniently through the jsonAs* helpers and the date parsers. DatasetRecordToSuperobject
 * turns only the current row back into an object.
 */
#include "foundation/mem_table_json.h"

#include "foundation/int_text.h"
#include "foundation/log.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <cmath>
#include <limits>
#include <map>

namespace zorv {

namespace {

// Kept at namespace scope so that member() can return a reference for a name that is absent or for
// a record that is not an object. Such a member then reads like a JSON null.
const Json kMissing;

const Json &member(const Json &rec, const QString &name)
{
    if (!rec.is_object())
        return kMissing;
    const auto it = rec.find(name.toStdString());
    return it == rec.end() ? kMissing : *it;
}

// Reads `len` characters at 1-based position `pos` as a decimal number; -1 when not one.
int digitsAt(const QString &text, int pos, int len)
{
    bool ok = false;
    // mid() takes a 0-based start, hence pos - 1. Text that is too short or not digits fails toInt
    // and yields -1. QDate and QTime reject that value, so the caller sees an invalid date or
    // time.
    const int n = text.mid(pos - 1, len).toInt(&ok);
    return ok ? n : -1;
}

} // namespace

// ---- JSON readings

QString jsonAsText(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::string:
        return QString::fromStdString(v.get<std::string>());
    case Json::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_float:
        // Fifteen significant digits print 0.1 as "0.1" rather than with the binary tail that a
        // full-precision conversion would show. Integers, objects and arrays fall to dump().
        return QString::number(v.get<double>(), 'g', 15);
    default:
        return QString::fromStdString(v.dump());
    }
}

qint64 jsonAsLargeInt(const Json &v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    // Whatever jsonInt64 cannot read as a 64-bit integer becomes 0.
    return jsonInt64(v).value_or(0);
}

double jsonAsFloat(const Json &v)
{
    if (v.is_number())
        return v.get<double>();
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        bool ok = false;
        // Leading and trailing blanks are trimmed, so " 2.5 " reads as 2.5. Text that still is not
        // a number gives 0, the same as null, an object or an array.
        const double d = jsonAsText(v).trimmed().toDouble(&ok);
        return ok ? d : 0;
    }
    return 0;
}

// ---- dates

TDateTime strToDate(const QString &text)
{
    // The year is characters 1–4, the month 6–7 and the day 9–10. The separators at positions 5
    // and 8 are never checked.
    const QDate d(digitsAt(text, 1, 4), digitsAt(text, 6, 2), digitsAt(text, 9, 2));
    if (!d.isValid())
        return -1;
    // From the calendar date alone: a local midnight that a clock change skips would
    // otherwise make the date invalid and lose it.
    return toTDateTime(d, QTime(0, 0));
}

namespace {

TDateTime unixTimestampToDateTime(const QString &text)
{
    const std::optional<qint64> secs = parseInt64(text);
    // The value must fit a signed 32-bit count. Anything else, including text that is not a
    // number, gives -1.
    if (!secs || *secs < std::numeric_limits<qint32>::min() || *secs > std::numeric_limits<qint32>::max())
        return -1;
    // Seconds since 1970-01-01 00:00 read as local time, with no zone conversion.
    const TDateTime value = 25569.0 + static_cast<double>(*secs) / 86400.0;
    // Example: 86400 seconds gives 25569 + 1 = 25570.0, one day after the value for zero seconds.
    // Each such reading is logged with its converted text.
    LogText(QStringLiteral("Unix timestamp [") + text + QStringLiteral("]? ") + dateTimeToStr(value));
    return value;
}

} // namespace

TDateTime strToDateTime(const QString &text)
{
    if (text.isEmpty())
        return 0;
    // Text with neither '-' nor '/' is taken as a count of seconds.
    if (!text.contains(QLatin1Char('-')) && !text.contains(QLatin1Char('/')))
        return unixTimestampToDateTime(text);
    // A date without a time part means midnight rather than an invalid time.
    const bool hasTime = text.size() > 10;
    // The hour, minute and second are read at characters 12–13, 15–16 and 18–19. Text longer than
    // 10 characters that lacks them makes the time invalid.
    const QTime t = hasTime ? QTime(digitsAt(text, 12, 2), digitsAt(text, 15, 2), digitsAt(text, 18, 2)) : QTime(0, 0);
    if (!t.isValid())
        return -1;
    const double timeOfDay = t.msecsSinceStartOfDay() / 86400000.0;
    const TDateTime date = strToDate(text);
    if (date < 0)
        return -1 + timeOfDay;
    return date + timeOfDay;
}

void strToDateField(const QString &text, MemField field)
{
    const TDateTime value = strToDate(text);
    // Both the -1 from a bad date and the 0 from empty text fail this test and leave the field
    // null.
    if (value > 0)
        field.setValue(value);
    else
        field.clear();
}

void strToDateTimeField(const QString &text, MemField field)
{
    const TDateTime value = strToDateTime(text);
    if (value > 0)
        field.setValue(value);
    else
        field.clear();
}

QString dateToStr(TDateTime value)
{
    return dateTimeText(value, '-', false);
}

QString dateTimeToStr(TDateTime value)
{
    return dateTimeText(value, '-', true);
}

// ---- JSON to table and back

void copySuperObjectToMTRecord(const Json &rec, MemTable &mt)
{
    // Every column is filled, whether or not the record has a member of that name. String and Memo
    // columns get empty text for an absent member rather than null.
    for (int col = 0; col < mt.fieldCount(); ++col) {
        MemField f = mt.field(col);
        const Json &v = member(rec, f.name());
        switch (f.kind()) {
        case FieldKind::String:
        case FieldKind::Memo:
            f.setValue(jsonAsText(v));
            break;
        case FieldKind::Integer:
        case FieldKind::LargeInt:
            f.setValue(jsonAsLargeInt(v));
            break;
        case FieldKind::Currency:
            f.setValue(jsonAsFloat(v));
            break;
        case FieldKind::Date:
            // Empty or short text makes strToDate return -1, so the date column is cleared.
            strToDateField(jsonAsText(v), f);
            break;
        case FieldKind::DateTime:
            strToDateTimeField(jsonAsText(v), f);
            break;
        // Flags and measures are kept too rather than left empty; an absent value stays null.
        case FieldKind::Float:
            f.setValue(v.is_null() ? QVariant() : QVariant(jsonAsFloat(v)));
            break;
        case FieldKind::Byte:
            f.setValue(v.is_null() ? QVariant() : QVariant(jsonAsLargeInt(v)));
            break;
        case FieldKind::Boolean:
            if (v.is_null())
                f.clear();
            else
                f.setValue(v.is_boolean() ? v.get<bool>() : jsonAsLargeInt(v) != 0 || jsonAsText(v) == "true");
            break;
        }
    }
}

void copyArrayToMT(const Json &a, MemTable &mt)
{
    // The table is emptied even when the input is not an array, so stale rows never survive a
    // failed load.
    mt.emptyTable();
    if (!a.is_array()) {
        LogText(QStringLiteral("copyArrayToMT: empty array, so table is empty too."));
        return;
    }
    for (const Json &rec : a) {
        // Each element is appended, filled and posted before the next one. With a primary key set,
        // rows take their place in key order, not array order. An element that is not an object
        // still adds a row, filled with the readings of absent members.
        mt.append();
        copySuperObjectToMTRecord(rec, mt);
        mt.post();
    }
    // This puts the cursor on the lowest key, or on the first element read when the table has no
    // key.
    mt.first();
}

Json DatasetRecordToSuperobject(MemTable &ds)
{
    Json obj = Json::object();
    for (int col = 0; col < ds.fieldCount(); ++col) {
        const MemField f = ds.field(col);
        const std::string name = f.name().toStdString();
        switch (f.kind()) {
        case FieldKind::Integer:
            obj[name] = f.asInteger();
            break;
        case FieldKind::Currency:
            obj[name] = f.asFloat();
            break;
        case FieldKind::Date:
            // A null date reads as 0 and fails the test, so it goes out as JSON null rather than
            // as a date string.
            obj[name] = f.asFloat() > 1 ? Json(dateToStr(f.asFloat()).toStdString()) : Json();
            break;
        case FieldKind::DateTime:
            obj[name] = f.asFloat() > 1 ? Json(dateTimeToStr(f.asFloat()).toStdString()) : Json();
            break;
        // LargeInt, Float, Boolean, Byte, String and Memo columns all leave as the text that
        // asString gives.
        default:
            obj[name] = f.asString().toStdString();
        }
    }
    return obj;
}

// ---- column inference

namespace {

// Type letters: B boolean, I integer, L integer beyond 32 bits, C currency, D float, S text.
struct Inferred
{
    QChar letter;
    int size = 0;
};

QChar letterOfText(const QString &name, const QString &text)
{
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (ok && QString::number(d, 'g', 15) == text) {
        if (d != std::trunc(d))
            return QLatin1Char('D');
        return std::fabs(d) <= std::numeric_limits<qint32>::max() ? QLatin1Char('I') : QLatin1Char('L');
    }
    // Amounts written with up to four decimals ("2.50"); "007" or "1.23456" stay text so
    // that nothing is lost when they are read back.
    static const QRegularExpression amount(QStringLiteral("^-?[0-9]+\\.[0-9]{1,4}$"));
    // "2.50" matches the pattern with d = 2.5, so it gives C. "0.00" gives d = 0 but starts with
    // "0.", so it also gives C.
    if (amount.match(text).hasMatch() && (d != 0 || text.startsWith(QLatin1String("0.")))) {
        LogText(QStringLiteral("!! is currency: ") + name + QStringLiteral(" [") + text + QStringLiteral("]=") +
                QString::number(d, 'f', 4));
        return QLatin1Char('C');
    }
    return QLatin1Char('S');
}

QChar letterOf(const QString &name, const Json &v)
{
    // Null, object and array values give no letter. They then add no column unless the same name
    // has a usable value in another record.
    switch (v.type()) {
    case Json::value_t::boolean:
        return QLatin1Char('B');
    case Json::value_t::number_float:
        return QLatin1Char('D');
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        // Values within the signed 32-bit range give I, and larger ones give L.
        const qint64 n = jsonAsLargeInt(v);
        return n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max() ? QLatin1Char('I')
                                                                                                  : QLatin1Char('L');
    }
    case Json::value_t::string:
        return letterOfText(name, jsonAsText(v));
    default:
        return {};
    }
}

// Numbers widen (I < L < C < D) so that no earlier value is cut by a later, narrower one;
// text absorbs everything, and a mix of true/false with numbers is kept as text.
QChar combine(QChar old, QChar now)
{
    if (old.isNull() || old == now)
        return now;
    if (old == QLatin1Char('S') || now == QLatin1Char('S') || old == QLatin1Char('B') || now == QLatin1Char('B'))
        return QLatin1Char('S');
    static const QString order = QStringLiteral("ILCD");
    const QChar wider = order.indexOf(old) > order.indexOf(now) ? old : now;
    // Currency keeps four decimals but not the full 64-bit range.
    if ((old == QLatin1Char('L') && now == QLatin1Char('C')) || (old == QLatin1Char('C') && now == QLatin1Char('L')))
        return QLatin1Char('D');
    return wider;
}

QString commaEntry(const QString &entry)
{
    // An entry containing a space, comma or quote is wrapped in quotes, with inner quotes doubled.
    // For example, a"b c becomes "a""b c".
    if (!entry.contains(QLatin1Char(' ')) && !entry.contains(QLatin1Char(',')) && !entry.contains(QLatin1Char('"')))
        return entry;
    QString quoted = entry;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

std::unique_ptr<MemTable> createMTFromArray(const Json &a)
{
    // The names are kept in order of first appearance, so columns follow the records and not the
    // map's sorted order.
    std::vector<QString> order;
    std::map<QString, Inferred> seen;
    if (a.is_array()) {
        for (const Json &rec : a) {
            if (!rec.is_object())
                continue;
            for (auto it = rec.begin(); it != rec.end(); ++it) {
                const QString name = QString::fromStdString(it.key());
                const QChar letter = letterOf(name, it.value());
                if (letter.isNull())
                    continue;
                auto found = seen.find(name);
                if (found == seen.end()) {
                    order.push_back(name);
                    found = seen.emplace(name, Inferred{}).first;
                }
                found->second.letter = combine(found->second.letter, letter);
                // The width is the length of the value's text form, taken over all records. It is
                // used only as the size of String columns. For a number it is the length of its
                // printed digits.
                found->second.size = std::max(found->second.size, static_cast<int>(jsonAsText(it.value()).size()));
            }
        }
    }

    QStringList entries;
    auto mt = std::make_unique<MemTable>();
    for (const QString &name : order) {
        const Inferred &inf = seen[name];
        entries << commaEntry(name + QLatin1Char('=') + inf.letter + QString::number(inf.size));
        switch (inf.letter.toLatin1()) {
        case 'B':
            mt->addField(name, FieldKind::Boolean);
            break;
        case 'C':
            mt->addField(name, FieldKind::Currency);
            break;
        case 'D':
            mt->addField(name, FieldKind::Float);
            break;
        case 'I':
            mt->addField(name, FieldKind::Integer);
            break;
        case 'L':
            mt->addField(name, FieldKind::LargeInt);
            break;
        case 'M':
            mt->addField(name, FieldKind::Memo);
            break;
        default:
            mt->addField(name, FieldKind::String, inf.size);
        }
    }
    LogText(QStringLiteral("Fields: ") + entries.join(QLatin1Char(',')));
    if (mt->fieldIndex(QStringLiteral("id")) >= 0)
        mt->setPrimaryKey(QStringLiteral("id"));
    mt->open();
    // For input that is not an array, the table opens with no columns and copyArrayToMT leaves it
    // empty.
    copyArrayToMT(a, *mt);
    return mt;
}

} // namespace zorv
