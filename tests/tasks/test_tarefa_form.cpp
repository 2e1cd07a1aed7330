// The task workspace's window and its dialogs, headless, against the real zorv-server.
#include "core/session_flow.h"
#include "core/test_login_support.h"
#include "editor/editor_logic.h"
#include "editor/record_editor.h"
#include "foundation/exception.h"
#include "foundation/mem_table.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/database_files.h"
#include "store/x_rec.h"
#include "store/x_tarefa.h"
#include "support/scripted_prompts.h"
#include "tasks/demo_login_fixture.h"
#include "tasks/rec_list_model.h"
#include "tasks/tarefa_dialogs.h"
#include "tasks/tarefa_form.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_sync_form.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;
using zorv::test::errorOf;

namespace {

// Collects the tab captions in index order. With visibleOnly it skips tabs hidden with
// setTabVisible, so comparing both lists tells a tab that exists but is hidden from one that is
// absent: "Edição" is in the full list but not the visible one until a record is opened.
QStringList tabTexts(const QTabWidget *tabs, bool visibleOnly)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        if (!visibleOnly || tabs->isTabVisible(i))
            texts << tabs->tabText(i);
    return texts;
}

// Returns the header captions, read from the sorted proxy, of the grid columns that are not
// hidden. Only these differ between a survey and an audit task, which is what the tests compare.
QStringList shownColumns(const TTarefaForm &form)
{
    QStringList captions;
    for (int c = 0; c < form.sorted->columnCount(); ++c)
        if (!form.grid->isColumnHidden(c))
            captions << form.sorted->headerData(c, Qt::Horizontal).toString();
    return captions;
}

// Logs into the demo server through DemoLoginTest and holds one task form. The form lives in an
// optional so each test builds it when it chooses, and can destroy it early, as the damage test
// does to close the task.
class TarefaFormTest : public test::DemoLoginTest
{
protected:
    // The form goes first because it uses the session and databases that DemoLoginTest::TearDown
    // releases. In the other order the form would outlive the application it refers to.
    void TearDown() override
    {
        form.reset();
        DemoLoginTest::TearDown();
    }
    // Builds and shows a form for task id and records the name it reports through onTarefaName in
    // header. The task is set after show. The wait for activation is needed because key clicks and
    // focus checks in the tests depend on an active window. processEvents then delivers the queued
    // layout and activation events.
    void openForm(qint64 id)
    {
        form.emplace(*app);
        form->onTarefaName = [this](const QString &name) { header = name; };
        form->resize(1200, 700);
        form->show();
        form->setTarefa_id(id);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&*form));
        QCoreApplication::processEvents();
    }

    // Answers questions and records every message and beep the code asks for. It is built anew
    // with each fixture, so every test starts with an empty record.
    ScriptedPrompts prompts;
    std::optional<TTarefaForm> form;
    QString header;
};

TEST_F(TarefaFormTest, ASurveyTaskShowsTheCreationTabsAndItsNewRecords)
{
    // A fresh survey task with no records, created on the server. Its id is what the header shows
    // and what the form opens.
    const qint64 id = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 2"));
    openForm(id);
    // Only the end of the header is fixed: for a task with id 7 it ends in ": Piso 2 (id:7)".
    EXPECT_TRUE(header.endsWith(QStringLiteral(": Piso 2 (id:%1)").arg(id))) << header.toStdString();
    EXPECT_EQ(tabTexts(form->leftTabs, true), (QStringList{"Tarefa", "Criar", "Etiq."}));
    EXPECT_EQ(form->leftTabs->currentWidget(), form->criarTab);
    EXPECT_EQ(tabTexts(form->rightTabs, false), (QStringList{"Registos carregados", "Edição"}));
    EXPECT_EQ(tabTexts(form->rightTabs, true), QStringList{"Registos carregados"});
    EXPECT_EQ(shownColumns(*form),
              (QStringList{"Nº", "Tipo", "Etiqueta(s)", "Nº de Bens", "Designação", "Localização", "Criado em"}));
    EXPECT_FALSE(form->cancelTaskButton->isEnabled());
    EXPECT_EQ(form->templateList->currentItem()->text(), QStringLiteral("< vazio / sem template >"));
    EXPECT_EQ(form->grid->emptyText, QStringLiteral("< não foram encontrados registos >"));
    EXPECT_EQ(form->sorted->rowCount(), 0);

    // Copying needs an open record.
    form->templateList->setCurrentRow(1);
    // Template row 1 copies the open record. With none open, newRecord throws and errorOf returns
    // the message, while copyDefaults reports the same situation as an information prompt instead
    // of throwing.
    EXPECT_EQ(errorOf([&] { form->newRecord(QStringLiteral("single_com")); }),
              QStringLiteral("Não tem nenhum registo aberto. Tem de abrir um registo antes de criar um duplicado"));
    form->copyDefaults();
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{QStringLiteral("Não tem nenhum registo aberto.")});

    // F1 makes a labelled record, numbered from 1; abandoning it uses the number up.
    form->templateList->setCurrentRow(0);
    // F1 in the search box makes a record from the current template, row 0 being the empty one.
    // The record gets the first type, "single_com", and the right side switches to the now visible
    // edit tab.
    QTest::keyClick(form->searchEdit, Qt::Key_F1);
    ASSERT_TRUE(form->Editor()->record());
    EXPECT_EQ(form->Editor()->record()->numeroInventario(), 1);
    EXPECT_EQ(form->Editor()->record()->tipoEtiq(), QStringLiteral("single_com"));
    EXPECT_EQ(form->rightTabs->currentWidget(), form->editTab);
    // The new record is unsaved: leaving it is confirmed.
    prompts.answerQuestion(true);
    form->newButtons[3]->click();
    // Number 1 was used up by the abandoned record, so the record made by newButtons[3] gets 2.
    EXPECT_EQ(form->Editor()->record()->numeroInventario(), 2);
    EXPECT_EQ(form->Editor()->record()->tipoEtiq(), QStringLiteral("multi_sem"));

    // The open record's location and owner become the defaults, shown in the bold labels.
    form->Editor()->record()->json["localizacao"] = "Edifício Sede / Piso 2 / Sala 2.01";
    form->Editor()->record()->json["ProprietBem"] = "Câmara Municipal";
    form->copyDefaultsButton->click();
    EXPECT_EQ(form->logic().defaultLocation, QStringLiteral("Edifício Sede / Piso 2 / Sala 2.01"));
    EXPECT_EQ(form->locLabel->toolTip(), QStringLiteral("Edifício Sede / Piso 2 / Sala 2.01"));
    EXPECT_TRUE(form->propLabel->font().bold());
    prompts.answerQuestion(true);
    form->newButtons[1]->click();
    // The next new record, made after confirming again, starts with the owner default filled in.
    EXPECT_EQ(form->Editor()->record()->json.value("ProprietBem", ""), "Câmara Municipal");

    // Damaged labels through the edit and the list.
    form->etiqEdit->setText(QStringLiteral("5"));
    form->addEtiqButton->click();
    form->etiqEdit->setText(QStringLiteral("5"));
    QTest::keyClick(form->etiqEdit, Qt::Key_Return);
    EXPECT_TRUE(form->etiqEdit->text().isEmpty());
    ASSERT_EQ(form->etiqList->count(), 1);
    EXPECT_EQ(form->etiqList->item(0)->text(), QStringLiteral("     5"));
    // Typed characters that are not digits are dropped, so "a1b" leaves "1".
    QTest::keyClicks(form->etiqEdit, QStringLiteral("a1b"));
    EXPECT_EQ(form->etiqEdit->text(), QStringLiteral("1"));
    form->etiqList->setCurrentRow(0);
    form->removeEtiqButton->click();
    EXPECT_EQ(form->etiqList->count(), 0);
}

// Every input of the workspace and of the editor, on every tab and with the
// demonstration form, tells a screen reader its caption: by its name, or by a
// labelled-by relation to its caption label. A list must do it by the
// relation, since on Linux Qt names a list after its current text.
TEST_F(TarefaFormTest, EveryInputTellsItsCaption)
{
    openForm(TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 3")));
    QTest::keyClick(form->searchEdit, Qt::Key_F1);
    ASSERT_TRUE(form->Editor()->record());

    // untold describes each input without a caption. lists maps each combo box's first labelled-by
    // caption to its accessible name. seen keeps a widget that stays visible across tab pairs from
    // being checked twice.
    QStringList untold;
    QMap<QString, QString> lists; // caption of each list -> its name
    QSet<QWidget *> seen;
    // Checks every widget that the current tab pair makes visible and that counts as an input.
    // processEvents first lets the tab change lay out and show its widgets.
    const auto scan = [&] {
        QCoreApplication::processEvents();
        for (QWidget *w : form->findChildren<QWidget *>()) {
            // Widgets hidden on this tab pair are skipped here and checked on a pair that shows
            // them.
            if (!w->isVisibleTo(&*form) || seen.contains(w))
                continue;
            const auto *button = qobject_cast<QAbstractButton *>(w);
            // Inputs are text and number boxes, combo boxes, plain and rich text edits, item views
            // (grids and lists) and checkable buttons such as check boxes. Ordinary push buttons
            // are left out.
            const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                               qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QPlainTextEdit *>(w) ||
                               qobject_cast<QTextEdit *>(w) || qobject_cast<QAbstractItemView *>(w) ||
                               (button && button->isCheckable());
            // The text box of a list or number box speaks through its owner, a
            // grid's header through its grid.
            bool inner = qobject_cast<QHeaderView *>(w) != nullptr;
            // Walks up the parents until it finds a combo box or spin box. This way the line edit
            // inside an editable combo, or the one inside a spin box, counts as part of its owner.
            for (QWidget *p = w->parentWidget(); p && !inner; p = p->parentWidget())
                inner = qobject_cast<QComboBox *>(p) || qobject_cast<QAbstractSpinBox *>(p);
            if (!input || inner)
                continue;
            seen.insert(w);
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            ASSERT_TRUE(iface);
            QStringList captions;
            // Each labelled-by relation yields the caption label's interface, and that label's
            // name is the caption.
            for (const auto &[label, relation] : iface->relations(QAccessible::Label))
                captions << label->text(QAccessible::Name).trimmed();
            const QString name = iface->text(QAccessible::Name).trimmed();
            const QString value = iface->text(QAccessible::Value).trimmed();
            // A name equal to the value is the list's current text, unless it is
            // the name the program gave (a grid reports its name as its value).
            const bool told = !captions.join(QString()).isEmpty() ||
                              (!name.isEmpty() && (name != value || name == w->accessibleName().trimmed()));
            if (!told)
                untold << QStringLiteral("%1 \"%2\" (%3)")
                              .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), name);
            // Combo boxes are keyed by their first relation caption. A combo named only by its
            // accessible name lands under an empty key, so the later check demands that these
            // captions come by relation.
            if (qobject_cast<QComboBox *>(w))
                lists.insert(captions.value(0), name);
        }
    };
    // Every visible left tab is paired with every visible right tab, because the two sides show
    // their inputs independently.
    for (int left = 0; left < form->leftTabs->count(); ++left)
        for (int right = 0; right < form->rightTabs->count(); ++right) {
            if (!form->leftTabs->isTabVisible(left) || !form->rightTabs->isTabVisible(right))
                continue;
            form->leftTabs->setCurrentIndex(left);
            form->rightTabs->setCurrentIndex(right);
            scan();
        }
    EXPECT_TRUE(untold.isEmpty()) << untold.join('\n').toStdString();
    // Each of these eight captions must be the labelled-by caption of a combo box.
    for (const char *caption :
         {"Localização", "Proprietário", "Departamento", "Tipo de bem", "Marca", "Modelo", "Cor", "Estado"})
        EXPECT_TRUE(lists.contains(QString::fromUtf8(caption)))
            << caption << " is not the caption of a list; lists: " << lists.keys().join('|').toStdString();
}

// A task whose database is damaged is refused with the offer of its copy; Enter
// in that message restores it, Enter again closes the count of the records
// restored, and the task opens with them.
TEST_F(TarefaFormTest, TheDamageMessageRestoresTheCopyFromTheKeyboard)
{
    const qint64 id = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 4"));
    openForm(id);
    // Saves three records numbered 31, 32 and 33 through a TEditorLogic on the task database,
    // outside the form's editor. isNew makes save treat each one as new. These are the 3 records
    // the restore message later counts.
    for (int label : {31, 32, 33}) {
        std::unique_ptr<TXRec> rec = form->logic().newRecord(QStringLiteral("single_com"), QString());
        rec->json["Tipo_id"] = "Mesa";
        rec->json["ProprietBem"] = "Câmara Municipal"; // the demonstration's entity requires the owner
        TEditorLogic editor(*app, *form->logic().tdb, false);
        editor.isNew = true;
        TSaveInput in;
        in.number = label;
        editor.save(*rec, in);
    }
    // Resetting the form closes the task. As noted, the database is copied on close, and that copy
    // is what the restore later reads.
    form.reset(); // closing copies the database
    const QString path = taskDatabasePath(app->entfolder, id);
    {
        // Writing 100 'x' bytes over the start of the database damages it. The same bytes are
        // later found at the start of the set-aside file.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(QByteArray(100, 'x'));
    }

    // Keeps the script to put back afterwards. With no prompts object set, real message boxes
    // appear and the timer answers them.
    ScriptedPrompts *scripted = &prompts;
    setPrompts(nullptr); // the real message boxes, answered from the keyboard
    QStringList shown;
    // Every 20 ms the timer presses Return in the focused modal message box and records its text.
    // A box whose text equals the last one recorded is skipped, so a box that is still closing is
    // not answered twice.
    QTimer keys;
    keys.setInterval(20);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A box is answered once it has the focus: it gets it a moment after it
        // shows, when the window that had it (the wait panel) has gone.
        QWidget *focus = QApplication::focusWidget();
        if (!box || !box->isVisible() || !focus || !box->isAncestorOf(focus) ||
            (!shown.isEmpty() && shown.last() == box->text()))
            return;
        shown << box->text();
        QTest::keyClick(focus, Qt::Key_Return);
    });
    keys.start();
    int chosen = 0;
    TSessionFlow::Steps steps;
    // Returns the task id on the first call and 0 on any later one. The final check that chosen is
    // 1 shows the flow opened the restored task without asking again.
    steps.chooseTask = [&] { return chosen++ == 0 ? id : 0; };
    steps.openTask = [&](qint64 tarefaId, const QString &) { openForm(tarefaId); };
    steps.refused = [&](const std::exception &e) { shown << QStringLiteral("refused: ") + exceptionMessage(e); };
    // offerRestore shows the two boxes the timer answers. The script is restored right after, so
    // questions asked while the task opens go to the script rather than the timer.
    steps.restore = [&](qint64 tarefaId, const ETaskUnavailable &e) {
        const bool restored = TTarefaWorkspace::offerRestore(*app, tarefaId, e.message(), e.copyMade);
        setPrompts(scripted); // what the opening asks is not this test's
        return restored;
    };
    TSessionFlow(*app, steps).run();
    keys.stop();
    setPrompts(scripted);

    // Exactly two boxes: the offer and the count. A refusal would also land in shown through the
    // refused step and change the size.
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("A base de dados da tarefa está danificada: ")));
    // The message texts use "\r" as their line break, so "\r\r" leaves a blank line before the
    // backup sentence.
    EXPECT_TRUE(shown[0].contains(QStringLiteral("\r\rExiste uma cópia de segurança desta tarefa, de ")));
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("A tarefa foi reposta a partir da cópia de segurança de ")));
    EXPECT_TRUE(shown[1].contains(QStringLiteral(": 3 registos repostos.\rO ficheiro danificado foi guardado como ")))
        << shown[1].toStdString();
    EXPECT_EQ(chosen, 1) << "the restored task opened without a second choice";
    ASSERT_TRUE(form);
    EXPECT_EQ(form->sorted->rowCount(), 3);
    // The damaged file is kept next to the database under a name that starts with
    // "tdb.zorvdb.damaged-", and exactly one such file is expected.
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("tdb.zorvdb.damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(
        test::readFile(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside[0]).startsWith(QByteArray(100, 'x')));
}

TEST_F(TarefaFormTest, AnAuditTaskListsItsAssetsWithTheAuditColumns)
{
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    // Downloads task 1201 from the server. It is an audit task, and the form then lists all 240 of
    // its assets.
    TTaskDownload(*app, *select.sv()).download({"1201", "Auditoria", "240", "audit"});
    openForm(1201);
    EXPECT_EQ(tabTexts(form->leftTabs, true), (QStringList{"Tarefa", "Etiq."}));
    EXPECT_EQ(form->leftTabs->currentWidget(), form->tarefaTab);
    EXPECT_EQ(shownColumns(*form),
              (QStringList{"Nº", "Tipo", "Etiqueta Orig.", "Nova Etiq.", "Designação", "Localização", "Aud?", "Obs."}));
    EXPECT_EQ(form->sorted->rowCount(), 240);
    // The Aud column holds a check state, and a freshly downloaded asset is unchecked.
    EXPECT_EQ(form->sorted->data(form->sorted->index(0, TRecListModel::Aud), Qt::CheckStateRole).toInt(),
              int(Qt::Unchecked));
    // F1 creates nothing in an audit task.
    QTest::keyClick(form->searchEdit, Qt::Key_F1);
    EXPECT_FALSE(form->Editor()->record());

    // Search through the box; Enter searches too.
    const QString numero = form->sorted->data(form->sorted->index(17, TRecListModel::Numero)).toString();
    form->searchEdit->setText(numero);
    QTest::keyClick(form->searchEdit, Qt::Key_Return);
    ASSERT_GE(form->sorted->rowCount(), 1);
    bool found = false;
    for (int r = 0; r < form->sorted->rowCount(); ++r)
        found = found || form->sorted->data(form->sorted->index(r, TRecListModel::Numero)).toString() == numero;
    EXPECT_TRUE(found);
    // Quotes and SQL words are taken as plain search text: nothing matches and nothing is thrown.
    // Clearing the box and searching again brings back all 240 rows.
    form->searchEdit->setText(QStringLiteral("O'Neil ' OR 1=1 --"));
    form->searchButton->click();
    EXPECT_EQ(form->sorted->rowCount(), 0);
    form->searchEdit->clear();
    form->searchButton->click();
    EXPECT_EQ(form->sorted->rowCount(), 240);

    // Double-click opens a record; moving past the last row beeps and keeps it.
    form->openRow(238);
    ASSERT_TRUE(form->Editor()->record());
    form->nextPrev(1);
    const QString last = form->Editor()->record()->id();
    EXPECT_EQ(form->currentGridRow(), 239);
    form->nextPrev(1);
    EXPECT_EQ(form->Editor()->record()->id(), last);
    EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 1);
    form->nextPrev(-1);
    EXPECT_NE(form->Editor()->record()->id(), last);
}

TEST_F(TarefaFormTest, TerminatingAsksTheStatusDialogAndEndsTheTask)
{
    const qint64 id = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 3"));
    openForm(id);
    int terminated = 0;
    form->onTerminated = [&] { ++terminated; };
    QString offered;
    // Stands in for the status dialog: it fills in the comment and returns whether the end was
    // confirmed. An empty offered comment plays the refusal.
    form->confirmStatus = [&](QString &comment) {
        comment = offered;
        return !offered.isEmpty();
    };
    form->terminateButton->click(); // not confirmed
    EXPECT_EQ(terminated, 0);
    // A refusal leaves the task's status at 0. A confirmation sets 300, the same value
    // TTarefaStatusForm takes for "Terminar tarefa", and calls onTerminated once.
    EXPECT_EQ(app->EntDB->getObject<TXTarefa>(id)->status(), 0);
    offered = QStringLiteral("Feito");
    form->terminateButton->click();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(app->EntDB->getObject<TXTarefa>(id)->status(), 300);

    // Offline mode must be allowed before it can be set. sendToServer then throws the offline
    // message.
    app->setOfflineAllowed(true);
    app->setOffline(true);
    EXPECT_EQ(errorOf([&] { form->sendToServer(); }),
              QStringLiteral("Está a funcionar em modo Offline. A operação que escolheu requer que esteja em modo "
                             "Online."));
}

TEST(TarefaDialogs, StatusConfirmationNeedsTheTickAndTrimsTheComment)
{
    TTarefaStatusForm form;
    // Status 300 gives the termination title, question, tick text and comment box caption.
    form.setNewStatus(300);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Terminar tarefa"));
    EXPECT_EQ(form.messageLabel->text(), QStringLiteral("Confirma terminar a tarefa actual?"));
    EXPECT_EQ(form.confirmCheck->text(), QStringLiteral("Terminar a tarefa."));
    EXPECT_EQ(form.commentGroup->title(), QStringLiteral("Comentário (opcional)"));
    EXPECT_TRUE(form.confirmCheck->font().bold());
    // OK follows the tick and is disabled again when the tick is cleared.
    EXPECT_FALSE(form.okButton->isEnabled());
    form.confirmCheck->setChecked(true);
    EXPECT_TRUE(form.okButton->isEnabled());
    form.confirmCheck->setChecked(false);
    EXPECT_FALSE(form.okButton->isEnabled());

    // comment() trims its text, so a comment of only spaces and newlines comes back empty.
    form.commentMemo->setPlainText(QStringLiteral("   \n  "));
    EXPECT_EQ(form.comment(), QString());
    form.commentMemo->setPlainText(QStringLiteral("  tudo visto \n"));
    EXPECT_EQ(form.comment(), QStringLiteral("tudo visto"));
    form.confirmCheck->setChecked(true);
    form.okButton->click();
    // tag records the button that closed the dialog: 1 for OK and 0 for Cancel.
    EXPECT_EQ(form.tag, 1);
    form.cancelButton->click();
    EXPECT_EQ(form.tag, 0);
}

TEST(TarefaDialogs, ErrorListShowsOneLinePerErrorAndClosesWithEnterOrEscape)
{
    // The whole check runs once for Return and once for Escape, each time with a fresh window.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        TerrorShowForm form;
        // Both "\r\n" and a lone "\r" end a line, giving three blocks.
        form.setText(QStringLiteral("> primeiro\r\n> segundo\r> terceiro"));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Detalhe, Erros"));
        EXPECT_EQ(form.memo->blockCount(), 3);
        EXPECT_TRUE(form.memo->isReadOnly());
        EXPECT_EQ(form.exitButton->text(), QStringLiteral("Sair"));
        int result = -1;
        // Queued to run once exec's event loop is up: it focuses the memo and sends the key to
        // whatever widget has the focus.
        QTimer::singleShot(0, &form, [&] {
            form.memo->setFocus();
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key(key));
        });
        // A fallback that closes the window with 42 after two seconds. A key that fails to close
        // it then shows as 42 instead of hanging the test.
        QTimer::singleShot(2000, &form, [&] { form.done(42); });
        result = form.exec();
        EXPECT_NE(result, 42) << "key " << key << " did not close the window";
    }
}

} // namespace

TEST_F(TarefaFormTest, SendingRunsTheSynchronisationWindowWithTheResendTick)
{
    const qint64 id = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 4"));
    openForm(id);
    // A record written straight into the task database. It is the only command this run sends.
    TXRec rec;
    rec.setId(QString());
    rec.setTipoEtiq(QStringLiteral("single_com"));
    rec.setNumeroInventario(1);
    rec.setName(QStringLiteral("Mesa de reuniões"));
    rec.setTipo(QStringLiteral("Mesa"));
    rec.json["Tipo_id"] = "Mesa";
    form->logic().tdb->putObject(rec);
    bool sendAll = false;
    QString title;
    QStringList leftOpen;
    // Called with the sync window before it shows, so the test can read its engine's sendAll and
    // the window title.
    form->beforeSyncShown = [&](TTarefaSyncForm &sync) {
        sendAll = sync.engine().sendAll;
        title = sync.windowTitle();
        // A run that ends with errors leaves the window open: close it so the test can tell.
        auto *timer = new QTimer(&sync);
        QObject::connect(timer, &QTimer::timeout, &sync, [&sync, &leftOpen] {
            if (!sync.engine().working() && !sync.engine().stat().isEmpty()) {
                leftOpen = sync.engine().errorLines();
                leftOpen << sync.engine().stat();
                sync.done(QDialog::Rejected);
            }
        });
        timer->start(2000);
    };
    // The tick reaches the engine as sendAll, and the form clears it after the run.
    form->resendAllCheck->setChecked(true);
    form->sendButton->click();
    EXPECT_EQ(title, QStringLiteral("Sincronização"));
    EXPECT_TRUE(leftOpen.isEmpty()) << leftOpen.join('\n').toStdString();
    EXPECT_TRUE(sendAll);
    EXPECT_FALSE(form->resendAllCheck->isChecked());
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information),
              QStringList{QStringLiteral("A sincronização terminou, foram enviados 1 comandos.")});
    EXPECT_EQ(form->logic().countPendingSync(), 0);
}
