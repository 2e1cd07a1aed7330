#pragma once

#include <string>

namespace zorv::credentials {

// Password hashes in libsodium's self-describing text form (Argon2id).
std::string hashPassword(const std::string &password);
bool verifyPassword(const std::string &hash, const std::string &password);
// A fresh random session token (64 hex digits) and the digest kept in the
// database instead of the token itself.
std::string newSessionToken();
std::string tokenDigest(const std::string &token);

} // namespace zorv::credentials
