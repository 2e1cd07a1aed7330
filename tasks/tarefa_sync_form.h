#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace zorv {

class TAppCommon;
class TTarefaSync;
class TTarefaWorkspace;

// "Sincronização": shows one run of the synchronisation engine. The run starts
// by itself once the window is shown; the window stays responsive while it
// works, and "Parar" is seen before the next step.
class TTarefaSyncForm : public QDialog
{
    Q_OBJECT
public:
    TTarefaSyncForm(TAppCommon &app, TTarefaWorkspace &ws, QWidget *parent = nullptr);
    ~TTarefaSyncForm() override;
    const char *className() const { return "TTarefaSyncForm"; }

    TTarefaSync &engine() { return *m_engine; }
    void setSendAll(bool on);
    // The errors of the run, read by the workspace after the window closed.
    qint64 XErr() const;

    // One complete run; closes the window when it ended without errors and
    // was not stopped.
    void process();

    QLabel *animation;
    QLabel *statusLabel;
    QProgressBar *progress;
    QLabel *warningLabel;
    QLabel *recCountValue;
    QLabel *recDelValue;
    QLabel *fileCountValue;
    QLabel *fileSizeValue;
    QLabel *fileDelValue;
    QLabel *errValue;
    QLabel *okValue;
    QPushButton *detailButton;
    QPushButton *stopButton;
    QPushButton *exitButton;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void onChange(int what);
    void refreshSummary();
    void refreshWorking();
    void showOutcome();
    void stepAnimation();
    static void setValue(QLabel *label, const QString &text, bool &changed);

    std::unique_ptr<TTarefaSync> m_engine;
    QTimer *m_animTimer;
    int m_animStep = 0;
    bool m_started = false;
    bool m_cursorSet = false;
};

} // namespace zorv
