#include "server/web/thumbnails.h"

#include "server/services/semaphore_hold.h"
#include "server/storage/upload_store.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zorv {

namespace fs = std::filesystem;

namespace {

// A JPEG's frame header (SOFn): its size, its components and whether the
// decoder must keep the whole picture's coefficients (progressive and the
// other multi-scan kinds) or can work through it a row of blocks at a time.
struct JpegFrame
{
    int width = 0;
    int height = 0;
    int components = 0;
    bool wholeInMemory = false;
};

int byte(std::istream &in)
{
    return in.get();
}

bool readJpegFrame(std::istream &in, JpegFrame &frame)
{
    if (byte(in) != 0xFF || byte(in) != 0xD8)
        return false;
    for (;;) {
        int c = byte(in);
        if (c != 0xFF)
            return false;
        while (c == 0xFF)
            c = byte(in);
        if (c == EOF)
            return false;
        const int marker = c;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (marker == 0xD9 || marker == 0xDA)
            return false; // the end, or the picture's data, before any frame header
        const int hi = byte(in), lo = byte(in);
        if (hi == EOF || lo == EOF)
            return false;
        const int length = hi << 8 | lo;
        if (length < 2)
            return false;
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frameHeader) {
            in.seekg(length - 2, std::ios::cur);
            if (!in)
                return false;
            continue;
        }
        unsigned char h[6];
        if (length < 8 || !in.read(reinterpret_cast<char *>(h), 6))
            return false;
        frame.height = h[1] << 8 | h[2];
        frame.width = h[3] << 8 | h[4];
        frame.components = h[5];
        // Only the baseline and extended sequential Huffman kinds decode row by row.
        frame.wholeInMemory = marker != 0xC0 && marker != 0xC1;
        return true;
    }
}

} // namespace

Thumbnails::Cost Thumbnails::decodeCost(const fs::path &picture)
{
    Cost cost;
    std::ifstream in(picture, std::ios::binary);
    JpegFrame frame;
    if (in && readJpegFrame(in, frame)) {
        // A height of 0 (given later by a DNL marker) or no components cannot be judged.
        if (frame.width <= 0 || frame.height <= 0 || frame.components < 1 || frame.components > 4)
            return cost;
        cost.width = frame.width;
        cost.height = frame.height;
        const qint64 w = frame.width, h = frame.height;
        // Asked for twice the thumbnail, libjpeg decodes at 1/2, 1/4 or 1/8 of the size as the picture allows.
        const QSize wanted = QSize(frame.width, frame.height).scaled(kSide * 2, kSide * 2, Qt::KeepAspectRatio);
        const qint64 ratio = std::min(w / std::max(1, wanted.width()), h / std::max(1, wanted.height()));
        const qint64 denom = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
        const qint64 output = ((w + denom - 1) / denom) * ((h + denom - 1) / denom) * 4;
        // A row of blocks per component (at most 2x2 sampled), for the sequential decoder.
        const qint64 rows = ((w + 15) / 16 * 16) * frame.components * 16;
        // The progressive decoder keeps a 2-byte coefficient for every pixel of every component.
        const qint64 coefficients =
            frame.wholeInMemory ? ((w + 15) / 16 * 16) * ((h + 15) / 16 * 16) * frame.components * 2 : 0;
        cost.bytes = output + rows + coefficients;
        cost.scaledJpeg = true;
        return cost;
    }
    // Any other picture is decoded whole, four bytes a pixel.
    QImageReader reader(QString::fromStdString(picture.string()));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return cost;
    cost.width = size.width();
    cost.height = size.height();
    cost.bytes = qint64(size.width()) * size.height() * 4;
    return cost;
}

std::string Thumbnails::get(qint64 tarefaId, qint64 bemId, const std::string &name)
{
    const fs::path source = m_files.attachmentFolder(tarefaId, bemId) / name;
    const fs::path thumb = m_files.thumbnailFile(tarefaId, bemId, name);
    std::error_code ec;
    if (fs::is_regular_file(thumb, ec) && fs::last_write_time(thumb, ec) >= fs::last_write_time(source, ec)) {
        std::ifstream in(thumb, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    const std::string content = make(source);
    if (content.empty())
        return {};
    try {
        m_files.writeFile(thumb, content);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "thumbnail not kept: %s\n", e.what());
    }
    return content;
}

std::string Thumbnails::make(const fs::path &source)
{
    const Cost cost = decodeCost(source);
    if (cost.bytes <= 0)
        return {};
    if (cost.bytes > kDecoderBytes) {
        std::fprintf(stderr, "no thumbnail of %s: a %dx%d picture needs %lld MB to decode\n",
                     source.filename().string().c_str(), cost.width, cost.height,
                     static_cast<long long>(cost.bytes >> 20));
        return {};
    }
    QImage image;
    {
        const SemaphoreHold<kDecodesAtOnce> hold(m_decodes);
        QImageReader reader(QString::fromStdString(source.string()));
        if (cost.scaledJpeg)
            reader.setFormat("jpeg"); // the format the cost was reckoned for, whatever the name says
        reader.setDecideFormatFromContent(!cost.scaledJpeg);
        reader.setAutoTransform(true);
        const QSize size(cost.width, cost.height);
        if (size.width() > kSide * 2 || size.height() > kSide * 2)
            reader.setScaledSize(size.scaled(kSide * 2, kSide * 2, Qt::KeepAspectRatio));
        image = reader.read();
    }
    if (image.isNull())
        return {};
    image = image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes.toStdString();
}

} // namespace zorv
