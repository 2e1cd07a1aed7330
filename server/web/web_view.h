#pragma once

#include <QtGlobal>
#include <filesystem>
#include <memory>

namespace zorv {

class HttpRouter;
class ServerDb;
class SessionService;
class UploadStore;

// The read-only web pages at "/": an entity's tasks with their progress, a
// task's records (search, pages of 50), one record with its fields and photos,
// and the task's export as a zip. Only users with the admin flag log in, with
// a session of their own (cookie ZORVWEB, HttpOnly, SameSite=Strict); without
// it every page sends the browser to the login page.
class WebView
{
public:
    // A web session also ends `lifetimeSeconds` after its login, whatever its use.
    WebView(ServerDb &db, SessionService &session, UploadStore &files, const std::filesystem::path &dataDir,
            qint64 lifetimeSeconds);
    ~WebView();

    void registerRoutes(HttpRouter &http);
    static bool isLoginPath(const std::string &path) { return path == "/login"; }
    static constexpr int kPageSize = 50;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zorv
