// When things were written: the tables keep UTC with its zone said, and every
// answer, export and page shows the server's local time in the form it always had.
#include "postgres_cluster.h"
#include "server_harness.h"

#include "server/storage/server_db.h"

#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

using namespace zorv;
using namespace zorv::test;

namespace {

// Central Europe's rule, written out so that no zone files are needed: UTC+1, and UTC+2 in summer.
const QString kZone = QStringLiteral("CET-1CEST,M3.5.0,M10.5.0/3");

// Builds the payload putTarefaBem takes: XRecData with the given name, inventory number 17 and
// sheet type 2, plus a json part whose Tipo_id is "Mesa". Only the name varies between callers.
Json record(const std::string &name)
{
    return {{"XRecData", {{"name", name}, {"numeroInventario", 17}, {"TipoFicha_id", 2}}},
            {"json", {{"Tipo_id", "Mesa"}, {"localizacao", "Sala 1"}}}};
}

// `zorv-server admin` on the folder and database in the time zone `zone`; answers its output.
std::string adminIn(const QString &zone, const QString &dir, const std::string &database, const QStringList &command)
{
    // The admin subcommand comes first. The --database option is added only for a non-empty
    // database string; an empty one leaves the option out.
    QStringList args = {"admin", "--data", dir};
    if (!database.empty())
        args += {"--database", QString::fromStdString(database)};
    QProcess p;
    // TZ is set in a copy of the test's own environment, so only the child runs in the given zone
    // and every other variable passes through unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), zone);
    p.setProcessEnvironment(env);
    // With merged channels the returned text holds stdout and stderr together, so callers that
    // compare it exactly (the migrate message) would also see any warning the child printed.
    p.setProcessChannelMode(QProcess::MergedChannels);
    endWithTestProcess(p);
    p.start(serverProgram(), args + command);
    // Waits up to sixty seconds, then returns everything the child had written.
    p.waitForFinished(60000);
    return p.readAll().toStdString();
}

// Logs in as demo/demo by a form POST and keeps only the first name=value pair of Set-Cookie, up
// to the first ';'. For example "s=abc; Path=/" is sent back as "s=abc". A failed request yields
// an empty body, so the caller's search for a time then fails.
std::string webGet(int port, const std::string &path)
{
    httplib::Client http("127.0.0.1", port);
    // set_read_timeout takes seconds, then microseconds: one minute per request.
    http.set_read_timeout(60, 0);
    auto login = http.Post("/login", httplib::Params{{"login", "demo"}, {"password", "demo"}});
    const std::string cookie = login ? login->get_header_value("Set-Cookie") : "";
    auto res = http.Get(path, {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    return res ? res->body : std::string();
}

// Parameterised over Backend, so each test below runs once for every entry of backends() and is
// named by backendName.
class ServerStamps : public ::testing::TestWithParam<Backend>
{
};
INSTANTIATE_TEST_SUITE_P(Backends, ServerStamps, ::testing::ValuesIn(backends()), backendName);

// First checks the stored form of a fresh write, then overwrites the rows with fixed times and
// reads them back through every answer, the export and the web pages.
TEST_P(ServerStamps, EveryReadPointShowsAKeptTimeAsTheLocalTextItAlwaysWas)
{
    const QString dir = freshDir("srv-stamps");
    const std::string database = databaseFor(GetParam(), dir);
    ServerProcess server(dir, {"--seed", "demo"}, database, kZone);
    ASSERT_GT(server.port(), 0);
    Caller c(server.port());
    ASSERT_EQ(c.login("demo", "demo")["type"], "rpc");
    const qint64 tarefa = c.tarefa("newTarefa", {"lev", "horas"})["result"]["id"];
    const qint64 bem = c.tarefa("putTarefaBem", {tarefa, "STAMP-1", record("Mesa")})["result"]["id"];
    ASSERT_GT(bem, 0);

    // What was just written is kept as UTC, whatever the server's zone.
    ServerDb db(server.database());
    // Read straight from the table rather than through an answer, so the check sees the stored
    // text and not a formatted one.
    const QString kept = QString::fromStdString(db.text("SELECT updated FROM bens WHERE id=?", {sqlInt(bem)}));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(kept).hasMatch())
        << kept.toStdString();
    // The two-minute bound shows the Z really means UTC. If local CET or CEST time had been stored
    // with a Z, the gap would be one or two hours, far over 120 seconds.
    EXPECT_LE(std::abs(QDateTime::fromString(kept, Qt::ISODate).secsTo(QDateTime::currentDateTimeUtc())), 120)
        << kept.toStdString();

    // Known times, one in winter and one in summer, read back at every place that shows one.
    db.exec("UPDATE tarefas SET created='2026-01-15T09:00:00Z', updated='2026-07-01T10:11:12Z' WHERE id=?",
            {sqlInt(tarefa)});
    // sent=1 is set together with the time, as the older-database cases below do for a record that
    // keeps one.
    db.exec("UPDATE bens SET sent=1, updated='2026-07-01T10:11:12Z' WHERE id=?", {sqlInt(bem)});
    // Worked through kZone: 2026-01-15T09:00:00Z falls in winter, UTC+1, so it shows as 10:00:00.
    // 2026-07-01T10:11:12Z falls in summer, UTC+2, so it shows as 12:11:12.
    const std::string winter = "2026/01/15 10:00:00", summer = "2026/07/01 12:11:12";
    const std::string exportDir = (dir + "-export").toStdString();
    // Runs export-task in the same zone, then parses records.json with exceptions off. A missing
    // or malformed file yields a discarded value instead of a throw, and "no records" can never
    // equal the expected time.
    const auto exported = [&] {
        adminIn(kZone, dir, database,
                {"export-task", "--task", QString::number(tarefa), "--out", QString::fromStdString(exportDir)});
        const Json records =
            Json::parse(readFile(QString::fromStdString(exportDir + "/records.json")).toStdString(), nullptr, false);
        return records.is_array() && !records.empty() ? records[0].value("syncTime", "") : std::string("no records");
    };
    // Returns the searched text itself when found and a fixed marker otherwise, so the comparison
    // in the loop prints which page lacked the time.
    const auto shows = [](const std::string &page, const std::string &text) {
        return page.find(text) != std::string::npos ? text : "not on the page";
    };
    const std::string records = "/tasks/" + std::to_string(tarefa);
    // Each read point has a label, a reader run only inside the loop, and the text it must
    // produce. The CSV case searches with a comma on each side, so the time must be a whole field.
    const struct
    {
        const char *where;
        std::function<std::string()> read;
        std::string expected;
    } cases[] = {
        {"getTarefaBens recDate",
         [&] {
             return c.tarefa("getTarefaBens", {{{"Tarefa_id", tarefa}}})["result"][0].value("recDate", "");
         },
         summer},
        {"task dtInicio", [&] { return c.tarefa("get", {tarefa})["result"].value("dtInicio", ""); }, winter},
        {"task recDate", [&] { return c.tarefa("get", {tarefa})["result"].value("recDate", ""); }, summer},
        {"export syncTime", exported, summer},
        {"export CSV",
         [&] {
             // Reads the records.csv that the "export syncTime" case wrote earlier in the array;
             // this case does not run the export itself, so the order of the cases matters.
             return shows(readFile(QString::fromStdString(exportDir + "/records.csv")).toStdString(),
                          "," + summer + ",");
         },
         "," + summer + ","},
        {"web tasks page", [&] { return shows(webGet(server.port(), "/"), summer); }, summer},
        {"web records page", [&] { return shows(webGet(server.port(), records), summer); }, summer},
        {"web record page",
         [&] { return shows(webGet(server.port(), records + "/records/" + std::to_string(bem)), summer); }, summer},
    };
    // Cases are checked in array order, and each failure is tagged with its label.
    for (const auto &k : cases)
        EXPECT_EQ(k.read(), k.expected) << k.where;
}

TEST_P(ServerStamps, AnOlderDatabasesLocalTimesAreConvertedOnceAndShownAsBefore)
{
    const QString dir = freshDir("srv-stamps-older");
    const std::string database = databaseFor(GetParam(), dir);
    {
        // Seeded inside a scope, so this process has ended before the tables are rewritten
        // directly and migrated by the admin command.
        ServerProcess seeded(dir, {"--seed", "demo"}, database, kZone);
        ASSERT_GT(seeded.port(), 0);
    }
    // The database as an older server left it: local times in every column that keeps one.
    const struct
    {
        // Each case writes a local time into one column that keeps a time, then reads that column
        // back after migration.
        const char *write; // sets the local time "?"
        const char *read;
        const char *local;
        // Worked through the zone's changeover days. 2026/03/29 04:00 is already summer time, so
        // it is 02:00Z. 2026/10/25 04:00 is past the 03:00 switch back, so it is 03:00Z.
        // 2027/01/01 00:30 becomes 2026-12-31T23:30Z, which rolls back both the date and the year.
        const char *kept; // that time in the zone above, as UTC
    } cases[] = {
        {"UPDATE tarefas SET created=? WHERE id=1201", "SELECT created FROM tarefas WHERE id=1201",
         "2026/01/15 10:00:00", "2026-01-15T09:00:00Z"},
        {"UPDATE tarefas SET updated=? WHERE id=1201", "SELECT updated FROM tarefas WHERE id=1201",
         "2026/07/01 12:11:12", "2026-07-01T10:11:12Z"},
        {"INSERT INTO tarefa_status_hist(tarefa_id, old_status, new_status, user_id, ts) VALUES(1201, 0, 1, 1, ?)",
         "SELECT ts FROM tarefa_status_hist WHERE tarefa_id=1201", "2026/03/29 04:00:00", "2026-03-29T02:00:00Z"},
        {"INSERT INTO checkins(tarefa_id, user_id, app, ts) VALUES(1201, 1, 'older', ?)",
         "SELECT ts FROM checkins WHERE app='older'", "2026/10/25 04:00:00", "2026-10-25T03:00:00Z"},
        {"UPDATE bens SET sent=1, updated=? WHERE id=(SELECT min(id) FROM bens WHERE tarefa_id=1201)",
         "SELECT updated FROM bens WHERE id=(SELECT min(id) FROM bens WHERE tarefa_id=1201)", "2026/07/01 12:11:12",
         "2026-07-01T10:11:12Z"},
        {"INSERT INTO bem_files(bem_id, filename, size, stored) VALUES(1, 'older.jpg', 1, ?)",
         "SELECT stored FROM bem_files WHERE filename='older.jpg'", "2026/12/31 23:30:00", "2026-12-31T22:30:00Z"},
        {"INSERT INTO tag_status(tarefa_id, num, status, updated) VALUES(1201, 5, 1, ?)",
         "SELECT updated FROM tag_status WHERE tarefa_id=1201 AND num=5", "2027/01/01 00:30:00",
         "2026-12-31T23:30:00Z"},
        {"INSERT INTO entidade_forms(entidade_id, doc, loaded) VALUES(99, '{}', ?)",
         "SELECT loaded FROM entidade_forms WHERE entidade_id=99", "2026/06/01 00:00:00", "2026-05-31T22:00:00Z"},
    };
    // Opens a fresh connection on each call and joins every case's stored text, then the two extra
    // bens rows, with ';'. One string comparison then covers all the columns.
    const auto keptValues = [&] {
        ServerDb db(serverDatabase(dir.toStdString(), database));
        std::string all;
        for (const auto &k : cases)
            all += db.text(k.read) + ";";
        // A record never sent keeps no time; one already kept as UTC stays as it is.
        all += db.text("SELECT updated FROM bens WHERE id=(SELECT max(id) FROM bens WHERE tarefa_id=1201)") + ";";
        all += db.text("SELECT updated FROM bens WHERE id=(SELECT max(id) FROM bens WHERE tarefa_id=1202)");
        return all;
    };
    {
        // Writes every case's local text, blanks the newest record of task 1201, and puts UTC text
        // on the newest record of task 1202. Setting schema_version to 3 makes migrate take the
        // step to 4.
        ServerDb db(serverDatabase(dir.toStdString(), database));
        for (const auto &k : cases)
            db.exec(k.write, {sqlText(k.local)});
        db.exec("UPDATE bens SET updated='' WHERE id=(SELECT max(id) FROM bens WHERE tarefa_id=1201)");
        db.exec(
            "UPDATE bens SET updated='2026-02-02T02:02:02Z' WHERE id=(SELECT max(id) FROM bens WHERE tarefa_id=1202)");
        db.exec("UPDATE schema_version SET version=3");
    }
    std::string expected;
    for (const auto &k : cases)
        expected += std::string(k.kept) + ";";
    // The leading ';' follows the blanked row, which must stay empty; the UTC row must come
    // through unchanged.
    expected += ";2026-02-02T02:02:02Z";

    // An exact comparison: the merged output must be just this one line.
    EXPECT_EQ(adminIn(kZone, dir, database, {"migrate"}), "the database is at schema version 4\n");
    EXPECT_EQ(keptValues(), expected);
    // Run again over rows already converted: nothing moves.
    ServerDb(serverDatabase(dir.toStdString(), database)).exec("UPDATE schema_version SET version=3");
    // A second run over rows already in UTC must leave them as they are; converting them again
    // would shift each one by another one or two hours.
    EXPECT_EQ(adminIn(kZone, dir, database, {"migrate"}), "the database is at schema version 4\n");
    EXPECT_EQ(keptValues(), expected);

    // The field reads the times as before.
    ServerProcess server(dir, {"--seed", "demo"}, database, kZone);
    ASSERT_GT(server.port(), 0);
    Caller c(server.port());
    ASSERT_EQ(c.login("demo", "demo")["type"], "rpc");
    // The migrated UTC values come back in local form: 09:00Z in January shows as 10:00, and
    // 10:11:12Z in July shows as 12:11:12.
    const Json task = c.tarefa("get", {1201})["result"];
    EXPECT_EQ(task.value("dtInicio", ""), "2026/01/15 10:00:00");
    EXPECT_EQ(task.value("recDate", ""), "2026/07/01 12:11:12");
    EXPECT_EQ(c.tarefa("getTarefaBens", {{{"Tarefa_id", 1201}}})["result"][0].value("recDate", ""),
              "2026/07/01 12:11:12");
}

} // namespace
