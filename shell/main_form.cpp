/*
 * Builds the program's single window: a vertical layout with the header's panel inserted on top
 * and a content area below that holds a placeholder, then the lent login panel, then the task
 * workspace. The first show wires the session callback, places the header and signal meter, and
 * lends the login form's panel. When the application context reports a session start,
 * SessionStarted takes the panel back and runs the session flow, whose steps open the task
 * workspace or close the window. Closing asks closeQuery first and then runs logoff; F8 and
 * application deactivation are watched from construction on.
 */
#include "shell/main_form.h"

#include "capture/webcam_capture.h"
#include "core/app_common.h"
#include "core/session_flow.h"
#include "foundation/log.h"
#include "remote/ext_channel.h"
#include "shell/common_header_form.h"
#include "shell/common_login_form.h"
#include "shell/hot_key.h"
#include "shell/signal_form.h"
#include "store/data_store.h"
#include "support/support_form.h"
#include "tasks/tarefa_form.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select_form.h"
#include "ui/handler_guard.h"
#include "ui/ui_tools.h"
#include "ui/wait_panels.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>

#include <QTimer>
#include <QVBoxLayout>
#include <optional>

namespace zorv {

namespace {
const QString kCaption = QStringLiteral("ZORV Field App");
}

// contentArea and the placeholder are Qt children of this window; the layout gives the content
// area stretch 1, so it takes all the height the header leaves.
TMainForm::TMainForm(QWidget *parent)
    : QWidget(parent), contentArea(new QWidget(this)), m_layout(new QVBoxLayout(this)),
      m_placeholder(new QWidget(contentArea)), m_webcams(std::make_unique<WebcamCapture>())
{
    setObjectName(QStringLiteral("TMainForm"));
    setWindowTitle(kCaption);
    setWindowState(Qt::WindowMaximized);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(1024, 700);

    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(contentArea, 1);
    contentArea->setObjectName(QStringLiteral("contentArea"));
    auto *areaLayout = new QVBoxLayout(contentArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->addWidget(m_placeholder);

    m_supportKey = std::make_unique<TAppHotKey>(Qt::Key_F8, [this] { onSupportKey(); });
    // Watched so that onApplicationState can catch the moment the program stops being the active
    // one.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TMainForm::onApplicationState);

    SetVistaFonts(this);
}

TMainForm::~TMainForm()
{
    // The meter's worker stops before its panel goes; the header gets its strip back.
    m_supportKey.reset();
    m_signal.reset();
    m_webcams.reset();
    if (m_header)
        m_header->takeBackContent();
    // Cleared last, so the application context no longer calls SessionStarted on a destroyed
    // window.
    if (TAppCommon *app = TAppCommon::instance())
        app->onSessionStarted = nullptr;
}

// A panel already lent is handed back first, so at most one login panel sits in the content area;
// the placeholder stays hidden while one does.
void TMainForm::setLoginPanel(QWidget *panel)
{
    if (m_loginPanel)
        takeLoginPanel();
    m_loginPanel = panel;
    m_placeholder->hide();
    contentArea->layout()->addWidget(panel);
    panel->show();
}

// Returns null when nothing is lent. The panel loses its parent here, so deleting this window no
// longer deletes it along with it.
QWidget *TMainForm::takeLoginPanel()
{
    QWidget *panel = m_loginPanel;
    m_loginPanel = nullptr;
    if (!panel)
        return nullptr;
    contentArea->layout()->removeWidget(panel);
    panel->hide();
    panel->setParent(nullptr);
    m_placeholder->show();
    return panel;
}

void TMainForm::SessionStarted()
{
    LogObj(this, QStringLiteral("SessionStarted"));
    TAppCommon *app = TAppCommon::instance();
    if (!app)
        return;
    // The login panel leaves the window and returns to its form before the flow starts, so a task
    // workspace can take the content area.
    takeLoginPanel();
    if (loginForm)
        loginForm->takeBackContent();

    TSessionFlow::Steps steps;
    // Runs the modal selection dialog and returns its Tarefa_id as the dialog leaves it after
    // exec.
    steps.chooseTask = [this, app] {
        TTaskSelectForm select(*app, this);
        select.exec();
        return select.Tarefa_id;
    };
    steps.openTask = [this, app](qint64 tarefaId, const QString &) { openTarefa(*app, tarefaId); };
    steps.endProgram = [this] { close(); };
    // Told like any refusal; the task choice then comes again.
    steps.refused = [this](const std::exception &e) {
        if (m_header)
            m_header->setTarefaName(QString());
        handleUnhandledException(&e);
    };
    steps.restore = [app](qint64 tarefaId, const ETaskUnavailable &e) {
        return TTarefaWorkspace::offerRestore(*app, tarefaId, e.message(), e.copyMade);
    };
    try {
        TSessionFlow(*app, std::move(steps)).run();
    } catch (...) {
        // The session start is undone: the login panel comes back for another try.
        if (loginForm)
            setLoginPanel(loginForm->contentPanel);
        throw;
    }
}

// The form is held by the unique_ptr until setTarefa_id succeeds: on failure it is deleted, the
// placeholder comes back and the error passes on; on success its Qt parent contentArea owns it and
// m_tarefa only tracks it.
void TMainForm::openTarefa(TAppCommon &app, qint64 tarefaId)
{
    auto form = std::make_unique<TTarefaForm>(app, contentArea);
    form->onTarefaName = [this](const QString &name) {
        if (m_header)
            m_header->setTarefaName(name);
    };
    // A terminated task ends the program; nothing is left to ask.
    form->onTerminated = [this] {
        closeQuery = nullptr;
        // Deferred to the event loop, so the window closes after the form's callback has returned
        // rather than from inside it; closeQuery was cleared, so nothing is asked.
        QTimer::singleShot(0, this, &QWidget::close);
    };
    m_placeholder->hide();
    contentArea->layout()->addWidget(form.get());
    form->show();
    try {
        form->setTarefa_id(tarefaId);
    } catch (...) {
        form.reset();
        m_placeholder->show();
        throw;
    }
    m_tarefa = form.release();
    // Once the QPointer has turned null because the form is gone, the window may close without
    // asking.
    closeQuery = [this] { return !m_tarefa || tarefaForm()->CloseQuery(); };
}

TTarefaForm *TMainForm::tarefaForm() const
{
    // The cast holds only because openTarefa is the one place m_tarefa is set, always to a
    // TTarefaForm; the result is null when none is open.
    return static_cast<TTarefaForm *>(m_tarefa.data());
}

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // m_shown keeps firstShow to the first show event; later shows only do the base work.
    if (m_shown)
        return;
    m_shown = true;
    runHandler([this] { firstShow(); });
}

void TMainForm::firstShow()
{
    if (TAppCommon *app = TAppCommon::instance())
        app->onSessionStarted = [this] { SessionStarted(); };
    placeHeader();
    if (TAppCommon *app = TAppCommon::instance()) {
        // A logoff set before the first show is kept; only an unset one gets the default that ends
        // the session through the global channel.
        if (!logoff)
            logoff = [app] { app->logoff(TExtChannel::getGlobalInstance()); };
        loginForm = std::make_unique<TCommonLoginForm>(*app);
        setLoginPanel(loginForm->contentPanel);
    }
    setWindowTitle(kCaption);
    // Without a window manager (a bare X server) nobody maximises the window; fill the screen then.
    QTimer::singleShot(300, this, [this] {
        QScreen *screen = this->screen();
        // Only a maximised window narrower than the screen's available area is resized: a
        // 1024-wide window on a 1920-wide screen gets the full available geometry.
        if (isMaximized() && screen && width() < screen->availableGeometry().width())
            setGeometry(screen->availableGeometry());
    });
}

// When the header is missing, is not a TCommonHeaderForm, or has no panel, neither the header
// strip nor the signal meter is placed; otherwise its panel goes above contentArea at layout index
// 0.
void TMainForm::placeHeader()
{
    TAppCommon *app = TAppCommon::instance();
    if (!app)
        return;
    m_header = qobject_cast<TCommonHeaderForm *>(app->header.get());
    if (!m_header || !m_header->contentPanel)
        return;
    m_layout->insertWidget(0, m_header->contentPanel);
    m_header->contentPanel->show();
    m_header->setMainForm(this);

    // The meter pings the application's endpoint; its panel sits at 63,10 inside the header, and
    // its worker starts at once.
    m_signal = std::make_unique<TsignalForm>();
    m_signal->setTitle(QStringLiteral("Sinal"));
    m_signal->url = app->endpoint();
    m_header->placePanel(m_signal->contentPanel, 63, 10);
    m_signal->start();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Once the window has agreed to close, later close events pass without asking, so the query
    // and logoff do not run again.
    if (m_closed) {
        event->accept();
        return;
    }
    // A close query that fails keeps the window open, with the error shown.
    bool mayClose = false;
    // mayClose starts false, so a query that throws counts as a refusal.
    runHandler([&] { mayClose = !closeQuery || closeQuery(); });
    if (!mayClose) {
        event->ignore();
        return;
    }
    m_closed = true;
    runLogoff();
    event->accept();
}

void TMainForm::runLogoff()
{
    if (!logoff)
        return;
    // Only an online session has something to end on the server.
    TAppCommon *app = TAppCommon::instance();
    const bool online = app && app->onlineSession();
    // The wait panel lives in the optional until the function returns, so it stays up through
    // logoff and its error logging.
    std::optional<WaitPanelGuard> wait;
    if (online)
        wait.emplace(QStringLiteral("A terminar sessão..."));
    try {
        logoff();
    } catch (const std::exception &e) {
        // The program closes anyway; the server ends the session on its own.
        LogError(QStringLiteral("TMainForm.logoff"), e);
    } catch (...) {
        LogText(QStringLiteral("TMainForm.logoff: unknown error"));
    }
}

// A set supportRequest replaces the default form; a std::exception from either one is shown
// through handleUnhandledException and does not leave the key filter.
void TMainForm::onSupportKey()
{
    try {
        if (supportRequest)
            supportRequest();
        else
            ShowSupportForm(nullptr);
    } catch (const std::exception &e) {
        handleUnhandledException(&e);
    }
}

void TMainForm::onApplicationState(Qt::ApplicationState state)
{
    // Only the step from active to another state counts: m_appState starts active, so the first
    // deactivation is seen, while repeated non-active states are not.
    if (m_appState == Qt::ApplicationActive && state != Qt::ApplicationActive) {
        LogText(QStringLiteral("AppDeactivate"));
        // Another program may want the camera; an open capture window keeps it.
        runHandler([this] { m_webcams->closeWebCam(); });
    }
    m_appState = state;
}

} // namespace zorv
