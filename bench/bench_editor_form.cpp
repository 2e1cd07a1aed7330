// Building, laying out and loading a 150-field server-defined form against
// creating the same number of plain line edits on a stage, in the same run.
// Prints the ratio and the time of one layout pass.
#include "form/editor_controller.h"
#include "foundation/mem_table.h"
#include "remote/ext_dbo_utils.h"
#include "store/x_rec.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace zorv;

namespace {

// The number of fields, also used for the plain baseline's line edits and for the record's keys.
constexpr int kFields = 150;
constexpr int kGroups = 10;
// The stage is 1100 pixels wide; BM_LayoutPass switches between this width and 40 pixels less.
constexpr int kStageWidth = 1100;

// Field i gets kKinds[i % 8]. With 150 fields, 150 = 8 × 18 + 6, so the first six kinds get 19
// fields each and the last two get 18.
const char *const kKinds[] = {"string", "numeric", "memo", "checkbox", "dim", "conjfunc", "dic", "dicmulti"};

// Both tables come from the TExtDBOUtils factories, so their columns match the ones the editor
// reads.
struct Tables
{
    std::unique_ptr<MemTable> groups = TExtDBOUtils::getMT_GrupoCampos();
    std::unique_ptr<MemTable> fields = TExtDBOUtils::getMT_CustomField();
};

Tables &tables()
{
    // The lambda fills the tables once, on the first call, outside any timed run.
    static Tables t = [] {
        Tables t;
        for (int g = 1; g <= kGroups; ++g) {
            t.groups->append();
            t.groups->setValue(QStringLiteral("id"), g);
            t.groups->setValue(QStringLiteral("name"), QStringLiteral("Grupo %1").arg(g));
            // Groups 3, 6 and 9 are 100 wide and the others 50. uiColumns is 1 + g % 3, so group 1
            // has 2 columns, group 2 has 3 and group 3 has 1.
            t.groups->setValue(QStringLiteral("uiWidth"), g % 3 == 0 ? 100 : 50);
            t.groups->setValue(QStringLiteral("uiColumns"), 1 + g % 3);
            t.groups->setValue(QStringLiteral("sorter"), g);
            t.groups->post();
        }
        for (int i = 0; i < kFields; ++i) {
            const QString kind = QString::fromLatin1(kKinds[i % 8]);
            t.fields->append();
            t.fields->setValue(QStringLiteral("id"), i + 1);
            t.fields->setValue(QStringLiteral("fieldtype"), kind);
            // Fields are dealt round the ten groups: field 0 goes to group 1, field 9 to group 10,
            // and field 10 back to group 1.
            t.fields->setValue(QStringLiteral("GrupoCampos_id"), 1 + i % kGroups);
            t.fields->setValue(QStringLiteral("name"), QStringLiteral("Campo %1").arg(i));
            t.fields->setValue(QStringLiteral("uiHeight"), kind == QLatin1String("dicmulti") ? 120 : 36);
            t.fields->setValue(QStringLiteral("uiWidth"), 60);
            t.fields->setValue(QStringLiteral("sorter"), i);
            // fieldName f<i> is the key that sampleRecord fills for the same i.
            t.fields->setValue(QStringLiteral("fieldName"), QStringLiteral("f%1").arg(i));
            t.fields->setValue(QStringLiteral("fieldSize"), 50);
            t.fields->setValue(QStringLiteral("fieldPrecision"), 2);
            t.fields->post();
        }
        return t;
    }();
    return t;
}

// The cases follow kKinds' order (0 string, 1 numeric, 2 memo, 3 checkbox, 4 dim, 5 conjfunc, 6
// dic, 7 dicmulti), so each field receives a value of its kind's shape. For example, field 9 is
// numeric and gets 13.5.
std::unique_ptr<TXRec> sampleRecord()
{
    auto rec = std::make_unique<TXRec>();
    rec->json = Json::object();
    for (int i = 0; i < kFields; ++i) {
        const std::string key = "f" + std::to_string(i);
        switch (i % 8) {
        case 0:
        case 2:
        case 6:
            rec->json[key] = "Valor " + std::to_string(i);
            break;
        case 1:
            rec->json[key] = i * 1.5;
            break;
        case 3:
            rec->json[key] = 1;
            break;
        case 4:
            rec->json[key] = {{"larg", 10}, {"prof", 20}, {"alt", 30}};
            break;
        case 5:
            // Field 5 gets numInventario 1205; field 13 gets 1213.
            rec->json[key] = {{"secundario", 1}, {"numInventario", 1200 + i}};
            break;
        default:
            rec->json[key] = Json::array({"Madeira", "Metal"});
        }
    }
    return rec;
}

struct Best
{
    double seconds = 0;
};
Best g_plain;
Best g_form;
Best g_layout;

template <class F> double timed(Best &best, F &&run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    best.seconds = best.seconds == 0 ? wall.count() : std::min(best.seconds, wall.count());
    return wall.count();
}

// The baseline: 150 line edits with text, stacked 41 pixels apart (36 high plus a gap of 5). The
// stage is made outside the timed part.
void BM_PlainLineEdits(benchmark::State &state)
{
    for (auto _ : state) {
        auto stage = std::make_unique<QWidget>();
        stage->resize(kStageWidth, 10);
        state.SetIterationTime(timed(g_plain, [&] {
            for (int i = 0; i < kFields; ++i) {
                auto *edit = new QLineEdit(stage.get());
                edit->setText(QStringLiteral("Valor %1").arg(i));
                edit->setGeometry(10, 10 + i * 41, 300, 36);
            }
        }));
    }
}

// The stage and the record are prepared outside the timing, while the controller's construction is
// timed. c is declared last, so it is destroyed first, before its stage.
void BM_BuildLayoutLoad(benchmark::State &state)
{
    tables();
    for (auto _ : state) {
        auto stage = std::make_unique<QWidget>();
        stage->resize(kStageWidth, 10);
        std::unique_ptr<TXRec> rec = sampleRecord();
        std::unique_ptr<TEditorController> c;
        state.SetIterationTime(timed(g_form, [&] {
            c = std::make_unique<TEditorController>(stage.get(), nullptr, nullptr, *tables().groups, *tables().fields);
            c->prepareLayout();
            c->doLayout();
            // The record is moved in, which is why a new one is made on every iteration.
            c->setXRec(std::move(rec));
        }));
    }
}

// The controller is built and loaded once; only doLayout is timed.
void BM_LayoutPass(benchmark::State &state)
{
    auto stage = std::make_unique<QWidget>();
    stage->resize(kStageWidth, 10);
    TEditorController c(stage.get(), nullptr, nullptr, *tables().groups, *tables().fields);
    c.setXRec(sampleRecord());
    c.prepareLayout();
    int width = kStageWidth;
    for (auto _ : state) {
        // The width alternates between 1100 and 1060, so every pass meets a width different from
        // the previous one.
        width = width == kStageWidth ? kStageWidth - 40 : kStageWidth; // as a resize would
        stage->resize(width, stage->height());
        state.SetIterationTime(timed(g_layout, [&] { c.doLayout(); }));
    }
}

BENCHMARK(BM_PlainLineEdits)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLayoutLoad)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutPass)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratios divide by both baselines, so they are printed only when both ran. The layout pass
    // is also set against a 16 ms frame (0.016 s).
    if (g_plain.seconds > 0 && g_form.seconds > 0) {
        std::printf("%d fields, best runs: form build+layout+load %.2f ms, %d plain QLineEdits %.2f ms, one layout "
                    "pass %.3f ms\n",
                    kFields, g_form.seconds * 1000, kFields, g_plain.seconds * 1000, g_layout.seconds * 1000);
        std::printf("ratio form / plain line edits: %.2f; layout pass / 16 ms frame: %.3f\n",
                    g_form.seconds / g_plain.seconds, g_layout.seconds / 0.016);
    }
    return 0;
}
