#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace zorv {

// The barcode kinds the capture window can show in its test pattern.
enum class BarcodeKind
{
    Code128,
    QRCode
};

// What was read from a picture: nothing, or the code's kind and text.
struct BarcodeRead
{
    bool found = false;
    QString format;
    QString text;
};

// Reads the first linear or matrix code of the picture.
BarcodeRead readBarcode(const QImage &picture);

// A black-on-white picture of the code, fitted into width x height (the
// symbol keeps its proportions; the rest stays white). Raises EVideoSource when
// the text cannot be encoded in that kind.
QImage barcodeImage(BarcodeKind kind, const QString &text, int width, int height);

// The label number a code's text spells: decimal digits only (leading zeros
// allowed), above 0, at most 18 digits. Anything else is no label number.
std::optional<qint64> labelNumberOfCode(const QString &text);

} // namespace zorv
