#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zorv {

class ServerDb;

// How many password checks each client may cause: a burst, then a steady few
// per second. A check costs the server a memory-hard hash; without this one
// caller could keep every core hashing and real logins waiting. A client is an
// IPv4 address or an IPv6 /64; at most `remembered` of them are kept, the one
// unseen longest going first.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle(double checksPerSecond, int burst, size_t remembered = 16384);
    // The allowances kept in the database, shared by every server process on
    // it; a client whose allowance is whole again is forgotten.
    LoginThrottle(ServerDb &db, double checksPerSecond, int burst);

    // Takes one check from the address's allowance. When none is left, answers
    // false and the seconds until the next one (rounded up, at least 1).
    bool allow(const std::string &address, int &retryAfterSeconds, Clock::time_point now = Clock::now());

private:
    // Refills `checks` for `seconds` and takes one; false and the wait when none is left.
    bool take(double &checks, double seconds, int &retryAfterSeconds) const;
    bool allowShared(const std::string &client, int &retryAfterSeconds);

    struct Allowance
    {
        double checks;
        Clock::time_point at;
        std::list<std::string>::iterator age; // its place in m_byAge
    };

    double m_rate;
    double m_burst;
    size_t m_remembered;
    std::mutex m_lock;
    std::unordered_map<std::string, Allowance> m_byAddress;
    std::list<std::string> m_byAge; // the most recently seen first
    ServerDb *m_db = nullptr;
    std::atomic<unsigned> m_calls{0};
};

} // namespace zorv
