/*
 * Drives the condition with rows of integers and a scripted table whose columns can grow. `fires`
 * wraps one updated range and two rows into a call of `isTriggered`, and `columns` shows what
 * `attach` resolved. The tests cover the trigger modes, resolving by name and by index, and a
 * condition that watches nothing.
 */
#include <tukx_columnchangehistorycondition.h>

#include <tukx_testscriptedtable.h>

#include <tukp_datarow.h>
#include <tukp_indexrangeset.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace tukx_columnchangehistorycondition_t {
namespace {

using kemd::Datum;
using tukx::ColumnChangeHistoryCondition;
using tukx::TestScriptedTable;
using Ints = std::vector<int>;

// A row of integers.
struct Row : tukp::DataRow {
    std::vector<Datum> cells;
    explicit Row(const Ints &values)
    {
        for (int v : values) {
            cells.push_back(Datum::createInteger(v));
        }
    }
    // Points into `cells`, so the buffer goes unused and the pointer holds only while the row
    // lives. The column is not checked here: callers compare it with `numColumns` first.
    const Datum *value(kemd::ManagedDatum *, int column) const override
    {
        return &cells[std::size_t(column)];
    }
    int numColumns() const override { return int(cells.size()); }
};

Ints columns(const ColumnChangeHistoryCondition &condition)
{
    std::pmr::vector<int> out;
    condition.appendColumns(&out);
    return Ints(out.begin(), out.end());
}

bool fires(ColumnChangeHistoryCondition *condition,
           const Ints                   &before,
           const Ints                   &after,
           tukt::IndexRange              updated)
{
    tukp::IndexRangeSet changed;
    changed.add(updated);
    kemd::ManagedDatum state;
    // The temporary rows live until the end of this full expression, so pointers into them stay
    // valid throughout the call.
    return condition->isTriggered(&state, Row(before), Row(after), changed);
}

TEST(ColumnChangeHistoryConditionTest, ModesDecideOnUpdatesAndValues)
{
    TestScriptedTable table({"a", "b", "c"});
    struct Case {
        int              mode;
        Ints             after;
        tukt::IndexRange updated;
        bool             fires;
    };
    // Each case starts from the row {1, 2, 3} and watches "b", index 1. The range {0, 3} covers
    // columns 0 to 2 and so overlaps the watched {1, 1}.
    const Case cases[] = {
        {1, {1, 2, 3}, {1, 1}, false},  // same value written again
        {0, {1, 2, 3}, {1, 1}, true},   // any update of a watched column
        {1, {1, 5, 3}, {1, 1}, true},
        {1, {9, 2, 3}, {0, 1}, false},  // unwatched column
        {0, {9, 2, 3}, {0, 1}, false},
        {1, {1, 5, 3}, {0, 1}, false},  // changed but not updated
        {0, {1, 2, 3}, {0, 3}, true},
        {2, {1, 5, 3}, {1, 1}, false},  // no such mode
    };
    for (const Case &c : cases) {
        ColumnChangeHistoryCondition condition;
        condition.addColumn("b");
        condition.triggerMode = c.mode;
        EXPECT_EQ(1, condition.attach(table));
        EXPECT_EQ(c.fires, fires(&condition, {1, 2, 3}, c.after, c.updated))
            << c.mode << " " << c.updated.position;
    }
}

TEST(ColumnChangeHistoryConditionTest, NamesResolveAtAttach)
{
    TestScriptedTable            table({"a"});
    ColumnChangeHistoryCondition condition;
    EXPECT_EQ(1, condition.triggerMode);
    condition.addColumn("late");
    condition.addColumn(0);
    condition.addColumn(0);  // twice: once
    condition.addColumn(7);  // beyond the columns: ignored
    // Four requests are counted, though only column 0 resolves to a watched index.
    EXPECT_EQ(4, condition.attach(table));
    EXPECT_EQ((Ints{0}), columns(condition));
    // Column 1 is updated and differs, but "late" has no index yet, so nothing watched has
    // changed.
    EXPECT_FALSE(fires(&condition, {1, 2}, {1, 3}, {1, 1}));
    table.insertColumn(1, "late");
    // The condition learns of the inserted column only by attaching again; "late" then resolves to
    // 1 and the same rows fire.
    condition.attach(table);
    EXPECT_EQ((Ints{0, 1}), columns(condition));
    EXPECT_TRUE(fires(&condition, {1, 2}, {1, 3}, {1, 1}));
}

TEST(ColumnChangeHistoryConditionTest, EmptyConditionNeverFires)
{
    TestScriptedTable            table({"a"});
    // Declared outside the inner block, so that the condition is destroyed before the bytes in use
    // are checked.
    kyrma::TestAllocator         allocator;
    {
        ColumnChangeHistoryCondition condition(&allocator);
        condition.attach(table);
        condition.triggerMode = 0;
        // Column 0 is updated and mode 0 asks for no more than that, yet with no resolved ranges
        // the loop has nothing to test.
        EXPECT_FALSE(fires(&condition, {1}, {2}, {0, 1}));
        condition.addColumn("a-very-long-column-name-outside-small-storage");
        condition.attach(table);
    }
    EXPECT_EQ(0, allocator.numBytesInUse());
}

}  // namespace
}  // namespace tukx_columnchangehistorycondition_t
