/*
 * Maps a property's type name to its stored kind and answers the lookups a record class descriptor
 * offers: a property by column name with case ignored, the column names in order, and the class
 * name as Latin-1 text for a record object.
 */
#include "store/persistent.h"

namespace zorv {

PropKind propKindOf(const QString &typeName)
{
    // The names must match exactly, case included: "int64" or "String" give Unknown.
    if (typeName == QLatin1String("string"))
        return PropKind::String;
    if (typeName == QLatin1String("Int64"))
        return PropKind::Int64;
    if (typeName == QLatin1String("Integer"))
        return PropKind::Integer;
    if (typeName == QLatin1String("Boolean"))
        return PropKind::Boolean;
    if (typeName == QLatin1String("Currency"))
        return PropKind::Currency;
    if (typeName == QLatin1String("TDateTime"))
        return PropKind::DateTime;
    return PropKind::Unknown;
}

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
    // Points into the descriptor's latin1Name, so the text lives exactly as long as that
    // descriptor does.
    return persistentClass().latin1Name.constData();
}

} // namespace zorv
