#pragma once

#include <filesystem>
#include <string>

namespace zorv {

class ServerDb;

// Fills an empty server with the demonstration organisation: users, entities,
// the asset form, the dictionaries and audit tasks with their assets. Lists are
// generated from small word lists, always the same way.
void seedDemo(ServerDb &db, const std::filesystem::path &dataDir, const std::string &demoPassword);

} // namespace zorv
