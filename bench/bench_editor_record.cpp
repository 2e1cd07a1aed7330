// Opening a record in the editor (reading it from the task database, loading
// it into a 150-field form and laying the form out) and saving it (the "save"
// transaction with its label rows, the record and its command; then the same
// with the task's journal written and flushed with it), each against the plain
// SQLite work underneath, measured in the same run.
#include "core/app_common.h"
#include "editor/editor_logic.h"
#include "form/editor_controller.h"
#include "foundation/mem_table.h"
#include "plain_sqlite.h"
#include "remote/ext_dbo_utils.h"
#include "store/data_store.h"
#include "store/persistent.h"
#include "store/task_copies.h"
#include "store/x_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace zorv;
using bench::check;

namespace {

// These match bench_editor_form's constants and field kinds, so the form has the same shape.
constexpr int kFields = 150;
constexpr int kGroups = 10;
constexpr int kStageWidth = 1100;
const char *const kKinds[] = {"string", "numeric", "memo", "checkbox", "dim", "conjfunc", "dic", "dicmulti"};

// Best wall times in seconds, one per benchmark; zero until that benchmark has run.
double g_plainRead = 0, g_load = 0, g_plainSave = 0, g_save = 0, g_saveJournal = 0;

template <class F> double timed(double &best, F &&run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    best = best == 0 ? wall.count() : std::min(best, wall.count());
    return wall.count();
}

// Every file lives in one temporary folder: the store's task database, the plain SQLite file and
// the data location set below.
struct Context
{
    QTemporaryDir dir;
    std::unique_ptr<TAppCommon> app;
    std::unique_ptr<TDataStore> store;
    std::unique_ptr<MemTable> groups = TExtDBOUtils::getMT_GrupoCampos();
    std::unique_ptr<MemTable> fields = TExtDBOUtils::getMT_CustomField();
    QString id;
    sqlite3 *plain = nullptr;

    Context()
    {
        // XDG_DATA_HOME is set before TAppCommon is built, so data that TAppCommon places under
        // that location lands in the temporary folder.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
        store = std::make_unique<TDataStore>(dir.filePath(QStringLiteral("tdb.zorvdb")));
        for (int g = 1; g <= kGroups; ++g) {
            groups->append();
            groups->setValue(QStringLiteral("id"), g);
            groups->setValue(QStringLiteral("name"), QStringLiteral("Grupo %1").arg(g));
            groups->setValue(QStringLiteral("uiWidth"), g % 3 == 0 ? 100 : 50);
            groups->setValue(QStringLiteral("uiColumns"), 1 + g % 3);
            groups->setValue(QStringLiteral("sorter"), g);
            groups->post();
        }
        for (int i = 0; i < kFields; ++i) {
            const QString kind = QString::fromLatin1(kKinds[i % 8]);
            fields->append();
            fields->setValue(QStringLiteral("id"), i + 1);
            fields->setValue(QStringLiteral("fieldtype"), kind);
            fields->setValue(QStringLiteral("GrupoCampos_id"), 1 + i % kGroups);
            fields->setValue(QStringLiteral("name"), QStringLiteral("Campo %1").arg(i));
            fields->setValue(QStringLiteral("uiHeight"), kind == QLatin1String("dicmulti") ? 120 : 36);
            fields->setValue(QStringLiteral("uiWidth"), 60);
            fields->setValue(QStringLiteral("sorter"), i);
            fields->setValue(QStringLiteral("fieldName"), QStringLiteral("f%1").arg(i));
            fields->setValue(QStringLiteral("fieldSize"), 50);
            fields->setValue(QStringLiteral("fieldPrecision"), 2);
            fields->post();
        }
        // The record starts with an empty id. The id is read back from the record only after
        // putObject has stored it.
        TXRec rec;
        rec.setId(QString());
        rec.setTipoEtiq(QStringLiteral("single_com"));
        rec.setEtiquetas(QStringLiteral("4711"));
        for (int i = 0; i < kFields; ++i)
            rec.json["f" + std::to_string(i)] = "Valor " + std::to_string(i);
        rec.json["Tipo_id"] = "Monitor";
        store->putObject(rec);
        id = rec.id();
        // The label and sync-record tables are checked here, outside any timed save.
        for (const PersistentClass *c : {&TXEtiqueta::staticClass(), &TXSyncRec::staticClass()})
            store->checkDDL(*c);
        // A separate file for the baseline: tables r, e and s stand for the record, its label row
        // and its command.
        check(sqlite3_open(dir.filePath(QStringLiteral("plain.db")).toUtf8().constData(), &plain), plain);
        check(sqlite3_exec(plain,
                           "CREATE TABLE r(id PRIMARY KEY, data); CREATE TABLE e(id PRIMARY KEY, rec); "
                           "CREATE TABLE s(id PRIMARY KEY, rec, status);",
                           nullptr, nullptr, nullptr),
              plain);
    }
    // Only the baseline connection is closed here; the store and the temporary folder clean up
    // through their own members.
    ~Context() { sqlite3_close(plain); }
};

// One shared context, built by whichever benchmark runs first.
Context &context()
{
    static Context c;
    return c;
}

// Reads every column of the record's row, as the store's read does underneath.
void BM_PlainRead(benchmark::State &state)
{
    Context &c = context();
    const std::string sql = "SELECT * FROM \"TXRec\" WHERE \"id\"=?";
    const std::string id = c.id.toStdString();
    sqlite3 *db = nullptr;
    // A second connection of its own on the store's file, so the read does not go through the
    // store.
    check(sqlite3_open(c.store->fileName().toUtf8().constData(), &db), db);
    for (auto _ : state) {
        state.SetIterationTime(timed(g_plainRead, [&] {
            sqlite3_stmt *stmt = nullptr;
            // The statement is prepared inside each timed run, so that every read pays for its own
            // preparation.
            check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db);
            sqlite3_bind_text(stmt, 1, id.data(), int(id.size()), SQLITE_STATIC);
            check(sqlite3_step(stmt), db);
            size_t bytes = 0;
            // Adding up the text length of every column forces each column to be fetched.
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                bytes += std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i))).size();
            benchmark::DoNotOptimize(bytes);
            sqlite3_finalize(stmt);
        }));
    }
    sqlite3_close(db);
}

void BM_XRecLoadAndLayout(benchmark::State &state)
{
    Context &c = context();
    QWidget stage;
    stage.resize(kStageWidth, 10);
    // The controller is built once; each iteration reads the record from the store again, loads it
    // and lays the form out.
    TEditorController controller(&stage, nullptr, c.store.get(), *c.groups, *c.fields);
    for (auto _ : state) {
        state.SetIterationTime(timed(g_load, [&] {
            controller.setXRec(c.store->getObject<TXRec>(c.id));
            controller.prepareLayout();
            controller.doLayout();
        }));
    }
}

// One transaction: the label row, the record's text and its command.
void BM_PlainSave(benchmark::State &state)
{
    Context &c = context();
    std::unique_ptr<TXRec> rec = c.store->getObject<TXRec>(c.id);
    // The baseline writes the stored record's own JSON text, so its payload has the same size.
    const std::string data = rec->JSONData().toStdString();
    const std::string id = c.id.toStdString();
    sqlite3 *db = c.plain;
    for (auto _ : state) {
        state.SetIterationTime(timed(g_plainSave, [&] {
            check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
            // The label id 4711 matches the record's label. The third statement uses ?1 twice, so
            // it has one parameter; only the record insert has two.
            for (const char *sql : {"INSERT OR REPLACE INTO e(id, rec) VALUES(4711, ?1)",
                                    "INSERT OR REPLACE INTO r(id, data) VALUES(?1, ?2)",
                                    "INSERT OR REPLACE INTO s(id, rec, status) VALUES(?1, ?1, 'changed')"}) {
                sqlite3_stmt *stmt = nullptr;
                check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db);
                sqlite3_bind_text(stmt, 1, id.data(), int(id.size()), SQLITE_STATIC);
                // A second bind is made only for statements with more than one parameter, which
                // here means only the insert into r.
                if (sqlite3_bind_parameter_count(stmt) > 1)
                    sqlite3_bind_text(stmt, 2, data.data(), int(data.size()), SQLITE_STATIC);
                check(sqlite3_step(stmt), db);
                sqlite3_finalize(stmt);
            }
            check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        }));
    }
}

void BM_Save(benchmark::State &state)
{
    Context &c = context();
    std::unique_ptr<TXRec> rec = c.store->getObject<TXRec>(c.id);
    // Labels are loaded before the loop, so each timed run holds only storeRecord.
    TEditorLogic logic(*c.app, *c.store, false);
    logic.loadLabels(*rec);
    int n = 0;
    for (auto _ : state) {
        // The first iteration writes "Valor 1" over the stored "Valor 0", and each later one
        // writes a new number.
        rec->json["f0"] = "Valor " + std::to_string(++n); // a real edit, so the row is written
        state.SetIterationTime(timed(g_save, [&] { logic.storeRecord(*rec); }));
    }
}

// The save as a task does it: the journal entry goes to disk alongside the commit.
void BM_SaveWithJournal(benchmark::State &state)
{
    Context &c = context();
    // The journal is opened for the store's own file name.
    TTaskJournal journal(c.store->fileName());
    attachTaskJournal(*c.store, &journal);
    std::unique_ptr<TXRec> rec = c.store->getObject<TXRec>(c.id);
    TEditorLogic logic(*c.app, *c.store, false);
    logic.loadLabels(*rec);
    int n = 0;
    for (auto _ : state) {
        // This benchmark changes f1, a different field from the one BM_Save edits.
        rec->json["f1"] = "Valor " + std::to_string(++n);
        state.SetIterationTime(timed(g_saveJournal, [&] { logic.storeRecord(*rec); }));
    }
    // The journal is detached before this local journal is destroyed, so the store keeps no
    // pointer to it.
    attachTaskJournal(*c.store, nullptr);
}

// All five benchmarks use manual time, so only the timed lambdas count and set-up stays out.
BENCHMARK(BM_PlainRead)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XRecLoadAndLayout)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSave)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithJournal)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The journal line is printed separately, so it still appears when only the save benchmarks
    // ran.
    if (g_plainRead > 0 && g_load > 0 && g_plainSave > 0 && g_save > 0) {
        std::printf("best runs: XRec load+layout %.2f ms, plain row read %.3f ms; save %.3f ms, plain save %.3f ms\n",
                    g_load * 1000, g_plainRead * 1000, g_save * 1000, g_plainSave * 1000);
        std::printf("ratio XRec load+layout / plain row read: %.1f; save / plain save transaction: %.2f\n",
                    g_load / g_plainRead, g_save / g_plainSave);
    }
    if (g_plainSave > 0 && g_saveJournal > 0)
        std::printf("save with journal %.3f ms; ratio save with journal / plain save transaction: %.2f (without "
                    "journal: %.2f)\n",
                    g_saveJournal * 1000, g_saveJournal / g_plainSave, g_save / g_plainSave);
    return 0;
}
