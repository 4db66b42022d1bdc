/*
 * Checks the builder's growth, its ownership transfers and its behavior when allocation fails.
 * Builders and datums share a counting allocator, so block counts and sizes show when memory is
 * taken and given back. Committed arrays are destroyed explicitly with that same allocator before
 * the final counts are compared.
 */
#include <kemd_datumarraybuilder.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using kemd::DatumArrayBuilder;
using kemd::DatumArrayRef;

// The expected tag word of an ARRAY datum. The test compares the whole word, so a stray bit
// anywhere in it fails.
const std::uint64_t k_ARRAY_WORD = 0x7FFCULL << 48;

// A string that needs a block (7 bytes or more).
Datum longString(const std::string &text, kyrma::Allocator *allocator)
{
    // Callers pass the builder's own allocator, which is required because the builder or the
    // committed array frees this block later.
    return Datum::copyString(text, allocator);
}

TEST(DatumArrayBuilderTest, CommitWithoutItemsGivesTheEmptyArray)
{
    kyrma::TestAllocator ta;
    DatumArrayBuilder    builder(0, &ta);
    const Datum          array = builder.commit();
    EXPECT_EQ(k_ARRAY_WORD, array.word());
    EXPECT_EQ(nullptr, array.pointer());
    EXPECT_EQ(Datum::e_ARRAY, array.type());
    // A null block must still read as an array, with null data and length 0.
    EXPECT_EQ(nullptr, array.theArray().data());
    EXPECT_EQ(0, array.theArray().length());
    EXPECT_EQ(0, ta.numAllocations());
    // Destroying an array without a block must not hand the allocator anything it did not give
    // out.
    Datum::destroy(array, &ta);
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(DatumArrayBuilderTest, CapacityDoublesOneItemAtATime)
{
    kyrma::TestAllocator ta;
    DatumArrayBuilder    builder(0, &ta);
    std::vector<int>     capacities;
    for (int i = 0; i < 5; ++i) {
        const Datum value = Datum::createInteger(i * 10);
        builder.append(&value, 1);
        capacities.push_back(builder.capacity());
        EXPECT_EQ(i + 1, builder.length());
    }
    // Appends 1, 2, 3 and 5 each find the block full and allocate; the fourth fits in the 4 slots
    // left by the third.
    EXPECT_EQ((std::vector<int>{1, 2, 4, 4, 8}), capacities);
    // A block is one header slot plus the capacity, 16 bytes a slot.
    EXPECT_EQ((std::vector<std::size_t>{32, 48, 80, 144}),
              ta.allocationSizes());
    EXPECT_EQ(1, ta.numBlocksInUse());  // the old blocks went back

    const Datum         array = builder.commit();
    const DatumArrayRef view  = array.theArray();
    ASSERT_EQ(5, view.length());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i * 10, view[i].theInteger()) << i;
    }
    // The header holds the length; slots past it hold zero bits.
    EXPECT_EQ(view.data(), static_cast<const Datum *>(array.pointer()) + 1);
    // Slots 5 to 7 of the 8 were never written by append, so they show the zero fill of the newest
    // block.
    for (int i = 5; i < 8; ++i) {
        EXPECT_EQ(0U, view.data()[i].word()) << i;
        EXPECT_EQ(nullptr, view.data()[i].pointer()) << i;
    }
    // The block is gone from the builder, so length falls back to 0 without reading a header.
    EXPECT_EQ(0, builder.length());
    EXPECT_EQ(0, builder.capacity());
    Datum::destroy(array, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(DatumArrayBuilderTest, GrowthCoversAWholeAppend)
{
    struct {
        int initialCapacity;
        int firstCount;
        int secondCount;
        // The capacity expected after both appends, not after the first.
        int capacity;
    } cases[] = {
        {0, 3, 0, 4},   // 3 from nothing: 1 -> 2 -> 4
        {0, 4, 1, 8},
        {2, 2, 5, 8},   // 2 + 5 = 7: 2 -> 4 -> 8
        {5, 5, 0, 5},   // no growth when it fits
        {3, 1, 2, 3},
    };
    for (const auto &c : cases) {
        kyrma::TestAllocator ta;
        DatumArrayBuilder    builder(c.initialCapacity, &ta);
        std::vector<Datum>   values;
        // Values run on across both appends, so a second append that wrote at the wrong offset
        // would break the sequence checked below.
        for (int i = 0; i < c.firstCount + c.secondCount; ++i) {
            values.push_back(Datum::createInteger(i));
        }
        builder.append(values.data(), c.firstCount);
        // With a secondCount of 0 this points just past the last value, and nothing is read from
        // it. In the case {0, 4, 1, 8}, 4 slots are full, so a request for 5 doubles them to 8.
        builder.append(values.data() + c.firstCount, c.secondCount);
        EXPECT_EQ(c.capacity, builder.capacity())
            << c.initialCapacity << " " << c.firstCount << "+"
            << c.secondCount;
        const Datum array = builder.commit();
        ASSERT_EQ(c.firstCount + c.secondCount, array.theArray().length());
        for (int i = 0; i < array.theArray().length(); ++i) {
            EXPECT_EQ(i, array.theArray()[i].theInteger());
        }
        Datum::destroy(array, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

TEST(DatumArrayBuilderTest, InitialCapacityAllocatesAtOnce)
{
    kyrma::TestAllocator ta;
    {
        DatumArrayBuilder builder(6, &ta);
        EXPECT_EQ(6, builder.capacity());
        // Six element slots and one header slot, taken in a single allocation before anything is
        // appended.
        EXPECT_EQ((std::vector<std::size_t>{7 * 16}), ta.allocationSizes());
    }
    // The builder held a block but no elements, and its destructor still has to return that block.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumArrayBuilderTest, OwnershipMovesInAndOutWithoutCopies)
{
    kyrma::TestAllocator ta;
    const Datum values[] = {longString("first long string", &ta),
                            Datum::createInteger64(1LL << 60, &ta),
                            Datum::createInteger(3)};
    // Taken after the elements are made, so the later difference counts only what the builder
    // allocates.
    const std::int64_t before = ta.numAllocations();
    DatumArrayBuilder  builder(3, &ta);
    builder.append(values, 3);
    // The block only: the elements' blocks were not copied.
    EXPECT_EQ(before + 1, ta.numAllocations());
    const Datum array = builder.commit();
    // The same pointer, not just equal text, shows that the string block itself changed owner.
    EXPECT_EQ(values[0].pointer(), array.theArray()[0].pointer());
    EXPECT_EQ("first long string", array.theArray()[0].theString());
    EXPECT_EQ(1LL << 60, array.theArray()[1].theInteger64());
    // This one call frees the array block and the blocks of its elements. The entries of values
    // share those blocks, so they must not be destroyed separately.
    Datum::destroy(array, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(DatumArrayBuilderTest, DestroyingAnUncommittedBuilderDestroysItsElements)
{
    kyrma::TestAllocator ta;
    {
        DatumArrayBuilder builder(0, &ta);
        for (int i = 0; i < 5; ++i) {
            const Datum value = longString("element " + std::to_string(i),
                                           &ta);
            builder.append(&value, 1);
        }
        // Five string blocks plus the current array block; the smaller array blocks were returned
        // during growth.
        EXPECT_EQ(6, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(DatumArrayBuilderTest, ReusableAfterCommit)
{
    kyrma::TestAllocator ta;
    DatumArrayBuilder    builder(0, &ta);
    const Datum          one = Datum::createInteger(1);
    builder.append(&one, 1);
    const Datum first = builder.commit();
    const Datum two[] = {Datum::createInteger(2), Datum::createInteger(3)};
    builder.append(two, 2);
    const Datum second = builder.commit();
    // The first array is still alive, so the second commit must come from a new block. Reusing the
    // old one would overwrite the first array's element.
    EXPECT_NE(first.pointer(), second.pointer());
    ASSERT_EQ(1, first.theArray().length());
    ASSERT_EQ(2, second.theArray().length());
    EXPECT_EQ(1, first.theArray()[0].theInteger());
    EXPECT_EQ(3, second.theArray()[1].theInteger());
    Datum::destroy(first, &ta);
    Datum::destroy(second, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumArrayBuilderTest, AllocationFailureLeavesBuilderAndValueAlone)
{
    kyrma::TestAllocator ta;
    DatumArrayBuilder    builder(0, &ta);
    const Datum          kept = longString("kept by the builder", &ta);
    builder.append(&kept, 1);
    const Datum mine = longString("still the caller's", &ta);
    // The builder holds 1 element in 1 slot, so the next append needs a 2-slot block, and that
    // allocation is made to fail.
    ta.setAllocationLimit(0);
    EXPECT_THROW(builder.append(&mine, 1), std::bad_alloc);
    ta.setAllocationLimit(-1);
    EXPECT_EQ(1, builder.length());
    EXPECT_EQ(1, builder.capacity());
    // The array block allocated before the failure is still in place and can be committed without
    // a new allocation.
    const Datum array = builder.commit();
    ASSERT_EQ(1, array.theArray().length());
    EXPECT_EQ("kept by the builder", array.theArray()[0].theString());
    Datum::destroy(array, &ta);
    EXPECT_EQ("still the caller's", mine.theString());
    // The failed append took no ownership, so this datum needs its own destroy; the array's
    // destroy does not cover it.
    Datum::destroy(mine, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(DatumArrayBuilderTest, FirstAllocationFailureLeavesTheBuilderEmpty)
{
    kyrma::TestAllocator ta;
    ta.setAllocationLimit(0);
    // The constructor itself allocates when given a positive capacity, so the failure surfaces
    // here and no builder comes into being.
    EXPECT_THROW(DatumArrayBuilder(4, &ta), std::bad_alloc);
    DatumArrayBuilder builder(0, &ta);
    const Datum       value = Datum::createInteger(1);
    EXPECT_THROW(builder.append(&value, 1), std::bad_alloc);
    EXPECT_EQ(0, builder.capacity());
    // Growth failed before any member was changed, so commit sees a null block and yields the
    // empty array.
    const Datum array = builder.commit();
    EXPECT_EQ(nullptr, array.pointer());
}

}  // namespace
