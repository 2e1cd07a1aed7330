// zorv-server admin: the organisation's users, forms, registers, exports and
// backups, on a real data folder and each database. A refused command leaves
// them as they were.
#include "foundation/sqlite_db.h"
#include "server/admin/admin_commands.h"
#include "server/admin/demo_seed.h"
#include "server/postgres_cluster.h"
#include "server/registers/csv_text.h"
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

// Sample files read from the source tree; forms-demo.json is loaded into entity 3 by SetUp and is
// also the text export-forms must reproduce byte for byte for the demonstration data.
const std::string kSamples = std::string(ZORV_SOURCE_DIR) + "/server/samples/";

// What one in-process runAdmin call left: its return code and the text written to each stream, so
// a test checks both the status and the message wherever it was written.
struct AdminRun
{
    int rc = 0;
    std::string out, err;
};

// The whole line holding the first match of needle, without its line break, or empty when there is
// none. For "a\nrow 3: x\nb" and "row 3: " the match is at 2, the break before it at 1 and the one
// after at 10, so the result is the 8 characters "row 3: x".
std::string lineOf(const std::string &text, const std::string &needle)
{
    const auto at = text.find(needle);
    if (at == std::string::npos)
        return {};
    // rfind from the match position finds the break before it; npos means the match is on the
    // first line, which then starts at 0. When no break follows, find gives npos, the length
    // becomes huge, and substr takes the rest of the text.
    const auto start = text.rfind('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       text.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
}

// Each test runs once per backend from test::backends(). SetUp gives every run a fresh folder, so
// ids are predictable: Ana is user 1 and rui user 2, entity 3 exists, and the first task imported
// gets id 1.
class AdminTest : public ::testing::TestWithParam<test::Backend>
{
protected:
    void SetUp() override
    {
        dir = test::freshDir(QStringLiteral("admin")).toStdString();
        data = dir + "/data";
        // databaseFor gives the --database value for the backend. The assert lets it be empty only
        // for SQLite, where admin() and db() then use the data folder's own file.
        database = test::databaseFor(GetParam(), QString::fromStdString(data));
        ASSERT_TRUE(GetParam() == test::Backend::Sqlite || !database.empty());
        ASSERT_EQ(admin({"add-entity", "--name", "Câmara de Teste", "--id", "3"}).rc, 0);
        // Passwords come on standard input, one line each. Both have at least the 8 characters the
        // "short password" case shows to be the minimum.
        ASSERT_EQ(admin({"add-user", "--login", "Ana", "--name", "Ana Silva", "--entity", "3"}, "segredo-1\n").rc, 0);
        // rui is added without --entity, so he works for no entity until a test grants one. The
        // "user outside the entity" case relies on this.
        ASSERT_EQ(admin({"add-user", "--login", "rui", "--name", "Rui"}, "segredo-2\n").rc, 0);
        // The sample forms give entity 3 the lists that register rows are checked against, such as
        // the asset types (Mesa, Cadeira) and the "estado" list.
        const AdminRun forms = admin({"load-forms", "--entity", "3", "--file", kSamples + "forms-demo.json"});
        ASSERT_EQ(forms.rc, 0) << forms.err;
    }

    // Runs the admin command inside this process with the same argument words the binary takes.
    // The two inserts at the front run in reverse order, so the result reads --data D [--database
    // X] followed by the command. The input string is read as standard input.
    AdminRun admin(std::vector<std::string> args, const std::string &input = {})
    {
        if (!database.empty())
            args.insert(args.begin(), {"--database", database});
        args.insert(args.begin(), {"--data", data});
        std::istringstream in(input);
        std::ostringstream out, err;
        AdminRun r;
        r.rc = runAdmin(args, in, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // Writes the file in the test's folder, beside the data folder and so outside every snapshot,
    // and returns its path. Case tables call it inline, so their files exist before any case runs.
    std::string file(const std::string &name, const std::string &content)
    {
        test::writeFile(QString::fromStdString(dir + "/" + name), QByteArray::fromStdString(content));
        return dir + "/" + name;
    }
    // The folder's database, as the server opens it.
    ServerDb &db()
    {
        // Created on the first call and reused afterwards. serverDatabase chooses the data
        // folder's SQLite file or the --database target.
        if (!m_db)
            m_db = std::make_unique<ServerDb>(serverDatabase(data, database));
        return *m_db;
    }
    bool postgres() { return GetParam() == test::Backend::Postgres; }
    // Single-cell helpers for queries that yield one value, both going through the connection from
    // db().
    qint64 value(const char *sql) { return db().value(sql); }
    QString text(const char *sql) { return QString::fromStdString(db().text(sql)); }
    // Every row of a query, its values joined by '|'.
    QStringList rows(const std::string &sql)
    {
        QStringList out;
        auto q = db().query(sql.c_str());
        while (q->step()) {
            QStringList values;
            for (int i = 0; i < q->columnCount(); ++i)
                values << (q->isNull(i) ? QStringLiteral("NULL") : q->text(i));
            out << values.join('|');
        }
        return out;
    }

    // Every row of every table, and every file of the folder.
    QString snapshot()
    {
        // The table list comes from whichever catalogue the backend has. Each table is dumped
        // ordered by its first column, so storage order does not change the text that before/after
        // comparisons use.
        const QStringList tables =
            rows(postgres() ? "SELECT table_name FROM information_schema.tables WHERE table_schema='public' ORDER BY 1"
                            : "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
        // Guards the comparisons: an empty table list would make every snapshot equal and every
        // "changes nothing" check pass.
        EXPECT_TRUE(tables.contains(QStringLiteral("users"))) << "the catalogue names the tables";
        QString all;
        for (const QString &t : tables)
            all += t + ":" + rows("SELECT * FROM \"" + t.toStdString() + "\" ORDER BY 1").join(';') + "\n";
        // Hidden files are included, so a stray file with a leading dot, like the .part- names in
        // the backup test, counts as a change too.
        QDirIterator it(QString::fromStdString(data), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList names;
        while (it.hasNext())
            names << it.next();
        // Sorted because directory iteration order is not fixed.
        names.sort();
        // The database's own files change with every read (WAL); the rows above are its content.
        names.removeIf([](const QString &n) { return n.contains(QStringLiteral("zorv-server.db")); });
        return all + names.join('\n');
    }

    // dir is the test's fresh folder, holding input files and export targets; data is its data
    // subfolder, named by every admin call.
    std::string dir, data;
    std::string database; // --database: empty for the folder's SQLite file
    // A member so it can read dir. It returns void because gtest's ASSERT_* macros can only return
    // from a void function.
    void checkSqliteBackup(const AdminRun &backup, qint64 bem);

private:
    std::unique_ptr<ServerDb> m_db;
};
// Each instance is named by test::backendName, so a failure report shows which database it ran on.
INSTANTIATE_TEST_SUITE_P(Backends, AdminTest, ::testing::ValuesIn(test::backends()), test::backendName);

// The ten columns of a register, with CRLF line ends. kGoodRow fills every one and becomes row 2
// of the file; later rows that repeat its numero 1001 or etiqueta 5001 are reported against row 2.
const char *const kHeader =
    "numeroInventario,tipo,localizacao,etiqueta,marca,estado,valorAquisicao,material,dimensoes,is_imobilizado\r\n";
// valorAquisicao is quoted because its decimal comma would otherwise split the field. "125,50" is
// stored as 125.5, "Madeira; Metal" becomes a two-item list, and 60x55x90 becomes the
// larg/prof/alt object, as ARegisterRowBecomesAnAssetToAudit shows.
const char *const kGoodRow = "1001,Cadeira,Edifício Sede / Piso 0 / Sala 0.01,5001,Vitra,Bom,\"125,50\",Madeira; "
                             "Metal,60x55x90,sim\r\n";

// In the case table, code 2 goes with a wrong command line (unknown command, bad option value,
// password given as an option). Code 1 goes with a request the data refuses. Every case must leave
// the database rows and the data folder's files as they were.
TEST_P(AdminTest, RefusedCommandsSayWhyAndChangeNothing)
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
    // Row 2 of every file built here is the good row, so the rows passed in start at row 3. This
    // is why the open quote case is reported as "row 3".
    const auto csvFile = [&](const std::string &name, const std::string &rows) {
        return file(name, std::string(kHeader) + kGoodRow + rows);
    };
    // " ANA " is refused as the existing "ana", so logins are compared trimmed and lower-cased.
    // The forms case expects all seven faults in a single refusal, each with its place in the
    // file, with the last line cut before its list of allowed types.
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
         // A PostgreSQL database is copied by its own tool, wherever the copy was to go.
         postgres() ? "pg_dump" : "the backup cannot go inside the data folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The snapshot is taken anew right before each command, so each case is judged only on its
        // own changes.
        const QString before = snapshot();
        const AdminRun r = admin(c.args, c.input);
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        // The expected text may be on either stream: refused rows are listed on standard output
        // and summaries on standard error.
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
        EXPECT_EQ(snapshot(), before);
    }
}

// Twelve bad rows, each breaking one rule, sit between two good rows (1001 and 1013). Refused as a
// whole, the file stores nothing; with --skip-bad-rows, exactly the two good rows are stored.
TEST_P(AdminTest, EveryRefusedRowIsNamedAndNothingIsStoredUnlessTheOthersAreWanted)
{
    // Each kind of bad row, after a good one; the row numbers are the spreadsheet's.
    struct BadRow
    {
        std::string row;
        std::string reason;
    };
    // Each entry follows kGoodRow on row 2, so bad[i] is reported as row i + 3. The duplicates are
    // reported against row 2, where 1001 and etiqueta 5001 first appear.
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
    // A good row after all the bad ones, so the second import has a second asset to store.
    content += "1013,Mesa,,,,,,,,\r\n";
    const std::string csvPath = file("register.csv", content);

    const QString before = snapshot();
    const AdminRun refused = admin({"import-register", "--entity", "3", "--name", "Auditoria", "--file", csvPath});
    EXPECT_EQ(refused.rc, 1);
    // Without the option, a single refused row refuses the whole file, and the summary counts the
    // refusals.
    EXPECT_NE(refused.err.find("12 rows refused; nothing was imported"), std::string::npos) << refused.err;
    // Each message is found by its row number. Comparing the whole line also checks that nothing
    // follows the reason.
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(lineOf(refused.out, "row " + std::to_string(i + 3) + ": "),
                  "row " + std::to_string(i + 3) + ": " + bad[i].reason)
            << refused.out;
    EXPECT_EQ(snapshot(), before);

    // The same file with --skip-bad-rows: the 12 listed rows are left out and the two good ones
    // are stored.
    const AdminRun skipped =
        admin({"import-register", "--entity", "3", "--name", "Auditoria", "--file", csvPath, "--skip-bad-rows"});
    EXPECT_EQ(skipped.rc, 0) << skipped.err;
    EXPECT_NE(skipped.out.find("2 assets imported, 12 rows left out"), std::string::npos) << skipped.out;
    EXPECT_EQ(value("SELECT count(*) FROM bens"), 2);
}

// Shows how a row becomes a bens record: some columns fill table columns, and the row's other
// values go into the JSON column.
TEST_P(AdminTest, ARegisterRowBecomesAnAssetToAudit)
{
    const AdminRun r = admin({"import-register", "--entity", "3", "--name", "Auditoria 2026", "--user", "ana", "--file",
                              file("r.csv", std::string(kHeader) + kGoodRow + "1002,Mesa,,,,,,,,\r\n")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "task 1 \"Auditoria 2026\": 2 assets imported\n");
    // A new task from an import has type audit and status 0, and belongs to --user ana, user 1.
    EXPECT_EQ(text("SELECT name || '|' || tipo_tarefa || '|' || status || '|' || user_id FROM tarefas"),
              QStringLiteral("Auditoria 2026|audit|0|1"));
    // The name joins tipo and marca ("Cadeira" and "Vitra"). A row with an etiqueta gets tipo_etiq
    // single_com, while 1002, without one, gets single_sem below. sent starts at 0.
    EXPECT_EQ(text("SELECT numero_inventario || '|' || name || '|' || tipo_etiq || '|' || etiq || '|' || name_tipo "
                   "|| '|' || name_localiz || '|' || sent FROM bens ORDER BY numero_inventario LIMIT 1"),
              QStringLiteral("1001|Cadeira Vitra|single_com|5001|Cadeira|Edifício Sede / Piso 0 / Sala 0.01|0"));
    // The JSON keeps typed values: the decimal comma read as 125.5, the ';' list split, the
    // dimensions split, and "sim" stored as 1. Tipo_id and localizacao are added after the row's
    // own columns.
    EXPECT_EQ(text("SELECT json FROM bens WHERE numero_inventario=1001"),
              QStringLiteral(R"({"marca":"Vitra","estado":"Bom","valorAquisicao":125.5,"material":["Madeira",)"
                             R"("Metal"],"dimensoes":{"larg":60,"prof":55,"alt":90},"is_imobilizado":1,)"
                             R"("Tipo_id":"Cadeira","localizacao":"Edifício Sede / Piso 0 / Sala 0.01"})"));
    EXPECT_EQ(text("SELECT tipo_etiq || '|' || name FROM bens WHERE numero_inventario=1002"),
              QStringLiteral("single_sem|Mesa"));
    // Two assets, each with its own xrec_id and audit_bem_id, give 2 + 2 = 4. A shared id in
    // either column would lower the sum.
    EXPECT_EQ(value("SELECT count(DISTINCT xrec_id) + count(DISTINCT audit_bem_id) FROM bens"), 4);

    // A separator of ';' as spreadsheets write in many locales.
    const AdminRun semi = admin({"import-register", "--entity", "3", "--name", "Outra", "--file",
                                 file("s.csv", "\xEF\xBB\xBFnumeroInventario;tipo;valorAquisicao\n7;Mesa;10,5\n")});
    ASSERT_EQ(semi.rc, 0) << semi.err;
    // The file opens with a byte order mark, uses LF ends and ';' separators. With ';' as the
    // separator, "10,5" needs no quotes and is still read as 10.5.
    EXPECT_EQ(text("SELECT json FROM bens WHERE numero_inventario=7"),
              QStringLiteral(R"({"valorAquisicao":10.5,"Tipo_id":"Mesa"})"));
}

TEST_P(AdminTest, TheRegisterReaderTakesEachRowAsTheSpreadsheetShowsIt)
{
    // Each file gives its assets ("numero|name", in number order) or its refused rows, as printed.
    struct Case
    {
        const char *what;
        std::string csv;
        std::string outcome;
    };
    // Four columns, so "column 3 (name)" in messages is the third field of a row.
    const std::string h = "numeroInventario,tipo,name,etiqueta\r\n";
    // In the first case rows 2 and 4 are refused for a stray quote while row 3 is read normally,
    // so a stray quote never opens a quoted field that swallows later rows. In the second, ""
    // inside quotes is one quote, and the CRLF inside the quoted name stays part of the name.
    const std::vector<Case> cases = {
        {"a quote inside an unquoted field is that row's fault, never a quoted field",
         h + "1,Monitor,Monitor 24\",101\r\n2,Monitor,Monitor 25,102\r\n3,Monitor,Monitor 27\",103\r\n",
         "row 2: column 3 (name): a quote (\") inside a field that does not start with one (a field with quotes is "
         "written whole between quotes, its own quotes doubled)\n"
         "row 4: column 3 (name): a quote (\") inside a field that does not start with one (a field with quotes is "
         "written whole between quotes, its own quotes doubled)\n"},
        {"quotes doubled inside a quoted field, and a separator and a line break in it",
         h + "1,Monitor,\"Monitor 24\"\", sala \"\"A\"\"\",101\r\n2,Mesa,\"Mesa\r\nlonga\",\r\n",
         "1|Monitor 24\", sala \"A\"\n2|Mesa\r\nlonga\n"},
        {"text after a closing quote", h + "1,\"Monitor\"x,,\r\n",
         "row 2: column 2 (tipo): text after the closing quote of a quoted field (a quote inside a field must be "
         "doubled)\n"},
        {"a cell spanning lines is one row: the rows after it keep the spreadsheet's numbers",
         h + "1,Mesa,\"linha 1\nlinha 2\nlinha 3\",\r\n2,Mesa,,abc\r\n",
         "row 3: etiqueta \"abc\" is not a label number (a whole number above 0)\n"},
        {"blank rows are rows of the spreadsheet", h + "\r\n\r\n2,Mesa,,abc\r\n",
         "row 4: etiqueta \"abc\" is not a label number (a whole number above 0)\n"},
        {"lone CR line endings (old spreadsheets)", "numeroInventario,tipo\r1,Mesa\r2,Cadeira\r",
         "1|Mesa\n2|Cadeira\n"},
        {"semicolons, with a comma inside a quoted header cell", "numeroInventario;tipo;\"marca, modelo\"\n1;Mesa;x\n",
         "row 1: the column \"marca, modelo\" is neither"},
        {"semicolons, blanks around quoted fields", "numeroInventario;tipo;name\n1; \"Mesa\" ;\"A; B\"\n", "1|A; B\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each successful import adds one task, so the task made by this case has id before + 1.
        const qint64 before = value("SELECT count(*) FROM tarefas");
        const AdminRun r = admin({"import-register", "--entity", "3", "--name", "T", "--file", file("t.csv", c.csv)});
        // A zero code means the file was taken, and the stored assets are compared. Otherwise the
        // refusal must name the expected fault and add no task.
        if (r.rc == 0) {
            const QStringList assets =
                rows("SELECT numero_inventario, name FROM bens WHERE tarefa_id=" + std::to_string(before + 1) +
                     " ORDER BY numero_inventario");
            // The final "\n" matches the expected outcomes, each asset ending with a line break.
            EXPECT_EQ(assets.join('\n').toStdString() + "\n", c.outcome);
        } else {
            EXPECT_EQ(r.rc, 1);
            EXPECT_NE((r.out + r.err).find(c.outcome), std::string::npos) << r.out << r.err;
            EXPECT_EQ(value("SELECT count(*) FROM tarefas"), before);
        }
    }
}

TEST_P(AdminTest, AnImportInManyStepsKeepsEveryGoodRowOnce)
{
    // Rows enough for several transactions; the rows the first reading refused are left out.
    std::string content = "numeroInventario,tipo,etiqueta\r\n";
    // Numeros 1000, 2000, 3000 and 4000 get etiqueta 1, and all others get 100000 + n. Numero n is
    // on row n + 1, so 1000 (row 1001) holds etiqueta 1 first, and the other three are left out:
    // 4500 - 3 = 4497.
    for (int n = 1; n <= 4500; ++n)
        content += std::to_string(n) + ",Mesa," + std::to_string(n % 1000 == 0 ? 1 : 100000 + n) + "\r\n";
    const AdminRun r = admin({"import-register", "--entity", "3", "--name", "Grande", "--skip-bad-rows", "--file",
                              file("big.csv", content)});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("row 2001: etiqueta 1 is on row 1001 already"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4497 assets imported, 3 rows left out"), std::string::npos) << r.out;
    EXPECT_EQ(value("SELECT count(*) FROM bens"), 4497);
    // One distinct audit_bem_id per stored asset shows that no row was stored twice across the
    // transactions.
    EXPECT_EQ(value("SELECT count(DISTINCT audit_bem_id) FROM bens"), 4497);
    EXPECT_EQ(text("SELECT tipo_tarefa FROM tarefas"), QStringLiteral("audit"));
}

TEST_P(AdminTest, UsersAndAccess)
{
    // rui had no entity. The grant gives him entity 3 with role AD, and being his first entity, it
    // becomes his current one.
    EXPECT_EQ(admin({"grant", "--login", "rui", "--entity", "3", "--role", "AD"}).rc, 0);
    EXPECT_EQ(text("SELECT role FROM user_entidades WHERE user_id=2"), QStringLiteral("AD"));
    EXPECT_EQ(value("SELECT curr_entidade FROM users WHERE login='rui'"), 3) << "the first entity is the current one";
    EXPECT_EQ(admin({"set-admin", "--login", "rui", "--on"}).rc, 0);
    EXPECT_EQ(value("SELECT admin FROM users WHERE login='rui'"), 1);
    EXPECT_EQ(admin({"set-password", "--login", "rui"}, "outro-segredo\n").rc, 0);
    EXPECT_TRUE(
        credentials::verifyPassword(text("SELECT pwhash FROM users WHERE login='rui'").toStdString(), "outro-segredo"));
    // A field session for rui (user 2) is written directly, so disable has a session to end.
    db().exec("INSERT INTO sessions(token_digest, user_id, created, last_seen) VALUES('d',2,0,0)");
    EXPECT_EQ(admin({"disable", "--login", "rui"}).rc, 0);
    EXPECT_EQ(value("SELECT disabled FROM users WHERE login='rui'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM sessions"), 0) << "a disabled user's sessions end";
    const AdminRun list = admin({"list-users"});
    // One tab-separated line per user: login, name, "admin" or "-", enabled or disabled, then
    // entity:role for each grant. Ana got role US from add-user --entity.
    EXPECT_EQ(list.out, "ana\tAna Silva\t-\tenabled\t3:US\nrui\tRui\tadmin\tdisabled\t3:AD\n");
    const AdminRun survey =
        admin({"add-survey-task", "--entity", "3", "--name", "Levantamento do Piso 2", "--user", "ana"});
    EXPECT_EQ(survey.rc, 0) << survey.err;
    // A survey task has type lev and belongs to Ana, user 1.
    EXPECT_EQ(text("SELECT tipo_tarefa || '|' || user_id FROM tarefas"), QStringLiteral("lev|1"));
}

// Taking the web view from a user ends their web sessions at once; their
// field program's sessions and other users' web sessions stay.
TEST_P(AdminTest, SetAdminOffEndsTheUsersWebSessions)
{
    // Both users get the web view, so revoking rui's access is the only change the test makes.
    for (const char *login : {"ana", "rui"})
        ASSERT_EQ(admin({"set-admin", "--login", login, "--on"}).rc, 0);
    db().exec("INSERT INTO web_sessions(token_digest, user_id, created, last_seen) "
              "VALUES('ana-web',1,0,0), ('rui-web',2,0,0)");
    db().exec("INSERT INTO sessions(token_digest, user_id, created, last_seen) VALUES('rui',2,0,0)");
    EXPECT_EQ(admin({"set-admin", "--login", "rui", "--off"}).rc, 0);
    // Only rui's web session ends. Ana's web session and rui's field session remain.
    EXPECT_EQ(rows("SELECT token_digest FROM web_sessions"), QStringList{"ana-web"});
    EXPECT_EQ(rows("SELECT token_digest FROM sessions"), QStringList{"rui"});
}

// A list's "literal" is read as the field program reads it: a number, a
// boolean or text; it is stored as 1 or 0.
TEST_P(AdminTest, LoadFormsReadsALiteralListAsTheProgramDoes)
{
    // The sample forms are reloaded with Dics.marca.literal set to each value in turn, and
    // export-forms shows what was stored.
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

TEST_P(AdminTest, TheFormsFileIsWhatTheServerServesAndRoundTrips)
{
    // The sample in the repository is what export-forms writes for the demonstration.
    const std::string demo = dir + "/demo";
    QDir().mkpath(QString::fromStdString(demo));
    // A separate folder, with its own database for PostgreSQL, seeded with the demonstration data,
    // whose forms belong to entity 7.
    const std::string demoDatabase = test::databaseFor(GetParam(), QString::fromStdString(demo));
    {
        // The ServerDb is destroyed at the closing brace, so the seeding connection is gone before
        // runAdmin opens the same database.
        ServerDb seeded(serverDatabase(demo, demoDatabase));
        seedDemo(seeded, demo, "demo-password");
    }
    std::istringstream none;
    std::ostringstream out, err;
    std::vector<std::string> exportForms = {"--data", demo, "export-forms", "--entity", "7"};
    // --database goes in at index 2, after "--data demo", in the same order admin() builds.
    if (!demoDatabase.empty())
        exportForms.insert(exportForms.begin() + 2, {"--database", demoDatabase});
    ASSERT_EQ(runAdmin(exportForms, none, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), test::readFile(QString::fromStdString(kSamples + "forms-demo.json")).toStdString());
    // Loaded into an entity, it comes out the same.
    EXPECT_EQ(admin({"export-forms", "--entity", "3"}).out, out.str());
}

TEST_P(AdminTest, ATaskExportsItsRecordsAndFilesAsAFolderOrAZip)
{
    ASSERT_EQ(admin({"import-register", "--entity", "3", "--name", "A", "--file",
                     file("r.csv", std::string(kHeader) + kGoodRow + "1002,Mesa,,,,,,,,\r\n")})
                  .rc,
              0);
    // Record 1001 as the field program sends it back: audited, with a photo.
    Json fields = Json::parse(text("SELECT json FROM bens WHERE numero_inventario=1001").toStdString());
    // The audit changes estado to Mau, which the export's estado column must show instead of the
    // imported Bom.
    fields["estado"] = "Mau";
    // updated is written through storedFromLocal from local time, and the CSV's syncTime shows it
    // back as 2026/03/02 10:11:12. The audit observation holds a comma and quotes so that the CSV
    // quoting is exercised.
    db().exec("UPDATE bens SET sent=1, updated=?, xrec_data=?, json=? WHERE numero_inventario=1001",
              {QString::fromStdString(storedFromLocal("2026/03/02 10:11:12")),
               QStringLiteral(R"({"etiquetas":"5001,5002","auditStatus":1,"auditDate":"2026/03/02 10:00:00",)"
                              R"("auditObs":"Perna partida, \"urgente\"","auditUser":1})"),
               QString::fromStdString(fields.dump())});
    const qint64 bem = value("SELECT id FROM bens WHERE numero_inventario=1001");
    // bem_files names the attachment, while its bytes sit under files/t1/b<id>/ in the data
    // folder, t1 being task 1.
    db().exec("INSERT INTO bem_files(bem_id, filename, size, stored) VALUES(?, 'frente.jpg', 4, '')", {sqlInt(bem)});
    test::writeFile(QString::fromStdString(data + "/files/t1/b" + std::to_string(bem) + "/frente.jpg"), "JPEG");

    const AdminRun folder = admin({"export-task", "--task", "1", "--out", dir + "/export"});
    ASSERT_EQ(folder.rc, 0) << folder.err;
    EXPECT_EQ(folder.out, "task 1: 2 records and 1 files written to " + dir + "/export\n");
    const std::string csv = test::readFile(QString::fromStdString(dir + "/export/records.csv")).toStdString();
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF") << "a byte order mark: spreadsheets then read UTF-8";
    // The header starts after the three bytes of the byte order mark and ends at the first CRLF.
    const std::string header = csv.substr(3, csv.find("\r\n") - 3);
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
    // The observation is quoted with its inner quotes doubled. files gives the attachment's path
    // inside the export, and \r begins the row's CRLF end.
    EXPECT_NE(row.find(",1,2026/03/02 10:00:00,\"Perna partida, \"\"urgente\"\"\",1,1,2026/03/02 10:11:12,"
                       "item1001/frente.jpg\r"),
              std::string::npos)
        << row;
    // 1002 was never audited: auditStatus 0, empty date and observation, auditUser 0, sent 0, and
    // empty syncTime and files.
    EXPECT_NE(lineOf(csv, "1002,").find(",0,,,0,0,,\r"), std::string::npos) << lineOf(csv, "1002,");
    const Json records =
        Json::parse(test::readFile(QString::fromStdString(dir + "/export/records.json")).toStdString());
    // records.json holds one object per record, 1001 first. The observation keeps its raw text and
    // valorAquisicao stays a number.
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
    // The zip holds the same three entries, the CSV first and the attachment under files/.
    EXPECT_EQ(names, (std::vector<std::string>{"records.csv", "records.json", "files/item1001/frente.jpg"}));
    // Never over what is there.
    const AdminRun again = admin({"export-task", "--task", "1", "--out", dir + "/export"});
    // A second export into the existing folder is refused with code 1.
    EXPECT_EQ(again.rc, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos);
}

TEST_P(AdminTest, ExportedCellsAreNeverFormulasInASpreadsheet)
{
    // A name as a field user may type it -> its cell in records.csv (after its separator).
    struct Case
    {
        std::string name;
        std::string cell;
    };
    // A leading =, +, -, @, tab or CR gets an apostrophe, and a value holding a quote or CR is
    // then quoted too. "-12.5" and "+7" stay as numbers. "-12,5" is quoted for its comma with
    // either separator, since the expected cell is the same for both.
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x.example\",\"ver\")", "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"ver\"\")\""},
        {"+351 21 000", "'+351 21 000"},
        {"-1+2", "'-1+2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "\"'\rcmd\""},
        {"-12.5", "-12.5"}, // numbers stay numbers
        {"+7", "+7"},
        {"-12,5", "\"-12,5\""},
        {"Mesa = boa", "Mesa = boa"},
        {"Ação", "Ação"},
    };
    std::string content = "numeroInventario,tipo\r\n";
    for (size_t i = 0; i < cases.size(); ++i)
        content += std::to_string(i + 1) + ",Mesa\r\n";
    ASSERT_EQ(admin({"import-register", "--entity", "3", "--name", "A", "--file", file("r.csv", content)}).rc, 0);
    // Names are written straight into bens after the import, row i + 1 getting cases[i].name.
    for (size_t i = 0; i < cases.size(); ++i)
        db().exec("UPDATE bens SET name=? WHERE numero_inventario=?", {sqlText(cases[i].name), sqlInt(qint64(i + 1))});

    for (const char *separator : {",", ";"}) {
        SCOPED_TRACE(separator);
        // One output folder per separator ("exportc" and "exports"), because an export into an
        // existing folder is refused.
        const std::string out = dir + "/export" + (separator[0] == ',' ? "c" : "s");
        const AdminRun r = admin({"export-task", "--task", "1", "--out", out, "--separator", separator});
        ASSERT_EQ(r.rc, 0) << r.err;
        const std::string csv = test::readFile(QString::fromStdString(out + "/records.csv")).toStdString();
        EXPECT_EQ(csv.rfind(std::string("\xEF\xBB\xBFnumeroInventario") + separator + "XRec_id" + separator + "name" +
                                separator,
                            0),
                  0u);
        const Json records = Json::parse(test::readFile(QString::fromStdString(out + "/records.json")).toStdString());
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            // The row for number i + 1 starts after the CRLF before it, and + 2 skips that CRLF.
            const std::string row = csv.substr(csv.find("\r\n" + std::to_string(i + 1) + separator) + 2);
            // The number, its separator, the 36 characters of XRec_id: then the name.
            const size_t nameAt = std::to_string(i + 1).size() + 1 + 36;
            // The cell framed by separators must start at nameAt. For row 1 that is 1 + 1 + 36 =
            // 38, the separator just before the name.
            EXPECT_EQ(row.find(separator + cases[i].cell + separator), nameAt) << row.substr(0, 80);
            EXPECT_EQ(records[i]["name"], cases[i].name) << "the JSON keeps the value as it is";
        }
    }
    // Only ',' and ';' are accepted as separators; '|' is a command-line error with code 2.
    EXPECT_EQ(admin({"export-task", "--task", "1", "--out", dir + "/x", "--separator", "|"}).rc, 2);
}

TEST_P(AdminTest, BackupWhileTheServerRunsAndADisabledUserIsOutAtOnce)
{
    // The server runs on the same data folder, with empty extra arguments and so no demo seed,
    // while the admin commands change that folder.
    test::ServerProcess server(QString::fromStdString(data), {}, database);
    ASSERT_GT(server.port(), 0);
    test::Caller caller(server.port());
    // Ana's login for entity 3 leaves one row in sessions, which the SQLite copy is expected to
    // hold.
    caller.login("ana", "segredo-1", "3");
    ASSERT_FALSE(caller.cookie.empty());
    EXPECT_FALSE(test::isException(caller.tarefa("getNovasTarefasUtilizador", Json::array())));
    // The attachments the database names (an old name the store would now refuse
    // among them), one it names that is gone, one it does not name; a thumbnail,
    // an export being sent and an error report.
    ASSERT_EQ(admin({"import-register", "--entity", "3", "--name", "A", "--file",
                     file("r.csv", "numeroInventario,tipo\n1,Mesa\n")})
                  .rc,
              0);
    const qint64 bem = value("SELECT id FROM bens");
    const std::string folder = data + "/files/t1/b" + std::to_string(bem) + "/";
    // foto.jpg and .part-antigo.jpg are registered and written to disk. apagado.jpg is registered
    // but never written, and orfao.jpg below is written but not registered.
    for (const char *name : {"foto.jpg", ".part-antigo.jpg", "apagado.jpg"})
        db().exec("INSERT INTO bem_files(bem_id, filename, size, stored) VALUES(?, ?, 4, '')",
                  {sqlInt(bem), sqlText(name)});
    test::writeFile(QString::fromStdString(folder + "foto.jpg"), "JPEG");
    test::writeFile(QString::fromStdString(folder + ".part-antigo.jpg"), "OLD");
    test::writeFile(QString::fromStdString(folder + "orfao.jpg"), "ORPHAN");
    // A thumbnail, a temporary export and a half-written error report, none of which the copy is
    // expected to contain, beside one finished report that it must contain.
    test::writeFile(QString::fromStdString(data + "/thumbs/t1/b1/foto.jpg.jpg"), "THUMB");
    test::writeFile(QString::fromStdString(data + "/tmp/export-1.zip"), "PK");
    test::writeFile(QString::fromStdString(data + "/errorreports/r1.hverror"), "REPORT");
    test::writeFile(QString::fromStdString(data + "/errorreports/.part-0a1b"), "HALF");

    const AdminRun backup = admin({"backup", "--out", dir + "/copy"});
    if (postgres()) {
        // The database's own tool copies a PostgreSQL database, consistent while the server runs: the command says so.
        EXPECT_NE(backup.rc, 0);
        EXPECT_NE(backup.err.find("pg_dump"), std::string::npos) << backup.err;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir + "/copy")));
    } else {
        checkSqliteBackup(backup, bem);
    }

    // Disabling Ana while the server runs refuses her open session on its next call, and a new
    // login gets the same message as a wrong password.
    EXPECT_EQ(admin({"disable", "--login", "ana"}).rc, 0);
    EXPECT_TRUE(test::isException(caller.tarefa("getNovasTarefasUtilizador", Json::array())));
    test::Caller again(server.port());
    const Json refused = again.login("ana", "segredo-1", "3");
    EXPECT_EQ(test::messageOf(refused), "Nome de utilizador ou palavra-passe incorrectos.");
}

// The SQLite online backup's copy: the database as it was, and the files it names.
void AdminTest::checkSqliteBackup(const AdminRun &backup, qint64 bem)
{
    ASSERT_EQ(backup.rc, 0) << backup.err;
    // The 5 files are the error report, the two registered attachments on disk and the two update
    // keys. apagado.jpg is the one registered attachment counted as removed.
    EXPECT_EQ(backup.out, "data folder copied to " + dir +
                              "/copy: the database and 5 files (1 attachments removed while the copy was made left "
                              "out)\n");
    SqliteDb copy(QString::fromStdString(dir + "/copy/zorv-server.db"));
    // Two users and Ana's one session were in the database when it was copied.
    EXPECT_EQ(copy.GetTableValue(QStringLiteral("SELECT count(*) FROM users")), 2);
    EXPECT_EQ(copy.GetTableValue(QStringLiteral("SELECT count(*) FROM sessions")), 1);
    EXPECT_EQ(copy.GetTableString(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    QDirIterator it(QString::fromStdString(dir + "/copy"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList copied;
    while (it.hasNext())
        copied << it.next().mid(int(dir.size()) + 6);
    // Files beside the database whose names start with "zorv-server.db-" are dropped, while the
    // database file itself stays in the list.
    copied.removeIf([](const QString &n) { return n.startsWith(QStringLiteral("zorv-server.db-")); });
    copied.sort();
    EXPECT_EQ(copied.join(' ').toStdString(), "errorreports/r1.hverror files/t1/b" + std::to_string(bem) +
                                                  "/.part-antigo.jpg files/t1/b" + std::to_string(bem) +
                                                  "/foto.jpg updates/signing.key updates/signing.pub zorv-server.db");
}

TEST(AdminProgram, TheBinaryListsItsCommandsAndReadsThePasswordFromStdin)
{
    const QString data = test::freshDir(QStringLiteral("admin-binary")) + QStringLiteral("/data");
    QProcess p;
    // Each command must appear in the help indented by two spaces and followed by a space.
    p.start(test::serverProgram(), {"admin", "--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    for (const char *command : {"add-entity", "add-user", "set-password", "grant", "set-admin", "disable", "load-forms",
                                "export-forms", "import-register", "add-survey-task", "export-task", "backup"})
        EXPECT_TRUE(help.contains(QStringLiteral("  ") + command + ' ')) << command;

    p.start(test::serverProgram(), {"admin", "--data", data, "add-entity", "--name", "E"});
    ASSERT_TRUE(p.waitForFinished(10000));
    // An entity first, then a user whose password arrives on the child's standard input. Closing
    // the write channel ends that input.
    p.start(test::serverProgram(), {"admin", "--data", data, "add-user", "--login", "u", "--name", "U"});
    p.write("uma-palavra-longa\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The child wrote the folder's SQLite file, and the stored hash must verify against the
    // password it was given.
    SqliteDb db(data + QStringLiteral("/zorv-server.db"));
    EXPECT_TRUE(credentials::verifyPassword(
        db.GetTableString(QStringLiteral("SELECT pwhash FROM users WHERE login='u'")).toStdString(),
        "uma-palavra-longa"));
}

// A cell a spreadsheet would run as a formula (or a DDE call) is written as text; anything else is left alone.
TEST(CsvText, SpreadsheetCellsNeverStartAFormula)
{
    // Only the first character counts: " =1" starts with a space and stays as it is, while
    // "700001" and the empty value pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+351 210 000 000", "'+351 210 000 000"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        {"Cadeira = mesa", "Cadeira = mesa"},
        {" =1", " =1"},
        {"700001", "700001"},
        {"", ""},
    };
    // After each case, a check that spreadsheetCell adds the apostrophe first and csv::line then
    // quotes that cell for its comma and ends the line with CRLF.
    for (const auto &[value, cell] : cases)
        EXPECT_EQ(csv::spreadsheetCell(value), cell) << value;
    // Quoted as CSV after that, where the value needs it.
    EXPECT_EQ(csv::line({csv::spreadsheetCell("=1,2"), "a"}), "\"'=1,2\",a\r\n");
}

} // namespace
