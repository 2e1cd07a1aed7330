#include "server/services/login_throttle.h"

#include "server/http/client_address.h"

#include <algorithm>
#include <cmath>

namespace zorv {

LoginThrottle::LoginThrottle(double checksPerSecond, int burst, size_t remembered)
    : m_rate(std::max(checksPerSecond, 0.001)), m_burst(std::max(burst, 1)),
      m_remembered(std::max<size_t>(remembered, 1))
{
}

bool LoginThrottle::allow(const std::string &address, int &retryAfterSeconds, Clock::time_point now)
{
    const std::string client = addressGroup(address);
    std::lock_guard lock(m_lock);
    auto it = m_byAddress.find(client);
    if (it == m_byAddress.end()) {
        if (m_byAddress.size() >= m_remembered) {
            m_byAddress.erase(m_byAge.back());
            m_byAge.pop_back();
        }
        m_byAge.push_front(client);
        it = m_byAddress.emplace(client, Allowance{m_burst, now, m_byAge.begin()}).first;
    } else {
        m_byAge.splice(m_byAge.begin(), m_byAge, it->second.age);
        const double seconds = std::chrono::duration<double>(now - it->second.at).count();
        it->second.checks = std::min(m_burst, it->second.checks + std::max(seconds, 0.0) * m_rate);
        it->second.at = now;
    }
    Allowance &a = it->second;
    if (a.checks >= 1.0) {
        a.checks -= 1.0;
        return true;
    }
    retryAfterSeconds = std::max(1, static_cast<int>(std::ceil((1.0 - a.checks) / m_rate)));
    return false;
}

} // namespace zorv
