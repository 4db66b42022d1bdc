#include <nyqt_value.h>

#include <nyqt_argument.h>
#include <nyqt_namedargument.h>
#include <nyqt_namedvalue.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace nyqt_value_t {
namespace {

TEST(ValueTest, SelectionIdsFollowTheTable)
{
    nyqt::Value value;
    EXPECT_EQ(-1, value.selectionId());
    EXPECT_EQ(-1, value.makeSelection(15));
    EXPECT_EQ(-1, value.selectionId());

    value.makeInteger(4);
    EXPECT_EQ(-1, value.makeSelection(15));
    ASSERT_EQ(nyqt::Value::e_SELECTION_ID_INTEGER, value.selectionId())
        << "an unknown id changes nothing";
    EXPECT_EQ(4, value.integer());
    EXPECT_EQ(0, value.makeSelection(-1));
    EXPECT_EQ(-1, value.selectionId());

    const char *const names[] = {
        "integer", "boolean", "string",  "real",      "date",
        "time",    "datetime", "datetimeInterval", "integer64", "decimal64",
        "error",   "binary",  "udt",     "object",    "array"};
    for (int id = 0; id < 15; ++id) {
        EXPECT_EQ(0, value.makeSelection(id));
        EXPECT_EQ(id, value.selectionId());
        const kofber::MemberInfo *info = nyqt::Value::lookupSelectionInfo(id);
        ASSERT_NE(nullptr, info);
        EXPECT_STREQ(names[id], info->name);
        EXPECT_EQ(info, nyqt::NamedValue::lookupSelectionInfo(
                            names[id], int(std::string(names[id]).size())))
            << "Value and NamedValue share one table";
    }
}

TEST(ValueTest, MakingTheCurrentSelectionAgainResetsIt)
{
    nyqt::Value value;
    value.makeString("first");
    EXPECT_EQ("first", value.string());
    value.makeString();
    EXPECT_EQ("", value.string());
    value.makeObject().emplace_back();
    value.makeSelection(nyqt::Value::e_SELECTION_ID_OBJECT);
    EXPECT_TRUE(value.object().empty());
}

TEST(ValueTest, CopiesAreDeepAndUseTheTargetAllocator)
{
    kyrma::TestAllocator source, target;
    {
        nyqt::NamedValue value(&source);
        nyqt::NamedValue::Members &members = value.makeObject();
        members.emplace_back().name() = "a long member name, off the inline buffer";
        members.back().value().makeValue().makeArray().emplace_back()
            .makeString("a long element text, off the inline buffer");
        members.emplace_back().name() = "absent";
        members.emplace_back().name() = "unselected";
        members.back().value().makeValue();
        const auto sourceBlocks = source.numBlocksInUse();

        nyqt::NamedValue copy(value, &target);
        EXPECT_EQ(sourceBlocks, source.numBlocksInUse()) << "nothing from the source";
        EXPECT_LT(0, target.numBlocksInUse());
        EXPECT_TRUE(copy == value);

        const nyqt::NamedValue::Members &copied = copy.object();
        ASSERT_EQ(3u, copied.size());
        EXPECT_EQ("a long element text, off the inline buffer",
                  copied[0].value().value().array()[0].string());
        EXPECT_TRUE(copied[1].value().isNull()) << "absent stays absent";
        ASSERT_FALSE(copied[2].value().isNull());
        EXPECT_EQ(-1, copied[2].value().value().selectionId())
            << "present without selection stays so";

        // Changing the copy leaves the original alone.
        copy.object()[0].value().value().array()[0].makeInteger(1);
        EXPECT_FALSE(copy == value);

        // Assignment keeps the target's allocator.
        nyqt::NamedValue assigned(&target);
        const auto before = source.numAllocations();
        assigned = value;
        EXPECT_EQ(before, source.numAllocations());
        EXPECT_TRUE(assigned == value);
    }
    EXPECT_EQ(0, source.numBlocksInUse());
    EXPECT_EQ(0, target.numBlocksInUse());
}

TEST(ValueTest, ErrorAndScalarSelectionsHoldTheirValues)
{
    nyqt::Value value;
    nyqt::Error &error = value.makeError();
    EXPECT_EQ(0, error.code());
    EXPECT_EQ("", error.message());
    error.code()    = -7;
    error.message() = "bad";
    nyqt::Value copy(value);
    EXPECT_EQ(-7, copy.error().code());
    EXPECT_EQ("bad", copy.error().message());

    value.makeDatetimeInterval(86400000001);
    EXPECT_EQ(nyqt::Value::e_SELECTION_ID_DATETIME_INTERVAL,
              value.selectionId());
    EXPECT_EQ(86400000001, value.datetimeInterval());
    value.makeDate();
    EXPECT_EQ(kemt::DateTz(), value.date()) << "0001-01-01, offset 0";
}

}  // namespace
}  // namespace nyqt_value_t
