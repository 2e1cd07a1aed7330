// Ping, update query and package, error reports and support requests, on each database.
#include "postgres_cluster.h"
#include "server_harness.h"

#include <QDir>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

using namespace zorv;
using namespace zorv::test;

namespace {

// Each test takes the server for its backend from the static servers, which TearDownTestSuite
// empties once the suite's last test is done.
class ServerEndpoints : public ::testing::TestWithParam<Backend>
{
protected:
    static void TearDownTestSuite() { servers.clear(); }
    void SetUp() override
    {
        server = servers.get(GetParam(), "srv-endpoints");
        ASSERT_GT(server->port(), 0);
    }
    httplib::Client client() { return httplib::Client("127.0.0.1", server->port()); }
    static ServersByBackend servers;
    ServerProcess *server = nullptr;
};
ServersByBackend ServerEndpoints::servers;
INSTANTIATE_TEST_SUITE_P(Backends, ServerEndpoints, ::testing::ValuesIn(backends()), backendName);

TEST_P(ServerEndpoints, PingAnswersReturnAndServerClock)
{
    // %7C is an encoded '|' in the path; rfind with position 0 tests that the body starts with
    // return=OK followed by the serverclock line.
    auto res = client().Get("/__ping/PC-01%7CCamara/zorvfieldapp/2.0.186.0/46003.51234");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.rfind("return=OK\r\nserverclock=", 0), 0u) << res->body;
}

TEST_P(ServerEndpoints, UpdateQueryAndPackage)
{
    // Both the .php3 and the .php form of the query answer the same single version line, built
    // from ZORV_VERSION.
    for (const char *path :
         {"/refrex.php3?ck=123&sys=Linux&cname=PC&un=ana&exe=zorvfieldapp&id=zorvfieldapp&appver=1.0",
          "/refrex.php?ck=9&id=zorvfieldapp&appver=1.0"}) {
        auto res = client().Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "version=" ZORV_VERSION "\r\n") << path;
    }
    // An unknown or unsafe id gets no version line.
    for (const char *path : {"/refrex.php3?id=other", "/refrex.php3?id=..%2Fzorv-server", "/refrex.php3"})
        EXPECT_EQ(client().Get(path)->body.find("version="), std::string::npos) << path;

    // The package route gives 404 until the file exists under updates; then its 11 bytes come back
    // unchanged, and the explicit length keeps the binary bytes exact.
    EXPECT_EQ(client().Get("/zorvfieldapp.pkg")->status, 404);
    writeFile(server->dataDir() + "/updates/zorvfieldapp.pkg", QByteArray("PK\x03\x04package", 11));
    auto pkg = client().Get("/zorvfieldapp.pkg");
    EXPECT_EQ(pkg->status, 200);
    EXPECT_EQ(pkg->body, std::string("PK\x03\x04package", 11));
    // An encoded ../ in the package name must not reach files outside updates.
    EXPECT_EQ(client().Get("/..%2Fzorv-server.db.pkg")->status, 404);
}

// Sends content as the ERRORFILE part named id + ".hverror"; the client is taken by rvalue so a
// temporary from client() can be passed.
httplib::Result postReport(httplib::Client &&client, const std::string &id, const std::string &content)
{
    httplib::MultipartFormDataItems form = {{"ERRORFILE", content, id + ".hverror", "Application/octet-string"}};
    return client.Post(("/errorreport.php?id=" + id).c_str(), form);
}

TEST_P(ServerEndpoints, ErrorReportsAreStoredUnderSafeNewNames)
{
    const QString folder = server->dataDir() + "/errorreports/";
    auto res = postReport(client(), "20261212-ABCD", "<halvorenErrorReport/>");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(readFile(folder + "20261212-ABCD.hverror"), "<halvorenErrorReport/>");

    // The same id again, or a name taken by a folder, gets a new name: nothing is overwritten.
    EXPECT_EQ(postReport(client(), "20261212-ABCD", "<second/>")->status, 200);
    // A folder named TAKEN.hverror blocks that file name, so the report must be stored under
    // another.
    writeFile(folder + "TAKEN.hverror/inside", "x");
    EXPECT_EQ(postReport(client(), "TAKEN", "<third/>")->status, 200);
    EXPECT_EQ(readFile(folder + "20261212-ABCD.hverror"), "<halvorenErrorReport/>");
    QStringList contents;
    for (const QString &name : QDir(folder).entryList({"20261212-ABCD-*.hverror", "TAKEN-*.hverror"}, QDir::Files))
        contents << QString::fromUtf8(readFile(folder + name));
    contents.sort();
    EXPECT_EQ(contents, QStringList({"<second/>", "<third/>"}));

    // The encoded ../ in the id is still answered 200, but nothing may land outside the folder;
    // the 4 files are the first report, the renamed second and third, and this one.
    EXPECT_EQ(postReport(client(), "..%2F..%2Fevil", "x")->status, 200);
    EXPECT_EQ(QDir(server->dataDir()).entryList({"evil*"}, QDir::Files).size(), 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 4);
    // No hidden .part- files may be left behind once the reports are stored.
    EXPECT_EQ(QDir(folder).entryList({".part-*"}, QDir::Files | QDir::Hidden).size(), 0);

    // A form without an ERRORFILE part gets 400; a report one byte over 4 MiB gets 413.
    EXPECT_EQ(client().Post("/errorreport.php?id=x", httplib::MultipartFormDataItems{{"other", "x", "", ""}})->status,
              400);
    EXPECT_EQ(postReport(client(), "HUGE", std::string(4 * 1024 * 1024 + 1, 'x'))->status, 413);
}

// The folder's bound is counted in the database: each back end keeps it.
class ServerReports : public ::testing::TestWithParam<Backend>
{
};
// Unlike ServerEndpoints, each test here starts its own server, so the folder begins empty.
INSTANTIATE_TEST_SUITE_P(Backends, ServerReports, ::testing::ValuesIn(backends()), backendName);

TEST_P(ServerReports, TheFolderKeepsItsBoundByLettingTheOldestGo)
{
    const QString dir = freshDir("srv-reports");
    // With a 1 MB bound, three 400 KB reports (1200 KB) cannot all stay, but two (800 KB) can.
    ServerProcess server(dir, {"--reports-folder-mb", "1"}, databaseFor(GetParam(), dir));
    ASSERT_GT(server.port(), 0);
    const std::filesystem::path folder = server.dataDir().toStdString() + "/errorreports";
    // Sent in the reverse order of their names, each stored a minute before the
    // next: the oldest is the last by name.
    int minutesAgo = 3;
    // minutesAgo counts 3, 2, 1, and each time is set after its post is answered, so when R1
    // arrives R3 is the oldest file and is the one let go.
    for (const char *id : {"R3", "R2", "R1"}) {
        auto res = postReport(httplib::Client("127.0.0.1", server.port()), id, std::string(400 * 1024, *id));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        std::filesystem::last_write_time(folder / (std::string(id) + ".hverror"),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::minutes(minutesAgo--));
    }
    EXPECT_EQ(QDir(server.dataDir() + "/errorreports").entryList(QDir::Files),
              QStringList({"R1.hverror", "R2.hverror"}));
    // The server's output must name the removed file and the folder it kept within its bound.
    EXPECT_TRUE(server.outputWith("removed R3.hverror").contains("removed R3.hverror to keep errorreports within "));
}

TEST_P(ServerEndpoints, SupportRequestIsStoredAndAcknowledged)
{
    // The fields follow the support form: fich carries the .mht file, whose content must be stored
    // unchanged under support.
    httplib::MultipartFormDataItems form = {{"from", "Ana", "", ""},
                                            {"fromemail", "ana@example.org", "", ""},
                                            {"subj", "Ajuda (ZRV.FieldApp)", "", ""},
                                            {"FN", "pedido.mht", "", ""},
                                            {"fich", "MIME-Version: 1.0", "pedido.mht", "application/octet-stream"},
                                            {"DUMMY", "XXX", "", ""}};
    auto res = client().Post("/hvsupport/hvsupport.php", form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.rfind("RESULT=OK\r\n", 0), 0u) << res->body;
    const QStringList stored = QDir(server->dataDir() + "/support").entryList({"*.mht"}, QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(readFile(server->dataDir() + "/support/" + stored[0]), "MIME-Version: 1.0");

    // A form with only a sender is refused: the answer carries no RESULT=OK.
    auto refused = client().Post("/hvsupport/hvsupport.php", httplib::MultipartFormDataItems{{"from", "Ana", "", ""}});
    EXPECT_EQ(refused->body.find("RESULT=OK"), std::string::npos);
}

} // namespace
