// putTarefaBem calls per second over loopback from one client, against a bare
// HTTP echo of the same body on the same server (same library, same run), and
// getTarefaBens from 8 clients at once against one. ZORV_BENCH_DATABASE names a
// PostgreSQL database (a connection string) to run on instead of SQLite. The
// process's CPU per call (the server's and the client's: both run here) is
// reported as cpu_us_per_call; on a PostgreSQL server of this machine, the CPU
// its backends serving the database spent per call as db_cpu_us_per_call. The
// run names the durability the database was set to: its commits' cost depends on it.
#include "bench/put_record.h"
#include "server/admin/demo_seed.h"
#include "server/storage/server_db.h"
#include "server/zorv_server.h"

#include "foundation/json.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Harness
{
    fs::path dir;
    std::unique_ptr<zorv::ZorvServer> server;
    std::thread thread;
    int port = 0;
    httplib::Headers headers;
    std::string body;
    std::string readBody; // an audit task of 240 records
    bool postgres = false;

    Harness()
    {
        dir = fs::temp_directory_path() /
              ("zorv-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::remove_all(dir);
        zorv::ServerSettings s;
        s.dataDir = dir;
        s.port = 0;
        s.echoRoute = true;
        s.requestLog = false;
        if (const char *database = std::getenv("ZORV_BENCH_DATABASE"))
            s.database = database;
        server = std::make_unique<zorv::ZorvServer>(s);
        postgres = server->db().dialect().postgres;
        if (postgres)
            std::printf("PostgreSQL with synchronous_commit=%s, fsync=%s\n",
                        server->db().text("SHOW synchronous_commit").c_str(), server->db().text("SHOW fsync").c_str());
        else
            std::printf("SQLite with journal_mode=%s, synchronous=%s (0 off, 1 normal, 2 full)\n",
                        server->db().text("PRAGMA journal_mode").c_str(),
                        server->db().text("PRAGMA synchronous").c_str());
        zorv::seedDemo(server->db(), dir, "demo");
        port = server->bind();
        thread = std::thread([this] { server->run(); });

        httplib::Client c("127.0.0.1", port);
        auto auth = c.Post(
            "/app.direct",
            R"({"action":"appSessionAPI","method":"doAuth","type":"rpc","tid":1,"data":["demo","demo","bench"]})",
            "application/json");
        const std::string cookie = auth->get_header_value("Set-Cookie");
        headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"Entidade", "7"}};
        auto created =
            c.Post("/app.direct", headers,
                   R"({"action":"tarefaAPI","method":"newTarefa","type":"rpc","tid":2,"data":["lev","bench"]})",
                   "application/json");
        const qint64 tarefa = zorv::parseJson(created->body)["result"]["id"];

        readBody = zorv::jsonToAscii({{"action", "tarefaAPI"},
                                      {"method", "getTarefaBens"},
                                      {"type", "rpc"},
                                      {"tid", 4},
                                      {"data", {{{"Tarefa_id", 1201}}}}});
        body = zorv::bench::putTarefaBemCall(tarefa, "6F9619FF-8B86-D011-B42D-00C04FC964FF");

        // Refusals are answered with status 200 too: make sure the loop measures stored records.
        auto first = c.Post("/app.direct", headers, body, "application/json; charset=utf-8;");
        const zorv::Json answer = first ? zorv::Json::parse(first->body, nullptr, false) : zorv::Json();
        const zorv::Json result = answer.is_object() ? answer.value("result", zorv::Json()) : zorv::Json();
        if (!result.is_object() || result.value("success", false) != true) {
            std::fprintf(stderr, "putTarefaBem is not accepted: %s\n", first ? first->body.c_str() : "no answer");
            std::exit(1);
        }
    }
    ~Harness()
    {
        server->stop();
        thread.join();
        server.reset();
        fs::remove_all(dir);
    }
};

Harness &harness()
{
    static Harness h;
    return h;
}

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU time each backend serving the bench's database has used so far (by
// process id), when they run on this machine; empty when they cannot be read.
std::map<qint64, double> databaseCpuSeconds()
{
    Harness &h = harness();
    std::map<qint64, double> seconds;
    if (!h.postgres)
        return seconds;
    auto rows = h.server->db().query(
        "SELECT pid FROM pg_stat_activity WHERE datname=current_database() AND backend_type='client backend'");
    while (rows->step()) {
        std::ifstream stat("/proc/" + std::to_string(rows->int64(0)) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return {};
        // After the command's name in parentheses come fields 3 on; utime and stime are the 14th and 15th.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i >= 14)
                ticks += std::stod(field);
        seconds[rows->int64(0)] = ticks / double(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

void run(benchmark::State &state, const char *path, const std::string &body)
{
    Harness &h = harness();
    httplib::Client c("127.0.0.1", h.port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    const double cpuBefore = processCpuSeconds();
    const std::map<qint64, double> dbCpuBefore =
        state.thread_index() == 0 ? databaseCpuSeconds() : std::map<qint64, double>();
    for (auto _ : state) {
        auto res = c.Post(path, h.headers, body, "application/json; charset=utf-8;");
        if (!res || res->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(res->body.data());
    }
    state.SetItemsProcessed(state.iterations());
    // Every thread's calls cost the one process: thread 0 tells it for all.
    if (state.thread_index() == 0) {
        const double calls = double(state.iterations() * state.threads());
        state.counters["cpu_us_per_call"] = 1e6 * (processCpuSeconds() - cpuBefore) / calls;
        // A backend opened during the run counts from its start.
        double dbCpu = 0;
        const std::map<qint64, double> dbCpuAfter = databaseCpuSeconds();
        for (const auto &[pid, after] : dbCpuAfter) {
            const auto before = dbCpuBefore.find(pid);
            dbCpu += after - (before == dbCpuBefore.end() ? 0 : before->second);
        }
        if (!dbCpuAfter.empty())
            state.counters["db_cpu_us_per_call"] = 1e6 * dbCpu / calls;
    }
}

void BM_EchoSameBody(benchmark::State &state)
{
    run(state, "/__echo", harness().body);
}
void BM_PutTarefaBem(benchmark::State &state)
{
    run(state, "/app.direct", harness().body);
}
void BM_GetTarefaBens(benchmark::State &state)
{
    run(state, "/app.direct", harness().readBody);
}
BENCHMARK(BM_EchoSameBody)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PutTarefaBem)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GetTarefaBens)->MinTime(2.0)->UseRealTime()->Threads(1)->Threads(8);

// Keeps each benchmark's rate so that the ratio can be printed after the run.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            const auto it = r.counters.find("items_per_second");
            if (it != r.counters.end())
                rates[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double echo = 0, put = 0, read1 = 0, read8 = 0;
    for (const auto &[name, rate] : reporter.rates) {
        if (name.rfind("BM_EchoSameBody", 0) == 0)
            echo = rate;
        if (name.rfind("BM_PutTarefaBem", 0) == 0)
            put = rate;
        if (name.rfind("BM_GetTarefaBens", 0) == 0)
            (name.find("threads:8") != std::string::npos ? read8 : read1) = rate;
    }
    if (echo > 0 && put > 0)
        std::printf("putTarefaBem: %.0f calls/s, echo of the same %zu-byte body: %.0f requests/s, ratio %.3f\n", put,
                    harness().body.size(), echo, put / echo);
    if (read1 > 0 && read8 > 0)
        std::printf("getTarefaBens: %.0f calls/s from 8 clients, %.0f from one, ratio %.2f\n", read8, read1,
                    read8 / read1);
    return 0;
}
