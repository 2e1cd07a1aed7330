// An organisation's own data through the whole cycle: a fresh server folder
// (no demonstration) filled with zorv-server admin, its register audited in
// the field program, and the audit back out in the task's export and in its
// report (the web page, the lists' CSV and the PDF to sign).
#include "core/test_login_support.h"
#include "remote/ext_channel.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_rec.h"
#include "support/scripted_prompts.h"
#include "tasks/saved_record.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace zorv;

namespace {

// ZORV_SOURCE_DIR comes from the build; the trailing slash lets sample file names be appended
// directly.
const QString kSamples = QStringLiteral(ZORV_SOURCE_DIR "/server/samples/");

// Runs `zorv-server admin --data DIR ...`; answers its output, failing the test on a refusal.
QString admin(const QString &data, const QStringList &args, const QByteArray &input = {})
{
    // The data folder always goes first, ahead of the command's own arguments.
    return test::adminOutput(QStringList{"--data", data} + args, input);
}

TEST(RegisterRoundTrip, AnImportedRegisterIsAuditedInTheFieldAndComesBackInTheExport)
{
    ScriptedPrompts prompts;
    const QString root = test::freshDir(QStringLiteral("round-trip"));
    const QString data = root + QStringLiteral("/server");
    admin(data, {"add-entity", "--id", "5", "--name", "Município de Exemplo"});
    // The new user's password is read from standard input, hence the trailing newline.
    admin(data, {"add-user", "--login", "campo", "--name", "Equipa de Campo", "--entity", "5"}, "campo-2026\n");
    admin(data, {"load-forms", "--entity", "5", "--file", kSamples + "forms-demo.json"});
    EXPECT_EQ(admin(data, {"import-register", "--entity", "5", "--file", kSamples + "register-500.csv", "--name",
                           "Auditoria 2026", "--user", "campo"}),
              QStringLiteral("task 1 \"Auditoria 2026\": 500 assets imported\n"));

    // An empty argument list starts the server without the demonstration seed that DemoLoginTest
    // passes, so it holds only what admin wrote.
    test::ServerProcess server(data, {});
    ASSERT_GT(server.port(), 0);
    test::prepareProgramFolder(server.port());
    auto app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin(*app, view).doLogin(QStringLiteral("campo"), QStringLiteral("campo-2026"));
    ASSERT_TRUE(app->EntDB);

    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    const QList<TTaskDownload::Item> offered = TTaskDownload::items(select.fetchAuditTasks());
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].name, QStringLiteral("Auditoria 2026"));
    // bens is the asset count, carried as text.
    EXPECT_EQ(offered[0].bens, QStringLiteral("500"));
    TTaskDownload(*app, *select.sv()).download(offered[0]);
    {
        TTarefaWorkspace ws(*app);
        ws.setTarefa_id(1);
        ASSERT_EQ(ws.mt->recordCount(), 500);
        EXPECT_EQ(ws.countPendingSync(), 0);

        // The first asset of the register, audited as the editor leaves it, with a photo.
        const QString id = QString::fromStdString(
            ws.tdb->query(QStringLiteral("SELECT id FROM TXRec WHERE numeroInventario='90001'"))["data"][0]["id"]
                .get<std::string>());
        auto rec = ws.tdb->getObject<TXRec>(id);
        ASSERT_TRUE(rec);
        // The label and brand come from the imported sample, showing that the download carried the
        // register's own fields.
        EXPECT_EQ(rec->etiq(), QStringLiteral("700001"));
        EXPECT_EQ(rec->json.value("marca", ""), "Lenovo");
        // These are the fields the editor sets on an audit; storeAsSaved then lists the photo
        // folder into the record and queues one "changed" command.
        rec->setAuditStatus(1);
        rec->setAuditDate(NowDT());
        rec->setAuditUser(app->User_id());
        rec->setAuditObs(QStringLiteral("Encontrado no arquivo; etiqueta legível"));
        rec->json["estado"] = "Razoável";
        const QString folder = pictureFolder(ws.folder, 90001);
        // The photo must exist before storeAsSaved, because that call lists the folder at that
        // moment to fill the attachment summary and size.
        test::writeFile(folder + QStringLiteral("B0001_frente.jpg"), QByteArray(1200, 'j'));
        test::storeAsSaved(*ws.tdb, *rec, folder);
        TTarefaSync sync(*app, ws);
        EXPECT_TRUE(sync.process());
        EXPECT_TRUE(sync.errorLines().isEmpty()) << sync.errorLines().join('\n').toStdString();
    }
    // The teardown order matches DemoLoginTest: the app goes first, then the global channel and
    // the program folder override are cleared, so the next test starts clean.
    app.reset();
    TExtChannel::setGlobalInstance(nullptr);
    platform::setProgramFolderOverride(QString());

    admin(data, {"export-task", "--task", "1", "--out", root + "/export"});
    const QStringList lines = QString::fromUtf8(test::readFile(root + "/export/records.csv")).split("\r\n");
    // Splitting on CRLF yields the header, 500 rows and an empty string after the final CRLF,
    // giving 502.
    ASSERT_EQ(lines.size(), 502) << "the header, 500 records and the empty end";
    // value(0) gives an empty string when no row starts with the number, so the checks below fail
    // rather than crash.
    const QString audited = lines.filter(QRegularExpression("^90001,")).value(0);
    EXPECT_TRUE(audited.contains(",Razoável,")) << audited.toStdString();
    EXPECT_TRUE(audited.contains(",1,") && audited.contains(",\"Encontrado no arquivo; etiqueta legível\",1,1,"))
        << audited.toStdString();
    // The photo is listed by its path relative to the export's files folder, under item<number>.
    EXPECT_TRUE(audited.endsWith(",item90001/B0001_frente.jpg")) << audited.toStdString();
    // The exported photo keeps all 1200 bytes written in the field.
    EXPECT_EQ(test::readFile(root + "/export/files/item90001/B0001_frente.jpg").size(), 1200);
    const QString untouched = lines.filter(QRegularExpression("^90002,")).value(0);
    // An asset no one audited ends with empty and zero audit fields.
    EXPECT_TRUE(untouched.endsWith(",0,,,0,0,,")) << untouched.toStdString();
}

// The figures of a known audit, everywhere the report shows them.
class AuditReportFigures : public ::testing::Test
{
protected:
    // Inventory numbers by what the field work did to them.
    static std::vector<qint64> range(qint64 from, qint64 to)
    {
        // Both ends are included: the three sets hold 20, 5 and 3 numbers, 28 audited assets in
        // all.
        std::vector<qint64> out;
        for (qint64 n = from; n <= to; ++n)
            out.push_back(n);
        return out;
    }
    const std::vector<qint64> unchanged = range(90001, 90020);
    const std::vector<qint64> moved = range(90021, 90025);
    const std::vector<qint64> relabelled = range(90026, 90028);
    // Because this location already exists in the register, moving assets there changes its
    // "arrived" figure, not the number of locations.
    const QString elsewhere = QStringLiteral("Edifício Sede / Piso 0 / Arquivo 0.10"); // 90001's, in the register

    // The register's location of each asset, read from the sample as a person would read it.
    static std::map<qint64, QString> registerLocations()
    {
        // Lines are split on every comma without quote handling; column 0 is the inventory number
        // and column 2 the location, and lines with three or fewer cells, such as a trailing empty
        // line, are skipped.
        std::map<qint64, QString> out;
        const QStringList lines = QString::fromUtf8(test::readFile(kSamples + "register-500.csv")).split('\n');
        for (const QString &line : lines.mid(1))
            if (const QStringList cells = line.split(','); cells.size() > 3)
                out[cells[0].toLongLong()] = cells[2];
        return out;
    }

    // The day each asset was audited: ten a day from 2 March.
    static QDate auditDay(qint64 numero) { return QDate(2026, 3, 2).addDays((numero - 90001) / 10); }

    // Finds the record by inventory number, marks it audited at 10:30 on its day by userId,
    // applies the optional change and stores it as the editor would. userId must be set before the
    // first call.
    void audit(TTarefaWorkspace &ws, qint64 numero, const std::function<void(TXRec &)> &change = {})
    {
        const QString id = QString::fromStdString(
            ws.tdb
                ->query(QStringLiteral("SELECT id FROM TXRec WHERE numeroInventario='%1'").arg(numero))["data"][0]["id"]
                .get<std::string>());
        auto rec = ws.tdb->getObject<TXRec>(id);
        ASSERT_TRUE(rec) << numero;
        rec->setAuditStatus(1);
        // auditDay adds (numero − 90001) / 10 days to the start day. For example, 90028 gives 27 /
        // 10 = 2, so 90001–90010 fall on day 0, 90011–90020 on day 1 and 90021–90028 on day 2:
        // ten, ten and eight.
        rec->setAuditDate(toTDateTime(auditDay(numero), QTime(10, 30)));
        rec->setAuditUser(userId);
        if (change)
            change(*rec);
        test::storeAsSaved(*ws.tdb, *rec, pictureFolder(ws.folder, numero));
    }
    void made(TTarefaWorkspace &ws, qint64 numero, const QString &name, const QString &tipo)
    {
        TXRec rec;
        rec.setId(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        rec.setTipoEtiq(QStringLiteral("single_sem"));
        rec.setNumeroInventario(numero);
        rec.setNumBens(1);
        rec.setName(name);
        rec.setTipo(tipo);
        // The type name itself is written as Tipo_id in the record's JSON.
        rec.json["Tipo_id"] = tipo.toStdString();
        rec.json["localizacao"] = elsewhere.toStdString();
        test::storeAsSaved(*ws.tdb, rec, pictureFolder(ws.folder, numero));
    }

    // Set from the logged-in user before any audit call.
    qint64 userId = 0;
};

// A CSV file's rows (the header first), its cells split on commas outside quotes.
std::vector<QStringList> csvRows(const std::string &text)
{
    // Rows are split on CRLF with empty lines skipped. Inside a row, a quote toggles quoted mode
    // and is never kept, and only commas outside quotes split cells. For example, `a,"b,c",d`
    // gives a | b,c | d.
    std::vector<QStringList> rows;
    for (const QString &line : QString::fromUtf8(QByteArray::fromStdString(text)).split(QStringLiteral("\r\n"))) {
        if (line.isEmpty())
            continue;
        QStringList cells;
        QString cell;
        bool quoted = false;
        for (const QChar c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                cells << std::exchange(cell, QString());
            else
                cell += c;
        }
        // The last cell has no comma after it, so it is added once the line ends.
        rows.push_back(cells << cell);
    }
    return rows;
}

// The inventory numbers in the column `column` of the rows after the header.
std::set<qint64> numbersIn(const std::vector<QStringList> &rows, int column)
{
    std::set<qint64> out;
    // Starts at 1 to skip the header; a short row's missing cell reads as 0.
    for (size_t i = 1; i < rows.size(); ++i)
        out.insert(rows[i].value(column).toLongLong());
    return out;
}

TEST_F(AuditReportFigures, EveryCountAndListAgreesOnThePageInTheCsvAndInThePdf)
{
    ScriptedPrompts prompts;
    const QString root = test::freshDir(QStringLiteral("audit-report"));
    const QString data = root + QStringLiteral("/server");
    admin(data, {"add-entity", "--id", "5", "--name", "Município de Exemplo"});
    admin(data, {"add-user", "--login", "campo", "--name", "Equipa de Campo", "--entity", "5"}, "campo-2026\n");
    // This second account, created with --admin, is the one that logs into the web report below.
    admin(data, {"add-user", "--login", "chefe", "--name", "Chefe", "--admin", "--entity", "5"}, "chefe-2026\n");
    admin(data, {"load-forms", "--entity", "5", "--file", kSamples + "forms-demo.json"});
    admin(data, {"import-register", "--entity", "5", "--file", kSamples + "register-500.csv", "--name",
                 "Auditoria 2026", "--user", "campo"});

    test::ServerProcess server(data, {});
    ASSERT_GT(server.port(), 0);
    test::prepareProgramFolder(server.port());
    auto app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin(*app, view).doLogin(QStringLiteral("campo"), QStringLiteral("campo-2026"));
    ASSERT_TRUE(app->EntDB);
    userId = app->User_id();
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    // value(0) takes the first offered task, the one import-register created as task 1.
    TTaskDownload(*app, *select.sv()).download(TTaskDownload::items(select.fetchAuditTasks()).value(0));
    {
        TTarefaWorkspace ws(*app);
        ws.setTarefa_id(1);
        ASSERT_EQ(ws.mt->recordCount(), 500);
        for (qint64 n : unchanged)
            audit(ws, n);
        for (qint64 n : moved)
            audit(ws, n, [&](TXRec &r) { r.json["localizacao"] = elsewhere.toStdString(); });
        for (qint64 n : relabelled)
            audit(ws, n, [](TXRec &r) {
                // The new label is 800000 plus the last three digits of the inventory number:
                // 90026 gets 800026, which is checked against the old label 700026 further down.
                r.setAuditTipoEtiq(QStringLiteral("com"));
                r.setNewEtiq(800000 + r.numeroInventario() % 1000);
            });
        // Two labels found damaged: 90030's (not audited) and one no asset carries.
        ASSERT_TRUE(ws.addEtiquetaAnul(QStringLiteral("700030")));
        ASSERT_TRUE(ws.addEtiquetaAnul(QStringLiteral("999999")));
        // Two assets the register did not have; one of a type without a record sheet (kept with a warning),
        // named as a spreadsheet formula.
        made(ws, 99901, QStringLiteral("Cadeira encontrada no corredor"), QStringLiteral("Cadeira (Arquivo)"));
        // A name that a spreadsheet would run as a formula, so the CSV can be checked for writing
        // it as text.
        made(ws, 99902, QStringLiteral("=HYPERLINK(\"http://x\";\"y\")"), QStringLiteral("Objecto sem ficha"));
        TTarefaSync sync(*app, ws);
        // The result of process is not checked, because one record comes back with a warning; that
        // record is the one still pending.
        sync.process();
        // All sent; the record the server kept with a warning stays to be sent again.
        EXPECT_EQ(ws.countPendingSync(), 1);
    }
    app.reset();
    TExtChannel::setGlobalInstance(nullptr);
    platform::setProgramFolderOverride(QString());

    // What the figures must be, from the known set and the register itself.
    const std::map<qint64, QString> home = registerLocations();
    ASSERT_EQ(home.size(), 500u);
    std::set<qint64> found;
    // found holds the 28 audited numbers; notFound holds the other 472 register numbers.
    for (const auto *set : {&unchanged, &moved, &relabelled})
        found.insert(set->begin(), set->end());
    std::set<qint64> notFound;
    for (const auto &[n, loc] : home)
        if (!found.count(n))
            notFound.insert(n);
    // Each key is both the section id on the page and the CSV's name in the URL.
    const std::map<std::string, std::set<qint64>> lists = {
        {"encontrados", found},
        {"nao-encontrados", notFound},
        {"mudaram", {moved.begin(), moved.end()}},
        {"etiquetas-substituidas", {relabelled.begin(), relabelled.end()}},
        {"etiquetas-danificadas", {700030, 999999}},
        {"novos", {99901, 99902}},
        {"avisos", {99902}}};
    const std::map<std::string, std::string> titles = {{"encontrados", "Encontrados"},
                                                       {"nao-encontrados", "Não encontrados"},
                                                       {"mudaram", "Mudaram de localização"},
                                                       {"etiquetas-substituidas", "Etiquetas substituídas"},
                                                       {"etiquetas-danificadas", "Etiquetas danificadas"},
                                                       {"novos", "Novos"},
                                                       {"avisos", "Com avisos de sincronização"}};

    httplib::Client http("127.0.0.1", server.port());
    // Report and PDF generation over 500 assets get a 60-second read timeout.
    http.set_read_timeout(60, 0);
    auto login = http.Post("/login", httplib::Params{{"login", "chefe"}, {"password", "chefe-2026"}});
    ASSERT_TRUE(login);
    const std::string cookie = login->get_header_value("Set-Cookie");
    // Only the name=value part before the first ';' of Set-Cookie is sent back.
    const httplib::Headers with = {{"Cookie", cookie.substr(0, cookie.find(';'))}};

    // The page: each count, and each list's rows (all of them where the page shows them all).
    auto res = http.Get("/tasks/1/report", with);
    ASSERT_EQ(res->status, 200);
    const std::string page = res->body;
    EXPECT_NE(page.find("<span class=\"v\">500</span>Bens no registo"), std::string::npos);
    for (const auto &[key, numbers] : lists) {
        SCOPED_TRACE(key);
        const std::string title = titles.at(key);
        // The summary shows each list as `<span class="v">N</span>Title<br>`.
        EXPECT_NE(page.find("<span class=\"v\">" + std::to_string(numbers.size()) + "</span>" + title + "<br>"),
                  std::string::npos);
        const size_t at = page.find("<section id=\"" + key + "\"");
        ASSERT_NE(at, std::string::npos);
        // The section runs from its opening tag to the next closing tag after it.
        const std::string section = page.substr(at, page.find("</section>", at) - at);
        EXPECT_NE(section.find("<h2>" + title + " (" + std::to_string(numbers.size()) + ")</h2>"), std::string::npos);
        size_t rows = 0;
        // Counting starts after "<tbody>", so the header row is not counted, and p + 1 moves past
        // the previous match.
        for (size_t p = section.find("<tbody>"); (p = section.find("<tr>", p + 1)) != std::string::npos;)
            ++rows;
        // The page lists at most 100 rows; for the 472 not found, it shows 100 and the line "E
        // mais 372:".
        EXPECT_EQ(rows, std::min<size_t>(numbers.size(), 100));
        if (numbers.size() <= 100)
            for (qint64 n : numbers)
                EXPECT_NE(section.find(">" + std::to_string(n) + "<"), std::string::npos) << n;
        else
            EXPECT_NE(section.find("E mais " + std::to_string(numbers.size() - 100) + ":"), std::string::npos);

        // The list as CSV: every number, and nothing else.
        auto csv = http.Get("/tasks/1/report/" + key + ".csv", with);
        ASSERT_EQ(csv->status, 200);
        EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
        EXPECT_EQ(csv->body.substr(0, 3), "\xEF\xBB\xBF") << "a byte order mark: spreadsheets read it as UTF-8";
        // The three-byte BOM is cut off before parsing.
        const std::vector<QStringList> rowsOf = csvRows(csv->body.substr(3));
        // A header plus one row per number, with every number in the first column.
        EXPECT_EQ(rowsOf.size(), numbers.size() + 1);
        EXPECT_EQ(numbersIn(rowsOf, 0), numbers);
    }
    // Moved: from the register's location to where they were found; relabelled: the old label and the new.
    const std::vector<QStringList> movedRows = csvRows(http.Get("/tasks/1/report/mudaram.csv", with)->body.substr(3));
    // De is the register's location and Para is where the asset was found.
    EXPECT_EQ(movedRows[0].join('|'), "Nº inventário|Nome|De|Para");
    for (size_t i = 1; i < movedRows.size(); ++i) {
        EXPECT_EQ(movedRows[i][2], home.at(movedRows[i][0].toLongLong()));
        EXPECT_EQ(movedRows[i][3], elsewhere);
    }
    const std::vector<QStringList> labelRows =
        csvRows(http.Get("/tasks/1/report/etiquetas-substituidas.csv", with)->body.substr(3));
    // The first data row is 90026's; from the fourth column on come the old label and then the new
    // one.
    EXPECT_EQ(labelRows[1].mid(3).join('|'), "700026|800026");
    const std::vector<QStringList> damagedRows =
        csvRows(http.Get("/tasks/1/report/etiquetas-danificadas.csv", with)->body.substr(3));
    EXPECT_EQ(damagedRows[1].value(1), "90030") << "the damaged label names the asset that carried it";
    // A value a spreadsheet would run as a formula is text in the CSV.
    const std::string news = http.Get("/tasks/1/report/novos.csv", with)->body;
    // The formula-like value is quoted with a leading apostrophe, and its inner quotes are
    // doubled.
    EXPECT_NE(news.find(",\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\","), std::string::npos) << news;
    // A list name the report does not know returns 404.
    EXPECT_EQ(http.Get("/tasks/1/report/outra.csv", with)->status, 404);

    // By location: the register's figures, and the five that arrived at the location they were found in.
    std::map<QString, std::array<int, 4>> byLocation; // registered, found, not found, arrived
    // Each register asset counts once as registered and once as either found or not found, so the
    // two add up to the first figure.
    for (const auto &[n, loc] : home) {
        ++byLocation[loc][0];
        ++byLocation[loc][found.count(n) ? 1 : 2];
    }
    // Only the five moved assets count as arrived at "elsewhere"; the two new assets do not.
    byLocation[elsewhere][3] = static_cast<int>(moved.size());
    for (const auto &[loc, f] : byLocation) {
        // The row is matched in full, data-label attributes included.
        const std::string row =
            "<tr><td>" + loc.toStdString() + "</td>" + "<td data-label=\"No registo\" class=\"n\">" +
            std::to_string(f[0]) + "</td><td data-label=\"Encontrados\" class=\"n\">" + std::to_string(f[1]) +
            "</td><td data-label=\"Não encontrados\" class=\"n\">" + std::to_string(f[2]) +
            "</td><td data-label=\"Vindos de outra\" class=\"n\">" + std::to_string(f[3]) + "</td></tr>";
        EXPECT_NE(page.find(row), std::string::npos) << row;
    }
    // Per day: ten, ten, eight; the period and who audited.
    for (const char *day : {">02/03<", ">03/03<", ">04/03<"})
        EXPECT_NE(page.find(day), std::string::npos) << day;
    EXPECT_NE(page.find("<dd>02/03/2026 a 04/03/2026</dd>"), std::string::npos);
    // 28 is every audited asset (20 + 5 + 3); the new assets are not counted for the auditor.
    EXPECT_NE(page.find("<dd>Equipa de Campo (28)</dd>"), std::string::npos);

    // The PDF from the web and from the admin command: the same figures in its text.
    auto pdf = http.Get("/tasks/1/report.pdf", with);
    ASSERT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf->body.substr(0, 5), "%PDF-");
    admin(data, {"report", "--task", "1", "--out", root + "/relatorio.pdf"});
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {"-layout", root + "/relatorio.pdf", "-"});
    // -layout keeps each table row on one text line, and "-" sends the text to standard output.
    ASSERT_TRUE(pdftotext.waitForFinished(60000)) << "pdftotext (poppler-utils, scripts/install-deps.sh)";
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    const QStringList lines = text.split('\n');
    // Returns the first line whose trimmed text starts with the prefix, with whitespace collapsed
    // so columns separated by runs of spaces compare with single spaces; it returns an empty
    // string when none matches.
    const auto line = [&](const QString &start) {
        for (const QString &l : lines)
            if (l.trimmed().startsWith(start))
                return l.simplified();
        return QString();
    };
    EXPECT_EQ(line("Bens no registo"), "Bens no registo 500");
    for (const auto &[key, numbers] : lists)
        EXPECT_EQ(line(QString::fromStdString(titles.at(key)) + "  "),
                  QString::fromStdString(titles.at(key)) + " " + QString::number(numbers.size()))
            << key;
    EXPECT_TRUE(text.contains("02/03/2026 a 04/03/2026")) << text.left(2000).toStdString();
    EXPECT_TRUE(text.contains("Equipa de Campo (28 bens)"));
    // Every number of every list, and every location with its figures.
    for (const auto &[key, numbers] : lists)
        for (qint64 n : numbers)
            EXPECT_TRUE(text.contains(QRegularExpression("(^|\\s)" + QString::number(n) + "(\\s|$)")))
                << key << " " << n;
    for (const auto &[loc, f] : byLocation)
        EXPECT_EQ(line(loc), QStringLiteral("%1 %2 %3 %4 %5").arg(loc).arg(f[0]).arg(f[1]).arg(f[2]).arg(f[3]));
    // pdftotext ends each page with a form feed, so the count of form feeds is the page count.
    const int pages = text.count('\f');
    EXPECT_GE(pages, 2);
    // The page footer must show both the first page and the last as "of" the total.
    EXPECT_TRUE(text.contains(QStringLiteral("página 1 de %1").arg(pages)));
    EXPECT_TRUE(text.contains(QStringLiteral("página %1 de %1").arg(pages)));
    EXPECT_TRUE(text.contains("Responsável pela auditoria"));
}

} // namespace
