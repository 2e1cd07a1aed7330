#include "ui/handler_guard.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "ui/prompts.h"

namespace zorv {

namespace {
const QString kContext = QStringLiteral("global unhandled exception");

void report(const std::exception &error) noexcept
{
    try {
        LogError(kContext, error);
        prompts().errorDialog(&error, QString());
    } catch (...) {
        // Showing the error failed too; the log may have it, nothing more can be done here.
    }
}
} // namespace

void handleUnhandledException(const std::exception *error)
{
    if (error) {
        report(*error);
        return;
    }
    report(Exception(QStringLiteral("Unknown error")));
}

void runHandler(const std::function<void()> &handler) noexcept
{
    try {
        handler();
    } catch (const std::exception &e) {
        handleUnhandledException(&e);
    } catch (...) {
        handleUnhandledException(nullptr);
    }
}

} // namespace zorv
