#pragma once

namespace httplib {
struct Request;
}

namespace zorv {

// Whether a form post comes from this server's own pages: its Origin header
// (or, without one, its Referer) names the host the request was sent to (its
// Host header, or X-Forwarded-Host behind a proxy). A post with neither header
// comes from no browser page and is let through; "Origin: null" is not.
bool fromOwnPages(const httplib::Request &req);

} // namespace zorv
