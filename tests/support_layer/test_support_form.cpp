/*
 * Tests of the support request wizard THVSupportForm and of the error dialog's way into it. Before
 * each test the fixture swaps the screen capture for a plain 320x200 picture and clears the stored
 * support settings, and afterwards it restores the default capture. Each test builds a
 * SupportContext and often installs ScriptedPrompts to read warnings and answer questions and file
 * dialogs. It then drives the wizard by clicking its buttons and checks the page, the texts and
 * what was saved or sent.
 */
#include "foundation/exception.h"
#include "foundation/hv_config.h"
#include "server/server_harness.h"
#include "support/scripted_prompts.h"
#include "support/support_form.h"
#include "support_fixture.h"
#include "ui/error_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

QImage testPicture()
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return image;
}

// Every test takes a known picture instead of the (offscreen) desktop.
class SupportFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The wizard never grabs the offscreen desktop, and clearing the settings drops contacts
        // and counters left by earlier tests.
        THVSupportForm::setScreenCapture(testPicture);
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Halvoren"), QStringLiteral("Support"))
            .clear();
    }
    // Passing nullptr keeps the injected capture from reaching other tests.
    void TearDown() override { THVSupportForm::setScreenCapture(nullptr); }

    // Fills the subject, a name and a valid email address, enough to leave the start page in these
    // tests.
    static void fillStart(THVSupportForm &form)
    {
        form.subjectEdit->setText(QStringLiteral("Etiquetas"));
        form.nameEdit->setText(QStringLiteral("Ana"));
        form.emailEdit->setText(QStringLiteral("ana@camara.pt"));
    }
    static QStringList visibleButtons(const THVSupportForm &form)
    {
        QStringList out;
        // Only buttons both visible and enabled count, listed in this fixed order, so comparisons
        // check the order too.
        for (QPushButton *b : {form.toStartButton, form.toLastButton, form.backButton, form.nextButton,
                               form.finishButton, form.cancelButton, form.helpButton})
            if (b->isVisible() && b->isEnabled())
                out << b->text();
        return out;
    }
    static QStringList tabCaptions(const THVSupportForm &form)
    {
        QStringList out;
        for (int i = 0; i < form.infoTabs->count(); ++i)
            out << form.infoTabs->tabText(i);
        return out;
    }
};

TEST_F(SupportFormTest, OpensOnTheStartPageWithTheDefaults)
{
    test::SupportContext context(0);
    THVSupportForm form(nullptr);
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Technical Support Request"));
    EXPECT_EQ(form.currentPage(), THVSupportForm::StartPage);
    EXPECT_FALSE(form.titleLabel->isVisible());
    EXPECT_EQ(form.subtitleLabel->text(), QStringLiteral("Fill the following fields and click \"Next\""));
    // Default priority, severity and reproducibility codes when there is no error.
    EXPECT_EQ(form.PRI(), QStringLiteral("30"));
    EXPECT_EQ(form.SEV(), QStringLiteral("50"));
    EXPECT_EQ(form.REP(), QStringLiteral("100"));
    // Button ids in the groups are the codes, e.g. id 60 is the Immediate priority.
    EXPECT_EQ(form.priorityGroup->button(60)->text(), QStringLiteral("Immediate"));
    EXPECT_EQ(form.reproducibilityGroup->button(70)->text(), QStringLiteral("Have Not Tried"));
    EXPECT_EQ(visibleButtons(form), (QStringList{"To &Start Page", "To &Last Page", "&Next >", "Cancel", "&Help"}));
    EXPECT_TRUE(form.sendScreenshotCheck->isChecked());
    EXPECT_FALSE(form.screenshot.isEmpty());
    EXPECT_EQ(form.exceptionDetails, QStringLiteral("(no exception details)"));
    EXPECT_EQ(tabCaptions(form).mid(0, 4), (QStringList{"System", "Display", "Environment", "Log file (tail)"}));
    // ai holds the information tabs; the first memo uses a fixed-width font.
    EXPECT_EQ(form.ai.first().memo->font().family(), QStringLiteral("Courier New"));
}

TEST_F(SupportFormTest, LeavingTheStartPageValidatesAndTheLastPageOffersFinish)
{
    test::SupportContext context(0);
    ScriptedPrompts prompts;
    THVSupportForm form(nullptr);
    form.show();
    // An empty subject keeps the start page and records a warning.
    form.nextButton->click();
    EXPECT_EQ(form.currentPage(), THVSupportForm::StartPage);
    EXPECT_EQ(prompts.texts(Prompts::Kind::Warning), QStringList{"The field \"subject\" cannot be empty"});
    fillStart(form);
    // An address with no dot after the @ is rejected, and To Last Page validates just as Next
    // does.
    form.emailEdit->setText(QStringLiteral("ana@camara"));
    form.toLastButton->click();
    EXPECT_EQ(form.currentPage(), THVSupportForm::StartPage);
    EXPECT_EQ(prompts.texts(Prompts::Kind::Warning).last(), QStringLiteral("Invalid email address"));

    form.emailEdit->setText(QStringLiteral("ana@camara.pt"));
    form.nextButton->click();
    EXPECT_EQ(form.currentPage(), THVSupportForm::ScreenshotPage);
    EXPECT_EQ(form.titleLabel->text(), QStringLiteral("Screenshot"));
    // Two more Next clicks pass the other-info page and reach the end page.
    form.nextButton->click();
    form.nextButton->click();
    EXPECT_EQ(form.currentPage(), THVSupportForm::EndPage);
    EXPECT_EQ(visibleButtons(form), (QStringList{"< &Back", "&Finish", "Cancel"}));
    EXPECT_TRUE(form.sendViaInternetRadio->isChecked());
    // Back from the end page goes to the other-info page.
    form.backButton->click();
    EXPECT_EQ(form.currentPage(), THVSupportForm::OtherInfoPage);
}

TEST_F(SupportFormTest, AnErrorShowsInSubjectMessageAndItsOwnPage)
{
    test::SupportContext context(0);
    const Exception error(QStringLiteral("Etiqueta já usada"));
    THVSupportForm form(&error);
    form.show();
    // Subject and message are built from the error's class and text.
    EXPECT_EQ(form.subjectEdit->text(), QStringLiteral("Exception: Etiqueta já usada"));
    EXPECT_EQ(form.messageMemo->toPlainText(), QStringLiteral("ERROR: Etiqueta já usada (Exception)"));
    // An error raises the defaults from 30 and 50 to 40 and 70.
    EXPECT_EQ(form.PRI(), QStringLiteral("40"));
    EXPECT_EQ(form.SEV(), QStringLiteral("70"));
    // The route map turns dark red when there is an error.
    EXPECT_EQ(form.routeMap->palette().color(QPalette::Window), QColor(150, 0, 0));
    EXPECT_EQ(tabCaptions(form).last(), QStringLiteral("Error info"));
    EXPECT_TRUE(form.ai.last().memo->toPlainText().contains(QStringLiteral("Class: Exception")));
}

TEST_F(SupportFormTest, AScreenshotThatCannotBeTakenIsSkipped)
{
    test::SupportContext context(0);
    // A capture that throws disables the screenshot page and unchecks sending it; Next then skips
    // that page.
    THVSupportForm::setScreenCapture([]() -> QImage { throw Exception(QStringLiteral("no display")); });
    ScriptedPrompts prompts;
    THVSupportForm form(nullptr);
    form.show();
    EXPECT_FALSE(form.sendScreenshotCheck->isChecked());
    EXPECT_FALSE(form.pages->widget(THVSupportForm::ScreenshotPage)->isEnabled());
    EXPECT_EQ(form.screenshotLabel->text(), QStringLiteral("Can't take screenshot:\nException:no display"));
    fillStart(form);
    form.nextButton->click();
    EXPECT_EQ(form.currentPage(), THVSupportForm::OtherInfoPage);
    EXPECT_FALSE(form.request().sendScreenshot);
}

TEST_F(SupportFormTest, ClosingKeepsTheContactsAndCountsTheRequest)
{
    test::SupportContext context(0);
    // Two forms in a row: the first fills the contacts and cancels, and the second must start with
    // them already filled.
    for (int i = 0; i < 2; ++i) {
        THVSupportForm form(nullptr);
        if (i == 0) {
            form.nameEdit->setText(QStringLiteral("Ana"));
            form.companyEdit->setText(QStringLiteral("Câmara"));
            form.emailEdit->setText(QStringLiteral("ana@camara.pt"));
            form.phoneEdit->setText(QStringLiteral("210000000"));
        } else {
            EXPECT_EQ(form.companyEdit->text(), QStringLiteral("Câmara"));
            EXPECT_EQ(form.phoneEdit->text(), QStringLiteral("210000000"));
        }
        form.show();
        form.cancelButton->click();
    }
    THVConfig cfg(QStringLiteral("Support"));
    cfg.LoadData();
    // Each form counts one request even when cancelled, so two.
    EXPECT_EQ(cfg.GetInt(QStringLiteral("counters\\requests")), 2);
    EXPECT_EQ(cfg.Get(QStringLiteral("data\\name")), QStringLiteral("Ana"));
    EXPECT_EQ(cfg.Get(QStringLiteral("data\\email")), QStringLiteral("ana@camara.pt"));
}

TEST_F(SupportFormTest, FinishSavesToAFileOrSendsViaInternet)
{
    test::ServerProcess server(test::freshDir(QStringLiteral("server")));
    ASSERT_GT(server.port(), 0);
    test::SupportContext context(server.port());
    ScriptedPrompts prompts;
    THVSupportForm form(nullptr);
    form.show();
    fillStart(form);
    form.toLastButton->click();
    ASSERT_EQ(form.currentPage(), THVSupportForm::EndPage);

    // Save to file: the name without extension gets ".mht"; No keeps the wizard open.
    form.saveToFileRadio->setChecked(true);
    // The name is given without an extension, so the form adds .mht.
    const QString target = test::freshDir(QStringLiteral("saved")) + QStringLiteral("/pedido");
    // answerFile feeds the save dialog; no question answer is scripted, so the exit question gets
    // No and the wizard stays open.
    prompts.answerFile(target);
    form.finishButton->click();
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".mht")));
    EXPECT_EQ(prompts.texts(Prompts::Kind::Question), QStringList{QStringLiteral("The file was saved in \"") + target +
                                                                  QStringLiteral(".mht\".\rDo you want to exit?")});
    EXPECT_TRUE(form.isVisible());
    // Besides the chosen file, the form keeps an mht in the log folder whose name starts with
    // Support_.
    ASSERT_FALSE(form.mhtname.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(form.mhtname));
    EXPECT_TRUE(form.mhtname.startsWith(context.app->appdata->logfolder + QStringLiteral("Support_")));

    // Send via internet: Yes closes.
    form.sendViaInternetRadio->setChecked(true);
    // Yes to the close question after sending.
    prompts.answerQuestion(true);
    form.finishButton->click();
    EXPECT_EQ(prompts.texts(Prompts::Kind::Question).last(),
              QStringLiteral("Your support request was sent via internet. Do you want to close this window?"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // The server stored exactly one mht request.
    EXPECT_EQ(QDir(server.dataDir() + QStringLiteral("/support")).entryList({QStringLiteral("*.mht")}).size(), 1);
}

TEST_F(SupportFormTest, TheErrorDialogButtonOpensTheWizardWithItsError)
{
    test::SupportContext context(0);
    ScriptedPrompts prompts;
    // Routes the error dialog's support button to ShowSupportForm.
    THVErrorDialogForm::setSupportRequestHandler([](const std::exception *e) { ShowSupportForm(e); });
    const Exception error(QStringLiteral("Gravação falhou"));
    QString subject;
    bool dialogBehind = false;
    // First the error dialog, then the wizard over it.
    QTimer::singleShot(50, [&] {
        auto *dialog = qobject_cast<THVErrorDialogForm *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The inner timer is set before the click, because the click blocks in the wizard's own
        // modal loop; it fires inside that loop.
        QTimer::singleShot(50, [&, dialog] {
            auto *wizard = qobject_cast<THVSupportForm *>(QApplication::activeModalWidget());
            if (wizard) {
                subject = wizard->subjectEdit->text();
                dialogBehind = dialog->isVisible();
                wizard->reject();
            }
            // Closing the dialog ends ShowErrorDialog's loop and lets the test go on.
            dialog->close();
        });
        dialog->supportButton->click();
    });
    ShowErrorDialog(&error);
    // Clearing the handler keeps it from reaching other tests.
    THVErrorDialogForm::setSupportRequestHandler(nullptr);
    EXPECT_EQ(subject, QStringLiteral("Exception: Gravação falhou"));
    EXPECT_TRUE(dialogBehind);
}

} // namespace
