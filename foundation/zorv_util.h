#pragma once

#include <QString>
#include <QStringList>

namespace zorv {

class zorvUtil
{
public:
    // The key that decides whether two names are the same entry: upper-case
    // ASCII (accents dropped, compatibility forms such as o for º, look-alikes
    // for dashes and quotes), punctuation as word breaks, "|" between words
    // and "_" for hyphens ("Mesa - Sala 2" gives "MESA|_|SALA|2").
    static QString getDupCheckName(const QString &s);
};

// Label numbers normalised in place: only decimal integers above 0 are kept,
// in plain form, without duplicates, sorted as text ("10" before "9").
void fixEtiquetas(QStringList &sl);

} // namespace zorv
