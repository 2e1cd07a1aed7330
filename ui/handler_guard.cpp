#include "ui/handler_guard.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "ui/prompts.h"

namespace zorv {

namespace {
const QString kContext = QStringLiteral("global unhandled exception");
ErrorReportWriter g_reportWriter;

void report(const std::exception &error, const std::exception *reported) noexcept
{
    try {
        LogError(kContext, error);
        if (g_reportWriter)
            g_reportWriter(reported, kContext);
        prompts().errorDialog(&error, QString());
    } catch (...) {
        // Showing the error failed too; the log may have it, nothing more can be done here.
    }
}
} // namespace

void setErrorReportWriter(ErrorReportWriter writer)
{
    g_reportWriter = std::move(writer);
}

void handleUnhandledException(const std::exception *error)
{
    if (error) {
        report(*error, error);
        return;
    }
    // The report says there was no error object; the dialog still has a message to show.
    report(Exception(QStringLiteral("Unknown error")), nullptr);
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
