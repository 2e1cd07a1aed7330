#pragma once

#include "foundation/date_time.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace zorv {

// Money and rates: a double kept to four decimals wherever it is stored.
using Currency = double;

// Text

// Replaces every occurrence, left to right, without overlapping and without
// rescanning inserted text; case-sensitive.
QString ReplaceAll(const QString &text, const QString &search, const QString &replacement);
// An SQL string literal: cut to maxLength characters when maxLength > 0,
// inner single quotes doubled, the whole in single quotes.
QString SqlQuote(const QString &text, int maxLength = 0);
// "<", ">" and CR made safe for an HTML page body; nothing else changes.
QString HtmlEscape(const QString &text);
// Lower case, then each word (split at spaces, hyphens and colons) capitalised,
// except one-letter words and "de" and "of".
QString TitleCase(const QString &text);
// Decimal integers from stored text; a leading sign is allowed, empty or
// unreadable text gives 0.
int StrToIntVal(const QString &text);
qint64 StrToInt64Val(const QString &text);
// Zero-padded decimal (5, width 2 gives "05"; the sign goes first).
QString ZeroPad(qint64 value, int width);
// The comma form of a list: items joined by ",", an item with a blank, a
// comma or a double quote put in double quotes (inner quotes doubled).
QString CommaText(const QStringList &items);
// The inverse of CommaText; unquoted blanks also separate items.
QStringList ParseCommaText(const QString &text);
// Lines split at CR LF, CR or LF; a final line break adds no empty line.
QStringList TextLines(const QString &text);

// Numbers

// Fixed decimals with grouped thousands: "1 234 567.89", or with european
// "1.234.567,89". A value that shows as zero gives "".
QString FormatNumber(double value, int decimals, bool european);
// As FormatNumber (not european), but zero shows as "0" or "0.00".
QString FormatNumberOrZero(int decimals, double value);
// Drops "%" and blanks, reads "," as ".". Throws EConvertError when unreadable.
double ParseLooseNumber(const QString &text);
// value divided count times by 1024.
double DivPow1024(int count, qint64 value);
// "1023 Bytes", "1.50 KB", "1.00 MB", "4.66 GB".
QString FormatBytes(qint64 size);
// Display pattern of a numeric field: ",0.00 m2;-,0.00 m2".
QString NumberDisplayFormat(int decimals, const QString &unit);
// The amount with "." and exactly four decimals ("12.3400").
QString CurrencyText(double amount);

// Dates

// DateText in single quotes, for SQL and the server.
QString QuotedDateText(TDateTime value);
// The inverse of DateText by fixed positions; throws EConvertError for an
// impossible date or time.
TDateTime ParseDateText(const QString &text);
// DateText with the locale's short day name in front ("Sat 2026/12/12 15:00:00").
QString LongDateText(TDateTime value);

// Files

// The name=value lines of a small settings file beside the program; values
// are kept exactly as written. False when the file cannot be read.
using NameValues = QList<QPair<QString, QString>>;
bool ReadNameValueFile(const QString &path, NameValues &entries);
// The value of the first line whose name matches without regard to case.
QString NameValue(const NameValues &entries, const QString &name);

// Size in bytes (0 for a folder), -1 when there is no such entry.
qint64 FileSizeOf(const QString &fileName);
// Entries of one folder matching a pattern such as "/data/*.jpg" (files and
// folders, or folders only), sorted by name; with fullPath each name gets the
// pattern's folder in front.
void ListFiles(const QString &pattern, QStringList &list, bool fullPath);
QStringList ListFiles(const QString &pattern, bool fullPath);
void ListFolders(const QString &pattern, QStringList &list, bool fullPath);
QStringList ListFolders(const QString &pattern, bool fullPath);
// Files matching the pattern in its folder plus every file of every folder
// below it (hidden ones too); folders themselves are never listed.
void ListFilesRecursive(const QString &pattern, QStringList &list, bool fullPath);
QStringList ListFilesRecursive(const QString &pattern, bool fullPath);
// Doubled separators after the first two characters (a drive "C:" or the
// "\\" of a network path) become single ones, and a final separator is added.
QString FixFolderPath(const QString &path);

} // namespace zorv
