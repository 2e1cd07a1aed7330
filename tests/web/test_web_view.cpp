// The web view: refused without a session, escaped everywhere, and used in a
// real headless Chromium as a person would: log in, the tasks, a task's
// records, one record with its photo, the audit's report; screenshots of each
// page at 1366x768 and 390 wide (in $ZORV_SCREENSHOT_DIR when set).
#include "foundation/sqlite_db.h"
#include "server/admin/admin_commands.h"
#include "server/postgres_cluster.h"
#include "server/server_harness.h"
#include "server/services/password.h"
#include "server/storage/server_db.h"
#include "web_driver.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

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

// Sends the task's first asset back audited, as the program does; answers its XRec_id and id.
std::pair<std::string, qint64> sendFirstAsset(Caller &c, qint64 tarefa)
{
    const Json items = c.tarefa("getAuditBens", {tarefa})["result"];
    const std::string xrec = items[0]["XRec_id"].get<std::string>();
    Json rec = {{"XRecData",
                 {{"name", items[0]["name"]},
                  {"etiquetas", items[0]["etiq"]},
                  {"numeroInventario", items[0]["numeroInventario"]},
                  {"TipoFicha_id", 2},
                  {"auditStatus", 1},
                  {"auditDate", "2026/03/02 10:00:00"},
                  {"auditObs", "Verificado <b>no local</b>"}}},
                {"json", items[0]["json"]}};
    EXPECT_EQ(c.tarefa("putTarefaBem", {tarefa, xrec, rec})["type"], "rpc");
    return {xrec, items[0]["id"].get<qint64>()};
}

// What the suite's server holds beyond the demonstration, made once for each database.
struct WebViewData
{
    std::unique_ptr<ServerProcess> server;
    std::string xrec;
    qint64 bem = 0;
    qint64 nastyTask = 0; // the task of the record named with markup
    qint64 surveyTask = 0;
    std::string otherXrec; // another record of the first audit, sent nothing
    qint64 otherId = 0;
};

class WebView : public ::testing::TestWithParam<Backend>
{
protected:
    static void TearDownTestSuite() { made.clear(); }
    void SetUp() override
    {
        WebViewData &d = made[GetParam()];
        if (!d.server)
            make(d, GetParam());
        ASSERT_TRUE(d.server && d.server->port() > 0 && d.surveyTask > 0 && d.otherId > 0) << "the server was not made";
        server = d.server.get();
        xrec = d.xrec;
        bem = d.bem;
        nastyTask = d.nastyTask;
        surveyTask = d.surveyTask;
        other = {d.otherXrec, d.otherId};
    }
    static void make(WebViewData &d, Backend backend)
    {
        const QString dir = freshDir("web-view");
        const std::string database = databaseFor(backend, dir);
        d.server = std::make_unique<ServerProcess>(dir, QStringList{"--seed", "demo"}, database);
        ASSERT_GT(d.server->port(), 0);
        const std::string data = dir.toStdString();
        std::vector<std::string> admin = {"--data", data};
        if (!database.empty())
            admin.insert(admin.end(), {"--database", database});
        const auto run = [&](std::vector<std::string> args, std::ostringstream &out, std::ostringstream &err) {
            args.insert(args.begin(), admin.begin(), admin.end());
            std::istringstream in;
            runAdmin(args, in, out, err);
        };
        // A record that names itself with markup, in a task of its own.
        const std::string csvPath = data + "/../nasty.csv";
        std::string quoted;
        for (char ch : kNasty)
            quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        writeFile(QString::fromStdString(csvPath),
                  QByteArray::fromStdString("numeroInventario,tipo,name\n4242,Mesa,\"" + quoted + "\"\n"));
        std::ostringstream out, err;
        run({"import-register", "--entity", "7", "--name", "Tarefa " + kNasty, "--file", csvPath}, out, err);
        ASSERT_TRUE(err.str().empty()) << err.str();
        const QRegularExpressionMatch named =
            QRegularExpression(QStringLiteral("^task (\\d+) ")).match(QString::fromStdString(out.str()));
        ASSERT_TRUE(named.hasMatch()) << out.str();
        d.nastyTask = named.captured(1).toLongLong();
        // A survey task: it has no register, so no report.
        out.str("");
        run({"add-survey-task", "--entity", "7", "--name", "Levantamento"}, out, err);
        ASSERT_TRUE(err.str().empty()) << err.str();
        d.surveyTask = QRegularExpression(QStringLiteral("^task (\\d+) "))
                           .match(QString::fromStdString(out.str()))
                           .captured(1)
                           .toLongLong();
        ASSERT_GT(d.surveyTask, 0) << out.str();
        // One asset of the first audit audited and sent back with a photo, as the program does.
        Caller c(d.server->port());
        c.login("demo", "demo");
        std::tie(d.xrec, d.bem) = sendFirstAsset(c, 1201);
        const Json items = c.tarefa("getAuditBens", {1201})["result"];
        ASSERT_TRUE(taken(c.upload(1201, d.xrec, "B0001 frente.jpg", jpeg(1600, 1200), "image/jpeg")));
        d.otherXrec = items[1]["XRec_id"].get<std::string>();
        d.otherId = items[1]["id"].get<qint64>();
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
    QString shots() const
    {
        // One set of pictures for each database; the SQLite one's where they always were.
        QString dir = qEnvironmentVariable("ZORV_SCREENSHOT_DIR", freshDir("web-screenshots"));
        if (GetParam() == Backend::Postgres)
            dir += "/postgresql";
        QDir().mkpath(dir);
        return dir + "/";
    }

    // The server's database, and the digest it keeps of a web session cookie's token.
    ServerDb &serverDb()
    {
        if (!m_db)
            m_db = std::make_unique<ServerDb>(server->database());
        return *m_db;
    }
    static QString digestOf(const std::string &cookie)
    {
        return QString::fromStdString(credentials::tokenDigest(cookie.substr(cookie.find('=') + 1)));
    }
    // The web session's last call made `secondsAgo` back.
    void lastSeen(const std::string &cookie, qint64 secondsAgo)
    {
        serverDb().exec("UPDATE web_sessions SET last_seen=? WHERE token_digest=?",
                        {sqlInt(QDateTime::currentSecsSinceEpoch() - secondsAgo), QVariant(digestOf(cookie))});
    }
    // The seconds since the web session's last call; -1 once it has ended.
    qint64 secondsIdle(const std::string &cookie)
    {
        auto row =
            serverDb().query("SELECT last_seen FROM web_sessions WHERE token_digest=?", {QVariant(digestOf(cookie))});
        return row->step() ? QDateTime::currentSecsSinceEpoch() - row->int64(0) : -1;
    }

    static std::map<Backend, WebViewData> made;
    ServerProcess *server = nullptr;
    std::string xrec;
    qint64 bem = 0;
    qint64 nastyTask = 0;
    qint64 surveyTask = 0;
    struct Record
    {
        std::string xrec;
        qint64 id = 0;
    };
    Record other;

private:
    std::unique_ptr<ServerDb> m_db;
};
std::map<Backend, WebViewData> WebView::made;
INSTANTIATE_TEST_SUITE_P(Backends, WebView, ::testing::ValuesIn(backends()), backendName);

TEST_P(WebView, NothingWithoutASessionAndOnlyAdminsGetOne)
{
    httplib::Client http("127.0.0.1", server->port());
    const std::string photo = "/tasks/1201/records/" + std::to_string(bem) + "/files/B0001%20frente.jpg";
    for (const std::string &path : std::vector<std::string>{
             "/", "/?e=7", "/tasks/1201", "/tasks/1201?q=Mesa&page=2", "/tasks/1201/records/" + std::to_string(bem),
             photo, photo + "?thumb=1", "/tasks/1201/export.zip", "/tasks/1201/report", "/tasks/1201/report.pdf",
             "/tasks/1201/report/encontrados.csv"}) {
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
    for (const std::string &path : std::vector<std::string>{
             "/tasks/1201/records/" + std::to_string(bem) + "/files/..%2F..%2F..%2Fzorv-server.db",
             "/tasks/1201/records/" + std::to_string(bem) + "/files/..",
             "/tasks/1201/records/" + std::to_string(bem) + "/files/other.jpg",
             "/tasks/1202/records/" + std::to_string(bem) + "/files/B0001%20frente.jpg", "/tasks/1204",
             "/tasks/1204/export.zip", "/tasks/99999", "/tasks/1204/report", "/tasks/1204/report.pdf",
             "/tasks/1204/report/novos.csv", "/tasks/" + std::to_string(surveyTask) + "/report",
             "/tasks/" + std::to_string(surveyTask) + "/report.pdf", "/tasks/1201/report/todos.csv"}) {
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

TEST_P(WebView, EveryValueIsEscaped)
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
    // The report of the task named with markup: its name and its asset's, in the page and the lists.
    const std::string report = http.Get("/tasks/" + std::to_string(nastyTask) + "/report", with)->body;
    EXPECT_EQ(report.find("<script"), std::string::npos);
    EXPECT_NE(report.find("<h1>Relatório da auditoria: Tarefa &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; "
                          "&amp; &#39;co&#39;</h1>"),
              std::string::npos);
    EXPECT_NE(report.find(">&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;co&#39;</td>"),
              std::string::npos);
}

// A web session idle longer than the server allows (12 hours here) ends at
// its next request; one used within that time is kept and its time renewed.
TEST_P(WebView, AnIdleSessionEnds)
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
TEST_P(WebView, AFileThatCannotBeReadIsAnErrorNotAnEmptyAnswer)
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

TEST_P(WebView, TextsAreCutBetweenCharacters)
{
    httplib::Client http("127.0.0.1", server->port());
    http.set_read_timeout(60, 0);
    httplib::Headers with = {{"Cookie", webLogin("demo", "demo")}};
    // 199 bytes and a two-byte character: the cut at 200 leaves the character out whole.
    const std::string long199(199, 'a');
    const std::string list = http.Get("/tasks/1201?q=" + long199 + "%C3%A7%C3%A3o", with)->body;
    EXPECT_NE(list.find("value=\"" + long199 + "\""), std::string::npos);
    auto login = http.Post("/login", httplib::Params{{"login", long199 + "é"}, {"password", "x"}});
    EXPECT_EQ(login->status, 403);
    EXPECT_NE(login->body.find("value=\"" + long199 + "\""), std::string::npos);
}

TEST_P(WebView, AFormFromAnotherSiteIsRefused)
{
    // Another site's page with forms that post to the server's login and logout.
    const std::string target = base();
    httplib::Server other;
    other.Get("/", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content("<!DOCTYPE html><html><body>"
                        "<form id=\"in\" method=\"post\" action=\"" +
                            target +
                            "/login\">"
                            "<input name=\"login\" value=\"demo\"><input name=\"password\" value=\"demo\">"
                            "<button id=\"login\">Entrar</button></form>"
                            "<form id=\"out\" method=\"post\" action=\"" +
                            target +
                            "/logout\">"
                            "<button id=\"logout\">Sair</button></form></body></html>",
                        "text/html; charset=utf-8");
    });
    const int otherPort = other.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { other.listen_after_bind(); });
    const std::string otherSite = "http://127.0.0.1:" + std::to_string(otherPort) + "/";

    std::unique_ptr<WebDriver> b;
    try {
        b = std::make_unique<WebDriver>(1366, 768);
    } catch (const std::exception &e) {
        other.stop();
        serving.join();
        FAIL() << e.what();
    }
    // Login CSRF: the other site's form would leave its session in this browser.
    b->go(otherSite);
    b->click("#login");
    EXPECT_EQ(b->waitForUrl(base() + "/login"), base() + "/login");
    EXPECT_NE(b->source().find("não veio das páginas deste servidor"), std::string::npos);
    EXPECT_EQ(b->cookies().size(), 0u) << "no session was given";

    // Logged in from the server's own page, the other site cannot log the user out.
    b->go(base() + "/login");
    b->type("#login", "demo");
    b->type("#password", "demo");
    b->click("button[type=submit]");
    EXPECT_EQ(b->waitForUrl(base() + "/"), base() + "/");
    b->go(otherSite);
    b->click("#logout");
    EXPECT_EQ(b->waitForUrl(base() + "/logout"), base() + "/logout");
    EXPECT_NE(b->source().find("não veio das páginas deste servidor"), std::string::npos);
    b->go(base() + "/");
    EXPECT_EQ(b->url(), base() + "/") << "the session goes on";
    other.stop();
    serving.join();
}

TEST_P(WebView, InARealBrowser)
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

    // The audit's report, from the task's page: the counts, the chart with its days and figures.
    b->go(base() + "/tasks/1201");
    b->click("a[href='/tasks/1201/report']");
    EXPECT_EQ(b->waitForUrl(base() + "/tasks/1201/report"), base() + "/tasks/1201/report");
    EXPECT_EQ(b->script("return [...document.querySelectorAll('.counts li')].slice(0, 3)"
                        ".map(li => li.querySelector('.v').innerText).join('|')"),
              "240|1|239");
    EXPECT_EQ(b->script("return [...document.querySelectorAll('svg.chart text')].map(t => t.textContent).join('|')"),
              "1|02/03|dia (bens auditados)");
    EXPECT_EQ(b->script("return document.querySelectorAll('#nao-encontrados tbody tr').length"), 100);
    EXPECT_EQ(b->script("return document.querySelector('#nao-encontrados .more').innerText"),
              "E mais 139: a lista inteira está no CSV.");
    b->screenshot(dir + "report-1366.png");
    const int tall = b->script("return document.documentElement.scrollHeight").get<int>();
    b->resize(1366, std::min(tall, 8000));
    b->screenshot(dir + "report-1366-full.png");
    b->resize(1366, 768);

    // The record named with markup shows the markup as text, and nothing runs.
    b->go(base() + "/tasks/" + std::to_string(nastyTask));
    b->click("tbody a");
    EXPECT_EQ(b->waitFor("return location.pathname.includes('/records/') ? "
                         "document.querySelector('h1').textContent : null"),
              kNasty);
    EXPECT_EQ(b->script("return document.scripts.length"), 0);

    // The same pages on a phone.
    b->resize(390, 844);
    for (const auto &[name, path] :
         std::vector<std::pair<std::string, std::string>>{{"tasks", "/"},
                                                          {"records", "/tasks/1201"},
                                                          {"record", "/tasks/1201/records/" + std::to_string(bem)},
                                                          {"report", "/tasks/1201/report"}}) {
        b->go(base() + path);
        EXPECT_LE(b->script("return document.documentElement.scrollWidth").get<int>(), 390)
            << name << ": the page itself does not scroll sideways";
        b->screenshot(dir + QString::fromStdString(name) + "-390.png");
    }
    const int phoneTall = b->script("return document.documentElement.scrollHeight").get<int>();
    b->resize(390, std::min(phoneTall, 8000));
    b->screenshot(dir + "report-390-full.png");
    b->resize(390, 844);
    b->click("header button");
    EXPECT_EQ(b->waitForUrl(base() + "/login"), base() + "/login");
    b->go(base() + "/");
    EXPECT_EQ(b->url(), base() + "/login") << "the session ended";
    b->screenshot(dir + "login-390.png");
}

} // namespace

namespace {

// The allowance per address is kept in the database.
class WebLogin : public ::testing::TestWithParam<Backend>
{
};
INSTANTIATE_TEST_SUITE_P(Backends, WebLogin, ::testing::ValuesIn(backends()), backendName);

TEST_P(WebLogin, CountsAgainstTheAddressAllowanceAsTheProgramsLoginDoes)
{
    const QString dir = freshDir("web-throttle");
    ServerProcess server(dir, {"--seed", "demo", "--login-burst", "2", "--logins-per-minute", "1"},
                         databaseFor(GetParam(), dir));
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
    // One check a minute: the next comes within a minute.
    const int retryAfter = std::atoi(refused.get_header_value("Retry-After").c_str());
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    EXPECT_TRUE(refused.get_header_value("Set-Cookie").empty());
    // A login form larger than a login is refused before it is read.
    EXPECT_EQ(answer(http.Post("/login", std::string(64 * 1024, 'a'), "application/x-www-form-urlencoded"), "big login")
                  .status,
              413);
}

} // namespace

namespace {

// The server's memory: its peak resident size since the last reset, in MB.
qint64 peakMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    return -1;
}
// Starts the peak over from the present size (Linux: "5" to clear_refs).
void resetPeak(qint64 pid)
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    ASSERT_TRUE(refs.open(QIODevice::WriteOnly));
    refs.write("5");
}

// A 16x16 JPEG from ImageMagick whose frame header then declares `side` x `side`:
// about a kilobyte that a decoder would take for a picture of side² pixels.
std::string jpegDeclaring(int side, const QStringList &how)
{
    const QString file = freshDir(QStringLiteral("bomb")) + QStringLiteral("/b.jpg");
    QProcess convert;
    convert.start(QStringLiteral("convert"), QStringList{"-size", "16x16", "xc:#3070b0"} + how + QStringList{file});
    if (!convert.waitForFinished(30000) || convert.exitCode() != 0)
        return {};
    std::string bytes = readFile(file).toStdString();
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        const auto m = static_cast<unsigned char>(bytes[i + 1]);
        if (bytes[i] == '\xFF' && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
            for (size_t at : {i + 5, i + 7}) {
                bytes[at] = static_cast<char>(side >> 8);
                bytes[at + 1] = static_cast<char>(side & 0xFF);
            }
            return bytes;
        }
    }
    return {};
}

// The bounds are on the server's own memory for pictures and files, which the
// database holds nothing of: these run on SQLite alone.
class WebMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<ServerProcess>(freshDir("web-memory"));
        ASSERT_GT(server->port(), 0);
        caller = std::make_unique<Caller>(server->port());
        caller->login("demo", "demo");
        std::tie(xrec, bem) = sendFirstAsset(*caller, 1201);
        httplib::Client http("127.0.0.1", server->port());
        http.set_read_timeout(60, 0);
        auto login = http.Post("/login", httplib::Params{{"login", "demo"}, {"password", "demo"}});
        ASSERT_TRUE(login);
        const std::string cookie = login->get_header_value("Set-Cookie");
        with = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    }
    std::string photo(const std::string &name) const
    {
        return "/tasks/1201/records/" + std::to_string(bem) + "/files/" + name;
    }

    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<Caller> caller;
    std::string xrec;
    qint64 bem = 0;
    httplib::Headers with;
};

TEST_F(WebMemory, PicturesDeclaringHugeSizesCannotExhaustTheServer)
{
    struct Bomb
    {
        const char *name;
        QStringList how;
        int status; // of the thumbnail
    };
    const std::vector<Bomb> bombs = {
        {"progressivo-cmyk.jpg", {"-colorspace", "CMYK", "-interlace", "JPEG"}, 404},
        {"progressivo-rgb.jpg", {"-interlace", "JPEG"}, 404},
        // A baseline picture is decoded at an eighth of its size: within the budget.
        {"sequencial-cmyk.jpg", {"-colorspace", "CMYK", "-interlace", "none"}, 200},
    };
    for (const Bomb &b : bombs) {
        const std::string bytes = jpegDeclaring(10000, b.how);
        ASSERT_FALSE(bytes.empty()) << "ImageMagick's convert (scripts/install-deps.sh) made no JPEG";
        ASSERT_LT(bytes.size(), 2000u);
        ASSERT_TRUE(taken(caller->upload(1201, xrec, b.name, bytes)));
    }
    resetPeak(server->pid());
    // Six at once, as a browser asks for a record page's pictures.
    std::vector<std::thread> requests;
    std::vector<int> statuses(6);
    for (size_t i = 0; i < statuses.size(); ++i)
        requests.emplace_back([&, i] {
            httplib::Client http("127.0.0.1", server->port());
            http.set_read_timeout(120, 0);
            auto res = http.Get(photo(bombs[i % 3].name) + "?thumb=1", with);
            statuses[i] = res ? res->status : 0;
        });
    for (std::thread &t : requests)
        t.join();
    for (size_t i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], bombs[i % 3].status) << bombs[i % 3].name;
    const qint64 peak = peakMb(server->pid());
    std::fprintf(stderr, "the server's peak while six thumbnails were asked for: %lld MB\n", peak);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 300) << "MB at the most, with six thumbnails of 10000x10000 pictures asked for at once";
}

TEST_F(WebMemory, TheExportZipIsSentFromAFileNotFromMemory)
{
    // 200 MB of photos of the record, stored as the server stores them.
    const QString folder = server->dataDir() + QStringLiteral("/files/t1201/b%1/").arg(bem);
    QDir().mkpath(folder);
    SqliteDb db(server->dataDir() + QStringLiteral("/zorv-server.db"));
    std::string block(10 * 1024 * 1024, '\0');
    for (int i = 0; i < 20; ++i) {
        for (size_t k = 0; k < block.size(); k += 8)
            block[k] = static_cast<char>(i * 31 + k / 4096);
        const QString name = QStringLiteral("foto-%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        writeFile(folder + name, QByteArray::fromStdString(block));
        db.ExecSQL(QStringLiteral("INSERT INTO bem_files(bem_id, filename, size, stored) VALUES(?,?,?,'')"),
                   {bem, name, qint64(block.size())});
    }
    resetPeak(server->pid());
    httplib::Client http("127.0.0.1", server->port());
    http.set_read_timeout(300, 0);
    size_t received = 0;
    std::string head;
    auto res = http.Get("/tasks/1201/export.zip", with, [&](const char *data, size_t length) {
        if (head.size() < 2)
            head.append(data, std::min<size_t>(length, 2));
        received += length;
        return true;
    });
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(head.substr(0, 2), "PK");
    EXPECT_GT(received, 200u * 1024 * 1024);
    const qint64 peak = peakMb(server->pid());
    std::fprintf(stderr, "the server's peak while the 200 MB zip went out: %lld MB\n", peak);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 150) << "MB at the most while 200 MB of photos went out as a zip";
    // The zip made for the download is gone once it has been sent.
    const QDir tmp(server->dataDir() + QStringLiteral("/tmp"));
    for (int i = 0; i < 50 && !tmp.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); ++i)
        QThread::msleep(100);
    EXPECT_TRUE(tmp.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
