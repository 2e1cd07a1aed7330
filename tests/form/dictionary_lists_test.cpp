/*
 * Checks how the demo form's dictionary-backed components behave against the demo session. The
 * brand list decides which models are offered, typed values are written into local dictionary
 * tables, the asset type picks the form type, and the classifier component draws a one-line
 * summary. One DemoSession, and so one server process, is shared by the whole suite. Each test
 * gets a fresh data store, dictionary manager and controller from SetUp. Expected lists are
 * recomputed from the session document, so the assertions do not depend on the exact demo data.
 */
#include "dictionaries/dic_man.h"
#include "form/comp_classificador.h"
#include "form/comp_dic.h"
#include "form/demo_session.h"
#include "form/editor_controller.h"
#include "form/te_field.h"
#include "foundation/zorv_util.h"
#include "store/data_store.h"
#include "store/x_rec.h"

#include <QComboBox>
#include <QPushButton>
#include <QSet>
#include <QWidget>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// The demo form on a task database whose dictionaries come from the demo session.
class DemoLists : public ::testing::Test
{
protected:
    // One server serves every test in the suite; the tests only read its session document.
    static void SetUpTestSuite() { demo = new test::DemoSession(QStringLiteral("lists-server")); }
    static void TearDownTestSuite()
    {
        delete demo;
        demo = nullptr;
    }

    // SetUp runs after SetUpTestSuite, so demo is already valid here. Each test gets its own
    // database directory, so values written by one test are not seen by the next.
    void SetUp() override
    {
        ds = std::make_unique<TDataStore>(test::freshDir(QStringLiteral("lists")) + QStringLiteral("/tdb.zorvdb"));
        dics = std::make_unique<TDicMan>(*ds, demo->doc, false);
        stage.resize(1000, 10);
        c = std::make_unique<TEditorController>(&stage, dics.get(), ds.get(), *demo->groups, *demo->fields);
    }

    // The names of a dictionary's entries in the session, optionally of one parent.
    static QSet<QString> sessionNames(const char *dic, const QString &parent = QString())
    {
        // With an empty parent every entry is taken. Otherwise only entries whose parentName
        // equals it are taken, for example the models of one brand.
        QSet<QString> names;
        for (const Json &e : demo->doc["Dics"][dic]["data"])
            if (parent.isEmpty() || qs(e.value("parentName", "")) == parent)
                names.insert(qs(e["name"].get<std::string>()));
        return names;
    }
    static QSet<QString> items(const QComboBox *combo)
    {
        QSet<QString> out;
        for (int i = 0; i < combo->count(); ++i)
            out.insert(combo->itemText(i));
        return out;
    }
    void load(const Json &data)
    {
        auto rec = std::make_unique<TXRec>();
        rec->setTipoEtiq(QStringLiteral("single_com"));
        rec->json.update(data);
        c->setXRec(std::move(rec));
    }
    // Casts the field's component to TCompDic to reach its combo box, xfield.
    TCompDic &list(const char *name) { return static_cast<TCompDic &>(*c->getField(QLatin1String(name)).ctl()); }

    static test::DemoSession *demo;
    std::unique_ptr<TDataStore> ds;
    std::unique_ptr<TDicMan> dics;
    QWidget stage;
    std::unique_ptr<TEditorController> c;
};

test::DemoSession *DemoLists::demo = nullptr;

} // namespace

TEST_F(DemoLists, ChoosingABrandReloadsTheModelsOfThatBrandOnly)
{
    // QSet order is unspecified, so which brands come first and second is arbitrary; the test only
    // needs two different ones.
    const QStringList brands = sessionNames("marca").values();
    ASSERT_GE(brands.size(), 2);
    const QString first = brands[0];
    const QString second = brands[1];
    // Loading a record with a brand fills the model list with that brand's models only.
    load({{"marca", ss(first)}});
    EXPECT_EQ(items(list("modelo").xfield), sessionNames("modelo", first));
    EXPECT_EQ(items(list("marca").xfield), sessionNames("marca"));
    // The colours are kept to show that a brand change reloads only the dependent model list.
    const QSet<QString> colours = items(list("cor").xfield);

    // The user picks the second brand from the list.
    QComboBox *marca = list("marca").xfield;
    const int at = marca->findText(second);
    ASSERT_GE(at, 0);
    // Qt emits activated only on user interaction, not from setCurrentIndex, so the signal is
    // emitted by hand to act like a user's choice.
    marca->setCurrentIndex(at);
    emit marca->activated(at);

    // The choice is written straight into the record and marks it changed.
    EXPECT_EQ(c->XRec()->json["marca"], ss(second));
    EXPECT_TRUE(c->Changed());
    EXPECT_EQ(items(list("modelo").xfield), sessionNames("modelo", second));
    EXPECT_EQ(items(list("cor").xfield), colours);
}

TEST_F(DemoLists, TypedValuesAreAddedAfterASave)
{
    const QString brand = sessionNames("marca").values().first();
    load({{"marca", ss(brand)}, {"cor", "Azul"}});

    // Typed texts go into the combo boxes' edit fields. The estado list is not editable, so its
    // typed value must not be added.
    list("modelo").xfield->setEditText(QStringLiteral("Série Nova 42"));
    list("cor").xfield->setEditText(QStringLiteral("Verde Água"));
    list("estado").xfield->setEditText(QStringLiteral("Estado Inventado")); // list not editable
    // putAllToXRec first copies the component values into the record. autoCreateDicValues then
    // adds the values that are not yet in the dictionaries.
    c->putAllToXRec();
    c->autoCreateDicValues();

    auto row = [&](const char *table, const QString &name) {
        // Returns dbid and parentName joined by '/', or an empty string when no row matches.
        return ds->db.GetTableString(
            QStringLiteral("SELECT dbid || '/' || parentName FROM [%1] WHERE name=?").arg(QLatin1String(table)),
            {QVariant(name)});
    };
    // A new local row has dbid 0. The model is stored under its brand's duplicate-check name as
    // parentName, while a colour has no parent and gives "0/".
    EXPECT_EQ(row("dic_modelo", QStringLiteral("Série Nova 42")),
              QStringLiteral("0/") + zorvUtil::getDupCheckName(brand));
    EXPECT_EQ(row("dic_cor", QStringLiteral("Verde Água")), "0/");
    EXPECT_EQ(row("dic_estado", QStringLiteral("Estado Inventado")), "");

    // The new model is offered for its brand from now on.
    list("modelo").reLoadDic(false);
    EXPECT_TRUE(items(list("modelo").xfield).contains(QStringLiteral("Série Nova 42")));
}

TEST_F(DemoLists, AssetTypeDecidesTheFormType)
{
    QString computer;
    // The last type with form type 3 is kept; any one of them will do.
    for (const Json &e : demo->doc["Dics"]["tipo"]["data"])
        if (e.value("TipoFicha_id", 0) == 3)
            computer = qs(e["name"].get<std::string>());
    ASSERT_FALSE(computer.isEmpty());

    // The name is lower-cased on purpose: the type must still be found, through its
    // duplicate-check name.
    load({{"Tipo_id", ss(computer.toLower())}});
    EXPECT_EQ(c->TipoFicha_id(), 3) << "found by its duplicate-check name";
    EXPECT_TRUE(c->getField(QStringLiteral("processador")).toRender);

    // An unknown type falls back to form type 1, which hides the computer-only field.
    load({{"Tipo_id", "Coisa que não existe"}});
    EXPECT_EQ(c->TipoFicha_id(), 1);
    EXPECT_FALSE(c->getField(QStringLiteral("processador")).toRender);
}

TEST_F(DemoLists, ClassifierDisplayLine)
{
    const Json &entry = demo->doc["Dics"]["classificador"]["data"][0];
    auto &cls = static_cast<TCompClassificador &>(*c->getField(QStringLiteral("classificador")).ctl());
    // With no classifier set, the line is italic placeholder text.
    EXPECT_EQ(cls.html(), "<i>Sem classificador</i>");

    cls.setClassificador_id(entry["id"].get<qint64>());
    const QString line = cls.html();
    // Expected shape of the line: the code in green, then a backslash and the HTML-escaped name in
    // bold, then a small part that starts with "(TA:" and ends with "%)".
    EXPECT_TRUE(line.startsWith(QStringLiteral("<code style=\"color:green\">") + qs(entry["code"].get<std::string>()) +
                                QStringLiteral("</code> ")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral(" \\ <b>") + qs(entry["name"].get<std::string>()).toHtmlEscaped() +
                              QStringLiteral("</b>  <small>(TA:")))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("%)</small>"))) << line.toStdString();

    // An id that is not in the dictionary gives a red error line rather than an exception.
    cls.setClassificador_id(99);
    EXPECT_EQ(cls.html(), "<span style=\"color:red\">ERRO: Classificador ID#99 não encontrado</span>");
    // The clear button goes back to no classifier. None of these calls marks the record changed.
    cls.clearButton->click();
    EXPECT_EQ(cls.html(), "<i>Sem classificador</i>");
    EXPECT_FALSE(c->Changed());
}
