// The copies beside a task database and the journal of what was saved since:
// what a crash leaves of the journal, which copy a restore starts from, and
// what it does with the refused file.
#include "store/data_store.h"
#include "store/task_copies.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

class TaskCopiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::freshDir(QStringLiteral("task_copies"));
        path = dir + QStringLiteral("/tdb.zorvdb");
        ds = std::make_unique<TDataStore>(path);
        ds->checkDDL(TXRec::staticClass());
        ds->checkDDL(TXSyncRec::staticClass());
    }

    // Saves a record the way the editor does: row, command and journal entry together.
    void save(TTaskJournal *journal, const QString &id, bool commits = true)
    {
        TXRec rec;
        rec.setId(id);
        rec.setName(QStringLiteral("Mesa ") + id);
        TXSyncRec command;
        command.setXRec_id(id);
        command.setSyncStatus(QStringLiteral("changed"));
        TransactionGuard tr(*ds, QStringLiteral("save"));
        ds->putObject(rec);
        ds->putObject(command);
        TJournalEntry entry;
        entry.put(*ds, rec);
        entry.put(*ds, command);
        attachTaskJournal(*ds, journal);
        JournalWrite written(*ds, entry);
        if (commits) {
            tr.commit();
            written.done();
        }
        attachTaskJournal(*ds, nullptr);
    }
    QStringList records(TDataStore &db)
    {
        QStringList ids;
        db.db.GetTableStrings(QStringLiteral("SELECT id FROM TXRec ORDER BY id"), ids);
        return ids;
    }

    QString dir;
    QString path;
    std::unique_ptr<TDataStore> ds;
};

// A line torn by a crash is cut off when the journal opens again, so the next
// entry is read; an entry whose save did not commit is never applied.
TEST_F(TaskCopiesTest, TheJournalKeepsWholeCommittedEntriesOnly)
{
    {
        TTaskJournal journal(path);
        save(&journal, QStringLiteral("a"));
        save(&journal, QStringLiteral("b"), false); // rolled back: cancelled
    }
    {
        QFile file(taskJournalPath(path));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(R"({"seq":9,"rows":[{"c":"TXRec","t":"TXRec","v":{"id":"torn)");
    }
    TTaskJournal journal(path);
    EXPECT_EQ(journal.lastSeq(), 2);
    save(&journal, QStringLiteral("c"));
    const std::vector<Json> entries = TTaskJournal::entriesAfter(path, 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(jsonMemberText(entries[0][0]["v"], "id"), QStringLiteral("a"));
    EXPECT_EQ(jsonMemberText(entries[1][0]["v"], "id"), QStringLiteral("c"));
    EXPECT_EQ(TTaskJournal::entriesAfter(path, 2).size(), 1u);
}

// Copies keep a few generations, one after a synchronisation, and the journal
// keeps what the oldest kept copy lacks. A restore starts from the newest copy
// that reads back sound, applies the journal after it, sets the refused file
// and its log aside unchanged, and queues the records again.
TEST_F(TaskCopiesTest, ARestoreStartsFromTheNewestSoundCopyAndKeepsTheRefusedFile)
{
    TTaskJournal journal(path);
    for (const char *id : {"r1", "r2", "r3", "r4"}) {
        save(&journal, QString::fromLatin1(id));
        makeTaskCopy(path, journal.lastSeq());
        pruneTaskCopies(path, &journal, false);
    }
    QList<TaskCopy> copies = taskCopies(path);
    ASSERT_EQ(copies.size(), 3);
    EXPECT_EQ(copies[0].journalSeq, 4);
    EXPECT_EQ(copies[2].journalSeq, 2);
    EXPECT_EQ(TTaskJournal::entriesAfter(path, 0).size(), 2u) << "entries 1 and 2 are in every kept copy";

    save(&journal, QStringLiteral("r5"));
    // The newest copy is damaged; the one before it and the journal hold everything.
    {
        QFile newest(copies[0].path);
        ASSERT_TRUE(newest.open(QIODevice::ReadWrite));
        newest.write(QByteArray(200, 'z'));
    }
    EXPECT_FALSE(taskCopyIsSound(copies[0].path));
    ds.reset();
    test::writeFile(path, QByteArray("isto não é uma base de dados"));
    test::writeFile(path + QStringLiteral("-wal"), QByteArray("registo antigo"));

    const TaskRestore restored = restoreTaskDatabase(path);
    EXPECT_EQ(restored.records, 5);
    EXPECT_EQ(restored.copyMade, copies[1].made);
    EXPECT_EQ(test::readFile(restored.setAside), QByteArray("isto não é uma base de dados"));
    EXPECT_EQ(test::readFile(restored.setAside + QStringLiteral("-wal")), QByteArray("registo antigo"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
    TDataStore back(path);
    EXPECT_EQ(records(back), (QStringList{"r1", "r2", "r3", "r4", "r5"}));
    EXPECT_EQ(back.queryInt64("SELECT count(*) FROM TXSyncRec WHERE syncStatus='changed'"), 5);

    makeTaskCopy(path, journal.lastSeq());
    pruneTaskCopies(path, &journal, true);
    EXPECT_EQ(taskCopies(path).size(), 1);
    EXPECT_TRUE(TTaskJournal::entriesAfter(path, 0).empty());
}

} // namespace
