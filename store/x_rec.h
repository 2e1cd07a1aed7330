/*
 * Declares TXRec, a record whose scalar fields are plain getters and setters over private
 * F-prefixed members, plus a public Json document named json. Five accessors are defined out of
 * line because they do more: id generation, checks on tipoRec and tipoEtiq, and the JSONData text
 * conversion. tipoEtiq reads and writes json instead of a field, so json's content and the
 * JSONData column carry it. The descriptor from staticClass() maps these accessors to column names
 * and type texts.
 */
#pragma once

#include "foundation/date_time.h"
#include "foundation/json.h"
#include "store/persistent.h"

namespace zorv {

// An asset record, a record template or a task record. Its form values live
// in the JSON document `json`, which JSONData reads and writes as text; the
// labelling kind is kept inside that document too.
class TXRec : public TPersistent
{
public:
    // Makes a task record dated now, with an empty json object.
    TXRec();
    // Logs the record's id when it is destroyed.
    ~TXRec() override;

    static const PersistentClass &staticClass();
    const PersistentClass &persistentClass() const override { return staticClass(); }

    // The document behind JSONData (always an object once tipoEtiq was set).
    Json json;

    // Setting the empty text assigns a new GUID instead.
    QString id() const;
    // Fid is empty after construction and stays so only until the first setId.
    void setId(const QString &value);
    qint64 numeroInventario() const { return FnumeroInventario; }
    void setNumeroInventario(qint64 value) { FnumeroInventario = value; }
    qint64 numBens() const { return FnumBens; }
    void setNumBens(qint64 value) { FnumBens = value; }
    QString etiquetas() const { return Fetiquetas; }
    void setEtiquetas(const QString &value) { Fetiquetas = value; }
    QString etiquetasAntigas() const { return FetiquetasAntigas; }
    void setEtiquetasAntigas(const QString &value) { FetiquetasAntigas = value; }
    QString etiquetasNumSerie() const { return FetiquetasNumSerie; }
    void setEtiquetasNumSerie(const QString &value) { FetiquetasNumSerie = value; }
    qint64 numBens_manual() const { return FnumBens_manual; }
    void setNumBens_manual(qint64 value) { FnumBens_manual = value; }
    // Only "Template", "Bem" and "TarefaBem" are accepted; any other value throws and leaves the
    // field unchanged.
    QString tipoRec() const;
    void setTipoRec(const QString &value);
    // Both go through json's "tipoEtiq" key. The getter returns empty text when the key is absent,
    // while the setter turns empty input into "single_com".
    QString tipoEtiq() const;
    void setTipoEtiq(const QString &value);
    QString tipo() const { return Ftipo; }
    void setTipo(const QString &value) { Ftipo = value; }
    QString nameLocaliz() const { return FnameLocaliz; }
    void setNameLocaliz(const QString &value) { FnameLocaliz = value; }
    QString name() const { return Fname; }
    void setName(const QString &value) { Fname = value; }
    QString etiq() const { return Fetiq; }
    void setEtiq(const QString &value) { Fetiq = value; }
    TDateTime dt_create() const { return Fdt_create; }
    void setDt_create(TDateTime value) { Fdt_create = value; }
    TDateTime dt_edit() const { return Fdt_edit; }
    void setDt_edit(TDateTime value) { Fdt_edit = value; }
    qint64 dbID() const { return FdbID; }
    void setDbID(qint64 value) { FdbID = value; }
    TDateTime auditDate() const { return FauditDate; }
    void setAuditDate(TDateTime value) { FauditDate = value; }
    qint64 auditUser() const { return FauditUser; }
    void setAuditUser(qint64 value) { FauditUser = value; }
    QString auditObs() const { return FauditObs; }
    void setAuditObs(const QString &value) { FauditObs = value; }
    qint64 auditStatus() const { return FauditStatus; }
    void setAuditStatus(qint64 value) { FauditStatus = value; }
    qint64 auditBem_id() const { return FauditBem_id; }
    void setAuditBem_id(qint64 value) { FauditBem_id = value; }
    QString auditTipoEtiq() const { return FauditTipoEtiq; }
    void setAuditTipoEtiq(const QString &value) { FauditTipoEtiq = value; }
    qint64 newEtiq() const { return FnewEtiq; }
    void setNewEtiq(qint64 value) { FnewEtiq = value; }
    QString newEtiqTxt() const { return FnewEtiqTxt; }
    void setNewEtiqTxt(const QString &value) { FnewEtiqTxt = value; }
    // Text form of json. Setting it replaces the whole document, the labelling kind included.
    QString JSONData() const;
    void setJSONData(const QString &value);
    // JSONData as the UTF-8 the store writes (it is plain ASCII).
    QByteArray JSONDataUtf8() const;
    QString attach() const { return Fattach; }
    void setAttach(const QString &value) { Fattach = value; }
    qint64 attachSize() const { return FattachSize; }
    void setAttachSize(qint64 value) { FattachSize = value; }
    QString syncErrors() const { return FsyncErrors; }
    void setSyncErrors(const QString &value) { FsyncErrors = value; }
    QString syncWarnings() const { return FsyncWarnings; }
    void setSyncWarnings(const QString &value) { FsyncWarnings = value; }

private:
    QString Fid;
    qint64 FnumeroInventario = 0;
    qint64 FnumBens = 0;
    QString Fetiquetas;
    QString FetiquetasAntigas;
    QString FetiquetasNumSerie;
    qint64 FnumBens_manual = 0;
    // Holds "TarefaBem" from construction; setTipoRec keeps it to the three allowed values.
    QString FtipoRec;
    QString Ftipo;
    QString FnameLocaliz;
    QString Fname;
    QString Fetiq;
    // The constructor replaces this 0 with NowDT(); the other TDateTime fields stay 0 until set.
    TDateTime Fdt_create = 0;
    TDateTime Fdt_edit = 0;
    qint64 FdbID = 0;
    TDateTime FauditDate = 0;
    qint64 FauditUser = 0;
    QString FauditObs;
    qint64 FauditStatus = 0;
    qint64 FauditBem_id = 0;
    QString FauditTipoEtiq;
    qint64 FnewEtiq = 0;
    QString FnewEtiqTxt;
    QString Fattach;
    qint64 FattachSize = 0;
    QString FsyncErrors;
    QString FsyncWarnings;
};

} // namespace zorv
