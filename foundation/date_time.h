#pragma once

#include <QDateTime>

namespace zorv {

// A point in local time as a day count since 1899-12-30 with the time of day
// as the fraction; 0 means "not set". Stored files and the server use it.
using TDateTime = double;

TDateTime NowDT();
TDateTime toTDateTime(const QDateTime &dt);
QDateTime fromTDateTime(TDateTime value);
// The value's own calendar date and wall-clock time, and back. No time-zone
// rule is applied: a local time that a clock change skips (01:30 on the day
// summer time starts) is still a valid stored value and must not be lost.
TDateTime toTDateTime(const QDate &date, const QTime &time);
QDate datePartOf(TDateTime value);
QTime timePartOf(TDateTime value);
// Whole days of the value (the time of day dropped).
inline TDateTime DateOf(TDateTime value)
{
    return static_cast<double>(static_cast<long long>(value));
}

} // namespace zorv
