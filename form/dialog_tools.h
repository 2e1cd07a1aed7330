#pragma once

#include <Qt>

class QWidget;

namespace zorv {

class TNumberEdit;

// The editor's small modal dialogs: a fixed border without title-bar buttons.
inline constexpr Qt::WindowFlags kEditorDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;

// A label number box: whole numbers with group separators in bold green
// monospaced type, from 0 to `maximum`.
void styleLabelNumberBox(TNumberEdit *box, Qt::Alignment alignment, double maximum = 999999999);

// Centres a dialog on the screen it will appear on.
void centreOnScreen(QWidget *dialog);

} // namespace zorv
