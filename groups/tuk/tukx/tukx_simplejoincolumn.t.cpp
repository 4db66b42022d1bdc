/*
 * Checks the join column against small scripted tables whose matches can be worked out by hand or
 * by brute force. The fixture builds a left and a right table, hands both to a join column and
 * keeps the handle of each evaluated source row, while the observer turns notifications into text
 * and copied records. Tests evaluate rows, edit the base through its raw pointer, and then read
 * the cached results without evaluating again, so what they see is what the event did in place.
 * Two randomized or exhaustive tests replay the reported changes on the old entries and require
 * the new ones. The last tests make allocations fail at successive points and check both the
 * results and the memory given back.
 */
#include <tukx_simplejoincolumn.h>

#include <tukx_relationresulttable.h>
#include <tukx_relationalserverobserver.h>
#include <tukx_testscriptedtable.h>
#include <tukx_vectorresulttable.h>

#include <tukt_datumorderingvisitor.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_countingallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <numeric>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tukx_simplejoincolumn_t {
namespace {

using kemd::Datum;
using tukx::RelationResultChange;
using tukx::RelationResultTable;
using tukx::SimpleJoinColumn;
using tukx::TestScriptedTable;
using Ints  = std::vector<int>;
using Lines = std::vector<std::string>;

// Reads column 0 of a result, whose cells are base row numbers, into a plain list that can be
// compared with a literal; the -1 of an unmatched outer join comes through as it is.
Ints entries(const RelationResultTable *table)
{
    Ints               out;
    kemd::ManagedDatum holder;
    for (int p = 0; p < table->numRows(); ++p) {
        // The value is read out at once, because the next call reuses the same holder.
        out.push_back(table->value(&holder, p, 0)->theInteger());
    }
    return out;
}

// Records every notification; a change as the text of its lists.
struct Observer : tukx::RelationalServerObserver {
    // Holds the notifications in the order they came, so one comparison checks both their content
    // and their sequence, such as pending before changed.
    Lines calls;
    // Copies of the last call's records (their lists die with the call).
    struct Copy {
        const RelationResultTable    *table;
        std::vector<tukt::IndexRange> deletes;
        std::vector<tukt::IndexMove>  moves;
        std::vector<tukt::IndexRange> inserts;
        std::vector<tukt::CellRange>  updates;
    };
    // Each call replaces these records, while the list below keeps growing; a test that looks here
    // must clear them itself if a step may bring no event.
    std::vector<Copy> last;
    std::vector<Copy> every;  // of every call, until a test clears it
    // Results announced pending and not changed since; the server's
    // announcement not yet settled.
    std::set<const RelationResultTable *> awaited;
    bool                                  serverAwaited = false;

    // Writes one brace group per record, with d for deletes, m for moves, i for inserts and u for
    // updates. A result reported without any change gives "{ }", which differs from a result that
    // is not reported.
    void resultsChanged(tukt::Span<RelationResultChange> changes) override
    {
        std::ostringstream text;
        text << "changed";
        last.clear();
        for (const RelationResultChange &c : changes) {
            text << " {";
            for (auto &r : c.rowDeletes) text << " d" << r;
            for (auto &m : c.rowMoves) text << " m" << m;
            for (auto &r : c.rowInserts) text << " i" << r;
            for (auto &u : c.cellUpdates) text << " u" << u;
            text << " }";
            // The ranges are copied element by element into vectors, since the spans in the record
            // point to memory that is gone once this call returns.
            last.push_back(Copy{c.table,
                                {c.rowDeletes.begin(), c.rowDeletes.end()},
                                {c.rowMoves.begin(), c.rowMoves.end()},
                                {c.rowInserts.begin(), c.rowInserts.end()},
                                {c.cellUpdates.begin(), c.cellUpdates.end()}});
            every.push_back(last.back());
            // Being reported settles a pending result, even when its record is empty. Erasing a
            // table that was not announced does nothing, so unannounced changes are accepted too.
            awaited.erase(c.table);
        }
        calls.push_back(text.str());
    }
    void resultsPending(tukt::Span<const RelationResultTable *> tables) override
    {
        awaited.insert(tables.begin(), tables.end());
        calls.push_back("pending " + std::to_string(tables.size()));
    }
    void serverPending(const tukx::RelationalServer *, bool pending) override
    {
        serverAwaited = pending;
        calls.push_back(pending ? "server pending" : "server settled");
    }
    // Returns the log and empties it, so that the next comparison sees just what happened after
    // this call.
    Lines take()
    {
        Lines out = calls;
        calls.clear();
        return out;
    }
};

// left(k) joined to right(x, key) on left.k = right.key; the source table
// holds left row numbers, one per evaluated row.
struct Fixture {
    // Both pointers are borrowed: the tables are handed to the join column, so they may be used
    // only while it lives. Editing through them is how the tests raise base and partner events.
    TestScriptedTable                *left;
    TestScriptedTable                *right;
    TestScriptedTable                 source{{"p"}};
    Observer                          observer;
    std::unique_ptr<SimpleJoinColumn> join;
    std::map<int, void *>             handles;  // source row -> handle

    // A negative key in either list becomes a null cell. Right rows get their own row number as x,
    // so x still identifies a row after inserts, deletes and moves have renumbered it.
    Fixture(const Ints       &leftKeys,
            const Ints       &rightKeys,
            int               joinType,
            kyrma::Allocator *columnAllocator = nullptr)
    {
        auto l = kyrma::ManagedPtrUtil::make<TestScriptedTable>(
            nullptr, std::vector<std::string>{"k"});
        auto r = kyrma::ManagedPtrUtil::make<TestScriptedTable>(
            nullptr, std::vector<std::string>{"x", "key"});
        for (int k : leftKeys) {
            l->appendRow({k < 0 ? Datum::createNull() : Datum::createInteger(k)});
        }
        for (std::size_t i = 0; i < rightKeys.size(); ++i) {
            const int k = rightKeys[i];
            r->appendRow({Datum::createInteger(int(i)),
                          k < 0 ? Datum::createNull() : Datum::createInteger(k)});
        }
        // The raw pointers must be taken before the managed ones are moved into the column below.
        left  = l.get();
        right = r.get();
        for (std::size_t i = 0; i < leftKeys.size(); ++i) {
            // Source row i names left row i, so evaluating source row i looks up the key
            // leftKeys[i].
            source.appendRow({Datum::createInteger(int(i))});
        }
        // Only the column gets the caller's allocator; the two tables are made with a null one.
        // Byte and block counts in the tests therefore speak of the column.
        join = std::make_unique<SimpleJoinColumn>(
            kyrma::ManagedPtr<tukp::Table>(std::move(r)), &observer,
            columnAllocator);
        join->addJoinCondition(0, "k", "key", joinType,
                               kyrma::ManagedPtr<tukp::Table>(std::move(l)));
    }
    ~Fixture()
    {
        // Each handle stands for one reference to a result, so the references are given back while
        // the column that owns the results still exists.
        for (auto &entry : handles) {
            join->release(entry.second);
        }
        join.reset();
        // The partner was shared into the join column, which released it.
    }

    const RelationResultTable *eval(int row)
    {
        const RelationResultTable *table    = nullptr;
        // Starts at a value the column should not give, so the check for 0 below proves that
        // evaluate wrote the selector.
        int                        selector = 7;
        // Passing the earlier handle back lets the column replace this row's reference rather than
        // add one. The lookup by count avoids making an empty entry for a row not evaluated yet.
        void *previous = handles.count(row) ? handles[row] : nullptr;
        // The right side is evaluated before the map entry is made, so when evaluate throws for a
        // new row no entry appears, and the destructor has no handle of that row to release.
        handles[row]   = join->evaluate(&table, &selector, previous,
                                        tukx::RowRef{&source, row}, &observer);
        EXPECT_EQ(0, selector);
        return table;
    }
    void drop(int row)
    {
        // The entry is erased together with the release; otherwise the destructor would release
        // the same handle twice.
        join->release(handles[row]);
        handles.erase(row);
    }
    // Gives the result behind a row's handle without evaluating the row, which is how the tests
    // see what an event did to it. The row must have been evaluated and not dropped, since the
    // handle is cast without a check.
    const tukx::VectorResultTable *vec(int row)
    {
        return static_cast<const tukx::VectorResultTable *>(handles[row]);
    }
};

// The cache's tuple order takes INTEGER keys by value without the general
// key order: over random tuples of mixed keys, empty ones among them, it is
// the lexicographic order of empty-first, then the key order.
TEST(SimpleJoinColumnTest, TheTupleOrderIsLexicographicInTheKeyOrder)
{
    // The fixed seed makes a failing pair come up again at the same index, which the assertion
    // prints.
    std::mt19937 random(31);
    auto         key = [&]() {
        switch (random() % 6) {
          case 0:
            return tukx::JoinKey();
          case 1:
            return tukx::JoinKey::referring(Datum::createInteger(int(random())));
          case 2:
            // Small integers from -1 to 1 meet the doubles 0, 0.5 and 1 of the next case, so equal
            // numbers of different types and repeated keys come up often; the full-range integers
            // above would almost never collide.
            return tukx::JoinKey::referring(
                Datum::createInteger(int(random() % 3) - 1));
          case 3:
            return tukx::JoinKey::referring(Datum::createDouble(0.5 * (random() % 3)));
          case 4:
            return tukx::JoinKey::referring(Datum::createStringRef("k", 1, nullptr));
          default:
            return tukx::JoinKey::referring(Datum::createNull());
        }
    };
    auto tuple = [&]() {
        SimpleJoinColumn::KeyTuple keys;
        // Lengths run from 0 to 2, so the pairs include empty tuples and tuples that are a prefix
        // of the other, where the length decides.
        for (int n = int(random() % 3); n > 0; --n) {
            keys.push_back(key());
        }
        return keys;
    };
    // The reference order: an empty key comes before any other, two empty keys are equal since
    // neither is less, and the rest is left to the general key order.
    auto plainLess = [](const tukx::JoinKey &lhs, const tukx::JoinKey &rhs) {
        if (lhs.isEmpty() || rhs.isEmpty()) {
            return lhs.isEmpty() && !rhs.isEmpty();
        }
        return tukt::DatumOrderingVisitor::keyLess(lhs.value(), rhs.value());
    };
    const SimpleJoinColumn::TupleLess less;
    for (int i = 0; i < 4000; ++i) {
        const SimpleJoinColumn::KeyTuple lhs = tuple(), rhs = tuple();
        // Comparing the result with the library's lexicographic order covers the true and the
        // false answers alike, so equal tuples must give false as well.
        ASSERT_EQ(std::lexicographical_compare(lhs.begin(), lhs.end(), rhs.begin(),
                                               rhs.end(), plainLess),
                  less(lhs, rhs))
            << i;
    }
}

TEST(SimpleJoinColumnTest, ResultsListMatchingRowsAscendingAndAreShared)
{
    // Key 5 stands in right rows 0, 2 and 4, key 6 in row 3, and key 9 nowhere. Source rows 0 and
    // 2 both lead to key 5, so four source rows need three results.
    Fixture f({5, 6, 5, 9}, {5, 1, 5, 6, 5}, 0);
    EXPECT_EQ((Ints{0, 2, 4}), entries(f.eval(0)));
    EXPECT_EQ((Ints{3}), entries(f.eval(1)));
    // The same table pointer for two rows shows that the result is shared, not merely equal.
    EXPECT_EQ(f.eval(0), f.eval(2));
    // Row 0 has been evaluated twice and row 2 once, yet the count is 2: one reference per row,
    // because the second evaluation of row 0 handed its old handle back.
    EXPECT_EQ(2, f.vec(0)->referenceCount());  // again on row 0: unchanged
    EXPECT_EQ((Ints{}), entries(f.eval(3)));   // inner, no match: empty
    EXPECT_EQ(3, f.join->numResults());

    // Releasing one of two sharers keeps the result for the other.
    const RelationResultTable *shared = f.eval(2);
    // Takes the count for key 5 from 2 to 1. The result stays cached, and row 2 still gets the
    // same table.
    f.drop(0);
    EXPECT_EQ(3, f.join->numResults());
    EXPECT_EQ(shared, f.eval(2));
    EXPECT_EQ(1, f.vec(2)->referenceCount());

    // Moving the last reference elsewhere destroys the old result.
    f.source.setCells(2, 0, {Datum::createInteger(1)});
    EXPECT_EQ((Ints{3}), entries(f.eval(2)));
    EXPECT_EQ(2, f.join->numResults());
    EXPECT_EQ(2, f.vec(1)->referenceCount());
}

TEST(SimpleJoinColumnTest, CachedResultsComeFromTheColumnsAllocator)
{
    // One result and one cache entry per distinct key, both on the
    // column's allocator, and all of it given back with the column.
    kemma::CountingAllocator counting;
    Ints                     keys(300);
    std::iota(keys.begin(), keys.end(), 0);
    {
        // The inner block ends the fixture before the final count, so that count sees what is left
        // after the column is destroyed.
        Fixture            f(keys, keys, 0, &counting);
        // Taken after the column and its condition are set up, so the difference below leaves out
        // what construction alone needs.
        const std::int64_t built = counting.numBytesInUse();
        for (int r = 0; r < 300; ++r) {
            EXPECT_EQ((Ints{r}), entries(f.eval(r)));
        }
        EXPECT_EQ(300, f.join->numResults());
        // A lower bound rather than an exact size: 300 distinct keys must have taken at least
        // 19200 bytes from this allocator. Results made on another allocator would leave the
        // difference too small.
        EXPECT_GE(counting.numBytesInUse() - built, 300 * 64);
    }
    EXPECT_EQ(0, counting.numBytesInUse());
}

TEST(SimpleJoinColumnTest, OuterJoinWithoutMatchGivesTheSingleEntryMinusOne)
{
    // Key 5 matches both right rows and key 9 none. The join type is 1, so the unmatched row gets
    // one placeholder entry instead of an empty list.
    Fixture f({5, 9}, {5, 5}, 1);
    EXPECT_EQ((Ints{0, 1}), entries(f.eval(0)));
    EXPECT_EQ((Ints{-1}), entries(f.eval(1)));
    // Adding 2 turns the expected -1, the answer for a column without a fixed number of results,
    // into 1.
    EXPECT_EQ(1, f.join->fixedResultCount() + 2);
}

TEST(SimpleJoinColumnTest, NilKeysAndMissingColumnsNeverMatch)
{
    // The left key of row 0 is null and so are right rows 0 and 2, yet they do not match: null is
    // not equal to null in this join.
    Fixture f({-1, 5}, {-1, 5, -1}, 0);
    EXPECT_EQ((Ints{}), entries(f.eval(0)));  // nil partner cell
    EXPECT_EQ((Ints{1}), entries(f.eval(1)));

    Fixture g({5}, {5}, 1);
    // The first condition alone would match row 0, as both keys are 5. The second has no partner
    // column to read, so its key is nil and the whole tuple matches nothing. The left table
    // already belongs to the first condition, hence the pointer that does not own it.
    g.join->addJoinCondition(0, "absent", "key", 1,
                             kyrma::SharedPtrUtil::toManaged(
                                 kyrma::SharedPtrUtil::unowned<tukp::Table>(
                                     g.left)));
    EXPECT_EQ((Ints{-1}), entries(g.eval(0)));  // nil key of the second
}

TEST(SimpleJoinColumnTest, ConditionsShareIndexesAndSourceColumns)
{
    Fixture f({5}, {5}, 0);
    EXPECT_EQ(1, f.join->numColumnIndexes());
    // Further conditions reuse the left table through a pointer that does not own it; a second
    // owner would destroy the table twice.
    auto share = [&f] {
        return kyrma::SharedPtrUtil::toManaged(
            kyrma::SharedPtrUtil::unowned<tukp::Table>(f.left));
    };
    // A second condition on the same base column finds the existing index, while the condition on
    // "x" below needs one of its own.
    f.join->addJoinCondition(0, "k", "key", 1, share());
    EXPECT_EQ(1, f.join->numColumnIndexes());
    f.join->addJoinCondition(0, "k", "x", 1, share());
    EXPECT_EQ(2, f.join->numColumnIndexes());
    // The 9 put in beforehand shows that the call appends and keeps what is there. Three
    // conditions read source column 0, and it is added once.
    std::vector<int> columns{9};
    f.join->appendSourceColumns(&columns);
    EXPECT_EQ((std::vector<int>{9, 0}), columns);
    EXPECT_EQ(-1, f.join->fixedResultCount());
}

TEST(SimpleJoinColumnTest, BaseChangesUpdateResultsInPlace)
{
    struct Case {
        const char *what;
        int         joinType;
        // A plain function pointer is enough, because none of the lambdas in the table captures
        // anything.
        void (*change)(TestScriptedTable *right);
        Lines       calls;
        Ints        five;  // the result of key 5 after the change
        Ints        six;   // the result of key 6
    };
    // right: x = row number, key = 5 5 6 7
    const Case cases[] = {
        {"a value update of a joined row is one cell update", 0,
         [](TestScriptedTable *r) { r->setCells(1, 0, {Datum::createInteger(50)}); },
         {"pending 1", "changed { u(1, 1, 0, 1) }"},
         {0, 1}, {2}},
        {"a key change moves the row between results", 0,
         [](TestScriptedTable *r) { r->setCells(0, 1, {Datum::createInteger(6)}); },
         {"pending 1", "changed { d(0, 1) } { i(0, 1) }"},
         {1}, {0, 2}},
        {"a row inserted with a cached key joins at its place", 0,
         [](TestScriptedTable *r) {
             // The new row 1 goes between the matches 0 and 1, and the old match 1 becomes 2. The
             // renumbering is not reported: the insert at entry 1 says all that the observer
             // needs.
             r->insertRows(1, {{Datum::createInteger(9), Datum::createInteger(5)}});
         },
         {"pending 1", "changed { i(1, 1) }"},
         {0, 1, 2}, {3}},
        {"a row inserted with another key changes nothing", 0,
         [](TestScriptedTable *r) {
             r->insertRows(0, {{Datum::createInteger(9), Datum::createInteger(8)}});
         },
         // The announced result is reported, empty; the rest renumbers.
         {"pending 1", "changed { }"},
         {1, 2}, {3}},
        {"a deleted row leaves its result", 0,
         [](TestScriptedTable *r) { r->removeRows(0, 1); },
         {"pending 1", "changed { d(0, 1) }"},
         {0}, {1}},
        {"pair-form moves are read", 0,
         [](TestScriptedTable *r) { r->moveRows({3, 2, 1, 0}, 1); },
         {"pending 1", "changed { m(0, 1, 1) }"},
         {2, 3}, {1}},
        {"deleting the key column re-examines every result", 1,
         [](TestScriptedTable *r) { r->removeColumns(1, 1); },
         {"pending 1", "changed { d(1, 1) u(0, 1, 0, 1) } { u(0, 1, 0, 1) }"},
         {-1}, {-1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f({5, 6}, {5, 5, 6, 7}, c.joinType);
        // Both results must be cached before the edit, since a base event updates existing results
        // and makes none for keys nobody has evaluated.
        f.eval(0);
        f.eval(1);
        f.join->setEventPending(f.right);  // the scripted base does not mark
        c.change(f.right);
        EXPECT_EQ(c.calls, f.observer.take());
        // Read through the handles and not by evaluating, so that the in-place update itself is
        // tested.
        EXPECT_EQ(c.five, entries(f.vec(0)));
        EXPECT_EQ(c.six, entries(f.vec(1)));
        EXPECT_FALSE(f.join->isEventPending());
    }
}

TEST(SimpleJoinColumnTest, RowsWithNilKeysNeverJoinTheResultOfNilKeys)
{
    // Left row 1 has a nil key: its (empty) result is cached under nil.
    Fixture f({0, -1}, {0, 5, 0}, 0);
    EXPECT_EQ((Ints{0, 2}), entries(f.eval(0)));
    EXPECT_EQ((Ints{}), entries(f.eval(1)));
    f.join->setEventPending(f.right);
    // Row 0 now has a null key. It leaves the result of key 0, and it must not enter the result
    // cached under nil, although the two tuples look alike.
    f.right->setCells(0, 1, {Datum::createNull()});
    EXPECT_EQ((Ints{2}), entries(f.vec(0)));
    EXPECT_EQ((Ints{}), entries(f.vec(1)));
    f.join->setEventPending(f.right);
    // The null row inserted in front shifts the remaining match from row 2 to row 3 and joins
    // neither result.
    f.right->insertRows(0, {{Datum::createInteger(9), Datum::createNull()}});
    EXPECT_EQ((Ints{3}), entries(f.vec(0)));
    EXPECT_EQ((Ints{}), entries(f.vec(1)));
}

TEST(SimpleJoinColumnTest, ASameNamedColumnBeforeTheKeyColumnReplacesIt)
{
    // The base column is resolved by name: a new "key" column in front
    // (all nil) is the key column now, and every result is re-examined.
    Fixture f({5}, {5, 5}, 1);
    // Evaluating first binds the condition to column 1, the old place of "key", so the insertion
    // below has a resolved column to replace.
    EXPECT_EQ((Ints{0, 1}), entries(f.eval(0)));
    f.join->setEventPending(f.right);
    f.right->insertColumn(0, "key");
    EXPECT_EQ(0, f.join->condition(0).baseColumn);
    EXPECT_EQ((Ints{-1}), entries(f.vec(0)));
    EXPECT_EQ((Lines{"pending 1", "changed { d(1, 1) u(0, 1, 0, 1) }"}),
              f.observer.take());
}

TEST(SimpleJoinColumnTest, OuterPlaceholderBecomesTheMatchAndBack)
{
    Fixture f({5}, {1, 2}, 1);
    EXPECT_EQ((Ints{-1}), entries(f.eval(0)));
    f.join->setEventPending(f.right);
    // The -1 entry is overwritten by row 1, so the observer hears one updated entry rather than a
    // delete and an insert; the way back is reported alike.
    f.right->setCells(1, 1, {Datum::createInteger(5)});
    EXPECT_EQ((Lines{"pending 1", "changed { u(0, 1, 0, 1) }"}),
              f.observer.take());
    EXPECT_EQ((Ints{1}), entries(f.vec(0)));
    f.join->setEventPending(f.right);
    f.right->setCells(1, 1, {Datum::createInteger(2)});
    EXPECT_EQ((Lines{"pending 1", "changed { u(0, 1, 0, 1) }"}),
              f.observer.take());
    EXPECT_EQ((Ints{-1}), entries(f.vec(0)));
}

TEST(SimpleJoinColumnTest, EmptyCacheAnnouncesTheServerAndPartnersOnlyGoStale)
{
    Fixture f({5}, {5}, 0);
    // With no result cached there is none to announce, so the column tells the observer that the
    // server itself is pending, and settles it after the event.
    f.join->setEventPending(f.right);
    f.right->setCells(0, 0, {Datum::createInteger(3)});
    EXPECT_EQ((Lines{"server pending", "server settled"}), f.observer.take());

    EXPECT_EQ((Ints{0}), entries(f.eval(0)));
    // The key moves to left column 1, and the next line writes 7 there. Neither edit reaches the
    // observer or the cached result; the new key counts from the next evaluation on.
    f.left->insertColumn(0, "other");
    f.left->setCells(0, 1, {Datum::createInteger(7)});
    EXPECT_TRUE(f.observer.take().empty());
    EXPECT_TRUE(f.join->condition(0).partnerColumnStale);
    // The next evaluation finds "k" at its new place.
    EXPECT_EQ((Ints{}), entries(f.eval(0)));
    EXPECT_EQ(1, f.join->condition(0).partnerColumn);
    EXPECT_FALSE(f.join->condition(0).partnerColumnStale);
}

// Applies a reported change to the old entries: kept entries keep their
// value, inserted and updated ones must be read again (marked -9).
Ints applyChange(Ints old, const Observer::Copy &change)
{
    for (const tukt::IndexRange &r : change.deletes) {
        // Each range is erased from the list as the earlier ones left it: (2, 1) then (0, 1) on
        // {10, 11, 12, 13} removes 12, then 10, and leaves {11, 13}.
        old.erase(old.begin() + r.position, old.begin() + r.position + r.count);
    }
    for (const tukt::IndexMove &m : change.moves) {
        // Moves a block towards the front; the destination must not lie after the position, as
        // rotate needs its three iterators in order. With position 2, count 1 and destination 0,
        // {10, 11, 12} becomes {12, 10, 11}.
        std::rotate(old.begin() + m.destination, old.begin() + m.position,
                    old.begin() + m.position + m.count);
    }
    int offset = 0;
    // Insert ranges are walked from last to first, with positions that refer to the list before
    // any insertion, so the offset adds what has gone in already. For {10, 11} and the ranges (2,
    // 1), (1, 2), two markers go in at 1, then one at 2 + 2 = 4.
    for (std::uint32_t i = std::uint32_t(change.inserts.size()); i-- > 0;) {
        const tukt::IndexRange &r = change.inserts[i];
        old.insert(old.begin() + r.position + offset, std::size_t(r.count), -9);
        offset += r.count;
    }
    for (const tukt::CellRange &u : change.updates) {
        // Update positions refer to the finished list, which is why this stage comes last.
        for (int k = 0; k < u.rowCount; ++k) {
            old[std::size_t(u.rowStart + k)] = -9;
        }
    }
    return old;
}

TEST(SimpleJoinColumnTest, RandomBaseEventsKeepEveryResultExact)
{
    std::mt19937 random(162);
    for (int round = 0; round < 40; ++round) {
        const int joinType = round % 2;
        Ints      rightKeys;
        for (int i = 0; i < 12; ++i) {
            // Keys run from -1 to 3, where -1 becomes null, so the five left rows ask for each key
            // that can occur, the null one included.
            rightKeys.push_back(int(random() % 5) - 1);
        }
        Fixture f({0, 1, 2, 3, -1}, rightKeys, joinType);
        for (int row = 0; row < 5; ++row) {
            f.eval(row);
        }
        // Starts above the x values 0 to 11 of the initial rows and grows with each use, so no two
        // base rows share an x.
        int unique = 100;
        for (int step = 0; step < 25; ++step) {
            // Entries are row numbers, which base inserts and deletes
            // renumber silently: compare the rows by their unique x.
            auto identities = [&f](const RelationResultTable *table) {
                Ints out;
                for (int row : entries(table)) {
                    kemd::ManagedDatum x;
                    if (row >= 0) {
                        f.right->getValue(&x, row, 0);
                    }
                    out.push_back(row < 0 ? -1 : x.datum().theInteger());
                }
                return out;
            };
            // Taken before the edit and keyed by the result's address, which stays the same
            // because events change results in place and no row is evaluated again.
            std::map<const RelationResultTable *, Ints> before;
            for (int row = 0; row < 5; ++row) {
                before[f.vec(row)] = identities(f.vec(row));
            }
            const int rows = f.right->numRows();
            f.join->setEventPending(f.right);
            switch (random() % 5) {
              case 0:
                f.right->setCells(int(random() % rows), 1,
                                  {Datum::createInteger(int(random() % 5) - 1)});
                break;
              case 1:
                f.right->setCells(int(random() % rows), 0,
                                  {Datum::createInteger(++unique)});
                break;
              case 2:
                f.right->insertRows(int(random() % (rows + 1)),
                                    {{Datum::createInteger(++unique),
                                      Datum::createInteger(int(random() % 4))}});
                break;
              case 3:
                // Keeps at least two rows in the base, so the remainders by the row count never
                // divide by zero. A skipped delete brings no event in that step.
                if (rows > 2) {
                    f.right->removeRows(int(random() % rows), 1);
                }
                break;
              default: {
                std::vector<int> order(static_cast<std::size_t>(rows), 0);
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), random);
                // The second argument picks one of the two moves encodings at random, so both are
                // read during the test.
                f.right->moveRows(order, int(random() % 2));
              }
            }
            // Each result equals the brute-force join of its key ...
            for (int row = 0; row < 5; ++row) {
                kemd::ManagedDatum key;
                f.left->getValue(&key, row, 0);
                Ints expected;
                for (int r = 0; r < f.right->numRows(); ++r) {
                    kemd::ManagedDatum cell;
                    f.right->getValue(&cell, r, 1);
                    // Null cells fail the type test, so the null left key expects no match here,
                    // like the join.
                    if (key.datum().type() == Datum::e_INTEGER
                        && cell.datum().type() == Datum::e_INTEGER
                        && cell.datum().theInteger() == key.datum().theInteger()) {
                        expected.push_back(r);
                    }
                }
                if (expected.empty() && joinType == 1) {
                    expected.push_back(-1);
                }
                ASSERT_EQ(expected, entries(f.vec(row))) << round << "/" << step;
            }
            // ... and the reported change turns the old entries into it.
            for (const Observer::Copy &change : f.observer.last) {
                const Ints now = identities(change.table);
                const Ints got = applyChange(before[change.table], change);
                ASSERT_EQ(now.size(), got.size())
                    << round << "/" << step << " " << f.observer.calls.back();
                for (std::size_t i = 0; i < now.size(); ++i) {
                    // Entries the record says to read again are skipped; the others must be the
                    // same base rows as before, in the same places.
                    if (got[i] != -9) {
                        ASSERT_EQ(now[i], got[i]) << round << "/" << step;
                    }
                }
            }
            // A step whose delete was skipped reports nothing, and must not replay the record of
            // the step before it.
            f.observer.last.clear();
            f.observer.take();
        }
    }
}

// A base event whose allocation fails leaves every result as a join made
// anew on the base (or, when that fails too, holding no row until the next
// base event), and its observer told of it: the changes it heard, applied
// to what it knew, give each result's rows.  Later events keep both so,
// and the column frees all it took.  Each edit runs on a fresh column whose
// allocator fails from its k-th allocation on, for every k until the edit
// gets through; inner and outer joins.
TEST(SimpleJoinColumnTest, AFailedAllocationInABaseEventLeavesEveryResultInStep)
{
    struct Edit {
        const char                              *name;
        std::function<void(TestScriptedTable *)> apply;
    };
    int        unique = 1000;
    const Edit edits[] = {
        {"a key written", [](TestScriptedTable *t) {
             // By now two rows have been inserted in front, so row 3 is the initial row 1 with key
             // 1. Writing 2 takes it out of one cached result and puts it into another.
             t->setCells(3, 1, {Datum::createInteger(2)});
         }},
        {"a row written", [&](TestScriptedTable *t) {
             t->setCells(5, 0, {Datum::createInteger(++unique), Datum::createInteger(0)});
         }},
        {"rows inserted", [&](TestScriptedTable *t) {
             std::vector<std::vector<Datum>> rows;
             for (int i = 0; i < 14; ++i) {
                 // Keys cycle through 0 to 5, so some new rows belong to evaluated results while
                 // those with 4 or 5 belong to none.
                 rows.push_back({Datum::createInteger(++unique), Datum::createInteger(i % 6)});
             }
             t->insertRows(4, rows);
         }},
        {"rows removed", [](TestScriptedTable *t) { t->removeRows(2, 9); }},
        {"rows moved", [](TestScriptedTable *t) {
             std::vector<int> order(std::size_t(t->numRows()));
             for (int i = 0; i < int(order.size()); ++i) {
                 order[std::size_t(i)] = int(order.size()) - 1 - i;
             }
             t->moveRows(order, 1);
         }},
        {"a column inserted before the key", [](TestScriptedTable *t) {
             t->insertColumn(0, "before");
         }},
        {"the key column removed", [](TestScriptedTable *t) {
             // Found by name, so the edit removes the key wherever it stands.
             t->removeColumns(t->columnIndex("key"), 1);
         }},
    };
    // Key -1 is null and 7 never occurs in the base, which gives two results without a match. Key
    // 4 does occur but is left out here, so that a row evaluated after a failed recovery can ask
    // for a key not cached yet.
    const Ints leftKeys = {0, 1, 2, 3, -1, 7};
    int        dropped  = 0;  // cases left holding no row
    for (const int joinType : {0, 1}) {
        for (const Edit &edit : edits) {
            SCOPED_TRACE(::testing::Message() << "join " << joinType << ", " << edit.name);
            int failures = 0;
            // k is the number of allocations that may still succeed. It grows by one per round, so
            // each point of failure is met in turn, until the edit needs no more than k.
            for (int k = 0;; ++k) {
                ASSERT_LT(k, 5000) << "never got through";
                // Declared outside the block that holds the fixture, so it outlives the column and
                // can be asked afterwards what was not given back.
                kyrma::TestAllocator allocator;
                bool                 threw = false;
                {
                    Ints rightKeys;
                    // Enough rows that an event's lists outgrow the
                    // column's scratch space and reach the allocator.
                    for (int i = 0; i < 1500; ++i) {
                        // Every seventh key is null: i = 6 gives null, while i = 8 gives 8 % 5 =
                        // 3.
                        rightKeys.push_back(i % 7 == 6 ? -1 : i % 5);
                    }
                    Fixture f(leftKeys, rightKeys, joinType, &allocator);
                    int sources = int(leftKeys.size());
                    for (int row = 0; row < sources; ++row) {
                        f.eval(row);
                    }
                    // Looks x up by name on each call, because some edits insert or remove a
                    // column and so shift its index.
                    auto identities = [&f](const RelationResultTable *table) {
                        Ints out;
                        for (int row : entries(table)) {
                            kemd::ManagedDatum x;
                            if (row >= 0) {
                                f.right->getValue(&x, row, f.right->columnIndex("x"));
                            }
                            out.push_back(row < 0 ? -1 : x.datum().theInteger());
                        }
                        return out;
                    };
                    // The brute-force join for one left row on the base as it stands now. With the
                    // key column gone the loop does not run, which leaves an empty list, or -1 for
                    // an outer join.
                    auto joined = [&f, joinType](int source) {
                        kemd::ManagedDatum key;
                        f.left->getValue(&key, source, 0);
                        const int column = f.right->columnIndex("key");
                        Ints      rows;
                        for (int r = 0; r < f.right->numRows() && column >= 0; ++r) {
                            kemd::ManagedDatum cell;
                            f.right->getValue(&cell, r, column);
                            if (key.datum().type() == Datum::e_INTEGER
                                && cell.datum().type() == Datum::e_INTEGER
                                && cell.datum().theInteger() == key.datum().theInteger()) {
                                rows.push_back(r);
                            }
                        }
                        if (rows.empty() && joinType == 1) {
                            rows.push_back(-1);
                        }
                        return rows;
                    };
                    std::map<const RelationResultTable *, Ints> told;
                    for (int row = 0; row < sources; ++row) {
                        told[f.vec(row)] = identities(f.vec(row));
                    }
                    // What the observer heard, applied to what it knew,
                    // gives each result's rows (inserted and updated ones
                    // read anew).
                    auto checkTold = [&](const char *when) {
                        // An event may bring several calls, for instance one from a recovery, so
                        // the whole sequence is replayed in order on what the observer knew.
                        for (const Observer::Copy &change : f.observer.every) {
                            Ints &known = told[change.table];
                            int   size  = int(known.size());
                            for (const tukt::IndexRange &r : change.deletes) {
                                // Each delete must fit in the list left by the deletes before it.
                                // Checking this first also keeps the replay from erasing past the
                                // end.
                                ASSERT_LE(r.position + r.count, size) << when;
                                size -= r.count;
                            }
                            known = applyChange(known, change);
                        }
                        f.observer.every.clear();
                        // A result or server announced as pending must be settled even when the
                        // event failed, or the observer would wait for it without end.
                        ASSERT_TRUE(f.observer.awaited.empty()) << when;
                        ASSERT_FALSE(f.observer.serverAwaited) << when;
                        for (int row = 0; row < sources; ++row) {
                            const Ints now = identities(f.vec(row));
                            const Ints got = told[f.vec(row)];
                            ASSERT_EQ(now.size(), got.size()) << when << ", row " << row;
                            for (std::size_t i = 0; i < now.size(); ++i) {
                                if (got[i] != -9) {
                                    ASSERT_EQ(now[i], got[i]) << when << ", row " << row;
                                }
                            }
                            // The actual rows replace the -9 markers, so the next event is
                            // replayed on full knowledge.
                            told[f.vec(row)] = now;
                        }
                    };
                    // Every result is the join on the base, or, after a
                    // failed recovery, all of them hold no row.
                    auto checkJoined = [&](const char *when, bool mayBeEmpty) {
                        bool allEmpty = true;
                        for (int row = 0; row < sources; ++row) {
                            allEmpty = allEmpty && f.vec(row)->numRows() == 0;
                        }
                        if (mayBeEmpty && allEmpty) {
                            ++dropped;
                            // A row evaluated now, of a key of its own,
                            // holds no row either, until the next event.
                            f.left->appendRow({Datum::createInteger(4)});
                            f.source.appendRow({Datum::createInteger(sources)});
                            // The observer has been told of no rows for this new result, so its
                            // known list starts empty, and the next event must report its rows as
                            // inserted.
                            told[f.eval(sources)] = {};
                            EXPECT_EQ(0, f.vec(sources)->numRows()) << when;
                            ++sources;
                            return;
                        }
                        for (int row = 0; row < sources; ++row) {
                            ASSERT_EQ(joined(row), entries(f.vec(row))) << when << ", row " << row;
                        }
                    };

                    // An event that changes the results' sizes first, so
                    // that a recovery's change must delete what the
                    // observer heard of last, not what a result first held.
                    f.join->setEventPending(f.right);
                    f.right->insertRows(0, {{Datum::createInteger(++unique), Datum::createInteger(1)},
                                            {Datum::createInteger(++unique), Datum::createInteger(2)}});
                    checkTold("the first event");

                    f.join->setEventPending(f.right);
                    // The limit holds for the edit alone; the setup before it and the checks after
                    // it can allocate freely.
                    allocator.setAllocationLimit(k);
                    try {
                        edit.apply(f.right);
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    allocator.setAllocationLimit(-1);
                    checkTold("the edit");
                    // No row at all is accepted only if the edit threw. An edit that went through
                    // must leave exact results.
                    checkJoined("the edit", threw);
                    // A fatal assertion inside a lambda ends just that lambda, so the failure has
                    // to be looked for here to leave the test.
                    if (::testing::Test::HasFailure()) {
                        return;  // the first failing case says enough
                    }

                    // Looked up after the edit: the columns may have shifted, and the key index is
                    // negative when that column was removed.
                    const int key = f.right->columnIndex("key");
                    const int x   = f.right->columnIndex("x");
                    std::vector<Datum> row(std::size_t(f.right->numColumns()), Datum::createNull());
                    row[std::size_t(x)] = Datum::createInteger(++unique);
                    if (key >= 0) {
                        row[std::size_t(key)] = Datum::createInteger(1);
                    }
                    const std::function<void()> later[] = {
                        [&] { f.right->insertRows(1, {row}); },
                        [&] {
                            if (key >= 0) {
                                // Writes a key where there is one and x otherwise, so that this
                                // event also exists for a base without a key column.
                                f.right->setCells(0, key, {Datum::createInteger(3)});
                            }
                            else {
                                f.right->setCells(0, x, {Datum::createInteger(++unique)});
                            }
                        },
                        [&] { f.right->setCells(2, x, {Datum::createInteger(++unique)}); },
                        [&] { f.right->removeRows(f.right->numRows() / 2, 3); },
                    };
                    for (const auto &event : later) {
                        f.join->setEventPending(f.right);
                        event();
                        checkTold("a later event");
                        // Empty results are no longer accepted: one event after a failed recovery,
                        // each result must be exact again.
                        checkJoined("a later event", false);
                        if (::testing::Test::HasFailure()) {
                            return;
                        }
                    }
                    // The last event leaves an empty base: inner results become empty and outer
                    // ones fall back to -1.
                    f.right->removeRows(0, f.right->numRows());
                    checkTold("every row removed");
                    checkJoined("every row removed", false);
                }
                // The fixture is gone at this point, so any block still in use was kept by the
                // column, whichever allocation failed.
                EXPECT_EQ(0, allocator.numBlocksInUse()) << k;
                EXPECT_EQ(0, allocator.numMismatches()) << k;
                if (::testing::Test::HasFailure()) {
                    return;
                }
                if (!threw) {
                    // The first k at which nothing is thrown ends the search; larger limits would
                    // repeat the same successful run.
                    break;
                }
                ++failures;
            }
            EXPECT_LT(0, failures) << "never reached the allocator";
        }
    }
    // Ensures the sweep really reached the state in which the recovery failed as well; otherwise
    // the checks for it would have been skipped unnoticed.
    EXPECT_LT(0, dropped) << "no recovery failed";
}

// An allocator that fails its `k`-th allocation from `failAt` on (counting
// from 0), or its next one of `size` bytes from `failSize` on, and no
// other; it counts bytes and blocks through a test allocator.
class OnceFailingAllocator : public kyrma::Allocator {
  public:
    // Lets k allocations through and fails the next. Unlike an allocation limit it fails once, so
    // whatever runs while the failure is handled can allocate again.
    void failAt(int k) { d_countdown = k; }
    void failSize(size_type size) { d_size = size; }
    void succeed() { d_countdown = -1; d_size = 0; }
    // The size of the allocation that failed last.
    size_type failedSize() const { return d_failedSize; }

    void *allocate(size_type size) override
    {
        // The countdown is compared before it is lowered: armed with 2 it passes two requests,
        // going 2, 1, 0, and throws on the third. At -1 it is off and no longer changes. The size
        // test applies when the count has not fired.
        if ((d_countdown >= 0 && d_countdown-- == 0) || (d_size != 0 && size == d_size)) {
            // Both triggers are switched off before the throw, and the size is kept so that a test
            // can ask for the same request to fail again.
            d_countdown = -1;
            d_size       = 0;
            d_failedSize = size;
            throw std::bad_alloc();
        }
        return d_counted.allocate(size);
    }

    // Failed requests never reach the counting allocator, so each block that was handed out came
    // from it and goes back to it.
    void deallocate(void *address) override { d_counted.deallocate(address); }

    std::int64_t numBytesInUse() const { return d_counted.numBytesInUse(); }
    std::int64_t numBlocksInUse() const { return d_counted.numBlocksInUse(); }

  private:
    kyrma::TestAllocator d_counted;
    int                  d_countdown  = -1;
    size_type            d_size       = 0;
    size_type            d_failedSize = 0;
};

// An evaluation that fails (no memory) while it makes a new result
// reaches the caller and keeps nothing of that result: failing again and
// again at the same point takes no more memory than failing once, and the
// evaluation that then goes through gives the right rows, one result per
// key.  The keys are long texts, whose copies in the cache take memory,
// and each result holds enough rows that filling it takes memory too.
TEST(SimpleJoinColumnTest, FailedEvaluationsKeepNothingOfTheResultTheyMade)
{
    // Static, so the lambda below can use the array without capturing it, and the texts outlive
    // the tables whose cells refer to them.
    static const std::string texts[] = {
        "the first key, long enough to be copied", "the second key, long enough to be copied",
        "the third key, long enough to be copied", "the fourth key, long enough to be copied",
        "the fifth key, long enough to be copied"};
    const auto text = [](int i) { return Datum::createStringRef(texts[i], nullptr); };
    Ints rightKeys;
    for (int i = 0; i < 3000; ++i) {
        rightKeys.push_back(i % 5);
    }
    for (const int joinType : {0, 1}) {
        int failures = 0;
        for (int k = 0;; ++k) {
            SCOPED_TRACE(::testing::Message() << "join " << joinType << ", from " << k);
            ASSERT_LT(k, 5000) << "never got through";
            OnceFailingAllocator allocator;
            bool                 threw = false;
            {
                Fixture f({0, 1, 2, 9}, rightKeys, joinType, &allocator);
                for (int i = 0; i < 3000; ++i) {
                    // Replaces the integer keys of the base by texts, 600 rows for each of the
                    // five. No result is cached yet, so there is none to update.
                    f.right->setCells(i, 1, {text(i % 5)});
                }
                for (int i = 0; i < 3; ++i) {
                    // Left rows 0 to 2 get texts that occur in the base. Row 3 keeps the integer
                    // 9, which equals none of them and serves as the unmatched key.
                    f.left->setCells(i, 0, {text(i)});
                }
                // Two results are made first, so the failure strikes a column already in use, and
                // these two must survive it.
                f.eval(0);
                f.eval(1);
                const auto failingEval = [&](bool again) {
                    if (again) {
                        // Repeats by size rather than by count, because memory kept from the first
                        // try can change how many requests come before the one that failed.
                        allocator.failSize(allocator.failedSize());
                    }
                    else {
                        allocator.failAt(k);
                    }
                    bool failed = false;
                    try {
                        f.eval(2);
                    }
                    catch (const std::bad_alloc &) {
                        failed = true;
                    }
                    // Switches off a trigger that did not fire; with a large k it would otherwise
                    // strike in one of the checks that follow.
                    allocator.succeed();
                    return failed;
                };
                threw = failingEval(false);
                if (threw) {
                    // The same request fails again and again: the memory
                    // the evaluation takes on its way there may grow, but
                    // must be given back each time.
                    const std::int64_t once = allocator.numBytesInUse();
                    for (int again = 0; again < 1000; ++again) {
                        ASSERT_TRUE(failingEval(true));
                    }
                    ASSERT_EQ(once, allocator.numBytesInUse());
                    // Just the results of rows 0 and 1 are cached; the one that failed has left no
                    // entry.
                    ASSERT_EQ(2, f.join->numResults());
                    f.eval(2);
                    ++failures;
                }
                Ints expected;
                // Text 2 stands in rows 2, 7, 12 and so on up to 2997, which makes 600 matches.
                for (int i = 2; i < 3000; i += 5) {
                    expected.push_back(i);
                }
                ASSERT_EQ(expected, entries(f.eval(2)));
                ASSERT_EQ(joinType == 0 ? Ints{} : Ints{-1}, entries(f.eval(3)));
                // Three texts and the integer 9 make four distinct keys, with no second entry for
                // the key that failed before.
                ASSERT_EQ(4, f.join->numResults());
            }
            ASSERT_EQ(0, allocator.numBlocksInUse());
            if (!threw) {
                // Reached at the first k that the evaluation of row 2 does not use up, when each
                // earlier point of failure has been tried.
                break;
            }
        }
        EXPECT_LT(0, failures) << "never reached the allocator";
    }
}

}  // namespace
}  // namespace tukx_simplejoincolumn_t
