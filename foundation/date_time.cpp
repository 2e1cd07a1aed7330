/*
 * Converts between QDateTime and the TDateTime day count, and prints a day count as date text
 * without any time-zone lookup. Every reading of a day count goes through splitValue, which splits
 * the double into whole days and milliseconds of the day, so datePartOf, timePartOf, dateTimeText
 * and fromTDateTime all round the same way.
 */
#include "foundation/date_time.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace zorv {

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
} // namespace

TDateTime NowDT()
{
    return toTDateTime(QDateTime::currentDateTime());
}

TDateTime toTDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0;
    return toTDateTime(dt.date(), dt.time());
}

TDateTime toTDateTime(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        return 0;
    // Example: 1899-12-29 06:00 is day -1 with fraction 0.25, giving -1.25, while 1900-01-01 06:00
    // gives 2.25.
    const double days = static_cast<double>(kEpoch.daysTo(date));
    const double frac = time.msecsSinceStartOfDay() / kMsPerDay;
    // Before the epoch the fraction counts away from zero, as the stored form expects.
    return days >= 0 ? days + frac : days - frac;
}

namespace {
// Whole days since the epoch and milliseconds into that day.
std::pair<qint64, int> splitValue(TDateTime value)
{
    // trunc and fabs undo toTDateTime: -1.25 splits into day -1 and 21600000 ms.
    const double whole = std::trunc(value);
    const double frac = std::fabs(value - whole);
    qint64 ms = std::llround(frac * kMsPerDay);
    qint64 day = static_cast<qint64>(whole);
    // Rounding can reach a whole day: 1.9999999999 gives 86400000 ms, which is carried into day 2
    // at 0 ms because a QTime cannot hold 24:00.
    if (ms >= static_cast<qint64>(kMsPerDay)) {
        ms -= static_cast<qint64>(kMsPerDay);
        day += value >= 0 ? 1 : -1;
    }
    return {day, static_cast<int>(ms)};
}
} // namespace

QDate datePartOf(TDateTime value)
{
    return kEpoch.addDays(splitValue(value).first);
}

QTime timePartOf(TDateTime value)
{
    return QTime::fromMSecsSinceStartOfDay(splitValue(value).second);
}

QString dateTimeText(TDateTime value, char dateSeparator, bool withTime)
{
    const auto [day, ms] = splitValue(value);
    int year = 0, month = 0, dayOfMonth = 0;
    kEpoch.addDays(day).getDate(&year, &month, &dayOfMonth);
    // Milliseconds are dropped, not rounded.
    const int seconds = ms / 1000;
    // Negative years and years beyond four digits go through snprintf.
    if (year < 0 || year > 9999) {
        char text[48];
        if (withTime)
            std::snprintf(text, sizeof text, "%04d%c%02d%c%02d %02d:%02d:%02d", year, dateSeparator, month,
                          dateSeparator, dayOfMonth, seconds / 3600, seconds / 60 % 60, seconds % 60);
        else
            std::snprintf(text, sizeof text, "%04d%c%02d%c%02d", year, dateSeparator, month, dateSeparator, dayOfMonth);
        return QString::fromLatin1(text);
    }
    // The usual years, digit by digit: this runs for every stored date.
    char text[19];
    // text has no terminator, so each fromLatin1 call passes its length. two writes n in 0..99 as
    // two digits, so year 2024 is written as 20 then 24.
    auto two = [&text](int at, int n) {
        text[at] = static_cast<char>('0' + n / 10);
        text[at + 1] = static_cast<char>('0' + n % 10);
    };
    two(0, year / 100);
    two(2, year % 100);
    text[4] = dateSeparator;
    two(5, month);
    text[7] = dateSeparator;
    two(8, dayOfMonth);
    if (!withTime)
        return QString::fromLatin1(text, 10);
    text[10] = ' ';
    two(11, seconds / 3600);
    text[13] = ':';
    two(14, seconds / 60 % 60);
    text[16] = ':';
    two(17, seconds % 60);
    return QString::fromLatin1(text, 19);
}

QDateTime fromTDateTime(TDateTime value)
{
    return QDateTime(datePartOf(value), timePartOf(value));
}

} // namespace zorv
