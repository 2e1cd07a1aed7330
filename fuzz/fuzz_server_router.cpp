// Every request body reaches zorv-server's router. Against the demonstration
// organisation, with a logged-in session (so the calls reach the services),
// any body gets a JSON answer and never a crash or an escaped exception.
#include "foundation/json.h"
#include "fuzz/fuzz_input.h"
#include "server/admin/demo_seed.h"
#include "server/direct/ext_router.h"
#include "server/services/session_service.h"
#include "server/services/tarefa_service.h"
#include "server/storage/server_db.h"
#include "server/storage/upload_store.h"

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

struct Server
{
    // It logs in again after every log-off an input makes: an allowance of password checks would run out.
    explicit Server(const std::filesystem::path &dir)
        : db((dir / "zorv-server.db").string()), files(dir, 1024 * 1024), session(db, 3600, 1e9, 1000000),
          tarefa(db, files), router(session, tarefa)
    {
        zorv::seedDemo(db, dir, "demo");
        login();
        // The session reaches the services: a call that needs an entity answers with a result.
        zorv::CallOutcome outcome;
        const zorv::Json probe = zorv::parseJson(router.handleBody(
            R"({"action":"tarefaAPI","method":"getNovasTarefasUtilizador","type":"rpc","tid":2,"data":[]})", caller,
            outcome));
        FUZZ_CHECK(probe.value("type", "") == "rpc");
    }
    void login()
    {
        const std::string login = R"({"action":"appSessionAPI","method":"doAuth","type":"rpc","tid":1,)"
                                  R"("data":["demo","demo","fuzz"]})";
        zorv::CallOutcome outcome;
        router.handleBody(login, caller, outcome);
        // "zorvsession=<token>; Path=/; ..." gives the token.
        const std::string &cookie = outcome.setCookie;
        const size_t eq = cookie.find('=');
        caller.sessionToken = cookie.substr(eq + 1, cookie.find(';') - eq - 1);
        caller.entidade = "7";
        FUZZ_CHECK(!caller.sessionToken.empty());
    }
    zorv::ServerDb db;
    zorv::UploadStore files;
    zorv::SessionService session;
    zorv::TarefaService tarefa;
    zorv::ExtRouter router;
    zorv::CallerInfo caller;
};

Server &server()
{
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() / ("zorv-fuzz-" + std::to_string(getpid()));
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        return d;
    }();
    static Server s(dir);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Server &s = server();
    zorv::CallOutcome outcome;
    const std::string answer = s.router.handleBody(fuzzBytes(data, size), s.caller, outcome);
    // The answer is ours: it always parses.
    (void)zorv::parseJson(answer);
    // A log-off or a new login changes the session: start the next input logged in again.
    if (!outcome.setCookie.empty())
        s.login();
    return 0;
}
