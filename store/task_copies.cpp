/*
 * Keeps a task database recoverable through whole-file copies stamped beside it and a journal of
 * the rows written since. A JournalWrite appends an entry before a write and cancels it unless
 * done() is called. makeTaskCopy takes one consistent backup named after the time and the journal
 * sequence it covers. pruneTaskCopies keeps the newest copies and drops the journal lines they
 * cover. restoreTaskDatabase takes the newest sound copy, replays the uncancelled entries after
 * it, queues unsure records again and swaps the result in. A static map ties each store to its
 * journal.
 */
#include "store/task_copies.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/sqlite_db.h"
#include "platform/file_sync.h"
#include "store/data_store.h"
#include "store/persistent.h"
#include "store/x_anula_etiqueta.h"
#include "store/x_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <sqlite3.h>

namespace zorv {

namespace {

// A copy is named <db file>.copy-<stamp>-<journal seq>, and a file that has been set aside gets
// .aside-<stamp> added to its name.
const QString kCopyMark = QStringLiteral(".copy-");
const QString kAsideMark = QStringLiteral(".aside-");
// Gives 8 digits, a dash and 9 digits (the time down to milliseconds), which is the shape the
// pattern in taskCopies expects.
const QString kStampFormat = QStringLiteral("yyyyMMdd-HHmmsszzz");
// The number of copies pruneTaskCopies keeps normally; after a sync it keeps only the newest.
constexpr int kGenerations = 3;
// The number of pages copied in each backup step, between progress reports.
constexpr int kPagesPerStep = 256;

// The row classes a journal holds.
const PersistentClass *journalClass(const QString &name)
{
    // Only these four classes are replayed from a journal; applyRow skips any row naming another
    // class.
    for (const PersistentClass *cls : {&TXRec::staticClass(), &TXSyncRec::staticClass(), &TXEtiqueta::staticClass(),
                                       &TXAnulaEtiqueta::staticClass()})
        if (cls->name == name)
            return cls;
    return nullptr;
}

QHash<const TDataStore *, TTaskJournal *> &journals()
{
    // The map holds raw pointers and owns neither the stores nor the journals; attachTaskJournal
    // with nullptr removes a store's entry.
    static QHash<const TDataStore *, TTaskJournal *> map;
    return map;
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

void syncFile(const QString &path)
{
    QFile f(path);
    // Throws when the file cannot be opened or the flush fails, so the callers never rename a copy
    // into place before it is flushed.
    if (!f.open(QIODevice::ReadWrite) || !platform::syncToDisk(f))
        throw Exception(QStringLiteral("Cannot flush ") + QDir::toNativeSeparators(path) + QStringLiteral(" to disk"));
}

void renameOver(const QString &from, const QString &to)
{
    // The target is removed first because QFile::rename does not replace an existing file; the
    // removal and the rename are two separate steps.
    QFile::remove(to);
    if (!QFile::rename(from, to))
        throw Exception(QStringLiteral("Cannot rename ") + QDir::toNativeSeparators(from) + QStringLiteral(" to ") +
                        QDir::toNativeSeparators(to));
}

void check(int rc, sqlite3 *db, const char *step)
{
    // SQLITE_DONE and SQLITE_ROW are the success codes of a step, so firstText can pass a step's
    // result straight here.
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return;
    throw ESQLiteException(QString::fromLatin1(step) + QStringLiteral(": ") +
                               QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)),
                           rc);
}

struct Connection
{
    sqlite3 *db = nullptr;
    Connection(const QString &path, int flags)
    {
        // On failure sqlite can still return a handle that holds the message. That message is
        // read, the handle closed and the error thrown, so no half-open Connection is ever left.
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString why = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_close(db);
            db = nullptr;
            throw ESQLiteException(
                QStringLiteral("Cannot open ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") + why, rc);
        }
        // Waits up to 5 seconds on a locked database before a statement fails as busy.
        sqlite3_busy_timeout(db, 5000);
    }
    ~Connection() { sqlite3_close(db); }
    void exec(const char *sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }
    // Returns the first column of the first row, or an empty string when no row comes. A failing
    // step throws only after the statement has been finalized.
    QString firstText(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, sql);
        QString out;
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        check(rc, db, sql);
        return out;
    }
};

} // namespace

// ---- names ----

QList<TaskCopy> taskCopies(const QString &dbPath)
{
    const QFileInfo db(dbPath);
    // The text after the copy mark must be <stamp>-<seq>. This skips the .copy-partial file that
    // is still being written, and set-aside copies whose names end in ".aside-…".
    static const QRegularExpression name(QStringLiteral("^(\\d{8}-\\d{9})-(\\d+)$"));
    QList<TaskCopy> list;
    const QStringList files =
        QDir(db.absolutePath()).entryList({db.fileName() + kCopyMark + QLatin1Char('*')}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QRegularExpressionMatch m = name.match(file.mid(db.fileName().size() + kCopyMark.size()));
        if (!m.hasMatch())
            continue;
        TaskCopy c;
        c.path = db.absolutePath() + QLatin1Char('/') + file;
        c.made = QDateTime::fromString(m.captured(1), kStampFormat);
        c.journalSeq = m.captured(2).toLongLong();
        // A stamp that does not parse as a date is dropped as well.
        if (c.made.isValid())
            list.append(c);
    }
    // Newest first: index 0 is the latest copy, which pruneTaskCopies and restoreTaskDatabase rely
    // on.
    std::sort(list.begin(), list.end(), [](const TaskCopy &a, const TaskCopy &b) { return a.made > b.made; });
    return list;
}

QString taskJournalPath(const QString &dbPath)
{
    return dbPath + QStringLiteral(".journal");
}

QStringList taskCopyFiles(const QString &taskFolder)
{
    QStringList files;
    QDir dir(taskFolder);
    // For each database file in the folder, collects its copies, its journal and its set-aside
    // journals. Set-aside copies already match the copy pattern.
    for (const QString &name : dir.entryList({QStringLiteral("*.zorvdb")}, QDir::Files)) {
        const QString journal = QFileInfo(taskJournalPath(name)).fileName();
        for (const QString &file : dir.entryList(
                 {name + kCopyMark + QLatin1Char('*'), journal, journal + kAsideMark + QLatin1Char('*')}, QDir::Files))
            files << dir.filePath(file);
    }
    return files;
}

// ---- journal entries ----

void TJournalEntry::put(const TDataStore &ds, const TPersistent &obj, const QString &table)
{
    const PersistentClass &cls = obj.persistentClass();
    Json values = Json::object();
    // Each property is stored as the text ds.getObjValue gives, keyed by property name; the class
    // goes under "c" and the table under "t", where an empty table means the class's own.
    for (const PropertyInfo &p : cls.properties)
        values[p.name.toStdString()] = ds.getObjValue(obj, p.name).toStdString();
    m_rows.push_back({{"c", cls.name.toStdString()},
                      {"t", (table.isEmpty() ? cls.name : table).toStdString()},
                      {"v", std::move(values)}});
}

// A deletion row carries only the id, under "del".
void TJournalEntry::remove(const PersistentClass &cls, const QString &id, const QString &table)
{
    m_rows.push_back({{"c", cls.name.toStdString()},
                      {"t", (table.isEmpty() ? cls.name : table).toStdString()},
                      {"del", id.toStdString()}});
}

void TJournalEntry::current(TDataStore &ds, const PersistentClass &cls, const QString &id)
{
    // Records the row as it now stands in ds: a row that is there gives a put row, a missing one
    // gives a delete row, both for the class's own table.
    if (const std::unique_ptr<TPersistent> row = ds.getObject(cls, id))
        put(ds, *row);
    else
        remove(cls, id);
}

// ---- the journal ----

TTaskJournal::TTaskJournal(const QString &dbPath) : m_path(taskJournalPath(dbPath)), m_file(m_path)
{
    // Opened without truncation, so the earlier entries stay available for replay.
    if (!m_file.open(QIODevice::ReadWrite))
        throw Exception(QStringLiteral("Cannot open the journal ") + QDir::toNativeSeparators(m_path));
    // Everything up to the last whole line stands; a torn tail goes.
    qint64 good = 0;
    while (!m_file.atEnd()) {
        const QByteArray line = m_file.readLine();
        // A last line with no newline was cut off in the middle of a write; it and anything after
        // it are dropped.
        if (!line.endsWith('\n'))
            break;
        try {
            const Json j = parseJson(line.toStdString());
            m_seq = std::max(m_seq, jsonMemberInt64(j, "seq"));
        } catch (const std::exception &) {
            break;
        }
        // good moves only past lines that parsed, so it ends at the first torn or unreadable line.
        good = m_file.pos();
    }
    if (good != m_file.size() && !m_file.resize(good))
        throw Exception(QStringLiteral("Cannot repair the journal ") + QDir::toNativeSeparators(m_path));
    // After the truncation this position is the end, so new entries follow the last whole one.
    m_file.seek(good);
    // The copies' sequences count too, so a journal that dropUpTo has emptied never reuses a
    // number that a copy already names.
    for (const TaskCopy &c : taskCopies(dbPath))
        m_seq = std::max(m_seq, c.journalSeq);
}

TTaskJournal::~TTaskJournal()
{
    // The background flush works on m_file, so it has to finish before the file closes.
    if (m_flush.valid())
        m_flush.wait();
}

void TTaskJournal::writeLine(const QByteArray &line)
{
    // A write never overlaps a flush that is still running on the same file.
    if (m_flush.valid())
        m_flush.wait();
    // flush() only hands the bytes to the system; getting them onto the disk is the job of the
    // flush that append starts.
    if (m_file.write(line) != line.size() || !m_file.flush())
        throw Exception(QStringLiteral("Cannot write the journal ") + QDir::toNativeSeparators(m_path) +
                        QStringLiteral(": ") + m_file.errorString());
}

qint64 TTaskJournal::append(const TJournalEntry &entry)
{
    // m_seq moves only after the line is written, so a write that fails lets the next entry take
    // the same number.
    const qint64 seq = m_seq + 1;
    const Json line{{"seq", seq}, {"rows", entry.rows()}};
    writeLine(QByteArray::fromStdString(line.dump()) + '\n');
    m_seq = seq;
    // The bytes are with the system already; only the wait for the disk runs aside.
    m_flush = std::async(std::launch::async, [this] { return platform::syncToDisk(m_file); });
    return seq;
}

void TTaskJournal::waitFlushed()
{
    if (!m_flush.valid())
        return;
    // get() consumes the future, so a second call returns at once; a flush that failed throws
    // here, once.
    if (!m_flush.get())
        throw Exception(QStringLiteral("Cannot flush the journal ") + QDir::toNativeSeparators(m_path) +
                        QStringLiteral(" to disk"));
}

void TTaskJournal::cancel(qint64 seq)
{
    // The cancel line carries its own seq, so dropUpTo keeps or drops it together with its entry.
    // entriesAfter then leaves out the entry with that number.
    const Json line{{"seq", seq}, {"cancel", seq}};
    writeLine(QByteArray::fromStdString(line.dump()) + '\n');
    platform::syncToDisk(m_file);
}

void TTaskJournal::dropUpTo(qint64 seq)
{
    if (m_flush.valid())
        m_flush.wait();
    m_file.seek(0);
    QByteArray kept;
    while (!m_file.atEnd()) {
        const QByteArray line = m_file.readLine();
        try {
            // Keeps only lines whose seq is above the given one; lines that do not parse are
            // dropped too.
            if (jsonMemberInt64(parseJson(line.toStdString()), "seq") > seq)
                kept += line;
        } catch (const std::exception &) {
        }
    }
    // The kept lines go to a side file that is flushed before it replaces the journal.
    const QString fresh = m_path + QStringLiteral(".new");
    {
        QFile out(fresh);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(kept) != kept.size() ||
            !platform::syncToDisk(out))
            throw Exception(QStringLiteral("Cannot write ") + QDir::toNativeSeparators(fresh));
    }
    // The journal is closed before the rename and reopened afterwards in append mode.
    m_file.close();
    renameOver(fresh, m_path);
    // Flushes the folder so that the rename itself also reaches the disk.
    platform::syncFolder(folderOf(m_path));
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append))
        throw Exception(QStringLiteral("Cannot open the journal ") + QDir::toNativeSeparators(m_path));
}

std::vector<Json> TTaskJournal::entriesAfter(const QString &dbPath, qint64 seq)
{
    QFile f(taskJournalPath(dbPath));
    std::vector<std::pair<qint64, Json>> entries;
    QSet<qint64> cancelled;
    if (f.open(QIODevice::ReadOnly)) {
        while (!f.atEnd()) {
            const QByteArray line = f.readLine();
            if (!line.endsWith('\n'))
                break;
            Json j;
            try {
                j = parseJson(line.toStdString());
            } catch (const std::exception &) {
                break;
            }
            const qint64 n = jsonMemberInt64(j, "seq");
            if (j.contains("cancel"))
                cancelled.insert(n);
            else if (n > seq)
                entries.emplace_back(n, std::move(j["rows"]));
        }
    }
    std::vector<Json> out;
    // The entries stay in journal order.
    for (auto &[n, rows] : entries)
        if (!cancelled.contains(n))
            out.push_back(std::move(rows));
    return out;
}

void attachTaskJournal(TDataStore &ds, TTaskJournal *journal)
{
    // A null journal detaches the store.
    if (journal)
        journals().insert(&ds, journal);
    else
        journals().remove(&ds);
}

TTaskJournal *taskJournalOf(const TDataStore &ds)
{
    return journals().value(&ds);
}

JournalWrite::JournalWrite(TDataStore &ds, const TJournalEntry &entry) : m_journal(taskJournalOf(ds))
{
    // A store with no journal, or an empty entry, writes nothing, and the guard then does nothing
    // at its end.
    if (m_journal && !entry.isEmpty())
        m_seq = m_journal->append(entry);
    else
        m_journal = nullptr;
}

JournalWrite::~JournalWrite()
{
    // Reached without done(): the entry is cancelled after its flush, so a replay skips it. Errors
    // are only logged, because a destructor must not throw.
    if (!m_journal)
        return;
    try {
        m_journal->waitFlushed();
        m_journal->cancel(m_seq);
    } catch (const std::exception &e) {
        LogError(QStringLiteral("JournalWrite: cancelling an entry"), e);
    }
}

void JournalWrite::done()
{
    if (!m_journal)
        return;
    // m_journal is cleared before the wait, so a flush failure thrown from here does not make the
    // destructor cancel the entry.
    TTaskJournal *journal = m_journal;
    m_journal = nullptr;
    journal->waitFlushed();
}

// ---- copies ----

bool taskCopyIsSound(const QString &copyPath)
{
    try {
        Connection c(copyPath, SQLITE_OPEN_READONLY);
        // Any failure to open or read counts as unsound; a sound file answers the single row "ok".
        return c.firstText("PRAGMA quick_check") == QLatin1String("ok");
    } catch (const std::exception &) {
        return false;
    }
}

bool taskCopiesHoldWork(const QString &dbPath)
{
    // A journal holding any bytes counts as work without being read.
    if (QFileInfo(taskJournalPath(dbPath)).size() > 0)
        return true;
    const QList<TaskCopy> copies = taskCopies(dbPath);
    if (copies.isEmpty())
        return false;
    try {
        // Only the newest copy is looked at. A row in TXRec, TXSyncRec or TXAnulaEtiqueta counts
        // as work; TXEtiqueta alone does not.
        Connection c(copies.first().path, SQLITE_OPEN_READONLY);
        for (const char *sql : {"SELECT EXISTS (SELECT 1 FROM TXRec)", "SELECT EXISTS (SELECT 1 FROM TXSyncRec)",
                                "SELECT EXISTS (SELECT 1 FROM TXAnulaEtiqueta)"})
            if (c.firstText(sql) == QLatin1String("1"))
                return true;
    } catch (const std::exception &) {
        // A table the copy does not have holds nothing.
    }
    return false;
}

void setTaskCopiesAside(const QString &dbPath)
{
    QStringList files;
    for (const TaskCopy &c : taskCopies(dbPath))
        files << c.path;
    if (QFileInfo::exists(taskJournalPath(dbPath)))
        files << taskJournalPath(dbPath);
    if (files.isEmpty())
        return;
    // Every file gets the same stamp added to its own name. After that, taskCopies no longer lists
    // the copies, and the journal starts empty the next time it is opened.
    const QString stamp = QDateTime::currentDateTime().toString(kStampFormat);
    for (const QString &file : std::as_const(files))
        renameOver(file, file + kAsideMark + stamp);
    platform::syncFolder(folderOf(dbPath));
    LogText(QStringLiteral("The copies and journal of %1 set aside (%2 files)")
                .arg(QDir::toNativeSeparators(dbPath))
                .arg(files.size()));
}

QString makeTaskCopy(const QString &dbPath, qint64 journalSeq, const std::function<void(int, int)> &progress)
{
    // The copy is built under a fixed .copy-partial name that taskCopies ignores. It is renamed
    // only once it is whole, checked and flushed, and any partial file left by an earlier run is
    // removed first.
    const QString partial = dbPath + kCopyMark + QStringLiteral("partial");
    QFile::remove(partial);
    try {
        Connection source(dbPath, SQLITE_OPEN_READONLY);
        Connection target(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // One read transaction for all the steps: the copy is one moment of the
        // database, whatever the window thread commits meanwhile.
        source.exec("BEGIN");
        // A deferred BEGIN takes no snapshot until something is read; this query makes the read
        // transaction start here, before the backup begins.
        source.firstText("SELECT count(*) FROM sqlite_master");
        sqlite3_backup *backup = sqlite3_backup_init(target.db, "main", source.db, "main");
        if (!backup)
            throw ESQLiteException(QStringLiteral("backup: ") + QString::fromUtf8(sqlite3_errmsg(target.db)),
                                   sqlite3_errcode(target.db));
        int rc = SQLITE_OK;
        // Busy and locked steps are tried again. The loop ends on SQLITE_DONE or on an error, and
        // check throws that error once the backup is finished. With 1000 pages, the first step
        // reports progress(256, 1000).
        while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            rc = sqlite3_backup_step(backup, kPagesPerStep);
            if (progress)
                progress(sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup),
                         sqlite3_backup_pagecount(backup));
        }
        sqlite3_backup_finish(backup);
        check(rc, target.db, "backup");
        source.exec("COMMIT");
        // A copy is only ever read: no write-ahead log beside it.
        target.firstText("PRAGMA journal_mode=DELETE");
        if (target.firstText("PRAGMA quick_check") != QLatin1String("ok"))
            throw Exception(QStringLiteral("The copy of ") + QDir::toNativeSeparators(dbPath) +
                            QStringLiteral(" does not read back sound"));
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    syncFile(partial);
    QString copy;
    // The name holds the time in milliseconds and the journal sequence the copy covers, for
    // example "tdb.zorvdb.copy-<stamp>-42". If that name exists, the loop waits and stamps again.
    do {
        if (!copy.isEmpty())
            QThread::msleep(1); // two copies in one millisecond: the names tell them apart
        copy = dbPath + kCopyMark + QDateTime::currentDateTime().toString(kStampFormat) + QLatin1Char('-') +
               QString::number(journalSeq);
    } while (QFileInfo::exists(copy));
    renameOver(partial, copy);
    platform::syncFolder(folderOf(copy));
    return copy;
}

void pruneTaskCopies(const QString &dbPath, TTaskJournal *journal, bool afterSync)
{
    const QList<TaskCopy> copies = taskCopies(dbPath);
    // With the copies newest first, the first keep are kept and the rest removed, and oldestKept
    // ends as the sequence of the oldest kept copy. With copies at 40, 35, 30 and 22 and afterSync
    // false, the copy at 22 goes and the journal lines up to 30 are dropped.
    const int keep = afterSync ? 1 : kGenerations;
    qint64 oldestKept = -1;
    for (int i = 0; i < copies.size(); ++i) {
        if (i < keep)
            oldestKept = copies[i].journalSeq;
        else
            QFile::remove(copies[i].path);
    }
    // Nothing is dropped when there are no copies or the oldest kept copy has seq 0. Lines above
    // oldestKept stay, for a replay onto that copy.
    if (journal && oldestKept > 0)
        journal->dropUpTo(oldestKept);
}

// ---- restoring ----

namespace {

void applyRow(TDataStore &ds, const Json &row)
{
    const PersistentClass *cls = journalClass(jsonMemberText(row, "c"));
    if (!cls)
        return;
    const QString table = jsonMemberText(row, "t");
    // Runs per row, because a row may name a table other than its class's own.
    ds.checkDDL(*cls, table);
    if (row.contains("del")) {
        // A deletion needs only an instance that carries the id.
        std::unique_ptr<TPersistent> obj = ds.newInstance(*cls);
        ds.setObjValue(*obj, QStringLiteral("id"), jsonMemberText(row, "del"));
        ds.deleteObject(obj.get(), table);
        return;
    }
    std::unique_ptr<TPersistent> obj = ds.newInstance(*cls);
    const Json &values = row.at("v");
    for (const PropertyInfo &p : cls->properties) {
        const auto v = values.find(p.name.toStdString());
        // Values missing from the row, and properties without a setter, keep the fresh instance's
        // defaults.
        if (v != values.end() && p.set)
            ds.setObjValue(*obj, p.name, QString::fromStdString(v->get<std::string>()));
    }
    ds.putObject(*obj, table);
}

// Records whose sending is not known for sure go again: those the journal
// brought back, and those without a command that the server never gave.
void queueUnsure(TDataStore &ds, const QSet<QString> &fromJournal)
{
    QStringList ids;
    // Selects records with no command whose dbID is empty or '0', and records whose command status
    // is neither empty, 'sync' nor 'changed'.
    ds.db.GetTableStrings(QStringLiteral("SELECT r.id FROM TXRec r LEFT JOIN TXSyncRec s ON s.id=r.id "
                                         "WHERE s.id IS NULL AND ifnull(r.dbID,'') IN ('','0') "
                                         "OR ifnull(s.syncStatus,'') NOT IN ('','sync','changed')"),
                          ids);
    QSet<QString> unsure(ids.begin(), ids.end());
    // Records touched by the journal are queued only if they still exist after the replay.
    for (const QString &id : fromJournal)
        if (ds.getObject<TXRec>(id))
            unsure.insert(id);
    // Each unsure record gets a TXSyncRec with status "changed".
    for (const QString &id : unsure) {
        TXSyncRec command;
        command.setXRec_id(id);
        command.setSyncStatus(QStringLiteral("changed"));
        ds.putObject(command);
    }
}

} // namespace

TaskRestore restoreTaskDatabase(const QString &dbPath)
{
    TaskRestore result;
    const QList<TaskCopy> copies = taskCopies(dbPath);
    // Takes the newest copy that passes quick_check; older copies are tried only when the newer
    // ones fail.
    const auto sound =
        std::find_if(copies.begin(), copies.end(), [](const TaskCopy &c) { return taskCopyIsSound(c.path); });
    if (sound == copies.end())
        throw Exception(QStringLiteral("Nenhuma cópia de segurança de ") + QDir::toNativeSeparators(dbPath) +
                        QStringLiteral(" pode ser lida."));
    result.copyMade = sound->made;

    // Built aside, so that a failure leaves everything where it was.
    const QString work = dbPath + QStringLiteral(".restoring");
    // Removes what an earlier failed rebuild left behind, with its sqlite side files, before
    // copying.
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(work + QLatin1String(suffix));
    if (!QFile::copy(sound->path, work))
        throw Exception(QStringLiteral("Cannot copy ") + QDir::toNativeSeparators(sound->path));
    // Gives the owner read and write access, so the store can write the work file whatever
    // permissions the copy had.
    QFile(work).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    try {
        TDataStore ds(work);
        // Makes sure the four journal tables exist before the replay.
        for (const PersistentClass *cls : {&TXRec::staticClass(), &TXSyncRec::staticClass(), &TXEtiqueta::staticClass(),
                                           &TXAnulaEtiqueta::staticClass()})
            ds.checkDDL(*cls);
        // The replayed rows and the queued commands commit together or not at all.
        TransactionGuard tr(ds, QStringLiteral("restore"));
        QSet<QString> touched;
        for (const Json &rows : TTaskJournal::entriesAfter(dbPath, sound->journalSeq)) {
            for (const Json &row : rows) {
                applyRow(ds, row);
                // For TXRec rows the id comes from "del" or from the row's values; those records
                // are looked at again by queueUnsure.
                if (jsonMemberText(row, "c") == TXRec::staticClass().name)
                    touched.insert(row.contains("del") ? jsonMemberText(row, "del")
                                                       : jsonMemberText(row.at("v"), "id"));
            }
            // This counts journal entries, not rows.
            ++result.fromJournal;
        }
        queueUnsure(ds, touched);
        tr.commit();
        result.records = static_cast<int>(ds.queryInt64(QStringLiteral("SELECT count(*) FROM TXRec")));
        // The check runs after the commit, on the rebuilt file itself, before that file is put in
        // place.
        if (ds.db.GetTableString(QStringLiteral("PRAGMA quick_check")) != QLatin1String("ok"))
            throw Exception(QStringLiteral("The rebuilt database does not read back sound"));
    } catch (...) {
        QFile::remove(work);
        throw;
    }
    syncFile(work);

    // The refused file is kept under a new name, with its write-ahead log: that
    // log belongs to it and must not meet the rebuilt file.
    const QString aside = dbPath + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(kStampFormat);
    // When the database file is missing, setAside stays empty and the rebuilt file still goes in.
    if (QFileInfo::exists(dbPath)) {
        renameOver(dbPath, aside);
        result.setAside = aside;
    }
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        if (QFileInfo::exists(dbPath + QLatin1String(suffix)))
            renameOver(dbPath + QLatin1String(suffix), aside + QLatin1String(suffix));
    // The rebuilt file takes the database's name last, after the old file and its side files have
    // been moved away.
    renameOver(work, dbPath);
    // Flushes the folder so the renames reach the disk.
    platform::syncFolder(folderOf(dbPath));
    LogText(QStringLiteral("Task database %1 rebuilt from %2 and %3 journal entries: %4 records")
                .arg(QDir::toNativeSeparators(dbPath), QDir::toNativeSeparators(sound->path))
                .arg(result.fromJournal)
                .arg(result.records));
    return result;
}

} // namespace zorv
