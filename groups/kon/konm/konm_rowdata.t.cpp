/*
 * Drives rows through creation, insertion, copying, comparison, clearing and failed construction,
 * checking values, null bits and memory use. A row takes its element types and offsets from a
 * konm_RowLayout, so these tests extend the layout first and the row second, and the one that
 * empties both shrinks the row first. Where blocks are counted, layout and row share one
 * TestAllocator, so whatever remains beyond the layout's own blocks was not given back by the row.
 * Values are reached through untyped pointers, so a cast must name the type that the layout holds
 * at that index.
 */
#include <konm_rowdata.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>
#include <konm_rowlayout.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace konm_rowdata_test {
namespace {

typedef konm_ElemType T;

const konm_Descriptor *d(int type)
{
    return konm_Descriptor::forType(type);
}

TEST(RowDataTest, NewRowIsAllUnsetAndNull)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       layout(&ta);
    // The null bits come in 32-bit words, so 33 elements are the smallest row that needs a second
    // word: elements 0 to 31 fill word 0 and element 32 is the lowest bit of word 1.
    for (int i = 0; i < 33; ++i) {
        layout.append(d(i % 2 ? T::INT : T::STRING));
    }
    {
        konm_RowData row(&layout, konm_AllocationStrategy::DIRECT, &ta);
        ASSERT_EQ(33, row.length());
        EXPECT_EQ(0xFFFFFFFFu, row.nullBits()[0]);
        EXPECT_EQ(1u, row.nullBits()[1]);   // bit 32, nothing above
        EXPECT_EQ(8, row.nullBitsCapacity());
        for (int i = 0; i < 33; ++i) {
            EXPECT_TRUE(row.isNull(i));
            EXPECT_TRUE(row.elemRef(i).descriptor()->isUnset(
                                                     row.elementData(i)));
        }
        EXPECT_TRUE(row.isUnset());
        // One element that is no longer null is enough to end the unset state, although no value
        // is written here.
        row.elemRef(3).makeNonNull();
        EXPECT_FALSE(row.isUnset());
    }
    EXPECT_EQ(1, ta.numBlocksInUse());   // the layout's entries
}

TEST(RowDataTest, EmptyRowHasMinimalBuffersAndIsUnset)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       layout(&ta);
    konm_RowData         row(&layout, 0, &ta);
    EXPECT_EQ(0, row.length());
    // Both buffers start at 8 bytes even with no elements; a capacity of 0 could not grow by
    // doubling.
    EXPECT_EQ(8, row.dataCapacity());
    EXPECT_EQ(8, row.nullBitsCapacity());
    EXPECT_TRUE(row.isUnset());
}

TEST(RowDataTest, InsertionShiftsNullBitsAndGrowsByDoubling)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       layout(&ta);
    konm_RowData         row(&layout, 0, &ta);
    // 40 elements, alternately null and not; inserting at the front
    // shifts every bit up.
    for (int i = 0; i < 40; ++i) {
        // Each insertion takes the next 4 bytes at the end of the buffer, so index and offset run
        // in opposite directions: after the loop, index 0 lies at offset 156 and index 39 at
        // offset 0.
        layout.insert(0, d(T::INT));
        if (i % 2) {
            row.insertNullElement(0);
        }
        else {
            const int value = i;
            row.insertElement(0, &value);
        }
    }
    EXPECT_EQ(256, row.dataCapacity());   // 160 bytes, doubled from 8
    // The 40 null bits need two 32-bit words, which the initial 8 bytes already hold, so this
    // buffer never had to grow.
    EXPECT_EQ(8, row.nullBitsCapacity());
    for (int i = 0; i < 40; ++i) {
        // Front insertion reverses the order: index 0 holds the last insertion, 39, which is odd
        // and therefore null, while index 1 holds the value 38.
        const int inserted = 39 - i;
        EXPECT_EQ(inserted % 2 == 1, row.isNull(i)) << i;
        if (inserted % 2 == 0) {
            EXPECT_EQ(inserted,
                      *static_cast<const int *>(row.elementData(i)));
        }
    }
    // Bits beyond the elements stay clear.
    EXPECT_EQ(0u, row.nullBits()[1] >> 8);
}

TEST(RowDataTest, GrowthRelocatesStringsAndAnElementCopiedFromTheRow)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       layout(&ta);
    konm_RowData         row(&layout, 0, &ta);
    // The two lengths matter: common string implementations keep "x" inside the object itself,
    // where a plain byte copy of the object could leave a pointer into the old buffer, while the
    // long text owns a separate heap block.
    const std::pmr::string shortText("x", &ta);
    const std::pmr::string longText("a value long enough to need a buffer",
                                    &ta);
    layout.append(d(T::STRING));
    row.insertElement(0, &shortText);
    layout.append(d(T::STRING));
    row.insertElement(1, &longText);
    for (int i = 0; i < 6; ++i) {
        // Each insertion copies element 0 or 1 of the row itself while the
        // buffer moves.
        layout.append(d(T::STRING));
        row.insertElement(row.length() - 1, row.elementData(i % 2));
    }
    ASSERT_EQ(8, row.length());
    for (int i = 0; i < row.length(); ++i) {
        const std::pmr::string &value =
                 *static_cast<const std::pmr::string *>(row.elementData(i));
        EXPECT_FALSE(row.isNull(i));
        // Either text is accepted, since the loop above copied both in turn; a damaged copy would
        // match neither.
        EXPECT_TRUE(value == shortText || value == longText) << i;
        // A polymorphic string copied without naming an allocator falls back to the default
        // resource, so this catches an element that was constructed without the row's allocator.
        EXPECT_EQ(&ta, value.get_allocator().resource());
    }
}

TEST(RowDataTest, CopyTakesValuesAndNullBitsAcrossLayouts)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       grown(&ta);
    konm_RowData         source(&grown, 0, &ta);
    const int            five = 5;
    const double         half = 0.5;
    grown.append(d(T::CHAR));
    source.insertNullElement(0);
    grown.append(d(T::INT));
    source.insertElement(1, &five);
    grown.append(d(T::DOUBLE));
    source.insertElement(2, &half);

    // In creation order CHAR, INT and DOUBLE lie at offsets 0, 4 and 8; compacted they lie at 12,
    // 8 and 0. The copy therefore has to go element by element, as the bytes of one buffer do not
    // fit the other layout.
    konm_RowLayout compact(grown, &ta);
    compact.compact();
    ASSERT_NE(compact.offset(2), grown.offset(2));
    konm_RowData copy(&compact, source, 0, &ta);
    EXPECT_TRUE(copy == source);
    EXPECT_TRUE(copy.isNull(0));
    EXPECT_FALSE(copy.isNull(1));
    EXPECT_EQ(0.5, *static_cast<const double *>(copy.elementData(2)));

    *static_cast<int *>(copy.elementData(1)) = 6;
    EXPECT_FALSE(copy == source);
}

TEST(RowDataTest, EqualityComparesNullElementsToo)
{
    konm_RowLayout layout;
    layout.append(d(T::INT));
    konm_RowData a(&layout, 0), b(&layout, 0);
    EXPECT_TRUE(a == b);
    *static_cast<int *>(a.elemRef(0).data()) = 3;   // still null
    // The element is null in both rows, so the stored value alone makes them differ.
    EXPECT_FALSE(a == b);
    b.elemRef(0).makeNonNull();
    *static_cast<int *>(b.elemRef(0).data()) = 3;
    EXPECT_FALSE(a == b);   // same value, different null bits
}

TEST(RowDataTest, PrependedNullElementsAndRemovingTheFront)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       layout(&ta);
    konm_RowData         row(&layout, 0, &ta);
    const std::pmr::string text("tail element with a heap buffer", &ta);
    layout.append(d(T::STRING));
    row.insertElement(0, &text);
    const int types[] = {T::INT, T::STRING, T::DOUBLE};
    // The new entries get offsets behind the string, so the string keeps offset 0 while its index
    // goes from 0 to 3.
    layout.prepend(types, 3, konm_Descriptor::descriptorTable());
    row.insertNullElements(3);
    ASSERT_EQ(4, row.length());
    EXPECT_TRUE(row.isNull(0) && row.isNull(1) && row.isNull(2));
    EXPECT_FALSE(row.isNull(3));
    EXPECT_EQ(text, *static_cast<const std::pmr::string *>(
                                                       row.elementData(3)));

    // Making an element null also resets its value, which is why the long text must read as empty
    // afterwards.
    row.makeAllNull();
    EXPECT_TRUE(row.isUnset());
    EXPECT_TRUE(static_cast<const std::pmr::string *>(row.elementData(3))
                    ->empty());

    // The row goes first, while the layout still describes the four elements being removed; an
    // emptied layout could no longer say what they are.
    row.removeFront(4);
    layout.removeAll();
    EXPECT_EQ(0u, row.nullBits()[0]);
}

TEST(RowDataTest, InPlaceBuffersForTableRows)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       layout(&ta);
    const int types[] = {T::INT, T::STRING};
    layout.reset(types, 2, konm_Descriptor::descriptorTable());
    // The block is aligned to 8, the largest alignment that compact places, and the assertion
    // below ends the test before a row could be built past the block's end.
    alignas(8) unsigned char block[256];
    ASSERT_LE(konm_RowData::inPlaceBufferSize(layout), 256);
    // Counted after reset, so that the layout's own allocation is not charged to the row.
    const std::int64_t before = ta.numAllocations();
    {
        konm_RowData row(&layout, 0, block, &ta);
        EXPECT_EQ(before, ta.numAllocations());
        EXPECT_TRUE(row.isNull(0) && row.isNull(1));
        *static_cast<std::pmr::string *>(row.elemRef(1).makeNonNull()) =
                                    "a string that allocates from the row";
    }
    // The string's heap buffer came from the allocator and must be returned when the row ends,
    // even though the block holding the string belongs to the test.
    EXPECT_EQ(1, ta.numBlocksInUse());   // the layout's entries
}

TEST(RowDataTest, FailedConstructionFreesWhatWasBuilt)
{
    kyrma::TestAllocator ta;
    konm_RowLayout       layout(&ta);
    for (int i = 0; i < 3; ++i) {
        layout.append(d(T::LIST));   // each unset list allocates
    }
    // The baseline is taken once the layout is complete, so a higher count after a failure can
    // come only from the row.
    const std::int64_t inUse = ta.numBlocksInUse();
    // Raising the limit by one each time moves the failure to the next allocation, so every stage
    // of the construction fails once until a limit is high enough for all of it.
    for (int limit = 0; limit < 20; ++limit) {
        ta.setAllocationLimit(limit);
        try {
            konm_RowData row(&layout, 0, &ta);
            // The limit is lifted as soon as the construction succeeds; the break then destroys
            // the row before the final count.
            ta.setAllocationLimit(-1);
            EXPECT_EQ(3, row.length());
            break;
        }
        catch (const std::bad_alloc &) {
            ta.setAllocationLimit(-1);
            EXPECT_EQ(inUse, ta.numBlocksInUse()) << limit;
        }
    }
    EXPECT_EQ(inUse, ta.numBlocksInUse());
}

}  // namespace
}  // close namespace konm_rowdata_test
