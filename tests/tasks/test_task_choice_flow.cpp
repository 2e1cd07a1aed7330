// The road from the login panel of the main window through the task choice,
// against the real zorv-server.
#include "core/test_login_support.h"
#include "foundation/exception.h"
#include "remote/ext_tarefa.h"
#include "server/server_harness.h"
#include "shell/common_header_form.h"
#include "shell/common_login_form.h"
#include "shell/main_form.h"
#include "support/scripted_prompts.h"
#include "tasks/task_select_form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;

namespace {

// Drives the real main window. Each test starts with a new server and program folder, an app
// context that allows offline mode, and the window shown with its login form ready.
class TaskChoiceFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.emplace(test::freshDir(QStringLiteral("server")));
        ASSERT_GT(server->port(), 0);
        test::prepareProgramFolder(server->port());
        // The header factory is set before init, and the window built after init gets its header
        // from that factory.
        TAppCommon::setHeaderFactory([] { return std::make_unique<TCommonHeaderForm>(); });
        context = TAppCommon::init(QStringLiteral("ZORVFieldApp"));
        context->setOfflineAllowed(true);
        window.emplace();
        window->show();
        // Pending events are processed so the shown window has built its login form before the
        // assert checks it.
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->loginForm);
        // Not owned here; the window owns the login form and outlives this pointer.
        login = window->loginForm.get();
    }
    void TearDown() override
    {
        // The window is dropped before the context it was built on; the factory, global channel
        // and program folder override are cleared after both.
        window.reset();
        context.reset();
        TAppCommon::setHeaderFactory(nullptr);
        TExtChannel::setGlobalInstance(nullptr);
        platform::setProgramFolderOverride(QString());
    }

    // Enter in the password box logs in; `onChoice` handles the task selection window.
    void loginAndChoose(const std::function<void(TTaskSelectForm &)> &onChoice)
    {
        QTimer poll;
        poll.setInterval(20);
        // Runs inside whatever event loop is active while the choice window is modal. On the first
        // tick that finds that window, polling stops, so onChoice runs once per call and choices
        // counts how many times it ran.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *select = qobject_cast<TTaskSelectForm *>(QApplication::activeModalWidget());
            if (!select)
                return;
            poll.stop();
            ++choices;
            onChoice(*select);
        });
        poll.start();
        login->_un->setText(QStringLiteral("demo"));
        login->_pw->setText(QStringLiteral("demo"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Enter in the password box starts the login. The timer was started first, so it can reach
        // the modal choice window this opens while sendEvent is still handling the key.
        QCoreApplication::sendEvent(login->_pw, &enter);
    }

    std::optional<test::ServerProcess> server;
    ScriptedPrompts prompts;
    std::unique_ptr<TAppCommon> context;
    std::optional<TMainForm> window;
    TCommonLoginForm *login = nullptr;
    int choices = 0;
};

TEST_F(TaskChoiceFlowTest, LoginPanelShowsItsTextsAndAWrongPasswordKeepsIt)
{
    EXPECT_EQ(window->loginPanel(), login->contentPanel.data());
    EXPECT_EQ(login->Label1->text(), QStringLiteral("Utilizador"));
    EXPECT_EQ(login->pwLabel->text(), QStringLiteral("Palavra-passe"));
    EXPECT_EQ(login->_pw->echoMode(), QLineEdit::Password);
    EXPECT_EQ(login->Button1->text(), QStringLiteral("Iniciar Sessão"));
    EXPECT_EQ(login->Label3->text(), QStringLiteral("Servidor: 127.0.0.1:%1").arg(server->port()));
    EXPECT_TRUE(login->Label4->text().contains(QStringLiteral(" OSv"))) << login->Label4->text().toStdString();
    EXPECT_TRUE(login->Label4->text().endsWith(QLatin1Char('*')));
    EXPECT_EQ(login->loginNotebook->currentWidget()->objectName(), QStringLiteral("loginform"));

    login->_un->setText(QStringLiteral("demo"));
    login->_pw->setText(QStringLiteral("errada"));
    // A wrong password raises and beeps once. The login form stays current, with the typed
    // password still in its box.
    EXPECT_THROW(login->doLogin(), Exception);
    EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 1);
    EXPECT_EQ(login->loginNotebook->currentWidget()->objectName(), QStringLiteral("loginform"));
    EXPECT_EQ(login->_pw->text(), QStringLiteral("errada"));
    EXPECT_EQ(window->loginPanel(), login->contentPanel.data());
}

TEST_F(TaskChoiceFlowTest, CancellingTheChoiceClosesTheProgramAfterTheLogoff)
{
    loginAndChoose([&](TTaskSelectForm &select) {
        // Once logged in, the window no longer shows a login panel, and its header names the demo
        // user and entity.
        EXPECT_EQ(window->loginPanel(), nullptr);
        EXPECT_EQ(window->header()->username(), QStringLiteral("Utilizador de Demonstração"));
        EXPECT_EQ(window->header()->entityname(), QStringLiteral("Câmara Municipal de Vale Formoso"));
        select.cancelButton->click();
    });
    EXPECT_EQ(choices, 1);
    EXPECT_FALSE(window->isVisible());
    // The session ended on the server: the session's channel is no longer served.
    ASSERT_NE(TExtChannel::getGlobalInstance(), nullptr);
    EXPECT_THROW(TExt_tarefa().getNovasTarefasUtilizador(), EExtError);
}

TEST_F(TaskChoiceFlowTest, ACreatedTaskIsNamedInTheHeaderAndTheWindowStaysOpen)
{
    loginAndChoose([&](TTaskSelectForm &select) {
        select.obsEdit->setText(QStringLiteral("Piso 1"));
        select.doCreate();
    });
    EXPECT_EQ(choices, 1);
    EXPECT_TRUE(window->isVisible());
    const QString name = window->header()->tarefaName();
    // The header shows the new task's text followed by its id in parentheses.
    EXPECT_TRUE(name.contains(QStringLiteral(": Piso 1 (id:"))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QLatin1Char(')')));
    // Still logged in.
    EXPECT_NO_THROW(TExt_tarefa().getNovasTarefasUtilizador());
}

} // namespace
