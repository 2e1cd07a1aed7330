// The copy of a task database of 20,000 records (SQLite's online backup on a
// thread of its own, the check of the copy and its flush to disk) against a
// plain copy of the same file, in the same run; and how long the window thread,
// turning its event loop meanwhile, was ever kept from it.
#include "foundation/json.h"
#include "store/data_store.h"
#include "store/task_copies.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

using namespace zorv;

namespace {

constexpr int kRecords = 20000;

double g_copy = 0, g_plain = 0, g_longestPause = 0;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

struct Context
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("tdb.zorvdb"));

    Context()
    {
        TDataStore ds(path);
        ds.db.ExecSQL(QStringLiteral("PRAGMA journal_mode=WAL"));
        TransactionGuard tr(ds, QStringLiteral("fill"));
        for (int i = 1; i <= kRecords; ++i) {
            TXRec rec;
            rec.setId(QString());
            rec.setNumeroInventario(i);
            rec.setTipoEtiq(QStringLiteral("single_com"));
            rec.setEtiquetas(QString::number(100000 + i));
            rec.setName(QStringLiteral("Marca %1 Modelo %2").arg(i % 50).arg(i % 300));
            for (int f = 0; f < 20; ++f)
                rec.json["f" + std::to_string(f)] = "Valor " + std::to_string(f * i);
            ds.putObject(rec);
            TXSyncRec command;
            command.setXRec_id(rec.id());
            command.setSyncStatus(QStringLiteral("changed"));
            ds.putObject(command);
        }
        tr.commit();
    }
};

Context &context()
{
    static Context c;
    return c;
}

void removeCopies(const QString &path)
{
    for (const TaskCopy &c : taskCopies(path))
        QFile::remove(c.path);
}

void BM_PlainFileCopy(benchmark::State &state)
{
    Context &c = context();
    const QString target = c.dir.filePath(QStringLiteral("plain.copy"));
    for (auto _ : state) {
        QFile::remove(target);
        const auto start = Clock::now();
        QFile::copy(c.path, target);
        const double s = seconds(start);
        g_plain = g_plain == 0 ? s : std::min(g_plain, s);
        state.SetIterationTime(s);
    }
}

// The window thread turns its event loop while the copy runs aside, as the
// workspace does; its longest turn is the pause a user could notice.
void BM_TaskCopyOffTheWindowThread(benchmark::State &state)
{
    Context &c = context();
    for (auto _ : state) {
        removeCopies(c.path);
        std::atomic<bool> finished{false};
        const auto start = Clock::now();
        std::thread worker([&] {
            makeTaskCopy(c.path, 0);
            finished = true;
        });
        double longest = 0;
        while (!finished) {
            const auto turn = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
            longest = std::max(longest, seconds(turn));
        }
        worker.join();
        const double s = seconds(start);
        g_copy = g_copy == 0 ? s : std::min(g_copy, s);
        g_longestPause = std::max(g_longestPause, longest);
        state.SetIterationTime(s);
    }
}

BENCHMARK(BM_PlainFileCopy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskCopyOffTheWindowThread)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_copy > 0 && g_plain > 0)
        std::printf("copy of %d records: %.1f ms (file %.1f MB), plain file copy %.1f ms, ratio %.2f; longest "
                    "pause of the window thread during the copy %.1f ms\n",
                    kRecords, g_copy * 1000, QFileInfo(context().path).size() / 1048576.0, g_plain * 1000,
                    g_copy / g_plain, g_longestPause * 1000);
    return 0;
}
