#pragma once

// The demo organisation's form as a logged-in client receives it: zorv-server
// runs on loopback, "demo" logs in, and the session document's form tables are
// loaded into the same in-memory tables the application context keeps.

#include "foundation/mem_table.h"
#include "foundation/mem_table_json.h"
#include "remote/ext_dbo_utils.h"
#include "server/server_harness.h"

#include <memory>
#include <stdexcept>

namespace zorv::test {

class DemoSession
{
public:
    explicit DemoSession(const QString &name = QStringLiteral("demo-server"))
        : m_server(std::make_unique<ServerProcess>(freshDir(name)))
    {
        if (m_server->port() == 0)
            throw std::runtime_error("zorv-server did not start");
        Caller caller(m_server->port());
        const Json answer = caller.login("demo", "demo");
        if (answer.value("type", "") != "rpc")
            throw std::runtime_error("demo login failed: " + answer.dump());
        doc = answer["result"];
        copyArrayToMT(doc["Tables"]["GrupoCampos"], *groups);
        copyArrayToMT(doc["Tables"]["CustomField"], *fields);
    }

    Json doc;
    std::unique_ptr<MemTable> groups = TExtDBOUtils::getMT_GrupoCampos();
    std::unique_ptr<MemTable> fields = TExtDBOUtils::getMT_CustomField();

private:
    std::unique_ptr<ServerProcess> m_server;
};

} // namespace zorv::test
