#include <kemd_datumjsonbuilder.h>

#include <kemd_datum.h>
#include <kemd_datumblockutil.h>
#include <kemd_datumjsonutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kemd::Datum;
using kemd::DatumBlockUtil;
using kemd::DatumJsonBuilder;

std::string builtJson(const Datum &datum)
{
    std::string text;
    EXPECT_EQ(0, kemd::DatumJsonUtil::encodeToString(&text, datum));
    return text;
}

// A map and an array are each one block of exactly their size, built from
// the top of the stack, and take the place of what they own.
TEST(DatumJsonBuilderTest, StructuresTakeThePlaceOfTheirValuesInOneBlock)
{
    kyrma::TestAllocator                 results;
    kemma::LocalSequentialAllocator<512> scratch;
    {
        DatumJsonBuilder builder(&results, &scratch);
        const DatumJsonBuilder::ObjectMark outer = builder.objectMark();
        ASSERT_TRUE(builder.pushName("list"));
        const std::size_t first = builder.numValues();
        ASSERT_TRUE(builder.pushString("a string long enough for a block"));
        builder.pushValue(Datum::createDouble(2.5));
        ASSERT_TRUE(builder.finishArray(first));
        EXPECT_EQ(DatumBlockUtil::arrayBlockSize(2), results.lastAllocatedSize());
        ASSERT_TRUE(builder.pushName(""));
        const DatumJsonBuilder::ObjectMark empty = builder.objectMark();
        ASSERT_TRUE(builder.finishObject(empty));   // no block
        ASSERT_TRUE(builder.pushName("empty array"));
        ASSERT_TRUE(builder.finishArray(builder.numValues()));   // no block
        const std::int64_t blocks = results.numBlocksInUse();
        ASSERT_TRUE(builder.finishObject(outer));
        EXPECT_EQ(blocks + 1, results.numBlocksInUse());
        EXPECT_EQ(DatumBlockUtil::owningKeysMapBlockSize(3, 15),
                  results.lastAllocatedSize());
        ASSERT_EQ(1u, builder.numValues());

        const Datum map = builder.takeTop();
        EXPECT_EQ(0u, builder.numValues());
        EXPECT_EQ("{\"list\":[\"a string long enough for a block\",2.5],"
                  "\"\":{},\"empty array\":[]}",
                  builtJson(map));
        Datum::destroy(map, &results);
    }
    EXPECT_EQ(0, results.numBlocksInUse());
    EXPECT_EQ(0, results.numMismatches());
}

// A repeated name refuses the object, whether the names are few (a filter
// of their ends and lengths, then a whole comparison) or many (a hash
// set); names alike but for a middle byte are different names.  What is
// on the stack when the builder goes is destroyed with it.
TEST(DatumJsonBuilderTest, RepeatedNamesRefuseTheObjectAndTheStackIsOwned)
{
    struct Case {
        int                      line;
        std::vector<std::string> names;
        bool                     accepted;
    } cases[] = {
        {__LINE__, {"a", "b", "a"}, false},
        {__LINE__, {"", ""}, false},
        {__LINE__, {"abcdXefgh", "abcdYefgh"}, true},
        {__LINE__, {"same name, long enough", "same name, long enough"}, false},
        {__LINE__, {}, true},
    };
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back("name" + std::to_string(i));
    }
    for (bool repeatOne : {false, true}) {
        std::vector<std::string> names = many;
        if (repeatOne) {
            names.push_back("name17");
        }
        kyrma::TestAllocator results;
        {
            kemma::LocalSequentialAllocator<512> scratch;
            DatumJsonBuilder builder(&results, &scratch);
            const DatumJsonBuilder::ObjectMark mark = builder.objectMark();
            for (const std::string &name : names) {
                ASSERT_TRUE(builder.pushName(name));
                ASSERT_TRUE(builder.pushString("a value with a block " + name));
            }
            EXPECT_EQ(!repeatOne, builder.finishObject(mark)) << repeatOne;
        }
        EXPECT_EQ(0, results.numBlocksInUse()) << repeatOne;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        kyrma::TestAllocator results;
        {
            kemma::LocalSequentialAllocator<512> scratch;
            DatumJsonBuilder builder(&results, &scratch);
            const DatumJsonBuilder::ObjectMark mark = builder.objectMark();
            for (const std::string &name : c.names) {
                ASSERT_TRUE(builder.pushName(name));
                ASSERT_TRUE(builder.pushString("another value with a block"));
            }
            EXPECT_EQ(c.accepted, builder.finishObject(mark));
        }
        EXPECT_EQ(0, results.numBlocksInUse());
        EXPECT_EQ(0, results.numMismatches());
    }
}

}  // namespace
