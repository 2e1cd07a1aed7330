#include "shell/field_application.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "ui/error_dialog.h"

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
    if (error) {
        LogError(kContext, *error);
        ShowErrorDialog(error);
        return;
    }
    const Exception unknown(QStringLiteral("Unknown error"));
    LogError(kContext, unknown);
    ShowErrorDialog(&unknown);
}

} // namespace zorv
