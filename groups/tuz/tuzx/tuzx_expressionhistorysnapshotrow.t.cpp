/*
 * Tests the computed snapshot row first by itself and then inside a row history view. The Fixture
 * holds a table with columns a, b and c and two different rows, and its read evaluates the row and
 * then writes out every column, so the text shows where each value came from. The last test joins
 * the row with a history condition and follows the view through a series of edits to its base
 * table.
 */
#include <tuzx_expressionhistorysnapshotrow.h>

#include <tuzx_expressionhistorycondition.h>
#include <tuzx_testsupport.t.h>

#include <tukx_rowhistorytabletransformer.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tuzx_expressionhistorysnapshotrow_t {
namespace {

using kemd::Datum;
using tuzx::ExpressionHistorySnapshotRow;
using namespace tuzx_testsupport;

// No number occurs in both rows, so a copied value names its source. evaluate keeps only the
// addresses of the rows, so they are members that outlive a read.
struct Fixture {
    Environment                       env;
    std::unique_ptr<tukb::BasicTable> table = makeTable({"a", "b", "c"});
    VectorRow                         current{{num(1), num(2), num(3)}};
    VectorRow                         previous{{num(10), num(20), num(30)}};

    kyrma::ManagedPtr<tuzz::LumoEnvironment> environment()
    {
        return kyrma::SharedPtrUtil::toManaged(env.environment);
    }

    // Every column of `row` after a snapshot numbered `count`.
    std::string read(ExpressionHistorySnapshotRow *row, double count = 0)
    {
        row->evaluate(current, previous, *table, count);
        std::string        text;
        kemd::ManagedDatum buffer;
        for (int column = 0; column < row->numColumns(); ++column) {
            // The buffer is shared by all columns, so each value becomes text before the next call
            // can overwrite it.
            text += (column ? " " : "") + describe(*row->value(&buffer, column));
        }
        return text;
    }
};

TEST(ExpressionHistorySnapshotRow, WithoutExpressionsCopiesTheDefaultRow)
{
    Fixture                      f;
    ExpressionHistorySnapshotRow row(f.env.namespaceId, nullptr, f.environment());
    EXPECT_EQ(0, row.numColumns()) << "no current row yet";
    kemd::ManagedDatum buffer;
    EXPECT_EQ(Datum::createNull(), *row.value(&buffer, 0));

    row.attach(*f.table);
    EXPECT_EQ("1 2 3", f.read(&row));
    row.setDefaultRowType(1);
    EXPECT_EQ("10 20 30", f.read(&row));
    row.setDefaultRowType(2);
    EXPECT_EQ("1 2 3", f.read(&row)) << "any other type reads the current row";
}

TEST(ExpressionHistorySnapshotRow, ComputesTheColumnsThatHaveExpressions)
{
    Fixture                      f;
    kyrma::TestAllocator         ta;
    ExpressionHistorySnapshotRow row(f.env.namespaceId, &ta, f.environment());
    row.attach(*f.table);
    // With the previous row as default, copied columns show 10, 20 or 30, while the expressions
    // work on 1, 2 and 3.
    row.setDefaultRowType(1);
    row.addSnapshotExpression("B", "a * 100");           // names match exactly
    row.addSnapshotExpression("b", "a + c");
    row.addSnapshotExpression("b", "999");               // the first one wins
    row.addSnapshotExpression("missing", "a * 1000");    // skipped
    row.addSnapshotExpression("c", "__snapshotRowNum * 2");
    EXPECT_TRUE(row.isRebuildPending()) << "adding only marks the row";
    // a has no expression and gives the previous 10, b is 1 + 3 = 4 from the current row, and c is
    // 3 * 2 = 6 from the count.
    EXPECT_EQ("10 4 6", f.read(&row, 3)) << "rebuilt before the read";
    EXPECT_FALSE(row.isRebuildPending());
    // No rebuild is pending, so the set compiled before has to pick up the new count by itself: 7
    // * 2 = 14.
    EXPECT_EQ("10 4 14", f.read(&row, 7)) << "the count of the latest snapshot";
    // Same row object, new values: the next evaluate must lead to a fresh result and not to the
    // cached 4, so b becomes 5 + 0 = 5.
    f.current.set({num(5), num(0), num(0)});
    EXPECT_EQ("10 5 14", f.read(&row, 7)) << "the current row of the latest snapshot";

    const auto &entries = row.snapshotExpressions();
    // Skipped entries stay in the list, with a null handle and an index of -1, so entries and
    // handles can be compared by the order of adding.
    ASSERT_EQ(5u, entries.size());
    EXPECT_EQ(nullptr, entries[0].handle);
    EXPECT_EQ(-1, entries[0].column.resolvedIndex());
    EXPECT_NE(nullptr, entries[1].handle);
    EXPECT_NE(nullptr, entries[2].handle) << "compiled, though not used";
    EXPECT_EQ(nullptr, entries[3].handle);
    EXPECT_EQ(-1, entries[3].column.resolvedIndex());
    EXPECT_EQ(2, entries[4].column.resolvedIndex());

    // A NaN count goes through `__snapshotRowNum * 2` as a double and does not become nil or an
    // error.
    row.evaluate(f.current, f.previous, *f.table,
                 std::numeric_limits<double>::quiet_NaN());
    kemd::ManagedDatum buffer;
    const Datum       *count = row.value(&buffer, 2);
    ASSERT_EQ(Datum::e_DOUBLE, count->type());
    EXPECT_TRUE(std::isnan(count->theDouble()));

    row.clearSnapshotExpressions();
    EXPECT_FALSE(row.isRebuildPending());
    EXPECT_TRUE(row.snapshotExpressions().empty());
    // The default type is still 1, so all three columns show the previous row.
    EXPECT_EQ("10 20 30", f.read(&row)) << "back to the default row";
}

TEST(ExpressionHistorySnapshotRow, RebuildsAgainstANewTable)
{
    Fixture                      f;
    ExpressionHistorySnapshotRow row(f.env.namespaceId, nullptr, f.environment());
    // No table is known yet, so the entries just wait, marked for a rebuild.
    row.addSnapshotExpression("c", "b * 100");
    row.addSnapshotExpression("a", "b +");               // no compile: an error
    // Cut at the NUL, the text would read `c` and give 3; as it is refused, b shows the current
    // row's 2.
    row.addSnapshotExpression("b", std::string("c\0 * 0", 6));   // refused

    EXPECT_EQ("1 2 3", f.read(&row)) << "nothing without a table";
    row.attach(*f.table);
    // A text that does not compile keeps its column and shows an error, while a refused one gives
    // the column back to the default row. c is 2 * 100 = 200.
    EXPECT_EQ("#error(5) 2 200", f.read(&row));

    auto other = makeTable({"c", "b"});
    // The names are looked up again: c moves from index 2 to 0 and b stays at 1. With b = 2,
    // column 0 gives 200.
    row.attach(*other);
    f.current.set({num(1), num(2)});
    f.previous.set({num(0), num(0)});
    EXPECT_EQ("200 2", f.read(&row)) << "c is now column 0, a is gone";
}

// The plug-ins in a row history view: a snapshot whenever column x changes
// from a value, its column y computed from the row.
TEST(ExpressionHistorySnapshotRow, DrivesARowHistoryView)
{
    Environment      env;
    kyrma::Allocator *a = kyrma::DefaultAllocator::instance();
    auto              owned = makeTable({"x", "y"}, {{num(1), num(0)}});
    // The view takes over the table, so this plain pointer is kept for the edits below and is good
    // only as long as the view keeps the table.
    tukb::BasicTable *base  = owned.get();
    tukx::RowHistoryTableTransformer view(
        a, kyrma::ManagedPtr<tukp::Table>(owned.release(), a));
    view.recording = true;
    view.addCondition(kyrma::ManagedPtrUtil::make<tuzx::ExpressionHistoryCondition>(
        a, "x", env.namespaceId, a, env.environment));
    auto snapshot = kyrma::ManagedPtrUtil::make<ExpressionHistorySnapshotRow>(
        a, env.namespaceId, a, kyrma::SharedPtrUtil::toManaged(env.environment));
    snapshot->addSnapshotExpression("y", "x * 10 + __snapshotRowNum");
    view.setSnapshotRow(std::move(snapshot));

    // Writes x and y of each row; in the results below the snapshots come first, oldest in front,
    // and the live row last.
    auto rows = [&] {
        std::string        text;
        kemd::ManagedDatum buffer;
        for (int r = 0; r < view.numRows(); ++r) {
            text += (r ? " | " : "") + describe(*view.valuePtr(&buffer, r, 0)) + " "
                    + describe(*view.valuePtr(&buffer, r, 1));
        }
        return text;
    };
    // The view asks its conditions for every updated row.
    EXPECT_EQ("1 0", rows());
    // An edit of y also has the condition checked. Its state is still nil, so x = 1 is recorded
    // here, without which the later change to 2 could not fire.
    base->setValue(0, 1, num(5));
    EXPECT_EQ("1 5", rows()) << "the first check records x only";
    base->setValue(0, 1, num(6));
    EXPECT_EQ("1 6", rows()) << "x did not change";
    // y of the snapshot is 2 * 10 + 0 = 20, since none was taken before it; the live row keeps its
    // own y of 6.
    base->setValue(0, 0, num(2));
    EXPECT_EQ("2 20 | 2 6", rows()) << "a change fires; y from the expression";
    // With one snapshot already taken, y is 3 * 10 + 1 = 31.
    base->setValue(0, 0, num(3));
    EXPECT_EQ("2 20 | 3 31 | 3 6", rows()) << "the second snapshot's number is 1";
    base->setValue(0, 0, nil());
    EXPECT_EQ("2 20 | 3 31 | null #error(1) | null 6", rows())
        << "3 to nil fires (nil * 10 is an error)";
    // The condition records the 4 without firing, so no snapshot is added and only the live row at
    // the end changes.
    base->setValue(0, 0, num(4));
    EXPECT_EQ("2 20 | 3 31 | null #error(1) | 4 6", rows()) << "nil to 4 does not";
}

}  // namespace
}  // namespace tuzx_expressionhistorysnapshotrow_t
