#include "store/persistent.h"

namespace zorv {

const PropertyInfo *PersistentClass::find(const QString &propName) const
{
    for (const PropertyInfo &p : properties)
        if (p.name.compare(propName, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

QStringList PersistentClass::names() const
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(properties.size()));
    for (const PropertyInfo &p : properties)
        list.append(p.name);
    return list;
}

const char *TPersistent::className() const
{
    return persistentClass().latin1Name.constData();
}

} // namespace zorv
