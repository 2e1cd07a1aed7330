// A synchronisation run of 2,000 changed records and 500 small files against
// zorv-server on loopback, in calls per second, against a bare loop of the same
// HTTP posts (the same record bodies and the same multipart uploads, on one
// kept-alive connection) to the same server in the same run. Prints the ratio.
#include "bench/sync_bench.h"
#include "core/app_common.h"
#include "core/login.h"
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
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace zorv;
using namespace bench;

namespace {

// Measures the synchronisation engine sending 2,000 records and 500 pictures of 4,096 bytes to a
// demo server on loopback. It compares the engine's rate in calls per second with two bare loops
// that post the same work to separate tasks on the same server: one through a plain keep-alive
// HTTP client, and one through a clone of the program's own channel. main logs in once, creates
// three tasks, fills only the engine's task and takes the session cookie from the channel for the
// plain client. It then runs the plain loop, the channel loop and finally the engine; any failed
// post or incomplete engine run stops the program.
constexpr int kRecords = 2000;
constexpr int kFiles = 500;
constexpr int kFileBytes = 4096;

// The same posts without the engine: the record bodies the engine sends and the
// same multipart uploads, on one kept-alive connection, to a second task.
double bareLoop(int port, const std::string &cookie, qint64 tarefa, int &calls)
{
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(60, 0);
    const httplib::Headers headers = {{"Cookie", cookie}, {"Entidade", "7"}};
    std::vector<std::string> bodies;
    // Bodies are built before the clock starts, so only the sending is timed; each carries the
    // fields the engine sends, with tid i and the record id BARE-i.
    for (int i = 1; i <= kRecords; ++i) {
        const Json data = {{"name", "Computador Portátil " + std::to_string(i)},
                           {"etiquetas", ""},
                           {"etiquetasAntigas", ""},
                           {"etiquetasNumSerie", ""},
                           {"tipoEtiq", "single_com"},
                           {"etiq", ""},
                           {"dbID", 0},
                           {"TipoFicha_id", 2},
                           {"numBens", 1},
                           {"numeroInventario", i},
                           {"dt_create", "2026/12/12 10:11:12"},
                           {"dt_edit", "1899/12/30 00:00:00"},
                           {"localizacaoName", recordJson(i)["localizacao"]},
                           {"tipoName", "Computador Portátil"},
                           {"auditDate", "1899/12/30 00:00:00"},
                           {"auditObs", ""},
                           {"auditStatus", 0},
                           {"auditUser", 0},
                           {"auditTipoEtiq", ""},
                           {"newEtiq", 0}};
        bodies.push_back(jsonToAscii(
            {{"action", "tarefaAPI"},
             {"method", "putTarefaBem"},
             {"type", "rpc"},
             {"tid", i},
             {"data", {tarefa, "BARE-" + std::to_string(i), {{"XRecData", data}, {"json", recordJson(i)}}}}}));
    }
    const std::string picture(kFileBytes, 'j');
    const auto start = std::chrono::steady_clock::now();
    for (const std::string &body : bodies) {
        auto res = c.Post("/app.direct", headers, body, "application/json; charset=utf-8;");
        // Looks for the compact text "success":true in the answer; a non-200 status, a transport
        // failure or any other answer ends the run.
        if (!res || res->status != 200 || res->body.find("\"success\":true") == std::string::npos)
            fail("a bare record post failed");
    }
    // Upload i attaches to the record BARE-i posted above, so every file goes to a record that
    // already exists.
    for (int i = 1; i <= kFiles; ++i) {
        httplib::MultipartFormDataItems items = {{"Tarefa_id", std::to_string(tarefa), "", ""},
                                                 {"XRec_id", "BARE-" + std::to_string(i), "", ""},
                                                 {"extAction", "tarefaAPI", "", ""},
                                                 {"extMethod", "putTarefaBemFile", "", ""},
                                                 {"extType", "rpc", "", ""},
                                                 {"extTID", std::to_string(i), "", ""},
                                                 {"extUpload", "true", "", ""},
                                                 {"Filedata", picture, "B0001_frente.jpg", "application/octet-stream"}};
        auto res = c.Post("/app.direct", headers, items);
        if (!res || res->status != 200 || res->body.find("\"success\":true") == std::string::npos)
            fail("a bare upload failed");
    }
    // 2,000 record posts plus 500 uploads make 2,500 calls; the returned seconds cover the posting
    // only.
    calls = kRecords + kFiles;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same posts through the program's own channel (libcurl), without the engine.
double bareChannelLoop(TExtChannel &chan, qint64 tarefa, const QString &picture, int &calls)
{
    std::vector<Json> params;
    // A smaller set of record fields than the plain loop's bodies, built before timing, with
    // record ids CHAN-i.
    for (int i = 1; i <= kRecords; ++i) {
        Json data = {{"name", "Computador Portátil " + std::to_string(i)},
                     {"tipoEtiq", "single_com"},
                     {"TipoFicha_id", 2},
                     {"numBens", 1},
                     {"numeroInventario", i},
                     {"dt_create", "2026/12/12 10:11:12"},
                     {"tipoName", "Computador Portátil"}};
        params.push_back(
            Json::array({tarefa, "CHAN-" + std::to_string(i), {{"XRecData", data}, {"json", recordJson(i)}}}));
    }
    const auto start = std::chrono::steady_clock::now();
    // The channel's answers are not inspected here, so this loop measures sending and waiting
    // only.
    for (const Json &p : params)
        chan.invoke(QStringLiteral("tarefa"), QStringLiteral("putTarefaBem"), p);
    for (int i = 1; i <= kFiles; ++i)
        chan.invokeFileUpload(QStringLiteral("tarefa"), QStringLiteral("putTarefaBemFile"),
                              {{"Tarefa_id", tarefa}, {"XRec_id", "CHAN-" + std::to_string(i)}}, picture);
    calls = kRecords + kFiles;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    useFoldersIn(dir);
    QApplication qapp(argc, argv);
    log::setDisabled(true);
    // Prompts go to a silent implementation for the whole run and are reset to null only after the
    // server stops.
    SilentPrompts prompts;
    setPrompts(&prompts);
    DemoServer server(dir.filePath(QStringLiteral("server")));
    const int port = server.port();
    programTalksTo(dir, port);

    double engineSeconds = 0, bareSeconds = 0, chanSeconds = 0;
    int engineCalls = 0, bareCalls = 0, chanCalls = 0;
    {
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        QuietLoginView view;
        TCommonLogin(app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
        TTaskSelect select(app, TExtChannel::getGlobalInstance());
        const qint64 engineTask = select.createTask(QStringLiteral("Bench engine"));
        const qint64 bareTask = select.createTask(QStringLiteral("Bench bare"));
        const qint64 chanTask = select.createTask(QStringLiteral("Bench channel"));
        TTarefaWorkspace ws(app);
        ws.setTarefa_id(engineTask);
        // Only the engine's task is filled; the callback writes a 4,096-byte picture into each
        // folder it is given and fails the run if the write falls short.
        fillTask(ws, kRecords, kFiles, [](int, const QString &folder) {
            QFile f(folder + QStringLiteral("B0001_frente.jpg"));
            if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(kFileBytes, 'j')) != kFileBytes)
                fail("cannot write a picture");
        });

        QString cookie;
        // The channel's cookie lines are tab-separated in the Netscape cookie-file layout, with
        // the name in field 5 and the value in field 6; a later ZORVSESSID line replaces an
        // earlier one.
        for (const QString &line : TExtChannel::getGlobalInstance()->cookies()) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() >= 7 && f[5] == QLatin1String("ZORVSESSID"))
                cookie = f[5] + QLatin1Char('=') + f[6];
        }
        if (cookie.isEmpty())
            fail("no session cookie");
        bareSeconds = bareLoop(port, cookie.toStdString(), bareTask, bareCalls);
        {
            // Every channel upload sends the picture of the engine task's first record, so the
            // file already exists on disk.
            const QString picture = pictureFolder(ws.folder, 1) + QStringLiteral("B0001_frente.jpg");
            std::unique_ptr<TExtChannel> chan = TExtChannel::getGlobalInstance()->createClone();
            chanSeconds = bareChannelLoop(*chan, chanTask, picture, chanCalls);
        }

        TTarefaSync engine(app, ws);
        // A no-op, so no grid rebuilding is counted in the engine's time.
        engine.rebuildGrid = [] {};
        const auto start = std::chrono::steady_clock::now();
        engine.process();
        engineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        engineCalls = static_cast<int>(engine.counters().XOK);
        // XOK must count exactly 2,500 successful calls and XErr none; otherwise the first five
        // error lines are printed before the run fails.
        if (engine.counters().XErr > 0 || engineCalls != kRecords + kFiles) {
            std::fprintf(stderr, "%s\n", qPrintable(engine.errorLines().mid(0, 5).join(QLatin1Char('\n'))));
            fail("the run did not send everything");
        }
        // Clears the global channel before the block ends and ahead of the server stopping.
        TExtChannel::setGlobalInstance(nullptr);
    }
    server.stop();
    setPrompts(nullptr);

    // For example, 2,500 calls in 2.5 s make 1,000 calls a second; against a bare 1,250 calls a
    // second the printed ratio is 0.800, so a ratio below 1 means the engine is slower.
    const double engineRate = engineCalls / engineSeconds;
    const double bareRate = bareCalls / bareSeconds;
    const double chanRate = chanCalls / chanSeconds;
    std::printf("synchronisation of %d records and %d files of %d bytes: %.0f calls/s (%.2f s)\n", kRecords, kFiles,
                kFileBytes, engineRate, engineSeconds);
    std::printf("bare loop of the same %d posts through the program's channel: %.0f calls/s (%.2f s); ratio %.3f\n",
                chanCalls, chanRate, chanSeconds, engineRate / chanRate);
    std::printf("bare loop of the same %d posts with a plain HTTP client: %.0f calls/s (%.2f s); ratio %.3f\n",
                bareCalls, bareRate, bareSeconds, engineRate / bareRate);
    return 0;
}
