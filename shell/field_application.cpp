#include "shell/field_application.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "ui/slot_guard.h"

namespace zorv {

namespace {
const QString kContext = QStringLiteral("global unhandled exception");
}

TFieldApplication::TFieldApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TFieldApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        handleUnhandledException(&e);
    } catch (...) {
        handleUnhandledException(nullptr);
    }
    return false;
}

void handleUnhandledException(const std::exception *error)
{
    reportSlotError(kContext, error);
}

} // namespace zorv
