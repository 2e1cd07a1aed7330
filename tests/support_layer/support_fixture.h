/*
 * Fixture pieces for the support-layer tests. SupportContext prepares the process the way the
 * application's startup does: a program folder for a port, the product identity, the common
 * application object, and support and log output in that object's log folder. Its destructor first
 * waits for the error-report uploader. Only then does it clear the server address and release the
 * application object, the global external channel and the program-folder override.
 */
#pragma once

#include "core/app_common.h"
#include "core/test_login_support.h"
#include "foundation/app_data.h"
#include "foundation/app_id.h"
#include "foundation/qt_print.h"
#include "foundation/support_target.h"
#include "platform/paths.h"
#include "support/error_report.h"
#include "support/test_env.h"

#include <QDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::test {

// A port on 127.0.0.1 that nobody listens on.
inline int closedPort()
{
    // The kernel picks a free loopback port, which is read back and then released.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The program as the main block leaves it: identity, a context on folders of
// its own pointed at `port`, support files in the data Logs folder.
class SupportContext
{
public:
    explicit SupportContext(int port)
    {
        // Tests that need no server pass port 0.
        prepareProgramFolder(port);
        appid::setProductCode(QStringLiteral("ZRV"));
        appid::setApplicationName(QStringLiteral("FieldApp"));
        appid::setApplicationId(QStringLiteral("zorvfieldapp"));
        // init returns the owning pointer; app is a plain alias for test code, valid until owned
        // is reset in the destructor.
        owned = TAppCommon::init(QStringLiteral("ZORVFieldApp"));
        app = owned.get();
        // Support work files, error reports' recipient setting and the log all point at the
        // application's log folder.
        SetSupportWorkFolder(app->appdata->logfolder);
        SetSupportRecipient(QStringLiteral("suporte@zorv.example"));
        log::setFolder(app->appdata->logfolder);
    }
    ~SupportContext()
    {
        // Waiting first lets any upload started by the test finish while the address and the
        // application object are still set.
        THVErrorReporter::waitForUploader();
        THVErrorReporter::setServerAddress(QString());
        owned.reset();
        TExtChannel::setGlobalInstance(nullptr);
        platform::setProgramFolderOverride(QString());
    }
    SupportContext(const SupportContext &) = delete;
    SupportContext &operator=(const SupportContext &) = delete;

    QString programLogs() const { return platform::programFolder() + QStringLiteral("logs/"); }
    QStringList reports(const QString &folder) const
    {
        // Only *.hverror files, sorted by name; a missing folder gives an empty list.
        return QDir(folder).entryList({QStringLiteral("*.hverror")}, QDir::Files, QDir::Name);
    }

    std::unique_ptr<TAppCommon> owned;
    TAppCommon *app = nullptr;
};

} // namespace zorv::test
