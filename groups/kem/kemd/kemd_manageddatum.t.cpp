/*
 * Checks which allocator owns a held datum's blocks as the value is adopted, cloned, moved,
 * released and destroyed. Several tests build the three-block array of `threeElements` in a
 * counting allocator and compare the blocks in use after a step: a transfer leaves the count as it
 * was, a clone adds three. Inner scopes end a holder's life before the final count. A datum that
 * no holder owns is destroyed by hand with the allocator that made it.
 */
#include <kemd_manageddatum.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;

const std::uint64_t k_NIL_WORD = 0x7FFF000E00000000ULL;

// ["first element, long", "second element, long", 3]
Datum threeElements(kyrma::Allocator *allocator)
{
    // Each string takes one block and the integer none; with the array's own block the result owns
    // three, the count the tests expect. Destroying the committed datum frees all of them.
    const Datum items[] = {Datum::copyString("first element, long", allocator),
                           Datum::copyString("second element, long",
                                             allocator),
                           Datum::createInteger(3)};
    kemd::DatumArrayBuilder builder(3, allocator);
    builder.append(items, 3);
    return builder.commit();
}

TEST(ManagedDatumTest, StartsAsNilWithItsAllocator)
{
    kyrma::TestAllocator ta;
    const ManagedDatum   held(&ta);
    EXPECT_EQ(k_NIL_WORD, held.datum().word());
    EXPECT_EQ(nullptr, held.datum().pointer());
    EXPECT_EQ(&ta, held.allocator());
    EXPECT_EQ(kyrma::DefaultAllocator::instance(), ManagedDatum().allocator());
    EXPECT_EQ(0, ta.numAllocations());
}

TEST(ManagedDatumTest, AdoptTakesOwnershipAndDestroysThePrevious)
{
    kyrma::TestAllocator ta;
    {
        ManagedDatum held(&ta);
        held.adopt(Datum::copyString("the first long value", &ta));
        EXPECT_EQ(1, ta.numBlocksInUse());
        // The array is built before `adopt` runs and frees the old string, so the count goes 1, 4,
        // 3.
        held.adopt(threeElements(&ta));
        EXPECT_EQ(3, ta.numBlocksInUse());  // the first value went
        EXPECT_EQ("second element, long",
                  held.datum().theArray()[1].theString());
        // Adopting the held datum itself changes nothing.
        held.adopt(held.datum());
        EXPECT_EQ(3, ta.numBlocksInUse());
        EXPECT_EQ(3, held.datum().theArray().length());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ManagedDatumTest, AssignClonesIntoTheHoldersAllocator)
{
    kyrma::TestAllocator source, ta;
    const Datum          value = threeElements(&source);
    {
        ManagedDatum held(&ta);
        held.assign(value);
        EXPECT_EQ(3, ta.numBlocksInUse());
        // Equal values behind different pointers tell a deep copy from shared blocks.
        EXPECT_NE(value.pointer(), held.datum().pointer());
        EXPECT_TRUE(value == held.datum());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
    // `assign` only cloned, so these blocks still belong to `value` and no holder frees them.
    Datum::destroy(value, &source);
}

TEST(ManagedDatumTest, AssignFromAPartOfTheCurrentValue)
{
    kyrma::TestAllocator ta;
    ManagedDatum         held(&ta);
    held.adopt(threeElements(&ta));
    // The argument lives inside the array being replaced. The clone is made first, so the blocks
    // go 3, 4, 1; freeing the array first would leave the argument dangling.
    held.assign(held.datum().theArray()[1]);
    EXPECT_EQ(Datum::e_STRING, held.datum().type());
    EXPECT_EQ("second element, long", held.datum().theString());
    EXPECT_EQ(1, ta.numBlocksInUse());
    held.clear();
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ManagedDatumTest, FailedAssignKeepsTheValue)
{
    kyrma::TestAllocator source, ta;
    const Datum          value = threeElements(&source);
    ManagedDatum         held(&ta);
    held.adopt(Datum::copyString("the value kept", &ta));
    // Cloning `value` takes three allocations, so the limits 0, 1 and 2 make the first, second and
    // third fail in turn.
    for (int limit = 0; limit < 3; ++limit) {
        ta.setAllocationLimit(limit);
        EXPECT_THROW(held.assign(value), std::bad_alloc) << limit;
        ta.setAllocationLimit(-1);
        EXPECT_EQ("the value kept", held.datum().theString()) << limit;
        // One block means the partial clone was undone: at limit 2, two blocks existed when the
        // third request failed.
        EXPECT_EQ(1, ta.numBlocksInUse()) << limit;
    }
    Datum::destroy(value, &source);
}

TEST(ManagedDatumTest, ClearAndRelease)
{
    kyrma::TestAllocator ta;
    ManagedDatum         held(&ta);
    held.adopt(Datum::copyString("a value to give away", &ta));
    const Datum released = held.release();
    EXPECT_EQ(k_NIL_WORD, held.datum().word());
    // The string is still allocated but now belongs to the caller; the holder's destructor will
    // not free it.
    EXPECT_EQ(1, ta.numBlocksInUse());
    EXPECT_EQ("a value to give away", released.theString());
    Datum::destroy(released, &ta);
    held.adopt(Datum::createInteger64(1LL << 55, &ta));
    held.clear();
    EXPECT_EQ(k_NIL_WORD, held.datum().word());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ManagedDatumTest, CopiesCloneAndMovesTransfer)
{
    kyrma::TestAllocator a, b;
    ManagedDatum         original(&a);
    original.adopt(threeElements(&a));

    const ManagedDatum copy(original, &b);
    EXPECT_EQ(&b, copy.allocator());
    EXPECT_EQ(3, b.numBlocksInUse());
    EXPECT_TRUE(copy == original);

    ManagedDatum moved(std::move(original));
    EXPECT_EQ(&a, moved.allocator());
    EXPECT_EQ(k_NIL_WORD, original.datum().word());
    // Still 3: the blocks changed holder without an allocation.
    EXPECT_EQ(3, a.numBlocksInUse());

    // Move assignment between allocators copies and leaves the source.
    ManagedDatum other(&b);
    // `other` keeps `b` and could not free blocks from `a`, so the value is cloned: `b` then holds
    // three blocks for `copy` and three for `other`.
    other = std::move(moved);
    EXPECT_EQ(&b, other.allocator());
    EXPECT_EQ(6, b.numBlocksInUse());
    EXPECT_EQ(3, moved.datum().theArray().length());

    // ... and within one allocator it transfers.
    ManagedDatum sameAllocator(&a);
    sameAllocator = std::move(moved);
    EXPECT_EQ(k_NIL_WORD, moved.datum().word());
    EXPECT_EQ(3, a.numBlocksInUse());
    auto &self = sameAllocator;  // through an alias: clang takes `x = x` for a slip
    sameAllocator = std::move(self);
    EXPECT_EQ(3, sameAllocator.datum().theArray().length());

    // Copy assignment keeps the target's allocator.
    ManagedDatum assigned(&a);
    assigned = copy;
    EXPECT_EQ(&a, assigned.allocator());
    EXPECT_EQ(6, a.numBlocksInUse());

    // The vector reallocates as it grows. Because the move constructor is `noexcept`, the elements
    // are moved and keep `a`; copies would go to the default allocator and spoil the count below.
    std::vector<ManagedDatum> many;
    for (int i = 0; i < 20; ++i) {
        many.emplace_back(&a);
        many.back().adopt(Datum::copyString("element " + std::to_string(i)
                                                + " long",
                                            &a));
    }
    EXPECT_EQ("element 0 long", many.front().datum().theString());
    // Three blocks of `sameAllocator`, three of `assigned` and one string for each of the 20
    // elements.
    EXPECT_EQ(26, a.numBlocksInUse());
}

TEST(ManagedDatumTest, Prints)
{
    ManagedDatum held;
    held.adopt(Datum::createInteger(42));
    std::ostringstream out;
    out << held;
    held.print(out, 1, 2);
    // `<<` writes the first 42 without a line end; `print` at level 1 with 2 spaces per level
    // indents by two and ends the line.
    EXPECT_EQ("42  42\n", out.str());
}

}  // namespace
