/*
 * Tests TAppCommon around a session: what its flag, user and logoff calls do before any session
 * exists, what sessionStarted builds from a session document (entity folder and database, stored
 * session, header properties, flags, user id, session tables), and that a second start in the same
 * run is refused. Each test starts from a fresh program and data folder with no endpoint. TearDown
 * clears the process-wide header factory, global channel and folder override, so the next test
 * sees none of them.
 */
#include "core/app_common.h"
#include "core/test_login_support.h"
#include "foundation/app_data.h"
#include "foundation/exception.h"
#include "store/data_store.h"
#include "store/x_session_info.h"

#include <QFileInfo>
#include <QObject>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override { test::prepareProgramFolder(0); }
    void TearDown() override
    {
        TAppCommon::setHeaderFactory(nullptr);
        TExtChannel::setGlobalInstance(nullptr);
        platform::setProgramFolderOverride(QString());
    }

    // Wraps a document as the stored session of user "ana"; the second test reads it back from
    // AppDB under that same id.
    static std::unique_ptr<TXSessionInfo> session(const Json &doc)
    {
        auto si = std::make_unique<TXSessionInfo>();
        si->setId(QStringLiteral("ana"));
        si->setSessionInfo(qs(doc.dump()));
        return si;
    }
};

TEST_F(SessionTest, WithoutSessionFlagsAreFalseUserIsZeroAndLogoffCallsNobody)
{
    // Answers every call with null, so any call made by logoff shows up in calls() without failing
    // the request.
    test::StubDirectServer server([](const std::string &, const std::string &, const Json &) { return Json(); });
    TExtChannel::setGlobalInstance(
        std::make_unique<TExtChannel>(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    ASSERT_FALSE(app.Offline());

    EXPECT_FALSE(app.hasFlag(9000));
    // With no session, the flag lookup answers false and writes an exception block naming the call
    // to the main log.
    const QString log = test::mainLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("--- EXCEPTION ---"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("An error ocurred in: TAppCommon.hasFlag(9000)"))) << log.toStdString();

    EXPECT_EQ(app.User_id(), 0);
    app.logoff(TExtChannel::getGlobalInstance());
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(SessionTest, SessionStartOpensEntityDatabaseAndInstallsSession)
{
    // A plain QObject header lets the test read back the username and entityname properties that
    // the session start sets on it.
    TAppCommon::setHeaderFactory([] { return std::make_unique<QObject>(); });
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    int started = 0;
    app.onSessionStarted = [&] { ++started; };

    // Entity 7 gives the folder e7/ under the app folder; the flags mark 9000 true and 100 false,
    // while 1234 is absent and also reads false.
    Json doc = test::sessionDocument(7, Json::array({{{"id", 7}, {"role", "AD"}, {"name", "Entidade de Teste"}}}));
    doc["flags"] = {{"9000", true}, {"100", false}};
    app.sessionStarted(session(doc));

    EXPECT_EQ(app.entfolder, app.appdata->appFolder + QStringLiteral("e7/"));
    EXPECT_TRUE(QFileInfo(app.entfolder + QStringLiteral("ent.zorvdb")).isFile());
    ASSERT_TRUE(app.EntDB);
    EXPECT_EQ(app.EntDB->fileName(), app.entfolder + QStringLiteral("ent.zorvdb"));

    const auto stored = app.AppDB->getObject<TXSessionInfo>(QStringLiteral("ana"));
    ASSERT_TRUE(stored);
    EXPECT_GT(stored->lastLogin(), 0);
    EXPECT_EQ(app.header->property("username").toString(), QStringLiteral("Ana Teste"));
    EXPECT_EQ(app.header->property("entityname").toString(), QStringLiteral("Entidade de Teste"));
    EXPECT_EQ(app.reportIdentity.userEmail, QStringLiteral("ana@example.test"));

    EXPECT_TRUE(app.hasFlag(9000));
    EXPECT_FALSE(app.hasFlag(100));
    EXPECT_FALSE(app.hasFlag(1234));
    EXPECT_EQ(app.User_id(), 5);
    EXPECT_EQ(started, 1);

    // Both tables are empty arrays in the document, so each is filled with zero records and logged
    // that way.
    EXPECT_EQ(app.GrupoCampos->recordCount(), 0);
    EXPECT_EQ(app.CustomField->recordCount(), 0);
    const QString log = test::mainLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("updateSessionTables: GrupoCampos: 0 records"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("updateSessionTables: CustomField: 0 records"))) << log.toStdString();

    // One session per run.
    try {
        app.sessionStarted(session(doc));
        FAIL() << "a second session start must raise";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("EntDB is already instantiated. Cannot continue."));
    }
    // The refused start must not run onSessionStarted a second time.
    EXPECT_EQ(started, 1);
}

TEST_F(SessionTest, SessionTablesAreFilledFromTheDocument)
{
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    // Entity 12 with two GrupoCampos rows; erasing flags exercises hasFlag's other log message.
    Json doc = test::sessionDocument(12, Json::array({{{"id", 12}}}));
    doc["Tables"]["GrupoCampos"] = Json::array({{{"id", 1}, {"name", "Geral"}}, {{"id", 2}, {"name", "Outros"}}});
    doc.erase("flags");
    app.sessionStarted(session(doc));

    EXPECT_EQ(app.GrupoCampos->recordCount(), 2);
    EXPECT_TRUE(test::mainLogText().contains(QStringLiteral("updateSessionTables: GrupoCampos: 2 records")));
    // A document without flags answers false and says why in the log.
    EXPECT_FALSE(app.hasFlag(9000));
    EXPECT_TRUE(test::mainLogText().contains(QStringLiteral("The session has no flags")));
}

} // namespace
