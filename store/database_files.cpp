/*
 * Lays out the program's databases on disk (one global file, one per entity folder, one per task
 * folder inside it) and opens each as a TDataStore, creating folders first. Opening a task
 * database refuses a missing or empty file when the entity database or taskCopiesHoldWork says the
 * task held work, runs an integrity check on a file with content, switches to WAL with full sync,
 * then brings the schema up to date. Task schema steps are tracked by an integer under
 * "tarefaddl"; each dictionary table tracks its own steps under "ddl_" plus its name.
 * noteTaskDatabaseWork and forgetTaskDatabaseWork set and clear the per-task flag behind the
 * refusal.
 */
#include "store/database_files.h"

#include "foundation/log.h"
#include "platform/paths.h"
#include "store/data_store.h"
#include "store/task_copies.h"
#include "store/x_anula_etiqueta.h"
#include "store/x_dic_rec.h"
#include "store/x_misc_value.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"

#include <QDir>
#include <QFileInfo>

namespace zorv {

namespace {

const QString kTemplate = QStringLiteral("Template");
const QString kTaskVersionKey = QStringLiteral("tarefaddl");

const QString kDamagedAdvice =
    QStringLiteral(" Reponha-o a partir de uma cópia de segurança ou peça apoio técnico (F8).");

QString taskWorkKey(qint64 taskId)
{
    // Key of the entity database's flag that a task held work; task 42 gives "tdbWork_42".
    return QStringLiteral("tdbWork_") + QString::number(taskId);
}

// Refuses, before anything is written, a file whose pages do not hold together.
void checkTaskDatabase(TDataStore &tdb)
{
    QString problem;
    try {
        QStringList rows;
        // At most three result rows are kept, so a badly damaged file yields a short message;
        // anything other than the single row "ok" is treated as damage.
        std::unique_ptr<SqliteStatement> st = tdb.db.prepare(QStringLiteral("PRAGMA quick_check"));
        while (rows.size() < 3 && st->step())
            rows << st->text(0);
        if (rows != QStringList{QStringLiteral("ok")})
            problem = rows.join(QStringLiteral("; "));
    } catch (const ESQLiteException &e) {
        // A check that cannot even run is reported with the error's code text as the problem.
        problem = e.codeText();
    }
    if (problem.isEmpty())
        return;
    LogObj(&tdb, QStringLiteral("quick_check of ") + tdb.fileName() + QStringLiteral(": ") + problem);
    // Only the first 200 characters of the problem are shown to the user; the full text went to
    // the log above.
    throw ETaskDatabaseRefused(QStringLiteral("A base de dados da tarefa está danificada: ") +
                               QDir::toNativeSeparators(tdb.fileName()) + QStringLiteral(" (") + problem.left(200) +
                               QStringLiteral("). O ficheiro foi mantido tal como está.") + kDamagedAdvice);
}

void makeFolder(const QString &folder)
{
    // mkpath also succeeds when the folder already exists, so reopening is not an error.
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create folder ") + folder);
}

QStringList ids(TDataStore &ds, const QString &table)
{
    QStringList list;
    ds.db.GetTableStrings(QStringLiteral("SELECT ") + TDataStore::quoteName(QStringLiteral("id")) +
                              QStringLiteral(" FROM ") + TDataStore::quoteName(table),
                          list);
    return list;
}

// Every record that existed before synchronisation commands did gets one, so it is sent again.
void taskVersion1(TDataStore &tdb)
{
    // The index, the version marker and every sync command commit together; an exception rolls all
    // of it back, leaving the marker below 1 so the next open runs this step again.
    TransactionGuard transaction(tdb, QStringLiteral("dicx"));
    LogObj(&tdb, QStringLiteral("   DDL v1, some indexes..."));
    tdb.db.ExecSQL(QStringLiteral("CREATE INDEX ") + TDataStore::quoteName(QStringLiteral("TXSyncRec_ix1")) +
                   QStringLiteral(" ON ") + TDataStore::quoteName(QStringLiteral("TXSyncRec")) + QStringLiteral(" (") +
                   TDataStore::quoteName(QStringLiteral("syncStatus")) + QStringLiteral(");"));
    tdb.setIntVal(kTaskVersionKey, 1);
    // Each existing TXRec id gets a TXSyncRec with status "changed".
    for (const QString &id : ids(tdb, QStringLiteral("TXRec"))) {
        TXSyncRec command;
        command.setXRec_id(id);
        command.setSyncStatus(QStringLiteral("changed"));
        tdb.putObject(command);
        LogObj(&tdb, QStringLiteral("Autoadding to sync, xrec: ") + id);
    }
    transaction.commit();
}

// Templates are shared by all tasks of an entity.
void taskVersion2(TDataStore &tdb, TDataStore &entDB)
{
    // The transaction covers only the task database. If a step fails midway, templates already
    // written to the entity database stay while their task-side deletes roll back; the retry then
    // finds the id in the entity table and updates it rather than inserting it twice.
    TransactionGuard transaction(tdb, QStringLiteral("templatemig"));
    LogObj(&tdb, QStringLiteral("   DDL v2, move templates to Entity..."));
    for (const QString &id : ids(tdb, kTemplate)) {
        const std::unique_ptr<TXRec> rec = tdb.getObject<TXRec>(id, kTemplate);
        // A listed id whose row cannot be read is skipped, not treated as an error.
        if (!rec)
            continue;
        LogObj(&tdb, QStringLiteral("    moving template ") + id + QStringLiteral(" to entity..."));
        entDB.putObject(*rec, kTemplate);
        tdb.deleteObject(rec.get(), kTemplate);
    }
    tdb.setIntVal(kTaskVersionKey, 2);
    transaction.commit();
    LogObj(&tdb, QStringLiteral("   DDL v2, move templates to Entity: DONE"));
}

// A failed step is shown (when a callback is given) and swallowed, so the task still opens; its
// marker is unchanged and the step is retried on the next open.
void runTaskVersion(const std::function<void()> &version, const ShowMessage &showMessage)
{
    try {
        version();
    } catch (const std::exception &e) {
        if (showMessage)
            showMessage(exceptionMessage(e));
    }
}

// Runs one dictionary version in its own transaction; false when it failed (rolled back).
bool runDictionaryVersion(TDataStore &ds, const QString &markerKey, qint64 newMarker, const std::function<void()> &step)
{
    // On failure the guard rolls back, so the marker keeps its old value and false tells the
    // caller to stop before later steps.
    try {
        TransactionGuard transaction(ds, QStringLiteral("dic"));
        step();
        ds.setIntVal(markerKey, newMarker);
        transaction.commit();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Swallows any std::exception from the step.
void ignoringErrors(const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::exception &) {
    }
}

} // namespace

QString globalDatabasePath(const QString &appFolder)
{
    return platform::withSeparator(appFolder) + QStringLiteral("app.zorvdb");
}

QString entityFolder(const QString &appFolder, qint64 entity)
{
    // The entity folder is named "e" plus the entity number, e.g. "e7" for entity 7, under the app
    // folder.
    return platform::withSeparator(platform::withSeparator(appFolder) + QLatin1Char('e') + QString::number(entity));
}

QString entityDatabasePath(const QString &appFolder, qint64 entity)
{
    return entityFolder(appFolder, entity) + QStringLiteral("ent.zorvdb");
}

QString taskFolder(const QString &entityFolder, qint64 taskId)
{
    // The task folder is named "t" plus the task id, e.g. "t42", inside the entity folder.
    return platform::withSeparator(platform::withSeparator(entityFolder) + QLatin1Char('t') + QString::number(taskId));
}

QString taskDatabasePath(const QString &entityFolder, qint64 taskId)
{
    return taskFolder(entityFolder, taskId) + QStringLiteral("tdb.zorvdb");
}

std::unique_ptr<TDataStore> openGlobalDatabase(const QString &appFolder)
{
    makeFolder(appFolder);
    return std::make_unique<TDataStore>(globalDatabasePath(appFolder));
}

std::unique_ptr<TDataStore> openEntityDatabase(const QString &appFolder, qint64 entity)
{
    makeFolder(entityFolder(appFolder, entity));
    return std::make_unique<TDataStore>(entityDatabasePath(appFolder, entity));
}

std::unique_ptr<TDataStore> openTaskDatabase(const QString &entityFolder, qint64 taskId, TDataStore &entDB,
                                             const ShowMessage &showMessage)
{
    makeFolder(taskFolder(entityFolder, taskId));
    const QString path = taskDatabasePath(entityFolder, taskId);
    // Read before the TDataStore below opens and creates the file, so exists and size describe the
    // file as it was found.
    const QFileInfo file(path);
    // A task that held work is never made again empty: the records would
    // silently vanish and the synchronisation would find nothing to send.
    if ((!file.exists() || file.size() == 0) &&
        (entDB.getIntVal(taskWorkKey(taskId)) > 0 || taskCopiesHoldWork(path))) {
        const QString shown = QDir::toNativeSeparators(path);
        throw ETaskDatabaseRefused(
            (file.exists() ? QStringLiteral("A base de dados da tarefa está vazia (0 bytes): ") + shown +
                                 QStringLiteral(". Esta tarefa já tinha informação neste PC; o ficheiro foi mantido "
                                                "tal como está.")
                           : QStringLiteral("A base de dados da tarefa não existe: ") + shown +
                                 QStringLiteral(". Esta tarefa já tinha informação neste PC; nada foi criado no seu "
                                                "lugar.")) +
            kDamagedAdvice);
    }
    // Reached only when the file has content or the task never held work.
    auto tdb = std::make_unique<TDataStore>(path);
    // A file just created is empty and has nothing to check.
    if (file.exists() && file.size() > 0)
        checkTaskDatabase(*tdb);
    // A write-ahead log: one flush to disk per commit, so that a saved record
    // survives a power cut as well as the program being killed. The
    // synchronisation relaxes this while it runs (see TTarefaSync::process).
    tdb->db.ExecSQL(QStringLiteral("PRAGMA journal_mode=WAL"));
    tdb->db.ExecSQL(QStringLiteral("PRAGMA synchronous=FULL"));
    // The schema must exist before noteTaskDatabaseWork queries the three tables.
    prepareTaskDatabase(*tdb, entDB, showMessage);
    noteTaskDatabaseWork(entDB, taskId, *tdb);
    return tdb;
}

void noteTaskDatabaseWork(TDataStore &entDB, qint64 taskId, TDataStore &tdb)
{
    const QString key = taskWorkKey(taskId);
    // Once set, the flag is kept; only forgetTaskDatabaseWork clears it, so the query runs only
    // while it is 0.
    if (entDB.getIntVal(key) > 0)
        return;
    QStringList held;
    // Builds SELECT EXISTS (SELECT 1 FROM "TXRec") OR ... over the three tables, which gives 1
    // when any of them has a row.
    for (const char *table : {"TXRec", "TXSyncRec", "TXAnulaEtiqueta"})
        held << QStringLiteral("EXISTS (SELECT 1 FROM ") + TDataStore::quoteName(QLatin1String(table)) +
                    QLatin1Char(')');
    if (tdb.queryInt64(QStringLiteral("SELECT ") + held.join(QStringLiteral(" OR "))) == 0)
        return;
    entDB.setIntVal(key, 1);
}

void forgetTaskDatabaseWork(const QString &entityFolder, qint64 taskId, TDataStore &entDB)
{
    // Writes only when the flag is not already 0.
    if (entDB.getIntVal(taskWorkKey(taskId)) != 0)
        entDB.setIntVal(taskWorkKey(taskId), 0);
    // Left in place, they would only have the task's opening refused and the
    // restore of the earlier database offered: nothing is lost either way.
    try {
        // The flag is already cleared here, so a failure to set the copies aside is logged rather
        // than thrown.
        setTaskCopiesAside(taskDatabasePath(entityFolder, taskId));
    } catch (const std::exception &e) {
        LogError(QStringLiteral("forgetTaskDatabaseWork"), e);
    }
}

void prepareTaskDatabase(TDataStore &tdb, TDataStore &entDB, const ShowMessage &showMessage)
{
    auto checkTables = [&] {
        tdb.checkDDL(TXRec::staticClass());
        tdb.checkDDL(TXAnulaEtiqueta::staticClass());
        tdb.checkDDL(TXRec::staticClass(), kTemplate);
        tdb.checkDDL(TXSyncRec::staticClass());
        tdb.checkDDL(TXMiscValue::staticClass(), QStringLiteral("IntValues"));
    };
    // No objects in sqlite_master means a new file.
    if (tdb.queryInt64(QStringLiteral("SELECT count(*) FROM sqlite_master")) == 0) {
        // The tables of a new file in one commit: one flush to disk rather than one per table.
        TransactionGuard tables(tdb, QStringLiteral("tables"));
        checkTables();
        tables.commit();
    } else {
        checkTables();
    }
    // The entity's Template table must exist before taskVersion2 moves templates into it.
    entDB.checkDDL(TXRec::staticClass(), kTemplate);

    // The marker is read again after each step: a v1 that committed sets 1 and v2 follows in the
    // same open, while a failed v1 leaves 0 and v2 is skipped.
    if (tdb.getIntVal(kTaskVersionKey) <= 0)
        runTaskVersion([&] { taskVersion1(tdb); }, showMessage);
    if (tdb.getIntVal(kTaskVersionKey) == 1)
        runTaskVersion([&] { taskVersion2(tdb, entDB); }, showMessage);
}

void prepareDictionaryTable(TDataStore &ds, const QString &table)
{
    ds.checkDDL(TXDicRec::staticClass(), table);
    const QString markerKey = QStringLiteral("ddl_") + table;
    const QString quotedTable = TDataStore::quoteName(table);
    const QString ix2 = TDataStore::quoteName(table + QStringLiteral("_ix2"));
    const QString ix1 = TDataStore::quoteName(table + QStringLiteral("_ix1"));
    const QString ixDbid = TDataStore::quoteName(table + QStringLiteral("_ix_dbid"));
    const QString dbidColumn = QStringLiteral(" (") + TDataStore::quoteName(QStringLiteral("dbid")) + QLatin1Char(')');

    // The marker ladder: a table at 1 runs the v2, v3 and v4 steps in turn, each advancing the
    // marker only on commit; a failed step returns and leaves the later ones for the next call.
    qint64 marker = ds.getIntVal(markerKey);
    if (marker == 0) {
        const bool done = runDictionaryVersion(ds, markerKey, 1, [&] {
            LogObj(&ds, QStringLiteral("   DDL v1, some indexes..."));
            ds.db.ExecSQL(QStringLiteral("CREATE INDEX ") + ix2 + QStringLiteral(" ON ") + quotedTable +
                          QStringLiteral(" (") + TDataStore::quoteName(QStringLiteral("parentNameCheck")) +
                          QStringLiteral(");"));
        });
        if (!done)
            return;
        marker = 1;
    }
    if (marker == 1) {
        if (!runDictionaryVersion(ds, markerKey, 2, [&] {
                LogObj(&ds, QStringLiteral("   DDL v2, more fixes, DROP _IX1"));
                // An error dropping the index is ignored, so the step still commits and the marker
                // moves to 2.
                ignoringErrors([&] { ds.db.ExecSQL(QStringLiteral("DROP INDEX ") + ix1); });
            }))
            return;
        marker = 2;
    }
    if (marker == 2) {
        if (!runDictionaryVersion(ds, markerKey, 3, [&] {
                LogObj(&ds, QStringLiteral("   DDL v3, dbid index"));
                ignoringErrors([&] {
                    // Creating the unique index fails when dbid values repeat; the error is
                    // ignored, the marker still reaches 3, and the next step leaves such a table
                    // with a plain index.
                    ds.db.ExecSQL(QStringLiteral("CREATE UNIQUE INDEX ") + ixDbid + QStringLiteral(" ON ") +
                                  quotedTable + dbidColumn);
                });
            }))
            return;
        marker = 3;
    }
    if (marker == 3) {
        // Last step, so its result is not needed: a failure leaves the marker at 3 for the next
        // call.
        runDictionaryVersion(ds, markerKey, 4, [&] {
            LogObj(&ds, QStringLiteral("   DDL v3, dbid index fix"));
            // IF EXISTS: a table whose unique index could not be made (duplicate server ids)
            // still gets its plain index.
            ignoringErrors([&] {
                // Every table reaching this step ends with a non-unique dbid index, whether or not
                // the unique one had been made.
                ds.db.ExecSQL(QStringLiteral("DROP INDEX IF EXISTS ") + ixDbid);
                ds.db.ExecSQL(QStringLiteral("CREATE INDEX ") + ixDbid + QStringLiteral(" ON ") + quotedTable +
                              dbidColumn);
            });
        });
    }
}

} // namespace zorv
