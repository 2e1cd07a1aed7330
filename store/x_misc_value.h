#pragma once

#include "store/persistent.h"

namespace zorv {

// A key/value row: the tables "IntValues" and "StringValues" and the schema
// version markers.
class TXMiscValue : public TPersistent
{
public:
    static const PersistentClass &staticClass();
    const PersistentClass &persistentClass() const override { return staticClass(); }

    QString id() const { return Fid; }
    void setId(const QString &value) { Fid = value; }
    qint64 intval() const { return Fintval; }
    void setIntval(qint64 value) { Fintval = value; }
    QString stringval() const { return Fstringval; }
    void setStringval(const QString &value) { Fstringval = value; }

private:
    QString Fid;
    qint64 Fintval = 0;
    QString Fstringval;
};

} // namespace zorv
