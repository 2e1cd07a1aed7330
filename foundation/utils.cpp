/*
 * Helpers shared across the program for text, numbers, dates and files. Readers of stored text
 * fall back to 0 or throw EConvertError. In the display formatting, FormatBytes and
 * FormatNumberOrZero build on FormatNumber. A quoted comma list comes with its parser. In the
 * folder listings, the private helpers split a pattern into folder and mask for one shared entry
 * query. No function keeps state between calls.
 */
#include "foundation/utils.h"

#include "foundation/exception.h"
#include "foundation/int_text.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTextStream>
#include <cmath>
#include <limits>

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
    // A field past the end of the text reads as empty, which fails toInt, so short text throws
    // instead of reading 0.
    const int value = text.mid(position, length).toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return value;
}

QString groupDigits(const QString &digits, QChar separator)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A separator precedes each position whose count of remaining digits is a multiple of
        // three: "1234567" gives "1 234 567".
        if (i > 0 && (n - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}

// True when every digit is 0, so a value that rounds to zero at the chosen decimals counts as
// zero.
bool isZeroText(const QString &fixed)
{
    for (const QChar c : fixed)
        if (c.isDigit() && c != QLatin1Char('0'))
            return false;
    return true;
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// The folder part of a pattern, with its final separator ("" when none).
QString patternFolder(const QString &pattern)
{
    qsizetype i = pattern.size() - 1;
    while (i >= 0 && !isSeparator(pattern[i]))
        --i;
    return pattern.left(i + 1);
}

QString patternMask(const QString &pattern)
{
    const QString mask = pattern.mid(patternFolder(pattern).size());
    // "*.*" means every entry, also those without an extension.
    return mask == QLatin1String("*.*") ? QStringLiteral("*") : mask;
}

QFileInfoList entries(const QString &pattern, QDir::Filters filters)
{
    const QString folder = patternFolder(pattern);
    // A pattern without a folder lists the current working folder; hidden and system entries are
    // included, "." and ".." never.
    QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    return dir.entryInfoList(QStringList{patternMask(pattern)},
                             filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void addEntries(const QString &pattern, QStringList &list, bool fullPath, QDir::Filters filters)
{
    // Names are appended and the list is never cleared, so repeated calls accumulate.
    const QString prefix = fullPath ? patternFolder(pattern) : QString();
    for (const QFileInfo &info : entries(pattern, filters))
        list << prefix + info.fileName();
}

} // namespace

QString ReplaceAll(const QString &text, const QString &search, const QString &replacement)
{
    if (search.isEmpty())
        return text;
    return QString(text).replace(search, replacement, Qt::CaseSensitive);
}

QString SqlQuote(const QString &text, int maxLength)
{
    // The cut comes before quotes are doubled, so the result can exceed maxLength: "it's" with 3
    // gives 'it'''.
    QString value = maxLength > 0 ? text.left(maxLength) : text;
    value.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

QString HtmlEscape(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    // Only CR becomes <br>, so CR LF gives <br> followed by the untouched LF.
    out.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    return out;
}

QString TitleCase(const QString &text)
{
    const QLocale locale;
    QString out = locale.toLower(text);
    qsizetype start = 0;
    // Using start <= size lets text ending in a separator end with an empty word; each pass moves
    // start past the separator that ended the word.
    while (start <= out.size()) {
        qsizetype end = start;
        while (end < out.size() && out[end] != QLatin1Char(' ') && out[end] != QLatin1Char('-') &&
               out[end] != QLatin1Char(':'))
            ++end;
        const QString word = out.mid(start, end - start);
        // Only the first character is raised: "JOHN OF X" gives "John of x".
        if (word.size() > 1 && word != QLatin1String("de") && word != QLatin1String("of"))
            out.replace(start, 1, locale.toUpper(word.left(1)));
        start = end + 1;
    }
    return out;
}

int StrToIntVal(const QString &text)
{
    const qint64 value = StrToInt64Val(text);
    // Values outside int give 0 rather than a clipped number.
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()
               ? static_cast<int>(value)
               : 0;
}

qint64 StrToInt64Val(const QString &text)
{
    return parseInt64(text).value_or(0);
}

QString ZeroPad(qint64 value, int width)
{
    // Negation runs in unsigned arithmetic so the smallest qint64 still has a magnitude; width
    // pads the digits only, so -5 with width 3 gives "-005".
    const QString digits = QString::number(value < 0 ? -static_cast<quint64>(value) : static_cast<quint64>(value));
    return (value < 0 ? QStringLiteral("-") : QString()) + digits.rightJustified(width, QLatin1Char('0'));
}

QString CommaText(const QStringList &items)
{
    // One empty item is written as "", which ParseCommaText reads back as one empty item, whereas
    // empty text would read as none.
    if (items.size() == 1 && items.first().isEmpty())
        return QStringLiteral("\"\"");
    QStringList parts;
    for (const QString &item : items) {
        const bool quote = std::any_of(item.begin(), item.end(), [](QChar c) {
            return c.unicode() <= ' ' || c == QLatin1Char('"') || c == QLatin1Char(',');
        });
        parts << (quote ? QLatin1Char('"') + QString(item).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                              QLatin1Char('"')
                        : item);
    }
    return parts.join(QLatin1Char(','));
}

QStringList ParseCommaText(const QString &text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < n && text[p].unicode() >= 1 && text[p].unicode() <= ' ')
            ++p;
    };
    skipBlanks();
    while (p < n) {
        QString item;
        // Inside quotes a doubled quote is one quote and a single one closes the item; text after
        // the closing quote and before a comma becomes a further item, so "ab"cd gives ab and cd.
        if (text[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (text[p] == QLatin1Char('"')) {
                    if (p + 1 < n && text[p + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < n && text[p].unicode() > ' ' && text[p] != QLatin1Char(','))
                ++p;
            item = text.mid(start, p - start);
        }
        items << item;
        skipBlanks();
        if (p < n && text[p] == QLatin1Char(',')) {
            // A comma that is the last character adds a final empty item: "a," gives "a" and "".
            if (p + 1 == n)
                items << QString();
            ++p;
            skipBlanks();
        }
    }
    return items;
}

QStringList TextLines(const QString &text)
{
    QString normal = text;
    // CR LF must turn into LF before lone CRs do, or each CR LF would give two breaks.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Only one final break is dropped: "a\n\n" gives "a" and an empty line, "\n" gives one empty
    // line, and only empty text gives none.
    if (normal.endsWith(QLatin1Char('\n')))
        normal.chop(1);
    return normal.isEmpty() && text.isEmpty() ? QStringList() : normal.split(QLatin1Char('\n'));
}

QString FormatNumber(double value, int decimals, bool european)
{
    // The magnitude is formatted and the sign added back, so grouping sees digits only; -0.004 at
    // 2 decimals gives "0.00", which isZeroText turns into "" with no "-" left.
    const QString fixed = QString::number(std::fabs(value), 'f', decimals);
    if (isZeroText(fixed))
        return QString();
    const qsizetype dot = fixed.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? fixed : fixed.left(dot);
    const QString fraction = dot < 0 ? QString() : fixed.mid(dot + 1);
    QString out = value < 0 ? QStringLiteral("-") : QString();
    out += groupDigits(whole, european ? QLatin1Char('.') : QLatin1Char(' '));
    if (!fraction.isEmpty())
        out += (european ? QLatin1Char(',') : QLatin1Char('.')) + fraction;
    return out;
}

QString FormatNumberOrZero(int decimals, double value)
{
    const QString text = FormatNumber(value, decimals, false);
    if (!text.isEmpty())
        return text;
    return decimals > 0 ? QStringLiteral("0.") + QString(decimals, QLatin1Char('0')) : QStringLiteral("0");
}

double ParseLooseNumber(const QString &text)
{
    QString clean = text;
    // Every comma becomes a dot, so "1,234.5" ends with two dots and throws.
    clean.remove(QLatin1Char('%')).remove(QLatin1Char(' ')).replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(clean, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

double DivPow1024(int count, qint64 value)
{
    double result = static_cast<double>(value);
    for (int i = 0; i < count; ++i)
        result /= 1024.0;
    return result;
}

QString FormatBytes(qint64 size)
{
    if (size < 1024)
        return QString::number(size) + QStringLiteral(" Bytes");
    constexpr qint64 kLimit = 10240000;
    // k is the size in KB as ten-thousandths, and each larger unit divides the previous rounded
    // value by 1024; 10240000 is 1024.0000 of a unit, so 1048576 bytes gives k 10240000 and shows
    // as "1.00 MB".
    const qint64 k = std::llround(static_cast<double>(size) / 1024.0 * 10000.0);
    if (k < kLimit)
        return FormatNumberOrZero(2, k / 10000.0) + QStringLiteral(" KB");
    const qint64 m = std::llround(k / 1024.0);
    if (m < kLimit)
        return FormatNumberOrZero(2, m / 10000.0) + QStringLiteral(" MB");
    const qint64 g = std::llround(m / 1024.0);
    // Above the MB range everything is shown in GB, with thousands grouped by FormatNumber.
    return FormatNumberOrZero(2, g / 10000.0) + QStringLiteral(" GB");
}

QString NumberDisplayFormat(int decimals, const QString &unit)
{
    QString body = QStringLiteral("0");
    if (decimals > 0)
        body += QLatin1Char('.') + QString(decimals, QLatin1Char('0'));
    const QString suffix = unit.isEmpty() ? QString() : QLatin1Char(' ') + unit;
    return QLatin1Char(',') + body + suffix + QStringLiteral(";-,") + body + suffix;
}

QString CurrencyText(double amount)
{
    const qint64 units = tenThousandths(amount);
    // The text is built from the rounded integer so exactly four decimals show; the sign comes
    // from units, so -0.00001 rounds to 0 and gives "0.0000".
    const qint64 magnitude = units < 0 ? -units : units;
    return QStringLiteral("%1%2.%3")
        .arg(units < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 10000)
        .arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
}

QString QuotedDateText(TDateTime value)
{
    return QLatin1Char('\'') + DateText(value) + QLatin1Char('\'');
}

TDateTime ParseDateText(const QString &text)
{
    // Digits are read at offsets 0, 5, 8, 11, 14 and 17; the characters between them are not
    // examined.
    const QDate date(datePart(text, 0, 4), datePart(text, 5, 2), datePart(text, 8, 2));
    const int hour = datePart(text, 11, 2);
    const int minute = datePart(text, 14, 2);
    const int second = datePart(text, 17, 2);
    const QTime time(hour, minute, second);
    // QDate and QTime reject parts out of range, such as month 13 or hour 24, with the same error
    // as unreadable digits.
    if (!date.isValid() || !time.isValid())
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return toTDateTime(date, time);
}

QString LongDateText(TDateTime value)
{
    return QLocale().dayName(datePartOf(value).dayOfWeek(), QLocale::ShortFormat) + QLatin1Char(' ') + DateText(value);
}

bool ReadNameValueFile(const QString &path, NameValues &entries)
{
    entries.clear();
    QFile file(path);
    // The list is cleared before the open, so a missing file leaves it empty.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const int eq = line.indexOf(QLatin1Char('='));
        // Requiring eq > 0 drops lines without "=" or with an empty name; the value keeps
        // everything after the first "=", further "=" included.
        if (eq > 0)
            entries.append({line.left(eq), line.mid(eq + 1)});
    }
    return true;
}

QString NameValue(const NameValues &entries, const QString &name)
{
    for (const auto &entry : entries)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return QString();
}

qint64 FileSizeOf(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return -1;
    return info.isDir() ? 0 : info.size();
}

void ListFiles(const QString &pattern, QStringList &list, bool fullPath)
{
    addEntries(pattern, list, fullPath, QDir::Files | QDir::Dirs);
}

QStringList ListFiles(const QString &pattern, bool fullPath)
{
    QStringList list;
    ListFiles(pattern, list, fullPath);
    return list;
}

void ListFolders(const QString &pattern, QStringList &list, bool fullPath)
{
    addEntries(pattern, list, fullPath, QDir::Dirs);
}

QStringList ListFolders(const QString &pattern, bool fullPath)
{
    QStringList list;
    ListFolders(pattern, list, fullPath);
    return list;
}

void ListFilesRecursive(const QString &pattern, QStringList &list, bool fullPath)
{
    addEntries(pattern, list, fullPath, QDir::Files);
    const QString folder = patternFolder(pattern);
    // Linked folders are not followed: a link back up the tree would never end.
    for (const QFileInfo &sub : entries(folder + QStringLiteral("*"), QDir::Dirs | QDir::NoSymLinks))
        ListFilesRecursive(folder + sub.fileName() + QDir::separator() + QStringLiteral("*.*"), list, fullPath);
}

QStringList ListFilesRecursive(const QString &pattern, bool fullPath)
{
    QStringList list;
    ListFilesRecursive(pattern, list, fullPath);
    return list;
}

QString FixFolderPath(const QString &path)
{
    // The added separator is a backslash only when the path has backslashes and no slashes; empty
    // text gives "/", and "C:\a\\b" gives "C:\a\b\".
    const QChar separator =
        path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('/')) ? QLatin1Char('\\') : QLatin1Char('/');
    QString rest = path.mid(2);
    rest = ReplaceAll(rest, QStringLiteral("\\\\"), QStringLiteral("\\"));
    rest = ReplaceAll(rest, QStringLiteral("//"), QStringLiteral("/"));
    QString out = path.left(2) + rest;
    if (out.isEmpty() || !isSeparator(out.back()))
        out += separator;
    return out;
}

} // namespace zorv
