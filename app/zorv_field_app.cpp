// ZORVFieldApp: the field worker's program.
#include "core/app_common.h"
#include "foundation/app_data.h"
#include "foundation/app_id.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/support_target.h"
#include "platform/paths.h"
#include "remote/ext_service.h"
#include "remote/http_global.h"
#include "shell/common_header_form.h"
#include "shell/field_application.h"
#include "shell/instance_limit.h"
#include "shell/main_form.h"
#include "support/error_report.h"
#include "support/support_form.h"
#include "ui/error_dialog.h"
#include "ui/handler_guard.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

using namespace zorv;

namespace {

constexpr int kMaxInstances = 4;

// Logging stays off during start-up unless the marker file sits in the folder
// of the first command-line argument (the current folder when there is none).
bool startupLogMarkerPresent(const QStringList &args)
{
    const QString folder = args.size() > 1 ? QFileInfo(args.at(1)).path() : QDir::currentPath();
    return QFileInfo::exists(QDir(folder).filePath(QStringLiteral("ENABLELOGS2.INI")));
}

std::unique_ptr<TAppCommon> runMainBlock(const QStringList &args)
{
    // 1. log switches
    if (!startupLogMarkerPresent(args))
        log::setDisabled(true);
    log::setTimestamps(true);
    // 2. identity
    appid::setProductCode(QStringLiteral("ZRV"));
    appid::setApplicationName(QStringLiteral("FieldApp"));
    // 3. where support requests go, and their files until the context exists
    SetSupportRecipient(QStringLiteral(ZORV_SUPPORT_RECIPIENT));
    SetSupportWorkFolder(platform::programFolder() + QStringLiteral("logs"));
    setSupportAppPlugin(zorvFieldSupportPlugin);
    THVErrorDialogForm::setSupportRequestHandler([](const std::exception *e) { ShowSupportForm(e); });
    setErrorReportWriter(THVErrorReporter::ReportError);
    // 4. the context: endpoint, data folder, global database, header
    TAppCommon::setHeaderFactory([] { return std::make_unique<TCommonHeaderForm>(); });
    std::unique_ptr<TAppCommon> context = TAppCommon::init(QStringLiteral("ZORVFieldApp"));
    TAppCommon &app = *context;
    // The update check runs while the folders below are still being set up.
    if (auto *header = qobject_cast<TCommonHeaderForm *>(app.header.get()))
        header->startUpdateCheck();
    // 5. category logs and support files move into the data folder; logging is on for good
    log::setFolder(app.appdata->logfolder);
    SetSupportWorkFolder(app.appdata->logfolder);
    log::recreateMainFile();
    log::setDisabled(false);
    // 6. identity and mode
    appid::setApplicationId(QStringLiteral("zorvfieldapp"));
    app.setOfflineAllowed(true);
    return context;
}

} // namespace

int main(int argc, char **argv)
{
    // libcurl's global set-up before any thread (the reachability meter starts with the window).
    const TCurlGlobal curl;
    TFieldApplication qapp(argc, argv);
    // No display name: Qt would append it to every window's title bar ("Tarefas — ZORV Field App").
    QApplication::setApplicationName(QStringLiteral("ZORV Field App"));

    const TInstanceLimit instance(TInstanceLimit::defaultFolder(), QStringLiteral("ZORVFieldApp"), kMaxInstances);
    if (!instance.acquired())
        return 0;

    log::init(QCoreApplication::applicationFilePath());
    // Owned here, not by a static: when Qt ends the process with exit() (the
    // display went away) nothing tears down widgets in a half-dead application.
    std::unique_ptr<TAppCommon> context;
    try {
        context = runMainBlock(QCoreApplication::arguments());
    } catch (const std::exception &e) {
        LogError(QStringLiteral("main"), e);
        QMessageBox::critical(nullptr, QStringLiteral("Error"), exceptionMessage(e));
        return 1;
    }

    int rc = 0;
    {
        TMainForm window;
        window.showMaximized();
        // Lets scripted start-up checks end the program on their own.
        const int quitAfter = qEnvironmentVariableIntValue("ZORV_QUIT_AFTER_MS");
        if (quitAfter > 0)
            QTimer::singleShot(quitAfter, &qapp, &QCoreApplication::quit);
        rc = qapp.exec();
    }
    // A report upload still running gets a moment to finish before everything goes.
    THVErrorReporter::waitForUploader(5000);
    // Background calls still running end before the context and the application object go.
    TExtServiceThread::closeAll();
    context.reset();
    return rc;
}
