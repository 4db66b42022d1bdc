/*
 * Checks the refusing allocator directly and then as the memory resource of standard containers,
 * whose contents must survive a failed growth.
 */
#include <mefma_nullallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <new>
#include <string>
#include <vector>

namespace {

TEST(NullAllocatorTest, RefusesEveryNonEmptyAllocation)
{
    mefma::NullAllocator none;
    EXPECT_EQ(nullptr, none.allocate(0));
    EXPECT_THROW(none.allocate(1), std::bad_alloc);
    EXPECT_THROW(none.allocate(1024), std::bad_alloc);
    none.deallocate(nullptr);
    int local = 0;
    none.deallocate(&local);   // not its memory: ignored all the same
    none.release();
    EXPECT_EQ(nullptr, none.allocate(0));
}

TEST(NullAllocatorTest, ContainersOverItStayEmpty)
{
    mefma::NullAllocator none;
    kemma::ManagedAllocator *managed = &none;
    std::pmr::vector<int>    values(managed);
    EXPECT_TRUE(values.empty());
    // The first element already needs memory; the failed push_back leaves the vector as it was.
    EXPECT_THROW(values.push_back(1), std::bad_alloc);
    EXPECT_TRUE(values.empty());
    std::pmr::string text("short", managed);   // fits the string's own room
    EXPECT_EQ("short", text);
    // A hundred characters exceed the string's inline buffer, so assign has to allocate.
    EXPECT_THROW(text.assign(100, 'x'), std::bad_alloc);
    EXPECT_EQ("short", text);
}

}  // namespace
