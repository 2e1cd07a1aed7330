#pragma once

#include "capture/photo_target.h"

class QWidget;

namespace zorv {

class TAttachPanel;
class TEditorForm;

// The record editor as the webcam windows see it: photos go through the
// attachment panel, a label number read from a barcode goes into the
// single-label box.
class TEditorPhotoTarget : public TPhotoTarget
{
public:
    TEditorPhotoTarget(TEditorForm &editor, TAttachPanel &panel) : m_editor(editor), m_panel(panel) {}

    static inline const QString kOldWebcamQuestion =
        QStringLiteral("É recomendado que utilize o botão \"WebCam\" em alternativa a este (esta tem uma versão mais "
                       "antiga)\nConfirma continuar?");

    void addFileAttach(QChar tipo, const QString &fileName) override;
    QString recordNumberText() const override;
    // A record of one labelled asset whose label box may be edited (not in an audit).
    bool singleLabelled() const override;
    // Raises when the number does not fit the label box.
    void setLabelNumber(qint64 number) override;

    // "de Webcam": saves first when there is something to save, then the capture window.
    void openWebcam();
    // "v1": after a warning answered Yes once, the older capture window.
    void openOldWebcam();
    bool oldWebcamAsked = false;

private:
    TEditorForm &m_editor;
    TAttachPanel &m_panel;
};

// Gives the panel's "de Webcam" and "v1" buttons to the webcam windows.
void connectWebcamButtons(TEditorForm &editor, TAttachPanel &panel);

} // namespace zorv
