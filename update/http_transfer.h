#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class QIODevice;

namespace zorv {

// How one plain HTTP exchange may go. Every answer is bounded in time and size.
struct THttpOptions
{
    int timeoutMs = 60000;        // the whole exchange; 0 waits as long as bytes keep moving
    int connectTimeoutMs = 15000; // to open the connection
    int stallSeconds = 60;        // with no byte moving
    qint64 maxBytes = 4 * 1024 * 1024;
    QString userAgent;
    // Set from another thread to end a running exchange early.
    const std::atomic_bool *abort = nullptr;
    // Each received block, with the total so far (runs on the calling thread).
    std::function<void(qint64 total)> onReceived;
};

// What came of one exchange: completed is true when an HTTP answer arrived,
// whatever its status.
struct THttpResult
{
    bool completed = false;
    int status = 0;
    QString statusText;    // "Not Found"
    QString error;         // the transfer's error when not completed
    bool tooLarge = false; // ended because the answer went past maxBytes
    bool ok() const { return completed && status >= 200 && status < 300; }
};

// GET of url, the answer body written to dest.
THttpResult httpGet(const QString &url, QIODevice &dest, const THttpOptions &options = {});

// One HTTP GET; when the exchange completes the lines become the lines of the
// answer body and the result is true, otherwise false and the lines stay.
bool httpGetLines(const QString &url, QStringList &lines, const THttpOptions &options = {});

// One HTTP POST of a multipart form with the whole source (from its start) as its
// single file part; the answer as in httpGetLines.
bool httpPostFile(const QString &url, const QString &fieldName, const QString &fileName, QStringList &lines,
                  QIODevice &source, const THttpOptions &options = {});
// The same post, telling how it went: the status says whether the server took it.
THttpResult httpPostFileResult(const QString &url, const QString &fieldName, const QString &fileName,
                               QStringList &lines, QIODevice &source, const THttpOptions &options = {});

// The parts of that form, exposed for checking them to the byte.
QByteArray multipartBoundary();
QByteArray multipartFileBody(const QByteArray &boundary, const QString &fieldName, const QString &fileName,
                             const QByteArray &content);

} // namespace zorv
