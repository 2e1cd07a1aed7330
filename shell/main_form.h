#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QVBoxLayout;

namespace zorv {

class TAppCommon;
class TAppHotKey;
class WebcamCapture;
class TCommonHeaderForm;
class TCommonLoginForm;
class TTarefaForm;
class TsignalForm;

// The one maximised window of the program: the header strip on top and, below
// it, the login panel until a session starts, then the task workspace.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;
    const char *className() const { return "TMainForm"; }

    // The panel shown below the header until a session starts (not owned
    // while lent; takeLoginPanel gives it back).
    void setLoginPanel(QWidget *panel);
    QWidget *takeLoginPanel();
    QWidget *loginPanel() const { return m_loginPanel; }

    // Called by the application context once a session has started.
    void SessionStarted();

    // Asked first when the window closes; false keeps it open (the task workspace).
    std::function<bool()> closeQuery;
    // Ends the session on the server when the window closes; its errors are ignored.
    std::function<void()> logoff;
    // What F8 opens; unset, the technical support request without an error.
    std::function<void()> supportRequest;

    TCommonHeaderForm *header() const { return m_header; }
    // The workspace of the chosen task, once one is open.
    TTarefaForm *tarefaForm() const;
    // The login panel's form, made when the window is first shown.
    std::unique_ptr<TCommonLoginForm> loginForm;
    TsignalForm *signalForm() const { return m_signal.get(); }
    // The webcam choices and the one capture window kept between photos.
    WebcamCapture &webcams() const { return *m_webcams; }
    QWidget *contentArea;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void firstShow();
    void openTarefa(TAppCommon &app, qint64 tarefaId);
    void placeHeader();
    void runLogoff();
    void onSupportKey();
    void onApplicationState(Qt::ApplicationState state);

    QVBoxLayout *m_layout;
    QWidget *m_placeholder;
    QPointer<QWidget> m_loginPanel;
    QPointer<TCommonHeaderForm> m_header;
    QPointer<QWidget> m_tarefa; // a TTarefaForm
    std::unique_ptr<TsignalForm> m_signal;
    std::unique_ptr<WebcamCapture> m_webcams;
    // F8, anywhere in the program.
    std::unique_ptr<TAppHotKey> m_supportKey;
    bool m_shown = false;
    bool m_closed = false;
    Qt::ApplicationState m_appState = Qt::ApplicationActive;
};

} // namespace zorv
