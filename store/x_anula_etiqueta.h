#pragma once

#include "store/persistent.h"

namespace zorv {

// A label damaged or cancelled in the task; the id is the label number.
class TXAnulaEtiqueta : public TPersistent
{
public:
    static const PersistentClass &staticClass();
    const PersistentClass &persistentClass() const override { return staticClass(); }

    qint64 id() const { return Fid; }
    void setId(qint64 value) { Fid = value; }
    int etiquetaStatus() const { return FetiquetaStatus; }
    void setEtiquetaStatus(int value) { FetiquetaStatus = value; }
    // 0 until sent to the server, then 1.
    int is_Sync() const { return Fis_Sync; }
    void setIs_Sync(int value) { Fis_Sync = value; }

private:
    qint64 Fid = 0;
    int FetiquetaStatus = 0;
    int Fis_Sync = 0;
};

} // namespace zorv
