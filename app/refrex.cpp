// refrex: the updater of the field application. It lives in the program's folder,
// reads which program it looks after from app.ini, and installs a newer version.
#include "foundation/log.h"
#include "platform/paths.h"
#include "update/package_installer.h"
#include "update/refrex_main_form.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Refrex"));
    zorv::log::init(QCoreApplication::applicationFilePath());
    zorv::log::setTimestamps(true);
    // An update that was stopped while it replaced files is put back first.
    zorv::recoverInterruptedInstall(zorv::platform::programFolder());

    zorv::refrex::TMainForm window;
    window.show();
    return qapp.exec();
}
