/*
 * Tests for form field components driven through TEditorController. Each test describes groups and
 * fields in FormTables, builds the controller on a plain stage widget, and for most tests loads a
 * TXRec whose JSON holds the stored values. It then drives the component widgets directly or with
 * Qt events, and checks either the widgets or the JSON that putAllToXRec writes back. OneField
 * does this setup for one field plus a sibling named "other", and the value tests run as case
 * tables with one SCOPED_TRACE per case.
 */
#include "form/comp_classificador.h"
#include "form/comp_dic.h"
#include "form/comp_number.h"
#include "form/comp_text.h"
#include "form/editor_controller.h"
#include "form/form_fixture.h"
#include "form/te_field.h"
#include "store/x_rec.h"
#include "support/scripted_prompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

using namespace zorv;
using test::FieldRow;
using test::FormTables;

namespace {

// One field of a given kind on a stage, with a record loaded.
class OneField
{
public:
    // Builds the tables, then the controller, then loads the record, so the field's component is
    // created before the record's values reach it. The field always goes in group 1, since that is
    // the only group described.
    explicit OneField(FieldRow row, const Json &data = Json::object())
    {
        // Number texts such as "1,234.568" and "0.00" in the cases depend on this locale's
        // grouping and decimal signs.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The cases store their value under "f", so an unnamed row must take that name for value()
        // to find it.
        row.fieldName = row.fieldName.isEmpty() ? QStringLiteral("f") : row.fieldName;
        row.group = 1;
        m_tables.group(1, 100, 1, 1);
        m_tables.field(row);
        // A second field in the same group lets tests check that an unrelated key survives a save,
        // and gives a field that is not copiable.
        m_tables.field({.fieldName = "other", .group = 1});
        m_stage.resize(700, 10);
        controller =
            std::make_unique<TEditorController>(&m_stage, nullptr, nullptr, *m_tables.groups, *m_tables.fields);
        auto rec = std::make_unique<TXRec>();
        rec->json = data;
        // The record moves into the controller; json() later reads it back through XRec().
        controller->setXRec(std::move(rec));
        field = &controller->getField(row.fieldName);
    }
    // Unchecked cast: the caller must name the component class that matches the row's type.
    template <class T> T &comp() { return *static_cast<T *>(field->ctl()); }
    Json &json() { return controller->XRec()->json; }
    // A missing key and a stored null both come back as a null Json, so "missing" is checked as
    // Json().
    Json value() { return json().contains(ss(field->fieldName())) ? json()[ss(field->fieldName())] : Json(); }

    std::unique_ptr<TEditorController> controller;
    TEField *field = nullptr;

private:
    FormTables m_tables;
    QWidget m_stage;
};

// Clears the grid and then adds one row per name, writing each name into the row that insertRow
// leaves current.
void fillGrid(TCompDicmulti &c, const QStringList &names)
{
    c.cxGrid1->setRowCount(0);
    for (const QString &n : names) {
        c.insertRow();
        c.cxGrid1->item(c.cxGrid1->currentRow(), 0)->setText(n);
    }
}

} // namespace

// The value each kind keeps in the record's JSON data.
TEST(Components, ValueRules)
{
    // A case with a null check or edit skips that step, so some cases only test loading and saving
    // an unedited value.
    struct Case
    {
        const char *name;
        FieldRow row;
        Json stored;                           // the record's value before loading (null: missing)
        std::function<void(OneField &)> check; // what the loaded field shows
        std::function<void(OneField &)> edit;  // the user's edit
        Json expected;                         // the value after storing
    };
    const std::vector<Case> cases = {
        {"dicmulti trims, drops blanks and repeats",
         {.type = "dicmulti", .height = 120},
         Json::array({"x"}),
         [](OneField &f) { EXPECT_EQ(f.comp<TCompDicmulti>().cxGrid1->rowCount(), 1); },
         [](OneField &f) {
             // " A " is trimmed to "A", the second "A" is a repeat and the empty name is dropped,
             // which leaves ["A", "B"].
             fillGrid(f.comp<TCompDicmulti>(), {" A ", "A", "", "B"});
         },
         Json::array({"A", "B"})},
        {"dim missing: empty object added, zeros shown",
         {.type = "dim"},
         Json(),
         [](OneField &f) {
             // Loading alone already writes an empty object for a missing dimension, before any
             // save.
             EXPECT_EQ(f.value(), Json::object());
             EXPECT_EQ(f.comp<TCompDim>().x1->text(), "0.00");
         },
         [](OneField &f) {
             f.comp<TCompDim>().x1->setValue(120);
             f.comp<TCompDim>().x2->setValue(60.5);
             // Each dimension keeps four decimal places, so 75.12345 is stored as 75.1235 while
             // 120 becomes 120.0.
             f.comp<TCompDim>().x3->setValue(75.12345);
         },
         Json{{"larg", 120.0}, {"prof", 60.5}, {"alt", 75.1235}}},
        {"dim object of three numbers",
         {.type = "dim"},
         Json{{"larg", 1}, {"prof", 2}, {"alt", 3.25}},
         [](OneField &f) {
             EXPECT_EQ(f.comp<TCompDim>().x3->text(), "3.25");
             EXPECT_EQ(f.comp<TCompDim>().x1->toolTip(), "Comprimento (cm)");
         },
         [](OneField &f) { f.comp<TCompDim>().x2->setValue(1234.5); },
         Json{{"larg", 1.0}, {"prof", 1234.5}, {"alt", 3.25}}},
        {"conjfunc secondary, stored as whole number",
         {.type = "conjfunc", .height = 55},
         Json{{"secundario", 1}, {"numInventario", 1234}},
         [](OneField &f) {
             EXPECT_TRUE(f.comp<TCompConjfunc>().xSec->isChecked());
             EXPECT_TRUE(f.comp<TCompConjfunc>().cxNum->isEnabled());
             // The inventory number shows with thousands grouping, and an edit to 1234.9 is stored
             // as the whole number 1234.
             EXPECT_EQ(f.comp<TCompConjfunc>().cxNum->text(), "1,234");
         },
         [](OneField &f) { f.comp<TCompConjfunc>().cxNum->setValue(1234.9); },
         Json{{"secundario", 1}, {"numInventario", 1234}}},
        {"conjfunc back to principal",
         {.type = "conjfunc", .height = 55},
         Json{{"secundario", 1}, {"numInventario", 77}},
         nullptr,
         [](OneField &f) {
             // Choosing principal disables the number box, and the save then writes 0 for both
             // keys.
             f.comp<TCompConjfunc>().xPri->click();
             EXPECT_FALSE(f.comp<TCompConjfunc>().cxNum->isEnabled());
         },
         Json{{"secundario", 0}, {"numInventario", 0}}},
        {"checkbox -1 reads unchecked",
         {.type = "checkbox", .height = 28},
         -1,
         [](OneField &f) { EXPECT_FALSE(f.comp<TCompCheckbox>().xfield->isChecked()); },
         nullptr,
         0},
        {"checkbox 2 reads checked and is stored as 1",
         {.type = "checkbox", .height = 28},
         2,
         [](OneField &f) { EXPECT_TRUE(f.comp<TCompCheckbox>().xfield->isChecked()); },
         nullptr,
         1},
        {"numeric text for precision 3",
         {.type = "numeric", .precision = 3},
         1234.5678,
         [](OneField &f) {
             // The display format holds a positive pattern and a negative one, separated by ';',
             // with as many zeros after the point as the field's precision.
             EXPECT_EQ(f.comp<TCompNumeric>().xfield->displayFormat(), ",0.000;-,0.000");
             // The text is rounded to three places, yet the unedited value 1234.5678 is saved
             // unchanged.
             EXPECT_EQ(f.comp<TCompNumeric>().xfield->text(), "1,234.568");
         },
         nullptr,
         1234.5678},
        {"numeric kept to 4 places",
         {.type = "numeric", .precision = 0},
         0,
         [](OneField &f) { EXPECT_EQ(f.comp<TCompNumeric>().xfield->displayFormat(), ",0;-,0"); },
         [](OneField &f) { f.comp<TCompNumeric>().xfield->setValue(2.123456); },
         2.1235},
        {"memo lines end in CR LF",
         {.type = "memo", .height = 54},
         "um\r\ndois\r\n",
         [](OneField &f) { EXPECT_EQ(f.comp<TCompMemo>().xfield->toPlainText(), "um\ndois"); },
         [](OneField &f) { f.comp<TCompMemo>().xfield->setPlainText(QStringLiteral("a\nb")); },
         "a\r\nb\r\n"},
        {"string",
         {.type = "string"},
         "S-1",
         [](OneField &f) { EXPECT_EQ(f.comp<TCompString>().xControl->text(), "S-1"); },
         [](OneField &f) { f.comp<TCompString>().xControl->setText(QStringLiteral("S-2")); },
         "S-2"},
        {"dic keeps the typed name",
         {.type = "dic", .dicEditable = true},
         "Vitra",
         [](OneField &f) { EXPECT_EQ(f.comp<TCompDic>().xfield->currentText(), "Vitra"); },
         [](OneField &f) { f.comp<TCompDic>().xfield->setEditText(QStringLiteral("Steelcase")); },
         "Steelcase"},
    };
    // A null stored value leaves "f" out of the record entirely, which tests the missing-key path.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Json data = Json::object();
        if (!k.stored.is_null())
            data["f"] = k.stored;
        OneField f(k.row, data);
        if (k.check)
            k.check(f);
        if (k.edit)
            k.edit(f);
        // Writes every field's component back into the record's JSON; the case's expected value is
        // then compared with "f".
        f.controller->putAllToXRec();
        EXPECT_EQ(f.value(), k.expected);
    }
}

// A stored value of another kind shows empty and stays as it is until the user edits the field.
TEST(Components, WrongKindIsShownEmptyAndKept)
{
    // Each case pairs a field kind with a stored value of some other JSON kind, plus the edit that
    // replaces it.
    struct Case
    {
        const char *name;
        FieldRow row;
        Json stored;
        std::function<void(OneField &)> edit;
        Json expected;
    };
    // 1e17 is a number of the right kind but lies outside what the numeric box accepts, so it is
    // treated like the wrong kind.
    const std::vector<Case> cases = {
        {"text in a number",
         {.type = "numeric", .precision = 2},
         "12,5",
         [](OneField &f) { f.comp<TCompNumeric>().xfield->setValue(3); },
         3.0},
        {"number beyond what the box holds",
         {.type = "numeric", .precision = 0},
         1e17,
         [](OneField &f) { f.comp<TCompNumeric>().xfield->setValue(3); },
         3.0},
        {"number in a text",
         {.type = "string"},
         42,
         [](OneField &f) { f.comp<TCompString>().xControl->setText(QStringLiteral("x")); },
         "x"},
        {"object in a list",
         {.type = "dicmulti", .height = 120},
         Json{{"a", 1}},
         [](OneField &f) { fillGrid(f.comp<TCompDicmulti>(), {"A"}); },
         Json::array({"A"})},
        {"list in a dimension",
         {.type = "dim"},
         Json::array({1, 2, 3}),
         [](OneField &f) { f.comp<TCompDim>().x1->setValue(5); },
         Json{{"larg", 5.0}, {"prof", 0.0}, {"alt", 0.0}}},
        {"text in principal/secondary",
         {.type = "conjfunc", .height = 55},
         "sec",
         [](OneField &f) { f.comp<TCompConjfunc>().xSec->click(); },
         Json{{"secundario", 1}, {"numInventario", 0}}},
        {"text in a check box",
         {.type = "checkbox", .height = 28},
         "1",
         [](OneField &f) { f.comp<TCompCheckbox>().xfield->setChecked(true); },
         1},
        {"number in a list field",
         {.type = "dic", .dicEditable = true},
         7,
         [](OneField &f) {
             f.comp<TCompDic>().xfield->setEditText(QStringLiteral("Vitra"));
             // The signal is emitted by hand to report the edit the way a choice from the list
             // would.
             emit f.comp<TCompDic>().xfield->activated(0);
         },
         "Vitra"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // "other" holds a value that no edit touches; checking it after the second save shows that
        // only "f" was rewritten.
        OneField f(k.row, Json{{"f", k.stored}, {"other", "kept"}});
        // Right after loading, the component reports that it is holding the stored value rather
        // than one it can show.
        EXPECT_TRUE(f.field->ctl()->keepsStoredValue());
        f.controller->putAllToXRec();
        EXPECT_EQ(f.value(), k.stored) << "a save keeps the stored value";
        // Loading and saving without an edit must not mark the form as changed.
        EXPECT_FALSE(f.controller->Changed());

        k.edit(f);
        EXPECT_TRUE(f.controller->Changed());
        f.controller->putAllToXRec();
        EXPECT_EQ(f.value(), k.expected) << "the user's edit replaces it";
        EXPECT_EQ(f.json()["other"], "kept");
    }
}

// Pressing Enter in an editable list marks the form as changed but leaves the record unchanged
// until putAllToXRec.
TEST(Components, EnterInAListReportsTheChangeWithoutStoring)
{
    OneField f({.type = "dic", .dicEditable = true}, Json{{"f", "Vitra"}});
    std::vector<QString> seen;
    auto &dic = f.comp<TCompDic>();
    dic.xfield->setEditText(QStringLiteral("Novo nome"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dic.xfield->lineEdit(), &enter);

    EXPECT_TRUE(f.controller->Changed());
    EXPECT_EQ(f.value(), "Vitra");
    f.controller->putAllToXRec();
    EXPECT_EQ(f.value(), "Novo nome");
}

// No record is loaded here; prepareLayout and then doLayout number the tab stops across fields in
// sorter order: the string field takes one stop, the dimension three, principal/secondary two and
// the check box one, giving 0 to 6.
TEST(Components, TabOrderFollowsTheLayout)
{
    FormTables t;
    t.group(1, 100, 1, 1);
    t.field({.fieldName = "a", .group = 1, .sorter = 1});
    t.field({.fieldName = "d", .type = "dim", .group = 1, .sorter = 2});
    t.field({.fieldName = "cf", .type = "conjfunc", .group = 1, .sorter = 3, .height = 55});
    t.field({.fieldName = "ck", .type = "checkbox", .group = 1, .sorter = 4, .height = 28});
    QWidget stage;
    stage.resize(700, 10);
    TEditorController c(&stage, nullptr, nullptr, *t.groups, *t.fields);
    c.prepareLayout();
    c.doLayout();

    // tabStops yields pairs; only the first member, the tab index, is compared.
    auto indexes = [&](const char *name) {
        std::vector<int> out;
        for (const auto &stop : c.getField(name).ctl()->tabStops())
            out.push_back(stop.first);
        return out;
    };
    EXPECT_EQ(indexes("a"), std::vector<int>{0});
    EXPECT_EQ(indexes("d"), (std::vector<int>{1, 2, 3}));
    // The principal/secondary options and their number are reached by Tab too.
    EXPECT_EQ(indexes("cf"), (std::vector<int>{4, 5}));
    EXPECT_EQ(indexes("ck"), std::vector<int>{6});
    auto &dim = static_cast<TCompDim &>(*c.getField("d").ctl());
    // The next widget that takes focus by Tab after the text box.
    QWidget *next = static_cast<TCompString &>(*c.getField("a").ctl()).xControl->nextInFocusChain();
    // Walks the focus chain past widgets that take no Tab focus, such as labels.
    while (next && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    // The stop may be x1 itself or a child widget inside it.
    EXPECT_TRUE(next == dim.x1 || dim.x1->isAncestorOf(next));
    // The component container takes no focus of its own; focus goes to its inner controls.
    EXPECT_EQ(c.getField("a").ctl()->focusPolicy(), Qt::NoFocus);
}

TEST(Components, CaptionsHelpSelectionAndNotYetAvailableButtons)
{
    // Information prompts are captured by ScriptedPrompts, so texts() returns them instead of
    // showing a dialog.
    ScriptedPrompts prompts;
    OneField f({.type = "checkbox",
                .height = 28,
                .copiable = true,
                .help = "Ajuda do campo",
                .right = "un",
                .caption = "Imobilizado"});
    auto &box = f.comp<TCompCheckbox>();
    EXPECT_EQ(box.xfield->text(), "Imobilizado") << "the caption stands beside the box too";
    EXPECT_EQ(box.CaptionRight(), "un");
    EXPECT_TRUE(box.helpLabel->isVisibleTo(&box));

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(box.helpLabel, &release);
    // The help prompt text is the caption, a colon and a line break, then the help text.
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{"Imobilizado:\nAjuda do campo"});

    // A release on the control label of a copiable field toggles its selection, so two releases
    // leave it unselected.
    QApplication::sendEvent(box.controlLabel, &release);
    EXPECT_TRUE(box.selected());
    QApplication::sendEvent(box.controlLabel, &release);
    EXPECT_FALSE(box.selected());

    // A field that is not copiable cannot be selected.
    auto &other = *f.controller->getField("other").ctl();
    QApplication::sendEvent(other.controlLabel, &release);
    EXPECT_FALSE(other.selected());

    // "Novo" asks the new-type dialog on the task database; no name changes nothing.
    OneField tipo({.fieldName = "Tipo_id", .type = "tipo", .dic = "tipo"});
    int asked = 0;
    // Adds 1 when the dialog gets the controller's theDS and 100 otherwise, so a total of 1 proves
    // exactly one call with that store; returning an empty name must leave the form unchanged.
    tipo.controller->newTipoDialog = [&](TDataStore *ds) {
        asked += ds == tipo.controller->theDS ? 1 : 100;
        return QString();
    };
    tipo.comp<TCompTipo>().newButton->click();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(tipo.controller->Changed());
}

// "Edit." and "Limpa" stay inside the classifier at any width the layout
// gives it (a narrower group than at set-up, a wider one).
TEST(Components, ClassifierButtonsFollowTheWidth)
{
    OneField f({.type = "classificador", .height = 68});
    auto &c = f.comp<TCompClassificador>();
    c.show();
    // 300 is narrower and 900 wider than 591, so both shrinking and growing are checked.
    for (const int width : {591, 300, 900}) {
        SCOPED_TRACE(width);
        c.resize(width, 68);
        // Activating the layout applies the new width to the child geometries at once, before they
        // are checked.
        c.xPanel->layout()->activate();
        for (QWidget *button : {static_cast<QWidget *>(c.editButton), static_cast<QWidget *>(c.clearButton)})
            EXPECT_TRUE(c.xPanel->rect().contains(button->geometry())) << button->geometry().right();
        // The HTML view must end before the edit button starts, so the two never overlap.
        EXPECT_LE(c.xHtml->geometry().right(), c.editButton->geometry().left());
    }
}
