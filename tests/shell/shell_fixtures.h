#pragma once

#include "core/app_common.h"
#include "foundation/log.h"
#include "platform/paths.h"
#include "shell/common_header_form.h"
#include "support/error_report.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

namespace zorv::test {

// Runs the event loop until cond holds or the time is up.
inline bool waitUntil(const std::function<bool()> &cond, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Looks at the next modal window once it is up, then closes it.
inline void onNextModal(const std::function<void(QWidget *)> &inspect)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        inspect(modal);
        modal->close();
    });
    timer->start();
}

// A context with the real header, on folders of its own.
class WithAppContext
{
public:
    WithAppContext()
    {
        platform::setProgramFolderOverride(freshDir(QStringLiteral("program")));
        qputenv("XDG_DATA_HOME", freshDir(QStringLiteral("data")).toUtf8());
        log::init(QCoreApplication::applicationFilePath());
        TAppCommon::setHeaderFactory([] { return std::make_unique<TCommonHeaderForm>(); });
        owned = TAppCommon::init(QStringLiteral("ZORVFieldApp"));
        app = owned.get();
    }
    ~WithAppContext()
    {
        // An error report may be on its way to the context's server.
        THVErrorReporter::waitForUploader();
        owned.reset();
        TAppCommon::setHeaderFactory(nullptr);
        platform::setProgramFolderOverride(QString());
    }
    TCommonHeaderForm *header() const { return qobject_cast<TCommonHeaderForm *>(app->header.get()); }
    QString mainLog() const { return QString::fromUtf8(readFile(log::mainFile())); }

    std::unique_ptr<TAppCommon> owned;
    TAppCommon *app = nullptr;
};

} // namespace zorv::test
