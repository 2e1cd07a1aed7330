/*
 * Finds a named cookie by splitting the Cookie header on semicolons, skipping each pair's leading
 * spaces, and returning the text after '=' of the first pair whose name matches exactly.
 */
#include "server/http/request_cookie.h"

#include <httplib.h>

#include <sstream>

namespace zorv {

std::string requestCookie(const httplib::Request &req, const std::string &name)
{
    std::istringstream parts(req.get_header_value("Cookie"));
    std::string part;
    while (std::getline(parts, part, ';')) {
        const auto start = part.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        const auto eq = part.find('=', start);
        if (eq != std::string::npos && part.compare(start, eq - start, name) == 0)
            return part.substr(eq + 1);
    }
    return {};
}

} // namespace zorv
