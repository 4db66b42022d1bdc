/*
 * Checks what an operand yields for a row in each of its kinds, how it changes kind, and when two
 * operands are equal. The first test puts operands and buffer on a counting allocator to show that
 * their memory is given back.
 */
#include <tukp_columnorvalue.h>

#include <tukb_basictable.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace tukp_columnorvalue_t {
namespace {

using tukp::ColumnId;
using tukp::ColumnOrValue;

TEST(ColumnOrValueTest, ValueOfEachKind)
{
    // Declared outside the inner block, so the block count is read after the operands, the buffer
    // and the held datum have been destroyed.
    kyrma::TestAllocator allocator;
    {
        tukb::BasicTable table;
        table.insertCols(tukt::IndexRange{0, 2});
        table.appendRows(2);
        table.setValue(1, 1, kemd::Datum::createInteger(9));
        const tukp::RowRef row{&table, 1};
        kemd::ManagedDatum buffer(&allocator);
        // The buffer starts with 1, so the nil read from the empty operand proves that value
        // resets it.
        buffer.assign(kemd::Datum::createInteger(1));

        ColumnOrValue empty(&allocator);
        EXPECT_EQ(kemd::Datum::e_NIL, empty.value(&buffer, row)->type());

        ColumnOrValue constant(&allocator);
        const std::string text(30, 'c');
        kemd::ManagedDatum held(&allocator);
        held.adopt(kemd::Datum::copyString(text, &allocator));
        // The operand clones the text, so held and constant each own and release a copy.
        constant.setValue(held.datum());
        EXPECT_EQ(text, constant.value(&buffer, row)->theString());
        // Reading a constant also clears the buffer, although the result does not point into it.
        EXPECT_EQ(kemd::Datum::e_NIL, buffer.datum().type());

        ColumnOrValue column(ColumnId(1), &allocator);
        EXPECT_EQ(kemd::Datum::e_NIL, column.value(&buffer, row)->type())
            << "an unresolved column reads nil";
        // column() gives access to the operand's own reference, so resolving it changes what value
        // reads next: row 1, column 1, which holds 9.
        column.column()->resolve(table);
        EXPECT_EQ(9, column.value(&buffer, row)->theInteger());
        EXPECT_EQ(nullptr, constant.column());
        EXPECT_EQ(constant.value(&buffer, row), constant.constant())
            << "the constant is the operand's own datum";
        EXPECT_EQ(nullptr, column.constant());
        EXPECT_EQ(nullptr, empty.constant());

        // Switching kinds drops the other alternative.
        column.setValue(kemd::Datum::createInteger(3));
        EXPECT_EQ(ColumnOrValue::e_VALUE, column.kind());
        EXPECT_EQ(3, column.value(&buffer, row)->theInteger());
        // This drops the 30-character text, whose memory must be back by the final count.
        constant.setColumn(ColumnId("x"));
        EXPECT_EQ(ColumnOrValue::e_COLUMN, constant.kind());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ColumnOrValueTest, Equality)
{
    ColumnOrValue a, b, columnA(ColumnId("a")), column0(ColumnId(0));
    EXPECT_TRUE(a == b);
    a.setValue(kemd::Datum::createInteger(2));
    EXPECT_FALSE(a == b);
    b.setValue(kemd::Datum::createInteger(2));
    EXPECT_TRUE(a == b);
    b.setValue(kemd::Datum::createDouble(2.0));
    EXPECT_FALSE(a == b);   // datum equality: the types differ
    // One operand names its column and the other numbers it, so they differ without any table
    // being asked.
    EXPECT_FALSE(columnA == column0);
    EXPECT_TRUE(columnA == ColumnOrValue(ColumnId("a")));
    const ColumnOrValue copy(a);
    EXPECT_TRUE(copy == a);
    ColumnOrValue assigned;
    assigned = columnA;
    EXPECT_TRUE(assigned == columnA);
    // Clearing leaves no trace of the former column in the comparison.
    assigned.clear();
    EXPECT_TRUE(assigned == ColumnOrValue());
}

}  // namespace
}  // namespace tukp_columnorvalue_t
