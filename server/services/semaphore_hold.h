#pragma once

#include <cstddef>
#include <semaphore>

namespace zorv {

// One of a semaphore's places, held for a scope.
template <std::ptrdiff_t Most> class SemaphoreHold
{
public:
    explicit SemaphoreHold(std::counting_semaphore<Most> &s) : m_s(s) { m_s.acquire(); }
    ~SemaphoreHold() { m_s.release(); }
    SemaphoreHold(const SemaphoreHold &) = delete;
    SemaphoreHold &operator=(const SemaphoreHold &) = delete;

private:
    std::counting_semaphore<Most> &m_s;
};

} // namespace zorv
