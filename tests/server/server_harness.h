#pragma once

// Starts the built zorv-server on a free port with a temporary data folder and
// talks plain HTTP to it.

#include "foundation/json.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::test {

// The built server: ZORV_SERVER_BIN when set, otherwise its place in the build tree.
inline QString serverProgram()
{
    const QString fromEnv = serverBinary();
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QFileInfo(QCoreApplication::applicationDirPath() + "/../server/zorv-server").absoluteFilePath();
}

// Runs `zorv-server admin ARGS`, writing `input` to it; answers its output,
// failing the test on a refusal.
inline QString adminOutput(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(serverProgram(), QStringList{"admin"} + args);
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class ServerProcess
{
public:
    // `database`: the --database option (postgres_cluster.h), empty for the folder's SQLite file;
    // `timeZone`: the server's TZ, empty for the test's own.
    explicit ServerProcess(const QString &dataDir, const QStringList &extraArgs = {"--seed", "demo"},
                           const std::string &database = {}, const QString &timeZone = {})
        : m_dataDir(dataDir), m_outFile(QFileInfo(dataDir).absoluteFilePath() + QStringLiteral(".out")),
          m_database(database)
    {
        QStringList args = {"--data", dataDir, "--port", "0"};
        if (!database.empty())
            args += {"--database", QString::fromStdString(database)};
        args += extraArgs;
        m_proc.setProgram(serverProgram());
        m_proc.setArguments(args);
        if (!timeZone.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TZ"), timeZone);
            m_proc.setProcessEnvironment(env);
        }
        // The server logs every request: into a file, so that a test that reads
        // nothing while thousands of requests go by cannot stop it on a full pipe.
        QDir().mkpath(QFileInfo(m_outFile).absolutePath());
        QFile::remove(m_outFile);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.setStandardOutputFile(m_outFile);
        endWithTestProcess(m_proc);
        m_proc.start();
        m_proc.waitForStarted(10000);
        // The first line names the URL with the chosen port.
        for (int i = 0; i < 2000 && m_port == 0 && m_proc.state() == QProcess::Running; ++i) {
            readOutput();
            const int at = m_out.indexOf("http://127.0.0.1:");
            if (at >= 0 && m_out.indexOf('\n', at) > 0)
                m_port = m_out.mid(at + 17).split('/').first().toInt();
            else
                QThread::msleep(10);
        }
    }
    ~ServerProcess()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        if (!terminate(10000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    // Sends SIGTERM; whether the server ended by itself, with status 0, within `ms`.
    bool terminate(int ms)
    {
        m_proc.terminate();
        return m_proc.waitForFinished(ms) && m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
    }
    int port() const { return m_port; }
    const QString &dataDir() const { return m_dataDir; }
    // What ServerDb opens to look at the server's data.
    std::string database() const
    {
        return m_database.empty() ? (m_dataDir + "/zorv-server.db").toStdString() : m_database;
    }
    qint64 pid() const { return m_proc.processId(); }
    // Ends the process at once, as a crash would. An ended process's id reads 0,
    // and kill(0) would end this test's own process group.
    void killNow() const
    {
        if (const auto id = static_cast<pid_t>(m_proc.processId()); id > 0)
            ::kill(id, SIGKILL);
    }
    // The output once it holds `needle` `times` times after its first `from`
    // bytes: the server logs a request after it has answered, so the line may
    // come a moment after the answer. Gives up after 5 s.
    QByteArray outputWith(const QByteArray &needle, qsizetype from = 0, qsizetype times = 1)
    {
        for (int i = 0; i < 50 && readOutput().mid(from).count(needle) < times && m_proc.state() == QProcess::Running;
             ++i)
            QThread::msleep(100);
        return m_out;
    }

private:
    const QByteArray &readOutput()
    {
        QFile f(m_outFile);
        if (f.open(QIODevice::ReadOnly))
            m_out = f.readAll();
        return m_out;
    }

    QString m_dataDir;
    QString m_outFile;
    std::string m_database;
    QProcess m_proc;
    QByteArray m_out;
    int m_port = 0;
};

// A caller of the router with its own cookie and "Entidade" header.
class Caller
{
public:
    explicit Caller(int port) : m_http("127.0.0.1", port)
    {
        // A login hashes the password with 64 MB of memory: on a busy machine or under the
        // sanitizers it takes longer than the client library's default of five seconds.
        m_http.set_read_timeout(60, 0);
    }

    std::string cookie;    // "ZORVSESSID=…", empty for none
    std::string entidade;  // "Entidade" header, empty for none
    std::string setCookie; // Set-Cookie of the last answer

    httplib::Headers headers() const
    {
        httplib::Headers h;
        if (!cookie.empty())
            h.emplace("Cookie", cookie);
        if (!entidade.empty())
            h.emplace("Entidade", entidade);
        return h;
    }

    // The raw answer to a raw body.
    Json post(const std::string &body)
    {
        auto res = m_http.Post("/app.direct", headers(), body, "application/json; charset=utf-8;");
        if (!res)
            return Json();
        setCookie = res->get_header_value("Set-Cookie");
        return Json::parse(res->body, nullptr, false);
    }
    Json call(const std::string &action, const std::string &method, const Json &data)
    {
        return post(
            Json{{"action", action}, {"method", method}, {"type", "rpc"}, {"tid", ++m_tid}, {"data", data}}.dump());
    }
    Json tarefa(const std::string &method, const Json &data) { return call("tarefaAPI", method, data); }
    // Logs in and keeps the session cookie; answers the whole answer.
    Json login(const std::string &user, const std::string &password, const std::string &ent = "7")
    {
        Json answer = call("appSessionAPI", "doAuth", {user, password, "ZORVFieldApp/2.0.186.0"});
        const auto end = setCookie.find(';');
        cookie = setCookie.substr(0, end);
        entidade = ent;
        return answer;
    }
    // A file sent with a record of a task as the program sends it, a multipart
    // form; the answer, null when there was none.
    Json upload(qint64 tarefaId, const std::string &xrec, const std::string &fileName, const std::string &content,
                const std::string &type = "application/octet-stream")
    {
        httplib::MultipartFormDataItems form = {{"Tarefa_id", std::to_string(tarefaId), "", ""},
                                                {"XRec_id", xrec, "", ""},
                                                {"extAction", "tarefaAPI", "", ""},
                                                {"extMethod", "putTarefaBemFile", "", ""},
                                                {"extType", "rpc", "", ""},
                                                {"extTID", std::to_string(++m_tid), "", ""},
                                                {"extUpload", "true", "", ""},
                                                {"Filedata", content, fileName, type},
                                                {"dimmy", "x", "", ""}};
        auto res = m_http.Post("/app.direct", headers(), form);
        if (!res)
            return Json();
        return Json::parse(res->body, nullptr, false);
    }
    httplib::Client &http() { return m_http; }

private:
    httplib::Client m_http;
    int m_tid = 0;
};

inline bool isException(const Json &answer)
{
    return answer.value("type", "") == "exception";
}
inline std::string messageOf(const Json &answer)
{
    return answer.value("message", "");
}

// A connection from `source`, any loopback address: the server sees each as another client.
inline int connectTo(int port, const std::string &source = "127.0.0.1")
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval wait{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

inline bool sendAll(int fd, const std::string &bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Everything the server sends until it closes the connection (or 30 s pass).
inline std::string readToEnd(int fd)
{
    std::string answer;
    char buf[16 * 1024];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    return answer;
}

// The whole answer (head and body) to a login posted from `source` with `headers` ("Name: value\r\n" lines).
inline std::string rawLoginFrom(int port, const std::string &source, const std::string &password,
                                const std::string &headers = {})
{
    const std::string body = Json{{"action", "appSessionAPI"},
                                  {"method", "doAuth"},
                                  {"type", "rpc"},
                                  {"tid", 1},
                                  {"data", {"demo", password, "ZORVFieldApp/2.0.186.0"}}}
                                 .dump();
    const int fd = connectTo(port, source);
    if (fd < 0)
        return {};
    sendAll(fd, "POST /app.direct HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string answer = readToEnd(fd);
    close(fd);
    return answer;
}

// A login posted from `source`; the answer's JSON.
inline Json loginFrom(int port, const std::string &source, const std::string &password, const std::string &headers = {})
{
    const std::string answer = rawLoginFrom(port, source, password, headers);
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? Json() : Json::parse(answer.substr(at + 4), nullptr, false);
}

} // namespace zorv::test
