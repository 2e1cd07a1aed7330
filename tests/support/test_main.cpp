// Test main: every test runs with HOME and the XDG folders in a temporary
// folder, so nothing touches the real user's data or settings.
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zorv::test {
void setHomeRoot(const QString &root);
}

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + "/zorv-test-XXXXXX");
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("ZORV_COMMON_DATA", root + "/common");
    // An installed package's /etc/zorvfieldapp/ must not reach the tests.
    qputenv("ZORV_SYSTEM_CONFIG", root + "/etc");
    qputenv("ZORV_PROGRAM_DIR", root + "/program");
    // Programs the tests start count their copies here, not among those of the
    // whole machine.
    QDir().mkpath(home.path() + "/runtime");
    QFile::setPermissions(home.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    zorv::test::setHomeRoot(home.path());
    QStandardPaths::setTestModeEnabled(false);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
