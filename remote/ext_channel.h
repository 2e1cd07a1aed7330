#pragma once

#include "foundation/exception.h"
#include "foundation/json.h"
#include "foundation/mem_table_json.h"
#include "remote/ext_call.h"

#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

class QIODevice;

namespace zorv {

// The server answered the call with an Ext Direct exception; the message is the server's.
class EExtError : public Exception
{
public:
    using Exception::Exception;
    const char *className() const override { return "EExtError"; }
};

// The request got no usable answer; the message begins "Communication error: ".
class EExtCommunicationError : public Exception
{
public:
    explicit EExtCommunicationError(const QString &detail);
    const char *className() const override { return "EExtCommunicationError"; }
};

// A server that answered a batch of calls with something other than an array:
// it does not take batches, and its answer says nothing about the calls.
class EExtBatchRefused : public EExtCommunicationError
{
public:
    using EExtCommunicationError::EExtCommunicationError;
    const char *className() const override { return "EExtBatchRefused"; }
};

// How long a request may wait and how much it may bring. There is deliberately no
// limit on the whole exchange, so that a long upload on a slow line still finishes;
// but a line that moves almost nothing (a server trickling its answer) is given up.
struct TExtTimeouts
{
    int connectSeconds = 30;                   // to open the connection
    int stallSeconds = 300;                    // with no byte moving either way
    int minBytesPerSecond = 8;                 // on average over each stall period, both ways together
    qint64 maxAnswerBytes = qint64(256) << 20; // an answer read into memory (downloads to a file are not bounded)
};

// The result of one Ext Direct answer body: raises EExtCommunicationError for
// a body that is no answer object or names another request's tid, and EExtError
// with the server's message for an exception. An upload answer may come wrapped
// in the hidden-frame <textarea> page.
Json readExtAnswer(const QByteArray &body, const QByteArray &contentType, bool mayBeWrapped, qint64 expectedTid);
// The outcomes of a batch whose calls carried the tids firstTid, firstTid + 1, …
// (count of them), in call order. Answers are matched by tid, an answer without
// one by its place. Raises EExtCommunicationError for a body that is no JSON, and
// EExtBatchRefused for JSON that is not an array.
std::vector<TExtCallOutcome> readExtBatchAnswer(const QByteArray &body, const QByteArray &contentType, qint64 firstTid,
                                                size_t count);

// Ext Direct over HTTP to the application server: JSON calls and multipart uploads posted
// to endpoint + "/app.direct", with the session's cookies, a device cookie and custom
// headers. Used by one thread at a time; every worker takes its own clone.
class TExtChannel
{
public:
    // An empty endpoint takes the global default endpoint. A device cookie name makes the
    // channel send the installation's device id (made once, kept in the settings).
    explicit TExtChannel(const QString &aendpoint = QString(), const QString &deviceCookieName = QString());
    ~TExtChannel();
    TExtChannel(const TExtChannel &) = delete;
    TExtChannel &operator=(const TExtChannel &) = delete;

    const char *className() const { return "TExtChannel"; }

    QString endpoint() const { return m_endpoint; }
    // Only once per channel: "Endpoint is already assigned" afterwards.
    void setEndpoint(const QString &value);
    QString requestUrl() const { return m_endpoint + QStringLiteral("/app.direct"); }
    QString userAgent() const;

    void setHeader(const QString &hdrname, const QString &value);
    // Same endpoint, headers and a copy of every cookie; its own tid from 0; shares nothing.
    std::unique_ptr<TExtChannel> createClone() const;

    bool intercept() const { return m_intercept; }
    void setIntercept(bool on);

    const TExtTimeouts &timeouts() const { return m_timeouts; }
    void setTimeouts(const TExtTimeouts &timeouts) { m_timeouts = timeouts; }

    int tid() const { return m_tid; }
    QString deviceCookie() const { return m_devicecookie; }
    QString deviceId() const { return m_deviceid; }
    // Every cookie of the channel, one Netscape cookie-file line each.
    QStringList cookies() const;
    // Takes over every cookie of `other`, replacing those of the same name: a
    // session renewed on a clone carries on here.
    void takeCookiesFrom(const TExtChannel &other);

    // One remote call; returns the answer's "result" (null when absent).
    Json invoke(const QString &api, const QString &method, const Json &params);
    // Several calls of one action in one request (an Ext Direct batch), each
    // with its own tid; outcomes in call order. An error of the request as a
    // whole (transport, HTTP status, no JSON) is raised and concerns every call.
    std::vector<TExtCallOutcome> invokeBatch(const QString &api, const std::vector<TExtCall> &calls);
    // Posts `params` as plain form fields, the Ext Direct fields and the file as "Filedata".
    Json invokeFileUpload(const QString &api, const QString &method, const Json &params, const QString &filename);
    // GET of `url` into a new file; a failed download leaves no file behind.
    void doDownload(const QString &url, const QString &destFn);
    void doDownloadToStream(const QString &url, QIODevice &dest);

    // The process-wide channel of the session; setting one frees the one it replaces.
    static TExtChannel *getGlobalInstance();
    static void setGlobalInstance(std::unique_ptr<TExtChannel> chan);
    // While on, every running and new transfer of every channel ends at once
    // with a communication error (the program is closing).
    static void setAbandonTransfers(bool on);
    static void setGlobalEndpoint(const QString &endpoint);
    static QString globalEndpoint();
    // The certificates (PEM) that HTTPS servers of channels created from now on
    // are checked against, instead of the system's; empty for the system's.
    static void setTrustedCaFile(const QString &path);
    // Time-outs of channels created from now on: the settings, unless set here.
    static TExtTimeouts defaultTimeouts();
    static void setDefaultTimeouts(const TExtTimeouts &timeouts);

    // Conversions between JSON and in-memory tables, kept here for the callers that
    // reach them through a channel.
    static void copyArrayToMT(const Json &a, MemTable &mt) { zorv::copyArrayToMT(a, mt); }
    static void copySuperObjectToMTRecord(const Json &rec, MemTable &mt) { zorv::copySuperObjectToMTRecord(rec, mt); }
    static Json DatasetRecordToSuperobject(MemTable &ds) { return zorv::DatasetRecordToSuperobject(ds); }
    static std::unique_ptr<MemTable> createMTFromArray(const Json &a) { return zorv::createMTFromArray(a); }
    static TDateTime strToDate(const QString &s) { return zorv::strToDate(s); }
    static TDateTime strToDateTime(const QString &s) { return zorv::strToDateTime(s); }
    static void strToDateField(const QString &s, MemField f) { zorv::strToDateField(s, f); }
    static void strToDateTimeField(const QString &s, MemField f) { zorv::strToDateTimeField(s, f); }
    static QString dateToStr(TDateTime d) { return zorv::dateToStr(d); }
    static QString dateTimeToStr(TDateTime d) { return zorv::dateTimeToStr(d); }

private:
    struct Http;
    struct Response;

    void loadDeviceId();
    void addCookieLine(const QString &line);
    Response perform(const QByteArray &contentType, QIODevice *device);
    Json readAnswer(const Response &response, bool mayBeWrapped) const;
    Response postJson(const std::string &body);
    void fetch(const QString &url, QIODevice &dest);

    std::unique_ptr<Http> http;
    QString m_endpoint;
    int m_tid = 0;
    QList<QPair<QString, QString>> hdr;
    QString m_devicecookie;
    QString m_deviceid;
    bool m_intercept = false;
    TExtTimeouts m_timeouts;
};

} // namespace zorv
