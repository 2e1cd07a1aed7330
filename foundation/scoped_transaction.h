#pragma once

#include <functional>

namespace zorv {

// A transaction for the length of a scope: begun by the constructor, rolled
// back by the destructor unless commit() succeeded. The store and the server
// each say how they begin, commit and roll back; the guarding lives here.
class ScopedTransaction
{
public:
    using Step = std::function<void()>;
    ScopedTransaction(const Step &begin, Step commit, Step rollback);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction &) = delete;
    ScopedTransaction &operator=(const ScopedTransaction &) = delete;

    void commit();

private:
    Step m_commit;
    Step m_rollback;
    bool m_done = false;
};

} // namespace zorv
