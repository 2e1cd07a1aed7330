#include "remote/ext_service.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "remote/ext_channel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <atomic>

namespace zorv {

namespace {
std::atomic<int> g_liveThreads{0};
}

TExtService::TExtService(const QString &servicename, TExtChannel *achan) : _servicename(servicename)
{
    TExtChannel *source = achan ? achan : TExtChannel::getGlobalInstance();
    if (!source)
        throw Exception(QStringLiteral("Global EXTChannel is not assigned"));
    chan = source->createClone();
}

TExtService::~TExtService() = default;

Json TExtService::_invoke(const QString &method, const Json &params)
{
    return chan->invoke(_servicename, method, params);
}

void TExtService::_invokeAsync(const QString &method, const Json &params, ExtReceiverPtr receiver,
                               const QString &callid)
{
    auto *worker =
        new TExtServiceThread(chan->createClone(), _servicename, method, callid, std::move(receiver), params);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

Json TExtService::_fileUpload(const QString &methodname, const Json &params, const QString &filename)
{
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
    ++g_liveThreads;
}

TExtServiceThread::~TExtServiceThread()
{
    wait();
    --g_liveThreads;
}

int TExtServiceThread::liveCount()
{
    return g_liveThreads;
}

void TExtServiceThread::run()
{
    try {
        result = chan->invoke(serviceName, methodName, params);
        success = true;
    } catch (const std::exception &e) {
        result = Json();
        errMessage = exceptionMessage(e) + QStringLiteral(" (") + exceptionClassName(e) + QLatin1Char(')');
    } catch (...) {
        result = Json();
        errMessage = QStringLiteral("Unknown error (unknown)");
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        LogText(QStringLiteral("asyncResponse not delivered: no application object"));
        return;
    }
    // The receiver belongs to the user-interface thread: hand over there and wait.
    QMetaObject::invokeMethod(
        app, [this] { deliver(); }, Qt::BlockingQueuedConnection);
}

void TExtServiceThread::deliver()
{
    if (!receiver)
        return;
    try {
        receiver->asyncResponse(callid, success, errMessage, result);
    } catch (const std::exception &e) {
        LogText(QStringLiteral("receiver.asyncResponse error: ") + exceptionClassName(e) + QLatin1Char(':') +
                exceptionMessage(e));
    } catch (...) {
        LogText(QStringLiteral("receiver.asyncResponse error: unknown:"));
    }
}

} // namespace zorv
