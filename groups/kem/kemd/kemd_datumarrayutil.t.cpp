/*
 * Runs the conversion twice on one result, first over an existing value and then with an empty
 * list, and checks contents, order and that every block is returned.
 */
#include <kemd_datumarrayutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DatumArrayUtilTest, FromStringsCopiesInOrderIntoTheResultAllocator)
{
    kyrma::TestAllocator ta;
    {
        kemd::ManagedDatum result(&ta);
        // The old value is a long string, so failing to destroy it on replacement would show in
        // the final block count.
        result.adopt(kemd::Datum::copyString("a previous long value", &ta));
        std::pmr::vector<std::pmr::string> strings(&ta);
        // Covers a short, an empty and a long string, so both inline storage and storage in a
        // block are exercised.
        for (const char *text : {"gzip", "", "a string longer than inline"}) {
            strings.emplace_back(text);
        }
        kemd::DatumArrayUtil::fromStrings(&result, strings);
        ASSERT_EQ(kemd::Datum::e_ARRAY, result.datum().type());
        const kemd::DatumArrayRef array = result.datum().theArray();
        ASSERT_EQ(3, int(array.length()));
        EXPECT_EQ("gzip", array[0].theString());
        EXPECT_EQ("", array[1].theString());
        EXPECT_EQ("a string longer than inline", array[2].theString());
        strings.clear();  // the copies do not refer to the source
        EXPECT_EQ("a string longer than inline",
                  result.datum().theArray()[2].theString());

        // An empty list must replace the three elements with an empty array, not leave them there.
        kemd::DatumArrayUtil::fromStrings(&result,
                                          std::vector<std::string_view>());
        ASSERT_EQ(kemd::Datum::e_ARRAY, result.datum().type());
        EXPECT_EQ(0, int(result.datum().theArray().length()));
    }
    // Checked after the scope closes, when the result and the source vector, which uses the same
    // allocator, have both released their memory.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
