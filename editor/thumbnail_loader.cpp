#include "editor/thumbnail_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>
#include <QRunnable>

namespace zorv {

namespace {
// Pictures larger than this are not decoded (a broken or hostile file could
// ask for gigabytes); they are shown by their file icon.
constexpr qint64 kMaxPixels = 120'000'000;
} // namespace

TThumbnailLoader::TThumbnailLoader(QSize box, QObject *parent) : QObject(parent), m_box(box)
{
    // Decoding is limited by the disk as much as by the processor; two
    // workers keep the machine responsive.
    m_pool.setMaxThreadCount(2);
}

TThumbnailLoader::~TThumbnailLoader()
{
    m_pool.clear();
    m_pool.waitForDone();
}

bool TThumbnailLoader::isPictureName(const QString &fileName)
{
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    const QByteArray suffix = QFileInfo(fileName).suffix().toLower().toLatin1();
    return !suffix.isEmpty() && formats.contains(suffix);
}

QImage TThumbnailLoader::makeThumbnail(const QString &path, QSize box)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!full.isValid() || qint64(full.width()) * full.height() > kMaxPixels)
        return {};
    const QSize scaled = full.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // The JPEG reader decodes straight to a fraction of the size, which is
    // what makes a folder of camera photos quick.
    if (scaled.width() < full.width())
        reader.setScaledSize(scaled);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

TThumbnailLoader::Key TThumbnailLoader::keyOf(const QString &path)
{
    const QFileInfo info(path);
    return {path, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

QImage TThumbnailLoader::request(const QString &path)
{
    const Key key = keyOf(path);
    if (auto it = m_cache.find(key); it != m_cache.end()) {
        m_lru.splice(m_lru.begin(), m_lru, it->lru);
        return it->image;
    }
    if (m_pending.contains(key))
        return {};
    m_pending.insert(key, 1);
    const QSize box = m_box;
    // The destructor waits for the workers, so `this` outlives them; a result
    // posted just before the loader goes is dropped with its pending events.
    m_pool.start([this, key, box] {
        const QImage image = makeThumbnail(key.path, box);
        QMetaObject::invokeMethod(
            this, [this, key, image] { deliver(key, image); }, Qt::QueuedConnection);
    });
    return {};
}

void TThumbnailLoader::deliver(const Key &key, const QImage &image)
{
    m_pending.remove(key);
    if (!m_cache.contains(key)) {
        m_lru.push_front(key);
        m_cache.insert(key, {image, m_lru.begin()});
        while (m_cache.size() > kMaxCached) {
            m_cache.remove(m_lru.back());
            m_lru.pop_back();
        }
    }
    if (ready)
        ready(key.path, image);
}

void TThumbnailLoader::waitForAll()
{
    m_pool.waitForDone();
    while (!m_pending.isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace zorv
