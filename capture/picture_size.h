#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zorv {

// The largest a picture may be once it is in a record's folder: photos of the
// capture window and pictures added with "Bem"/"Sala". Servers limit uploads,
// and a phone's photo of several megabytes may be refused or take minutes on
// a mobile link.
struct TPictureSize
{
    // Pixels of the long edge; 0 keeps every picture as it was taken.
    int longEdge = 0;
    // JPEG quality (1–100) of a picture made smaller.
    int quality = 85;

    bool keepsAsIs() const { return longEdge <= 0; }

    // As stored in the capture settings (nothing stored: pictures as they are).
    static TPictureSize stored();
    void store() const;

    static constexpr int kSmallestEdge = 320;
    static constexpr int kLargestEdge = 20000;
};

// The bytes of the picture at `path` made to fit `size`, or none when it stays
// as it is: the setting keeps pictures as they are, the file is no JPEG or PNG
// picture, or it is no larger than the setting. A JPEG is turned as its EXIF
// orientation says, written at the setting's quality and keeps its EXIF dates;
// a PNG stays a PNG. A picture that cannot be read is left as it is.
std::optional<QByteArray> fitPicture(const QString &path, const TPictureSize &size);

// The few EXIF facts that travel with a picture made smaller.
struct TExifFacts
{
    int orientation = 0;     // 1–8, 0 when absent
    QByteArray dateTime;     // "YYYY:MM:DD HH:MM:SS", empty when absent
    QByteArray dateOriginal; // when it was taken
    QByteArray dateDigitized;
};

// What the EXIF block of a JPEG file's bytes says (all absent when it has none
// or it cannot be read).
TExifFacts readExif(const QByteArray &jpeg);
// The JPEG with an EXIF block holding `facts` put right after its start
// marker, replacing any EXIF block it had.
QByteArray withExif(const QByteArray &jpeg, const TExifFacts &facts);

} // namespace zorv
