// The web view: refused without a session, escaped everywhere, and used in a
// real headless Chromium as a person would: log in, the tasks, a task's
// records, one record with its photo; screenshots of each page at 1366x768
// and 390 wide (in $ZORV_SCREENSHOT_DIR when set).
#include "foundation/sqlite_db.h"
#include "server/admin/admin_commands.h"
#include "server/server_harness.h"
#include "server/services/password.h"
#include "web_driver.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sstream>

using namespace zorv;
using namespace zorv::test;

namespace {

const std::string kNasty = "<script>alert(\"x\")</script> & 'co'";

std::string jpeg(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 110, 170));
    QPainter p(&image);
    p.fillRect(w / 4, h / 4, w / 2, h / 2, QColor(240, 200, 60));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes.toStdString();
}

// The answer to a request; none at all fails the test and reads as status -1 with no body.
httplib::Response answer(const httplib::Result &res, const std::string &request)
{
    if (res)
        return *res;
    ADD_FAILURE() << request << ": no answer (" << httplib::to_string(res.error()) << ")";
    return {};
}

// Whether the server took a file sent with a record.
bool taken(const Json &answer)
{
    EXPECT_NE(answer.dump().find("\"success\":true"), std::string::npos) << answer.dump();
    return answer.dump().find("\"success\":true") != std::string::npos;
}

class WebView : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new ServerProcess(freshDir("web-view"));
        const std::string data = server->dataDir().toStdString();
        // A record that names itself with markup, in a task of its own.
        const std::string csvPath = data + "/../nasty.csv";
        std::string quoted;
        for (char ch : kNasty)
            quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        writeFile(QString::fromStdString(csvPath),
                  QByteArray::fromStdString("numeroInventario,tipo,name\n4242,Mesa,\"" + quoted + "\"\n"));
        std::istringstream in;
        std::ostringstream out, err;
        runAdmin({"--data", data, "import-register", "--entity", "7", "--name", "Tarefa " + kNasty, "--file", csvPath},
                 in, out, err);
        ASSERT_TRUE(err.str().empty()) << err.str();
        const QRegularExpressionMatch named =
            QRegularExpression(QStringLiteral("^task (\\d+) ")).match(QString::fromStdString(out.str()));
        ASSERT_TRUE(named.hasMatch()) << out.str();
        nastyTask = named.captured(1).toLongLong();

        // One asset of the first audit audited and sent back with a photo, as the program does.
        Caller c(server->port());
        c.login("demo", "demo");
        const Json items = c.tarefa("getAuditBens", {1201})["result"];
        xrec = items[0]["XRec_id"].get<std::string>();
        bem = items[0]["id"].get<qint64>();
        Json rec = {{"XRecData",
                     {{"name", items[0]["name"]},
                      {"etiquetas", items[0]["etiq"]},
                      {"numeroInventario", items[0]["numeroInventario"]},
                      {"TipoFicha_id", 2},
                      {"auditStatus", 1},
                      {"auditDate", "2026/03/02 10:00:00"},
                      {"auditObs", "Verificado <b>no local</b>"}}},
                    {"json", items[0]["json"]}};
        ASSERT_EQ(c.tarefa("putTarefaBem", {1201, xrec, rec})["type"], "rpc");
        ASSERT_TRUE(taken(c.upload(1201, xrec, "B0001 frente.jpg", jpeg(1600, 1200), "image/jpeg")));
        other = {items[1]["XRec_id"].get<std::string>(), items[1]["id"].get<qint64>()};
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
    // A web session as the login form makes it: the cookie's "ZORVWEB=…".
    std::string webLogin(const std::string &user, const std::string &password, int *status = nullptr)
    {
        httplib::Client http("127.0.0.1", server->port());
        http.set_read_timeout(60, 0);
        auto res = http.Post("/login", httplib::Params{{"login", user}, {"password", password}});
        if (status)
            *status = res ? res->status : 0;
        const std::string cookie = res ? res->get_header_value("Set-Cookie") : "";
        return cookie.substr(0, cookie.find(';'));
    }
    static QString shots()
    {
        const QString dir = qEnvironmentVariable("ZORV_SCREENSHOT_DIR", freshDir("web-screenshots"));
        QDir().mkpath(dir);
        return dir + "/";
    }

    // The server's file, beside it, and the digest it keeps of a web session cookie's token.
    static SqliteDb serverDb() { return SqliteDb(server->dataDir() + "/zorv-server.db"); }
    static QString digestOf(const std::string &cookie)
    {
        return QString::fromStdString(credentials::tokenDigest(cookie.substr(cookie.find('=') + 1)));
    }
    // The web session's last call made `secondsAgo` back.
    static void lastSeen(const std::string &cookie, qint64 secondsAgo)
    {
        serverDb().ExecSQL(QStringLiteral("UPDATE web_sessions SET last_seen=unixepoch()-? WHERE token_digest=?"),
                           {secondsAgo, digestOf(cookie)});
    }
    // The seconds since the web session's last call; -1 once it has ended.
    static qint64 secondsIdle(const std::string &cookie)
    {
        return serverDb().GetTableValue(
            QStringLiteral("SELECT coalesce(max(unixepoch()-last_seen), -1) FROM web_sessions WHERE token_digest=?"),
            {digestOf(cookie)});
    }

    static ServerProcess *server;
    static std::string xrec;
    static qint64 bem;
    static qint64 nastyTask; // the task of the record named with markup
    struct Record
    {
        std::string xrec;
        qint64 id = 0;
    };
    static Record other; // another record of the first audit, sent nothing
};
ServerProcess *WebView::server = nullptr;
std::string WebView::xrec;
qint64 WebView::bem = 0;
qint64 WebView::nastyTask = 0;
WebView::Record WebView::other;

TEST_F(WebView, NothingWithoutASessionAndOnlyAdminsGetOne)
{
    httplib::Client http("127.0.0.1", server->port());
    const std::string photo = "/tasks/1201/records/" + std::to_string(bem) + "/files/B0001%20frente.jpg";
    for (const std::string &path : std::vector<std::string>{"/", "/?e=7", "/tasks/1201", "/tasks/1201?q=Mesa&page=2",
                                                            "/tasks/1201/records/" + std::to_string(bem), photo,
                                                            photo + "?thumb=1", "/tasks/1201/export.zip"}) {
        SCOPED_TRACE(path);
        for (const std::string cookie : {"", "ZORVWEB=", "ZORVWEB=0123456789abcdef", "ZORVSESSID=abc"}) {
            auto res = http.Get(path, httplib::Headers{{"Cookie", cookie}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 303);
            EXPECT_EQ(res->get_header_value("Location"), "/login");
            EXPECT_EQ(res->body, "");
        }
    }
    // A field worker's password is right, but the web view is not theirs; a wrong one says the same.
    int status = 0;
    EXPECT_EQ(webLogin("tecnico", "demo", &status), "");
    EXPECT_EQ(status, 403);
    EXPECT_EQ(webLogin("demo", "wrong", &status), "");
    EXPECT_EQ(status, 403);
    // A session of the field program opens no page.
    Caller program(server->port());
    program.login("demo", "demo");
    EXPECT_EQ(answer(http.Get("/", httplib::Headers{{"Cookie", program.cookie}}), "/").status, 303);

    const std::string cookie = webLogin("demo", "demo", &status);
    EXPECT_EQ(status, 303);
    httplib::Headers with = {{"Cookie", cookie}};
    EXPECT_EQ(answer(http.Get("/", with), "/").status, 200);
    // File names are checked as an upload's are, and must be the record's own.
    for (const std::string &path :
         std::vector<std::string>{"/tasks/1201/records/" + std::to_string(bem) + "/files/..%2F..%2F..%2Fzorv-server.db",
                                  "/tasks/1201/records/" + std::to_string(bem) + "/files/..",
                                  "/tasks/1201/records/" + std::to_string(bem) + "/files/other.jpg",
                                  "/tasks/1202/records/" + std::to_string(bem) + "/files/B0001%20frente.jpg",
                                  "/tasks/1204", "/tasks/1204/export.zip", "/tasks/99999"}) {
        const httplib::Response res = answer(http.Get(path, with), path);
        EXPECT_EQ(res.status, 404) << path;
        EXPECT_EQ(res.body.find("SQLite"), std::string::npos);
    }
    // The export of a task as a download.
    const httplib::Response zip = answer(http.Get("/tasks/1201/export.zip", with), "export");
    EXPECT_EQ(zip.status, 200);
    EXPECT_EQ(zip.get_header_value("Content-Type"), "application/zip");
    EXPECT_EQ(zip.body.substr(0, 2), "PK");
    // Logged out, the cookie opens nothing.
    EXPECT_EQ(answer(http.Post("/logout", with, "", "application/x-www-form-urlencoded"), "logout").status, 303);
    EXPECT_EQ(answer(http.Get("/", with), "/").status, 303);
    EXPECT_EQ(secondsIdle(cookie), -1);
}

TEST_F(WebView, EveryValueIsEscaped)
{
    httplib::Client http("127.0.0.1", server->port());
    httplib::Headers with = {{"Cookie", webLogin("demo", "demo")}};
    const std::string tasks = answer(http.Get("/", with), "/").body;
    EXPECT_EQ(tasks.find("<script"), std::string::npos);
    EXPECT_NE(tasks.find("Tarefa &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;co&#39;"),
              std::string::npos);
    const std::string listPath = "/tasks/" + std::to_string(nastyTask) + "?q=" + "%3Cscript%3E";
    const std::string list = answer(http.Get(listPath, with), listPath).body;
    EXPECT_EQ(list.find("<script"), std::string::npos);
    EXPECT_NE(list.find("value=\"&lt;script&gt;\""), std::string::npos) << "the search text too";
    EXPECT_NE(list.find("1 registo com «&lt;script&gt;»"), std::string::npos);
    const std::string recordPath = "/tasks/1201/records/" + std::to_string(bem);
    const std::string record = answer(http.Get(recordPath, with), recordPath).body;
    EXPECT_NE(record.find("Verificado &lt;b&gt;no local&lt;/b&gt;"), std::string::npos);
}

// A web session idle longer than the server allows (12 hours here) ends at
// its next request; one used within that time is kept and its time renewed.
TEST_F(WebView, AnIdleSessionEnds)
{
    httplib::Client http("127.0.0.1", server->port());
    const qint64 idle = 12 * 3600;
    const struct
    {
        qint64 secondsAgo;
        int status;
    } cases[] = {{idle - 120, 200}, {idle + 5, 303}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        const std::string cookie = webLogin("demo", "demo");
        ASSERT_FALSE(cookie.empty());
        lastSeen(cookie, c.secondsAgo);
        const httplib::Response res = answer(http.Get("/", {{"Cookie", cookie}}), "/");
        EXPECT_EQ(res.status, c.status);
        if (c.status == 200) {
            EXPECT_LT(secondsIdle(cookie), 60) << "its time renewed";
        } else {
            EXPECT_EQ(res.get_header_value("Location"), "/login");
            EXPECT_EQ(secondsIdle(cookie), -1) << "the session ended";
        }
    }
}

// A file that cannot be read is a server fault, answered 500 and logged; never
// an empty page with 200.
TEST_F(WebView, AFileThatCannotBeReadIsAnErrorNotAnEmptyAnswer)
{
    if (!QFileInfo::exists(QStringLiteral("/proc/self/mem")))
        GTEST_SKIP() << "no /proc/self/mem to stand for an unreadable file";
    Caller c(server->port());
    c.login("demo", "demo");
    ASSERT_TRUE(taken(c.upload(1201, other.xrec, "nota.txt", "texto", "text/plain")));
    // Its stored copy is replaced by a file whose every read fails (EIO).
    const QString stored = server->dataDir() + "/files/t1201/b" + QString::number(other.id) + "/nota.txt";
    ASSERT_TRUE(QFile::remove(stored));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), stored));

    httplib::Client http("127.0.0.1", server->port());
    const std::string path = "/tasks/1201/records/" + std::to_string(other.id) + "/files/nota.txt";
    const httplib::Response res = answer(http.Get(path, {{"Cookie", webLogin("demo", "demo")}}), path);
    EXPECT_EQ(res.status, 500);
    EXPECT_FALSE(res.has_header("Content-Disposition")) << "no download of an error";
    const QByteArray log = server->outputWith("request failed: ");
    EXPECT_TRUE(log.contains("request failed: EServerError: cannot read ")) << log.right(2000).toStdString();
}

TEST_F(WebView, InARealBrowser)
{
    std::unique_ptr<WebDriver> b;
    try {
        b = std::make_unique<WebDriver>(1366, 768);
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    const QString dir = shots();
    b->go(base() + "/tasks/1201");
    EXPECT_EQ(b->url(), base() + "/login") << "no page without a session";
    b->screenshot(dir + "login-1366.png");
    b->type("#login", "demo");
    b->type("#password", "demo");
    b->click("button[type=submit]");
    EXPECT_EQ(b->waitForUrl(base() + "/"), base() + "/");
    const Json cookies = b->cookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0]["name"], "ZORVWEB");
    EXPECT_EQ(cookies[0]["httpOnly"], true);
    EXPECT_EQ(cookies[0]["sameSite"], "Strict");
    EXPECT_EQ(b->script("return document.cookie"), "") << "out of the scripts' reach";

    // The tasks with their progress: one of 240 audited, one record sent.
    EXPECT_EQ(b->title(), "Câmara Municipal de Vale Formoso · zorv-server");
    const Json row = b->script("return [...document.querySelectorAll('tbody tr')].map(r => r.innerText)"
                               ".find(t => t.includes('Edifício Sede'))");
    EXPECT_TRUE(row.get<std::string>().find("1 de 240\t1\t") != std::string::npos) << row;
    b->screenshot(dir + "tasks-1366.png");

    b->click("a[href='/tasks/1201']");
    EXPECT_EQ(b->waitForUrl(base() + "/tasks/1201"), base() + "/tasks/1201");
    EXPECT_EQ(b->script("return document.querySelectorAll('tbody tr').length"), 50);
    EXPECT_EQ(b->script("return document.querySelector('.pages span').innerText"), "Página 1 de 5");
    b->screenshot(dir + "records-1366.png");
    b->type("input[name=q]", "Cadeira");
    b->click("form.search button");
    EXPECT_EQ(b->waitForUrl(base() + "/tasks/1201?q=Cadeira"), base() + "/tasks/1201?q=Cadeira");
    const int found = b->script("return document.querySelectorAll('tbody tr').length").get<int>();
    EXPECT_GT(found, 0);
    EXPECT_EQ(b->script("return [...document.querySelectorAll('tbody tr td:nth-child(2)')]"
                        ".every(td => td.innerText.includes('Cadeira'))"),
              true);

    b->go(base() + "/tasks/1201/records/" + std::to_string(bem));
    const std::string dds =
        b->script("return [...document.querySelectorAll('dd')].map(d => d.innerText).join('|')").get<std::string>();
    EXPECT_NE(dds.find("Sim|2026/03/02 10:00:00|Verificado <b>no local</b>"), std::string::npos) << dds;
    // The thumbnail, made on the server, is shown; a click opens the full picture.
    const Json thumb =
        b->waitFor("const i = document.querySelector('.photos img');"
                   "return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null");
    EXPECT_EQ(thumb, Json::array({240, 180}));
    b->screenshot(dir + "record-1366.png");
    b->click(".photos a");
    EXPECT_EQ(b->waitFor("const i = document.images[0];"
                         "return location.search === '' && i && i.complete && i.naturalWidth > 240 ? "
                         "[i.naturalWidth, i.naturalHeight] : null"),
              Json::array({1600, 1200}));

    // The record named with markup shows the markup as text, and nothing runs.
    b->go(base() + "/tasks/" + std::to_string(nastyTask));
    b->click("tbody a");
    EXPECT_EQ(b->waitFor("return location.pathname.includes('/records/') ? "
                         "document.querySelector('h1').textContent : null"),
              kNasty);
    EXPECT_EQ(b->script("return document.scripts.length"), 0);

    // The same pages on a phone.
    b->resize(390, 844);
    for (const auto &[name, path] : std::vector<std::pair<std::string, std::string>>{
             {"tasks", "/"}, {"records", "/tasks/1201"}, {"record", "/tasks/1201/records/" + std::to_string(bem)}}) {
        b->go(base() + path);
        EXPECT_LE(b->script("return document.documentElement.scrollWidth").get<int>(), 390)
            << name << ": the page itself does not scroll sideways";
        b->screenshot(dir + QString::fromStdString(name) + "-390.png");
    }
    b->click("header button");
    EXPECT_EQ(b->waitForUrl(base() + "/login"), base() + "/login");
    b->go(base() + "/");
    EXPECT_EQ(b->url(), base() + "/login") << "the session ended";
    b->screenshot(dir + "login-390.png");
}

} // namespace

namespace {

TEST(WebLogin, CountsAgainstTheAddressAllowanceAsTheProgramsLoginDoes)
{
    ServerProcess server(freshDir("web-throttle"),
                         {"--seed", "demo", "--login-burst", "2", "--logins-per-minute", "1"});
    ASSERT_GT(server.port(), 0);
    Caller program(server.port());
    program.login("demo", "wrong"); // the program's login takes one of the two
    httplib::Client http("127.0.0.1", server.port());
    http.set_read_timeout(60, 0);
    EXPECT_EQ(
        answer(http.Post("/login", httplib::Params{{"login", "demo"}, {"password", "wrong"}}), "wrong login").status,
        403);
    const httplib::Response refused =
        answer(http.Post("/login", httplib::Params{{"login", "demo"}, {"password", "demo"}}), "login");
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.body.find("Demasiadas tentativas de entrada a partir deste endere"), std::string::npos);
    EXPECT_TRUE(refused.get_header_value("Set-Cookie").empty());
    // A login form larger than a login is refused before it is read.
    EXPECT_EQ(answer(http.Post("/login", std::string(64 * 1024, 'a'), "application/x-www-form-urlencoded"), "big login")
                  .status,
              413);
}

} // namespace
