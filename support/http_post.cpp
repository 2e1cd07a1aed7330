/*
 * Sends a multipart form POST through libcurl and returns the answer body. One Transfer record per
 * call is shared by the two callbacks: appendBody collects the body up to a cap, and progress
 * checks an abort flag and reports changes of state. newHandle sets the common options;
 * httpPostForm adds the form, runs the exchange, and turns transport failures and non-2xx codes
 * into EExtCommunicationError.
 */
#include "support/http_post.h"

#include "foundation/utils.h"
#include "remote/ext_channel.h"

#include <curl/curl.h>
#include <memory>

namespace zorv {

namespace {

// Answers are a few name=value lines; anything longer is cut.
constexpr qsizetype kMaxAnswer = 1 << 20;

// Lives on httpPostForm's stack for the whole exchange; both callbacks receive its address as
// their user data.
struct Transfer
{
    QByteArray body;
    bool truncated = false;
    const std::atomic_bool *abort = nullptr;
    std::function<void(const QString &)> status;
    QString lastStatus;
};

size_t appendBody(char *data, size_t size, size_t count, void *target)
{
    auto *t = static_cast<Transfer *>(target);
    const qsizetype n = static_cast<qsizetype>(size * count);
    const qsizetype room = kMaxAnswer - t->body.size();
    if (n > room)
        t->truncated = true;
    // Keeps only what fits: with 100 bytes of room and a 300-byte chunk, 100 bytes are appended
    // and truncated is set.
    t->body.append(data, std::min(n, std::max<qsizetype>(room, 0)));
    // Reporting the full size makes libcurl treat the chunk as consumed; a smaller count would end
    // the transfer with a write error, so a long answer is cut rather than failed.
    return size * count;
}

int progress(void *target, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    auto *t = static_cast<Transfer *>(target);
    // A nonzero return makes libcurl abort the transfer, which curl_easy_perform then reports as
    // an error.
    if (t->abort && t->abort->load())
        return 1;
    if (!t->status)
        return 0;
    QString text;
    if (dlNow > 0 || dlTotal > 0)
        text = QStringLiteral("Receiving");
    else if (ulTotal > 0)
        text = QStringLiteral("Sending %1 of %2 bytes").arg(ulNow).arg(ulTotal);
    else
        text = QStringLiteral("Connecting");
    // The callback is called repeatedly, so status hears only about changes of the text.
    if (text != t->lastStatus) {
        t->lastStatus = text;
        t->status(text);
    }
    return 0;
}

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Curl newHandle(const QByteArray &url, Transfer &transfer, char *errors)
{
    Curl curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return curl;
    CURL *h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Keeps libcurl from using signals for its time-outs, as is required when posting from a
    // thread other than the main one.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
    // A stalled line ends the exchange; a slow one that moves goes on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // The buffer must stay valid until the handle is cleaned up; httpPostForm's array is declared
    // before the Curl object and so outlives it.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Without this libcurl never calls the progress function, so neither abort nor status would
    // work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    return curl;
}

} // namespace

QByteArray httpPostForm(const QString &url, const QString &userAgent, const QList<FormPart> &parts,
                        const std::function<void(const QString &)> &status)
{
    Transfer transfer;
    transfer.status = status;
    char errors[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toUtf8();
    const QByteArray agent = userAgent.toUtf8();
    Curl curl = newHandle(address, transfer, errors);
    if (!curl)
        throw EExtCommunicationError(QStringLiteral("cannot create an HTTP client"));
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.constData());

    const std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(curl.get()), &curl_mime_free);
    for (const FormPart &part : parts) {
        curl_mimepart *p = curl_mime_addpart(mime.get());
        curl_mime_name(p, part.name.toUtf8().constData());
        curl_mime_data(p, part.value.constData(), static_cast<size_t>(part.value.size()));
        if (!part.fileName.isEmpty())
            curl_mime_filename(p, part.fileName.toUtf8().constData());
        if (!part.contentType.isEmpty())
            curl_mime_type(p, part.contentType.toUtf8().constData());
    }
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
    // An empty "Expect:" header stops libcurl from sending "Expect: 100-continue" and waiting for
    // the server before it sends the body.
    curl_slist *headers = curl_slist_append(nullptr, "Expect:");
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);

    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK)
        throw EExtCommunicationError(QString::fromUtf8(errors[0] ? errors : curl_easy_strerror(rc)));
    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    // Reached only after a completed exchange: a 404 answer raises "HTTP 404", and its body is
    // dropped.
    if (code < 200 || code >= 300)
        throw EExtCommunicationError(QStringLiteral("HTTP %1").arg(code));
    return transfer.body;
}

} // namespace zorv
