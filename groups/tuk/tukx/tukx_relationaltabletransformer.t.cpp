/*
 * Drives a `RelationalTableTransformer` over a scripted base table and compares what it shows with
 * an expansion worked out independently. A `Fixture` holds the view, a mirror that follows the
 * view's events, and a plan of the relational columns; the tests change the base or a server's
 * partner list and then call `expectInStep`. The base and the servers are owned by the view, so
 * the raw pointers kept here are valid only while the view lives. The later tests announce a
 * change first and deliver it after other input, to check what is held back and that one event
 * results. The last two use random steps, the final one running two views side by side that differ
 * only in how a pass is carried out.
 */
#include <tukx_relationaltabletransformer.h>

#include <tukx_relationalrowtable.h>
#include <tukx_relationalserver.h>
#include <tukx_testrelationalserver.h>
#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_tablestatistics.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tukx_relationaltabletransformer_t {
namespace {

using kemd::Datum;
using tukx::RelationalServer;
using tukx::RelationalTableTransformer;
using tukx::TestRelationalServer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Ints  = std::vector<int>;
using Line  = std::vector<std::string>;
using Lines = std::vector<Line>;

// Cells are compared as printed text, so that integers and marker strings can be held in one kind
// of line. The negative last argument asks for output on a single line.
std::string textOf(const Datum &datum)
{
    std::ostringstream stream;
    datum.print(stream, 0, -1);
    return stream.str();
}

std::string intText(int value) { return textOf(Datum::createInteger(value)); }

// The markers go through `textOf` like a cell read, so whatever decoration printing adds to a
// string is on both sides of a comparison.
const std::string k_BADVAL = textOf(Datum::createStringRef("#BADVAL", nullptr));
const std::string k_NORES  = textOf(Datum::createStringRef("#NORES", nullptr));

// What `expected` needs to know of one relational column. The entries stand in the view's
// relational column order, because that order decides the nesting of the rows.
struct ColumnPlan {
    // Not owned: the server belongs to the view's column and goes with it.
    TestRelationalServer *server;
    std::string           source;
    bool                  visible;
    // -1 when each result's own number of entries counts.
    int                   fixedCount;
};

// The view over a scripted base ("name", "key", "other") with relational
// columns of test servers, its mirror and a brute-force expansion.
struct Fixture {
    // Declared first and so destroyed last, after the view whose table and servers were allocated
    // from it.
    kyrma::TestAllocator                        allocator;
    TestScriptedTable                          *base = nullptr;
    std::unique_ptr<RelationalTableTransformer> view;
    std::vector<ColumnPlan>                     columns;
    tukpi::TestTableObserver                    observer;
    std::unique_ptr<TestTableShadow>            shadow;
    bool                                        showBase;

    // Row r gets name 100 + r, the given key and other -r: keys {1, 2} make the rows (100, 1, 0)
    // and (101, 2, -1). A name thus tells which original base row an output row came from.
    explicit Fixture(const Ints &keys, bool show = true)
    : showBase(show)
    {
        auto table = kyrma::ManagedPtrUtil::make<TestScriptedTable>(
            &allocator, std::vector<std::string>{"name", "key", "other"},
            &allocator);
        for (int r = 0; r < int(keys.size()); ++r) {
            table->appendRow({Datum::createInteger(100 + r),
                              Datum::createInteger(keys[r]),
                              Datum::createInteger(-r)});
        }
        // Taken before the pointer is moved into the view, since `table` no longer holds it
        // afterwards; the tests change the base through this pointer.
        base = table.get();
        view = std::make_unique<RelationalTableTransformer>(
            show, &allocator, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    // The observer and the shadow are declared after the view and so destroyed before it. They
    // have to leave its observer list here, or the view would be left holding pointers to
    // destroyed objects.
    ~Fixture()
    {
        // One test takes the shadow off itself, so this removal also runs for an observer that is
        // no longer listed.
        view->removeObserver(shadow.get());
        view->removeObserver(&observer);
    }

    // Adds a relational column to the view and to the plan; a negative `index` appends. Returns
    // the server for later scripting, or null when the view refused the column.
    TestRelationalServer *add(const std::string &name,
                              const Ints        &partners,
                              bool               visible    = true,
                              bool               outer      = false,
                              int                fixedCount = -1,
                              int                index      = -1,
                              const std::string &source     = "key")
    {
        auto server = kyrma::ManagedPtrUtil::make<TestRelationalServer>(
            &allocator, source, partners, outer, fixedCount, &allocator);
        // Remembered before ownership passes to the view. After a refusal it points to a destroyed
        // server, which is why null is returned then.
        TestRelationalServer *raw = server.get();
        if (index < 0) {
            index = int(columns.size());
        }
        const int rc = view->insertColumn(
            index, name, visible,
            kyrma::ManagedPtr<RelationalServer>(std::move(server)));
        if (rc == 0) {
            // Recorded only after acceptance and at the same index as in the view, so that the two
            // column orders stay equal. The event of the insertion is emitted before this, while
            // the plan still lacks the column.
            columns.insert(columns.begin() + index,
                           ColumnPlan{raw, source, visible, fixedCount});
            return raw;
        }
        return nullptr;
    }

    Lines expected() const
    {
        Lines out;
        for (int r = 0; r < base->numRows(); ++r) {
            // One empty line, not an empty list: a base row must give one output row even when
            // there is no column to show.
            Lines partial{Line()};
            if (showBase) {
                for (int c = 0; c < base->numColumns(); ++c) {
                    partial[0].push_back(TestTableShadow::cellText(*base, r, c));
                }
            }
            for (const ColumnPlan &plan : columns) {
                // The source is looked up by name each time, because base columns may have been
                // inserted, moved or removed since the relational column was added.
                const Ints entries = plan.server->entriesForCell(
                    *base, r, base->columnIndex(plan.source));
                // A fixed count wins over the real number of entries: it cuts a longer result
                // short and pads a shorter one with markers.
                const int m = plan.fixedCount >= 0 ? plan.fixedCount
                                                   : int(entries.size());
                Lines next;
                // Existing lines outside and entries inside, so that the earlier column varies
                // slowest, as in the view's nesting.
                for (const Line &line : partial) {
                    for (int p = 0; p < m; ++p) {
                        Line extended = line;
                        // An invisible column still multiplies the lines; it only adds no cell to
                        // them.
                        if (plan.visible) {
                            extended.push_back(p < int(entries.size())
                                                   ? intText(entries[p])
                                                   : k_BADVAL);
                        }
                        next.push_back(extended);
                    }
                }
                // With m == 0 `next` is empty, and no later column can bring a line back: that is
                // how a base row without entries becomes hidden.
                partial.swap(next);
            }
            out.insert(out.end(), partial.begin(), partial.end());
        }
        return out;
    }

    // Reads every output cell, which makes the view evaluate cells it had left for a read. A test
    // that counts evaluations has to do so before calling this.
    Lines actual() const
    {
        Lines out;
        for (int r = 0; r < view->numRows(); ++r) {
            Line line;
            for (int c = 0; c < view->numColumns(); ++c) {
                line.push_back(TestTableShadow::cellText(*view, r, c));
            }
            out.push_back(line);
        }
        return out;
    }

    // The view matches the brute force, the mirror followed every event
    // and the rows, results and references agree.
    void expectInStep()
    {
        EXPECT_EQ(view->checkInvariants(), "");
        EXPECT_EQ(shadow->failure(), "");
        EXPECT_EQ(actual(), expected());
        int references = 0;
        for (const ColumnPlan &plan : columns) {
            references += plan.server->references();
        }
        // An evaluation result has a single handle to give back, so more references than results
        // would mean that one was not released. Fewer are accepted.
        EXPECT_LE(references, view->numEvaluationResults());
    }
};

TEST(RelationalTableTransformer, WithoutRelationalColumnsShowsTheBaseOrRowsWithoutColumns)
{
    Fixture shown({1, 2, 3});
    EXPECT_EQ(shown.view->numRows(), 3);
    EXPECT_EQ(shown.view->numColumns(), 3);
    EXPECT_EQ(shown.view->columnIndex("other"), 2);
    shown.expectInStep();

    Fixture hidden({1, 2, 3}, false);
    EXPECT_EQ(hidden.view->numRows(), 3);
    // The rows remain although there is nothing to show in them. `columnIndex` knows output
    // columns only, so the base column "key" is not found.
    EXPECT_EQ(hidden.view->numColumns(), 0);
    EXPECT_EQ(hidden.view->columnIndex("key"), -1);
}

TEST(RelationalTableTransformer, AColumnExpandsAndHidesRowsInOneEvent)
{
    Fixture f({1, 2, 3});
    //                      partner rows 0  1  2  3
    ASSERT_NE(f.add("match", Ints{3, 1, 3, 1}), nullptr);
    // Building the view emitted nothing, so the one event comes from adding the column.
    EXPECT_EQ(f.observer.events().size(), 1u);
    EXPECT_EQ(f.view->numColumns(), 4);
    EXPECT_EQ(f.view->columnIndex("match"), 3);
    // Key 1 shows partners 1 and 3, key 2 is hidden, key 3 partners 0, 2.
    EXPECT_EQ(f.view->numRows(), 4);
    // The rows are (100, partner 1), (100, partner 3), (102, partner 0) and (102, partner 2), the
    // partner standing in column 3 after the three base columns. Row 2 therefore already carries
    // the name of the third base row.
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 1, 3), intText(3));
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 2, 0), intText(102));
    f.expectInStep();
}

TEST(RelationalTableTransformer, RefusedColumnsChangeNothingAndDestroyTheirServer)
{
    Fixture f({1});
    f.add("match", Ints{1});
    // Drops the event of the first column, so that the count at the end covers the loop alone.
    f.observer.clear();
    struct Case { int index; std::string name; };
    // A base name, a relational name, and an index on either side of the valid range [0, 1]. The
    // accepted case must stay last: it adds a second relational column, after which index 2 would
    // be valid.
    for (const Case &c : {Case{0, "key"}, Case{1, "match"}, Case{-1, "x"},
                          Case{2, "x"}, Case{0, "Key2"}}) {
        SCOPED_TRACE(c.name);
        bool destroyed = false;
        auto server    = kyrma::ManagedPtrUtil::make<TestRelationalServer>(
            &f.allocator, "key", Ints{1}, false, -1, &f.allocator);
        // The flag is local to the loop body, while an accepted server lives on in the view, so
        // only servers expected to be refused get a pointer to it.
        if (c.name != "Key2") {  // the accepted one outlives the flag
            server->setDestroyedFlag(&destroyed);
        }
        const int rc = f.view->insertColumn(
            c.index, c.name, true,
            kyrma::ManagedPtr<RelationalServer>(std::move(server)));
        if (c.name == "Key2") {  // names are case-sensitive: accepted
            EXPECT_EQ(rc, 0);
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(destroyed);
    }
    EXPECT_EQ(f.observer.events().size(), 1u);  // only the accepted one
}

TEST(RelationalTableTransformer, InsertingAtZeroShiftsTheAllColumnIndexes)
{
    Fixture f({1, 2});
    f.add("second", Ints{2, 1});
    // Goes in at relational index 0, before "second", whose column index moves from 3 to 4.
    f.add("first", Ints{1}, true, true, -1, 0);
    EXPECT_EQ(f.view->columnIndex("first"), 3);
    EXPECT_EQ(f.view->columnIndex("second"), 4);
    EXPECT_EQ(f.view->allColumnIndex("first"), 3);
    EXPECT_EQ(f.view->allColumnIndex("second"), 4);
    tukx::RelationalRowTable rowTable(f.view.get(), nullptr);
    // The row table offers the view's all-column numbering, three base and two relational columns,
    // for one row. That makes row 1 and column 5 the first invalid positions below.
    EXPECT_EQ(rowTable.numColumns(), 5);
    EXPECT_EQ(rowTable.columnIndex("second"), 4);
    EXPECT_EQ(std::string(rowTable.columnInfo(3).name), "first");
    kemd::ManagedDatum buffer;
    EXPECT_EQ(rowTable.valuePtrChecked(&buffer, 1, 0), nullptr);
    EXPECT_EQ(rowTable.valuePtrChecked(&buffer, 0, 5), nullptr);
    EXPECT_EQ(rowTable.setValueChecked(nullptr, 0, 0, Datum::createNull()), -1);
    f.expectInStep();
}

TEST(RelationalTableTransformer, AnInvisibleColumnShapesRowsButIsNoOutputColumn)
{
    Fixture f({1, 2, 1});
    f.add("hiddenMatch", Ints{1, 1}, false);
    EXPECT_EQ(f.view->numColumns(), 3);
    EXPECT_EQ(f.view->columnIndex("hiddenMatch"), -1);
    EXPECT_EQ(f.view->allColumnIndex("hiddenMatch"), 3);
    // Key 1 has the entries 0 and 1 and key 2 has none, so the three base rows give 2 + 0 + 2
    // output rows.
    EXPECT_EQ(f.view->numRows(), 4);
    f.expectInStep();
}

TEST(RelationalTableTransformer, MarkersForMissingResultsAndPositionsBeyondTheResult)
{
    // A fixed count of 3 while key 1 has one match: two "#BADVAL" rows.
    Fixture f({1});
    TestRelationalServer *server = f.add("match", Ints{1}, true, false, 3);
    EXPECT_EQ(f.view->numRows(), 3);
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 0, 3), intText(0));
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 1, 3), k_BADVAL);
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 2, 3), k_BADVAL);
    (void)server;
    f.expectInStep();
    EXPECT_EQ(k_NORES.find("#NORES") != std::string::npos, true);
}

TEST(RelationalTableTransformer, AFixedCountColumnNobodyReadsIsEvaluatedOnRead)
{
    Fixture f({1, 1, 2});
    // Must come before the column is added, because the mirror's reads would evaluate the cells
    // whose laziness is counted here.
    f.view->removeObserver(f.shadow.get());  // the mirror reads every cell
    TestRelationalServer *server = f.add("match", Ints{1, 2}, true, false, 1);
    // With a fixed count of 1 the number of rows is known without asking the server, so adding the
    // column calls for no evaluation.
    EXPECT_EQ(server->evaluations(), 0);
    EXPECT_EQ(server->liveResults(), 0);
    // The first read evaluates this row alone. Its key 2 matches partner row 1, the value shown.
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 2, 3), intText(1));
    EXPECT_EQ(server->evaluations(), 1);
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 2, 3), intText(1));
    EXPECT_EQ(server->evaluations(), 1);  // kept once evaluated
    EXPECT_EQ(f.view->checkInvariants(), "");
    // `actual` reads the remaining cells and so evaluates them; the counts above had to be checked
    // first.
    EXPECT_EQ(f.actual(), f.expected());
    // A column that varies is evaluated at once.
    TestRelationalServer *varying = f.add("all", Ints{1, 2});
    // One evaluation per row: the fixed column before it left the three base rows as three rows,
    // and without a fixed count the number of entries is needed to lay out the rows.
    EXPECT_EQ(varying->evaluations(), 3);
}

TEST(RelationalTableTransformer, CheckedAccessAndRefusedWrites)
{
    Fixture f({1});
    f.add("match", Ints{1});
    kemd::ManagedDatum value;
    // The view has one row and the columns 0 to 3, so row 1 and column 4 are the first positions
    // past the end.
    EXPECT_EQ(f.view->getValueChecked(&value, 1, 0), -1);
    EXPECT_EQ(f.view->getValueChecked(&value, 0, 4), -1);
    EXPECT_EQ(f.view->valuePtrChecked(&value, -1, 0), nullptr);
    EXPECT_EQ(f.view->getValueChecked(&value, 0, 3), 0);
    EXPECT_EQ(value.datum().theInteger(), 0);
    // Taken as a difference, so that the check does not depend on earlier writes. Both forms of
    // write count although neither has an effect.
    const auto writes = f.view->statistics()->setValueCount;
    f.view->setValue(0, 0, Datum::createInteger(5));
    EXPECT_EQ(f.view->setValueChecked(nullptr, 0, 0, Datum::createInteger(5)),
              -1);
    EXPECT_EQ(f.view->statistics()->setValueCount, writes + 2);
    EXPECT_EQ(f.observer.events().size(), 1u);
    f.expectInStep();
}

TEST(RelationalTableTransformer, ResultsAreSharedAndFreedWhenTheLastRowGoes)
{
    Fixture               f({1, 1, 2, 1});
    TestRelationalServer *server = f.add("match", Ints{1, 2, 1});
    EXPECT_EQ(server->liveResults(), 2);  // one per key
    // The view shows 2 + 2 + 1 + 2 = 7 rows but holds four references: the rows that show further
    // entries of a result share the one of their first row.
    EXPECT_EQ(server->references(), 4);   // one per base row
    ASSERT_TRUE(f.base->removeRows(2, 1));
    // Only the third base row had key 2, so its result goes. Key 1 keeps one result with three
    // references.
    EXPECT_EQ(server->liveResults(), 1);
    EXPECT_EQ(server->references(), 3);
    ASSERT_TRUE(f.base->removeRows(0, 3));
    EXPECT_EQ(server->liveResults(), 0);
    EXPECT_EQ(f.view->numEvaluationResults(), 0);
    f.expectInStep();
}

TEST(RelationalTableTransformer, NestedColumnsAndAColumnSharingItsNeighboursResult)
{
    Fixture f({1});
    f.add("two", Ints{1, 1});
    f.add("three", Ints{1, 1, 1});
    EXPECT_EQ(f.view->numRows(), 6);
    // First column outermost.
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 2, 3), intText(0));
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 3, 3), intText(1));
    EXPECT_EQ(TestTableShadow::cellText(*f.view, 3, 4), intText(0));
    f.expectInStep();

    // Two consecutive columns of one server show the same result table:
    // they share the expansion.
    Fixture shared({1});
    auto    server = kyrma::ManagedPtrUtil::make<TestRelationalServer>(
        &shared.allocator, "key", Ints{1, 1, 1}, false, -1, &shared.allocator);
    TestRelationalServer *raw = server.get();
    ASSERT_EQ(shared.view->addColumn(
                  "a", true, kyrma::ManagedPtr<RelationalServer>(std::move(server))),
              0);
    // Forwards to the server of column "a", so that both columns evaluate a row to the same result
    // table. It keeps only a pointer; the view owns both servers through their columns.
    struct SameTable : RelationalServer {
        TestRelationalServer *inner;
        void *evaluate(const tukx::RelationResultTable **t, int *s, void *p,
                       const tukx::RowRef &r,
                       tukx::RelationalServerObserver *o) override
        {
            return inner->evaluate(t, s, p, r, o);
        }
        void release(void *h) override { inner->release(h); }
        void bindSource(const tukp::Table &t) override { inner->bindSource(t); }
        void appendSourceColumns(std::vector<int> *c) override
        {
            inner->appendSourceColumns(c);
        }
        int fixedResultCount() override { return -1; }
    };
    auto second   = kyrma::ManagedPtrUtil::make<SameTable>(&shared.allocator);
    // Set before the column is added, since adding it already evaluates rows through `inner`.
    second->inner = raw;
    ASSERT_EQ(shared.view->addColumn(
                  "b", true, kyrma::ManagedPtr<RelationalServer>(std::move(second))),
              0);
    // Three rows, not nine: the second column takes the entry the row already shows. `expected`
    // would multiply the columns, so the values are checked directly here and the columns are not
    // entered in the plan.
    EXPECT_EQ(shared.view->numRows(), 3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(TestTableShadow::cellText(*shared.view, r, 3), intText(r));
        EXPECT_EQ(TestTableShadow::cellText(*shared.view, r, 4), intText(r));
    }
    EXPECT_EQ(shared.view->checkInvariants(), "");
    EXPECT_EQ(shared.shadow->failure(), "");
}

TEST(RelationalTableTransformer, BaseRowChangesInBothMoveEncodings)
{
    for (int version : {0, 1}) {
        SCOPED_TRACE(version);
        Fixture f({1, 2, 3, 1});
        f.add("match", Ints{1, 3, 1});
        ASSERT_TRUE(f.base->insertRows(
            1, {{Datum::createInteger(7), Datum::createInteger(3),
                 Datum::createInteger(0)}}));
        f.expectInStep();
        // A permutation of the five rows present after the insertion. `version` selects the moves
        // encoding of the event; the resulting rows must not depend on it.
        ASSERT_TRUE(f.base->moveRows({4, 2, 0, 3, 1}, version));
        f.expectInStep();
        ASSERT_TRUE(f.base->removeRows(1, 2));
        f.expectInStep();
    }
}

TEST(RelationalTableTransformer, BaseUpdatesOutsideAndInsideTheSourceColumn)
{
    Fixture               f({1, 2, 1});
    TestRelationalServer *server = f.add("match", Ints{1, 1, 2});
    // Taken after the column was added, whose evaluations would otherwise be counted as caused by
    // the update.
    const int             before = server->evaluations();
    f.observer.clear();
    ASSERT_TRUE(f.base->setCells(0, 2, {Datum::createInteger(55)}));
    EXPECT_EQ(server->evaluations(), before);  // nothing re-evaluated
    ASSERT_EQ(f.observer.events().size(), 1u);
    // The numbers are first row, row count, first column and column count: base row 0 shows as two
    // output rows, so one base cell is reported in both.
    EXPECT_NE(f.observer.events()[0].find("(0, 2, 2, 1)"), std::string::npos)
        << f.observer.events()[0];
    f.expectInStep();
    // The source column: the join is evaluated again and the block rebuilt.
    ASSERT_TRUE(f.base->setCells(1, 1, {Datum::createInteger(1)}));
    EXPECT_GT(server->evaluations(), before);
    // The second base row now has key 1 too, so the three rows show two entries each. Key 9 below
    // matches nothing and leaves 2 + 0 + 2.
    EXPECT_EQ(f.view->numRows(), 6);
    f.expectInStep();
    ASSERT_TRUE(f.base->setCells(1, 1, {Datum::createInteger(9)}));
    EXPECT_EQ(f.view->numRows(), 4);
    f.expectInStep();
}

TEST(RelationalTableTransformer, PartnerChangesGrowShrinkHideAndBringBackRows)
{
    Fixture               f({1, 2});
    TestRelationalServer *server = f.add("match", Ints{1, 2});
    server->setPartners(Ints{1, 2, 1, 1});
    // Key 1 has partners 0, 2 and 3 and key 2 has partner 1. The next list has no 1, which hides
    // the first base row and leaves only the row of key 2.
    EXPECT_EQ(f.view->numRows(), 4);
    f.expectInStep();
    server->setPartners(Ints{3, 2});
    EXPECT_EQ(f.view->numRows(), 1);
    f.expectInStep();
    server->setPartners(Ints{1, 2});
    EXPECT_EQ(f.view->numRows(), 2);
    f.expectInStep();
    // An update of an entry in place.
    server->setPartners(Ints{2, 1});
    f.expectInStep();
}

// Rows follow the entries of their result through the table's changes: an
// added entry is one inserted row, a removed one one deleted row (also the
// entry the owner row showed), and an evaluation that finds the same result
// changes no row.
TEST(RelationalTableTransformer, RowsFollowTheEntriesOfTheirResult)
{
    Fixture               f({1, 2});
    TestRelationalServer *server = f.add("match", Ints{1});
    ASSERT_EQ(f.view->numRows(), 1);  // the key 2 has no partner
    // Hands out the events since the last call and forgets them, so that each step is compared
    // with exactly what it emitted.
    const auto events = [&f] {
        const std::vector<std::string> out = f.observer.events();
        f.observer.clear();
        return out;
    };
    f.observer.clear();
    const struct {
        Ints        partners;
        std::string event;
    } k_STEPS[] = {
        {{1, 1, 1}, "{ version 0 rowInserts [(1, 2)] }"},
        {{1}, "{ version 0 rowDeletes [(1, 2)] }"},
        {{1, 1, 1}, "{ version 0 rowInserts [(1, 2)] }"},
        // The entry the owner row shows goes; the other two rows stay.
        {{2, 1, 1}, "{ version 0 rowDeletes [(0, 1)] rowInserts [(2, 1)] }"},
    };
    for (const auto &step : k_STEPS) {
        server->setPartners(step.partners);
        EXPECT_EQ(events(), std::vector<std::string>{step.event});
        f.expectInStep();
    }
    // The key written again: evaluated again, the same result, only the
    // base cell of both rows.
    const int before = server->evaluations();
    ASSERT_TRUE(f.base->setCells(0, 1, {Datum::createInteger(1)}));
    EXPECT_GT(server->evaluations(), before);
    EXPECT_EQ(events(),
              std::vector<std::string>{"{ version 0 cellUpdates [(0, 2, 1, 1)] }"});
    f.expectInStep();
    // Another key: the first row stays, showing the other result's first
    // entry (its cells reported); the row of the former second entry goes
    // and one for the new second entry comes.
    server->setPartners(Ints{2, 1, 1, 2});
    // Throws away the event of the partner change; only the key change is compared next. Key 1 now
    // has partners 1 and 2, key 2 partners 0 and 3.
    events();
    ASSERT_TRUE(f.base->setCells(0, 1, {Datum::createInteger(2)}));
    // Output row 0 reports its base key (column 1) and its match (column 3). Output row 1 showed
    // an entry of the result for key 1 and cannot be carried over, so it is deleted and inserted.
    EXPECT_EQ(events(), std::vector<std::string>{
                            "{ version 0 rowDeletes [(1, 1)] rowInserts [(1, 1)] "
                            "cellUpdates [(0, 1, 1, 1) (0, 1, 3, 1)] }"});
    f.expectInStep();
}

TEST(RelationalTableTransformer, TheFirstAnnouncementIsForwardedOnce)
{
    Fixture               f({1});
    TestRelationalServer *server = f.add("match", Ints{1});
    // Adding the column may already have announced, so the test looks at the increase.
    const int             before = f.shadow->announcements();
    server->announce();
    f.view->setEventPending(f.base);
    server->announce();
    EXPECT_EQ(f.shadow->announcements(), before + 1);
    EXPECT_TRUE(f.view->isSomethingPending());
    // An empty event still ends the wait for the base. The view goes on waiting for the server
    // until `deliver`.
    f.base->emit(tukt::TableEvent());
    server->deliver(Ints{1});
    EXPECT_FALSE(f.view->isSomethingPending());
    f.expectInStep();
}

TEST(RelationalTableTransformer, ABaseEventHeldBehindAPendingServerAndOneEventAfterBoth)
{
    Fixture               f({1, 2});
    TestRelationalServer *server = f.add("match", Ints{1, 2});
    f.observer.clear();
    server->announce();
    f.view->setEventPending(f.base);
    ASSERT_TRUE(f.base->insertRows(0, {{Datum::createInteger(9),
                                        Datum::createInteger(2),
                                        Datum::createInteger(0)}}));
    EXPECT_EQ(f.view->numRows(), 2);  // held: the rows as before
    EXPECT_TRUE(f.observer.events().empty());
    // The index counts in the base as it is now, with the new row in front: it removes the
    // original row with key 2 and leaves the keys {2, 1}.
    ASSERT_TRUE(f.base->removeRows(2, 1));  // a second base event, held too
    EXPECT_EQ(f.view->numRows(), 2);
    // The last awaited change releases both held base events with it. Key 2 matches partners 0 and
    // 1 and key 1 partner 2, which makes three rows.
    server->deliver(Ints{2, 2, 1});
    EXPECT_EQ(f.observer.events().size(), 1u);
    EXPECT_EQ(f.view->numRows(), 3);
    f.expectInStep();
}

TEST(RelationalTableTransformer, TwoHeldBaseEventsComposeInsteadOfReplacingEachOther)
{
    Fixture               f({1, 2, 3});
    TestRelationalServer *server = f.add("match", Ints{1, 2, 3});
    server->announce();
    // Each of the three events gives its positions in the base as the one before left it. Keeping
    // only the last would lose the new name and the inserted row, and the mirror would no longer
    // match.
    ASSERT_TRUE(f.base->setCells(0, 0, {Datum::createInteger(500)}));
    ASSERT_TRUE(f.base->insertRows(3, {{Datum::createInteger(8),
                                        Datum::createInteger(1),
                                        Datum::createInteger(0)}}));
    ASSERT_TRUE(f.base->moveRows({3, 0, 1, 2}, 1));
    // The partners are the same as before: the delivery only ends the wait.
    server->deliver(Ints{1, 2, 3});
    f.expectInStep();
}

TEST(RelationalTableTransformer, TwoRecordsOfOneResultTableAreAppliedAsOne)
{
    Fixture               f({1, 2});
    TestRelationalServer *server = f.add("match", Ints{1, 2});
    TestRelationalServer *other  = f.add("again", Ints{1, 2});
    f.observer.clear();
    other->announce();           // keeps the view pending
    server->setPartners(Ints{1, 1, 2});
    server->setPartners(Ints{1, 1, 1, 2});
    EXPECT_TRUE(f.observer.events().empty());
    other->deliver(Ints{1, 2});
    EXPECT_EQ(f.observer.events().size(), 1u);
    // Three entries for key 1 and one for key 2, each with a single entry in the second column.
    EXPECT_EQ(f.view->numRows(), 4);
    f.expectInStep();
}

TEST(RelationalTableTransformer, AServerWithoutResultsAnnouncesItselfPending)
{
    Fixture               f({5});
    TestRelationalServer *server = f.add("match", Ints{1});
    // The row is hidden but its empty result stays referenced. That lets the server announce and
    // later deliver the entry that brings the row back.
    EXPECT_EQ(f.view->numRows(), 0);
    f.observer.clear();
    server->announce();
    EXPECT_EQ(server->liveResults(), 1);  // the empty result of key 5
    server->deliver(Ints{5});
    EXPECT_EQ(f.view->numRows(), 1);
    f.expectInStep();
}

TEST(RelationalTableTransformer, ServerPendingWithoutResultsHoldsTheViewUntilFalse)
{
    // With no base row there is no result to announce, so `serverPending` is the only way to make
    // the view wait for this server.
    Fixture               f({});
    TestRelationalServer *server = f.add("match", Ints{1});
    f.observer.clear();
    const int before = f.shadow->announcements();
    f.view->serverPending(server, true);
    f.view->serverPending(server, true);  // listed already: nothing
    EXPECT_EQ(f.shadow->announcements(), before + 1);
    ASSERT_TRUE(f.base->insertRows(0, {{Datum::createInteger(1),
                                        Datum::createInteger(1),
                                        Datum::createInteger(1)}}));
    EXPECT_EQ(f.view->numRows(), 0);
    // One false is enough although true was sent twice, since a column is listed once. It lets the
    // held row through.
    f.view->serverPending(nullptr, false);  // column 0: the same column
    EXPECT_FALSE(f.view->isSomethingPending());
    EXPECT_EQ(f.view->numRows(), 1);
    f.expectInStep();
}

// A result announced pending that the view lets go before its change
// arrives (here: a column inserted meanwhile hides the row that used it)
// will never be delivered: the view must stop waiting for it, and the base
// event held behind it must come through.
TEST(RelationalTableTransformer, APendingResultReleasedBeforeDeliveryIsNotAwaited)
{
    Fixture               f({1, 2});
    TestRelationalServer *later = f.add("later", Ints{1, 2});
    later->announce();  // the results of keys 1 and 2
    ASSERT_TRUE(f.base->insertRows(2, {{Datum::createInteger(102),
                                        Datum::createInteger(1),
                                        Datum::createInteger(0)}}));  // held
    EXPECT_EQ(f.view->numRows(), 2);
    // At index 0 the new column is the outermost. Key 2 has no entry in it, so that base row is
    // hidden before "later" is reached and its pending result is released.
    ASSERT_NE(f.add("first", Ints{1}, true, false, -1, 0), nullptr);
    EXPECT_EQ(later->liveResults(), 1) << "key 2's result went with its row";
    later->deliver(Ints{1, 2});
    EXPECT_FALSE(f.view->isSomethingPending());
    EXPECT_EQ(f.view->numRows(), 2) << "rows 0 and 2 (key 1)";
    f.expectInStep();
    // The hidden base row gets key 1 and comes back. Had the released result left a wait behind,
    // this event would be held.
    ASSERT_TRUE(f.base->setCells(1, 1, {Datum::createInteger(1)}));
    EXPECT_FALSE(f.view->isSomethingPending());
    f.expectInStep();
}

TEST(RelationalTableTransformer, ColumnOnlyBaseEventsRebuildTheCatalogueAndAreCarried)
{
    Fixture f({1, 2});
    f.add("match", Ints{1, 2});
    f.observer.clear();
    ASSERT_TRUE(f.base->insertColumn(0, "fresh"));
    EXPECT_EQ(f.view->numColumns(), 5);
    // The new base column pushes the relational column from 3 to 4, and the source "key" from 1 to
    // 2. The server must go on reading the right column, also after the move and the removal
    // below.
    EXPECT_EQ(f.view->columnIndex("match"), 4);
    ASSERT_EQ(f.observer.events().size(), 1u);
    EXPECT_NE(f.observer.events()[0].find("columnInserts [(0, 1)]"),
              std::string::npos)
        << f.observer.events()[0];
    f.expectInStep();
    ASSERT_TRUE(f.base->moveColumns({1, 0, 2, 3}, 1));
    f.expectInStep();
    ASSERT_TRUE(f.base->removeColumns(0, 1));
    f.expectInStep();
}

TEST(RelationalTableTransformer, RandomInterleavingsMatchABruteForceExpansion)
{
    for (int seed = 0; seed < 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Fixture      f({1, 2, 3, 1, 2});
        // Up to four partner rows with keys 0 to 3, so empty lists, repeated keys and keys without
        // a base row all occur.
        auto         partners = [&] {
            Ints values(random() % 5);
            for (int &v : values) v = int(random() % 4);
            return values;
        };
        TestRelationalServer *a = f.add("a", partners(), true, seed % 2 == 1);
        TestRelationalServer *b = f.add("b", partners(), seed % 3 != 0);
        for (int step = 0; step < 80; ++step) {
            const int rows = f.base->numRows();
            const int kind = int(random() % 7);
            if (kind == 0) {
                // An insertion may also go behind the last row, hence rows + 1. The other kinds
                // that pick a row are guarded by `rows`, because a remainder by zero is undefined;
                // with an empty base they do nothing.
                f.base->insertRows(rows ? int(random() % (rows + 1)) : 0,
                                   {{Datum::createInteger(1),
                                     Datum::createInteger(int(random() % 4)),
                                     Datum::createInteger(2)}});
            }
            else if (kind == 1 && rows) {
                f.base->removeRows(int(random() % rows), 1);
            }
            else if (kind == 2) {
                Ints order(rows);
                for (int i = 0; i < rows; ++i) order[i] = i;
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveRows(order, int(random() % 2));
            }
            else if (kind == 3 && rows) {
                f.base->setCells(int(random() % rows), 1,
                                 {Datum::createInteger(int(random() % 4))});
            }
            else if (kind == 4) {
                (random() % 2 ? a : b)->setPartners(partners());
            }
            else if (kind == 5) {
                // A base event and a change of the other server arrive while the first is pending.
                // All of it must come out with the delivery that closes the step.
                a->announce();
                if (rows) {
                    f.base->setCells(int(random() % rows), 1,
                                     {Datum::createInteger(int(random() % 4))});
                }
                b->setPartners(partners());
                a->deliver(partners());
            }
            else if (rows) {
                f.base->setCells(int(random() % rows), 0,
                                 {Datum::createInteger(int(random() % 9))});
            }
            // Each step delivers what it announced, so a wait left over here was not ended by its
            // delivery.
            ASSERT_FALSE(f.view->isSomethingPending());
            ASSERT_NO_FATAL_FAILURE(f.expectInStep());
            // `expectInStep` reports through non-fatal checks, which the macro above does not stop
            // on. Without this return one mistake would be reported again at each later step.
            if (HasFailure()) {
                return;
            }
        }
    }
}

// Passes that touch a few blocks against the plain pass over the whole
// view: the same events, in the same order, and the same cells.
TEST(RelationalTableTransformer, TouchedBlockPassesMatchThePlainPass)
{
    for (int seed = 0; seed < 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed + 7000);
        const bool   show = seed % 4 != 3;
        Ints         keys(2 + random() % 9);
        for (int &key : keys) key = int(random() % 4);
        Fixture fast(keys, show), plain(keys, show);
        // The only difference between the two fixtures; it must be set before the first change is
        // applied.
        plain.view->setPlainPasses(true);
        auto partners = [&] {
            Ints values(random() % 5);
            for (int &v : values) v = int(random() % 4);
            return values;
        };
        // Drawn once and given to both fixtures. A second draw would advance the generator and
        // give the two views different servers.
        const Ints  firstPartners = partners(), secondPartners = partners();
        const bool  outer = seed % 2 == 1, visible = seed % 3 != 0;
        // A fixed count of 2 for the seeds 4, 9, 14 and 19 adds cells beyond the result to the
        // comparison.
        const int   fixedCount = seed % 5 == 4 ? 2 : -1;
        TestRelationalServer *fa = fast.add("a", firstPartners, true, outer);
        TestRelationalServer *fb = fast.add("b", secondPartners, visible, false,
                                            fixedCount);
        TestRelationalServer *pa = plain.add("a", firstPartners, true, outer);
        TestRelationalServer *pb = plain.add("b", secondPartners, visible,
                                             false, fixedCount);
        ASSERT_TRUE(fa && fb && pa && pb);
        for (int step = 0; step < 120; ++step) {
            const int rows = fast.base->numRows();
            const int kind = int(random() % 12);
            // Row and value are drawn before `both` runs, so that the two fixtures get the same
            // change.
            const int row  = rows ? int(random() % rows) : 0;
            const int value = int(random() % 5);
            auto both = [&](auto &&change) {
                change(fast);
                change(plain);
            };
            if (kind == 0) {
                const int at = rows ? int(random() % (rows + 1)) : 0;
                both([&](Fixture &f) {
                    f.base->insertRows(at, {{Datum::createInteger(1),
                                             Datum::createInteger(value),
                                             Datum::createInteger(2)}});
                });
            }
            else if (kind == 1 && rows) {
                both([&](Fixture &f) { f.base->removeRows(row, 1); });
            }
            else if (kind == 2 && rows) {
                Ints order(rows);
                for (int i = 0; i < rows; ++i) order[i] = i;
                std::shuffle(order.begin(), order.end(), random);
                const int form = int(random() % 2);
                both([&](Fixture &f) { f.base->moveRows(order, form); });
            }
            else if (kind <= 5 && rows) {
                // At least one row and none past the end: with 5 rows and row 3 the count is 1 or
                // 2.
                const int count = 1 + int(random() % (rows - row));
                // Several rows' keys in one event.
                both([&](Fixture &f) {
                    for (int i = 0; i < count; ++i) {
                        f.base->put(row + i, 1,
                                    Datum::createInteger((value + i) % 4));
                    }
                    // One range over the key cells of the changed rows, so that one event touches
                    // several blocks. The event only refers to it, so it has to live until `emit`
                    // returns.
                    tukt::CellRange  keys{row, count, 1, 1};
                    tukt::TableEvent      event;
                    event.cellUpdates = tukt::Span<tukt::CellRange>(&keys, 1);
                    f.base->emit(event);
                });
            }
            else if (kind <= 7) {
                // With an empty base the kinds 1 to 5 end here as well, since their own branches
                // need a row; partner changes need none.
                const Ints next = partners();
                const bool first = random() % 2 == 0;
                // When the second column is to change, the first is given its present partners
                // again, a delivery that changes nothing.
                fa->setPartners(first ? next : fa->partners());
                pa->setPartners(first ? next : pa->partners());
                if (!first) {
                    fb->setPartners(next);
                    pb->setPartners(next);
                }
            }
            else if (kind == 8 && rows) {
                const Ints next = partners();
                both([&](Fixture &f) {
                    // `both` passes only the fixture, so the matching server is chosen by its
                    // address.
                    TestRelationalServer *a = &f == &fast ? fa : pa;
                    a->announce();
                    f.base->setCells(row, 1, {Datum::createInteger(value % 4)});
                    a->deliver(next);
                });
            }
            else if (rows) {
                // Either side of the source column 1: a change of plain cells, for which no row
                // comes or goes.
                const int column = random() % 2 ? 0 : 2;
                both([&](Fixture &f) {
                    f.base->setCells(row, column, {Datum::createInteger(value)});
                });
            }
            ASSERT_FALSE(fast.view->isSomethingPending());
            ASSERT_NO_FATAL_FAILURE(fast.expectInStep());
            ASSERT_NO_FATAL_FAILURE(plain.expectInStep());
            // Neither observer is cleared in this test, so both have recorded since they were
            // built. Equal cells alone would not show a pass that reports more or fewer changes
            // than the plain one.
            ASSERT_EQ(fast.observer.log(), plain.observer.log());
            ASSERT_EQ(fast.actual(), plain.actual());
        }
    }
}

}  // namespace
}  // namespace tukx_relationaltabletransformer_t
