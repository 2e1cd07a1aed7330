// "< Inserir" in the label sequence dialog: a run of 50,000 labels against a
// run of 5,000 in the same run, into a table that already holds every other
// label of the range (so each new label is looked up among thousands). Linear
// work gives a ratio near 10; a label lookup that walks the table gives ~100.
#include "editor/etiquetas_edit_form.h"
#include "form/comp_number.h"

#include <QApplication>
#include <QPushButton>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace zorv;

namespace {

double g_small = 0, g_large = 0;

// Every second label of the run is there before the insert.
QString everyOther(int count)
{
    QStringList lines;
    for (int n = 1; n <= count; n += 2)
        lines << QString::number(n);
    return lines.join(QLatin1Char('\n'));
}

void insertRun(benchmark::State &state, double &best)
{
    const int count = static_cast<int>(state.range(0));
    const QString existing = everyOther(count);
    for (auto _ : state) {
        TEtiquetasEditForm form;
        form.Lines = existing;
        form.show();
        QCoreApplication::processEvents();
        form.firstEdit->setValue(1);
        form.countEdit->setValue(count);
        const auto start = std::chrono::steady_clock::now();
        form.insertButton->click();
        QCoreApplication::processEvents();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(wall.count());
        best = best == 0 ? wall.count() : std::min(best, wall.count());
        if (form.rows.mt.recordCount() != count)
            state.SkipWithError("the run was not inserted");
    }
}

void BM_InsertRun5000(benchmark::State &state)
{
    insertRun(state, g_small);
}
void BM_InsertRun50000(benchmark::State &state)
{
    insertRun(state, g_large);
}

BENCHMARK(BM_InsertRun5000)->Arg(5000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRun50000)->Arg(50000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_small > 0 && g_large > 0) {
        std::printf("best runs: < Inserir of 50,000 labels %.1f ms, of 5,000 labels %.1f ms\n", g_large * 1000,
                    g_small * 1000);
        std::printf("ratio 50,000 / 5,000: %.1f (10 is linear)\n", g_large / g_small);
    }
    return 0;
}
