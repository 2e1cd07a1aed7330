// An organisation's register, its backup and its web view at scale:
// - import-register of a 100,000-row CSV (read twice from the file: checked,
//   then stored in short transactions), against a plain bulk insert of the same
//   rows into the same table (one prepared statement, one transaction, nothing
//   checked); the import's peak memory and the longest wait of a writer that
//   keeps writing meanwhile, for 100,000 and 1,000,000 rows;
// - backup of a database of about 400 MB while a writer commits ten times a
//   second, against the same backup with nobody writing;
// - the web view's page of 50 records of a task of 100,000, first, middle and
//   last page and a search, against the stylesheet from the same server;
// - the audit's report of that task, half of it audited (some assets moved,
//   some relabelled), as a page and as the PDF to sign, against its first page
//   of records.
#include "server/admin/admin_commands.h"
#include "server/admin/demo_seed.h"
#include "server/storage/server_db.h"
#include "server/zorv_server.h"

#include "foundation/json.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
// The size of the register. It is also used for the items-processed counts and in the printed
// summary lines.
constexpr int kRows = 100000;

// The steady-clock count in the name keeps each call's folder separate; remove_all first clears
// anything left under that name.
fs::path tempDir(const char *name)
{
    const fs::path dir =
        fs::temp_directory_path() / (std::string("zorv-bench-") + name + "-" +
                                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// SQLITE_OK, SQLITE_DONE and SQLITE_ROW count as success; anything else prints SQLite's message
// and ends the process, because a benchmark cannot go on with a failed statement.
void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// The register: the demonstration's types and locations, a label on nine rows in ten.
struct Register
{
    std::string csv;
    // Each inner vector holds the nine text values bound at positions 2 to 10 of the plain insert.
    std::vector<std::vector<std::string>> rows; // the bens columns each row becomes, for the baseline
};

const Register &theRegister()
{
    // Built once. The forms come from a seeded demonstration server in a throwaway folder,
    // exported for entity 7 through the admin command, and only their "Dics" part is kept.
    static const Register reg = [] {
        const fs::path dir = tempDir("forms");
        zorv::Json dics;
        {
            zorv::ServerDb db((dir / "zorv-server.db").string());
            zorv::seedDemo(db, dir, "demo");
            std::istringstream in;
            std::ostringstream out, err;
            // runAdmin takes string streams in place of standard input, output and error, so the
            // command's output can be parsed as JSON.
            zorv::runAdmin({"--data", dir.string(), "export-forms", "--entity", "7"}, in, out, err);
            dics = zorv::parseJson(out.str())["Dics"];
        }
        // The folder is removed only after the inner scope has closed the ServerDb.
        fs::remove_all(dir);
        std::vector<std::string> tipos, locs;
        for (const auto &e : dics["tipo"]["data"])
            tipos.push_back(e["name"].get<std::string>());
        for (const auto &e : dics["localizacao"]["data"])
            locs.push_back(e["name"].get<std::string>());
        const std::vector<std::string> estados = {"Bom", "Razoável", "Mau"};
        Register r;
        r.csv = "numeroInventario,tipo,localizacao,etiqueta,marca,modelo,numSerie,estado,valorAquisicao\r\n";
        for (int n = 1; n <= kRows; ++n) {
            // Types and locations are chosen by n × 7 and n × 13 modulo their counts. With five
            // types, for example, row 1 takes type index 2.
            const std::string tipo = tipos[size_t(n * 7) % tipos.size()];
            const std::string loc = locs[size_t(n * 13) % locs.size()];
            // Row 10 gets no label; row 11 gets 500011.
            const std::string label = n % 10 ? std::to_string(500000 + n) : "";
            const std::string marca = "Marca " + std::to_string(n % 40);
            const std::string modelo = "Modelo " + std::to_string(n % 300);
            const std::string serie = "SN" + std::to_string(1000000 + n);
            const std::string estado = estados[size_t(n) % 3];
            // The value uses a decimal comma and is quoted in the CSV, since commas separate the
            // fields: row 1 writes "51,50", and its JSON holds 51.5.
            const std::string valor = std::to_string(50 + n % 5000) + ",50";
            r.csv += std::to_string(n) + "," + tipo + "," + loc + "," + label + "," + marca + "," + modelo + "," +
                     serie + "," + estado + ",\"" + valor + "\"\r\n";
            const zorv::Json json = {{"marca", marca},
                                     {"modelo", modelo},
                                     {"numSerie", serie},
                                     {"estado", estado},
                                     {"valorAquisicao", 50 + n % 5000 + 0.5},
                                     {"Tipo_id", tipo},
                                     {"localizacao", loc}};
            // The order matches the baseline's columns numero_inventario, xrec_id, name,
            // tipo_etiq, etiq, name_tipo, name_localiz, audit_bem_id and json. The record id is
            // built from n, and tipo_etiq follows whether the row has a label.
            r.rows.push_back({std::to_string(n), "6F9619FF-8B86-D011-B42D-" + std::to_string(100000000000LL + n),
                              tipo + " " + marca + " " + modelo, label.empty() ? "single_sem" : "single_com", label,
                              tipo, loc, std::to_string(n), json.dump()});
        }
        return r;
    }();
    return reg;
}

// The admin command as an operator runs it, on a server folder with the demonstration's forms.
void BM_ImportRegister(benchmark::State &state)
{
    const Register &reg = theRegister();
    const fs::path dir = tempDir("import");
    fs::create_directories(dir / "data");
    {
        // The seeding happens in its own scope, so this connection is closed before the command
        // opens the file.
        zorv::ServerDb db((dir / "data" / "zorv-server.db").string());
        zorv::seedDemo(db, dir / "data", "demo");
    }
    const fs::path csv = dir / "register.csv";
    // The file is written in binary mode, so the \r\n line ends are kept exactly as built.
    std::ofstream(csv, std::ios::binary) << reg.csv;
    for (auto _ : state) {
        std::istringstream in;
        std::ostringstream out, err;
        // Each iteration runs the full command on the same file, reading and storing all 100,000
        // rows again.
        const int rc = zorv::runAdmin({"--data", (dir / "data").string(), "import-register", "--entity", "7", "--file",
                                       csv.string(), "--name", "Bench"},
                                      in, out, err);
        // The command's error text becomes the skip reason, and the loop stops.
        if (rc != 0) {
            state.SkipWithError(err.str().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    fs::remove_all(dir);
}

// The same rows, already made, into the same table of a fresh server file.
void BM_PlainBulkInsert(benchmark::State &state)
{
    const Register &reg = theRegister();
    const fs::path dir = tempDir("plain");
    {
        // The ServerDb is opened only so that it creates the file; it closes before the raw
        // connection opens.
        zorv::ServerDb db((dir / "zorv-server.db").string()); // the same schema and indexes
    }
    sqlite3 *db = nullptr;
    check(sqlite3_open((dir / "zorv-server.db").string().c_str(), &db), db);
    // The baseline's own connection settings.
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr), db);
    qint64 task = 0;
    for (auto _ : state) {
        // The task number goes up on each iteration (1, 2, 3), so each iteration's rows sit under
        // their own tarefa_id.
        ++task;
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt *stmt = nullptr;
        // One statement per iteration, reused for every row; the sent and updated columns are
        // fixed literals.
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO bens(tarefa_id, numero_inventario, xrec_id, name, tipo_etiq, etiq, "
                                 "name_tipo, name_localiz, audit_bem_id, json, sent, updated) "
                                 "VALUES(?,?,?,?,?,?,?,?,?,?,0,'2026-12-13T12:00:00Z')",
                                 -1, &stmt, nullptr),
              db);
        for (const auto &row : reg.rows) {
            sqlite3_bind_int64(stmt, 1, task);
            // The row's values start at position 2, because position 1 holds the task.
            for (size_t i = 0; i < row.size(); ++i)
                sqlite3_bind_text(stmt, static_cast<int>(i) + 2, row[i].data(), static_cast<int>(row[i].size()),
                                  SQLITE_STATIC);
            check(sqlite3_step(stmt), db);
            // The reset lets the same statement take the next row's values.
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
    fs::remove_all(dir);
}
// Real time is reported, since most of this work is file writing rather than CPU.
BENCHMARK(BM_PlainBulkInsert)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportRegister)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// This process's resident memory now and at its peak since the last reset, in MB.
long long memoryMb(const char *field)
{
    // Reads a line such as "VmRSS:  204800 kB"; atoll skips the spaces after the field name and
    // stops at " kB", and 204800 / 1024 gives 200. Returns -1 when the field is not found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(field)) / 1024;
    return -1;
}
// Starts the peak figure over, so VmHWM read later covers only what happens after this call.
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Commits one small write every `everyMs` on a connection of its own, as the
// server's field calls do, until stopped; keeps the longest wait and the failures.
class Writer
{
public:
    // The writer holds its own ServerDb connection, and its thread starts in the constructor.
    Writer(const fs::path &dbFile, int everyMs) : m_db(dbFile.string())
    {
        m_thread = std::thread([this, everyMs] {
            while (!m_stop) {
                const auto start = std::chrono::steady_clock::now();
                try {
                    // The time covers the whole transaction, including one that throws, so a
                    // refused write still counts toward the longest wait.
                    zorv::DbTransaction tr(m_db);
                    m_db.exec("INSERT INTO checkins(tarefa_id, user_id, app, ts) VALUES(1, 1, 'bench', ?)",
                              {zorv::sqlText(zorv::storedNow())});
                    tr.commit();
                    ++m_writes;
                } catch (const std::exception &) {
                    ++m_failures;
                }
                m_longest = std::max(
                    m_longest.load(),
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                // The sleep comes after each write, so the interval is everyMs plus the time the
                // write took.
                std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            }
        });
    }
    // The destructor joins the thread before the members, and with them the connection it uses,
    // are destroyed.
    ~Writer() { stop(); }
    void stop()
    {
        m_stop = true;
        // The joinable check lets stop() run twice: once explicitly and again from the destructor.
        if (m_thread.joinable())
            m_thread.join();
    }
    double longestMs() const { return m_longest; }
    int writes() const { return m_writes; }
    int failures() const { return m_failures; }

private:
    zorv::ServerDb m_db;
    std::thread m_thread;
    // These are atomics because the benchmark's thread reads them while the writer's thread
    // updates them.
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_longest{0};
    std::atomic<int> m_writes{0}, m_failures{0};
};

// import-register of `rows` rows written straight to a file, while a writer commits every 20 ms:
// its time, its peak memory above what the process held before, and the writer's longest wait.
void importAtScale(int rows)
{
    const fs::path dir = tempDir("import-scale");
    fs::create_directories(dir / "data");
    {
        zorv::ServerDb db((dir / "data" / "zorv-server.db").string());
        zorv::seedDemo(db, dir / "data", "demo");
    }
    const fs::path csv = dir / "register.csv";
    {
        std::ofstream out(csv, std::ios::binary);
        out << "numeroInventario,tipo,localizacao,etiqueta,marca,modelo,numSerie,estado,valorAquisicao\r\n";
        // Rows are streamed straight into the file, so the process never holds the CSV in memory.
        // All rows share one type and location, and every tenth row has no label.
        for (int n = 1; n <= rows; ++n)
            out << n << ",Cadeira,Edifício Sede / Piso 0 / Sala 0.01," << (n % 10 ? std::to_string(5000000 + n) : "")
                << ",Marca " << n % 40 << ",Modelo " << n % 300 << ",SN" << 10000000 + n << ",Bom,\"" << 50 + n % 5000
                << ",50\"\r\n";
    }
    // Resident memory is read before the peak is reset, so peak minus before gives what the import
    // added.
    const long long before = memoryMb("VmRSS:");
    resetPeakMemory();
    // The writer starts before the command, so its writes overlap the whole import.
    Writer writer(dir / "data" / "zorv-server.db", 20);
    const auto start = std::chrono::steady_clock::now();
    std::istringstream in;
    std::ostringstream out, err;
    const int rc = zorv::runAdmin({"--data", (dir / "data").string(), "import-register", "--entity", "7", "--file",
                                   csv.string(), "--name", "Bench"},
                                  in, out, err);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.stop();
    const long long peak = memoryMb("VmHWM:");
    // Keeps the output from its last "task " onwards; only the first line of that is printed.
    const std::string summary = out.str().substr(out.str().rfind("task "));
    // The file size is shown in decimal megabytes (1e6 bytes).
    std::printf("import-register of %d rows (%.0f MB file): %.1f s, peak memory %lld MB above the %lld MB held "
                "before (rc %d: %s); a writer every 20 ms meanwhile: %d writes, longest %.0f ms, %d refused\n",
                rows, static_cast<double>(fs::file_size(csv)) / 1e6, seconds, peak - before, before, rc,
                summary.substr(0, summary.find('\n')).c_str(), writer.writes(), writer.longestMs(), writer.failures());
    if (rc != 0)
        std::fprintf(stderr, "%s\n", err.str().c_str());
    fs::remove_all(dir);
}

// A data folder whose database holds about 400 MB of records.
struct BigFolder
{
    // The members are initialised in order, so data is built from an existing dir.
    fs::path dir = tempDir("backup");
    fs::path data = dir / "data";
    BigFolder()
    {
        fs::create_directories(data);
        zorv::ServerDb db((data / "zorv-server.db").string());
        zorv::seedDemo(db, data, "demo");
        // All 100,000 inserts go in one transaction under task 1201, with 4000 characters of JSON
        // each: about 400 MB.
        zorv::DbTransaction tr(db);
        auto insert = db.query("INSERT INTO bens(tarefa_id, xrec_id, numero_inventario, json) VALUES(1201, ?, ?, ?)");
        std::string json(4000, 'x');
        for (int n = 1; n <= 100000; ++n) {
            // Every seventh character changes with the row, so rows differ: for row 1, position 0
            // becomes 'b' and position 7 becomes 'i'.
            for (size_t k = 0; k < json.size(); k += 7)
                json[k] = static_cast<char>('a' + (n + k) % 26);
            insert->bindAll({zorv::sqlText("B" + std::to_string(n)), zorv::sqlInt(n), zorv::sqlText(json)});
            insert->step();
            insert->reset();
        }
        // The prepared statement is released before the commit.
        insert.reset();
        tr.commit();
    }
    ~BigFolder() { fs::remove_all(dir); }
};

BigFolder &bigFolder()
{
    static BigFolder f;
    return f;
}

// At 100 ms the writer commits ten times a second. Each backup goes to its own numbered folder,
// and deleting it is kept out of the timing.
void backup(benchmark::State &state, bool writes)
{
    BigFolder &f = bigFolder();
    std::unique_ptr<Writer> writer;
    if (writes)
        writer = std::make_unique<Writer>(f.data / "zorv-server.db", 100);
    int n = 0;
    for (auto _ : state) {
        const fs::path out = f.dir / ("copy" + std::to_string(++n));
        std::istringstream in;
        std::ostringstream o, err;
        if (zorv::runAdmin({"--data", f.data.string(), "backup", "--out", out.string()}, in, o, err) != 0) {
            state.SkipWithError(err.str().c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    if (writer) {
        writer->stop();
        state.counters["writes"] = writer->writes();
        state.counters["refused"] = writer->failures();
    }
    // The database's size in decimal MB is reported alongside the times.
    state.counters["MB"] = static_cast<double>(fs::file_size(f.data / "zorv-server.db")) / 1e6;
}
void BM_BackupQuiet(benchmark::State &state)
{
    backup(state, false);
}
void BM_BackupUnderWrites(benchmark::State &state)
{
    backup(state, true);
}
BENCHMARK(BM_BackupQuiet)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackupUnderWrites)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A running server whose task holds the 100,000 imported assets, half of them audited and sent over
// twenty days: one in ten of those found elsewhere, one in fifty relabelled.
struct WebHarness
{
    fs::path dir = tempDir("web");
    std::unique_ptr<zorv::ZorvServer> server;
    std::thread thread;
    int port = 0;
    qint64 task = 0;
    httplib::Headers headers;

    WebHarness()
    {
        zorv::ServerSettings s;
        s.dataDir = dir / "data";
        // Port 0 asks for any free port; bind() below returns the one actually used.
        s.port = 0;
        s.requestLog = false;
        server = std::make_unique<zorv::ZorvServer>(s);
        // The demonstration data is seeded through the running server's own connection.
        zorv::seedDemo(server->db(), s.dataDir, "demo");
        std::ofstream(dir / "register.csv", std::ios::binary) << theRegister().csv;
        std::istringstream in;
        std::ostringstream out, err;
        // Every web benchmark depends on this import, so a failure ends the process.
        if (zorv::runAdmin({"--data", s.dataDir.string(), "import-register", "--entity", "7", "--file",
                            (dir / "register.csv").string(), "--name", "Bench"},
                           in, out, err) != 0) {
            std::fprintf(stderr, "import failed: %s\n", err.str().c_str());
            std::exit(1);
        }
        {
            zorv::ServerDb &db = server->db();
            // The newest task is the one the import just made.
            task = db.value("SELECT max(id) FROM tarefas");
            // Even-numbered assets count as audited and sent. Of those, numbers divisible by 10
            // are moved and numbers divisible by 50 are relabelled. Asset 50 is both moved and
            // given label 900050; asset 4 is audited by user 2 on day 5 of the month.
            db.exec(
                "UPDATE bens SET sent=1, xrec_data=json_object('auditStatus', 1, 'etiquetas', etiq, 'TipoFicha_id', 2, "
                "'auditUser', 1 + numero_inventario % 3, 'auditDate', "
                "printf('2026/03/%02d 10:00:00', 1 + numero_inventario % 20), 'auditTipoEtiq', "
                "CASE WHEN numero_inventario % 50 = 0 THEN 'com' ELSE '' END, 'newEtiq', "
                "CASE WHEN numero_inventario % 50 = 0 THEN 900000 + numero_inventario ELSE 0 END), "
                "name_localiz=CASE WHEN numero_inventario % 10 = 0 THEN 'Armazém Municipal / Piso 0 / Cais' "
                "ELSE name_localiz END WHERE tarefa_id=? AND numero_inventario % 2 = 0",
                {zorv::sqlInt(task)});
        }
        port = server->bind();
        // The server runs on its own thread, so the benchmark's client calls can reach it.
        thread = std::thread([this] { server->run(); });
        httplib::Client c("127.0.0.1", port);
        // Logs in as the demonstration user; every later request carries the session cookie.
        auto login = c.Post("/login", httplib::Params{{"login", "demo"}, {"password", "demo"}});
        const std::string cookie = login ? login->get_header_value("Set-Cookie") : "";
        if (cookie.empty()) {
            std::fprintf(stderr, "no web session\n");
            std::exit(1);
        }
        // Only the cookie's name=value part is kept; its attributes after the first ';' are
        // dropped.
        headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    }
    ~WebHarness()
    {
        // Stop comes before join, or the server thread would never return; the server object is
        // reset only after the join.
        server->stop();
        thread.join();
        server.reset();
        fs::remove_all(dir);
    }
};

WebHarness &web()
{
    static WebHarness h;
    return h;
}

void get(benchmark::State &state, const std::string &path)
{
    WebHarness &h = web();
    // One keep-alive client serves all iterations, so each request is measured without setting up
    // a new connection.
    httplib::Client c("127.0.0.1", h.port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(120, 0); // the report's PDF of a task this size takes seconds
    // With task 12, "?page=1000" becomes "/tasks/12?page=1000"; only the stylesheet is requested
    // without the task path.
    const std::string target = path == "/web.css" ? path : "/tasks/" + std::to_string(h.task) + path;
    size_t bytes = 0;
    for (auto _ : state) {
        auto res = c.Get(target, h.headers);
        if (!res || res->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        // Only the last answer's size is kept and reported as answer_MB.
        bytes = res->body.size();
        benchmark::DoNotOptimize(res->body.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["answer_MB"] = double(bytes) / (1024 * 1024);
}

void BM_Stylesheet(benchmark::State &state)
{
    get(state, "/web.css");
}
void BM_TaskPageFirst(benchmark::State &state)
{
    get(state, "");
}
void BM_TaskPageMiddle(benchmark::State &state)
{
    get(state, "?page=1000");
}
// At 50 records a page, 100,000 records make 2000 pages.
void BM_TaskPageLast(benchmark::State &state)
{
    get(state, "?page=2000");
}
void BM_TaskPageSearch(benchmark::State &state)
{
    get(state, "?q=Modelo%2017&page=3");
}
// Each page benchmark runs for at least one second instead of a fixed number of iterations.
BENCHMARK(BM_Stylesheet)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskPageFirst)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskPageMiddle)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskPageLast)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskPageSearch)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportPage(benchmark::State &state)
{
    get(state, "/report");
}
void BM_ReportPdf(benchmark::State &state)
{
    get(state, "/report.pdf");
}
void BM_ReportListCsv(benchmark::State &state)
{
    get(state, "/report/nao-encontrados.csv");
}
// The reports take fixed, small iteration counts, because each can take seconds; the PDF takes
// only two.
BENCHMARK(BM_ReportPage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportListCsv)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportPdf)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's seconds per item so that the ratios can be printed after the run.
class TimeReporter : public benchmark::ConsoleReporter
{
public:
    // Keyed by the name up to its first '/', so "BM_ImportRegister/iterations:3/real_time" is
    // stored as "BM_ImportRegister".
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.iterations > 0)
                seconds[r.benchmark_name().substr(0, r.benchmark_name().find('/'))] =
                    r.real_accumulated_time / static_cast<double>(r.iterations);
        // After the times are stored, the usual console output follows.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The report's PDF sets text in the system's fonts, as zorv-server does: through a QGuiApplication.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so benchmark flags never reach it.
    int qtArgc = 1;
    QGuiApplication qt(qtArgc, argv);
    // The C locale is set after the Qt application object exists, so printf writes decimal points.
    std::setlocale(LC_ALL, "C");
    benchmark::Initialize(&argc, argv);
    // The import at scale first, while this process holds little else ("--scale=0" leaves it out).
    bool scale = true;
    // The arguments are scanned after Initialize; "--scale=0" is not a benchmark flag, so it is
    // still there.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--scale=0")
            scale = false;
    if (scale)
        for (int rows : {100000, 1000000})
            importAtScale(rows);
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto &t = reporter.seconds;
    // operator[] yields 0 for a benchmark that did not run, so its line is skipped.
    if (t["BM_PlainBulkInsert"] > 0 && t["BM_ImportRegister"] > 0)
        std::printf("import-register of %d rows: %.0f ms; plain bulk insert of the same rows: %.0f ms; ratio %.2f\n",
                    kRows, t["BM_ImportRegister"] * 1000, t["BM_PlainBulkInsert"] * 1000,
                    t["BM_ImportRegister"] / t["BM_PlainBulkInsert"]);
    if (t["BM_BackupQuiet"] > 0 && t["BM_BackupUnderWrites"] > 0)
        std::printf("backup of a database of about 400 MB: %.0f ms while a writer commits ten times a second, "
                    "%.0f ms with nobody writing; ratio %.2f\n",
                    t["BM_BackupUnderWrites"] * 1000, t["BM_BackupQuiet"] * 1000,
                    t["BM_BackupUnderWrites"] / t["BM_BackupQuiet"]);
    // page + 3 drops the "BM_" prefix from the printed name.
    for (const char *page : {"BM_TaskPageFirst", "BM_TaskPageMiddle", "BM_TaskPageLast", "BM_TaskPageSearch"})
        if (t[page] > 0 && t["BM_Stylesheet"] > 0)
            std::printf("%s (task of %d records, 50 a page): %.2f ms a page over loopback (stylesheet %.2f ms), "
                        "ratio %.1f\n",
                        page + 3, kRows, t[page] * 1000, t["BM_Stylesheet"] * 1000, t[page] / t["BM_Stylesheet"]);
    // Each report is set against the first page of records, not against the stylesheet.
    for (const char *report : {"BM_ReportPage", "BM_ReportListCsv", "BM_ReportPdf"})
        if (t[report] > 0 && t["BM_TaskPageFirst"] > 0)
            std::printf("%s (audit of %d assets, half audited): %.0f ms (first page of records %.2f ms), ratio %.0f\n",
                        report + 3, kRows, t[report] * 1000, t["BM_TaskPageFirst"] * 1000,
                        t[report] / t["BM_TaskPageFirst"]);
    return 0;
}
