#include "shell/field_application.h"

#include "support/support_form.h"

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
    reportAndShowError(error, kContext);
}

} // namespace zorv
