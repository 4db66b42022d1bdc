/*
 * Checks the aggregate-to-datum conversion by building small records from a schema made in code,
 * converting them and comparing the printed datum tree. AdSchema supplies the record types, put
 * writes typed values straight into field storage, and printed gives the text that is compared.
 * The tests cover records, choices, scalar mapping, failures and the conversion hook. Several of
 * them use a counting allocator and look for zero blocks in use once the results are gone, so a
 * leaked or wrongly released datum shows up as well.
 */
#include <meft_aggregatedatumutil.h>

#include <kezm_aggregate.h>

#include <konm_elemtype.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

namespace {

using kemd::Datum;
using meft::AggregateDatumUtil;
typedef konm_ElemType  T;
typedef konm_RecordDef R;

// The schema of these tests:
//   Inner   SEQUENCE { INT c }
//   Pick    CHOICE   { INT s, LIST (unnamed): Inner }
//   Scalars SEQUENCE { CHAR ch, SHORT sh, INT i, INT64 i64, FLOAT f,
//                      DOUBLE d, STRING str, DATETIME dt, DATE da, TIME ti,
//                      BOOL b, DATETIMETZ dtz, DATETZ dz, TIMETZ tz,
//                      DECIMAL64 dec }
//   Rec     SEQUENCE { INT a, STRING b, INT nul (nullable), LIST (unnamed):
//                      Inner, CHOICE p: Pick, INT_ARRAY ints, TABLE rows:
//                      Inner, DATETIMETZ_ARRAY zoned, DECIMAL64_ARRAY decs }
struct AdSchema {
    std::shared_ptr<konm_Schema> d_schema = std::make_shared<konm_Schema>();

    // Inner is created first because both Pick and Rec refer to it through its pointer.
    AdSchema()
    {
        const R *none  = nullptr;
        R       *inner = d_schema->createRecord("Inner", R::SEQUENCE);
        inner->appendField(T::INT, "c");

        konm_FieldDesc integer(T::INT), list(T::LIST), choice(T::CHOICE),
            table(T::TABLE), nullable(T::INT);
        // Of the descriptors here only this one is set to allow null; it is used for the field
        // \"nul\", which the record test expects to be left out.
        nullable.setIsNullable(true);

        R *pick = d_schema->createRecord("Pick", R::CHOICE);
        pick->appendField(integer, none, "s");
        // A null name makes the selection unnamed. It is the second one appended, hence index 1 in
        // the choice test.
        pick->appendField(list, inner, nullptr);

        R *scalars = d_schema->createRecord("Scalars", R::SEQUENCE);
        const struct {
            int         type;
            const char *name;
        } k_SCALARS[] = {
            {T::CHAR, "ch"},       {T::SHORT, "sh"},  {T::INT, "i"},
            {T::INT64, "i64"},     {T::FLOAT, "f"},   {T::DOUBLE, "d"},
            {T::STRING, "str"},    {T::DATETIME, "dt"}, {T::DATE, "da"},
            {T::TIME, "ti"},       {T::BOOL, "b"},    {T::DATETIMETZ, "dtz"},
            {T::DATETZ, "dz"},     {T::TIMETZ, "tz"}, {T::DECIMAL64, "dec"},
        };
        // These fields get their types from the table, so a new scalar type needs a row here, a
        // put in the scalar test and a row among its expected cases.
        for (const auto &s : k_SCALARS) {
            scalars->appendField(s.type, s.name);
        }

        R *rec = d_schema->createRecord("Rec", R::SEQUENCE);
        rec->appendField(T::INT, "a");
        rec->appendField(T::STRING, "b");
        rec->appendField(nullable, none, "nul");
        // The unnamed Inner sits between \"nul\" and \"p\", so its lifted field \"c\" has to
        // appear at that place in the converted map.
        rec->appendField(list, inner, nullptr);
        rec->appendField(choice, pick, "p");
        rec->appendField(T::INT_ARRAY, "ints");
        rec->appendField(table, inner, "rows");
        rec->appendField(T::DATETIMETZ_ARRAY, "zoned");
        rec->appendField(T::DECIMAL64_ARRAY, "decs");
    }

    // Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void
    // function; after a failure the caller goes on with an aggregate that was not initialized
    // properly.
    kezm_Aggregate make(const char *record) const
    {
        kezm_Aggregate value;
        EXPECT_EQ(0, value.initByName(d_schema, record)) << record;
        return value;
    }
};

std::string printed(const Datum &datum)
{
    std::ostringstream out;
    datum.print(out, 0, -1);
    return out.str();
}

kemdfp::Decimal64 decimal(const char *text)
{
    // The parse flags are dropped, so a malformed literal would show up only as an unexpected
    // value in a comparison.
    unsigned flags = 0;
    return kemdfp::DecimalCore::parse(text, &flags);
}

// Writes through the raw pointer with no conversion, so VALUE must be exactly the type the field
// stores: a SHORT needs short(-300), and a plain int would write too many bytes. makeValue comes
// first so that a null field has a value to overwrite. A failed ASSERT leaves only this function,
// not the calling test.
template <class VALUE>
void put(const kezm_Aggregate &field, const VALUE &value)
{
    ASSERT_FALSE(field.hasError()) << field.errorDescription();
    field.makeValue();
    *static_cast<VALUE *>(field.rawData().data()) = value;
}

TEST(AggregateDatumUtilTest, RecordsBecomeMapsInFieldOrder)
{
    AdSchema             schema;
    kezm_Aggregate       rec = schema.make("Rec");
    ASSERT_FALSE(rec.field("a").storeValue(1).hasError());
    ASSERT_FALSE(rec.field("b").storeValue("x").hasError());
    rec.field("nul").makeNull();
    // \"c\" belongs to the unnamed Inner, yet it can be reached from the outer record by its own
    // name.
    ASSERT_FALSE(rec.field("c").storeValue(3).hasError());
    ASSERT_FALSE(
        rec.field("p").makeSelection("s").storeValue(5).hasError());
    const kezm_Aggregate ints = rec.field("ints");
    ASSERT_FALSE(ints.resize(2).hasError());
    ASSERT_FALSE(ints.elementAt(0).storeValue(1).hasError());
    ASSERT_FALSE(ints.elementAt(1).storeValue(2).hasError());
    const kezm_Aggregate rows = rec.field("rows");
    ASSERT_FALSE(rows.resize(1).hasError());
    ASSERT_FALSE(rows.elementAt(0).field("c").storeValue(4).hasError());
    const kezm_Aggregate decs = rec.field("decs");
    ASSERT_FALSE(decs.resize(1).hasError());
    put(decs.elementAt(0), decimal("1.25"));

    kyrma::TestAllocator ta;
    {
        kemd::ManagedDatum result(&ta);
        // Gives the result something to lose: unless toDatum destroyed this string, the block
        // count after the scope would not be zero.
        result.adopt(Datum::copyString("the previous value", &ta));
        EXPECT_EQ(0, AggregateDatumUtil::toDatum(&result, rec));
        // \"nul\" is absent, \"c\" stands beside its parent's fields, the choice is a map of one
        // entry, and \"zoned\", which was never filled, is an empty array.
        EXPECT_EQ("[ [ a = 1 ] [ b = \"x\" ] [ c = 3 ] [ p = [ [ s = 5 ] ] ] "
                  "[ ints = [ 1 2 ] ] [ rows = [ [ [ c = 4 ] ] ] ] "
                  "[ zoned = [ ] ] [ decs = [ 1.25 ] ] ]",
                  printed(result.datum()));
        EXPECT_TRUE(result.datum().theMap().ownsKeys());
    }
    // Counted after the inner scope so that the result has already released its tree.
    EXPECT_EQ(0, ta.numBlocksInUse());

    // A nullable field with a value is kept.
    ASSERT_FALSE(rec.field("nul").storeValue(8).hasError());
    kemd::ManagedDatum result(&ta);
    EXPECT_EQ(0, AggregateDatumUtil::toDatum(&result, rec));
    EXPECT_EQ(8, result.datum().theMap().find("nul")->theInteger());
}

TEST(AggregateDatumUtilTest, ChoicesGiveOneEntryOrNone)
{
    AdSchema           schema;
    kezm_Aggregate     pick = schema.make("Pick");
    kemd::ManagedDatum result;
    // With no selection made the conversion still succeeds, and gives an empty map rather than
    // NIL.
    EXPECT_EQ(0, AggregateDatumUtil::toDatum(&result, pick));
    EXPECT_EQ(Datum::e_MAP, result.datum().type());
    EXPECT_EQ("[ ]", printed(result.datum()));

    // An unnamed selection's fields are lifted into the choice's map.
    ASSERT_FALSE(pick.makeSelectionByIndex(1).field("c").storeValue(6)
                     .hasError());
    EXPECT_EQ(0, AggregateDatumUtil::toDatum(&result, pick));
    EXPECT_EQ("[ [ c = 6 ] ]", printed(result.datum()));

    // `appendFields` adds to a map under construction, and refuses
    // anything but records and choices.
    kemd::DatumMapOwningKeysBuilder map;
    // An entry made beforehand shows that appendFields adds behind what is there instead of
    // starting over.
    map.pushBack("first", Datum::createInteger(0));
    EXPECT_EQ(0, AggregateDatumUtil::appendFields(&map, nullptr, pick));
    // The refused INT field must leave no trace: the text compared below has just \"first\" and
    // \"c\".
    EXPECT_EQ(-1, AggregateDatumUtil::appendFields(
                      &map, nullptr, schema.make("Rec").field("a")));
    kemd::ManagedDatum built;
    // commit hands over the finished map, and the managed datum takes on destroying it.
    built.adopt(map.commit());
    EXPECT_EQ("[ [ first = 0 ] [ c = 6 ] ]", printed(built.datum()));
}

TEST(AggregateDatumUtilTest, ScalarsFollowTheMappingTable)
{
    AdSchema             schema;
    const kezm_Aggregate s = schema.make("Scalars");
    // Negative CHAR and SHORT values would come out as large positive numbers if the widening to
    // int lost the sign.
    put(s.field("ch"), char(-3));
    put(s.field("sh"), short(-300));
    put(s.field("i"), 70000);
    // 2 to the power 40 is 1099511627776, too wide for 32 bits, so a narrowing anywhere on the way
    // would change the printed text.
    put(s.field("i64"), std::int64_t(1) << 40);
    put(s.field("f"), std::numeric_limits<float>::quiet_NaN());
    put(s.field("d"), 2.5);
    put(s.field("str"), std::pmr::string("text"));
    put(s.field("dt"), kemt::Datetime(2020, 1, 1, 13, 45));
    put(s.field("da"), kemt::Date(2024, 2, 29));
    put(s.field("ti"), kemt::Time(7, 8, 9));
    put(s.field("b"), true);
    put(s.field("dtz"),
        kemt::DatetimeTz(kemt::Datetime(2020, 1, 1, 13, 45), 60));
    // Midnight at 120 minutes east is 22:00 UTC on the day before, so the expected date is 1
    // January.
    put(s.field("dz"), kemt::DateTz(kemt::Date(2020, 1, 2), 120));
    // A western offset is negative, and subtracting -60 minutes moves 10:00 forward to 11:00.
    put(s.field("tz"), kemt::TimeTz(kemt::Time(10, 0), -60));
    put(s.field("dec"), decimal("-0.5"));

    kyrma::TestAllocator ta;
    kemd::ManagedDatum   result(&ta);
    ASSERT_EQ(0, AggregateDatumUtil::toDatum(&result, s));
    // This refers to the datum held by result, so result must stay unchanged while the map is
    // read.
    const kemd::DatumMapRef map = result.datum().theMap();
    const struct {
        int         line;
        const char *name;
        int         type;
        std::string text;  // printed
    } k_CASES[] = {
        {__LINE__, "ch", Datum::e_INTEGER, "-3"},
        {__LINE__, "sh", Datum::e_INTEGER, "-300"},
        {__LINE__, "i", Datum::e_INTEGER, "70000"},
        {__LINE__, "i64", Datum::e_INTEGER64, "1099511627776"},
        {__LINE__, "d", Datum::e_DOUBLE, "2.5"},
        {__LINE__, "str", Datum::e_STRING, "\"text\""},
        {__LINE__, "dt", Datum::e_DATETIME, "01JAN2020_13:45:00.000000"},
        {__LINE__, "da", Datum::e_DATE, "29FEB2024"},
        {__LINE__, "ti", Datum::e_TIME, "07:08:09.000000"},
        {__LINE__, "b", Datum::e_BOOLEAN, "true"},
        {__LINE__, "dtz", Datum::e_DATETIME, "01JAN2020_12:45:00.000000"},
        {__LINE__, "dz", Datum::e_DATETIME, "01JAN2020_22:00:00.000000"},
        {__LINE__, "tz", Datum::e_TIME, "11:00:00.000000"},
        {__LINE__, "dec", Datum::e_DECIMAL64, "-0.5"},
    };
    // The table has 14 cases; \"f\" is the fifteenth field and is checked on its own below,
    // because NaN compares unequal to itself.
    ASSERT_EQ(15, map.size());
    for (const auto &c : k_CASES) {
        const Datum *value = map.find(c.name);
        // Stops before the null pointer that find gives for a missing key would be dereferenced;
        // the printed line leads to the failing table row.
        ASSERT_TRUE(value) << "line " << c.line;
        EXPECT_EQ(c.type, value->type()) << "line " << c.line;
        EXPECT_EQ(c.text, printed(*value)) << "line " << c.line;
    }
    const Datum *f = map.find("f");
    ASSERT_EQ(Datum::e_DOUBLE, f->type());
    EXPECT_TRUE(std::isnan(f->theDouble()));
    EXPECT_EQ(Datum::createDouble(std::nan("")).type(), f->type());
}

TEST(AggregateDatumUtilTest, FailuresStopRecordsAndStayInArraySlots)
{
    AdSchema             schema;
    kezm_Aggregate       rec = schema.make("Rec");
    const kezm_Aggregate zoned = rec.field("zoned");
    ASSERT_FALSE(zoned.resize(2).hasError());
    // 00:30 at 60 minutes east falls on the previous day, 31 December 2019 at 23:30, which is
    // still in range.
    put(zoned.elementAt(0),
        kemt::DatetimeTz(kemt::Datetime(2020, 1, 1, 0, 30), 60));
    // Its UTC form would fall before year 1.
    put(zoned.elementAt(1),
        kemt::DatetimeTz(kemt::Datetime(1, 1, 1, 0, 30), 60));

    kyrma::TestAllocator ta;
    {
        kemd::ManagedDatum result(&ta);
        // The codes 0 and -1 combine to -1, yet the array is complete: the good value stays in
        // slot 0 and the error in slot 1.
        EXPECT_EQ(-1, AggregateDatumUtil::toDatum(&result, zoned));
        EXPECT_EQ("[ 31DEC2019_23:30:00.000000 error(-1,'Zoned value outside "
                  "the range of UTC date-times') ]",
                  printed(result.datum()));

        // The record stops there and leaves NIL, the old value gone.
        result.adopt(Datum::copyString("the previous value", &ta));
        // The same bad element now sits inside a field of the record, so the array's -1 ends the
        // record. Its error text is not kept.
        EXPECT_EQ(-1, AggregateDatumUtil::toDatum(&result, rec));
        EXPECT_EQ(Datum::e_NIL, result.datum().type());
        // Checked while the result is still alive: neither the old string nor the abandoned map
        // may hold a block.
        EXPECT_EQ(0, ta.numBlocksInUse());

        // A type outside the element model: a code-only ERROR.
        kezm_AggregateRaw raw = rec.field("a").rawData();
        raw.setDataType(77);
        // The altered type fits no case of the switch and no record, choice or array test, so it
        // reaches the final fallback of toDatum.
        EXPECT_EQ(-1, AggregateDatumUtil::toDatum(
                          &result, kezm_Aggregate::fromRaw(raw, rec)));
        ASSERT_EQ(Datum::e_ERROR, result.datum().type());
        EXPECT_EQ(-1, result.datum().theError().code());
        EXPECT_EQ("", result.datum().theError().message());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(AggregateDatumUtilTest, TheHookTakesOverWhereItAnswersTrue)
{
    AdSchema       schema;
    kezm_Aggregate rec = schema.make("Rec");
    ASSERT_FALSE(rec.field("b").storeValue("bytes").hasError());
    ASSERT_FALSE(rec.field("a").storeValue(2).hasError());

    // Everything: the result is exactly what the hook stored.
    int                 calls = 0;
    kemd::ManagedDatum  result;
    EXPECT_EQ(0, AggregateDatumUtil::toDatum(
                     &result, rec,
                     [&](kemd::ManagedDatum *r, const kezm_Aggregate &) {
                         ++calls;
                         r->adopt(Datum::createInteger(42));
                         return true;
                     }));
    // One call is enough: the hook accepted the record itself, so no field was visited.
    EXPECT_EQ(1, calls);
    EXPECT_EQ("42", printed(result.datum()));

    // Strings only: the other elements convert as usual.
    EXPECT_EQ(0, AggregateDatumUtil::toDatum(
                     &result, rec,
                     [](kemd::ManagedDatum *r, const kezm_Aggregate &e) {
                         // Declining the record is what lets the conversion go down to its fields,
                         // where the hook is asked again for each named one.
                         if (e.dataType() != T::STRING) {
                             return false;
                         }
                         const std::string text = e.asString();
                         // The bytes are allocated with the result's own allocator, since the
                         // managed datum later frees them with it.
                         r->adopt(Datum::copyBinary(text.data(),
                                                    int(text.size()),
                                                    r->allocator()));
                         return true;
                     }));
    const kemd::DatumMapRef map = result.datum().theMap();
    EXPECT_EQ(Datum::e_BINARY, map.find("b")->type());
    EXPECT_EQ(5, map.find("b")->theBinary().size());
    // \"a\" was declined by the hook and follows the normal INT conversion.
    EXPECT_EQ(2, map.find("a")->theInteger());
}

}  // close unnamed namespace
