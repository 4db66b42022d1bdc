/*
 * Follows ownership through nested, empty and abandoned frames with a test allocator that counts
 * blocks. The scratch gets that allocator for values only, so growth of its stacks does not show
 * in the counts.
 */
#include <mefbsn_mapbuilder.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

void push(mefbsn::MapBuilder *builder, std::string_view key,
          const kemd::Datum &value)
{
    builder->appendKeyBytes(key.data(), key.size());
    builder->pushValue(value);
}

TEST(MapBuilderTest, NestedFramesCommitIntoOneBlockEach)
{
    kyrma::TestAllocator       a;
    mefbsn::MapBuilderScratch scratch(&a);
    kemd::Datum                map;
    {
        mefbsn::MapBuilder outer(&scratch);
        push(&outer, "zeta", kemd::Datum::copyString("a longer string", &a));
        {
            mefbsn::MapBuilder inner(&scratch);
            // A key arriving in two pieces.
            inner.appendKeyBytes("ke", 2);
            inner.appendKeyBytes("y", 1);
            EXPECT_EQ("key", inner.pendingKey());
            inner.pushValue(kemd::Datum::createInteger(1));
            EXPECT_EQ(1, inner.size());
            // Counted just before the commit: entries and key bytes together must cost exactly one
            // allocation.
            const std::int64_t before = a.numAllocations();
            // The inner map is committed before `push` touches the outer frame. The inner builder,
            // now spent, is destroyed only after "alpha" is in place and must leave it there.
            push(&outer, "alpha", inner.commitMap());
            EXPECT_EQ(before + 1, a.numAllocations());
        }
        push(&outer, "", kemd::Datum::createNull());
        map = outer.commitMap();
    }
    const kemd::DatumMapRef entries = map.theMap();
    ASSERT_EQ(3, entries.size());
    EXPECT_TRUE(entries.ownsKeys());
    EXPECT_FALSE(entries.isSorted());
    EXPECT_EQ("zeta", entries[0].key());
    EXPECT_EQ("alpha", entries[1].key());
    EXPECT_EQ("", entries[2].key());
    EXPECT_EQ("key", entries[1].value().theMap()[0].key());
    // Frees the outer block, the nested map and the long string together.
    kemd::Datum::destroy(map, &a);
    EXPECT_EQ(0, a.numBlocksInUse());
}

TEST(MapBuilderTest, ArraysEmptyFramesAndTheSingleEmptyKey)
{
    kyrma::TestAllocator       a;
    mefbsn::MapBuilderScratch scratch(&a);
    {
        mefbsn::MapBuilder builder(&scratch);
        // An empty map owns no block, so this datum needs no destroy.
        EXPECT_EQ(kemd::Datum::e_MAP, builder.commitMap().type());
        EXPECT_EQ(0, a.numAllocations());
    }
    {
        mefbsn::MapBuilder builder(&scratch);
        // Keys pushed for an array, such as the index names of a BSON array, are dropped by
        // `commitArray`.
        push(&builder, "0", kemd::Datum::createInteger(4));
        push(&builder, "1", kemd::Datum::createInteger(5));
        const kemd::Datum array = builder.commitArray();
        ASSERT_EQ(2, array.theArray().length());
        EXPECT_EQ(kemd::Datum::createInteger(5), array.theArray()[1]);
        kemd::Datum::destroy(array, &a);
    }
    {
        mefbsn::MapBuilder builder(&scratch);
        push(&builder, "", kemd::Datum::copyString("the one value", &a));
        EXPECT_TRUE(builder.isSingleEmptyKey());
        // The string moves to the caller without a copy; the builder's destructor must not free it
        // a second time.
        const kemd::Datum value = builder.releaseFirstValue();
        EXPECT_EQ("the one value", value.theString());
        kemd::Datum::destroy(value, &a);
    }
    {
        mefbsn::MapBuilder builder(&scratch);
        push(&builder, "a", kemd::Datum::createNull());
        EXPECT_FALSE(builder.isSingleEmptyKey());
    }
    EXPECT_EQ(0, a.numBlocksInUse());
}

TEST(MapBuilderTest, AnAbandonedFrameDestroysItsValues)
{
    kyrma::TestAllocator       a;
    mefbsn::MapBuilderScratch scratch(&a);
    // Stays open across the inner frame, so the inner destructor has to stop at its own base.
    mefbsn::MapBuilder         outer(&scratch);
    push(&outer, "kept", kemd::Datum::copyString("kept by the outer", &a));
    {
        mefbsn::MapBuilder inner(&scratch);
        push(&inner, "lost", kemd::Datum::copyString("freed by the inner", &a));
        // One block for each of the two strings.
        EXPECT_EQ(2, a.numBlocksInUse());
    }
    EXPECT_EQ(1, a.numBlocksInUse());
    // The outer element is still there and can be committed as if the inner frame had never been
    // opened.
    EXPECT_EQ(1, outer.size());
    const kemd::Datum map = outer.commitMap();
    EXPECT_EQ("kept by the outer", map.theMap()[0].value().theString());
    kemd::Datum::destroy(map, &a);
    EXPECT_EQ(0, a.numBlocksInUse());
}

}  // namespace
