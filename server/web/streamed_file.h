#pragma once

#include <filesystem>
#include <string>

namespace httplib {
struct Response;
}

namespace zorv {

// Answers a file's bytes as the connection takes them, a piece at a time from
// the file: never the whole file in memory. With `removeAfter` the file is
// removed once the answer has gone (or the caller has gone away). False when
// the file cannot be opened; nothing is answered then.
bool answerFile(httplib::Response &res, const std::filesystem::path &file, const std::string &contentType,
                bool removeAfter = false);

} // namespace zorv
