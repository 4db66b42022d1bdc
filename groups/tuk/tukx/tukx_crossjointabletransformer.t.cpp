/*
 * Checks the view in two independent ways: its cells against a product computed by plain loops,
 * and its events through a shadow table that follows them. `Fixture` builds two scripted bases,
 * hands them to the view and keeps bare pointers so that tests can edit the bases directly. Single
 * cases pin down positions, window splitting and the exact events; then two random tests mix
 * announcements and edits and compare whenever no event is due. Tests call `setEventPending`
 * themselves to play a base's announcement, which makes the view hold events back.
 */
#include <tukx_crossjointabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tukx_crossjointabletransformer_t {
namespace {

using kemd::Datum;
using tukx::CrossJoinTableTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Lines = std::vector<std::string>;

// A scripted table of `rows` rows over `names`, cell (r, c) holding
// `base` + 10 r + c.
kyrma::ManagedPtr<TestScriptedTable> makeTable(const std::vector<std::string> &names,
                                               int rows,
                                               int base)
{
    auto table = kyrma::ManagedPtrUtil::make<TestScriptedTable>(nullptr, names);
    for (int r = 0; r < rows; ++r) {
        std::vector<Datum> values;
        for (std::size_t c = 0; c < names.size(); ++c) {
            // With base 100, row 1 and column 1 hold 111, so in small tables a wrong value tells
            // which row and column it came from.
            values.push_back(Datum::createInteger(base + 10 * r + int(c)));
        }
        table->appendRow(values);
    }
    return table;
}

// Whether every cell of `view` is the cell of the product of `left` and
// `right` computed the plain way; the first difference otherwise.
std::string productDifference(const tukp::Table &view,
                              const tukp::Table &left,
                              const tukp::Table &right)
{
    const int L = left.numRows(), Lc = left.numColumns();
    const int R = right.numRows(), Rc = right.numColumns();
    // Compared first, so that the loops below don't ask the view for cells it lacks.
    if (view.numRows() != L * R || view.numColumns() != Lc + Rc) {
        return "size";
    }
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < R; ++j) {
            for (int c = 0; c < Lc + Rc; ++c) {
                const std::string want =
                    c < Lc ? TestTableShadow::cellText(left, i, c)
                           : TestTableShadow::cellText(right, j, c - Lc);
                // Builds the row number as i * R + j, the reverse of the view's division and
                // remainder, so the check doesn't reuse the view's own mapping.
                if (TestTableShadow::cellText(view, i * R + j, c) != want) {
                    return "cell " + std::to_string(i * R + j) + ","
                           + std::to_string(c);
                }
            }
        }
    }
    return "";
}

// The view owns both tables; `left` and `right` are borrowed and valid as long as `view` is.
struct Fixture {
    TestScriptedTable                         *left;
    TestScriptedTable                         *right;
    std::unique_ptr<CrossJoinTableTransformer> view;
    tukpi::TestTableObserver                   observer;
    std::unique_ptr<TestTableShadow>           shadow;

    Fixture(int leftRows, int rightRows,
            const std::vector<std::string> &leftNames  = {"a", "b"},
            const std::vector<std::string> &rightNames = {"x"})
    {
        auto l = makeTable(leftNames, leftRows, 100);
        auto r = makeTable(rightNames, rightRows, 500);
        // Taken before the moves below leave `l` and `r` empty.
        left   = l.get();
        right  = r.get();
        view   = std::make_unique<CrossJoinTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(std::move(l)),
            kyrma::ManagedPtr<tukp::Table>(std::move(r)));
        view->appendObserver(&observer);
        // Made once the view is complete, because it starts from the view's present content and
        // from then on learns of changes through events.
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    // Both observers leave while they and the view still exist; the members declared after `view`
    // are destroyed before it.
    ~Fixture()
    {
        view->removeObserver(shadow.get());
        view->removeObserver(&observer);
    }

    std::string cell(int row, int column) const
    {
        return TestTableShadow::cellText(*view, row, column);
    }
    // Empties the record as well, so each expectation sees just the events since the previous
    // call.
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
    // The shadow finds wrong or absent events, the product finds wrong reads. Correct cells with a
    // wrong event would pass the second test alone. Call it while no event is due, as the shadow
    // lags behind until then.
    std::string check() const
    {
        if (!shadow->failure().empty()) {
            return shadow->failure();
        }
        return productDifference(*view, *left, *right);
    }
};

// Writes each cell down as "row,column=value" in order of arrival, with the row and column the
// view reports.
class Collector : public tukp::TableValueVisitor {
  public:
    Lines cells;
    void  visitOwned(int row, int column, const Datum &value) override
    {
        // Both entry points record alike, so the result doesn't depend on which of them a base
        // uses.
        visit(row, column, value);
    }
    void visit(int row, int column, const Datum &value) override
    {
        std::ostringstream out;
        out << row << "," << column << "=" << value;
        cells.push_back(out.str());
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

TEST(CrossJoinTableTransformerTest, RowsPairLeftAndRightRows)
{
    Fixture f(2, 3);
    EXPECT_EQ(6, f.view->numRows());
    EXPECT_EQ(3, f.view->numColumns());
    // View row 4 is left row 1 with right row 1, row 5 left 1 with right 2.
    EXPECT_EQ("110", f.cell(4, 0));
    // Right cells start at 500: 510 is right row 1, column 0, which sits behind the left's two
    // columns.
    EXPECT_EQ("510", f.cell(4, 2));
    EXPECT_EQ("111", f.cell(5, 1));
    EXPECT_EQ("520", f.cell(5, 2));
    EXPECT_EQ("x", f.view->columnInfo(2).name);
    EXPECT_EQ("", f.check());

    kemd::ManagedDatum value;
    EXPECT_EQ(-1, f.view->getValueChecked(&value, 6, 0));
    EXPECT_EQ(-1, f.view->getValueChecked(&value, -1, 2));
    // Column 3 becomes column 1 of the right base, which has one column, so that base refuses it.
    EXPECT_EQ(-1, f.view->getValueChecked(&value, 0, 3));
    // Row 6 on a right column is the telling case: 6 % 3 is 0, a valid right row, so the null
    // comes from the row check made before the mapping.
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&value, 6, 2));
    EXPECT_EQ(0, f.view->getValueChecked(&value, 5, 2));
}

TEST(CrossJoinTableTransformerTest, AnEmptySideEmptiesTheView)
{
    Fixture f(2, 0);
    EXPECT_EQ(0, f.view->numRows());
    kemd::ManagedDatum value;
    // The left does have row 0 here; the answer is -1 because an empty right side turns the row
    // into -1.
    EXPECT_EQ(-1, f.view->getValueChecked(&value, 0, 0));
    tukp::TableError error;
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 0, 2, Datum::createInteger(1)));
    Collector              collector;
    // Asks for three rows of a view without any, so clipping leaves nothing and neither base is
    // visited.
    const tukp::CellWindow window{0, 0, 3, 0, 0, 3};
    f.view->visitCellValues(&collector, tukt::Span<tukp::CellWindow>(&window, 1));
    EXPECT_TRUE(collector.cells.empty());

    // The first right row brings L rows.
    ASSERT_TRUE(f.right->insertRows(0, {{Datum::createInteger(7)}}));
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(0, 2)] }"}), f.take());
    EXPECT_EQ("", f.check());
    // Losing it again takes them all.
    ASSERT_TRUE(f.right->removeRows(0, 1));
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 2)] }"}), f.take());
    EXPECT_EQ("", f.check());
}

TEST(CrossJoinTableTransformerTest, LeftNamesWinOnLookup)
{
    Fixture f(1, 1, {"a", "k"}, {"k", "y"});
    // Both sides have "k"; index 1 is the left's.
    EXPECT_EQ(1, f.view->columnIndex("k"));
    // Index 1 on the right, behind the left's two columns: 1 + 2 = 3.
    EXPECT_EQ(3, f.view->columnIndex("y"));
    EXPECT_EQ(0, f.view->columnIndex("a"));
    EXPECT_EQ(-1, f.view->columnIndex("z"));
}

// Each case counts one window for the left base and one or two for the right. Two are needed when
// fewer than R rows cross a block boundary, as in the first case.
TEST(CrossJoinTableTransformerTest, VisitsEachBaseOncePerWindow)
{
    struct Case {
        int         first, count;
        std::int64_t out;  // windows passed on
    } cases[] = {
        {2, 2, 3},  // right rows 2 then 0, left rows 0-1
        {2, 5, 2},  // all right rows, left rows 0-2
        {0, 3, 2},
        {4, 1, 2},
    };
    for (const Case &c : cases) {
        Fixture                f(3, 3);
        Collector              collector;
        // Target row 20 and target column 30 for source column 1: the left's column 1 arrives as
        // 30 and the right's column 0 as 31, hence 29 + col below.
        const tukp::CellWindow window{20, c.first, c.count, 30, 1, 2};
        f.view->visitCellValues(&collector,
                                tukt::Span<tukp::CellWindow>(&window, 1));
        EXPECT_EQ(c.out, f.view->statistics()->windowsOutCount) << c.first;
        EXPECT_EQ(1, f.view->statistics()->windowsInCount);
        Lines expected;
        for (int r = c.first; r < c.first + c.count; ++r) {
            for (int col = 1; col < 3; ++col) {
                expected.push_back(std::to_string(20 + r - c.first) + ","
                                   + std::to_string(29 + col) + "="
                                   + f.cell(r, col));
            }
        }
        // The bases deliver in their own row order, and a right cell is repeated further down the
        // window at once, so the arrival order isn't the view's. Sorting keeps duplicates, so a
        // cell reported twice would still fail.
        std::sort(expected.begin(), expected.end());
        std::sort(collector.cells.begin(), collector.cells.end());
        EXPECT_EQ(expected, collector.cells) << c.first;
    }
}

TEST(CrossJoinTableTransformerTest, WritesReachTheOwningBase)
{
    Fixture          f(2, 3);
    tukp::TableError error;
    // View row 4 is right row 1: both blocks show the change.
    EXPECT_EQ(0, f.view->setValueChecked(&error, 4, 2, Datum::createInteger(9)));
    EXPECT_EQ("9", TestTableShadow::cellText(*f.right, 1, 0));
    // Each entry reads first row, row count, first column, column count. Right row 1 shows at 0 *
    // 3 + 1 = 1 and 1 * 3 + 1 = 4, one row each.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 2, 1) (4, 1, 2, 1)] }"}),
              f.take());
    // View row 4 is left row 1: a whole block.
    f.view->setValue(4, 0, Datum::createInteger(8));
    EXPECT_EQ("8", TestTableShadow::cellText(*f.left, 1, 0));
    // Left row 1 fills the view rows 3 to 5, which are adjacent, so one entry of three rows covers
    // them.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(3, 3, 0, 1)] }"}), f.take());
    EXPECT_EQ("", f.check());
}

TEST(CrossJoinTableTransformerTest, ColumnChangesOfEitherSide)
{
    Fixture f(2, 2);
    ASSERT_TRUE(f.left->insertColumn(0, "n"));
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(0, 1)] }"}), f.take());
    // The right's column moved from 2 to 3 because the left now has three columns.
    EXPECT_EQ(3, f.view->columnIndex("x"));
    ASSERT_TRUE(f.right->insertColumn(0, "w"));
    // Column 0 of the right is view column 3, counted with the left's column inserted above.
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(3, 1)] }"}), f.take());
    // This event and the next aren't compared as text; the shadow inside `check` has to follow
    // them both.
    ASSERT_TRUE(f.left->removeColumns(1, 1));
    ASSERT_TRUE(f.right->moveColumns({1, 0}, 1));
    EXPECT_EQ("", f.check());
}

TEST(CrossJoinTableTransformerTest, WaitsForEveryAnnouncedBase)
{
    Fixture f(2, 3);
    f.view->setEventPending(f.left);
    f.view->setEventPending(f.right);
    // Two bases announced, but the view told its observers once.
    EXPECT_EQ(1, f.shadow->announcements());
    // The left delivers first and the right is still due, so the view keeps the event and stays
    // pending.
    ASSERT_TRUE(f.left->insertRows(2, {{}}));
    EXPECT_TRUE(f.take().empty());
    EXPECT_TRUE(f.view->isEventPending());
    ASSERT_TRUE(f.right->removeRows(0, 1));
    EXPECT_FALSE(f.view->isEventPending());
    // One event for the left's insert and the right's delete together; the shadow in `check` shows
    // that it carries both.
    EXPECT_EQ(1u, f.take().size());
    EXPECT_EQ("", f.check());
}

TEST(CrossJoinTableTransformerTest, EventsOfOneBaseWhileTheOtherIsDueFold)
{
    // Both bases announced; the left delivers, announces and delivers
    // again, then the right: one view event over the folded left events.
    Fixture f(2, 1);
    f.view->setEventPending(f.left);
    f.view->setEventPending(f.right);
    ASSERT_TRUE(f.left->insertRows(0, {{Datum::createInteger(1)}}));
    f.view->setEventPending(f.left);
    // The left goes from 2 rows to 3 and back to 2. Folding starts from the 2 rows before the
    // first kept event, worked out as 3 - 1 when that event was kept.
    ASSERT_TRUE(f.left->removeRows(2, 1));
    // Not announced, yet kept all the same: what counts is that the right is still due.
    ASSERT_TRUE(f.left->setCells(1, 1, {Datum::createInteger(3)}));
    EXPECT_TRUE(f.take().empty());
    ASSERT_TRUE(f.right->insertRows(1, {{Datum::createInteger(2)}}));
    EXPECT_EQ(1u, f.take().size());
    EXPECT_EQ("", f.check());

    // The same with moves of both encodings and a right base of one row.
    f.view->setEventPending(f.right);
    // Swaps two rows and the next call swaps them back, so the folded event must leave the rows in
    // their old order and still carry the column insert that follows.
    ASSERT_TRUE(f.left->moveRows({1, 0}, 1));
    ASSERT_TRUE(f.left->moveRows({1, 0}, 0));
    ASSERT_TRUE(f.left->insertColumn(1, "n"));
    // Takes the right from 2 rows to 1 and releases everything kept for the left.
    ASSERT_TRUE(f.right->removeRows(0, 1));
    EXPECT_EQ(1u, f.take().size());
    EXPECT_EQ("", f.check());
}

// Covers the path where the last event to arrive finds an earlier one of its own side already
// kept.
TEST(CrossJoinTableTransformerTest, BothBasesKeptEventsBeforeTheLastArrives)
{
    // The right delivers while the left is due, announces again, the left
    // delivers, then the right: both of the right's events count.
    Fixture f(2, 2);
    f.view->setEventPending(f.left);
    ASSERT_TRUE(f.right->insertRows(0, {{Datum::createInteger(1)}}));
    f.view->setEventPending(f.right);
    // The left is no longer due after this, but the right has announced again, so now each side
    // has a kept event.
    ASSERT_TRUE(f.left->removeRows(0, 1));
    EXPECT_TRUE(f.take().empty());
    // Row 2 exists because of the right's earlier insert. Were this event not folded into the kept
    // one, the shadow would miss the new value 4.
    ASSERT_TRUE(f.right->setCells(2, 0, {Datum::createInteger(4)}));
    EXPECT_EQ(1u, f.take().size());
    EXPECT_EQ("", f.check());
}

TEST(CrossJoinTableTransformerTest, ATableCrossedWithItself)
{
    auto               table = makeTable({"a"}, 2, 0);
    TestScriptedTable *base  = table.get();
    kyrma::ManagedPtr<tukp::Table> second(base, nullptr, nullptr);  // not owned
    // The left pointer owns the table and `second` deletes nothing, so it is destroyed once;
    // `base` stays valid as long as the view.
    CrossJoinTableTransformer view(kyrma::ManagedPtr<tukp::Table>(std::move(table)),
                                   std::move(second));
    tukpi::TestTableObserver observer;
    TestTableShadow          shadow(&view);
    view.appendObserver(&observer);
    view.appendObserver(&shadow);
    EXPECT_EQ(4, view.numRows());

    view.setEventPending(base);
    EXPECT_TRUE(view.isEventPending());
    ASSERT_TRUE(base->insertRows(1, {{Datum::createInteger(5)}}));
    // One insert into a table that is both sides gives one event; two registrations would have
    // given two.
    EXPECT_EQ(1u, observer.events().size()) << "registered once";
    EXPECT_FALSE(view.isEventPending());
    // Both factors grow together: from 2 * 2 to 3 * 3 rows.
    EXPECT_EQ(9, view.numRows());
    EXPECT_EQ("", shadow.failure());
    EXPECT_EQ("", productDifference(view, *base, *base));
    // The cell belongs to both sides, so it shows in the first column for a whole block and in the
    // second once in each block.
    ASSERT_TRUE(base->setCells(0, 0, {Datum::createInteger(6)}));
    ASSERT_TRUE(base->removeRows(0, 1));
    EXPECT_EQ("", shadow.failure());
    // Both observers are destroyed before the view, being declared after it, so they must leave it
    // first.
    view.removeObserver(&shadow);
    view.removeObserver(&observer);
}

TEST(CrossJoinTableTransformerTest, DestroysRightBaseBeforeLeft)
{
    std::vector<std::string> order;
    // Notes its name when destroyed, which makes the release order visible; `order` is declared
    // outside the inner block so that it outlives the view.
    struct Noting : TestScriptedTable {
        std::vector<std::string> *log;
        std::string               name;
        Noting(std::vector<std::string> *l, std::string n)
        : TestScriptedTable({"a"}), log(l), name(std::move(n))
        {}
        ~Noting() override { log->push_back(name); }
    };
    {
        CrossJoinTableTransformer view(
            kyrma::ManagedPtrUtil::make<Noting>(nullptr, &order, "left"),
            kyrma::ManagedPtrUtil::make<Noting>(nullptr, &order, "right"));
    }
    EXPECT_EQ((Lines{"right", "left"}), order);
}

TEST(CrossJoinTableTransformerTest, RandomInterleavingsMatchTheProduct)
{
    // The seed fixes the whole sequence, and the failure text prints it with the step, so a
    // failing run can be repeated.
    for (unsigned seed = 1; seed <= 60; ++seed) {
        kyrma::TestAllocator allocator;
        std::mt19937         random(seed);
        // From 0 to 2 rows on each side, so empty products come up often.
        Fixture              f(int(random() % 3), int(random() % 3));
        for (int step = 0; step < 80; ++step) {
            TestScriptedTable *side = random() % 2 ? f.left : f.right;
            const int          rows = side->numRows();
            const int          cols = side->numColumns();
            const unsigned what = random() % 8;
            switch (what) {
              case 0:
                // An announcement without a change: the view then waits until that base happens to
                // change, and the other base's events pile up and fold.
                f.view->setEventPending(random() % 2 ? f.left : f.right);
                break;
              case 1:
                // rows + 1 positions, so appending behind the last row is included.
                side->insertRows(int(random() % (rows + 1)),
                                 {{Datum::createInteger(step)}});
                break;
              case 2:
                if (rows > 0) {
                    side->removeRows(int(random() % rows), 1);
                }
                break;
              case 3: {
                std::vector<int> order(rows);
                for (int i = 0; i < rows; ++i) {
                    order[i] = i;
                }
                std::shuffle(order.begin(), order.end(), random);
                // Any permutation, including the one that moves nothing and the empty one of a
                // table without rows; the second argument picks one of two encodings.
                side->moveRows(order, int(random() % 2));
              } break;
              case 4:
                side->insertColumn(int(random() % (cols + 1)), "n");
                break;
              case 5:
                // Leaves each side at least one column.
                if (cols > 1) {
                    side->removeColumns(int(random() % cols), 1);
                }
                break;
              // Takes the values 6 and 7, so cell updates are twice as likely as the other steps.
              default:
                if (rows > 0 && cols > 0) {
                    side->setCells(int(random() % rows), int(random() % cols),
                                   {Datum::createInteger(1000 + step)});
                }
            }
            // While an event is due the shadow still shows the old state, so a comparison would
            // fail without a fault in the view.
            if (!f.view->isEventPending()) {
                ASSERT_EQ("", f.check()) << "seed " << seed << " step " << step;
            }
        }
    }
}

}  // namespace
}  // namespace tukx_crossjointabletransformer_t

namespace tukx_crossjointabletransformer_t {
namespace {

// Events of several parts on either side (two delete ranges, short moves,
// two insert ranges, cell updates of old and new rows), alone or while the
// other side is due: the shadow that follows the view's events and the
// view's cells are the product's.
TEST(CrossJoinTableTransformerTest, RandomMultiPartEventsMatchTheProduct)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        // A number from 0 to n - 1, or 0 for n of zero or less, so callers needn't guard the
        // remainder.
        auto         below = [&](int n) { return n > 0 ? int(random() % unsigned(n)) : 0; };
        Fixture f(below(5), below(5));
        int     unique = 0;
        for (int step = 0; step < 60; ++step) {
            TestScriptedTable *side = below(2) ? f.left : f.right;
            if (below(4) == 0) {
                f.view->setEventPending(below(2) ? f.left : f.right);
            }
            const int rows = side->numRows();
            const int cols = side->numColumns();
            // Chooses the parts of the event: 0 deletes, 1 moves, 2 inserts, 3 deletes and
            // inserts, 4 all three, 5 deletes, inserts and cell updates. The other kinds get cell
            // updates one time in three.
            const int kind = below(6);
            std::vector<tukt::IndexRange> deletes, inserts;
            std::vector<tukt::IndexMove>  moves;
            std::vector<tukt::CellRange>  cells;
            // The row count once the deletes are applied; moves and inserts are numbered in it.
            int after = rows;
            if ((kind == 0 || kind >= 3) && rows > 0) {
                const int at    = below(rows);
                const int count = 1 + below(std::min(3, rows - at));
                // Leaves at least one row between the ranges and adds the higher one first, so
                // that deleting it doesn't shift the lower. With 6 rows, at = 1 and count = 2, the
                // second range is row 4 or 5.
                if (at + count + 1 < rows && below(2)) {
                    const int second = at + count + 1 + below(rows - at - count - 1);
                    deletes.push_back({second, 1});
                    after -= 1;
                }
                deletes.push_back({at, count});
                after -= count;
            }
            if ((kind == 1 || kind == 4) && after > 1) {
                // One or two moves, since `below(2)` is 0 or 1 and the loop runs down to 0.
                for (int m = below(2); m >= 0; --m) {
                    const int position    = below(after);
                    const int count       = 1 + below(std::min(2, after - position));
                    const int destination = below(after + 1);
                    moves.push_back({destination, position, count});
                }
            }
            // The row count after the inserts too; cell updates are numbered in it and can hit new
            // rows as well as old ones.
            int final = after;
            if (kind == 2 || kind >= 3) {
                const int at = below(after + 1);
                // Two inserts are again added from the higher position to the lower, so the second
                // leaves the first one's position alone.
                if (at > 0 && below(2)) {
                    inserts.push_back({at, 1 + below(2)});
                    inserts.push_back({below(at), 1});
                }
                else {
                    inserts.push_back({at, 1 + below(3)});
                }
                for (const auto &range : inserts) final += range.count;
            }
            if ((kind == 5 || below(3) == 0) && final > 0 && cols > 0) {
                const int row = below(final);
                cells.push_back({row, 1 + below(std::min(2, final - row)), 0, cols});
            }
            tukt::TableEvent event;
            // The event refers to the vectors by span, so they must stay alive and unchanged until
            // `emit` below.
            event.rowDeletes = tukt::Span<tukt::IndexRange>(deletes.data(), deletes.size());
            event.rowMoves   = tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
            event.rowInserts = tukt::Span<tukt::IndexRange>(inserts.data(), inserts.size());
            event.cellUpdates = tukt::Span<tukt::CellRange>(cells.data(), cells.size());
            // The random parts may not form an event the table accepts; such a step is dropped and
            // nothing is emitted for it.
            if (!side->apply(event)) {
                continue;
            }
            // Gives every cell without an integer, such as those of new rows, a value of its own,
            // so that mixed-up rows can't look equal.
            for (int row = 0; row < side->numRows(); ++row) {
                for (int c = 0; c < side->numColumns(); ++c) {
                    kemd::ManagedDatum value;
                    side->getValue(&value, row, c);
                    if (value.datum().type() != Datum::e_INTEGER) {
                        side->put(row, c, Datum::createInteger(++unique));
                    }
                }
            }
            // Rows named in a cell update really get a new value, so the shadow would keep an old
            // one if the view's event left them out.
            for (const auto &cell : cells) {
                for (int row = cell.rowStart; row < cell.rowStart + cell.rowCount; ++row) {
                    side->put(row, 0, Datum::createInteger(++unique));
                }
            }
            // Sent after all values are in place, because observers read the view's cells while
            // they handle its event.
            side->emit(event);
            if (!f.view->isEventPending()) {
                ASSERT_EQ("", f.check()) << "seed " << seed << " step " << step;
            }
        }
    }
}

}  // namespace
}  // namespace tukx_crossjointabletransformer_t
