// Opening a record whose picture folder holds 50 camera photos (4000 x 3000
// JPEG): the time the window's thread spends showing the folder the first
// time and again (previews cached), and the time until every preview is
// ready, each against decoding one such photo in the same run.
#include "editor/attach_panel.h"
#include "editor/thumbnail_loader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace zorv;

namespace {

constexpr int kPhotos = 50;

// Made once: one gradient photo, copied under 50 names.
struct Photos
{
    // QTemporaryDir deletes its folder when destroyed; main also removes it explicitly before
    // returning, while the static Photos still exists.
    QTemporaryDir dir;
    QString folder;
    QString one;
    Photos()
    {
        // The folder path ends in a slash, so file names are appended straight onto it.
        folder = dir.path() + QStringLiteral("/item1/");
        QDir().mkpath(folder);
        // Only this one image is drawn and encoded; the other 49 are file copies, so building the
        // folder costs a single JPEG encode at quality 90.
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 4000, 3000);
        g.setColorAt(0, QColor(30, 90, 160));
        g.setColorAt(1, QColor(230, 200, 120));
        p.fillRect(image.rect(), g);
        p.end();
        one = folder + QStringLiteral("B0001_foto.jpg");
        image.save(one, "JPG", 90);
        // Names follow the first one's four-digit pattern: i = 2 gives B0002_foto.jpg and i = 50
        // gives B0050_foto.jpg.
        for (int i = 2; i <= kPhotos; ++i)
            QFile::copy(one, folder + QStringLiteral("B%1_foto.jpg").arg(i, 4, 10, QLatin1Char('0')));
    }
};

// Builds the folder on the first call only; every benchmark calls it before its loop, so creating
// the folder is never inside a timed run.
Photos &photos()
{
    static Photos p;
    return p;
}

// Holds the shortest wall time seen so far, in seconds; zero means no run has finished yet.
struct Best
{
    double seconds = 0;
};
Best g_decode, g_firstUi, g_firstAll, g_cachedUi;

// Returns this run's time, which the caller hands to SetIterationTime, and keeps the minimum in
// best. For example, runs of 12, 9 and 11 ms leave 9 ms.
template <class F> double timed(Best &best, F &&run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    best.seconds = best.seconds == 0 ? wall.count() : std::min(best.seconds, wall.count());
    return wall.count();
}

void BM_DecodeOnePhoto(benchmark::State &state)
{
    photos();
    for (auto _ : state)
        state.SetIterationTime(timed(g_decode, [&] { benchmark::DoNotOptimize(QImage(photos().one)); }));
}

void BM_OpenFirstTime(benchmark::State &state)
{
    photos();
    for (auto _ : state) {
        // A fresh panel on every iteration, so no preview is cached from an earlier run.
        TAttachPanel panel;
        // Until the window's thread is free again, then until every preview is shown.
        const auto start = std::chrono::steady_clock::now();
        // Only the window-thread part is stored in g_firstUi; the full wait, which also covers
        // this part, goes to g_firstAll and is the time reported.
        timed(g_firstUi, [&] { panel.setPicFolder(photos().folder); });
        panel.thumbs->waitForAll();
        const std::chrono::duration<double> all = std::chrono::steady_clock::now() - start;
        g_firstAll.seconds = g_firstAll.seconds == 0 ? all.count() : std::min(g_firstAll.seconds, all.count());
        state.SetIterationTime(all.count());
    }
}

void BM_OpenCached(benchmark::State &state)
{
    photos();
    // One panel serves every iteration, and the first fill below happens outside the loop so that
    // the previews are already cached when timing starts.
    TAttachPanel panel;
    panel.setPicFolder(photos().folder);
    panel.thumbs->waitForAll();
    for (auto _ : state) {
        panel.setPicFolder(QString()); // another record, then this one again
        state.SetIterationTime(timed(g_cachedUi, [&] { panel.setPicFolder(photos().folder); }));
    }
}

// With UseManualTime, the times reported are the ones passed to SetIterationTime, not the loop's
// own clock.
BENCHMARK(BM_DecodeOnePhoto)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFirstTime)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCached)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Keeps any platform the caller chose; otherwise it uses the offscreen one, so the benchmark
    // runs without a display.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The summary needs the decode time as its divisor, so it is printed only when that benchmark
    // ran.
    if (g_decode.seconds > 0) {
        const double d = g_decode.seconds;
        std::printf("%d photos 4000x3000; best runs: decode one %.1f ms; open first time: window thread %.1f ms, "
                    "all previews %.1f ms; open again (cached): window thread %.2f ms\n",
                    kPhotos, d * 1000, g_firstUi.seconds * 1000, g_firstAll.seconds * 1000, g_cachedUi.seconds * 1000);
        std::printf("ratios to decoding one photo: first open (window thread) %.2f, first open (all previews) %.2f, "
                    "cached open %.3f\n",
                    g_firstUi.seconds / d, g_firstAll.seconds / d, g_cachedUi.seconds / d);
    }
    photos().dir.remove();
    return 0;
}
