/*
 * Logs an error caught in a slot under its place name and shows it in the error dialog, putting an
 * "Unknown error" exception in when none was caught.
 */
#include "ui/slot_guard.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "ui/error_dialog.h"

namespace zorv {

void reportSlotError(const QString &where, const std::exception *error)
{
    if (error) {
        LogError(where, *error);
        ShowErrorDialog(error);
        return;
    }
    const Exception unknown(QStringLiteral("Unknown error"));
    LogError(where, unknown);
    ShowErrorDialog(&unknown);
}

} // namespace zorv
