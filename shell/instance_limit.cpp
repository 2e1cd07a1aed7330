#include "shell/instance_limit.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace zorv {

TInstanceLimit::TInstanceLimit(const QString &folder, const QString &name, int maxInstances)
{
    QDir().mkpath(folder);
    for (int slot = 1; slot <= maxInstances; ++slot) {
        auto lock =
            std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("%1-%2.lock").arg(name).arg(slot)));
        // Only a dead owner makes a lock stale, never its age: copies run for days.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            m_slot = slot;
            return;
        }
    }
}

TInstanceLimit::~TInstanceLimit() = default;

QString TInstanceLimit::defaultFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

} // namespace zorv
