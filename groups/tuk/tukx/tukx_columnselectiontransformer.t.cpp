/*
 * Tests a table view that picks columns of a base table by name, shows them under names of its own
 * and turns the base's events into events about its own columns. The first tests edit a small
 * scripted base and compare the event text the view emits with literal strings, while a shadow
 * table checks that the events account for the cells. The later ones run seeded random edits
 * through two arrangements that must agree: a direct chain against a buffered one, an emitted
 * event against one made with a builder, an unobserved view against an observed one. In these the
 * random choices are drawn once and applied to both sides, so a difference comes from the views
 * and not from the input. Many tables are borrowed through raw or non-owning pointers, which makes
 * the order of construction, observer removal and destruction matter throughout.
 */
#include <tukx_columnselectiontransformer.h>

#include <tukx_eventbuffertabletransformer.h>
#include <tukx_storagetabletransformer.h>
#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukxi_cellupdateutil.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tukx_columnselectiontransformer_t {
namespace {

using kemd::Datum;
using tukx::ColumnSelectionTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Lines = std::vector<std::string>;

// A base of `rows` rows over `columns`, cell (r, c) holding 10 r + c, and
// a selection view over it with a shadow and a recording observer.
struct Fixture {
    // Not owned here: the view takes ownership of the table, so this pointer is good for as long
    // as `view` is.
    TestScriptedTable                          *base;
    std::unique_ptr<ColumnSelectionTransformer> view;
    tukpi::TestTableObserver                    observer;
    std::unique_ptr<TestTableShadow>            shadow;

    // Each pick is a pair of the base column's name and the name the view shows it under. A pick
    // may name a column the base does not have, and the same base column may be picked more than
    // once.
    Fixture(const std::vector<std::string> &columns,
            int                             rows,
            const std::vector<std::pair<std::string, std::string>> &picks)
    {
        auto table = kyrma::ManagedPtrUtil::make<TestScriptedTable>(nullptr,
                                                                    columns);
        for (int r = 0; r < rows; ++r) {
            std::vector<Datum> values;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                values.push_back(Datum::createInteger(10 * r + int(c)));
            }
            table->appendRow(values);
        }
        // The raw pointer has to be taken before the next statement, which moves the table into
        // the view and leaves `table` empty.
        base = table.get();
        view = std::make_unique<ColumnSelectionTransformer>(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        for (const auto &pick : picks) {
            view->addColumn(pick.first, pick.second);
        }
        // Observers join after the picks are in place, so the recorded events begin with the first
        // edit a test makes and adding the columns leaves nothing in the log.
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    // The shadow is declared last and so is destroyed first, while the view is still alive and
    // would hold a pointer to it. Taking it off in the body, before any member goes, avoids that.
    // A test that removes the shadow itself has to append it again before the fixture ends.
    ~Fixture() { view->removeObserver(shadow.get()); }

    std::string cell(int row, int column) const
    {
        return TestTableShadow::cellText(*view, row, column);
    }
    std::string base_cell(int row, int column) const
    {
        return TestTableShadow::cellText(*base, row, column);
    }
    // Returns the events recorded since the previous call and empties the log, so each expectation
    // covers just the edits made in between.
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(ColumnSelectionTransformerTest, SelectsColumnsByNameInTheGivenOrder)
{
    Fixture f({"a", "b", "c"}, 2, {{"b", "B"}, {"a", "A"}});
    ASSERT_EQ(2, f.view->numColumns());
    EXPECT_EQ(2, f.view->numRows());
    EXPECT_EQ("B", f.view->columnInfo(0).name);
    EXPECT_EQ("A", f.view->columnInfo(1).name);
    // View column 0 is base column 1 and the other way round, so base cell (1, 1), which holds 11,
    // must appear at view cell (1, 0).
    EXPECT_EQ(f.base_cell(1, 1), f.cell(1, 0));
    EXPECT_EQ(f.base_cell(1, 0), f.cell(1, 1));
    EXPECT_EQ(0, f.view->columnIndex("B"));
    EXPECT_EQ(1, f.view->columnIndex("A"));
    // The view looks columns up by the shown name; the base's own name for the column is not
    // found.
    EXPECT_EQ(-1, f.view->columnIndex("a"));

    // A base update of column a is an update of view column 1; one of c
    // concerns no view column.
    ASSERT_TRUE(f.base->setCells(1, 0, {Datum::createInteger(7)}));
    // A printed cell update reads as first row, row count, first column, column count. Base cell
    // (1, 0) is in column a, which is view column 1, hence (1, 1, 1, 1).
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 1, 1)] }"}), f.take());
    EXPECT_EQ(f.base_cell(1, 0), f.cell(1, 1));
    ASSERT_TRUE(f.base->setCells(0, 2, {Datum::createInteger(8)}));
    // The event is still passed on when none of its cells are shown, with its version and no
    // updates in it.
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(ColumnSelectionTransformerTest, ColumnShownTwiceGetsBothUpdates)
{
    Fixture f({"a", "b"}, 2, {{"a", "x"}, {"b", "y"}, {"a", "z"}});
    ASSERT_TRUE(f.base->setCells(0, 0, {Datum::createInteger(5)}));
    const Lines events = f.take();
    ASSERT_EQ(1u, events.size());
    // One update of base cell (0, 0) must become two rectangles, for view columns 0 and 2, within
    // a single event. Searching for each of them leaves their order in the text open.
    EXPECT_NE(std::string::npos, events[0].find("(0, 1, 0, 1)"));
    EXPECT_NE(std::string::npos, events[0].find("(0, 1, 2, 1)"));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(ColumnSelectionTransformerTest, LostColumnReadsNilAndRevivesOnInsert)
{
    Fixture f({"a", "b", "c"}, 3, {{"b", "B"}, {"a", "A"}});
    // This removes b. The view keeps its two columns and reports the loss as an update of view
    // column 0 over the three rows, not as a column deletion.
    ASSERT_TRUE(f.base->removeColumns(1, 1));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 0, 1)] }"}), f.take());
    EXPECT_TRUE(f.view->entry(0).missing);
    EXPECT_EQ(2, f.view->numColumns());
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(TestTableShadow::cellText(*f.view, r, 0), "[nil]") << r;
        EXPECT_EQ(f.base_cell(r, 0), f.cell(r, 1));
    }
    EXPECT_EQ("", f.shadow->failure());

    // A new column named b brings view column 0 back, with all its cells.
    ASSERT_TRUE(f.base->insertColumn(0, "b"));
    // Inserting at index 0 pushes a from base index 0 to 1. Only view column 0 is reported,
    // because the cells of A are the same as before although its binding has moved; the
    // `baseColumn` checks below cover that silent re-binding.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 0, 1)] }"}), f.take());
    EXPECT_FALSE(f.view->entry(0).missing);
    EXPECT_EQ(0, f.view->entry(0).baseColumn());
    EXPECT_EQ(1, f.view->entry(1).baseColumn());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(ColumnSelectionTransformerTest, ColumnChangesThatKeepTheCellsAreQuiet)
{
    Fixture f({"a", "b", "c"}, 2, {{"c", "C"}, {"a", "A"}});
    // Inserting and deleting an unselected column, and moving columns,
    // re-binds by name without an update; the view has no column changes.
    ASSERT_TRUE(f.base->insertColumn(1, "n"));
    // The two orders undo each other, so after both moves the base again reads a, n, b, c, and the
    // removal at index 1 takes the unselected n.
    ASSERT_TRUE(f.base->moveColumns({3, 0, 1, 2}, 1));
    ASSERT_TRUE(f.base->moveColumns({1, 2, 3, 0}, 0));
    ASSERT_TRUE(f.base->removeColumns(1, 1));
    for (const std::string &event : f.take()) {
        // The text "{ version " is ten characters long, so `event[10]` is the version digit.
        // Rebuilding the string around it accepts either version but fails if the event carries
        // any change.
        EXPECT_EQ("{ version " + std::string(1, event[10]) + " }", event);
    }
    // The expected index is asked of the base by name, so these checks hold for whatever positions
    // the edits above have left the columns in.
    EXPECT_EQ(f.base->columnIndex("c"), f.view->entry(0).baseColumn());
    EXPECT_EQ(f.base->columnIndex("a"), f.view->entry(1).baseColumn());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(ColumnSelectionTransformerTest, MissingColumnReadsNilAndIgnoresWrites)
{
    Fixture f({"a"}, 2, {{"later", "L"}, {"a", "A"}});
    EXPECT_TRUE(f.view->entry(0).missing);
    EXPECT_EQ("[nil]", f.cell(1, 0));
    kemd::ManagedDatum value;
    // A missing column is still a column of the view, so a checked read of it succeeds and yields
    // nil. Failure is kept for cells outside the view's bounds.
    EXPECT_EQ(0, f.view->getValueChecked(&value, 1, 0));
    EXPECT_EQ(kemd::Datum::e_NIL, int(value.datum().type()));

    tukp::TableError error;
    // The checked write reports success as well, yet nothing is stored and no event is emitted,
    // which the read and the empty log below confirm.
    EXPECT_EQ(0, f.view->setValueChecked(&error, 0, 0, Datum::createInteger(3)));
    f.view->setValue(0, 0, Datum::createInteger(3));
    EXPECT_EQ("[nil]", f.cell(0, 0));
    EXPECT_TRUE(f.take().empty());

    // A write to a present column goes to the base and comes back.
    EXPECT_EQ(0, f.view->setValueChecked(&error, 1, 1, Datum::createInteger(4)));
    // View column 1 shows base column 0, so the write to view cell (1, 1) lands in base cell (1,
    // 0). The event that follows is in view coordinates again.
    EXPECT_EQ("4", f.base_cell(1, 0));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 1, 1)] }"}), f.take());
}

TEST(ColumnSelectionTransformerTest, CheckedCallsRefuseCellsOutsideTheView)
{
    Fixture          f({"a"}, 2, {{"a", "A"}, {"none", "N"}});
    tukp::TableError error;
    kemd::ManagedDatum value;
    // The view has two rows and two columns, the second of them missing from the base. Each case
    // steps over one bound by one: row -1, row 2, column -1, column 2. Column 1 would be accepted,
    // since a missing column is within bounds.
    const int cases[][2] = {{-1, 0}, {2, 0}, {0, -1}, {0, 2}};
    for (const auto &c : cases) {
        EXPECT_EQ(-1, f.view->setValueChecked(&error, c[0], c[1],
                                              Datum::createInteger(1)));
        EXPECT_EQ(-1, f.view->getValueChecked(&value, c[0], c[1]));
        EXPECT_EQ(nullptr, f.view->valuePtrChecked(&value, c[0], c[1]));
    }
}

TEST(ColumnSelectionTransformerTest, RowChangesPassThroughInTheirEncoding)
{
    Fixture f({"a", "b"}, 3, {{"b", "B"}});
    ASSERT_TRUE(f.base->insertRows(1, {{Datum::createInteger(1),
                                        Datum::createInteger(2)}}));
    // Row changes carry no column, so they pass unchanged although the view shows only one of the
    // two base columns.
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(1, 1)] }"}), f.take());
    ASSERT_TRUE(f.base->removeRows(0, 2));
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 2)] }"}), f.take());
    // Three rows plus one inserted minus two removed leaves two, which is why the order given to
    // the moves has two entries. The last argument picks the encoding of the event: 1 gives a
    // version 1 event with move ranges, as checked below.
    ASSERT_TRUE(f.base->moveRows({1, 0}, 1));
    const Lines moved = f.take();
    ASSERT_EQ(1u, moved.size());
    EXPECT_EQ(0u, moved[0].find("{ version 1 rowMoveRanges"));
    ASSERT_TRUE(f.base->moveRows({1, 0}, 0));
    // The insert, the removal and the two moves make four. The last move's text is not compared;
    // the shadow has to follow it without reporting a failure.
    EXPECT_EQ(4, f.shadow->events());
    EXPECT_EQ("", f.shadow->failure());
}


namespace in_place {

// One chain of a base table, a storage view over it and a selection over
// the storage: directly (`inPlace`, the storage's own columns read and
// written in place) or through an event buffer that is not buffering (no
// `tukx::StorageHolder`: every call goes down the chain).  The selection
// over the base alone reads the basic table in place.
struct Chain {
    // Owned by `storage`, which takes the table in the constructor; `baseView` borrows it and
    // therefore has to be destroyed before `storage`.
    tukb::BasicTable                               *base = nullptr;
    std::unique_ptr<tukx::StorageTableTransformer>  storage;
    std::unique_ptr<tukx::EventBufferTableTransformer> buffer;
    std::unique_ptr<ColumnSelectionTransformer>     view;
    std::unique_ptr<ColumnSelectionTransformer>     baseView;
    tukpi::TestTableObserver                        observer;
    tukpi::TestTableObserver                        baseObserver;

    // Wraps a table without taking ownership, as the storage, the buffer and the base already have
    // an owner. A view built on the result must be gone before the table it was lent.
    static kyrma::ManagedPtr<tukp::Table> lend(tukp::Table *table)
    {
        return kyrma::ManagedPtr<tukp::Table>(table, nullptr, nullptr);
    }

    Chain(bool inPlace, int rows)
    {
        auto table = kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr, nullptr);
        const tukp::ColumnInfo infos[] = {tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
                                          tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN)};
        table->insertCols(0, infos, 2);
        table->appendRows(rows);
        for (int r = 0; r < rows; ++r) {
            table->setValue(r, 0, Datum::createInteger(10 * r));
            table->setValue(r, 1, Datum::createInteger(10 * r + 1));
        }
        base    = table.get();
        storage = std::make_unique<tukx::StorageTableTransformer>(
            nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        tukp::Table *over = storage.get();
        // Everything else about the two kinds of chain is equal, so any difference between their
        // cells or events comes from reading through the buffer or past it.
        if (!inPlace) {
            buffer = std::make_unique<tukx::EventBufferTableTransformer>(lend(storage.get()));
            over   = buffer.get();
        }
        view = std::make_unique<ColumnSelectionTransformer>(lend(over));
        // At first only a and b resolve. The columns x, z and w appear when a test appends them to
        // the storage, and y is not added by either test, so view column 0 stays nil. Picking x
        // twice makes one storage column feed view columns 2 and 6.
        for (const char *name : {"y", "a", "x", "z", "b", "w", "x"}) {
            view->addColumn(name, name);
        }
        view->appendObserver(&observer);
        baseView = std::make_unique<ColumnSelectionTransformer>(lend(base));
        // The column c is missing until a test inserts it into the base, so this view also goes
        // through losing and regaining a binding.
        for (const char *name : {"b", "c", "a"}) {
            baseView->addColumn(name, name);
        }
        baseView->appendObserver(&baseObserver);
    }
    // Observers come off while their views are alive, then the borrowers go before what they
    // borrow: both selections first, then the buffer. The storage, and with it the base, is
    // destroyed afterwards with the remaining members.
    ~Chain()
    {
        baseView->removeObserver(&baseObserver);
        view->removeObserver(&observer);
        baseView.reset();
        view.reset();
        buffer.reset();
    }

    // Every cell of both selections and of the storage, as text, by both
    // reads.
    Lines cells() const
    {
        // Each cell is written as the text from `cellText`, a bar and the text from `getValue`.
        // One line stands for one row, so chains that differ in row count give lists of different
        // length and compare unequal too.
        Lines out;
        for (const tukp::Table *table :
             {static_cast<const tukp::Table *>(view.get()),
              static_cast<const tukp::Table *>(baseView.get()),
              static_cast<const tukp::Table *>(storage.get())}) {
            for (int r = 0; r < table->numRows(); ++r) {
                std::string line;
                for (int c = 0; c < table->numColumns(); ++c) {
                    kemd::ManagedDatum held;
                    table->getValue(&held, r, c);
                    std::ostringstream got;
                    held.datum().print(got, 0, -1);
                    line += TestTableShadow::cellText(*table, r, c) + "|" + got.str() + " ";
                }
                out.push_back(line);
            }
        }
        return out;
    }
};

}  // namespace in_place

TEST(ColumnSelectionTransformerTest, InPlaceReadsAndWritesAreThoseThroughTheChain)
{
    // Random row changes, base column changes (which shift the own
    // columns), own columns appended and set whole, writes (numbers and
    // strings, plain and checked) through the selection: after every step
    // the two chains show the same cells and their observers the same
    // events.
    using in_place::Chain;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        Chain            fast(true, 5), plain(false, 5);
        Chain           *both[] = {&fast, &plain};
        unsigned         state  = seed;
        const std::string text(24, 's');
        // A small linear congruential generator on unsigned arithmetic, where wrapping around is
        // well defined. The low eight bits are dropped because they repeat with short periods. A
        // bound of zero gives 0 but still advances the state, so the sequence does not depend on
        // guards at the call.
        auto next = [&](int bound) {
            state = state * 1103515245u + 12345u;
            return bound > 0 ? int((state >> 8) % unsigned(bound)) : 0;
        };
        int appended = 0;
        for (int step = 0; step < 300; ++step) {
            // The draws for a step are made here, before the loop over the chains, so that both
            // receive the same edit. Drawing inside the loop would give each chain different
            // numbers.
            const int rows    = fast.view->numRows();
            const int kind    = next(10);
            // This may equal `rows`, a valid place to insert at the end. Uses that need an
            // existing row take it modulo `rows`, after checking that there is one.
            const int row     = next(rows + 1);
            const int count   = 1 + next(3);
            const int column  = next(9) - 1;  // -1 and 7: outside
            const int value   = next(50);
            const bool isText = next(4) == 0;
            for (Chain *chain : both) {
                switch (kind) {
                  case 0:
                    chain->base->insertRows(tukt::IndexRange{row, count});
                    break;
                  case 1:
                    if (rows > 0) {
                        // The count is cut at the last row: with 5 rows, row 4 and count 3 the
                        // range becomes one row from 4. A draw of row 5 wraps to 0 and may take
                        // all three.
                        chain->base->removeRows(
                            tukt::IndexRange{row % rows, std::min(count, rows - row % rows)});
                    }
                    break;
                  case 2:
                    if (rows > 1) {
                        chain->base->moveRows(tukt::IndexMove{0, row % rows, 1});
                    }
                    break;
                  case 3:
                    // Inserts c if it is absent and removes it otherwise. While it is absent the
                    // base has two columns, so positions 0 to 2 are valid. Either edit changes
                    // where the storage's own columns start, which a selection reading them in
                    // place has to notice.
                    if (chain->base->columnIndex("c") < 0) {
                        const tukp::ColumnInfo info("c", tukp::ColumnType::e_UNKNOWN);
                        chain->base->insertCols(row % 3, &info, 1);
                    }
                    else {
                        chain->base->removeCols(tukt::IndexRange{chain->base->columnIndex("c"), 1});
                    }
                    break;
                  case 4:
                    // `appended` stays the same while both chains are served, so they append the
                    // same name; it is advanced after the loop. Once x, z and w exist this kind
                    // does nothing.
                    if (appended < 3) {
                        const char *names[] = {"x", "z", "w"};
                        chain->storage->appendColumn(
                            tukp::ColumnInfo(names[appended], tukp::ColumnType::e_UNKNOWN));
                    }
                    break;
                  case 5:
                    // A constant with a block (a text) leaves markers in
                    // the cells not written; a number, copies of itself.
                    chain->storage->setColumnValue(
                        value % 3 ? value % 3 == 1 ? "x" : "w" : "z",
                        isText ? Datum::createStringRef(text.c_str(), nullptr)
                               : Datum::createInteger(value));
                    break;
                  case 6: {
                    tukp::TableError error;
                    // The row can be one past the end and the column -1 or 7, so this covers
                    // refused writes along with accepted ones.
                    chain->view->setValueChecked(&error, row, column,
                                                 Datum::createInteger(value));
                  } break;
                  default:
                    // The plain write has no error to return, so it is kept to cells inside the
                    // view. The test for rows also keeps the remainder from dividing by zero.
                    if (rows > 0 && column >= 0 && column < 7) {
                        chain->view->setValue(row % rows, column,
                                              isText ? Datum::createStringRef(text.c_str(), nullptr)
                                                     : Datum::createInteger(value));
                    }
                }
            }
            appended += kind == 4 && appended < 3;
            // The buffered chain gives the expected side. The logs are not cleared between steps,
            // so the comparisons below cover the events since the chains were built.
            ASSERT_EQ(plain.cells(), fast.cells()) << "seed " << seed << " step " << step;
            ASSERT_EQ(plain.observer.events(), fast.observer.events())
                << "seed " << seed << " step " << step;
            ASSERT_EQ(plain.baseObserver.events(), fast.baseObserver.events());
        }
        // Guards against a run whose edits mostly do nothing, which would make the comparisons
        // above pass without testing much.
        EXPECT_GT(fast.observer.events().size(), 100u);
    }
}

namespace in_place {

std::string textOf(const Datum &value)
{
    std::ostringstream out;
    value.print(out, 0, -1);
    return out.str();
}

// The cell (`row`, `column`) of `view`, read through `valuePtr`.
std::string readOf(const tukp::Table &view, int row, int column)
{
    kemd::ManagedDatum buffer;
    // The text is made while `buffer` is still in scope, because the returned pointer may refer to
    // a value held in it.
    return textOf(*view.valuePtr(&buffer, row, column));
}

// The cell (`row`, `column`) of `view` read from its basic base directly,
// nil where the view's column is missing there.
std::string baseReadOf(const Chain &chain, int row, int column)
{
    // The base view shows each column under its base name, so the shown name can be used directly
    // to find the column in the base.
    const int base = chain.base->columnIndex(chain.baseView->columnInfo(column).name);
    return base < 0 ? textOf(Datum::createNull()) : readOf(*chain.base, row, base);
}

}  // namespace in_place

TEST(ColumnSelectionTransformerTest, PassesOfReadsDownAColumnAreThoseThroughTheChain)
{
    // A selection reads a column of a storage view from the cells' array,
    // and a column of a basic base at the index it was bound to, until
    // anything moves them; passes of reads down one column (and reads of
    // another in between) among random row and column changes, column
    // constants and writes read what the chain through a buffer and the
    // basic base itself read, and count the same.
    using in_place::baseReadOf;
    using in_place::Chain;
    using in_place::readOf;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        Chain             fast(true, 6), plain(false, 6);
        Chain            *both[] = {&fast, &plain};
        unsigned          state  = seed;
        const std::string text(24, 't');
        auto next = [&](int bound) {
            state = state * 1103515245u + 12345u;
            return bound > 0 ? int((state >> 8) % unsigned(bound)) : 0;
        };
        int           appended  = 0;
        std::int64_t  baseReads = 0;
        for (int step = 0; step < 400; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step "
                                    + std::to_string(step);
            const int  rows   = fast.view->numRows();
            // Kinds 0 to 6 are edits, 7 to 11 are passes of reads, and 10 and 11 also read the
            // base view. A pass therefore runs against whatever the earlier edits left, including
            // a position remembered from an earlier pass.
            const int  kind   = next(12);
            const int  row    = next(rows + 1);
            const int  column = next(7);
            const int  value  = next(50);
            const bool isText = next(4) == 0;
            if (kind >= 7 && rows > 0) {
                // A pass down `column` from `row`, now and then a read of
                // another column or of the base view.
                const int length = 1 + next(2 * rows);
                // The pass wraps at the last row and can be up to twice the table long: with 6
                // rows, row 4 and length 5 it reads 4, 5, 0, 1, 2. The wrap makes it jump
                // backwards within the same column.
                for (int i = 0; i < length; ++i) {
                    const int r     = (row + i) % rows;
                    // About one read in five draws a column afresh and the next one usually
                    // returns to `column`, so a remembered column position has to survive or be
                    // replaced correctly.
                    const int other = next(5) == 0 ? next(7) : column;
                    ASSERT_EQ(readOf(*plain.view, r, other), readOf(*fast.view, r, other))
                        << where << " row " << r << " column " << other;
                    if (kind >= 10) {
                        const int b = next(4) == 0 ? next(3) : column % 3;
                        ASSERT_EQ(baseReadOf(fast, r, b), readOf(*fast.baseView, r, b))
                            << where << " row " << r << " base view column " << b;
                        // Counts the read through `fast.baseView` only. The expected text is read
                        // from the basic table itself and does not touch that view's statistics.
                        ++baseReads;
                    }
                }
            }
            for (Chain *chain : both) {
                switch (kind) {
                  case 0:
                    chain->base->insertRows(tukt::IndexRange{row, 1 + value % 2});
                    break;
                  case 1:
                    if (rows > 0) {
                        chain->base->removeRows(tukt::IndexRange{row % rows, 1});
                    }
                    break;
                  case 2:
                    if (rows > 1) {
                        chain->base->moveRows(tukt::IndexMove{0, row % rows, 1});
                    }
                    break;
                  case 3:
                    if (chain->base->columnIndex("c") < 0) {
                        const tukp::ColumnInfo info("c", tukp::ColumnType::e_UNKNOWN);
                        chain->base->insertCols(row % 3, &info, 1);
                    }
                    else {
                        chain->base->removeCols(tukt::IndexRange{chain->base->columnIndex("c"), 1});
                    }
                    break;
                  case 4:
                    if (appended < 3) {
                        const char *names[] = {"x", "z", "w"};
                        chain->storage->appendColumn(
                            tukp::ColumnInfo(names[appended], tukp::ColumnType::e_UNKNOWN));
                    }
                    else {
                        // By now x, z and w have all been appended, so the constant goes to a
                        // column that exists.
                        chain->storage->setColumnValue(
                            value % 3 ? value % 3 == 1 ? "x" : "w" : "z",
                            isText ? Datum::createStringRef(text.c_str(), nullptr)
                                   : Datum::createInteger(value));
                    }
                    break;
                  case 5:
                    if (rows > 0) {
                        // This write goes in below the storage and both selections. It hits base
                        // column 0 or 1, which may be c when that column is present.
                        chain->base->setValue(row % rows, value % 2, Datum::createInteger(value));
                    }
                    break;
                  case 6:
                    if (rows > 0) {
                        chain->view->setValue(row % rows, column,
                                              isText ? Datum::createStringRef(text.c_str(), nullptr)
                                                     : Datum::createInteger(value));
                    }
                    break;
                  default:
                    break;
                }
            }
            appended += kind == 4 && appended < 3;
            ASSERT_EQ(plain.observer.events(), fast.observer.events()) << where;
            // Reading in place skips calls down the chain but must leave the same counts as making
            // them, in the selection and in the storage beneath it. `cells` is not called in this
            // test, as its extra reads would not be part of `baseReads`.
            ASSERT_EQ(plain.view->statistics()->valuePtrCount,
                      fast.view->statistics()->valuePtrCount)
                << where;
            ASSERT_EQ(plain.storage->statistics()->valuePtrCount,
                      fast.storage->statistics()->valuePtrCount)
                << where;
            ASSERT_EQ(baseReads, fast.baseView->statistics()->valuePtrCount) << where;
        }
        EXPECT_GT(baseReads, 200);
    }
}


namespace random_events {

using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;

// Any few ranges, moves and rectangles: the view passes the row changes on
// whatever they say.
std::vector<IndexRange> someRanges(std::mt19937 *random)
{
    // Gives zero to two ranges that start at rows 0 to 19 and are one to four long. They are not
    // sorted and may overlap.
    std::vector<IndexRange> ranges((*random)() % 3);
    for (IndexRange &range : ranges) {
        range = IndexRange{int((*random)() % 20), 1 + int((*random)() % 4)};
    }
    return ranges;
}

std::vector<IndexMove> someMoves(std::mt19937 *random)
{
    std::vector<IndexMove> moves((*random)() % 3);
    for (IndexMove &move : moves) {
        move = IndexMove{int((*random)() % 20), int((*random)() % 20), 1 + int((*random)() % 4)};
    }
    return moves;
}

std::vector<CellRange> someRectangles(std::mt19937 *random, int columns)
{
    std::vector<CellRange> rectangles((*random)() % 4);
    for (CellRange &rectangle : rectangles) {
        // The width is limited by the start, so a rectangle stays within the columns: with 5
        // columns and start 3 it is one or two wide. `columns` has to be positive, as it is used
        // as a divisor.
        const int start = int((*random)() % columns);
        rectangle       = CellRange{int((*random)() % 20), 1 + int((*random)() % 5), start,
                              1 + int((*random)() % (columns - start))};
    }
    return rectangles;
}

// The event the view emits for `event`, made by copying the row changes
// into a builder.
std::string builtEvent(const ColumnSelectionTransformer &view, const tukt::TableEvent &event)
{
    tukt::TableEventBuilder builder(event.version, nullptr);
    builder.setRowChanges(event);
    // Cuts each rectangle into strips one column wide, one for each view column bound inside it.
    // With the picks d, a, d, none, c, a rectangle over base columns 2 and 3 gives strips for view
    // columns 0, 2 and 4.
    for (const CellRange &rectangle : event.cellUpdates) {
        for (int i = 0; i < view.numColumns(); ++i) {
            const int base = view.entry(i).baseColumn();
            if (base >= rectangle.columnStart
                && base < rectangle.columnStart + rectangle.columnCount) {
                builder.cellUpdates.push_back(CellRange{rectangle.rowStart, rectangle.rowCount, i, 1});
            }
        }
    }
    // The events are compared as text, so the strips must be in the same normal form, order
    // included, as those the view emits.
    tukxi::CellUpdateUtil::normalize(&builder.cellUpdates);
    tukt::TableEvent built;
    builder.event(&built);
    std::ostringstream printed;
    printed << built;
    return printed.str();
}

TEST(ColumnSelectionTransformerTest, RandomEventsPassAsABuilderWouldMakeThem)
{
    // Base columns a..e; the selection shows some twice, one missing.
    Fixture f({"a", "b", "c", "d", "e"}, 0,
              {{"d", "D"}, {"a", "A"}, {"d", "D2"}, {"none", "N"}, {"c", "C"}});
    tukpi::TestTableObserver observer;
    // The made-up events speak of rows a base without any does not have, so the shadow must not be
    // asked to follow them. It is appended again at the end because the fixture's destructor
    // removes it.
    f.view->removeObserver(f.shadow.get());
    f.view->removeObserver(&f.observer);
    f.view->appendObserver(&observer);
    // The fixed seed repeats the same rounds on every run, so a round number printed on failure
    // can be reproduced.
    std::mt19937 random(17);
    for (int round = 0; round < 400; ++round) {
        const std::vector<IndexRange> deletes     = someRanges(&random);
        const std::vector<IndexRange> inserts     = someRanges(&random);
        const std::vector<IndexRange> moveRanges  = someRanges(&random);
        const std::vector<IndexMove>  moves       = someMoves(&random);
        const std::vector<CellRange>  rectangles  = someRectangles(&random, 5);
        tukt::TableEvent event(int(random() % 2));
        event.rowDeletes    = deletes;
        event.rowInserts    = inserts;
        // Both encodings of moves: only the event version's passes.
        event.rowMoveRanges = moveRanges;
        event.rowMoves      = moves;
        event.cellUpdates   = rectangles;
        // Hands the event straight to the view, as if the base had sent it, while the base itself
        // stays unchanged and the bindings hold for all rounds.
        f.view->processEvent(f.base, event);
        ASSERT_EQ(1u, observer.events().size());
        EXPECT_EQ(builtEvent(*f.view, event), observer.events()[0]) << round;
        observer.clear();
    }
    f.view->removeObserver(&observer);
    f.view->appendObserver(f.shadow.get());
}


// Events of cell updates alone (of either version, with or without the
// moves of the version that does not read them): the view passes them as
// a builder would make them, to one observer and to two.
TEST(ColumnSelectionTransformerTest, RandomCellUpdatesPassAsABuilderWouldMakeThem)
{
    Fixture f({"a", "b", "c", "d", "e"}, 0,
              {{"d", "D"}, {"a", "A"}, {"d", "D2"}, {"none", "N"}, {"c", "C"}});
    // Both observers write to one log under their labels, which makes the order of calls between
    // them visible.
    std::vector<std::string>  log;
    tukpi::TestTableObserver first("1", &log), second("2", &log);
    f.view->removeObserver(f.shadow.get());
    f.view->removeObserver(&f.observer);
    f.view->appendObserver(&first);
    std::mt19937 random(29);
    int          nonEmpty = 0;
    for (int round = 0; round < 400; ++round) {
        // The first 200 rounds have a single observer and the rest have two, so both ways of
        // passing an event on are covered.
        if (round == 200) {
            f.view->appendObserver(&second);
        }
        const std::vector<CellRange> rectangles = someRectangles(&random, 5);
        const std::vector<IndexMove> moves      = someMoves(&random);
        const std::vector<IndexRange> ranges    = someRanges(&random);
        tukt::TableEvent event(int(random() % 2));
        event.cellUpdates = rectangles;
        // Only the version's own encoding of moves counts: the other's
        // may come along.
        if (random() % 2) {
            // Attaches the encoding the event's version does not use: ranges to version 0, moves
            // to version 1. The event then still counts as one of cell updates alone.
            if (event.version == 0) {
                event.rowMoveRanges = ranges;
            }
            else {
                event.rowMoves = moves;
            }
        }
        log.clear();
        first.clear();
        f.view->processEvent(f.base, event);
        const std::string expected = builtEvent(*f.view, event);
        // A lone observer receives the event without an announcement. With two, both are told that
        // an event is pending before either receives it.
        if (round < 200) {
            ASSERT_EQ(Lines({"1 " + expected}), log) << round;
        }
        else {
            ASSERT_EQ(Lines({"1 pending", "2 pending", "1 " + expected, "2 " + expected}), log)
                << round;
        }
        nonEmpty += expected.find("cellUpdates") != std::string::npos;
    }
    // Requires that more than half of the 400 rounds reach the view's columns, so the comparison
    // is not mostly between empty events.
    EXPECT_GT(nonEmpty, 200);
    // The local observers are destroyed before the fixture and must be off the view by then.
    f.view->removeObserver(&first);
    f.view->removeObserver(&second);
    f.view->appendObserver(f.shadow.get());
}

}  // namespace random_events

namespace unobserved {

// The counters an event passed through a view adds to.
std::vector<std::int64_t> eventCounts(const ColumnSelectionTransformer &view)
{
    // The total number of events comes first, and the test below relies on that when it reads
    // element 0.
    const tukp::TableStatistics &s = *view.statistics();
    return {s.eventsCount,      s.cellUpdatesCount, s.rowInsertsCount,   s.rowDeletesCount,
            s.rowMovesCount,    s.columnInsertsCount, s.columnDeletesCount,
            s.columnMovesCount};
}

// Covers a base column shown twice and one, late, that stays missing until the test inserts it
// partway through a run.
const std::vector<std::pair<std::string, std::string>> k_PICKS = {
    {"c", "C"}, {"a", "A"}, {"c", "C2"}, {"late", "L"}, {"b", "B"}};

// A selection with nobody observing it is told the same events as one that
// is observed: after random edits of the base it shows the cells of a
// selection made afresh over the base, counts what the observed one
// counts, and, observed at last, tells its observers what the observed one
// tells them.
TEST(ColumnSelectionTransformerTest, UnobservedViewKeepsUpWithAnObservedOne)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        auto table = kyrma::ManagedPtrUtil::make<TestScriptedTable>(
            nullptr, std::vector<std::string>{"a", "b", "c"});
        for (int r = 0; r < 4; ++r) {
            table->appendRow({Datum::createInteger(r), Datum::createInteger(10 + r),
                              Datum::createInteger(20 + r)});
        }
        // Taken before the table is moved into `seen`; the edits, the borrowed view and the fresh
        // views below go through this pointer.
        TestScriptedTable *base = table.get();
        // `seen` owns the base and outlives `unseen`, which borrows it.
        ColumnSelectionTransformer seen(std::move(table));
        ColumnSelectionTransformer unseen(
            kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
        for (const auto &pick : k_PICKS) {
            seen.addColumn(pick.first, pick.second);
            unseen.addColumn(pick.first, pick.second);
        }
        tukpi::TestTableObserver observer;
        seen.appendObserver(&observer);
        int added = 0;
        for (int step = 0; step < 60; ++step) {
            const int rows = base->numRows();
            const int pick = int(random() % 10);
            // An empty table gives row 0, which avoids a remainder by zero. When a drawn edit does
            // not suit the current table, no branch is taken and the step only compares.
            const int row  = rows > 0 ? int(random() % rows) : 0;
            const int v    = int(random() % 100);
            if (pick < 6 && rows > 0) {
                base->setValue(row, int(random() % base->numColumns()),
                               Datum::createInteger(v));
            }
            else if (pick == 6) {
                // The new row is as wide as the base is now, which matters once late and other
                // have been inserted.
                base->insertRows(rows > 0 ? row : 0,
                                 {std::vector<Datum>(base->numColumns(),
                                                     Datum::createInteger(v))});
            }
            else if (pick == 7 && rows > 1) {
                base->removeRows(row, 1);
            }
            else if (pick == 8 && rows > 1) {
                // Rotates the rows by one: with four rows the order is 1, 2, 3, 0. The random last
                // argument to `moveRows` mixes the two encodings of the move.
                std::vector<int> order(rows);
                for (int i = 0; i < rows; ++i) {
                    order[i] = (i + 1) % rows;
                }
                base->moveRows(order, int(random() % 2));
            }
            else if (pick == 9 && added < 2) {
                // Makes "late" resolve, then a column that is not selected.
                base->insertColumn(int(random() % (base->numColumns() + 1)),
                                   added == 0 ? "late" : "other");
                ++added;
            }
            const std::string where =
                "seed " + std::to_string(seed) + " step " + std::to_string(step);
            // Built anew at each step, this view has seen no events, so it shows what the current
            // base should look like. Bindings or rows left stale in `unseen` differ from it.
            ColumnSelectionTransformer fresh(
                kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
            for (const auto &p : k_PICKS) {
                fresh.addColumn(p.first, p.second);
            }
            ASSERT_EQ(fresh.numRows(), unseen.numRows()) << where;
            for (int r = 0; r < fresh.numRows(); ++r) {
                for (int c = 0; c < fresh.numColumns(); ++c) {
                    ASSERT_EQ(TestTableShadow::cellText(fresh, r, c),
                              TestTableShadow::cellText(unseen, r, c))
                        << where << " cell " << r << "," << c;
                }
            }
            // Having nobody to tell must not keep the unobserved view from counting the changes.
            ASSERT_EQ(eventCounts(seen), eventCounts(unseen)) << where;
        }
        EXPECT_GT(eventCounts(unseen)[0], 30) << seed;

        // Observed by two from now on: an event it is handed without an
        // announcement of its base reaches both as it reaches the
        // observed one's two, announced first.
        std::vector<std::string> seenLog, unseenLog;
        // The labels are the same on both sides, so the two logs can be compared directly.
        tukpi::TestTableObserver  s1("x", &seenLog), s2("y", &seenLog);
        tukpi::TestTableObserver  u1("x", &unseenLog), u2("y", &unseenLog);
        seen.removeObserver(&observer);
        seen.appendObserver(&s1);
        seen.appendObserver(&s2);
        unseen.appendObserver(&u1);
        unseen.appendObserver(&u2);
        // Covers row 0 across the base's current columns. The event only spans this local, which
        // therefore has to outlive both `processEvent` calls.
        const tukt::CellRange cells{0, 1, 0, base->numColumns()};
        tukt::TableEvent      event;
        event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
        seen.processEvent(base, event);
        unseen.processEvent(base, event);
        EXPECT_EQ(seenLog, unseenLog) << seed;
        // Two announcements and two deliveries; the two checks after this one fix that both
        // announcements come first.
        ASSERT_EQ(4u, unseenLog.size()) << seed;
        EXPECT_EQ("x pending", unseenLog[0]) << seed;
        EXPECT_EQ("y pending", unseenLog[1]) << seed;
        // The observers go out of scope before the views do, so they are taken off here.
        unseen.removeObserver(&u1);
        unseen.removeObserver(&u2);
        seen.removeObserver(&s1);
        seen.removeObserver(&s2);
    }
}

}  // namespace unobserved

}  // namespace
}  // namespace tukx_columnselectiontransformer_t
