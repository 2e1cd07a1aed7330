/*
 * Wires the editor's dialog hooks and its attachment panel together. Each hook is a lambda that
 * captures the editor by reference, so no hook may be called after the editor is gone. The panel
 * is parented to the editor's attachSlot. The panel reaches the editor only through its three
 * logic callbacks. The editor reaches the panel only through onPicFolder and onAttachmentsScanned.
 */
#include "editor/editor_attach.h"

#include "core/app_common.h"
#include "editor/attach_panel.h"
#include "editor/audit_etiq_form.h"
#include "editor/editor_form.h"
#include "editor/editor_webcam.h"
#include "editor/etiquetas_edit_form.h"
#include "form/editor_controller.h"
#include "form/template_new_form.h"
#include "store/data_store.h"

#include <QLayout>
#include <QRegularExpression>

namespace zorv {

TAttachPanel *plugEditorDialogs(TEditorForm &editor, TAppCommon &app)
{
    editor.labelSequenceDialog = [&editor](TLabelSequence &seq) {
        TEtiquetasEditForm form(&editor);
        // The dialog edits the labels as one text, one label per line. On OK the text is split on
        // any run of CR or LF with empty parts skipped, so a blank line between two labels adds
        // nothing.
        form.Lines = seq.labels.join(QStringLiteral("\r\n"));
        form.idrecs = seq.etiquetasAntigas;
        form.numseries = seq.etiquetasNumSerie;
        if (form.exec() != QDialog::Accepted)
            return false;
        static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
        seq.labels = form.Lines.split(lineBreaks, Qt::SkipEmptyParts);
        seq.etiquetasAntigas = form.idrecs;
        seq.etiquetasNumSerie = form.numseries;
        return true;
    };
    editor.auditLabelDialog = [&editor](TXRec &rec) {
        TAuditEtiqForm form(&editor);
        form.XRec = &rec;
        form.exec();
        // isChanged is set only when OK is pressed, so Cancel reports no change and the editor
        // leaves the record unmarked.
        return form.isChanged;
    };
    editor.templateNameDialog = [&editor, &app] {
        return askTemplateName(editor.controller().theDS, app.EntDB.get(), &editor);
    };

    auto *panel = new TAttachPanel(editor.attachSlot);
    editor.attachSlot->layout()->addWidget(panel);
    panel->logic.rescan = [&editor](bool checkChanges) { editor.scanAttachments(checkChanges); };
    panel->logic.hasUnsavedChanges = [&editor] { return editor.changed(); };
    panel->logic.save = [&editor] { editor.saveRecord(); };
    editor.onPicFolder = [panel](const QString &folder) { panel->setPicFolder(folder); };
    editor.onAttachmentsScanned = [panel] { panel->refreshPicList(); };
    connectWebcamButtons(editor, *panel);
    return panel;
}

} // namespace zorv
