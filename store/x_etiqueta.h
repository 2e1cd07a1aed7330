#pragma once

#include "store/persistent.h"

namespace zorv {

// Which record holds a label; the id is the label number.
class TXEtiqueta : public TPersistent
{
public:
    static const PersistentClass &staticClass();
    const PersistentClass &persistentClass() const override { return staticClass(); }

    qint64 id() const { return Fid; }
    void setId(qint64 value) { Fid = value; }
    QString XRec_id() const { return FXRec_id; }
    void setXRec_id(const QString &value) { FXRec_id = value; }

private:
    qint64 Fid = 0;
    QString FXRec_id;
};

} // namespace zorv
