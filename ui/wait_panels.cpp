/*
 * Keeps one frameless, always-on-top tool window, created on first use, that stacks a panel per
 * running long task with a caption, a message, a progress bar and an optional time estimate.
 * HVWaitStart adds a panel and returns its handle, HVWaitProgress updates it and HVWaitStop
 * removes it; the window grows to fit its panels, is centred on the primary screen and hides when
 * the last one goes. Because callers keep the event loop busy, each change forces a paint at once.
 * runBehindWaitPanel runs work on a thread while the calling thread keeps polling and processing
 * non-input events.
 */
#include "ui/wait_panels.h"

#include "foundation/log.h"
#include "ui/ui_tools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace zorv {

namespace {

TWaitForm *g_form = nullptr;
// Empty means the system clock; tests install their own through TWaitForm::setClock.
std::function<QDateTime()> g_clock;

constexpr int kFormWidth = 420;

QFont contentFont(int pointSize = -1)
{
    QFont f(ContentFontName());
    if (pointSize > 0)
        f.setPointSize(pointSize);
    return f;
}

// How long a new panel window may take to be mapped by the window system.
constexpr int kExposeWaitMs = 500;

// The caller of a wait panel keeps the event loop busy until its work is done,
// so nothing would map the panel window or paint it. Let the window system
// expose it (user input stays queued), then paint it at once, text and bar.
void showNow(QWidget *form, int waitMs)
{
    QWindow *window = form->windowHandle();
    const QDeadlineTimer deadline(waitMs);
    // A window without a native handle is only repainted. A wait of 0 makes the deadline expire at
    // once, so at most one round of events is processed.
    while (window && !window->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (window->isExposed() || deadline.hasExpired())
            break;
        QThread::msleep(5);
    }
    form->repaint();
}

void centreOnScreen(QWidget *w)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

} // namespace

QString waitEstimateText(int max, int position, qint64 elapsedMs)
{
    // Nothing is estimated before the second step; this also keeps a zero position from becoming
    // the divisor.
    if (position <= 1)
        return QStringLiteral(" ");
    // Time per step so far times the steps left: max 100, position 25 and 60000 ms elapsed give 75
    // × 60000 / 25 = 180000 ms, shown as "Est 00h03m00 ".
    const qint64 remainingMs = static_cast<qint64>(max - position) * elapsedMs / position;
    const qint64 secs = remainingMs / 1000;
    const qint64 h = (secs / 3600) % 24, m = (secs / 60) % 60, s = secs % 60;
    return QStringLiteral("Est %1h%2m%3 ")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

void TWaitForm::setClock(std::function<QDateTime()> clock)
{
    g_clock = std::move(clock);
}

QDateTime TWaitForm::now()
{
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

TWaitForm *TWaitForm::instance()
{
    if (!g_form) {
        g_form = new TWaitForm;
        // Goes with the application object, before Qt's own teardown.
        qAddPostRoutine([] {
            delete g_form;
            g_form = nullptr;
        });
    }
    return g_form;
}

TWaitForm *TWaitForm::existing()
{
    // Never creates the window, so progress and stop calls made while there is no window do
    // nothing.
    return g_form;
}

TWaitForm::TWaitForm() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("WaitForm"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    ContentPanel = new QFrame(this);
    ContentPanel->setFrameShape(QFrame::Box);
    ContentPanel->setLineWidth(1);
    ContentPanel->setContentsMargins(5, 5, 5, 5);
    // Starts almost without height; UpdateSize grows it to fit the panels.
    resize(kFormWidth, 2);
    SetVistaFonts(this);
}

int TWaitForm::NewPanel()
{
    auto p = std::make_unique<THVWaitPanel>();

    p->Panel = new QFrame(ContentPanel);
    p->Panel->setAutoFillBackground(true);
    p->Panel->setBackgroundRole(QPalette::Button);
    p->Panel->setFont(contentFont());

    // The panel is kFormWidth - 12 = 408 wide; leaving 4 pixels on each side gives 400 for the
    // labels and the bar.
    const int inner = kFormWidth - 12 - 8;
    p->Caption = new QLabel(p->Panel);
    QFont bold = contentFont();
    bold.setBold(true);
    p->Caption->setFont(bold);
    p->Caption->setGeometry(4, 0, inner, 18);

    p->ETA = new QLabel(QStringLiteral(" "), p->Panel);
    p->ETA->setFont(QFont(QStringLiteral("Courier New"), 8));
    p->ETA->setAlignment(Qt::AlignRight | Qt::AlignTop);
    p->ETA->setGeometry(4, 0, inner, 14);

    p->Msg = new QLabel(QStringLiteral("...."), p->Panel);
    p->Msg->setFont(contentFont());
    p->Msg->setGeometry(4, 20, inner, 16);

    p->Gauge = new QProgressBar(p->Panel);
    p->Gauge->setTextVisible(false);
    p->Gauge->setGeometry(4, 36, inner, 18);

    p->Panel->show();
    // The counter only increases here, so a stopped panel's handle is not handed out again.
    const int handle = ++xid;
    SL[handle] = std::move(p);
    PlacePanels();
    UpdateSize();
    return handle;
}

// The panels stack from the top in the order they were started; when one goes
// the ones below move up, so a new panel never lands on a live one.
void TWaitForm::PlacePanels()
{
    int top = 10;
    for (const auto &entry : SL) {
        entry.second->Panel->setGeometry(6, top, kFormWidth - 12, PanelHeight);
        top += PanelHeight;
    }
}

THVWaitPanel *TWaitForm::GetPanel(int whandle)
{
    const auto it = SL.find(whandle);
    return it == SL.end() ? nullptr : it->second.get();
}

void TWaitForm::KillPanel(int whandle)
{
    const auto it = SL.find(whandle);
    if (it == SL.end())
        return;
    delete it->second->Panel;
    SL.erase(it);
    PlacePanels();
    UpdateSize();
}

void TWaitForm::KillAllPanels()
{
    for (auto &entry : SL)
        delete entry.second->Panel;
    // Does not resize or hide the window; HVWaitStopAll does that before calling it.
    SL.clear();
}

void TWaitForm::UpdateSize()
{
    const int needed = panelCount() * PanelHeight + 12;
    // The window only grows here; it shrinks back only in HVWaitStopAll.
    if (height() < needed) {
        resize(kFormWidth, needed);
        centreOnScreen(this);
    }
    ContentPanel->setGeometry(0, 0, width(), height());
    // With panels left it is painted at once, since the event loop may be blocked by the caller.
    if (panelCount() > 0)
        repaint();
    else
        hide();
}

int HVWaitStart(const QString &caption, int max, bool hasETA)
{
    TWaitForm *form = TWaitForm::instance();
    const int handle = form->NewPanel();
    THVWaitPanel *p = form->GetPanel(handle);
    // Shown before the texts are set; showNow then paints the finished panel.
    form->show();
    form->raise();
    p->Caption->setText(caption);
    p->Gauge->setRange(0, max);
    p->Gauge->setValue(0);
    p->hasETA = hasETA;
    p->StartTime = TWaitForm::now();
    showNow(form, kExposeWaitMs);
    return handle;
}

void HVWaitProgress(int handle, const QString &message, int position)
{
    // A handle of zero or below names no panel and is ignored.
    if (handle <= 0)
        return;
    TWaitForm *form = TWaitForm::existing();
    THVWaitPanel *p = form ? form->GetPanel(handle) : nullptr;
    if (!p)
        return;
    bool changed = false;
    if (p->Msg->text() != message) {
        p->Msg->setText(message);
        changed = true;
    }
    // A bar ignores a value outside its range: past the end it shows full.
    const int shown = std::clamp(position, p->Gauge->minimum(), p->Gauge->maximum());
    if (p->Gauge->value() != shown) {
        p->Gauge->setValue(shown);
        changed = true;
    }
    if (p->hasETA) {
        // Recomputed on every call, but only a changed text counts as a change.
        const QString eta = waitEstimateText(p->Gauge->maximum(), position, p->StartTime.msecsTo(TWaitForm::now()));
        if (p->ETA->text() != eta) {
            p->ETA->setText(eta);
            changed = true;
        }
    }
    if (changed)
        showNow(form, 0);
}

void runBehindWaitPanel(const std::function<void()> &work, const std::function<void()> &poll)
{
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;
    // Any exception from work is stored and rethrown on the calling thread once the worker has
    // ended.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard<std::mutex> guard(lock);
        done = true;
        ended.notify_one();
    });
    // The worker uses this frame's variables: it has ended before they go, whatever happens here.
    struct Join
    {
        std::thread &t;
        ~Join() { t.join(); }
    } join{worker};
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            // Waits at most 40 ms per round, so poll runs and the panels repaint about 25 times a
            // second while the work lasts.
            if (ended.wait_for(guard, std::chrono::milliseconds(40), [&] { return done; }))
                break;
        }
        if (poll)
            poll();
        // Without an application object only poll runs.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // One last poll after the work has ended, so it sees the final state.
    if (poll)
        poll();
    if (error)
        std::rethrow_exception(error);
}

void HVWaitStop(int handle)
{
    if (TWaitForm *form = TWaitForm::existing())
        form->KillPanel(handle);
}

void HVWaitStopAll()
{
    try {
        TWaitForm *form = TWaitForm::existing();
        if (!form)
            return;
        form->hide();
        // Shrinks the window back before the panels go, so the next panel grows it from nothing.
        form->resize(form->width(), 2);
        form->KillAllPanels();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("HVWaitStopAll"), e);
    }
}

WaitPanelGuard::WaitPanelGuard(const QString &caption, int max, bool hasETA)
    : m_handle(HVWaitStart(caption, max, hasETA))
{
}

WaitPanelGuard::~WaitPanelGuard()
{
    HVWaitStop(m_handle);
}

BusyCursor::BusyCursor()
{
    // Qt stacks override cursors, so nested BusyCursor objects restore in order.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

} // namespace zorv
