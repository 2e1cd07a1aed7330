#pragma once

namespace zorv {

class TAppCommon;
class TAttachPanel;
class TEditorForm;

// Puts the attachment panel into the editor's place for it and connects it,
// and gives the editor its label sequence, audit label and template dialogs.
// The panel belongs to the editor's window.
TAttachPanel *plugEditorDialogs(TEditorForm &editor, TAppCommon &app);

} // namespace zorv
