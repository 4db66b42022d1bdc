/*
 * Tests enumerations created through a schema: lookups both ways, refused additions, renumbering,
 * and an addition that runs out of memory. The last two use a test allocator, once to count
 * allocations and once to make them fail. After refusals and failures the tests look at both maps,
 * since an entry left in just one would break the pairing.
 */
#include <konm_enumerationdef.h>

#include <konm_schema.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(EnumerationDefTest, AddAndLookUp)
{
    konm_Schema          schema;
    konm_EnumerationDef *e = schema.createEnumeration("Colour");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(INT_MIN, e->maxId());
    EXPECT_EQ(1, e->addEnumerator("RED", 1));
    EXPECT_EQ(-5, e->addEnumerator("BLUE", -5));
    // Adding -5 after 1 must not lower the maximum.
    EXPECT_EQ(1, e->maxId());
    EXPECT_STREQ("RED", e->lookupName(1));
    EXPECT_EQ(nullptr, e->lookupName(2));
    EXPECT_EQ(-5, e->lookupId("BLUE"));
    EXPECT_EQ(INT_MIN, e->lookupId("GREEN"));
    EXPECT_EQ(INT_MIN, e->lookupId(nullptr));
    EXPECT_EQ(2, e->numEnumerators());
    EXPECT_STREQ("Colour", e->enumerationName());
    EXPECT_EQ(0, e->enumerationIndex());
    EXPECT_EQ(&schema, e->schema());
}

// The four refused calls each trip a different condition of addEnumerator, with the other
// arguments acceptable.
TEST(EnumerationDefTest, RefusalsChangeNothing)
{
    konm_Schema          schema;
    konm_EnumerationDef *e = schema.createEnumeration(nullptr);
    e->addEnumerator("a", 3);
    EXPECT_EQ(INT_MIN, e->addEnumerator("b", 3));        // id used
    EXPECT_EQ(INT_MIN, e->addEnumerator("a", 4));        // name used
    EXPECT_EQ(INT_MIN, e->addEnumerator(nullptr, 5));    // no name
    EXPECT_EQ(INT_MIN, e->addEnumerator("c", INT_MIN));  // no id
    // Both sizes are compared because numEnumerators() counts the id map alone.
    EXPECT_EQ(1u, e->names().size());
    EXPECT_EQ(1u, e->ids().size());
    EXPECT_EQ(3, e->maxId());
    EXPECT_EQ(nullptr, e->lookupName(4));
    EXPECT_EQ(INT_MIN, e->lookupId("b"));
}

TEST(EnumerationDefTest, AlphabetizeRenumbersInNameOrder)
{
    kyrma::TestAllocator ta;
    konm_Schema          schema(&ta);
    konm_EnumerationDef *e = schema.createEnumeration("E");
    e->addEnumerator("b", 7);
    e->addEnumerator("a", 3);
    // Were bytes compared as signed, 0xC3 would be negative and this name would sort before "a",
    // getting id 0 instead of 2.
    e->addEnumerator("\xC3\xA9", -2);   // above ASCII as unsigned bytes
    // Read after the additions, so that the comparison covers alphabetize() alone.
    const std::int64_t allocations = ta.numAllocations();
    EXPECT_EQ(2, e->alphabetize());
    EXPECT_EQ(allocations, ta.numAllocations());   // nodes reused
    EXPECT_EQ(0, e->lookupId("a"));
    EXPECT_EQ(1, e->lookupId("b"));
    EXPECT_EQ(2, e->lookupId("\xC3\xA9"));
    EXPECT_STREQ("a", e->lookupName(0));
    EXPECT_STREQ("b", e->lookupName(1));
    EXPECT_EQ(nullptr, e->lookupName(7));
    EXPECT_EQ(2, e->maxId());

    konm_EnumerationDef *empty = schema.createEnumeration("F");
    // With no names the count is 0, and count - 1 is -1.
    EXPECT_EQ(-1, empty->alphabetize());
}

TEST(EnumerationDefTest, AFailedAdditionLeavesBothMaps)
{
    kyrma::TestAllocator ta;
    konm_Schema          schema(&ta);
    konm_EnumerationDef *e = schema.createEnumeration("E");
    e->addEnumerator("first", 1);
    int result = 0;
    // Raises the limit by one each round, so that the failure moves through the successive
    // allocations of an addition until one goes through.
    for (int limit = 0; limit < 10; ++limit) {
        ta.setAllocationLimit(limit);
        try {
            result = e->addEnumerator(
                "a name long enough to make the schema take a new block of "
                "memory for it, because the first block was small",
                2);
            ta.setAllocationLimit(-1);
            break;
        }
        catch (const std::bad_alloc &) {
            // The limit goes back to -1 before the checks, so that it cannot affect them.
            ta.setAllocationLimit(-1);
            EXPECT_EQ(1, e->numEnumerators());
            EXPECT_EQ(1u, e->names().size());
            EXPECT_EQ(1, e->maxId());
        }
    }
    // Also proves that failed rounds left no trace: a leftover name or id 2 would make the retry
    // return INT_MIN. If no round succeeded, result would still be 0.
    EXPECT_EQ(2, result);
}

}  // namespace
