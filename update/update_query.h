#pragma once

#include <QString>
#include <QStringList>

namespace zorv {

namespace platform {
struct OsFacts;
}

// The values of the update query, in the order they travel.
struct TUpdateQueryValues
{
    QString sys;     // the operating system
    QString cname;   // the computer name
    QString own;     // the registered owner
    QString company; // the registered organisation
    QString un;      // the user name
    QString exe;     // the program file's name
    QString id;      // the program id
    QString appver;  // the program's file version
};

// How each value is made fit for the query.
enum class TQueryValueStyle
{
    FieldApp, // blanks become "-"
    Updater   // blanks become "-", then "(", ")" and "," are dropped
};

// One value of the query: blanks (and for the updater also brackets and commas)
// changed as above, then every character but letters, digits and "-._~()," is
// percent-encoded (UTF-8), so that no value can add or cut a key.
QString updateQueryValue(const QString &value, TQueryValueStyle style);

// "ck=" + ck, then "&key=value" for every non-empty value in order.
QString updateQueryText(qint64 ck, const TUpdateQueryValues &values, TQueryValueStyle style);

// The operating-system text of the field application's check:
// "Windows Service Pack 1(Version 6.1, Build 7601, 64 bit edition)".
QString getOSVersion();
QString getOSVersion(const platform::OsFacts &facts);
// The updater's description: "<product> (Version 6.1, Build 7601, 64-bit Edition)", or
// "<product> Service Pack 1 (Version …)" with a service pack.
QString updaterOSDescription();
QString updaterOSDescription(const platform::OsFacts &facts);

// The computer name as the query sends it (at most 15 characters).
QString updateComputerName();

// The value of `name` in an answer of name=value lines; empty when absent.
QString answerValue(const QStringList &lines, const QString &name);
// Lines split at CR LF, CR or LF; a final line break adds no empty line.
QStringList answerLines(const QByteArray &body);

} // namespace zorv
