#include <tukx_v2sorttabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tuks_prefixsortcriterion.h>
#include <tuks_testsortdriver.h>
#include <tuks_v2chainsortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_tableerror.h>
#include <tukp_tablevaluevisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace tukx_v2sorttabletransformer_t {
namespace {

using kemd::Datum;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using View  = tukx::v2::SortTableTransformer;
using Ints  = std::vector<int>;
using Lines = std::vector<std::string>;

Datum text(const char *value) { return Datum::createStringRef(value, nullptr); }

View::CriterionPtr byColumn(const char *name)
{
    kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion> criterion =
        kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(nullptr);
    criterion->setColumn(name);
    return View::CriterionPtr(std::move(criterion));
}

View::CriterionPtr byPath(const char *name)
{
    kyrma::ManagedPtr<tuks::PrefixSortCriterion> criterion =
        kyrma::ManagedPtrUtil::make<tuks::PrefixSortCriterion>(
            nullptr, nullptr, byColumn("key"));
    criterion->setColumn(name);
    return View::CriterionPtr(std::move(criterion));
}

int integerOf(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum d;
    table.getValue(&d, row, column);
    return d.datum().type() == kemd::Datum::e_INTEGER ? d.datum().theInteger()
                                                       : -1000;
}

// A scripted base of "key", "path", "id" under the view.
struct Fixture {
    TestScriptedTable               *base;
    std::unique_ptr<View>            view;
    tukpi::TestTableObserver         observer;
    std::unique_ptr<TestTableShadow> shadow;
    int                              nextId = 0;

    explicit Fixture(const Ints &keys, const std::vector<const char *> &paths = {})
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                nullptr, std::vector<std::string>{"key", "path", "id"});
        for (std::size_t i = 0; i < keys.size(); ++i) {
            table->appendRow({Datum::createInteger(keys[i]),
                              text(i < paths.size() ? paths[i] : ""),
                              Datum::createInteger(nextId++)});
        }
        base = table.get();
        view = std::make_unique<View>(kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    ~Fixture() { view->removeObserver(shadow.get()); }

    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }

    Ints ids() const
    {
        Ints out;
        for (int r = 0; r < view->numRows(); ++r) {
            out.push_back(integerOf(*view, r, base->columnIndex("id")));
        }
        return out;
    }

    Ints sortedIds() const
    {
        const int key = base->columnIndex("key"), id = base->columnIndex("id");
        Ints      rows(std::size_t(base->numRows()));
        std::iota(rows.begin(), rows.end(), 0);
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            return integerOf(*base, a, key) < integerOf(*base, b, key);
        });
        Ints out;
        for (int r : rows) {
            out.push_back(integerOf(*base, r, id));
        }
        return out;
    }

    // Every tie flag says whether the row compares equal to the one above.
    bool flagsMatch() const
    {
        const int key = base->columnIndex("key");
        for (int r = 0; r < view->numRows(); ++r) {
            const bool equal = r > 0
                               && integerOf(*view, r - 1, key)
                                      == integerOf(*view, r, key);
            if (equal != view->isTied(r)) {
                return false;
            }
        }
        return true;
    }
};

TEST(V2SortTableTransformerTest, UnsortedPassesThroughAndRemoveEmitsNothing)
{
    Fixture f({2, 1});
    f.base->moveRows({1, 0}, 1);
    EXPECT_EQ((Lines{"{ version 1 rowMoveRanges [(1, 1) (0, 1)] }"}), f.take());
    f.view->removeSortCriterion();
    EXPECT_TRUE(f.take().empty());
    EXPECT_EQ((Ints{1, 0}), f.ids());
}

TEST(V2SortTableTransformerTest, InstallingSortsAndEquivalentOrdersEmitNothing)
{
    Fixture f({3, 1, 2, 1});
    f.view->setSortCriterion(byColumn("key"));
    EXPECT_EQ(1u, f.take().size());
    EXPECT_EQ((Ints{1, 3, 2, 0}), f.ids());
    EXPECT_TRUE(f.flagsMatch());
    f.view->setSortCriterion(byColumn("key"));
    EXPECT_TRUE(f.take().empty()) << "the same order again";
    f.view->setSortCriterion(nullptr);
    EXPECT_EQ(1u, f.take().size());
    EXPECT_EQ((Ints{0, 1, 2, 3}), f.ids());
    EXPECT_FALSE(f.view->isSorted());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, OnlyRealValueChangesMoveRows)
{
    Fixture f({5, 1, 3});
    f.view->setSortCriterion(byColumn("key"));
    f.take();
    f.base->setCells(1, 0, {Datum::createInteger(1)});  // same value
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 0, 1)] }"}), f.take());
    f.base->setCells(0, 2, {Datum::createInteger(9)});  // not a sort column
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(2, 1, 2, 1)] }"}), f.take());
    f.base->setCells(0, 0, {Datum::createInteger(2)});
    EXPECT_EQ((Ints{1, 9, 2}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
    // Reads of the sort column come from the copy.
    const std::int64_t reads = f.base->statistics()->valuePtrCount;
    EXPECT_EQ(2, integerOf(*f.view, 1, 0));
    EXPECT_EQ(reads, f.base->statistics()->valuePtrCount);
}

TEST(V2SortTableTransformerTest, InsertsAreListedLastToFirst)
{
    Fixture f({10, 30});
    f.view->setSortCriterion(byColumn("key"));
    f.take();
    f.base->insertRows(0, {{Datum::createInteger(40), text(""), Datum::createInteger(2)},
                           {Datum::createInteger(20), text(""), Datum::createInteger(3)},
                           {Datum::createInteger(5), text(""), Datum::createInteger(4)}});
    // 5 10 20 30 40: inserted at 0, 2 and 4.
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(2, 1) (1, 1) (0, 1)] }"}), f.take());
    EXPECT_EQ((Ints{4, 0, 3, 1, 2}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, TiesFollowBaseMovesAndDeletes)
{
    Fixture f({1, 1, 1, 0});
    f.view->setSortCriterion(byColumn("key"));
    EXPECT_EQ((Ints{3, 0, 1, 2}), f.ids());
    EXPECT_TRUE(f.flagsMatch());
    // Swapping two equal rows swaps them in the view.
    f.base->moveRows({1, 0, 2, 3}, 0);
    EXPECT_EQ((Ints{3, 1, 0, 2}), f.ids());
    // The first of the run goes: the next row starts it.
    f.base->removeRows(0, 1);
    EXPECT_EQ((Ints{3, 0, 2}), f.ids());
    EXPECT_FALSE(f.view->isTied(1));
    EXPECT_TRUE(f.flagsMatch());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, VersionOneMovesAreApplied)
{
    Fixture f({2, 2, 1, 2});
    f.view->setSortCriterion(byColumn("key"));
    f.take();
    f.base->moveRows({3, 2, 1, 0}, 1);
    const Lines events = f.take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(0u, events[0].find("{ version 0 rowMoves"));
    EXPECT_EQ(f.sortedIds(), f.ids());
    EXPECT_TRUE(f.flagsMatch());
    f.base->moveColumns({2, 0, 1}, 1);  // a column change, range-encoded
    EXPECT_EQ(f.sortedIds(), f.ids());
    f.base->setCells(0, f.base->columnIndex("key"), {Datum::createInteger(0)});
    EXPECT_EQ(f.sortedIds(), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, ColumnChangesCopyTheColumnsAgain)
{
    Fixture f({3, 1, 2});
    f.view->setSortCriterion(byColumn("key"));
    f.base->insertColumn(0, "x");
    f.base->setCells(1, 1, {Datum::createInteger(9)});
    EXPECT_EQ((Ints{2, 0, 1}), f.ids());
    f.base->removeColumns(0, 1);
    f.base->moveColumns({2, 1, 0}, 0);
    EXPECT_EQ(f.sortedIds(), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, PathCriterionWithPropertiesFollowsEvents)
{
    const std::vector<const char *> paths = {"a", "ab", "b", "", "a", "abc"};
    Fixture                         f({5, 1, 4, 3, 0, 2}, paths);
    f.view->setSortCriterion(byPath("path"));
    auto expected = [&]() {
        std::vector<std::string> texts;
        for (int r = 0; r < f.base->numRows(); ++r) {
            kemd::ManagedDatum d;
            f.base->getValue(&d, r, f.base->columnIndex("path"));
            texts.emplace_back(d.datum().theString());
        }
        const int  key  = f.base->columnIndex("key");
        const Ints rows = tuks::TestSortDriver::prefixOrder(
            texts, std::vector<bool>(texts.size(), true), [&](int a, int b) {
                const int x = integerOf(*f.base, a, key);
                const int y = integerOf(*f.base, b, key);
                return x != y ? x < y : a < b;
            });
        Ints ids;
        for (int r : rows) {
            ids.push_back(integerOf(*f.base, r, f.base->columnIndex("id")));
        }
        return ids;
    };
    EXPECT_EQ(expected(), f.ids());
    f.base->setCells(2, 1, {text("ab")});
    EXPECT_EQ(expected(), f.ids());
    f.base->removeRows(0, 1);
    EXPECT_EQ(expected(), f.ids());
    f.base->insertRows(1, {{Datum::createInteger(-1), text("b"), Datum::createInteger(6)}});
    EXPECT_EQ(expected(), f.ids());
    f.base->moveRows({5, 4, 3, 2, 1, 0}, 0);
    EXPECT_EQ(expected(), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, ChecksAndWrites)
{
    Fixture f({2, 1});
    f.view->setSortCriterion(byColumn("key"));
    tukp::TableError   error;
    kemd::ManagedDatum d;
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 2, 0, Datum::createInteger(0)));
    EXPECT_EQ(-1, f.view->getValueChecked(&d, 0, 3));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&d, -1, 0));
    f.view->setValue(0, 2, Datum::createInteger(7));  // base row 1
    EXPECT_EQ(7, integerOf(*f.base, 1, 2));
    EXPECT_EQ(0, f.view->setValueChecked(&error, 1, 0, Datum::createInteger(0)));
    EXPECT_EQ((Ints{0, 7}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, RandomScriptsMatchAStableSortAndTheMirror)
{
    std::mt19937 random(211);
    for (int round = 0; round < 40; ++round) {
        Ints keys;
        for (int i = 0; i < 12; ++i) {
            keys.push_back(int(random() % 4));
        }
        Fixture f(keys);
        f.view->setSortCriterion(byColumn("key"));
        for (int step = 0; step < 30; ++step) {
            const int rows = f.base->numRows();
            switch (random() % 6) {
              case 0:
              {
                // Laid out by name: the columns move in this script.
                std::vector<Datum> row(3, text(""));
                row[std::size_t(f.base->columnIndex("key"))] =
                    Datum::createInteger(int(random() % 4));
                row[std::size_t(f.base->columnIndex("id"))] =
                    Datum::createInteger(f.nextId++);
                f.base->insertRows(int(random() % (rows + 1)), {row});
              }
                break;
              case 1:
                if (rows > 0) {
                    f.base->removeRows(int(random() % rows), 1);
                }
                break;
              case 2:
              case 3: {
                Ints order(std::size_t(rows), 0);
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveRows(order, int(random() % 2));
                break;
              }
              case 4: {
                Ints order(3);
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveColumns(order, int(random() % 2));
                break;
              }
              default:
                if (rows > 0) {
                    f.base->setCells(int(random() % rows), f.base->columnIndex("key"),
                                     {Datum::createInteger(int(random() % 4))});
                }
            }
            ASSERT_EQ(f.sortedIds(), f.ids()) << round << " " << step;
            ASSERT_TRUE(f.flagsMatch()) << round << " " << step;
            ASSERT_EQ("", f.shadow->failure());
        }
    }
}


TEST(V2SortTableTransformerTest, EverythingGoesBackToTheAllocator)
{
    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"key", "path"}, &allocator);
        const char *paths[] = {"a", "ab", "", "b", "abc"};
        for (int i = 0; i < 5; ++i) {
            table->appendRow({Datum::createInteger(5 - i), text(paths[i])});
        }
        TestScriptedTable *base = table.get();
        View view(kyrma::ManagedPtr<tukp::Table>(std::move(table)), &allocator);
        kyrma::ManagedPtr<tuks::PrefixSortCriterion> prefix =
            kyrma::ManagedPtrUtil::make<tuks::PrefixSortCriterion>(
                &allocator, &allocator, byColumn("key"));
        prefix->setColumn("path");
        view.setSortCriterion(View::CriterionPtr(std::move(prefix)));
        base->setCells(1, 0, {Datum::createInteger(9)});
        base->removeRows(0, 1);
        base->moveRows({3, 2, 1, 0}, 1);
        base->insertColumn(0, "x");
        view.setSortCriterion(byColumn("key"));
        base->setCells(0, 1, {Datum::createInteger(-1)});
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}


// Events of every row part at once (a delete, a reorder in either
// encoding, an insert and key updates), as transactions of a base deliver
// them.
TEST(V2SortTableTransformerTest, CompoundEventsMatchAStableSortAndTheMirror)
{
    std::mt19937 random(2110);
    for (int round = 0; round < 40; ++round) {
        Ints keys;
        for (int i = 0; i < 10; ++i) {
            keys.push_back(int(random() % 4));
        }
        Fixture f(keys);
        f.view->setSortCriterion(byColumn("key"));
        for (int step = 0; step < 20; ++step) {
            int                rows    = f.base->numRows();
            const int          version = int(random() % 2);
            tukt::TableEvent   event(version);
            tukt::IndexRange   removed{0, 0}, inserted{0, 0};
            if (rows > 0 && random() % 2) {
                removed.position = int(random() % rows);
                removed.count    = 1 + int(random() % (rows - removed.position));
                event.rowDeletes = tukt::Span<tukt::IndexRange>(&removed, 1);
                rows -= removed.count;
            }
            Ints order(static_cast<std::size_t>(rows));
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            const auto ranges = TestScriptedTable::orderRanges(order);
            const auto moves  = TestScriptedTable::orderMoves(order);
            if (version == 1) {
                event.rowMoveRanges =
                    tukt::Span<tukt::IndexRange>(ranges.data(), ranges.size());
            }
            else {
                event.rowMoves = tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
            }
            if (random() % 2) {
                inserted.position = int(random() % (rows + 1));
                inserted.count    = 1 + int(random() % 3);
                event.rowInserts  = tukt::Span<tukt::IndexRange>(&inserted, 1);
                rows += inserted.count;
            }
            tukt::CellRange cells{0, 0, 0, 1};
            if (rows > 0) {
                cells.rowStart    = int(random() % rows);
                cells.rowCount    = 1 + int(random() % (rows - cells.rowStart));
                event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
            }
            ASSERT_TRUE(f.base->apply(event));
            for (int r = inserted.position; r < inserted.position + inserted.count;
                 ++r) {
                f.base->put(r, 0, Datum::createInteger(int(random() % 4)));
                f.base->put(r, 2, Datum::createInteger(f.nextId++));
            }
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                f.base->put(r, 0, Datum::createInteger(int(random() % 4)));
            }
            f.base->emit(event);
            ASSERT_EQ(f.sortedIds(), f.ids()) << round << " " << step;
            ASSERT_EQ("", f.shadow->failure()) << round << " " << step;
        }
    }
}

}  // namespace
}  // namespace tukx_v2sorttabletransformer_t
