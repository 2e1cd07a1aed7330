// refrex: the updater of the field application. It lives in the program's folder,
// reads which program it looks after from app.ini, and installs a newer version.
#include "foundation/log.h"
#include "update/refrex_main_form.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Refrex"));
    zorv::log::init(QCoreApplication::applicationFilePath());
    zorv::log::setTimestamps(true);

    zorv::refrex::TMainForm window;
    window.show();
    return qapp.exec();
}
