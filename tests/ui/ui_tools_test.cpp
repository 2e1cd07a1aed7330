/*
 * Tests the font selection and the modal-form helper. Marker files in an overridden program folder
 * decide, through chooseFonts, whether content fonts move from the 8-point face to the 9-point
 * newer-look face; when both markers are present, the forcing one wins. Applying the fonts to a
 * form changes the form and its text controls, keeps their bold style, leaves the list on its own
 * family, and does nothing more on a second call. ShowFormModal is checked to build the dialog
 * without a parent and to destroy it once it closes.
 */
#include "platform/paths.h"
#include "support/test_env.h"
#include "ui/ui_tools.h"

#include "qt_print.h"
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zorv;

namespace {

QFont tahoma8()
{
    return QFont("Tahoma", 8);
}

class FontChoiceTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Clearing the override and choosing again makes later tests use the real program folder's
        // markers.
        platform::setProgramFolderOverride(QString());
        chooseFonts();
    }
    void withMarkers(const QStringList &markers)
    {
        // The loop relies on every call starting from an empty folder; a marker left over from the
        // previous case would change the result.
        const QString folder = test::freshDir("prog") + "/";
        for (const QString &m : markers)
            test::writeFile(folder + m, "");
        platform::setProgramFolderOverride(folder);
        // The choice is made here from the markers present, so it has to run after the override is
        // set.
        chooseFonts();
    }
};

TEST_F(FontChoiceTest, MarkerFilesDecideTheContentFont)
{
    const struct
    {
        QStringList markers;
        bool newerLook;
    } cases[] = {
        {{"forceVistaFont.ini"}, true},
        {{"ignoreVistaFont.ini"}, false},
        {{"ignoreVistaFont.ini", "forceVistaFont.ini"}, true},
    };
    for (const auto &c : cases) {
        withMarkers(c.markers);
        QFont font = tahoma8();
        // The font is changed in place, and the chosen family is also reported by
        // ContentFontName().
        SetVistaContentFonts(font);
        EXPECT_EQ(ContentFontName(), c.newerLook ? "Segoe UI" : "Tahoma") << c.markers.join('+').toStdString();
        EXPECT_EQ(font.family(), c.newerLook ? "Segoe UI" : "Tahoma");
        EXPECT_EQ(font.pointSize(), c.newerLook ? 9 : 8);
    }
}

TEST_F(FontChoiceTest, FormFontsChangeOnceAndOnlyForTextControls)
{
    withMarkers({"forceVistaFont.ini"});
    QWidget form;
    form.setFont(tahoma8());
    auto *label = new QLabel("Nome", &form);
    label->setFont(tahoma8());
    auto *button = new QPushButton("OK", &form);
    auto *panel = new QFrame(&form);
    auto *check = new QCheckBox("Auditado", panel);
    // Bold is set so the test can show that the style survives while the family and size change.
    QFont bold = tahoma8();
    bold.setBold(true);
    check->setFont(bold);
    auto *list = new QListWidget(&form);
    // A control with a different family keeps it.
    list->setFont(QFont("Courier New", 8));

    SetVistaFonts(&form);

    EXPECT_EQ(form.font().family(), "Segoe UI");
    EXPECT_EQ(form.font().pointSize(), 9);
    for (QWidget *w : {static_cast<QWidget *>(label), static_cast<QWidget *>(button), static_cast<QWidget *>(check)}) {
        EXPECT_EQ(w->font().family(), "Segoe UI") << w->metaObject()->className();
        EXPECT_EQ(w->font().pointSize(), 9) << w->metaObject()->className();
    }
    EXPECT_TRUE(check->font().bold());
    EXPECT_EQ(list->font().family(), "Courier New");

    // Running again on a form already at 9 points leaves it at 9 rather than enlarging it.
    SetVistaFonts(&form);
    EXPECT_EQ(label->font().pointSize(), 9);
}

TEST_F(FontChoiceTest, WithoutTheNewerLookFormsStayAsTheyAre)
{
    withMarkers({"ignoreVistaFont.ini"});
    QWidget form;
    auto *label = new QLabel("Nome", &form);
    label->setFont(tahoma8());
    SetVistaFonts(&form);
    EXPECT_EQ(label->font().family(), "Tahoma");
    EXPECT_EQ(label->font().pointSize(), 8);
}

// Queues accept() with a zero-delay timer, so the modal loop ends as soon as it starts; the
// destructor records that the dialog was freed.
class SelfClosingDialog : public QDialog
{
public:
    explicit SelfClosingDialog(bool *destroyed) : m_destroyed(destroyed)
    {
        QTimer::singleShot(0, this, &QDialog::accept);
    }
    ~SelfClosingDialog() override { *m_destroyed = true; }

private:
    bool *m_destroyed;
};

TEST(ShowFormModalTest, ShowsWithoutOwnerAndFreesTheForm)
{
    bool destroyed = false;
    // A non-null value that is never dereferenced, so the test can tell that it was overwritten
    // with the dialog's real parent.
    QWidget *parent = reinterpret_cast<QWidget *>(1);
    // ShowFormModal takes a factory that returns the dialog as a unique_ptr, runs the dialog, and
    // the dialog is destroyed when the unique_ptr it returned is released.
    ShowFormModal([&] {
        auto form = std::make_unique<SelfClosingDialog>(&destroyed);
        parent = form->parentWidget();
        return std::unique_ptr<QDialog>(std::move(form));
    });
    EXPECT_EQ(parent, nullptr);
    EXPECT_TRUE(destroyed);
}

} // namespace
