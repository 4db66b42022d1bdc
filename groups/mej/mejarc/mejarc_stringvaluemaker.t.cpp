/*
 * Makes string datums through a counting allocator and checks that they are independent copies
 * whose memory is all returned.
 */
#include <mejarc_stringvaluemaker.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace mejarc_stringvaluemaker_t {
namespace {

TEST(StringValueMakerTest, StringsAreCopiedIntoTheBoundAllocator)
{
    kyrma::TestAllocator allocator;
    {
        // `std::function` stores its own copy of the maker, which must still use the same
        // allocator.
        const std::function<kemd::Datum(std::string_view)> make =
                                        mejarc::StringValueMaker(&allocator);
        for (const std::string &text :
             {std::string(), std::string("IBM"), std::string(40, 'x')}) {
            std::string     source = text;
            const kemd::Datum value = make(source);
            source.assign(source.size(), 'y');  // the datum has its own copy
            ASSERT_EQ(kemd::Datum::e_STRING, value.type()) << text;
            EXPECT_EQ(text, value.theString());
            kemd::Datum::destroy(value, &allocator);
        }
        // Counted over all three lengths (0, 3 and 40), so a text needing no block would not fail
        // it.
        EXPECT_LT(0, allocator.numAllocations());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
}  // close namespace mejarc_stringvaluemaker_t
