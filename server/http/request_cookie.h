#pragma once

#include <string>

namespace httplib {
struct Request;
}

namespace zorv {

// The value of the cookie `name` in the request's Cookie header, empty when it has none.
std::string requestCookie(const httplib::Request &req, const std::string &name);

} // namespace zorv
