/*
 * Pins the stored layout and behaviour of the persistent record classes: the columns each class
 * writes, the defaults and validated setters of TXRec and TXSyncRec, TXDicRec's derived columns,
 * and the JSON document that fills TXSessionInfo's entity table. Store tests write a record with
 * StoreTest's ds, read the raw column back with SQL, then load it through getObject. That way both
 * the text on disk and the loaded values are checked.
 */
#include "store_fixture.h"

#include "foundation/mem_table.h"
#include "foundation/utils.h"
#include "store/x_anula_etiqueta.h"
#include "store/x_dic_rec.h"
#include "store/x_etiqueta.h"
#include "store/x_misc_value.h"
#include "store/x_rec.h"
#include "store/x_session_info.h"
#include "store/x_sync_rec.h"
#include "store/x_tarefa.h"

namespace zorv::test {
namespace {

// Column order and types are a file format: tables written by one build are read by another.
TEST(RecordLayoutTest, ColumnsInOrderWithTheirTypes)
{
    struct Case
    {
        const PersistentClass &cls;
        const char *columns;
    };
    const Case cases[] = {
        {TXDicRec::staticClass(), "id=STRING dbid=INT64 code=STRING name=STRING nameUniq=STRING pathName=STRING "
                                  "TipoFicha_id=INT64 TipoClassificador_id=INT64 parentDBid=INT64 parentName=STRING "
                                  "parentNameCheck=STRING taxaAmortizPerc=CURRENCY"},
        {TXTarefa::staticClass(), "id=INT64 tipoTarefa=STRING name=STRING status=INT64 bensAtServidor=INT64"},
        {TXSyncRec::staticClass(),
         "id=STRING XRec_id=STRING filename=STRING fileDate=TDATETIME fileSize=INT64 syncStatus=STRING"},
        {TXAnulaEtiqueta::staticClass(), "id=INT64 etiquetaStatus=INTEGER is_Sync=INTEGER"},
        {TXEtiqueta::staticClass(), "id=INT64 XRec_id=STRING"},
        {TXMiscValue::staticClass(), "id=STRING intval=INT64 stringval=STRING"},
        {TXSessionInfo::staticClass(), "id=STRING lastComm=TDATETIME lastLogin=TDATETIME lastAppVersion=STRING "
                                       "sessionInfo=STRING cred=STRING"},
    };
    // Listing properties needs a store but no rows, so an empty file is enough.
    const QString fn = freshDir("layout") + "/x.zorvdb";
    TDataStore ds(fn);
    for (const Case &c : cases)
        EXPECT_EQ(ds.extractProperties(c.cls, false).join(' '), c.columns) << c.cls.name.toStdString();
    // Passing true gives plain column names without their types.
    EXPECT_EQ(ds.extractProperties(TXEtiqueta::staticClass(), true), (QStringList{"id", "XRec_id"}));
}

TEST(TXRecTest, NewRecordDefaults)
{
    // before is taken ahead of construction. TDateTime counts days, so multiplying by 86400 checks
    // that dt_create falls within one second.
    const TDateTime before = NowDT();
    TXRec rec;
    EXPECT_EQ(rec.tipoRec(), "TarefaBem");
    EXPECT_EQ(rec.JSONData(), "{}");
    EXPECT_EQ(rec.tipoEtiq(), "");
    EXPECT_LE(std::abs(rec.dt_create() - before) * 86400.0, 1.0);

    // An empty id is replaced by a 36-character upper-case one.
    rec.setId("");
    EXPECT_EQ(rec.id().size(), 36);
    EXPECT_EQ(rec.id(), rec.id().toUpper());
}

TEST(TXRecTest, LabelKindLivesInTheDocument)
{
    struct Case
    {
        QString given, stored;
        bool multi;
    };
    // An empty kind is stored as single_com, and the document's is_multi follows the multi_
    // prefix.
    for (const Case &c : {Case{"", "single_com", false}, Case{"single_sem", "single_sem", false},
                          Case{"multi_com", "multi_com", true}, Case{"multi_sem", "multi_sem", true}}) {
        TXRec rec;
        rec.setTipoEtiq(c.given);
        EXPECT_EQ(rec.tipoEtiq(), c.stored);
        EXPECT_EQ(rec.json["is_multi"].get<bool>(), c.multi) << c.given.toStdString();
    }

    TXRec rec;
    rec.setTipoEtiq("multi_sem");
    // Values are case-sensitive, and a refused value throws while the previous tipoEtiq or tipoRec
    // stays in place.
    EXPECT_EQ(errorOf([&] { rec.setTipoEtiq("Single_com"); }), "TXRec.tipoEtiq invalid: Single_com");
    EXPECT_EQ(rec.tipoEtiq(), "multi_sem");
    EXPECT_EQ(errorOf([&] { rec.setTipoRec("bem"); }), "Invalid value for TXRec.tipoRec: bem");
    EXPECT_EQ(rec.tipoRec(), "TarefaBem");
    rec.setTipoRec("Template");
    EXPECT_EQ(rec.tipoRec(), "Template");
}

using TXRecStoreTest = StoreTest;

TEST_F(TXRecStoreTest, LoadedDocumentIsExactlyTheStoredOne)
{
    TXRec rec;
    rec.setId("R1");
    rec.json = parseJson(std::string(R"({"descr":"Cadeira é/azul","n":1})"));
    rec.setTipoEtiq("multi_com");
    rec.setDt_edit(toTDateTime(QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5))));
    ds->putObject(rec);
    // Non-ASCII characters and '/' are written escaped, and the two label keys are appended after
    // the caller's keys. This is the exact text stored.
    EXPECT_EQ(ds->db.GetTableString("SELECT JSONData FROM TXRec"),
              R"({"descr":"Cadeira \u00e9\/azul","n":1,"is_multi":true,"tipoEtiq":"multi_com"})");

    const auto back = ds->getObject<TXRec>("R1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->JSONData(), rec.JSONData());
    EXPECT_EQ(back->tipoEtiq(), "multi_com");
    EXPECT_EQ(back->dt_edit(), rec.dt_edit());
    // dt_create is compared as DateText, the text form the column holds.
    EXPECT_EQ(DateText(back->dt_create()), ds->db.GetTableString("SELECT dt_create FROM TXRec"));
    EXPECT_EQ(back->tipoRec(), "TarefaBem");

    // Rows older than the JSONData column, and rows with a refused value.
    ds->db.ExecSQL("UPDATE TXRec SET JSONData=NULL, tipoEtiq=''");
    // A NULL JSONData loads as an empty document, while an unknown tipoRec makes the whole load
    // throw.
    EXPECT_EQ(ds->getObject<TXRec>("R1")->JSONData(), "{}");
    ds->db.ExecSQL("UPDATE TXRec SET tipoRec='Other'");
    EXPECT_EQ(errorOf([&] { ds->getObject<TXRec>("R1"); }), "Invalid value for TXRec.tipoRec: Other");
}

TEST(TXSyncRecTest, IdIsDerivedFromRecordAndFile)
{
    TXSyncRec rec;
    // The id is XRec_id and filename joined by '-', or XRec_id alone when filename is empty. A
    // manual id only holds until XRec_id is set again.
    rec.setXRec_id("A");
    rec.setFilename("B.jpg");
    EXPECT_EQ(rec.id(), "A-B.jpg");
    rec.setFilename("");
    EXPECT_EQ(rec.id(), "A");
    rec.setId("manual");
    EXPECT_EQ(rec.id(), "manual");
    rec.setXRec_id("C");
    EXPECT_EQ(rec.id(), "C");
}

TEST(TXSyncRecTest, StatusMustBeOneOfTheSix)
{
    TXSyncRec rec;
    // The check ignores case, as SYNC and File_Delete pass, and the value is kept as given.
    for (const char *ok : {"changed", "SYNC", "todelete", "file_sync", "File_Delete", "file_changed"}) {
        rec.setSyncStatus(ok);
        EXPECT_EQ(rec.syncStatus(), ok);
    }
    rec.setSyncStatus("changed");
    for (const char *bad : {"deleted", ""})
        EXPECT_EQ(errorOf([&] { rec.setSyncStatus(bad); }),
                  QStringLiteral("Invalid TXSyncRec status: [%1] must be "
                                 "[changed,sync,todelete,file_sync,file_delete,file_changed]")
                      .arg(bad));
    EXPECT_EQ(rec.syncStatus(), "changed") << "a refused status is not kept";
}

using TXSyncRecStoreTest = StoreTest;

TEST_F(TXSyncRecStoreTest, LoadingRecomputesTheKey)
{
    ds->checkDDL(TXSyncRec::staticClass());
    // The raw row has a wrong id 'k', an empty date and the size as text '12'. Loading rebuilds
    // the id as A-f.png and reads the size as 12.
    ds->db.ExecSQL("INSERT INTO TXSyncRec VALUES ('k', 'A', 'f.png', '', '12', 'file_changed')");
    const auto rec = ds->getObject<TXSyncRec>("k");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->id(), "A-f.png");
    EXPECT_EQ(rec->fileSize(), 12);
}

using TXDicRecTest = StoreTest;

TEST_F(TXDicRecTest, DuplicateCheckColumnsFollowTheNames)
{
    TXDicRec rec;
    rec.setId("d1");
    rec.setName("Mesa - Sala 2");
    rec.setParentName("Cadeira de escritório (azul)");
    rec.setTaxaAmortizPerc(12.5);
    // The derived columns are upper-cased with accents and brackets dropped and words joined by
    // '|'. A lone '-' becomes '_', so "Mesa - Sala 2" gives MESA|_|SALA|2.
    EXPECT_EQ(rec.nameUniq(), "MESA|_|SALA|2");
    EXPECT_EQ(rec.parentNameCheck(), "CADEIRA|DE|ESCRITORIO|AZUL");

    ds->putObject(rec, "dic_tipo");
    // The CURRENCY column stores 12.5 with four decimals.
    EXPECT_EQ(ds->db.GetTableString("SELECT nameUniq||' '||parentNameCheck||' '||taxaAmortizPerc FROM dic_tipo"),
              "MESA|_|SALA|2 CADEIRA|DE|ESCRITORIO|AZUL 12.5000");
    // The derived columns cannot be assigned, so entries are read with SQL, never loaded whole.
    EXPECT_EQ(errorOf([&] { ds->getObject<TXDicRec>("d1", "dic_tipo"); }),
              "Property [nameUniq] is read-only in TXDicRec");
}

TEST(TXSessionInfoTest, DocumentFeedsTheEntityTable)
{
    TXSessionInfo info;
    info.setSessionInfo(R"({"CurrEntidade":7,"entidades":[{"id":7,"role":"AD","name":"Câmara"},)"
                        R"({"id":3,"role":"US","name":"Junta"}]})");
    EXPECT_EQ(info.CurrEntidade(), 7);
    // The document lists entity 7 before 3, yet the table's first row is id 3.
    ASSERT_EQ(info.ent->recordCount(), 2);
    info.ent->first();
    EXPECT_EQ(info.ent->fieldByName("id").asLargeInt(), 3); // kept in key order
    EXPECT_EQ(info.ent->fieldByName("role").asString(), "US");
    EXPECT_TRUE(info.sessionInfo().contains(R"("name":"C\u00e2mara")"));

    // An empty string resets to an empty document, CurrEntidade 0 and no entity rows.
    info.setSessionInfo("");
    EXPECT_EQ(info.sessionInfo(), "{}");
    EXPECT_EQ(info.CurrEntidade(), 0);
    EXPECT_EQ(info.ent->recordCount(), 0);
}

} // namespace
} // namespace zorv::test
