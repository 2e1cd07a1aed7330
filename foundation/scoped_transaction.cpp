#include "foundation/scoped_transaction.h"

#include <utility>

namespace zorv {

ScopedTransaction::ScopedTransaction(const Step &begin, Step commit, Step rollback)
    : m_commit(std::move(commit)), m_rollback(std::move(rollback))
{
    begin();
}

ScopedTransaction::~ScopedTransaction()
{
    if (m_done)
        return;
    try {
        m_rollback();
    } catch (...) {
        // A failed rollback must not escape a destructor; SQLite ends the
        // transaction anyway and the connection reports the next failure.
    }
}

void ScopedTransaction::commit()
{
    m_commit();
    m_done = true;
}

} // namespace zorv
