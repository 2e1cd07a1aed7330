#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class QAction;
class QFontMetrics;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace zorv {

class THVRefrex1Thread;

// The header strip that sits on top of the main window: who is logged in, for
// which entity, the open task, the version, and the exit and maintenance
// buttons. The form itself is never shown; the main window borrows its
// content panel.
class TCommonHeaderForm : public QWidget
{
    Q_OBJECT
    // The application context fills these at session start without knowing the form.
    Q_PROPERTY(QString username READ username WRITE setUsername)
    Q_PROPERTY(QString entityname READ entityname WRITE setEntityname)
public:
    static constexpr int PanelHeight = 57;

    TCommonHeaderForm();
    ~TCommonHeaderForm() override;

    QString username() const;
    void setUsername(const QString &name);
    QString entityname() const;
    void setEntityname(const QString &name);
    // Empty hides the task panel; a name shows it and hides "Manutenção" for the rest of the run.
    // A caption too long for the panel loses the end of the name, never its " (id:N)".
    QString tarefaName() const;
    void setTarefaName(const QString &name);
    static QString elidedTaskCaption(const QString &caption, const QFontMetrics &metrics, int width);

    QWidget *mainForm() const { return FmainForm; }
    void setMainForm(QWidget *form) { FmainForm = form; }

    // Places a panel (the reachability meter) into the strip.
    void placePanel(QWidget *panel, int left, int top);
    // The main window gives the strip back before it goes away.
    void takeBackContent();

    // Starts the background check for a newer version on the context's server;
    // its outcome comes to refrexresult once the main loop runs.
    void startUpdateCheck();
    // "UNKNOWN" does nothing; the running version appends " OK" to the version
    // label; any other version offers to start the updater and close the program.
    void refrexresult(const QString &wuResult);
    // Where the updater is looked for: the program folder.
    static QString refrexProgram();

    QPointer<QFrame> contentPanel;
    QFrame *greenStrip;
    QLabel *logoLabel;
    QLabel *userLabel;
    QLabel *entityLabel;
    QLabel *Label1;
    QPushButton *Button1;
    QFrame *taskPanel;
    QLabel *taskCaption;
    QLabel *Label3;
    QPushButton *Button2;
    QToolButton *Button3;
    QMenu *maintenanceMenu;
    QAction *openDataFolderAction;
    QAction *diskCleanupAction;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildStrip();
    void placeRightSide();
    void openDataFolder();
    void openDiskCleanup();
    void openWebcamSetup();
    void toggleMaximised();
    void closeHoldingWindow();

    QPointer<QWidget> FmainForm;
    // The watched panel as a plain object: comparing through the QPointer
    // would cast a panel that may be half destroyed.
    QObject *m_filtered = nullptr;
    QString m_tarefaName;
    std::unique_ptr<THVRefrex1Thread> m_refrex;
};

} // namespace zorv
