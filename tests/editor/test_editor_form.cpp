// The record editor in the task workspace, headless, against the real zorv-server:
// the four label kinds saved and reopened, the save validations, the label
// bookkeeping, the audit strip, leaving a record, templates and deleting.
#include "core/test_login_support.h"
#include "editor/editor_form.h"
#include "editor/editor_logic.h"
#include "form/base_component.h"
#include "form/editor_controller.h"
#include "form/te_field.h"
#include "foundation/sqlite_db.h"
#include "foundation/zorv_util.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"
#include "support/scripted_prompts.h"
#include "tasks/demo_login_fixture.h"
#include "tasks/tarefa_form.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;
using zorv::test::errorOf;

namespace {

// The question asked when leaving a record with unsaved changes. The leave test expects it once
// for the refused close and once for the cancel.
const QString kCloseText = QStringLiteral("Tem dados por gravar.\nDeseja continuar sem gravar?\n\n(SE CLICAR EM "
                                          "\"SIM\" VAI PERDER DADOS)");

using Values = std::vector<std::pair<const char *, std::string>>;

// Enough values for a record to pass the type and owner checks. The saved name is built from
// marca, modelo and numSerie.
const Values kMonitor = {{"localizacao", "Edifício Sede"},
                         {"ProprietBem", "Câmara Municipal"},
                         {"Tipo_id", "Monitor"},
                         {"marca", "Dell"},
                         {"modelo", "P2419H"},
                         {"numSerie", "SN-77"}};

// Unlike the attach fixture, nothing is opened in SetUp: each test chooses its task through
// openTask or openSurvey.
class EditorFormTest : public test::DemoLoginTest
{
protected:
    void TearDown() override
    {
        form.reset();
        DemoLoginTest::TearDown();
    }
    void openTask(qint64 id)
    {
        form.emplace(*app);
        form->resize(1300, 760);
        form->show();
        form->setTarefa_id(id);
        QCoreApplication::processEvents();
        // Prompts raised while the task opens are cleared, so later expectations count only the
        // test's own prompts.
        prompts.clear();
    }
    void openSurvey() { openTask(TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask("Piso 1")); }
    // The cast takes for granted that the form's editor is a TEditorForm, as the other editor
    // tests check.
    TEditorForm &ed() { return *static_cast<TEditorForm *>(form->Editor()); }
    TDataStore &tdb() { return *form->logic().tdb; }
    // Values as the components would have written them, shown by the form.
    void fill(const Values &values)
    {
        for (const auto &[name, value] : values)
            ed().record()->json[name] = value;
        // Values written straight into the record reach the controls only through readAllFromXRec.
        ed().controller().readAllFromXRec();
    }
    void newRecord(const QString &kind)
    {
        form->newRecord(kind);
        QCoreApplication::processEvents(); // a multiple labelled record asks for its labels
    }
    qint64 count(const QString &sql) { return tdb().queryInt64(sql); }
    qint64 rows(const char *table) { return count(QStringLiteral("SELECT count(*) FROM [%1]").arg(table)); }
    qint64 commands(const QString &id, const char *status)
    {
        // Tests expect one "changed" row per saved record and one "todelete" row after a delete.
        return count(QStringLiteral("SELECT count(*) FROM [TXSyncRec] WHERE [XRec_id]='%1' AND [syncStatus]='%2'")
                         .arg(id, status));
    }
    QString labelOwner(qint64 label)
    {
        std::unique_ptr<TXEtiqueta> row = tdb().getObject<TXEtiqueta>(label);
        return row ? row->XRec_id() : QStringLiteral("<none>");
    }
    void reopen(const QString &id) { ed().showRecord(tdb().getObject<TXRec>(id), false); }

    ScriptedPrompts prompts;
    std::optional<TTarefaForm> form;
};

TEST_F(EditorFormTest, EachLabelKindIsSavedWithItsCommandAndReopensAsSaved)
{
    openSurvey();
    int asked = 0;
    ed().labelSequenceDialog = [&](TLabelSequence &seq) {
        ++asked;
        // Out of order, with a non-number and a duplicate. The saved record holds "10,11,12", "10
        // - 12" and three assets, so 'x' and the second "10" are dropped and the rest are sorted.
        seq.labels = {"12", "10", "x", "11", "10"};
        seq.etiquetasAntigas = "A-10";
        return true;
    };
    struct Case
    {
        QString kind;
        double number;
        QString etiq;
        qint64 numBens;
        QString etiquetas;
        QString caption;
    };
    // Expected stored label text, asset count and label list for each kind. A kind without labels
    // stores "-" and an empty list, and multi_sem counts its copies.
    const Case cases[] = {{"single_com", 501, "501", 1, "501", "Único, etiquetável"},
                          {"single_sem", 0, "-", 1, "", "Único, não etiquetável"},
                          {"multi_com", 0, "10 - 12", 3, "10,11,12", "Múltiplos, etiquetáveis"},
                          {"multi_sem", 7, "-", 7, "", "Múltiplos, não etiquetáveis"}};
    QStringList ids;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        newRecord(c.kind);
        ASSERT_TRUE(ed().record());
        EXPECT_EQ(form->rightTabs->currentWidget(), form->editTab);
        EXPECT_TRUE(ed().acSave->isEnabled());
        EXPECT_FALSE(ed().acDelete->isEnabled());
        EXPECT_TRUE(ed().tabMarked());
        EXPECT_EQ(ed().kindCaption->text(), c.caption);
        // Only single_com takes a label number and only multi_sem a copy count from the editor.
        // multi_com gets its labels from the dialog.
        if (c.kind == "single_com")
            ed().singleNumber->setValue(c.number);
        if (c.kind == "multi_sem")
            ed().copiesNumber->setValue(c.number);
        fill(kMonitor);
        ed().acSave->trigger();
        EXPECT_FALSE(ed().changed());
        EXPECT_FALSE(ed().isNew());
        EXPECT_TRUE(ed().acDelete->isEnabled());
        EXPECT_FALSE(ed().acSave->isEnabled());
        EXPECT_FALSE(ed().tabMarked());
        ids << ed().record()->id();
    }
    EXPECT_EQ(asked, 1); // only the new multiple labelled record asked by itself
    EXPECT_EQ(prompts.entries().size(), 0);
    EXPECT_EQ(form->sorted->rowCount(), 4);

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].kind.toStdString());
        reopen(ids[i]);
        const TXRec &rec = *ed().record();
        EXPECT_EQ(rec.etiq(), cases[i].etiq);
        EXPECT_EQ(rec.numBens(), cases[i].numBens);
        EXPECT_EQ(rec.etiquetas(), cases[i].etiquetas);
        EXPECT_EQ(rec.name(), QStringLiteral("Dell P2419H SN-77"));
        EXPECT_EQ(rec.tipo(), QStringLiteral("Monitor"));
        EXPECT_EQ(rec.nameLocaliz(), QStringLiteral("Edifício Sede"));
        // Each save stamps the logged-in user and a nonzero edit time.
        EXPECT_EQ(rec.json.value("user_edit", qint64(0)), app->User_id());
        EXPECT_GT(rec.dt_edit(), 0);
        for (const auto &[name, value] : kMonitor)
            EXPECT_EQ(rec.json.value(name, ""), value) << name;
        EXPECT_EQ(commands(ids[i], "changed"), 1);
        EXPECT_FALSE(ed().changed());
        EXPECT_EQ(ed().recordNumber->text(), QString::number(rec.numeroInventario()));
    }
    reopen(ids[0]);
    EXPECT_EQ(ed().singleNumber->value(), 501);
    reopen(ids[2]);
    EXPECT_EQ(ed().firstNumber->value(), 10);
    EXPECT_EQ(ed().lastNumber->value(), 12);
    EXPECT_EQ(ed().countNumber->value(), 3);
    EXPECT_EQ(ed().record()->etiquetasAntigas(), QStringLiteral("A-10"));
    reopen(ids[3]);
    EXPECT_EQ(ed().copiesNumber->value(), 7);
    EXPECT_EQ(labelOwner(501), ids[0]);
    EXPECT_EQ(labelOwner(11), ids[2]);
    // Four label rows: one for 501 and three for 10 to 12.
    EXPECT_EQ(rows("TXEtiqueta"), 4);

    // Saving again keeps one command per record.
    ed().copiesNumber->setValue(8);
    EXPECT_TRUE(ed().changed());
    ed().saveRecord();
    EXPECT_EQ(commands(ids[3], "changed"), 1);
    // Four rows in all, one per record, after the fourth record was saved a second time.
    EXPECT_EQ(rows("TXSyncRec"), 4);
}

TEST_F(EditorFormTest, SaveValidationsComeInTheirOrderAndWriteNothing)
{
    openSurvey();
    // Refusing the dialog leaves the multi_com case without any labels.
    ed().labelSequenceDialog = [](TLabelSequence &) { return false; };
    const Values noType = {{"ProprietBem", "Câmara Municipal"}};
    const Values noOwner = {{"Tipo_id", "Monitor"}};
    // The first case has no number, no type and no owner, and fails on the number, so the number
    // check comes before the other two. Each later case fills in everything up to the check it
    // expects to fail.
    struct Case
    {
        QString kind;
        double number;
        Values values;
        QString message;
    } cases[] = {
        {"single_com", 0, {}, "Introduza o número de etiqueta"},
        {"multi_com", 0, {}, "Insira os números de etiqueta"},
        {"multi_sem", 0, {}, "Tem de especificar o número de bens (cópias) deste registo"},
        {"single_com", 3, noType, "O tipo de bem é obrigatório"},
        {"single_sem", 0, noOwner, "O Proprietário é obrigatório"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // From the second case on, the unsaved record is still open, so a yes is queued for the
        // question raised by opening the next one.
        if (ed().record())
            prompts.answerQuestion(true);
        newRecord(c.kind);
        ed().singleNumber->setValue(c.number);
        ed().copiesNumber->setValue(c.number);
        fill(c.values);
        EXPECT_EQ(errorOf([&] { ed().saveRecord(); }), c.message);
        EXPECT_TRUE(ed().changed());
        EXPECT_TRUE(ed().acSave->isEnabled());
        EXPECT_TRUE(ed().isNew());
    }
    // TXEtiqueta may not have been created at all, so it is counted only if it exists.
    EXPECT_EQ(rows("TXRec"), 0);
    EXPECT_EQ(rows("TXSyncRec"), 0);
    EXPECT_FALSE(tdb().tableExists("TXEtiqueta") && rows("TXEtiqueta") > 0);

    // The name rule.
    const struct
    {
        Values values;
        QString name;
    } names[] = {{{{"marca", "X"}, {"modelo", ""}, {"numSerie", "7"}}, "X 7"},
                 {{{"marca", ""}, {"modelo", ""}, {"numSerie", ""}}, "---"},
                 {{{"marca", ""}, {"modelo", "M"}, {"numSerie", ""}}, " M"}};
    for (const auto &n : names) {
        Json json = Json::object();
        for (const auto &[name, value] : n.values)
            json[name] = value;
        EXPECT_EQ(TEditorLogic::recordName(json), n.name);
    }
}

TEST_F(EditorFormTest, LabelsInUseAreRefusedLabelsOfDeletedRecordsTakenOverAndOnlyOwnRowsGivenUp)
{
    openSurvey();
    newRecord("single_com");
    ed().singleNumber->setValue(5);
    fill(kMonitor);
    ed().saveRecord();
    const QString a = ed().record()->id();

    newRecord("single_com");
    const QString b = ed().record()->id();
    ed().singleNumber->setValue(5);
    fill(kMonitor);
    // The refusal arrives wrapped in the general save error, with the exception's text inside it.
    EXPECT_EQ(errorOf([&] { ed().saveRecord(); }),
              QStringLiteral("Ocorreu um erro ao gravar este registo: A etiqueta [5] já foi utilizada em outro bem "
                             "(Exception)"));
    // Nothing of b was written: not the record, not the label row, not a sync command.
    EXPECT_EQ(labelOwner(5), a);
    EXPECT_FALSE(tdb().getObject<TXRec>(b));
    EXPECT_EQ(commands(b, "changed"), 0);
    EXPECT_TRUE(ed().changed());
    EXPECT_TRUE(ed().isNew());
    // The record keeps what was set on it before the transaction.
    EXPECT_EQ(ed().record()->etiq(), QStringLiteral("5"));

    // Once the other record is deleted, its label moves here.
    TEditorLogic(*app, tdb(), false).deleteRecord(*tdb().getObject<TXRec>(a));
    ed().saveRecord();
    EXPECT_EQ(labelOwner(5), b);
    EXPECT_EQ(commands(a, "todelete"), 1);
    EXPECT_EQ(commands(b, "changed"), 1);

    // A multiple record gives up only the label rows that are its own.
    QStringList next = {"20", "21", "22"};
    // next is captured by reference, so changing it later changes what the dialog returns when the
    // labels are edited.
    ed().labelSequenceDialog = [&](TLabelSequence &seq) {
        seq.labels = next;
        return true;
    };
    newRecord("multi_com");
    fill(kMonitor);
    ed().saveRecord();
    const QString m = ed().record()->id();
    // Label 22 is reassigned in the store to another owner behind the editor's back.
    TXEtiqueta moved;
    moved.setId(22);
    moved.setXRec_id(QStringLiteral("SOMEONE-ELSE"));
    tdb().putObject(moved);
    next = {"20"};
    ed().editLabelsButton->click();
    EXPECT_EQ(ed().countNumber->value(), 1);
    ed().saveRecord();
    EXPECT_EQ(labelOwner(20), m);
    EXPECT_EQ(labelOwner(21), QStringLiteral("<none>"));
    EXPECT_EQ(labelOwner(22), QStringLiteral("SOMEONE-ELSE"));
    // With a single label, the first and last numbers are the same: "20 - 20".
    EXPECT_EQ(tdb().getObject<TXRec>(m)->etiq(), QStringLiteral("20 - 20"));
}

// A save that fails on a locked or full database leaves nothing behind, and
// the next save, once the database is usable again, stores everything.
TEST_F(EditorFormTest, ALockedOrFullDatabaseFailsTheSaveWithNothingHalfWritten)
{
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "locked");
        const QString dir = test::freshDir(full ? QStringLiteral("full") : QStringLiteral("locked"));
        // A separate store in a fresh folder, so the faults below never touch the task's database.
        TDataStore store(dir + QStringLiteral("/tdb.zorvdb"));
        std::optional<SqliteDb> other;
        if (full) {
            // Full: the file may not grow by one page, so no table can be created.
            store.db.ExecSQL(QStringLiteral("CREATE TABLE pad(x)"));
            store.db.ExecSQL(QStringLiteral("PRAGMA max_page_count=%1").arg(store.queryInt64("PRAGMA page_count")));
        } else {
            // The TXRec table is created first. A second connection then holds the write lock, so
            // the save cannot write.
            store.checkDDL(TXRec::staticClass());
            other.emplace(dir + QStringLiteral("/tdb.zorvdb"));
            other->ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
        }
        TEditorLogic logic(*app, store, false);
        logic.isNew = true;
        TXRec rec;
        // The id starts empty; after the successful save, rec.id() is the owner found on label 9.
        rec.setId(QString());
        rec.setTipoEtiq(QStringLiteral("single_com"));
        rec.json["Tipo_id"] = "Monitor";
        rec.json["ProprietBem"] = "Câmara Municipal";
        TSaveInput in;
        in.number = 9;
        // Both faults surface as the general save error, and the record stays new.
        EXPECT_TRUE(errorOf([&] { logic.save(rec, in); }).startsWith("Ocorreu um erro ao gravar este registo: "));
        EXPECT_TRUE(logic.isNew);

        if (full)
            store.db.ExecSQL(QStringLiteral("PRAGMA max_page_count=1000000"));
        else
            other->ExecSQL(QStringLiteral("ROLLBACK"));
        // Each table is either absent or empty, so the failed save left nothing half written.
        for (const char *table : {"TXRec", "TXEtiqueta", "TXSyncRec"})
            EXPECT_TRUE(!store.tableExists(table) ||
                        store.queryInt64(QStringLiteral("SELECT count(*) FROM [%1]").arg(table)) == 0)
                << table;
        // The same record and input are saved again once the store is usable, and this time it
        // succeeds.
        logic.save(rec, in);
        EXPECT_EQ(store.getObject<TXEtiqueta>(9)->XRec_id(), rec.id());
        EXPECT_EQ(store.queryInt64("SELECT count(*) FROM [TXSyncRec] WHERE [syncStatus]='changed'"), 1);
        EXPECT_FALSE(logic.isNew);
    }
}

TEST_F(EditorFormTest, DeletingMovesThePictureFolderOnlyAfterTheDeleteCommitted)
{
    openSurvey();
    newRecord("single_sem");
    fill(kMonitor);
    ed().saveRecord();
    const QString id = ed().record()->id();
    const QString folder = ed().picFolder();
    // The folder follows from the task folder and the record's inventory number.
    EXPECT_EQ(folder, pictureFolder(form->logic().folder, ed().record()->numeroInventario()));
    ASSERT_TRUE(QDir(folder).exists());
    QFile photo(folder + QStringLiteral("B0001_foto.jpg"));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    // A 4-byte file, giving the "=4" entry and the attachSize of 4 below.
    photo.write("jpeg");
    photo.close();

    // A new file marks the reopened record changed, and the save records it.
    reopen(id);
    EXPECT_TRUE(ed().changed());
    ed().saveRecord();
    EXPECT_EQ(tdb().getObject<TXRec>(id)->attach(), QStringLiteral("B0001_foto.jpg=4"));
    EXPECT_EQ(tdb().getObject<TXRec>(id)->attachSize(), 4);

    // Locked: the delete fails, the record and its folder stay.
    SqliteDb other(tdb().fileName());
    other.ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
    prompts.answerQuestion(true);
    // The yes answer is consumed by the delete question. The error comes from the locked database,
    // and neither the file, the record nor a todelete command is left changed.
    EXPECT_FALSE(errorOf([&] { ed().deleteRecord(); }).isEmpty());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("B0001_foto.jpg")));
    other.ExecSQL(QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(tdb().getObject<TXRec>(id));
    EXPECT_EQ(commands(id, "todelete"), 0);

    // No keeps it; Yes deletes it, queues the command and lets the folder go.
    prompts.clear();
    prompts.answerQuestion(false);
    ed().acDelete->trigger();
    EXPECT_TRUE(ed().record());
    prompts.answerQuestion(true);
    ed().acDelete->trigger();
    EXPECT_EQ(prompts.texts(Prompts::Kind::Question),
              (QStringList{"Confirma apagar o registo actual?", "Confirma apagar o registo actual?"}));
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{"O registo foi eliminado."});
    EXPECT_FALSE(ed().record());
    EXPECT_FALSE(form->rightTabs->isTabVisible(form->rightTabs->indexOf(form->editTab)));
    EXPECT_FALSE(tdb().getObject<TXRec>(id));
    EXPECT_EQ(commands(id, "todelete"), 1);
    EXPECT_EQ(commands(id, "changed"), 0);
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(form->sorted->rowCount(), 0);
}

TEST_F(EditorFormTest, LeavingAChangedRecordAsksAndTemplatesNeedASelectedField)
{
    openSurvey();
    newRecord("single_sem");
    fill(kMonitor);
    ed().saveRecord();
    const QString id = ed().record()->id();

    ed().record()->json["marca"] = "Outra";
    // The edit bypasses the controls, so the changed flag is set by hand.
    ed().controller().setChanged(true);
    EXPECT_TRUE(ed().tabMarked());
    // Moving to the next record is disabled while there are unsaved changes.
    EXPECT_FALSE(ed().acNext->isEnabled());
    prompts.answerQuestion(false);
    // Answering no refuses the close and keeps the unsaved value in the record.
    EXPECT_FALSE(ed().CloseQuery());
    EXPECT_EQ(ed().record()->json.value("marca", ""), "Outra");
    prompts.answerQuestion(true);
    ed().acCancela->trigger();
    EXPECT_FALSE(ed().record());
    EXPECT_EQ(prompts.texts(Prompts::Kind::Question), (QStringList{kCloseText, kCloseText}));
    // The cancel discarded the edit, and the store still holds the saved value.
    EXPECT_EQ(tdb().getObject<TXRec>(id)->json.value("marca", ""), "Dell");
    EXPECT_EQ(form->rightTabs->currentIndex(), 0);

    reopen(id);
    ed().templateNameDialog = [] { return QStringLiteral("Monitores Dell"); };
    // No field is selected, so nothing is written to the Template table.
    EXPECT_TRUE(errorOf([&] { ed().templateFromRecord(); }).startsWith("Tem de seleccionar os campos"));
    EXPECT_EQ(app->EntDB->queryInt64("SELECT count(*) FROM [Template]"), 0);
    ed().controller().getField("marca").ctl()->setSelected(true);
    ed().templateFromRecord();
    // The template is stored under getDupCheckName of its name and holds only the selected field.
    std::unique_ptr<TXRec> tpl = app->EntDB->getObject<TXRec>(zorvUtil::getDupCheckName("Monitores Dell"), "Template");
    ASSERT_TRUE(tpl);
    EXPECT_EQ(tpl->name(), QStringLiteral("Monitores Dell"));
    EXPECT_EQ(tpl->json.value("marca", ""), "Dell");
    EXPECT_FALSE(tpl->json.contains("numSerie"));
    EXPECT_EQ(form->templateList->count(), 3);
}

TEST_F(EditorFormTest, AnAuditSaveNeedsObsAndTheFirstTickStampsDateAndUser)
{
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    // The download brings audit task 1201 from the server, and the test opens its first row.
    TTaskDownload(*app, *select.sv()).download({"1201", "Auditoria", "240", "audit"});
    openTask(1201);
    form->openRow(0);
    ASSERT_TRUE(ed().record());
    EXPECT_TRUE(ed().auditStrip->isVisible());
    EXPECT_TRUE(ed().auditLabelStrip->isVisible());
    EXPECT_FALSE(ed().kindCaption->isVisible());
    EXPECT_FALSE(ed().templateButton->isVisible());
    EXPECT_EQ(ed().recordCaption->text(), QStringLiteral("NºInventário"));
    EXPECT_EQ(ed().recordNote->text(), QStringLiteral("* nº único do bem"));
    EXPECT_TRUE(ed().singleNumber->isReadOnly());
    EXPECT_FALSE(ed().obsEdit->isEnabled());
    EXPECT_EQ(ed().newLabelText->text(), QStringLiteral("sem alterações"));
    // The owner is filled in if it is missing, so the obs rule is the only check left to fail.
    if (ed().record()->json.value("ProprietBem", "").empty())
        fill({{"ProprietBem", "Câmara Municipal"}});
    const QString id = ed().record()->id();
    const QString obsMessage =
        QStringLiteral("O campo \"Obs\" é obrigatório na auditoria (junto à \"Checkbox\" Auditado)");

    // The same refusal appears both before and after the tick while obs is empty, and no command
    // is written.
    EXPECT_EQ(errorOf([&] { ed().saveRecord(); }), obsMessage);
    ed().auditedCheck->setChecked(true);
    EXPECT_TRUE(ed().obsEdit->isEnabled());
    EXPECT_TRUE(ed().changed());
    EXPECT_EQ(ed().auditStrip->palette().color(QPalette::Window), QColor(200, 255, 200));
    EXPECT_EQ(errorOf([&] { ed().saveRecord(); }), obsMessage);
    EXPECT_EQ(commands(id, "changed"), 0);

    // The stored obs is trimmed: "  visto na sala  " becomes "visto na sala".
    QTest::keyClicks(ed().obsEdit, QStringLiteral("  visto na sala  "));
    ed().auditLabelDialog = [](TXRec &rec) {
        rec.setAuditTipoEtiq("com");
        rec.setNewEtiq(9001);
        return true;
    };
    ed().auditLabelButton->click();
    EXPECT_EQ(ed().newLabelText->text(), QStringLiteral("9001"));
    ed().saveRecord();
    std::unique_ptr<TXRec> stored = tdb().getObject<TXRec>(id);
    EXPECT_EQ(stored->auditStatus(), 1);
    EXPECT_EQ(stored->auditObs(), QStringLiteral("visto na sala"));
    EXPECT_EQ(stored->auditUser(), app->User_id());
    EXPECT_GT(stored->auditDate(), 0);
    EXPECT_EQ(stored->newEtiqTxt(), QStringLiteral("9001"));
    EXPECT_EQ(commands(id, "changed"), 1);

    // The wait lets a second stamp differ from the first. The date stays the same, while obs is
    // now "  visto na sala  !" trimmed to "visto na sala  !".
    const TDateTime stamp = stored->auditDate();
    QTest::qWait(20);
    QTest::keyClicks(ed().obsEdit, QStringLiteral("!"));
    ed().saveRecord();
    EXPECT_EQ(tdb().getObject<TXRec>(id)->auditDate(), stamp);
    EXPECT_EQ(tdb().getObject<TXRec>(id)->auditObs(), QStringLiteral("visto na sala  !"));

    ed().auditedCheck->setChecked(false);
    // Unticking turns the strip red and disables obs again.
    EXPECT_EQ(ed().auditStrip->palette().color(QPalette::Window), QColor(255, 200, 200));
    EXPECT_FALSE(ed().obsEdit->isEnabled());
}

} // namespace

TEST_F(EditorFormTest, F4SavesTheWheelScrollsTheFormAndTheStageFollowsTheWidth)
{
    openSurvey();
    // The window has to be active for the F4 key click to reach the editor's shortcut.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&*form));
    newRecord("single_sem");
    fill(kMonitor);
    QTest::keyClick(ed().obsEdit, Qt::Key_F4);
    EXPECT_FALSE(ed().changed());
    EXPECT_EQ(rows("TXRec"), 1);

    // The wheel anywhere over the form scrolls the form, also over a control inside it.
    form->resize(1300, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(ed().stage->width(), ed().scrollBox->width() - 25);
    QScrollBar *bar = ed().scrollBox->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // -120 scrolls down and 120 scrolls up. With 3 lines and a step of 20, the bar moves by +60
    // and then by −60.
    for (const int delta : {-120, 120}) {
        // Whatever control lies in the middle of the visible form.
        QWidget *viewport = ed().scrollBox->viewport();
        // childAt returns the innermost widget at the centre, so the wheel event starts at a
        // control and not at the scroll area.
        QWidget *target = viewport->childAt(viewport->rect().center());
        ASSERT_TRUE(target);
        const QPoint at = target->mapFrom(viewport, viewport->rect().center());
        const int before = bar->value();
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &wheel);
        EXPECT_EQ(bar->value() - before, (delta < 0 ? 1 : -1) * QApplication::wheelScrollLines() * bar->singleStep());
    }
    // The wheel over controls changed no value in the form.
    EXPECT_FALSE(ed().changed());
}

// Pictures of the editor on a real X server at the size of a small laptop screen:
//   ZORV_SCREENSHOT_DIR=/tmp/shots QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24"
//       build/tests/test_tasks --gtest_filter='EditorFormTest.Screens'
// Without ZORV_SCREENSHOT_DIR the test does nothing.
TEST_F(EditorFormTest, Screens)
{
    if (qEnvironmentVariableIsEmpty("ZORV_SCREENSHOT_DIR"))
        GTEST_SKIP() << "set ZORV_SCREENSHOT_DIR to take the pictures";
    openSurvey();
    // The full 1366 px width of the screen that the run command asks for.
    form->setGeometry(0, 0, 1366, 740);
    newRecord("single_com");
    ed().singleNumber->setValue(120345);
    fill(kMonitor);
    ed().saveRecord();
    test::shootScreen(QStringLiteral("editor_single"), 500);

    ed().labelSequenceDialog = [](TLabelSequence &seq) {
        // Four labels with a gap between 2003 and 2010.
        seq.labels = {"2001", "2002", "2003", "2010"};
        return true;
    };
    newRecord("multi_com");
    fill({{"localizacao", "Edifício Sede / Piso 1 / Sala 1.04"},
          {"ProprietBem", "Câmara Municipal"},
          {"departamento", "Divisão Financeira"},
          {"Tipo_id", "Cadeira"}});
    test::shootScreen(QStringLiteral("editor_multi_changed"), 500);

    // The survey form is destroyed before the audit task is opened in a new one.
    form.reset();
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    TTaskDownload(*app, *select.sv()).download({"1201", "Auditoria", "240", "audit"});
    openTask(1201);
    form->setGeometry(0, 0, 1366, 740);
    // Row 3 needs the downloaded audit task to hold at least four records.
    form->openRow(3);
    ed().auditedCheck->setChecked(true);
    ed().obsEdit->setText(QStringLiteral("Bem encontrado na sala indicada"));
    test::shootScreen(QStringLiteral("editor_audit"), 500);
}
