/*
 * Tests the disk cleanup on a made-up folder of entities. TDiskCleanup::measure reads each
 * entity's database and the task folders beside it, and lists finished tasks that hold pictures or
 * database copies. TDiskCleanup::clean deletes those files for the chosen rows' masks and returns
 * the bytes freed. TCleanupForm measures once it is shown and cleans the ticked rows. Folder tN
 * belongs to the task with id N; statuses 300 and 900 count as finished here and 100 as open, as
 * the fixture's comments set out.
 */
#include "shell/cleanup_form.h"
#include "shell_fixtures.h"
#include "store/data_store.h"
#include "store/x_tarefa.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// 524288 bytes, which megabytes() shows as 0.50 MB.
constexpr qint64 kHalfMegabyte = 512 * 1024;

// Two entities: e7 with tasks of every kind, e8 without its database.
class CleanupFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = test::freshDir(QStringLiteral("cleanup")) + QLatin1Char('/');
        QDir().mkpath(root + QStringLiteral("e7"));
        {
            // The scope destroys the store at the end of setup, before the code under test opens
            // the same file.
            TDataStore db(root + QStringLiteral("e7/ent.zorvdb"));
            addTask(db, 1, 300, QStringLiteral("Inventário 2024"));
            addTask(db, 2, 100, QStringLiteral("Em curso"));
            addTask(db, 3, 900, QStringLiteral("Auditoria"));
            addTask(db, 4, 300, QStringLiteral("Sem fotografias"));
        }
        // Finished, only lower-case pictures: half a megabyte.
        file(QStringLiteral("e7/t1/item17/a.jpg"), kHalfMegabyte);
        // Open task: never listed, whatever it holds.
        file(QStringLiteral("e7/t2/item1/b.jpg"), 4096);
        // Finished with upper-case pictures beside files that must stay.
        file(QStringLiteral("e7/t3/item5/C.JPG"), 1024 * 1024);
        file(QStringLiteral("e7/t3/item5/d.Jpg"), 1024 * 1024);
        file(QStringLiteral("e7/t3/item5/manual.pdf"), 100);
        // Only names ending in .jpg, in any case, count as pictures. This database, the PDF and
        // the .jpeg file stay, so task 3 measures exactly 2 MiB.
        file(QStringLiteral("e7/t3/tdb.zorvdb"), 100);
        file(QStringLiteral("e7/t3/item6/foto.jpeg"), 100);
        // Finished without pictures.
        file(QStringLiteral("e7/t4/notes.txt"), 10);
        // No database: skipped.
        file(QStringLiteral("e8/t1/x.jpg"), 4096);
    }
    static void addTask(TDataStore &db, qint64 id, qint64 status, const QString &name)
    {
        TXTarefa t;
        t.setId(id);
        t.setStatus(status);
        t.setName(name);
        t.setTipoTarefa(status == 900 ? QStringLiteral("A") : QStringLiteral("I"));
        db.putObject(t);
    }
    // Files are filled with 'p' up to the given size, so the sizes in the tests are exact byte
    // counts.
    void file(const QString &relative, qint64 size) const { test::writeFile(root + relative, QByteArray(size, 'p')); }
    bool exists(const QString &relative) const { return QFileInfo::exists(root + relative); }

    QString root;
};

TEST_F(CleanupFixture, ListsFinishedTasksWithPicturesOnly)
{
    const QList<TCleanupRow> rows = TDiskCleanup::measure(root);
    // Of the four tasks only 1 and 3 are listed: task 2 is open and task 4 has no pictures. e8 has
    // no database and adds nothing.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).entity, QStringLiteral("e7"));
    EXPECT_EQ(rows.at(0).name, QStringLiteral("Inventário 2024"));
    EXPECT_EQ(rows.at(0).tipoTarefa, QStringLiteral("I"));
    EXPECT_EQ(TDiskCleanup::megabytes(rows.at(0).bytes), QStringLiteral("0.50 MB"));
    EXPECT_EQ(rows.at(1).name, QStringLiteral("Auditoria"));
    EXPECT_EQ(rows.at(1).bytes, 2 * 1024 * 1024);
    // 1234 MiB plus 524288 bytes: the whole part is grouped by thousands with a space, and the
    // half MiB shows as .50.
    EXPECT_EQ(TDiskCleanup::megabytes(qint64(1234) * 1024 * 1024 + 5 * 1024 * 1024 / 10),
              QStringLiteral("1 234.50 MB"));
}

TEST_F(CleanupFixture, CleaningDeletesOnlyPictures)
{
    const QList<TCleanupRow> rows = TDiskCleanup::measure(root);
    ASSERT_EQ(rows.size(), 2);
    // clean takes a list of masks and returns the bytes it deleted, here C.JPG and d.Jpg at 1 MiB
    // each.
    EXPECT_EQ(TDiskCleanup::clean({rows.at(1).mask}), 2 * 1024 * 1024);
    EXPECT_FALSE(exists(QStringLiteral("e7/t3/item5/C.JPG")));
    EXPECT_FALSE(exists(QStringLiteral("e7/t3/item5/d.Jpg")));
    for (const char *kept : {"e7/t3/item5/manual.pdf", "e7/t3/tdb.zorvdb", "e7/t3/item6/foto.jpeg", "e7/ent.zorvdb",
                             "e7/t1/item17/a.jpg", "e7/t2/item1/b.jpg"})
        EXPECT_TRUE(exists(QString::fromUtf8(kept))) << kept;
    // Only files are removed; the emptied item folder remains.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("e7/t3/item5")).isDir());
    // Measured again, the cleaned task is gone from the list.
    EXPECT_EQ(TDiskCleanup::measure(root).size(), 1);
}

// The copies of a finished task's database and their journal, those set aside
// included, are listed apart from its pictures and go with them; the database
// itself stays.
TEST_F(CleanupFixture, TheCopiesOfATaskDatabaseAreListedAndCleanedWithItsPictures)
{
    file(QStringLiteral("e7/t4/tdb.zorvdb"), 100);
    file(QStringLiteral("e7/t4/tdb.zorvdb.copy-20261201-101010000-3"), kHalfMegabyte);
    file(QStringLiteral("e7/t4/tdb.zorvdb.copy-20261130-090000000-1.aside-20261201-080000000"), 1000);
    file(QStringLiteral("e7/t4/tdb.zorvdb.journal"), 24);
    const QList<TCleanupRow> rows = TDiskCleanup::measure(root);
    // Task 4 is now listed because of its copies alone, after tasks 1 and 3.
    ASSERT_EQ(rows.size(), 3);
    const TCleanupRow &row = rows.at(2);
    EXPECT_EQ(row.name, QStringLiteral("Sem fotografias"));
    EXPECT_EQ(row.bytes, 0);
    // The copy, the set-aside copy and the journal make 524288 + 1000 + 24 bytes. tdb.zorvdb
    // itself is not counted, and bytes stays 0 because there are no pictures.
    EXPECT_EQ(row.copyBytes, kHalfMegabyte + 1024);
    EXPECT_EQ(rows.at(0).copyBytes, 0);
    EXPECT_EQ(TDiskCleanup::clean({row.mask}), kHalfMegabyte + 1024);
    // entryList sorts by name, so exactly these two files are left.
    EXPECT_EQ(QDir(root + QStringLiteral("e7/t4")).entryList(QDir::Files),
              (QStringList{QStringLiteral("notes.txt"), QStringLiteral("tdb.zorvdb")}));
}

TEST_F(CleanupFixture, DialogMeasuresWhenShownAndCleansTheTickedTasks)
{
    ScriptedPrompts prompts;
    TCleanupForm form(root);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Limpeza de disco"));
    // The button stays disabled until measuring has finished, and measuring only starts once the
    // form is shown.
    EXPECT_FALSE(form.cleanButton->isEnabled());
    form.show();
    // waitUntil spins the event loop so that measuring can complete.
    ASSERT_TRUE(test::waitUntil([&] { return form.cleanButton->isEnabled(); }));
    ASSERT_EQ(form.LV->topLevelItemCount(), 2);
    QTreeWidgetItem *first = form.LV->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("e7"));
    EXPECT_EQ(first->text(2), QStringLiteral("Inventário 2024"));
    // Columns 0, 2 and 3 hold the entity, task name and size; column 0 also carries the tick box.
    EXPECT_EQ(first->text(3), QStringLiteral("0.50 MB"));

    form.cleanButton->click();
    // With nothing ticked, the form only shows information and stays open, deleting nothing.
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information),
              QStringList{QStringLiteral("Seleccione uma ou mais tarefas para limpar.")});
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(exists(QStringLiteral("e7/t1/item17/a.jpg")));

    first->setCheckState(0, Qt::Checked);
    form.cleanButton->click();
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information).last(),
              QStringLiteral("Foram libertados 0.50 MB de espaço em disco."));
    // After cleaning, the form reports the freed size and closes. Task 3's pictures were not
    // ticked and stay.
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(exists(QStringLiteral("e7/t1/item17/a.jpg")));
    EXPECT_TRUE(exists(QStringLiteral("e7/t3/item5/C.JPG")));
}

} // namespace
