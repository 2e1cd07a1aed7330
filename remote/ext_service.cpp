/*
 * Runs Ext Direct calls for one action, either synchronously on the service's own channel clone or
 * in the background on a TExtServiceThread that owns a further clone. Each worker registers in a
 * mutex-guarded set when it is built and leaves it in its destructor. A finished worker is freed
 * through deleteLater. run performs the call, then blocks until the application thread has run
 * deliver. closeAll raises g_closing and abandons transfers, then pumps events so that blocked
 * workers are released, and finally frees the workers that have ended.
 */
#include "remote/ext_service.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "remote/ext_channel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace zorv {

namespace {
// The workers not yet freed; made and freed on the user-interface thread.
std::mutex g_workersLock;
std::set<TExtServiceThread *> g_workers;
// Set by closeAll: outcomes are no longer handed to receivers.
std::atomic_bool g_closing{false};

// Returns a copy so that callers can delete workers without holding the lock, since the destructor
// takes this same non-recursive mutex.
std::vector<TExtServiceThread *> liveWorkers()
{
    std::lock_guard<std::mutex> lock(g_workersLock);
    return {g_workers.begin(), g_workers.end()};
}
} // namespace

TExtService::TExtService(const QString &servicename, TExtChannel *achan) : _servicename(servicename)
{
    TExtChannel *source = achan ? achan : TExtChannel::getGlobalInstance();
    if (!source)
        throw Exception(QStringLiteral("Global EXTChannel is not assigned"));
    // The service works on its own clone, with its own tid from 0 and copies of the cookies.
    chan = source->createClone();
}

TExtService::~TExtService() = default;

Json TExtService::_invoke(const QString &method, const Json &params)
{
    return chan->invoke(_servicename, method, params);
}

Json TExtService::_invoke(const TExtCall &call)
{
    return chan->invoke(_servicename, call.method, call.params);
}

std::vector<TExtCallOutcome> TExtService::_invokeBatch(const std::vector<TExtCall> &calls)
{
    return chan->invokeBatch(_servicename, calls);
}

void TExtService::_invokeAsync(const QString &method, const Json &params, ExtReceiverPtr receiver,
                               const QString &callid)
{
    // A second clone lets the background call run on another thread while this service keeps using
    // chan.
    auto *worker =
        new TExtServiceThread(chan->createClone(), _servicename, method, callid, std::move(receiver), params);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

Json TExtService::_fileUpload(const QString &methodname, const Json &params, const QString &filename)
{
    // The file is checked before any request is made. For example, a missing "a.pdf" on the "Bem"
    // action gives "File Not Found [a.pdf] (in TExtService Bem)".
    if (!QFileInfo(filename).isFile())
        throw Exception(QStringLiteral("File Not Found [") + filename + QStringLiteral("] (in TExtService ") +
                        _servicename + QLatin1Char(')'));
    return chan->invokeFileUpload(_servicename, methodname, params, filename);
}

// ---- worker

TExtServiceThread::TExtServiceThread(std::unique_ptr<TExtChannel> chan, const QString &serviceName,
                                     const QString &methodName, const QString &callid, ExtReceiverPtr receiver,
                                     const Json &params)
    : chan(std::move(chan)), serviceName(serviceName), methodName(methodName), callid(callid),
      receiver(std::move(receiver)), params(params)
{
    // Registration happens on the creating thread before start, so closeAll already sees the
    // worker.
    std::lock_guard<std::mutex> lock(g_workersLock);
    g_workers.insert(this);
}

TExtServiceThread::~TExtServiceThread()
{
    // Waits until the thread has stopped before its members are destroyed.
    wait();
    std::lock_guard<std::mutex> lock(g_workersLock);
    g_workers.erase(this);
}

int TExtServiceThread::liveCount()
{
    std::lock_guard<std::mutex> lock(g_workersLock);
    return static_cast<int>(g_workers.size());
}

void TExtServiceThread::run()
{
    try {
        result = chan->invoke(serviceName, methodName, params);
        success = true;
    } catch (const std::exception &e) {
        result = Json();
        // The error text has the form "message (ClassName)", and success stays false.
        errMessage = exceptionMessage(e) + QStringLiteral(" (") + exceptionClassName(e) + QLatin1Char(')');
    } catch (...) {
        result = Json();
        errMessage = QStringLiteral("Unknown error (unknown)");
    }
    QCoreApplication *app = QCoreApplication::instance();
    // When closing, the outcome is not handed over, because a blocking queued call to an
    // application thread whose events are no longer processed would never return.
    if (!app || g_closing.load()) {
        LogText(QStringLiteral("asyncResponse not delivered: the program is closing"));
        return;
    }
    // The receiver belongs to the user-interface thread: hand over there and wait.
    QMetaObject::invokeMethod(
        app, [this] { deliver(); }, Qt::BlockingQueuedConnection);
}

bool TExtServiceThread::closeAll(int waitMs)
{
    // The flag is raised before transfers are abandoned, so workers that end because of the
    // abandon skip delivery.
    g_closing.store(true);
    TExtChannel::setAbandonTransfers(true);
    // A worker may be waiting for this thread to take its outcome: keep taking
    // (and dropping) them until every worker has ended.
    auto running = [] {
        const std::vector<TExtServiceThread *> workers = liveWorkers();
        return std::any_of(workers.begin(), workers.end(), [](TExtServiceThread *w) { return !w->isFinished(); });
    };
    const QDeadlineTimer deadline(waitMs);
    // processEvents runs the queued deliver calls, which return at once while closing and so
    // release the blocked workers. The loop polls every 5 ms until no worker is running or the
    // deadline passes.
    while (running() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    }
    // Ended workers go now, not at a later turn of an event loop that no longer runs.
    for (TExtServiceThread *w : liveWorkers())
        if (w->isFinished())
            delete w;
    // Workers still running stay registered and are not freed here.
    const int left = liveCount();
    if (left > 0)
        LogText(QStringLiteral("closing with %1 background call(s) still running").arg(left));
    return left == 0;
}

void TExtServiceThread::reopen()
{
    // Clears both switches set by closeAll.
    g_closing.store(false);
    TExtChannel::setAbandonTransfers(false);
}

void TExtServiceThread::deliver()
{
    if (!receiver || g_closing.load())
        return;
    try {
        // Exceptions from the receiver are logged, so they never leave the queued call on the
        // application thread.
        receiver->asyncResponse(callid, success, errMessage, result);
    } catch (const std::exception &e) {
        LogText(QStringLiteral("receiver.asyncResponse error: ") + exceptionClassName(e) + QLatin1Char(':') +
                exceptionMessage(e));
    } catch (...) {
        LogText(QStringLiteral("receiver.asyncResponse error: unknown:"));
    }
}

} // namespace zorv
