/*
 * Checks that the view holds its rows still while buffering, falls in line with its base on
 * release, and stays consistent when memory runs out. Base tables are edited directly, and the
 * results are read from the view, from a text record of its events, and from a shadow that follows
 * those events and reports the first disagreement as a text, empty when there is none. The earlier
 * tests share one fixture over a scripted base and compare exact event texts or cell values. The
 * later ones make the view's allocator fail at the k-th request, for k from 0 up, until the
 * operation gets through, with a new table, view and allocator for each k.
 */
#include <tukx_rowchangebuffertabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_testinstrumentor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace tukx_rowchangebuffertabletransformer_t {
namespace {

using kemd::Datum;
using tukx::RowChangeBufferTableTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Ints  = std::vector<int>;
using Lines = std::vector<std::string>;

// A view over a scripted table, with two observers attached. The view owns the table, so `base` is
// a plain pointer that is good for as long as `view` lives. The order of the members matters:
// `shadow` is declared after `view` and so is destroyed before it.
struct Fixture {
    TestScriptedTable                               *base;
    std::unique_ptr<RowChangeBufferTableTransformer> view;
    tukpi::TestTableObserver                         observer;
    std::unique_ptr<TestTableShadow>                 shadow;

    // Row r holds (r, -r), so reading column 0 tells which original row stands at each position.
    // The rows are appended before the view exists, so they leave no events in the record.
    explicit Fixture(int rows)
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                nullptr, std::vector<std::string>{"a", "b"});
        for (int r = 0; r < rows; ++r) {
            table->appendRow({Datum::createInteger(r), Datum::createInteger(-r)});
        }
        // The pointer must be taken before `table` is moved into the view, as the managed pointer
        // gives the table up there.
        base = table.get();
        view = std::make_unique<RowChangeBufferTableTransformer>(
            nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    // The body runs before the members are destroyed, so the view drops its pointer to the shadow
    // while both still exist.
    ~Fixture() { view->removeObserver(shadow.get()); }

    // Reads column `c` through the view, row by row. A nil cell becomes -99, which no test using
    // this helper stores as a value; any other cell must hold an integer.
    Ints column(int c) const
    {
        Ints out;
        for (int r = 0; r < view->numRows(); ++r) {
            kemd::ManagedDatum d;
            view->getValue(&d, r, c);
            out.push_back(d.datum().type() == Datum::e_NIL
                              ? -99
                              : d.datum().theInteger());
        }
        return out;
    }
    // Hands over the recorded events and empties the record, so a call returns what came since the
    // call before. The copy has to be made first, because `clear` would leave nothing to return.
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(RowChangeBufferTableTransformerTest, PassesWhileNotBuffering)
{
    Fixture f(3);
    // The second argument comes back as the event's version, and the order reversed here is
    // reported as three moved ranges of one row. The event must reach the observer with both
    // intact.
    f.base->moveRows({2, 1, 0}, 1);
    f.base->removeRows(0, 1);
    EXPECT_EQ((Lines{"{ version 1 rowMoveRanges [(2, 1) (1, 1) (0, 1)] }",
                     "{ version 0 rowDeletes [(0, 1)] }"}),
              f.take());
    f.view->releaseBuffer();  // not buffering: nothing
    EXPECT_EQ(Lines{}, f.take());
    EXPECT_EQ("", f.shadow->failure());
}

// Follows a base row that is deleted while the view still shows it. After the delete, base rows 0
// and 1 are frozen rows 1 and 2, and frozen row 0 has no base row behind it.
TEST(RowChangeBufferTableTransformerTest, DeletedRowsStayUntilRelease)
{
    Fixture f(3);
    f.view->startBuffering();
    f.base->removeRows(0, 1);
    // The base event is still answered by one of the view's own, with nothing in it, since the
    // delete is held back until the release.
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
    EXPECT_EQ(3, f.view->numRows());
    EXPECT_EQ((Ints{0, 1, 2}), f.column(0));
    // The deleted row's checked write reaches the base as -1: refused.
    tukp::TableError error;
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 0, 0, Datum::createInteger(5)));
    // Row 3 lies just past the three frozen rows, so this is refused for its index and not for a
    // deleted row.
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 3, 0, Datum::createInteger(5)));
    // The unchecked one keeps the value in the copy.
    f.view->setValue(0, 1, Datum::createInteger(42));
    // A rectangle reads as first row, number of rows, first column, number of columns: here one
    // cell at row 0, column 1.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 1, 1)] }"}), f.take());
    EXPECT_EQ(42, f.column(1)[0]);
    // A write to a shown row goes to the base, which reports it back.
    EXPECT_EQ(0, f.view->setValueChecked(&error, 2, 0, Datum::createInteger(7)));
    // The write to frozen row 2 lands in base row 1, and the base reports row 1. The view turns
    // that back into row 2, the position its observers know.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(2, 1, 0, 1)] }"}), f.take());
    EXPECT_EQ((Ints{0, 1, 7}), f.column(0));
    f.view->releaseBuffer();
    // The release sends just the delete that was held back. The 7 was emitted when it was written,
    // and the 42 goes away with the deleted row.
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 1)] }"}), f.take());
    EXPECT_EQ((Ints{1, 7}), f.column(0));
    EXPECT_EQ("", f.shadow->failure());
}

// The base's column 0 goes from 0 1 2 to 9 0 1 2, then 10 0 1 2, then 10 0 1 20, and the move
// makes it 10 20 1 0. Meanwhile the view shows 0 1 2 and then 0 1 20.
TEST(RowChangeBufferTableTransformerTest, InsertsAndMovesWaitForRelease)
{
    Fixture f(3);
    f.view->startBuffering();
    f.view->startBuffering();  // keeps the first copy
    f.base->insertRows(0, {{Datum::createInteger(9)}});
    f.base->setCells(0, 0, {Datum::createInteger(10)});  // not shown
    f.base->setCells(3, 0, {Datum::createInteger(20)});  // frozen row 2
    f.base->moveRows({0, 3, 2, 1}, 0);
    // Four base changes give four events, and just the write to a frozen row has content. Base row
    // 3 was row 2 before the insert, hence the 2 in the rectangle.
    EXPECT_EQ((Lines{"{ version 0 }", "{ version 0 }",
                     "{ version 0 cellUpdates [(2, 1, 0, 1)] }", "{ version 0 }"}),
              f.take());
    EXPECT_EQ((Ints{0, 1, 20}), f.column(0));
    f.view->releaseBuffer();
    // The 10 written to the inserted row while it was hidden must appear now: the release has to
    // show the base's current values for new rows, not those they were inserted with.
    EXPECT_EQ((Ints{10, 20, 1, 0}), f.column(0));
    EXPECT_EQ("", f.shadow->failure());
    // Drops the events of the first round, so that the last check sees just the second start and
    // release.
    f.take();
    f.view->startBuffering();
    f.view->releaseBuffer();  // nothing changed: nothing
    EXPECT_EQ(Lines{}, f.take());
}

// Column changes are not held back. The copy must gain and lose columns along with the base while
// its rows keep their frozen order.
TEST(RowChangeBufferTableTransformerTest, ColumnsAndCellsGoOutAtOnce)
{
    Fixture f(3);
    f.view->startBuffering();
    f.base->insertColumn(1, "x");
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(1, 1)] }"}), f.take());
    // The new column holds nil in the copy too, which `column` reads as -99.
    EXPECT_EQ((Ints{-99, -99, -99}), f.column(1));
    f.base->moveRows({2, 1, 0}, 1);
    // One update of several rows: one rectangle per row at the frozen
    // positions, merged and in row order.
    tukt::CellRange         update{0, 3, 0, 1};
    tukt::TableEvent        event;
    // The event refers to `update` and holds no copy of it, so `update` must live until the event
    // has been emitted.
    event.cellUpdates = tukt::Span<tukt::CellRange>(&update, 1);
    f.base->put(0, 0, Datum::createInteger(30));
    f.base->put(1, 0, Datum::createInteger(31));
    f.base->put(2, 0, Datum::createInteger(32));
    // Clears the event of the move and anything the writes left, so that the next check sees the
    // hand-made event alone.
    f.take();
    f.base->emit(event);
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 0, 1)] }"}), f.take());
    // The base was reversed, so its row 0 is frozen row 2, and its row 2 is frozen row 0. The
    // values 30, 31, 32 therefore show as 32, 31, 30.
    EXPECT_EQ((Ints{32, 31, 30}), f.column(0));
    f.base->removeColumns(0, 3);
    EXPECT_EQ(0, f.view->numColumns());
    // With every column gone the copy has no cells, yet it must still know that it has three rows:
    // the new column has to show three nils.
    f.base->insertColumn(0, "y");
    EXPECT_EQ((Ints{-99, -99, -99}), f.column(0));
    f.view->releaseBuffer();
    EXPECT_EQ("", f.shadow->failure());
}

// Mixes row inserts, deletes, shuffles, base writes and view writes, and compares the shadow after
// each step, so a failure names the round and step that caused it. The generator has a fixed seed,
// so runs can be repeated.
TEST(RowChangeBufferTableTransformerTest, RandomEventsKeepTheMirror)
{
    std::mt19937 random(11);
    Fixture      f(5);
    for (int round = 0; round < 40; ++round) {
        f.view->startBuffering();
        for (int step = 0; step < 6; ++step) {
            // Read anew in each step, since the steps before may have changed the number of base
            // rows.
            const int rows = f.base->numRows();
            switch (random() % 5) {
              case 0:
                // Taking the remainder by rows + 1 allows an insert after the last row and keeps
                // the divisor above zero for an empty table.
                f.base->insertRows(int(random() % (rows + 1)),
                                   {{Datum::createInteger(int(random() % 99))}});
                break;
              case 1:
                // An empty table has no row to remove, and a remainder by zero would be undefined.
                if (rows > 0) {
                    f.base->removeRows(int(random() % rows), 1);
                }
                break;
              case 2: {
                std::vector<int> order(static_cast<std::size_t>(rows));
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
                                     {Datum::createInteger(int(random() % 99))});
                }
                break;
              default:
                // The row is chosen from the view's count, not the base's, as the two differ while
                // buffering. The chosen row may already be deleted in the base, in which case the
                // write changes the copy alone.
                if (f.view->numRows() > 0) {
                    f.view->setValue(int(random() % f.view->numRows()), 1,
                                     Datum::createInteger(int(random() % 99)));
                }
            }
            ASSERT_EQ("", f.shadow->failure()) << round << " " << step;
        }
        f.view->releaseBuffer();
        ASSERT_EQ("", f.shadow->failure()) << round;
    }
}

// Checks the order and nesting of the recorded scopes, and that nothing stays allocated when a
// view is destroyed while buffering.
TEST(RowChangeBufferTableTransformerTest, ScopesAndAllocator)
{
    kyrma::TestAllocator allocator;
    {
        // The table takes its memory from the same allocator as the view, so the final count
        // covers both.
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"a"}, &allocator);
        table->appendRow({Datum::createInteger(1)});
        TestScriptedTable              *base = table.get();
        RowChangeBufferTableTransformer view(
            &allocator, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        tukp::TestInstrumentor recorder;
        view.setInstrumentor(&recorder);
        base->removeRows(0, 1);  // passing: no scope
        view.startBuffering();
        base->insertRows(0, {{Datum::createInteger(2)}});
        base->removeRows(0, 1);
        // The row inserted after the start was removed again, so the net change is nothing. The
        // log therefore has a `releaseBuffer` scope with no `emitProcessEvent` inside it.
        view.releaseBuffer();
        base->insertRows(0, {{Datum::createInteger(2)}});
        view.startBuffering();
        base->removeRows(0, 1);  // destroyed while buffering
        // While passing, a base event gives `emitProcessEvent` alone; while buffering, the same
        // scope is nested in `processEvent`. The log below is two passing changes and three
        // buffered ones, with the release between.
        EXPECT_EQ((Lines{"beginEvent emitProcessEvent", "end",
                         "beginEvent processEvent", "beginEvent emitProcessEvent",
                         "end", "end", "beginEvent processEvent",
                         "beginEvent emitProcessEvent", "end", "end",
                         "begin releaseBuffer", "end",
                         "beginEvent emitProcessEvent", "end",
                         "beginEvent processEvent",
                         "beginEvent emitProcessEvent", "end", "end"}),
                  recorder.log());
        // The recorder is declared after the view and so is destroyed first; the view must not
        // keep a pointer to it.
        view.setInstrumentor(nullptr);
    }
    // Read after the inner block, when the view and its table are gone.
    EXPECT_EQ(0, allocator.numBytesInUse());
}


// An allocator that fails the `k`-th allocation (counting from 0) and,
// with `failFrom`, every one after it; it counts blocks in use through a
// test allocator.
class FailingAllocator : public kyrma::Allocator {
  public:
    void failAt(int k) { d_countdown = k; d_persistent = false; }
    void failFrom(int k) { d_countdown = k; d_persistent = true; }
    void succeed() { d_countdown = -1; }

    // With `failAt(2)` two requests succeed, the third throws and sets the countdown to -1, and
    // later ones succeed again. With `failFrom(2)` the countdown stays at 0, so the third and all
    // later ones throw until `succeed` is called. A refused request does not reach the counting
    // allocator.
    void *allocate(size_type size) override
    {
        if (d_countdown == 0) {
            d_countdown = d_persistent ? 0 : -1;
            throw std::bad_alloc();
        }
        if (d_countdown > 0) {
            --d_countdown;
        }
        return d_counted.allocate(size);
    }

    // Freeing works in every state, so cleanup after a failure can still return its blocks.
    void deallocate(void *address) override { d_counted.deallocate(address); }

    std::int64_t numBlocksInUse() const { return d_counted.numBlocksInUse(); }
    std::int64_t numMismatches() const { return d_counted.numMismatches(); }

  private:
    kyrma::TestAllocator d_counted;
    // The number of requests that still succeed before one fails; 0 makes the next one fail, and
    // -1 means that none will.
    int                  d_countdown  = -1;
    bool                 d_persistent = false;
};

// The first difference between the cells `view` shows and those of
// `base`, empty when they are the same.
std::string differenceFromBase(const tukp::Table &view, const tukp::Table &base)
{
    // The sizes are compared first, so the loops below read cells that exist in both tables. A
    // view of 2 rows over a base of 5, with one column, gives "2 x 1 shown of 5 x 1".
    if (view.numRows() != base.numRows() || view.numColumns() != base.numColumns()) {
        return std::to_string(view.numRows()) + " x " + std::to_string(view.numColumns())
               + " shown of " + std::to_string(base.numRows()) + " x "
               + std::to_string(base.numColumns());
    }
    for (int r = 0; r < base.numRows(); ++r) {
        for (int c = 0; c < base.numColumns(); ++c) {
            if (TestTableShadow::cellText(view, r, c) != TestTableShadow::cellText(base, r, c)) {
                return "(" + std::to_string(r) + ", " + std::to_string(c) + ")";
            }
        }
    }
    return "";
}

// An allocation failure at any point of the buffering view's handling of
// a base event reaches the writer.  Failing once, the view takes its copy
// anew from the base (the rows frozen as they stand then) and replaces its
// rows in one event; with memory still short, it shows no row until the
// next base event takes the copy again.  Either way its observers stay in
// step, the release brings it to its base, and the view's end frees each
// block once.
TEST(RowChangeBufferTableTransformerTest, AFailedAllocationWhileBufferingLeavesTheViewInStep)
{
    // The edit is kept as a function because it is run again on a new table for each k; the name
    // goes into the failure messages.
    struct Edit {
        const char                             *name;
        std::function<void(tukb::BasicTable *)> apply;
    };
    const Edit edits[] = {
        {"rows removed, inserted and written", [](tukb::BasicTable *b) {
             // Rows 2 to 6 go and 60 rows come in at 4, so 300 rows become 355. The writes to rows
             // 0, 3, 6 and so on up to 198 then hit both kinds: base row 3 is frozen row 8, rows 4
             // to 63 are new and not shown, and row 66 is frozen row 11.
             b->removeRows(tukt::IndexRange{2, 5});
             b->insertRows(tukt::IndexRange{4, 60});
             for (int r = 0; r < 200; r += 3) {
                 b->setValue(r, 0, Datum::createInteger(-r));
             }
         }},
        {"a column inserted and rows moved", [](tukb::BasicTable *b) {
             const tukp::ColumnInfo info("x", tukp::ColumnType::e_UNKNOWN);
             b->insertCols(0, &info, 1);
             b->moveRows(tukt::IndexMove{0, 100, 50});
         }},
    };
    for (const Edit &edit : edits) {
        for (const bool persistent : {false, true}) {
            int failures = 0;
            // Each turn lets one more request succeed than the turn before. The loop ends at the
            // first k that the edit gets through without an exception, so every point of failure
            // before it has been tried.
            for (int k = 0;; ++k) {
                const std::string what = std::string(edit.name)
                                         + (persistent ? ", from " : ", at ")
                                         + std::to_string(k);
                ASSERT_LT(k, 5000) << what << ": never got through";
                FailingAllocator allocator;
                bool             threw = false;
                {
                    // The base gets none of the failing allocator's memory, so a failure counted
                    // by k comes from the view's work and not from the base's own.
                    kyrma::ManagedPtr<tukb::BasicTable> table =
                        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr, nullptr);
                    const tukp::ColumnInfo info("a", tukp::ColumnType::e_UNKNOWN);
                    table->insertCols(0, &info, 1);
                    table->appendRows(300);
                    for (int r = 0; r < 300; ++r) {
                        table->setValue(r, 0, Datum::createInteger(r));
                    }
                    tukb::BasicTable               *base = table.get();
                    RowChangeBufferTableTransformer view(
                        &allocator, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
                    TestTableShadow shadow(&view);
                    view.appendObserver(&shadow);
                    view.startBuffering();
                    // Armed after `startBuffering`, so k counts the requests made while the edit
                    // is handled and not those of the first copy.
                    if (persistent) {
                        allocator.failFrom(k);
                    }
                    else {
                        allocator.failAt(k);
                    }
                    try {
                        // The transaction joins the edit's changes, so that the view has to handle
                        // them together.
                        base->beginTransaction();
                        edit.apply(base);
                        base->endTransaction();
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    allocator.succeed();
                    ASSERT_EQ("", shadow.failure()) << what;
                    // With memory still short the view shows no row. After a single failure it has
                    // a fresh copy, frozen as the base stands now, so it must equal the base.
                    // Without a failure the rows are still the old frozen ones and may differ, so
                    // nothing is compared.
                    if (threw && persistent) {
                        ASSERT_EQ(0, view.numRows()) << what;
                    }
                    else if (threw) {
                        ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                    }
                    // For a view left without rows this is the base event that takes the copy
                    // again, now that memory is back. The write that follows must then reach
                    // observers at the right row.
                    base->insertRows(tukt::IndexRange{0, 2});
                    base->setValue(5, 0, Datum::createInteger(1000));
                    ASSERT_EQ("", shadow.failure()) << what;
                    view.releaseBuffer();
                    ASSERT_EQ("", shadow.failure()) << what;
                    ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                    // The view passes again after the release, so this delete must show at once.
                    base->removeRows(tukt::IndexRange{0, 3});
                    ASSERT_EQ("", shadow.failure()) << what;
                    ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                    view.removeObserver(&shadow);
                }
                // Checked after the inner block, so the view's destructor has run in whichever
                // state the failure left it.
                ASSERT_EQ(0, allocator.numBlocksInUse()) << what;
                ASSERT_EQ(0, allocator.numMismatches()) << what;
                if (!threw) {
                    break;
                }
                ++failures;
            }
            // If the edit asked for no memory, the loop would end at k = 0 without having tested a
            // failure.
            EXPECT_LT(0, failures) << edit.name << ": never reached the allocator";
        }
    }
}


// The release of a view left without rows by a failure shows every base
// row at once.
TEST(RowChangeBufferTableTransformerTest, ReleasingAViewLeftWithoutRowsShowsTheBase)
{
    FailingAllocator allocator;
    {
        kyrma::ManagedPtr<tukb::BasicTable> table =
            kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr, nullptr);
        const tukp::ColumnInfo info("a", tukp::ColumnType::e_UNKNOWN);
        table->insertCols(0, &info, 1);
        table->appendRows(50);
        for (int r = 0; r < 50; ++r) {
            table->setValue(r, 0, Datum::createInteger(r));
        }
        tukb::BasicTable               *base = table.get();
        RowChangeBufferTableTransformer view(&allocator,
                                             kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        TestTableShadow shadow(&view);
        view.appendObserver(&shadow);
        view.startBuffering();
        allocator.failFrom(0);
        base->beginTransaction();
        // The base goes from 50 rows to 45 and then to 85, while the view is left with none.
        base->removeRows(tukt::IndexRange{0, 5});
        base->insertRows(tukt::IndexRange{10, 40});
        EXPECT_THROW(base->endTransaction(), std::bad_alloc);
        allocator.succeed();
        ASSERT_EQ(0, view.numRows());
        // No base event has come since the failure, so there is no copy to work from: the release
        // itself has to bring in all 85 rows.
        view.releaseBuffer();
        EXPECT_FALSE(view.isBuffering());
        EXPECT_EQ("", shadow.failure());
        EXPECT_EQ("", differenceFromBase(view, *base));
        base->setValue(3, 0, Datum::createInteger(-3));
        EXPECT_EQ("", shadow.failure());
        EXPECT_EQ("", differenceFromBase(view, *base));
        view.removeObserver(&shadow);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// A base of one column "a" of `rows` rows, each holding a text long
// enough to take memory of its own in a copy.
kyrma::ManagedPtr<tukb::BasicTable> makeTextBase(int rows)
{
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr, nullptr);
    const tukp::ColumnInfo info("a", tukp::ColumnType::e_UNKNOWN);
    table->insertCols(0, &info, 1);
    table->appendRows(rows);
    // The texts outlive every table that refers to them.
    static std::vector<std::string> texts;
    // The list grows when more rows are asked for than before and is otherwise left alone: 200
    // rows and later 600 add 400 texts, and 200 once more adds none.
    while (int(texts.size()) < rows) {
        texts.push_back("a text of row " + std::to_string(texts.size())
                        + " long enough to be held");
    }
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, Datum::createStringRef(texts[std::size_t(r)], nullptr));
    }
    return table;
}

// An allocation failure while the view starts buffering reaches the
// caller and leaves the view passing, holding no more than a view that
// started and released: it follows its base, and a later start and
// release work.
TEST(RowChangeBufferTableTransformerTest, AFailedStartLeavesTheViewPassing)
{
    std::int64_t afterRelease = 0;
    {
        FailingAllocator                    reference;
        kyrma::ManagedPtr<tukb::BasicTable> table = makeTextBase(200);
        RowChangeBufferTableTransformer     view(&reference,
                                             kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view.startBuffering();
        view.releaseBuffer();
        // Read while the view is still alive, since its destruction would return the blocks to be
        // counted.
        afterRelease = reference.numBlocksInUse();
    }
    for (const bool persistent : {false, true}) {
        int failures = 0;
        for (int k = 0;; ++k) {
            const std::string what = std::string(persistent ? "from " : "at ") + std::to_string(k);
            ASSERT_LT(k, 5000) << what << ": never got through";
            FailingAllocator allocator;
            bool             threw = false;
            {
                kyrma::ManagedPtr<tukb::BasicTable> table = makeTextBase(200);
                tukb::BasicTable                   *base  = table.get();
                RowChangeBufferTableTransformer     view(
                    &allocator, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
                TestTableShadow shadow(&view);
                view.appendObserver(&shadow);
                if (persistent) {
                    allocator.failFrom(k);
                }
                else {
                    allocator.failAt(k);
                }
                try {
                    view.startBuffering();
                }
                catch (const std::bad_alloc &) {
                    threw = true;
                }
                allocator.succeed();
                if (threw) {
                    ASSERT_FALSE(view.isBuffering()) << what;
                    // An upper bound and not an equality, because a start that fails early may
                    // hold fewer blocks.
                    ASSERT_GE(afterRelease, allocator.numBlocksInUse()) << what;
                    base->removeRows(tukt::IndexRange{3, 4});
                    ASSERT_EQ("", shadow.failure()) << what;
                    ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                    // Starts again with memory available, so that both outcomes go on from here
                    // with a buffering view.
                    view.startBuffering();
                }
                ASSERT_TRUE(view.isBuffering()) << what;
                base->removeRows(tukt::IndexRange{0, 2});
                base->insertRows(tukt::IndexRange{5, 3});
                view.releaseBuffer();
                ASSERT_EQ("", shadow.failure()) << what;
                ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                view.removeObserver(&shadow);
            }
            ASSERT_EQ(0, allocator.numBlocksInUse()) << what;
            ASSERT_EQ(0, allocator.numMismatches()) << what;
            if (!threw) {
                break;
            }
            ++failures;
        }
        EXPECT_LT(0, failures) << "never reached the allocator";
    }
}

// An allocation failure while the view makes its release event reaches
// the caller and leaves the view buffering as it was: its observers still
// hold the frozen rows, later cell writes reach them there, and the next
// release brings the view to its base.
TEST(RowChangeBufferTableTransformerTest, AFailedReleaseLeavesTheViewBuffering)
{
    struct Edit {
        const char                             *name;
        std::function<void(tukb::BasicTable *)> apply;
    };
    const Edit edits[] = {
        {"every other row removed", [](tukb::BasicTable *b) {
             // Goes from the end to the front, so a removal does not shift the rows still to be
             // visited. Of 600 rows, the 300 at odd positions are left.
             for (int r = b->numRows() - 2; r >= 0; r -= 2) {
                 b->removeRows(tukt::IndexRange{r, 1});
             }
         }},
        {"rows inserted here and there", [](tukb::BasicTable *b) {
             // The row count is read again on every turn and grows by 2 while r grows by 7, so the
             // gap closes by 5 a turn: 120 turns, ending with 840 rows.
             for (int r = 0; r < b->numRows(); r += 7) {
                 b->insertRows(tukt::IndexRange{r, 2});
             }
         }},
        {"rows moved, removed and inserted", [](tukb::BasicTable *b) {
             // The margin of 20 keeps r + 7 and the three rows moved inside the table.
             for (int r = 0; r + 20 < b->numRows(); r += 12) {
                 b->moveRows(tukt::IndexMove{r, r + 7, 3});
             }
             for (int r = b->numRows() - 5; r >= 0; r -= 10) {
                 b->removeRows(tukt::IndexRange{r, 1});
             }
             b->insertRows(tukt::IndexRange{100, 30});
         }},
    };
    for (const Edit &edit : edits) {
        for (const bool persistent : {false, true}) {
            int failures = 0;
            for (int k = 0;; ++k) {
                const std::string what = std::string(edit.name)
                                         + (persistent ? ", from " : ", at ")
                                         + std::to_string(k);
                ASSERT_LT(k, 5000) << what << ": never got through";
                FailingAllocator allocator;
                bool             threw = false;
                {
                    kyrma::ManagedPtr<tukb::BasicTable> table = makeTextBase(600);
                    tukb::BasicTable                   *base  = table.get();
                    RowChangeBufferTableTransformer     view(
                        &allocator, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
                    TestTableShadow shadow(&view);
                    view.appendObserver(&shadow);
                    view.startBuffering();
                    // Run before the allocator is armed, so k counts the requests of the release
                    // alone. There is no transaction here, so the changes reach the view one by
                    // one.
                    edit.apply(base);
                    ASSERT_EQ("", shadow.failure()) << what;
                    if (persistent) {
                        allocator.failFrom(k);
                    }
                    else {
                        allocator.failAt(k);
                    }
                    try {
                        view.releaseBuffer();
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    allocator.succeed();
                    if (threw) {
                        ASSERT_TRUE(view.isBuffering()) << what;
                        // A failed release sends no event, so the shadow is asked to compare
                        // itself with the view now instead of waiting for one.
                        ASSERT_TRUE(shadow.check("after the failed release")) << what << ": "
                                                                             << shadow.failure();
                        // Depending on the edit, base row 1 is a frozen row or a hidden one: after
                        // the removals it is frozen row 3, and after the inserts it is a new row
                        // that is not shown yet.
                        base->setValue(1, 0, Datum::createInteger(-1));
                        ASSERT_EQ("", shadow.failure()) << what;
                        // The row changes must still be held after the failure, or this second
                        // release could not bring the view to its base.
                        view.releaseBuffer();
                    }
                    ASSERT_FALSE(view.isBuffering()) << what;
                    ASSERT_EQ("", shadow.failure()) << what;
                    ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                    base->removeRows(tukt::IndexRange{0, 3});
                    ASSERT_EQ("", shadow.failure()) << what;
                    ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                    view.removeObserver(&shadow);
                }
                ASSERT_EQ(0, allocator.numBlocksInUse()) << what;
                ASSERT_EQ(0, allocator.numMismatches()) << what;
                if (!threw) {
                    break;
                }
                ++failures;
            }
            EXPECT_LT(0, failures) << edit.name << ": never reached the allocator";
        }
    }
}

}  // namespace
}  // namespace tukx_rowchangebuffertabletransformer_t
