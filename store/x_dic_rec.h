/*
 * Declares a dictionary entry with plain getters and setters for most fields. The two name setters
 * are defined out of line because each also rewrites a derived duplicate-check key. Those keys
 * have getters but no setters, so nothing can set them apart from their names. The descriptor
 * returned by staticClass() lists the same fields by column name and type text.
 */
#pragma once

#include "foundation/utils.h"
#include "store/persistent.h"

namespace zorv {

// One entry of a dictionary (value list). Stored only under its dictionary's
// own table, never under the class name. nameUniq and parentNameCheck are
// derived duplicate-check keys and cannot be assigned.
class TXDicRec : public TPersistent
{
public:
    static const PersistentClass &staticClass();
    const PersistentClass &persistentClass() const override { return staticClass(); }

    QString id() const { return Fid; }
    void setId(const QString &value) { Fid = value; }
    qint64 dbid() const { return Fdbid; }
    void setDbid(qint64 value) { Fdbid = value; }
    QString code() const { return Fcode; }
    void setCode(const QString &value) { Fcode = value; }
    QString name() const { return Fname; }
    // Also sets FnameUniq from the new name.
    void setName(const QString &value);
    // Read-only: it changes only through setName.
    QString nameUniq() const { return FnameUniq; }
    QString pathName() const { return FpathName; }
    void setPathName(const QString &value) { FpathName = value; }
    qint64 TipoFicha_id() const { return FTipoFicha_id; }
    void setTipoFicha_id(qint64 value) { FTipoFicha_id = value; }
    qint64 TipoClassificador_id() const { return FTipoClassificador_id; }
    void setTipoClassificador_id(qint64 value) { FTipoClassificador_id = value; }
    qint64 parentDBid() const { return FparentDBid; }
    void setParentDBid(qint64 value) { FparentDBid = value; }
    QString parentName() const { return FparentName; }
    // Also sets FparentNameCheck from the new name.
    void setParentName(const QString &value);
    // Read-only: it changes only through setParentName.
    QString parentNameCheck() const { return FparentNameCheck; }
    Currency taxaAmortizPerc() const { return FtaxaAmortizPerc; }
    void setTaxaAmortizPerc(Currency value) { FtaxaAmortizPerc = value; }

private:
    QString Fid;
    qint64 Fdbid = 0;
    QString Fcode;
    QString Fname;
    // Derived from Fname; it stays empty until setName is called.
    QString FnameUniq;
    QString FpathName;
    qint64 FTipoFicha_id = 0;
    qint64 FTipoClassificador_id = 0;
    qint64 FparentDBid = 0;
    QString FparentName;
    // Derived from FparentName; it stays empty until setParentName is called.
    QString FparentNameCheck;
    Currency FtaxaAmortizPerc = 0;
};

} // namespace zorv
