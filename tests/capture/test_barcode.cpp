/*
 * Checks that generated barcodes read back with the same kind and text, that images without a code
 * read as not found, that Code128 refuses text it cannot encode, and which code texts count as
 * label numbers.
 */
#include "capture/barcode.h"
#include "capture/video_source.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(Barcode, GeneratedCodesReadBackWithTheirKindAndText)
{
    const struct
    {
        BarcodeKind kind;
        QString text;
        QString format;
    } cases[] = {
        {BarcodeKind::Code128, QStringLiteral("000123"), QStringLiteral("Code128")},
        {BarcodeKind::QRCode, QStringLiteral("Sala 12, piso 2"), QStringLiteral("QRCode")},
        {BarcodeKind::QRCode, QStringLiteral("Etiqueta nº 7"), QStringLiteral("QRCode")},
    };
    for (const auto &c : cases) {
        // Every case uses a 480 by 240 image.
        const BarcodeRead read = readBarcode(barcodeImage(c.kind, c.text, 480, 240));
        EXPECT_TRUE(read.found) << c.text.toStdString();
        EXPECT_EQ(read.format, c.format);
        EXPECT_EQ(read.text, c.text);
    }
}

TEST(Barcode, PicturesWithoutACodeReadNothing)
{
    QImage plain(320, 240, QImage::Format_RGB32);
    plain.fill(Qt::gray);
    EXPECT_FALSE(readBarcode(plain).found);
    // A null image is also read as not found, not raised on.
    EXPECT_FALSE(readBarcode(QImage()).found);
}

TEST(Barcode, TextsThatCode128CannotCarryAreRefused)
{
    // The refusal comes as EVideoSource.
    EXPECT_THROW(barcodeImage(BarcodeKind::Code128, QStringLiteral("日本"), 300, 100), EVideoSource);
}

TEST(Barcode, OnlyPlainDigitsAboveZeroAreLabelNumbers)
{
    const struct
    {
        const char *text;
        // nullopt marks texts that are not label numbers: zero, empty, signs, spaces, decimals,
        // letters, URLs, or 19 digits.
        std::optional<qint64> number;
    } cases[] = {
        {"000123", 123},
        {"7", 7},
        {"123456789012345678", 123456789012345678LL},
        {"0000", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1.0", std::nullopt},
        {"1234567890123456789", std::nullopt}, // more than a label ever has
        {"https://example.com/1", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(labelNumberOfCode(QString::fromUtf8(c.text)), c.number) << c.text;
    // Full-width or other scripts' digits are not ASCII digits.
    EXPECT_EQ(labelNumberOfCode(QStringLiteral("１２")), std::nullopt);
}

} // namespace
} // namespace zorv
