#include "foundation/zorv_util.h"

#include "foundation/int_text.h"

#include <QSet>
#include <algorithm>

namespace zorv {

namespace {

// Characters that compatibility decomposition leaves alone but that have a
// plain ASCII look-alike; names typed in word processors are full of them.
QString asciiLookAlike(char16_t c)
{
    switch (c) {
    case 0x00A0: // no-break space
    case 0x2007: // figure space
    case 0x202F: // narrow no-break space
        return QStringLiteral(" ");
    case 0x2010: // hyphen
    case 0x2011: // non-breaking hyphen
    case 0x2012: // figure dash
    case 0x2013: // en dash
    case 0x2014: // em dash
    case 0x2015: // horizontal bar
    case 0x2212: // minus sign
        return QStringLiteral("-");
    case 0x2018: // quotation marks, single
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032: // prime
    case 0x00B4: // acute accent
        return QStringLiteral("'");
    case 0x201C: // quotation marks, double and angle
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033: // double prime
    case 0x00AB:
    case 0x00BB:
        return QStringLiteral("\"");
    case 0x2026: // ellipsis
        return QStringLiteral("...");
    default:
        return QString();
    }
}

// Seven-bit ASCII the way a best-fit code page conversion gives it: the
// compatibility form where there is one (accents dropped, º gives o, ² gives 2),
// a look-alike for dashes, quotes and spaces, and "?" only for what has neither.
QString toBestFitAscii(const QString &s)
{
    QString out;
    out.reserve(s.size());
    const QString decomposed = s.normalized(QString::NormalizationForm_KD);
    for (const QChar c : decomposed) {
        if (c.unicode() < 0x80) {
            out += c;
            continue;
        }
        if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_SpacingCombining ||
            c.category() == QChar::Mark_Enclosing)
            continue;
        if (c.isLowSurrogate())
            continue; // the pair already gave its "?" at the high half
        const QString lookAlike = asciiLookAlike(c.unicode());
        out += lookAlike.isEmpty() ? QStringLiteral("?") : lookAlike;
    }
    return out;
}

QString upperAscii(QString s)
{
    for (QChar &c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return s;
}

bool isWordBreak(QChar c)
{
    static const QString breaks = QStringLiteral("\u00a0\u00c2:\r\t\n/\\().,{}[]<>*?|!");
    return breaks.contains(c);
}

// Trims spaces and control characters at both ends.
QString trimControl(const QString &s)
{
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s[first].unicode() <= ' ')
        ++first;
    while (last > first && s[last - 1].unicode() <= ' ')
        --last;
    return s.mid(first, last - first);
}

void halveSpaceRuns(QString &s)
{
    s.replace(QStringLiteral("  "), QStringLiteral(" "));
}

} // namespace

QString zorvUtil::getDupCheckName(const QString &s)
{
    QString key = upperAscii(toBestFitAscii(s));
    for (QChar &c : key)
        if (isWordBreak(c))
            c = QLatin1Char(' ');
    key = trimControl(key);
    halveSpaceRuns(key);
    key.replace(QLatin1Char('-'), QLatin1Char('_'));
    for (int pass = 0; pass < 3; ++pass)
        halveSpaceRuns(key);
    key.replace(QLatin1Char(' '), QLatin1Char('|'));
    return key;
}

void fixEtiquetas(QStringList &sl)
{
    QStringList numbers;
    QSet<QString> seen;
    for (const QString &line : std::as_const(sl)) {
        const qint64 value = parseInt64(line).value_or(0);
        if (value <= 0)
            continue;
        const QString text = QString::number(value);
        if (seen.contains(text))
            continue;
        seen.insert(text);
        numbers << text;
    }
    std::sort(numbers.begin(), numbers.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    sl = numbers;
}

} // namespace zorv
