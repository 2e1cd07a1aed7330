/*
 * Helpers for the editor's dialogs that style a TNumberEdit as a whole-number label box and centre
 * a window on its screen.
 */
#include "form/dialog_tools.h"

#include "form/comp_number.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace zorv {

void styleLabelNumberBox(TNumberEdit *box, Qt::Alignment alignment, double maximum)
{
    box->setDisplayDecimals(0);
    // Both the shown and the kept decimals are set to zero, so fractions are neither displayed nor
    // stored.
    box->setDecimals(0);
    box->setRange(0, maximum);
    box->setAlignment(alignment | Qt::AlignVCenter);
    // The rule is appended, so rules set earlier stay in force.
    box->setStyleSheet(box->styleSheet() +
                       QStringLiteral("QDoubleSpinBox { color: green; font-weight: bold; font-family: monospace; }"));
}

void centreOnScreen(QWidget *dialog)
{
    // Falls back to the primary screen when the dialog has none yet; with no screen at all the
    // dialog is not moved.
    QScreen *screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame geometry includes the window border, so the whole window is centred, not just its
    // client area.
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog->move(frame.topLeft());
}

} // namespace zorv
