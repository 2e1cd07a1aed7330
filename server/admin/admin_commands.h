#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zorv {

// `zorv-server admin --data DIR <command> ...`: the organisation's users,
// forms, registers and exports, on the data folder the server uses (it may be
// running). Each command is one transaction: refused, it changes nothing.
// `in` gives passwords (a terminal is asked twice, without echo). Answers the
// exit status: 0 done, 1 refused or failed, 2 wrong use.
int runAdmin(const std::vector<std::string> &args, std::istream &in, std::ostream &out, std::ostream &err);

} // namespace zorv
