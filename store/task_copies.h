#pragma once

#include "foundation/json.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <functional>
#include <future>

namespace zorv {

class TDataStore;
class TPersistent;
struct PersistentClass;

// Beside a task database lie what rebuilds it when the file is damaged or
// lost: copies made with SQLite's online backup (each checked before it takes
// the place of an older one) and a journal of the rows saved since. A copy is
// named <database>.copy-<yyyyMMdd-HHmmsszzz>-<n>, n being the last journal
// entry it already holds; the journal is <database>.journal, one line of JSON
// per save. Entries hold whole rows or deletions, so applying one that the
// copy already holds changes nothing.

struct TaskCopy
{
    QString path;
    QDateTime made;
    qint64 journalSeq = 0;
};

// The copies of a database, newest first. A copy interrupted half-way has no
// such name and is not one.
QList<TaskCopy> taskCopies(const QString &dbPath);
QString taskJournalPath(const QString &dbPath);
// The copies and the journal of the task database in the folder, as they lie,
// with those set aside and a copy left half-made.
QStringList taskCopyFiles(const QString &taskFolder);

// The rows one save wrote: whole rows by their column texts, or deletions.
class TJournalEntry
{
public:
    void put(const TDataStore &ds, const TPersistent &obj, const QString &table = QString());
    void remove(const PersistentClass &cls, const QString &id, const QString &table = QString());
    // The row as it stands now inside the caller's transaction, or its absence.
    void current(TDataStore &ds, const PersistentClass &cls, const QString &id);
    bool isEmpty() const { return m_rows.empty(); }
    const Json &rows() const { return m_rows; }

private:
    Json m_rows = Json::array();
};

// The journal of one task database, opened for appending. A line torn by a
// crash at the end is cut off when it opens.
class TTaskJournal
{
public:
    explicit TTaskJournal(const QString &dbPath);
    ~TTaskJournal();
    TTaskJournal(const TTaskJournal &) = delete;
    TTaskJournal &operator=(const TTaskJournal &) = delete;

    const char *className() const { return "TTaskJournal"; }
    qint64 lastSeq() const { return m_seq; }

    // Writes the entry and starts flushing it to disk, so that the flush runs
    // alongside the database's own commit; waitFlushed() ends it. Raises when
    // the entry cannot be written.
    qint64 append(const TJournalEntry &entry);
    // Raises when the entry did not reach the disk.
    void waitFlushed();
    // The save of that entry did not commit: a restore must not apply it.
    void cancel(qint64 seq);
    // Keeps only the entries after seq (every copy kept holds the others).
    void dropUpTo(qint64 seq);

    // The rows of the entries after seq, in order, leaving out cancelled ones.
    static std::vector<Json> entriesAfter(const QString &dbPath, qint64 seq);

private:
    void writeLine(const QByteArray &line);

    QString m_path;
    QFile m_file;
    qint64 m_seq = 0;
    std::future<bool> m_flush;
};

// The journal that the writers of a task database feed while the task is
// open; none for any other database.
void attachTaskJournal(TDataStore &ds, TTaskJournal *journal);
TTaskJournal *taskJournalOf(const TDataStore &ds);

// Writes an entry with the caller's transaction. Made before the commit, its
// flush runs alongside it; done() after the commit waits for the flush.
// Destroyed without done() (the commit failed), the entry is cancelled.
// Without a journal it does nothing.
class JournalWrite
{
public:
    JournalWrite(TDataStore &ds, const TJournalEntry &entry);
    ~JournalWrite();
    JournalWrite(const JournalWrite &) = delete;
    JournalWrite &operator=(const JournalWrite &) = delete;
    void done();

private:
    TTaskJournal *m_journal;
    qint64 m_seq = 0;
};

// Copies the database with SQLite's online backup on its own connection (on
// the calling thread, which need not be the window's), switches the copy to a
// plain rollback journal, checks it with quick_check and only then gives it
// its name. progress(pages done, pages in all) follows the copy. Returns the
// copy; raises (leaving no copy) when it could not be made or is unsound.
QString makeTaskCopy(const QString &dbPath, qint64 journalSeq,
                     const std::function<void(int done, int total)> &progress = {});
// After a new copy: keeps a few generations (after a synchronisation only the
// newest: the older ones precede it and the synchronisation) and drops the
// journal entries that every kept copy holds.
void pruneTaskCopies(const QString &dbPath, TTaskJournal *journal, bool afterSync);

// Whether what lies beside the database shows that it held work: journal
// entries, or rows in its newest copy.
bool taskCopiesHoldWork(const QString &dbPath);

// Renames the copies and the journal of the database aside (never deleting
// them): they no longer rebuild it, as when the task is taken afresh. The
// clean-up still counts them with the task (taskCopyFiles).
void setTaskCopiesAside(const QString &dbPath);

// Whether the copy reads back sound (quick_check).
bool taskCopyIsSound(const QString &copyPath);

struct TaskRestore
{
    int records = 0;     // in the rebuilt database
    int fromJournal = 0; // journal entries applied
    QString setAside;    // where the refused file went; empty when there was none
    QDateTime copyMade;
};

// Rebuilds the task database from its newest sound copy and the journal: the
// refused file (and its write-ahead log) is renamed aside, never deleted; the
// rebuilt file takes its place only once complete and checked. Every record
// whose synchronisation is not known for sure is queued to be sent again.
// Raises when no copy can be read; the files then stay as they were.
TaskRestore restoreTaskDatabase(const QString &dbPath);

} // namespace zorv
