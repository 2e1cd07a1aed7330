// Tasks, records, attachments and label states against the real server, and what it keeps.
#include "postgres_cluster.h"
#include "server_harness.h"

#include "server/storage/server_db.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace zorv;
using namespace zorv::test;

namespace {

// Builds a putTarefaBem payload. tipo goes into both Tipo_id, which the server requires (see
// REC-2), and tipoName. A tipoFicha of 0 draws a warning instead of an error (see REC-3).
Json record(const std::string &tipo, qint64 tipoFicha, const std::string &name = "Secretária")
{
    return {{"XRecData",
             {{"name", name},
              {"etiquetas", "300900"},
              {"tipoEtiq", "single_com"},
              {"etiq", "300900"},
              {"dbID", 0},
              {"TipoFicha_id", tipoFicha},
              {"numBens", 1},
              {"numeroInventario", 17},
              {"tipoName", tipo}}},
            {"json", {{"Tipo_id", tipo}, {"localizacao", "Edifício Sede / Piso 0 / Sala 0.01"}, {"quantidade", 1}}}};
}

// The server for each backend is taken from a static member, so it can outlive a single test. Each
// test gets a new Caller logged in as demo, and tests make their own tasks so that their records
// do not mix.
class ServerTarefa : public ::testing::TestWithParam<Backend>
{
protected:
    // Clearing the static holder after the suite's last test ends its servers.
    static void TearDownTestSuite() { servers.clear(); }
    void SetUp() override
    {
        // --max-upload-mb 1 sets the limit that the "grande.bin" upload exceeds by one byte.
        server = servers.get(GetParam(), "srv-tarefa", {"--seed", "demo", "--max-upload-mb", "1"});
        ASSERT_GT(server->port(), 0);
        c = std::make_unique<Caller>(server->port());
        ASSERT_FALSE(isException(c->login("demo", "demo")));
    }
    // Records a failure when the answer is not an rpc reply but keeps the test running. It returns
    // the result member, or a null Json when that member is absent.
    Json result(const Json &answer)
    {
        EXPECT_EQ(answer.value("type", ""), "rpc") << answer.dump();
        return answer.value("result", Json());
    }
    Json upload(qint64 tarefa, const std::string &xrec, const std::string &fileName, const std::string &content)
    {
        return c->upload(tarefa, xrec, fileName, content);
    }
    // Builds the path <data>/files/t<tarefa>/b<bem>/<name> where an upload lands; an empty name
    // gives the record's folder.
    QString attachment(qint64 tarefa, qint64 bem, const QString &name)
    {
        return server->dataDir() + QString("/files/t%1/b%2/").arg(tarefa).arg(bem) + name;
    }
    static ServersByBackend servers;
    ServerProcess *server = nullptr;
    std::unique_ptr<Caller> c;
};
ServersByBackend ServerTarefa::servers;
INSTANTIATE_TEST_SUITE_P(Backends, ServerTarefa, ::testing::ValuesIn(backends()), backendName);

TEST_P(ServerTarefa, AuditTasksAreListedAndDownloaded)
{
    const Json list = result(c->tarefa("getNovasTarefasUtilizador", Json::array()));
    // The demo seed lists two new tasks for this user, and the first is the audit task 1201 with
    // 240 items.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], 1201);
    EXPECT_EQ(list[0]["tipoTarefa"], "audit");
    EXPECT_EQ(list[0]["numBens"], 240);

    const Json items = result(c->tarefa("getAuditBens", {1201}));
    ASSERT_EQ(items.size(), 240u);
    for (const char *member : {"XRec_id", "json", "numeroInventario", "tipoEtiq", "id", "nameLocaliz", "etiq", "name",
                               "nameTipo", "auditBem_id"})
        EXPECT_TRUE(items[0].contains(member)) << member;
    EXPECT_TRUE(items[0]["json"].is_object());
    // 36 characters, the length of a UUID in its text form.
    EXPECT_EQ(items[0]["XRec_id"].get<std::string>().size(), 36u);
    EXPECT_EQ(items[0]["json"]["Tipo_id"], items[0]["nameTipo"]);

    // checkIn answers a number, expected to be at least 10.
    EXPECT_GE(result(c->tarefa("checkIn", {1201, "zorvfieldapp/2.0.186.0"})).get<qint64>(), 10);
}

TEST_P(ServerTarefa, NewSurveyTask)
{
    const Json created = result(c->tarefa("newTarefa", {"lev", "  Piso 2, ala norte  "}));
    // New ids come after the seeded tasks, the highest of which used here is 1204.
    EXPECT_GT(created["id"].get<qint64>(), 1204);
    EXPECT_EQ(created["tipoTarefa"], "lev");
    // The name contains the observations trimmed of their surrounding spaces.
    EXPECT_NE(created["name"].get<std::string>().find("Piso 2, ala norte"), std::string::npos);
    EXPECT_GE(result(c->tarefa("checkIn", {created["id"], "zorvfieldapp/2.0.186.0"})).get<qint64>(), 10);

    // A long text is cut for the name between characters, not inside one ("ç" straddles the cut).
    const std::string longObs = std::string(59, 'a') + "ção";
    // If the limit is 60 bytes, the 60th byte is the first byte of the two-byte "ç", so the name
    // must end after the 59 a's.
    const Json cut = result(c->tarefa("newTarefa", {"lev", longObs}));
    const std::string name = cut["name"];
    // The last 61 bytes are ": " followed by the 59 a's.
    EXPECT_EQ(name.substr(name.size() - 61), ": " + std::string(59, 'a')) << name;

    // Blank observations are refused with a message naming Observações, and new audit tasks are
    // not supported.
    EXPECT_NE(messageOf(c->tarefa("newTarefa", {"lev", "   "})).find("Observações"), std::string::npos);
    EXPECT_NE(messageOf(c->tarefa("newTarefa", {"audit", "x"})).find("não suportado"), std::string::npos);
}

TEST_P(ServerTarefa, RecordsAreStoredWithAServerIdAndChecked)
{
    const qint64 tarefa = result(c->tarefa("newTarefa", {"lev", "registos"}))["id"];
    const Json first = result(c->tarefa("putTarefaBem", {tarefa, "REC-1", record("Secretária", 2)}));
    EXPECT_EQ(first["success"], true);
    EXPECT_EQ(first["error"], "");
    EXPECT_EQ(first["warn"], "");
    const qint64 id = first["id"];
    EXPECT_GT(id, 0);

    // Sending the same record again updates it under the same id.
    const Json again = result(c->tarefa("putTarefaBem", {tarefa, "REC-1", record("Cadeira", 2, "Cadeira azul")}));
    // The same XRec_id maps to the same row.
    EXPECT_EQ(again["id"], id);

    const Json noType = result(c->tarefa("putTarefaBem", {tarefa, "REC-2", record("", 2)}));
    EXPECT_EQ(noType["success"], false);
    EXPECT_NE(noType["error"].get<std::string>().find("Tipo_id"), std::string::npos);
    // A refused record the server never had is reported with id 0.
    EXPECT_EQ(noType["id"], 0);
    // A refusal of a record the server has names its id, and leaves it as it was.
    const Json refusedAgain = result(c->tarefa("putTarefaBem", {tarefa, "REC-1", record("", 2)}));
    EXPECT_EQ(refusedAgain["success"], false);
    EXPECT_EQ(refusedAgain["id"], id);
    // A task the entity does not have takes nothing.
    EXPECT_EQ(messageOf(c->tarefa("putTarefaBem", {987654, "REC-1", record("Mesa", 2)})),
              "A tarefa 987654 não existe na entidade 7.");

    // A sheet type of 0 is stored anyway, with a new id above REC-1's, but success is false and
    // the reason comes as a warning, not an error.
    const Json noSheet = result(c->tarefa("putTarefaBem", {tarefa, "REC-3", record("Tipo novo", 0)}));
    EXPECT_EQ(noSheet["success"], false);
    EXPECT_EQ(noSheet["error"], "");
    EXPECT_NE(noSheet["warn"].get<std::string>().find("TipoFicha_id"), std::string::npos);
    EXPECT_GT(noSheet["id"].get<qint64>(), id);

    // A null payload is refused with an error text.
    const Json noData = result(c->tarefa("putTarefaBem", {tarefa, "REC-4", nullptr}));
    EXPECT_EQ(noData["success"], false);
    EXPECT_FALSE(noData["error"].get<std::string>().empty());

    const Json stored = result(c->tarefa("getTarefaBens", {{{"Tarefa_id", tarefa}}}));
    // Two rows: REC-1, and REC-3 kept despite its warning; REC-2 and REC-4 were not stored.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["XRec_id"], "REC-1");
    // json comes back as a string and holds the second send's type, "Cadeira".
    EXPECT_EQ(parseJson(stored[0]["json"].get<std::string>())["Tipo_id"], "Cadeira");

    // Deleting removes it from the task; deleting what the server never had is not an error.
    EXPECT_EQ(result(c->tarefa("delTarefaBem", {tarefa, "REC-3"}))["success"], true);
    EXPECT_EQ(result(c->tarefa("delTarefaBem", {tarefa, "NEVER-SENT"}))["success"], true);
    // Two rows, minus REC-3, leaves one.
    EXPECT_EQ(result(c->tarefa("getTarefaBens", {{{"Tarefa_id", tarefa}}})).size(), 1u);
}

TEST_P(ServerTarefa, AttachmentsStayInsideTheirRecordFolder)
{
    const qint64 tarefa = result(c->tarefa("newTarefa", {"lev", "anexos"}))["id"];
    const qint64 bem = result(c->tarefa("putTarefaBem", {tarefa, "REC-F", record("Monitor", 3)}))["id"];

    const Json ok = result(upload(tarefa, "REC-F", "foto 1.jpg", "JPEGDATA"));
    EXPECT_EQ(ok["success"], true) << ok.dump();
    EXPECT_EQ(readFile(attachment(tarefa, bem, "foto 1.jpg")), QByteArray("JPEGDATA"));

    // Each name tries a way out of the record folder or an unusable name: a parent reference,
    // separators of both kinds, an absolute path, a drive prefix and a control character.
    for (const std::string name : {"../escape.jpg", "..", "a/b.jpg", "a\\b.jpg", "/etc/x.jpg", "C:x.jpg", "x\t.jpg"}) {
        const Json refused = upload(tarefa, "REC-F", name, "x");
        EXPECT_TRUE(isException(refused)) << name;
        EXPECT_NE(messageOf(refused).find("Nome de ficheiro inválido"), std::string::npos) << name;
    }
    // The target that "../escape.jpg" would have reached, one level up in the task folder, was not
    // written.
    EXPECT_FALSE(QFile::exists(server->dataDir() + QString("/files/t%1/escape.jpg").arg(tarefa)));

    // 1024*1024+1 bytes is one byte over the fixture's 1 MB limit.
    const Json tooBig = upload(tarefa, "REC-F", "grande.bin", std::string(1024 * 1024 + 1, 'x'));
    EXPECT_NE(messageOf(tooBig).find("tamanho máximo"), std::string::npos) << tooBig.dump();
    EXPECT_FALSE(QFile::exists(attachment(tarefa, bem, "grande.bin")));

    // Refused when the record was never sent, and when task 1204 does not hold REC-F.
    EXPECT_NE(messageOf(upload(tarefa, "NOT-SENT", "a.jpg", "x")).find("não existe"), std::string::npos);
    EXPECT_NE(messageOf(upload(1204, "REC-F", "a.jpg", "x")).find("não existe"), std::string::npos);

    EXPECT_EQ(result(c->tarefa("delTarefaBemFile", {tarefa, "REC-F", "foto 1.jpg"}))["success"], true);
    EXPECT_FALSE(QFile::exists(attachment(tarefa, bem, "foto 1.jpg")));
    // A file of the data folder (the SQLite database, in that mode) is out of reach.
    writeFile(server->dataDir() + "/keep.txt", "keep");
    // A relative name that climbs from the record folder up into the data folder is refused, and
    // keep.txt survives.
    EXPECT_TRUE(isException(c->tarefa("delTarefaBemFile", {tarefa, "REC-F", "../../keep.txt"})));
    EXPECT_TRUE(QFile::exists(server->dataDir() + "/keep.txt"));
}

TEST_P(ServerTarefa, AnUploadNameIsKeptAsItCameOrRefusedWithAReasonTheProgramShows)
{
    const qint64 tarefa = result(c->tarefa("newTarefa", {"lev", "nomes"}))["id"];
    const qint64 bem = result(c->tarefa("putTarefaBem", {tarefa, "REC-N", record("Monitor", 3)}))["id"];
    struct Case
    {
        std::string name;
        std::string refusal; // in the answer's message; empty: accepted
    };
    // Accepted names include non-ASCII text and a leading dot. The refused ones have bytes that
    // are not UTF-8, an overlong form, an encoded surrogate, a cut-off sequence, and the prefix
    // the server keeps for its temporary files.
    const std::vector<Case> cases = {
        {"foto 1.jpg", ""},
        {"Ação Ünïcode 日本 🙂.jpg", ""},
        {".partido.jpg", ""}, // only the store's own prefix is taken
        {"bad\xFF\xFEutf8.png", "não é texto UTF-8 válido"},
        {"overlong\xC0\xAF.jpg", "não é texto UTF-8 válido"},
        {"surrogate\xED\xA0\x80.jpg", "não é texto UTF-8 válido"},
        {"cut\xC3.jpg", "não é texto UTF-8 válido"},
        {".part-1a2b3c4d5e6f", "que o servidor reserva para os seus ficheiros temporários"},
    };
    ServerDb db(server->database());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Json answer = result(upload(tarefa, "REC-N", k.name, "DATA"));
        // The same decoded name serves both the path on disk and the database lookup below.
        const QString path = attachment(tarefa, bem, QString::fromUtf8(k.name.data(), qsizetype(k.name.size())));
        const qint64 rows = db.value("SELECT count(*) FROM bem_files WHERE bem_id=? AND filename=?",
                                     {sqlInt(bem), QString::fromUtf8(k.name.data(), qsizetype(k.name.size()))});
        if (k.refusal.empty()) {
            EXPECT_EQ(answer["success"], true) << answer.dump();
            // The name in the database is the file's, byte for byte.
            EXPECT_EQ(rows, 1);
            EXPECT_EQ(readFile(path), QByteArray("DATA"));
        } else {
            // An answer the program shows for that file (success false and its message), not an exception.
            EXPECT_EQ(answer["success"], false) << answer.dump();
            EXPECT_NE(answer.value("msg", "").find(k.refusal), std::string::npos) << answer.dump();
            EXPECT_EQ(rows, 0);
        }
    }
    // Only the accepted files are in the record's folder.
    EXPECT_EQ(QDir(attachment(tarefa, bem, "")).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_P(ServerTarefa, LabelStatesAreKept)
{
    // The second write of the same label replaces the first, so 100 is what stays.
    EXPECT_EQ(c->tarefa("putTarefaTagStatus", {1202, {{"payload", {{{"num", 300017}, {"newstatus", 900}}}}}})["result"],
              nullptr);
    EXPECT_EQ(c->tarefa("putTarefaTagStatus", {1202, {{"payload", {{{"num", 300017}, {"newstatus", 100}}}}}})["result"],
              nullptr);
    // Refused payloads: none at all, a payload that is not a list, a non-numeric num, and a
    // negative num.
    for (const Json &bad : {Json(nullptr), Json{{"payload", 5}}, Json{{"payload", {{{"num", "x"}}}}},
                            Json{{"payload", {{{"num", -1}, {"newstatus", 900}}}}}})
        EXPECT_TRUE(isException(c->tarefa("putTarefaTagStatus", {1202, bad}))) << bad.dump();

    ServerDb db(server->database());
    EXPECT_EQ(db.value("SELECT status FROM tag_status WHERE tarefa_id=1202 AND num=300017"), 100);
}

TEST_P(ServerTarefa, TerminatingATaskEndsItsWork)
{
    const qint64 tarefa = result(c->tarefa("newTarefa", {"lev", "para terminar"}))["id"];
    // Status 300 is accepted both with and without a text, while 0 and 42 are refused.
    EXPECT_EQ(result(c->tarefa("setTarefaStatus", {tarefa, 300, "feito"}))["success"], true);
    EXPECT_EQ(result(c->tarefa("setTarefaStatus", {tarefa, 300, ""}))["success"], true);
    EXPECT_EQ(result(c->tarefa("setTarefaStatus", {tarefa, 0, ""}))["success"], false);
    EXPECT_EQ(result(c->tarefa("setTarefaStatus", {tarefa, 42, ""}))["success"], false);
    // Once the task is terminated it takes no more records and no check-in.
    EXPECT_NE(messageOf(c->tarefa("putTarefaBem", {tarefa, "R", record("Mesa", 2)})).find("terminada"),
              std::string::npos);
    EXPECT_TRUE(isException(c->tarefa("checkIn", {tarefa, "zorvfieldapp/2.0.186.0"})));
}

// Unlike ServerTarefa, each test here starts its own processes, because it stops and restarts them
// on the same folder.
class ServerData : public ::testing::TestWithParam<Backend>
{
};
INSTANTIATE_TEST_SUITE_P(Backends, ServerData, ::testing::ValuesIn(backends()), backendName);

TEST_P(ServerData, SurvivesARestartAndIsNotSeededTwice)
{
    const QString dir = freshDir("srv-restart");
    const std::string database = databaseFor(GetParam(), dir);
    qint64 tarefa = 0, id = 0;
    {
        // The first server lives only inside this scope, so it has exited before the second starts
        // on the same folder and database.
        ServerProcess server(dir, {"--seed", "demo"}, database);
        ASSERT_GT(server.port(), 0);
        Caller c(server.port());
        c.login("demo", "demo");
        tarefa = c.tarefa("newTarefa", {"lev", "persistente"})["result"]["id"];
        id = c.tarefa("putTarefaBem", {tarefa, "KEEP", record("Mesa", 2)})["result"]["id"];
        ASSERT_GT(id, 0);
    }
    ServerProcess again(dir, {"--seed", "demo"}, database);
    ASSERT_GT(again.port(), 0);
    Caller c(again.port());
    c.login("demo", "demo");
    const Json rows = c.tarefa("getTarefaBens", {{{"Tarefa_id", tarefa}}})["result"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], id);
    // The second start with --seed still finds 240 audit items, not double that, so the demo data
    // was seeded only once.
    EXPECT_EQ(c.tarefa("getAuditBens", {1201})["result"].size(), 240u);
}

} // namespace
