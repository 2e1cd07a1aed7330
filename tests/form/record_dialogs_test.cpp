/*
 * Tests three record dialogs against the task database built in the fixture: the template-name
 * dialog, the new asset-type dialog and the classifier search dialog. SetUp creates a fresh data
 * store and loads a session of three dictionaries into a TDicMan. TTipoNewForm then reads the
 * tipoficha list and writes dic_tipo rows, and TClassificadorSelectForm searches the classificador
 * dictionary. Refusals are read back as message text through test::errorOf. Confirmation questions
 * are recorded by the fixture's ScriptedPrompts, and the test scripts the answer before the call
 * that should go through. The last test checks the results markup of a static helper with no
 * dialog at all.
 */
#include "dictionaries/dic_man.h"
#include "form/classificador_select_form.h"
#include "form/template_new_form.h"
#include "form/tipo_new_form.h"
#include "store/data_store.h"
#include "store/x_dic_rec.h"
#include "store/x_rec.h"
#include "support/scripted_prompts.h"
#include "support/test_env.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// Builds one classificador row in the shape the session carries. The type defaults to 2, so in
// SetUp only id 14 is of another type, and the search test expects that one to be left out. Every
// row gets the same 12.5 rate.
Json classifier(qint64 id, const char *code, const char *name, const char *path, int tipo = 2)
{
    return {{"id", id},
            {"code", code},
            {"name", name},
            {"pathName", path},
            {"TipoClassificador_id", tipo},
            {"taxaAmortizPerc", 12.5}};
}

// Wraps rows as a session dictionary entry, with the id reused as its name and literal set to 0.
Json dic(const char *id, const Json &data)
{
    return {{"id", id}, {"name", id}, {"literal", 0}, {"data", data}};
}

// A task database with its asset types, form types and classifiers.
class RecordDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a fresh folder, so rows stored by an earlier test cannot change counts
        // such as tipos().
        dir = test::freshDir(QStringLiteral("record-dialogs"));
        ds = std::make_unique<TDataStore>(dir + QStringLiteral("/tdb.zorvdb"));
        // Two asset types, both of form type 2, and two form types listed with id 2 before id 1.
        // Of the classifiers of type 2, only 1201 (code), "Armário 12 portas" (name) and
        // "Secretária" (path "Piso 12") contain "12".
        const Json session = {
            {"Dics",
             {{"tipo", dic("tipo", Json::array({{{"id", 1}, {"name", "cadeira"}, {"TipoFicha_id", 2}},
                                                {{"id", 2}, {"name", "Mesa - Sala"}, {"TipoFicha_id", 2}}}))},
              {"tipoficha", dic("tipoficha", Json::array({{{"id", 2}, {"name", "Mobiliário"}},
                                                          {{"id", 1}, {"name", "Equipamento"}}}))},
              {"classificador",
               dic("classificador", Json::array({classifier(10, "1201", "Cadeiras", "Mobiliário \\ Assentos"),
                                                 classifier(11, "3401", "Armário 12 portas", "Mobiliário \\ Arrumação"),
                                                 classifier(12, "5500", "Secretária", "Edifícios \\ Piso 12"),
                                                 classifier(13, "5600", "Viatura", "Transporte"),
                                                 classifier(14, "1299", "Outro 12", "Tipo 1", 1),
                                                 classifier(15, "7000", "Mesa <b>", "Mobiliário")}))}}}};
        dics = std::make_unique<TDicMan>(*ds, session, false);
    }
    // Counts stored asset types; the test expects 2 before any is created, one per row of the
    // session's tipo dictionary.
    qint64 tipos() { return ds->queryInt64(QStringLiteral("SELECT count(*) FROM dic_tipo")); }

    ScriptedPrompts prompts;
    QString dir;
    std::unique_ptr<TDataStore> ds;
    std::unique_ptr<TDicMan> dics;
};

} // namespace

TEST_F(RecordDialogs, TemplateNameIsTypedOrChosen)
{
    TDataStore ent(dir + QStringLiteral("/ent.zorvdb"));
    TTemplateNewForm empty;
    empty.entDB = &ent;
    // With no Template table in the store, loading gives an empty list rather than an error.
    empty.loadTemplates();
    EXPECT_EQ(empty.templateList->count(), 0) << "no template table yet";

    // The id holds a '|' so the test can show that the id is carried unchanged in the item's
    // UserRole while the name is what is shown.
    for (const auto &[id, name] : {std::pair{"MESA", "Mesa"}, std::pair{"CADEIRA|AZUL", "Cadeira azul"}}) {
        TXRec t;
        t.setTipoRec(QStringLiteral("Template"));
        t.setId(QString::fromLatin1(id));
        t.setName(QString::fromLatin1(name));
        ent.putObject(t, QStringLiteral("Template"));
    }
    TTemplateNewForm form;
    form.entDB = &ent;
    EXPECT_EQ(form.windowTitle(), "Novo \"Template\"");
    // No explicit loadTemplates here: showing the dialog is what fills the list.
    form.show();
    ASSERT_EQ(form.templateList->count(), 2);
    // "Cadeira azul" comes first although it was saved second, so the list is not in the order
    // saved.
    EXPECT_EQ(form.templateList->item(0)->text(), "Cadeira azul");
    EXPECT_EQ(form.templateList->item(0)->data(Qt::UserRole).toString(), "CADEIRA|AZUL");
    // A new dialog starts in typed-name mode: the text box is on and the list is off.
    EXPECT_TRUE(form.xText->isEnabled());
    EXPECT_FALSE(form.templateList->isEnabled());

    // Text of spaces only counts as no name.
    form.xText->setText(QStringLiteral("   "));
    EXPECT_EQ(test::errorOf([&] { form.create(); }), "Seleccione ou introduza o nome do template.");
    // "Substituir existente" without a selection is the same refusal.
    form.xReplace->click();
    // Replace mode swaps which of the two controls is enabled.
    EXPECT_FALSE(form.xText->isEnabled());
    EXPECT_TRUE(form.templateList->isEnabled());
    EXPECT_EQ(test::errorOf([&] { form.create(); }), "Seleccione ou introduza o nome do template.");
    // Row 1 is "Mesa", so create takes the chosen template's name rather than the blank text.
    form.templateList->setCurrentRow(1);
    form.create();
    EXPECT_EQ(form.xname, "Mesa");
    EXPECT_EQ(form.result(), QDialog::Accepted);

    // No entDB is set here; a typed name is enough to create, and it is trimmed.
    TTemplateNewForm typed;
    typed.xText->setText(QStringLiteral("  Novo modelo "));
    typed.create();
    EXPECT_EQ(typed.xname, "Novo modelo");
}

TEST_F(RecordDialogs, NewTypeRefusesEmptyAndDuplicateNames)
{
    TTipoNewForm form;
    form.ds = ds.get();
    form.show();
    // A placeholder row comes first, followed by the two form types. "Equipamento" (id 1) is
    // listed before "Mobiliário" although the session lists it second.
    ASSERT_EQ(form.LV->count(), 3);
    EXPECT_EQ(form.LV->item(0)->text(), "< seleccione o tipo de ficha >");
    EXPECT_EQ(form.LV->item(1)->text(), "Equipamento");
    // The placeholder row stands for form type 0, which confirm refuses.
    EXPECT_EQ(form.TipoFicha_id(), 0);

    // Spaces, underscores, dashes and bars alone count as no name. Duplicates are found regardless
    // of case, surrounding spaces, doubled spaces, or an en dash in place of a hyphen ("mesa –
    // SALA" against "Mesa - Sala").
    struct Case
    {
        const char *name;
        int row;
        const char *error;
    } cases[] = {
        {"", 1, "Introduza o nome do novo tipo de bem"},
        {"____", 1, "Introduza o nome do novo tipo de bem"},
        {" - | ", 1, "Introduza o nome do novo tipo de bem"},
        {"Garfo", 0, "Seleccione o tipo de ficha"},
        {"Cadeira", 1, "Já existe um tipo de bem com o nome especificado"},
        {"  CADEIRA ", 1, "Já existe um tipo de bem com o nome especificado"},
        {"mesa –  SALA", 2, "Já existe um tipo de bem com o nome especificado"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form.xText->setText(QString::fromUtf8(c.name));
        form.LV->setCurrentRow(c.row);
        EXPECT_EQ(test::errorOf([&] { form.confirm(); }), QString::fromUtf8(c.error));
    }
    // No refused case got as far as asking a question.
    EXPECT_EQ(prompts.entries().size(), 0);
    EXPECT_EQ(tipos(), 2);

    // No keeps the dialog open and stores nothing.
    form.xText->setText(QStringLiteral(" Garfo "));
    // Row 2 is "Mobiliário", form type id 2.
    form.LV->setCurrentRow(2);
    EXPECT_EQ(form.TipoFicha_id(), 2);
    form.confirm();
    // The question quotes the trimmed name and the form type's name, not its id.
    EXPECT_EQ(prompts.texts(Prompts::Kind::Question),
              QStringList{"Confirma criar o novo tipo de bem \"Garfo\", com o tipo de ficha \"Mobiliário\"?"});
    EXPECT_EQ(tipos(), 2);
    EXPECT_TRUE(form.resultText.isEmpty());

    // With a yes scripted, the same confirm now stores the type and accepts the dialog.
    prompts.answerQuestion(true);
    form.confirm();
    EXPECT_EQ(form.resultText, "Garfo");
    EXPECT_EQ(form.result(), QDialog::Accepted);
    const Json rows = ds->query(QStringLiteral("SELECT id, dbid, name, nameUniq, TipoFicha_id FROM dic_tipo "
                                               "WHERE name='Garfo'"))["data"];
    ASSERT_EQ(rows.size(), 1u);
    // The new id is 36 characters, the length of a UUID written with hyphens. The query returns
    // every column as text, hence "0" and "2". nameUniq holds the upper-cased name.
    EXPECT_EQ(rows[0]["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(rows[0]["dbid"], "0");
    EXPECT_EQ(rows[0]["nameUniq"], "GARFO");
    EXPECT_EQ(rows[0]["TipoFicha_id"], "2");
}

TEST_F(RecordDialogs, ClassifierSearch)
{
    TClassificadorSelectForm form;
    form.theDic = dics->find(QStringLiteral("classificador"));
    // Id 13 is "Viatura", code 5600, which does not contain "12". It is still listed as the
    // current one, making 4 results.
    form.Classificador_id = 13;
    // An empty search box is refused before any search.
    EXPECT_EQ(test::errorOf([&] { form.doSearch(); }), "Tem de introduzir texto para procurar");

    // Codes that begin with 12, names and paths that contain it, the current
    // one; only classifiers of type 2.
    form.sText->setText(QStringLiteral(" 12 "));
    // The surrounding spaces are dropped, so " 12 " searches for "12".
    form.doSearch();
    const QString shown = form.xHtml->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("4 resultados"))) << shown.toStdString();
    for (const char *text : {"1201", "Cadeiras", "Armário 12 portas", "Piso 12", "(actual) 5600"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(shown.contains(QStringLiteral("Outro 12"))) << "another kind of classifier";

    // Names from the server are shown as text, never as markup.
    form.sText->setText(QStringLiteral("<b>"));
    form.doSearch();
    EXPECT_TRUE(form.xHtml->toPlainText().contains(QStringLiteral("Mesa <b>")));

    // "Sair" keeps the id it was opened with; a click chooses and closes.
    form.exitButton->click();
    EXPECT_EQ(form.Classificador_id, 13);
    form.show();
    // The link target is the classifier id as text; emitting the signal directly stands in for a
    // user click.
    emit form.xHtml->anchorClicked(QUrl(QStringLiteral("11")));
    EXPECT_EQ(form.Classificador_id, 11);
    // Pending events are run before checking that the dialog has hidden.
    QApplication::processEvents();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST(ClassifierHtml, MarksTheCurrentOne)
{
    // Each entry is "id=text". The output is a results-count line, then one paragraph per entry
    // linking to its id; the entry whose id equals the current id (6 here) gets a green background
    // and an "(actual)" prefix.
    EXPECT_EQ(TClassificadorSelectForm::resultsHtml({QStringLiteral("5=<b>x</b>"), QStringLiteral("6=y")}, 6),
              QStringLiteral("<p><i>2 resultados</i></p><p><a href=\"5\"><b>x</b></a></p>\n"
                             "<p style=\"background-color:#EEFFEE\"><i>(actual)</i> <a href=\"6\">y</a></p>\n"));
}
