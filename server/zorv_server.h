#pragma once

#include "server/http/http_server.h"

#include <QtGlobal>
#include <filesystem>
#include <memory>
#include <string>

namespace zorv {

class ServerDb;

struct ServerSettings
{
    std::filesystem::path dataDir;
    // The database: empty for the SQLite file in dataDir, else a PostgreSQL URI or connection string.
    std::string database;
    // Where the files every process must see are kept (attachments, error reports,
    // support requests, update packages and their signing key); empty: dataDir.
    // Processes sharing a PostgreSQL database share this folder; each keeps its own dataDir.
    std::filesystem::path filesDir;
    std::filesystem::path sharedDir() const { return filesDir.empty() ? dataDir : filesDir; }
    std::string bind = "127.0.0.1";
    int port = 8080; // 0: any free port
    qint64 maxUploadBytes = 64LL * 1024 * 1024;
    qint64 sessionIdleSeconds = 12 * 3600;
    // A web view session ends this long after its login, however much it is used.
    qint64 webSessionSeconds = 7 * 24 * 3600;
    bool echoRoute = false; // POST /__echo answers the body as it came (benchmark baseline)
    bool requestLog = true; // one line per request on stdout
    HttpLimits http{};      // deadlines and limits of connections and requests
    // A request without a live session is at most this large: a login is small.
    qint64 maxBytesBeforeLogin = 32 * 1024;
    // A batch's answer stops growing past this; the remaining calls answer an exception.
    qint64 maxBatchAnswerBytes = 32LL * 1024 * 1024;
    // Password checks per client address: a burst, then so many a second.
    int loginBurst = 10;
    double loginsPerSecond = 3;
    // Uploads that need no login: each file, and each folder in all (the oldest go first).
    qint64 maxReportBytes = 4LL * 1024 * 1024;
    qint64 maxSupportRequestBytes = 16LL * 1024 * 1024;
    qint64 anonymousFolderBytes = 256LL * 1024 * 1024;
};

// The HTTP side: routes, the request log, and the services behind them.
class ZorvServer
{
public:
    explicit ZorvServer(const ServerSettings &settings);
    ~ZorvServer();

    ServerDb &db();
    // Binds the listening socket; answers the port (the chosen one for port 0).
    int bind();
    // Serves until stop(); bind() first.
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zorv
