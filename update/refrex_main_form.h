#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;

namespace zorv::refrex {

// The updater's one window, "halvoren Refrex": two status lines and a busy bar.
// Once shown it checks for a new version of the program named in app.ini, installs
// it when there is one, tells the outcome and closes.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    enum class Notice
    {
        Information,
        Error
    };
    // Message boxes go through here, so tests can answer them.
    using Notify = std::function<void(Notice kind, const QString &text)>;

    explicit TMainForm(QWidget *parent = nullptr);

    static constexpr int ClientWidth = 477;
    static constexpr int ClientHeight = 114;

    QLabel *Label1;
    QLabel *Label2;
    QProgressBar *gauge;
    QStringList ini;
    Notify notify;

    // The whole run: an interrupted update put back, app.ini, the check, and download
    // and install when needed.
    // Raises with the message the user sees.
    void run();
    bool busy() const { return m_busy; }

signals:
    // The work is over and the window is about to close.
    void finished();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void start();
    void onProgress(const QString &status, qint64 bytes);
    void tell(Notice kind, const QString &text);

    bool m_started = false;
    bool m_busy = false;
};

} // namespace zorv::refrex
