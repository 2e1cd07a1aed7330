#pragma once

// The start of the workspace tests: zorv-server with the demonstration
// organisation, a fresh program folder pointed at it, and the user "demo"
// logged in. A test that owns windows frees them in its TearDown before
// calling this one's.

#include "core/app_common.h"
#include "core/login.h"
#include "core/test_login_support.h"
#include "platform/paths.h"
#include "remote/ext_channel.h"
#include "server/server_harness.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace zorv::test {

class DemoLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.emplace(freshDir(QStringLiteral("server")), serverArgs);
        ASSERT_GT(server->port(), 0);
        prepareProgramFolder(server->port());
        app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
        RecordingLoginView view;
        TCommonLogin(*app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
        ASSERT_TRUE(app->EntDB);
    }
    void TearDown() override
    {
        app.reset();
        TExtChannel::setGlobalInstance(nullptr);
        platform::setProgramFolderOverride(QString());
    }

    // The server's arguments; a test that sends thousands of requests adds
    // "--quiet" to keep the request log small. Tests here log in again and
    // again (the crash tests once for every child they start), faster than a
    // client's allowance of password checks grows back on a quick machine.
    QStringList serverArgs{QStringLiteral("--seed"), QStringLiteral("demo"), QStringLiteral("--login-burst"),
                           QStringLiteral("1000")};
    std::optional<ServerProcess> server;
    std::unique_ptr<TAppCommon> app;
};

} // namespace zorv::test
