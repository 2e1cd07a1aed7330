/*
 * Connects the record editor to the webcam capture windows. TEditorPhotoTarget forwards photos to
 * the attachment panel and writes a label number read from a barcode into the single-label box.
 * connectWebcamButtons binds the panel's two buttons to one shared target.
 */
#include "editor/editor_webcam.h"

#include "capture/webcam_capture.h"
#include "editor/attach_panel.h"
#include "editor/editor_form.h"
#include "foundation/exception.h"
#include "store/x_rec.h"
#include "ui/prompts.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <memory>

namespace zorv {

namespace {

// Both buttons go through this, so an unset capture raises a message instead of opening anything.
WebcamCapture &webcams()
{
    WebcamCapture *capture = WebcamCapture::current();
    if (!capture)
        throw Exception(QStringLiteral("The webcam capture is not set up"));
    return *capture;
}

} // namespace

void TEditorPhotoTarget::addFileAttach(QChar tipo, const QString &fileName)
{
    m_panel.addFileAttach(tipo, fileName);
}

QString TEditorPhotoTarget::recordNumberText() const
{
    return m_editor.recordNumber->text();
}

bool TEditorPhotoTarget::singleLabelled() const
{
    const TXRec *rec = m_editor.record();
    // True only with a record whose label kind is "single_com" and whose label box is editable.
    return rec && rec->tipoEtiq() == QLatin1String("single_com") && !m_editor.singleNumber->isReadOnly();
}

void TEditorPhotoTarget::setLabelNumber(qint64 number)
{
    QDoubleSpinBox *box = m_editor.singleNumber;
    // For example, with a box maximum of 99999 a read of 100000 raises with both numbers in the
    // message, and the box is left untouched.
    if (number > box->maximum())
        throw Exception(QStringLiteral("O número lido (%1) é maior do que o maior número de etiqueta (%2).")
                            .arg(number)
                            .arg(static_cast<qint64>(box->maximum())));
    // As if typed: the record is marked changed.
    box->setValue(static_cast<double>(number));
}

void TEditorPhotoTarget::openWebcam()
{
    // A refused save stops here with its message.
    if (m_editor.acSave->isEnabled())
        m_editor.saveRecord();
    webcams().openWebCam(this);
}

void TEditorPhotoTarget::openOldWebcam()
{
    // The flag is set only after a Yes, so a No asks again on the next click.
    if (!oldWebcamAsked) {
        if (!prompts().question(QStringLiteral("Confirmação"), kOldWebcamQuestion))
            return;
        oldWebcamAsked = true;
    }
    webcams().openOldWebCam(this, m_editor.window());
}

void connectWebcamButtons(TEditorForm &editor, TAttachPanel &panel)
{
    // Both callbacks hold the same shared target, so it and its asked-once flag live as long as
    // either callback.
    auto target = std::make_shared<TEditorPhotoTarget>(editor, panel);
    panel.onWebcam = [target] { target->openWebcam(); };
    panel.onWebcamV1 = [target] { target->openOldWebcam(); };
}

} // namespace zorv
