/*
 * Runs a range of only four numbers through a full turn, with a set playing the part of the
 * caller's live handles.
 */
#include <wingdi_handlenumbers.h>

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(HandleNumbersTest, RisingWrappingAndSkippingNumbersInUse)
{
    wingdi::HandleNumbers numbers(0x100, 0x110);  // four numbers
    std::set<std::uintptr_t> live;
    auto inUse = [&](std::uintptr_t n) { return live.count(n) != 0; };
    for (std::uintptr_t expected : {0x100u, 0x104u, 0x108u}) {
        const std::uintptr_t n = numbers.next(inUse);
        EXPECT_EQ(expected, n);
        live.insert(n);
    }
    // 0x104 is free again, but the cursor already stands at 0x10C.
    live.erase(0x104);
    EXPECT_EQ(0x10Cu, numbers.next(inUse)) << "a freed number waits for the rest of the range";
    live.insert(0x10C);
    // The cursor wraps to 0x100, which is still live, and moves on.
    EXPECT_EQ(0x104u, numbers.next(inUse)) << "after the wrap, live numbers are skipped";

    EXPECT_TRUE(numbers.contains(0x100));
    EXPECT_TRUE(numbers.contains(0x10C));
    // The limit itself is outside.
    EXPECT_FALSE(numbers.contains(0x110));
    EXPECT_FALSE(numbers.contains(0x102));
    EXPECT_FALSE(numbers.contains(0xFC));
}

}  // namespace
