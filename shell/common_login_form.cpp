/*
 * Builds the login panel that the main window borrows, and serves as the view that TCommonLogin
 * talks to. A stacked widget switches between a wait page and the name-and-password page.
 * TCommonLogin, given this form as its TLoginView, drives it through setWaitmsg, showLoginPage,
 * beep, askOffline and showUserName. The constructor fills in the computer's information line, the
 * server name, the recent user names for completion and any saved autologin values. Like the
 * header form, this form owns the panel while lending it out, and deletes it in its destructor.
 */
#include "shell/common_login_form.h"

#include "core/app_common.h"
#include "foundation/log.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "ui/ui_tools.h"

#include <QCompleter>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringListModel>
#include <QVBoxLayout>

namespace zorv {

namespace {
// The indexes follow the order in which buildPanel adds the pages: the wait page first.
enum Page
{
    WaitPageIndex = 0,
    LoginPageIndex = 1
};
} // namespace

TCommonLoginForm::TCommonLoginForm(TAppCommon &app, QWidget *parent)
    : QWidget(parent), contentPanel(new QFrame(this)), Label4(new QLabel(contentPanel)),
      loginNotebook(new QStackedWidget(contentPanel)), waitPage(new QWidget), Label2(new QLabel(waitPage)),
      loginPage(new QWidget), Label1(new QLabel(QStringLiteral("Utilizador"), loginPage)),
      _un(new QLineEdit(loginPage)), pwLabel(new QLabel(QStringLiteral("Palavra-passe"), loginPage)),
      _pw(new QLineEdit(loginPage)), Button1(new QPushButton(QStringLiteral("Iniciar Sessão"), loginPage)),
      Label3(new QLabel(loginPage)), m_names(new QStringListModel(this))
{
    setObjectName(QStringLiteral("TCommonLoginForm"));
    buildPanel();
    SetVistaFonts(this);

    try {
        const QString info = TCommonLogin::computerInfoLine();
        LogObj(this, QStringLiteral("footer info: ") + info);
        Label4->setText(info);
    } catch (...) {
        // Only an information line: the login works without it.
    }

    // m_login must exist before loadRecentNames, which asks it for the names. The form is handed
    // over as its view.
    m_login = std::make_unique<TCommonLogin>(app, static_cast<TLoginView &>(*this));
    Label3->setText(QStringLiteral("Servidor: ") + app.domain);
    loadRecentNames();

    // Whatever readAutoLogin finds fills both fields. When the name comes back empty, the focus
    // rule in eventFilter picks the name field.
    const TCommonLogin::AutoLogin auto_ = TCommonLogin::readAutoLogin();
    _un->setText(auto_.un);
    _pw->setText(auto_.pw);

    m_filtered = contentPanel.data();
    contentPanel->installEventFilter(this);
    // Return in the name field only moves to the password; Return in the password field, or the
    // button, starts the login.
    connect(_un, &QLineEdit::returnPressed, _pw, [this] { _pw->setFocus(); });
    connectHandler(_pw, &QLineEdit::returnPressed, this, &TCommonLoginForm::doLogin);
    connectHandler(Button1, &QPushButton::clicked, this, &TCommonLoginForm::doLogin);
}

TCommonLoginForm::~TCommonLoginForm()
{
    // Events of the panel's own destruction must not reach the filter, which
    // would look at a panel that is no longer a QFrame.
    if (contentPanel)
        contentPanel->removeEventFilter(this);
    m_filtered = nullptr;
    // The panel may still be lent to the main window.
    delete contentPanel.data();
}

void TCommonLoginForm::buildPanel()
{
    contentPanel->setObjectName(QStringLiteral("contentPanel"));
    Label4->setObjectName(QStringLiteral("Label4"));
    loginNotebook->setObjectName(QStringLiteral("loginNotebook"));
    waitPage->setObjectName(QStringLiteral("wait"));
    loginPage->setObjectName(QStringLiteral("loginform"));
    _un->setObjectName(QStringLiteral("_un"));
    _pw->setObjectName(QStringLiteral("_pw"));
    _pw->setEchoMode(QLineEdit::Password);
    Button1->setObjectName(QStringLiteral("Button1"));
    Label3->setObjectName(QStringLiteral("Label3"));

    Label2->setText(QStringLiteral("Aguarde..."));
    Label2->setAlignment(Qt::AlignCenter);
    auto *waitLayout = new QVBoxLayout(waitPage);
    waitLayout->addWidget(Label2);

    auto *form = new QGridLayout(loginPage);
    form->addWidget(Label1, 0, 0);
    form->addWidget(_un, 0, 1);
    form->addWidget(pwLabel, 1, 0);
    form->addWidget(_pw, 1, 1);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(Button1);
    form->addLayout(buttonRow, 2, 1);
    form->addWidget(Label3, 3, 0, 1, 2);
    form->setColumnStretch(1, 1);
    pwLabel->setBuddy(_pw);
    Label1->setBuddy(_un);

    loginNotebook->addWidget(waitPage);
    loginNotebook->addWidget(loginPage);
    // The login page shows first; setWaitmsg switches to the wait page, and showLoginPage switches
    // back.
    loginNotebook->setCurrentIndex(LoginPageIndex);
    loginNotebook->setFixedSize(340, 150);

    // The notebook stays in the middle of the panel whatever its size.
    auto *layout = new QGridLayout(contentPanel);
    // Row 0 holds the information line across all three columns. Stretching rows 1 and 3 and
    // columns 0 and 2 leaves the fixed-size notebook in the centre cell, row 2, column 1.
    layout->addWidget(Label4, 0, 0, 1, 3, Qt::AlignLeft | Qt::AlignTop);
    layout->setRowStretch(1, 1);
    layout->addWidget(loginNotebook, 2, 1);
    layout->setRowStretch(3, 1);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(2, 1);
}

bool TCommonLoginForm::eventFilter(QObject *watched, QEvent *event)
{
    // The panel opens ready for typing: the name, or the password when autologin.ini gave the name.
    if (watched == m_filtered && event->type() == QEvent::Show)
        (_un->text().isEmpty() ? _un : _pw)->setFocus();
    return QWidget::eventFilter(watched, event);
}

void TCommonLoginForm::loadRecentNames()
{
    m_names->setStringList(m_login->recentNames());
    // The completer uses the same model that showUserName refreshes, so new names are offered
    // without building a new completer.
    auto *completer = new QCompleter(m_names, _un);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // This tells the completer the list is already sorted without regard to case, which lets it
    // search the list faster. The names from recentNames are expected to come in that order.
    completer->setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    _un->setCompleter(completer);
}

void TCommonLoginForm::setWaitmsg(const QString &text)
{
    // Switching the page and repainting the label at once lets the message show before control
    // returns to the event loop.
    loginNotebook->setCurrentIndex(WaitPageIndex);
    Label2->setText(text);
    Label2->repaint();
}

void TCommonLoginForm::doLogin()
{
    m_login->doLogin(_un->text(), _pw->text());
}

void TCommonLoginForm::takeBackContent()
{
    // Acts only when the panel still exists and another widget holds it. Putting it back under
    // this form takes it off the screen.
    if (contentPanel && contentPanel->parentWidget() != this) {
        contentPanel->hide();
        contentPanel->setParent(this);
    }
}

void TCommonLoginForm::showLoginPage()
{
    loginNotebook->setCurrentIndex(LoginPageIndex);
}

void TCommonLoginForm::beep()
{
    prompts().beep();
}

bool TCommonLoginForm::askOffline(const QString &text)
{
    // The user's answer goes back to TCommonLogin; the caption is fixed.
    return prompts().warningQuestion(QStringLiteral("ZORV Field App"), text);
}

void TCommonLoginForm::showUserName(const QString &name)
{
    _un->setText(name);
    // The completion list is re-read from TCommonLogin along with the shown name.
    m_names->setStringList(m_login->recentNames());
}

} // namespace zorv
