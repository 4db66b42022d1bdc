/*
 * Drives the row segment view over a scripted base table and checks its window arithmetic, row
 * mapping, writes, emitted events, instrumentation and memory use. makeBase fills cells with
 * numbers that encode their position, Fixture hands such a table to a view, and the tests then
 * edit the base or move the segment. Changes reach two observers: one logs events as text, read
 * and cleared through take(), and the other is a shadow of the view whose failure text stays empty
 * while events and contents agree. A fixture's base pointer is usable only after attach().
 */
#include <tukx_rowsegmenttabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_tableerror.h>
#include <tukp_tablevaluevisitor.h>

#include <tukp_testinstrumentor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tukx_rowsegmenttabletransformer_t {
namespace {

using kemd::Datum;
using tukx::RowSegmentTableTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Ints  = std::vector<int>;
using Lines = std::vector<std::string>;

// Cell (r, c) holds 100 * r + c, so row 3, column 1 reads 301. Dividing column 0 by 100 gives back
// the original row number even after the row has moved, which is what Fixture::shown relies on.
kyrma::ManagedPtr<TestScriptedTable> makeBase(int rows, int columns = 2)
{
    std::vector<std::string> names;
    for (int c = 0; c < columns; ++c) {
        names.push_back("c" + std::to_string(c));
    }
    kyrma::ManagedPtr<TestScriptedTable> table =
        kyrma::ManagedPtrUtil::make<TestScriptedTable>(nullptr, names);
    for (int r = 0; r < rows; ++r) {
        std::vector<Datum> values;
        for (int c = 0; c < columns; ++c) {
            values.push_back(Datum::createInteger(100 * r + c));
        }
        table->appendRow(values);
    }
    return table;
}

struct Fixture {
    // Not owned: the view owns the table. The pointer is null until attach() and goes stale when a
    // later attach() replaces the base, which is why attach() reassigns it.
    TestScriptedTable                *base = nullptr;
    RowSegmentTableTransformer        view;
    tukpi::TestTableObserver          observer;
    std::unique_ptr<TestTableShadow>  shadow;

    explicit Fixture(bool reverse = false)
    : view(reverse)
    {
        view.appendObserver(&observer);
        // Built in the constructor body because it takes the view's address and must be in place
        // before attach(), so that it follows the view from its empty state.
        shadow = std::make_unique<TestTableShadow>(&view);
        view.appendObserver(shadow.get());
    }
    // The shadow is declared after the view and so is destroyed before it; it has to be
    // unregistered while both still exist.
    ~Fixture() { view.removeObserver(shadow.get()); }

    void attach(int rows, int offset, int reverse, int minRows, int maxRows)
    {
        kyrma::ManagedPtr<TestScriptedTable> table = makeBase(rows);
        // The raw pointer is taken before the move on the next statement, which leaves the local
        // managed pointer empty.
        base                                       = table.get();
        view.setBaseTable(offset, reverse, minRows, maxRows,
                          kyrma::ManagedPtr<tukp::Table>(std::move(table)));
    }
    // Column 0 as base row numbers (-1 for nil).
    Ints shown() const
    {
        Ints out;
        for (int r = 0; r < view.numRows(); ++r) {
            // A fresh ManagedDatum per row, so no value is carried over from the previous row. A
            // base row inserted with -100 also comes out as -1, the same as padding.
            kemd::ManagedDatum d;
            view.getValue(&d, r, 0);
            out.push_back((d.datum().type() == Datum::e_NIL) ? -1
                                             : d.datum().theInteger() / 100);
        }
        return out;
    }
    // Copies the log before clearing it, so an expectation sees only the events since the previous
    // call. Tests call it without using the result to drop the events of their setup.
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(RowSegmentTableTransformerTest, EffectiveStartAndRowCount)
{
    struct Case {
        int  rows, offset, reverse, minRows, maxRows;
        bool reverseEnabled, limit;
        int  start;
        Ints shown;
    };
    // The start is offset, plus the row count if negative: 5 rows at -8 start at -3, giving three
    // padding rows and then the five base rows, 5 - (-3) = 8 in all. The limit turns that start
    // into 0. A reverse offset shortens the window: 10 - 2 - 3 = 5 rows, 2 to 6. The minimum
    // lengthens it: 5 - 3 = 2 rows become 4.
    const Case cases[] = {
        {5, -2, 0, 0, 10, false, false, 3, {3, 4}},
        {5, -8, 0, 0, 10, false, false, -3, {-1, -1, -1, 0, 1, 2, 3, 4}},
        {5, -8, 0, 0, 10, false, true, 0, {0, 1, 2, 3, 4}},
        {5, 1, 0, 0, 2, false, false, 1, {1, 2}},            // capped
        {5, 3, 0, 4, 10, false, false, 3, {3, 4, -1, -1}},   // padded below
        {0, 0, 0, 3, 10, false, false, 0, {-1, -1, -1}},     // empty base
        {10, 2, 3, 0, 20, true, false, 2, {2, 3, 4, 5, 6}},  // cut at bottom
        {10, 2, -7, 0, 20, true, false, 2, {2, 3, 4, 5, 6}},  // -7 + 10 = 3
        // Padding P = -(offset + reverseOffset) keeps the window open.
        {2, -4, 0, 0, 20, true, false, -2, {-1, -1, 0, 1}},
    };
    for (const Case &c : cases) {
        Fixture f(c.reverseEnabled);
        // Set before attach() because the setter does not recompute the row count; attaching then
        // computes the count with the flag in force.
        f.view.setLimitNegativeOffset(c.limit);
        f.attach(c.rows, c.offset, c.reverse, c.minRows, c.maxRows);
        EXPECT_EQ(c.start, f.view.effectiveStart()) << c.rows << " " << c.offset;
        EXPECT_EQ(c.shown, f.shown()) << c.rows << " " << c.offset;
        // Columns come from the base whatever rows are shown, so the case with no base rows still
        // has two.
        EXPECT_EQ(2, f.view.numColumns());
    }
}

TEST(RowSegmentTableTransformerTest, ExtremeWindowsStayInRange)
{
    const int kMin = std::numeric_limits<int>::min();
    const int kMax = std::numeric_limits<int>::max();
    struct Case {
        int  offset, reverse, minRows, maxRows;
        Ints shown;
    };
    // Sums such as B - S - cut leave the int range here, so the row count must be bounded by
    // minRows and maxRows before it is narrowed. With offset INT_MAX and both bounds 2, the
    // negative length is raised to two padding rows.
    const Case cases[] = {
        {kMin, kMin, 0, 4, {-1, -1, -1, -1}},  // tail 2^32, capped
        {kMin, 0, 0, 3, {-1, -1, -1}},
        {kMax, kMax, 0, 100, {}},  // B - S - cut far below 0
        {kMax, 0, 2, 2, {-1, -1}},
        // Cut INT_MIN + B, tail 2^31: the tail wins up to maxRows.
        {0, kMin, 0, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1}},
        {-3, kMax, 0, 100, {}},
    };
    for (const Case &c : cases) {
        Fixture f(true);
        // Starts from the whole base, ten rows, so that the move to any of the cases changes the
        // row set and must produce exactly one event.
        f.attach(10, 0, 0, 0, 100);
        f.take();
        f.view.setSegment(c.offset, c.reverse, c.minRows, c.maxRows);
        EXPECT_EQ(c.shown, f.shown()) << c.offset << " " << c.reverse;
        EXPECT_EQ(1u, f.take().size()) << c.offset << " " << c.reverse;
        for (int row = 0; row < f.view.numRows(); ++row) {
            EXPECT_EQ(c.shown[row] >= 0, f.view.isRowInBase(row));
            EXPECT_EQ(c.shown[row], f.view.viewToBase(row));
        }
        // Only the case with offset 0 shows base rows, and there S is 0, so base row 9 is view row
        // 9. In the others 9 - S is negative or beyond the row count, hence -1.
        const bool showsBase = !c.shown.empty() && c.shown[0] == 0;
        EXPECT_EQ(showsBase ? 9 : -1, f.view.baseToView(9));
        // Base edits under an extreme window: the shadow stays equal.
        f.base->removeRows(0, 1);
        f.base->insertRows(0, {{Datum::createInteger(0), Datum::createNull()}});
        f.base->setCells(0, 0, {Datum::createInteger(0)});
        EXPECT_EQ(c.shown, f.shown()) << c.offset << " " << c.reverse;
        // Back to the whole base: every row shown again.
        f.view.setSegment(0, 0, 0, 100);
        EXPECT_EQ(Ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), f.shown());
        EXPECT_EQ(3, f.view.viewToBase(3));
    }
}

// With 5 rows and offset -8 the view has 8 rows starting at -3. Setting the flag moves the start
// to 0, but the count stays 8 until the segment is next applied, even with the same numbers. View
// rows 5 to 7 then lie below the base, so the event deletes three rows at 5.
TEST(RowSegmentTableTransformerTest, LimitNegativeOffsetAloneEmitsNothing)
{
    Fixture f;
    f.attach(5, -8, 0, 0, 10);
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(0, 2)] rowInserts [(0, 8)] }"}),
              f.take());
    f.view.setLimitNegativeOffset(true);
    EXPECT_EQ(0, f.view.effectiveStart());
    EXPECT_EQ(8, f.view.numRows());  // until the next change
    EXPECT_EQ(Lines{}, f.take());
    // The flag changed what the rows show without an event, so the shadow has to read the view
    // afresh; otherwise the next event would be applied to outdated contents.
    f.shadow->resynchronize();
    f.view.setSegment(-8, 0, 0, 10);
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(5, 3)] }"}), f.take());
    EXPECT_EQ(5, f.view.numRows());
    EXPECT_EQ("", f.shadow->failure());
}

// Pairs are (index, count), deletes before inserts. Moving from rows 0-9 to 1-10 deletes index 0
// and, with nine rows left, inserts at 9. Windows that share no row are replaced whole.
TEST(RowSegmentTableTransformerTest, SetSegmentMergesHeadAndTail)
{
    Fixture f;
    f.attach(100, 0, 0, 10, 10);
    f.take();
    f.view.setSegment(1, 0, 10, 10);
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 1)] rowInserts [(9, 1)] }"}),
              f.take());
    f.view.setSegment(50, 0, 10, 10);  // past the old extent
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 10)] rowInserts [(0, 10)] }"}),
              f.take());
    f.view.setSegment(48, 0, 10, 12);  // two more rows at the head
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(0, 2)] }"}), f.take());
    // The window goes from 48-59 to 47-60. The tail part is listed first, at 12, the old row
    // count, so the insert at 0 does not shift its index; the deletes that undo it follow the same
    // order.
    f.view.setSegment(47, 0, 14, 14);  // grows at both ends
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(12, 1) (0, 1)] }"}), f.take());
    f.view.setSegment(48, 0, 12, 12);
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(13, 1) (0, 1)] }"}), f.take());
    // Only minRows differs: 100 - 48 = 52 rows are still capped at 12, so the window is the same
    // and no event is sent.
    f.view.setSegment(48, 0, 10, 12);  // the same: nothing
    EXPECT_EQ(Lines{}, f.take());
    EXPECT_EQ((Ints{48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59}), f.shown());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowSegmentTableTransformerTest, ReplacingTheBaseDeletesAndInsertsAll)
{
    Fixture f;
    f.attach(3, 0, 0, 0, 10);
    f.take();
    f.attach(2, 0, 0, 0, 10);
    // Both tables have two columns, yet the columns are deleted and inserted too, because they now
    // belong to another table.
    EXPECT_EQ((Lines{"{ version 0 columnDeletes [(0, 2)] columnInserts [(0, 2)] "
                     "rowDeletes [(0, 3)] rowInserts [(0, 2)] }"}),
              f.take());
    RowSegmentTableTransformer none(false);
    none.setBaseTable(0, 0, 0, 1, kyrma::ManagedPtr<tukp::Table>());
    EXPECT_EQ(0, none.numColumns());
    EXPECT_EQ(0, none.numRows());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowSegmentTableTransformerTest, WritesGoToTheBaseOrAreRefusedOnPadding)
{
    Fixture f;
    // An empty base with minRows 3 gives three padding rows: valid view positions with no base
    // cell behind them, which is why the result is -2 and not the -1 for a position outside the
    // view.
    f.attach(0, 0, 0, 3, 10);
    tukp::TableError error;
    EXPECT_EQ(-2, f.view.setValueChecked(&error, 0, 0, Datum::createInteger(1)));
    EXPECT_EQ("Unable to set cell at (0, 0) in this RowSegmentView since this "
              "is a padding row that does not exist in the base table!",
              std::string(error.message));
    EXPECT_EQ(&f.view, error.table);
    EXPECT_EQ(-2, error.code);

    Fixture g;
    g.attach(5, 2, 0, 0, 2);
    g.take();
    EXPECT_EQ(-1, g.view.setValueChecked(&error, 2, 0, Datum::createInteger(1)));
    EXPECT_EQ(-1, g.view.setValueChecked(&error, 0, 2, Datum::createInteger(1)));
    // The start is 2, so view row 1 writes base row 3. The base's own change event then comes back
    // through the view as an update in view coordinates: row, row count, column, column count.
    EXPECT_EQ(0, g.view.setValueChecked(&error, 1, 1, Datum::createInteger(7)));
    kemd::ManagedDatum d;
    g.base->getValue(&d, 3, 1);
    EXPECT_EQ(7, d.datum().theInteger());
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 1, 1)] }"}), g.take());
    g.view.setValue(1, 0, Datum::createInteger(9));
    EXPECT_EQ(-1, g.view.getValueChecked(&d, 2, 0));
    EXPECT_EQ(nullptr, g.view.valuePtrChecked(&d, 0, 5));
    // Base row 3 maps to 3 - 2 = 1. Row 1 gives a negative result, and row 4 gives 2, which is not
    // below the row count of 2.
    EXPECT_EQ(1, g.view.baseToView(3));
    EXPECT_EQ(-1, g.view.baseToView(1));
    EXPECT_EQ(-1, g.view.baseToView(4));
    EXPECT_EQ("", g.shadow->failure());
}

// The start stays at 2 when a row is inserted at the top, so the content slides: the last shown
// row leaves at index 3 and the former base row 1 enters at index 0.
TEST(RowSegmentTableTransformerTest, BaseRowChangesGoThroughThePermutation)
{
    Fixture f;
    f.attach(10, 2, 0, 0, 4);
    f.take();
    // An insert above the window pushes its rows down by one.
    f.base->insertRows(0, {{Datum::createInteger(-100), Datum::createNull()}});
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(3, 1)] rowInserts [(0, 1)] }"}),
              f.take());
    EXPECT_EQ((Ints{1, 2, 3, 4}), f.shown());
    f.base->removeRows(0, 1);
    EXPECT_EQ((Ints{2, 3, 4, 5}), f.shown());
    f.take();
    // Cell updates only inside the window, clipped.
    f.base->setCells(3, 0, {Datum::createInteger(300)});
    // Base row 8 would be view row 6, outside the four shown, so the update is clipped away. The
    // event is still forwarded, with no parts in it.
    f.base->setCells(8, 0, {Datum::createInteger(800)});
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 0, 1)] }",
                     "{ version 0 }"}),
              f.take());
    // Both move forms.
    f.base->moveRows({3, 2, 0, 1, 4, 5, 6, 7, 8, 9}, 0);
    // This order only rearranges base rows 2 to 5, exactly the window, whereas the previous one
    // also exchanges rows across its upper edge.
    f.base->moveRows({0, 1, 5, 4, 3, 2, 6, 7, 8, 9}, 1);
    EXPECT_EQ("", f.shadow->failure());
    // Column parts pass unchanged.
    f.take();
    f.base->insertColumn(1, "x");
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(1, 1)] }"}), f.take());
    EXPECT_EQ(3, f.view.numColumns());
    f.base->removeColumns(0, 2);
    EXPECT_EQ("", f.shadow->failure());
}

// The start is recomputed from the base's row count on each edit. As the base goes through 3, 4,
// 6, 5 and 1 rows, the start goes through -2, -1, 1, 0 and -4 while the view keeps five rows.
// Growth replaces padding at the top first and only then pushes base rows out.
TEST(RowSegmentTableTransformerTest, NegativeOffsetFollowsTheBottom)
{
    Fixture f;
    f.attach(3, -5, 0, 0, 10);
    EXPECT_EQ((Ints{-1, -1, 0, 1, 2}), f.shown());
    f.base->insertRows(3, {{Datum::createInteger(300)}});
    EXPECT_EQ((Ints{-1, 0, 1, 2, 3}), f.shown());
    f.base->insertRows(0, {{Datum::createInteger(-100)}, {Datum::createInteger(-100)}});
    f.base->removeRows(4, 1);
    f.base->removeRows(0, 4);
    EXPECT_EQ("", f.shadow->failure());
}

// Turns values into text during the callback, so nothing of a visited Datum is kept afterwards.
// Both callbacks end in the same map, and a cell reported twice would keep the last value.
struct Collector : tukp::TableValueVisitor {
    std::map<std::pair<int, int>, std::string> cells;
    void visitOwned(int r, int c, const Datum &v) override { visit(r, c, v); }
    void visit(int r, int c, const Datum &v) override
    {
        cells[{r, c}] = (v.type() == Datum::e_NIL) ? "nil" : std::to_string(v.theInteger());
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

TEST(RowSegmentTableTransformerTest, VisitCellValuesReportsPaddingAsNil)
{
    Fixture f;
    f.attach(2, -3, 0, 5, 10);  // S = -1: padding, rows 0 and 1, padding x2
    Collector              visitor;
    // The window maps five view rows from row 0 to output rows from 10, and view column 1 to
    // output column 20. Output row 11 is view row 1, base row 0, so it reads 1.
    const tukp::CellWindow window{10, 0, 5, 20, 1, 1};
    f.view.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));
    const std::map<std::pair<int, int>, std::string> expected{
        {{10, 20}, "nil"}, {{11, 20}, "1"},   {{12, 20}, "101"},
        {{13, 20}, "nil"}, {{14, 20}, "nil"}};
    EXPECT_EQ(expected, visitor.cells);
    EXPECT_EQ(1u, f.view.statistics()->visitCellValuesCount);
    EXPECT_EQ(1u, f.view.statistics()->windowsOutCount);
}

class AttributeProbe : public tukpi::TestTableObserver {
  public:
    explicit AttributeProbe(const void *view) : d_view_p(view) {}
    // The attribute context is examined inside the callback because the question is whether the
    // view's id is in scope while the event is delivered. d_seen holds the answer for the latest
    // event only, and the view's address is used as a number, never dereferenced.
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        d_seen = kivl_AttributeContext::getContext()->hasAttribute(kivl_Attribute(
            "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(d_view_p))));
        TestTableObserver::processEvent(table, event);
    }
    const void *d_view_p;
    bool        d_seen = false;
};

TEST(RowSegmentTableTransformerTest, ScopesStatisticsAndTheObjectId)
{
    Fixture f;
    f.attach(4, 1, 0, 0, 2);
    tukp::TestInstrumentor recorder;
    f.view.setInstrumentor(&recorder);
    AttributeProbe probe(&f.view);
    f.view.appendObserver(&probe);
    // Base row 1 is view row 0 at offset 1, so the update lies inside the window and is counted
    // and emitted. The emit scope nests inside the processing scope, hence two consecutive ends in
    // the log.
    f.base->setCells(1, 0, {Datum::createInteger(5)});
    Collector              visitor;
    const tukp::CellWindow window{0, 0, 2, 0, 0, 1};
    f.view.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));
    EXPECT_EQ((Lines{"beginEvent processEvent", "beginEvent emitProcessEvent",
                     "end", "end", "begin visitCellValues", "end"}),
              recorder.log());
    EXPECT_TRUE(probe.d_seen);
    EXPECT_EQ(1u, f.view.statistics()->cellUpdatesCount);
    // The probe and the recorder are destroyed before the fixture's view, so both are detached
    // here to leave it no dangling pointers.
    f.view.removeObserver(&probe);
    f.view.setInstrumentor(nullptr);
}

TEST(RowSegmentTableTransformerTest, RandomEventsKeepTheMirror)
{
    // A fixed seed makes a failing round and step repeatable. Odd rounds enable the reverse offset
    // and every third sets the limit flag, so all four combinations occur.
    std::mt19937 random(7);
    for (int round = 0; round < 30; ++round) {
        Fixture f(round % 2 == 1);
        f.view.setLimitNegativeOffset(round % 3 == 0);
        // Offsets run from -6 to 5 and reverse offsets from -2 to 2. minRows is at most 2 and
        // maxRows at least 2, which keeps the required minRows <= maxRows.
        f.attach(int(random() % 8), int(random() % 12) - 6, int(random() % 5) - 2,
                 int(random() % 3), 2 + int(random() % 8));
        for (int step = 0; step < 40; ++step) {
            const int rows = f.base->numRows();
            switch (random() % 5) {
              case 0:
                // The modulus rows + 1 allows appending at the end and is never zero, even for an
                // empty base.
                f.base->insertRows(int(random() % (rows + 1)),
                                   {{Datum::createInteger(int(random() % 1000))}});
                break;
              case 1:
                if (rows > 0) {
                    const int at = int(random() % rows);
                    // The count lies between 1 and rows - at, so the removal never runs past the
                    // last row but can empty the base.
                    f.base->removeRows(at, 1 + int(random() % (rows - at)));
                }
                break;
              case 2: {
                std::vector<int> order(std::size_t(rows), 0);
                for (int i = 0; i < rows; ++i) {
                    order[std::size_t(i)] = i;
                }
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveRows(order, int(random() % 2));
                break;
              }
              case 3:
                if (rows > 0) {
                    f.base->setCells(int(random() % rows), 0,
                                     {Datum::createInteger(int(random() % 1000))});
                }
                break;
              default:
                f.view.setSegment(int(random() % 12) - 6, int(random() % 5) - 2,
                                  int(random() % 3), 2 + int(random() % 8));
            }
            // Asserts end the test at the first mismatch, since later steps would build on a
            // shadow that is already wrong.
            ASSERT_EQ("", f.shadow->failure()) << round << " " << step;
            ASSERT_TRUE(f.shadow->check("step")) << f.shadow->failure();
        }
    }
}

TEST(RowSegmentTableTransformerTest, EverythingGoesBackToTheAllocator)
{
    // Declared outside the inner block so that the view, the base it owns and the observer are
    // gone before the bytes are counted.
    kyrma::TestAllocator allocator;
    {
        RowSegmentTableTransformer view(true, &allocator);
        // The allocator is given twice: to the function that makes the managed object, and as the
        // table's own last constructor argument.
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"a"}, &allocator);
        table->appendRow({Datum::createInteger(1)});
        TestScriptedTable *base = table.get();
        view.setBaseTable(0, 0, 0, 3,
                          kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        tukpi::TestTableObserver observer;
        view.appendObserver(&observer);
        // Sends an event through the view with an observer attached, so memory used while handling
        // events is part of the count as well.
        base->insertRows(0, {{Datum::createInteger(0)}});
        view.removeObserver(&observer);
    }
    EXPECT_EQ(0, allocator.numBytesInUse());
}

}  // namespace
}  // namespace tukx_rowsegmenttabletransformer_t
