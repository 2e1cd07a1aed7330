/*
 * Carries out single HTTP GET and multipart POST exchanges through libcurl's easy interface. Each
 * public call goes through perform, which sets up one easy handle from the caller's options and
 * streams the answer into a QIODevice through a Sink shared by the receive and header callbacks. A
 * prepare step passed by each caller adds the method's own options and headers. The size cap,
 * write failures, the abort flag and the last status line all meet in that Sink, and perform turns
 * them into a THttpResult. exchangeLines collects a body in memory and splits it into lines only
 * when an answer arrived.
 */
#include "update/http_transfer.h"

#include "update/update_query.h"

#include <QBuffer>
#include <QIODevice>
#include <QRandomGenerator>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace zorv {

namespace {

struct EasyDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
// Frees the header list that prepare built; it is held until perform returns, after the transfer
// that uses it.
struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// State of one transfer, written by receive and header and read by perform afterwards to tell
// which callback stopped it; maxBytes 0 means no cap.
struct Sink
{
    QIODevice *dest = nullptr;
    qint64 total = 0;
    qint64 maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const THttpOptions *options = nullptr;
    QByteArray statusLine;
};

// libcurl write callback: returning a count other than size * count makes libcurl end the transfer
// with an error, so both returns of 0 show up as rc != CURLE_OK in perform. Example: with maxBytes
// 4096, total 4000 and a 200-byte block, 4200 > 4096, so nothing of that block is written and
// tooLarge is set.
size_t receive(char *data, size_t size, size_t count, void *userp)
{
    auto *sink = static_cast<Sink *>(userp);
    const auto n = static_cast<qint64>(size * count);
    if (sink->maxBytes > 0 && sink->total + n > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;
    }
    if (sink->dest->write(data, n) != n) {
        sink->writeFailed = true;
        return 0;
    }
    sink->total += n;
    // Called after the block is written, with the running total, on the thread inside
    // curl_easy_perform.
    if (sink->options->onReceived)
        sink->options->onReceived(sink->total);
    return size * count;
}

// Keeps the last status line: redirects and 100-continue send several.
size_t header(char *data, size_t size, size_t count, void *userp)
{
    // trimmed drops the CRLF; the blank line that ends the headers becomes empty and is passed
    // over.
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    if (line.startsWith("HTTP/"))
        static_cast<Sink *>(userp)->statusLine = line;
    return size * count;
}

// Progress callback: a nonzero return makes libcurl abort the transfer; with no flag set in the
// options it never aborts.
int abortWhenAsked(void *flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *abort = static_cast<const std::atomic_bool *>(flag);
    return abort && abort->load() ? 1 : 0;
}

// "HTTP/1.1 404 Not Found" gives "Not Found".
QString reasonOf(const QByteArray &statusLine)
{
    // Example: "HTTP/1.1 404 Not Found" splits into four parts; the text starts after 8 + 3 + 2 =
    // 13 characters, so the rest of the line keeps its inner spaces. A line with only two parts,
    // such as "HTTP/2 200", gives an empty reason.
    const QList<QByteArray> parts = statusLine.split(' ');
    return parts.size() < 3 ? QString() : QString::fromLatin1(statusLine.mid(parts[0].size() + parts[1].size() + 2));
}

THttpResult perform(const QString &url, QIODevice &dest, const THttpOptions &options,
                    const std::function<void(CURL *, curl_slist *&)> &prepare)
{
    // call_once runs curl_global_init a single time per process, before the first handle, even
    // when several threads arrive together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    THttpResult result;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        result.error = QStringLiteral("cannot start an HTTP exchange");
        return result;
    }
    CURL *h = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    Sink sink;
    sink.dest = &dest;
    sink.maxBytes = options.maxBytes;
    sink.options = &options;
    curl_slist *rawHeaders = nullptr;
    // prepare runs first; the common options set below come after it, so they win over any of the
    // same set by prepare. The list it built is then owned by headers.
    prepare(h, rawHeaders);
    std::unique_ptr<curl_slist, SlistDeleter> headers(rawHeaders);

    const QByteArray urlBytes = url.toUtf8();
    const QByteArray agent = options.userAgent.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    // Restricts the transfer to http and https URLs.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which matters when exchanges run on
    // worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (!agent.isEmpty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeoutMs));
    // A transfer moving under 1 byte per second for stallSeconds fails, even when timeoutMs is 0.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallSeconds));
    // Progress callbacks are off by default; turning them on is what lets abortWhenAsked run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenAsked);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, options.abort);

    // Blocks the calling thread for the whole exchange; all the callbacks above run on it.
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // The sink flags are looked at first because a stop from a callback shows only as a
        // generic libcurl code; otherwise errbuf holds libcurl's detailed text when it wrote one.
        result.tooLarge = sink.tooLarge;
        if (sink.tooLarge)
            result.error = QStringLiteral("the answer is larger than %1 bytes").arg(options.maxBytes);
        else if (sink.writeFailed)
            result.error = QStringLiteral("cannot write the answer: ") + dest.errorString();
        else
            result.error = errbuf[0] ? QString::fromUtf8(errbuf) : QString::fromUtf8(curl_easy_strerror(rc));
        return result;
    }
    long status = 0;
    // Reached for any status, 404 and 500 included: completed is true here, and ok() is where 2xx
    // is required.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    result.completed = true;
    result.status = static_cast<int>(status);
    result.statusText = reasonOf(sink.statusLine);
    return result;
}

THttpResult exchangeLines(const QString &url, QStringList &lines, const THttpOptions &options,
                          const std::function<void(CURL *, curl_slist *&)> &prepare)
{
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    const THttpResult result = perform(url, buffer, options, prepare);
    // The caller's lines stay untouched unless an answer arrived.
    if (result.completed)
        lines = answerLines(body);
    return result;
}

} // namespace

THttpResult httpGet(const QString &url, QIODevice &dest, const THttpOptions &options)
{
    return perform(url, dest, options, [](CURL *h, curl_slist *&) { curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); });
}

bool httpGetLines(const QString &url, QStringList &lines, const THttpOptions &options)
{
    // Only completion counts: an answer with an error status still replaces the lines with its
    // body and returns true.
    return exchangeLines(url, lines, options, [](CURL *h, curl_slist *&) { curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); })
        .completed;
}

QByteArray multipartBoundary()
{
    // bounded gives 0 up to 2147483646, at most 8 hex digits. Example: n = 0x1A2B gives "1A2B",
    // padded to "00001A2B", then the fixed suffix.
    const quint32 n = QRandomGenerator::global()->bounded(2147483647u);
    return QByteArray::number(n, 16).toUpper().rightJustified(8, '0') + "_Synapse_boundary";
}

QByteArray multipartFileBody(const QByteArray &boundary, const QString &fieldName, const QString &fileName,
                             const QByteArray &content)
{
    // The header texts in the system's code page, as the receiving servers expect.
    QByteArray body = "--" + boundary + "\r\n";
    // The two-argument arg fills %1 and %2 in one pass, so a "%" inside fieldName is not read as a
    // placeholder.
    body += QStringLiteral("content-disposition: form-data; name=\"%1\"; filename=\"%2\"\r\n")
                .arg(fieldName, fileName)
                .toLocal8Bit();
    body += "Content-Type: Application/octet-string\r\n\r\n";
    body += content;
    // The closing delimiter carries a trailing "--" after the boundary.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

bool httpPostFile(const QString &url, const QString &fieldName, const QString &fileName, QStringList &lines,
                  QIODevice &source, const THttpOptions &options)
{
    return httpPostFileResult(url, fieldName, fileName, lines, source, options).completed;
}

THttpResult httpPostFileResult(const QString &url, const QString &fieldName, const QString &fileName,
                               QStringList &lines, QIODevice &source, const THttpOptions &options)
{
    // A device that is not readable, or a random-access one that cannot rewind, gives a default
    // result: not completed, no error text, lines unchanged. A sequential device is read from
    // where it stands.
    if (!source.isReadable() || (!source.isSequential() && !source.seek(0)))
        return {};
    const QByteArray boundary = multipartBoundary();
    // The whole source is read into memory; maxBytes limits only the answer, not this body.
    const QByteArray body = multipartFileBody(boundary, fieldName, fileName, source.readAll());
    const QByteArray contentType = "Content-Type: multipart/form-data; boundary=" + boundary;
    // Captured by reference: body and contentType live until exchangeLines returns, so the pointer
    // given to POSTFIELDS stays valid for the whole transfer.
    return exchangeLines(url, lines, options, [&](CURL *h, curl_slist *&headers) {
        headers = curl_slist_append(headers, contentType.constData());
        // No "Expect: 100-continue" round trip before the body.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    });
}

} // namespace zorv
