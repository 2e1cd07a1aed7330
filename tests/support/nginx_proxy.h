#pragma once

// Debian's nginx in front of zorv-server processes with the site the server's
// package ships (packaging/server/nginx-zorv-server.conf), on this run's ports,
// with a certificate of a CA made for the run. Tests and benchmarks use it; it
// needs no test framework. The nginx ends with the object, or with the process
// that started it, however that ends.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace zorv::test {

// The installed nginx; empty when there is none (scripts/install-deps.sh installs nginx-light).
inline QString nginxProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/local/sbin"});
}

// Runs a program in `folder` to its end; empty when it succeeded, otherwise what it said.
inline QString runTool(const QString &program, const QStringList &args, const QString &folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return {};
    return program + " " + args.join(' ') + ": " + QString::fromUtf8(p.readAll()) + p.errorString();
}

// A test CA and a certificate it signed for 127.0.0.1, in `folder`: ca.pem, server.pem, server.key.
// Empty when they were made, otherwise what failed.
inline QString makeTestCertificates(const QString &folder)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return QStringLiteral("openssl is not installed");
    QFile ext(folder + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write ") + ext.fileName();
    ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    ext.close();
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QString error = runTool(openssl,
                            QStringList{"req", "-x509"} + ec +
                                QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                            "/CN=ZORV Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                            "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                            folder);
    if (error.isEmpty())
        error = runTool(openssl,
                        QStringList{"req"} + ec +
                            QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                        folder);
    if (error.isEmpty())
        error = runTool(openssl,
                        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                         "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                        folder);
    return error;
}

// Where the packaged site is put for a run.
struct SitePlace
{
    int httpsPort = 0;         // the HTTPS server's port
    bool tls = true;           // false: the same server speaks plain HTTP on httpsPort
    int httpPort = 0;          // the server that sends browsers to HTTPS
    QList<int> servers;        // the zorv-server processes of the upstream, in order
    QString certificateFolder; // makeTestCertificates()'s folder
};

// The packaged site of the source tree `sourceDir` on `place`: its listen
// lines, certificate and upstream servers replaced, everything else as shipped.
// Empty when the site no longer has the form this expects.
inline QByteArray packagedSite(const QString &sourceDir, const SitePlace &place)
{
    QFile file(sourceDir + "/packaging/server/nginx-zorv-server.conf");
    if (!file.open(QIODevice::ReadOnly) || place.servers.isEmpty())
        return {};
    QByteArray site = file.readAll();
    const QByteArray https = "listen 127.0.0.1:" + QByteArray::number(place.httpsPort) + (place.tls ? " ssl;" : ";");
    const QList<std::pair<QByteArray, QByteArray>> changes = {
        {"listen 443 ssl;", https},
        {"listen [::]:443 ssl;", ""},
        {"listen 80;", "listen 127.0.0.1:" + QByteArray::number(place.httpPort) + ";"},
        {"listen [::]:80;", ""},
        {"/etc/ssl/certs/zorv.example.org.pem", (place.certificateFolder + "/server.pem").toUtf8()},
        {"/etc/ssl/private/zorv.example.org.key", (place.certificateFolder + "/server.key").toUtf8()},
    };
    for (const auto &[from, to] : changes) {
        if (!site.contains(from))
            return {};
        site.replace(from, to);
    }
    // The upstream's server lines: the first keeps its place (and its parameters) for all of ours, the others go.
    const qsizetype open = site.indexOf("upstream zorv_server {");
    const qsizetype close = site.indexOf('}', open);
    if (open < 0 || close < 0)
        return {};
    QString upstream = QString::fromUtf8(site.mid(open, close - open));
    static const QRegularExpression serverLine(QStringLiteral("^( *)server 127\\.0\\.0\\.1:\\d+(.*)\n"),
                                               QRegularExpression::MultilineOption);
    const QRegularExpressionMatch first = serverLine.match(upstream);
    if (!first.hasMatch())
        return {};
    QString ours;
    for (int port : place.servers)
        ours += first.captured(1) + "server 127.0.0.1:" + QString::number(port) + first.captured(2) + "\n";
    upstream.replace(serverLine, QString());
    upstream.insert(first.capturedStart(), ours);
    return site.left(open) + upstream.toUtf8() + site.mid(close);
}

// nginx running `site` (its server and upstream blocks) with every file it
// writes in `folder`.
class NginxProcess
{
public:
    // Starts nginx and waits until `port` takes connections; `mainContext` goes
    // before the http block ("worker_processes 2;").
    NginxProcess(const QString &folder, const QByteArray &site, int port, const QByteArray &mainContext = {})
        : m_folder(QFileInfo(folder).absoluteFilePath())
    {
        const QString program = nginxProgram();
        if (program.isEmpty()) {
            m_error = QStringLiteral("nginx is not installed");
            return;
        }
        const QByteArray root = m_folder.toUtf8();
        const QByteArray temp = root + "/nginx-temp/";
        QDir().mkpath(m_folder + "/nginx-temp");
        const QByteArray conf =
            mainContext + QByteArray(geteuid() == 0 ? "user root;\n" : "") + "pid " + root + "/nginx.pid;\nerror_log " +
            root + "/nginx-error.log;\nevents { worker_connections 1024; }\nhttp {\n" + "  access_log " + root +
            "/nginx-access.log;\n  client_body_temp_path " + temp + "body;\n" + "  proxy_temp_path " + temp +
            "proxy;\n  fastcgi_temp_path " + temp + "fastcgi;\n  uwsgi_temp_path " + temp +
            "uwsgi;\n  scgi_temp_path " + temp + "scgi;\n  include " + root + "/site.conf;\n}\n";
        for (const auto &[name, content] :
             {std::pair{QStringLiteral("site.conf"), site}, std::pair{QStringLiteral("nginx.conf"), conf}}) {
            QFile f(m_folder + "/" + name);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size()) {
                m_error = QStringLiteral("cannot write ") + f.fileName();
                return;
            }
        }
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        const pid_t parent = getpid();
        m_proc.setChildProcessModifier([parent] {
            // Between fork and exec: nginx ends with its parent, even one that crashed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
        });
        m_proc.start(program, {"-p", m_folder, "-c", m_folder + "/nginx.conf", "-e", m_folder + "/nginx-error.log",
                               "-g", "daemon off;"});
        if (!m_proc.waitForStarted(10000)) {
            m_error = QStringLiteral("nginx did not start: ") + m_proc.errorString();
            return;
        }
        for (int i = 0; i < 400 && m_proc.state() == QProcess::Running; ++i) {
            if (listening(port))
                return;
            QThread::msleep(25);
        }
        m_error = QStringLiteral("nginx does not listen on %1: ").arg(port) + QString::fromUtf8(m_proc.readAll()) +
                  QString::fromUtf8(errorLog());
    }
    ~NginxProcess()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(10000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    NginxProcess(const NginxProcess &) = delete;
    NginxProcess &operator=(const NginxProcess &) = delete;

    // Empty while nginx runs and listens; otherwise why not.
    const QString &error() const { return m_error; }
    qint64 pid() const { return m_proc.processId(); }
    QByteArray accessLog() const { return read(QStringLiteral("nginx-access.log")); }
    QByteArray errorLog() const { return read(QStringLiteral("nginx-error.log")); }

private:
    static bool listening(int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
        if (fd >= 0)
            close(fd);
        return ok;
    }
    QByteArray read(const QString &name) const
    {
        QFile f(m_folder + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString m_folder;
    QString m_error;
    QProcess m_proc;
};

} // namespace zorv::test
