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
// "yyyy/mm/dd hh:nn:ss" (the databases' and the server's form), or with
// another date separator ("yyyy-mm-dd hh:nn:ss"), with or without the time.
// Straight from the day count: the value already is local time, so no
// time-zone rule is looked up (that would refuse the hour skipped in spring
// and dominate the cost of a save).
QString dateTimeText(TDateTime value, char dateSeparator, bool withTime);
inline QString DateText(TDateTime value)
{
    return dateTimeText(value, '/', true);
}
// Whole days of the value (the time of day dropped).
inline TDateTime DateOf(TDateTime value)
{
    return static_cast<double>(static_cast<long long>(value));
}

} // namespace zorv
