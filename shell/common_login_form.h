#pragma once

#include "core/login.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QCompleter;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStringListModel;

namespace zorv {

class TAppCommon;

// The login panel: the form itself stays hidden, the main window borrows its
// content panel until a session starts. The work is done by TCommonLogin.
class TCommonLoginForm : public QWidget, private TLoginView
{
    Q_OBJECT
public:
    explicit TCommonLoginForm(TAppCommon &app, QWidget *parent = nullptr);
    ~TCommonLoginForm() override;

    const char *className() const { return "TCommonLoginForm"; }

    // Shows the "wait" page with the text, repainted at once.
    void setWaitmsg(const QString &text);
    // Runs the login with the typed texts; failures raise with the user's message.
    void doLogin();
    // The main window gives the panel back when the session has started.
    void takeBackContent();

    TCommonLogin &login() { return *m_login; }

    QPointer<QFrame> contentPanel;
    QLabel *Label4;
    QStackedWidget *loginNotebook;
    QWidget *waitPage;
    QLabel *Label2;
    QWidget *loginPage;
    QLabel *Label1;
    QLineEdit *_un;
    QLabel *pwLabel;
    QLineEdit *_pw;
    QPushButton *Button1;
    QLabel *Label3;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPanel();
    void loadRecentNames();

    void waitmsg(const QString &text) override { setWaitmsg(text); }
    void showLoginPage() override;
    void beep() override;
    bool askOffline(const QString &text) override;
    void showUserName(const QString &name) override;

    QStringListModel *m_names;
    // The watched panel as a plain object: comparing through the QPointer
    // would cast a panel that may be half destroyed.
    QObject *m_filtered = nullptr;
    std::unique_ptr<TCommonLogin> m_login;
};

} // namespace zorv
