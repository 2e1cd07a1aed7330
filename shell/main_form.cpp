#include "shell/main_form.h"

#include "core/app_common.h"
#include "foundation/log.h"
#include "shell/common_header_form.h"
#include "shell/common_login_form.h"
#include "shell/signal_form.h"
#include "store/data_store.h"
#include "store/x_tarefa.h"
#include "support/support_form.h"
#include "tasks/task_select_form.h"
#include "ui/ui_tools.h"
#include "ui/wait_panels.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

namespace zorv {

namespace {
const QString kCaption = QStringLiteral("ZORV Field App");
}

TMainForm::TMainForm(QWidget *parent)
    : QWidget(parent), contentArea(new QWidget(this)), supportShortcut(new QShortcut(QKeySequence(Qt::Key_F8), this)),
      m_layout(new QVBoxLayout(this)), m_placeholder(new QWidget(contentArea))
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

    supportShortcut->setContext(Qt::ApplicationShortcut);
    connect(supportShortcut, &QShortcut::activated, this, &TMainForm::onSupportKey);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TMainForm::onApplicationState);

    SetVistaFonts(this);
}

TMainForm::~TMainForm()
{
    // The meter's worker stops before its panel goes; the header gets its strip back.
    m_signal.reset();
    if (m_header)
        m_header->takeBackContent();
    if (TAppCommon *app = TAppCommon::instance())
        app->onSessionStarted = nullptr;
}

void TMainForm::setLoginPanel(QWidget *panel)
{
    if (m_loginPanel)
        takeLoginPanel();
    m_loginPanel = panel;
    m_placeholder->hide();
    contentArea->layout()->addWidget(panel);
    panel->show();
}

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
    takeLoginPanel();
    if (loginForm)
        loginForm->takeBackContent();

    TAppCommon *app = TAppCommon::instance();
    if (!app)
        return;
    qint64 tarefaId = 0;
    {
        TTaskSelectForm select(*app, this);
        select.exec();
        tarefaId = select.Tarefa_id;
    }
    if (tarefaId <= 0) {
        close();
        return;
    }
    // Until the task workspace exists, the header names the chosen task.
    const std::unique_ptr<TXTarefa> t = app->EntDB->getObject<TXTarefa>(QString::number(tarefaId));
    if (m_header)
        m_header->setTarefaName((t ? t->name() : QString()) + QStringLiteral(" (id:") + QString::number(tarefaId) +
                                QLatin1Char(')'));
}

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    firstShow();
}

void TMainForm::firstShow()
{
    if (TAppCommon *app = TAppCommon::instance())
        app->onSessionStarted = [this] { SessionStarted(); };
    placeHeader();
    if (TAppCommon *app = TAppCommon::instance()) {
        if (!logoff)
            logoff = [app] { app->logoff(); };
        loginForm = std::make_unique<TCommonLoginForm>(*app);
        setLoginPanel(loginForm->contentPanel);
    }
    setWindowTitle(kCaption);
    // Without a window manager (a bare X server) nobody maximises the window; fill the screen then.
    QTimer::singleShot(300, this, [this] {
        QScreen *screen = this->screen();
        if (isMaximized() && screen && width() < screen->availableGeometry().width())
            setGeometry(screen->availableGeometry());
    });
}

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

    m_signal = std::make_unique<TsignalForm>();
    m_signal->setTitle(QStringLiteral("Sinal"));
    m_signal->url = app->endpoint();
    m_header->placePanel(m_signal->contentPanel, 63, 10);
    m_signal->start();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (m_closed) {
        event->accept();
        return;
    }
    if (closeQuery && !closeQuery()) {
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
    const bool online = app && !app->Offline() && app->User_id() > 0;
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

void TMainForm::onSupportKey()
{
    try {
        if (supportRequest)
            supportRequest();
        else
            ShowSupportForm(nullptr);
    } catch (const std::exception &e) {
        reportAndShowError(&e, QStringLiteral("global unhandled exception"));
    }
}

void TMainForm::onApplicationState(Qt::ApplicationState state)
{
    if (m_appState == Qt::ApplicationActive && state != Qt::ApplicationActive)
        LogText(QStringLiteral("AppDeactivate"));
    m_appState = state;
}

} // namespace zorv
