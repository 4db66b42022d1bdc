/*
 * Checks the offsets and totals that a layout computes, against numbers worked out by hand.
 * Compacted layouts are built with reset or compact, grown ones with append, insert and prepend,
 * and the same few types show how the two kinds differ. No row is involved, so the offsets are
 * compared as plain numbers and no element memory is touched.
 */
#include <konm_rowlayout.h>

#include <konm_descriptor.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace konm_rowlayout_test {
namespace {

typedef konm_ElemType T;

const konm_Descriptor *d(int type)
{
    return konm_Descriptor::forType(type);
}

TEST(RowLayoutTest, CompactionOrdersByAlignmentWithoutPadding)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       layout(&ta);
    const int types[] = {T::CHAR, T::DOUBLE, T::SHORT, T::INT};
    layout.reset(types, 4, konm_Descriptor::descriptorTable());
    EXPECT_EQ(4, layout.length());
    // The DOUBLE fills bytes 0 to 7, the INT 8 to 11, the SHORT 12 and 13, and the CHAR byte 14.
    // The total of 15 is not rounded up at the end.
    EXPECT_EQ(14, layout.offset(0));   // CHAR
    EXPECT_EQ(0, layout.offset(1));    // DOUBLE
    EXPECT_EQ(12, layout.offset(2));   // SHORT
    EXPECT_EQ(8, layout.offset(3));    // INT
    EXPECT_EQ(15, layout.totalSize());
    EXPECT_EQ(T::SHORT, layout.type(2));
}

TEST(RowLayoutTest, CompactionKeepsIndexOrderWithinAnAlignment)
{
    konm_RowLayout layout;
    const int types[] = {T::STRING, T::INT, T::LIST, T::INT, T::CHAR};
    layout.reset(types, 5, konm_Descriptor::descriptorTable());
    // The sizes of a string and a list depend on the platform's library, so they are asked from
    // the descriptors instead of being written as numbers.
    const int string = d(T::STRING)->size();
    const int list   = d(T::LIST)->size();
    EXPECT_EQ(0, layout.offset(0));
    EXPECT_EQ(string, layout.offset(2));
    // Both 8-aligned elements come first although index 2 follows an INT; the two INTs then keep
    // their own order, index 1 before index 3.
    EXPECT_EQ(string + list, layout.offset(1));
    EXPECT_EQ(string + list + 4, layout.offset(3));
    EXPECT_EQ(string + list + 8, layout.offset(4));
    EXPECT_EQ(string + list + 9, layout.totalSize());
}

TEST(RowLayoutTest, InsertionPlacesAtTheEndOfTheBuffer)
{
    konm_RowLayout layout;
    layout.append(d(T::CHAR));     // 0
    layout.append(d(T::DOUBLE));   // rounded up to 8
    EXPECT_EQ(0, layout.offset(0));
    EXPECT_EQ(8, layout.offset(1));
    EXPECT_EQ(16, layout.totalSize());
    layout.insert(0, d(T::SHORT));   // at 16, shifting the others
    EXPECT_EQ(T::SHORT, layout.type(0));
    EXPECT_EQ(16, layout.offset(0));
    EXPECT_EQ(0, layout.offset(1));
    EXPECT_EQ(8, layout.offset(2));
    EXPECT_EQ(18, layout.totalSize());

    // The total before the insertion was 16, and the SHORT had raised it to 18. The two remaining
    // entries get back their old indexes with offsets unchanged.
    layout.undoInsert(0, 16);
    EXPECT_EQ(2, layout.length());
    EXPECT_EQ(T::CHAR, layout.type(0));
    EXPECT_EQ(16, layout.totalSize());

    // Compaction removes the 7 bytes of padding after the CHAR, taking the total from 16 to 9.
    layout.compact();
    EXPECT_EQ(8, layout.offset(0));
    EXPECT_EQ(0, layout.offset(1));
    EXPECT_EQ(9, layout.totalSize());
}

TEST(RowLayoutTest, PrependContinuesFromTheTotalSize)
{
    konm_RowLayout layout;
    layout.append(d(T::CHAR));
    const int types[] = {T::INT, T::CHAR};
    layout.prepend(types, 2, konm_Descriptor::descriptorTable());
    ASSERT_EQ(3, layout.length());
    EXPECT_EQ(T::INT, layout.type(0));
    EXPECT_EQ(T::CHAR, layout.type(1));
    EXPECT_EQ(T::CHAR, layout.type(2));
    // The existing CHAR keeps offset 0 and leaves a total of 1, so the INT is rounded up to 4 and
    // the new CHAR follows at 8.
    EXPECT_EQ(4, layout.offset(0));
    EXPECT_EQ(8, layout.offset(1));
    EXPECT_EQ(0, layout.offset(2));
    EXPECT_EQ(9, layout.totalSize());
}

TEST(RowLayoutTest, EqualityIgnoresOffsetsAndCopiesKeepThem)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       a(&ta), b(&ta);
    a.append(d(T::CHAR));
    a.append(d(T::INT));
    b.append(d(T::CHAR));
    b.append(d(T::INT));
    b.compact();
    // The grown layout has its INT at offset 4, behind padding, while the compacted one has it at
    // 0.
    EXPECT_NE(a.offset(1), b.offset(1));
    EXPECT_TRUE(a == b);
    b.append(d(T::INT));
    EXPECT_FALSE(a == b);

    konm_RowLayout c(a, &ta);
    EXPECT_EQ(a.offset(1), c.offset(1));
    // The copy takes over the padded total of 8 and does not compact to 5.
    EXPECT_EQ(a.totalSize(), c.totalSize());
    EXPECT_EQ(&ta, c.allocator());
    c.removeAll();
    EXPECT_EQ(0, c.length());
    EXPECT_EQ(0, c.totalSize());
}

}  // namespace
}  // close namespace konm_rowlayout_test
