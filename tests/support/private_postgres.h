#pragma once

// A PostgreSQL cluster of the run's own: made with initdb in a temporary
// folder, served on a Unix socket in that folder only, stopped and removed when
// the run ends. Nothing depends on a system service. As root the cluster runs
// as the postgres user, which PostgreSQL requires. Tests and benchmarks use it.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <libpq-fe.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace zorv::test {

class PostgresCluster
{
public:
    // The run's cluster, started on first use; null (and why in `error()`) when it cannot start.
    static PostgresCluster *shared()
    {
        static std::unique_ptr<PostgresCluster> cluster(new PostgresCluster);
        return cluster->m_running ? cluster.get() : nullptr;
    }
    static const QString &error() { return errorText(); }
    // The cluster's data folder (its postmaster.pid names the server's process).
    QString dataFolder() const { return m_root + "/data"; }

    ~PostgresCluster()
    {
        if (m_running)
            run("pg_ctl", {"-D", m_root + "/data", "-m", "immediate", "-w", "stop"});
        if (!m_root.isEmpty())
            QDir(m_root).removeRecursively();
    }

    // The connection string of a database named after `key` (a data folder),
    // made empty the first time it is asked for and kept for the run.
    std::string database(const QString &key)
    {
        const QString name =
            "zorv_" +
            QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
        const std::string admin = connection("postgres");
        PGconn *c = PQconnectdb(admin.c_str());
        if (PQstatus(c) == CONNECTION_OK) {
            const std::string exists = "SELECT 1 FROM pg_database WHERE datname='" + name.toStdString() + "'";
            PGresult *r = PQexec(c, exists.c_str());
            const bool there = PQntuples(r) > 0;
            PQclear(r);
            if (!there)
                PQclear(PQexec(c, ("CREATE DATABASE " + name.toStdString()).c_str()));
        }
        PQfinish(c);
        return connection(name.toStdString());
    }

private:
    PostgresCluster()
    {
        const QString bin = QStringLiteral("/usr/lib/postgresql/15/bin");
        if (!QFileInfo::exists(bin + "/initdb")) {
            errorText() = "PostgreSQL 15 is not installed (" + bin + ")";
            return;
        }
        QByteArray root = QDir::tempPath().toUtf8() + "/zorv-pg-XXXXXX";
        if (!mkdtemp(root.data())) {
            errorText() = "no temporary folder for the cluster";
            return;
        }
        m_root = QString::fromUtf8(root);
        m_bin = bin;
        if (geteuid() == 0) {
            // The postgres user owns the cluster's folder; root may not run the server.
            const passwd *pg = getpwnam("postgres");
            if (!pg || chown(root.constData(), pg->pw_uid, pg->pw_gid) != 0) {
                errorText() = "running as root, but there is no postgres user to run the cluster";
                return;
            }
            m_asPostgres = true;
        }
        if (!run("initdb", {"-D", m_root + "/data", "-A", "trust", "-U", "postgres", "--no-sync", "-E", "UTF8",
                            "--locale=C.UTF-8"}))
            return;
        // A socket in the folder and no TCP port: clusters of runs side by side never meet.
        m_running = run("pg_ctl", {"-D", m_root + "/data", "-l", m_root + "/log", "-w", "-o",
                                   "-k " + m_root +
                                       " -c listen_addresses= -p 5432 -c fsync=off "
                                       "-c synchronous_commit=off -c max_connections=200",
                                   "start"});
    }

    bool run(const QString &tool, const QStringList &args)
    {
        QProcess p;
        if (m_asPostgres) {
            p.setProgram("runuser");
            p.setArguments(QStringList{"-u", "postgres", "--", m_bin + "/" + tool} + args);
        } else {
            p.setProgram(m_bin + "/" + tool);
            p.setArguments(args);
        }
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start();
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            errorText() = tool + " failed: " + QString::fromUtf8(p.readAll());
        return ok;
    }

    std::string connection(const std::string &dbname) const
    {
        return "host=" + m_root.toStdString() + " port=5432 user=postgres dbname=" + dbname;
    }

    static QString &errorText()
    {
        static QString text;
        return text;
    }

    QString m_root;
    QString m_bin;
    bool m_asPostgres = false;
    bool m_running = false;
};

} // namespace zorv::test
