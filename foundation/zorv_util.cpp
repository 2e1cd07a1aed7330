#include "foundation/zorv_util.h"

#include "foundation/int_text.h"

#include <QSet>
#include <algorithm>

namespace zorv {

namespace {

// Seven-bit ASCII the way the best-fit code page conversion gives it:
// accented letters lose their accent, a no-break space becomes a space and
// anything else outside ASCII becomes "?".
QString toBestFitAscii(const QString &s)
{
    QString out;
    out.reserve(s.size());
    const QString decomposed = s.normalized(QString::NormalizationForm_D);
    for (const QChar c : decomposed) {
        if (c.unicode() < 0x80)
            out += c;
        else if (c.unicode() == 0x00A0)
            out += QLatin1Char(' ');
        else if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_SpacingCombining ||
                 c.category() == QChar::Mark_Enclosing)
            continue;
        else if (c.isLowSurrogate())
            continue; // the pair already gave its "?" at the high half
        else
            out += QLatin1Char('?');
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
