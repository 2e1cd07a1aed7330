// Pictures of the attachment panel and the record dialogs on a real X server:
//   ZORV_SCREENSHOT_DIR=/tmp/shots QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24"
//       build/tests/test_tasks --gtest_filter='AttachScreens.*'
// The photos are made with ImageMagick. Without ZORV_SCREENSHOT_DIR the test does nothing.
#include "core/app_common.h"
#include "core/test_login_support.h"
#include "dictionaries/dic_man.h"
#include "editor/attach_panel.h"
#include "editor/audit_etiq_form.h"
#include "editor/editor_form.h"
#include "editor/etiquetas_edit_form.h"
#include "editor/thumbnail_loader.h"
#include "form/classificador_select_form.h"
#include "form/comp_number.h"
#include "form/editor_controller.h"
#include "form/template_new_form.h"
#include "form/tipo_new_form.h"
#include "remote/ext_channel.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/x_rec.h"
#include "support/scripted_prompts.h"
#include "tasks/tarefa_form.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// Runs convert with the caller's image recipe and the output path appended as the last argument,
// so each call only names how the picture is drawn. A nonzero exit fails the test with the path in
// the message; an ASSERT inside a void helper returns only from the helper, so the test body
// carries on after a failed picture.
void makePhoto(const QString &path, const QStringList &convertArgs)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"), convertArgs + QStringList{path}), 0) << path.toStdString();
}

} // namespace

TEST(AttachScreens, PanelAndDialogs)
{
    // The skip comes before the server is started, so a run without the variable does no setup at
    // all.
    if (qEnvironmentVariableIsEmpty("ZORV_SCREENSHOT_DIR"))
        GTEST_SKIP() << "set ZORV_SCREENSHOT_DIR to take the pictures";
    test::ServerProcess server(test::freshDir(QStringLiteral("server")));
    // prepareProgramFolder is given this port, so a server that reports no port stops the test
    // before the folder is written.
    ASSERT_GT(server.port(), 0);
    test::prepareProgramFolder(server.port());
    {
        // Everything declared in this block is destroyed at its closing brace, which is before the
        // global channel instance and the program folder override are cleared at the end of the
        // test.
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        TCommonLogin(app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
        ScriptedPrompts prompts;
        const qint64 id = TTaskSelect(app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 1"));
        TTarefaForm form(app);
        // 1340x740 placed at 10,10 ends at 1350x750, inside the 1366x768 screen that the run
        // command asks xvfb for.
        form.resize(1340, 740);
        form.move(10, 10);
        form.show();
        form.setTarefa_id(id);
        // dynamic_cast yields null if Editor() is not a TEditorForm, and the ASSERT stops the test
        // before that null is used.
        auto *editor = dynamic_cast<TEditorForm *>(form.Editor());
        ASSERT_TRUE(editor);

        // The trailing slash lets the file names below be appended directly.
        const QString photos = test::freshDir(QStringLiteral("photos")) + QLatin1Char('/');
        // Landscape, portrait, wide and small PNG pictures give the thumbnails different shapes
        // and formats.
        makePhoto(photos + "secretaria.jpg", {"-size", "1600x1200", "gradient:#2b5876-#f4d03f"});
        makePhoto(photos + "etiqueta.jpg", {"-size", "1200x1600", "plasma:fractal", "-blur", "0x2"});
        makePhoto(photos + "sala.jpg", {"-size", "1600x900", "radial-gradient:#ffffff-#3a6073"});
        makePhoto(photos + "numero.png", {"rose:", "-resize", "400x300"});
        // Only a PDF header line and no real document body, so the panel also holds one attachment
        // that is not a picture.
        test::writeFile(photos + "fatura.pdf", "%PDF-1.4 not really");

        form.newRecord(QStringLiteral("single_com"));
        editor->singleNumber->setValue(1201);
        // The type is whichever name GetTableString returns first from dic_tipo. Type and owner
        // are set before files are added because, as the attach test shows, adding a file only
        // saves the record once both are present.
        editor->record()->json["Tipo_id"] =
            form.logic().tdb->db.GetTableString(QStringLiteral("SELECT name FROM dic_tipo")).toStdString();
        editor->record()->json["ProprietBem"] = "Câmara Municipal";
        editor->controller().readAllFromXRec();
        // Four files go under 'B' and one under 'S'. In the attach test the first file of each
        // letter is stored as B0001_ or S0001_ followed by the original name.
        for (const char *f : {"secretaria.jpg", "etiqueta.jpg", "numero.png", "fatura.pdf"})
            editor->addFileAttach(QLatin1Char('B'), photos + f);
        editor->addFileAttach(QLatin1Char('S'), photos + "sala.jpg");
        // The thumbnails are loaded before the shot, and selecting the second item gives the
        // picture a selection highlight.
        editor->attachPanel->thumbs->waitForAll();
        editor->attachPanel->mview->item(1)->setSelected(true);
        test::shootScreen(QStringLiteral("attach_panel"), 600);

        TEtiquetasEditForm labels;
        // Three existing labels separated by CRLF. Only 1201 has an idrecs entry and only 1202 a
        // numseries entry, so the dialog shows rows with and without the extra data.
        labels.Lines = QStringLiteral("1201\r\n1202\r\n1203");
        labels.idrecs = QStringLiteral("{\"1201\":\"A-12\"}");
        labels.numseries = QStringLiteral("{\"1202\":\"SN-77812\"}");
        labels.show();
        labels.firstEdit->setValue(1300);
        labels.countEdit->setValue(5);
        test::shootScreen(QStringLiteral("dialog_label_sequence"), 600);
        labels.close();

        TXRec audited;
        audited.setTipoEtiq(QStringLiteral("single_com"));
        audited.setAuditTipoEtiq(QStringLiteral("com"));
        audited.setNewEtiq(98765);
        TAuditEtiqForm audit;
        // audited is declared before audit, so it is destroyed after the dialog that points at it.
        audit.XRec = &audited;
        audit.show();
        test::shootScreen(QStringLiteral("dialog_audit_label"), 600);
        audit.close();

        TXRec tpl;
        tpl.setTipoRec(QStringLiteral("Template"));
        tpl.setId(QStringLiteral("CADEIRA|AZUL"));
        tpl.setName(QStringLiteral("Cadeira azul"));
        // The stored template gives the new-template dialog an existing entry to list next to the
        // typed name.
        app.EntDB->putObject(tpl, QStringLiteral("Template"));
        TTemplateNewForm templ;
        templ.entDB = app.EntDB.get();
        templ.show();
        templ.xText->setText(QStringLiteral("Secretária de direcção"));
        test::shootScreen(QStringLiteral("dialog_template"), 600);
        templ.close();

        TTipoNewForm tipo;
        tipo.ds = form.logic().tdb.get();
        tipo.show();
        tipo.xText->setText(QStringLiteral("Cadeira giratória"));
        // Selecting row 2 needs at least three types in the list.
        tipo.LV->setCurrentRow(2);
        test::shootScreen(QStringLiteral("dialog_new_type"), 600);
        tipo.close();

        TClassificadorSelectForm cls;
        cls.theDic = form.logic().dics->find(QStringLiteral("classificador"));
        // toLongLong turns an empty query result into 0. The search text "01.02" is a prefix of
        // the code looked up here.
        cls.Classificador_id = form.logic()
                                   .tdb->db
                                   .GetTableString(QStringLiteral("SELECT dbid FROM dic_classificador WHERE "
                                                                  "TipoClassificador_id='2' AND code='01.02.03'"))
                                   .toLongLong();
        cls.show();
        cls.sText->setText(QStringLiteral("01.02"));
        cls.doSearch();
        test::shootScreen(QStringLiteral("dialog_classifier"), 600);
        cls.close();

        // The record is closed before the block ends, with a yes queued for the question that
        // cancelRecord may raise.
        prompts.answerQuestion(true);
        editor->cancelRecord();
    }
    // Clearing both globals keeps later tests in the same binary from reusing this server's
    // channel and program folder.
    TExtChannel::setGlobalInstance(nullptr);
    platform::setProgramFolderOverride(QString());
}
