/*
 * Holds routes in the order they were added and hands a request to the first one whose method and
 * whole-path pattern both match.
 */
#include "server/http/http_router.h"

namespace zorv {

void HttpRouter::Get(const std::string &pattern, Handler handler)
{
    m_routes.push_back({"GET", std::regex(pattern), std::move(handler)});
}

void HttpRouter::Post(const std::string &pattern, Handler handler)
{
    m_routes.push_back({"POST", std::regex(pattern), std::move(handler)});
}

bool HttpRouter::route(httplib::Request &req, httplib::Response &res) const
{
    // HEAD looks for a GET route.
    const std::string &method = req.method == "HEAD" ? std::string("GET") : req.method;
    for (const Route &r : m_routes) {
        if (r.method != method || !std::regex_match(req.path, req.matches, r.pattern))
            continue;
        r.handler(req, res);
        // httplib's Response starts with status -1, so a handler that sets no status answers 200.
        if (res.status == -1)
            res.status = 200;
        return true;
    }
    res.status = 404;
    return false;
}

} // namespace zorv
