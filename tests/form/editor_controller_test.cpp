/*
 * Drives TEditorController with hand-built FormTables, passing null for both the dictionaries and
 * the data store. The tests check group boxes and components placed by the layout, the sorting of
 * groups and fields, build errors, which fields render for a form type, change tracking and
 * copying into templates. Each test builds its own tables, a bare stage widget and a controller.
 * The stage width is set before the controller is made, because the layout reads it. prepareLayout
 * decides what is rendered and doLayout places it. setTipoFicha_id runs both itself when the value
 * changes.
 */
#include "form/base_component.h"
#include "form/comp_number.h"
#include "form/comp_text.h"
#include "form/editor_controller.h"
#include "form/form_fixture.h"
#include "form/te_field.h"
#include "form/te_group.h"
#include "store/x_rec.h"
#include "support/test_env.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

using namespace zorv;
using test::FieldRow;
using test::FormTables;

namespace {

// Wraps JSON data in a record. The default is an empty object, so every field reads as unset.
std::unique_ptr<TXRec> record(const Json &data = Json::object())
{
    auto rec = std::make_unique<TXRec>();
    rec->json = data;
    return rec;
}

} // namespace

TEST(EditorController, WorkedExampleOnTheStage)
{
    FormTables t;
    // These are the same three groups as the FormLayout worked example, and the rectangles match
    // it pixel for pixel. A is 50% wide with two columns, B is 50% with one column, and C is full
    // width.
    t.group(1, 50, 2, 1, QStringLiteral("A"));
    t.group(2, 50, 1, 2, QStringLiteral("B"));
    t.group(3, 100, 1, 3, QStringLiteral("C"));
    for (const char *name : {"a1", "a2", "a3"})
        t.field({.fieldName = name, .group = 1, .sorter = name[1] - '0'});
    t.field({.fieldName = "b1", .group = 2});
    t.field({.fieldName = "c1", .group = 3});
    QWidget stage;
    // Only the width matters. 823 leaves 803 usable inside the 10 pixel margins.
    stage.resize(823, 10);
    TEditorController c(&stage, nullptr, nullptr, *t.groups, *t.fields);
    int ranges = 0;
    // Counts scroll range notifications, which should fire only when the stage height changes.
    c.onScrollRange = [&](int) { ++ranges; };

    c.prepareLayout();
    c.doLayout();

    EXPECT_EQ(c.groupCol[1]->GB()->geometry(), QRect(10, 10, 392, 107));
    EXPECT_EQ(c.groupCol[2]->GB()->geometry(), QRect(412, 10, 392, 66));
    EXPECT_EQ(c.groupCol[3]->GB()->geometry(), QRect(10, 127, 793, 66));
    // Field rectangles are relative to their group box: 10 in from the left and 20 down, with
    // 176-wide columns and a 10 pixel gap between them (10 + 176 + 10 = 196).
    EXPECT_EQ(c.getField("a1").ctl()->geometry(), QRect(10, 20, 176, 36));
    EXPECT_EQ(c.getField("a2").ctl()->geometry(), QRect(196, 20, 176, 36));
    // a3 goes under a2 in the second column, at 20 + 36 + 5 = 61.
    EXPECT_EQ(c.getField("a3").ctl()->geometry(), QRect(196, 61, 176, 36));
    // The stage height is the bottom of C (127 + 66 = 193) plus 10, and the scroll range adds
    // another 10.
    EXPECT_EQ(stage.height(), 203);
    EXPECT_EQ(c.scrollRange(), 213);
    EXPECT_EQ(ranges, 1);

    // The same layout again leaves the height alone.
    c.doLayout();
    // An unchanged height sends no second notification.
    EXPECT_EQ(ranges, 1);
}

TEST(EditorController, BuildingFromTheSessionTables)
{
    FormTables t;
    // Columns 0 and -3 both become one column. Groups are sorted by sorter, so group 9 (sorter 1)
    // comes first.
    t.group(5, 100, 0, 2, QStringLiteral("Segundo"));
    t.group(9, 100, -3, 1, QStringLiteral("Primeiro"));
    // Declared out of order on purpose; fields are sorted by sorter within their group.
    t.field({.fieldName = "late", .group = 5, .sorter = 20});
    t.field({.fieldName = "early", .group = 5, .sorter = 10});
    // An unknown field type, there to check the fallback component.
    t.field({.fieldName = "odd", .type = "Gauge", .group = 9});
    t.field({.fieldName = "head", .header = true});
    QWidget stage;
    stage.resize(600, 10);
    TEditorController c(&stage, nullptr, nullptr, *t.groups, *t.fields);

    ASSERT_EQ(c.groupSorted.size(), 2u);
    EXPECT_EQ(c.groupSorted[0]->id, 9);
    // _tabOrder numbers the sorted groups from 1.
    EXPECT_EQ(c.groupSorted[0]->_tabOrder, 1);
    EXPECT_EQ(c.groupSorted[1]->_tabOrder, 2);
    EXPECT_EQ(c.groupSorted[0]->uiColumns, 1);
    EXPECT_EQ(c.groupSorted[1]->uiColumns, 1);
    EXPECT_EQ(c.groupCol[5]->fieldSorted.front()->fieldName(), "early");
    EXPECT_EQ(c.groupCol[5]->GB()->title(), "Segundo");

    // An unknown kind is an inert stand-in; building goes on.
    TBaseComponent *odd = c.getField("odd").ctl();
    EXPECT_STREQ(odd->className(), "TBaseComponent");
    const QLabel *mark = odd->xPanel->findChild<QLabel *>();
    ASSERT_NE(mark, nullptr);
    // The fallback shows a bold label: "CL?" followed by TComp and the field type.
    EXPECT_EQ(mark->text(), "CL?TCompGauge");
    EXPECT_TRUE(mark->font().bold());

    // Header fields wait for the editor window: no parent, never a window of their own.
    TEField &head = c.getField("head");
    EXPECT_EQ(head.ctl()->parentWidget(), nullptr);
    c.prepareLayout();
    // A header field counts as rendered but stays hidden until the editor window places it.
    EXPECT_TRUE(head.toRender);
    EXPECT_FALSE(head.ctl()->isVisible());

    // Asking for an unknown field name throws, and errorOf returns the message.
    EXPECT_EQ(test::errorOf([&] { c.getField("nope"); }), "Item not found");
}

TEST(EditorController, DefinitionErrorsStopTheBuild)
{
    struct Case
    {
        const char *name;
        std::vector<FieldRow> rows;
        QString error;
    };
    // Each case builds fresh tables; the controller constructor is expected to throw with the
    // given message.
    const std::vector<Case> cases = {
        {"text without size", {{.fieldName = "x", .group = 1, .size = 0}}, "Field [x] - fieldSize cannot be empty"},
        {"unknown group", {{.fieldName = "x", .group = 77}}, "Item not found"},
        {"same name twice", {{.fieldName = "x", .group = 1}, {.fieldName = "x", .group = 1}}, "Duplicates not allowed"},
    };
    for (const Case &k : cases) {
        FormTables t;
        t.group(1, 100, 1, 1);
        for (const FieldRow &r : k.rows)
            t.field(r);
        QWidget stage;
        EXPECT_EQ(test::errorOf([&] { TEditorController c(&stage, nullptr, nullptr, *t.groups, *t.fields); }), k.error)
            << k.name;
    }
}

TEST(EditorController, VisibilityByFormTypeLabelKindAndHeaderFlag)
{
    struct Case
    {
        const char *name;
        FieldRow row;
        bool withRecord;
        bool multi;
        qint64 tipo;
        bool shown;
    };
    // Rules shown by the cases. Without a record every field shows. A non-empty tiposFicha lists
    // the form types that show the field, and header fields ignore it. tiposFichaExclude hides the
    // field for the listed types, header fields included. no_multi hides the field on a multi
    // record.
    const std::vector<Case> cases = {
        {"no record shows everything", {.tipos = "3", .tiposExclude = "1"}, false, false, 1, true},
        {"empty list: every type", {}, true, false, 5, true},
        {"listed type", {.tipos = "3,7"}, true, false, 7, true},
        {"type not listed", {.tipos = "3,7"}, true, false, 5, false},
        {"header field ignores the list", {.header = true, .tipos = "3,7"}, true, false, 5, true},
        {"excluded even with an empty list", {.tiposExclude = "7"}, true, false, 7, false},
        {"excluded header field", {.header = true, .tiposExclude = "7"}, true, false, 7, false},
        {"not excluded for another type", {.tiposExclude = "7"}, true, false, 4, true},
        {"no_multi on a multi record", {.noMulti = true}, true, true, 1, false},
        {"no_multi header field on a multi record", {.noMulti = true, .header = true}, true, true, 1, false},
        {"no_multi on a single record", {.noMulti = true}, true, false, 1, true},
    };
    for (const Case &k : cases) {
        FormTables t;
        t.group(1, 100, 1, 1);
        FieldRow row = k.row;
        row.fieldName = "f";
        row.group = 1;
        t.field(row);
        // A second field with no rules sits in the same group, so the group always has a shown
        // field.
        t.field({.fieldName = "always", .group = 1});
        QWidget stage;
        stage.resize(500, 10);
        TEditorController c(&stage, nullptr, nullptr, *t.groups, *t.fields);
        if (k.withRecord)
            c.setXRec(record({{"is_multi", k.multi}}));
        c.setTipoFicha_id(k.tipo);
        c.prepareLayout();
        EXPECT_EQ(c.getField("f").toRender, k.shown) << k.name;
    }
}

TEST(EditorController, GroupWithoutShownFieldsIsHiddenAndFreesItsRow)
{
    FormTables t;
    t.group(1, 50, 1, 1);
    t.group(2, 50, 1, 2);
    t.field({.fieldName = "pc", .group = 1, .tipos = "3"});
    t.field({.fieldName = "all", .group = 2});
    QWidget stage;
    stage.resize(823, 10);
    TEditorController c(&stage, nullptr, nullptr, *t.groups, *t.fields);
    // An empty record is needed, because without a record every field shows.
    c.setXRec(record());
    // A new form type lays out at once. pc is for type 3 only, so group 1 has nothing to show.
    c.setTipoFicha_id(2);

    EXPECT_FALSE(c.groupCol[1]->toRender);
    EXPECT_TRUE(c.groupCol[2]->GB()->isVisibleTo(&stage));
    EXPECT_FALSE(c.groupCol[1]->GB()->isVisibleTo(&stage));
    // Group 2 takes the start of the row that group 1 would have used.
    EXPECT_EQ(c.groupCol[2]->GB()->geometry(), QRect(10, 10, 392, 66));
}

TEST(EditorController, FormTypeSetterKeepsAtLeastOneAndSkipsTheSameValue)
{
    FormTables t;
    t.group(1, 100, 1, 1);
    t.field({.fieldName = "f", .group = 1});
    QWidget stage;
    stage.resize(500, 10);
    TEditorController c(&stage, nullptr, nullptr, *t.groups, *t.fields);
    // A new controller starts at form type 1.
    EXPECT_EQ(c.TipoFicha_id(), 1);
    c.setTipoFicha_id(4);
    // Layout ran: a full-width group on a 500 stage is 470 wide (500 − 20 − 10), just as it is 793
    // on 823.
    EXPECT_EQ(c.groupCol[1]->GB()->width(), 470);

    // Writing the current value does not lay out again.
    stage.resize(300, 10);
    c.setTipoFicha_id(4);
    EXPECT_EQ(c.groupCol[1]->GB()->width(), 470);

    // Zero and negative values become 1. The change from 4 to 1 lays out again, now on the 300
    // stage, giving 270.
    for (qint64 v : {0LL, -5LL}) {
        c.setTipoFicha_id(v);
        EXPECT_EQ(c.TipoFicha_id(), 1) << v;
    }
    EXPECT_EQ(c.groupCol[1]->GB()->width(), 270);

    // Without a "tipo" dictionary to ask, a record's type gives form type 1.
    c.setTipoFicha_id(3);
    // With no dictionaries the type cannot be looked up, so setting a record resets the form type
    // from 3 to 1.
    c.setXRec(record({{"Tipo_id", "Cadeira"}}));
    EXPECT_EQ(c.TipoFicha_id(), 1);
}

TEST(EditorController, UserEditsMarkTheRecordChangedButLoadingDoesNot)
{
    FormTables t;
    t.group(1, 100, 1, 1);
    t.field({.fieldName = "nome", .group = 1});
    t.field({.fieldName = "peso", .type = "numeric", .group = 1, .precision = 2});
    QWidget stage;
    stage.resize(500, 10);
    TEditorController c(&stage, nullptr, nullptr, *t.groups, *t.fields);
    std::vector<bool> fired;
    // Records each change-flag notification together with the flag's value at that moment.
    c.onChangedChanged = [&] { fired.push_back(c.Changed()); };

    // Loading a record reports no change, and Loading() is false again once setXRec returns.
    c.setXRec(record({{"nome", "Mesa"}, {"peso", 12.5}}));
    EXPECT_TRUE(fired.empty()) << "loading reports no change";
    EXPECT_FALSE(c.Loading());
    auto *nome = static_cast<TCompString *>(c.getField("nome").ctl());
    EXPECT_EQ(nome->xControl->text(), "Mesa");

    // Two edits give one notification, because only the switch from unchanged to changed is
    // reported. Each edit is still written to the record.
    nome->xControl->setText(QStringLiteral("Mesa alta"));
    nome->xControl->setText(QStringLiteral("Mesa baixa"));
    EXPECT_EQ(fired, std::vector<bool>{true}) << "fired once, when the value changed";
    EXPECT_EQ(c.XRec()->json["nome"], "Mesa baixa");

    // Loading a new record clears the flag and reports false. A field absent from the new record
    // is reset, so the numeric field reads 0.
    c.setXRec(record({{"nome", "Armário"}}));
    EXPECT_EQ(fired, (std::vector<bool>{true, false}));
    EXPECT_FALSE(c.Changed());
    EXPECT_EQ(static_cast<TCompNumeric *>(c.getField("peso").ctl())->xfield->value(), 0.0);
}

TEST(EditorController, CopyingSelectedAndCopiableFields)
{
    FormTables t;
    t.group(1, 100, 1, 1);
    t.field({.fieldName = "marcaTxt", .group = 1, .copiable = true});
    t.field({.fieldName = "serie", .group = 1});
    t.field({.fieldName = "pc", .group = 1, .copiable = true, .tipos = "3"});
    QWidget stage;
    stage.resize(500, 10);
    TEditorController c(&stage, nullptr, nullptr, *t.groups, *t.fields);
    c.setXRec(record({{"marcaTxt", "Vitra"}, {"serie", "S1"}, {"pc", "i7"}}));
    c.setTipoFicha_id(2);

    // The message thrown when no shown field is selected.
    const QString noneSelected = QStringLiteral(
        "Tem de seleccionar os campos que deseja incluir no \"Template\" antes de criar um novo \"Template\".\n"
        "Para seleccionar um campo clique no nome do campo. Alguns campos não podem ser incluídos nos Templates.");
    TXRec dest;
    dest.json = Json::object();
    // Nothing is selected yet, so copySelected throws.
    EXPECT_EQ(test::errorOf([&] { c.copySelected(dest); }), noneSelected);

    // Only a hidden field is selected: still nothing to copy.
    c.getField("pc").ctl()->setSelected(true);
    EXPECT_EQ(test::errorOf([&] { c.copySelected(dest); }), noneSelected);
    EXPECT_EQ(dest.json, Json::object());

    c.getField("marcaTxt").ctl()->setSelected(true);
    // Only marcaTxt is both selected and shown, so only it is copied.
    c.copySelected(dest);
    EXPECT_EQ(dest.json, (Json{{"marcaTxt", "Vitra"}}));
    EXPECT_EQ(c.getField("marcaTxt").XRec, c.XRec()) << "the field points back at the edited record";

    TXRec copiable;
    // Copies the shown fields flagged is_copiable. pc is copiable but hidden for type 2, and serie
    // is not copiable.
    c.copyCopiable(copiable);
    EXPECT_EQ(copiable.json, (Json{{"marcaTxt", "Vitra"}})) << "shown copiable fields only";
}
