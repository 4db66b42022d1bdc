/*
 * Exercises a view that adds columns of its own to the right of a base table's columns, where an
 * own cell reads the column's constant until a value is written to it. The tests edit the base or
 * the view, then compare the cells read back, the event texts an observer gathered and the
 * counters. For writes that the view holds back, two worlds get the same edits: one lets runs
 * build up, the other reads the counters after each write so that nothing stays held, and both
 * must end alike. Observers are detached before they are destroyed, which the fixtures see to in
 * their destructors.
 */
#include <tukx_storagetabletransformer.h>

#include <tukx_eventbuffertabletransformer.h>
#include <tukx_testtableshadow.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tukx_storagetabletransformer_t {
namespace {

using kemd::Datum;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using tukx::StorageTableTransformer;
using Lines = std::vector<std::string>;

// A base of columns "a" and "b" and `rows` rows, cell (i, j) = 10 i + j.
struct Fixture {
    // Declared before `view` because `make` fills it while `view` is being built. The view holds
    // the table; this plain pointer is for edits made directly on the base and owns nothing.
    BasicTable             *base;
    StorageTableTransformer view;
    TestTableObserver       observer;

    // Static, so that it can run in a member initializer, and so that the other worlds below can
    // build the same base. The caller gets ownership through the result and a plain `BasicTable`
    // pointer through `raw`.
    static kyrma::ManagedPtr<tukp::Table> make(BasicTable **raw, int rows)
    {
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
        const tukp::ColumnInfo infos[] = {
            tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN)};
        table->insertCols(0, infos, 2);
        table->appendRows(rows);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < 2; ++j) {
                table->setValue(i, j, Datum::createInteger(10 * i + j));
            }
        }
        *raw = table.get();
        // The plain pointer has to be taken before this move, which hands the table over to the
        // returned pointer and leaves `table` empty.
        return kyrma::ManagedPtr<tukp::Table>(std::move(table));
    }

    explicit Fixture(int rows = 3)
    : view(nullptr, make(&base, rows))
    {
        // Attached once the base is filled, so the events start empty: a test sees just what it
        // does itself.
        view.appendObserver(&observer);
    }
    // `observer` is declared after `view` and so is destroyed first; without this the view would
    // be left pointing at a dead observer.
    ~Fixture() { view.removeObserver(&observer); }

    std::string cell(int row, int column) const
    {
        return tukx::TestTableShadow::cellText(view, row, column);
    }

    // The cells of one column, top to bottom.
    Lines column(int c) const
    {
        Lines out;
        for (int i = 0; i < view.numRows(); ++i) {
            out.push_back(cell(i, c));
        }
        return out;
    }
};

TEST(StorageTableTransformerTest, OwnColumnsFollowTheBaseColumns)
{
    Fixture f;
    EXPECT_EQ(2, f.view.numColumns());
    f.view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_INT));
    EXPECT_EQ(3, f.view.numColumns());
    // A column insert is written as (first column, count): the new column is view column 2, after
    // base columns 0 and 1.
    EXPECT_EQ(Lines{"{ version 0 columnInserts [(2, 1)] }"}, f.observer.events());
    // An own column without a constant reads as nil in each row. The extra parentheses keep the
    // macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ((Lines{"[nil]", "[nil]", "[nil]"}), f.column(2));
    EXPECT_EQ("x", f.view.columnInfo(2).name);
    EXPECT_EQ(tukp::ColumnType::e_INT, f.view.columnInfo(2).type);
    EXPECT_EQ(2, f.view.columnIndex("x"));
    EXPECT_EQ(1, f.view.columnIndex("b"));
    EXPECT_EQ(-1, f.view.columnIndex("y"));

    // An own column named like a base column: the base wins.
    f.view.appendColumn(tukp::ColumnInfo("a", tukp::ColumnType::e_INT));
    // The new own column is view column 3, yet the name gives 0, the base's "a".
    EXPECT_EQ(0, f.view.columnIndex("a"));
}

TEST(StorageTableTransformerTest, ConstantsAndPerRowValues)
{
    Fixture f;
    f.view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_INT));
    f.observer.clear();
    // Setting the value the column already has also returns 0 but makes no event; an unknown name
    // returns -1 and makes none either. The one event reads (first row, rows, first column,
    // columns): rows 0 to 2 of column 2.
    EXPECT_EQ(0, f.view.setColumnValue("x", Datum::createInteger(5)));
    EXPECT_EQ(0, f.view.setColumnValue("x", Datum::createInteger(5)));
    EXPECT_EQ(-1, f.view.setColumnValue("nope", Datum::createInteger(5)));
    EXPECT_EQ(Lines{"{ version 0 cellUpdates [(0, 3, 2, 1)] }"},
              f.observer.events())
        << "once, not again for the same value";

    f.observer.clear();
    f.view.setValue(1, 2, Datum::createInteger(5));
    EXPECT_TRUE(f.observer.events().empty()) << "the constant: no storage";
    tukp::TableError error;
    // A value other than the constant is stored for that row alone, so the event covers one cell,
    // (1, 1, 2, 1), and rows 0 and 2 go on reading 5.
    EXPECT_EQ(0, f.view.setValueChecked(&error, 1, 2, Datum::createInteger(7)));
    EXPECT_EQ(Lines{"{ version 0 cellUpdates [(1, 1, 2, 1)] }"},
              f.observer.events());
    EXPECT_EQ((Lines{"5", "7", "5"}), f.column(2));

    // Base rows: new ones read the constant, deleted ones take their value.
    f.base->insertRows(tukt::IndexRange{0, 1});
    // The row inserted at 0 pushes the stored 7 from row 1 to row 2. Removing row 2 next drops
    // that 7, and what is left reads the constant.
    EXPECT_EQ((Lines{"5", "5", "7", "5"}), f.column(2));
    f.base->removeRows(tukt::IndexRange{2, 1});
    EXPECT_EQ((Lines{"5", "5", "5"}), f.column(2));
    f.view.setValue(2, 2, Datum::createInteger(8));
    // The ranges name old rows in their new order: old row 2 first, then old rows 0 and 1. The 8
    // stored in row 2 therefore ends up in row 0.
    const std::vector<tukt::IndexRange> order = {{2, 1}, {0, 2}};
    f.base->moveRows(order);
    EXPECT_EQ((Lines{"8", "5", "5"}), f.column(2)) << "range moves follow";

    f.observer.clear();
    // A new constant overrides stored cells as well: the 8 in row 0 is gone, and one event covers
    // the whole column.
    EXPECT_EQ(0, f.view.setColumnValue("x", Datum::createInteger(9)));
    EXPECT_EQ((Lines{"9", "9", "9"}), f.column(2));
    EXPECT_EQ(Lines{"{ version 0 cellUpdates [(0, 3, 2, 1)] }"},
              f.observer.events());
    EXPECT_EQ(0, f.view.setColumnValue("x", Datum::createInteger(9)));
    EXPECT_EQ(1u, f.observer.events().size());
}

TEST(StorageTableTransformerTest, CheckedAccessAndBaseColumns)
{
    Fixture f;
    f.view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_INT));
    tukp::TableError   error;
    kemd::ManagedDatum result;
    // The table has 3 rows and 3 columns here, so row 3 and column 3 are the first indexes past
    // the end. Checked calls report these as -1, or as null where a pointer is returned.
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 3, 2, Datum::createInteger(1)));
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 0, 3, Datum::createInteger(1)));
    EXPECT_EQ(-1, f.view.getValueChecked(&result, -1, 0));
    EXPECT_EQ(nullptr, f.view.valuePtrChecked(&result, 0, 3));
    // Column 1 belongs to the base, so the write goes through to it: the cell read directly from
    // `base` changes from 21 to -4.
    EXPECT_EQ(0, f.view.setValueChecked(&error, 2, 1, Datum::createInteger(-4)));
    EXPECT_EQ("-4", tukx::TestTableShadow::cellText(*f.base, 2, 1));
    EXPECT_EQ(0, f.view.getValueChecked(&result, 2, 1));
    EXPECT_EQ(-4, result.datum().theInteger());

    // A base column insert moves the own column along.
    f.view.setValue(0, 2, Datum::createInteger(3));
    const tukp::ColumnInfo c("c", tukp::ColumnType::e_UNKNOWN);
    // With a base column put in at 0, "x" moves from view column 2 to 3. Its stored 3 must be
    // found there, and the lookup by name must give the new index.
    f.base->insertCols(0, &c, 1);
    EXPECT_EQ(4, f.view.numColumns());
    EXPECT_EQ("3", f.cell(0, 3));
    EXPECT_EQ(3, f.view.columnIndex("x"));
}

TEST(StorageTableTransformerTest, CheckedPointersAreThePlainOnesInsideTheTable)
{
    // Every coordinate around the table, base and own columns: inside,
    // the checked read gives what the unchecked one gives and counts one
    // read; outside, null and no read.
    Fixture f;
    f.view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_INT));
    f.view.setValue(1, 2, Datum::createInteger(6));
    kemd::ManagedDatum buffer;
    // Both loops run from -1 to one past the last index, so 5 by 5 coordinates are tried, of which
    // 3 by 3 lie inside the table.
    for (int row = -1; row <= f.view.numRows(); ++row) {
        for (int column = -1; column <= f.view.numColumns(); ++column) {
            // Copied before the checked read, since the count is compared again after it. It is
            // taken afresh for each coordinate because the unchecked read further down counts too.
            const std::int64_t reads = f.view.statistics()->valuePtrCount;
            const kemd::Datum *checked = f.view.valuePtrChecked(&buffer, row, column);
            const bool inside = row >= 0 && row < f.view.numRows() && column >= 0
                                && column < f.view.numColumns();
            EXPECT_EQ(reads + (inside ? 1 : 0), f.view.statistics()->valuePtrCount)
                << row << ", " << column;
            if (!inside) {
                EXPECT_EQ(nullptr, checked) << row << ", " << column;
                continue;
            }
            // Compares addresses, not values; both calls are given the same buffer.
            EXPECT_EQ(f.view.valuePtr(&buffer, row, column), checked)
                << row << ", " << column;
        }
    }
}

TEST(StorageTableTransformerTest, VisitsCutWindowsAtTheOwnColumns)
{
    struct Recorder : tukp::TableValueVisitor {
        Lines cells;
        void  visit(int row, int column, const Datum &value) override
        {
            // A nil value holds no integer, so its type is looked at before `theInteger` is
            // called.
            cells.push_back(std::to_string(row) + "," + std::to_string(column)
                            + "="
                            + (value.type() == Datum::e_NIL
                                   ? std::string("nil")
                                   : std::to_string(value.theInteger())));
        }
        // Recorded just like a plain visit, so the test accepts a value through either callback.
        void visitOwned(int row, int column, const Datum &value) override
        {
            visit(row, column, value);
        }
        kyrma::Allocator *allocator() const override { return nullptr; }
    };
    Fixture f(2);
    f.view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_INT));
    f.view.setColumnValue("x", Datum::createInteger(5));
    f.view.setValue(1, 2, Datum::createInteger(6));
    Recorder                            recorder;
    // A window is (target row, first row, rows, target column, first column, columns). The first
    // one maps view rows 0 and 1, columns 1 and 2, to rows 10 and 11, columns 20 and 21, so view
    // cell (1, 2), a 6, arrives as "11,21=6".
    const std::vector<tukp::CellWindow> windows = {{10, 0, 2, 20, 1, 2},
                                                   {30, 1, 1, 40, 2, 1},
                                                   {50, 0, 1, 60, 0, 1}};
    f.view.visitCellValues(&recorder, windows);
    // The order of the visits is not part of what is tested, so the cells are sorted before they
    // are compared.
    std::sort(recorder.cells.begin(), recorder.cells.end());
    EXPECT_EQ((Lines{"10,20=1", "10,21=5", "11,20=11", "11,21=6", "30,40=6",
                     "50,60=0"}),
              recorder.cells);
    const tukp::TableStatistics *statistics = f.view.statistics();
    // The first window spans base column 1 and own column 2 and is cut in two. The second lies in
    // the own column and the third in the base, which makes 4 windows out of 3.
    EXPECT_EQ(3, statistics->windowsInCount);
    EXPECT_EQ(4, statistics->windowsOutCount) << "two own parts, two base";
}

TEST(StorageTableTransformerTest, RandomEditsAgainstAShadow)
{
    Fixture f(6);
    f.view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_INT));
    f.view.appendColumn(tukp::ColumnInfo("y", tukp::ColumnType::e_INT));
    // Made after both own columns are in place and attached before the first edit, so it starts
    // from the view's state and then hears of each change.
    tukx::TestTableShadow shadow(&f.view);
    f.view.appendObserver(&shadow);
    // A fixed start value gives the same edits on each run, so a failing step can be run again.
    unsigned seed = 7;
    auto     next = [&](int bound) {
        // The unsigned product wraps around by definition. The lowest bits of such a generator
        // repeat after short cycles, so the low eight are dropped before the remainder is taken.
        // `bound` must be above zero.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % unsigned(bound));
    };
    // Texts as well as numbers: a cell or constant with a block takes the
    // writes' other path, and a text constant leaves markers in the cells.
    const std::string texts[] = {std::string(20, 'p'), std::string(20, 'q')};
    const auto        valueOf = [&](int pick) {
        return pick < 4 ? Datum::createInteger(pick)
                        : Datum::createStringRef(texts[pick - 4].c_str(), nullptr);
    };
    // Stops at the first mismatch, so the message names the step that caused it and not a later
    // consequence.
    for (int step = 0; step < 300 && shadow.failure().empty(); ++step) {
        const int rows = f.view.numRows();
        switch (next(6)) {
          case 0:
            // `rows + 1` possible positions: an insert at the very end, or into an empty table, is
            // tried too.
            f.base->insertRows(tukt::IndexRange{next(rows + 1), 1 + next(2)});
            break;
          case 1:
            if (rows > 0) {
                f.base->removeRows(tukt::IndexRange{next(rows), 1});
            }
            break;
          case 2:
            if (rows > 1) {
                // The cut lies between 1 and `rows - 1`, so neither range is empty. With 5 rows
                // and a cut at 2 the new order is old rows 2, 3, 4, 0, 1.
                const int cut = 1 + next(rows - 1);
                const std::vector<tukt::IndexRange> order = {{cut, rows - cut},
                                                             {0, cut}};
                f.base->moveRows(order);
            }
            break;
          case 3:
            if (rows > 1) {
                f.base->moveRows(tukt::IndexMove{0, rows - 1, 1});
            }
            break;
          case 4:
            // One time in four the constant is a text, otherwise a number from 0 to 2. So few
            // values make it likely that a constant is set to what it already is.
            f.view.setColumnValue(next(2) ? "x" : "y", valueOf(next(4) == 0 ? 4 + next(2) : next(3)));
            break;
          default:
            if (rows > 0) {
                // Writes to own columns only, view columns 2 and 3. The picks 0 to 3 are numbers
                // that can equal the constant, 4 and 5 are the two texts.
                f.view.setValue(next(rows), 2 + next(2), valueOf(next(6)));
            }
        }
        // A write that made no event shows at once.
        shadow.check("step " + std::to_string(step));
    }
    EXPECT_EQ("", shadow.failure());
    // Guards against a run that passes because hardly anything happened.
    EXPECT_GT(shadow.events(), 100);
    f.view.removeObserver(&shadow);
}

// The stored cells (row blocks and the strings cloned into them) come
// from the view's allocator and all go back to it when the view goes,
// through row inserts, deletes, rewrites and constants meanwhile.
// A storage view over a base of 8 rows with the own column "x" (view
// column 2), a buffer its only observer, an observer of the buffer.
struct HeldWorld {
    // The order of the members matters: `base` is filled while `view` is built, and `view` must
    // outlive `buffer`, which reads through it. Members are destroyed in reverse order.
    BasicTable                        *base = nullptr;
    StorageTableTransformer            view;
    tukx::EventBufferTableTransformer  buffer;
    TestTableObserver                  observer;
    bool                               settled;  // counters read after each write

    explicit HeldWorld(bool settleEachWrite)
    : view(nullptr, Fixture::make(&base, 8))
    , buffer(kyrma::ManagedPtr<tukp::Table>(&view, nullptr, nullptr))
    , settled(settleEachWrite)
    {
        // The column is added when the buffer already sits on the view but has no observer yet.
        // The buffer therefore counts this insert as an event, while `observer` never lists it.
        view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN));
        buffer.appendObserver(&observer);
        buffer.startBuffering();
    }
    ~HeldWorld() { buffer.removeObserver(&observer); }

    void write(int row, int column, int value)
    {
        view.setValue(row, column, Datum::createInteger(value));
        // Reading the counters makes the view hand over what it holds, so a settled world never
        // has a held write when `write` returns.
        if (settled) {
            view.statistics();
        }
    }
};

// A pass of writes down an own column into a buffering buffer, the view's
// only observer, is held back from its third write on; whatever comes next
// hands it over.  The events, the cells and the counts of the view and the
// buffer are then those of the same writes handed over one by one.
TEST(StorageTableTransformerTest, APassIntoABufferingBufferIsHeldUntilAnythingElseHappens)
{
    // The first two writes of a pass are handed over at once and the rest are held, so `held` is
    // `writes - 2`: 4 writes leave 2, 6 leave 4, and 2 leave none. `next` is the action that
    // follows the pass; it is empty for the flush, as a flush comes after each case anyway.
    struct Case {
        const char                  *what;
        int                          writes;  // rows 0.. of "x"
        int                          held;    // held back after them
        std::function<void(HeldWorld &)> next;
    };
    const Case cases[] = {
        {"the view's counters read", 4, 2, [](HeldWorld &w) { w.view.statistics(); }},
        {"the buffer's counters read", 4, 2, [](HeldWorld &w) { w.buffer.statistics(); }},
        {"the flush", 6, 4, [](HeldWorld &) {}},
        {"a write further down", 4, 2, [](HeldWorld &w) { w.write(6, 2, 7); }},
        {"a write of the next row", 4, 2, [](HeldWorld &w) { w.write(4, 2, 7); }},
        {"a checked write", 4, 2,
         [](HeldWorld &w) {
             tukp::TableError error;
             w.view.setValueChecked(&error, 4, 2, Datum::createInteger(7));
         }},
        {"a write of a base cell", 4, 2, [](HeldWorld &w) { w.write(1, 0, 7); }},
        {"a row inserted into the base", 4, 2,
         [](HeldWorld &w) { w.base->insertRows(tukt::IndexRange{1, 2}); }},
        {"an observer that comes and goes", 4, 2,
         [](HeldWorld &w) {
             TestTableObserver visitor;
             w.view.appendObserver(&visitor);
             w.view.removeObserver(&visitor);
         }},
        {"a transaction", 4, 2,
         [](HeldWorld &w) {
             w.view.beginTransaction();
             w.write(4, 2, 7);
             w.view.endTransaction();
         }},
        {"the column set whole", 4, 2,
         [](HeldWorld &w) { w.view.setColumnValue("x", Datum::createInteger(3)); }},
        {"a column appended", 4, 2,
         [](HeldWorld &w) {
             w.view.appendColumn(tukp::ColumnInfo("y", tukp::ColumnType::e_UNKNOWN));
         }},
        {"two writes: nothing held yet", 2, 0, [](HeldWorld &) {}},
    };
    for (const Case &c : cases) {
        // A new pair for each case, so that no events or counts carry over from the case before.
        HeldWorld  held(false), plain(true);
        HeldWorld *both[] = {&held, &plain};
        for (HeldWorld *w : both) {
            for (int r = 0; r < c.writes; ++r) {
                w->write(r, 2, 100 + r);
            }
        }
        // Checked before anything else touches the view, since even a look at its counters would
        // bring the number down to 0.
        EXPECT_EQ(c.held, held.view.numHeldWrites()) << c.what;
        EXPECT_EQ(0, plain.view.numHeldWrites()) << c.what;
        for (HeldWorld *w : both) {
            c.next(*w);
            // An action may itself be a write that stays held, such as the next row of the pass;
            // the flush then hands it over, so both worlds are compared with nothing pending.
            w->buffer.flush();
        }
        EXPECT_EQ(0, held.view.numHeldWrites()) << c.what;
        EXPECT_EQ(plain.observer.events(), held.observer.events()) << c.what;
        for (int r = 0; r < held.view.numRows(); ++r) {
            for (int col = 0; col < held.view.numColumns(); ++col) {
                EXPECT_EQ(tukx::TestTableShadow::cellText(plain.view, r, col),
                          tukx::TestTableShadow::cellText(held.view, r, col))
                    << c.what << " " << r << " " << col;
            }
        }
        const tukp::TableStatistics &view = *held.view.statistics();
        const tukp::TableStatistics &buffer = *held.buffer.statistics();
        EXPECT_EQ(plain.view.statistics()->setValueCount, view.setValueCount) << c.what;
        // Equal counts alone would also hold if both worlds had missed the same writes. The lower
        // bound rules that out, and is no equality because some actions write further cells.
        EXPECT_LE(std::int64_t(c.writes), view.setValueCount) << c.what;
        EXPECT_EQ(plain.buffer.statistics()->eventsCount, buffer.eventsCount) << c.what;
        EXPECT_EQ(plain.buffer.statistics()->cellUpdatesCount, buffer.cellUpdatesCount)
            << c.what;
        EXPECT_LE(std::int64_t(c.writes), buffer.cellUpdatesCount) << c.what;
    }
    // The plain pass alone, literally: one event for the run.
    HeldWorld w(false);
    for (int r = 0; r < 5; ++r) {
        w.write(r, 2, r);
    }
    EXPECT_EQ(3, w.view.numHeldWrites());
    // All 5 writes are counted although 3 were held: asking for the counters hands those over
    // first, which the next line confirms.
    EXPECT_EQ(5, w.view.statistics()->setValueCount);
    EXPECT_EQ(0, w.view.numHeldWrites());
    EXPECT_EQ(1 + 5, w.buffer.statistics()->eventsCount);  // the column insert, the cells
    EXPECT_EQ(5, w.buffer.statistics()->cellUpdatesCount);
    w.buffer.flush();
    // The buffer was told of 5 single cells in rows 0 to 4 and passes them on as one area of 5
    // rows.
    EXPECT_EQ(Lines{"{ version 0 cellUpdates [(0, 5, 2, 1)] }"}, w.observer.events());
}

// HeldWorld's parts on an allocator of their own, with the own columns
// "x" and "y" (view columns 2 and 3).
struct CountedWorld {
    // Declared first and so destroyed last, after the view has given its blocks back. The base and
    // the buffer are not given it, so its block count reflects the view's memory.
    kyrma::TestAllocator              ta;
    BasicTable                       *base = nullptr;
    StorageTableTransformer           view;
    tukx::EventBufferTableTransformer buffer;
    TestTableObserver                 observer;
    bool                              settled;

    explicit CountedWorld(bool settleEachWrite)
    : view(&ta, Fixture::make(&base, 12))
    , buffer(kyrma::ManagedPtr<tukp::Table>(&view, nullptr, nullptr))
    , settled(settleEachWrite)
    {
        view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN));
        view.appendColumn(tukp::ColumnInfo("y", tukp::ColumnType::e_UNKNOWN));
        buffer.appendObserver(&observer);
        buffer.startBuffering();
    }
    ~CountedWorld() { buffer.removeObserver(&observer); }

    void write(int row, int column, const Datum &value)
    {
        view.setValue(row, column, value);
        // Keeps this world free of held writes, as in `HeldWorld::write`.
        if (settled) {
            view.statistics();
        }
    }
};

// Passes of numbers down the own columns, held back and written by the
// cursor, against the same writes handed over one by one: random passes
// over cells that hold numbers, strings or the markers a string constant
// leaves, among single writes, constants, row changes and flushes.  The
// cells, the blocks in use (a string a held number replaces is freed),
// the events and the counts are the same.
TEST(StorageTableTransformerTest, RandomPassesOverAnyCellsAsIfHandedOverOneByOne)
{
    const std::string texts[] = {std::string(24, 's'), std::string(24, 't')};
    int               heldSteps = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        // A plain remainder, not a standard distribution: the sequence of `std::mt19937` is fixed
        // by the standard, while the results of distributions may differ between libraries. The
        // same seed thus gives the same draws.
        const auto   pick = [&](int bound) { return int(random() % unsigned(bound)); };
        const auto   valueOf = [&](int kind) {
            switch (kind) {
              case 0:
                return Datum::createInteger(pick(1000));
              case 1:
                return Datum::createDouble(pick(100) + 0.5);
              case 2:
                return Datum::createNull();
              default:
                return Datum::createStringRef(texts[pick(2)].c_str(), nullptr);
            }
        };
        CountedWorld  held(false), plain(true);
        CountedWorld *both[] = {&held, &plain};
        for (int step = 0; step < 80; ++step) {
            // The row count of one world serves for both, since the end of each step asserts that
            // they are equal.
            const int rows   = held.view.numRows();
            const int column = 2 + pick(2);
            switch (pick(8)) {
              case 0: {
                // Value and row are drawn once, outside the loop over the worlds. Drawing inside
                // it would give the two worlds different edits.
                const Datum value = valueOf(pick(4));
                const int   row   = rows ? pick(rows) : 0;
                for (CountedWorld *w : both) {
                    if (rows) {
                        w->write(row, column, value);
                    }
                }
              } break;
              case 1: {
                // Half of the constants are texts, the rest integers or doubles, so passes often
                // meet cells that hold a text constant's markers.
                const Datum value = valueOf(pick(2) ? 3 : pick(2));
                for (CountedWorld *w : both) {
                    w->view.setColumnValue(column == 2 ? "x" : "y", value);
                }
              } break;
              case 2: {
                const tukt::IndexRange range{pick(rows + 1), 1 + pick(3)};
                for (CountedWorld *w : both) {
                    w->base->insertRows(range);
                }
              } break;
              case 3:
                if (rows > 2) {
                    // The first row is at most `rows - 2` and the count at most 2, so the range
                    // never runs past the end. As this needs more than 2 rows, at least one row is
                    // left.
                    const tukt::IndexRange range{pick(rows - 1), 1 + pick(2)};
                    for (CountedWorld *w : both) {
                        w->base->removeRows(range);
                    }
                }
                break;
              case 4:
                for (CountedWorld *w : both) {
                    w->buffer.flush();
                    // Started again so that the passes of later steps once more run into a
                    // buffering buffer.
                    w->buffer.startBuffering();
                }
                break;
              default: {
                // A pass of numbers, now and then with a string in it.
                const int first  = rows ? pick(rows) : 0;
                // From 2 to 11 rows, cut off at the table's end: with 12 rows and a start at 9, at
                // most 3. These passes are the default case, taken for three of the eight picks.
                const int length = std::min(rows - first, 2 + pick(10));
                for (int r = first; r < first + length; ++r) {
                    const Datum value = valueOf(pick(12) == 0 ? 3 : pick(2));
                    for (CountedWorld *w : both) {
                        w->write(r, column, value);
                    }
                    // Counts the writes after which something was held, for the check at the end
                    // of the test.
                    heldSteps += held.view.numHeldWrites() > 0;
                }
              }
            }
            EXPECT_EQ(0, plain.view.numHeldWrites());
            // Compared before the cells and counters are read, while writes may still be held.
            // Equal numbers mean that a held number has already freed the string it replaced and
            // does not wait for the handover.
            EXPECT_EQ(plain.ta.numBlocksInUse(), held.ta.numBlocksInUse())
                << "seed " << seed << " step " << step;
            // An assertion and not an expectation, because the loop below uses the row numbers of
            // one world to read the other.
            ASSERT_EQ(plain.view.numRows(), held.view.numRows());
            for (int r = 0; r < held.view.numRows(); ++r) {
                for (int c = 2; c < 4; ++c) {
                    ASSERT_EQ(tukx::TestTableShadow::cellText(plain.view, r, c),
                              tukx::TestTableShadow::cellText(held.view, r, c))
                        << "seed " << seed << " step " << step << " cell " << r << " " << c;
                }
            }
        }
        for (CountedWorld *w : both) {
            // Brings out what the last steps left buffered; the events compared next are those of
            // all flushes of this seed.
            w->buffer.flush();
        }
        EXPECT_EQ(plain.observer.events(), held.observer.events()) << "seed " << seed;
        EXPECT_EQ(plain.view.statistics()->setValueCount, held.view.statistics()->setValueCount);
        EXPECT_EQ(plain.buffer.statistics()->cellUpdatesCount,
                  held.buffer.statistics()->cellUpdatesCount);
    }
    // Without this the test could pass with no write ever held, and would then compare two equal
    // paths.
    EXPECT_GT(heldSteps, 200) << "passes were held";
}

TEST(StorageTableTransformerTest, StoredCellsComeFromTheViewsAllocator)
{
    // Outlives the inner block, so the counts after it are taken when the view is gone.
    kyrma::TestAllocator ta;
    BasicTable          *base = nullptr;
    {
        StorageTableTransformer view(&ta, Fixture::make(&base, 40));
        view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN));
        // Taken after the column is added, so that growth from here on comes from the cells
        // written.
        const std::int64_t before = ta.numBlocksInUse();
        const std::string  text(100, 'q');
        for (int i = 0; i < 40; ++i) {
            view.setValue(i, 2, i % 2 ? Datum::createInteger(i)
                                      : Datum::createStringRef(text.c_str(), nullptr));
        }
        EXPECT_LT(before, ta.numBlocksInUse()) << "the rows and strings stored";
        // Rows 5 to 14 go, then three rows come in at the top, so an old row below 5 moves down by
        // 3. The write to row 3 therefore replaces the string that old row 0 held.
        base->removeRows(tukt::IndexRange{5, 10});
        base->insertRows(tukt::IndexRange{0, 3});
        view.setValue(3, 2, Datum::createInteger(7));
        EXPECT_EQ("7", tukx::TestTableShadow::cellText(view, 3, 2));
        // Row 5 was row 2, of a string; row 4 was row 1.
        EXPECT_NE(std::string::npos, tukx::TestTableShadow::cellText(view, 5, 2).find(text));
        EXPECT_EQ("1", tukx::TestTableShadow::cellText(view, 4, 2));
        // Row 5 held a string of its own; the constant must replace it, and its memory must be
        // back with the allocator at the end.
        view.setColumnValue("x", Datum::createInteger(9));
        EXPECT_EQ("9", tukx::TestTableShadow::cellText(view, 5, 2));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(StorageTableTransformerTest, ProcessingCarriesTheObjectIdAttribute)
{
    struct Probe : TestTableObserver {
        const void *view = nullptr;
        bool        seen = false;
        void processEvent(const tukp::Table *table,
                          const tukt::TableEvent &event) override
        {
            // Looked up inside the callback, because the attribute is expected in the context
            // while the event is being processed. Its value is the view's address as a 64-bit
            // integer.
            seen = kivl_AttributeContext::getContext()->hasAttribute(kivl_Attribute(
                "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(view))));
            TestTableObserver::processEvent(table, event);
        }
    };
    Fixture f;
    Probe   probe;
    probe.view = &f.view;
    f.view.appendObserver(&probe);
    // The write is made on the base, so the event reaches the probe by way of the view.
    f.base->setValue(0, 0, Datum::createInteger(3));
    EXPECT_TRUE(probe.seen);
    // The probe is declared after the fixture and is destroyed before it, so it has to be detached
    // here.
    f.view.removeObserver(&probe);
}

}  // namespace
}  // namespace tukx_storagetabletransformer_t
