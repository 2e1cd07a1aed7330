#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

class QFrame;
class QLabel;
class QProgressBar;

namespace zorv {

// Long operations show one panel each in a small borderless window in the
// middle of the screen; handles start at 129.
int HVWaitStart(const QString &caption, int max, bool hasETA);
void HVWaitProgress(int handle, const QString &message, int position);
void HVWaitStop(int handle);
void HVWaitStopAll();

// Runs `work` on a worker thread while this (window) thread keeps the wait
// panels painted, user input staying queued, and calls `poll` every few tens
// of milliseconds (a panel's progress). Returns when the work has ended,
// raising what it raised. The work must leave windows and widgets alone.
void runBehindWaitPanel(const std::function<void()> &work, const std::function<void()> &poll = {});

// A wait panel for the length of a scope (a blocking call), stopped on every path.
class WaitPanelGuard
{
public:
    explicit WaitPanelGuard(const QString &caption, int max = 1, bool hasETA = false);
    ~WaitPanelGuard();
    WaitPanelGuard(const WaitPanelGuard &) = delete;
    WaitPanelGuard &operator=(const WaitPanelGuard &) = delete;
    int handle() const { return m_handle; }

private:
    int m_handle;
};

// The hourglass for the length of a scope (a short server call), restored on every path.
class BusyCursor
{
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Remaining-time text of a panel: "Est 00h03m25 " past position 1, else " ".
QString waitEstimateText(int max, int position, qint64 elapsedMs);

struct THVWaitPanel
{
    QDateTime StartTime;
    bool hasETA = false;
    QFrame *Panel = nullptr;
    QLabel *Caption = nullptr;
    QLabel *ETA = nullptr;
    QLabel *Msg = nullptr;
    QProgressBar *Gauge = nullptr;
};

class TWaitForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int PanelHeight = 60;

    // The one process-wide form, made on first use.
    static TWaitForm *instance();
    // Created on demand; tests and the shutdown path may ask without creating.
    static TWaitForm *existing();

    int NewPanel();
    THVWaitPanel *GetPanel(int whandle);
    void KillPanel(int whandle);
    void KillAllPanels();
    void UpdateSize();
    int panelCount() const { return static_cast<int>(SL.size()); }
    QFrame *ContentPanel = nullptr;

    // Tests move the clock of the estimates.
    static void setClock(std::function<QDateTime()> clock);
    static QDateTime now();

private:
    TWaitForm();
    void PlacePanels();
    int xid = 128;
    std::map<int, std::unique_ptr<THVWaitPanel>> SL;
};

} // namespace zorv
