/*
 * Follows individual records through resets, deletes, inserts, moves and view numbering by the
 * serial number the factory gives each one. Since a reset numbers its records from 0 in a new
 * factory, the serials read in base order show directly where each original row went. The factory
 * also counts live records and notes destroyed ones, which exposes leaks and wrong disposals. In
 * each test it is declared before the mapping, because the mapping's destructor still calls it.
 */
#include <tukxi_baseviewmapping.h>

#include <tukxi_indexmap.h>
#include <tukxi_rowpermutation.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory_resource>
#include <new>
#include <set>
#include <vector>

namespace tukxi_baseviewmapping_t {
namespace {

using tukt::IndexMove;
using tukt::IndexRange;
using tukxi::BaseViewMapping;
using tukxi::BaseViewMappingItemInfo;
using tukxi::IndexMap;

// Records tagged with a serial number, so that a test can follow one
// record through the edits; the factory counts what is alive and can be
// told to fail.
struct Record : BaseViewMappingItemInfo {
    Record(int base, int view, int serial)
    : BaseViewMappingItemInfo(base, view)
    , serial(serial)
    {}
    int serial;
};

// Succeeds `d_failAfter` times and then throws; the initial -1 only counts further down, away from
// 0, so it sets no limit.
class Factory : public tukxi::BaseViewMappingItemInfoFactory {
  public:
    BaseViewMappingItemInfo *createItem(int baseIndex, int viewIndex) override
    {
        if (d_failAfter == 0) {
            throw std::bad_alloc();
        }
        --d_failAfter;
        ++d_alive;
        return new Record(baseIndex, viewIndex, d_next++);
    }
    void destroyItem(BaseViewMappingItemInfo *item) override
    {
        // The serial has to be noted before the record is deleted.
        d_destroyed.insert(static_cast<Record *>(item)->serial);
        --d_alive;
        delete item;
    }
    void failAfter(int count) { d_failAfter = count; }

    int           d_alive     = 0;
    int           d_next      = 0;
    int           d_failAfter = -1;
    std::set<int> d_destroyed;
};

std::vector<int> serials(const BaseViewMapping &mapping)
{
    std::vector<int> result;
    for (const BaseViewMappingItemInfo *item : mapping.items()) {
        // The cast holds because the mappings in these tests get their records from `Factory`,
        // which makes only `Record` objects.
        result.push_back(static_cast<const Record *>(item)->serial);
    }
    return result;
}

// Every record's baseIndex is its position.
void expectNumbered(const BaseViewMapping &mapping)
{
    for (int i = 0; i < mapping.numItems(); ++i) {
        EXPECT_EQ(i, mapping.item(i)->baseIndex) << "record " << i;
    }
}

TEST(BaseViewMappingTest, ResetShowsEveryRowAndTakesNoChanges)
{
    Factory         factory;
    BaseViewMapping mapping(3, &factory);
    EXPECT_EQ(3, factory.d_alive);
    EXPECT_EQ(3, mapping.viewSize());
    ASSERT_EQ(3u, mapping.viewItems().size());
    // Compares pointers: both lists refer to the same records, not to equal copies.
    EXPECT_EQ(mapping.items(), mapping.viewItems());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, mapping.item(i)->viewIndex);
    }

    IndexMap map;
    mapping.takeViewChanges(&map);
    ASSERT_EQ(1, map.numRuns());
    // Three records with previous positions 0, 1, 2 merge into one run: from view position 0,
    // length 3, based at 0. Such an identity map yields no deletes, moves or inserts below.
    EXPECT_EQ((IndexMap::Run{0, 3, 0}), map.run(0));
    EXPECT_EQ(3, map.baseSize());
    tukxi::RowPermutation permutation;
    permutation.setMappingFromRanges(map);
    EXPECT_FALSE(permutation.hasDeletes());
    EXPECT_FALSE(permutation.needsMoves());
    EXPECT_FALSE(permutation.hasInserts());

    mapping.reset(1);
    // The three old records were destroyed and one new one made.
    EXPECT_EQ(1, factory.d_alive);
    EXPECT_EQ(1, mapping.viewSize());
}

TEST(BaseViewMappingTest, RemoveBaseRowsCompactsAndRenumbers)
{
    Factory          factory;
    BaseViewMapping  mapping(6, &factory);
    // Positions count before any delete, so this removes rows 4, 0 and 1 and leaves 2, 3 and 5.
    const IndexRange deletes[] = {{4, 1}, {0, 2}};
    mapping.removeBaseRows(tukt::Span<IndexRange>(deletes, 2), false);
    EXPECT_EQ((std::vector<int>{2, 3, 5}), serials(mapping));
    expectNumbered(mapping);
    EXPECT_EQ((std::set<int>{0, 1, 4}), factory.d_destroyed);
    EXPECT_EQ(3, factory.d_alive);
    // The view list still held pointers to the three destroyed records; refilling it from `items`
    // drops them.
    mapping.viewItems().assign(mapping.items().begin(), mapping.items().end());
}

TEST(BaseViewMappingTest, KeptRecordsAreMarkedNotDestroyed)
{
    Factory          factory;
    BaseViewMapping  mapping(4, &factory);
    BaseViewMappingItemInfo *deleted = mapping.item(1);
    const IndexRange deletes[] = {{1, 1}};
    mapping.removeBaseRows(tukt::Span<IndexRange>(deletes, 1), true);
    EXPECT_EQ(-1, deleted->baseIndex);
    EXPECT_TRUE(factory.d_destroyed.empty());
    EXPECT_EQ((std::vector<int>{0, 2, 3}), serials(mapping));
    expectNumbered(mapping);
    // The view disposes of the kept record itself.
    mapping.viewItems().erase(std::find(mapping.viewItems().begin(),
                                        mapping.viewItems().end(), deleted));
    // The record has left `items`, so the mapping would not destroy it; it is taken out of the
    // view list first so that no stale pointer stays there.
    factory.destroyItem(deleted);
}

TEST(BaseViewMappingTest, InsertBaseRowsMakesNewRecordsWithoutViewIndex)
{
    Factory          factory;
    BaseViewMapping  mapping(3, &factory);
    // Positions count before the inserts: two rows go before row 0 and one after row 2, which ends
    // up at 3 + 2 = 5.
    const IndexRange inserts[] = {{3, 1}, {0, 2}};
    mapping.insertBaseRows(tukt::Span<IndexRange>(inserts, 2));
    ASSERT_EQ(6, mapping.numItems());
    EXPECT_EQ((std::vector<int>{3, 4, 0, 1, 2, 5}), serials(mapping))
        << "new records at 0, 1 and 5, made in ascending order";
    expectNumbered(mapping);
    for (int i : {0, 1, 5}) {
        EXPECT_EQ(-1, mapping.item(i)->viewIndex) << i;
    }
    // Old row 0 now stands at base position 2 but keeps view position 0, as only a view numbering
    // changes that.
    EXPECT_EQ(0, mapping.item(2)->viewIndex);
}

TEST(BaseViewMappingTest, AFailingFactoryLeavesTheMappingAsItWas)
{
    Factory          factory;
    BaseViewMapping  mapping(3, &factory);
    const IndexRange inserts[] = {{2, 2}, {1, 1}};
    // Three records are needed. Those for base rows 1 and 3 are made, the third call throws, and
    // both are destroyed again, leaving the original three alive.
    factory.failAfter(2);
    EXPECT_THROW(mapping.insertBaseRows(tukt::Span<IndexRange>(inserts, 2)),
                 std::bad_alloc);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), serials(mapping));
    EXPECT_EQ(3, factory.d_alive) << "the records made before the failure "
                                     "are given back";
    factory.failAfter(-1);
}

TEST(BaseViewMappingTest, MovesOfBothEncodingsRenumber)
{
    {
        Factory          factory;
        BaseViewMapping  mapping(6, &factory);
        // The ranges name old positions in their new order: row 0, row 4, rows 1 to 3, row 5.
        const IndexRange order[] = {{0, 1}, {4, 1}, {1, 3}, {5, 1}};
        mapping.reorderBaseRows(tukt::Span<IndexRange>(order, 4));
        EXPECT_EQ((std::vector<int>{0, 4, 1, 2, 3, 5}), serials(mapping));
        expectNumbered(mapping);
    }
    {
        Factory         factory;
        BaseViewMapping mapping(6, &factory);
        // Each triple is destination, position, count, and applies to the result of the one
        // before. The destination counts before the block is taken out: 0 moved to 5 lands at
        // index 4, just before 3.
        const IndexMove moves[] = {{1, 4, 2}, {5, 0, 1}};
        mapping.moveBaseRows(tukt::Span<IndexMove>(moves, 2));
        // 0 1 2 3 4 5 -> 0 4 5 1 2 3 -> 4 5 1 2 0 3
        EXPECT_EQ((std::vector<int>{4, 5, 1, 2, 0, 3}), serials(mapping));
        expectNumbered(mapping);
    }
    {
        // Heavy moves take the one-pass path; the result is the same.
        Factory                factory;
        BaseViewMapping        mapping(8, &factory);
        std::vector<IndexMove> moves;
        std::vector<int>       shadow = {0, 1, 2, 3, 4, 5, 6, 7};
        for (int k = 0; k < 12; ++k) {
            // Takes the last of the 8 rows to the front. Twelve such moves equal a rotation by 12
            // - 8 = 4, giving 4 5 6 7 0 1 2 3; `shadow` repeats them one at a time for comparison.
            moves.push_back(IndexMove{0, 7, 1});
            std::rotate(shadow.begin(), shadow.begin() + 7, shadow.end());
        }
        mapping.moveBaseRows(moves);
        EXPECT_EQ(shadow, serials(mapping));
        expectNumbered(mapping);
    }
}

TEST(BaseViewMappingTest, TakeViewChangesMapsNewPositionsToOldOnes)
{
    Factory         factory;
    BaseViewMapping mapping(6, &factory);
    // Drop view rows 1 and 2, show row 5 first, add a new record at the end.
    const IndexRange inserts[] = {{6, 1}};
    // An insert at 6, the number of rows, appends; the new record is item 6 with viewIndex -1.
    mapping.insertBaseRows(tukt::Span<IndexRange>(inserts, 1));
    BaseViewMapping::Items &view = mapping.viewItems();
    view.clear();
    for (int i : {5, 0, 3, 4, 6}) {
        view.push_back(mapping.item(i));
    }
    IndexMap map;
    mapping.takeViewChanges(&map);
    std::pmr::vector<int> previous;
    map.toIndexes(&previous);
    // Each entry is the position its record had before: the view list was rebuilt, but the records
    // still carried their old numbers. The base size stays 6, the size of the previous view,
    // although 5 rows are shown now.
    EXPECT_EQ((std::pmr::vector<int>{5, 0, 3, 4, -1}), previous);
    EXPECT_EQ(6, map.baseSize());
    EXPECT_EQ(5, mapping.viewSize());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i, view[i]->viewIndex);
    }
    EXPECT_EQ(4, map.numRuns()) << "{5} {0} {3 4} {new}";

    // A second numbering without changes maps to itself.
    IndexMap again;
    // The first call left each viewIndex equal to its position, so all five records join in one
    // run.
    mapping.takeViewChanges(&again);
    ASSERT_EQ(1, again.numRuns());
    EXPECT_EQ((IndexMap::Run{0, 5, 0}), again.run(0));

    // Only the view lets go of the record; it remains in `items` and is destroyed with the
    // mapping.
    view.pop_back();
    mapping.renumberView();
    EXPECT_EQ(4, mapping.viewSize());
}

TEST(BaseViewMappingTest, VectorsUseTheAllocator)
{
    kyrma::TestAllocator allocator;
    {
        Factory         factory;
        BaseViewMapping mapping(40, &factory, &allocator);
        // `Factory` makes its records with plain `new`, so the blocks counted here belong to the
        // mapping's vectors, and they must be gone once the inner scope ends.
        EXPECT_LT(0, allocator.numBlocksInUse());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tukxi_baseviewmapping_t
