// The record's picture folder: adding, naming, deleting, the summary and the thumbnail view.
#include "capture/picture_size.h"
#include "editor/attach_panel.h"
#include "editor/thumbnail_loader.h"
#include "foundation/exception.h"
#include "support/scripted_prompts.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace zorv;
using zorv::test::errorOf;

namespace {

// A fatal ASSERT in this void helper ends only the helper, not the test that called it.
void writePicture(const QString &path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path));
}

// Hidden entries are listed too, so leftovers or temporaries would show. The name sort is
// case-sensitive, which puts b0007_c.png after Thumbs.db below.
QStringList names(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A source that fails after handing out part of its bytes, like a file on a
// disconnected drive.
class FailingSource : public QIODevice
{
public:
    // Opens itself read-only so it can be handed straight to a copy.
    explicit FailingSource(qint64 failAt) : m_failAt(failAt) { open(QIODevice::ReadOnly); }

protected:
    // Hands out 'x' bytes until failAt bytes have gone out. After that every read returns -1 with
    // an error string, which the copy's message repeats.
    qint64 readData(char *data, qint64 max) override
    {
        if (m_pos >= m_failAt) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        // n never passes the failure point, so a large read stops exactly at failAt.
        const qint64 n = std::min(max, m_failAt - m_pos);
        std::fill(data, data + n, 'x');
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_failAt;
    qint64 m_pos = 0;
};

// Drives TRecordAttachments through the three callbacks it calls back into, which stand for the
// editor around it.
class AttachTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::freshDir(QStringLiteral("attach"));
        folder = dir + QStringLiteral("/t5/item17/");
        sources = dir + QStringLiteral("/sources/");
        QDir().mkpath(sources);
        // As the editor does: a rescan after a change of the folder marks the record changed.
        a.rescan = [this](bool checkChanges) {
            rescans << checkChanges;
            changed = true;
        };
        a.hasUnsavedChanges = [this] { return changed; };
        a.save = [this] {
            ++saves;
            if (!saveError.isEmpty())
                throw Exception(saveError);
            changed = false;
        };
        a.setPicFolder(folder);
    }
    // Writes a source file outside the record's folder and returns its path.
    QString source(const QString &name, const QByteArray &content = "data")
    {
        test::writeFile(sources + name, content);
        return sources + name;
    }

    ScriptedPrompts prompts;
    QString dir, folder, sources;
    TRecordAttachments a;
    QList<bool> rescans;
    bool changed = false;
    int saves = 0;
    QString saveError;
};

} // namespace

// Names are a letter, four digits, an underscore and the source name. The next number is one above
// the highest for that letter, read without case, so b0007 makes the next B 0008 and S0003 makes
// the next S 0004. Files that fit no pattern, such as Thumbs.db, are ignored.
TEST_F(AttachTest, AddedFilesTakeTheNextNumberOfTheirPrefixAndAreSaved)
{
    EXPECT_TRUE(QDir(folder).exists()) << "made with its parents when set";
    for (const char *name : {"B0001_a.jpg", "b0007_c.png", "S0003_x.jpg", "Thumbs.db"})
        test::writeFile(folder + QString::fromLatin1(name), "123");
    a.addFileAttach(QLatin1Char('B'), source(QStringLiteral("foto.jpg"), "photo"));
    a.addFileAttach(QLatin1Char('S'), source(QStringLiteral("sala.jpg"), "room!"));
    EXPECT_EQ(names(folder), QStringList({"B0001_a.jpg", "B0008_foto.jpg", "S0003_x.jpg", "S0004_sala.jpg", "Thumbs.db",
                                          "b0007_c.png"}));
    EXPECT_EQ(test::readFile(folder + QStringLiteral("B0008_foto.jpg")), "photo");
    // Each add rescans with true and then saves.
    EXPECT_EQ(rescans, QList<bool>({true, true}));
    EXPECT_EQ(saves, 2) << "each added file is saved at once";
    EXPECT_FALSE(changed);
}

TEST_F(AttachTest, TheSourceNameNeverChoosesTheDestination)
{
    // A file name (legal on Linux) that reads like a path elsewhere.
    const QString tricky = source(QStringLiteral("..\\..\\evil.jpg"));
    // Only the part after the last backslash is kept, so the copy lands in the folder as
    // B0001_evil.jpg.
    a.addFileAttach(QLatin1Char('B'), tricky);
    EXPECT_EQ(names(folder), QStringList{"B0001_evil.jpg"});
    // Nothing is written outside the record's folder.
    EXPECT_EQ(names(dir), QStringList({"sources", "t5"}));
}

TEST_F(AttachTest, AFailedCopyLeavesNothingAndSaysWhy)
{
    const QString missing = sources + QStringLiteral("gone.jpg");
    EXPECT_TRUE(errorOf([&] {
                    a.addFileAttach(QLatin1Char('B'), missing);
                }).startsWith(QStringLiteral("Não foi possível ler o ficheiro \"") + missing + QStringLiteral("\": ")));
    // A folder given as the source reports "é uma pasta", with the path in native separators.
    EXPECT_EQ(errorOf([&] { a.addFileAttach(QLatin1Char('B'), sources); }),
              QStringLiteral("Não foi possível ler o ficheiro \"") + QDir::toNativeSeparators(sources) +
                  QStringLiteral("\": é uma pasta"));

    // Half-way: 3 MB were written when the source failed.
    FailingSource broken(3 << 20);
    // copyIntoFile copies from an open device to a destination path; its first string argument is
    // the name used in the message. 3 << 20 is 3145728 bytes read before the failure.
    EXPECT_EQ(
        errorOf([&] { copyIntoFile(broken, QStringLiteral("cam.jpg"), folder + QStringLiteral("B0001_cam.jpg")); }),
        QStringLiteral("Não foi possível copiar o ficheiro \"cam.jpg\": Input/output error"));
    // The failed copy leaves neither the destination nor any other file, and it neither rescans
    // nor saves.
    EXPECT_EQ(names(folder), QStringList()) << "no partial file, no temporary";
    EXPECT_FALSE(changed);
    EXPECT_EQ(saves, 0);

    // A file of the same name is replaced only by a finished copy.
    test::writeFile(folder + QStringLiteral("B0001_cam.jpg"), "old");
    // A failure after 10 bytes must leave the old file's content in place.
    FailingSource again(10);
    EXPECT_NE(
        errorOf([&] { copyIntoFile(again, QStringLiteral("cam.jpg"), folder + QStringLiteral("B0001_cam.jpg")); }),
        "<no error>");
    EXPECT_EQ(test::readFile(folder + QStringLiteral("B0001_cam.jpg")), "old");
    EXPECT_EQ(names(folder), QStringList{"B0001_cam.jpg"});
}

// The save error reaches the caller unchanged, the copied file stays, and the record remains
// unsaved.
TEST_F(AttachTest, ARefusedSaveKeepsTheFile)
{
    saveError = QStringLiteral("O tipo de bem é obrigatório");
    EXPECT_EQ(errorOf([&] { a.addFileAttach(QLatin1Char('B'), source(QStringLiteral("f.jpg"))); }), saveError);
    EXPECT_EQ(names(folder), QStringList{"B0001_f.jpg"});
    EXPECT_TRUE(changed) << "still to be saved";
}

// A picture enters the record no larger than the chosen size, turned upright
// as its EXIF orientation says and keeping its EXIF date; other documents and
// pictures small enough go in as they are, and so does everything by default.
TEST_F(AttachTest, PicturesEnterTheRecordNoLargerThanTheChosenSize)
{
    // Stored with the top half red and the bottom half blue, orientation 6:
    // seen a quarter turn clockwise, blue on the left and red on the right.
    QImage taken(4000, 3000, QImage::Format_RGB32);
    // Rows 0 to 1499 are then painted red and rows 1500 to 2999 stay blue.
    taken.fill(Qt::blue);
    for (int y = 0; y < 1500; ++y)
        for (int x = 0; x < 4000; ++x)
            taken.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(taken.save(&buffer, "JPG", 90));
    TExifFacts facts;
    facts.orientation = 6;
    facts.dateTime = "2026:05:04 10:20:30";
    facts.dateOriginal = "2026:05:04 10:20:29";
    const QString camera = source(QStringLiteral("IMG_0001.jpg"), withExif(jpeg, facts));
    const QString pdf = source(QStringLiteral("fatura.pdf"), "%PDF-1.4\n" + QByteArray(5000, 'p') + "\n%%EOF\n");
    writePicture(sources + QStringLiteral("planta.png"), QSize(3000, 1000), Qt::green);
    writePicture(sources + QStringLiteral("pequena.jpg"), QSize(800, 600), Qt::yellow);
    const QStringList all = {camera, pdf, sources + QStringLiteral("planta.png"), sources + "pequena.jpg"};

    // The default stored size keeps files as they are, so every copy is byte-identical to its
    // source.
    ASSERT_TRUE(TPictureSize::stored().keepsAsIs());
    for (const QString &fn : all)
        EXPECT_EQ(test::readFile(a.copyAttachFile(QLatin1Char('B'), fn)), test::readFile(fn)) << fn.toStdString();

    // This setting persists through store until it is reset at the end of the test.
    TPictureSize{1600, 80}.store();
    const QString fitted = a.copyAttachFile(QLatin1Char('B'), camera);
    QImageReader reader(fitted);
    reader.setAutoTransform(true);
    const QImage seen = reader.read();
    // Rotated upright, 4000x3000 becomes 3000x4000. Scaling the long side to 1600 gives 3000 *
    // 1600 / 4000 = 1200, so 1200x1600.
    EXPECT_EQ(seen.size(), QSize(1200, 1600));
    // x 300 is in the left half, blue, and x 900 is in the right half, red, as orientation 6
    // describes.
    EXPECT_GT(qBlue(seen.pixel(300, 800)), 200);
    EXPECT_LT(qRed(seen.pixel(300, 800)), 60);
    EXPECT_GT(qRed(seen.pixel(900, 800)), 200);
    EXPECT_LT(qBlue(seen.pixel(900, 800)), 60);
    const TExifFacts kept = readExif(test::readFile(fitted));
    EXPECT_EQ(kept.orientation, 1) << "upright as stored";
    EXPECT_EQ(kept.dateTime, facts.dateTime);
    EXPECT_EQ(kept.dateOriginal, facts.dateOriginal);
    // Smaller by more than a factor of four after scaling and re-encoding.
    EXPECT_LT(QFileInfo(fitted).size(), QFileInfo(camera).size() / 4);

    const QString plan = a.copyAttachFile(QLatin1Char('S'), sources + QStringLiteral("planta.png"));
    EXPECT_EQ(QImageReader(plan).format(), "png");
    // The format stays png. 3000x1000 with its long side at 1600 gives 1000 * 1600 / 3000 = 533.3,
    // kept as 533.
    EXPECT_EQ(QImage(plan).size(), QSize(1600, 533));
    // A document and a picture already within the size are copied unchanged.
    for (const QString &fn : {pdf, sources + QStringLiteral("pequena.jpg")})
        EXPECT_EQ(test::readFile(a.copyAttachFile(QLatin1Char('B'), fn)), test::readFile(fn)) << fn.toStdString();
    EXPECT_FALSE(names(folder).join(' ').contains(QStringLiteral(".tmp"))) << names(folder).join(' ').toStdString();
    // Stores the default size again, so later tests see files kept as they are.
    TPictureSize().store();
}

TEST_F(AttachTest, PanelShowsTheFolderAndDeletesTheSelectedFile)
{
    TAttachPanel panel;
    panel.resize(TAttachPanel::kWidth, 600);
    // The panel's rescan also refreshes its list, so a deletion shows up in mview.
    panel.logic.rescan = [&](bool checkChanges) {
        a.rescan(checkChanges);
        panel.refreshPicList();
    };
    EXPECT_FALSE(panel.isEnabled());
    EXPECT_EQ(panel.width(), 143);

    writePicture(folder + QStringLiteral("B0001_big.jpg"), QSize(1600, 1200), Qt::darkGreen);
    writePicture(folder + QStringLiteral("S0001_tall.png"), QSize(300, 900), Qt::blue);
    test::writeFile(folder + QStringLiteral("B0002_nota.txt"), "texto");
    test::writeFile(folder + QStringLiteral("B0003_broken.jpg"), "not a picture");
    panel.setPicFolder(folder);
    EXPECT_TRUE(panel.isEnabled());
    ASSERT_EQ(panel.mview->count(), 4);
    EXPECT_EQ(panel.mview->item(0)->text(), "B0001_big.jpg");
    // Three of the four names are pictures, including the broken one, so three thumbnails are
    // queued; the .txt gets none.
    EXPECT_EQ(panel.thumbs->pendingCount(), 3) << "pictures by name, made off the window's thread";
    panel.thumbs->waitForAll();
    EXPECT_EQ(panel.thumbs->cachedCount(), 3);
    const QSize shown = panel.mview->item(0)->icon().availableSizes().value(0);
    // 1600x1200 fitted into 112x84 keeps the 4:3 shape, so 112x84.
    EXPECT_EQ(shown, QSize(112, 84));
    // The second showing comes from the cache.
    panel.refreshPicList();
    EXPECT_EQ(panel.thumbs->pendingCount(), 0);

    // Deleting: a selection is needed, No keeps the file, Yes deletes it.
    panel.deleteButton->click();
    EXPECT_EQ(prompts.texts(Prompts::Kind::ErrorDialog), QStringList{"Tem de seleccionar um ficheiro antes de apagar"});
    panel.mview->item(1)->setSelected(true);
    const QString target = folder + QStringLiteral("B0002_nota.txt");
    EXPECT_EQ(panel.selectedPath(), target);
    panel.deleteButton->click();
    // With no answer scripted, the question is answered no and the file stays.
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(prompts.texts(Prompts::Kind::Question),
              QStringList{QStringLiteral("Confirma apagar o ficheiro \"") + QDir::toNativeSeparators(target) +
                          QStringLiteral("\" deste bem?")});
    // The yes answer applies to the next question.
    prompts.answerQuestion(true);
    panel.mview->item(1)->setSelected(true);
    panel.deleteButton->click();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(panel.mview->count(), 3);
    EXPECT_TRUE(changed);
    // Only the deletion that went through triggered a rescan, with true.
    EXPECT_EQ(rescans, QList<bool>{true});

    // "Bem" and "Sala" take files from the file dialog.
    prompts.answerFiles({source(QStringLiteral("x.jpg")), source(QStringLiteral("y.jpg"))});
    panel.salaButton->click();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("S0002_x.jpg")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("S0003_y.jpg")));
    EXPECT_EQ(prompts.entries().last().caption, "Adicionar Foto Sala");

    // An empty folder disables the panel and clears its list.
    panel.setPicFolder(QString());
    EXPECT_FALSE(panel.isEnabled());
    EXPECT_EQ(panel.mview->count(), 0);
}

TEST(Thumbnails, LargePhotosDecodeScaledDown)
{
    const QString dir = test::freshDir(QStringLiteral("thumbs"));
    writePicture(dir + QStringLiteral("/p.jpg"), QSize(4000, 3000), Qt::red);
    const QImage thumb = TThumbnailLoader::makeThumbnail(dir + QStringLiteral("/p.jpg"), QSize(112, 84));
    // 4000x3000 fitted into 112x84 keeps 4:3 exactly.
    EXPECT_EQ(thumb.size(), QSize(112, 84));
    // A missing file gives a null image rather than an error.
    EXPECT_TRUE(TThumbnailLoader::makeThumbnail(dir + QStringLiteral("/none.jpg"), QSize(112, 84)).isNull());
    EXPECT_TRUE(TThumbnailLoader::isPictureName(QStringLiteral("a.JPG")));
    EXPECT_FALSE(TThumbnailLoader::isPictureName(QStringLiteral("a.pdf")));
}
