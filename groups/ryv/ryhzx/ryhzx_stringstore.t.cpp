/*
 * Checks the allocator-backed store by counting the blocks a test allocator still has in use. The
 * tests follow a text through making, counting and freeing, both by its last holder and directly
 * through the store, and cover the shared empty record and an allocation that fails halfway.
 */
#include <ryhzx_stringstore.h>

#include <ryhzx_worksheetsharedrep.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using ryhzx::WorksheetSharedRep;

TEST(AllocatorStringStoreTest, MakesCountedTextsOwnedByTheAllocator)
{
    kyrma::TestAllocator allocator;
    WorksheetSharedRep  *rep;
    {
        ryhzx::AllocatorStringStore store(&allocator);
        rep = store.createString("hello", 5);
    }
    // The store is gone; the text is the allocator's.
    EXPECT_EQ(0, rep->d_count);
    EXPECT_EQ(5, rep->d_length);
    EXPECT_STREQ("hello", rep->d_data_p);
    EXPECT_EQ(WorksheetSharedRep::ownerWord(&allocator), rep->d_owner);
    // One block for the bytes and one for the record.
    EXPECT_EQ(2, allocator.numBlocksInUse());
    WorksheetSharedRep::acquire(rep);
    WorksheetSharedRep::acquire(rep);
    // The count drops from 2 to 1 here, so both blocks stay; the next release reaches 0 and frees
    // them.
    WorksheetSharedRep::release(rep);
    EXPECT_EQ(2, allocator.numBlocksInUse());
    WorksheetSharedRep::release(rep);
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

TEST(AllocatorStringStoreTest, ZeroTerminatedAndEmptyTexts)
{
    kyrma::TestAllocator        allocator;
    ryhzx::AllocatorStringStore store(&allocator);
    WorksheetSharedRep         *rep = store.createString("measured");
    EXPECT_EQ(8, rep->d_length);
    // This text never had a holder, so the test frees it through the store.
    store.releaseString(rep);

    // Every store gives the one static empty record, never counted.
    WorksheetSharedRep *empty = store.createString("", 0);
    EXPECT_EQ(WorksheetSharedRep::empty(), empty);
    EXPECT_EQ(WorksheetSharedRep::empty(), store.createString(""));
    EXPECT_EQ(0u, empty->d_owner);
    // Two releases for each acquire would drive a counted record below 0.
    for (int i = 0; i < 3; ++i) {
        WorksheetSharedRep::acquire(empty);
        WorksheetSharedRep::release(empty);
        WorksheetSharedRep::release(empty);
    }
    EXPECT_EQ(0, empty->d_count);
    EXPECT_STREQ("", empty->d_data_p);
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(AllocatorStringStoreTest, EmbeddedZeroBytesAreKept)
{
    kyrma::TestAllocator        allocator;
    ryhzx::AllocatorStringStore store(&allocator);
    WorksheetSharedRep         *rep = store.createString("a\0b", 3);
    EXPECT_EQ(3, rep->d_length);
    // Comparing four bytes covers the embedded zero and the terminator.
    EXPECT_EQ(0, std::memcmp("a\0b\0", rep->d_data_p, 4));
    store.releaseString(rep);
}

TEST(AllocatorStringStoreTest, AFailedRecordAllocationFreesTheBytes)
{
    kyrma::TestAllocator        allocator;
    ryhzx::AllocatorStringStore store(&allocator);
    // The bytes use up the single allowed allocation, so the record's allocation fails.
    allocator.setAllocationLimit(1);
    EXPECT_THROW(store.createString("abc", 3), std::bad_alloc);
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
