/*
 * Builds and runs the header strip that the main window borrows: a content panel with the logo,
 * user, entity, open task and version, plus the exit, webcam and maintenance buttons. The form
 * owns the panel but is never shown itself. The main window hosts the panel, placePanel adds
 * panels into it, takeBackContent reclaims it, and the destructor deletes it wherever it lives. An
 * event filter on the panel keeps the right-hand buttons aligned on resize and toggles maximising
 * on a double click. startUpdateCheck starts at most one background version check per form, and
 * its outcome reaches refrexresult, which may start the updater and close the window.
 */
#include "shell/common_header_form.h"

#include "capture/webcam_capture.h"
#include "core/app_common.h"
#include "foundation/app_data.h"
#include "foundation/app_id.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "shell/cleanup_form.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "update/hv_refrex1_thread.h"

#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <algorithm>

namespace zorv {

namespace {

constexpr int kRightMargin = 6;
constexpr int kButtonTop = 4;
constexpr int kButtonHeight = 25;
const QString kNoUser = QStringLiteral("Sem sessão inicializada");
const QString kNoEntity = QStringLiteral("Sem entidade seleccionada");

QLabel *makeLabel(QWidget *parent, const QString &text, const QString &name)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

// The members are built in the order the header declares them, and this list follows it.
// taskCaption and Label3 need taskPanel, the menu needs Button3, and both actions need the menu,
// so reordering the declarations would hand them parents not yet built.
TCommonHeaderForm::TCommonHeaderForm()
    : contentPanel(new QFrame(this)), greenStrip(new QFrame(contentPanel)),
      logoLabel(makeLabel(contentPanel, QStringLiteral("ZORV"), QStringLiteral("logoLabel"))),
      userLabel(makeLabel(contentPanel, kNoUser, QStringLiteral("userLabel"))),
      entityLabel(makeLabel(contentPanel, kNoEntity, QStringLiteral("entityLabel"))),
      Label1(makeLabel(contentPanel, QStringLiteral("V ") + appid::version(), QStringLiteral("Label1"))),
      Button1(new QPushButton(QStringLiteral("Sair"), contentPanel)), taskPanel(new QFrame(contentPanel)),
      taskCaption(makeLabel(taskPanel, QStringLiteral("Tarefa"), QStringLiteral("taskCaption"))),
      Label3(makeLabel(taskPanel, QString(), QStringLiteral("Label3"))),
      Button2(new QPushButton(QStringLiteral("Conf. Webcam"), contentPanel)), Button3(new QToolButton(contentPanel)),
      maintenanceMenu(new QMenu(Button3)),
      openDataFolderAction(maintenanceMenu->addAction(QStringLiteral("Abrir pasta de dados"))),
      diskCleanupAction(maintenanceMenu->addAction(QStringLiteral("Limpeza de disco")))
{
    setObjectName(QStringLiteral("TCommonHeaderForm"));
    buildStrip();

    connectHandler(Button1, &QPushButton::clicked, this, &TCommonHeaderForm::closeHoldingWindow);
    connectHandler(openDataFolderAction, &QAction::triggered, this, &TCommonHeaderForm::openDataFolder);
    connectHandler(diskCleanupAction, &QAction::triggered, this, &TCommonHeaderForm::openDiskCleanup);
    connectHandler(Button2, &QPushButton::clicked, this, &TCommonHeaderForm::openWebcamSetup);
}

TCommonHeaderForm::~TCommonHeaderForm()
{
    // A check still running is cancelled before the form it reports to goes.
    m_refrex.reset();
    // Events of the panel's own destruction must not reach the filter, which
    // would look at a panel that is no longer a QFrame.
    if (contentPanel)
        contentPanel->removeEventFilter(this);
    // Cleared so that no later comparison in eventFilter can match a panel that is being
    // destroyed.
    m_filtered = nullptr;
    // The strip belongs to the header even while it lives in the main window.
    delete contentPanel.data();
}

void TCommonHeaderForm::buildStrip()
{
    contentPanel->setObjectName(QStringLiteral("contentPanel"));
    // PanelHeight fixes the strip's height; the width follows the window but is at least 760.
    contentPanel->setFixedHeight(PanelHeight);
    contentPanel->setMinimumWidth(760);
    contentPanel->setAutoFillBackground(true);
    contentPanel->setStyleSheet(QStringLiteral("#contentPanel { background: #1f3b57; }"
                                               "#contentPanel QLabel { color: white; }"
                                               "#greenStrip { background: #3fa34d; }"
                                               "#taskPanel { background: #2c5070; border-radius: 3px; }"));
    // eventFilter compares against m_filtered, so it is set before the filter goes in.
    m_filtered = contentPanel.data();
    contentPanel->installEventFilter(this);

    greenStrip->setObjectName(QStringLiteral("greenStrip"));
    // A 5-pixel green bar runs down the left edge at full height.
    greenStrip->setGeometry(0, 0, 5, PanelHeight);

    QFont logoFont = logoLabel->font();
    logoFont.setBold(true);
    logoFont.setPixelSize(15);
    logoLabel->setFont(logoFont);
    // The left-side widgets keep fixed positions; only the right-hand group moves with the width.
    logoLabel->setGeometry(7, 8, 54, 41);
    logoLabel->setAlignment(Qt::AlignCenter);

    QFont nameFont = userLabel->font();
    nameFont.setBold(true);
    userLabel->setFont(nameFont);
    userLabel->setGeometry(140, 10, 340, 18);
    entityLabel->setGeometry(140, 30, 340, 18);

    taskPanel->setObjectName(QStringLiteral("taskPanel"));
    taskPanel->setGeometry(490, 6, 320, 45);
    taskCaption->setGeometry(6, 3, 300, 16);
    Label3->setFont(nameFont);
    Label3->setGeometry(6, 21, 308, 18);
    // The task panel stays hidden until setTarefaName gets a name.
    taskPanel->hide();

    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setToolTip(QStringLiteral("Configurar a Webcam"));
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setText(QStringLiteral("Manutenção"));
    Button3->setMenu(maintenanceMenu);
    Button3->setPopupMode(QToolButton::MenuButtonPopup);
    // With MenuButtonPopup, only the arrow would open the menu; this connection makes the button's
    // main part open it too.
    connect(Button3, &QToolButton::clicked, Button3, &QToolButton::showMenu);
    // Places the right-hand group for the panel's current width; later widths arrive as Resize
    // events through eventFilter.
    placeRightSide();
}

// The exit button, the version under it and the two tool buttons keep to the right edge.
void TCommonHeaderForm::placeRightSide()
{
    // At the minimum width of 760, right is 754. Button1 then spans 679 to 754, and the version
    // label starts at 594, at y 32 under it. Button3 starts at 563 and Button2 at 452, with 6
    // pixels between buttons.
    const int right = contentPanel->width() - kRightMargin;
    Button1->setGeometry(right - 75, kButtonTop, 75, kButtonHeight);
    Label1->setGeometry(right - 160, kButtonTop + kButtonHeight + 3, 160, 16);
    Button3->setGeometry(right - 75 - 6 - 110, kButtonTop, 110, kButtonHeight);
    Button2->setGeometry(right - 75 - 6 - 110 - 6 - 105, kButtonTop, 105, kButtonHeight);
}

QString TCommonHeaderForm::username() const
{
    return userLabel->text();
}

void TCommonHeaderForm::setUsername(const QString &name)
{
    // Empty when a session start is undone: back to the text of no session.
    userLabel->setText(name.isEmpty() ? kNoUser : name);
    // repaint draws the label at once rather than at the next pass of the event loop.
    userLabel->repaint();
}

QString TCommonHeaderForm::entityname() const
{
    return entityLabel->text();
}

void TCommonHeaderForm::setEntityname(const QString &name)
{
    entityLabel->setText(name.isEmpty() ? kNoEntity : name);
    entityLabel->repaint();
}

QString TCommonHeaderForm::tarefaName() const
{
    // Answers empty while the task panel is hidden, whatever name was stored.
    return taskPanel->isHidden() ? QString() : m_tarefaName;
}

QString TCommonHeaderForm::elidedTaskCaption(const QString &caption, const QFontMetrics &metrics, int width)
{
    // "<name> (id:<n>)": only the name gives way, the id is what tells tasks apart.
    static const QRegularExpression idSuffix(QStringLiteral(" \\(id:-?\\d+\\)$"));
    // For "Vistoria anual (id:42)", the suffix " (id:42)" is kept whole and only "Vistoria anual"
    // is elided into the room left over. That room never goes below zero, even when the suffix
    // alone is wider than the label. A caption without the suffix is elided as a whole.
    const QRegularExpressionMatch match = idSuffix.match(caption);
    if (!match.hasMatch())
        return metrics.elidedText(caption, Qt::ElideRight, width);
    const QString suffix = match.captured(0);
    const QString name = caption.left(match.capturedStart(0));
    const int room = std::max(0, width - metrics.horizontalAdvance(suffix));
    return metrics.elidedText(name, Qt::ElideRight, room) + suffix;
}

void TCommonHeaderForm::setTarefaName(const QString &name)
{
    // The name is stored before the empty check, so an empty name also clears the stored one.
    m_tarefaName = name;
    if (name.isEmpty()) {
        taskPanel->hide();
        return;
    }
    // The caption is elided to the label's current width, while the tooltip keeps it in full.
    Label3->setText(elidedTaskCaption(name, Label3->fontMetrics(), Label3->width()));
    Label3->setToolTip(name);
    taskPanel->show();
    // Maintenance works on the data folder as a whole; not while a task is open.
    Button3->hide();
}

void TCommonHeaderForm::placePanel(QWidget *panel, int left, int top)
{
    // setParent leaves the widget hidden, so it is shown again after the move; left and top are in
    // the strip's coordinates.
    panel->setParent(contentPanel);
    panel->move(left, top);
    panel->show();
}

void TCommonHeaderForm::takeBackContent()
{
    // Acts only when the panel still exists and lives elsewhere. Putting it back under this
    // never-shown form takes it off the screen.
    if (contentPanel && contentPanel->parent() != this) {
        contentPanel->hide();
        contentPanel->setParent(this);
    }
}

bool TCommonHeaderForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only the content panel's events are acted on, and every event is still passed on, so none is
    // swallowed.
    if (watched == m_filtered) {
        if (event->type() == QEvent::Resize)
            placeRightSide();
        else if (event->type() == QEvent::MouseButtonDblClick)
            toggleMaximised();
    }
    return QWidget::eventFilter(watched, event);
}

void TCommonHeaderForm::openDataFolder()
{
    TAppCommon *app = TAppCommon::instance();
    // Without an application context or its data there is no folder, so the menu item does
    // nothing. An open that fails is only logged.
    if (!app || !app->appdata)
        return;
    if (!platform::ShellOpen(app->appdata->appFolder))
        LogText(QStringLiteral("Cannot open the data folder ") + app->appdata->appFolder);
}

void TCommonHeaderForm::openWebcamSetup()
{
    WebcamCapture *webcams = WebcamCapture::current();
    // A missing webcam capture raises an error to the caller, unlike the quiet returns of the
    // maintenance items.
    if (!webcams)
        throw Exception(QStringLiteral("The webcam capture is not set up"));
    // The setup belongs to the main window when one is set, else to the window holding this form.
    webcams->openSetup(FmainForm ? FmainForm.data() : window());
}

void TCommonHeaderForm::openDiskCleanup()
{
    TAppCommon *app = TAppCommon::instance();
    if (!app || !app->appdata)
        return;
    // The dialog is modal and lives on the stack, so the call returns only after the dialog
    // closes, and the dialog is destroyed then.
    TCleanupForm form(app->appdata->appFolder, FmainForm ? FmainForm.data() : nullptr);
    form.exec();
}

void TCommonHeaderForm::toggleMaximised()
{
    // Toggles the main window when one is set, else whatever window holds the strip.
    QWidget *form = FmainForm ? FmainForm.data() : contentPanel->window();
    if (form->isMaximized())
        form->showNormal();
    else
        form->showMaximized();
}

void TCommonHeaderForm::closeHoldingWindow()
{
    // Posted, so that the button's own click handler has ended when the window goes.
    QMetaObject::invokeMethod(contentPanel->window(), &QWidget::close, Qt::QueuedConnection);
}

void TCommonHeaderForm::startUpdateCheck()
{
    TAppCommon *app = TAppCommon::instance();
    // m_refrex doubles as the run-once guard: while a check object exists, a second call does
    // nothing.
    if (!app || m_refrex)
        return;
    TUpdateIdentity identity;
    // The check goes to the context's endpoint, given a trailing slash, and names this program,
    // its id and the running version.
    identity.baseAddress = app->endpoint() + QLatin1Char('/');
    identity.exe = appid::programName();
    identity.id = appid::applicationId();
    identity.appver = appid::version();
    m_refrex = std::make_unique<THVRefrex1Thread>(
        identity, this, [this](const QString &outcome) { refrexresult(outcome); }, true, true, QString());
}

void TCommonHeaderForm::refrexresult(const QString &wuResult)
{
    // The order matters. An unknown outcome is ignored, the running version only marks the label,
    // and only a different version goes on towards the updater.
    if (wuResult == QLatin1String("UNKNOWN"))
        return;
    if (wuResult == appid::version()) {
        Label1->setText(QStringLiteral("V ") + appid::version() + QStringLiteral(" OK"));
        return;
    }
    // Which message appears depends on whether the updater exists where refrexProgram looks.
    if (!QFileInfo::exists(refrexProgram())) {
        // An installed package carries no updater: the system's package manager brings the new version.
        prompts().information(QStringLiteral("ZORV Field App"),
                              QStringLiteral("NOVA ACTUALIZAÇÃO DISPONÍVEL\r\rEstá disponível uma nova versão desta "
                                             "aplicação (versão ") +
                                  wuResult +
                                  QStringLiteral("). Esta instalação é actualizada pelo gestor de pacotes do "
                                                 "sistema: peça ao administrador deste computador que a instale."));
        return;
    }
    const QString text = QStringLiteral("NOVA ACTUALIZAÇÃO DISPONÍVEL\r\rEstá disponível uma nova versão desta "
                                        "aplicação (versão ") +
                         wuResult +
                         QStringLiteral(") - deseja executar o programa de instalação agora?\r\r(Pode actualizar "
                                        "manualmente mais tarde: Execute o \"Refrex\" no grupo de programas \"ZORV\")");
    // If the user declines, nothing changes.
    if (!prompts().question(QStringLiteral("ZORV Field App"), text))
        return;
    const QString program = refrexProgram();
    if (!platform::StartProgram(program)) {
        // Closing now would leave the user with neither program: say so and stay.
        LogText(QStringLiteral("Cannot start the updater ") + program);
        prompts().error(QStringLiteral("ZORV Field App"),
                        QStringLiteral("Não foi possível executar o programa de instalação \"") + program +
                            QStringLiteral("\"."));
        return;
    }
    // The updater has already started. The close is posted, so this function returns before the
    // window goes.
    QWidget *form = FmainForm ? FmainForm.data() : contentPanel->window();
    QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection);
}

QString TCommonHeaderForm::refrexProgram()
{
    return platform::programFolder() + platform::executableName(QStringLiteral("refrex"));
}

} // namespace zorv
