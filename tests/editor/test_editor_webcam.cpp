// The editor's webcam buttons against the real zorv-server: "de Webcam" saves
// before it opens the capture window, "v1" warns once, and a label number read
// from a barcode lands in the single-label box.
#include "capture/test_pattern_source.h"
#include "capture/webcam_capture.h"
#include "capture/webcam_form.h"
#include "capture/webcam_form2.h"
#include "core/test_login_support.h"
#include "editor/attach_panel.h"
#include "editor/editor_form.h"
#include "editor/editor_webcam.h"
#include "form/editor_controller.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/x_rec.h"
#include "support/scripted_prompts.h"
#include "tasks/demo_login_fixture.h"
#include "tasks/tarefa_form.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QAction>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;
using zorv::test::errorOf;

namespace {

// Fixture for the editor's webcam buttons: the base logs in to the demo data, then a task is
// created and opened in a task form, and webcam captures are built with a test-pattern video
// source in place of a camera.
class EditorWebcamTest : public test::DemoLoginTest
{
protected:
    // The base login must succeed first; after a fatal failure it returns before building anything
    // that uses app.
    void SetUp() override
    {
        DemoLoginTest::SetUp();
        if (HasFatalFailure())
            return;
        // The factory gives each capture a new TestPatternSource, so a test can push chosen frames
        // and barcodes instead of reading a real camera.
        webcams.emplace([] { return std::make_unique<TestPatternSource>(); });
        // No modal loop may block the test, so runModal only records the dialog's objectName;
        // tests compare that list against "TWebcamForm2" or "TWebcamForm", and one test swaps it
        // for show() to drive the live window.
        webcams->runModal = [this](QDialog &dialog) { opened << dialog.objectName(); };
        form.emplace(*app);
        form->resize(1300, 760);
        form->show();
        // The form gets the id of a newly created task, so new records in the editor have a task
        // to be saved into.
        form->setTarefa_id(TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask("Piso 1"));
        // Lets the events queued by show() and setTarefa_id() run before any test code.
        QCoreApplication::processEvents();
        // Prompts raised while setting up are dropped, so each test counts only the dialogs its
        // own actions raise.
        prompts.clear();
    }
    // The captures are dropped before the form, and both before the base tears down the app they
    // were built on.
    void TearDown() override
    {
        webcams.reset();
        form.reset();
        DemoLoginTest::TearDown();
    }
    // Editor() is only shown returning a base pointer; the static_cast assumes the editor is a
    // TEditorForm.
    TEditorForm &ed() { return *static_cast<TEditorForm *>(form->Editor()); }

    // Holds the scripted answers to questions and records every dialog by kind; tests read it
    // through count(), texts() and entries().
    ScriptedPrompts prompts;
    // Optional so it can be built only after the login succeeded and dropped before the form in
    // TearDown.
    std::optional<WebcamCapture> webcams;
    // objectName of each dialog handed to runModal, in the order the dialogs were opened.
    QStringList opened;
    std::optional<TTarefaForm> form;
};

// A "single_sem" record is not single-labelled, while a "single_com" one is; for it, a label
// number set through the photo target lands in singleNumber and leaves an unsaved change.
TEST_F(EditorWebcamTest, ALabelNumberGoesIntoTheSingleLabelBoxOfALabelledRecord)
{
    TEditorPhotoTarget target(ed(), *ed().attachPanel);
    form->newRecord(QStringLiteral("single_sem"));
    EXPECT_FALSE(target.singleLabelled());
    // Leaving the first, unsaved new record asks a question; answering yes lets the second
    // newRecord replace it.
    prompts.answerQuestion(true); // leave the unsaved record
    form->newRecord(QStringLiteral("single_com"));
    ASSERT_TRUE(target.singleLabelled());
    EXPECT_EQ(target.recordNumberText(), QString::number(ed().record()->numeroInventario()));

    target.setLabelNumber(123);
    EXPECT_EQ(ed().singleNumber->value(), 123.0);
    EXPECT_TRUE(ed().acSave->isEnabled());
    // 1000000000000 is one more than the largest label, 999999999999 (twelve digits), so it is
    // refused with that message and the box keeps the 123 it had.
    EXPECT_EQ(
        errorOf([&] { target.setLabelNumber(1000000000000LL); }),
        QStringLiteral("O número lido (1000000000000) é maior do que o maior número de etiqueta (999999999999)."));
    EXPECT_EQ(ed().singleNumber->value(), 123.0);
}

// "de Webcam" saves the record before it opens anything; when the save is refused, no capture
// window opens.
TEST_F(EditorWebcamTest, DeWebcamSavesFirstAndARefusedSaveOpensNothing)
{
    TAttachPanel &panel = *ed().attachPanel;
    form->newRecord(QStringLiteral("single_com"));
    ASSERT_TRUE(ed().acSave->isEnabled());
    ed().singleNumber->setValue(4711);
    // No asset type yet: the save refuses and the capture window stays shut.
    panel.webcamButton->click();
    // The record has a label number but no asset type, so the save raises exactly one error
    // dialog, and that dialog names the missing type.
    ASSERT_EQ(prompts.count(Prompts::Kind::ErrorDialog), 1);
    EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog)[0].contains(QStringLiteral("O tipo de bem é obrigatório")))
        << prompts.texts(Prompts::Kind::ErrorDialog)[0].toStdString();
    EXPECT_TRUE(opened.isEmpty());

    // The fields the save needs are written straight into the record's json, and readAllFromXRec
    // then copies them into the editor's controls before the button is pressed again.
    for (const auto &[name, value] : std::vector<std::pair<const char *, std::string>>{
             {"localizacao", "Edifício Sede"}, {"ProprietBem", "Câmara Municipal"}, {"Tipo_id", "Monitor"}})
        ed().record()->json[name] = value;
    ed().controller().readAllFromXRec();
    prompts.clear();
    panel.webcamButton->click();
    // No prompt at all and a disabled acSave mean the save went through and left nothing unsaved.
    EXPECT_TRUE(prompts.entries().isEmpty()) << prompts.entries().value(0).text.toStdString();
    EXPECT_FALSE(ed().acSave->isEnabled());
    // The newer capture window opened exactly once, and it is tied to the editor form.
    EXPECT_EQ(opened, QStringList{QStringLiteral("TWebcamForm2")});
    ASSERT_NE(webcams->form(), nullptr);
    EXPECT_NE(webcams->form()->edform(), nullptr);
}

// Drives the live capture window: a barcode read from a frame sets the label, the asset photo
// saves the record, and a room photo follows.
TEST_F(EditorWebcamTest, AWebcamPhotoOfTheAssetIsAttachedAndTheRecordSaved)
{
    ASSERT_NE(ed().attachPanel, nullptr);
    TAttachPanel &panel = *ed().attachPanel;
    // The dialog is only shown, not run modally, so the test keeps control and can click its
    // buttons.
    webcams->runModal = [](QDialog &dialog) { dialog.show(); };

    form->newRecord(QStringLiteral("single_com"));
    for (const auto &[name, value] : std::vector<std::pair<const char *, std::string>>{
             {"localizacao", "Edifício Sede"}, {"ProprietBem", "Câmara Municipal"}, {"Tipo_id", "Monitor"}})
        ed().record()->json[name] = value;
    ed().controller().readAllFromXRec();
    // "de Webcam" saves first, so a new record needs a label that lets it be saved.
    ed().singleNumber->setValue(4711);
    ASSERT_TRUE(panel.webcamButton->isEnabled());
    panel.webcamButton->click();
    TWebcamForm2 *capture = webcams->form();
    ASSERT_NE(capture, nullptr);
    // Waits until the camera is active and a first frame has arrived, because btnCode reads from
    // the current frame.
    QTRY_VERIFY(capture->CamActive && !capture->frame().isNull());

    // The label read from the picture replaces the typed one; the photo saves the record with it.
    static_cast<TestPatternSource &>(capture->videoSource()).setCode(BarcodeKind::Code128, QStringLiteral("000123"));
    // The delivered frame carries the Code 128 text "000123"; btnCode reads it as the number 123,
    // which replaces the typed 4711.
    static_cast<TestPatternSource &>(capture->videoSource()).deliverFrame();
    capture->btnCode->click();
    EXPECT_EQ(ed().singleNumber->value(), 123.0);
    EXPECT_TRUE(ed().acSave->isEnabled());
    // The asset photo saves the record: there are no prompts and acSave turns off.
    capture->btnBem->click();
    EXPECT_TRUE(prompts.entries().isEmpty()) << prompts.entries().value(0).text.toStdString();
    EXPECT_FALSE(ed().acSave->isEnabled());
    capture->btnSala->click();
    EXPECT_EQ(capture->noticePanel->text(), QStringLiteral("A foto da sala foi adicionada."));

    // Sorted by name, the asset photo (B…) comes before the room photo (S…).
    const QStringList files = QDir(ed().picFolder()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    // Each name is a one-letter kind, the number 0001, then an eight-digit and a six-digit
    // date-time stamp, as .jpg.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^B0001_\\d{8}-\\d{6}\\.jpg$")).match(files[0]).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^S0001_\\d{8}-\\d{6}\\.jpg$")).match(files[1]).hasMatch());
    EXPECT_EQ(panel.mview->count(), 2);
    std::unique_ptr<TXRec> saved = form->logic().tdb->getObject<TXRec>(ed().record()->id());
    ASSERT_TRUE(saved);
    // The saved attach text lists the files as name=… entries separated by commas, with the asset
    // photo first.
    EXPECT_TRUE(saved->attach().startsWith(files[0] + u'='));
    EXPECT_TRUE(saved->attach().contains(u',' + files[1] + u'='));
    // The label read from the barcode is stored as "123", without the leading zeros.
    EXPECT_EQ(saved->etiq(), QStringLiteral("123"));
    // Closes the capture window before TearDown drops the captures.
    capture->btnSair->click();
}

// The older "v1" window asks for confirmation only until the user agrees once; a refusal opens
// nothing.
TEST_F(EditorWebcamTest, V1WarnsOnceBeforeTheOlderWindow)
{
    TAttachPanel &panel = *ed().attachPanel;
    form->newRecord(QStringLiteral("single_com"));
    // The first answer is no, so only the question is shown and no window opens.
    prompts.answerQuestion(false);
    panel.v1Button->click();
    EXPECT_EQ(prompts.texts(Prompts::Kind::Question), QStringList{TEditorPhotoTarget::kOldWebcamQuestion});
    EXPECT_TRUE(opened.isEmpty());

    // After one yes, the next click opens TWebcamForm without asking again: two clicks give two
    // windows but only one more question.
    prompts.answerQuestion(true);
    panel.v1Button->click();
    panel.v1Button->click();
    EXPECT_EQ(prompts.count(Prompts::Kind::Question), 2);
    EXPECT_EQ(opened, (QStringList{QStringLiteral("TWebcamForm"), QStringLiteral("TWebcamForm")}));
    // Every scripted answer was used up, so no question went unanswered and no answer was left
    // over.
    EXPECT_EQ(prompts.unanswered(), 0);
}

} // namespace
