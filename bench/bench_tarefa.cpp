// The task workspace's two heavy steps against the plain SQLite work they
// stand on, in the same run: opening an audit task of 20,000 and of 200,000
// assets (the import included) against a bulk insert of the same rows into a
// file kept as the task database is (write-ahead log, synchronous=FULL), and a
// search over 50,000 records against the same LIKE query stepped directly.
// Prints ratios, and the memory the largest opening took at its peak against
// the size of the downloaded answer.
#include "bench/plain_sqlite.h"
#include "core/app_common.h"
#include "foundation/app_data.h"
#include "foundation/date_time.h"
#include "foundation/guid.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/mem_table.h"
#include "store/data_store.h"
#include "store/database_files.h"
#include "store/x_rec.h"
#include "store/x_session_info.h"
#include "store/x_tarefa.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace zorv;

namespace {

// Times the task workspace's two heavy steps against the plain SQLite work beneath them. Opening
// an audit task of 20,000 and of 200,000 assets starts from a freshly written download file and a
// removed task folder. It is set against bulk-inserting the column texts that the same import
// produces, under the task database's durability, and it also records how far memory peaked above
// the level before the opening. Searching a survey task of 50,000 records is set against preparing
// and stepping the equivalent LIKE query on the same connection. A shared context stands in for a
// logged-in entity, and every best time lands in globals that main prints as ratios.
constexpr int kAssetCounts[] = {20000, 200000};
constexpr int kRecords = 50000;
// The ids of the two tasks that Context stores in the entity database, one of type audit and one
// of type lev.
constexpr qint64 kAuditTask = 9001;
constexpr qint64 kLevTask = 9002;

// Best runs by number of assets: wall-clock seconds, and the CPU seconds of
// all the program's threads (steadier on a shared machine; the import works
// on two threads besides the window's).
std::map<int, double> g_open, g_insert, g_openCpu, g_insertCpu;
double g_search = 0, g_query = 0;
// The largest opening: the memory its peak took above what the program held
// before, and the size of the downloaded answer, in bytes.
qint64 g_peakGrowth = 0, g_answerSize = 0;
int g_peakAssets = 0;

void keepMin(double &best, double value)
{
    best = best == 0 ? value : std::min(best, value);
}

// Process-wide CPU time, so the import's extra threads are counted too.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <class F> double timed(double &best, double &bestCpu, F &&run)
{
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    keepMin(best, wall.count());
    keepMin(bestCpu, processCpuSeconds() - cpuStart);
    return wall.count();
}

// For benchmarks without a CPU figure; the CPU best goes to a local and is discarded.
template <class F> double timed(double &best, F &&run)
{
    double unused = 0;
    return timed(best, unused, run);
}

using bench::check;

// A logged-in entity without a server: folders, entity database and an empty session.
struct Context
{
    QTemporaryDir dir;
    std::unique_ptr<TAppCommon> app;

    Context()
    {
        // Set before the application object is made, so locations taken from XDG_DATA_HOME, as
        // Qt's standard paths are on Linux, fall inside the temporary folder.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
        app->entfolder = entityFolder(app->appdata->appFolder, 7);
        app->EntDB = openEntityDatabase(app->appdata->appFolder, 7);
        app->sInfo = std::make_unique<TXSessionInfo>();
        app->sInfo->si = Json{{"CurrEntidade", 7}, {"Dics", Json::object()}};
        for (const auto &[id, kind] : {std::pair{kAuditTask, "audit"}, std::pair{kLevTask, "lev"}}) {
            TXTarefa t;
            t.setId(id);
            t.setName(QStringLiteral("Bench"));
            t.setTipoTarefa(QString::fromLatin1(kind));
            app->EntDB->putObject(t);
        }
    }
};

Context &context()
{
    // Made on first use, which is inside a benchmark and so after main has built the QApplication;
    // it lives until the process ends.
    static Context c;
    return c;
}

Json assetData(int i)
{
    return {{"descricao", "Cadeira giratória, azul"},
            {"marca", "Acme"},
            {"modelo", "Ergo " + std::to_string(100 + i % 50)},
            {"serie", "SN" + std::to_string(700000 + i)},
            {"estado", i % 3}};
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 where there is none.
qint64 memoryBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    QTextStream in(&status);
    const QString prefix = QString::fromLatin1(field) + QLatin1Char(':');
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine())
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().section(QLatin1Char(' '), 0, 0).toLongLong() * 1024;
    return 0;
}

// Starts the peak (VmHWM) afresh at the present size, where the system allows.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The download as the server sends it, written the way the download writes it.
const std::string &auditFileText(int assets)
{
    static std::map<int, std::string> texts;
    std::string &text = texts[assets];
    // An empty entry means not yet built, so each size is generated once and every iteration
    // writes identical text, ids included, even though genUniqueID gives new ids at each build.
    if (text.empty()) {
        Json items = Json::array();
        for (int i = 0; i < assets; ++i)
            items.push_back(
                {{"XRec_id", ss(genUniqueID())},
                 {"json", assetData(i)},
                 {"numeroInventario", i + 1},
                 {"tipoEtiq", "single_com"},
                 {"id", 50000 + i},
                 {"nameLocaliz", "Edifício Sede / Piso " + std::to_string(i % 4) + " / Sala " + std::to_string(i % 40)},
                 {"etiq", std::to_string(100000 + i)},
                 {"name", "Cadeira de escritório " + std::to_string(i)},
                 {"nameTipo", "Cadeira"},
                 {"auditBem_id", 900000 + i}});
        // Two-space indentation and CRLF line ends.
        text = jsonToAsciiIndented(items, 2, "\r\n");
    }
    return text;
}

// The column texts the import stores for those assets.
std::vector<std::vector<std::string>> importedTexts(int assets)
{
    // Reuses one scratch store file in the context folder only to turn each record into its column
    // texts; it runs before the benchmark loop, so none of this is timed.
    TDataStore ds(context().dir.filePath(QStringLiteral("texts.zorvdb")));
    const QStringList names = TXRec::staticClass().names();
    std::vector<std::vector<std::string>> rows;
    for (const Json &item : parseJson(auditFileText(assets))) {
        TXRec rec;
        rec.setId(jsonMemberText(item, "XRec_id"));
        fillAuditRecord(rec, item);
        std::vector<std::string> row;
        for (const QString &name : names)
            row.push_back(ds.getObjValue(rec, name).toStdString());
        rows.push_back(std::move(row));
    }
    return rows;
}

void BM_OpenAuditTask(benchmark::State &state)
{
    const int assets = static_cast<int>(state.range(0));
    Context &c = context();
    const QString fn = TTaskDownload::auditFileName(c.app->entfolder, kAuditTask);
    const std::string &text = auditFileText(assets);
    for (auto _ : state) {
        // A task downloaded afresh: its earlier database is gone and not missed.
        QDir(taskFolder(c.app->entfolder, kAuditTask)).removeRecursively();
        forgetTaskDatabaseWork(c.app->entfolder, kAuditTask, *c.app->EntDB);
        // The answer is written anew on each iteration, since the timed opening imports from this
        // file.
        QFile file(fn);
        file.open(QIODevice::WriteOnly);
        file.write(text.data(), qint64(text.size()));
        file.close();
        TTarefaWorkspace ws(*c.app);
        // RSS is read before the peak is reset, so the growth is the peak minus this level: for
        // example 200 MB before and a 650 MB peak give 450 MB.
        const qint64 before = memoryBytes("VmRSS");
        resetPeakMemory();
        // Only setTarefa_id, the opening with its import, is timed; writing the file and building
        // the workspace are not.
        state.SetIterationTime(timed(g_open[assets], g_openCpu[assets], [&] { ws.setTarefa_id(kAuditTask); }));
        // Peak figures follow only the largest asset count seen so far; a larger count starts them
        // afresh, and repeated iterations keep the highest growth.
        if (assets > g_peakAssets) {
            g_peakAssets = assets;
            g_peakGrowth = 0;
        }
        if (assets == g_peakAssets) {
            g_peakGrowth = std::max(g_peakGrowth, memoryBytes("VmHWM") - before);
            g_answerSize = qint64(text.size());
        }
        // An opening that does not show exactly one record per asset aborts the whole run.
        if (ws.mt->recordCount() != assets) {
            std::fprintf(stderr, "opened %d records, expected %d\n", ws.mt->recordCount(), assets);
            std::abort();
        }
    }
}

void BM_PlainBulkInsert(benchmark::State &state)
{
    const int assets = static_cast<int>(state.range(0));
    // Computed before the loop, so parsing and conversion stay out of the timing.
    const auto texts = importedTexts(assets);
    for (auto _ : state)
        state.SetIterationTime(bench::plainTXRecInsert(
            texts, [&](auto &&work) { return timed(g_insert[assets], g_insertCpu[assets], work); },
            bench::Durability::TaskDatabase));
}

// A survey task of 50,000 records, opened once.
TTarefaWorkspace &levTask()
{
    static std::unique_ptr<TTarefaWorkspace> ws = [] {
        auto w = std::make_unique<TTarefaWorkspace>(*context().app);
        w->setTarefa_id(kLevTask);
        // All 50,000 puts go through one transaction that is committed once at the end.
        TransactionGuard batch(*w->tdb, QStringLiteral("bench"));
        for (int i = 0; i < kRecords; ++i) {
            TXRec rec;
            rec.json = assetData(i);
            rec.setTipoEtiq(QStringLiteral("single_com"));
            rec.setId(QString());
            rec.setNumeroInventario(i + 1);
            rec.setNumBens(1);
            rec.setName(QStringLiteral("Cadeira de escritório %1").arg(i));
            rec.setTipo(QStringLiteral("Cadeira"));
            rec.setNameLocaliz(QStringLiteral("Edifício Sede / Sala %1").arg(i % 40));
            rec.setEtiquetas(QString::number(100000 + i));
            // Each record is i/1440 earlier than now, so creation times differ and the descending
            // sort has a definite order.
            rec.setDt_create(NowDT() - i / 1440.0);
            w->tdb->putObject(rec);
        }
        batch.commit();
        return w;
    }();
    return *ws;
}

const QString kSearch = QStringLiteral("12");

void BM_Search(benchmark::State &state)
{
    TTarefaWorkspace &ws = levTask();
    int found = 0;
    for (auto _ : state) {
        state.SetIterationTime(timed(g_search, [&] { ws.doSearchBens(kSearch); }));
        // Keeps the number of rows the last search left in the grid, shown as the found counter to
        // compare with the direct query's count.
        found = ws.mt->recordCount();
    }
    state.counters["found"] = found;
}

void BM_DirectLikeQuery(benchmark::State &state)
{
    TTarefaWorkspace &ws = levTask();
    const std::string sql =
        "SELECT [id],[numeroInventario],[tipo],[name],[nameLocaliz],[etiq],[newEtiqTxt],[dt_create],[numBens],"
        "[auditStatus],[auditObs]  FROM [TXRec] WHERE (([name] like ?1) OR ([tipo] like ?1) OR ([nameLocaliz] like "
        "?1) OR ([etiquetas] like ?1) OR ([numeroInventario]=?2) OR ([JSONData] like ?1)) ORDER BY [dt_create] desc";
    // ?1 is "%12%", a substring match, so "Cadeira de escritório 1203" and the label 100012 match;
    // ?2 compares numeroInventario with exactly "12".
    const std::string like = "%" + kSearch.toStdString() + "%";
    const std::string exact = kSearch.toStdString();
    // The workspace's own connection to the task database, so both searches read the same file.
    sqlite3 *db = ws.tdb->db.handle();
    int found = 0;
    for (auto _ : state) {
        state.SetIterationTime(timed(g_query, [&] {
            sqlite3_stmt *stmt = nullptr;
            // Preparing and finalising fall inside the timed part on every run.
            check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db);
            // SQLITE_STATIC holds because both strings outlive the statement, which is finalised
            // within the same run.
            sqlite3_bind_text(stmt, 1, like.data(), int(like.size()), SQLITE_STATIC);
            sqlite3_bind_text(stmt, 2, exact.data(), int(exact.size()), SQLITE_STATIC);
            found = 0;
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                // All 11 selected columns are read as text on each row, and DoNotOptimize keeps
                // those reads from being dropped.
                for (int c = 0; c < 11; ++c)
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                ++found;
            }
            sqlite3_finalize(stmt);
        }));
    }
    state.counters["found"] = found;
}

// Each plain insert is registered just before the opening of the same size, so each pair runs side
// by side; the 200,000-asset pair runs twice rather than five times.
BENCHMARK(BM_PlainBulkInsert)->UseManualTime()->Arg(kAssetCounts[0])->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAuditTask)->UseManualTime()->Arg(kAssetCounts[0])->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBulkInsert)->UseManualTime()->Arg(kAssetCounts[1])->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAuditTask)->UseManualTime()->Arg(kAssetCounts[1])->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectLikeQuery)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Defaults to the offscreen platform so the run needs no display; a platform already set is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Built before any benchmark runs, since the shared context and the workspaces are made inside
    // them.
    QApplication qapp(argc, argv);
    log::setDisabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ratios print only for sizes where both sides ran, since a filter may skip either.
    for (const int assets : kAssetCounts)
        if (g_open[assets] > 0 && g_insert[assets] > 0)
            std::printf("audit task of %d assets: open with import %.1f ms wall / %.1f ms CPU, plain bulk insert %.1f "
                        "ms wall / %.1f ms CPU, ratio %.2f wall, %.2f CPU\n",
                        assets, g_open[assets] * 1000, g_openCpu[assets] * 1000, g_insert[assets] * 1000,
                        g_insertCpu[assets] * 1000, g_open[assets] / g_insert[assets],
                        g_openCpu[assets] / g_insertCpu[assets]);
    if (g_peakGrowth > 0 && g_answerSize > 0)
        std::printf("audit task of %d assets: peak memory of the opening %.1f MB above the program before it, answer "
                    "%.1f MB, ratio %.2f\n",
                    g_peakAssets, double(g_peakGrowth) / 1e6, double(g_answerSize) / 1e6,
                    double(g_peakGrowth) / double(g_answerSize));
    if (g_search > 0 && g_query > 0)
        std::printf("search \"%s\" over %d records: workspace %.1f ms, direct LIKE query %.1f ms, ratio %.2f\n",
                    qPrintable(kSearch), kRecords, g_search * 1000, g_query * 1000, g_search / g_query);
    return 0;
}
