/*
 * Measures the server's response for a signal meter. A worker thread pings an address built from
 * the machine, program and version, times the answer, and hands each outcome to the receiver's
 * thread, where the round trip becomes a level from 9 to 2 and a text. PingClient does each GET on
 * its own libcurl handle, which is reset before every request. parsePingAnswer accepts an answer
 * only with a non-empty "return" line. The worker's atomic stop flag is also read by the
 * transfer's progress callback, and a semaphore wakes its nap, so stop() ends both a running
 * transfer and the wait.
 */
#include "core/signal_check.h"

#include "foundation/app_id.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "remote/http_global.h"

#include <QElapsedTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <curl/curl.h>

namespace zorv {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// libcurl write callback: appends each piece of the body. Returning the full byte count tells
// libcurl the piece was taken.
size_t appendBody(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// Keeps the last status line ("HTTP/1.1 404 Not Found"): redirects and 100-continue send several.
size_t keepStatusLine(char *data, size_t size, size_t count, void *target)
{
    // Each header line comes in its own call. Trimming drops the CR LF, and a later status line
    // replaces an earlier one.
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    if (line.startsWith("HTTP/"))
        *static_cast<QByteArray *>(target) = line;
    return size * count;
}

// Progress callback: a nonzero return makes libcurl abort the transfer. A null flag never aborts.
int abortWhenAsked(void *flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *abort = static_cast<const std::atomic_bool *>(flag);
    return abort && abort->load() ? 1 : 0;
}

QString encodedPart(const QString &part)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(part));
}

} // namespace

int signalLevel(double roundtripSeconds)
{
    // Examples: 0.05 s or less gives 9. For 0.3 s, 0.6 rounds to 1, giving 8. For 1.25 s, 2.5
    // rounds to 2, giving 7. For 4 s, 9 - 8 = 1 is clamped to 2.
    if (roundtripSeconds <= 0.05)
        return 9;
    // nearbyint rounds half to even in the default rounding mode.
    const int level = 9 - static_cast<int>(std::nearbyint(roundtripSeconds * 2));
    return std::clamp(level, 2, 9);
}

QString responseTimeText(double roundtripSeconds)
{
    return FormatNumberOrZero(3, roundtripSeconds);
}

QString signalPcName(const QString &computerName, const QString &organisation)
{
    // The cut comes after joining, so a long computer name can push the organisation out entirely.
    return (computerName + QLatin1Char('|') + organisation).left(40);
}

QString pingAddress(const QString &url, const QString &pcname, const QString &appid, const QString &version)
{
    return url + QStringLiteral("/__ping/") + encodedPart(pcname) + QLatin1Char('/') + encodedPart(appid) +
           QLatin1Char('/') + encodedPart(version);
}

QString parsePingAnswer(const QByteArray &body)
{
    QString returned, serverclock;
    for (const QString &line : TextLines(QString::fromUtf8(body))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" and lines whose name would be empty. Names match without regard
        // to case, and only the first "return" and "serverclock" count. For example, "Return=1"
        // and "serverclock=abc" give "abc".
        if (eq <= 0)
            continue;
        const QString name = line.left(eq);
        if (name.compare(QLatin1String("return"), Qt::CaseInsensitive) == 0 && returned.isEmpty())
            returned = line.mid(eq + 1);
        else if (name.compare(QLatin1String("serverclock"), Qt::CaseInsensitive) == 0 && serverclock.isEmpty())
            serverclock = line.mid(eq + 1);
    }
    if (returned.isEmpty())
        throw Exception(QStringLiteral("Server is reachable, but is not replying correctly."));
    return serverclock;
}

PingClient::PingClient(const QString &userAgent)
    : m_curl((ensureCurlGlobal(), curl_easy_init())), m_userAgent(userAgent.toUtf8())
{
    if (!m_curl)
        throw Exception(QStringLiteral("Cannot create an HTTP client"));
}

PingClient::~PingClient()
{
    curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

QByteArray PingClient::get(const QString &url, const std::atomic_bool *abort)
{
    CURL *curl = static_cast<CURL *>(m_curl);
    // Reset drops the previous request's options, including pointers to that call's local buffers,
    // before new ones are set.
    curl_easy_reset(curl);
    QByteArray body, statusLine;
    char errors[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_userAgent.constData());
    // Keeps libcurl from using signals for its timeouts, since the client runs on a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepStatusLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &statusLine);
    // Progress callbacks are off by default. Turning them on lets abortWhenAsked run during the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenAsked);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic_bool *>(abort));

    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK)
        throw Exception(QString::fromUtf8(errors[0] ? errors : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A completed transfer with a non-2xx status still raises, naming the kept status line, or
    // "HTTP <code>" when none was seen.
    if (status < 200 || status >= 300)
        throw Exception(statusLine.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : QString::fromUtf8(statusLine));
    return body;
}

PingOutcome PingClient::ping(const QString &address, const std::atomic_bool *abort)
{
    PingOutcome outcome;
    // The time part only makes each address unique (no cache answers).
    const QString t0 = QString::number(NowDT(), 'g', 15);
    QElapsedTimer clock;
    clock.start();
    try {
        outcome.serverclock = parsePingAnswer(get(address + QLatin1Char('/') + t0, abort));
        // Milliseconds become days, as TDateTime expects: 500 ms gives 0.5 / 86400, about
        // 0.0000058.
        outcome.roundtrip = static_cast<double>(clock.elapsed()) / 1000.0 / kSecondsPerDay;
    } catch (const std::exception &e) {
        // The outcome is reset, so no server clock or round trip from a partial run stays beside
        // the error.
        outcome = PingOutcome{};
        outcome.isError = true;
        outcome.msg = exceptionMessage(e);
    }
    return outcome;
}

TSignalThread::TSignalThread(const QString &address, QObject *receiver, ResultHandler handler)
    : m_address(address), m_receiver(receiver), m_handler(std::move(handler))
{
}

TSignalThread::~TSignalThread()
{
    // Stopping first wakes the nap and aborts a running transfer, so wait returns without sitting
    // out the interval.
    stop();
    wait();
}

void TSignalThread::stop()
{
    m_stop.store(true);
    // Wakes the loop's tryAcquire at once instead of after idleMs.
    m_wake.release();
}

void TSignalThread::run()
{
    try {
        loop();
    } catch (const std::exception &e) {
        // The meter is informative only: a worker that cannot run just leaves it waiting.
        LogError(QStringLiteral("TSignalThread"), e);
    }
}

void TSignalThread::loop()
{
    // One client serves the thread's whole life, so the libcurl handle is reused across pings.
    PingClient http(QStringLiteral("Halvoren/") + appid::programFileName());
    QElapsedTimer sinceLastPing;
    bool first = true;
    while (!stopRequested()) {
        // The first round pings at once. Later rounds ping only when more than intervalMs passed
        // since the previous ping and its hand-over ended.
        if (first || sinceLastPing.elapsed() > intervalMs) {
            first = false;
            const PingOutcome outcome = http.ping(m_address, &m_stop);
            // The outcome of a transfer aborted by stop is dropped rather than shown.
            if (!stopRequested())
                handOver(outcome);
            sinceLastPing.start();
        }
        // Naps at most idleMs between checks; stop()'s release ends the nap early.
        m_wake.tryAcquire(1, idleMs);
    }
}

void TSignalThread::handOver(const PingOutcome &outcome)
{
    // The receiver may be gone when the call arrives; the shared semaphore outlives both sides.
    auto shown = std::make_shared<QSemaphore>();
    // The queued call runs the handler on the receiver's thread. The handler, the outcome and the
    // semaphore travel with the lambda, not through this object.
    QMetaObject::invokeMethod(
        m_receiver,
        [handler = m_handler, outcome, shown] {
            try {
                handler(outcome);
            } catch (...) {
            }
            // Released even when the handler raised, so the worker does not wait for the whole
            // stop check.
            shown->release();
        },
        Qt::QueuedConnection);
    // Waiting in slices keeps a stop (the window closing) from waiting on the user-interface thread.
    while (!shown->tryAcquire(1, 50))
        if (stopRequested())
            return;
}

} // namespace zorv
