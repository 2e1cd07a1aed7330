/*
 * Holds one task as plain fields with paired accessors. The persistence layer reaches those fields
 * only through the class description returned by staticClass, so a field added here is stored only
 * once it is also listed there.
 */
#pragma once

#include "store/persistent.h"

namespace zorv {

// A task known to the entity; the id is the server's task number.
class TXTarefa : public TPersistent
{
public:
    static const PersistentClass &staticClass();
    const PersistentClass &persistentClass() const override { return staticClass(); }

    qint64 id() const { return Fid; }
    void setId(qint64 value) { Fid = value; }
    QString tipoTarefa() const { return FtipoTarefa; }
    void setTipoTarefa(const QString &value) { FtipoTarefa = value; }
    QString name() const { return Fname; }
    void setName(const QString &value) { Fname = value; }
    qint64 status() const { return Fstatus; }
    void setStatus(qint64 value) { Fstatus = value; }
    qint64 bensAtServidor() const { return FbensAtServidor; }
    void setBensAtServidor(qint64 value) { FbensAtServidor = value; }

private:
    qint64 Fid = 0;
    QString FtipoTarefa;
    QString Fname;
    qint64 Fstatus = 0;
    qint64 FbensAtServidor = 0;
};

} // namespace zorv
