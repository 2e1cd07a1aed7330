/*
 * Builds the demo organisation's full form from a live server session and checks three things:
 * that exactly ten component kinds are created, that every rendered group fits the stage, and
 * which fields a furniture record shows. DemoSession supplies the session document and its group
 * and field tables, TDicMan serves the dictionaries over a fresh TDataStore, and TEditorController
 * builds the components onto a scrolled stage. The order of steps matters. Components are built in
 * the constructor, and header fields are then moved into a header strip. The window is shown and
 * the stage sized before the record is set and layout runs, so the layout works on a real width.
 * Two environment variables can keep the window open or save a screenshot.
 */
#include "dictionaries/dic_man.h"
#include "form/base_component.h"
#include "form/comp_classificador.h"
#include "form/demo_session.h"
#include "form/editor_controller.h"
#include "form/te_field.h"
#include "form/te_group.h"
#include "store/data_store.h"
#include "store/x_rec.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QLocale>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace zorv;

namespace {

// The first entry of a session dictionary that passes `keep`.
std::string firstOf(const Json &doc, const char *dic, const std::function<bool(const Json &)> &keep)
{
    // Entries are read in session order. If none passes, an empty std::string is returned and goes
    // into the record as it is.
    for (const Json &e : doc["Dics"][dic]["data"])
        if (keep(e))
            return e["name"].get<std::string>();
    return {};
}

std::unique_ptr<TXRec> demoRecord(const Json &doc)
{
    // Takes the first asset type whose TipoFicha_id is 2, so the record selects the furniture
    // sheet that the test later expects from TipoFicha_id().
    const std::string tipo = firstOf(doc, "tipo", [](const Json &e) { return e.value("TipoFicha_id", 0) == 2; });
    // Any brand will do, so the first one is taken.
    const std::string marca = firstOf(doc, "marca", [](const Json &) { return true; });
    // The model must belong to the chosen brand, matched on parentName, because the model list is
    // filtered per brand.
    const std::string modelo =
        firstOf(doc, "modelo", [&](const Json &e) { return e.value("parentName", "") == marca; });
    auto rec = std::make_unique<TXRec>();
    rec->setTipoEtiq(QStringLiteral("single_com"));
    // Gives one value to fields of many kinds: plain strings, arrays for the multi-choice lists
    // (material, acessorios), objects for conjfunc and dimensoes, decimal numbers, and memo texts
    // ending in CRLF.
    rec->json.update(Json{{"localizacao", "Edifício Sede - Piso 1 - Sala 12"},
                          {"ProprietBem", "Câmara Municipal de Vale Formoso"},
                          {"departamento", "Divisão Administrativa"},
                          {"Tipo_id", tipo},
                          {"marca", marca},
                          {"modelo", modelo},
                          {"material", {"Madeira", "Tecido"}},
                          {"numSerie", "VT-2291-A"},
                          {"descricao", "Cadeira giratória com braços\r\n"},
                          {"cor", "Azul"},
                          {"is_imobilizado", 1},
                          {"conjfunc", {{"secundario", 1}, {"numInventario", 1234}}},
                          {"dimensoes", {{"larg", 62}, {"prof", 58.5}, {"alt", 110}}},
                          {"quantidade", 1},
                          {"peso", 14.25},
                          {"valorAquisicao", 389.9},
                          {"estado", "Bom"},
                          {"dataAquisicao", "2021-03-15"},
                          {"garantia", 0},
                          {"obsEstado", "Pequeno risco no assento.\r\n"},
                          {"acessorios", {"Apoio de pés", "Rodízios de borracha"}},
                          {"observacoes", "Inventariado na campanha de 2026.\r\n"}});
    return rec;
}

} // namespace

// The demo organisation's form shows all ten kinds, for a piece of furniture. With ZORV_FORM_WINDOW_SECONDS
// set the window stays on screen that long (for a screenshot under Xvfb), and
// ZORV_FORM_SCREENSHOT names a PNG file the window is saved to.
TEST(DemoForm, AllTenKindsOnTheStage)
{
    // Set before any widget is built, so locale-dependent formatting in the components follows
    // Portuguese conventions.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    // Starts the server and logs in as demo. The constructor throws if either step fails, and
    // gtest reports that as a test failure.
    test::DemoSession demo;
    // Each run gets a fresh directory for its local database file.
    TDataStore ds(test::freshDir(QStringLiteral("demo-form")) + QStringLiteral("/tdb.zorvdb"));
    TDicMan dics(ds, demo.doc, false);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Formulário de demonstração"));
    window.resize(1100, 760);
    // The window is a column: a header strip on top and, below it, a scroll area that takes all
    // spare height (stretch 1).
    auto *column = new QVBoxLayout(&window);
    auto *header = new QWidget;
    auto *headerGrid = new QGridLayout(header);
    auto *area = new QScrollArea;
    column->addWidget(header);
    column->addWidget(area, 1);
    auto *stage = new QWidget;
    area->setWidget(stage);

    // Builds every component from the session tables onto the stage. Header fields are built
    // without a parent.
    TEditorController c(stage, &dics, &ds, *demo.groups, *demo.fields);
    std::set<std::string> kinds;
    int place = 0;
    // Collects each component's class name. Fields with no group (GrupoCampos_id 0) go into a
    // two-column header grid: place 0 goes to cell (0,0), 1 to (0,1), 2 to (1,0), and so on.
    for (const auto &f : c.fields()) {
        kinds.insert(f->ctl()->className());
        if (f->GrupoCampos_id == 0) { // placed by the editor window, here in a header strip
            f->ctl()->setParent(header);
            f->ctl()->setFixedSize(480, f->uiHeight);
            headerGrid->addWidget(f->ctl(), place / 2, place % 2);
            // The controller never shows header components itself, so they are made visible here.
            f->ctl()->setVisible(true);
            ++place;
        }
    }
    // The demo definition must use exactly these ten classes; a missing kind or an extra one fails
    // the set comparison.
    EXPECT_EQ(kinds,
              (std::set<std::string>{"TCompString", "TCompDic", "TCompMemo", "TCompDicmulti", "TCompClassificador",
                                     "TCompTipo", "TCompDim", "TCompNumeric", "TCompConjfunc", "TCompCheckbox"}));

    window.show();
    // The stage is 25 pixels narrower than the scroll area. Its height of 10 is replaced when the
    // layout runs.
    stage->resize(area->width() - 25, 10);
    // Loading the record sets the form type from Tipo_id. This must happen before prepareLayout
    // chooses which fields to render.
    c.setXRec(demoRecord(demo.doc));
    c.prepareLayout();
    c.doLayout();
    // The classifier is not part of the record data, so it is set through the component to the
    // first classifier in the session.
    auto &classifier = static_cast<TCompClassificador &>(*c.getField(QStringLiteral("classificador")).ctl());
    classifier.setClassificador_id(demo.doc["Dics"]["classificador"]["data"][0]["id"].get<qint64>());

    // Every group of the sheet type 1 is on the stage, inside its width.
    for (TEGroup *g : c.groupSorted) {
        // Hidden groups keep their old rectangle, so only rendered groups are checked.
        if (!g->toRender)
            continue;
        EXPECT_LE(g->posLeft + g->posWidth, stage->width()) << g->Caption.toStdString();
        EXPECT_LE(g->posTop + g->posHeight, c.stageHeight()) << g->Caption.toStdString();
    }
    EXPECT_EQ(c.TipoFicha_id(), 2);
    EXPECT_TRUE(c.getField(QStringLiteral("acessorios")).toRender);
    EXPECT_TRUE(c.getField(QStringLiteral("material")).toRender) << "furniture sheet";
    EXPECT_FALSE(c.getField(QStringLiteral("processador")).toRender) << "computer fields are for sheet 3";
    // Neither loading the record nor setting the classifier counts as a user change.
    EXPECT_FALSE(c.Changed());

    // An unset or non-numeric variable reads as 0, and then the window is not held open.
    const int seconds = qEnvironmentVariableIntValue("ZORV_FORM_WINDOW_SECONDS");
    if (seconds > 0) {
        // A local event loop keeps painting and input running for the given time, and the
        // single-shot timer quits it.
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const QString shot = qEnvironmentVariable("ZORV_FORM_SCREENSHOT");
    if (!shot.isEmpty()) {
        // grab() renders the window and its children into a pixmap, and save() chooses the image
        // format from the file name's extension.
        EXPECT_TRUE(window.grab().save(shot));
    }
}
