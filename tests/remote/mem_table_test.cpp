/*
 * Tests MemTable, an in-memory table with defined fields, a primary-key order kept on every post
 * and a cursor with append, edit, post and cancel states. It also tests the conversions between
 * texts, TDateTime and JSON rows. Helpers build an audit table keyed on "ts;rnd", add rows to it,
 * read a column in cursor order and build TDateTime values. LocalZone sets TZ and calls tzset for
 * the scope of one test, then restores the previous setting.
 */
#include "foundation/mem_table.h"
#include "foundation/mem_table_json.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <time.h>

using namespace zorv;

namespace {

// Fields are added and the key is set before open(); adding a field after open throws, as
// GuardsItsStateAndTypes shows.
std::unique_ptr<MemTable> auditTable()
{
    auto mt = std::make_unique<MemTable>();
    mt->addField("ts", FieldKind::DateTime);
    mt->addField("rnd", FieldKind::LargeInt);
    mt->addField("tbl", FieldKind::String, 50);
    mt->setPrimaryKey("ts;rnd");
    mt->open();
    return mt;
}

// Each row goes through append, setValue and post; a duplicate key throws at post and leaves the
// appended row pending.
void addAudit(MemTable &mt, double ts, qint64 rnd, const QString &tbl)
{
    mt.append();
    mt.setValue("ts", ts);
    mt.setValue("rnd", rnd);
    mt.setValue("tbl", tbl);
    mt.post();
}

QStringList column(MemTable &mt, const QString &name)
{
    QStringList values;
    // Walks from first() to eof, leaving the cursor past the last row.
    for (mt.first(); !mt.eof(); mt.next())
        values << mt.fieldByName(name).asString();
    return values;
}

TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return toTDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Runs the test in a time zone of its own and puts the previous one back.
struct LocalZone
{
    // Records whether TZ was set at all, because restoring an empty value is not the same as
    // unsetting it.
    explicit LocalZone(const char *zone) : saved(qgetenv("TZ")), had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // tzset makes the C library reread TZ; without it the new zone need not take effect.
        tzset();
    }
    ~LocalZone()
    {
        if (had)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    QByteArray saved;
    bool had;
};

} // namespace

TEST(MemTable, RowsStayInCompoundKeyOrderAndKeysStayUnique)
{
    auto mt = auditTable();
    addAudit(*mt, 2, 7, "b");
    addAudit(*mt, 1, 9, "a");
    addAudit(*mt, 2, 3, "c");
    // Sorted by ts, then rnd: (1,9) "a", (2,3) "c", (2,7) "b".
    EXPECT_EQ(column(*mt, "tbl"), QStringList({"a", "c", "b"}));

    try {
        // (2,3) already exists, so post throws EMemTableError.
        addAudit(*mt, 2, 3, "dup");
        ADD_FAILURE() << "duplicate key accepted";
    } catch (const EMemTableError &) {
    }
    // The failed post leaves the append pending; cancel discards it, and the table is back to 3
    // rows.
    mt->cancel();
    EXPECT_EQ(mt->recordCount(), 3);

    // Changing a key moves the row to its new place.
    ASSERT_TRUE(mt->locate({1.0, 9}));
    mt->edit();
    mt->setValue("ts", 3.0);
    mt->post();
    EXPECT_EQ(mt->fieldByName("tbl").asString(), "a");
    // ts 3.0 sorts after both rows with ts 2, so the edited row moves to position 2 and the cursor
    // follows it.
    EXPECT_EQ(mt->recNo(), 2);
    EXPECT_EQ(column(*mt, "tbl"), QStringList({"c", "b", "a"}));
    EXPECT_FALSE(mt->locate({1.0, 9}));
}

TEST(MemTable, GuardsItsStateAndTypes)
{
    MemTable mt;
    mt.addField("id", FieldKind::LargeInt);
    mt.addField("n", FieldKind::Integer);
    mt.addField("flag", FieldKind::Byte);
    mt.setPrimaryKey("id");
    mt.open();
    EXPECT_THROW(mt.addField("late", FieldKind::Memo), EMemTableError);
    // setValue needs the append or edit state.
    EXPECT_THROW(mt.setValue("n", 1), EMemTableError); // not editing
    EXPECT_THROW(mt.fieldByName("nope"), EMemTableError);

    mt.append();
    // 2^40 is outside the 32-bit range of an Integer field.
    EXPECT_THROW(mt.setValue("n", qint64(1) << 40), EConvertError); // would not fit
    // 300 is outside a Byte's 0..255.
    EXPECT_THROW(mt.setValue("flag", 300), EConvertError);
    EXPECT_THROW(mt.setValue("id", "abc"), EConvertError);
    // Text is parsed into the LargeInt; 9000000000 needs more than 32 bits.
    mt.setValue("id", "9000000000");
    mt.post();
    EXPECT_EQ(mt.fieldByName("id").asLargeInt(), 9000000000LL);
    EXPECT_TRUE(mt.fieldByName("n").isNull());
    // A null field reads as 0 through asInteger.
    EXPECT_EQ(mt.fieldByName("n").asInteger(), 0);
}

TEST(TableConversions, DateTextsReadByPosition)
{
    struct Case
    {
        QString text;
        TDateTime expected; // NAN: only "below 0" is checked
    };
    // Unix seconds to TDateTime: 25569 is the Unix epoch's day number in TDateTime's count, plus
    // 1456840000 / 86400 ≈ 16861.574 days, giving ≈ 42430.574.
    const double unix = 25569.0 + 1456840000.0 / 86400.0;
    const std::vector<Case> cases = {
        {"2016-03-01 14:05:09", at(2016, 3, 1, 14, 5, 9)},
        {"2016/03/01 14:05:09", at(2016, 3, 1, 14, 5, 9)},
        {"2016-03-01", at(2016, 3, 1)}, // no time part: midnight
        {"1456840000", unix},
        {"", 0},
        {"2016-03-01 25:00:00", -1},
        {"2016-02-30 10:00:00", NAN},
        {"abc", -1},
    };
    MemTable mt;
    mt.addField("dt", FieldKind::DateTime);
    mt.open();
    mt.append();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Texts that fail to convert give -1, and empty text gives 0.
        const TDateTime v = strToDateTime(c.text);
        if (std::isnan(c.expected))
            EXPECT_LT(v, 0);
        else
            EXPECT_NEAR(v, c.expected, 1e-9);
        strToDateTimeField(c.text, mt.fieldByName("dt"));
        // A field is left null whenever the text converts to 0 or less.
        EXPECT_EQ(mt.fieldByName("dt").isNull(), v <= 0);
    }
    EXPECT_NEAR(strToDate("2016-03-01"), at(2016, 3, 1), 1e-9);
    // Month 13 is rejected with -1.
    EXPECT_EQ(strToDate("2016-13-01"), -1);
    // dateToStr drops the time part.
    EXPECT_EQ(dateToStr(at(2016, 3, 1, 4, 5, 9)), "2016-03-01");
    EXPECT_EQ(dateTimeToStr(at(2016, 3, 1, 4, 5, 9)), "2016-03-01 04:05:09");
}

TEST(TableConversions, DatesOnADayWhoseMidnightTheClockSkips)
{
    // Summer time began at 00:00 on 2018-11-04 in Sao Paulo: local midnight did not exist.
    LocalZone zone("America/Sao_Paulo");
    // The results must equal the zone-independent at() values, so converting a date-only text must
    // not depend on local midnight existing.
    EXPECT_NEAR(strToDate("2018-11-04"), at(2018, 11, 4), 1e-9);
    EXPECT_NEAR(strToDateTime("2018-11-04 10:00:00"), at(2018, 11, 4, 10), 1e-9);
    EXPECT_EQ(dateToStr(at(2018, 11, 4)), "2018-11-04");
    EXPECT_EQ(dateTimeToStr(at(2018, 11, 4, 0, 30)), "2018-11-04 00:30:00");

    MemTable mt;
    mt.addField("dt", FieldKind::Date);
    mt.addField("ts", FieldKind::DateTime);
    mt.open();
    // Both the Date and the DateTime field must give back their texts unchanged.
    copyArrayToMT(Json::parse(R"([{"dt":"2018-11-04","ts":"2018-11-04 00:30:00"}])"), mt);
    EXPECT_EQ(mt.fieldByName("dt").asString(), "2018-11-04");
    EXPECT_EQ(mt.fieldByName("ts").asString(), "2018-11-04 00:30:00");
    EXPECT_EQ(DatasetRecordToSuperobject(mt), (Json{{"dt", "2018-11-04"}, {"ts", "2018-11-04 00:30:00"}}));
}

TEST(TableConversions, ArrayToTableAndBack)
{
    MemTable mt;
    mt.addField("id", FieldKind::LargeInt);
    mt.addField("name", FieldKind::String, 100);
    mt.addField("uiWidth", FieldKind::Integer);
    mt.addField("price", FieldKind::Currency);
    mt.addField("dt", FieldKind::Date);
    mt.addField("recDate", FieldKind::DateTime);
    mt.addField("helpText", FieldKind::Memo);
    mt.addField("ratio", FieldKind::Float);
    mt.addField("is_image", FieldKind::Byte);
    mt.setPrimaryKey("id");
    mt.open();

    // A null Json adds no rows and raises no error.
    copyArrayToMT(Json(), mt);
    EXPECT_EQ(mt.recordCount(), 0);

    const Json rows = Json::parse(R"([
        {"id": 9000000005, "name": "S\u00e9rie", "uiWidth": "3", "price": 12.5, "dt": "2016-03-01",
         "recDate": "2016-03-01 14:05:09", "helpText": "long", "ratio": 0.25, "is_image": 1},
        {"id": 2, "dt": null, "recDate": "2016-02-30 10:00:00"}
    ])");
    copyArrayToMT(rows, mt);
    ASSERT_EQ(mt.recordCount(), 2);
    // After filling, the cursor is on the first row in key order.
    EXPECT_EQ(mt.recNo(), 0);
    // id 2 sorts before 9000000005 even though it came second in the JSON.
    EXPECT_EQ(mt.fieldByName("id").asLargeInt(), 2); // first in key order
    // Keys missing from a row leave the fields null, and null fields read as "" and 0.
    EXPECT_EQ(mt.fieldByName("name").asString(), "");
    EXPECT_EQ(mt.fieldByName("uiWidth").asInteger(), 0);
    EXPECT_TRUE(mt.fieldByName("dt").isNull());
    // The second row's recDate names a day its month lacks, so it converts to a negative value and
    // is stored as null.
    EXPECT_TRUE(mt.fieldByName("recDate").isNull());
    EXPECT_TRUE(mt.fieldByName("ratio").isNull());

    Json back = DatasetRecordToSuperobject(mt);
    EXPECT_EQ(back["dt"], nullptr);
    // A LargeInt is written back as a string.
    EXPECT_EQ(back["id"], "2");

    mt.next();
    back = DatasetRecordToSuperobject(mt);
    // Going back to JSON, the LargeInt, Float and Byte fields come out as strings while the
    // Integer and Currency fields stay numbers; "uiWidth", which arrived as "3", comes back as 3.
    EXPECT_EQ(back, Json::parse(R"({"id":"9000000005","name":"S\u00e9rie","uiWidth":3,"price":12.5,
        "dt":"2016-03-01","recDate":"2016-03-01 14:05:09","helpText":"long","ratio":"0.25","is_image":"1"})"));
}

TEST(TableConversions, ColumnKindsAreInferredFromTheValues)
{
    const Json rows = Json::parse(R"([
        {"id": 1, "code": "12",  "n": 3,   "m": 2.5, "amount": "2.50", "ok": true,  "big": 1, "zip": "0100", "obj": {}},
        {"id": 2, "code": "abc", "n": 2.5, "m": 3,   "amount": "10",   "ok": false, "big": 9000000000}
    ])");
    // Kinds are taken from all rows: "code" is a String because of "abc", "zip" stays a String
    // with its leading zero, "n" and "m" mix integers with fractions and become Float, "big" needs
    // more than 32 bits, and "obj", an object, gets no field.
    auto mt = createMTFromArray(rows);
    ASSERT_TRUE(mt->active());
    const std::vector<std::pair<QString, FieldKind>> expected = {
        {"id", FieldKind::Integer},   {"code", FieldKind::String},     {"n", FieldKind::Float},
        {"m", FieldKind::Float},      {"amount", FieldKind::Currency}, {"ok", FieldKind::Boolean},
        {"big", FieldKind::LargeInt}, {"zip", FieldKind::String}};
    ASSERT_EQ(mt->fieldCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < mt->fieldCount(); ++i) {
        EXPECT_EQ(mt->fieldDef(i).name, expected[size_t(i)].first);
        EXPECT_EQ(mt->fieldDef(i).kind, expected[size_t(i)].second) << expected[size_t(i)].first.toStdString();
    }
    // The String size is the longest value seen, "abc".
    EXPECT_EQ(mt->fieldDef(1).size, 3);
    // The first column becomes the key.
    EXPECT_EQ(mt->indexFieldNames(), "id");
    EXPECT_EQ(mt->recordCount(), 2);
    EXPECT_EQ(mt->fieldByName("code").asString(), "12");
    mt->next();
    EXPECT_EQ(mt->fieldByName("big").asLargeInt(), 9000000000LL);
    EXPECT_DOUBLE_EQ(mt->fieldByName("n").asFloat(), 2.5);
}
