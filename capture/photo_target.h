#pragma once

#include <QChar>
#include <QString>

namespace zorv {

// What the capture windows need of the record editor that receives the photos.
class TPhotoTarget
{
public:
    virtual ~TPhotoTarget() = default;
    // Copies the file into the record's picture folder under the prefix
    // ('B' asset, 'S' room); the record may be saved at once.
    virtual void addFileAttach(QChar tipo, const QString &fileName) = 0;
    // The record's number as the capture window's caption shows it.
    virtual QString recordNumberText() const = 0;
    // Whether the record is of one asset with one label ("single_com"), the
    // only kind whose label number a barcode may set.
    virtual bool singleLabelled() const = 0;
    // Puts the number into the editor's single-label box.
    virtual void setLabelNumber(qint64 number) = 0;
};

} // namespace zorv
