// Saving records through the object store against plain prepared SQLite
// inserts of the same column texts, in the same run. Prints the ratio.
#include "foundation/date_time.h"
#include "store/data_store.h"
#include "store/x_rec.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace zorv;

namespace {

constexpr int kRows = 20000;

std::vector<std::unique_ptr<TXRec>> &records()
{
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

double g_storeSeconds = 0;
double g_plainSeconds = 0;

double keepBest(double &best, double seconds)
{
    best = best == 0 ? seconds : std::min(best, seconds);
    return seconds;
}

void BM_PutObject(benchmark::State &state)
{
    records();
    for (auto _ : state) {
        QTemporaryDir dir;
        TDataStore ds(dir.filePath(QStringLiteral("store.zorvdb")));
        ds.checkDDL(TXRec::staticClass());
        const auto start = std::chrono::steady_clock::now();
        ds.startTransaction(QStringLiteral("bench"));
        for (const auto &rec : records())
            ds.putObject(*rec);
        ds.Commit(QStringLiteral("bench"));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(keepBest(g_storeSeconds, took.count()));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

void BM_PlainInsert(benchmark::State &state)
{
    const auto &texts = columnTexts();
    QStringList columns;
    QStringList marks;
    for (const QString &name : TXRec::staticClass().names()) {
        columns.append(TDataStore::quoteName(name));
        marks.append(QStringLiteral("?"));
    }
    const std::string create =
        ("CREATE TABLE TXRec (" + columns.join(QStringLiteral(", ")) + QStringLiteral(", PRIMARY KEY (\"id\" ASC));"))
            .toStdString();
    const std::string insert =
        ("INSERT INTO TXRec (" + columns.join(',') + ") VALUES (" + marks.join(QStringLiteral(", ")) + ");")
            .toStdString();

    for (auto _ : state) {
        QTemporaryDir dir;
        sqlite3 *db = nullptr;
        check(sqlite3_open(dir.filePath(QStringLiteral("plain.db")).toUtf8().constData(), &db), db);
        check(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), db);
        const auto start = std::chrono::steady_clock::now();
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt *stmt = nullptr;
        check(sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr), db);
        for (const auto &row : texts) {
            for (size_t i = 0; i < row.size(); ++i)
                sqlite3_bind_text(stmt, static_cast<int>(i) + 1, row[i].data(), static_cast<int>(row[i].size()),
                                  SQLITE_STATIC);
            check(sqlite3_step(stmt), db);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(keepBest(g_plainSeconds, took.count()));
        sqlite3_close(db);
    }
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
    if (g_plainSeconds > 0 && g_storeSeconds > 0)
        std::printf("putObject of %d TXRec rows: %.1f ms, plain prepared inserts: %.1f ms, ratio %.2f (best runs)\n",
                    kRows, g_storeSeconds * 1000, g_plainSeconds * 1000, g_storeSeconds / g_plainSeconds);
    return 0;
}
