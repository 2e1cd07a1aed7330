#pragma once

#include <httplib.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace zorv {

// The server's routes: a method and a path pattern (a regular expression the
// whole path must match; its groups land in req.matches) to a handler.
// httplib's Request and Response only carry the request and its answer here:
// the HTTP layer fills and sends them.
class HttpRouter
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // A GET route also answers HEAD.
    void Get(const std::string &pattern, Handler handler);
    void Post(const std::string &pattern, Handler handler);

    // Runs the first route that matches; false when none does (the answer is then 404).
    bool route(httplib::Request &req, httplib::Response &res) const;

private:
    struct Route
    {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::vector<Route> m_routes;
};

} // namespace zorv
