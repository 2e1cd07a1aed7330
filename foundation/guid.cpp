/*
 * Makes record ids from a random Qt UUID, with the braces dropped and the letters upper-cased.
 */
#include "foundation/guid.h"

#include <QUuid>

namespace zorv {

QString genUniqueID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace zorv
