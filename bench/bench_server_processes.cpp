// putTarefaBem and getTarefaBens calls per second from 8 clients through nginx
// (the packaged site, plain HTTP) to one zorv-server process, against through
// nginx to two processes on the same PostgreSQL database and files folder
// (same run, same servers: the first nginx's upstream names one of them).
// CPU per call is everything the calls cost on this machine: the clients (this
// process), nginx, the zorv-server processes and PostgreSQL, as cpu_us_per_call,
// and each part alone. ZORV_BENCH_DATABASE names a PostgreSQL database (a
// connection string) to use instead of a cluster of the run's own; its CPU is
// then not counted.
//
//   build/bench/bench_server_processes
#include "bench/put_record.h"
#include "bench/server_child.h"
#include "foundation/json.h"
#include "support/nginx_proxy.h"
#include "support/private_postgres.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/resource.h>

namespace {

using namespace zorv;
// The number of benchmark threads in both benchmarks, each with its own client connection; it is
// also printed in the closing summary.
constexpr int kClients = 8;

// CPU seconds of processes read from /proc: a process and its live children, with what its reaped children used.
struct Cpu
{
    // Seconds of CPU for each group; a run's cost is the difference between a snapshot taken
    // before the loop and one taken after it.
    double clients = 0, nginx = 0, servers = 0, postgres = 0;
    double total() const { return clients + nginx + servers + postgres; }
};

// One process as read from /proc: its parent, its own user plus system seconds, and the seconds of
// children it has already waited for.
struct ProcStat
{
    long long ppid = 0;
    double own = 0, reaped = 0;
};

// Builds a map of every process from /proc/<pid>/stat. Entries that are not numbers fail
// toLongLong and are skipped. A process that exits between the listing and the read yields an
// empty line, has no ')', and is skipped too. Tick counts are divided by _SC_CLK_TCK, so 250 ticks
// at 100 Hz give 2.5 s.
std::map<long long, ProcStat> processes()
{
    std::map<long long, ProcStat> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const long long pid = name.toLongLong(&number);
        if (!number)
            continue;
        std::ifstream in("/proc/" + name.toStdString() + "/stat");
        std::string line;
        std::getline(in, line);
        // The command name is in parentheses and may itself hold spaces or ')', so parsing starts
        // after the last ')'; close + 2 also skips the space after it.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long long ppid = 0, skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
        fields >> state >> ppid;
        // Skips the nine fields from pgrp to cmajflt, which leaves utime, stime, cutime and cstime
        // as the next four.
        for (int i = 0; i < 9; ++i)
            fields >> skip;
        fields >> utime >> stime >> cutime >> cstime;
        out[pid] = {ppid, double(utime + stime) / tick, double(cutime + cstime) / tick};
    }
    return out;
}

// Adds the root's own and reaped seconds to the own seconds of its direct children only;
// grandchildren are not counted. It gives 0 for a pid of 0 or less or an unknown pid, so with
// ZORV_BENCH_DATABASE set, postmaster stays 0 and PostgreSQL adds nothing.
double treeCpu(const std::map<long long, ProcStat> &all, long long root)
{
    const auto it = all.find(root);
    if (root <= 0 || it == all.end())
        return 0;
    double sum = it->second.own + it->second.reaped;
    for (const auto &[pid, stat] : all)
        if (stat.ppid == root)
            sum += stat.own;
    return sum;
}

// RUSAGE_SELF covers every thread of this process, so all client threads are in it; seconds and
// microseconds are summed apart, then joined.
double selfCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Owns everything the benchmarks talk to. proxies[0] forwards only to servers[0] and proxies[1] to
// both, and ports[i] is the nginx port that argument i + 1 uses. headers hold the session cookie
// and Entidade for every call.
struct Harness
{
    QString folder;
    std::string database;
    // Stays 0 when an outside database is given, which keeps PostgreSQL out of the CPU figures.
    long long postmaster = 0;
    std::unique_ptr<bench::ServerChild> servers[2];
    std::unique_ptr<test::NginxProcess> proxies[2]; // to the first process; to both
    int ports[2] = {0, 0};
    httplib::Headers headers;
    std::string readBody;
    qint64 tarefa = 0;

    // The order matters: servers first, because the nginx sites need their ports; then the
    // proxies; then login, task creation and one checked put through the two-process proxy. The
    // first failure prints its reason and returns false. The destructor stops whatever had already
    // started.
    bool start()
    {
        // The process id in the name keeps runs that happen at the same time apart.
        folder = QDir::tempPath() + "/zorv-processes-" + QString::number(getpid());
        QDir().mkpath(folder);
        if (const char *given = std::getenv("ZORV_BENCH_DATABASE")) {
            database = given;
        } else {
            test::PostgresCluster *cluster = test::PostgresCluster::shared();
            if (!cluster)
                return fail("no PostgreSQL cluster: " + test::PostgresCluster::error().toStdString());
            database = cluster->database(folder);
            // The first line of postmaster.pid holds the postmaster's pid, which becomes the root
            // of the PostgreSQL CPU tree.
            std::ifstream pidFile((cluster->dataFolder() + "/postmaster.pid").toStdString());
            pidFile >> postmaster;
        }
        // Both processes get identical arguments, so they share one database and one files folder.
        // nginx reaches them from 127.0.0.1.
        const std::vector<std::string> args = {
            "--database", database, "--files", (folder + "/files").toStdString(), "--trusted-proxy", "127.0.0.1"};
        for (auto &server : servers) {
            server = std::make_unique<bench::ServerChild>(args);
            // A port of 0 means the child did not come up.
            if (server->port == 0)
                return fail("zorv-server did not start");
        }
        const QString certificates = test::makeTestCertificates(folder);
        if (!certificates.isEmpty())
            return fail(certificates.toStdString());
        // For i = 0 the upstream is {server 0}; for i = 1 it is {server 0, server 1}. Each site
        // gets its own free listening port.
        for (int i = 0; i < 2; ++i) {
            ports[i] = freePort();
            QList<int> upstream = {servers[0]->port};
            if (i == 1)
                upstream << servers[1]->port;
            const QByteArray site =
                test::packagedSite(QStringLiteral(ZORV_SOURCE_DIR), {ports[i], false, freePort(), upstream, folder});
            if (site.isEmpty())
                return fail("the packaged nginx site changed its form");
            // As Debian's nginx.conf has it: a worker for each core.
            proxies[i] = std::make_unique<test::NginxProcess>(folder + "/nginx-" + QString::number(i + 1), site,
                                                              ports[i], "worker_processes auto;\n");
            if (!proxies[i]->error().isEmpty())
                return fail(proxies[i]->error().toStdString());
        }

        httplib::Client c("127.0.0.1", ports[1]);
        c.set_read_timeout(60, 0);
        auto auth = c.Post(
            "/app.direct",
            R"({"action":"appSessionAPI","method":"doAuth","type":"rpc","tid":1,"data":["demo","demo","bench"]})",
            "application/json");
        if (!auth || auth->get_header_value("Set-Cookie").empty())
            return fail("no login through nginx");
        const std::string cookie = auth->get_header_value("Set-Cookie");
        // Only the cookie's name=value part, up to the first ';', is sent back.
        headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"Entidade", "7"}};
        auto created =
            c.Post("/app.direct", headers,
                   R"({"action":"tarefaAPI","method":"newTarefa","type":"rpc","tid":2,"data":["lev","bench"]})",
                   "application/json");
        // The id is 0 when there is no answer or no id in it, and that case fails below.
        tarefa = created ? parseJson(created->body)["result"].value("id", qint64(0)) : 0;
        if (tarefa <= 0)
            return fail("no survey task: " + (created ? created->body : std::string("no answer")));
        // Refusals are answered with status 200 too: make sure the runs measure stored records.
        auto first = c.Post("/app.direct", headers, putBody("BENCH-CHECK"), "application/json; charset=utf-8;");
        const Json answer = first ? Json::parse(first->body, nullptr, false) : Json();
        if (!answer.is_object() || !answer.value("result", Json()).is_object() ||
            answer["result"].value("success", false) != true)
            return fail("putTarefaBem is not accepted: " + (first ? first->body : std::string("no answer")));
        // The read asks for Tarefa_id 1201, a fixed task, not the one just created.
        readBody = jsonToAscii({{"action", "tarefaAPI"},
                                {"method", "getTarefaBens"},
                                {"type", "rpc"},
                                {"tid", 4},
                                {"data", {{{"Tarefa_id", 1201}}}}});
        return true;
    }

    // A record as the synchronisation sends it, under its own id.
    std::string putBody(const std::string &xrecId) const { return zorv::bench::putTarefaBemCall(tarefa, xrecId); }

    // A single /proc snapshot serves every tree. Both proxies and both servers are always summed,
    // even when a run uses only the one-process proxy.
    Cpu cpu() const
    {
        const auto all = processes();
        Cpu out;
        out.clients = selfCpu();
        for (const auto &proxy : proxies)
            out.nginx += treeCpu(all, proxy->pid());
        for (const auto &server : servers)
            out.servers += treeCpu(all, server->pid);
        out.postgres = treeCpu(all, postmaster);
        return out;
    }

    // Returns false so that callers can write return fail(...).
    bool fail(const std::string &why)
    {
        std::fprintf(stderr, "bench_server_processes: %s\n", why.c_str());
        return false;
    }

    // Binding port 0 on loopback makes the kernel pick a port, which is read back and released. If
    // socket, bind or getsockname fails, the result is 0.
    static int freePort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        close(fd);
        return port;
    }

    // The proxies go before the servers, and the temporary folder goes last.
    ~Harness()
    {
        for (auto &proxy : proxies)
            proxy.reset();
        for (auto &server : servers)
            server.reset();
        QDir(folder).removeRecursively();
    }
};

// main sets this after start succeeds, before any benchmark runs.
Harness *g_harness = nullptr;

// range(0): the processes behind nginx (1 or 2).
void run(benchmark::State &state, const std::string &body)
{
    Harness &h = *g_harness;
    // Argument 1 selects ports[0], the one-process proxy, and 2 selects ports[1].
    httplib::Client c("127.0.0.1", h.ports[state.range(0) - 1]);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(60, 0);
    Cpu before;
    // Only thread 0 takes snapshots, which cover whole processes, so the other threads' work is
    // counted too.
    if (state.thread_index() == 0)
        before = h.cpu();
    for (auto _ : state) {
        auto res = c.Post("/app.direct", h.headers, body, "application/json; charset=utf-8;");
        // Refusals come with status 200 too: an answer without a result is a failure.
        if (!res || res->status != 200 || res->body.find("\"result\"") == std::string::npos) {
            state.SkipWithError(
                ("request failed: " + (res ? res->body.substr(0, 200) : std::string("no answer"))).c_str());
            break;
        }
        benchmark::DoNotOptimize(res->body.data());
    }
    // Set per thread; the library sums threads into items_per_second.
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        const Cpu after = h.cpu();
        // 30000 iterations × 8 threads = 240000 calls; 12 CPU seconds over that gives 50 µs a
        // call.
        const double calls = double(state.iterations() * state.threads());
        state.counters["cpu_us_per_call"] = 1e6 * (after.total() - before.total()) / calls;
        state.counters["clients_us"] = 1e6 * (after.clients - before.clients) / calls;
        state.counters["nginx_us"] = 1e6 * (after.nginx - before.nginx) / calls;
        state.counters["servers_us"] = 1e6 * (after.servers - before.servers) / calls;
        state.counters["postgres_us"] = 1e6 * (after.postgres - before.postgres) / calls;
    }
}

// The record id carries the argument and the thread index, so thread 3 of the two-process run
// writes "BENCH-2-3", apart from "BENCH-CHECK".
void BM_PutTarefaBem(benchmark::State &state)
{
    // Each client its own record: the calls contend for the processes, not for one row.
    run(state,
        g_harness->putBody("BENCH-" + std::to_string(state.range(0)) + "-" + std::to_string(state.thread_index())));
}
void BM_GetTarefaBens(benchmark::State &state)
{
    run(state, g_harness->readBody);
}
// The argument becomes part of the run's name, which starts with BM_PutTarefaBem/1/ or /2/; main
// matches on those prefixes.
BENCHMARK(BM_PutTarefaBem)->Arg(1)->Arg(2)->MinTime(3.0)->UseRealTime()->Threads(kClients);
BENCHMARK(BM_GetTarefaBens)->Arg(1)->Arg(2)->MinTime(3.0)->UseRealTime()->Threads(kClients);

// Keeps each benchmark's rate so that the ratios can be printed after the run.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    // Keyed by the run's full name. A run without cpu_us_per_call stores 0 as its CPU.
    std::map<std::string, std::pair<double, double>> rates; // calls/s, CPU µs a call
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            const auto it = r.counters.find("items_per_second");
            const auto cpu = r.counters.find("cpu_us_per_call");
            if (it != r.counters.end())
                rates[r.benchmark_name()] = {it->second.value, cpu == r.counters.end() ? 0 : cpu->second.value};
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

// start runs before any benchmark; if it fails, main returns 1 without measuring anything.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Harness harness;
    if (!harness.start())
        return 1;
    g_harness = &harness;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A method prints only when both of its runs reported a rate: 4000 calls/s with one process
    // and 7000 with two give a ratio of 1.75.
    for (const char *method : {"PutTarefaBem", "GetTarefaBens"}) {
        std::pair<double, double> one, two;
        for (const auto &[name, rate] : reporter.rates) {
            if (name.rfind(std::string("BM_") + method + "/1/", 0) == 0)
                one = rate;
            if (name.rfind(std::string("BM_") + method + "/2/", 0) == 0)
                two = rate;
        }
        if (one.first > 0 && two.first > 0)
            std::printf("%s from %d clients through nginx: %.0f calls/s to one process, %.0f to two, ratio %.2f; "
                        "CPU a call %.0f µs with one, %.0f with two\n",
                        method, kClients, one.first, two.first, two.first / one.first, one.second, two.second);
    }
    return 0;
}
