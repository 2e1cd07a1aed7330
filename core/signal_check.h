#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

namespace zorv {

// What one ping of the server gave.
struct PingOutcome
{
    bool isError = false;
    QString msg;
    TDateTime roundtrip = 0; // in days, like any date-time difference
    QString serverclock;
};

// The meter's level for a round trip: 9 (best) down to 2.
int signalLevel(double roundtripSeconds);
// The round trip with three decimals, "." and blanks between thousands.
QString responseTimeText(double roundtripSeconds);
// The machine part of the ping path: computer name + "|" + organisation, cut to 40 characters.
QString signalPcName(const QString &computerName, const QString &organisation);
// url + "/__ping/" + pcname + "/" + appid + "/" + version, each part percent-encoded
// (blanks, "|" and the like are not allowed in a path).
QString pingAddress(const QString &url, const QString &pcname, const QString &appid, const QString &version);
// The server clock of a ping answer (name=value lines); raises when "return" is missing or empty.
QString parsePingAnswer(const QByteArray &body);

// Plain HTTP GET on one libcurl handle of its own.
class PingClient
{
public:
    explicit PingClient(const QString &userAgent);
    ~PingClient();
    PingClient(const PingClient &) = delete;
    PingClient &operator=(const PingClient &) = delete;

    // The body of a 2xx answer; raises with the transfer's error text otherwise.
    // A set abort flag ends a running transfer early.
    QByteArray get(const QString &url, const std::atomic_bool *abort = nullptr);
    // One ping of address + "/" + the time as a day number.
    PingOutcome ping(const QString &address, const std::atomic_bool *abort = nullptr);

private:
    void *m_curl = nullptr;
    QByteArray m_userAgent;
};

// The meter's worker: pings every 20 seconds for the whole run and hands each
// outcome to a receiver on its thread, waiting until it was shown.
class TSignalThread : public QThread
{
    Q_OBJECT
public:
    using ResultHandler = std::function<void(const PingOutcome &)>;

    // address: the ping address without the time part. The handler runs on
    // the receiver's thread; its errors are swallowed.
    TSignalThread(const QString &address, QObject *receiver, ResultHandler handler);
    // Stops the worker and waits for it.
    ~TSignalThread() override;

    // Asks the loop to end; a running exchange is aborted.
    void stop();
    bool stopRequested() const { return m_stop.load(); }

    // Pause between pings and the loop's nap, in milliseconds (tests shorten them).
    int intervalMs = 20000;
    int idleMs = 1000;

protected:
    void run() override;

private:
    void loop();
    void handOver(const PingOutcome &outcome);

    QString m_address;
    QObject *m_receiver;
    ResultHandler m_handler;
    std::atomic_bool m_stop{false};
    QSemaphore m_wake;
};

} // namespace zorv
