/*
 * Runs the view over real basic tables and compares the text of the events it emits with the
 * expected lines. Tables come from makeTable and are appended to a view; a later edit of a table
 * travels through the view to the observer, which keeps the events until take() fetches and clears
 * them. Tests whose event sequence is long or hard to spell out attach a shadow to the view and
 * check its failure text instead. The last test mixes random table edits and segment list changes
 * and checks the shadow after each step.
 */
#include <tukx_compositerowtabletransformer.h>

#include <tukx_testtableshadow.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tukx_compositerowtabletransformer_t {
namespace {

using kemd::Datum;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using tukx::CompositeRowTableTransformer;
using tukx::TestTableShadow;
using Lines    = std::vector<std::string>;
using TablePtr = std::shared_ptr<tukp::Table>;

// A basic table with the columns named by `names` (one letter each) and
// `rows` rows; cell (r, c) holds 100 * tag + 10 * r + c.
std::shared_ptr<BasicTable> makeTable(const std::string &names,
                                      int                rows,
                                      int                tag = 0)
{
    // Columns go in first, then rows, then values, so that each cell exists when it is written.
    // With tag 2, cell (0, 4) becomes 100 * 2 + 10 * 0 + 4 = 204, so a value read through the view
    // tells its table, row and column.
    auto table = std::make_shared<BasicTable>();
    std::vector<tukp::ColumnInfo> columns;
    for (char name : names) {
        columns.emplace_back(std::string(1, name), tukp::ColumnType::e_UNKNOWN);
    }
    table->insertCols(0, columns.data(), int(columns.size()));
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < int(names.size()); ++c) {
            table->setValue(r, c, Datum::createInteger(100 * tag + 10 * r + c));
        }
    }
    return table;
}

// Renders one cell as text through valuePtr. The buffer must live until the value is streamed,
// because the returned pointer may point into it. A nil cell renders as "[nil]".
std::string text(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum buffer;
    std::ostringstream out;
    out << *table.valuePtr(&buffer, row, column);
    return out.str();
}

// Couples a view with a recording observer. The destructor body detaches the observer while both
// members are still alive; members are then destroyed in reverse order, the observer before the
// view.
struct Fixture {
    CompositeRowTableTransformer view;
    TestTableObserver            observer;

    Fixture() { view.appendObserver(&observer); }
    ~Fixture() { view.removeObserver(&observer); }

    // Returns the events since the last call and empties the observer, so that the next
    // expectation sees just the events of the steps in between.
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

// Two segments: 3 rows of "ab" and 4 rows of "cdefg".
struct TwoSegments : Fixture {
    // The test keeps its own shared pointers next to the view's, so it can edit a table after the
    // view has taken it, and even after the view has dropped it.
    std::shared_ptr<BasicTable> first  = makeTable("ab", 3, 1);
    std::shared_ptr<BasicTable> second = makeTable("cdefg", 4, 2);

    // The base class has already attached the observer, so the two appends are recorded and must
    // be cleared here. Tests start with view rows 0 to 2 from the first table, rows 3 to 6 from
    // the second, and width max(2, 5) = 5.
    TwoSegments()
    {
        view.appendSegment(TablePtr(first));
        view.appendSegment(TablePtr(second));
        observer.clear();
    }
};

TEST(CompositeRowTableTransformerTest, AppendingSegmentsAddsRowsAndColumns)
{
    Fixture f;
    auto    first = makeTable("ab", 3, 1);
    f.view.appendSegment(TablePtr(first));
    f.view.appendSegment(TablePtr(makeTable("cdefg", 4, 2)));
    // A range reads (position, count). The second table has 5 columns against a width of 2, so it
    // adds 3 columns at position 2, and its 4 rows start at row 3.
    EXPECT_EQ(Lines({"{ version 0 columnInserts [(0, 2)] rowInserts [(0, 3)] }",
                     "{ version 0 columnInserts [(2, 3)] rowInserts [(3, 4)] }"}),
              f.take());
    EXPECT_EQ(7, f.view.numRows());
    EXPECT_EQ(5, f.view.numColumns());
    EXPECT_EQ(2, f.view.numSegments());
    EXPECT_EQ("a", f.view.columnInfo(0).name);
    EXPECT_EQ("", f.view.columnInfo(3).name);
    EXPECT_EQ(tukp::ColumnType::e_UNKNOWN, f.view.columnInfo(3).type);
    EXPECT_EQ("[nil]", text(f.view, 1, 3));
    EXPECT_EQ(text(*first, 1, 1), text(f.view, 1, 1));
    // View row 3 less the segment's offset 3 is its row 0, hence 200 + 0 + 4.
    EXPECT_EQ("204", text(f.view, 3, 4)) << "segment 1 row 0 column 4";
    EXPECT_EQ(3, f.view.segment(1).d_rowOffset);
    EXPECT_TRUE(f.view.segment(0).d_isLead);
    EXPECT_FALSE(f.view.segment(1).d_isLead);
}

TEST(CompositeRowTableTransformerTest, AManagedTableIsHeldUntilTheViewGoesAway)
{
    kyrma::TestAllocator allocator;
    {
        // The view and the table draw on the same test allocator, and the inner scope destroys the
        // view before the count is read. A table still held after that would leave blocks in use.
        CompositeRowTableTransformer view(&allocator);
        view.appendSegment(kyrma::ManagedPtr<tukp::Table>(
            kyrma::ManagedPtrUtil::make<BasicTable>(&allocator, &allocator)));
        EXPECT_EQ(1, view.numSegments());
        view.appendSegment(kyrma::ManagedPtr<tukp::Table>());  // ignored
        EXPECT_EQ(1, view.numSegments());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(CompositeRowTableTransformerTest, CellsPastTheirSegmentsColumnsAreRefused)
{
    TwoSegments      f;
    tukp::TableError error;
    // Column 3 lies inside the view's width of 5 but past the two columns of segment 0, which owns
    // row 1. That case returns -2 and fills in the error; a cell outside the view returns -1.
    EXPECT_EQ(-2, f.view.setValueChecked(&error, 1, 3, Datum::createInteger(5)));
    EXPECT_EQ("Unable to set value at (1, 3) in this RowCompositeView, since "
              "this row corresponds to segment[0] and that table has 2 "
              "columns!",
              error.message);
    EXPECT_EQ(&f.view, error.table);
    EXPECT_EQ(-2, error.code);
    // Row 7 equals the row count, and column 5 below equals the width: the first values out of
    // range in each direction.
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 7, 0, Datum::createInteger(5)));
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 0, 5, Datum::createInteger(5)));
    // View row 4 is row 1 of the second segment (4 - 3), which does have a column 3, so the write
    // reaches the base table.
    EXPECT_EQ(0, f.view.setValueChecked(&error, 4, 3, Datum::createInteger(5)));
    EXPECT_EQ("5", text(*f.second, 1, 3));
    f.view.setValue(0, 4, Datum::createInteger(9));  // past segment 0: ignored
    f.view.setValue(9, 0, Datum::createInteger(9));  // past the rows: ignored
    f.view.setValue(2, 1, Datum::createInteger(9));
    EXPECT_EQ("9", text(*f.first, 2, 1));

    kemd::ManagedDatum result;
    EXPECT_EQ(-1, f.view.getValueChecked(&result, 0, 5));
    // Reading is more lenient than writing: the cell past segment 0's columns that refuses a write
    // reads successfully as nil. Column 5, outside the view, fails for reads as well.
    EXPECT_EQ(0, f.view.getValueChecked(&result, 0, 4));
    EXPECT_EQ("[nil]", (std::ostringstream() << result).str());
    EXPECT_EQ(nullptr, f.view.valuePtrChecked(&result, -1, 0));

    Fixture one;
    one.view.appendSegment(TablePtr(makeTable("a", 1)));
    one.view.appendSegment(TablePtr(makeTable("bc", 1)));
    // With a single column the message must use the singular word, which the segment of two
    // columns above cannot show.
    EXPECT_EQ(-2, one.view.setValueChecked(&error, 0, 1, Datum::createInteger(5)));
    EXPECT_EQ("Unable to set value at (0, 1) in this RowCompositeView, since "
              "this row corresponds to segment[0] and that table has 1 "
              "column!",
              error.message);
}

TEST(CompositeRowTableTransformerTest, ATableOfTwoSegmentsIsObservedOnce)
{
    Fixture f;
    auto    table = makeTable("ab", 2);
    f.view.appendSegment(TablePtr(table));
    f.view.appendSegment(TablePtr(table));
    EXPECT_EQ(4, f.view.numRows());
    f.take();
    table->setValue(1, 0, Datum::createInteger(7));
    // A cell update reads (first row, row count, first column, column count). The table has 2 rows
    // and its second segment starts at row 2, so its row 1 shows up as view rows 1 and 3.
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(1, 1, 0, 1) (3, 1, 0, 1)] }"}),
              f.take())
        << "one event naming the cell in both segments";
    f.view.disableHeaderCorrection();
    f.view.removeSegment(0);
    f.take();
    table->setValue(0, 1, Datum::createInteger(8));
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(0, 1, 1, 1)] }"}), f.take())
        << "still observed through the remaining segment";
    // Observation is counted per table, so it ends with the removal of the last segment that uses
    // the table, not with the first removal.
    f.view.removeSegment(0);
    f.take();
    table->setValue(0, 1, Datum::createInteger(9));
    EXPECT_EQ(Lines(), f.take()) << "no longer observed";
}

TEST(CompositeRowTableTransformerTest, DirectRemovalKeepsTheWidthAndPromotes)
{
    TwoSegments f;
    f.view.disableHeaderCorrection();
    f.view.removeSegment(0);
    // The removed segment was the narrower one, so the width stays 5 and no column change is
    // reported, although the new lead brings other column names.
    EXPECT_EQ(Lines({"{ version 0 rowDeletes [(0, 3)] }"}), f.take());
    EXPECT_EQ(4, f.view.numRows());
    EXPECT_EQ(5, f.view.numColumns());
    EXPECT_EQ("c", f.view.columnInfo(0).name);
    EXPECT_TRUE(f.view.segment(0).d_isLead);
    EXPECT_EQ(0, f.view.segment(0).d_rowOffset);
    // Without a segment left the width falls to 0, so the columns go together with the rows.
    f.view.removeSegment(0);
    EXPECT_EQ(Lines({"{ version 0 columnDeletes [(0, 5)] rowDeletes [(0, 4)] }"}),
              f.take());

    TwoSegments g;
    g.view.disableHeaderCorrection();
    g.view.removeSegment(1);
    // Here the widest segment goes. The width drops from 5 to the lead's 2, which deletes the 3
    // padding columns at position 2.
    EXPECT_EQ(Lines({"{ version 0 columnDeletes [(2, 3)] rowDeletes [(3, 4)] }"}),
              g.take());
    EXPECT_EQ(2, g.view.numColumns());
}

TEST(CompositeRowTableTransformerTest, CorrectedRemovalReportsChangedNames)
{
    TwoSegments    f;
    TestTableShadow shadow(&f.view);
    f.view.appendObserver(&shadow);
    f.view.removeSegment(0);
    // The names change from a, b and three padding names to c, d, e, f, g. Every position differs,
    // so all five columns are replaced, while the rows of the second segment survive and just the
    // first three are deleted.
    EXPECT_EQ(Lines({"{ version 0 columnDeletes [(0, 5)] columnInserts [(0, 5)] "
                     "rowDeletes [(0, 3)] }"}),
              f.take());
    EXPECT_EQ("c", f.view.columnInfo(0).name);
    EXPECT_EQ("", shadow.failure());

    // Names that stay at their positions are kept.
    Fixture g;
    g.view.appendSegment(TablePtr(makeTable("ab", 1)));
    g.view.appendSegment(TablePtr(makeTable("abc", 2)));
    g.view.appendSegment(TablePtr(makeTable("x", 2)));
    g.take();
    g.view.removeSegment(0);
    // The lead "ab" is followed by "abc", so positions 0 and 1 keep their names and position 2
    // turns from padding into "c". The one replaced column is the only column change.
    EXPECT_EQ(Lines({"{ version 0 columnDeletes [(2, 1)] columnInserts [(2, 1)] "
                     "rowDeletes [(0, 1)] }"}),
              g.take());
    // The shadow is destroyed before the fixture, so it is detached first; the view must not keep
    // a pointer to an observer that is gone.
    f.view.removeObserver(&shadow);
}

TEST(CompositeRowTableTransformerTest, SetSegmentsEmitsTheDifference)
{
    Fixture f;
    auto    a = makeTable("ab", 2, 1);
    auto    b = makeTable("ab", 3, 2);
    auto    c = makeTable("ab", 1, 3);
    const std::vector<TablePtr> abc = {a, b, c};
    f.view.setSegments(abc);
    // Attached after the first setSegments, so the shadow starts from a filled view and follows
    // the changes from there.
    TestTableShadow shadow(&f.view);
    f.view.appendObserver(&shadow);
    EXPECT_EQ(Lines({"{ version 0 columnInserts [(0, 2)] rowInserts [(0, 6)] }"}),
              f.take());
    const std::vector<TablePtr> cab = {c, a, b};
    f.view.setSegments(cab);
    // A move reads (destination, source, count). The single row of c stood at 2 + 3 = 5 and goes
    // to 0, which describes the new order without deleting or inserting a row.
    EXPECT_EQ(Lines({"{ version 0 rowMoves [(0, 5, 1)] }"}), f.take());
    EXPECT_EQ("300", text(f.view, 0, 0));
    const std::vector<TablePtr> cb = {c, b};
    f.view.setSegments(cb);
    // In the order c, a, b the two rows of a occupy view rows 1 and 2.
    EXPECT_EQ(Lines({"{ version 0 rowDeletes [(1, 2)] }"}), f.take());
    EXPECT_EQ("", shadow.failure());
    f.view.setSegments(std::vector<TablePtr>());
    EXPECT_EQ(0, f.view.numRows());
    EXPECT_EQ(0, f.view.numColumns());
    EXPECT_EQ("", shadow.failure());
    f.view.removeObserver(&shadow);
}

TEST(CompositeRowTableTransformerTest, ClearDeletesEverythingAndAlwaysEmits)
{
    Fixture f;
    f.view.clear();
    // Clearing a view that has no segments still emits one event, with nothing in it.
    EXPECT_EQ(Lines({"{ version 0 }"}), f.take());
    TwoSegments g;
    g.view.clear();
    EXPECT_EQ(Lines({"{ version 0 columnDeletes [(0, 5)] rowDeletes [(0, 7)] }"}),
              g.take());
    EXPECT_EQ(0, g.view.numSegments());
    // The test still owns the table, but the view has stopped observing it, so the edit must not
    // produce an event.
    g.second->setValue(0, 0, Datum::createInteger(1));
    EXPECT_EQ(Lines(), g.take());
}

TEST(CompositeRowTableTransformerTest, ColumnIndexFindsTheFirstPaddingColumn)
{
    Fixture f;
    EXPECT_EQ(-1, f.view.columnIndex("a"));
    TwoSegments g;
    EXPECT_EQ(1, g.view.columnIndex("b"));
    EXPECT_EQ(-1, g.view.columnIndex("c")) << "names are the lead's";
    // Padding columns have an empty name, and the first of them follows the lead's two columns, at
    // position 2.
    EXPECT_EQ(2, g.view.columnIndex(""));
    Fixture h;
    h.view.appendSegment(TablePtr(makeTable("ab", 1)));
    // The lead alone sets the width here, so no column is padding and the search fails.
    EXPECT_EQ(-1, h.view.columnIndex("")) << "no padding column";
}

// Collects what a visit reports, as "row,column=value".
class Collector : public tukp::TableValueVisitor {
  public:
    // Both callbacks end in the same text. The value is rendered during the call and not kept, so
    // its lifetime afterwards does not matter.
    void visitOwned(int row, int column, const Datum &value) override
    {
        visit(row, column, value);
    }
    void visit(int row, int column, const Datum &value) override
    {
        std::ostringstream out;
        out << row << "," << column << "=" << value;
        d_cells.push_back(out.str());
    }
    kyrma::Allocator *allocator() const override { return nullptr; }

    std::vector<std::string> d_cells;
};

TEST(CompositeRowTableTransformerTest, VisitsGoToEachSegmentOnce)
{
    TwoSegments            f;
    Collector              collector;
    // The window maps view rows 2 and 3, columns 1 to 3, to visitor rows 10 and 11, columns 20 to
    // 22. It crosses the segment border: row 2 is the last of the first table, row 3 is row 0 of
    // the second.
    const std::vector<tukp::CellWindow> windows = {{10, 2, 2, 20, 1, 3}};
    // Taken as a baseline, so that the check below counts just the visits this call causes.
    const auto             visitsBefore = f.first->statistics()->visitCellValuesCount;
    f.view.visitCellValues(&collector, windows);
    // Sorting makes the comparison independent of the order in which segment values and nil cells
    // are reported.
    std::sort(collector.d_cells.begin(), collector.d_cells.end());
    // The first table has just column 1 of the three wanted: 100 + 20 + 1 = 121, then two nils.
    // The second has all three.
    EXPECT_EQ(Lines({"10,20=121", "10,21=[nil]", "10,22=[nil]", "11,20=201",
                     "11,21=202", "11,22=203"}),
              collector.d_cells);
    EXPECT_EQ(visitsBefore + 1, f.first->statistics()->visitCellValuesCount);
    EXPECT_EQ(1, f.second->statistics()->visitCellValuesCount);
    EXPECT_EQ(1, f.view.statistics()->windowsInCount);
    // One window came in and was split at the segment border into one for each table.
    EXPECT_EQ(2, f.view.statistics()->windowsOutCount);
}

TEST(CompositeRowTableTransformerTest, SegmentChangesShiftLaterOffsets)
{
    TwoSegments f;
    f.second->removeRows(tukt::IndexRange{1, 1});
    // Row 1 of the second table is view row 3 + 1 = 4. Its own offset stays 3, as a change moves
    // just the segments after it.
    EXPECT_EQ(Lines({"{ version 0 rowDeletes [(4, 1)] }"}), f.take());
    EXPECT_EQ(3, f.view.segment(1).d_rowOffset);
    // View row 3 is both the end of the first segment and the start of the second. The insert
    // belongs to the first, so the second segment's offset must move to 5.
    f.first->insertRows(tukt::IndexRange{3, 2});
    EXPECT_EQ(Lines({"{ version 0 rowInserts [(3, 2)] }"}), f.take());
    EXPECT_EQ(5, f.view.segment(1).d_rowOffset);
    EXPECT_EQ(8, f.view.numRows());
    f.second->setValue(0, 4, Datum::createInteger(1));
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(5, 1, 4, 1)] }"}), f.take());
    f.second->moveRows(tukt::IndexMove{0, 2, 1});
    // Both the destination 0 and the source 2 are shifted by the offset 5; the count is not.
    EXPECT_EQ(Lines({"{ version 0 rowMoves [(5, 7, 1)] }"}), f.take());
}

TEST(CompositeRowTableTransformerTest, APendingSegmentHoldsBackEmission)
{
    TwoSegments f;
    // The open transaction announces a change without delivering it, which marks the first segment
    // pending. The second table's event is then recorded and held back.
    f.first->beginTransaction();
    f.first->insertRows(tukt::IndexRange{0, 1});
    EXPECT_EQ(Lines({"pending"}), f.observer.log());
    f.second->removeRows(tukt::IndexRange{0, 1});
    EXPECT_EQ(Lines(), f.observer.events()) << "the first is still pending";
    EXPECT_TRUE(f.view.isEventPending());
    f.first->endTransaction();
    // Deletes use the positions before the event, inserts the positions after it. The deleted row
    // therefore stands at 3, the second segment's old offset, although that segment now starts at
    // 4.
    EXPECT_EQ(Lines({"{ version 0 rowDeletes [(3, 1)] rowInserts [(0, 1)] }"}),
              f.take());
    EXPECT_FALSE(f.view.isEventPending());
    EXPECT_EQ(4, f.view.segment(1).d_rowOffset);
}

TEST(CompositeRowTableTransformerTest, HeldChangesOfASegmentFoldIntoOneChange)
{
    // The second segment delivers twice while the first is pending: both
    // of its events reach the observers as one net change.
    TwoSegments     f;
    TestTableShadow shadow(&f.view);
    f.view.appendObserver(&shadow);
    f.first->beginTransaction();
    f.first->setValue(0, 0, Datum::createInteger(5));
    f.second->insertRows(tukt::IndexRange{0, 2});
    // Row 3 counts the two rows just inserted, so this deletes former row 1. The folding must
    // carry the positions of a later event through the earlier ones.
    f.second->removeRows(tukt::IndexRange{3, 1});
    f.second->removeCols(tukt::IndexRange{0, 1});
    EXPECT_EQ(Lines(), f.observer.events());
    f.first->endTransaction();
    EXPECT_EQ(1, int(f.observer.events().size()));
    EXPECT_EQ("", shadow.failure());
    // The second table goes from 4 to 6 to 5 rows, and 3 + 5 = 8. Its 4 remaining columns set the
    // width.
    EXPECT_EQ(8, f.view.numRows());
    EXPECT_EQ(4, f.view.numColumns()) << "the second lost a column";
    f.view.removeObserver(&shadow);
}

TEST(CompositeRowTableTransformerTest, ASegmentListChangeFirstEmitsHeldChanges)
{
    // The second table delivered while the first is pending; a change of
    // the segment list starts from what the observers saw, so the held
    // change goes out first.
    TwoSegments     f;
    TestTableShadow shadow(&f.view);
    f.view.appendObserver(&shadow);
    f.first->beginTransaction();
    // The write still makes the table deliver an event at the end of the transaction, but leaves
    // the contents equal to what observers have already seen.
    f.first->setValue(0, 0, Datum::createInteger(100));  // the value it has
    f.second->removeRows(tukt::IndexRange{0, 2});
    f.view.appendSegment(TablePtr(makeTable("ab", 1, 3)));
    // The held delete goes out although the first segment is still pending. It leaves 3 + 2 = 5
    // rows, which is where the appended row is inserted.
    EXPECT_EQ(Lines({"{ version 0 rowDeletes [(3, 2)] }",
                     "{ version 0 rowInserts [(5, 1)] }"}),
              f.take());
    f.first->endTransaction();
    // The first table's change was not part of the flush, as it had not been delivered yet. It
    // still arrives once, after the append.
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(0, 1, 0, 1)] }"}), f.take());
    EXPECT_EQ("", shadow.failure());
    f.view.removeObserver(&shadow);
}

TEST(CompositeRowTableTransformerTest, OneSegmentForwardsTheBaseEvent)
{
    Fixture f;
    auto    table = makeTable("ab", 4);
    f.view.appendSegment(TablePtr(table));
    f.take();
    // Range order lists the old rows in their new order: rows 2 and 3, then 0 and 1.
    const std::vector<tukt::IndexRange> order = {{2, 2}, {0, 2}};
    table->moveRows(tukt::Span<tukt::IndexRange>(order));
    const Lines events = f.take();
    // An assertion that stops the test, because the next line indexes the first event.
    ASSERT_EQ(1u, events.size());
    // The range encoding and its version 1 arrive as the table sent them. A merged event would
    // spell the move out as triples under version 0.
    EXPECT_EQ("{ version 1 rowMoveRanges [(2, 2) (0, 2)] }", events[0]);
}

TEST(CompositeRowTableTransformerTest, ALeadColumnDeleteKeepsTheWidth)
{
    Fixture f;
    auto    lead  = makeTable("abc", 2, 1);
    auto    other = makeTable("xyz", 3, 2);
    f.view.appendSegment(TablePtr(lead));
    f.view.appendSegment(TablePtr(other));
    f.take();
    lead->removeCols(tukt::IndexRange{1, 1});
    // The other table still has 3 columns, so the width stays 3 and a padding column at position 2
    // makes up for the deleted one. The other table's cells did not shift along with the lead's,
    // so its rows 2 to 4 are reported as changed in columns 1 and 2.
    EXPECT_EQ(Lines({"{ version 0 columnDeletes [(1, 1)] columnInserts [(2, 1)] "
                     "cellUpdates [(2, 3, 1, 2)] }"}),
              f.take());
    EXPECT_EQ(3, f.view.numColumns());
    EXPECT_EQ("c", f.view.columnInfo(1).name);
    EXPECT_EQ("", f.view.columnInfo(2).name);
}

TEST(CompositeRowTableTransformerTest, ANonLeadColumnInsertUpdatesItsCells)
{
    Fixture f;
    auto    lead  = makeTable("abcd", 2, 1);
    auto    other = makeTable("xy", 3, 2);
    f.view.appendSegment(TablePtr(lead));
    f.view.appendSegment(TablePtr(other));
    f.take();
    other->insertCols(tukt::IndexRange{0, 1});
    // Three columns still fit into the lead's four, so no column event arises. In the other
    // table's rows, x and y moved right and column 2 is no longer nil, hence columns 0 to 2 are
    // updated.
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(2, 3, 0, 3)] }"}), f.take());
    other->insertCols(tukt::IndexRange{0, 3});
    // Now the table has 6 columns, two more than the width, so two are added at position 4 and its
    // cells change across all six.
    EXPECT_EQ(Lines({"{ version 0 columnInserts [(4, 2)] cellUpdates "
                     "[(2, 3, 0, 6)] }"}),
              f.take());
    EXPECT_EQ(6, f.view.numColumns());
}

TEST(CompositeRowTableTransformerTest, CellUpdatesPastTheNewWidthAreDropped)
{
    TwoSegments      f;
    // The first range starts at column 5, the width, and vanishes. The second covers columns 3 to
    // 6 and is cut to 3 and 4; its row 1 becomes view row 4.
    const std::vector<tukt::CellRange> cells = {{0, 1, 5, 2}, {1, 1, 3, 4}};
    tukt::TableEvent event;
    event.cellUpdates = cells;
    // The event is handed in directly because the table itself has just 5 columns.
    f.view.processEvent(f.second.get(), event);
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(4, 1, 3, 2)] }"}), f.take());
}

TEST(CompositeRowTableTransformerTest, RangeOrderMovesOfANonLeadSegment)
{
    TwoSegments     f;
    TestTableShadow shadow(&f.view);
    f.view.appendObserver(&shadow);
    // The new order of the old rows is 3, 1, 2, 0. View row 3 thus shows old row 3 (230) and view
    // row 6 shows old row 0 (200).
    const std::vector<tukt::IndexRange> order = {{3, 1}, {1, 2}, {0, 1}};
    f.second->moveRows(tukt::Span<tukt::IndexRange>(order));
    EXPECT_EQ("", shadow.failure());
    EXPECT_EQ("230", text(f.view, 3, 0));
    EXPECT_EQ("200", text(f.view, 6, 0));
    f.view.removeObserver(&shadow);
}

TEST(CompositeRowTableTransformerTest, ProcessingCarriesTheObjectIdAttribute)
{
    struct Probe : TestTableObserver {
        const void *d_view = nullptr;
        bool        d_seen = false;
        void processEvent(const tukp::Table *table,
                          const tukt::TableEvent &event) override
        {
            // Looked up inside the callback, because the view puts its address into the thread's
            // context just while it processes the base event.
            d_seen = kivl_AttributeContext::getContext()->hasAttribute(
                kivl_Attribute("ObjectId",
                               std::int64_t(reinterpret_cast<std::intptr_t>(d_view))));
            // Keeps the normal recording of the base class working.
            TestTableObserver::processEvent(table, event);
        }
    };
    TwoSegments f;
    Probe       probe;
    probe.d_view = &f.view;
    f.view.appendObserver(&probe);
    f.first->setValue(0, 0, Datum::createInteger(3));
    EXPECT_TRUE(probe.d_seen);
    f.view.removeObserver(&probe);
}

TEST(CompositeRowTableTransformerTest, RandomEditsAgainstAShadow)
{
    // The fixed seed repeats the same edits on each run of a build, so the step number in a
    // failure can be reproduced.
    std::mt19937                             random(155);
    CompositeRowTableTransformer             view;
    std::vector<std::shared_ptr<BasicTable>> tables = {
        makeTable("ab", 3, 1), makeTable("abc", 2, 2), makeTable("x", 4, 3)};
    TestTableShadow shadow(&view);
    view.appendObserver(&shadow);
    int value = 0;
    for (int step = 0; step < 1500; ++step) {
        BasicTable &table = *tables[random() % tables.size()];
        // Both counts are read before the edit and guard the cases below, where a remainder by
        // zero would be undefined.
        const int   rows  = table.numRows();
        const int   cols  = table.numColumns();
        switch (random() % 12) {
          case 0:
            if (view.numSegments() < 4) {
                // There are three tables and up to four segments, so a table can back several
                // segments or none at a time.
                view.appendSegment(TablePtr(tables[random() % tables.size()]));
            }
            break;
          case 1:
            if (view.numSegments() > 0) {
                view.removeSegment(int(random() % view.numSegments()));
            }
            break;
          case 2:
            // The remainder by rows + 1 allows an insert after the last row, and also into an
            // empty table.
            table.insertRows(tukt::IndexRange{int(random() % (rows + 1)),
                                              1 + int(random() % 2)});
            break;
          case 3:
            if (rows > 0) {
                const int p = int(random() % rows);
                // The count stays within the rows left from p on: with 5 rows and p = 3 it is 1 or
                // 2.
                table.removeRows(tukt::IndexRange{p, 1 + int(random() % (rows - p))});
            }
            break;
          case 4:
            if (rows > 1) {
                // The cut lies between 1 and rows - 1, so neither range is empty. With 5 rows and
                // a cut of 2 the order is rows 2 to 4, then 0 and 1.
                const int cut = 1 + int(random() % (rows - 1));
                const std::vector<tukt::IndexRange> order = {{cut, rows - cut}, {0, cut}};
                table.moveRows(tukt::Span<tukt::IndexRange>(order));
            }
            break;
          case 5:
            if (rows > 1) {
                table.moveRows(tukt::IndexMove{int(random() % rows),
                                               int(random() % rows), 1});
            }
            break;
          case 6:
            if (cols < 5) {
                table.insertCols(tukt::IndexRange{int(random() % (cols + 1)), 1});
            }
            break;
          case 7:
            // Keeps at least one column in each table; the cap of 5 above bounds the width.
            if (cols > 1) {
                table.removeCols(tukt::IndexRange{int(random() % cols), 1});
            }
            break;
          case 8: {
            // Two tables change inside one transaction of the first.
            BasicTable &other = *tables[random() % tables.size()];
            table.beginTransaction();
            if (rows > 0 && cols > 0) {
                table.setValue(int(random() % rows), int(random() % cols),
                               Datum::createInteger(++value));
            }
            table.insertRows(tukt::IndexRange{0, 1});
            // The two edits of the other table deliver while the first is in its transaction. If
            // both tables back segments, the view has to hold and fold them.
            if (other.numRows() > 0 && &other != &table) {
                other.removeRows(tukt::IndexRange{0, 1});
                // The row count is read after the removal, so the two rows are appended at the
                // end.
                other.insertRows(tukt::IndexRange{other.numRows(), 2});
            }
            table.endTransaction();
            break;
          }
          case 9:
            // Clearing at one in four of these steps keeps it rare enough for segments to build up
            // in between.
            if (random() % 4 == 0) {
                view.clear();
            }
            break;
          default:
            if (rows > 0 && cols > 0) {
                // The counter gives each random write a new number, so that a missed update is
                // less likely to be hidden by an equal value.
                table.setValue(int(random() % rows), int(random() % cols),
                               Datum::createInteger(++value));
            }
            break;
        }
        // Checked after each step and stopping at the first failure, so that the reported step is
        // the one that broke the view.
        ASSERT_EQ("", shadow.failure()) << "step " << step;
        ASSERT_TRUE(shadow.check("step"));
    }
    // Steps on tables outside the view emit nothing. The lower bound makes sure that enough events
    // reached the shadow for the run to mean something.
    EXPECT_LT(400, shadow.events());
    view.removeObserver(&shadow);
}

}  // namespace
}  // namespace tukx_compositerowtabletransformer_t
