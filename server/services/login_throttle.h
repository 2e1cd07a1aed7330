#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zorv {

// How many password checks each client address may cause: a burst, then a
// steady few per second. A check costs the server a memory-hard hash; without
// this one caller could keep every core hashing and real logins waiting.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle(double checksPerSecond, int burst);

    // Takes one check from the address's allowance. When none is left, answers
    // false and the seconds until the next one (rounded up, at least 1).
    bool allow(const std::string &address, int &retryAfterSeconds, Clock::time_point now = Clock::now());

private:
    struct Allowance
    {
        double checks;
        Clock::time_point at;
    };
    void forgetRefilled(Clock::time_point now);

    double m_rate;
    double m_burst;
    std::mutex m_lock;
    std::unordered_map<std::string, Allowance> m_byAddress;
};

} // namespace zorv
