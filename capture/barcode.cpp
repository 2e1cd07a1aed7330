/*
 * Reads barcodes from pictures with ZXing, draws Code128 or QR symbols as greyscale pictures, and
 * checks whether a decoded text is a label number. readBarcode hands ZXing a greyscale view of the
 * picture and reports the first code found. barcodeImage encodes at one pixel per module, scales
 * up by whole-number factors and centres the result on a white canvas. labelNumberOfCode accepts
 * only texts of 1 to 18 ASCII digits whose value is above 0.
 */
#include "capture/barcode.h"

#include "capture/video_source.h"
#include "foundation/int_text.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <exception>

namespace zorv {

namespace {

// Far more than a label or a QR code of a label carries; longer texts are cut
// before they are shown or logged.
constexpr int kMaxLabelDigits = 18;

} // namespace

BarcodeRead readBarcode(const QImage &picture)
{
    if (picture.isNull())
        return {};
    // The view points into grey's bytes, so grey must outlive the read. bytesPerLine is passed as
    // the stride because rows may be padded.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    // Trying harder and rotating is slower, but finds codes at more angles.
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return {};
    return {true, QString::fromLatin1(ZXing::ToString(result.format())), QString::fromStdString(result.text())};
}

QImage barcodeImage(BarcodeKind kind, const QString &text, int width, int height)
{
    const ZXing::BarcodeFormat format =
        kind == BarcodeKind::QRCode ? ZXing::BarcodeFormat::QRCode : ZXing::BarcodeFormat::Code128;
    ZXing::BitMatrix matrix;
    try {
        // Smallest symbol first (one pixel per module), scaled below without blurring.
        matrix = ZXing::MultiFormatWriter(format).setMargin(0).encode(text.toStdWString(), 0, 0);
    } catch (const std::exception &e) {
        // Encoder errors become EVideoSource, with the text cut to 100 characters.
        throw EVideoSource(QStringLiteral("Cannot encode \"%1\": %2").arg(text.left(100), QString::fromUtf8(e.what())));
    }
    QImage symbol(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y) {
        uchar *line = symbol.scanLine(y);
        for (int x = 0; x < matrix.width(); ++x)
            line[x] = matrix.get(x, y) ? 0 : 255;
    }
    // A quiet zone of about a tenth around the symbol, as printed labels have.
    const int room = std::max(1, std::min(width * 8 / 10, height * 8 / 10));
    const int scaleX = std::max(1, (kind == BarcodeKind::QRCode ? room : width * 8 / 10) / symbol.width());
    const int scaleY = kind == BarcodeKind::QRCode ? scaleX : std::max(1, height * 6 / 10 / symbol.height());
    const QImage scaled =
        symbol.scaled(symbol.width() * scaleX, symbol.height() * scaleY, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage out(width, height, QImage::Format_Grayscale8);
    out.fill(255);
    // Because each scale is at least 1, the symbol can be larger than the canvas; left and top
    // then go negative and the bounds checks below clip it.
    const int left = (width - scaled.width()) / 2;
    const int top = (height - scaled.height()) / 2;
    for (int y = 0; y < scaled.height(); ++y) {
        if (top + y < 0 || top + y >= height)
            continue;
        const uchar *from = scaled.constScanLine(y);
        uchar *to = out.scanLine(top + y);
        for (int x = 0; x < scaled.width(); ++x)
            if (left + x >= 0 && left + x < width)
                to[left + x] = from[x];
    }
    return out;
}

std::optional<qint64> labelNumberOfCode(const QString &text)
{
    // At most 18 digits stays below the 19-digit qint64 maximum, so parsing cannot overflow.
    if (text.isEmpty() || text.size() > kMaxLabelDigits)
        return std::nullopt;
    // Only ASCII digits pass, so signs and spaces are rejected before parsing.
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const auto number = parseInt64(text);
    // An all-zero text such as "000" parses to 0 and is refused.
    if (!number || *number <= 0)
        return std::nullopt;
    return number;
}

} // namespace zorv
