/*
 * Rations password checks per client address group with a token bucket. Each client holds up to
 * burst checks, regains checksPerSecond, and spends one per check. With a database the allowance
 * lives in table login_allowance, read by every process under one transaction per check. Without
 * one it lives in a locked in-memory map of at most remembered clients, which drops the one seen
 * longest ago.
 */
#include "server/services/login_throttle.h"

#include "server/http/client_address.h"
#include "server/storage/server_db.h"

#include <algorithm>
#include <cmath>

namespace zorv {

// The clamps keep the divisions by m_rate finite and leave room for at least one client and one
// check.
LoginThrottle::LoginThrottle(double checksPerSecond, int burst, size_t remembered)
    : m_rate(std::max(checksPerSecond, 0.001)), m_burst(std::max(burst, 1)),
      m_remembered(std::max<size_t>(remembered, 1))
{
}

LoginThrottle::LoginThrottle(ServerDb &db, double checksPerSecond, int burst) : LoginThrottle(checksPerSecond, burst)
{
    m_db = &db;
}

bool LoginThrottle::take(double &checks, double seconds, int &retryAfterSeconds) const
{
    // A negative interval adds nothing, and the refill never exceeds m_burst. With rate 0.5 and
    // 0.2 checks left, the wait is ceil(0.8 / 0.5) = 2 s.
    checks = std::min(m_burst, checks + std::max(seconds, 0.0) * m_rate);
    if (checks >= 1.0) {
        checks -= 1.0;
        return true;
    }
    retryAfterSeconds = std::max(1, static_cast<int>(std::ceil((1.0 - checks) / m_rate)));
    return false;
}

bool LoginThrottle::allowShared(const std::string &client, int &retryAfterSeconds)
{
    // Wall-clock time: every process on the database reads the same.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    DbTransaction tr(*m_db);
    // Now and then the clients whose allowance has grown whole again go: they are as if never seen.
    if (m_calls++ % 256 == 0)
        m_db->exec("DELETE FROM login_allowance WHERE at < ?", {QVariant(now - m_burst / m_rate)});
    bool allowed = false;
    // The callback computes from the stored checks and time, writing back what is left and now as
    // the new time.
    m_db->updateRow("login_allowance", "client", sqlText(client), {"checks", "at"}, {QVariant(m_burst), QVariant(now)},
                    [&](DbRows &row) {
                        double checks = row.real(0);
                        allowed = take(checks, now - row.real(1), retryAfterSeconds);
                        return SqlParams{QVariant(checks), QVariant(now)};
                    });
    tr.commit();
    return allowed;
}

bool LoginThrottle::allow(const std::string &address, int &retryAfterSeconds, Clock::time_point now)
{
    const std::string client = addressGroup(address);
    if (m_db)
        return allowShared(client, retryAfterSeconds);
    std::lock_guard lock(m_lock);
    auto it = m_byAddress.find(client);
    if (it == m_byAddress.end()) {
        // The list's back is the least recently seen client, so a full map evicts that one first.
        if (m_byAddress.size() >= m_remembered) {
            m_byAddress.erase(m_byAge.back());
            m_byAge.pop_back();
        }
        m_byAge.push_front(client);
        it = m_byAddress.emplace(client, Allowance{m_burst, now, m_byAge.begin()}).first;
    } else {
        // splice moves the client to the front without invalidating the iterator stored in its
        // Allowance.
        m_byAge.splice(m_byAge.begin(), m_byAge, it->second.age);
    }
    Allowance &a = it->second;
    const double seconds = std::chrono::duration<double>(now - a.at).count();
    a.at = now;
    return take(a.checks, seconds, retryAfterSeconds);
}

} // namespace zorv
