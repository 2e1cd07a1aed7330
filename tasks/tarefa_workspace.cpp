/*
 * Manages one open task for the workspace: it locks the task folder, opens the task database with
 * its journal and dictionaries, and keeps an in-memory table of the task's records for the list.
 * For audit tasks, opening first imports the downloaded asset list: a reader thread parses the
 * file into bounded batches, and the calling side stores them in one transaction. A backup copy of
 * the task database is made on a worker thread while the window keeps processing events, and a
 * refused database can later be restored from that copy. The remaining methods serve the task
 * window: record search, new records from templates, damaged labels, pending-sync checks and task
 * termination, each reading or writing the task database (tdb) or the entity database.
 */
#include "tasks/tarefa_workspace.h"

#include "core/app_common.h"
#include "core/session_flow.h"
#include "dictionaries/dic_man.h"
#include "foundation/date_time.h"
#include "foundation/exception.h"
#include "foundation/json.h"
#include "foundation/json_stream.h"
#include "foundation/log.h"
#include "foundation/mem_table.h"
#include "remote/ext_tarefa.h"
#include "store/data_store.h"
#include "store/database_files.h"
#include "store/task_copies.h"
#include "store/x_anula_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_session_info.h"
#include "store/x_tarefa.h"
#include "tasks/task_select.h"
#include "ui/prompts.h"
#include "ui/wait_panels.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <istream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zorv {

// Marker used as a template value meaning "copy the current record"; newRecord and deleteTemplate
// test for it, and loadTemplates offers it as a fixed entry.
const QString TTarefaWorkspace::kCopy = QStringLiteral("**COPY**");

namespace {

const QString kCaption = QStringLiteral("ZORV Field App");
const QString kCounter = QStringLiteral("numeroInventario");
const QString kTemplate = QStringLiteral("Template");
const QString kPendingText = QStringLiteral("Tem informação por sincronizar com o servidor.\r");

// Quotes a column or table name the way TDataStore expects, so the same helper builds both
// identifiers in the SQL below.
QString col(const char *name)
{
    return TDataStore::quoteName(QLatin1String(name));
}

// Collects the first column of every row the query returns; duplicate values collapse into a
// single entry.
QSet<QString> stringSet(TDataStore &ds, const QString &sql, const std::vector<QVariant> &params = {})
{
    QSet<QString> set;
    std::unique_ptr<SqliteStatement> st = ds.db.prepare(sql);
    st->bindAll(params);
    while (st->step())
        set.insert(st->text(0));
    return set;
}

// Wraps any SELECT as a subquery of count(*), so the caller can pass the same row query it would
// otherwise run, with the same parameters.
int countRows(TDataStore &ds, const QString &sql, const std::vector<QVariant> &params)
{
    return static_cast<int>(
        ds.db.GetTableValue(QStringLiteral("SELECT count(*) FROM (") + sql + QLatin1Char(')'), params));
}

} // namespace

// The fields are added in this order on purpose: loadRecs addresses them by position through its
// Column enum, which must follow the same order.
TTarefaWorkspace::TTarefaWorkspace(TAppCommon &app) : m_app(app)
{
    mt = std::make_unique<MemTable>();
    mt->addField(QStringLiteral("id"), FieldKind::String, 45);
    mt->addField(QStringLiteral("numeroInventario"), FieldKind::LargeInt);
    mt->addField(QStringLiteral("numBens"), FieldKind::LargeInt);
    mt->addField(QStringLiteral("tipo"), FieldKind::String, 100);
    mt->addField(QStringLiteral("name"), FieldKind::String, 100);
    mt->addField(QStringLiteral("nameLocaliz"), FieldKind::String, 100);
    mt->addField(QStringLiteral("etiq"), FieldKind::String, 100);
    mt->addField(QStringLiteral("newEtiqTxt"), FieldKind::String, 100);
    mt->addField(QStringLiteral("dt_create"), FieldKind::String, 30);
    mt->addField(QStringLiteral("auditObs"), FieldKind::String, 200);
    mt->addField(QStringLiteral("auditStatus"), FieldKind::Boolean);
    mt->open();
}

// close() runs here as well, so a workspace that is destroyed without being closed still records
// its work, makes a pending copy and releases the folder lock.
TTarefaWorkspace::~TTarefaWorkspace()
{
    close();
}

// Called from close() and after an import, so it must not throw: failures are only logged. It does
// nothing until a task database, an entity database and a positive task id all exist.
void TTarefaWorkspace::noteWork()
{
    if (!tdb || !m_app.EntDB || FTarefa_id <= 0)
        return;
    try {
        noteTaskDatabaseWork(*m_app.EntDB, FTarefa_id, *tdb);
    } catch (const std::exception &e) {
        LogError(QStringLiteral("TTarefaWorkspace.noteWork"), e);
    }
}

// The order matters: noteWork and copyIfSaved both need tdb and journal alive and m_opened still
// true. The journal is detached from the database before it is destroyed, the lock is released
// only after the database goes, and the record table is emptied last.
void TTarefaWorkspace::close()
{
    dics.reset();
    noteWork();
    copyIfSaved();
    m_opened = false;
    if (tdb)
        attachTaskJournal(*tdb, nullptr);
    journal.reset();
    tdb.reset();
    TarefaRec.reset();
    m_lock.reset();
    if (mt->active())
        mt->emptyTable();
}

// Each use of the entity database goes through here, so a call made before the session opened
// throws instead of dereferencing null.
TDataStore &TTarefaWorkspace::entDB() const
{
    if (!m_app.EntDB)
        throw Exception(QStringLiteral("No entity database: the session has not started"));
    return *m_app.EntDB;
}

bool TTarefaWorkspace::isAudit() const
{
    return TarefaRec && TarefaRec->tipoTarefa() == QLatin1String("audit");
}

// A workspace takes one task only. If opening fails, close() undoes whatever open() managed and
// the id goes back to 0, so the same object can be given an id again.
void TTarefaWorkspace::setTarefa_id(qint64 id)
{
    if (FTarefa_id != 0)
        throw Exception(QStringLiteral("TTarefaForm.Tarefa_id already defined!"));
    FTarefa_id = id;
    try {
        open(id);
    } catch (...) {
        close();
        FTarefa_id = 0;
        throw;
    }
}

// The steps run in this order: read the task record, report the caption, lock the folder, open the
// database, attach the journal, build the dictionaries, import audit assets, then load the list.
void TTarefaWorkspace::open(qint64 id)
{
    LogObj(this, QStringLiteral("Opening task ") + QString::number(id));
    TarefaRec = entDB().getObject<TXTarefa>(id);
    if (!TarefaRec)
        throw Exception(QStringLiteral("Task ") + QString::number(id) + QStringLiteral(" is not on this PC"));
    const QString caption = TarefaRec->name() + QStringLiteral(" (id:") + QString::number(id) + QLatin1Char(')');
    if (onTarefaName)
        onTarefaName(caption);

    // The folder lock is taken before the database opens, so a second copy of the program is
    // turned away before it touches the file.
    folder = taskFolder(m_app.entfolder, id);
    lockTask(caption);
    try {
        tdb = openTaskDatabase(m_app.entfolder, id, entDB(),
                               [](const QString &message) { prompts().error(kCaption, message); });
    } catch (const ETaskDatabaseRefused &e) {
        // The refusal is passed on as ETaskUnavailable. When a backup exists, it carries the time
        // of the first listed copy, which offerRestore later shows to the user.
        ETaskUnavailable refusal(e.message());
        const QList<TaskCopy> copies = taskCopies(taskDatabasePath(m_app.entfolder, id));
        if (!copies.isEmpty())
            refusal.copyMade = copies.first().made;
        throw refusal;
    }
    journal = std::make_unique<TTaskJournal>(tdb->fileName());
    attachTaskJournal(*tdb, journal.get());

    DicWaitHooks hooks{[](const QString &caption) { return HVWaitStart(caption, 0, false); },
                       [](int handle, const QString &message) { HVWaitProgress(handle, message, 0); },
                       [] { HVWaitStopAll(); }};
    // Checked only here, after the database is open; the throw reaches setTarefa_id, whose close()
    // releases the database and the lock again.
    if (!m_app.sInfo)
        throw Exception(QStringLiteral("No session: the task cannot be opened"));
    dics = std::make_unique<TDicMan>(*tdb, m_app.sInfo->si, m_app.Offline(), hooks);

    // The import comes before canCreate is set and before the list loads, so the list shows the
    // imported assets; tasks that are not audits import nothing.
    const int imported = isAudit() ? importAuditBens() : 0;
    canCreate = !isAudit();
    // Saves are journalled from the first one on: the journal needs a copy to
    // start from. The list loads while the copy is made.
    auto load = [&] { loadRecs(QString(), false); };
    // A fresh copy is made when the import changed the database or when no copy exists yet;
    // otherwise the list loads straight away with no copy.
    if (imported > 0 || taskCopies(tdb->fileName()).isEmpty())
        copyTaskDatabase(false, load);
    else
        load();
    m_opened = true;
}

// Runs makeTaskCopy on a worker thread while the calling thread first runs meanwhile and then
// keeps Qt events flowing. Without a database or a journal it only runs meanwhile. A failed copy
// is logged and not rethrown, so a caller such as close() carries on.
void TTarefaWorkspace::copyTaskDatabase(bool afterSync, const std::function<void()> &meanwhile)
{
    if (!tdb || !journal) {
        if (meanwhile)
            meanwhile();
        return;
    }
    const QString path = tdb->fileName();
    // The journal position is read before the copy starts, and the copy is tagged with it;
    // copyIfSaved compares later saves against this number.
    const qint64 seq = journal->lastSeq();
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            // Progress arrives on the worker thread, so it goes through atomics; the window side
            // reads them without taking the lock.
            makeTaskCopy(path, seq, [&](int d, int t) {
                done = d;
                total = t;
            });
        } catch (...) {
            failure = std::current_exception();
        }
        // finished is set under the lock the waiting loop uses, so its wait_for predicate cannot
        // miss the notification.
        const std::lock_guard<std::mutex> guard(lock);
        finished = true;
        ended.notify_one();
    });
    // The copy uses this frame: it has ended before the frame goes, whatever happens here.
    struct Join
    {
        std::thread &t;
        ~Join() { t.join(); }
    } join{worker};
    // meanwhile runs on this thread while the copy is still in progress; in open() this is where
    // the record list loads.
    if (meanwhile)
        meanwhile();
    QElapsedTimer clock;
    clock.start();
    std::optional<WaitPanelGuard> panel;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            // The wait lasts at most 10 ms, so events are processed about every 30 ms even when
            // the worker makes no progress.
            if (ended.wait_for(guard, std::chrono::milliseconds(10), [&] { return finished; }))
                break;
        }
        // The panel appears only after half a second, so a short copy never flashes a panel. It is
        // skipped entirely when no Qt application object exists.
        if (!panel && clock.elapsed() > 500 && QCoreApplication::instance())
            panel.emplace(QStringLiteral("A fazer a cópia de segurança da tarefa..."), 100);
        // Percent is computed as 100 * done / total in 64 bits; for example, 30 of 120 pages gives
        // 25.
        if (panel && total > 0)
            HVWaitProgress(panel->handle(), QStringLiteral("%1 de %2 páginas").arg(done.load()).arg(total.load()),
                           static_cast<int>(100LL * done / total));
        // User input is excluded, so clicks made during the copy cannot start other work on the
        // task while it is being copied.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    try {
        if (failure)
            std::rethrow_exception(failure);
        // Pruning is reached only after a successful copy, because the rethrow above jumps
        // straight to the log.
        pruneTaskCopies(path, journal.get(), afterSync);
    } catch (const std::exception &e) {
        LogError(QStringLiteral("TTarefaWorkspace.copyTaskDatabase"), e);
    }
}

// A copy is made only when saves happened after the first listed copy, meaning the journal's last
// sequence is beyond the one that copy was tagged with, or when no copy exists at all.
void TTarefaWorkspace::copyIfSaved()
{
    if (!m_opened || !tdb || !journal)
        return;
    const QList<TaskCopy> copies = taskCopies(tdb->fileName());
    if (copies.isEmpty() || journal->lastSeq() > copies.first().journalSeq)
        copyTaskDatabase(false);
}

// Used while no workspace holds the task, so it takes the same folder lock as lockTask and fails
// the same way when another copy of the program holds it; QLockFile releases the lock on return.
TaskRestore TTarefaWorkspace::restoreTask(TAppCommon &app, qint64 id)
{
    const QString folder = taskFolder(app.entfolder, id);
    QLockFile lock(folder + QStringLiteral("tarefa.lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        throw ETaskUnavailable(QStringLiteral("A tarefa está aberta noutra cópia deste programa neste PC."));
    const QString path = taskDatabasePath(app.entfolder, id);
    const TaskRestore restored = restoreTaskDatabase(path);
    TDataStore ds(path);
    // The largest inventory number among the restored records; for example, with a stored counter
    // of 120 and a largest record number of 135, the counter becomes 135, so the next newRecord
    // gives 136 instead of reusing a number.
    const qint64 top = ds.queryInt64(QStringLiteral("SELECT max(CAST(") + col("numeroInventario") +
                                     QStringLiteral(" AS INTEGER)) FROM ") + col("TXRec"));
    if (top > ds.getIntVal(kCounter))
        ds.setIntVal(kCounter, top);
    return restored;
}

// Returns true only when the user accepted and the restore succeeded; a decline or any failure
// returns false, and failures are also shown to the user.
bool TTarefaWorkspace::offerRestore(TAppCommon &app, qint64 id, const QString &refusal, const QDateTime &copyMade)
{
    const QString when = copyMade.toString(QStringLiteral("dd/MM/yyyy 'às' HH:mm:ss"));
    if (!prompts().offer(Prompts::Kind::Error, kCaption,
                         refusal + QStringLiteral("\r\rExiste uma cópia de segurança desta tarefa, de ") + when +
                             QStringLiteral(", com o que foi gravado depois dela. Ao repô-la, o ficheiro danificado é "
                                            "guardado com outro nome."),
                         QStringLiteral("Repor a cópia de segurança"), QStringLiteral("Fechar")))
        return false;
    TaskRestore restored;
    try {
        WaitPanelGuard wait(QStringLiteral("A repor a cópia de segurança..."));
        restored = restoreTask(app, id);
    } catch (const std::exception &e) {
        LogError(QStringLiteral("TTarefaWorkspace.offerRestore"), e);
        prompts().error(kCaption,
                        QStringLiteral("Não foi possível repor a cópia de segurança: ") + exceptionMessage(e));
        return false;
    }
    QString text = QStringLiteral("A tarefa foi reposta a partir da cópia de segurança de ") + when +
                   QStringLiteral(": %1 registos repostos.").arg(restored.records);
    // setAside is empty when restoreTaskDatabase reported no damaged file kept aside; the sentence
    // about it is then left out.
    if (!restored.setAside.isEmpty())
        text += QStringLiteral("\rO ficheiro danificado foi guardado como ") +
                QDir::toNativeSeparators(restored.setAside) + QLatin1Char('.');
    prompts().information(kCaption, text);
    return true;
}

// The lock file lives in the task folder, so the folder is created first; a failure there cannot
// be told apart from a lock conflict and gets its own message.
void TTarefaWorkspace::lockTask(const QString &caption)
{
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create folder ") + folder);
    auto lock = std::make_unique<QLockFile>(folder + QStringLiteral("tarefa.lock"));
    // Only a copy that ended without unlocking makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        // LockFailedError means another process holds the lock. Any other error means the lock
        // file could not be written at all, which is reported separately.
        if (lock->error() == QLockFile::LockFailedError)
            throw ETaskUnavailable(QStringLiteral("A tarefa \"") + caption +
                                   QStringLiteral("\" está aberta noutra cópia deste programa neste PC. Feche-a nessa "
                                                  "cópia ou escolha outra tarefa."));
        throw Exception(QStringLiteral("Cannot write the lock file ") + QDir::toNativeSeparators(lock->fileName()));
    }
    // Kept until close(): releasing m_lock is what frees the task for another copy of the program.
    m_lock = std::move(lock);
}

namespace {

// Everything of an asset but its form data, which must be in place first: the
// label kind is kept inside that data.
void fillAuditFields(TXRec &rec, const Json &item)
{
    // Missing or mistyped members go through the jsonMember helpers; checkAuditBens relies on
    // whatever these raise to reject an asset before any of it is stored.
    rec.setNumeroInventario(jsonMemberInt64(item, "numeroInventario"));
    rec.setTipoEtiq(jsonMemberText(item, "tipoEtiq"));
    rec.setNumBens(1);
    rec.setDbID(jsonMemberInt64(item, "id"));
    rec.setNameLocaliz(jsonMemberText(item, "nameLocaliz"));
    // etiquetas and etiq both come from the asset's "etiq"; AuditRecordColumns::make copies the
    // same text into both columns to stay in step.
    rec.setEtiquetas(jsonMemberText(item, "etiq"));
    rec.setName(jsonMemberText(item, "name"));
    rec.setTipo(jsonMemberText(item, "nameTipo"));
    rec.setEtiq(jsonMemberText(item, "etiq"));
    rec.setAuditBem_id(jsonMemberInt64(item, "auditBem_id"));
}

} // namespace

// The copying overload: the asset keeps its "json" member. Anything that is not an object becomes
// an empty object, so later code can index rec.json safely.
void fillAuditRecord(TXRec &rec, const Json &item)
{
    const auto json = item.find("json");
    rec.json = json != item.end() && json->is_object() ? *json : Json::object();
    fillAuditFields(rec, item);
}

// The same as above, but the asset's form data is moved into the record, so the item loses its
// "json" content; the import uses this overload once an item is no longer needed.
void fillAuditRecord(TXRec &rec, Json &&item)
{
    const auto json = item.find("json");
    rec.json = json != item.end() && json->is_object() ? std::move(*json) : Json::object();
    fillAuditFields(rec, item);
}

// position is 1-based and only used in the message. An item that is not an object, or has a blank
// id, stops the whole import.
QString auditItemId(const Json &item, int position)
{
    const QString xrecId = item.is_object() ? jsonMemberText(item, "XRec_id") : QString();
    if (xrecId.trimmed().isEmpty())
        throw Exception(QStringLiteral("Asset %1 of the download has no \"XRec_id\"").arg(position));
    return xrecId;
}

// Checks a whole list in memory without storing anything: each asset is filled into a throwaway
// record so its faults surface with its position. Returns how many assets repeat an id seen
// earlier; for ids A, B, A it returns 1.
int checkAuditBens(const Json &items)
{
    int position = 0;
    QSet<QString> ids;
    int twice = 0;
    for (const Json &item : items) {
        ++position;
        const QString id = auditItemId(item, position);
        if (ids.contains(id))
            ++twice;
        ids.insert(id);
        TXRec scratch;
        try {
            fillAuditRecord(scratch, item);
        } catch (const std::exception &e) {
            throw Exception(QStringLiteral("Asset %1 of the download: %2").arg(position).arg(exceptionMessage(e)));
        }
    }
    return twice;
}

namespace {

// The position of the property in TXRec's property table, which is also the index of its column in
// TDataStore::columnValues. A missing property throws, so a renamed field fails when the helper is
// built, not midway through an import.
size_t columnOf(const char *name)
{
    const PersistentClass &cls = TXRec::staticClass();
    const PropertyInfo *p = cls.find(QLatin1String(name));
    if (!p)
        throw Exception(QStringLiteral("TXRec has no property ") + QLatin1String(name));
    return static_cast<size_t>(p - cls.properties.data());
}

// A string member is copied as raw UTF-8 bytes, with no detour through QString; any other kind
// falls back to jsonMemberString.
QByteArray memberUtf8(const Json &item, const char *name)
{
    const auto it = item.find(name);
    if (it != item.end() && it->is_string()) {
        const std::string &text = it->get_ref<const std::string &>();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    }
    return QByteArray::fromStdString(jsonMemberString(item, name));
}

} // namespace

// The column indexes are looked up once. The scratch record starts with numBens 1, so that column,
// like every other one make() never writes, keeps the text of this fresh record.
AuditRecordColumns::AuditRecordColumns()
    : m_scratch(std::make_unique<TXRec>()), m_id(columnOf("id")), m_numero(columnOf("numeroInventario")),
      m_etiquetas(columnOf("etiquetas")), m_tipoEtiq(columnOf("tipoEtiq")), m_tipo(columnOf("tipo")),
      m_nameLocaliz(columnOf("nameLocaliz")), m_name(columnOf("name")), m_etiq(columnOf("etiq")),
      m_dbID(columnOf("dbID")), m_auditBemId(columnOf("auditBem_id")), m_jsonData(columnOf("JSONData"))
{
    m_scratch->setNumBens(1);
    m_columns = TDataStore::columnValues(*m_scratch);
}

AuditRecordColumns::~AuditRecordColumns() = default;

// Builds the column texts for inserting a new record without building a TXRec for each asset. The
// returned vector is the same member each time, so it is valid only until the next call.
const std::vector<QByteArray> &AuditRecordColumns::make(const QString &id, Json &&item)
{
    // The steps of fillAuditRecord, in its order (the first fault raises); the
    // form data and the label kind go through a record, which keeps them. The
    // texts no asset changes stay as they were set at the start.
    const auto json = item.is_object() ? item.find("json") : item.end();
    // Swapped rather than moved: the form data of the asset before goes with
    // this asset, to be freed where it was made (see AssetQueue::giveBack).
    if (json != item.end() && json->is_object())
        std::swap(m_scratch->json, *json);
    else
        m_scratch->json = Json::object();
    // Each column written here is overwritten on every call, so no value from the previous asset
    // can leak into this one.
    std::vector<QByteArray> &columns = m_columns;
    columns[m_numero] = QByteArray::number(jsonMemberInt64(item, "numeroInventario"));
    // The label kind is set on the scratch record, not only in the column, because the record
    // keeps it inside its form data, which JSONDataUtf8 serialises below.
    m_scratch->setTipoEtiq(jsonMemberText(item, "tipoEtiq"));
    columns[m_tipoEtiq] = m_scratch->tipoEtiq().toUtf8();
    columns[m_dbID] = QByteArray::number(jsonMemberInt64(item, "id"));
    columns[m_nameLocaliz] = memberUtf8(item, "nameLocaliz");
    columns[m_etiquetas] = memberUtf8(item, "etiq");
    columns[m_name] = memberUtf8(item, "name");
    columns[m_tipo] = memberUtf8(item, "nameTipo");
    // Mirrors fillAuditFields, where etiquetas and etiq both take "etiq".
    columns[m_etiq] = columns[m_etiquetas];
    columns[m_auditBemId] = QByteArray::number(jsonMemberInt64(item, "auditBem_id"));
    columns[m_jsonData] = m_scratch->JSONDataUtf8();
    // The id column is read back from the record after setId, so it holds whatever form setId
    // gives the id rather than the raw text.
    m_scratch->setId(id);
    columns[m_id] = m_scratch->id().toUtf8();
    return columns;
}

namespace {

// The latest progress text of work behind a wait panel, for the window thread to show.
class ProgressNote
{
public:
    // Called on the reading thread; a newer message replaces one that has not been shown yet.
    void set(QString message)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_message = std::move(message);
        m_fresh = true;
    }
    // Returns each message at most once: a second call with no set() in between gives nullopt, so
    // the panel is not updated with the same text again.
    std::optional<QString> take()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!m_fresh)
            return std::nullopt;
        m_fresh = false;
        return m_message;
    }

private:
    std::mutex m_lock;
    QString m_message;
    bool m_fresh = false;
};

} // namespace

namespace {

// One asset of the download on its way from the reading thread to the storing one.
struct AuditAsset
{
    QString id;
    // A record the database holds already is merged with the asset; a new one is inserted.
    bool known = false;
    Json item;
};

// Batches of assets from the reader to the store. Only a few batches wait at a
// time, so a long list never stands whole in memory.
class AssetQueue
{
public:
    // With at most kWaitingBatches (4) batches of 256 queued, no more than 1024 parsed assets wait
    // at a time, besides the batch each side is holding.
    static constexpr std::size_t kBatch = 256;

    // False when the store has stopped taking.
    bool put(std::vector<AuditAsset> &&batch)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The reader blocks here while four batches wait, and wakes when the store takes one or
        // stops.
        m_changed.wait(guard, [&] { return m_waiting.size() < kWaitingBatches || m_stopped; });
        if (m_stopped)
            return false;
        m_waiting.push_back(std::move(batch));
        m_changed.notify_all();
        return true;
    }
    // The next batch; false once the reader has finished and everything was taken.
    bool take(std::vector<AuditAsset> &batch)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // Waiting ends on data or on the reader's end, so batches still queued after finish() are
        // all handed over before take() returns false.
        m_changed.wait(guard, [&] { return !m_waiting.empty() || m_finished; });
        if (m_waiting.empty())
            return false;
        batch = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_changed.notify_all();
        return true;
    }
    // The reader's end, with what it raised when it failed.
    void finish(std::exception_ptr error = nullptr)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_finished = true;
        m_error = std::move(error);
        m_changed.notify_all();
    }
    // The store's end: the reader stops at its next batch.
    void stop()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
        m_changed.notify_all();
    }
    std::exception_ptr error()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_error;
    }
    // A batch the store is done with goes back to the reader to be freed: its
    // documents were allocated there, and memory freed on another thread goes
    // back through the allocator's lock for that thread's memory, which the
    // reader takes for its own allocations (freeing them took the store up to
    // a fifth of its time, and slowed the reader).
    void giveBack(std::vector<AuditAsset> &&batch)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_spent.push_back(std::move(batch));
    }
    // The batches given back so far, for the reader to free.
    std::vector<std::vector<AuditAsset>> takeSpent()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_spent, {});
    }

private:
    static constexpr std::size_t kWaitingBatches = 4;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::vector<AuditAsset>> m_waiting;
    std::vector<std::vector<AuditAsset>> m_spent;
    bool m_finished = false;
    bool m_stopped = false;
    std::exception_ptr m_error;
};

// A file read as a stream, a piece at a time; a failing read raises.
class FilePieces : public std::streambuf
{
public:
    // The buffer holds 1 MiB (1 << 20 bytes), so at most that much of the file is in memory at
    // once.
    explicit FilePieces(QFile &file) : m_file(file), m_piece(1 << 20) {}

protected:
    // Called by the istream when its buffer runs dry. A read error throws rather than reporting
    // end of file, so a truncated read cannot pass for a complete list.
    int_type underflow() override
    {
        const qint64 n = m_file.read(m_piece.data(), static_cast<qint64>(m_piece.size()));
        if (n < 0)
            throw Exception(QStringLiteral("Cannot read ") + m_file.fileName() + QStringLiteral(": ") +
                            m_file.errorString());
        if (n == 0)
            return traits_type::eof();
        // The get area covers exactly the n bytes just read, and the first of them is returned
        // without being consumed.
        setg(m_piece.data(), m_piece.data(), m_piece.data() + n);
        return traits_type::to_int_type(m_piece[0]);
    }

private:
    QFile &m_file;
    std::vector<char> m_piece;
};

// Raised inside the reader when the store has stopped: ends the reading quietly.
struct ReadingStopped
{
};

// The members of an asset that the import reads (see fillAuditRecord and
// auditItemId); any other member is read over and kept nowhere.
bool isAuditMember(const std::string &name)
{
    static const char *const kMembers[] = {"XRec_id", "json", "numeroInventario", "tipoEtiq",   "id", "nameLocaliz",
                                           "etiq",    "name", "nameTipo",         "auditBem_id"};
    return std::any_of(std::begin(kMembers), std::end(kMembers), [&](const char *m) { return name == m; });
}

// Reads the downloaded list and hands its assets to the store in order.
void readAuditList(const TTarefaWorkspace &owner, std::istream &text, const QSet<QString> &pending,
                   const QSet<QString> &existing, AssetQueue &queue, ProgressNote &note, int &imported, int &kept,
                   int &twice)
{
    // A record named twice in the list is taken from its later occurrence.
    QSet<QString> seen;
    std::vector<AuditAsset> batch;
    batch.reserve(AssetQueue::kBatch);
    // Before each batch goes out, the batches the store has finished with are freed here. A
    // refused put means the store stopped, and the reading is abandoned through ReadingStopped.
    auto send = [&] {
        queue.takeSpent(); // freed here, on the thread that made them
        if (!queue.put(std::move(batch)))
            throw ReadingStopped();
        batch.clear();
        batch.reserve(AssetQueue::kBatch);
    };
    int position = 0;
    try {
        const bool isList = parseJsonArray(
            text,
            [&](Json &&item) {
                ++position;
                const QString xrecId = auditItemId(item, position);
                // A repeat is detected by the set not growing; a repeated id is counted in twice
                // but not again in imported or kept.
                const qsizetype seenBefore = seen.size();
                seen.insert(xrecId);
                const bool again = seen.size() == seenBefore;
                if (again)
                    ++twice;
                // A record with unsent changes is never queued, whichever occurrence this is, so
                // the download cannot overwrite it.
                if (pending.contains(xrecId)) {
                    if (!again) {
                        ++kept;
                        LogObj(&owner,
                               QStringLiteral("importAuditBens: kept local record with unsent changes ") + xrecId);
                    }
                    return;
                }
                if (!again)
                    ++imported;
                AuditAsset asset;
                asset.id = xrecId;
                // A record the database does not hold yet is inserted without a look for it first.
                asset.known = again || existing.contains(xrecId);
                // Only positions 1, 201, 401 and so on post a progress text, which keeps the
                // note's lock and the text building off most items.
                if (position % 200 == 1)
                    note.set(jsonMemberText(item, "numeroInventario") + QStringLiteral(": ") +
                             jsonMemberText(item, "name"));
                asset.item = std::move(item);
                batch.push_back(std::move(asset));
                if (batch.size() == AssetQueue::kBatch)
                    send();
            },
            isAuditMember);
        if (!isList)
            throw Exception(QStringLiteral("The downloaded file holds no list of assets"));
        // The last, partly filled batch is sent only after the whole array parsed; a file that is
        // not a list raises before it.
        if (!batch.empty())
            send();
    } catch (const ReadingStopped &) {
    }
}

} // namespace

// Returns the number of distinct records imported, or 0 when there is no downloaded file or the
// import failed. On failure, the file is left in place for a new try and the error is shown to the
// user; on success it is deleted.
int TTarefaWorkspace::importAuditBens()
{
    const QString fn = TTaskDownload::auditFileName(m_app.entfolder, FTarefa_id);
    QFile file(fn);
    if (!file.exists())
        return 0;
    int imported = 0;
    int kept = 0;
    int twice = 0;
    try {
        WaitPanelGuard wait(QStringLiteral("A criar os bens locais..."), 0);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Cannot read ") + fn + QStringLiteral(": ") + file.errorString());
        // Read in pieces (by the reading thread): only one piece of the file is in memory at a time.
        FilePieces pieces(file);
        std::istream text(&pieces);

        ProgressNote note;
        // The assets are stored off the window thread, while a second thread reads the list.
        runBehindWaitPanel(
            [&] {
                // Records with unsent local work stay as the worker left them: changed,
                // or deleted (a deletion brought back would never reach the server).
                const QSet<QString> pending =
                    stringSet(*tdb,
                              QStringLiteral("SELECT ") + col("XRec_id") + QStringLiteral(" FROM ") + col("TXSyncRec") +
                                  QStringLiteral(" WHERE ") + col("syncStatus") + QStringLiteral(" IN (?,?)"),
                              {QStringLiteral("changed"), QStringLiteral("todelete")});
                const QSet<QString> existing =
                    stringSet(*tdb, QStringLiteral("SELECT ") + col("id") + QStringLiteral(" FROM ") + col("TXRec"));

                // A long list outgrows SQLite's usual page cache (2 MB): the key index
                // of the records would be read back from the log page by page. 32 MB
                // hold it for some hundreds of thousands of records.
                const qint64 cache = tdb->queryInt64(QStringLiteral("PRAGMA cache_size"));
                // A negative cache_size is in KiB in SQLite, so -32768 asks for 32 MiB.
                tdb->db.ExecSQL(QStringLiteral("PRAGMA cache_size=-32768"));
                struct RestoreCache
                {
                    TDataStore &ds;
                    qint64 size;
                    ~RestoreCache()
                    {
                        try {
                            ds.db.ExecSQL(QStringLiteral("PRAGMA cache_size=%1").arg(size));
                        } catch (const std::exception &e) {
                            LogError(QStringLiteral("TTarefaWorkspace.importAuditBens"), e);
                        }
                    }
                } restoreCache{*tdb, cache};
                // All the stores of the import go into one transaction, committed only after every
                // batch was stored and the reader raised nothing.
                TransactionGuard batch(*tdb, QStringLiteral("batch"));
                AssetQueue queue;
                // The reader always calls finish, with its exception if it had one, so take()
                // below cannot wait forever.
                std::thread reader([&] {
                    try {
                        readAuditList(*this, text, pending, existing, queue, note, imported, kept, twice);
                        queue.finish();
                    } catch (...) {
                        queue.finish(std::current_exception());
                    }
                });
                // The reader uses this frame: it has ended before the frame goes, whatever happens here.
                struct Join
                {
                    std::thread &t;
                    AssetQueue &q;
                    ~Join()
                    {
                        // stop() comes before join(): if the store loop leaves early by throwing,
                        // a reader blocked in put() wakes, gets false and ends, so join() cannot
                        // hang.
                        q.stop();
                        t.join();
                    }
                } join{reader, queue};

                // New records have their column texts made here (the reading
                // thread has the parsing), all from those of one fresh record.
                AuditRecordColumns newRecords;
                std::vector<AuditAsset> assets;
                while (queue.take(assets)) {
                    for (AuditAsset &asset : assets) {
                        // A new record is written straight from column texts; only a record that
                        // may already exist is loaded and merged.
                        if (!asset.known) {
                            tdb->putColumns(TXRec::staticClass(), newRecords.make(asset.id, std::move(asset.item)),
                                            QString(), true);
                            continue;
                        }
                        std::unique_ptr<TXRec> rec = tdb->getObject<TXRec>(asset.id);
                        // A known asset can still be missing from the database, so a fresh record
                        // is created rather than failing.
                        if (!rec)
                            rec = std::make_unique<TXRec>();
                        rec->setId(asset.id);
                        fillAuditRecord(*rec, std::move(asset.item));
                        tdb->putObject(*rec);
                    }
                    // assets is reset after the move so the next take() fills an empty vector.
                    queue.giveBack(std::move(assets));
                    assets = {};
                }
                // Checked after the loop ends, so an error raised by the reader is thrown here and
                // the commit below is skipped.
                if (const std::exception_ptr error = queue.error())
                    std::rethrow_exception(error);
                batch.commit();
            },
            [&] {
                // The second function shows the latest reading progress on the wait panel;
                // ProgressNote hands each text over only once.
                if (const std::optional<QString> message = note.take())
                    HVWaitProgress(wait.handle(), *message, 0);
            });
        file.close();
    } catch (const std::exception &e) {
        file.close();
        LogError(QStringLiteral("TTarefaWorkspace.importAuditBens"), e);
        prompts().error(kCaption, QStringLiteral("Não foi possível importar os bens descarregados da tarefa: ") +
                                      exceptionMessage(e) +
                                      QStringLiteral("\r\rO ficheiro descarregado foi mantido neste PC; pode "
                                                     "descarregar a tarefa novamente na janela das tarefas."));
        return 0;
    }
    // Reached only after a successful import; noteWork then records the changed database in the
    // entity database.
    QFile::remove(fn);
    noteWork();
    LogObj(this, QStringLiteral("importAuditBens: %1 records imported, %2 kept, %3 named twice (the later one taken)")
                     .arg(imported)
                     .arg(kept)
                     .arg(twice));
    if (kept > 0)
        prompts().warning(kCaption, QStringLiteral("%1 registo(s) com alterações ainda por enviar ao servidor foram "
                                                   "mantidos tal como estão neste PC: a informação descarregada "
                                                   "não os substituiu.")
                                        .arg(kept));
    return imported;
}

// Fills the record table from the task database, newest dt_create first. With update false the
// table is emptied first. With update true, a row whose id is already present is edited in place
// and any other is appended, which is how loadSingle refreshes one record.
void TTarefaWorkspace::loadRecs(const QString &cond, bool update, const std::vector<QVariant> &params)
{
    BusyCursor busy;
    if (!update) {
        LogObj(this, QStringLiteral("mt.emptytable"));
        mt->emptyTable();
    }
    QString sql = QStringLiteral("SELECT [id],[numeroInventario],[tipo],[name],[nameLocaliz],[etiq],[newEtiqTxt],"
                                 "[dt_create],[numBens],[auditStatus],[auditObs]  FROM [TXRec]");
    if (!cond.isEmpty())
        sql += QStringLiteral(" WHERE ") + cond;
    sql += QStringLiteral(" ORDER BY [dt_create] desc");
    LogObj(this, QStringLiteral("LoadRecs: ") + sql);

    // Indexes of the table fields in the order the constructor added them; the st-> calls use the
    // SELECT column order, which differs.
    enum Column
    {
        Id,
        NumeroInventario,
        NumBens,
        Tipo,
        Name,
        NameLocaliz,
        Etiq,
        NewEtiqTxt,
        DtCreate,
        AuditObs,
        AuditStatus
    };
    std::unique_ptr<SqliteStatement> st = tdb->db.prepare(sql);
    st->bindAll(params);
    while (st->step()) {
        const QString id = st->text(0);
        if (update && mt->locate(QStringLiteral("id"), {id}))
            mt->edit();
        else
            mt->append();
        // A record counts as audited only when auditStatus is exactly 1; the observation is shown
        // only for audited records and left empty otherwise.
        const bool audited = st->int64(9) == 1;
        mt->field(Id).setValue(id);
        mt->field(NumeroInventario).setValue(st->int64(1));
        mt->field(Tipo).setValue(st->text(2));
        mt->field(Name).setValue(st->text(3));
        mt->field(NameLocaliz).setValue(st->text(4));
        mt->field(Etiq).setValue(st->text(5));
        mt->field(NewEtiqTxt).setValue(st->text(6));
        mt->field(DtCreate).setValue(st->text(7));
        mt->field(NumBens).setValue(st->int64(8));
        mt->field(AuditStatus).setValue(audited);
        mt->field(AuditObs).setValue(audited ? st->text(10) : QString());
        mt->post();
    }
    LogObj(this, QStringLiteral("LoadRecs done, recs found: ") + QString::number(mt->recordCount()));
}

void TTarefaWorkspace::loadSingle(const QString &id)
{
    loadRecs(QStringLiteral(" [id]=? "), true, {id});
}

// A blank or all-space text reloads the whole list. Otherwise ?1 is a LIKE pattern and ?2 the
// trimmed text itself, compared for equality with the inventory number: "  cadeira " gives ?1 =
// "%cadeira%" and ?2 = "cadeira".
void TTarefaWorkspace::doSearchBens(const QString &text)
{
    const QString search = text.trimmed();
    if (search.isEmpty())
        return loadRecs(QString(), false);
    const QString like = QLatin1Char('%') + search + QLatin1Char('%');
    QString cond = QStringLiteral("(([name] like ?1) OR ([tipo] like ?1) OR ([nameLocaliz] like ?1) OR "
                                  "([etiquetas] like ?1) OR ([numeroInventario]=?2) OR ([JSONData] like ?1)");
    // Audit tasks also search the observation and the new label text.
    if (isAudit())
        cond += QStringLiteral(" OR ([auditObs] like ?1) OR ([newEtiqTxt] like ?1)");
    cond += QLatin1Char(')');
    loadRecs(cond, false, {like, search});
}

// Builds the record in memory, takes the next inventory number and returns the record unsaved with
// an empty id. A kCopy template lets the caller fill the record through copy; any other non-empty
// value names a row of the Template table, whose form data is taken.
std::unique_ptr<TXRec> TTarefaWorkspace::newRecord(const QString &tipoEtiq, const QString &selectedTemplate,
                                                   const std::function<void(TXRec &)> &copy)
{
    auto rec = std::make_unique<TXRec>();
    rec->json["is_imobilizado"] = 1;
    if (selectedTemplate == kCopy) {
        if (copy)
            copy(*rec);
    } else if (!selectedTemplate.isEmpty()) {
        const std::unique_ptr<TXRec> tpl = entDB().getObject<TXRec>(selectedTemplate, kTemplate);
        if (!tpl)
            throw Exception(QStringLiteral("Template not found: ") + selectedTemplate);
        // Only the template's form data is taken; the fields set below overwrite their own values
        // in it.
        rec->setJSONData(tpl->JSONData());
    }
    rec->setTipoEtiq(tipoEtiq);
    rec->setTipoRec(QStringLiteral("TarefaBem"));
    rec->setDt_create(NowDT());
    rec->json["user_create"] = m_app.User_id();

    // Stored at once: a record abandoned unsaved still uses up its number.
    const qint64 numero = tdb->getIntVal(kCounter) + 1;
    tdb->setIntVal(kCounter, numero);
    rec->setNumeroInventario(numero);

    if (!defaultOwner.isEmpty())
        rec->json["ProprietBem"] = ss(defaultOwner);
    if (!defaultLocation.isEmpty())
        rec->json["localizacao"] = ss(defaultLocation);
    rec->setId(QString());
    LogObj(this, QStringLiteral("newRecord %1 nr %2 id %3").arg(tipoEtiq).arg(numero).arg(rec->id()));
    return rec;
}

// The first two entries are fixed (empty template and kCopy); the stored templates follow, sorted
// by name, each with its id as value.
QList<TTarefaWorkspace::TemplateItem> TTarefaWorkspace::loadTemplates() const
{
    QList<TemplateItem> items{{QStringLiteral("< vazio / sem template >"), QString()},
                              {QStringLiteral("< Copiar registo actual >"), kCopy}};
    entDB().checkDDL(TXRec::staticClass(), kTemplate);
    std::unique_ptr<SqliteStatement> st =
        entDB().db.prepare(QStringLiteral("SELECT id,name FROM Template ORDER BY name"));
    while (st->step())
        items.append({st->text(1), st->text(0)});
    return items;
}

// Refuses the two fixed entries, asks the user, and returns false when the user declines; true
// only after the row was deleted.
bool TTarefaWorkspace::deleteTemplate(const QString &value)
{
    if (value.isEmpty() || value == kCopy)
        throw Exception(QStringLiteral("Não pode apagar o template seleccionado"));
    if (!prompts().question(kCaption, QStringLiteral("Confirma apagar o Template seleccionado?")))
        return false;
    entDB().db.ExecSQL(QStringLiteral("DELETE FROM Template WHERE id=?"), {value});
    prompts().information(kCaption, QStringLiteral("O template foi eliminado."));
    return true;
}

// Lists the labels stored with status 900, each number right-aligned to 6 characters, so the text
// sort matches the numeric one for up to six digits; for example, 42 becomes "    42".
QStringList TTarefaWorkspace::loadEtiquetasAnul() const
{
    QStringList list;
    std::unique_ptr<SqliteStatement> st = tdb->db.prepare(
        QStringLiteral("SELECT id,etiquetaStatus FROM TXAnulaEtiqueta WHERE etiquetaStatus='900' ORDER BY id"));
    while (st->step()) {
        const QString line = QString::number(st->int64(0)).rightJustified(6, QLatin1Char(' '));
        if (!list.contains(line))
            list.append(line);
    }
    list.sort();
    return list;
}

// Text that is not a positive whole number only beeps and returns false. An existing label row is
// reused, so adding the same number twice stores it once and marks it unsent again.
bool TTarefaWorkspace::addEtiquetaAnul(const QString &typed)
{
    bool ok = false;
    qint64 number = typed.trimmed().toLongLong(&ok);
    if (!ok)
        number = 0;
    if (number <= 0) {
        prompts().beep();
        return false;
    }
    std::unique_ptr<TXAnulaEtiqueta> e = tdb->getObject<TXAnulaEtiqueta>(number);
    if (!e) {
        e = std::make_unique<TXAnulaEtiqueta>();
        e->setId(number);
    }
    e->setEtiquetaStatus(900);
    e->setIs_Sync(0);
    TransactionGuard tr(*tdb, QStringLiteral("etiqanul"));
    tdb->putObject(*e);
    TJournalEntry entry;
    entry.put(*tdb, *e);
    // The journal write is prepared inside the transaction, and done() is called only after the
    // commit, so a failed commit never completes the journal step.
    JournalWrite written(*tdb, entry);
    tr.commit();
    written.done();
    LogCatObj(QStringLiteral("workflow"), this, QStringLiteral("damaged label added: ") + QString::number(number));
    return true;
}

// Takes a line as loadEtiquetasAnul shows it; trimming removes the padding before parsing. Text
// that does not parse, or a number not stored, does nothing.
void TTarefaWorkspace::removeEtiquetaAnul(const QString &line)
{
    bool ok = false;
    const qint64 number = line.trimmed().toLongLong(&ok);
    if (!ok)
        return;
    std::unique_ptr<TXAnulaEtiqueta> e = tdb->getObject<TXAnulaEtiqueta>(number);
    if (!e)
        return;
    TransactionGuard tr(*tdb, QStringLiteral("etiqanul"));
    TJournalEntry entry;
    // A label still at 900 and never sent is unknown to the server, so the row and its journal
    // entry are simply removed.
    if (e->etiquetaStatus() == 900 && e->is_Sync() == 0) {
        tdb->deleteObject(e.get());
        entry.remove(TXAnulaEtiqueta::staticClass(), QString::number(e->id()));
    } else {
        // The server knew it as damaged: tell it the label is usable again.
        e->setEtiquetaStatus(100);
        e->setIs_Sync(0);
        tdb->putObject(*e);
        entry.put(*tdb, *e);
    }
    JournalWrite written(*tdb, entry);
    tr.commit();
    written.done();
    LogCatObj(QStringLiteral("workflow"), this, QStringLiteral("damaged label removed: ") + QString::number(number));
}

// The count of pending items: sync rows whose status is neither "sync" nor "file_sync", plus
// labels with is_Sync 0. For example, 3 changed records and 1 unsent label give 4.
int TTarefaWorkspace::countPendingSync() const
{
    return countRows(*tdb, QStringLiteral("SELECT [id] FROM [TXSyncRec] WHERE [syncStatus]<>? AND [syncStatus]<>?"),
                     {QStringLiteral("sync"), QStringLiteral("file_sync")}) +
           countRows(*tdb, QStringLiteral("SELECT [id] FROM [TXAnulaEtiqueta] WHERE [is_Sync]=?"),
                     {QStringLiteral("0")});
}

// Records whose syncErrors holds text; a NULL or empty value counts as no error.
int TTarefaWorkspace::countRecordsWithErrors() const
{
    return countRows(*tdb,
                     QStringLiteral("SELECT [id] FROM [TXRec] WHERE [syncErrors]<>? AND [syncErrors] is not null"),
                     {QString()});
}

// Returns false only when the editor refuses to close. Otherwise closing goes ahead: nothing
// pending closes at once, offline only warns, and online asks whether to synchronise first,
// closing whichever way the user answers.
bool TTarefaWorkspace::CloseQuery(const std::function<bool()> &editorCloseQuery,
                                  const std::function<void()> &synchronise)
{
    if (editorCloseQuery && !editorCloseQuery())
        return false;
    if (!tdb || countPendingSync() == 0)
        return true;
    prompts().beep();
    if (m_app.Offline()) {
        prompts().warning(kCaption, kPendingText + QStringLiteral("Reentre nesta aplicação quando tiver uma ligação "
                                                                  "à Internet activa para sincronizar."));
        return true;
    }
    if (prompts().question(
            kCaption, kPendingText + QStringLiteral("É muito importante que sincronize a informação com o servidor com "
                                                    "frequência (a informação só é enviada para o sistema central ao "
                                                    "sincronizar - até lá, existe só neste PC, sem cópias de "
                                                    "segurança).\r\rDeseja sincronizar agora?")) &&
        synchronise)
        synchronise();
    return true;
}

// The same question as CloseQuery after opening, but only when online, with a database open and
// something pending; answering no does nothing.
void TTarefaWorkspace::askPendingAfterOpen(const std::function<void()> &synchronise)
{
    if (m_app.Offline() || !tdb || countPendingSync() == 0)
        return;
    prompts().beep();
    if (prompts().question(kCaption,
                           kPendingText + QStringLiteral("Pode sincronizar mais tarde: utilize a opção \"Enviar para "
                                                         "o Servidor\" no separador \"Tarefa\", na caixa do lado "
                                                         "esquerdo.\r\rDeseja sincronizar agora?")) &&
        synchronise)
        synchronise();
}

// The checks run in this order: offline throws before the editor is asked, then the editor may
// refuse (false), then pending sync and records with errors throw with their messages. True means
// the task may be terminated.
bool TTarefaWorkspace::checkTerminate(const std::function<bool()> &closeQuery)
{
    if (m_app.Offline())
        throw Exception(QStringLiteral("Não pode terminar a tarefa enquanto estiver no modo \"offline\". Entre "
                                       "novamente na aplicação quando tiver ligação à internet."));
    if (closeQuery && !closeQuery())
        return false;
    if (countPendingSync() > 0)
        throw Exception(QStringLiteral("Tem de sincronizar com o servidor antes de terminar a tarefa."));
    const int errors = countRecordsWithErrors();
    if (errors > 0)
        throw Exception(QStringLiteral("Existem ") + QString::number(errors) +
                        QStringLiteral(" registos com erros. Corrija-os antes de terminar a tarefa.") +
                        QStringLiteral("\r\r") +
                        QStringLiteral("Se os erros persistirem, utilize a função \"Enviar para o servidor\" com a "
                                       "opção \"Re-envia todos os registos\" ligada."));
    return true;
}

// The server is asked first; the task record in the entity database changes only after it answered
// with success, so a refusal leaves the local status as it was.
void TTarefaWorkspace::terminate(const QString &comment)
{
    Json answer;
    {
        // The wait panel closes at the end of this block, before any message box is shown.
        WaitPanelGuard wait(QStringLiteral("A terminar tarefa..."));
        TExt_tarefa sv(channel);
        answer = sv.setTarefaStatus(FTarefa_id, 300, comment);
    }
    if (!answerSuccess(answer))
        throw Exception(QStringLiteral("Ocorreu um erro ao terminar a tarefa: ") + answerMessage(answer, "msg"));
    prompts().information(kCaption, QStringLiteral("A tarefa actual foi terminada."));
    // The status sent to the server is also stored in the entity database, so the local record
    // matches it.
    TarefaRec->setStatus(300);
    entDB().putObject(*TarefaRec);
    LogObj(this, QStringLiteral("Task terminated: ") + QString::number(FTarefa_id));
}

} // namespace zorv
