#pragma once

#include "foundation/date_time.h"
#include "foundation/json.h"
#include "foundation/mem_table.h"

#include <QString>
#include <memory>

namespace zorv {

// Moving server objects (JSON objects keyed by column name) in and out of in-memory tables.

// Empties the table and appends one row per element; anything but an array counts as
// no array. The cursor ends on the first row.
void copyArrayToMT(const Json &a, MemTable &mt);
// Fills every column of the row being edited from the member of the same name.
void copySuperObjectToMTRecord(const Json &rec, MemTable &mt);
// The current row as a JSON object, one member per column.
Json DatasetRecordToSuperobject(MemTable &ds);
// A new open table whose columns are inferred from the values, filled with the array.
std::unique_ptr<MemTable> createMTFromArray(const Json &a);

// "YYYY-MM-DD" by fixed positions; -1 for an impossible date.
TDateTime strToDate(const QString &text);
// "YYYY-MM-DD HH:NN:SS" by fixed positions, or a Unix timestamp; 0 for the empty text,
// below 0 when invalid.
TDateTime strToDateTime(const QString &text);
// Store the converted value when above 0, otherwise clear the field.
void strToDateField(const QString &text, MemField field);
void strToDateTimeField(const QString &text, MemField field);
QString dateToStr(TDateTime value);
QString dateTimeToStr(TDateTime value);

// Lenient readings of a JSON value, as table fields take them.
QString jsonAsText(const Json &v);
qint64 jsonAsLargeInt(const Json &v);
double jsonAsFloat(const Json &v);

} // namespace zorv
