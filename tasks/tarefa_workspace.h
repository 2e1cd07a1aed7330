#pragma once

#include "foundation/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class QLockFile;

namespace zorv {

class MemTable;
class TAppCommon;
class TDataStore;
class TDicMan;
class TExtChannel;
class TTaskJournal;
struct TaskRestore;
class TXRec;
class TXTarefa;

// The work behind the task workspace, without a window: opening a task (its
// folder, database, dictionaries and audit import), the record list and its
// search, new records, templates, damaged labels, the pending counters and
// the termination. Questions, messages and beeps go through the prompts.
class TTarefaWorkspace
{
public:
    explicit TTarefaWorkspace(TAppCommon &app);
    ~TTarefaWorkspace();
    TTarefaWorkspace(const TTarefaWorkspace &) = delete;
    TTarefaWorkspace &operator=(const TTarefaWorkspace &) = delete;

    const char *className() const { return "TTarefaWorkspace"; }

    // Opens the task: header name, folder and database with its schema steps,
    // dictionaries, the audit import, the damaged labels and the records. A
    // failure leaves nothing open, so the id can be set again. A task open in
    // another copy of the program, or whose database is missing or damaged,
    // is refused with ETaskUnavailable.
    qint64 Tarefa_id() const { return FTarefa_id; }
    void setTarefa_id(qint64 id);

    // Told the header text "<name> (id:<id>)" while the task opens.
    std::function<void(const QString &)> onTarefaName;
    // Where server calls go; nullptr is the global channel.
    TExtChannel *channel = nullptr;

    std::unique_ptr<TXTarefa> TarefaRec;
    QString folder;
    std::unique_ptr<TDataStore> tdb;
    // What the saves of the task write besides the database, to rebuild it
    // from its last copy should it be damaged.
    std::unique_ptr<TTaskJournal> journal;
    std::unique_ptr<TDicMan> dics;
    // The listed records: id, numeroInventario, numBens, tipo, name,
    // nameLocaliz, etiq, newEtiqTxt, dt_create, auditObs, auditStatus.
    std::unique_ptr<MemTable> mt;
    bool canCreate = true;
    bool isAudit() const;

    // Imports t<id>.auditbens once; the number of records imported.
    int importAuditBens();

    // Lists the records matching an SQL condition (values as "?" with params),
    // newest first; update mode refreshes matching rows and keeps the others.
    void loadRecs(const QString &cond, bool update, const std::vector<QVariant> &params = {});
    void loadSingle(const QString &id);
    // Empty text lists everything; any other text is matched as described in the search box.
    void doSearchBens(const QString &text);

    // A new record of the label kind, numbered from the task's counter (the
    // number is used up at once). selectedTemplate: empty, "**COPY**" (copy
    // is then given the new record to fill) or a template id.
    std::unique_ptr<TXRec> newRecord(const QString &tipoEtiq, const QString &selectedTemplate,
                                     const std::function<void(TXRec &)> &copy = {});
    QString defaultLocation;
    QString defaultOwner;

    struct TemplateItem
    {
        QString caption;
        QString value;
    };
    QList<TemplateItem> loadTemplates() const;
    // Asks, deletes and tells; false when not deleted. Raises for the two fixed items.
    bool deleteTemplate(const QString &value);

    // The damaged labels, each right-aligned in six characters, sorted as text.
    QStringList loadEtiquetasAnul() const;
    // False (after a beep) when the text is no label number above 0.
    bool addEtiquetaAnul(const QString &typed);
    void removeEtiquetaAnul(const QString &line);

    // Work not yet on the server: pending commands and unsent damaged-label changes.
    int countPendingSync() const;
    int countRecordsWithErrors() const;

    // Asked before the window closes: the editor first, then, with commands
    // pending, a warning (offline) or the offer to synchronise (online).
    bool CloseQuery(const std::function<bool()> &editorCloseQuery, const std::function<void()> &synchronise);
    // After opening, online with commands pending: the offer to synchronise now.
    void askPendingAfterOpen(const std::function<void()> &synchronise);

    // The refusals before the status question, in their order; `closeQuery`
    // runs between the offline check and the counters.
    bool checkTerminate(const std::function<bool()> &closeQuery);
    // Sets status 300 on the server and here, then tells the user.
    void terminate(const QString &comment);

    // Copies the task database (checked before it replaces an older copy) on
    // another thread; the window keeps painting and, when the copy takes a
    // while, shows its progress. After a synchronisation only this copy is
    // kept. A failure is logged and leaves the older copies. `meanwhile`, when
    // given, runs on the calling thread while the copy is made.
    void copyTaskDatabase(bool afterSync, const std::function<void()> &meanwhile = {});
    // The copy made when the task closes, when anything was saved since the
    // last copy. The window asks for it while it is still whole.
    void copyIfSaved();
    // Rebuilds the refused database of a task from its copy and journal (see
    // restoreTaskDatabase), with the task counter past every restored record.
    static TaskRestore restoreTask(TAppCommon &app, qint64 id);
    // The refusal of a task whose database has a copy, with the offer to
    // restore it; on "Repor a cópia de segurança" restores it and says how
    // many records it holds. True when restored.
    static bool offerRestore(TAppCommon &app, qint64 id, const QString &refusal, const QDateTime &copyMade);

    static const QString kCopy;

private:
    void open(qint64 id);
    // Takes the task folder's lock; raises ETaskUnavailable when another copy holds it.
    void lockTask(const QString &caption);
    // Tells the entity database once the task's database holds work, so that
    // it is never made again empty; a failure is only logged.
    void noteWork();
    void close();
    TDataStore &entDB() const;

    TAppCommon &m_app;
    qint64 FTarefa_id = 0;
    bool m_opened = false;
    // Held while the task is open: one copy of the program at a time.
    std::unique_ptr<QLockFile> m_lock;
};

// One asset of a downloaded audit file onto a record: form data, number, label
// kind, labels, names and server ids. A member of the wrong kind raises.
void fillAuditRecord(TXRec &rec, const Json &item);
// The same, taking the asset's form data over instead of copying it.
void fillAuditRecord(TXRec &rec, Json &&item);
// The column texts of new records made from assets of a downloaded audit
// file: what TDataStore::columnValues gives for a fresh record (made when this
// object was) once fillAuditRecord filled it, without a record per asset.
class AuditRecordColumns
{
public:
    AuditRecordColumns();
    ~AuditRecordColumns();
    AuditRecordColumns(const AuditRecordColumns &) = delete;
    AuditRecordColumns &operator=(const AuditRecordColumns &) = delete;

    // The texts of the record with that id, valid until the next call; raises
    // as fillAuditRecord does. The asset is left holding the form data of the
    // one before, for the caller to free.
    const std::vector<QByteArray> &make(const QString &id, Json &&item);

private:
    std::vector<QByteArray> m_columns;
    std::unique_ptr<TXRec> m_scratch;
    size_t m_id, m_numero, m_etiquetas, m_tipoEtiq, m_tipo, m_nameLocaliz, m_name, m_etiq, m_dbID, m_auditBemId,
        m_jsonData;
};
// The record id of the asset at `position` (from 1); raises when it has none.
QString auditItemId(const Json &item, int position);
// Raises, naming the first asset that the import could not take, unless every
// element of the list reads as an asset; otherwise the number of elements that
// name a record already named earlier in the list (the later one is taken).
int checkAuditBens(const Json &items);

} // namespace zorv
