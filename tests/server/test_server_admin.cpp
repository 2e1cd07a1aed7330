// zorv-server admin: the organisation's users, forms, registers, exports and
// backups, on a real data folder. A refused command leaves it as it was.
#include "foundation/sqlite_db.h"
#include "server/admin/admin_commands.h"
#include "server/admin/demo_seed.h"
#include "server/server_harness.h"
#include "server/services/password.h"
#include "server/storage/server_db.h"
#include "support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <gtest/gtest.h>
#include <sstream>
#include <zip.h>

using namespace zorv;

namespace {

const std::string kSamples = std::string(ZORV_SOURCE_DIR) + "/server/samples/";

struct AdminRun
{
    int rc = 0;
    std::string out, err;
};

std::string lineOf(const std::string &text, const std::string &needle)
{
    const auto at = text.find(needle);
    if (at == std::string::npos)
        return {};
    const auto start = text.rfind('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       text.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
}

class AdminTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::freshDir(QStringLiteral("admin")).toStdString();
        data = dir + "/data";
        ASSERT_EQ(admin({"add-entity", "--name", "Câmara de Teste", "--id", "3"}).rc, 0);
        ASSERT_EQ(admin({"add-user", "--login", "Ana", "--name", "Ana Silva", "--entity", "3"}, "segredo-1\n").rc, 0);
        ASSERT_EQ(admin({"add-user", "--login", "rui", "--name", "Rui"}, "segredo-2\n").rc, 0);
        const AdminRun forms = admin({"load-forms", "--entity", "3", "--file", kSamples + "forms-demo.json"});
        ASSERT_EQ(forms.rc, 0) << forms.err;
    }

    AdminRun admin(std::vector<std::string> args, const std::string &input = {})
    {
        args.insert(args.begin(), {"--data", data});
        std::istringstream in(input);
        std::ostringstream out, err;
        AdminRun r;
        r.rc = runAdmin(args, in, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    std::string file(const std::string &name, const std::string &content)
    {
        test::writeFile(QString::fromStdString(dir + "/" + name), QByteArray::fromStdString(content));
        return dir + "/" + name;
    }
    SqliteDb db() { return SqliteDb(QString::fromStdString(data + "/zorv-server.db")); }
    qint64 value(const QString &sql) { return db().GetTableValue(sql); }
    QString text(const QString &sql) { return db().GetTableString(sql); }

    // Every row of every table, and every file of the folder.
    QString snapshot()
    {
        SqliteDb d = db();
        QStringList tables;
        d.GetTableStrings(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), tables);
        QString all;
        for (const QString &t : tables) {
            const QString columns = d.GetTableString(
                QStringLiteral("SELECT group_concat('quote(\"' || name || '\")', ' || ''|'' || ') FROM "
                               "pragma_table_info('%1')")
                    .arg(t));
            QStringList rows;
            d.GetTableStrings(QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY 1").arg(columns, t), rows);
            all += t + ":" + rows.join(';') + "\n";
        }
        QDirIterator it(QString::fromStdString(data), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList names;
        while (it.hasNext())
            names << it.next();
        names.sort();
        // The database's own files change with every read (WAL); the rows above are its content.
        names.removeIf([](const QString &n) { return n.contains(QStringLiteral("zorv-server.db")); });
        return all + names.join('\n');
    }

    std::string dir, data;
};

const char *const kHeader =
    "numeroInventario,tipo,localizacao,etiqueta,marca,estado,valorAquisicao,material,dimensoes,is_imobilizado\r\n";
const char *const kGoodRow = "1001,Cadeira,Edifício Sede / Piso 0 / Sala 0.01,5001,Vitra,Bom,\"125,50\",Madeira; "
                             "Metal,60x55x90,sim\r\n";

TEST_F(AdminTest, RefusedCommandsSayWhyAndChangeNothing)
{
    struct Case
    {
        const char *what;
        std::vector<std::string> args;
        std::string input;
        int rc;
        std::string message; // in the error output, or in the refused rows' lines
    };
    const std::string bad = kHeader;
    const auto csvFile = [&](const std::string &name, const std::string &rows) {
        return file(name, std::string(kHeader) + kGoodRow + rows);
    };
    const std::vector<Case> cases = {
        {"duplicate user",
         {"add-user", "--login", " ANA ", "--name", "x"},
         "segredo-9\n",
         1,
         "the user \"ana\" exists already"},
        {"short password",
         {"add-user", "--login", "eva", "--name", "Eva"},
         "curta\n",
         1,
         "the password must have at least 8 characters; nothing was changed"},
        {"password on the command line",
         {"set-password", "--login", "ana", "--password", "x"},
         "",
         2,
         "a password is never given on the command line"},
        {"unknown user", {"disable", "--login", "zé"}, "", 1, "there is no user \"zé\""},
        {"unknown entity", {"grant", "--login", "rui", "--entity", "99"}, "", 1, "there is no entity 99"},
        {"bad role", {"grant", "--login", "rui", "--entity", "3", "--role", "root"}, "", 2, "--role is US"},
        {"unknown command", {"drop-everything"}, "", 2, "unknown command \"drop-everything\""},
        {"duplicate entity", {"add-entity", "--name", "Câmara de Teste"}, "", 1, "exists already"},
        {"forms file not JSON",
         {"load-forms", "--entity", "3", "--file", file("f1.json", "{\"Tables\":")},
         "",
         1,
         "is not JSON"},
        {"forms file with faults",
         {"load-forms", "--entity", "3", "--file",
          file("f2.json", R"({"Tables":{"GrupoCampos":[{"id":1,"name":"G"}],"CustomField":[
              {"id":1,"fieldName":"cor","fieldtype":"dic","GrupoCampos_id":1,"dic":"cores"},
              {"id":1,"fieldName":"cor","fieldtype":"colour","GrupoCampos_id":2}]},
              "Dics":{"tipo":{"id":"tipo","name":"Tipos","data":[{"id":1,"name":"Mesa"},{"id":1,"name":""}]}}})")},
         "",
         1,
         "the forms file was not loaded (7 faults):\n"
         "  Dics.tipo.data[1]: id 1 appears twice in the list\n"
         "  Dics.tipo.data[1]: \"name\" must be a non-empty text\n"
         "  CustomField[0] (\"cor\"): the list \"cores\" is not in Dics\n"
         "  CustomField[1] (\"cor\"): id 1 appears twice\n"
         "  CustomField[1] (\"cor\"): the field name appears twice\n"
         "  CustomField[1] (\"cor\"): \"fieldtype\" \"colour\" is none of"},
        {"register with an unknown column",
         {"import-register", "--entity", "3", "--name", "T", "--file",
          file("c1.csv", "numeroInventario,tipo,cor2\n1,Mesa,x\n")},
         "",
         1,
         "row 1: the column \"cor2\" is neither"},
        {"register without tipo",
         {"import-register", "--entity", "3", "--name", "T", "--file", file("c2.csv", "numeroInventario\n1\n")},
         "",
         1,
         "row 1: the column \"tipo\" is missing"},
        {"empty register",
         {"import-register", "--entity", "3", "--name", "T", "--file", file("c3.csv", "")},
         "",
         1,
         "the file is empty"},
        {"register with an open quote",
         {"import-register", "--entity", "3", "--name", "T", "--file", csvFile("c4.csv", "1002,\"Mesa\r\n")},
         "",
         1,
         "row 3: a quoted field is never closed"},
        {"register for a user outside the entity",
         {"import-register", "--entity", "3", "--name", "T", "--user", "rui", "--file", csvFile("c5.csv", "")},
         "",
         1,
         "\"rui\" does not work for entity 3 (grant it first)"},
        {"export of an unknown task",
         {"export-task", "--task", "777", "--out", dir + "/x"},
         "",
         1,
         "there is no task 777"},
        {"backup into the data folder",
         {"backup", "--out", data + "/copy"},
         "",
         1,
         "the backup cannot go inside the data folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString before = snapshot();
        const AdminRun r = admin(c.args, c.input);
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(AdminTest, EveryRefusedRowIsNamedAndNothingIsStoredUnlessTheOthersAreWanted)
{
    // Each kind of bad row, after a good one; the row numbers are the spreadsheet's.
    struct BadRow
    {
        std::string row;
        std::string reason;
    };
    const std::vector<BadRow> bad = {
        {"x1,Mesa,,,,,,,,", "numeroInventario \"x1\" is not a whole number above 0"},
        {"1001,Mesa,,,,,,,,", "numeroInventario 1001 is on row 2 already"},
        {"1003,Nave Espacial,,,,,,,,", "tipo \"Nave Espacial\" is not in the entity's list of asset types"},
        {"1004,,,,,,,,,", "tipo is empty"},
        {"1005,Mesa,,5001,,,,,,", "etiqueta 5001 is on row 2 already"},
        {"1006,Mesa,,abc,,,,,,", "etiqueta \"abc\" is not a label number (a whole number above 0)"},
        {"1007,Mesa,,,,Óptimo,,,,", "estado \"Óptimo\" is not in the list \"estado\""},
        {"1008,Mesa,,,,,doze,,,", "valorAquisicao \"doze\" is not a number"},
        {"1009,Mesa,,,,,,,1x2,", "dimensoes \"1x2\" is not width x depth x height (e.g. 120x60x75)"},
        {"1010,Mesa,,,,,,,,talvez", "is_imobilizado \"talvez\" is not yes or no (1/0, sim/não)"},
        {"1011,Mesa", "has 2 fields, the header has 10"},
        {"1012,Mesa,\xC3\x28,,,,,,,", "is not UTF-8 text (save the file as CSV UTF-8)"},
    };
    std::string content = std::string(kHeader) + kGoodRow;
    for (const BadRow &b : bad)
        content += b.row + "\r\n";
    content += "1013,Mesa,,,,,,,,\r\n";
    const std::string csvPath = file("register.csv", content);

    const QString before = snapshot();
    const AdminRun refused = admin({"import-register", "--entity", "3", "--name", "Auditoria", "--file", csvPath});
    EXPECT_EQ(refused.rc, 1);
    EXPECT_NE(refused.err.find("12 rows refused; nothing was imported"), std::string::npos) << refused.err;
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(lineOf(refused.out, "row " + std::to_string(i + 3) + ": "),
                  "row " + std::to_string(i + 3) + ": " + bad[i].reason)
            << refused.out;
    EXPECT_EQ(snapshot(), before);

    const AdminRun skipped =
        admin({"import-register", "--entity", "3", "--name", "Auditoria", "--file", csvPath, "--skip-bad-rows"});
    EXPECT_EQ(skipped.rc, 0) << skipped.err;
    EXPECT_NE(skipped.out.find("2 assets imported, 12 rows left out"), std::string::npos) << skipped.out;
    EXPECT_EQ(value("SELECT count(*) FROM bens"), 2);
}

TEST_F(AdminTest, ARegisterRowBecomesAnAssetToAudit)
{
    const AdminRun r = admin({"import-register", "--entity", "3", "--name", "Auditoria 2026", "--user", "ana", "--file",
                              file("r.csv", std::string(kHeader) + kGoodRow + "1002,Mesa,,,,,,,,\r\n")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "task 1 \"Auditoria 2026\": 2 assets imported\n");
    EXPECT_EQ(text("SELECT name || '|' || tipo_tarefa || '|' || status || '|' || user_id FROM tarefas"),
              QStringLiteral("Auditoria 2026|audit|0|1"));
    EXPECT_EQ(text("SELECT numero_inventario || '|' || name || '|' || tipo_etiq || '|' || etiq || '|' || name_tipo "
                   "|| '|' || name_localiz || '|' || sent FROM bens ORDER BY numero_inventario LIMIT 1"),
              QStringLiteral("1001|Cadeira Vitra|single_com|5001|Cadeira|Edifício Sede / Piso 0 / Sala 0.01|0"));
    EXPECT_EQ(text("SELECT json FROM bens WHERE numero_inventario=1001"),
              QStringLiteral(R"({"marca":"Vitra","estado":"Bom","valorAquisicao":125.5,"material":["Madeira",)"
                             R"("Metal"],"dimensoes":{"larg":60,"prof":55,"alt":90},"is_imobilizado":1,)"
                             R"("Tipo_id":"Cadeira","localizacao":"Edifício Sede / Piso 0 / Sala 0.01"})"));
    EXPECT_EQ(text("SELECT tipo_etiq || '|' || name FROM bens WHERE numero_inventario=1002"),
              QStringLiteral("single_sem|Mesa"));
    EXPECT_EQ(value("SELECT count(DISTINCT xrec_id) + count(DISTINCT audit_bem_id) FROM bens"), 4);

    // A separator of ';' as spreadsheets write in many locales.
    const AdminRun semi = admin({"import-register", "--entity", "3", "--name", "Outra", "--file",
                                 file("s.csv", "\xEF\xBB\xBFnumeroInventario;tipo;valorAquisicao\n7;Mesa;10,5\n")});
    ASSERT_EQ(semi.rc, 0) << semi.err;
    EXPECT_EQ(text("SELECT json FROM bens WHERE numero_inventario=7"),
              QStringLiteral(R"({"valorAquisicao":10.5,"Tipo_id":"Mesa"})"));
}

TEST_F(AdminTest, UsersAndAccess)
{
    EXPECT_EQ(admin({"grant", "--login", "rui", "--entity", "3", "--role", "AD"}).rc, 0);
    EXPECT_EQ(text("SELECT role FROM user_entidades WHERE user_id=2"), QStringLiteral("AD"));
    EXPECT_EQ(value("SELECT curr_entidade FROM users WHERE login='rui'"), 3) << "the first entity is the current one";
    EXPECT_EQ(admin({"set-admin", "--login", "rui", "--on"}).rc, 0);
    EXPECT_EQ(value("SELECT admin FROM users WHERE login='rui'"), 1);
    EXPECT_EQ(admin({"set-password", "--login", "rui"}, "outro-segredo\n").rc, 0);
    EXPECT_TRUE(
        credentials::verifyPassword(text("SELECT pwhash FROM users WHERE login='rui'").toStdString(), "outro-segredo"));
    db().ExecSQL(QStringLiteral("INSERT INTO sessions(token_digest, user_id, created, last_seen) VALUES('d',2,0,0)"));
    EXPECT_EQ(admin({"disable", "--login", "rui"}).rc, 0);
    EXPECT_EQ(value("SELECT disabled FROM users WHERE login='rui'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM sessions"), 0) << "a disabled user's sessions end";
    const AdminRun list = admin({"list-users"});
    EXPECT_EQ(list.out, "ana\tAna Silva\t-\tenabled\t3:US\nrui\tRui\tadmin\tdisabled\t3:AD\n");
    const AdminRun survey =
        admin({"add-survey-task", "--entity", "3", "--name", "Levantamento do Piso 2", "--user", "ana"});
    EXPECT_EQ(survey.rc, 0) << survey.err;
    EXPECT_EQ(text("SELECT tipo_tarefa || '|' || user_id FROM tarefas"), QStringLiteral("lev|1"));
}

// Taking the web view from a user ends their web sessions at once; their
// field program's sessions and other users' web sessions stay.
TEST_F(AdminTest, SetAdminOffEndsTheUsersWebSessions)
{
    for (const char *login : {"ana", "rui"})
        ASSERT_EQ(admin({"set-admin", "--login", login, "--on"}).rc, 0);
    db().ExecSQL(QStringLiteral("INSERT INTO web_sessions(token_digest, user_id, created, last_seen) "
                                "VALUES('ana-web',1,0,0), ('rui-web',2,0,0)"));
    db().ExecSQL(QStringLiteral("INSERT INTO sessions(token_digest, user_id, created, last_seen) VALUES('rui',2,0,0)"));
    EXPECT_EQ(admin({"set-admin", "--login", "rui", "--off"}).rc, 0);
    EXPECT_EQ(text("SELECT group_concat(token_digest) FROM web_sessions"), QStringLiteral("ana-web"));
    EXPECT_EQ(text("SELECT group_concat(token_digest) FROM sessions"), QStringLiteral("rui"));
}

// A list's "literal" is read as the field program reads it: a number, a
// boolean or text; it is stored as 1 or 0.
TEST_F(AdminTest, LoadFormsReadsALiteralListAsTheProgramDoes)
{
    Json doc = Json::parse(test::readFile(QString::fromStdString(kSamples + "forms-demo.json")).toStdString());
    const struct
    {
        Json value;
        int stored;
    } cases[] = {{1, 1}, {0, 0}, {true, 1}, {false, 0}, {"1", 1}, {"true", 1}, {"0", 0}, {"false", 0}, {nullptr, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.dump());
        doc["Dics"]["marca"]["literal"] = c.value;
        const AdminRun load = admin({"load-forms", "--entity", "3", "--file", file("literal.json", doc.dump())});
        ASSERT_EQ(load.rc, 0) << load.err;
        EXPECT_EQ(Json::parse(admin({"export-forms", "--entity", "3"}).out)["Dics"]["marca"]["literal"], c.stored);
    }
}

TEST_F(AdminTest, TheFormsFileIsWhatTheServerServesAndRoundTrips)
{
    // The sample in the repository is what export-forms writes for the demonstration.
    const std::string demo = dir + "/demo";
    QDir().mkpath(QString::fromStdString(demo));
    {
        ServerDb seeded(demo + "/zorv-server.db");
        seedDemo(seeded, demo, "demo-password");
    }
    std::istringstream none;
    std::ostringstream out, err;
    ASSERT_EQ(runAdmin({"--data", demo, "export-forms", "--entity", "7"}, none, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), test::readFile(QString::fromStdString(kSamples + "forms-demo.json")).toStdString());
    // Loaded into an entity, it comes out the same.
    EXPECT_EQ(admin({"export-forms", "--entity", "3"}).out, out.str());
}

TEST_F(AdminTest, ATaskExportsItsRecordsAndFilesAsAFolderOrAZip)
{
    ASSERT_EQ(admin({"import-register", "--entity", "3", "--name", "A", "--file",
                     file("r.csv", std::string(kHeader) + kGoodRow + "1002,Mesa,,,,,,,,\r\n")})
                  .rc,
              0);
    // Record 1001 as the field program sends it back: audited, with a photo.
    db().ExecSQL(QStringLiteral("UPDATE bens SET sent=1, updated='2026/03/02 10:11:12', xrec_data=?, "
                                "json=json_set(json, '$.estado', 'Mau') WHERE numero_inventario=1001"),
                 {QStringLiteral(R"({"etiquetas":"5001,5002","auditStatus":1,"auditDate":"2026/03/02 10:00:00",)"
                                 R"("auditObs":"Perna partida, \"urgente\"","auditUser":1})")});
    const qint64 bem = value("SELECT id FROM bens WHERE numero_inventario=1001");
    db().ExecSQL(QStringLiteral("INSERT INTO bem_files(bem_id, filename, size, stored) VALUES(?, 'frente.jpg', 4, '')"),
                 {bem});
    test::writeFile(QString::fromStdString(data + "/files/t1/b" + std::to_string(bem) + "/frente.jpg"), "JPEG");

    const AdminRun folder = admin({"export-task", "--task", "1", "--out", dir + "/export"});
    ASSERT_EQ(folder.rc, 0) << folder.err;
    EXPECT_EQ(folder.out, "task 1: 2 records and 1 files written to " + dir + "/export\n");
    const std::string csv = test::readFile(QString::fromStdString(dir + "/export/records.csv")).toStdString();
    const std::string header = csv.substr(0, csv.find("\r\n"));
    EXPECT_EQ(header.rfind("numeroInventario,XRec_id,name,tipo,localizacao,tipoEtiq,etiquetas,ProprietBem,", 0), 0u)
        << header;
    EXPECT_NE(header.find(",auditStatus,auditDate,auditObs,auditUser,sent,syncTime,files"), std::string::npos);
    const std::string row = lineOf(csv, "1001,");
    EXPECT_NE(row.find(",Cadeira Vitra,Cadeira,Edifício Sede / Piso 0 / Sala 0.01,single_com,\"5001,5002\","),
              std::string::npos)
        << row;
    EXPECT_NE(row.find(",Vitra,"), std::string::npos);
    EXPECT_NE(row.find(",\"Madeira; Metal\","), std::string::npos);
    EXPECT_NE(row.find(",60x55x90,"), std::string::npos);
    EXPECT_NE(row.find(",Mau,"), std::string::npos);
    EXPECT_NE(row.find(",1,2026/03/02 10:00:00,\"Perna partida, \"\"urgente\"\"\",1,1,2026/03/02 10:11:12,"
                       "item1001/frente.jpg\r"),
              std::string::npos)
        << row;
    EXPECT_NE(lineOf(csv, "1002,").find(",0,,,0,0,,\r"), std::string::npos) << lineOf(csv, "1002,");
    const Json records =
        Json::parse(test::readFile(QString::fromStdString(dir + "/export/records.json")).toStdString());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["audit"]["obs"], "Perna partida, \"urgente\"");
    EXPECT_EQ(records[0]["fields"]["valorAquisicao"], 125.5);
    EXPECT_EQ(records[0]["files"], Json::array({"item1001/frente.jpg"}));
    EXPECT_EQ(test::readFile(QString::fromStdString(dir + "/export/files/item1001/frente.jpg")), "JPEG");

    EXPECT_EQ(admin({"export-task", "--task", "1", "--out", dir + "/export.zip", "--zip"}).rc, 0);
    int error = 0;
    zip_t *zip = zip_open((dir + "/export.zip").c_str(), ZIP_RDONLY, &error);
    ASSERT_TRUE(zip);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i)
        names.push_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
    zip_close(zip);
    EXPECT_EQ(names, (std::vector<std::string>{"records.csv", "records.json", "files/item1001/frente.jpg"}));
    // Never over what is there.
    const AdminRun again = admin({"export-task", "--task", "1", "--out", dir + "/export"});
    EXPECT_EQ(again.rc, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos);
}

TEST_F(AdminTest, BackupWhileTheServerRunsAndADisabledUserIsOutAtOnce)
{
    test::ServerProcess server(QString::fromStdString(data), {});
    ASSERT_GT(server.port(), 0);
    test::Caller caller(server.port());
    caller.login("ana", "segredo-1", "3");
    ASSERT_FALSE(caller.cookie.empty());
    EXPECT_FALSE(test::isException(caller.tarefa("getNovasTarefasUtilizador", Json::array())));
    test::writeFile(QString::fromStdString(data + "/files/t9/b1/foto.jpg"), "JPEG");

    const AdminRun backup = admin({"backup", "--out", dir + "/copy"});
    ASSERT_EQ(backup.rc, 0) << backup.err;
    SqliteDb copy(QString::fromStdString(dir + "/copy/zorv-server.db"));
    EXPECT_EQ(copy.GetTableValue(QStringLiteral("SELECT count(*) FROM users")), 2);
    EXPECT_EQ(copy.GetTableValue(QStringLiteral("SELECT count(*) FROM sessions")), 1);
    EXPECT_EQ(copy.GetTableString(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(test::readFile(QString::fromStdString(dir + "/copy/files/t9/b1/foto.jpg")), "JPEG");

    EXPECT_EQ(admin({"disable", "--login", "ana"}).rc, 0);
    EXPECT_TRUE(test::isException(caller.tarefa("getNovasTarefasUtilizador", Json::array())));
    test::Caller again(server.port());
    const Json refused = again.login("ana", "segredo-1", "3");
    EXPECT_EQ(test::messageOf(refused), "Nome de utilizador ou palavra-passe incorrectos.");
}

TEST(AdminProgram, TheBinaryListsItsCommandsAndReadsThePasswordFromStdin)
{
    const QString data = test::freshDir(QStringLiteral("admin-binary")) + QStringLiteral("/data");
    QProcess p;
    p.start(test::serverProgram(), {"admin", "--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    for (const char *command : {"add-entity", "add-user", "set-password", "grant", "set-admin", "disable", "load-forms",
                                "export-forms", "import-register", "add-survey-task", "export-task", "backup"})
        EXPECT_TRUE(help.contains(QStringLiteral("  ") + command + ' ')) << command;

    p.start(test::serverProgram(), {"admin", "--data", data, "add-entity", "--name", "E"});
    ASSERT_TRUE(p.waitForFinished(10000));
    p.start(test::serverProgram(), {"admin", "--data", data, "add-user", "--login", "u", "--name", "U"});
    p.write("uma-palavra-longa\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    SqliteDb db(data + QStringLiteral("/zorv-server.db"));
    EXPECT_TRUE(credentials::verifyPassword(
        db.GetTableString(QStringLiteral("SELECT pwhash FROM users WHERE login='u'")).toStdString(),
        "uma-palavra-longa"));
}

} // namespace
