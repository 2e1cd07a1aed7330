/*
 * Wraps libsodium for credentials: Argon2id password hashes in libsodium's self-describing string
 * form, 32 random bytes as a hex session token, and a 32-byte generic-hash digest of a token, also
 * in hex. Each entry point first makes sure the library is initialised.
 */
#include "server/services/password.h"

#include "server/server_error.h"

#include <sodium.h>

namespace zorv::credentials {

namespace {

void ensureSodium()
{
    // The static runs sodium_init only on the first call, once even across threads; a failing
    // result is kept, so every later call throws again.
    static const int rc = sodium_init();
    if (rc < 0)
        throw EServerError(std::string("libsodium could not be initialised"));
}

std::string toHex(const unsigned char *bytes, size_t size)
{
    // One byte more for the terminator sodium_bin2hex writes; the resize then drops it, so 32
    // bytes give 64 digits.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.resize(size * 2);
    return hex;
}

} // namespace

std::string hashPassword(const std::string &password)
{
    ensureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw EServerError(std::string("Out of memory while hashing a password"));
    return out;
}

bool verifyPassword(const std::string &hash, const std::string &password)
{
    ensureSodium();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string newSessionToken()
{
    ensureSodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return toHex(bytes, sizeof bytes);
}

std::string tokenDigest(const std::string &token)
{
    ensureSodium();
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(token.data()), token.size(),
                       nullptr, 0);
    return toHex(digest, sizeof digest);
}

} // namespace zorv::credentials
