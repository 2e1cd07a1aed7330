#pragma once

// The server tests' databases: SQLite files, and databases of the run's own
// PostgreSQL cluster (support/private_postgres.h).

#include "server_harness.h"
#include "support/private_postgres.h"

#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorv::test {

// The databases the server tests run against.
enum class Backend
{
    Sqlite,
    Postgres
};

inline std::vector<Backend> backends()
{
    return {Backend::Sqlite, Backend::Postgres};
}

inline std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

// The --database value for a server on `dataDir`: empty for SQLite, the
// folder's own database of the cluster otherwise (the same one every time, so
// a restarted server finds its data). Fails the test when there is no cluster.
inline std::string databaseFor(Backend backend, const QString &dataDir)
{
    if (backend == Backend::Sqlite)
        return {};
    PostgresCluster *cluster = PostgresCluster::shared();
    if (!cluster) {
        ADD_FAILURE() << "no PostgreSQL cluster: " << PostgresCluster::error().toStdString();
        return {};
    }
    return cluster->database(QFileInfo(dataDir).absoluteFilePath());
}

// A suite's server on each back end, started when a test first asks for it
// and stopped by clear() (the suite's TearDownTestSuite).
class ServersByBackend
{
public:
    ServerProcess *get(Backend backend, const QString &name, const QStringList &args = {"--seed", "demo"})
    {
        std::unique_ptr<ServerProcess> &server = m_servers[backend];
        if (!server) {
            const QString dir = freshDir(name + (backend == Backend::Sqlite ? "-sqlite" : "-postgresql"));
            server = std::make_unique<ServerProcess>(dir, args, databaseFor(backend, dir));
        }
        return server.get();
    }
    void clear() { m_servers.clear(); }

private:
    std::map<Backend, std::unique_ptr<ServerProcess>> m_servers;
};

} // namespace zorv::test
