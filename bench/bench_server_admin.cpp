// An organisation's register and its web view at scale:
// - import-register of a 100,000-row CSV (parse, check every row, store it in
//   one transaction), against a plain bulk insert of the same rows into the
//   same table (one prepared statement, one transaction, nothing checked);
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

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
constexpr int kRows = 100000;

fs::path tempDir(const char *name)
{
    const fs::path dir =
        fs::temp_directory_path() / (std::string("zorv-bench-") + name + "-" +
                                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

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
    std::vector<std::vector<std::string>> rows; // the bens columns each row becomes, for the baseline
};

const Register &theRegister()
{
    static const Register reg = [] {
        const fs::path dir = tempDir("forms");
        zorv::Json dics;
        {
            zorv::ServerDb db((dir / "zorv-server.db").string());
            zorv::seedDemo(db, dir, "demo");
            std::istringstream in;
            std::ostringstream out, err;
            zorv::runAdmin({"--data", dir.string(), "export-forms", "--entity", "7"}, in, out, err);
            dics = zorv::parseJson(out.str())["Dics"];
        }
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
            const std::string tipo = tipos[size_t(n * 7) % tipos.size()];
            const std::string loc = locs[size_t(n * 13) % locs.size()];
            const std::string label = n % 10 ? std::to_string(500000 + n) : "";
            const std::string marca = "Marca " + std::to_string(n % 40);
            const std::string modelo = "Modelo " + std::to_string(n % 300);
            const std::string serie = "SN" + std::to_string(1000000 + n);
            const std::string estado = estados[size_t(n) % 3];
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
        zorv::ServerDb db((dir / "data" / "zorv-server.db").string());
        zorv::seedDemo(db, dir / "data", "demo");
    }
    const fs::path csv = dir / "register.csv";
    std::ofstream(csv, std::ios::binary) << reg.csv;
    for (auto _ : state) {
        std::istringstream in;
        std::ostringstream out, err;
        const int rc = zorv::runAdmin({"--data", (dir / "data").string(), "import-register", "--entity", "7", "--file",
                                       csv.string(), "--name", "Bench"},
                                      in, out, err);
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
        zorv::ServerDb db((dir / "zorv-server.db").string()); // the same schema and indexes
    }
    sqlite3 *db = nullptr;
    check(sqlite3_open((dir / "zorv-server.db").string().c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr), db);
    qint64 task = 0;
    for (auto _ : state) {
        ++task;
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt *stmt = nullptr;
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO bens(tarefa_id, numero_inventario, xrec_id, name, tipo_etiq, etiq, "
                                 "name_tipo, name_localiz, audit_bem_id, json, sent, updated) "
                                 "VALUES(?,?,?,?,?,?,?,?,?,?,0,'2026/12/13 12:00:00')",
                                 -1, &stmt, nullptr),
              db);
        for (const auto &row : reg.rows) {
            sqlite3_bind_int64(stmt, 1, task);
            for (size_t i = 0; i < row.size(); ++i)
                sqlite3_bind_text(stmt, static_cast<int>(i) + 2, row[i].data(), static_cast<int>(row[i].size()),
                                  SQLITE_STATIC);
            check(sqlite3_step(stmt), db);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
    fs::remove_all(dir);
}
BENCHMARK(BM_PlainBulkInsert)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportRegister)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        s.port = 0;
        s.requestLog = false;
        server = std::make_unique<zorv::ZorvServer>(s);
        zorv::seedDemo(server->db(), s.dataDir, "demo");
        std::ofstream(dir / "register.csv", std::ios::binary) << theRegister().csv;
        std::istringstream in;
        std::ostringstream out, err;
        if (zorv::runAdmin({"--data", s.dataDir.string(), "import-register", "--entity", "7", "--file",
                            (dir / "register.csv").string(), "--name", "Bench"},
                           in, out, err) != 0) {
            std::fprintf(stderr, "import failed: %s\n", err.str().c_str());
            std::exit(1);
        }
        {
            zorv::ServerDb &db = server->db();
            auto lock = db.lock();
            task = db.value("SELECT max(id) FROM tarefas");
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
        thread = std::thread([this] { server->run(); });
        httplib::Client c("127.0.0.1", port);
        auto login = c.Post("/login", httplib::Params{{"login", "demo"}, {"password", "demo"}});
        const std::string cookie = login ? login->get_header_value("Set-Cookie") : "";
        if (cookie.empty()) {
            std::fprintf(stderr, "no web session\n");
            std::exit(1);
        }
        headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    }
    ~WebHarness()
    {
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
    httplib::Client c("127.0.0.1", h.port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(120, 0); // the report's PDF of a task this size takes seconds
    const std::string target = path == "/web.css" ? path : "/tasks/" + std::to_string(h.task) + path;
    for (auto _ : state) {
        auto res = c.Get(target, h.headers);
        if (!res || res->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(res->body.data());
    }
    state.SetItemsProcessed(state.iterations());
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
void BM_TaskPageLast(benchmark::State &state)
{
    get(state, "?page=2000");
}
void BM_TaskPageSearch(benchmark::State &state)
{
    get(state, "?q=Modelo%2017&page=3");
}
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
BENCHMARK(BM_ReportPage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportListCsv)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportPdf)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's seconds per item so that the ratios can be printed after the run.
class TimeReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.iterations > 0)
                seconds[r.benchmark_name().substr(0, r.benchmark_name().find('/'))] =
                    r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The report's PDF sets text in the system's fonts, as zorv-server does: through a QGuiApplication.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication qt(qtArgc, argv);
    std::setlocale(LC_ALL, "C");
    benchmark::Initialize(&argc, argv);
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto &t = reporter.seconds;
    if (t["BM_PlainBulkInsert"] > 0 && t["BM_ImportRegister"] > 0)
        std::printf("import-register of %d rows: %.0f ms; plain bulk insert of the same rows: %.0f ms; ratio %.2f\n",
                    kRows, t["BM_ImportRegister"] * 1000, t["BM_PlainBulkInsert"] * 1000,
                    t["BM_ImportRegister"] / t["BM_PlainBulkInsert"]);
    for (const char *page : {"BM_TaskPageFirst", "BM_TaskPageMiddle", "BM_TaskPageLast", "BM_TaskPageSearch"})
        if (t[page] > 0 && t["BM_Stylesheet"] > 0)
            std::printf("%s (task of %d records, 50 a page): %.2f ms a page over loopback (stylesheet %.2f ms), "
                        "ratio %.1f\n",
                        page + 3, kRows, t[page] * 1000, t["BM_Stylesheet"] * 1000, t[page] / t["BM_Stylesheet"]);
    for (const char *report : {"BM_ReportPage", "BM_ReportListCsv", "BM_ReportPdf"})
        if (t[report] > 0 && t["BM_TaskPageFirst"] > 0)
            std::printf("%s (audit of %d assets, half audited): %.0f ms (first page of records %.2f ms), ratio %.0f\n",
                        report + 3, kRows, t[report] * 1000, t["BM_TaskPageFirst"] * 1000,
                        t[report] / t["BM_TaskPageFirst"]);
    return 0;
}
