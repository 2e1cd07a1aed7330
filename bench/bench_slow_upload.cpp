// A photo sent over an EDGE uplink: a logged-in upload of 5 MB through a link
// of 8 KB a second (the delaying proxy, 300 ms round trip) to zorv-server,
// against the link's floor (the size over the rate). The server must take it
// however long it takes, as long as bytes keep coming.
//
//   build/bench/bench_slow_upload          (ZORV_SLOW_UPLOAD_KB=512 for a short run)
#include "bench/delay_proxy.h"
#include "bench/server_child.h"
#include "foundation/json.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <httplib.h>
#include <string>

using namespace zorv;
using namespace zorv::bench;

// Measures one logged-in upload of a large photo through a delaying proxy that limits the link to
// 8 KB a second with a 300 ms round trip, and compares the time with the link's floor, the bytes
// actually sent up divided by the rate. It starts the server as a child, then logs in and creates
// a task and a record over the same slow link. It then times a single multipart post that attaches
// the photo to that record, and exits with 0 only when the server answers that the file was
// stored.
int main()
{
    const char *kbText = std::getenv("ZORV_SLOW_UPLOAD_KB");
    // A missing, zero, negative or non-numeric setting falls back to 5 * 1024 KB;
    // ZORV_SLOW_UPLOAD_KB=512 gives a 512 KB photo.
    const long kb = kbText && std::atol(kbText) > 0 ? std::atol(kbText) : 5 * 1024;
    constexpr double kRate = 8 * 1024;

    ServerChild server;
    if (server.port <= 0) {
        std::fprintf(stderr, "zorv-server did not start\n");
        return 1;
    }
    DelayProxy link(server.port, std::chrono::milliseconds(300), kRate);
    httplib::Client client("127.0.0.1", link.port());
    // At 8 KB a second the default photo alone needs about 640 s (5,242,880 / 8,192), so both
    // timeouts are an hour and the client waits out the whole transfer.
    client.set_read_timeout(3600, 0);
    client.set_write_timeout(3600, 0);
    const auto call = [&](const std::string &cookie, const std::string &action, const std::string &method,
                          const Json &data) {
        httplib::Headers headers{{"Entidade", "7"}};
        if (!cookie.empty())
            headers.emplace("Cookie", cookie);
        auto res = client.Post(
            "/app.direct", headers,
            Json{{"action", action}, {"method", method}, {"type", "rpc"}, {"tid", 1}, {"data", data}}.dump(),
            "application/json");
        // The body is parsed with exceptions off, so a malformed answer yields an unusable value
        // instead of throwing; a transport failure returns an empty value and an empty cookie.
        return res ? std::make_pair(Json::parse(res->body, nullptr, false), res->get_header_value("Set-Cookie"))
                   : std::make_pair(Json(), std::string());
    };
    const auto [login, setCookie] = call({}, "appSessionAPI", "doAuth", {"demo", "demo", "bench"});
    // Keeps the name=value part before the first ';'; with no ';' the whole header is kept, and
    // with no header the cookie stays empty and the check below stops the run.
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    const Json task = call(cookie, "tarefaAPI", "newTarefa", {"lev", "uplink lento"}).first;
    const qint64 tarefa = task["result"].value("id", 0LL);
    const Json rec = {{"XRecData", {{"name", "Mesa"}, {"TipoFicha_id", 2}, {"numeroInventario", 5}}},
                      {"json", {{"Tipo_id", "Mesa"}}}};
    call(cookie, "tarefaAPI", "putTarefaBem", {tarefa, "SLOW-1", rec});
    if (cookie.empty() || tarefa == 0) {
        std::fprintf(stderr, "no session or task: %s %s\n", login.dump().c_str(), task.dump().c_str());
        return 1;
    }

    const std::string photo(static_cast<size_t>(kb) * 1024, 'p');
    const httplib::MultipartFormDataItems form = {{"Tarefa_id", std::to_string(tarefa), "", ""},
                                                  {"XRec_id", "SLOW-1", "", ""},
                                                  {"extAction", "tarefaAPI", "", ""},
                                                  {"extMethod", "putTarefaBemFile", "", ""},
                                                  {"extType", "rpc", "", ""},
                                                  {"extTID", "7", "", ""},
                                                  {"extUpload", "true", "", ""},
                                                  {"Filedata", photo, "B0001_frente.jpg", "image/jpeg"}};
    std::printf("uploading %ld KB at %.0f KB/s (floor %.0f s)...\n", kb, kRate / 1024, photo.size() / kRate);
    std::fflush(stdout);
    // Clears the proxy's counts so the login, task and record calls above do not enter the floor.
    link.resetCounters();
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Post("/app.direct", {{"Cookie", cookie}, {"Entidade", "7"}}, form);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Json answer = res ? Json::parse(res->body, nullptr, false) : Json();
    const bool stored =
        answer.is_object() && answer.value("type", "") == "rpc" && answer["result"].value("success", false);
    // Counts the bytes that really crossed the link, multipart framing and headers included, so
    // this floor sits a little above the one printed before the upload; a ratio near 1 means the
    // server kept pace with the link.
    const double floor = static_cast<double>(link.bytesUp()) / kRate;
    std::printf("upload of %ld KB: %s after %.1f s; the link's floor for the %lld bytes sent %.1f s (ratio %.2f)\n", kb,
                stored ? "stored" : "NOT stored", seconds, link.bytesUp(), floor, floor > 0 ? seconds / floor : 0.0);
    if (!stored)
        std::printf("answer: %s\n", res ? res->body.substr(0, 300).c_str() : httplib::to_string(res.error()).c_str());
    return stored ? 0 : 1;
}
