/*
 * Masks passwords, cookies and credentials in text, such as error reports, before it leaves the
 * program. currentSecrets gathers the values in use now; withoutSecrets replaces those values
 * literally, then applies three patterns for secrets that are not in the list.
 */
#include "support/secrets.h"

#include "core/app_common.h"
#include "core/login.h"
#include "remote/ext_channel.h"
#include "store/x_session_info.h"

#include <QRegularExpression>
#include <algorithm>

namespace zorv {

namespace {

const QString kHidden = QStringLiteral("***");

// name = value, name: value, "name": "value", name=value in a query or form.
const QRegularExpression &namedValue()
{
    // Group 1 keeps the name and the separator and group 2 is the value, so "password=abc" becomes
    // "password=***" and "token": "x1" becomes "token": "***".
    static const QRegularExpression re(
        QStringLiteral(R"((\b(?:password|passwd|pwd|pw|senha|pass|token|sessid|zorvsessid|session[_-]?id|cred|)"
                       R"(credential|credhash|hash|secret|auth|authorization)\b["']?\s*[:=]\s*["']?)([^\s"',;&<>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &cookieHeader()
{
    // Hides the rest of the line after the header name: "Set-Cookie: a=b; path=/" becomes
    // "Set-Cookie: ***".
    static const QRegularExpression re(QStringLiteral(R"(((?:set-)?cookie\s*:)[^\r\n]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &credentialHash()
{
    static const QRegularExpression re(QStringLiteral("![0-9a-fA-F]{40}"));
    return re;
}

// The value of a Netscape cookie-file line: the seventh tab-separated field.
QString cookieValue(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char('\t'));
    // Lines with fewer than seven fields give an empty value, which currentSecrets drops.
    return fields.size() >= 7 ? fields.at(6) : QString();
}

} // namespace

QStringList currentSecrets()
{
    QStringList secrets;
    // Values read before a failure are kept.
    try {
        if (const TExtChannel *channel = TExtChannel::getGlobalInstance())
            for (const QString &line : channel->cookies())
                secrets << cookieValue(line);
        if (const TAppCommon *app = TAppCommon::instance(); app && app->sInfo)
            secrets << app->sInfo->cred();
        secrets << TCommonLogin::readAutoLogin().pw;
    } catch (...) {
        // The patterns still hide what looks like a secret.
    }
    secrets.removeAll(QString());
    return secrets;
}

QString withoutKnownSecrets(const QString &text, const QStringList &known)
{
    QString out = text;
    // Longest first, so a secret that contains another is hidden whole.
    QStringList values = known;
    values.removeAll(QString());
    // With known values "abc" and "abcdef", replacing "abc" first would leave "***def" where the
    // longer secret stood.
    std::sort(values.begin(), values.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &value : values)
        out.replace(value, kHidden);
    return out;
}

QString withoutSecrets(const QString &text, const QStringList &known)
{
    QString out = withoutKnownSecrets(text, known);
    // Order: known values first, then whole cookie lines, then named values, then "!" followed by
    // 40 hex digits, which becomes "!***".
    out.replace(cookieHeader(), QStringLiteral("\\1 ") + kHidden);
    out.replace(namedValue(), QStringLiteral("\\1") + kHidden);
    out.replace(credentialHash(), QStringLiteral("!") + kHidden);
    return out;
}

QString withoutSecrets(const QString &text)
{
    // Gathers the current secrets again on each call.
    return withoutSecrets(text, currentSecrets());
}

} // namespace zorv
