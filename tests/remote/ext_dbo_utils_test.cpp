/*
 * Tests the table registry in TExtDBOUtils. Lookups match type names exactly. Every type in the
 * ZORV_SERVER_OBJECT_TYPES list has an open table with a "PrimaryKey" index whose key fields
 * exist. Named tables have their expected column names, kinds and sizes. Filling one table from
 * JSON through copyArrayToMT shows that its rows come back sorted by key.
 */
#include "foundation/mem_table_json.h"
#include "remote/ext_dbo_utils.h"

#include <gtest/gtest.h>

using namespace zorv;

namespace {

// Flattens each field's name, kind and size in definition order, so a whole schema can be compared
// with a literal list in one assertion; the expected lists give size 0 for the kinds that have no
// length.
std::vector<std::tuple<QString, FieldKind, int>> columns(MemTable &mt)
{
    std::vector<std::tuple<QString, FieldKind, int>> out;
    for (int i = 0; i < mt.fieldCount(); ++i)
        out.emplace_back(mt.fieldDef(i).name, mt.fieldDef(i).kind, mt.fieldDef(i).size);
    return out;
}

} // namespace

TEST(ServerObjectTables, LookupIsExactAndEveryTypeHasATable)
{
    EXPECT_NE(TExtDBOUtils::getMT("Bem"), nullptr);
    // Lookup is case-sensitive: this name differs from "Bem" only in case and gets nullptr.
    EXPECT_EQ(TExtDBOUtils::getMT("bem"), nullptr);
    EXPECT_EQ(TExtDBOUtils::getMT(""), nullptr);

    QStringList declared;
// ZORV_SERVER_OBJECT_TYPES expands the given macro once per type, and #name stringizes each
// identifier, so declared holds the type names in macro order.
#define ZORV_COLLECT(name) declared << QStringLiteral(#name);
    ZORV_SERVER_OBJECT_TYPES(ZORV_COLLECT)
#undef ZORV_COLLECT
    EXPECT_EQ(declared.size(), 184);
    // QStringList equality is ordered, so typeNames() must match the macro list in order as well
    // as in content.
    EXPECT_EQ(TExtDBOUtils::typeNames(), declared);
    for (const QString &name : declared) {
        auto mt = TExtDBOUtils::getMT(name);
        ASSERT_NE(mt, nullptr) << name.toStdString();
        EXPECT_TRUE(mt->active());
        EXPECT_EQ(mt->indexName(), "PrimaryKey");
        // A compound key is ';'-separated (e.g. "ts;rnd"), so each part is checked to be a real
        // field.
        for (const QString &key : mt->indexFieldNames().split(';'))
            EXPECT_GE(mt->fieldIndex(key), 0) << name.toStdString() << " key " << key.toStdString();
    }
}

TEST(ServerObjectTables, TheTablesTheApplicationReadsHaveTheirExactColumns)
{
    auto grupos = TExtDBOUtils::getMT_GrupoCampos();
    // The table starts empty; rows only arrive through copyArrayToMT below.
    EXPECT_EQ(grupos->recordCount(), 0);
    EXPECT_EQ(grupos->indexFieldNames(), "id");
    const std::vector<std::tuple<QString, FieldKind, int>> expected = {
        {"id", FieldKind::LargeInt, 0},      {"name", FieldKind::String, 100},
        {"uiWidth", FieldKind::Integer, 0},  {"uiColumns", FieldKind::Integer, 0},
        {"sorter", FieldKind::Integer, 0},   {"recVersion", FieldKind::LargeInt, 0},
        {"recUser", FieldKind::LargeInt, 0}, {"recDate", FieldKind::DateTime, 0}};
    EXPECT_EQ(columns(*grupos), expected);

    auto fields = TExtDBOUtils::getMT_CustomField();
    EXPECT_EQ(fields->fieldCount(), 28);
    // Index 7 is the eighth column.
    EXPECT_EQ(fields->fieldDef(7).kind, FieldKind::Memo); // helpText
    EXPECT_EQ(fields->fieldDef(27).name, "tiposFichaExclude");

    auto yesNo = TExtDBOUtils::getMT_dicYesNo();
    EXPECT_EQ(columns(*yesNo), (std::vector<std::tuple<QString, FieldKind, int>>{{"id", FieldKind::String, 3},
                                                                                 {"name", FieldKind::String, 10}}));
    EXPECT_EQ(TExtDBOUtils::getMT_Audit()->indexFieldNames(), "ts;rnd");
    EXPECT_EQ(TExtDBOUtils::getMT_Audit()->fieldCount(), 13);
    auto attachment = TExtDBOUtils::getMT_Attachment();
    // These flag columns are Byte kind, not Boolean.
    EXPECT_EQ(attachment->fieldByName("is_visible").kind(), FieldKind::Byte);
    EXPECT_EQ(attachment->fieldByName("is_image").kind(), FieldKind::Byte);

    // Filled as the session start does, the rows come out in key order.
    copyArrayToMT(Json::parse(R"([{"id":20,"name":"Outros","uiWidth":400,"recDate":"2016-03-01 10:00:00"},
                                  {"id":10,"name":"Geral","uiWidth":300}])"),
                  *grupos);
    // The row with id 10 came second in the JSON but sorts first under the "id" index, and the
    // cursor is left on the first row.
    EXPECT_EQ(grupos->fieldByName("name").asString(), "Geral");
    grupos->next();
    // The row with id 20 keeps its recDate text unchanged through DateTime storage.
    EXPECT_EQ(grupos->fieldByName("recDate").asString(), "2016-03-01 10:00:00");
}
