/*
 * Checks the argument record through its public interface: attribute lookup by name and by id, the
 * difference between an absent and an unselected value, and the order of the attribute walk. A
 * test allocator counts blocks, which shows when the out-of-line value takes memory and gives it
 * back.
 */
#include <nyqt_argument.h>

#include <nyqt_value.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyqt_argument_t {
namespace {

TEST(ArgumentTest, AttributeLookupComparesLengthThenBytes)
{
    const kofber::MemberInfo *info =
                               nyqt::Argument::lookupAttributeInfo("cookie", 6);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(0, info->id);
    EXPECT_EQ(kofber::FormattingMode::e_DEC, info->formattingMode);
    // The right bytes with the wrong length must miss, and so must the right length with another
    // letter case.
    EXPECT_EQ(nullptr, nyqt::Argument::lookupAttributeInfo("cookie", 5));
    EXPECT_EQ(nullptr, nyqt::Argument::lookupAttributeInfo("Cookie", 6));
    EXPECT_EQ(1, nyqt::Argument::lookupAttributeInfo(1)->id);
    EXPECT_EQ(nullptr, nyqt::Argument::lookupAttributeInfo(2));
}

TEST(ArgumentTest, AbsentAndUnselectedValuesCopyAsTheyAre)
{
    kyrma::TestAllocator ta;
    {
        nyqt::Argument absent;
        absent.cookie() = 3;
        nyqt::Argument absentCopy(absent, &ta);
        EXPECT_EQ(3, absentCopy.cookie());
        EXPECT_TRUE(absentCopy.value().isNull());
        // An absent value copies without any allocation.
        EXPECT_EQ(0, ta.numAllocations());

        nyqt::Argument unselected;
        unselected.value().makeValue();
        nyqt::Argument unselectedCopy(unselected, &ta);
        ASSERT_FALSE(unselectedCopy.value().isNull());
        // -1 is the selection id of a value that was made but never given a selection.
        EXPECT_EQ(-1, unselectedCopy.value().value().selectionId());
        EXPECT_EQ(1, ta.numBlocksInUse()) << "the out-of-line value";

        unselectedCopy = absent;
        EXPECT_TRUE(unselectedCopy.value().isNull());
        // Assigning an absent value frees the block at once, not only at destruction.
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ArgumentTest, AttributesAreWalkedInIdOrder)
{
    nyqt::Argument argument;
    argument.cookie() = 9;
    argument.value().makeValue().makeInteger(5);
    std::vector<std::string> seen;
    argument.accessAttributes([&](const auto &, const kofber::MemberInfo &info) {
        seen.push_back(std::to_string(info.id) + info.name);
        // Zero lets the walk go on to the next attribute.
        return 0;
    });
    EXPECT_EQ((std::vector<std::string>{"0cookie", "1value"}), seen);

    argument.reset();
    EXPECT_EQ(0, argument.cookie());
    EXPECT_TRUE(argument.value().isNull());
}

}  // namespace
}  // namespace nyqt_argument_t
