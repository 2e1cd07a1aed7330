#pragma once

#include "foundation/date_time.h"

#include <QString>

namespace zorv {

// Money and rates: a double kept to four decimals wherever it is stored.
using Currency = double;

// Text

// An SQL string literal: cut to maxLength characters when maxLength > 0,
// inner single quotes doubled, the whole in single quotes.
QString SqlQuote(const QString &text, int maxLength = 0);
// Decimal integers from stored text; a leading sign is allowed, empty or
// unreadable text gives 0.
int StrToIntVal(const QString &text);
qint64 StrToInt64Val(const QString &text);

// Numbers

// The amount with "." and exactly four decimals ("12.3400").
QString CurrencyText(double amount);

// Dates

// Local time as "yyyy/mm/dd hh:nn:ss", the form of the databases and the server.
QString DateText(TDateTime value);
// DateText in single quotes, for SQL and the server.
QString QuotedDateText(TDateTime value);
// The inverse of DateText by fixed positions; throws EConvertError for an
// impossible date or time.
TDateTime ParseDateText(const QString &text);

} // namespace zorv
