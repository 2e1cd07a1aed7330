// The record editor with its attachment panel and label dialogs, on a task of
// the real zorv-server.
#include "core/app_common.h"
#include "core/test_login_support.h"
#include "editor/attach_panel.h"
#include "editor/editor_form.h"
#include "editor/etiquetas_edit_form.h"
#include "form/comp_number.h"
#include "form/editor_controller.h"
#include "remote/ext_channel.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/x_rec.h"
#include "support/scripted_prompts.h"
#include "tasks/demo_login_fixture.h"
#include "tasks/tarefa_form.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;
using zorv::test::errorOf;

namespace {

// Each test logs in through DemoLoginTest, creates a task and opens it in a TTarefaForm. It works
// on that form's editor, with a fresh folder to hold the files it attaches.
class EditorAttachTest : public test::DemoLoginTest
{
protected:
    void SetUp() override
    {
        DemoLoginTest::SetUp();
        // If the base login failed, app cannot be relied on, so nothing else is set up.
        if (HasFatalFailure())
            return;
        const qint64 id = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Fotos"));
        // The form sits in an optional so it can be built only after the login and destroyed in
        // TearDown before the base fixture ends the app it references.
        form.emplace(*app);
        form->resize(1200, 700);
        form->show();
        form->setTarefa_id(id);
        // Pending events from show and setTarefa_id are handled before the editor is fetched.
        QCoreApplication::processEvents();
        editor = dynamic_cast<TEditorForm *>(form->Editor());
        ASSERT_TRUE(editor);
        sources = test::freshDir(QStringLiteral("sources")) + QStringLiteral("/");
    }
    void TearDown() override
    {
        // The form goes first because it was built from *app, which the base TearDown releases.
        form.reset();
        DemoLoginTest::TearDown();
    }
    QString source(const QString &name)
    {
        // "photo bytes" is 11 bytes long, which is the "=11" that appears in the attach strings
        // below.
        test::writeFile(sources + name, "photo bytes");
        return sources + name;
    }
    QString anyTipo() { return form->logic().tdb->db.GetTableString(QStringLiteral("SELECT name FROM dic_tipo")); }

    // prompts is declared before form, so it outlives the form and any prompt raised while the
    // form is destroyed.
    ScriptedPrompts prompts;
    std::optional<TTarefaForm> form;
    TEditorForm *editor = nullptr;
    QString sources;
};

} // namespace

TEST_F(EditorAttachTest, FilesAreKeptWhenTheSaveIsRefusedAndAFolderChangeMarksTheRecord)
{
    form->newRecord(QStringLiteral("single_com"));
    TXRec *rec = editor->record();
    ASSERT_TRUE(rec);
    TAttachPanel &panel = *editor->attachPanel;
    EXPECT_TRUE(panel.isEnabled());
    const QString folder = editor->picFolder();
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(panel.picFolder(), folder);

    // No asset type yet: the file stays and the refusal is shown.
    editor->singleNumber->setValue(4711);
    prompts.answerFiles({source(QStringLiteral("frente.jpg"))});
    // The button takes the queued path from prompts instead of opening a file dialog. The file is
    // copied into the folder even though the save is refused.
    panel.bemButton->click();
    EXPECT_EQ(prompts.texts(Prompts::Kind::ErrorDialog), QStringList{"O tipo de bem é obrigatório"});
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("B0001_frente.jpg")));
    EXPECT_EQ(panel.mview->count(), 1);
    // The refused save leaves the record marked changed, with the file still attached.
    EXPECT_TRUE(editor->changed());

    // With a type the next file saves the record at once.
    rec->json["Tipo_id"] = anyTipo().toStdString();
    rec->json["ProprietBem"] = "Câmara Municipal";
    editor->controller().readAllFromXRec();
    editor->addFileAttach(QLatin1Char('S'), source(QStringLiteral("sala.jpg")));
    EXPECT_FALSE(editor->changed());
    // Each entry is name=size, joined by commas: both source files are 11 bytes.
    EXPECT_EQ(rec->attach(), QStringLiteral("B0001_frente.jpg=11,S0001_sala.jpg=11"));
    const QString id = rec->id();

    // Loading it again finds the folder as saved; a file that came or went marks it changed.
    const auto reload = [&] {
        auto stored = form->logic().tdb->getObject<TXRec>(id);
        editor->showRecord(std::move(stored), false);
        return editor->changed();
    };
    EXPECT_FALSE(reload());
    // A one-byte file written straight into the folder appears as B0002_manual.jpg=1 on the next
    // load.
    test::writeFile(folder + QStringLiteral("B0002_manual.jpg"), "x");
    EXPECT_TRUE(reload());
    EXPECT_EQ(editor->record()->attach(), QStringLiteral("B0001_frente.jpg=11,B0002_manual.jpg=1,S0001_sala.jpg=11"));
    QFile::remove(folder + QStringLiteral("B0002_manual.jpg"));
    QFile::remove(folder + QStringLiteral("S0001_sala.jpg"));
    // The stored record still lists sala.jpg, so a folder holding only frente.jpg differs from it
    // and counts as a change.
    EXPECT_TRUE(reload());
    EXPECT_EQ(panel.mview->count(), 1);

    // No record: the panel is disabled and shows nothing.
    prompts.answerQuestion(true);
    editor->cancelRecord();
    EXPECT_FALSE(panel.isEnabled());
    EXPECT_EQ(panel.mview->count(), 0);
}

TEST_F(EditorAttachTest, ANewMultipleRecordOpensTheLabelSequence)
{
    bool shown = false;
    // The timer runs 50 ms later, inside the event loop of the modal label dialog that newRecord
    // opens. An ASSERT failing here returns only from the lambda, which leaves shown false for the
    // check below.
    QTimer::singleShot(50, [&] {
        auto *d = qobject_cast<TEtiquetasEditForm *>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        shown = true;
        d->firstEdit->setValue(1000);
        d->countEdit->setValue(5);
        // Insert adds the sequence that starts at 1000 with five labels, and OK closes the dialog.
        d->insertButton->click();
        d->okButton->click();
    });
    form->newRecord(QStringLiteral("multi_com"));
    // Waits at most 100 × 50 ms, which is 5 s, for the timer to have run.
    for (int i = 0; i < 100 && !shown; ++i)
        QTest::qWait(50);
    ASSERT_TRUE(shown);
    EXPECT_EQ(editor->firstNumber->value(), 1000);
    // The last label is 1000 + 5 − 1 = 1004.
    EXPECT_EQ(editor->lastNumber->value(), 1004);
    EXPECT_EQ(editor->countNumber->value(), 5);
    EXPECT_TRUE(editor->changed());
}
