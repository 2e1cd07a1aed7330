#pragma once

#include <QString>
#include <QStringList>

namespace zorv {

// Error reports and support requests carry machine and user details to the
// maker's servers; these keep the secrets of the running program out of them.

// The secrets this program holds now: the session channel's cookie values,
// the session's credential hash and the password of autologin.ini.
QStringList currentSecrets();

// The text with every known secret replaced by "***", and every value that
// looks like one: the value after a password, cookie, token, credential or
// hash name, whole "Cookie:" header lines, and credential hashes ("!" and 40
// hexadecimal digits).
QString withoutSecrets(const QString &text, const QStringList &known);
QString withoutSecrets(const QString &text);
// Only the known secrets: for what the user typed, where a word such as
// "password" is part of the message.
QString withoutKnownSecrets(const QString &text, const QStringList &known);

} // namespace zorv
