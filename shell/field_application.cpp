/*
 * Passes every event to QApplication::notify and turns any exception that escapes a handler into a
 * call to handleUnhandledException, returning false for that event.
 */
#include "shell/field_application.h"

#include "ui/handler_guard.h"

namespace zorv {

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

} // namespace zorv
