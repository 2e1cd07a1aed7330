// The task workspace's window and its dialogs, headless, against the real zorv-server.
#include "core/test_login_support.h"
#include "editor/record_editor.h"
#include "foundation/exception.h"
#include "foundation/mem_table.h"
#include "server/server_harness.h"
#include "store/data_store.h"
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

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;
using zorv::test::errorOf;

namespace {

QStringList tabTexts(const QTabWidget *tabs, bool visibleOnly)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        if (!visibleOnly || tabs->isTabVisible(i))
            texts << tabs->tabText(i);
    return texts;
}

QStringList shownColumns(const TTarefaForm &form)
{
    QStringList captions;
    for (int c = 0; c < form.sorted->columnCount(); ++c)
        if (!form.grid->isColumnHidden(c))
            captions << form.sorted->headerData(c, Qt::Horizontal).toString();
    return captions;
}

class TarefaFormTest : public test::DemoLoginTest
{
protected:
    void TearDown() override
    {
        form.reset();
        DemoLoginTest::TearDown();
    }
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

    ScriptedPrompts prompts;
    std::optional<TTarefaForm> form;
    QString header;
};

TEST_F(TarefaFormTest, ASurveyTaskShowsTheCreationTabsAndItsNewRecords)
{
    const qint64 id = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 2"));
    openForm(id);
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
    EXPECT_EQ(errorOf([&] { form->newRecord(QStringLiteral("single_com")); }),
              QStringLiteral("Não tem nenhum registo aberto. Tem de abrir um registo antes de criar um duplicado"));
    form->copyDefaults();
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{QStringLiteral("Não tem nenhum registo aberto.")});

    // F1 makes a labelled record, numbered from 1; abandoning it uses the number up.
    form->templateList->setCurrentRow(0);
    QTest::keyClick(form->searchEdit, Qt::Key_F1);
    ASSERT_TRUE(form->Editor()->record());
    EXPECT_EQ(form->Editor()->record()->numeroInventario(), 1);
    EXPECT_EQ(form->Editor()->record()->tipoEtiq(), QStringLiteral("single_com"));
    EXPECT_EQ(form->rightTabs->currentWidget(), form->editTab);
    // The new record is unsaved: leaving it is confirmed.
    prompts.answerQuestion(true);
    form->newButtons[3]->click();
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
    EXPECT_EQ(form->Editor()->record()->json.value("ProprietBem", ""), "Câmara Municipal");

    // Damaged labels through the edit and the list.
    form->etiqEdit->setText(QStringLiteral("5"));
    form->addEtiqButton->click();
    form->etiqEdit->setText(QStringLiteral("5"));
    QTest::keyClick(form->etiqEdit, Qt::Key_Return);
    EXPECT_TRUE(form->etiqEdit->text().isEmpty());
    ASSERT_EQ(form->etiqList->count(), 1);
    EXPECT_EQ(form->etiqList->item(0)->text(), QStringLiteral("     5"));
    QTest::keyClicks(form->etiqEdit, QStringLiteral("a1b"));
    EXPECT_EQ(form->etiqEdit->text(), QStringLiteral("1"));
    form->etiqList->setCurrentRow(0);
    form->removeEtiqButton->click();
    EXPECT_EQ(form->etiqList->count(), 0);
}

TEST_F(TarefaFormTest, AnAuditTaskListsItsAssetsWithTheAuditColumns)
{
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    TTaskDownload(*app, *select.sv()).download({"1201", "Auditoria", "240", "audit"});
    openForm(1201);
    EXPECT_EQ(tabTexts(form->leftTabs, true), (QStringList{"Tarefa", "Etiq."}));
    EXPECT_EQ(form->leftTabs->currentWidget(), form->tarefaTab);
    EXPECT_EQ(shownColumns(*form),
              (QStringList{"Nº", "Tipo", "Etiqueta Orig.", "Nova Etiq.", "Designação", "Localização", "Aud?", "Obs."}));
    EXPECT_EQ(form->sorted->rowCount(), 240);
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
    form->confirmStatus = [&](QString &comment) {
        comment = offered;
        return !offered.isEmpty();
    };
    form->terminateButton->click(); // not confirmed
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(app->EntDB->getObject<TXTarefa>(id)->status(), 0);
    offered = QStringLiteral("Feito");
    form->terminateButton->click();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(app->EntDB->getObject<TXTarefa>(id)->status(), 300);

    app->setOfflineAllowed(true);
    app->setOffline(true);
    EXPECT_EQ(errorOf([&] { form->sendToServer(); }),
              QStringLiteral("Está a funcionar em modo Offline. A operação que escolheu requer que esteja em modo "
                             "Online."));
}

TEST(TarefaDialogs, StatusConfirmationNeedsTheTickAndTrimsTheComment)
{
    TTarefaStatusForm form;
    form.setNewStatus(300);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Terminar tarefa"));
    EXPECT_EQ(form.messageLabel->text(), QStringLiteral("Confirma terminar a tarefa actual?"));
    EXPECT_EQ(form.confirmCheck->text(), QStringLiteral("Terminar a tarefa."));
    EXPECT_EQ(form.commentGroup->title(), QStringLiteral("Comentário (opcional)"));
    EXPECT_TRUE(form.confirmCheck->font().bold());
    EXPECT_FALSE(form.okButton->isEnabled());
    form.confirmCheck->setChecked(true);
    EXPECT_TRUE(form.okButton->isEnabled());
    form.confirmCheck->setChecked(false);
    EXPECT_FALSE(form.okButton->isEnabled());

    form.commentMemo->setPlainText(QStringLiteral("   \n  "));
    EXPECT_EQ(form.comment(), QString());
    form.commentMemo->setPlainText(QStringLiteral("  tudo visto \n"));
    EXPECT_EQ(form.comment(), QStringLiteral("tudo visto"));
    form.confirmCheck->setChecked(true);
    form.okButton->click();
    EXPECT_EQ(form.tag, 1);
    form.cancelButton->click();
    EXPECT_EQ(form.tag, 0);
}

TEST(TarefaDialogs, ErrorListShowsOneLinePerErrorAndClosesWithEnterOrEscape)
{
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        TerrorShowForm form;
        form.setText(QStringLiteral("> primeiro\r\n> segundo\r> terceiro"));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Detalhe, Erros"));
        EXPECT_EQ(form.memo->blockCount(), 3);
        EXPECT_TRUE(form.memo->isReadOnly());
        EXPECT_EQ(form.exitButton->text(), QStringLiteral("Sair"));
        int result = -1;
        QTimer::singleShot(0, &form, [&] {
            form.memo->setFocus();
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key(key));
        });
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
