// The web view: refused without a session, escaped everywhere, and used in a
// real headless Chromium as a person would: log in, the tasks, a task's
// records, one record with its photo, the audit's report; screenshots of each
// page at 1366x768 and 390 wide (in $ZORV_SCREENSHOT_DIR when set).
#include "server/admin/admin_commands.h"
#include "server/server_harness.h"
#include "web_driver.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <algorithm>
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
        // A survey task (1206): it has no register, so no report.
        runAdmin({"--data", data, "add-survey-task", "--entity", "7", "--name", "Levantamento"}, in, out, err);
        ASSERT_TRUE(err.str().empty()) << err.str();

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
        httplib::MultipartFormDataItems form = {
            {"Tarefa_id", "1201", "", ""},      {"XRec_id", xrec, "", ""},
            {"extAction", "tarefaAPI", "", ""}, {"extMethod", "putTarefaBemFile", "", ""},
            {"extType", "rpc", "", ""},         {"extTID", "9", "", ""},
            {"extUpload", "true", "", ""},      {"Filedata", jpeg(1600, 1200), "B0001 frente.jpg", "image/jpeg"}};
        auto res = c.http().Post("/app.direct", c.headers(), form);
        ASSERT_TRUE(res && res->body.find("\"success\":true") != std::string::npos) << (res ? res->body : "");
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

    static ServerProcess *server;
    static std::string xrec;
    static qint64 bem;
};
ServerProcess *WebView::server = nullptr;
std::string WebView::xrec;
qint64 WebView::bem = 0;

TEST_F(WebView, NothingWithoutASessionAndOnlyAdminsGetOne)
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
    EXPECT_EQ(http.Get("/", httplib::Headers{{"Cookie", program.cookie}})->status, 303);

    const std::string cookie = webLogin("demo", "demo", &status);
    EXPECT_EQ(status, 303);
    httplib::Headers with = {{"Cookie", cookie}};
    EXPECT_EQ(http.Get("/", with)->status, 200);
    // File names are checked as an upload's are, and must be the record's own.
    for (const std::string &path :
         std::vector<std::string>{"/tasks/1201/records/" + std::to_string(bem) + "/files/..%2F..%2F..%2Fzorv-server.db",
                                  "/tasks/1201/records/" + std::to_string(bem) + "/files/..",
                                  "/tasks/1201/records/" + std::to_string(bem) + "/files/other.jpg",
                                  "/tasks/1202/records/" + std::to_string(bem) + "/files/B0001%20frente.jpg",
                                  "/tasks/1204", "/tasks/1204/export.zip", "/tasks/99999", "/tasks/1204/report",
                                  "/tasks/1204/report.pdf", "/tasks/1204/report/novos.csv", "/tasks/1206/report",
                                  "/tasks/1206/report.pdf", "/tasks/1201/report/todos.csv"}) {
        auto res = http.Get(path, with);
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("SQLite"), std::string::npos);
    }
    // The export of a task as a download.
    auto zip = http.Get("/tasks/1201/export.zip", with);
    EXPECT_EQ(zip->status, 200);
    EXPECT_EQ(zip->get_header_value("Content-Type"), "application/zip");
    EXPECT_EQ(zip->body.substr(0, 2), "PK");
    // Logged out, the cookie opens nothing.
    http.Post("/logout", with, "", "application/x-www-form-urlencoded");
    EXPECT_EQ(http.Get("/", with)->status, 303);
}

TEST_F(WebView, EveryValueIsEscaped)
{
    httplib::Client http("127.0.0.1", server->port());
    httplib::Headers with = {{"Cookie", webLogin("demo", "demo")}};
    const std::string tasks = http.Get("/", with)->body;
    EXPECT_EQ(tasks.find("<script"), std::string::npos);
    EXPECT_NE(tasks.find("Tarefa &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;co&#39;"),
              std::string::npos);
    const qint64 task = 1205;
    const std::string list = http.Get("/tasks/" + std::to_string(task) + "?q=" + "%3Cscript%3E", with)->body;
    EXPECT_EQ(list.find("<script"), std::string::npos);
    EXPECT_NE(list.find("value=\"&lt;script&gt;\""), std::string::npos) << "the search text too";
    EXPECT_NE(list.find("1 registo com «&lt;script&gt;»"), std::string::npos);
    const std::string record = http.Get("/tasks/1201/records/" + std::to_string(bem), with)->body;
    EXPECT_NE(record.find("Verificado &lt;b&gt;no local&lt;/b&gt;"), std::string::npos);
    // The report of the task named with markup: its name and its asset's, in the page and the lists.
    const std::string report = http.Get("/tasks/" + std::to_string(task) + "/report", with)->body;
    EXPECT_EQ(report.find("<script"), std::string::npos);
    EXPECT_NE(report.find("<h1>Relatório da auditoria: Tarefa &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; "
                          "&amp; &#39;co&#39;</h1>"),
              std::string::npos);
    EXPECT_NE(report.find(">&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;co&#39;</td>"),
              std::string::npos);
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
    b->go(base() + "/tasks/1205");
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

TEST(WebLogin, CountsAgainstTheAddressAllowanceAsTheProgramsLoginDoes)
{
    ServerProcess server(freshDir("web-throttle"),
                         {"--seed", "demo", "--login-burst", "2", "--logins-per-minute", "1"});
    ASSERT_GT(server.port(), 0);
    Caller program(server.port());
    program.login("demo", "wrong"); // the program's login takes one of the two
    httplib::Client http("127.0.0.1", server.port());
    http.set_read_timeout(60, 0);
    EXPECT_EQ(http.Post("/login", httplib::Params{{"login", "demo"}, {"password", "wrong"}})->status, 403);
    auto refused = http.Post("/login", httplib::Params{{"login", "demo"}, {"password", "demo"}});
    EXPECT_EQ(refused->status, 429);
    EXPECT_NE(refused->body.find("Demasiadas tentativas de entrada a partir deste endere"), std::string::npos);
    EXPECT_TRUE(refused->get_header_value("Set-Cookie").empty());
    // A login form larger than a login is refused before it is read.
    auto big = http.Post("/login", std::string(64 * 1024, 'a'), "application/x-www-form-urlencoded");
    EXPECT_EQ(big->status, 413);
}

} // namespace
