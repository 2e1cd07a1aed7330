// The record editor as a person uses it: key events into the focused control
// of the real window, in a task of the real zorv-server. For each kind of field
// of the demo form a value is typed and the record is left by each way out;
// what was typed is stored and reads back, or the person is asked, and never
// dropped without a word.
#include "editor/editor_form.h"
#include "form/base_component.h"
#include "form/comp_classificador.h"
#include "form/comp_dic.h"
#include "form/comp_number.h"
#include "form/comp_text.h"
#include "form/editor_controller.h"
#include "form/te_field.h"
#include "foundation/qt_print.h"
#include "store/data_store.h"
#include "store/x_rec.h"
#include "support/scripted_prompts.h"
#include "tasks/demo_login_fixture.h"
#include "tasks/rec_list_model.h"
#include "tasks/tarefa_form.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_sync_form.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>

using namespace zorv;

namespace {

const QString kCloseText = QStringLiteral("Tem dados por gravar.\nDeseja continuar sem gravar?\n\n(SE CLICAR EM "
                                          "\"SIM\" VAI PERDER DADOS)");

// A control a person types into or chooses in; not the line edit inside a
// list or number box, nor a table's headers.
bool isInput(QWidget *w)
{
    QWidget *owner = w->parentWidget();
    if (qobject_cast<QComboBox *>(owner) || qobject_cast<QAbstractSpinBox *>(owner) || qobject_cast<QHeaderView *>(w))
        return false;
    return qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
           qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QTextEdit *>(w) || qobject_cast<QAbstractItemView *>(w) ||
           qobject_cast<QCheckBox *>(w);
}

class EditorKeyboardTest : public test::DemoLoginTest
{
public:
    void SetUp() override
    {
        DemoLoginTest::SetUp();
        if (HasFatalFailure())
            return;
        form.emplace(*app);
        form->resize(1300, 900);
        form->show();
        form->setTarefa_id(TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask("Piso 2"));
        activate();
        prompts.clear();
    }
    void TearDown() override
    {
        form.reset();
        DemoLoginTest::TearDown();
    }

    void activate()
    {
        if (QApplication::activeWindow() == &*form)
            return;
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&*form));
        QCoreApplication::processEvents();
    }
    TEditorForm &ed() { return *static_cast<TEditorForm *>(form->Editor()); }
    TDataStore &tdb() { return *form->logic().tdb; }
    TBaseComponent &component(const char *field) { return *ed().controller().getField(QLatin1String(field)).ctl(); }
    template <class T> T &component(const char *field) { return static_cast<T &>(component(field)); }

    // A stored record with a type, as a save leaves it; its id.
    QString storedRecord(const char *serial, const Json &more = Json::object())
    {
        form->newRecord(QStringLiteral("single_sem"));
        TXRec &r = *ed().record();
        r.json["Tipo_id"] = "Secretária";
        r.json["localizacao"] = "Edifício Sede";
        r.json["ProprietBem"] = "Câmara Municipal";
        r.json["numSerie"] = serial;
        r.json.update(more);
        ed().controller().readAllFromXRec();
        ed().saveRecord();
        return r.id();
    }
    void open(const QString &id)
    {
        ed().showRecord(tdb().getObject<TXRec>(id), false);
        QCoreApplication::processEvents();
    }
    // The record at `row` of the list as it is sorted (newest first; records
    // made in the same second come in any order).
    QString idAtRow(int row) const
    {
        return form->model->idAt(form->sorted->mapToSource(form->sorted->index(row, 0)).row());
    }
    // A double click on the record's row of the list.
    void openFromList(const QString &id)
    {
        form->rightTabs->setCurrentWidget(form->recordsTab);
        QCoreApplication::processEvents();
        for (int row = 0; row < form->sorted->rowCount(); ++row) {
            const QModelIndex index = form->sorted->index(row, 0);
            if (idAtRow(row) != id)
                continue;
            const QPoint at = form->grid->visualRect(index).center();
            QTest::mouseClick(form->grid->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(form->grid->viewport(), Qt::LeftButton, {}, at);
            QCoreApplication::processEvents();
            return;
        }
        ADD_FAILURE() << "not listed: " << id.toStdString();
    }
    Json storedJson(const QString &id) { return tdb().getObject<TXRec>(id)->json; }
    // Where the person clicks or tabs to before typing.
    void focusOn(QWidget *w)
    {
        // The wait panel of a save was the active window for a moment.
        activate();
        w->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(w->hasFocus()) << w->metaObject()->className() << " visible " << w->isVisible() << " active "
                                   << (QApplication::activeWindow()
                                           ? QApplication::activeWindow()->metaObject()->className()
                                           : "none")
                                   << " focus " << (focused() ? focused()->metaObject()->className() : "none");
    }
    QWidget *focused() { return QApplication::focusWidget(); }
    QToolButton *barButton(QAction *action)
    {
        for (QToolButton *b : ed().findChildren<QToolButton *>())
            if (b->defaultAction() == action)
                return b;
        return nullptr;
    }
    void press(int key) { QTest::keyClick(focused(), static_cast<Qt::Key>(key)); }
    void click(QAction *action) { QTest::mouseClick(barButton(action), Qt::LeftButton); }
    // Types into the focused control, letters outside ASCII too.
    void type(const QString &text)
    {
        for (const QChar ch : text) {
            if (ch.unicode() < 128) {
                QTest::keyClick(focused(), static_cast<char>(ch.unicode()));
                continue;
            }
            QTest::sendKeyEvent(QTest::Press, focused(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, focused(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
    void selectAllAndType(const QString &text)
    {
        QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
        type(text);
    }

    ScriptedPrompts prompts;
    std::optional<TTarefaForm> form;
};

// One kind of field: how a person gives it a value, and the value stored.
struct FieldKind
{
    const char *kind;
    const char *field;
    std::function<void(EditorKeyboardTest &)> type;
    std::function<bool(const Json &)> stored;
};

// The ways out of a record after typing.
enum class Way
{
    F4,
    Next,
    Prev,
    CancelNo,
    CancelYes,
    CloseTask
};

const char *wayName(Way w)
{
    const char *names[] = {"F4", ">", "<", "Cancelar/Não", "Cancelar/Sim", "fechar a tarefa"};
    return names[static_cast<int>(w)];
}

TEST_F(EditorKeyboardTest, WhatIsTypedIsStoredOrAskedForByEveryWayOut)
{
    qint64 classifierChosen = 0;
    const std::vector<FieldKind> kinds = {
        {"text", "numSerie",
         [](EditorKeyboardTest &t) {
             t.focusOn(t.component<TCompString>("numSerie").xControl);
             t.selectAllAndType(QStringLiteral("SN-991"));
         },
         [](const Json &v) { return v == "SN-991"; }},
        {"memo", "descricao",
         [](EditorKeyboardTest &t) {
             t.focusOn(t.component<TCompMemo>("descricao").xfield);
             t.selectAllAndType(QStringLiteral("Mesa de reunião"));
         },
         [](const Json &v) { return v == "Mesa de reunião\r\n"; }},
        {"number", "quantidade",
         [](EditorKeyboardTest &t) {
             t.focusOn(t.component<TCompNumeric>("quantidade").xfield);
             t.selectAllAndType(QStringLiteral("12"));
         },
         [](const Json &v) { return v.is_number() && v.get<double>() == 12; }},
        {"dimension", "dimensoes",
         [](EditorKeyboardTest &t) {
             t.focusOn(t.component<TCompDim>("dimensoes").x2);
             t.selectAllAndType(QStringLiteral("45"));
         },
         [](const Json &v) { return v.is_object() && v.value("prof", 0.0) == 45; }},
        {"date", "dataAquisicao",
         [](EditorKeyboardTest &t) {
             t.focusOn(t.component<TCompString>("dataAquisicao").xControl);
             t.selectAllAndType(QStringLiteral("13/12/2026"));
         },
         [](const Json &v) { return v == "13/12/2026"; }},
        {"list", "marca",
         [](EditorKeyboardTest &t) {
             t.focusOn(t.component<TCompDic>("marca").xfield);
             t.selectAllAndType(QStringLiteral("Pinhal Novo"));
         },
         [](const Json &v) { return v == "Pinhal Novo"; }},
        {"closed list", "estado",
         [](EditorKeyboardTest &t) {
             // The list completes "Raz" to its item.
             t.focusOn(t.component<TCompDic>("estado").xfield);
             t.selectAllAndType(QStringLiteral("Raz"));
         },
         [](const Json &v) { return v == "Razoável"; }},
        {"multi-value list", "material",
         [](EditorKeyboardTest &t) {
             t.activate();
             QTest::mouseClick(t.component<TCompDicmulti>("material").insertButton, Qt::LeftButton);
             QCoreApplication::processEvents();
             t.type(QStringLiteral("Pinho"));
         },
         [](const Json &v) { return v == Json::array({"Pinho"}); }},
        {"check box", "garantia",
         [](EditorKeyboardTest &t) {
             t.focusOn(t.component<TCompCheckbox>("garantia").xfield);
             t.press(Qt::Key_Space);
         },
         [](const Json &v) { return v == 1; }},
        {"classifier", "classificador",
         [&classifierChosen](EditorKeyboardTest &t) {
             t.focusOn(t.component<TCompClassificador>("classificador").editButton);
             // "Edit." opens the search: a word, Enter, then Tab to the first result and Enter.
             auto *poll = new QTimer;
             poll->setInterval(10);
             QObject::connect(poll, &QTimer::timeout, [poll, &classifierChosen] {
                 QWidget *dialog = QApplication::activeModalWidget();
                 if (!dialog || dialog->windowTitle() != QStringLiteral("Classificadores"))
                     return;
                 poll->stop();
                 poll->deleteLater();
                 auto *search = dialog->findChild<QLineEdit *>();
                 search->setFocus();
                 QTest::keyClicks(search, QStringLiteral("Cadeira"));
                 QTest::keyClick(search, Qt::Key_Return);
                 auto *results = dialog->findChild<QTextBrowser *>();
                 results->setFocus(Qt::TabFocusReason);
                 QTest::keyClick(results, Qt::Key_Tab);
                 const QString href = results->textCursor().charFormat().anchorHref();
                 classifierChosen = href.toLongLong();
                 QTest::keyClick(results, Qt::Key_Return);
                 if (dialog->isVisible())
                     dialog->close(); // no result to choose: the test fails below, it does not hang
             });
             poll->start();
             t.press(Qt::Key_Space);
             QCoreApplication::processEvents();
             t.activate(); // a window manager gives the main window back the keyboard
         },
         [&classifierChosen](const Json &v) { return classifierChosen > 0 && v == classifierChosen; }},
    };
    const Way ways[] = {Way::F4, Way::Next, Way::Prev, Way::CancelNo, Way::CancelYes, Way::CloseTask};

    // A middle record with neighbours on both sides.
    storedRecord("A");
    const QString id = storedRecord("B");
    storedRecord("C");
    const std::unique_ptr<TXRec> base = tdb().getObject<TXRec>(id);
    for (const FieldKind &k : kinds) {
        for (Way way : ways) {
            SCOPED_TRACE(std::string(k.kind) + " / " + wayName(way));
            tdb().putObject(*base); // each row starts from the same record
            open(id);
            const Json before = storedJson(id);
            ASSERT_FALSE(ed().changed());
            prompts.clear();
            k.type(*this);
            EXPECT_TRUE(ed().changed()) << "the first keystroke marks the record changed";
            bool expectStored = true;
            switch (way) {
            case Way::F4:
                break;
            case Way::Next:
            case Way::Prev:
                // The buttons wait while the record has unsaved data; the typed value stays.
                click(way == Way::Next ? ed().acNext : ed().acPrev);
                EXPECT_EQ(ed().record()->id(), id);
                break;
            case Way::CancelNo:
            case Way::CancelYes:
                prompts.answerQuestion(way == Way::CancelYes);
                click(ed().acCancela);
                EXPECT_EQ(prompts.texts(Prompts::Kind::Question), QStringList{kCloseText});
                expectStored = way == Way::CancelNo;
                break;
            case Way::CloseTask:
                prompts.answerQuestion(false);
                EXPECT_FALSE(form->CloseQuery());
                EXPECT_EQ(prompts.texts(Prompts::Kind::Question), QStringList{kCloseText});
                break;
            }
            if (!expectStored) {
                EXPECT_FALSE(ed().record());
                EXPECT_EQ(storedJson(id), before) << "the person chose to lose the edit";
                continue;
            }
            ASSERT_TRUE(ed().record());
            ASSERT_TRUE(focused() && ed().isAncestorOf(focused()))
                << "the keyboard stays in the editor, not in "
                << (focused() ? focused()->metaObject()->className() : "nothing") << " "
                << (focused() && focused()->parentWidget() ? focused()->parentWidget()->metaObject()->className() : "");
            press(Qt::Key_F4);
            EXPECT_FALSE(ed().changed());
            EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog).isEmpty())
                << prompts.texts(Prompts::Kind::ErrorDialog).join(QLatin1Char('\n')).toStdString();
            const Json stored = storedJson(id);
            EXPECT_TRUE(k.stored(stored.value(k.field, Json()))) << stored.dump();
            // Read back: the form shows what was stored and gives it back unchanged.
            open(id);
            ed().controller().putAllToXRec();
            EXPECT_EQ(ed().record()->json.value(k.field, Json()), stored.value(k.field, Json()));
            EXPECT_EQ(prompts.unanswered(), 0);
        }
    }
}

// Passing through every field with Tab, typing nothing, leaves the record as
// it was: no field rewrites its value (a number with more decimals than it
// shows, a list, a grid) and leaving asks nothing.
TEST_F(EditorKeyboardTest, TabbingThroughTheFormChangesNothing)
{
    const QString id = storedRecord("P", {{"quantidade", 12.3456},
                                          {"valorAquisicao", 99.999},
                                          {"dimensoes", {{"larg", 45.125}, {"prof", 1.0001}, {"alt", 3}}},
                                          {"marca", "Marca sem lista"},
                                          {"estado", "Bom"},
                                          {"material", Json::array({"Vidro", "Metal"})},
                                          {"conjfunc", {{"secundario", 1}, {"numInventario", 77}}},
                                          {"garantia", 1}});
    const Json before = storedJson(id);
    open(id);
    QWidget *start = component<TCompDic>("localizacao").xfield;
    focusOn(start);
    // Round the form and its window back to the first field, or until
    // something changes; a control that keeps the keyboard ends the round early.
    QStringList passed;
    std::set<QWidget *> visited;
    for (int i = 0; i < 2000 && !ed().changed() && (i == 0 || focused() != start); ++i) {
        for (QWidget *w = focused(); w; w = w->parentWidget())
            visited.insert(w);
        passed << QLatin1String(focused()->metaObject()->className()) + QLatin1Char(' ') + focused()->accessibleName() +
                      QStringLiteral(" [") + component<TCompDic>("localizacao").xfield->currentText() +
                      QStringLiteral("] ") +
                      QString::fromStdString(ed().record()->json.value("localizacao", Json()).dump());
        press(Qt::Key_Tab);
    }
    QStringList missed;
    for (QWidget *w : ed().findChildren<QWidget *>())
        if (isInput(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !visited.count(w))
            missed << QStringLiteral("%1 %2").arg(QLatin1String(w->metaObject()->className()), w->accessibleName());
    EXPECT_TRUE(missed.isEmpty()) << "Tab never reached:\n"
                                  << missed.join(QLatin1Char('\n')).toStdString() << "\npassed:\n"
                                  << passed.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(ed().changed()) << passed.join(QLatin1Char('\n')).toStdString() << " now in "
                                 << focused()->metaObject()->className() << " "
                                 << focused()->accessibleName().toStdString() << "\n"
                                 << ed().record()->json.dump() << "\n"
                                 << storedJson(id).dump();
    click(ed().acNext);
    EXPECT_EQ(prompts.count(Prompts::Kind::Question), 0);
    EXPECT_EQ(storedJson(id), before);
}

// A saved record sent to the server is left without a question: the
// synchronisation window taking the keyboard from a list is no edit, and the
// open record learns the server's id, so a later save does not undo it.
TEST_F(EditorKeyboardTest, ARecordSentWhileOpenIsLeftWithoutAQuestion)
{
    const QString id = storedRecord("S", {{"estado", "Bom"}});
    const QString other = storedRecord("T");
    open(id);
    focusOn(component<TCompDic>("estado").xfield);
    QStringList leftOpen;
    form->beforeSyncShown = [&](TTarefaSyncForm &sync) {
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
    QTest::mouseClick(form->sendButton, Qt::LeftButton);
    ASSERT_TRUE(leftOpen.isEmpty()) << leftOpen.join(QLatin1Char('\n')).toStdString();
    const qint64 dbID = tdb().getObject<TXRec>(id)->dbID();
    ASSERT_GT(dbID, 0);
    EXPECT_FALSE(ed().changed());
    EXPECT_EQ(ed().record()->dbID(), dbID);

    prompts.clear();
    click(idAtRow(0) == id ? ed().acNext : ed().acPrev);
    EXPECT_EQ(prompts.count(Prompts::Kind::Question), 0);
    EXPECT_EQ(ed().record()->id(), other);
}

// F4 in a list saves (a list would open its drop-down), and the save reads
// what the list shows, not what it showed before.
TEST_F(EditorKeyboardTest, F4InsideAListSavesWhatTheListShows)
{
    const QString id = storedRecord("D");
    open(id);
    focusOn(component<TCompDic>("marca").xfield);
    selectAllAndType(QStringLiteral("Marca Nova"));
    press(Qt::Key_F4);
    EXPECT_FALSE(ed().changed());
    const std::unique_ptr<TXRec> saved = tdb().getObject<TXRec>(id);
    EXPECT_EQ(saved->json.value("marca", Json()), "Marca Nova");
    EXPECT_EQ(saved->name(), QStringLiteral("Marca Nova D"));
    EXPECT_FALSE(component<TCompDic>("marca").xfield->view()->isVisible());
}

// A closed list takes only its items: "Mo" typed into "Tipo de bem" (the
// completion deleted) is neither stored on Tab nor saved by F4, which names it.
TEST_F(EditorKeyboardTest, ClosedListRefusesTextNotInTheList)
{
    const QString id = storedRecord("E");
    open(id);
    QComboBox *tipo = component<TCompDic>("Tipo_id").xfield;
    focusOn(tipo);
    selectAllAndType(QStringLiteral("Mo"));
    press(Qt::Key_Delete); // the completion
    EXPECT_EQ(tipo->currentText(), QStringLiteral("Mo"));
    press(Qt::Key_Tab);
    EXPECT_EQ(ed().record()->json.value("Tipo_id", Json()), "Secretária");
    EXPECT_TRUE(ed().changed());

    ed().acSave->trigger();
    EXPECT_EQ(
        prompts.texts(Prompts::Kind::ErrorDialog),
        QStringList{QStringLiteral("O valor \"Mo\" não existe na lista \"Tipo de bem\". Escolha um valor da lista.")});
    EXPECT_EQ(storedJson(id).value("Tipo_id", Json()), "Secretária");
    EXPECT_TRUE(tipo->hasFocus());
    EXPECT_TRUE(ed().changed());
}

// Loading a record leaves the keyboard where the person is: no cell editor
// opens in a list grid, and a new single labelled record starts in its label box.
TEST_F(EditorKeyboardTest, FocusAfterALoadStaysOutOfTheGrids)
{
    const QString a = storedRecord("F", {{"material", Json::array({"Vidro"})}});
    storedRecord("G", {{"material", Json::array({"Vidro"})}});
    openFromList(a);
    focusOn(component<TCompString>("numSerie").xControl);
    click(form->sorted->index(0, 0) == form->grid->currentIndex() ? ed().acNext : ed().acPrev);
    ASSERT_NE(ed().record()->id(), a);
    auto &materials = component<TCompDicmulti>("material");
    EXPECT_FALSE(materials.openCellEditor());
    EXPECT_FALSE(materials.cxGrid1->isAncestorOf(focused()));
    type(QStringLiteral("x"));
    EXPECT_EQ(component<TCompDicmulti>("material").valueList(), QStringList{QStringLiteral("Vidro")});

    EXPECT_EQ(component<TCompString>("numSerie").xControl->text(), QStringLiteral("Gx"));
    prompts.answerQuestion(true); // the "x" goes
    form->newRecord(QStringLiteral("single_com"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(ed().singleNumber->hasFocus()) << (focused() ? focused()->metaObject()->className() : "nothing");
}

// Next and previous after a save go on from the saved row, not from the top.
TEST_F(EditorKeyboardTest, NextAndPreviousAfterASaveOpenTheNeighbours)
{
    storedRecord("H");
    storedRecord("I");
    storedRecord("J");
    const QString a = idAtRow(0), b = idAtRow(1), c = idAtRow(2);
    for (const bool next : {true, false}) {
        SCOPED_TRACE(next ? ">" : "<");
        openFromList(b);
        ASSERT_EQ(ed().record()->id(), b);
        focusOn(component<TCompString>("numSerie").xControl);
        selectAllAndType(QStringLiteral("I2"));
        press(Qt::Key_F4);
        ASSERT_FALSE(ed().changed());
        click(next ? ed().acNext : ed().acPrev);
        EXPECT_EQ(ed().record()->id(), next ? c : a);
        EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 0);
    }
}

// Every input of the workspace and of the demo form is named by the caption
// it shows, as a screen reader finds it.
TEST_F(EditorKeyboardTest, EveryInputHasAnAccessibleName)
{
    storedRecord("K");
    QStringList unnamed;
    for (QWidget *w : form->findChildren<QWidget *>()) {
        if (!isInput(w))
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << QStringLiteral("%1 %2").arg(QLatin1String(w->metaObject()->className()), w->objectName());
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char('\n')).toStdString();
}

} // namespace
