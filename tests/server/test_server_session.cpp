// Log-in, the session document, access refusals and malformed input, against the real server.
#include "postgres_cluster.h"
#include "server_harness.h"

#include <gtest/gtest.h>
#include <set>

using namespace zorv;
using namespace zorv::test;

namespace {

// Runs the session tests once per backend against a real server process, which SetUp takes from a
// registry kept for the whole suite. Each test makes its own Caller, logs in or sets a cookie and
// entity by hand, and posts Ext.Direct-style RPC bodies to /app.direct. The checks cover the shape
// of the session document returned by login, refused logins and refused calls, log-off, malformed
// or oversized JSON, and what the server writes to its request log. The server may be shared by
// every test of a backend, so no test here should depend on state left by another.
class ServerSession : public ::testing::TestWithParam<Backend>
{
protected:
    // Drops the servers kept for this suite once its last test has run, so none outlives the
    // suite.
    static void TearDownTestSuite() { servers.clear(); }
    void SetUp() override
    {
        server = servers.get(GetParam(), "srv-session");
        // A port of zero or less means the process never came up; the message names the program
        // that was started.
        ASSERT_GT(server->port(), 0) << "zorv-server did not start: " << serverProgram().toStdString();
    }
    static ServersByBackend servers;
    ServerProcess *server = nullptr;
};
ServersByBackend ServerSession::servers;
INSTANTIATE_TEST_SUITE_P(Backends, ServerSession, ::testing::ValuesIn(backends()), backendName);

TEST_P(ServerSession, LoginAnswersTheSessionDocumentAndAnHttpOnlyCookie)
{
    Caller c(server->port());
    // The user name carries a capital and a trailing space, and login must still succeed.
    const Json answer = c.login("Demo ", "demo");
    ASSERT_EQ(answer.value("type", ""), "rpc") << answer.dump();
    EXPECT_NE(c.setCookie.find("ZORVSESSID="), std::string::npos);
    EXPECT_NE(c.setCookie.find("HttpOnly"), std::string::npos);

    const Json &doc = answer["result"];
    EXPECT_EQ(doc["CurrEntidade"], 7);
    EXPECT_FALSE(doc["entidadeName"].get<std::string>().empty());
    // The demo user belongs to exactly two entities, and each role code is at most two characters
    // long.
    ASSERT_EQ(doc["entidades"].size(), 2u);
    for (const Json &e : doc["entidades"]) {
        EXPECT_TRUE(e["id"].is_number_integer());
        EXPECT_LE(e["role"].get<std::string>().size(), 2u);
    }
    EXPECT_EQ(doc["f"]["name"], "Utilizador de Demonstração");
    EXPECT_EQ(doc["flags"]["9000"], true);

    // Session tables: every column of the type, in the type's order.
    const Json &groups = doc["Tables"]["GrupoCampos"];
    // The expected column list is not alphabetical, so this comparison only passes if Json keeps
    // members in the order the server sent them.
    ASSERT_GE(groups.size(), 4u);
    std::vector<std::string> columns;
    for (const auto &item : groups[0].items())
        columns.push_back(item.key());
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "name", "uiWidth", "uiColumns", "sorter", "recVersion",
                                                 "recUser", "recDate"}));
    // More than one distinct width and column count shows that these values come from the data and
    // are not one shared default.
    std::set<int> widths, columnCounts;
    for (const Json &g : groups) {
        widths.insert(g["uiWidth"].get<int>());
        columnCounts.insert(g["uiColumns"].get<int>());
    }
    EXPECT_GT(widths.size(), 1u);
    EXPECT_GT(columnCounts.size(), 1u);

    const Json &fields = doc["Tables"]["CustomField"];
    // The first custom field must carry exactly 28 members, one per column of its type.
    ASSERT_EQ(fields[0].size(), 28u);
    std::set<std::string> kinds, headerFields, dicsNeeded;
    bool limited = false, excluded = false, noMulti = false, copiable = false;
    for (const Json &f : fields) {
        kinds.insert(f["fieldtype"].get<std::string>());
        // A header field is one outside every group (GrupoCampos_id 0) that is flagged as a header
        // field.
        if (f["GrupoCampos_id"] == 0 && f["is_headerfield"] == 1)
            headerFields.insert(f["fieldName"].get<std::string>());
        if (!f["dic"].get<std::string>().empty())
            dicsNeeded.insert(f["dic"].get<std::string>());
        // Each flag only records that at least one field has the property; all four are required
        // together below.
        limited |= !f["tiposFicha"].get<std::string>().empty();
        // Sheet "1" in the list means every sheet, so a list naming it limits nothing.
        const QStringList sheets = QString::fromStdString(f["tiposFicha"].get<std::string>()).split(',');
        // An empty list splits into one empty item, so it passes, as does a lone "1"; only a
        // longer list containing "1" fails.
        EXPECT_TRUE(sheets.size() == 1 || !sheets.contains("1")) << f["fieldName"];
        excluded |= !f["tiposFichaExclude"].get<std::string>().empty();
        noMulti |= f["no_multi"] == 1;
        copiable |= f["is_copiable"] == 1;
        if (f["fieldtype"] == "string") {
            EXPECT_GT(f["fieldSize"].get<int>(), 0) << f["fieldName"];
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"string", "memo", "dic", "dicmulti", "tipo", "dim", "numeric", "conjfunc",
                                            "checkbox", "classificador"}));
    EXPECT_EQ(headerFields, (std::set<std::string>{"localizacao", "ProprietBem", "departamento", "Tipo_id"}));
    EXPECT_TRUE(limited && excluded && noMulti && copiable);

    // Every dictionary a field names is described, with its entries.
    const Json &dics = doc["Dics"];
    // The sheet-type dictionary must be sent even if no field names it.
    dicsNeeded.insert("tipoficha");
    for (const std::string &id : dicsNeeded) {
        ASSERT_TRUE(dics.contains(id)) << id;
        EXPECT_EQ(dics[id]["id"], id);
        EXPECT_TRUE(dics[id].contains("name") && dics[id].contains("literal"));
        EXPECT_FALSE(dics[id]["data"].empty()) << id;
    }
    for (const char *longList : {"tipo", "modelo", "localizacao", "classificador"})
        EXPECT_GE(dics[longList]["data"].size(), 100u) << longList;
    std::set<std::string> brands;
    for (const Json &m : dics["marca"]["data"])
        brands.insert(m["name"].get<std::string>());
    // Every model's parent must be the name of some brand in the marca dictionary.
    for (const Json &m : dics["modelo"]["data"])
        ASSERT_TRUE(brands.count(m["parentName"].get<std::string>())) << m.dump();
    for (const Json &t : dics["tipo"]["data"])
        ASSERT_GT(t["TipoFicha_id"].get<int>(), 0) << t.dump();
    const Json &cls = dics["classificador"]["data"][0];
    EXPECT_EQ(cls["TipoClassificador_id"], 2);
    EXPECT_FALSE(cls["code"].get<std::string>().empty());
    EXPECT_FALSE(cls["pathName"].get<std::string>().empty());
    EXPECT_GT(cls["taxaAmortizPerc"].get<double>(), 0);
}

TEST_P(ServerSession, LoginRefusals)
{
    // The empty user with the empty password is included; every case must give the same message,
    // so the answer never shows which part was wrong.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"demo", "wrong"}, {"demo", ""}, {"nobody", "demo"}, {"", ""}};
    for (const auto &[user, password] : cases) {
        Caller c(server->port());
        const Json answer = c.login(user, password);
        EXPECT_TRUE(isException(answer)) << user << "/" << password;
        EXPECT_EQ(messageOf(answer), "Nome de utilizador ou palavra-passe incorrectos.");
        // A refused login must not set any cookie.
        EXPECT_TRUE(c.setCookie.empty());
    }
}

TEST_P(ServerSession, CallsWithoutAValidSessionOrEntityAreRefused)
{
    Caller good(server->port());
    good.login("demo", "demo");
    struct Case
    {
        const char *what;
        std::string cookie, entidade;
        std::string method;
        Json data;
        std::string message;
    };
    // The forged cookie is well formed but unknown. "7 OR 1=1" must be refused as not a number,
    // and tasks 1203 and 1204 must look nonexistent through entity 7, not forbidden.
    const std::vector<Case> cases = {
        {"no cookie", "", "7", "getNovasTarefasUtilizador", Json::array(), "Sessão inválida"},
        {"forged cookie", "ZORVSESSID=" + std::string(64, 'a'), "7", "getNovasTarefasUtilizador", Json::array(),
         "Sessão inválida"},
        {"foreign entity", good.cookie, "19", "getNovasTarefasUtilizador", Json::array(), "Não tem acesso"},
        {"entity not a number", good.cookie, "7 OR 1=1", "getNovasTarefasUtilizador", Json::array(),
         "Entidade inválida"},
        {"no entity", good.cookie, "", "getNovasTarefasUtilizador", Json::array(), "Entidade"},
        {"task of another entity of the same user", good.cookie, "7", "getAuditBens", {1203}, "não existe"},
        {"task of a foreign entity", good.cookie, "7", "getAuditBens", {1204}, "não existe"},
    };
    for (const Case &k : cases) {
        Caller c(server->port());
        // A fresh Caller per case, so only the cookie and entity headers differ between cases.
        c.cookie = k.cookie;
        c.entidade = k.entidade;
        const Json answer = c.tarefa(k.method, k.data);
        EXPECT_TRUE(isException(answer)) << k.what;
        // A refusal must carry no partial result next to the exception.
        EXPECT_FALSE(answer.contains("result")) << k.what;
        EXPECT_NE(messageOf(answer).find(k.message), std::string::npos) << k.what << ": " << messageOf(answer);
    }

    // The same user reaches the task through its own entity.
    good.entidade = "12";
    // Switching the same session to entity 12 reaches task 1203 and its 60 records.
    EXPECT_EQ(good.tarefa("getAuditBens", {1203})["result"].size(), 60u);
}

TEST_P(ServerSession, LogOffEndsTheSession)
{
    Caller c(server->port());
    c.login("demo", "demo");
    EXPECT_FALSE(isException(c.call("appSessionAPI", "getSessionInfo", Json::array())));
    EXPECT_FALSE(isException(c.call("appSessionAPI", "doLogff", Json::array())));
    // After log-off the old cookie opens neither task calls nor the session info.
    EXPECT_TRUE(isException(c.tarefa("getNovasTarefasUtilizador", Json::array())));
    EXPECT_TRUE(isException(c.call("appSessionAPI", "getSessionInfo", Json::array())));
}

TEST_P(ServerSession, MalformedRequestsAnswerExceptionsAndTheServerKeepsServing)
{
    Caller c(server->port());
    c.login("demo", "demo");
    // Builds the body by plain concatenation, so data can be any raw text, including invalid JSON.
    const auto rpc = [](const std::string &action, const std::string &method, const std::string &data) {
        return R"({"action":")" + action + R"(","method":")" + method + R"(","type":"rpc","tid":9,"data":)" + data +
               "}";
    };
    // The last two cases nest 100000 brackets, at top level and inside an argument; both must be
    // refused with the nesting message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"action\":", "Malformed JSON request"},
        {"", "Malformed JSON request"},
        {"42", "must be a JSON object"},
        {"[]", "empty batch"},
        {R"({"method":"checkIn","type":"rpc","tid":1,"data":[]})", "\"action\" and \"method\""},
        {rpc("nopeAPI", "x", "[]"), "Unknown action"},
        {rpc("tarefaAPI", "nope", "[]"), "Unknown method"},
        {rpc("tarefaAPI", "checkIn", "[1201]"), "expects 2 argument(s), got 1"},
        {rpc("tarefaAPI", "checkIn", R"(["1201","x"])"), "argument 1 (Tarefa_id) must be an integer"},
        {rpc("tarefaAPI", "putTarefaBem", R"([1201,"A",[1]])"), "argument 3 (rec) must be an object or null"},
        {rpc("tarefaAPI", "checkIn", R"({"a":1})"), "\"data\" must be an array"},
        {R"({"action":"tarefaAPI","method":"checkIn","type":5,"tid":1,"data":[]})", "Unsupported request type"},
        {rpc("tarefaAPI", "auditoriaCreate", "[{},{}]"), "is not offered"},
        {rpc("tarefaAPI", "putTarefaBemFile", R"([1201,"A","",""])"), "multipart form"},
        {std::string(100000, '[') + std::string(100000, ']'), "nested deeper"},
        {rpc("tarefaAPI", "putTarefaBem", "[1201,\"A\"," + std::string(100000, '[') + std::string(100000, ']') + "]"),
         "nested deeper"},
    };
    for (const auto &[body, message] : cases) {
        const Json answer = c.post(body);
        // Even an empty batch "[]" is answered with a single exception object, not an array.
        ASSERT_TRUE(answer.is_object()) << body;
        EXPECT_TRUE(isException(answer)) << body;
        EXPECT_NE(messageOf(answer).find(message), std::string::npos) << body << " -> " << messageOf(answer);
    }

    // A batch is answered in order, each call on its own; the server still serves.
    const Json batch =
        c.post("[" + rpc("tarefaAPI", "nope", "[]") + "," + rpc("tarefaAPI", "getNovasTarefasUtilizador", "[]") + "]");
    // The unknown method fails on its own while the call after it is still run and returns the
    // user's two tasks.
    ASSERT_TRUE(batch.is_array());
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_TRUE(isException(batch[0]));
    EXPECT_EQ(batch[1]["type"], "rpc");
    EXPECT_EQ(batch[1]["result"].size(), 2u);
}

TEST_P(ServerSession, RequestLogHasOneLinePerRequestWithoutSecrets)
{
    Caller c(server->port());
    // A failed login with a distinctive password comes first, so its text can be searched for in
    // the log.
    c.login("demo", "s3cret-Passw0rd");
    c.login("demo", "demo");
    c.tarefa("getNovasTarefasUtilizador", Json::array());
    const QByteArray log = server->outputWith("tarefaAPI.getNovasTarefasUtilizador\n");
    // Each request logs as method, path, status and action.method, ending the line.
    EXPECT_TRUE(log.contains("POST /app.direct 200 appSessionAPI.doAuth\n"));
    EXPECT_TRUE(log.contains("POST /app.direct 200 tarefaAPI.getNovasTarefasUtilizador\n"));
    EXPECT_FALSE(log.contains("s3cret-Passw0rd"));
    // The session value after "ZORVSESSID=" must never appear in the log.
    EXPECT_FALSE(log.contains(QByteArray::fromStdString(c.cookie.substr(c.cookie.find('=') + 1))));
}

} // namespace
