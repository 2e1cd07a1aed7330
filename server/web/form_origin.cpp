/*
 * Checks that a form post was sent from a page of this server. It takes the host from the Origin
 * header, or from the Referer when there is no Origin, and compares it with the Host or
 * X-Forwarded-Host header, ignoring case.
 */
#include "server/web/form_origin.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace zorv {

namespace {

std::string lower(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 out of the negative range that std::tolower
    // must not receive.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// "host[:port]" of "scheme://host[:port][/…]"; empty when the text is no such address.
std::string hostOf(const std::string &url)
{
    const auto scheme = url.find("://");
    // "://host" with nothing before it is refused, as is any text with no scheme, such as "null".
    if (scheme == std::string::npos || scheme == 0)
        return {};
    const auto start = scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    const std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // No user part: "http://127.0.0.1@evil.example" names evil.example.
    if (host.empty() || host.find('@') != std::string::npos)
        return {};
    return lower(host);
}

} // namespace

bool fromOwnPages(const httplib::Request &req)
{
    std::string from;
    if (req.has_header("Origin"))
        from = hostOf(req.get_header_value("Origin"));
    else if (req.has_header("Referer"))
        from = hostOf(req.get_header_value("Referer"));
    else
        return true;
    // An Origin or Referer that names no host, such as "Origin: null", is refused.
    if (from.empty())
        return false;
    for (const char *header : {"Host", "X-Forwarded-Host"})
        if (req.has_header(header) && lower(req.get_header_value(header)) == from)
            return true;
    return false;
}

} // namespace zorv
