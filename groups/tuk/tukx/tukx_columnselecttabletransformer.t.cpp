/*
 * Checks a view that shows chosen columns of a base table by name, where a chosen column may be
 * renamed, repeated or absent from the base. A change to the base or to the selection goes through
 * the view, and an observer on the view keeps the resulting events as lines of text, which the
 * tests compare with the expected text. Cases written by hand spell out that text, while the
 * random ones work it out with a slow, plain rule from the selection list and the base's column
 * indexes. The observers keep adding to their log, so tests clear it before the step they look at.
 * An observer has to be taken off the view before either of the two is destroyed.
 */
#include <tukx_columnselecttabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukxi_cellupdateset.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_cellrange.h>
#include <tukt_indexrange.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <cstdint>
#include <string>
#include <vector>

namespace tukx_columnselecttabletransformer_t {
namespace {

using kemd::Datum;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using tukx::ColumnSelectTableTransformer;
using Selection = tukx::ColumnSelectTableTransformer_Selection;
using Lines     = std::vector<std::string>;

// A base with the named columns and `rows` rows; cell (i, j) holds
// 10 * i + j, so a cell tells where it came from.
BasicTable *makeBase(kyrma::ManagedPtr<tukp::Table> *owner,
                     const std::vector<std::string> &names,
                     int                             rows)
{
    // Columns go in before rows and values, since a cell can be set only once both its row and its
    // column exist.
    kyrma::ManagedPtr<BasicTable> table =
        kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
    std::vector<tukp::ColumnInfo> infos;
    for (const std::string &name : names) {
        infos.emplace_back(name, tukp::ColumnType::e_UNKNOWN);
    }
    table->insertCols(0, infos.data(), int(infos.size()));
    table->appendRows(rows);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < int(names.size()); ++j) {
            // The value tells its origin only while there are at most ten columns: base cell (2,
            // 1) holds 21, but with eleven columns (0, 10) and (1, 0) would both hold 10.
            table->setValue(i, j, Datum::createInteger(10 * i + j));
        }
    }
    // The raw pointer has to be taken before the move empties `table`. It stays good for as long
    // as whoever ends up with the ownership keeps the table alive.
    BasicTable *raw = table.get();
    *owner          = std::move(table);
    return raw;
}

// The column goes after the present last one, so the indexes of the existing base columns stay as
// they are.
void appendColumn(BasicTable *table, const char *name)
{
    const tukp::ColumnInfo info(name, tukp::ColumnType::e_UNKNOWN);
    table->insertCols(table->numColumns(), &info, 1);
}

// The member order matters. Initialising `base` runs makeBase, which fills `owner`, so `owner`
// must already be constructed; `view` then takes the table out of `owner` and must come after
// both. From then on `owner` is empty and `base` points at the table that was handed to the view.
struct Fixture {
    kyrma::ManagedPtr<tukp::Table> owner;
    BasicTable                    *base;
    ColumnSelectTableTransformer   view;
    TestTableObserver              observer;

    Fixture(const std::vector<std::string> &names, int rows)
    : base(makeBase(&owner, names, rows))
    , view(nullptr, std::move(owner))
    {
        // The observer is attached while the view has no selections yet, so the event of a test's
        // first select() is in the log as well.
        view.appendObserver(&observer);
    }
    // Members are destroyed in reverse order, `observer` before `view`. Removing it here, while
    // both still live, keeps the view from holding a pointer to a dead observer.
    ~Fixture() { view.removeObserver(&observer); }

    // Replaces the whole selection list rather than adding to it. An empty list brings back the
    // state in which the view shows all base columns.
    void select(const std::vector<Selection> &selections)
    {
        view.setSelection(selections.data(), int(selections.size()));
    }

    // Reads through the view and not the base, so the row and column are the view's own indexes.
    std::string cell(int row, int column) const
    {
        return tukx::TestTableShadow::cellText(view, row, column);
    }
};

TEST(ColumnSelectTableTransformerTest, SelectionsPickAndRenameColumns)
{
    // Base columns a, b, c have the indexes 0, 1, 2, and the two rows hold 0 1 2 and 10 11 12.
    Fixture f({"a", "b", "c"}, 2);
    EXPECT_EQ(3, f.view.numColumns()) << "no selections: all base columns";
    f.select({Selection("b", ""), Selection("a", "x")});
    ASSERT_EQ(2, f.view.numColumns());
    EXPECT_EQ("b", f.view.columnInfo(0).name);
    EXPECT_EQ("x", f.view.columnInfo(1).name);
    // A renamed column is found under its new name only; its source name no longer leads to it.
    EXPECT_EQ(-1, f.view.columnIndex("a"));
    EXPECT_EQ(1, f.view.columnIndex("x"));
    EXPECT_EQ(0, f.view.columnIndex("b"));
    // View column 0 shows b, base column 1, so row 1 reads 10 * 1 + 1 = 11. View column 1 shows a,
    // base column 0, and reads 10.
    EXPECT_EQ("11", f.cell(1, 0));
    EXPECT_EQ("10", f.cell(1, 1));
    // Pairs are (start, count). The deletes run from the back, so taking out column 2 leaves the
    // index 0 of the next one valid; the insert index counts after the deletes, when only b is
    // left at 0.
    EXPECT_EQ(Lines{"{ version 0 columnDeletes [(2, 1) (0, 1)] "
                    "columnInserts [(1, 1)] }"},
              f.observer.events())
        << "columns match by name: a and c go, b stays, x is new";

    // Writes land in the base column shown.
    tukp::TableError error;
    // View column 1 is x with source a, so the write must turn up in base column 0.
    EXPECT_EQ(0, f.view.setValueChecked(&error, 0, 1, Datum::createInteger(99)));
    EXPECT_EQ("99", tukx::TestTableShadow::cellText(*f.base, 0, 0));
    // The view has two columns and two rows, so column 2 and row 2 are the first indexes past the
    // end. Both are refused with -1, the same code that a negative index gets on reading below.
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 0, 2, Datum::createInteger(1)));
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 2, 0, Datum::createInteger(1)));
    kemd::ManagedDatum result;
    EXPECT_EQ(-1, f.view.getValueChecked(&result, 0, -1));
    EXPECT_EQ(nullptr, f.view.valuePtrChecked(&result, -1, 0));
}

TEST(ColumnSelectTableTransformerTest, MissingColumnsReadNilAndComeToLife)
{
    // The base has no z, so view column 1 starts out without a source.
    Fixture f({"a", "b"}, 3);
    f.select({Selection("a", ""), Selection("z", "")});
    f.observer.clear();
    EXPECT_EQ(tukp::ColumnType::e_UNKNOWN, f.view.columnInfo(1).type);
    EXPECT_EQ("z", f.view.columnInfo(1).name);
    kemd::ManagedDatum result;
    // The result holds 5 beforehand, so that the nil seen afterwards must have been written by the
    // read and can't be a leftover.
    result.assign(Datum::createInteger(5));
    EXPECT_EQ(0, f.view.getValueChecked(&result, 1, 1));
    EXPECT_TRUE(result.datum().type() == Datum::e_NIL);
    tukp::TableError error;
    // Cell (2, 1) is inside the view, so this is not the -1 of an index out of range: -2 says that
    // the column has no base column behind it.
    EXPECT_EQ(-2, f.view.setValueChecked(&error, 2, 1, Datum::createInteger(1)));
    EXPECT_EQ("Unable to set cell at (2, 1) in this ColumnSelectView since this "
              "column is mapped to a non-existent column in the base table!",
              error.message);
    EXPECT_EQ(&f.view, error.table);
    EXPECT_EQ(-2, error.code);
    f.view.setValue(2, 1, Datum::createInteger(1));
    EXPECT_TRUE(f.observer.events().empty()) << "unchecked writes are ignored";

    // The view already has a column z, so its column count stays at 2. The new base column is
    // reported as an update of that column's cells in all three rows, not as a column insert.
    appendColumn(f.base, "z");
    f.base->setValue(1, 2, Datum::createInteger(7));
    EXPECT_EQ(2, f.view.numColumns());
    // A cell range reads (first row, row count, first column, column count). The write to base
    // cell (1, 2) appears at (1, 1), because z is base column 2 but view column 1.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 1, 1)] }",
                     "{ version 0 cellUpdates [(1, 1, 1, 1)] }"}),
              f.observer.events());
    EXPECT_EQ("7", f.cell(1, 1));

    // Deleting it makes the column missing again, reported whole.
    f.observer.clear();
    // Base column 2 is the z appended above.
    f.base->removeCols(tukt::IndexRange{2, 1});
    EXPECT_EQ(Lines{"{ version 0 cellUpdates [(0, 3, 1, 1)] }"},
              f.observer.events());
    // For a column without a source the pointer leads to a nil value; it is not a null pointer.
    EXPECT_TRUE(f.view.valuePtr(&result, 1, 1)->type() == Datum::e_NIL);
}

TEST(ColumnSelectTableTransformerTest, BaseCellUpdatesReachEveryViewColumn)
{
    // View columns 0 and 2 both show base column 1, and view column 1 shows base column 2.
    Fixture f({"a", "b", "c"}, 3);
    f.select({Selection("b", ""), Selection("c", ""), Selection("b", "y")});
    f.observer.clear();
    f.base->setValue(1, 1, Datum::createInteger(5));
    f.base->setValue(2, 0, Datum::createInteger(5));
    // The two ranges of the first event stay apart because view column 1 lies between them. The
    // write to a still sends an event, only one without cell updates.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 0, 1) (1, 1, 2, 1)] }",
                     "{ version 0 }"}),
              f.observer.events())
        << "b is shown twice, a not at all";
}

TEST(ColumnSelectTableTransformerTest, RandomCellWritesReachTheColumnsThatShowThem)
{
    // One-cell writes of a stored base, which the view takes where the
    // written column is shown once or not at all and leaves to its event
    // otherwise, while selections change and base columns come and go:
    // each write names every view column that shows the written column
    // now, as the plain rule gives it.
    std::mt19937            random(331);
    // n0 and n1 exist in the base only after an insert step has added them, and z is not added at
    // all, so selections also name missing columns.
    const std::vector<std::string> sources = {"a", "b", "c", "n0", "n1", "z"};
    for (int round = 0; round < 40; ++round) {
        Fixture f({"a", "b", "c"}, 4);
        std::vector<Selection> selections;
        for (int step = 0; step < 40; ++step) {
            // Of eight equally likely actions, 0 changes the selection, 1 adds a base column and 2
            // removes one. The other five change nothing before the write, so writes also follow
            // each other directly.
            const unsigned action = random() % 8;
            if (action == 0) {
                selections.clear();
                // The count may be 0, which puts the view back to showing all base columns.
                for (int k = int(random() % 6); k > 0; --k) {
                    selections.emplace_back(sources[random() % sources.size()],
                                            random() % 4 ? "" : "alias");
                }
                f.select(selections);
            }
            else if (action == 1 && f.base->numColumns() < 5) {
                const std::string name = "n" + std::to_string(random() % 2);
                // A name already in the base is not added again. With unique names columnIndex()
                // gives the one column meant, which the plain rule below relies on.
                if (f.base->columnIndex(name) < 0) {
                    const tukp::ColumnInfo info(name, tukp::ColumnType::e_UNKNOWN);
                    f.base->insertCols(int(random() % unsigned(f.base->numColumns() + 1)),
                                       &info, 1);
                }
            }
            else if (action == 2 && f.base->numColumns() > 1) {
                f.base->removeCols(
                    tukt::IndexRange{int(random() % unsigned(f.base->numColumns())), 1});
            }
            // Drops the events of the selection or column change above, leaving just the event of
            // the write to compare.
            f.observer.clear();
            const int row    = int(random() % 4);
            const int column = int(random() % unsigned(f.base->numColumns()));
            // Written values run from 1000 to 1039 and differ at each step of a round, while the
            // base starts with values up to 32. A stale cell can't pass for the new one.
            f.base->setValue(row, column, Datum::createInteger(1000 + step));
            // The plain rule: the view columns whose source is the written
            // column (every column at its own index without selections).
            tukxi::CellUpdateSet expected;
            for (int c = 0; c < f.view.numColumns(); ++c) {
                const int shown = selections.empty()
                                      ? c
                                      : f.base->columnIndex(selections[std::size_t(c)].source);
                // A missing source has the index -1 and so doesn't match the written column, which
                // is 0 or more.
                if (shown == column) {
                    expected.add(tukt::CellRange{row, 1, c, 1});
                }
            }
            // The event refers to these rectangles through a span, so they have to stay alive
            // until it has been printed.
            std::pmr::vector<tukt::CellRange> rectangles;
            expected.collectUpdates(&rectangles);
            tukt::TableEvent plain;
            plain.cellUpdates = rectangles;
            std::ostringstream text;
            text << plain;
            // The list must hold exactly one line. A write that no view column shows still has to
            // give an event, with no updates in it.
            ASSERT_EQ(Lines({text.str()}), f.observer.events())
                << "round " << round << " step " << step;
            // The event only says where something changed; reading the first column of each
            // rectangle shows that the view also returns the new value there.
            for (const tukt::CellRange &cells : rectangles) {
                ASSERT_EQ(std::to_string(1000 + step), f.cell(row, cells.columnStart))
                    << "round " << round << " step " << step;
            }
        }
    }
}

TEST(ColumnSelectTableTransformerTest, SetSelectionEmitsTheColumnChange)
{
    Fixture f({"a", "b", "c"}, 2);
    const std::vector<Selection> three = {Selection("a", ""), Selection("b", ""),
                                          Selection("c", "")};
    // The view showed a, b and c before as well, so going from no selections to this list changes
    // no column.
    f.select(three);
    EXPECT_TRUE(f.observer.events().empty()) << "same columns as before";
    f.select(three);
    EXPECT_TRUE(f.observer.events().empty()) << "the current list again";
    f.select({Selection("b", ""), Selection("c", "")});
    EXPECT_EQ(Lines{"{ version 0 columnDeletes [(0, 1)] }"}, f.observer.events());
    f.observer.clear();
    // With the list gone, all base columns show again. Only a is new to the view, hence the one
    // insert at 0.
    f.select({});
    EXPECT_EQ(Lines{"{ version 0 columnInserts [(0, 1)] }"}, f.observer.events());
    EXPECT_EQ(3, f.view.numColumns());
    EXPECT_EQ("a", f.view.columnInfo(0).name);
}

TEST(ColumnSelectTableTransformerTest, WithoutSelectionsBaseColumnsPassOn)
{
    Fixture f({"a", "b"}, 2);
    // Without selections a new base column is a new view column, so it arrives as a column insert.
    // Under a selection naming it, the same step would be reported as cell updates.
    appendColumn(f.base, "c");
    EXPECT_EQ(Lines{"{ version 0 columnInserts [(2, 1)] }"}, f.observer.events());
    EXPECT_EQ("c", f.view.columnInfo(2).name);
    EXPECT_EQ(2, f.view.columnIndex("c"));
}

TEST(ColumnSelectTableTransformerTest, DuplicateViewNamesAreEachReported)
{
    // Both selections are named x; the second comes to life with z.
    Fixture f({"a", "b"}, 2);
    // View column 0 has a source and view column 1, with the same name, has none yet.
    f.select({Selection("a", "x"), Selection("z", "x")});
    EXPECT_EQ(0, f.view.columnIndex("x")) << "the first of a name";
    f.observer.clear();
    // The update must name view column 1, although looking up x by name gives 0: columns that
    // share a name are told apart by position.
    appendColumn(f.base, "z");
    EXPECT_EQ(Lines{"{ version 0 cellUpdates [(0, 2, 1, 1)] }"},
              f.observer.events());
    f.select({Selection("a", "x"), Selection("z", "x")});
    // The one event is that of the appended column, still in the log.
    EXPECT_EQ(1u, f.observer.events().size()) << "the same list: nothing new";
}

// Keeps each visited cell as "row,column=value".
struct Recorder : tukp::TableValueVisitor {
    std::vector<std::string> cells;
    // The value is turned into text at once, so nothing refers to it after the call. Anything but
    // nil is read as an integer, so the tests using this may store only integers.
    void visit(int row, int column, const Datum &value) override
    {
        cells.push_back(std::to_string(row) + "," + std::to_string(column)
                        + "="
                        + (value.type() == Datum::e_NIL
                               ? std::string("nil")
                               : std::to_string(value.theInteger())));
    }
    // Owned values are recorded like the others, so the tests don't depend on which of the two
    // calls a cell comes through.
    void visitOwned(int row, int column, const Datum &value) override
    {
        visit(row, column, value);
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

TEST(ColumnSelectTableTransformerTest, VisitJoinsRunsAndVisitsMissingAsNil)
{
    Fixture f({"a", "b", "c"}, 2);
    f.select({Selection("b", ""), Selection("c", ""), Selection("z", ""),
              Selection("a", "")});
    Recorder recorder;
    // The fields are target row, row, row count, target column, column and column count: row 1 of
    // view columns 0 to 3 goes to row 5, columns 7 to 10.
    const tukp::CellWindow window{5, 1, 1, 7, 0, 4};
    f.view.visitCellValues(&recorder, tukt::Span<tukp::CellWindow>(&window, 1));
    // The order of the visits is not part of what is checked, so both sides are sorted. The sort
    // is by text, which puts "5,10" before "5,7".
    std::sort(recorder.cells.begin(), recorder.cells.end());
    EXPECT_EQ((Lines{"5,10=10", "5,7=11", "5,8=12", "5,9=nil"}), recorder.cells);
    // View columns 0 and 1 show base columns 1 and 2, neighbours in the same order, so one base
    // window serves both. The missing z needs none, and a takes a second one.
    EXPECT_EQ(2, f.view.statistics()->windowsOutCount) << "(b c) and (a)";
}

TEST(ColumnSelectTableTransformerTest, ProcessingCarriesTheObjectIdAttribute)
{
    // The attribute has to be looked up during the callback, since the test is about the context
    // in force while the view passes the event on. The attribute's value is the view's address as
    // an integer.
    struct Probe : TestTableObserver {
        const void *view = nullptr;
        bool        seen = false;
        void processEvent(const tukp::Table *table,
                          const tukt::TableEvent &event) override
        {
            seen = kivl_AttributeContext::getContext()->hasAttribute(
                kivl_Attribute("ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(view))));
            // The event still goes to the base class, so the probe goes on working as an ordinary
            // observer.
            TestTableObserver::processEvent(table, event);
        }
    };
    Fixture f({"a"}, 1);
    Probe   probe;
    // Must be set before the base write, because processEvent compares against this address.
    probe.view = &f.view;
    f.view.appendObserver(&probe);
    f.base->setValue(0, 0, Datum::createInteger(3));
    EXPECT_TRUE(probe.seen);
    f.view.removeObserver(&probe);
}

// Base rows and columns moved by range orders (and triples), in and out of
// transactions, under each selection: a shadow replaying the view's events
// must equal the view after each.
TEST(ColumnSelectTableTransformerTest, BaseMovesInBothEncodingsAreFollowed)
{
    // q is missing from the base until the last step, so the second selection also follows a
    // column that comes to life after all the moves.
    const std::vector<std::vector<Selection>> selections = {
        {},
        {Selection("c", ""), Selection("a", "x"), Selection("q", "")},
        {Selection("b", ""), Selection("b", "y"), Selection("d", "")},
    };
    for (std::size_t s = 0; s < selections.size(); ++s) {
        Fixture f({"a", "b", "c", "d"}, 5);
        f.select(selections[s]);
        // The shadow is made after the selection is set and attached before the first move, so
        // that it starts from the view's present state and misses no later event.
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        // The ranges of an order name each index once: 3, 4, 0, 1, 2 for the five rows and 2, 3,
        // 0, 1 for the four columns.
        const std::vector<tukt::IndexRange> rowOrder    = {{3, 2}, {0, 1}, {1, 2}};
        const std::vector<tukt::IndexRange> columnOrder = {{2, 2}, {0, 2}};
        f.base->moveRows(rowOrder);
        f.base->moveCols(columnOrder);
        f.base->moveRows(tukt::IndexMove{0, 3, 2});
        // The two moves and the write up to endTransaction() must reach the shadow as a single
        // event, which has to describe their joint result.
        f.base->beginTransaction();
        f.base->moveCols(tukt::IndexMove{0, 3, 1});
        f.base->setValue(2, 1, Datum::createInteger(-1));
        f.base->moveRows(rowOrder);
        f.base->endTransaction();
        f.base->removeCols(tukt::IndexRange{0, 1});
        appendColumn(f.base, "q");
        // Three moves, one transaction, one removal and one appended column make six events.
        EXPECT_EQ(6, shadow.events()) << s;
        EXPECT_EQ("", shadow.failure()) << s;
        for (const std::string &line : f.observer.events()) {
            EXPECT_EQ(0u, line.find("{ version 0")) << line;
        }
        f.view.removeObserver(&shadow);
    }
}

// Random selections (repeated and missing columns, aliases) and random
// rectangles of base cell updates: the view reports each rectangle's rows
// at every view column that shows one of its base columns, normalised as
// a cell-update set of those rectangles gives them.
TEST(ColumnSelectTableTransformerTest, RandomRectanglesReachTheColumnsThatShowThem)
{
    std::mt19937                   random(224);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    const char *const              sources[] = {"a", "b", "c", "d", "e", "z"};
    for (int round = 0; round < 40; ++round) {
        // The scripted table sends whatever event it is given, so the rectangles can be tried
        // without changing any cell.
        kyrma::ManagedPtr<tukx::TestScriptedTable> owner =
            kyrma::ManagedPtrUtil::make<tukx::TestScriptedTable>(nullptr, names);
        for (int r = 0; r < 6; ++r) {
            owner->appendRow({});
        }
        // Taken before `owner` is moved into the view, which holds the table from then on.
        tukx::TestScriptedTable     *base = owner.get();
        ColumnSelectTableTransformer view(nullptr,
                                          kyrma::ManagedPtr<tukp::Table>(std::move(owner)));
        std::vector<Selection> selections;
        // At least one selection is made, so the view isn't in its state without selections and
        // each view column has an entry in `selections` to look up.
        for (int k = 1 + int(random() % 6); k > 0; --k) {
            selections.emplace_back(sources[random() % 6], random() % 4 ? "" : "alias");
        }
        view.setSelection(selections.data(), int(selections.size()));
        TestTableObserver observer;
        // Attached only after setSelection(), so the log starts empty and needs no clearing before
        // the first step.
        view.appendObserver(&observer);
        for (int step = 0; step < 20; ++step) {
            const int          row    = int(random() % 6);
            const int          column = int(random() % 5);
            // The rectangle stays within the 6 rows and 5 columns: from row 4 the count is 1 or 2,
            // from column 4 it is 1.
            const tukt::CellRange cells{row, 1 + int(random() % unsigned(6 - row)), column,
                                        1 + int(random() % unsigned(5 - column))};
            tukt::TableEvent   event;
            // The span points at the local `cells`, which must live until emit() returns.
            event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
            base->emit(event);
            // The plain way: each mapped column's rectangle into a set.
            tukxi::CellUpdateSet expected;
            for (int c = 0; c < view.numColumns(); ++c) {
                const int shown = base->columnIndex(selections[std::size_t(c)].source);
                // A missing source gives -1 and fails the first test, since columnStart is 0 or
                // more.
                if (shown >= cells.columnStart && shown < cells.columnStart + cells.columnCount) {
                    // The set gets one rectangle per view column, one column wide; putting them
                    // into normal form is left to collectUpdates().
                    expected.add(tukt::CellRange{cells.rowStart, cells.rowCount, c, 1});
                }
            }
            std::pmr::vector<tukt::CellRange> rectangles;
            expected.collectUpdates(&rectangles);
            tukt::TableEvent plain;
            plain.cellUpdates = rectangles;
            std::ostringstream text;
            text << plain;
            ASSERT_EQ(Lines({text.str()}), observer.events())
                << "round " << round << " step " << step;
            observer.clear();
        }
        view.removeObserver(&observer);
    }
}

// One rectangle list of base cell updates of a random shape: mostly one
// base column with rows ascending apart (as a normalised base event brings
// them), else with rows that touch or come out of order, of several
// columns, or with rectangles without rows.
std::vector<tukt::CellRange> randomRectangleList(std::mt19937 *random, int rows, int columns)
{
    std::vector<tukt::CellRange> list;
    // Shape 0 keeps the rows apart, 1 may let them touch, 2 swaps the ends, 3 empties one
    // rectangle and 4 draws each rectangle freely.
    const unsigned               shape  = (*random)() % 5;
    const int                    column = int((*random)() % unsigned(columns));
    int                          row    = int((*random)() % 4);
    // The count may be 0, and the list is then empty: an event without updates is tried as well.
    for (int k = int((*random)() % 7); k > 0; --k) {
        const int count = 1 + int((*random)() % 3);
        if (shape == 4) {
            // Anywhere: any order, any columns, some without rows.
            const int start = int((*random)() % unsigned(rows));
            const int first = int((*random)() % unsigned(columns));
            // The row count runs from 0 to the rows left, so with 30 rows and a start at 28 it is
            // 0, 1 or 2. The column count is at least 1.
            list.push_back(tukt::CellRange{start, int((*random)() % unsigned(rows - start + 1)),
                                           first, 1 + int((*random)() % unsigned(columns - first))});
            continue;
        }
        // Stops at the first rectangle that would pass the last row, so the list may be shorter
        // than drawn but stays inside the table.
        if (row + count > rows) {
            break;
        }
        // `row` then moves past this rectangle and a gap. With row 2, count 3 and a gap of 1, rows
        // 2 to 4 are covered, row 5 is left out and the next rectangle starts at 6.
        list.push_back(tukt::CellRange{row, count, column, 1});
        // Apart (a gap of one or more rows), or touching the next.
        row += count + (shape == 1 ? int((*random)() % 2) : 1 + int((*random)() % 3));
    }
    if (shape == 2 && list.size() > 1) {
        std::swap(list.front(), list.back());  // out of order
    }
    // The test for an empty list also keeps the modulo below from dividing by zero.
    if (shape == 3 && !list.empty()) {
        list[(*random)() % list.size()].rowCount = 0;
    }
    return list;
}

// Selections that show the first one to all of `names` at their own
// indexes (some aliased), then up to two of `sources` at random: views
// whose leading columns are the base's.
std::vector<Selection> ownPrefixSelections(std::mt19937                   *random,
                                           const std::vector<std::string> &names,
                                           const std::vector<std::string> &sources)
{
    std::vector<Selection> selections;
    // `names` must be in the base's column order and not empty: entry i is then base column i and,
    // being added i-th, view column i too.
    for (int k = 1 + int((*random)() % unsigned(names.size())), i = 0; i < k; ++i) {
        selections.emplace_back(names[std::size_t(i)], (*random)() % 4 ? "" : "alias");
    }
    // An extra may repeat a column of the prefix or name a missing one. With a, b, c and then b,
    // base column 1 shows at view columns 1 and 3.
    for (int k = int((*random)() % 3); k > 0; --k) {
        selections.emplace_back(sources[(*random)() % sources.size()], "");
    }
    return selections;
}

// Random selections and random lists of base cell updates in one event:
// the view reports each rectangle's rows at every view column that shows
// one of its base columns, as one cell-update set of them all gives it.
TEST(ColumnSelectTableTransformerTest, RectangleListsReachTheViewAsOneSetGivesThem)
{
    std::mt19937                   random(57);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    const char *const              sources[] = {"a", "b", "c", "d", "e", "z"};
    const int                      rows      = 30;
    // The two counters don't affect the comparison; they are checked at the end, to show that the
    // random lists did reach these cases often enough.
    int                            banded    = 0;  // events of one column apart
    int                            ownBanded = 0;  // and of a column at its own index
    // Rounds from 40 on: views whose leading columns are the base's.
    for (int round = 0; round < 80; ++round) {
        kyrma::ManagedPtr<tukx::TestScriptedTable> owner =
            kyrma::ManagedPtrUtil::make<tukx::TestScriptedTable>(nullptr, names);
        for (int r = 0; r < rows; ++r) {
            owner->appendRow({});
        }
        tukx::TestScriptedTable     *base = owner.get();
        ColumnSelectTableTransformer view(nullptr,
                                          kyrma::ManagedPtr<tukp::Table>(std::move(owner)));
        std::vector<Selection> selections;
        if (round < 40) {
            for (int k = 1 + int(random() % 6); k > 0; --k) {
                selections.emplace_back(sources[random() % 6], random() % 4 ? "" : "alias");
            }
        }
        else {
            selections = ownPrefixSelections(&random, names,
                                             std::vector<std::string>(sources, sources + 6));
        }
        view.setSelection(selections.data(), int(selections.size()));
        TestTableObserver observer;
        view.appendObserver(&observer);
        for (int step = 0; step < 30; ++step) {
            const std::vector<tukt::CellRange> list =
                randomRectangleList(&random, rows, int(names.size()));
            tukt::TableEvent event;
            event.cellUpdates =
                tukt::Span<tukt::CellRange>(list.data(), std::uint32_t(list.size()));
            base->emit(event);
            // The plain way: every mapped rectangle into one set.
            tukxi::CellUpdateSet expected;
            // Holds for lists of two or more rectangles that all have rows and are one and the
            // same column wide. The order of the rows and the gaps between them are not looked at
            // here.
            bool                 oneColumn = list.size() > 1;
            for (const tukt::CellRange &cells : list) {
                oneColumn = oneColumn && cells.columnCount == 1 && cells.rowCount > 0
                            && cells.columnStart == list[0].columnStart;
                for (int c = 0; c < view.numColumns(); ++c) {
                    const int shown = base->columnIndex(selections[std::size_t(c)].source);
                    if (shown >= cells.columnStart
                        && shown < cells.columnStart + cells.columnCount) {
                        // All rectangles of the event go into the same set, so those that overlap
                        // or touch are brought into normal form together and not one by one.
                        expected.add(tukt::CellRange{cells.rowStart, cells.rowCount, c, 1});
                    }
                }
            }
            banded += oneColumn ? 1 : 0;
            if (oneColumn) {
                const int column = list[0].columnStart;
                int       shows  = 0;
                // Counts the view columns that show this base column, since a repeated one has to
                // be reported in several places.
                for (const Selection &selection : selections) {
                    shows += base->columnIndex(selection.source) == column ? 1 : 0;
                }
                // The size is compared first because the view may have fewer columns than the base
                // column's index, and `selections` would be read past its end.
                const bool own = std::size_t(column) < selections.size()
                                 && base->columnIndex(selections[std::size_t(column)].source)
                                        == column;
                ownBanded += own && shows == 1 ? 1 : 0;
            }
            std::pmr::vector<tukt::CellRange> rectangles;
            expected.collectUpdates(&rectangles);
            tukt::TableEvent plain;
            plain.cellUpdates = rectangles;
            std::ostringstream text;
            text << plain;
            ASSERT_EQ(Lines({text.str()}), observer.events())
                << "round " << round << " step " << step << " event " << event;
            observer.clear();
        }
        view.removeObserver(&observer);
    }
    // Out of 2400 events. Without these two bounds, a change to the generators could leave such
    // lists out almost entirely and the comparison above would still pass.
    EXPECT_LT(300, banded) << "most lists are of one column";
    EXPECT_LT(200, ownBanded) << "many of a column the view shows at its own index";
}

// Random selections (repeated and missing columns) and random lists of
// windows, mostly of one column: every cell is visited once at its target,
// with the value of the base cell its view column shows (nil when none).
TEST(ColumnSelectTableTransformerTest, RandomWindowListsVisitTheCellsTheColumnsShow)
{
    std::mt19937                   random(91);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    const char *const              sources[] = {"a", "b", "c", "d", "e", "z"};
    const int                      rows      = 8;
    // Rounds from 40 on: views whose leading columns are the base's, and
    // now and then a window without columns.
    for (int round = 0; round < 80; ++round) {
        Fixture                f(names, rows);
        std::vector<Selection> selections;
        if (round < 40) {
            for (int k = 1 + int(random() % 6); k > 0; --k) {
                selections.emplace_back(sources[random() % 6], "");
            }
        }
        else {
            selections = ownPrefixSelections(&random, names,
                                             std::vector<std::string>(sources, sources + 6));
        }
        f.select(selections);
        // At least 1, as both ways of making the selections add one or more; the modulo below
        // needs that.
        const int columns = f.view.numColumns();
        for (int step = 0; step < 20; ++step) {
            std::vector<tukp::CellWindow> windows;
            Lines                         expected;
            std::int64_t                  expectedOut = 0;  // runs of base columns
            for (int k = 1 + int(random() % 6); k > 0; --k) {
                const int row    = int(random() % unsigned(rows));
                const int column = int(random() % unsigned(columns));
                // The source part stays inside the view: from row 6 of 8 the row count is 1 or 2.
                // The targets are free, so windows may share a target cell; the sorted lists then
                // keep one entry for each visit.
                tukp::CellWindow window{
                    int(random() % 20), row, 1 + int(random() % unsigned(std::min(3, rows - row))),
                    int(random() % 20), column,
                    random() % 3 ? 1 : 1 + int(random() % unsigned(columns - column))};
                // Such a window must add neither cells nor base windows, which the loops below
                // give by not running.
                if (round >= 40 && random() % 8 == 0) {
                    window.columnCount = 0;
                }
                windows.push_back(window);
                // Starts anew for each window, so runs are not expected to join from one window to
                // the next.
                int previous = -2;  // the base column of the view column before
                for (int j = 0; j < window.columnCount; ++j) {
                    const int shown =
                        f.base->columnIndex(selections[std::size_t(window.column + j)].source);
                    // A run starts at a present column that doesn't directly follow the one
                    // before. Base columns 1, 2, missing, 0 give two runs. The test for a negative
                    // `previous` is needed for that last step: after a missing column, -1 + 1
                    // equals 0 and would pass for a continued run.
                    expectedOut += shown >= 0 && (previous < 0 || shown != previous + 1) ? 1 : 0;
                    previous = shown;
                }
                for (int i = 0; i < window.rowCount; ++i) {
                    for (int j = 0; j < window.columnCount; ++j) {
                        const int shown = f.base->columnIndex(
                            selections[std::size_t(window.column + j)].source);
                        // The expected value comes from makeBase's formula: window row 3, second
                        // row (i = 1), base column 2 gives 10 * 4 + 2 = 42.
                        expected.push_back(
                            std::to_string(window.targetRow + i) + ","
                            + std::to_string(window.targetColumn + j) + "="
                            + (shown < 0 ? std::string("nil")
                                         : std::to_string(10 * (window.row + i) + shown)));
                    }
                }
            }
            Recorder           recorder;
            // The count adds up over the view's life, so only its growth during this call is
            // compared.
            const std::int64_t outBefore = f.view.statistics()->windowsOutCount;
            f.view.visitCellValues(&recorder, tukt::Span<tukp::CellWindow>(
                                                  windows.data(), std::uint32_t(windows.size())));
            std::sort(expected.begin(), expected.end());
            std::sort(recorder.cells.begin(), recorder.cells.end());
            ASSERT_EQ(expected, recorder.cells) << "round " << round << " step " << step;
            // Equal cells alone would also come from fetching column by column; the count shows
            // that neighbouring columns were asked for together.
            ASSERT_EQ(expectedOut, f.view.statistics()->windowsOutCount - outBefore)
                << "round " << round << " step " << step;
        }
    }
}

}  // namespace
}  // namespace tukx_columnselecttabletransformer_t

namespace tukx_columnselecttabletransformer_t {
namespace {

// A view made over a base it does not own, whose making fails for want of
// memory, leaves the base without it as an observer: the base's later
// events reach no dead view.
TEST(ColumnSelectTableTransformerTest, AViewWhoseMakingFailsLeavesItsBaseUnobserved)
{
    // Declared before the allocator and outside any view, so that it outlives the attempt and can
    // still send events.
    tukb::BasicTable       base;
    const tukp::ColumnInfo infos[] = {tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
                                      tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN)};
    base.insertCols(0, infos, 2);
    base.appendRows(3);
    kyrma::TestAllocator allocator;
    // With a limit of 0 the first allocation from this allocator already throws.
    allocator.setAllocationLimit(0);
    // The null deleter makes the pointer a mere reference to the local `base`, which must not be
    // destroyed when the pointer goes.
    EXPECT_THROW(tukx::ColumnSelectTableTransformer(
                     &allocator, kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr)),
                 std::bad_alloc);
    allocator.setAllocationLimit(-1);
    // A write and a row removal both make the base notify its observers. Had the failed view
    // stayed registered, either would call into an object that is gone.
    base.setValue(0, 0, kemd::Datum::createInteger(1));
    base.removeRows(tukt::IndexRange{0, 1});
    // Whatever the constructor had obtained before it threw must have been given back.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tukx_columnselecttabletransformer_t
