/*
 * Tests the naming and summary helpers for a record's attachment folder, using in-memory entry
 * lists and a temporary folder. nextAttachName picks the next sequence number for a one-letter
 * prefix from the folder's entries. listAttachFolder, attachSummary and parseAttachSummary turn a
 * folder into name=size entries and back, and the round trip must give the same list.
 */
#include "store/record_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zorv {
namespace {

// Writes the given number of 'x' bytes, so each file's listed size equals that number.
void writeFile(const QString &path, qsizetype bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

TEST(RecordFiles, NextNameFollowsTheHighestSequenceOfItsPrefix)
{
    struct Case
    {
        QStringList folder;
        QChar tipo;
        QString source;
        QString expected;
    };
    // b0007 counts for B, so prefixes match regardless of case. Bolt.jpg has no digits and is
    // ignored. Numbers are padded to four digits but may grow past them, as B12 gives B0013 and
    // B9999 gives B10000. Only the source's file name is kept, whether its folders use / or \.
    const QList<Case> cases = {
        {{"B0001_a.jpg", "b0007_c.png", "S0003_x.jpg"}, 'B', "/home/u/foto.jpg", "B0008_foto.jpg"},
        {{"B0001_a.jpg", "b0007_c.png", "S0003_x.jpg"}, 'S', "C:\\fotos\\sala.jpg", "S0004_sala.jpg"},
        {{"Bolt.jpg"}, 'B', "a.jpg", "B0001_a.jpg"},
        {{}, 'B', "20261211-172230.jpg", "B0001_20261211-172230.jpg"},
        {{"B9999_z.jpg"}, 'B', "a.jpg", "B10000_a.jpg"},
        {{"B9999_z.jpg", "B10000_a.jpg"}, 'B', "b.jpg", "B10001_b.jpg"},
        {{"B12_short.jpg", "Thumbs.db"}, 'B', "../../etc/passwd", "B0013_passwd"},
    };
    for (const Case &c : cases) {
        QList<TAttachEntry> entries;
        for (const QString &name : c.folder)
            entries.append({name, 1});
        EXPECT_EQ(nextAttachName(entries, c.tipo, c.source), c.expected) << c.folder.join(',').toStdString();
    }
}

TEST(RecordFiles, FolderListingAndSummaryRoundTrip)
{
    QTemporaryDir dir;
    const QString folder = pictureFolder(dir.path(), 17);
    EXPECT_TRUE(folder.endsWith(QStringLiteral("item17") + QDir::separator()));
    EXPECT_TRUE(listAttachFolder(folder).isEmpty()); // not there yet
    ASSERT_TRUE(QDir().mkpath(folder));
    // Thumbs.db is left out of the listing in either case, so a folder holding only it summarises
    // to an empty string.
    writeFile(folder + "Thumbs.db", 10);
    EXPECT_TRUE(listAttachFolder(folder).isEmpty());
    EXPECT_EQ(attachSummary(listAttachFolder(folder)), QString());

    writeFile(folder + "s0001_sala.jpg", 5);
    writeFile(folder + "B0001_foto.jpg", 3);
    writeFile(folder + "B0002_a \"b\",c.jpg", 2);
    writeFile(folder + "THUMBS.DB", 10);
    ASSERT_TRUE(QDir(folder).mkdir("sub"));
    const QList<TAttachEntry> entries = listAttachFolder(folder);
    const QString summary = attachSummary(entries);
    // A subfolder is listed with size 0. A name holding quotes or a comma is wrapped in double
    // quotes with inner quotes doubled, and the total is 3+2+5+0 = 10.
    EXPECT_EQ(summary, QStringLiteral("B0001_foto.jpg=3,\"B0002_a \"\"b\"\",c.jpg=2\",s0001_sala.jpg=5,sub=0"));
    EXPECT_EQ(attachTotal(entries), 10);
    EXPECT_EQ(parseAttachSummary(summary), entries);
}

TEST(RecordFiles, ParseSkipsWhatIsNotAnEntry)
{
    const QList<TAttachEntry> expected = {{"a=b.jpg", 4}, {"c.jpg", -1}};
    // 'a=b.jpg=4' splits at its last '=', so names may contain '='. Items with no size, a
    // non-numeric size or an unterminated quote are dropped, while a negative size is kept.
    EXPECT_EQ(parseAttachSummary("a=b.jpg=4,junk,x=notanumber,c.jpg=-1,\"unterminated"), expected);
    EXPECT_TRUE(parseAttachSummary(QString()).isEmpty());
}

} // namespace
} // namespace zorv
