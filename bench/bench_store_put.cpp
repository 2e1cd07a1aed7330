// Saving records through the object store against plain prepared SQLite
// inserts of the same column texts, in the same run. Prints the ratio.
#include "bench/plain_sqlite.h"
#include "foundation/date_time.h"
#include "store/data_store.h"
#include "store/x_rec.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace zorv;

namespace {

// Times saving 20,000 prepared TXRec records through the object store, in one transaction on a
// fresh store file per run, against inserting the same column texts with plain prepared SQLite
// statements. It prints the best wall and CPU times of each side and their ratio. The records and
// their column texts are built once, lazily, before any timing, so both sides work on identical
// data. Each benchmark reports only its timed part as a manual iteration time, so setup such as
// creating the store and its table stays out of the figures.
constexpr int kRows = 20000;

std::vector<std::unique_ptr<TXRec>> &records()
{
    // Built on the first call only; BM_PutObject calls this before its loop so the construction is
    // never timed.
    static std::vector<std::unique_ptr<TXRec>> recs = [] {
        std::vector<std::unique_ptr<TXRec>> list;
        list.reserve(kRows);
        const TDateTime edited = NowDT();
        for (int i = 0; i < kRows; ++i) {
            auto rec = std::make_unique<TXRec>();
            rec->setId(QString());
            rec->setNumeroInventario(i + 1);
            rec->setNumBens(1);
            rec->setEtiquetas(QString::number(100000 + i));
            rec->setTipoEtiq(QStringLiteral("single_com"));
            rec->setTipo(QStringLiteral("Cadeira"));
            rec->setNameLocaliz(QStringLiteral("Sala %1").arg(i % 40));
            rec->setName(QStringLiteral("Cadeira de escritório %1").arg(i));
            rec->setDt_edit(edited);
            rec->json["descricao"] = "Cadeira giratória, azul";
            rec->json["marca"] = "Acme";
            rec->json["estado"] = i % 3;
            list.push_back(std::move(rec));
        }
        return list;
    }();
    return recs;
}

// The column texts the store writes, as UTF-8, worked out before any timing.
const std::vector<std::vector<std::string>> &columnTexts()
{
    static const std::vector<std::vector<std::string>> texts = [] {
        QTemporaryDir dir;
        // A throwaway store in its own temporary folder, used only to ask how each field is
        // written as text.
        TDataStore ds(dir.filePath(QStringLiteral("texts.zorvdb")));
        const QStringList names = TXRec::staticClass().names();
        std::vector<std::vector<std::string>> all;
        all.reserve(kRows);
        for (const auto &rec : records()) {
            std::vector<std::string> row;
            for (const QString &name : names)
                row.push_back(ds.getObjValue(*rec, name).toStdString());
            all.push_back(std::move(row));
        }
        return all;
    }();
    return texts;
}

// Best (smallest) wall-clock and CPU seconds per run of each side. The CPU
// figure is steadier on a shared machine; the wall figure includes the commit.
struct Best
{
    double wall = 0;
    double cpu = 0;
};
Best g_store;
Best g_plain;

double cpuSeconds()
{
    timespec ts{};
    // Counts only the calling thread's CPU time, so work done on any other thread is not included.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void keepMin(double &best, double value)
{
    // Zero marks an unset best, so the first run is kept as it is and later runs can only lower
    // it.
    best = best == 0 ? value : std::min(best, value);
}

// Times one run; returns its wall-clock seconds.
template <class F> double timed(Best &best, F &&run)
{
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    keepMin(best.wall, wall.count());
    keepMin(best.cpu, cpuSeconds() - cpuStart);
    return wall.count();
}

void BM_PutObject(benchmark::State &state)
{
    records();
    for (auto _ : state) {
        // Each run gets a new empty store, and checkDDL runs outside the timed part, so only the
        // puts and the commit are measured.
        QTemporaryDir dir;
        TDataStore ds(dir.filePath(QStringLiteral("store.zorvdb")));
        ds.checkDDL(TXRec::staticClass());
        state.SetIterationTime(timed(g_store, [&] {
            ds.startTransaction(QStringLiteral("bench"));
            for (const auto &rec : records())
                ds.putObject(*rec);
            ds.Commit(QStringLiteral("bench"));
        }));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PlainInsert(benchmark::State &state)
{
    const auto &texts = columnTexts();
    // The inserter is handed a wrapper around timed, and the seconds it returns become this
    // iteration's time.
    for (auto _ : state)
        state.SetIterationTime(bench::plainTXRecInsert(texts, [](auto &&work) { return timed(g_plain, work); }));
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_PlainInsert)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutObject)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Prints only when both benchmarks ran, since a filter may skip one; for example 600 ms for
    // putObject against 200 ms for plain inserts prints a wall ratio of 3.00.
    if (g_plain.wall > 0 && g_store.wall > 0) {
        std::printf("%d TXRec rows, best runs: putObject %.1f ms wall / %.1f ms CPU, plain prepared inserts %.1f ms "
                    "wall / %.1f ms CPU\n",
                    kRows, g_store.wall * 1000, g_store.cpu * 1000, g_plain.wall * 1000, g_plain.cpu * 1000);
        std::printf("ratio putObject / plain inserts: %.2f wall, %.2f CPU\n", g_store.wall / g_plain.wall,
                    g_store.cpu / g_plain.cpu);
    }
    return 0;
}
