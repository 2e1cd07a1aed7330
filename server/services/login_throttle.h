#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zorv {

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

    // Takes one check from the address's allowance. When none is left, answers
    // false and the seconds until the next one (rounded up, at least 1).
    bool allow(const std::string &address, int &retryAfterSeconds, Clock::time_point now = Clock::now());

private:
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
};

} // namespace zorv
