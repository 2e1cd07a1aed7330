// Synchronisation over a slow mobile link: zorv-server behind a delaying proxy
// on loopback (a chosen round trip and a bandwidth cap each way). Measures, in
// one run:
//   - records: batched calls against one call per command, each against its
//     floor (payload bytes / bandwidth + requests x round trip);
//   - photos: taken at camera size against made smaller on entering the
//     record (bytes sent and time).
// Sizes come from the environment (defaults in brackets): ZORV_BENCH_RECORDS
// [1000], ZORV_BENCH_PHOTOS [100], ZORV_BENCH_RTT_MS [150], ZORV_BENCH_KBPS
// [500, kilobytes of 1000 bytes a second], ZORV_BENCH_EDGE [1600],
// ZORV_BENCH_BATCH [10].
#include "bench/delay_proxy.h"
#include "bench/sync_bench.h"
#include "capture/picture_size.h"
#include "core/app_common.h"
#include "core/login.h"
#include "editor/attach_panel.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "platform/paths.h"
#include "remote/ext_channel.h"
#include "server/admin/demo_seed.h"
#include "server/zorv_server.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"
#include "ui/prompts.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

using namespace zorv;
using namespace bench;

namespace {

// qEnvironmentVariableIntValue gives 0 for a variable that is unset or not a number, so zero,
// negative, missing or bad values all take the fallback: ZORV_BENCH_RTT_MS=0 gives 150.
int setting(const char *name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// A camera's photo: smooth light with the grain of a real sensor, so that it
// weighs what a phone's JPEG weighs.
QByteArray cameraPhoto(int width, int height)
{
    // Seed 7 makes the same photo on every run. Grain runs from −12 to 12, red rises left to right
    // and green top to bottom, blue alternates on 40-pixel squares, and clamp keeps each channel
    // within 0 to 255.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = static_cast<int>(random.bounded(25)) - 12;
            const int r = std::clamp(60 + 140 * x / width + grain, 0, 255);
            const int g = std::clamp(90 + 100 * y / height + grain, 0, 255);
            const int b = std::clamp(120 + ((x / 40 + y / 40) % 2) * 60 + grain, 0, 255);
            line[x] = qRgb(r, g, b);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG at quality 92, with orientation and original-date EXIF added afterwards.
    image.save(&buffer, "JPG", 92);
    TExifFacts facts;
    facts.orientation = 1;
    facts.dateOriginal = "2026:12:13 10:00:00";
    return withExif(bytes, facts);
}

// One synchronisation: wall time, proxy byte and request counts, and the records counted as sent.
struct Run
{
    double seconds = 0;
    long long up = 0, down = 0, requests = 0;
    qint64 sent = 0;
    // Treats both directions as one sequential stream plus one round trip per request: 2,000,000
    // bytes at 500,000 B/s is 4 s, plus 100 requests × 0.15 s, giving 19 s.
    double floor(double rate, double rtt) const { return static_cast<double>(up + down) / rate + requests * rtt; }
};

// Each call builds a fresh workspace and engine, and resets the proxy counters before the clock
// starts, so the figures belong to this task alone. On errors it prints the first five error
// lines.
Run synchronise(TAppCommon &app, qint64 tarefa, int batchSize, bench::DelayProxy &proxy)
{
    TTarefaWorkspace ws(app);
    ws.setTarefa_id(tarefa);
    TTarefaSync engine(app, ws);
    // An empty callback, so no grid work enters the timing.
    engine.rebuildGrid = [] {};
    engine.batchSize = batchSize;
    proxy.resetCounters();
    const auto start = std::chrono::steady_clock::now();
    engine.process();
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.up = proxy.bytesUp();
    run.down = proxy.bytesDown();
    run.requests = proxy.requests();
    run.sent = engine.counters().XOK;
    if (engine.counters().XErr > 0) {
        std::fprintf(stderr, "%s\n", qPrintable(engine.errorLines().mid(0, 5).join(QLatin1Char('\n'))));
        fail("the run met errors");
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const int records = setting("ZORV_BENCH_RECORDS", 1000);
    const int photos = setting("ZORV_BENCH_PHOTOS", 100);
    const int rttMs = setting("ZORV_BENCH_RTT_MS", 150);
    // Converts kilobytes to bytes per second: 500 becomes 500000.
    const double rate = setting("ZORV_BENCH_KBPS", 500) * 1000.0;
    const int edge = setting("ZORV_BENCH_EDGE", 1600);
    const int batch = setting("ZORV_BENCH_BATCH", 10);
    const double rtt = rttMs / 1000.0;

    QTemporaryDir dir;
    useFoldersIn(dir);
    QApplication qapp(argc, argv);
    log::setDisabled(true);
    SilentPrompts prompts;
    setPrompts(&prompts);
    DemoServer server(dir.filePath(QStringLiteral("server")));
    // The delaying proxy sits in front of the server's port; port 0 means it did not start.
    auto proxy = std::make_unique<bench::DelayProxy>(server.port(), std::chrono::milliseconds(rttMs), rate);
    if (proxy->port() == 0)
        fail("cannot start the proxy");
    // The program is pointed at the proxy, not at the server, so every request pays the delay and
    // the bandwidth cap.
    programTalksTo(dir, proxy->port());

    std::printf("link: %d ms round trip, %.0f KB/s each way; %d records, %d photos\n", rttMs, rate / 1000, records,
                photos);
    // Flushed after each step so progress shows during long runs.
    std::fflush(stdout);
    Run batched, single, asTaken, fitted;
    qint64 takenBytes = 0, fittedBytes = 0;
    double fitSeconds = 0, copySeconds = 0;
    {
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        QuietLoginView view;
        TCommonLogin(app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
        TTaskSelect select(app, TExtChannel::getGlobalInstance());
        const qint64 batchedTask = select.createTask(QStringLiteral("Batched"));
        const qint64 singleTask = select.createTask(QStringLiteral("Single"));
        const qint64 takenTask = select.createTask(QStringLiteral("As taken"));
        const qint64 fittedTask = select.createTask(QStringLiteral("Fitted"));

        // Both record tasks get the same records and no photos, so only the batch size differs
        // between their runs.
        for (const qint64 task : {batchedTask, singleTask}) {
            TTarefaWorkspace ws(app);
            ws.setTarefa_id(task);
            fillTask(ws, records, 0, {});
        }
        const QString photo = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        {
            QFile f(photo);
            // One 4000×3000 photo is written once and copied into every record.
            if (!f.open(QIODevice::WriteOnly) || f.write(cameraPhoto(4000, 3000)) < 0)
                fail("cannot write the photo");
        }
        // The photos enter their records as "Bem" does: as taken, then with the size setting.
        for (const bool fit : {false, true}) {
            (fit ? TPictureSize{edge, 85} : TPictureSize{}).store();
            // The task as taken is filled under the default size setting, and the fitted one under
            // edge px at quality 85.
            TTarefaWorkspace ws(app);
            ws.setTarefa_id(fit ? fittedTask : takenTask);
            fillTask(ws, photos, photos, [&](int, const QString &folder) {
                TRecordAttachments attach;
                attach.setPicFolder(folder);
                const auto start = std::chrono::steady_clock::now();
                // Only the copy is timed, and the added file's size is summed per mode.
                const QString added = attach.copyAttachFile(QLatin1Char('B'), photo);
                (fit ? fitSeconds : copySeconds) +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                (fit ? fittedBytes : takenBytes) += QFileInfo(added).size();
            });
        }
        // Puts the default size setting back.
        TPictureSize().store();

        // The order is batched, single, fitted, then as taken; the last prints only in the final
        // table.
        batched = synchronise(app, batchedTask, batch, *proxy);
        std::printf("records batched (%d a request): %.1f s\n", batch, batched.seconds);
        std::fflush(stdout);
        single = synchronise(app, singleTask, 1, *proxy);
        std::printf("records one call a request: %.1f s\n", single.seconds);
        std::fflush(stdout);
        fitted = synchronise(app, fittedTask, batch, *proxy);
        std::printf("photos at %d px: %.1f s\n", edge, fitted.seconds);
        std::fflush(stdout);
        asTaken = synchronise(app, takenTask, batch, *proxy);
        // The global channel is cleared while the app still exists.
        TExtChannel::setGlobalInstance(nullptr);
    }
    // The proxy closes before the server stops.
    proxy.reset();
    server.stop();
    setPrompts(nullptr);

    // A ratio to floor near 1.0 means the run was as fast as the link allows.
    const auto line = [&](const char *what, const Run &r) {
        std::printf("%-34s %8.1f s  %5lld requests  %9lld B up  %9lld B down  floor %7.1f s  ratio to floor %.2f\n",
                    what, r.seconds, r.requests, r.up, r.down, r.floor(rate, rtt), r.seconds / r.floor(rate, rtt));
    };
    line("records, batched", batched);
    line("records, one call a request", single);
    // 90 s one call a request against 12 s batched prints 7.5x.
    std::printf("records: batched is %.1fx faster than one call a request\n", single.seconds / batched.seconds);
    line("photos as taken", asTaken);
    line("photos made smaller", fitted);
    // The percentage is fitted bytes over bytes as taken; the entering times are averaged over the
    // photo count.
    std::printf("photos: %lld bytes as taken, %lld made smaller (%.1f%%); sent in %.1f s against %.1f s (%.1fx "
                "faster); entering the record took %.2f s a photo made smaller, %.2f s as taken\n",
                static_cast<long long>(takenBytes), static_cast<long long>(fittedBytes),
                100.0 * static_cast<double>(fittedBytes) / static_cast<double>(takenBytes), fitted.seconds,
                asTaken.seconds, asTaken.seconds / fitted.seconds, fitSeconds / photos, copySeconds / photos);
    return 0;
}
