#include "foundation/utils.h"

#include "foundation/exception.h"

#include <cmath>

namespace zorv {

namespace {

// Rounds to four decimals as a whole number of ten-thousandths.
qint64 tenThousandths(double amount)
{
    return std::llround(amount * 10000.0);
}

int datePart(const QString &text, int position, int length)
{
    bool ok = false;
    const int value = text.mid(position, length).toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return value;
}

} // namespace

QString SqlQuote(const QString &text, int maxLength)
{
    QString value = maxLength > 0 ? text.left(maxLength) : text;
    value.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

int StrToIntVal(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

qint64 StrToInt64Val(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

QString CurrencyText(double amount)
{
    const qint64 units = tenThousandths(amount);
    const qint64 magnitude = units < 0 ? -units : units;
    return QStringLiteral("%1%2.%3")
        .arg(units < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 10000)
        .arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
}

QString DateText(TDateTime value)
{
    return fromTDateTime(value).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QString QuotedDateText(TDateTime value)
{
    return QLatin1Char('\'') + DateText(value) + QLatin1Char('\'');
}

TDateTime ParseDateText(const QString &text)
{
    const QDate date(datePart(text, 0, 4), datePart(text, 5, 2), datePart(text, 8, 2));
    const int hour = datePart(text, 11, 2);
    const int minute = datePart(text, 14, 2);
    const int second = datePart(text, 17, 2);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return toTDateTime(QDateTime(date, time));
}

} // namespace zorv
