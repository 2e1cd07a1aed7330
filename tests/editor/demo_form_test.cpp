/*
 * Builds the demo organisation's editor form inside a plain window and checks that the field
 * controls cover all ten component kinds and that every rendered group fits the stage. DemoSession
 * supplies the groups and fields, and TEditorController creates one control per field on the stage
 * widget. The record from demoRecord is set first, and then prepareLayout and doLayout run in that
 * order to place the groups. Fields without a group are moved by hand into a two-column header
 * grid above the scroll area.
 */
#include "editor/base_component.h"
#include "editor/comp_classificador.h"
#include "editor/demo_session.h"
#include "editor/editor_controller.h"
#include "editor/te_field.h"
#include "editor/te_group.h"
#include "store/x_rec.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QLocale>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <set>

using namespace zorv;

namespace {

// Gives the form's fields values of each shape they read: plain text, memo text ending in CRLF,
// numbers, nested objects for conjfunc and dimensoes, and an array for acessorios.
std::unique_ptr<TXRec> demoRecord()
{
    auto rec = std::make_unique<TXRec>();
    rec->setTipoEtiq(QStringLiteral("single_com"));
    // update merges these members into the record's JSON.
    rec->json.update(Json{{"localizacao", "Edifício Sede - Piso 1 - Sala 12"},
                          {"ProprietBem", "Câmara Municipal de Vale Formoso"},
                          {"departamento", "Divisão Administrativa"},
                          {"Tipo_id", ""},
                          {"marca", "Vitra"},
                          {"modelo", "ID Chair"},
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

// The demo organisation's form shows all ten kinds. With ZORV_FORM_WINDOW_SECONDS
// set the window stays on screen that long (for a screenshot under Xvfb), and
// ZORV_FORM_SCREENSHOT names a PNG file the window is saved to.
TEST(DemoForm, AllTenKindsOnTheStage)
{
    // Number and date formatting during the test follows the Portuguese (Portugal) locale.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    // Declared before the controller so it outlives it; the controller is built from references to
    // its groups and fields.
    test::DemoSession demo;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Formulário de demonstração"));
    window.resize(1100, 760);
    auto *column = new QVBoxLayout(&window);
    auto *header = new QWidget;
    auto *headerGrid = new QGridLayout(header);
    auto *area = new QScrollArea;
    column->addWidget(header);
    column->addWidget(area, 1);
    // The stage sits inside the scroll area, so a stage taller than the window scrolls and is not
    // clipped.
    auto *stage = new QWidget;
    area->setWidget(stage);

    TEditorController c(stage, nullptr, nullptr, *demo.groups, *demo.fields);
    std::set<std::string> kinds;
    int place = 0;
    // kinds gathers the control class of each field, so the set comparison below passes only when
    // the ten kinds are present and no other.
    for (const auto &f : c.fields()) {
        kinds.insert(f->ctl()->className());
        if (f->GrupoCampos_id == 0) { // placed by the editor window, here in a header strip
            f->ctl()->setParent(header);
            f->ctl()->setFixedSize(480, f->uiHeight);
            // place/2 and place%2 fill two cells per row: the third ungrouped field lands in row
            // 1, column 0.
            headerGrid->addWidget(f->ctl(), place / 2, place % 2);
            f->ctl()->setVisible(true);
            ++place;
        }
    }
    EXPECT_EQ(kinds,
              (std::set<std::string>{"TCompString", "TCompDic", "TCompMemo", "TCompDicmulti", "TCompClassificador",
                                     "TCompTipo", "TCompDim", "TCompNumeric", "TCompConjfunc", "TCompCheckbox"}));

    window.show();
    // The stage is made 25 pixels narrower than the scroll area before layout, and the width
    // checks below are made against this width.
    stage->resize(area->width() - 25, 10);
    // The record is set before the two layout calls.
    c.setXRec(demoRecord());
    c.prepareLayout();
    c.doLayout();

    // Every group of the sheet type 1 is on the stage, inside its width.
    for (TEGroup *g : c.groupSorted) {
        // Groups the layout decided not to render have no position to check.
        if (!g->toRender)
            continue;
        EXPECT_LE(g->posLeft + g->posWidth, stage->width()) << g->Caption.toStdString();
        // The bottom edge is checked against the height the controller reports for the stage, not
        // against the stage widget.
        EXPECT_LE(g->posTop + g->posHeight, c.stageHeight()) << g->Caption.toStdString();
    }
    EXPECT_TRUE(c.getField(QStringLiteral("acessorios")).toRender);
    EXPECT_FALSE(c.getField(QStringLiteral("processador")).toRender) << "computer fields are for sheet 3";
    // Loading the record and laying it out must not mark the form as changed.
    EXPECT_FALSE(c.Changed());

    const int seconds = qEnvironmentVariableIntValue("ZORV_FORM_WINDOW_SECONDS");
    if (seconds > 0) {
        QEventLoop loop;
        // The local event loop keeps the window painted and responsive until the timer quits it.
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const QString shot = qEnvironmentVariable("ZORV_FORM_SCREENSHOT");
    if (!shot.isEmpty()) {
        EXPECT_TRUE(window.grab().save(shot));
    }
}
