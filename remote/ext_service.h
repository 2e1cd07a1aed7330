#pragma once

#include "foundation/json.h"

#include <QString>
#include <QThread>
#include <memory>
#include <vector>

namespace zorv {

class TExtChannel;
struct TExtCall;
struct TExtCallOutcome;

// Told the outcome of a background call, always on the user-interface thread.
class IExtReceiver
{
public:
    virtual ~IExtReceiver() = default;
    virtual void asyncResponse(const QString &callid, bool success, const QString &errMessage, const Json &result) = 0;
};
// Shared with the worker, which keeps the receiver alive until it has been told.
using ExtReceiverPtr = std::shared_ptr<IExtReceiver>;

// Base of the service proxies: one Ext Direct action on the proxy's own channel clone.
class TExtService
{
public:
    // Clones `achan`, or the global channel when none is given.
    TExtService(const QString &servicename, TExtChannel *achan);
    virtual ~TExtService();
    TExtService(const TExtService &) = delete;
    TExtService &operator=(const TExtService &) = delete;

    const QString &serviceName() const { return _servicename; }
    TExtChannel &channel() { return *chan; }

    Json _invoke(const QString &method, const Json &params);
    Json _invoke(const TExtCall &call);
    // The calls in one request (an Ext Direct batch); outcomes in call order.
    std::vector<TExtCallOutcome> _invokeBatch(const std::vector<TExtCall> &calls);
    // Runs the call on a worker thread with its own clone; returns at once.
    void _invokeAsync(const QString &method, const Json &params, ExtReceiverPtr receiver, const QString &callid);
    Json _fileUpload(const QString &methodname, const Json &params, const QString &filename);

protected:
    // Argument arrays: text as a JSON string, whole numbers as JSON integers, JSON values as they are.
    static Json arg(const QString &text) { return text.toStdString(); }
    static Json arg(qint64 number) { return number; }
    static Json arg(const Json &value) { return value; }
    template <class... A> static Json args(const A &...a) { return Json::array({arg(a)...}); }

private:
    QString _servicename;
    std::unique_ptr<TExtChannel> chan;
};

// One background call: runs the exchange, then hands the outcome to the receiver on the
// user-interface thread and waits there until it has been delivered. Frees itself.
class TExtServiceThread : public QThread
{
public:
    TExtServiceThread(std::unique_ptr<TExtChannel> chan, const QString &serviceName, const QString &methodName,
                      const QString &callid, ExtReceiverPtr receiver, const Json &params);
    ~TExtServiceThread() override;

    // Workers not yet freed, for orderly shut-down.
    static int liveCount();
    // Before the application object goes: running calls are abandoned, no
    // outcome is handed over any more, and this waits (at most waitMs) until
    // every worker has ended. False when some did not end in time.
    static bool closeAll(int waitMs = 5000);
    // Background calls work again (tests).
    static void reopen();

protected:
    void run() override;

private:
    void deliver();

    std::unique_ptr<TExtChannel> chan;
    QString serviceName;
    QString methodName;
    QString callid;
    ExtReceiverPtr receiver;
    Json params;
    Json result;
    bool success = false;
    QString errMessage;
};

} // namespace zorv
