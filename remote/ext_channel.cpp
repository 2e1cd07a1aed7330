/*
 * Speaks to an RPC endpoint over libcurl, with one reusable handle per TExtChannel. setEndpoint,
 * run from the constructor, creates the handle with its fixed options and plants the device
 * cookie. invoke, invokeBatch and invokeFileUpload build a request, send it through perform, then
 * turn the answer into results with readExtAnswer or readExtBatchAnswer, matching answers to
 * requests through the m_tid counter. perform attaches headers, a size-capped sink and a progress
 * watchdog for one transfer and turns every failure into an exception. Function-local slots hold a
 * shared channel, a default endpoint, a CA file and a timeout override, which channels pick up
 * when they are created.
 */
#include "remote/ext_channel.h"

#include "foundation/app_id.h"
#include "foundation/hv_config.h"
#include "foundation/log.h"
#include "platform/os_version.h"
#include "remote/http_global.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <curl/curl.h>
#include <optional>

namespace zorv {

namespace {

// Sent as the Content-Type of each JSON post; uploads pass no type, so libcurl sets the multipart
// one.
const char kJsonContentType[] = "application/json; charset=utf-8;";

// Owning deleters, so handles, header lists and MIME bodies are freed on every exit path,
// exceptions included.
struct CurlDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct MimeDeleter
{
    void operator()(curl_mime *m) const { curl_mime_free(m); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

// Runs `fn` when the scope ends, however it ends.
template <class F> struct Finally
{
    F fn;
    ~Finally() { fn(); }
};
// Deduction guide, so that Finally name{lambda} needs no template argument.
template <class F> Finally(F) -> Finally<F>;

// The id is the local wall-clock seconds, a dot, the platform token and six random groups;
// bounded(9000) gives 0..8999, so each group lies in 1000..9999. At 1000 seconds on Linux the id
// reads "1000.linux" followed by 24 digits.
QString makeDeviceId()
{
    const QDateTime local = QDateTime::currentDateTime();
    // Seconds to the local wall-clock time, as if it were UTC.
    const qint64 secs = QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
    QString id = QString::number(secs) + QLatin1Char('.') + platform::platformToken();
    for (int i = 0; i < 6; ++i)
        id += QString::number(1000 + QRandomGenerator::global()->bounded(9000));
    return id;
}

// Empty until setDefaultTimeouts; once set, defaultTimeouts returns it and reads no settings.
std::optional<TExtTimeouts> &timeoutOverride()
{
    static std::optional<TExtTimeouts> value;
    return value;
}

// Owns the channel given to setGlobalInstance; assigning a new one destroys the old.
std::unique_ptr<TExtChannel> &globalInstanceSlot()
{
    static std::unique_ptr<TExtChannel> instance;
    return instance;
}

// The endpoint for channels constructed with an empty one; it is read at construction, so a change
// reaches only channels made later.
QString &globalEndpointSlot()
{
    static QString endpoint;
    return endpoint;
}

// CA bundle applied in setEndpoint; when empty, libcurl keeps its default.
QString &trustedCaFileSlot()
{
    static QString path;
    return path;
}

// Collects the answer: the body of a good answer goes to the device when there is one;
// an error answer's body is always kept for the message.
struct Sink
{
    CURL *easy = nullptr;
    QIODevice *device = nullptr;
    QByteArray body;
    // With maxBody zero or less, any buffered chunk is refused.
    qint64 maxBody = 0;
    bool writeFailed = false;
    // Both flags are set just before receive returns 0, so perform can tell why libcurl stopped.
    bool tooLarge = false;
};

// libcurl's write callback. The status is read for each chunk: a 2xx body streams to the device,
// while another status, or a 2xx with no device, is buffered up to maxBody. Returning fewer bytes
// than offered makes libcurl abort the transfer.
size_t receive(char *data, size_t size, size_t count, void *userp)
{
    auto *sink = static_cast<Sink *>(userp);
    const size_t len = size * count;
    long code = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &code);
    if (sink->device && code >= 200 && code < 300) {
        if (sink->device->write(data, static_cast<qint64>(len)) != static_cast<qint64>(len)) {
            sink->writeFailed = true;
            return 0;
        }
        return len;
    }
    // Example: with maxBody 1000, a body of 900 and a chunk of 200, the total of 1100 exceeds the
    // cap and the transfer stops.
    if (sink->body.size() + static_cast<qint64>(len) > sink->maxBody) {
        sink->tooLarge = true;
        return 0; // abort
    }
    sink->body.append(data, static_cast<qsizetype>(len));
    return len;
}

// Notices a transfer in which no byte has moved either way for the stall time, or
// fewer bytes than the minimum rate asks for over a whole stall period.
struct StallGuard
{
    std::chrono::steady_clock::duration limit;
    curl_off_t minBytesPerPeriod = 0;
    // Both clocks start when perform builds the guard, so the first period and the stall count
    // begin there.
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point periodStart = lastMove;
    curl_off_t down = 0, up = 0;
    curl_off_t periodBytes = 0; // moved before the period began
    bool stalled = false;
    bool tooSlow = false;
    bool abandoned = false;
};

// Set while the program closes: running transfers end at once.
std::atomic_bool g_abandonTransfers{false};

// libcurl's progress callback, called again and again during a transfer; a nonzero return aborts
// it. At each period's end the rate is checked, then the byte counts. Example: a stall time of 30
// s and 100 bytes a second give 3000 bytes per period. If down plus up grew by only 2500 since the
// period began, the transfer stops as too slow, even though bytes still move.
int watchProgress(void *userp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto *guard = static_cast<StallGuard *>(userp);
    if (g_abandonTransfers.load()) {
        guard->abandoned = true;
        return 1; // abort
    }
    const auto now = std::chrono::steady_clock::now();
    // The period restarts now from the current total, so each period judges only its own bytes.
    if (now - guard->periodStart >= guard->limit) {
        if (dlnow + ulnow - guard->periodBytes < guard->minBytesPerPeriod) {
            guard->tooSlow = true;
            return 1; // abort
        }
        guard->periodStart = now;
        guard->periodBytes = dlnow + ulnow;
    }
    if (dlnow != guard->down || ulnow != guard->up) {
        guard->down = dlnow;
        guard->up = ulnow;
        guard->lastMove = now;
        return 0;
    }
    // Counts unchanged: the stall fires only once limit has passed since the last change.
    if (now - guard->lastMove < guard->limit)
        return 0;
    guard->stalled = true;
    return 1; // abort
}

int ignoreTraffic(CURL *, curl_infotype, char *, size_t, void *)
{
    return 0; // a place to trace the traffic while debugging
}

// A standard router wraps upload answers for the browser's hidden frame:
// <html><body><textarea>…</textarea></body></html>. The browser would hand the
// textarea's decoded text to the caller, so do the same.
QByteArray unwrapTextarea(const QByteArray &body)
{
    static const QByteArray head = "<html><body><textarea>";
    static const QByteArray tail = "</textarea></body></html>";
    const QByteArray trimmed = body.trimmed();
    // Anything not wrapped exactly this way after trimming is returned unchanged and untrimmed.
    if (!trimmed.startsWith(head) || !trimmed.endsWith(tail))
        return body;
    const QByteArray inner = trimmed.mid(head.size(), trimmed.size() - head.size() - tail.size());
    QByteArray out;
    out.reserve(inner.size());
    // One left-to-right pass, so decoded text is never decoded again: "&amp;lt;" becomes "&lt;",
    // not "<".
    static const std::pair<const char *, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
    const QByteArrayView view(inner);
    for (qsizetype i = 0; i < view.size();) {
        bool replaced = false;
        for (const auto &[entity, ch] : entities) {
            // A view of the rest: copying it at every byte made a large answer take hours.
            if (view.sliced(i).startsWith(entity)) {
                out += ch;
                i += static_cast<qsizetype>(qstrlen(entity));
                replaced = true;
                break;
            }
        }
        // Bytes outside a listed entity, a bare "&" included, are copied as they are.
        if (!replaced)
            out += view[i++];
    }
    return out;
}

// The start of a body as the user may read it: at most `max` bytes, white space
// folded, no control characters from the wire.
QString shownText(const QByteArray &body, qsizetype max)
{
    // left(max) counts bytes, so a cut may split a UTF-8 sequence. simplified turns newlines and
    // tabs into single spaces before the check below.
    QString text = QString::fromUtf8(body.left(max)).simplified();
    // Control characters and bytes that are no UTF-8 are shown as "?".
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ReplacementCharacter)
            c = QLatin1Char('?');
    return text;
}

// Describes a body that did not give the expected JSON: the content type ("none" when absent) and
// up to 80 bytes of the body, or "empty answer" when only white space came back.
QString describeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QString type = contentType.isEmpty() ? QStringLiteral("none") : shownText(contentType, 80);
    if (body.trimmed().isEmpty())
        return QStringLiteral("empty answer (content type %1)").arg(type);
    return QStringLiteral("answer is not a JSON object (content type %1): %2").arg(type, shownText(body, 80));
}

} // namespace

// Every communication error's message starts with "Communication error: " and then the detail.
EExtCommunicationError::EExtCommunicationError(const QString &detail)
    : Exception(QStringLiteral("Communication error: ") + detail)
{
}

// errbuf is registered as the handle's error buffer, so it sits in the same heap object and lives
// exactly as long as the handle.
struct TExtChannel::Http
{
    std::unique_ptr<CURL, CurlDeleter> easy;
    char errbuf[CURL_ERROR_SIZE] = {};
};

// A 2xx answer: the buffered body, which is empty when it went to a device, and the Content-Type
// header when there was one.
struct TExtChannel::Response
{
    QByteArray body;
    QByteArray contentType;
};

// ---- creation

TExtChannel::TExtChannel(const QString &aendpoint, const QString &deviceCookieName)
{
    // Timeouts are fixed here; a later setDefaultTimeouts does not reach this channel.
    m_timeouts = defaultTimeouts();
    if (!deviceCookieName.isEmpty()) {
        m_devicecookie = deviceCookieName;
        // Loaded before setEndpoint, which plants the id as a cookie.
        loadDeviceId();
        LogText(QStringLiteral("deviceid ") + m_devicecookie + QLatin1Char('=') + m_deviceid);
    }
    // An empty endpoint falls back to the global endpoint as it stands at this moment.
    setEndpoint(aendpoint.isEmpty() ? globalEndpointSlot() : aendpoint);
}

TExtChannel::~TExtChannel()
{
    // Turns libcurl's tracing off before the handle is destroyed.
    setIntercept(false);
}

// Reads the id saved in the _devid settings. On the first run, or when the entry is empty, makes a
// new id and saves it, so the machine keeps one id across runs.
void TExtChannel::loadDeviceId()
{
    THVConfig settings(QStringLiteral("_devid"));
    settings.LoadData();
    const QString name = QStringLiteral("_dev\\_id");
    m_deviceid = settings.Get(name);
    if (!m_deviceid.isEmpty())
        return;
    m_deviceid = makeDeviceId();
    settings.Put(name, m_deviceid);
    settings.SaveData();
}

QString TExtChannel::userAgent() const
{
    return QStringLiteral("Halvoren (%1/%2; %3)")
        .arg(appid::programFileName(), appid::version(), platform::platformToken());
}

// Runs once per channel, from the constructor; a second call throws, since the handle already
// exists.
void TExtChannel::setEndpoint(const QString &value)
{
    if (http)
        throw Exception(QStringLiteral("Endpoint is already assigned"));
    // libcurl's global setup must come before curl_easy_init.
    ensureCurlGlobal();
    m_endpoint = value;
    http = std::make_unique<Http>();
    http->easy.reset(curl_easy_init());
    if (!http->easy)
        throw EExtCommunicationError(QStringLiteral("cannot create the HTTP client"));
    CURL *h = http->easy.get();
    // libcurl copies string options, so the temporary UTF-8 buffer may be released.
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent().toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, http->errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Only HTTP and HTTPS are accepted, including for the URLs given to fetch.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Certificates are checked (libcurl's defaults, stated so nobody turns them off by accident).
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trustedCaFileSlot().isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, QFile::encodeName(trustedCaFileSlot()).constData());
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // in-memory cookie engine, every cookie accepted
    LogText(QStringLiteral("url: ") + requestUrl());

    if (m_devicecookie.isEmpty())
        return;
    // As if the endpoint had set it, so that the very first request carries it.
    const QUrl url(m_endpoint);
    // The cookie's path is the endpoint's path, or "/" when it has none, so the endpoint itself
    // receives it.
    const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
    // A line in libcurl's cookie-file format: host, no subdomains, path, not secure-only, expiry 0
    // for a session cookie, name and value.
    addCookieLine(QStringLiteral("%1\tFALSE\t%2\tFALSE\t0\t%3\t%4").arg(url.host(), path, m_devicecookie, m_deviceid));
}

// A channel without a handle ignores the line.
void TExtChannel::addCookieLine(const QString &line)
{
    if (http)
        curl_easy_setopt(http->easy.get(), CURLOPT_COOKIELIST, line.toUtf8().constData());
}

// Each cookie in the handle's engine comes back as one cookie-file line. The caller owns libcurl's
// list, hence SlistPtr. Without a handle, or when the query fails, the list is empty.
QStringList TExtChannel::cookies() const
{
    QStringList lines;
    curl_slist *raw = nullptr;
    if (!http || curl_easy_getinfo(http->easy.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK)
        return lines;
    SlistPtr list(raw);
    for (curl_slist *item = list.get(); item; item = item->next)
        lines << QString::fromUtf8(item->data);
    return lines;
}

void TExtChannel::takeCookiesFrom(const TExtChannel &other)
{
    // Copying from itself is skipped; it would only re-add the same lines.
    if (&other == this)
        return;
    for (const QString &line : other.cookies())
        addCookieLine(line);
}

// Names match regardless of case, so setting "x-a" replaces a value set as "X-A" and keeps its
// place and first spelling. New names are appended in order.
void TExtChannel::setHeader(const QString &hdrname, const QString &value)
{
    for (auto &entry : hdr) {
        if (entry.first.compare(hdrname, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    }
    hdr.append({hdrname, value});
}

// The clone gets the endpoint, the timeouts, the headers and the current cookies, device cookie
// included. It gets no device cookie name of its own and no interception, and later cookie changes
// are not shared.
std::unique_ptr<TExtChannel> TExtChannel::createClone() const
{
    auto clone = std::make_unique<TExtChannel>(m_endpoint);
    clone->m_timeouts = m_timeouts;
    for (const auto &[name, value] : hdr)
        clone->setHeader(name, value);
    for (const QString &line : cookies())
        clone->addCookieLine(line);
    return clone;
}

void TExtChannel::setIntercept(bool on)
{
    // Without a handle nothing changes, m_intercept included.
    if (on == m_intercept || !http)
        return;
    m_intercept = on;
    CURL *h = http->easy.get();
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on ? ignoreTraffic : nullptr);
    curl_easy_setopt(h, CURLOPT_VERBOSE, on ? 1L : 0L);
}

// ---- the exchange

// Sends what the caller has put on the handle, with the channel's headers and time-outs.
// Transport failures and answers outside 2xx become EExtCommunicationError.
TExtChannel::Response TExtChannel::perform(const QByteArray &contentType, QIODevice *device)
{
    CURL *h = http->easy.get();
    SlistPtr headers;
    // curl_slist_append returns the head, or null on failure, in which case this header is
    // dropped. The old pointer is released before reset, because grown is that same head and must
    // not be freed.
    auto addHeader = [&](const QByteArray &line) {
        if (curl_slist *grown = curl_slist_append(headers.get(), line.constData())) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    if (!contentType.isEmpty())
        addHeader("Content-Type: " + contentType);
    addHeader("Expect:"); // no 100-continue round trip before large bodies
    for (const auto &[name, value] : hdr)
        addHeader(value.isEmpty() ? name.toUtf8() + ';' : name.toUtf8() + ": " + value.toUtf8());

    Sink sink;
    sink.easy = h;
    sink.device = device;
    sink.maxBody = m_timeouts.maxAnswerBytes;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_timeouts.connectSeconds));
    // Example: stallSeconds 20 and minBytesPerSecond 50 give a 20 s period that needs 1000 bytes.
    StallGuard guard{std::chrono::seconds(m_timeouts.stallSeconds),
                     static_cast<curl_off_t>(m_timeouts.minBytesPerSecond) * m_timeouts.stallSeconds};
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watchProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &guard);
    // Cleared so a message left by an earlier transfer is not reported for this one.
    http->errbuf[0] = 0;
    const CURLcode rc = curl_easy_perform(h);
    // The header list, sink and guard are locals of this call, so the handle's pointers to them
    // are cleared before they go out of scope.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);

    // The flags come before the libcurl code, because each abort surfaces there only as a generic
    // write or callback error; the flag says which one it was.
    if (sink.writeFailed)
        throw Exception(QStringLiteral("Cannot write the download: ") + device->errorString());
    if (guard.abandoned)
        throw EExtCommunicationError(QStringLiteral("the request was abandoned: the program is closing"));
    if (guard.stalled)
        throw EExtCommunicationError(
            QStringLiteral("no data moved for %1 seconds, the request was abandoned").arg(m_timeouts.stallSeconds));
    if (guard.tooSlow)
        throw EExtCommunicationError(QStringLiteral("fewer than %1 bytes a second moved for %2 seconds, the request "
                                                    "was abandoned")
                                         .arg(m_timeouts.minBytesPerSecond)
                                         .arg(m_timeouts.stallSeconds));
    // Shifting by 20 gives whole megabytes: 52428800 bytes reads as 50.
    if (sink.tooLarge)
        throw EExtCommunicationError(QStringLiteral("the server's answer is larger than %1 MB and was refused")
                                         .arg(m_timeouts.maxAnswerBytes >> 20));
    if (rc != CURLE_OK) {
        const QString detail =
            http->errbuf[0] ? QString::fromUtf8(http->errbuf) : QString::fromUtf8(curl_easy_strerror(rc));
        throw EExtCommunicationError(detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 3xx ends here, with its target named when libcurl reports
    // one.
    if (status < 200 || status > 299) {
        QString what = QString::number(status);
        char *location = nullptr;
        if (status >= 300 && status < 400 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location)
            what += QStringLiteral(" (a redirect to %1, not followed)").arg(shownText(location, 200));
        // The message is the status plus up to 300 bytes of the error body.
        throw EExtCommunicationError((what + QLatin1Char(' ') + shownText(sink.body, 300)).trimmed());
    }
    Response response;
    response.body = std::move(sink.body);
    const char *type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        response.contentType = type;
    return response;
}

namespace {

// One answer object of the server: its "result", or the exception it reports.
Json readAnswerObject(Json &answer, qint64 expectedTid)
{
    // An answer that names another request is not this call's answer.
    if (const auto tid = answer.find("tid"); tid != answer.end() && !tid->is_null()) {
        const std::optional<qint64> number = jsonInt64(*tid);
        // A missing or null tid is accepted; a tid that is not an integer is refused like a wrong
        // number.
        if (!number || *number != expectedTid)
            throw EExtCommunicationError(QStringLiteral("the answer belongs to another request (tid %1, expected %2)")
                                             .arg(shownText(QByteArray::fromStdString(tid->dump()), 40))
                                             .arg(expectedTid));
    }
    // An exception answer becomes EExtError with the server's message, or a fixed text when the
    // message is blank.
    if (answer.value("type", Json()) == "exception") {
        const QString message = jsonAsText(answer.value("message", Json()));
        throw EExtError(message.trimmed().isEmpty() ? QStringLiteral("the server reported an error without a message")
                                                    : message);
    }
    // Moved out: an answer of many megabytes is not copied again.
    const auto result = answer.find("result");
    // An answer without "result" gives a null Json.
    return result == answer.end() ? Json() : std::move(*result);
}

// text is what gets parsed and may be unwrapped; body and contentType serve only to describe a
// failure, so the message shows what actually arrived.
Json parseAnswerBody(const QByteArray &text, const QByteArray &body, const QByteArray &contentType)
{
    try {
        return parseJson(text.constData(), static_cast<size_t>(text.size()));
    } catch (const EJsonLimit &e) {
        throw EExtCommunicationError(QStringLiteral("answer refused: ") + e.message());
    } catch (const Exception &) {
        throw EExtCommunicationError(describeBody(body, contentType));
    }
}

} // namespace

// Parses one answer: it is unwrapped from the upload page when mayBeWrapped is set, must be an
// object, and is checked against expectedTid.
Json readExtAnswer(const QByteArray &body, const QByteArray &contentType, bool mayBeWrapped, qint64 expectedTid)
{
    const QByteArray text = mayBeWrapped ? unwrapTextarea(body) : body;
    Json answer = parseAnswerBody(text, body, contentType);
    if (!answer.is_object())
        throw EExtCommunicationError(describeBody(body, contentType));
    return readAnswerObject(answer, expectedTid);
}

// Example: firstTid 5 and count 3 expect tids 5 to 7. An answer with tid 6 fills call 1 wherever
// it stands; one with tid 9 is skipped; one without a tid in place 2 fills call 2. A later answer
// for a call already filled is ignored, and every call left unfilled gets an error.
std::vector<TExtCallOutcome> readExtBatchAnswer(const QByteArray &body, const QByteArray &contentType, qint64 firstTid,
                                                size_t count)
{
    Json answers = parseAnswerBody(body, body, contentType);
    // A body that is not a list fails the whole batch with EExtBatchRefused instead of giving
    // errors per call.
    if (!answers.is_array())
        throw EExtBatchRefused(QStringLiteral("the server did not answer the batch of %1 calls with a list: %2")
                                   .arg(count)
                                   .arg(shownText(body, 120)));
    std::vector<TExtCallOutcome> out(count);
    std::vector<bool> answered(count, false);
    for (size_t place = 0; place < answers.size(); ++place) {
        Json &answer = answers[place];
        // The call the answer is for: the one its tid names, else the one in its place.
        size_t call = place;
        if (answer.is_object()) {
            if (const auto tid = answer.find("tid"); tid != answer.end() && !tid->is_null()) {
                const std::optional<qint64> number = jsonInt64(*tid);
                if (!number || *number < firstTid || *number >= firstTid + static_cast<qint64>(count))
                    continue; // another request's answer
                call = static_cast<size_t>(*number - firstTid);
            }
        }
        if (call >= count || answered[call])
            continue;
        // Marked before reading, so an answer that fails still counts, and its own error is kept
        // instead of the missing-answer error.
        answered[call] = true;
        try {
            if (!answer.is_object())
                throw EExtCommunicationError(QStringLiteral("an answer of the batch is not a JSON object"));
            out[call].value = readAnswerObject(answer, firstTid + static_cast<qint64>(call));
        } catch (...) {
            out[call].error = std::current_exception();
        }
    }
    for (size_t call = 0; call < count; ++call)
        if (!answered[call])
            out[call].error = std::make_exception_ptr(EExtCommunicationError(
                QStringLiteral("the server's answer to the batch holds no answer for this call")));
    return out;
}

// Compares against m_tid, the tid of the latest single request.
Json TExtChannel::readAnswer(const Response &response, bool mayBeWrapped) const
{
    return readExtAnswer(response.body, response.contentType, mayBeWrapped, m_tid);
}

namespace {

// Example: api "appSession" and method "doAuth" give action "appSessionAPI", method "doAuth", type
// "rpc", the tid, and params as data.
Json requestObject(const QString &api, const QString &method, const Json &params, int tid)
{
    Json request = Json::object();
    request["action"] = (api + QStringLiteral("API")).toStdString();
    request["method"] = method.toStdString();
    request["type"] = "rpc";
    request["tid"] = tid;
    request["data"] = params;
    return request;
}

} // namespace

// COPYPOSTFIELDS copies the body, using the size set just before it, so the caller's string may
// go. Setting it also turns the handle back to POST after a GET.
TExtChannel::Response TExtChannel::postJson(const std::string &body)
{
    CURL *h = http->easy.get();
    curl_easy_setopt(h, CURLOPT_URL, requestUrl().toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    return perform(kJsonContentType, nullptr);
}

Json TExtChannel::invoke(const QString &api, const QString &method, const Json &params)
{
    // The tid is raised before the request is built, so the request and the check of the answer
    // use the same number.
    ++m_tid;
    return readAnswer(postJson(jsonToAscii(requestObject(api, method, params, m_tid))), false);
}

std::vector<TExtCallOutcome> TExtChannel::invokeBatch(const QString &api, const std::vector<TExtCall> &calls)
{
    // No calls send nothing and leave m_tid unchanged.
    if (calls.empty())
        return {};
    // Example: with m_tid 4, three calls send tids 5, 6 and 7 and leave m_tid at 7.
    const qint64 firstTid = m_tid + 1;
    Json request = Json::array();
    for (const TExtCall &call : calls)
        request.push_back(requestObject(api, call.method, call.params, ++m_tid));
    const Response response = postJson(jsonToAscii(request));
    return readExtBatchAnswer(response.body, response.contentType, firstTid, calls.size());
}

namespace {

// libcurl copies the part's name and data, so the temporary buffers may be released.
void addField(curl_mime *mime, const QString &name, const QString &value)
{
    curl_mimepart *part = curl_mime_addpart(mime);
    const QByteArray v = value.toUtf8();
    curl_mime_name(part, name.toUtf8().constData());
    curl_mime_data(part, v.constData(), static_cast<size_t>(v.size()));
}

} // namespace

Json TExtChannel::invokeFileUpload(const QString &api, const QString &method, const Json &params,
                                   const QString &filename)
{
    const QFileInfo file(filename);
    // Checked first, so a missing file raises before m_tid moves.
    if (!file.isFile())
        throw Exception(QStringLiteral("File Not Found [") + filename + QLatin1Char(']'));
    ++m_tid;
    CURL *h = http->easy.get();
    MimePtr mime(curl_mime_init(h));
    // Only an object's members become fields, each value as text; other params add no fields.
    if (params.is_object()) {
        for (auto it = params.begin(); it != params.end(); ++it)
            addField(mime.get(), QString::fromStdString(it.key()), jsonAsText(it.value()));
    }
    addField(mime.get(), QStringLiteral("extAction"), api + QStringLiteral("API"));
    addField(mime.get(), QStringLiteral("extMethod"), method);
    addField(mime.get(), QStringLiteral("extType"), QStringLiteral("rpc"));
    addField(mime.get(), QStringLiteral("extTID"), QString::number(m_tid));
    addField(mime.get(), QStringLiteral("extUpload"), QStringLiteral("true"));
    addField(mime.get(), QStringLiteral("extDontEncode"), QStringLiteral("true"));
    // Example: a 500-byte file announces 1000500.
    addField(mime.get(), QStringLiteral("MAX_FILE_SIZE"), QString::number(file.size() + 1000000));

    curl_mimepart *filePart = curl_mime_addpart(mime.get());
    curl_mime_name(filePart, "Filedata");
    // libcurl reads the file from its absolute path during the transfer.
    curl_mime_filedata(filePart, QFile::encodeName(file.absoluteFilePath()).constData());
    curl_mime_filename(filePart, file.fileName().toUtf8().constData());
    curl_mime_type(filePart, "application/octet-stream");

    addField(mime.get(), QStringLiteral("x-halvo-app"), appid::programFileName() + QLatin1Char('/') + appid::version());
    addField(mime.get(), QStringLiteral("dimmy"), QStringLiteral("x"));

    curl_easy_setopt(h, CURLOPT_URL, requestUrl().toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    // Declared after mime, so it runs first and detaches the MIME body from the handle before
    // MimePtr frees it.
    Finally detach{[h] { curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr); }};
    // true, because the answer may come wrapped in the textarea page.
    return readAnswer(perform(QByteArray(), nullptr), true);
}

// HTTPGET turns the handle back from an earlier POST. A 2xx body goes to dest, and the returned
// Response is dropped.
void TExtChannel::fetch(const QString &url, QIODevice &dest)
{
    CURL *h = http->easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    perform(QByteArray(), &dest);
}

void TExtChannel::doDownloadToStream(const QString &url, QIODevice &dest)
{
    fetch(url, dest);
}

void TExtChannel::doDownload(const QString &url, const QString &destFn)
{
    // NewOnly below refuses an existing file, so an old file is removed first; a failed removal
    // throws.
    if (QFileInfo::exists(destFn) && !QFile::remove(destFn))
        throw Exception(QStringLiteral("Cannot delete [") + destFn + QLatin1Char(']'));
    QFile file(destFn);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Exception(QStringLiteral("Cannot create [") + destFn + QStringLiteral("]: ") + file.errorString());
    try {
        fetch(url, file);
        file.close();
    } catch (...) {
        // A half-written file would pass for a complete download later.
        file.close();
        file.remove();
        throw;
    }
}

// ---- class-wide state

TExtChannel *TExtChannel::getGlobalInstance()
{
    // Null until setGlobalInstance; the slot keeps ownership.
    return globalInstanceSlot().get();
}

void TExtChannel::setGlobalInstance(std::unique_ptr<TExtChannel> chan)
{
    globalInstanceSlot() = std::move(chan);
}

// Read by each running transfer's progress callback, so setting it stops them at their next
// progress call.
void TExtChannel::setAbandonTransfers(bool on)
{
    g_abandonTransfers.store(on);
}

void TExtChannel::setGlobalEndpoint(const QString &endpoint)
{
    globalEndpointSlot() = endpoint;
}

QString TExtChannel::globalEndpoint()
{
    return globalEndpointSlot();
}

void TExtChannel::setTrustedCaFile(const QString &path)
{
    trustedCaFileSlot() = path;
}

TExtTimeouts TExtChannel::defaultTimeouts()
{
    // A set override wins completely, and the settings are not read.
    if (timeoutOverride())
        return *timeoutOverride();
    TExtTimeouts timeouts;
    THVConfig settings(QStringLiteral("_net"));
    settings.LoadData();
    // Zero, negative or missing values keep the defaults of TExtTimeouts; maxAnswerBytes and
    // minBytesPerSecond are never read from the settings.
    if (const int connect = settings.GetInt(QStringLiteral("connectTimeout")); connect > 0)
        timeouts.connectSeconds = connect;
    if (const int stall = settings.GetInt(QStringLiteral("stallTimeout")); stall > 0)
        timeouts.stallSeconds = stall;
    return timeouts;
}

void TExtChannel::setDefaultTimeouts(const TExtTimeouts &timeouts)
{
    timeoutOverride() = timeouts;
}

} // namespace zorv
