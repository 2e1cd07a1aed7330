/*
 * Covers TCommonLogin: the credential hash and its salt setting, autologin.ini, and doLogin
 * against either a real server process started per test (LoginTest) or a StubDirectServer
 * answering with a fixed document. RecordingLoginView records what the login shows (wait texts,
 * beeps, questions, returns to the login page) and supplies scripted answers. Tests then check
 * what a login leaves behind: the session info in the app database, the entity database, the
 * global TExtChannel and the recent-name list. Failure tests check that nothing of a failed
 * attempt remains, and tests outside the fixture restore the global state they change.
 */
#include "core/login.h"
#include "core/session_flow.h"
#include "core/test_login_support.h"
#include "foundation/app_data.h"
#include "foundation/app_id.h"
#include "foundation/exception.h"
#include "foundation/hv_config.h"
#include "remote/ext_tarefa.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/x_session_info.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;

namespace {

// Gives the text of whatever doLogin throws, or "(no error)", so success and failure are compared
// the same way.
QString loginError(TCommonLogin &login, const QString &un, const QString &pw)
{
    try {
        login.doLogin(un, pw);
    } catch (const std::exception &e) {
        return exceptionMessage(e);
    }
    return QStringLiteral("(no error)");
}

// The result is '!' followed by 40 lower-case hex digits. In the second case the leading blank,
// the capital and the accented letter all change the hash.
TEST(CredHash, IsSha1OfUserPasswordUserAndSaltAsTyped)
{
    const struct
    {
        QString un, pw, salt, hash;
    } cases[] = {
        {"demo", "demo", "5821", "!b1de1fb72723181dec3fb44ee3f8c3e727dd63df"},
        // Blanks and case are kept; the text is hashed as UTF-8.
        {" Ana", "pá", "1234", "!362cfe48eb5b926d4a9d7e234de97c33c6a447c8"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TCommonLogin::credHash(c.un, c.pw, c.salt), c.hash) << c.un.toStdString();
}

TEST(CredHash, SaltComesFromTheSettings)
{
    // The store is emptied first, so credSalt falls back to "5821"; a value under cred/salt then
    // replaces it, and the store is emptied again at the end.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Halvoren"),
                       QStringLiteral("zorv2Login"));
    settings.clear();
    settings.sync();
    EXPECT_EQ(TCommonLogin::credSalt(), QStringLiteral("5821"));
    settings.setValue(QStringLiteral("cred/salt"), QStringLiteral("7310"));
    settings.sync();
    EXPECT_EQ(TCommonLogin::credSalt(), QStringLiteral("7310"));
    settings.clear();
}

TEST(AutoLogin, FillsOnlyWhatTheFileNames)
{
    const struct
    {
        // Each value is the text after the first '=': "se gredo=1" keeps its blank and '='. A key
        // the file does not name leaves its field empty, and CRLF endings are accepted.
        QByteArray file; // empty: no file
        QString un, pw;
    } cases[] = {
        {"", "", ""},
        {"un=Ana\npw=se gredo=1\n", "Ana", "se gredo=1"},
        {"x=1\r\nun=ana\r\n", "ana", ""},
    };
    for (const auto &c : cases) {
        // A fresh program folder for each case, so an earlier case's file is never read.
        const QString program = test::freshDir(QStringLiteral("autologin"));
        platform::setProgramFolderOverride(program);
        if (!c.file.isEmpty())
            test::writeFile(program + QStringLiteral("/autologin.ini"), c.file);
        const TCommonLogin::AutoLogin a = TCommonLogin::readAutoLogin();
        EXPECT_EQ(a.un, c.un) << c.file.toStdString();
        EXPECT_EQ(a.pw, c.pw) << c.file.toStdString();
    }
    platform::setProgramFolderOverride(QString());
}

// Logins against the real zorv-server.
class LoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server runs in a fresh folder; a port above zero means it started, and the program
        // folder is then prepared with that port.
        server.emplace(test::freshDir(QStringLiteral("server")));
        ASSERT_GT(server->port(), 0);
        test::prepareProgramFolder(server->port());
    }
    void TearDown() override
    {
        // Clears the global channel a successful login publishes, so the next test starts without
        // one.
        TExtChannel::setGlobalInstance(nullptr);
        platform::setProgramFolderOverride(QString());
    }

    // Held in an optional so a test can stop the server with reset while it runs.
    std::optional<test::ServerProcess> server;
};

TEST_F(LoginTest, OnlineLoginStoresSessionAndPublishesTheEntityChannel)
{
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin login(app, view);
    // The name is typed with a leading blank and a capital.
    login.doLogin(QStringLiteral(" Demo"), QStringLiteral("demo"));

    EXPECT_EQ(view.waitTexts, QStringList{QStringLiteral("A validar credenciais...")});
    EXPECT_EQ(view.beeps, 0);
    ASSERT_TRUE(app.sInfo);
    EXPECT_FALSE(app.Offline());

    // Stored exactly as typed, with the credential hash.
    const auto stored = app.AppDB->getObject<TXSessionInfo>(QStringLiteral(" Demo"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^![0-9a-f]{40}$")).match(stored->cred()).hasMatch())
        << stored->cred().toStdString();
    EXPECT_EQ(stored->cred(), login.credHash(QStringLiteral(" Demo"), QStringLiteral("demo")));
    // The entity database is created in the folder of entity 7, the current entity.
    EXPECT_TRUE(QFileInfo(app.appdata->appFolder + QStringLiteral("e7/ent.zorvdb")).isFile());
    EXPECT_EQ(app.User_id(), 1);
    // The hash is a password equivalent: it stays out of the log.
    EXPECT_FALSE(test::mainLogText().contains(stored->cred()));

    // The box and the recent names get the trimmed lower-case name.
    EXPECT_EQ(view.userName, QStringLiteral("demo"));
    // The recent names get "demo", trimmed and in lower case.
    EXPECT_EQ(login.recentNames(), QStringList{QStringLiteral("demo")});

    // The server only serves task calls that name the entity: the global channel does.
    ASSERT_NE(TExtChannel::getGlobalInstance(), nullptr);
    TExt_tarefa tarefa;
    const Json offered = tarefa.getNovasTarefasUtilizador();
    ASSERT_TRUE(offered.is_array());
    ASSERT_FALSE(offered.empty());
    // The first new task offered for the user has id 1201.
    EXPECT_EQ(offered[0].value("id", 0), 1201);
}

TEST_F(LoginTest, AFailedSessionStartLeavesNothingForTheNextLogin)
{
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    const QString goodDomain = app.domain;
    int choices = 0;
    bool choiceFails = false;
    // Only the first callback, the task choice, is given. It counts its calls and throws while
    // choiceFails is set. onSessionStarted runs the flow inside the login, so a failing choice
    // fails the login.
    TSessionFlow flow(app, {[&]() -> qint64 {
                                ++choices;
                                if (choiceFails)
                                    throw Exception(QStringLiteral("A lista de tarefas falhou."));
                                return 1201;
                            },
                            {},
                            {},
                            {},
                            {}});
    app.onSessionStarted = [&] { flow.run(); };
    // Checks that no session, entity database, entity folder, global channel, stored session or
    // reported user name is left.
    const auto nothingLeft = [&] {
        EXPECT_FALSE(app.sInfo);
        EXPECT_FALSE(app.EntDB);
        EXPECT_TRUE(app.entfolder.isEmpty());
        EXPECT_EQ(TExtChannel::getGlobalInstance(), nullptr);
        EXPECT_FALSE(app.AppDB->getObject<TXSessionInfo>(QStringLiteral("demo")));
        EXPECT_EQ(app.reportIdentity.userName, QString());
    };

    // A bad answer from a server that overflows the entity id.
    {
        test::StubDirectServer bad([](const std::string &, const std::string &, const Json &) {
            Json doc = test::sessionDocument(7, Json::array({{{"id", 7}, {"role", "US"}, {"name", "E"}}}));
            // 1e300 is far beyond any integer id, so the session document is refused as invalid.
            doc["CurrEntidade"] = 1e300;
            return doc;
        });
        app.domain = QStringLiteral("127.0.0.1:%1").arg(bad.port());
        test::RecordingLoginView view;
        TCommonLogin login(app, view);
        // The error joins its parts with '\r' and ends with the exception's class name in
        // parentheses.
        EXPECT_EQ(loginError(login, QStringLiteral("demo"), QStringLiteral("demo")),
                  QStringLiteral("Ocorreu um erro ao inicializar a sua sessão:\rO servidor enviou uma sessão inválida: "
                                 "\"CurrEntidade\" não é um identificador válido.\r(Exception)"));
        nothingLeft();
    }

    // A session that starts but whose task choice fails is undone.
    app.domain = goodDomain;
    // Back on the real server with a failing task choice: its message reaches the caller unchanged
    // and the session that had started is undone.
    choiceFails = true;
    {
        test::RecordingLoginView view;
        TCommonLogin login(app, view);
        EXPECT_EQ(loginError(login, QStringLiteral("demo"), QStringLiteral("demo")),
                  QStringLiteral("A lista de tarefas falhou."));
        EXPECT_EQ(choices, 1);
        nothingLeft();
    }

    // The next login against zorv-server reaches the task choice.
    choiceFails = false;
    test::RecordingLoginView view;
    TCommonLogin login(app, view);
    login.doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
    // Two calls: the failing one and this one. The bad-server attempt never reached the task
    // choice.
    EXPECT_EQ(choices, 2);
    EXPECT_TRUE(app.EntDB);
    EXPECT_NE(TExtChannel::getGlobalInstance(), nullptr);
    EXPECT_TRUE(app.AppDB->getObject<TXSessionInfo>(QStringLiteral("demo")));
}

TEST_F(LoginTest, RecentNamesKeepEachNameOnceAndSorted)
{
    const char *const logins[] = {"tecnico", " DEMO ", "demo"};
    // The channel is cleared before each login so that each starts without the one the previous
    // login published.
    for (const char *name : logins) {
        TExtChannel::setGlobalInstance(nullptr);
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        TCommonLogin login(app, view);
        login.doLogin(QString::fromLatin1(name), QStringLiteral("demo"));
    }
    THVConfig mru(QStringLiteral("zorv2MRU"));
    mru.LoadData();
    // " DEMO " and "demo" become one entry once trimmed and lower-cased; the names are kept sorted
    // and joined with commas.
    EXPECT_EQ(mru.Get(QStringLiteral("mru\\login")), QStringLiteral("demo,tecnico"));
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    EXPECT_EQ(TCommonLogin(app, view).recentNames(), (QStringList{"demo", "tecnico"}));
}

TEST_F(LoginTest, WrongPasswordBeepsAndShowsTheServerMessage)
{
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin login(app, view);

    // The server's message is wrapped in the session-start error text.
    EXPECT_EQ(loginError(login, QStringLiteral("demo"), QStringLiteral("errada")),
              QStringLiteral("Ocorreu um erro ao inicializar a sua sessão:\rNome de utilizador ou palavra-passe "
                             "incorrectos.\r(EExtError)"));
    // A wrong password beeps once, returns to the login page and asks no offline question. It
    // stores no session and adds no recent name.
    EXPECT_EQ(view.beeps, 1);
    EXPECT_GE(view.loginPages, 1);
    EXPECT_TRUE(view.questions.isEmpty());
    EXPECT_FALSE(app.sInfo);
    EXPECT_EQ(TExtChannel::getGlobalInstance(), nullptr);
    EXPECT_FALSE(app.AppDB->getObject<TXSessionInfo>(QStringLiteral("demo")));
    EXPECT_TRUE(login.recentNames().isEmpty());
}

TEST_F(LoginTest, UnreachableServerOffersOfflineOnlyForAMatchingStoredCredential)
{
    {
        // One online login first stores the credential that an offline login can match; the server
        // is then stopped.
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        TCommonLogin(app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
    }
    server.reset();

    const QString questionStart = QStringLiteral("Ocorreu um erro ao comunicar com o servidor. (Communication error: ");
    const QString questionEnd = QStringLiteral(").\r\rDeseja entrar em modo \"Offline\"?");
    const struct
    {
        const char *password;
        bool offlineAllowed;
        std::deque<bool> answers;
        int questions;
        bool offline;
    } cases[] = {
        {"demo", true, {true}, 1, true},
        {"demo", true, {false}, 1, false},
        {"errada", true, {true}, 0, false},
        {"demo", false, {true}, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.password) + (c.answers.front() ? " yes" : " no"));
        TExtChannel::setGlobalInstance(nullptr);
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        app.setOfflineAllowed(c.offlineAllowed);
        test::RecordingLoginView view;
        view.answers = c.answers;
        TCommonLogin login(app, view);
        const QString error = loginError(login, QStringLiteral("demo"), QString::fromLatin1(c.password));

        ASSERT_EQ(view.questions.size(), c.questions);
        EXPECT_EQ(view.beeps, 0);
        if (c.questions) {
            EXPECT_TRUE(view.questions[0].startsWith(questionStart)) << view.questions[0].toStdString();
            EXPECT_TRUE(view.questions[0].endsWith(questionEnd)) << view.questions[0].toStdString();
        }
        EXPECT_EQ(app.Offline(), c.offline);
        // Offline or not, no global channel is published without a server.
        EXPECT_EQ(TExtChannel::getGlobalInstance(), nullptr);
        if (c.offline) {
            EXPECT_EQ(error, QStringLiteral("(no error)"));
            ASSERT_TRUE(app.sInfo);
            EXPECT_EQ(app.sInfo->CurrEntidade(), 7);
            EXPECT_TRUE(app.EntDB);
        } else {
            const QString prefix = QStringLiteral("Erro de comunicação com o servidor: ");
            EXPECT_TRUE(error.startsWith(prefix + QStringLiteral("Communication error: "))) << error.toStdString();
            EXPECT_FALSE(app.sInfo);
            if (c.questions) { // the question and the error name the same failure
                // The failure named in the error after the prefix is the same text the question
                // showed.
                const QString failure = error.mid(prefix.size());
                EXPECT_EQ(view.questions[0],
                          QStringLiteral("Ocorreu um erro ao comunicar com o servidor. (") + failure + questionEnd);
            }
        }
    }
}

TEST(LoginAnswers, SessionWithoutEntitiesOrCurrentEntityIsRefused)
{
    const struct
    {
        Json doc;
        QString error;
    } cases[] = {
        {test::sessionDocument(7, Json::array()), QStringLiteral("Não tem entidades associadas à sua conta.")},
        {test::sessionDocument(0, Json::array({{{"id", 7}, {"role", "US"}, {"name", "E"}}})),
         QStringLiteral("Não tem entidade seleccionada - entre no sistema directamente e seleccione a entidade.")},
    };
    for (const auto &c : cases) {
        test::StubDirectServer server([&](const std::string &, const std::string &, const Json &) { return c.doc; });
        test::prepareProgramFolder(server.port());
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        TCommonLogin login(app, view);
        EXPECT_EQ(loginError(login, QStringLiteral("ana"), QStringLiteral("x")), c.error);
        EXPECT_FALSE(app.sInfo);
        EXPECT_FALSE(app.EntDB);
        EXPECT_EQ(TExtChannel::getGlobalInstance(), nullptr);
        EXPECT_TRUE(login.recentNames().isEmpty());
        // The call carried the user, the password and the program's origin.
        ASSERT_EQ(server.calls().size(), 1u);
        const Json call = server.calls()[0];
        EXPECT_EQ(call["action"], "appSessionAPI");
        EXPECT_EQ(call["method"], "doAuth");
        EXPECT_EQ(call["data"][0], "ana");
        EXPECT_EQ(call["data"][1], "x");
        EXPECT_EQ(call["data"][2], ss(appid::programFileName() + "/" + appid::version()));
    }
    platform::setProgramFolderOverride(QString());
}

TEST(LoginAnswers, AHugeSessionDocumentIsLoggedAsItsSizeAndABoundedPrefix)
{
    Json doc = test::sessionDocument(7, Json::array({{{"id", 7}, {"role", "US"}, {"name", "E"}}}));
    // A name of one million characters makes the session document huge.
    doc["entidadeName"] = std::string(1000000, 'n');
    test::StubDirectServer server([&](const std::string &, const std::string &, const Json &) { return doc; });
    test::prepareProgramFolder(server.port());
    {
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        TCommonLogin(app, view).doLogin(QStringLiteral("ana"), QStringLiteral("x"));
        ASSERT_TRUE(app.sInfo);
    }
    const QString log = test::mainLogText();
    // The log stays under 50000 characters, yet its line gives the full length of the dumped
    // document.
    EXPECT_LT(log.size(), 50000);
    EXPECT_TRUE(log.contains(QStringLiteral("session info (%1 characters): {").arg(doc.dump().size())))
        << log.left(2000).toStdString();
    // Outside the LoginTest fixture, so the global channel and the program folder override are
    // restored here.
    TExtChannel::setGlobalInstance(nullptr);
    platform::setProgramFolderOverride(QString());
}

TEST(LoginAnswers, AFailingSessionStartGoesBackToTheLoginPage)
{
    test::StubDirectServer server([](const std::string &, const std::string &, const Json &) {
        return test::sessionDocument(7, Json::array({{{"id", 7}, {"role", "US"}, {"name", "E"}}}));
    });
    test::prepareProgramFolder(server.port());
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    // A folder where the entity database should be: it cannot be opened.
    ASSERT_TRUE(QDir().mkpath(app.appdata->appFolder + QStringLiteral("e7/ent.zorvdb")));
    test::RecordingLoginView view;
    TCommonLogin login(app, view);

    EXPECT_NE(loginError(login, QStringLiteral("ana"), QStringLiteral("x")), QStringLiteral("(no error)"));
    EXPECT_FALSE(app.sInfo);
    // One wait text and one return to the login page: the login is not retried after the failure.
    EXPECT_EQ(view.waitTexts.size(), 1);
    EXPECT_EQ(view.loginPages, 1);
    platform::setProgramFolderOverride(QString());
}

} // namespace
