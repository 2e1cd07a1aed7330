/*
 * Builds the text of the update query and takes apart the server's name=value answer.
 * updateQueryText puts ck first, then appends the keys in a fixed order, passing each value
 * through updateQueryValue. The OS helpers format platform::OsFacts in the two layouts that the
 * field application and the updater send.
 */
#include "update/update_query.h"

#include "platform/paths.h"
#include "platform/system_info.h"

#include <QRegularExpression>
#include <QUrl>

namespace zorv {

namespace {

constexpr int kMaxComputerName = 15;

} // namespace

QString updateQueryValue(const QString &value, TQueryValueStyle style)
{
    QString v = value;
    // Blanks become "-" before encoding, so they never travel as "%20". Only Updater then drops
    // brackets and commas. Since "()," are excluded from encoding, FieldApp keeps them literal,
    // while '&', '=' and '%' are encoded, so "A&B" becomes "A%26B".
    v.replace(QLatin1Char(' '), QLatin1Char('-'));
    if (style == TQueryValueStyle::Updater)
        v.remove(QRegularExpression(QStringLiteral("[(),]")));
    // Letters, digits and "-._~" are left as they are by default.
    return QString::fromLatin1(QUrl::toPercentEncoding(v, QByteArrayLiteral("(),")));
}

QString updateQueryText(qint64 ck, const TUpdateQueryValues &values, TQueryValueStyle style)
{
    // The array fixes the order the keys travel in; pointers avoid copying the values.
    const std::pair<const char *, const QString *> keys[] = {
        {"sys", &values.sys}, {"cname", &values.cname}, {"own", &values.own}, {"company", &values.company},
        {"un", &values.un},   {"exe", &values.exe},     {"id", &values.id},   {"appver", &values.appver},
    };
    QString text = QStringLiteral("ck=") + QString::number(ck);
    for (const auto &[key, value] : keys) {
        const QString encoded = updateQueryValue(*value, style);
        // An empty value drops its key entirely rather than sending "key=".
        if (!encoded.isEmpty())
            text += QLatin1Char('&') + QLatin1String(key) + QLatin1Char('=') + encoded;
    }
    return text;
}

QString getOSVersion(const platform::OsFacts &facts)
{
    // No blank goes before "(", so an empty service pack gives "Windows (Version …".
    QString text = QStringLiteral("Windows ") + facts.servicePack +
                   QStringLiteral("(Version %1.%2, Build %3").arg(facts.major).arg(facts.minor).arg(facts.build);
    if (facts.is64Bit)
        text += QStringLiteral(", 64 bit edition");
    return text + QLatin1Char(')');
}

QString getOSVersion()
{
    return getOSVersion(platform::osFacts());
}

QString updaterOSDescription(const platform::OsFacts &facts)
{
    const QString edition = facts.is64Bit ? QStringLiteral("64-bit Edition") : QStringLiteral("32-bit Edition");
    QString text = facts.productName;
    // The number servicePackMajor is printed, not the servicePack text, which only decides whether
    // the part appears.
    if (!facts.servicePack.isEmpty())
        text += QStringLiteral(" Service Pack %1").arg(facts.servicePackMajor);
    return text + QStringLiteral(" (Version %1.%2, Build %3, %4)")
                      .arg(facts.major)
                      .arg(facts.minor)
                      .arg(facts.build)
                      .arg(edition);
}

QString updaterOSDescription()
{
    return updaterOSDescription(platform::osFacts());
}

QString updateComputerName()
{
    return platform::computerName().left(kMaxComputerName);
}

QString answerValue(const QStringList &lines, const QString &name)
{
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The first matching line wins. Names are trimmed but matched case-sensitively, and lines
        // that have no '=' or start with '=' are skipped.
        if (eq > 0 && line.left(eq).trimmed() == name)
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

QStringList answerLines(const QByteArray &body)
{
    // Bytes that are not valid UTF-8 become replacement characters.
    QString text = QString::fromUtf8(body);
    // CR LF is replaced first, so it makes one break rather than two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace zorv
