/*
 * Shrinks pictures to a stored long-edge limit and carries a few EXIF facts over into the smaller
 * JPEG. The size setting lives in the "WebCam2" configuration store. fitPicture decodes with Qt's
 * reader, which scales and turns the picture upright. It then encodes the result into a memory
 * buffer and, for JPEG only, passes the original's facts from readExif to withExif. readExif walks
 * the head segments found by headSegments and parses their TIFF structure through bounds-checked
 * reads. withExif builds new little-endian directories with putDirectory and splices them in place
 * of any old EXIF segment.
 */
#include "capture/picture_size.h"

#include "foundation/hv_config.h"
#include "foundation/log.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <vector>

namespace zorv {

namespace {

// Stored next to the capture window's own settings.
const QString kStore = QStringLiteral("WebCam2");
const QString kLongEdge = QStringLiteral("picture\\longEdge");
const QString kQuality = QStringLiteral("picture\\quality");

// Tag numbers and value types of the TIFF/EXIF standard that this code reads or writes.
constexpr quint16 kTagOrientation = 0x0112;
constexpr quint16 kTagDateTime = 0x0132;
constexpr quint16 kTagExifIfd = 0x8769;
constexpr quint16 kTagDateOriginal = 0x9003;
constexpr quint16 kTagDateDigitized = 0x9004;
constexpr quint16 kTypeAscii = 2;
constexpr quint16 kTypeShort = 3;
constexpr quint16 kTypeLong = 4;

// The six bytes that open an EXIF APP1 payload, ahead of the TIFF header.
const QByteArray kExifHead("Exif\0\0", 6);

// A TIFF structure inside an EXIF block; every read is checked against its end.
struct Tiff
{
    // The TIFF bytes from their header on; every offset inside the structure counts from d[0].
    QByteArray d;
    bool little = true;

    // Negative offsets and lengths fail too, so offsets taken from a corrupt file never index
    // outside d.
    bool has(qint64 at, qint64 len) const { return at >= 0 && len >= 0 && at + len <= d.size(); }
    quint16 u16(qint64 at) const
    {
        // An out-of-range read gives 0, which callers then treat as a missing tag, an empty count
        // or an absent directory.
        if (!has(at, 2))
            return 0;
        const auto b = [&](qint64 i) { return static_cast<quint16>(static_cast<uchar>(d[at + i])); };
        // For example, the bytes 0x12 0x34 give 0x3412 in little-endian order and 0x1234 in
        // big-endian order.
        return little ? static_cast<quint16>(b(0) | b(1) << 8) : static_cast<quint16>(b(0) << 8 | b(1));
    }
    quint32 u32(qint64 at) const
    {
        if (!has(at, 4))
            return 0;
        // Built from two 16-bit halves, with the byte order choosing which half comes first;
        // big-endian 00 00 00 08 gives lo 8 from at+2 and hi 0 from at, so 8.
        const quint32 lo = u16(at + (little ? 0 : 2));
        const quint32 hi = u16(at + (little ? 2 : 0));
        return lo | hi << 16;
    }
    // The entries of the directory at `at`, as tag → entry offset.
    std::vector<std::pair<quint16, qint64>> entries(qint64 at) const
    {
        std::vector<std::pair<quint16, qint64>> out;
        const int count = u16(at);
        for (int i = 0; i < count && has(at + 2 + 12 * i, 12); ++i)
            out.emplace_back(u16(at + 2 + 12 * i), at + 2 + 12 * i);
        return out;
    }
    QByteArray ascii(qint64 entry) const
    {
        // Only ASCII-typed entries are read; an entry of any other type gives an empty text.
        if (u16(entry + 2) != kTypeAscii)
            return {};
        const quint32 count = u32(entry + 4);
        // A value of up to four bytes sits in the entry's own value field at entry+8; a longer
        // one, such as a 20-byte date, lies at the offset stored there.
        const qint64 at = count <= 4 ? entry + 8 : u32(entry + 8);
        // Empty texts, texts longer than 64 bytes and values running past the data all give an
        // empty result.
        if (count == 0 || count > 64 || !has(at, count))
            return {};
        QByteArray text = d.mid(at, count);
        // The text ends at its first NUL, so the terminator and anything after it are dropped.
        const qsizetype nul = text.indexOf('\0');
        return nul < 0 ? text : text.left(nul);
    }
};

// The segments before the picture data: [start, end) of each marker segment.
struct Segment
{
    uchar marker;
    // start is the offset of the 0xFF marker byte, and end is one past the segment's last byte.
    qsizetype start;
    qsizetype end;
};

std::vector<Segment> headSegments(const QByteArray &jpeg)
{
    std::vector<Segment> out;
    // A file that does not begin with the JPEG start-of-image marker has no segments.
    if (jpeg.size() < 4 || static_cast<uchar>(jpeg[0]) != 0xFF || static_cast<uchar>(jpeg[1]) != 0xD8)
        return out;
    qsizetype at = 2;
    // Stops at start-of-scan or end-of-image, because the compressed data that follows has no
    // segment lengths to walk.
    while (at + 4 <= jpeg.size() && static_cast<uchar>(jpeg[at]) == 0xFF) {
        const uchar marker = static_cast<uchar>(jpeg[at + 1]);
        if (marker == 0xDA || marker == 0xD9)
            break;
        // The big-endian length counts its own two bytes but not the marker; FF E1 00 10 spans 2 +
        // 16 = 18 bytes.
        const qsizetype len = static_cast<uchar>(jpeg[at + 2]) << 8 | static_cast<uchar>(jpeg[at + 3]);
        // A length below 2, or one running past the end of the file, ends the walk; the segments
        // found so far are kept.
        if (len < 2 || at + 2 + len > jpeg.size())
            break;
        out.push_back({marker, at, at + 2 + len});
        at += 2 + len;
    }
    return out;
}

bool isExifSegment(const QByteArray &jpeg, const Segment &s)
{
    // An APP1 segment counts as EXIF only when its payload, after the 4 bytes of marker and
    // length, begins with kExifHead.
    return s.marker == 0xE1 && s.end - s.start >= 4 + kExifHead.size() &&
           jpeg.mid(s.start + 4, kExifHead.size()) == kExifHead;
}

// One directory entry to write: its value in little-endian bytes.
struct Entry
{
    quint16 tag;
    quint16 type;
    // In units of the type; for ASCII that is bytes, terminator included.
    quint32 count;
    QByteArray value;
};

// Low byte first, which matches the "II" little-endian header that withExif writes.
void put16(QByteArray &out, quint32 v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

qint64 directorySize(const std::vector<Entry> &entries)
{
    // A 2-byte count, 12 bytes per entry and a 4-byte next-directory offset, plus out-of-line
    // values padded to even length. One orientation entry plus a 20-byte date gives 2 + 24 + 4 +
    // 20 = 50.
    qint64 size = 2 + 12 * static_cast<qint64>(entries.size()) + 4;
    for (const Entry &e : entries)
        if (e.value.size() > 4)
            size += e.value.size() + (e.value.size() & 1);
    return size;
}

// Appends a directory at the end of `tiff` (offsets count from the TIFF start) and its values after it.
void putDirectory(QByteArray &tiff, std::vector<Entry> entries)
{
    // TIFF directories list their tags in ascending order. The vector is taken by value, so the
    // caller's order is left as it was.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    const qint64 start = tiff.size();
    // The offset where out-of-line values begin, right after the directory itself. It is a TIFF
    // offset because tiff starts with the header.
    qint64 data = start + 2 + 12 * static_cast<qint64>(entries.size()) + 4;
    QByteArray values;
    put16(tiff, static_cast<quint32>(entries.size()));
    for (const Entry &e : entries) {
        put16(tiff, e.tag);
        put16(tiff, e.type);
        put32(tiff, e.count);
        if (e.value.size() <= 4) {
            // Values of up to four bytes are padded with zeros inside the entry itself.
            tiff.append(e.value.leftJustified(4, '\0'));
        } else {
            put32(tiff, static_cast<quint32>(data + values.size()));
            values.append(e.value);
            // The padding keeps each later value on an even offset, matching directorySize.
            if (e.value.size() & 1)
                values.append('\0');
        }
    }
    put32(tiff, 0); // no next directory
    tiff.append(values);
}

Entry asciiEntry(quint16 tag, const QByteArray &text)
{
    // The terminator is counted, so a 19-character date has count 20 and is stored out of line.
    const QByteArray value = text + '\0';
    return {tag, kTypeAscii, static_cast<quint32>(value.size()), value};
}

// "YYYY:MM:DD HH:MM:SS" and nothing else goes into a date entry.
bool isExifDate(const QByteArray &text)
{
    // Positions 4, 7, 13 and 16 must be ':', position 10 a blank, and all others digits; anything
    // else, such as a 20-character string, is dropped by withExif.
    if (text.size() != 19)
        return false;
    for (int i = 0; i < 19; ++i) {
        const char c = text[i];
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        if (separator ? (c != (i == 10 ? ' ' : ':')) : (c < '0' || c > '9'))
            return false;
    }
    return true;
}

} // namespace

TPictureSize TPictureSize::stored()
{
    THVConfig config(kStore);
    config.LoadData();
    TPictureSize size;
    // Clamped to 0–20000, and a nonzero edge below 320 is raised to 320: 100 becomes 320, while 0
    // stays 0 and keeps pictures as they are.
    size.longEdge = std::clamp(config.GetInt(kLongEdge), 0, kLargestEdge);
    if (size.longEdge > 0 && size.longEdge < kSmallestEdge)
        size.longEdge = kSmallestEdge;
    // A stored quality of zero or less keeps the default 85; one above 100 becomes 100.
    if (const int quality = config.GetInt(kQuality); quality > 0)
        size.quality = std::clamp(quality, 1, 100);
    return size;
}

void TPictureSize::store() const
{
    THVConfig config(kStore);
    config.LoadData();
    // A negative edge is stored as 0 and quality is clamped, so stored() reads back values in
    // range.
    config.PutInt(kLongEdge, std::max(longEdge, 0));
    config.PutInt(kQuality, std::clamp(quality, 1, 100));
    config.SaveData();
}

TExifFacts readExif(const QByteArray &jpeg)
{
    TExifFacts facts;
    // Only the first EXIF segment is parsed; the function returns after it whatever it held.
    for (const Segment &s : headSegments(jpeg)) {
        if (!isExifSegment(jpeg, s))
            continue;
        Tiff t;
        t.d = jpeg.mid(s.start + 4 + kExifHead.size(), s.end - s.start - 4 - kExifHead.size());
        if (t.d.startsWith("II"))
            t.little = true;
        else if (t.d.startsWith("MM"))
            t.little = false;
        else
            return facts;
        // Without the TIFF magic number 42 after the byte-order mark, no facts are taken.
        if (t.u16(2) != 42)
            return facts;
        qint64 exifAt = -1;
        // The first directory's offset is stored in header bytes 4–7.
        for (const auto &[tag, entry] : t.entries(t.u32(4))) {
            // Orientation is taken only as a SHORT, from the first two bytes of the value field; a
            // value outside 1–8 becomes 0.
            if (tag == kTagOrientation && t.u16(entry + 2) == kTypeShort) {
                const int o = t.u16(entry + 8);
                facts.orientation = o >= 1 && o <= 8 ? o : 0;
            } else if (tag == kTagDateTime) {
                facts.dateTime = t.ascii(entry);
            } else if (tag == kTagExifIfd) {
                exifAt = t.u32(entry + 8);
            }
        }
        // A zero offset, whether the pointer is absent or unreadable, skips the second directory.
        if (exifAt > 0)
            for (const auto &[tag, entry] : t.entries(exifAt)) {
                if (tag == kTagDateOriginal)
                    facts.dateOriginal = t.ascii(entry);
                else if (tag == kTagDateDigitized)
                    facts.dateDigitized = t.ascii(entry);
            }
        return facts;
    }
    return facts;
}

QByteArray withExif(const QByteArray &jpeg, const TExifFacts &facts)
{
    std::vector<Entry> main, exif;
    // Only orientations 1–8 are written; 0, meaning absent, writes no entry.
    if (facts.orientation >= 1 && facts.orientation <= 8) {
        QByteArray v;
        put16(v, static_cast<quint32>(facts.orientation));
        main.push_back({kTagOrientation, kTypeShort, 1, v});
    }
    // Dates failing isExifDate are left out, empty ones included.
    if (isExifDate(facts.dateTime))
        main.push_back(asciiEntry(kTagDateTime, facts.dateTime));
    if (isExifDate(facts.dateOriginal))
        exif.push_back(asciiEntry(kTagDateOriginal, facts.dateOriginal));
    if (isExifDate(facts.dateDigitized))
        exif.push_back(asciiEntry(kTagDateDigitized, facts.dateDigitized));
    // A little-endian TIFF header: byte order, magic 42, and the first directory at offset 8 right
    // after it.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    if (!exif.empty()) {
        QByteArray v;
        // The second directory starts after the 8-byte header and the main directory, which grows
        // by this 12-byte entry whose value fits inline. With orientation and a date, 8 + 50 + 12
        // = 70.
        put32(v, static_cast<quint32>(8 + directorySize(main) + 12)); // the main directory grows by this entry
        main.push_back({kTagExifIfd, kTypeLong, 1, v});
    }
    // The main directory is written even when empty, as a directory with count 0.
    putDirectory(tiff, main);
    if (!exif.empty())
        putDirectory(tiff, exif);

    // The rest of the file without its own EXIF block.
    QByteArray rest;
    // Copies the bytes after the start marker, with gaps between segments, every head segment
    // except EXIF ones, and everything after the last segment. An unrecognised file has no
    // segments, so all of it from byte 2 is kept.
    qsizetype at = 2;
    for (const Segment &s : headSegments(jpeg)) {
        rest.append(jpeg.mid(at, s.start - at));
        if (!isExifSegment(jpeg, s))
            rest.append(jpeg.mid(s.start, s.end - s.start));
        at = s.end;
    }
    rest.append(jpeg.mid(at));
    const QByteArray body = kExifHead + tiff;
    // Start marker, then the new APP1 segment, whose big-endian length counts its two length
    // bytes, then the rest.
    QByteArray out = jpeg.left(2);
    out.append(char(0xFF));
    out.append(char(0xE1));
    out.append(static_cast<char>(((body.size() + 2) >> 8) & 0xFF));
    out.append(static_cast<char>((body.size() + 2) & 0xFF));
    out.append(body);
    out.append(rest);
    return out;
}

std::optional<QByteArray> fitPicture(const QString &path, const TPictureSize &size)
{
    if (size.keepsAsIs())
        return std::nullopt;
    QImageReader reader(path);
    // The format is judged by the file's content, not its extension.
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png")
        return std::nullopt;
    const QSize raw = reader.size();
    // A picture whose long edge is already within the limit stays as it is; 1000×800 with a limit
    // of 1600 gives none.
    if (!raw.isValid() || std::max(raw.width(), raw.height()) <= size.longEdge)
        return std::nullopt;
    // The long edge stays the long edge whichever way the picture is turned.
    reader.setScaledSize(raw.scaled(size.longEdge, size.longEdge, Qt::KeepAspectRatio));
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        LogText(QStringLiteral("picture left as it is, it cannot be read: ") + path + QStringLiteral(" (") +
                reader.errorString() + QLatin1Char(')'));
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "jpeg")
        writer.setQuality(size.quality);
    if (!writer.write(image)) {
        LogText(QStringLiteral("picture left as it is, it cannot be written smaller: ") + path + QStringLiteral(" (") +
                writer.errorString() + QLatin1Char(')'));
        return std::nullopt;
    }
    // A PNG is returned without any EXIF handling.
    if (format != "jpeg")
        return bytes;
    QFile original(path);
    TExifFacts facts;
    // Only the first 256 KiB are read. headSegments looks only before the picture data, and a head
    // cut short there ends the walk without its EXIF. If the file cannot be opened, the copy
    // carries orientation 1 alone.
    if (original.open(QIODevice::ReadOnly))
        facts = readExif(original.read(256 * 1024));
    // The pixels are turned already: the copy is upright as it is.
    facts.orientation = 1;
    return withExif(bytes, facts);
}

} // namespace zorv
