#include <kyqapi_konxutil.h>

#include <kyqapi_testschema.t.h>

#include <konm_list.h>
#include <konm_rowdata.h>
#include <konm_table.h>

#include <konx_instream.h>
#include <konx_outstream.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using kyqapi_test::TestSchema;
typedef konm_ElemType T;

std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (int v : values) {
        result.push_back(char(v));
    }
    return result;
}

std::string write(const kezm_Aggregate &aggregate, int version)
{
    std::stringbuf  buf;
    konx::OutStream out(&buf);
    kyqapi::KonxUtil::putAggregate(&out, aggregate, version);
    EXPECT_TRUE(out.isValid());
    return buf.str();
}

bool read(const std::string &data, const kezm_Aggregate &aggregate,
          int version, std::size_t *left = nullptr)
{
    std::stringbuf buf(data);
    konx::InStream in(&buf);
    kyqapi::KonxUtil::getAggregate(&in, aggregate, version);
    if (left) {
        *left = std::size_t(buf.in_avail());
    }
    return in.isValid();
}

const konm_List &konxListOf(const kezm_Aggregate &aggregate)
{
    return *static_cast<const konm_List *>(aggregate.rawData().data());
}

// A bare LIST aggregate of the given field types, without a record.
struct PlainList {
    std::shared_ptr<konm_Schema> d_schema = std::make_shared<konm_Schema>();
    kezm_Aggregate               d_aggregate;

    explicit PlainList(const std::vector<int> &types)
    {
        konm_RecordDef *record =
            d_schema->createRecord("P", konm_RecordDef::SEQUENCE);
        for (std::size_t i = 0; i < types.size(); ++i) {
            konm_FieldDesc desc(types[i]);
            record->appendField(desc, static_cast<konm_RecordDef *>(nullptr),
                                ("f" + std::to_string(i)).c_str());
        }
        d_aggregate.init(d_schema, record);
    }
};

TEST(KonxUtil, ListOfThreeIntsAtVersionOne)
{
    PlainList list({T::INT, T::INT, T::INT});
    for (int i = 0; i < 3; ++i) {
        list.d_aggregate.fieldAtIndex(i).storeValue(i + 1);
    }
    EXPECT_EQ(bytes({3, 2, 2, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}),
              write(list.d_aggregate, 1));
}

TEST(KonxUtil, NullAggregateAtVersionThreeIsOneMarkerByte)
{
    TestSchema     s;
    kezm_Aggregate small = s.make("Small");
    small.makeNull();
    EXPECT_EQ(bytes({1}), write(small, 3));

    kezm_Aggregate target = s.make("Small");
    ASSERT_TRUE(read(bytes({1}), target, 3));
    EXPECT_TRUE(target.isNull());
}

TEST(KonxUtil, ThirtyThreeFieldsCarryTwoMaskWords)
{
    PlainList list(std::vector<int>(33, T::CHAR));
    list.d_aggregate.fieldAtIndex(32).storeValue(5);
    // Version 2: presence (only field 32 differs from unset); version 3:
    // null bits (every field but 32 is null).
    const std::string v2 = write(list.d_aggregate, 2);
    ASSERT_EQ(1u + 33 + 4 + 4 + 1, v2.size());
    EXPECT_EQ(bytes({0, 0, 0, 0, 0x80, 0, 0, 0, 5}), v2.substr(34));

    const std::string v3 = write(list.d_aggregate, 3);
    ASSERT_EQ(1u + 1 + 33 + 4 + 4 + 1, v3.size());
    EXPECT_EQ(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 5}),
              v3.substr(35));

    for (int version : {2, 3}) {
        PlainList copy(std::vector<int>(33, T::CHAR));
        ASSERT_TRUE(read(version == 2 ? v2 : v3, copy.d_aggregate, version));
        EXPECT_EQ(5, copy.d_aggregate.fieldAtIndex(32).asInt());
        EXPECT_FALSE(copy.d_aggregate.fieldAtIndex(32).isNull());
    }
}

TEST(KonxUtil, VersionThreeDropsToOneAfterAPlainField)
{
    TestSchema s;
    // INT then LIST: the list's row is written at version 1 (no mask).
    PlainList intFirst({T::INT, T::LIST});
    intFirst.d_aggregate.fieldAtIndex(0).storeValue(1);
    intFirst.d_aggregate.fieldAtIndex(1).makeValue();
    // LIST then INT: the list's row is written at version 3 (a mask).
    PlainList listFirst({T::LIST, T::INT});
    listFirst.d_aggregate.fieldAtIndex(0).makeValue();
    listFirst.d_aggregate.fieldAtIndex(1).storeValue(1);

    // marker, types {INT, LIST}, mask 0, INT 1, nested: no marker, type
    // list empty, version-1 row data (nothing).
    EXPECT_EQ(bytes({0, 2, 2, 20, 0, 0, 0, 0, 0, 0, 0, 1, 0}),
              write(intFirst.d_aggregate, 3));
    // marker, types {LIST, INT}, mask 0, nested: empty type list and an
    // empty version-3 row (no mask words either: no fields), INT 1.
    EXPECT_EQ(bytes({0, 2, 20, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
              write(listFirst.d_aggregate, 3));

    // With a field in the nested list the difference shows: a mask word
    // only when the list comes first.
    PlainList nestedAfter({T::INT, T::LIST});
    PlainList nestedFirst({T::LIST, T::INT});
    for (PlainList *p : {&nestedAfter, &nestedFirst}) {
        const int      at   = p == &nestedAfter ? 1 : 0;
        const kezm_Aggregate list = p->d_aggregate.fieldAtIndex(at);
        konm_List     *value = static_cast<konm_List *>(
                                        list.rawData().getElemRef().makeNonNull());
        const int seven = 7;
        value->appendElement(&seven, konm_Descriptor::forType(T::INT));
        p->d_aggregate.fieldAtIndex(1 - at).storeValue(1);
    }
    EXPECT_EQ(bytes({0, 2, 2, 20, 0, 0, 0, 0, 0, 0, 0, 1,
                     1, 2, 0, 0, 0, 7}),
              write(nestedAfter.d_aggregate, 3));
    EXPECT_EQ(bytes({0, 2, 20, 2, 0, 0, 0, 0,
                     1, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1}),
              write(nestedFirst.d_aggregate, 3));
    for (PlainList *p : {&nestedAfter, &nestedFirst}) {
        const std::string data = write(p->d_aggregate, 3);
        PlainList copy(p == &nestedAfter ? std::vector<int>{T::INT, T::LIST}
                                         : std::vector<int>{T::LIST, T::INT});
        std::size_t left = 99;
        ASSERT_TRUE(read(data, copy.d_aggregate, 3, &left));
        EXPECT_EQ(0u, left);
        EXPECT_EQ(konxListOf(p->d_aggregate), konxListOf(copy.d_aggregate));
    }
}

TEST(KonxUtil, RoundTripsAtEveryVersion)
{
    TestSchema           s;
    const kezm_Aggregate all = s.make("All");
    kyqapi_test::fillAll(all);
    const kezm_Aggregate small = s.make("Small");
    kyqapi_test::fillSmall(small);
    for (const char *record : {"All", "Small"}) {
        const kezm_Aggregate &source =
                            std::string(record) == "All" ? all : small;
        for (int version = 1; version <= 3; ++version) {
            const std::string data   = write(source, version);
            kezm_Aggregate    target = s.make(record);
            std::size_t       left   = 99;
            ASSERT_TRUE(read(data, target, version, &left))
                << record << " v" << version;
            EXPECT_EQ(0u, left) << record << " v" << version;
            EXPECT_EQ(konxListOf(source), konxListOf(target))
                << record << " v" << version;
            EXPECT_FALSE(target.isNull());
        }
    }
}

konm_Table &rowsOf(const kezm_Aggregate &aggregate)
{
    return *static_cast<konm_Table *>(
                                  aggregate.field("rows").rawData().data());
}

TEST(KonxUtil, VersionThreeKeepsNullsOfFieldsRowsAndItems)
{
    // Nest's aggregate fields come first, so all of them travel at
    // version 3 with their nulls.
    TestSchema           s;
    const kezm_Aggregate nest = s.make("Nest");
    kyqapi_test::fillNesting(nest);
    nest.field("b").makeNull();
    nest.field("inner").makeNull();
    konm_Table &rows = rowsOf(nest);
    rows.theRow(0)->makeAllNull();
    rows.nullBits()[0] |= 1;
    nest.field("picks").elementAt(1).makeNull();
    nest.field("pick").selection().makeNull();

    const std::string data   = write(nest, 3);
    kezm_Aggregate    target = s.make("Nest");
    ASSERT_TRUE(read(data, target, 3));
    EXPECT_EQ(konxListOf(nest), konxListOf(target));
    EXPECT_TRUE(target.field("b").isNull());
    EXPECT_TRUE(target.field("inner").isNull());
    EXPECT_TRUE(rowsOf(target).isRowNull(0));
    EXPECT_FALSE(rowsOf(target).isRowNull(1));
    EXPECT_TRUE(target.field("picks").elementAt(1).isNull());
    EXPECT_TRUE(target.field("pick").selection().isNull());
    EXPECT_EQ(2, target.field("rows").length());
    EXPECT_EQ(3, target.field("picks").length());

    // In Small plain fields come first: the nesting then travels at
    // version 1, which has no null marks. A null selection of a LIST goes
    // as a list without types and comes back null, not as an empty list
    // that Inner would refuse.
    const kezm_Aggregate small = s.make("Small");
    kyqapi_test::fillSmall(small);
    small.field("pick").selection().makeNull();
    kezm_Aggregate smallTarget = s.make("Small");
    ASSERT_TRUE(read(write(small, 3), smallTarget, 3));
    EXPECT_TRUE(smallTarget.field("pick").selection().isNull());
    EXPECT_STREQ("i", smallTarget.field("picks").elementAt(0).selector());
    EXPECT_EQ(-42, smallTarget.field("a").asInt());
}

TEST(KonxUtil, NullNestedValuesAtVersionOneComeBackNull)
{
    // `a` is set and the nested values are null; at version 1 (or after
    // the plain field at version 3) nothing marks them so, yet they must
    // come back null rather than refuse the whole read.
    TestSchema s;
    const char *nested[] = {"inner", "rows", "pick", "picks"};
    for (int version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        const kezm_Aggregate small = s.make("Small");
        small.field("a").storeValue(1);
        for (const char *name : nested) {
            small.field(name).makeNull();
        }
        kezm_Aggregate target = s.make("Small");
        ASSERT_TRUE(read(write(small, version), target, version));
        EXPECT_EQ(1, target.field("a").asInt());
        for (const char *name : nested) {
            EXPECT_TRUE(target.field(name).isNull()) << name;
        }
        // A present nested list beside them still comes back present.
        const kezm_Aggregate mixed = s.make("Small");
        mixed.field("a").storeValue(1);
        mixed.field("inner", "x").storeValue(3);
        mixed.field("rows").makeNull();
        kezm_Aggregate mixedTarget = s.make("Small");
        ASSERT_TRUE(read(write(mixed, version), mixedTarget, version));
        EXPECT_FALSE(mixedTarget.field("inner").isNull());
        EXPECT_EQ(3, mixedTarget.field("inner", "x").asInt());
        EXPECT_TRUE(mixedTarget.field("rows").isNull());
    }
}

TEST(KonxUtil, BadInputInvalidatesTheStream)
{
    TestSchema s;
    struct Case {
        const char *name;
        std::string data;
        int         version;
    } cases[] = {
        {"version 0", bytes({0}), 0},
        {"version 4", bytes({0}), 4},
        {"type byte 34", bytes({0, 1, 34}), 3},
        {"type byte 0x80", bytes({0, 1, 0x80}), 3},
        {"type byte 0xFF", bytes({1, 0xFF}), 1},
        {"short row", bytes({1, 2, 0, 0, 0}), 1},
        {"empty", "", 3},
        {"bad date", bytes({1, 8, 0, 0, 0}), 1},
        {"time past midnight", bytes({1, 9, 0x05, 0x26, 0x5C, 1}), 1},
        {"offset past a day", bytes({1, 24, 0, 0, 1, 0, 0, 0x05, 0xA0}), 1},
        {"selector past the catalog",
         bytes({1, 30, 1, 2, 0, 0, 0, 1}), 1},
        {"selector below -1",
         bytes({1, 30, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE}), 1},
    };
    for (const Case &c : cases) {
        // A bare list takes any layout; the record is dropped so that
        // only the stream's own checks apply.
        kezm_Aggregate target;
        auto           schema = std::make_shared<konm_Schema>();
        konm_RecordDef *record =
                     schema->createRecord("Any", konm_RecordDef::SEQUENCE);
        target.init(schema, record);
        kezm_AggregateRaw raw = target.rawData();
        raw.setRecordDefinition(nullptr);
        const kezm_Aggregate open = kezm_Aggregate::fromRaw(raw, target);
        std::size_t left = 0;
        EXPECT_FALSE(read(c.data, open, c.version, &left))
            << c.name << " " << left;
    }
}

TEST(KonxUtil, ShortTableHoldsNoRowsAfterwards)
{
    TestSchema           s;
    const kezm_Aggregate rows = s.make("Small").field("rows");
    // Columns {INT, STRING}, a million rows announced, one row present.
    std::string data = bytes({2, 2, 6, 0x80, 0x0F, 0x42, 0x40,
                              0, 0, 0, 1, 1, 'a'});
    EXPECT_FALSE(read(data, rows, 1));
    EXPECT_EQ(0, rows.length());

    // Rows without columns take no bytes: a huge count is refused at
    // once instead of building rows from nothing.
    const kezm_Aggregate open = kezm_Aggregate::fromRaw(
        [&] {
            kezm_AggregateRaw raw = rows.rawData();
            raw.setRecordDefinition(nullptr);
            return raw;
        }(),
        rows);
    EXPECT_FALSE(read(bytes({0, 0xFF, 0xFF, 0xFF, 0xFF}), open, 1));
    EXPECT_EQ(0, open.length());
    std::string small = bytes({0, 0x80, 0, 0x04, 0});   // 1024 rows
    EXPECT_TRUE(read(small, open, 1));
    EXPECT_EQ(1024, open.length());

    // The same at version 3: the null-bit words run out first.
    std::string v3 = bytes({0, 2, 2, 6, 0x80, 0x0F, 0x42, 0x40, 0, 0, 0, 0});
    EXPECT_FALSE(read(v3, rows, 3));
    EXPECT_EQ(0, rows.length());
}

TEST(KonxUtil, NonConformingValueMakesTheAggregateNull)
{
    TestSchema     s;
    kezm_Aggregate inner = s.make("Inner");
    inner.field("x").storeValue(3);
    // A list of one INT where Inner wants {INT, STRING}.
    EXPECT_FALSE(read(bytes({0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 9}), inner, 3));
    EXPECT_TRUE(inner.isNull());

    // The right shape is accepted.
    kezm_Aggregate again = s.make("Inner");
    EXPECT_TRUE(read(bytes({2, 2, 6, 0, 0, 0, 9, 1, 'q'}), again, 1));
    EXPECT_EQ(9, again.field("x").asInt());
    EXPECT_EQ("q", again.field("s").asString());
}

TEST(KonxUtil, TruncatedAndChangedStreamsFailCleanly)
{
    TestSchema           s;
    const kezm_Aggregate all = s.make("All");
    kyqapi_test::fillAll(all);
    all.field("rows").elementAt(1).makeNull();
    for (int version = 1; version <= 3; ++version) {
        const std::string data = write(all, version);
        // Every proper prefix fails.
        for (std::size_t n = 0; n < data.size(); ++n) {
            kezm_Aggregate target = s.make("All");
            EXPECT_FALSE(read(data.substr(0, n), target, version))
                << "v" << version << " prefix " << n << " of " << data.size();
        }
        // Changed bytes never crash or hang; what they read either fails or
        // conforms.
        unsigned seed = 12345u + unsigned(version);
        for (int round = 0; round < 400; ++round) {
            std::string changed = data;
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1103515245u + 12345u;
                const std::size_t at = (seed >> 8) % changed.size();
                seed = seed * 1103515245u + 12345u;
                changed[at] = char(seed >> 16);
            }
            kezm_Aggregate target = s.make("All");
            if (read(changed, target, version) && !target.isNull()) {
                EXPECT_TRUE(kezm_AggregateRaw::conformsTo(
                    T::LIST, target.rawData().data(),
                    target.recordDefinition()));
            }
        }
    }
}

}  // namespace
