#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <list>

namespace zorv {

// Makes scaled previews of picture files on worker threads and keeps them,
// so that showing a folder of large photos never stalls the window and
// showing it again costs nothing. A preview is known by the file's path,
// size and modification time: a replaced file gets a new one.
class TThumbnailLoader : public QObject
{
    Q_OBJECT
public:
    explicit TThumbnailLoader(QSize box, QObject *parent = nullptr);
    // Waits for the previews being made; their results are dropped.
    ~TThumbnailLoader() override;

    QSize box() const { return m_box; }
    // The preview when it was made before, else a null image (and the
    // request starts it unless it is running). `ready` runs on this
    // object's thread with the path and the preview (null when the file
    // could not be read as a picture).
    QImage request(const QString &path);
    // Called for every preview that becomes ready.
    std::function<void(const QString &path, const QImage &image)> ready;

    // Whether a file is shown as a picture (by its name).
    static bool isPictureName(const QString &fileName);
    // Decodes the file scaled to fit `box` (JPEG decodes at a reduced size).
    static QImage makeThumbnail(const QString &path, QSize box);

    int cachedCount() const { return static_cast<int>(m_cache.size()); }
    int pendingCount() const { return static_cast<int>(m_pending.size()); }
    // Blocks until every requested preview was made and handed over (tests, benchmarks).
    void waitForAll();
    // Previews kept at most; the least recently used go first.
    static constexpr int kMaxCached = 600;

private:
    struct Key
    {
        QString path;
        qint64 size = 0;
        qint64 mtime = 0;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &k, size_t seed) { return qHashMulti(seed, k.path, k.size, k.mtime); }
    static Key keyOf(const QString &path);
    void deliver(const Key &key, const QImage &image);

    QSize m_box;
    QThreadPool m_pool;
    std::list<Key> m_lru; // most recent first
    struct Entry
    {
        QImage image;
        std::list<Key>::iterator lru;
    };
    QHash<Key, Entry> m_cache;
    QHash<Key, int> m_pending;
};

} // namespace zorv
