/*
 * Checks konm_Table through its public members, with the expected null-bit words written out as
 * numbers. Tables start without rows; insertNullRows adds null rows, setRow then fills some of
 * them, and the results are read back through intAt, isRowNull or a comparison with a second
 * table. Where leaks are looked for at the end, the tables live in an inner block, so their
 * destructors have run before the TestAllocator is asked for its blocks in use. The last test
 * instead makes allocations fail one after another and compares the table with an untouched model.
 */
#include <konm_table.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>
#include <konm_rowdata.h>
#include <konm_rowlayout.h>

#include <kemma_sequentialallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

typedef konm_ElemType T;

// INT comes first although STRING has the stricter alignment, so a compacted layout has to place
// the columns in another order than their indexes.
const int k_TYPES[] = {T::INT, T::STRING};

const konm_Descriptor *const *table()
{
    return konm_Descriptor::descriptorTable();
}

// Sets row `index` to (value, text), not null.
void setRow(konm_Table *t, int index, int value, const char *text)
{
    // The casts below fit only tables whose column 0 is INT and column 1 is STRING, as in k_TYPES.
    // The row must already exist, since makeNonNull changes its null state but adds no row.
    konm_RowData *row = t->makeNonNull(index);
    *static_cast<int *>(row->elemRef(0).makeNonNull()) = value;
    *static_cast<std::pmr::string *>(row->elemRef(1).makeNonNull()) = text;
}

int intAt(const konm_Table &t, int row)
{
    // Reads the buffer without looking at either null flag, so the caller must pass a row already
    // filled by setRow.
    return *static_cast<const int *>(t.theRow(row)->elementData(0));
}

TEST(TableTest, NewTableAndNullRows)
{
    kyrma::TestAllocator ta;
    {
        konm_Table t(&ta);
        EXPECT_TRUE(t.isUnset());
        // Even with no rows there is one null-bit word, and it is zero.
        EXPECT_EQ(1, t.numNullBitWords());
        EXPECT_EQ(0u, t.nullBits()[0]);
        EXPECT_EQ(0, t.length());
        EXPECT_EQ(0, t.numColumns());

        konm_Table u(k_TYPES, 2, table(), 0, &ta);
        EXPECT_FALSE(u.isUnset());
        u.insertNullRows(0, 40);
        EXPECT_EQ(40, u.length());
        EXPECT_EQ(2, u.numNullBitWords());
        // Rows 0 to 31 fill word 0; rows 32 to 39 take the low 8 bits of word 1, giving 0xFF, and
        // the bits past the last row stay 0.
        EXPECT_EQ(0xFFFFFFFFu, u.nullBits()[0]);
        EXPECT_EQ(0xFFu, u.nullBits()[1]);
        for (int r = 0; r < 40; ++r) {
            EXPECT_TRUE(u.isRowNull(r));
            EXPECT_TRUE(u.theRow(r)->isUnset());
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(TableTest, RowBlocksHoldTheRowAndItsBuffers)
{
    konm_Table t(k_TYPES, 2, table(), 0);
    EXPECT_EQ(int(sizeof(konm_RowData))
                  + konm_RowData::inPlaceBufferSize(t.layout()),
              t.rowBlockSize());
    EXPECT_EQ(0, t.rowBlockSize() % 8);
    // The columns are compacted: STRING (alignment 8) before INT.
    EXPECT_EQ(0, t.layout().offset(1));
}

TEST(TableTest, InsertionInTheMiddleShiftsRowsAndBits)
{
    konm_Table t(k_TYPES, 2, table(), 0);
    t.insertNullRows(0, 3);
    setRow(&t, 0, 10, "a");
    setRow(&t, 2, 12, "c");
    // Old row 0 stays, old row 1 (null) moves to 3 and old row 2 moves to 4. The null bits go from
    // binary 010 to 01110.
    t.insertNullRows(1, 2);
    ASSERT_EQ(5, t.length());
    EXPECT_FALSE(t.isRowNull(0));
    EXPECT_TRUE(t.isRowNull(1) && t.isRowNull(2) && t.isRowNull(3));
    EXPECT_FALSE(t.isRowNull(4));
    EXPECT_EQ(10, intAt(t, 0));
    EXPECT_EQ(12, intAt(t, 4));
}

TEST(TableTest, RemovingRowsMovesTheNullBitsDown)
{
    kyrma::TestAllocator ta;
    {
        konm_Table t(k_TYPES, 2, table(), 0, &ta);
        t.insertNullRows(0, 3);
        // The long text makes the string own a block, so removing this row has to run its
        // destructor for the final count to reach zero.
        setRow(&t, 0, 0, "a string long enough to allocate from the table");
        setRow(&t, 1, 1, "b");
        t.removeRows(0, 1);
        ASSERT_EQ(2, t.length());
        EXPECT_FALSE(t.isRowNull(0));
        EXPECT_TRUE(t.isRowNull(1));
        // Only row 2 was null, which is word value 4; moved down by one row it becomes 2.
        EXPECT_EQ(2u, t.nullBits()[0]);
        EXPECT_EQ(1, intAt(t, 0));

        t.insertNullRows(2, 40);
        // 42 rows shrink to one, so the second null-bit word goes, and the bits of the removed
        // null rows must be cleared from the first.
        t.removeRows(1, 41);
        EXPECT_EQ(1, t.length());
        EXPECT_EQ(1, t.numNullBitWords());
        EXPECT_EQ(0u, t.nullBits()[0]);
        t.removeRows(0, 1);
        EXPECT_EQ(0, t.length());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(TableTest, NullRowsAreNotCompared)
{
    konm_Table a(k_TYPES, 2, table(), 0), b(k_TYPES, 2, table(), 0);
    a.insertNullRows(0, 4);
    b.insertNullRows(0, 4);
    for (int r = 0; r < 4; ++r) {
        if (r != 3) {
            setRow(&a, r, r, "x");
            setRow(&b, r, r, "x");
        }
    }
    *static_cast<int *>(a.theRow(3)->elementData(0)) = 99;   // still null
    EXPECT_TRUE(a == b);
    // Now row 3 is null only in b, so the null bits alone make the tables differ.
    setRow(&a, 3, 3, "x");
    EXPECT_FALSE(a == b);

    // Both tables have two columns and no rows; only the type of the second column tells them
    // apart.
    const int other[] = {T::INT, T::INT};
    konm_Table c(other, 2, table(), 0), e(k_TYPES, 2, table(), 0);
    EXPECT_FALSE(c == e);
    EXPECT_TRUE(e == konm_Table(k_TYPES, 2, table(), 0));
}

TEST(TableTest, CopiesAssignmentAndMakeUnset)
{
    kyrma::TestAllocator ta1, ta2;
    {
        konm_Table t(k_TYPES, 2, table(), 0, &ta1);
        t.insertNullRows(0, 3);
        setRow(&t, 1, 1, "a string long enough to allocate from the table");

        // The copy differs from its source in both strategy and allocator, which equality ignores.
        konm_Table copy(t, konm_AllocationStrategy::SEQUENTIAL, &ta2);
        EXPECT_TRUE(copy == t);
        EXPECT_EQ(t.layout().offset(0), copy.layout().offset(0));

        auto &self = t;  // through an alias: clang takes `x = x` for a slip
        t = self;
        EXPECT_EQ(3, t.length());

        konm_Table target(konm_AllocationStrategy::POOLED, &ta2);
        // Assignment takes over the rows and layout but not the strategy or allocator of the
        // right-hand side; makeUnset below keeps those two as well.
        target = t;
        EXPECT_TRUE(target == t);
        EXPECT_EQ(&ta2, target.allocator());
        EXPECT_EQ(konm_AllocationStrategy::POOLED,
                  target.allocationStrategy());

        target.makeUnset();
        EXPECT_TRUE(target.isUnset());
        EXPECT_EQ(&ta2, target.allocator());
        EXPECT_EQ(konm_AllocationStrategy::POOLED,
                  target.allocationStrategy());
    }
    EXPECT_EQ(0, ta1.numBlocksInUse());
    EXPECT_EQ(0, ta2.numBlocksInUse());
}

TEST(TableTest, FromALayoutKeepsItsOffsets)
{
    konm_RowLayout layout;
    layout.append(konm_Descriptor::forType(T::CHAR));
    layout.append(konm_Descriptor::forType(T::DOUBLE));
    konm_Table t(layout, 0);
    EXPECT_EQ(2, t.numColumns());
    // CHAR at 0 pushes DOUBLE to its next aligned offset, 8. Compacting would have put DOUBLE
    // first, at 0, so this value shows that the given layout was kept.
    EXPECT_EQ(8, t.layout().offset(1));
    EXPECT_EQ(T::DOUBLE, t.columnType(1));
}

TEST(TableTest, EveryStrategyReleasesEverything)
{
    for (int strategy = 0; strategy <= 3; ++strategy) {
        SCOPED_TRACE(strategy);
        kyrma::TestAllocator ta;
        {
            // Declared before the tables so that it outlives them. With strategy 2 (bit 1 set) the
            // table does not destroy its rows, and memory their elements still hold is released
            // with the arena.
            kemma::SequentialAllocator arena(&ta);
            kyrma::Allocator *given =
                strategy == 2 ? static_cast<kyrma::Allocator *>(&arena)
                              : static_cast<kyrma::Allocator *>(&ta);
            const int  types[] = {T::STRING, T::LIST, T::TABLE};
            konm_Table t(types, 3, table(), strategy, given);
            t.insertNullRows(0, 5);
            konm_RowData *row = t.makeNonNull(2);
            *static_cast<std::pmr::string *>(row->elemRef(0).makeNonNull()) =
                                     "a string long enough to allocate";
            konm_Table copy(t, strategy, given);
            EXPECT_TRUE(copy == t);
            // Removes the null row 1 and the filled row 2 while the table lives on, so the row
            // holding the string goes before the table's own destruction.
            t.removeRows(1, 2);
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
        EXPECT_EQ(0, ta.numMismatches());
    }
}

TEST(TableTest, FailuresLeaveTheTableAsItWas)
{
    // Built without the test allocator, so the limits set below cannot disturb the reference
    // value.
    konm_Table model(k_TYPES, 2, table(), 0);
    model.insertNullRows(0, 3);
    setRow(&model, 1, 1, "a string long enough to allocate from the table");

    for (int operation = 0; operation < 2; ++operation) {
        kyrma::TestAllocator ta;
        konm_Table           t(model, 0, &ta);
        const std::int64_t   inUse = ta.numBlocksInUse();
        bool                 done  = false;
        // Raising the limit by one per round moves the failure to a later allocation, until the
        // operation gets through. The same table is used again each round, so damage from one
        // failure would carry into the next.
        for (int limit = 0; !done && limit < 100; ++limit) {
            ta.setAllocationLimit(limit);
            try {
                if (operation == 0) {
                    // Growing from 3 to 53 rows also needs a second null-bit word, so the rows and
                    // the null bits both have to grow and be rolled back together.
                    t.insertNullRows(1, 50);
                }
                else {
                    konm_Table copy(t, 0, &ta);
                }
                done = true;
            }
            catch (const std::bad_alloc &) {
                EXPECT_TRUE(t == model) << operation << " " << limit;
                EXPECT_EQ(3, t.length());
                EXPECT_EQ(inUse, ta.numBlocksInUse())
                    << operation << " " << limit;
            }
            ta.setAllocationLimit(-1);
        }
        // Fails if the rounds ran out before the operation once succeeded.
        EXPECT_TRUE(done);
    }
}

}  // namespace
