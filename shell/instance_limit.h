#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace zorv {

// At most a few copies of the program run at once: each holds one of a fixed
// number of lock files while it lives. A lock left by a copy that died is
// taken over.
class TInstanceLimit
{
public:
    TInstanceLimit(const QString &folder, const QString &name, int maxInstances);
    ~TInstanceLimit();
    TInstanceLimit(const TInstanceLimit &) = delete;
    TInstanceLimit &operator=(const TInstanceLimit &) = delete;

    // False when every slot was taken: this copy must end.
    bool acquired() const { return m_lock != nullptr; }
    int slot() const { return m_slot; }

    // The user's runtime folder, or the temporary folder when there is none.
    static QString defaultFolder();

private:
    std::unique_ptr<QLockFile> m_lock;
    int m_slot = 0;
};

} // namespace zorv
