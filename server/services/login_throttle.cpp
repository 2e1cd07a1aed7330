#include "server/services/login_throttle.h"

#include <algorithm>
#include <cmath>

namespace zorv {

namespace {

// Past this many addresses, those whose allowance is whole again are forgotten.
constexpr size_t kRemembered = 4096;

} // namespace

LoginThrottle::LoginThrottle(double checksPerSecond, int burst)
    : m_rate(std::max(checksPerSecond, 0.001)), m_burst(std::max(burst, 1))
{
}

bool LoginThrottle::allow(const std::string &address, int &retryAfterSeconds, Clock::time_point now)
{
    std::lock_guard lock(m_lock);
    if (m_byAddress.size() >= kRemembered)
        forgetRefilled(now);
    auto [it, fresh] = m_byAddress.try_emplace(address, Allowance{m_burst, now});
    Allowance &a = it->second;
    if (!fresh) {
        const double seconds = std::chrono::duration<double>(now - a.at).count();
        a.checks = std::min(m_burst, a.checks + std::max(seconds, 0.0) * m_rate);
        a.at = now;
    }
    if (a.checks >= 1.0) {
        a.checks -= 1.0;
        return true;
    }
    retryAfterSeconds = std::max(1, static_cast<int>(std::ceil((1.0 - a.checks) / m_rate)));
    return false;
}

void LoginThrottle::forgetRefilled(Clock::time_point now)
{
    for (auto it = m_byAddress.begin(); it != m_byAddress.end();) {
        const double seconds = std::chrono::duration<double>(now - it->second.at).count();
        if (it->second.checks + seconds * m_rate >= m_burst)
            it = m_byAddress.erase(it);
        else
            ++it;
    }
}

} // namespace zorv
