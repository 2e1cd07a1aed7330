/*
 * Builds the HTTP server: one private object owns the settings, database, upload store, sessions,
 * task service, remoting router, update packages, web view and the HTTP server, built in that
 * order because each later one is handed earlier ones. The constructor makes the data folders,
 * builds that object, registers every route and then builds the update packages; bind must come
 * before run, and stop ends serving. For each request a body bound is chosen from the head alone,
 * a body over it goes to the refusal instead of a handler, and the handler's note in t_logNote is
 * printed and cleared by the logger.
 */
#include "server/zorv_server.h"

#include "server/direct/ext_router.h"
#include "server/http/request_cookie.h"
#include "server/server_error.h"
#include "server/services/password.h"
#include "server/services/session_service.h"
#include "server/services/tarefa_service.h"
#include "server/storage/server_db.h"
#include "server/storage/upload_store.h"
#include "server/updates/update_packages.h"
#include "server/web/web_view.h"

#include <httplib.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zorv {

namespace fs = std::filesystem;

namespace {

// The router and services leave the names of the calls here for the request log line.
thread_local std::string t_logNote;

// Name of the cookie whose value is passed to the router as the caller's device.
const char *const kDeviceCookie = "halvorenZORV2_M";
// Room for the form fields around an uploaded file.
constexpr std::uint64_t kFormRoom = 1024 * 1024;

// Caller-supplied text in a log line: no control characters, bounded.
std::string printable(const std::string &text)
{
    // At most 300 bytes are kept; only bytes 0 to 31 and 127 become '?', so bytes of 128 and above
    // pass unchanged.
    std::string out = text.substr(0, 300);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    return out;
}

std::string readWholeFile(const fs::path &path)
{
    // Callers check that the file exists before reading it; the whole file is held in memory.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string trimmedLine(std::string text)
{
    // Keeps the text before the first CR or LF, so "1.4.2\r\nnotes" gives "1.4.2"; text with no
    // line end is returned whole.
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

std::string stampedName()
{
    // Keeping only the digits of "yyyy/mm/dd hh:nn:ss" gives the 14 digits yyyymmddhhnnss; the 8
    // token characters after the dash keep two names made in the same second apart.
    const std::string now = nowText(); // yyyy/mm/dd hh:nn:ss
    std::string stamp;
    for (char c : now)
        if (std::isdigit(static_cast<unsigned char>(c)))
            stamp += c;
    return stamp + "-" + credentials::newSessionToken().substr(0, 8);
}

std::map<std::string, std::string> formFields(const httplib::Request &req)
{
    std::map<std::string, std::string> fields;
    // Parts without a file name are the plain form fields; when a name appears twice the later
    // part overwrites the earlier in the map.
    for (const auto &[name, part] : req.files)
        if (part.filename.empty())
            fields[name] = part.content;
    return fields;
}

const httplib::MultipartFormData *filePart(const httplib::Request &req, const std::string &name)
{
    // A part that exists but carries no file name is treated as no file at all.
    const auto it = req.files.find(name);
    return it == req.files.end() || it->second.filename.empty() ? nullptr : &it->second;
}

void textAnswer(httplib::Response &res, const std::string &text, int status = 200)
{
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

// The header counts only when its whole value, in any case, is "chunked".
bool isChunked(const httplib::Request &req)
{
    std::string coding = req.get_header_value("Transfer-Encoding");
    for (char &c : coding)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return coding == "chunked";
}

} // namespace

struct ZorvServer::Impl
{
    // Members are built in declaration order, so each must stay declared after those it is given:
    // files takes &db, tarefa takes db and files, router takes session and tarefa, web takes db,
    // session and files.
    explicit Impl(const ServerSettings &s)
        : settings(s), db(serverDatabase(s.dataDir, s.database)),
          files(s.sharedDir(), s.maxUploadBytes, s.anonymousFolderBytes, &db),
          session(db, s.sessionIdleSeconds, s.loginsPerSecond, s.loginBurst), tarefa(db, files),
          router(session, tarefa, static_cast<size_t>(s.maxBatchAnswerBytes)), updates(s.sharedDir()),
          web(db, session, files, s.dataDir, s.webSessionSeconds), http(s.http)
    {
        // A non-zero count of removed leftover temporary files is reported on stderr.
        if (const int removed = files.holdTemporaryNames())
            std::fprintf(stderr, "removed %d temporary files that server processes which ended had begun\n", removed);
    }

    void routes();
    BodyRule bodyRule(const httplib::Request &req);
    void refuseBody(const httplib::Request &req, httplib::Response &res, const BodyRule &rule);
    void appDirect(const httplib::Request &req, httplib::Response &res);
    void updateQuery(const httplib::Request &req, httplib::Response &res);
    void package(const httplib::Request &req, httplib::Response &res);
    void errorReport(const httplib::Request &req, httplib::Response &res);
    void supportRequest(const httplib::Request &req, httplib::Response &res);

    ServerSettings settings;
    ServerDb db;
    UploadStore files;
    SessionService session;
    TarefaService tarefa;
    ExtRouter router;
    UpdatePackages updates;
    WebView web;
    HttpServer http;
    // Zero until bind stores the port that listenOn returned.
    int port = 0;
};

void ZorvServer::Impl::routes()
{
    // Decided from the head: a body is bounded while it arrives, and one declared too large is not even received.
    http.setBodyRule([this](const httplib::Request &req) { return bodyRule(req); });
    // Runs instead of the route's handler when a body is over the bound that bodyRule chose.
    http.setRefusal([this](const httplib::Request &req, httplib::Response &res, const BodyRule &rule) {
        refuseBody(req, res, rule);
    });
    if (settings.requestLog)
        http.setLogger([](const httplib::Request &req, const httplib::Response &res) {
            std::printf("%s %s %d%s%s\n", printable(req.method).c_str(), printable(req.path).c_str(), res.status,
                        t_logNote.empty() ? "" : " ", printable(t_logNote).c_str());
            std::fflush(stdout);
            // t_logNote is per thread and outlives the request, so without clearing, the next
            // request on this thread whose handler sets no note would print the old one.
            t_logNote.clear();
        });
    // Any exception escaping a handler becomes a 500 plain-text answer naming its class and
    // message; a non-std exception leaves "unknown error".
    http.setExceptionHandler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string message = "unknown error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            message = exceptionClassName(e).toStdString() + ": " + exceptionMessage(e).toStdString();
        } catch (...) {
        }
        std::fprintf(stderr, "request failed: %s\n", message.c_str());
        textAnswer(res, "Internal server error: " + message + "\n", 500);
    });

    // This local name hides the member http, so the route calls below go to its router.
    HttpRouter &http = this->http.router();
    http.Post("/app.direct", [this](const httplib::Request &req, httplib::Response &res) { appDirect(req, res); });
    http.Get("/app.direct", [](const httplib::Request &, httplib::Response &res) {
        textAnswer(res, "This is the remoting router: POST Ext Direct requests here.\n", 405);
    });
    // Matches "/__ping" and any deeper path; substr(11) drops "yyyy/mm/dd " and leaves "hh:nn:ss".
    http.Get(R"(/__ping(/.*)?)", [](const httplib::Request &, httplib::Response &res) {
        // The meter shows the clock beside its title in a few pixels: the time of day is enough.
        textAnswer(res, "return=OK\r\nserverclock=" + nowText().substr(11) + "\r\n");
    });
    http.Get("/refrex.php3", [this](const httplib::Request &req, httplib::Response &res) { updateQuery(req, res); });
    http.Get("/refrex.php", [this](const httplib::Request &req, httplib::Response &res) { updateQuery(req, res); });
    // The single path segment before ".pkg" is captured and read by package as matches[1].
    http.Get(R"(/([^/]+)\.pkg)", [this](const httplib::Request &req, httplib::Response &res) { package(req, res); });
    updates.registerRoutes(http);
    http.Post("/errorreport.php",
              [this](const httplib::Request &req, httplib::Response &res) { errorReport(req, res); });
    http.Post("/hvsupport/hvsupport.php",
              [this](const httplib::Request &req, httplib::Response &res) { supportRequest(req, res); });
    web.registerRoutes(http);
    // Only when enabled in the settings: the body comes back unchanged, labelled as JSON.
    if (settings.echoRoute)
        http.Post("/__echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.body, "application/json; charset=utf-8");
        });
}

// Only the session cookie is looked at: whether the call then needs one is the router's concern.
BodyRule ZorvServer::Impl::bodyRule(const httplib::Request &req)
{
    const std::uint64_t upload = static_cast<std::uint64_t>(settings.maxUploadBytes) + kFormRoom;
    if (req.method == "POST" && req.path == "/app.direct") {
        const auto small = static_cast<std::uint64_t>(settings.maxBytesBeforeLogin);
        // A body declared small needs no session look-up.
        if (!isChunked(req) && req.has_header("Content-Length") &&
            req.get_header_value<uint64_t>("Content-Length") <= small)
            return {small, true};
        std::string digest;
        // A valid session cookie lifts the bound to the upload size; the digest is filled but not
        // used here.
        if (session.sessionUser(requestCookie(req, SessionService::cookieName()), digest))
            return {upload, false};
        // No session: the small bound, flagged so the refusal tells the caller to log in first.
        return {small, true};
    }
    // The web view's login form is small, as the program's login is.
    if (WebView::isLoginPath(req.path))
        return {static_cast<std::uint64_t>(settings.maxBytesBeforeLogin), true};
    // Reports and support requests may be sent without a session and get their own bound plus form
    // room.
    if (req.path == "/errorreport.php")
        return {static_cast<std::uint64_t>(settings.maxReportBytes) + kFormRoom, false};
    if (req.path == "/hvsupport/hvsupport.php")
        return {static_cast<std::uint64_t>(settings.maxSupportRequestBytes) + kFormRoom, false};
    // No other path takes uploads: each gets the small bound.
    return {static_cast<std::uint64_t>(settings.maxBytesBeforeLogin), true};
}

void ZorvServer::Impl::refuseBody(const httplib::Request &req, httplib::Response &res, const BodyRule &rule)
{
    // The refused body is not received, so the connection is not kept for another request.
    res.set_header("Connection", "close");
    t_logNote =
        "refused: body over " + std::to_string(rule.bytes) + " bytes" + (rule.beforeLogin ? " before login" : "");
    // Other paths get a 413 in the RESULT/ERR text form their clients read.
    if (req.path != "/app.direct")
        return textAnswer(res, "RESULT=ERROR\r\nERR=the request is too large\r\n", 413);
    // Remoting callers get status 200 with a JSON refusal built by ExtRouter, its message chosen
    // by whether the bound was the before-login one.
    res.status = 200;
    res.set_content(ExtRouter::refusal(rule.beforeLogin
                                           ? "A request before login may hold at most " +
                                                 std::to_string(settings.maxBytesBeforeLogin) + " bytes; log in first"
                                           : "O pedido excede o tamanho máximo permitido (" +
                                                 std::to_string(settings.maxUploadBytes) + " bytes)"),
                    "application/json; charset=utf-8");
}

void ZorvServer::Impl::appDirect(const httplib::Request &req, httplib::Response &res)
{
    // The router judges the call from the session cookie, the Entidade header, the device cookie
    // and the remote address.
    CallerInfo caller;
    caller.sessionToken = requestCookie(req, SessionService::cookieName());
    caller.entidade = req.get_header_value("Entidade");
    caller.device = requestCookie(req, kDeviceCookie);
    caller.address = req.remote_addr;
    CallOutcome outcome;
    std::string answer;
    // Multipart: the part named Filedata, if it has a file name, is the upload, and the remaining
    // file-less parts are the fields.
    if (req.is_multipart_form_data()) {
        UploadedFile upload;
        const httplib::MultipartFormData *part = filePart(req, "Filedata");
        if (part)
            upload = {part->filename, part->content};
        answer = router.handleForm(formFields(req), part ? &upload : nullptr, caller, outcome);
    } else if (req.has_param("extAction")) {
        // A plain form post; a JSON body that curl labelled as a form has no such field.
        std::map<std::string, std::string> fields;
        // httplib's params hold both query and form fields; a repeated name keeps its last value.
        for (const auto &[name, value] : req.params)
            fields[name] = value;
        answer = router.handleForm(fields, nullptr, caller, outcome);
    } else {
        answer = router.handleBody(req.body, caller, outcome);
    }
    // A cookie is sent only when the router's outcome carries one.
    if (!outcome.setCookie.empty())
        res.set_header("Set-Cookie", outcome.setCookie);
    t_logNote = outcome.callsForLog;
    res.set_content(answer, "application/json; charset=utf-8");
}

void ZorvServer::Impl::updateQuery(const httplib::Request &req, httplib::Response &res)
{
    const std::string id = req.get_param_value("id");
    t_logNote = "id=" + id + " appver=" + req.get_param_value("appver");
    // The path is only used after isSafeId has accepted the id.
    const fs::path file = settings.sharedDir() / "updates" / (id + ".version");
    // Without a known program there is no "version" line: the caller then reports an unknown state.
    if (!UploadStore::isSafeId(id) || !fs::exists(file))
        return textAnswer(res, "error=unknown program\r\n");
    textAnswer(res, "version=" + trimmedLine(readWholeFile(file)) + "\r\n");
}

void ZorvServer::Impl::package(const httplib::Request &req, httplib::Response &res)
{
    const std::string id = req.matches[1];
    const fs::path file = settings.sharedDir() / "updates" / (id + ".pkg");
    // Only a regular file counts, so a folder with a .pkg name gets the 404 too.
    if (!UploadStore::isSafeId(id) || !fs::is_regular_file(file))
        return textAnswer(res, "No package for this program.\n", 404);
    res.set_content(readWholeFile(file), "application/octet-stream");
}

void ZorvServer::Impl::errorReport(const httplib::Request &req, httplib::Response &res)
{
    // The part is checked against the report limit on its own, since the body bound also allowed
    // the form room.
    const httplib::MultipartFormData *part = filePart(req, "ERRORFILE");
    if (!part)
        return textAnswer(res, "RESULT=ERROR\r\nERR=the form field ERRORFILE is missing\r\n", 400);
    if (static_cast<qint64>(part->content.size()) > settings.maxReportBytes)
        return textAnswer(res, "RESULT=ERROR\r\nERR=the report is too large\r\n", 413);
    const std::string id = req.get_param_value("id");
    // A report id that could not name a file safely gets a name of our own;
    // a report with an id already used is kept beside the first.
    const std::string name = files.storeNew(files.errorReportsFolder(), UploadStore::isSafeId(id) ? id : stampedName(),
                                            ".hverror", part->content);
    // The note uses the name storeNew returned, which may differ from the id asked for.
    t_logNote = "stored " + name + ".hverror";
    textAnswer(res, "RESULT=OK\r\n");
}

void ZorvServer::Impl::supportRequest(const httplib::Request &req, httplib::Response &res)
{
    const httplib::MultipartFormData *part = filePart(req, "fich");
    if (!part)
        return textAnswer(res, "RESULT=ERROR\r\nERR=no request file (field fich)\r\n");
    if (static_cast<qint64>(part->content.size()) > settings.maxSupportRequestBytes)
        return textAnswer(res, "RESULT=ERROR\r\nERR=the request file is too large\r\n");
    // The request file is stored under a stamped name, and a .txt of the same name beside it
    // records each form field cut to 1000 bytes plus the uploaded file's own name.
    const std::string name = files.storeNew(files.supportFolder(), stampedName(), ".mht", part->content);
    std::string about;
    for (const auto &[field, value] : formFields(req))
        about += field + "=" + value.substr(0, 1000) + "\n";
    about += "original file=" + part->filename + "\n";
    files.writeFile(files.supportFolder() / (name + ".txt"), about);
    t_logNote = "stored " + name + ".mht";
    // The stored name is given back as the ticket.
    textAnswer(res, "RESULT=OK\r\nTICKET=" + name + "\r\n");
}

ZorvServer::ZorvServer(const ServerSettings &settings)
{
    // Both folders exist before Impl is built, because the database and upload store are opened in
    // its constructor.
    fs::create_directories(settings.dataDir);
    fs::create_directories(settings.sharedDir());
    d = std::make_unique<Impl>(settings);
    d->routes();
    // Packages are built after the routes are registered.
    d->updates.buildAll();
}

ZorvServer::~ZorvServer() = default;

ServerDb &ZorvServer::db()
{
    return d->db;
}

int ZorvServer::bind()
{
    // listenOn gives the port it bound, or zero or less on failure, which becomes an EServerError
    // naming the address.
    d->port = d->http.listenOn(d->settings.bind, d->settings.port);
    if (d->port <= 0)
        throw EServerError("Cannot listen on " + d->settings.bind + ":" + std::to_string(d->settings.port));
    return d->port;
}

void ZorvServer::run()
{
    d->http.serve();
}

void ZorvServer::stop()
{
    d->http.stop();
}

} // namespace zorv
