/*
 * Builds small bucket trees over a base table and checks how rows are placed, laid out, looked up,
 * marked dirty, removed, collapsed and summarised. Placement goes from a base row through a
 * bucketizer, which yields a key and a template selector, to a template supplied by the owner, and
 * so to a child bucket or to the root's own rows. Placing must come before the insertion pass,
 * which turns the pending rows into entries of an index map. The statistics tests skip placement
 * and fill buckets by hand. The randomised tests compare the tree with a plainer model: a sorted
 * vector, a set or a second tree.
 */
#include <tuzg_bucket.h>

#include <tuzg_aggregator.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucketrow.h>
#include <tuzg_columnbucketizer.h>
#include <tuzg_columndependencytracker.h>

#include <tukxi_indexmap.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_datetime.h>
#include <kemt_time.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using kemd::Datum;
using namespace tuzg;

namespace {

// The aggregator of these tests: templates by key, a base table.
class PlacingOwner : public Aggregator {
  public:
    // The table is kept as a raw pointer, so it has to outlive this owner; the fixtures ensure
    // that by declaring the table first.
    explicit PlacingOwner(const tukp::Table *table) : d_table_p(table) {}
    void expandNode(int, bool) override {}
    void collapseNode(int, bool) override {}
    ColumnDependencyTracker *acquireDependencyTracker(
                                const std::vector<BucketDescriptor *> &) override
    {
        // Each acquire hands out the same tracker and is merely counted. The counter is thus the
        // number of acquisitions not yet released, which lets a test see that destroyed buckets
        // gave theirs back.
        ++d_trackers;
        return &d_tracker;
    }
    void releaseDependencyTracker(ColumnDependencyTracker *) override { --d_trackers; }
    // Ids start at 1 and follow the order of creation, leaving 0 for the root that the fixtures
    // construct with an explicit id. The lookup by id in a later test relies on this order.
    int  nextBucketId() override { return ++d_next; }
    BucketDescriptor *templateByName(std::string_view name) override
    {
        // A string selector takes the same way as the number 7, so rows with "leaf" and rows with
        // 7 end in buckets of one template.
        return name == "leaf" ? templateById(7) : nullptr;
    }
    BucketDescriptor *templateById(int id) override
    {
        const auto found = d_templates.find(id);
        // An unknown id such as 99 gives null instead of an error. The tests use this to make a
        // row stay in the bucket that was asked to place it.
        return found == d_templates.end() ? nullptr : found->second;
    }
    const tukp::Table &baseTable() const override { return *d_table_p; }

    std::map<int, BucketDescriptor *> d_templates;
    int                               d_next     = 0;
    int                               d_trackers = 0;
    ColumnDependencyTracker           d_tracker{{}};

  private:
    const tukp::Table *d_table_p;
};

// Keys from column 0, template selectors from column 1.
class PlacingBucketizer : public Bucketizer {
  public:
    void bind(const tukp::Table &) override {}
    void bucketize(kemd::ManagedDatum *type,
                   kemd::ManagedDatum *key,
                   const TableRow     &row,
                   Bucket *) override
    {
        // Both values are read from the base table at the moment of the call. Changing a cell
        // therefore changes where the next lookup sends the row, without touching the row object.
        row.d_table_p->getValue(key, row.d_row, 0);
        row.d_table_p->getValue(type, row.d_row, 1);
    }
    // The answer is the same for any range, so no column change can be ruled out as irrelevant to
    // the grouping.
    bool dependsOnColumns(const tukt::IndexRange &) const override { return true; }
    void collectColumns(std::vector<int> *columns) const override
    {
        columns->push_back(0);
        columns->push_back(1);
    }
};

// A two-level tree: the root groups by the bucketizer, and the leaf template has none, so rows
// that reach a leaf stay there as its own rows. Members are destroyed in reverse order, which
// means the root dies while the templates, the owner and the table it points to still exist.
struct PlacingTree {
    tukb::BasicTable                          table;
    PlacingOwner                                     owner{&table};
    BasicBucketDescriptor                     rootTemplate;
    BasicBucketDescriptor                     leaf;
    std::unique_ptr<Bucket>                   root;
    std::vector<std::unique_ptr<BucketRow>>   rows;

    // The order argument goes to the root's template: 0 keeps the children ascending by key, 1
    // descending.
    explicit PlacingTree(int subgroupOrder = 0)
    : rootTemplate(kyrma::ManagedPtr<Bucketizer>(new PlacingBucketizer(), nullptr), 0, false, 1,
                   subgroupOrder, nullptr, nullptr)
    , leaf(0, false, 1, 0, nullptr, nullptr)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("k", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("t", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        // One header and one footer make a leaf with n rows take n + 2 output rows. The root
        // template gets neither, so the root adds just its own rows to the layout.
        leaf.addHeaderRow(AggregateRowDescriptor());
        leaf.addFooterRow(AggregateRowDescriptor());
        leaf.setOrdinal(7);
        // The map key has to equal the ordinal set above and the number that templateByName passes
        // on, otherwise selectors 7 and "leaf" would find no template.
        owner.d_templates[7] = &leaf;
        // The root has no parent and takes id 0, outside the range that nextBucketId hands out.
        root = std::make_unique<Bucket>(Datum::createInteger(0), &rootTemplate, nullptr, 0,
                                        &owner, 0, false);
    }

    // Appends a base row (key, selector) and places it.
    BucketRow *add(const Datum &key, const Datum &type)
    {
        const int r = table.numRows();
        table.appendRows(1);
        // The cells must be filled before placeRow, because the bucketizer reads key and selector
        // from the table while the row is being placed.
        table.setValue(r, 0, key);
        table.setValue(r, 1, type);
        // The fixture owns the row objects through unique_ptr, so the raw pointers held by buckets
        // and by the tests stay valid when this vector grows.
        rows.push_back(std::make_unique<BucketRow>());
        rows.back()->d_baseRow = r;
        int visible            = 0;
        root->placeRow(rows.back().get(), &visible);
        return rows.back().get();
    }

    // Lays out what was placed; returns the map's base indexes.
    std::vector<int> layOut()
    {
        // The map starts with the number of output rows that existed before the pending
        // placements. With 0 there are no old rows to refer to, so each entry comes out as -1, the
        // mark of a new row; with a larger start, surviving rows come out as their old output row.
        tukxi::IndexMap map(pendingRows(), nullptr);
        int             inserted = 0;
        root->insertionPass(&map, &inserted, 0);
        // The map fills a pmr vector, which is a different type from the plain vector the tests
        // compare with, hence the copy on return.
        std::pmr::vector<int> indexes;
        map.toIndexes(&indexes);
        return std::vector<int>(indexes.begin(), indexes.end());
    }

    int pendingRows() const { return d_pending; }
    // Must be set to the root's visible row count after one layout and before the next rows are
    // placed. Taken later, it would count rows that the map has to treat as new.
    int d_pending = 0;
};

}  // namespace

TEST(Bucket, PlacingRowsCountsAndOrders)
{
    PlacingTree tree;
    // Nothing has been laid out yet, so the map starts empty.
    tree.d_pending = 0;
    BucketRow *a = tree.add(Datum::createInteger(5), Datum::createInteger(7));
    tree.add(Datum::createNull(), Datum::createStringRef("leaf", nullptr));    // nil key: 0
    // Selector 99 has no template, so this row becomes an own row of the root although its key 1
    // is a valid one.
    BucketRow *own = tree.add(Datum::createInteger(1), Datum::createInteger(99));
    tree.add(Datum::createInteger(5), Datum::createInteger(7));
    Bucket &root = *tree.root;
    // Four rows make two children: the two rows with key 5 share one, the nil key opens the child
    // with key 0, and the row with selector 99 opens none. Key 0 sorts first although it was
    // placed second.
    ASSERT_EQ(2u, root.d_children.size());
    EXPECT_EQ(0, root.d_children[0]->d_key.datum().theInteger());
    EXPECT_EQ(5, root.d_children[1]->d_key.datum().theInteger());
    EXPECT_EQ(a->d_bucket_p, root.d_children[1].get());
    EXPECT_EQ(&root, own->d_bucket_p);
    // Two buckets of header + footer, three rows of theirs, one own row.
    EXPECT_EQ(4 + 3 + 1, root.d_visibleRows);
    // With nothing collapsed, the rows shown and the rows there would be when expanded are the
    // same number.
    EXPECT_EQ(root.d_visibleRows, root.d_expandedRows);
    // A child that was placed but not laid out is new and entirely dirty; the exact comparison
    // also shows that no other flag is set.
    EXPECT_EQ(Bucket::e_NEW_BUCKET_STATE | Bucket::e_ALL_DIRTY | Bucket::e_SUMMARIES_DIRTY,
              root.d_children[1]->d_state);
    // Three trackers are out for three buckets, the root and its two children.
    EXPECT_EQ(3, tree.owner.d_trackers);
    // One pass inserts everything as new rows, in layout order.
    const std::vector<int> map = tree.layOut();
    EXPECT_EQ(std::vector<int>(8, -1), map);
    // The eight output rows are: 0 to 2 for child 0 (header, row, footer), 3 to 6 for child 5
    // (header, two rows, footer), and 7 for the root's own row. Own rows of the root thus come
    // after its children here.
    EXPECT_EQ(0, root.d_children[0]->d_firstRow);
    EXPECT_EQ(3, root.d_children[1]->d_firstRow);
    EXPECT_EQ(7, root.shownOwnRow(0));
    // The mask holds both flags and the result just one: the pass set the laid-out flag and
    // cleared the request for insertion.
    EXPECT_EQ(Bucket::e_LAID_OUT,
              root.d_children[1]->d_state & (Bucket::e_LAID_OUT | Bucket::e_NEEDS_INSERTION));
    // Output row 5 lies in the range 3 to 6 of the second child. Row 7 is past both children and
    // so belongs to the root itself.
    EXPECT_EQ(root.d_children[1].get(), root.findBucketForRow(5));
    EXPECT_EQ(&root, root.findBucketForRow(7));
    EXPECT_EQ(root.d_children[0].get(), root.findBucketForRow(0));
    // The same key again is not placed twice.
    EXPECT_EQ(0, root.d_children[1]->addOwnRow(a));
    // The row still has key 5 and sits in the child for 5, which gives -1. Once its cell says 6, a
    // key without a child, the answer becomes -2; the row itself has not been moved.
    EXPECT_EQ(-1, root.locateRow(*a));
    tree.table.setValue(a->d_baseRow, 0, Datum::createInteger(6));
    EXPECT_EQ(-2, root.locateRow(*a));
    // Destroying the root also destroys its children, and each bucket returns its tracker,
    // bringing the count from 3 back to 0.
    tree.root.reset();
    EXPECT_EQ(0, tree.owner.d_trackers);
}

TEST(Bucket, NewRowsPutAmongEachOtherInAnyOrderGoIntoTheMapAtTheirPlaces)
{
    // Rows put into one bucket in a random order of their base rows, among
    // rows laid out before: the insertion pass gives every old row its old
    // output row and marks the new ones new, at their places by base row.
    std::mt19937 random(17);
    for (int trial = 0; trial < 150; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        PlacingTree tree;
        // Between 2 and 41 rows. All get key 5 and selector 7, so they land in a single leaf and
        // the test is about the order within one bucket.
        const int   total = 2 + int(random() % 40);
        tree.table.appendRows(total);
        for (int r = 0; r < total; ++r) {
            tree.table.setValue(r, 0, Datum::createInteger(5));
            tree.table.setValue(r, 1, Datum::createInteger(7));
        }
        std::vector<int> order(static_cast<std::size_t>(total));
        // The numbers 0 to total - 1 are shuffled; the first part is placed and laid out as the
        // old rows, the rest arrives afterwards.
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        // Less than total, so at least one new row remains. It can be 0, in which case the leaf
        // itself is new in the pass under test.
        const int  old   = int(random() % unsigned(total));
        // Does what PlacingTree::add does, minus the table part, because here the base rows
        // already exist and are placed out of order.
        const auto place = [&](int baseRow) {
            tree.rows.push_back(std::make_unique<BucketRow>());
            tree.rows.back()->d_baseRow = baseRow;
            int visible                 = 0;
            tree.root->placeRow(tree.rows.back().get(), &visible);
        };
        for (int i = 0; i < old; ++i) {
            place(order[unsigned(i)]);
        }
        std::vector<int> before(order.begin(), order.begin() + old);
        // The first layout orders the old rows by base row, so a row's index in this sorted
        // vector, plus one for the header, is its old output row.
        std::sort(before.begin(), before.end());
        if (old > 0) {
            tree.layOut();
        }
        // Read between the two batches: old + 2 after a first layout, or 0 when there was none.
        tree.d_pending = tree.root->d_visibleRows;
        for (int i = old; i < total; ++i) {
            place(order[unsigned(i)]);
        }
        // The plain answer: header, rows by base row, footer; an old row
        // keeps its output row (one past the header), a new one is new.
        std::vector<int> expected{old > 0 ? 0 : -1};
        for (int r = 0; r < total; ++r) {
            // lower_bound finds the first old row not less than r; r is old just when that element
            // equals it.
            const auto at = std::lower_bound(before.begin(), before.end(), r);
            expected.push_back(at != before.end() && *at == r ? 1 + int(at - before.begin())
                                                              : -1);
        }
        // The old footer followed the header and the old rows, which puts it at old + 1.
        expected.push_back(old > 0 ? old + 1 : -1);
        EXPECT_EQ(expected, tree.layOut());
        const Bucket &leaf = *tree.root->d_children[0];
        for (int p = 0; p < total; ++p) {
            // All base rows are in the leaf by now, so the row at position p has to be base row p,
            // whatever the order of arrival.
            ASSERT_EQ(p, leaf.d_rows[p]->baseRow());
        }
    }
}

TEST(Bucket, DescendingKeysAndLookups)
{
    // Order 1 sorts the children as 3, 2, 1, although the rows arrive as 1, 3, 2.
    PlacingTree tree(1);
    tree.add(Datum::createInteger(1), Datum::createInteger(7));
    tree.add(Datum::createInteger(3), Datum::createInteger(7));
    tree.add(Datum::createInteger(2), Datum::createInteger(7));
    const Bucket &root = *tree.root;
    ASSERT_EQ(3u, root.d_children.size());
    EXPECT_EQ(3, root.d_children[0]->d_key.datum().theInteger());
    EXPECT_EQ(1, root.d_children[2]->d_key.datum().theInteger());
    EXPECT_EQ(root.d_children[1].get(), root.findChildByKey(Datum::createInteger(2)));
    EXPECT_EQ(nullptr, root.findChildByKey(Datum::createInteger(4)));
    EXPECT_EQ(root.d_children[2].get(),
              root.findChildByKeyAndTemplate(Datum::createInteger(1), &tree.leaf));
    // The key alone is not enough: a child with key 1 exists, but it was made from the leaf
    // template, so asking for the root's template finds nothing.
    EXPECT_EQ(nullptr,
              root.findChildByKeyAndTemplate(Datum::createInteger(1), &tree.rootTemplate));
    std::vector<kemd::ManagedDatum> keys(1);
    keys[0].assign(Datum::createInteger(3));
    EXPECT_EQ(root.d_children[0].get(), tree.root->descendByKeys(keys));
    // An empty path stays at the bucket it starts from.
    EXPECT_EQ(tree.root.get(), tree.root->descendByKeys({}));
    // One key with no template for it gives null, unlike the empty path above; the next line gives
    // the same key its template and succeeds.
    EXPECT_EQ(nullptr, tree.root->descendByKeysAndTemplates(keys, {}));
    EXPECT_EQ(root.d_children[0].get(), tree.root->descendByKeysAndTemplates(keys, {&tree.leaf}));
    // Ids follow creation, not sort order: keys 1, 3, 2 received ids 1, 2, 3, so id 3 is the child
    // with key 2. Id 4 was not handed out.
    EXPECT_EQ(2, tree.root->findBucketById(3)->d_key.datum().theInteger());
    EXPECT_EQ(nullptr, tree.root->findBucketById(4));
}

TEST(Bucket, DirtyMarking)
{
    PlacingTree tree;
    tree.add(Datum::createInteger(1), Datum::createInteger(7));
    tree.layOut();
    Bucket &root  = *tree.root;
    Bucket &child = *root.d_children[0];
    Bucket::Rects rects;
    // Brings both buckets to a clean state first, as placement leaves them dirty and the flags
    // checked below would otherwise be set already.
    root.recomputeSummaries(&rects);
    EXPECT_EQ(0, child.d_state & (Bucket::e_ALL_DIRTY | Bucket::e_SUMMARIES_DIRTY));
    EXPECT_EQ(0, root.d_state & (Bucket::e_ALL_DIRTY | Bucket::e_SUMMARIES_DIRTY));
    // Column ranges go up to the root.
    child.markColumnsDirty({{1, 2}});
    EXPECT_EQ(1u, child.d_dirtyColumns.size());
    EXPECT_EQ(1u, root.d_dirtyColumns.size());
    EXPECT_TRUE(root.d_state & Bucket::e_SUMMARIES_DIRTY);
    // All-dirty clears the ranges; later ranges stop at it.
    root.markAllDirty(true);
    EXPECT_TRUE(root.d_dirtyColumns.empty());
    child.markColumnsDirty({{0, 1}});
    // The child was not marked all-dirty itself, so it collects a second range, while the root,
    // already dirty as a whole, takes none.
    EXPECT_EQ(2u, child.d_dirtyColumns.size());
    EXPECT_TRUE(root.d_dirtyColumns.empty());
    // The order flag walks up until it meets the value.
    child.markOrderChanged(true);
    EXPECT_TRUE(child.d_state & Bucket::e_ORDER_DIRTY);
    EXPECT_TRUE(root.d_state & Bucket::e_ORDER_DIRTY);
    // One call from the root clears the ranges, the all-dirty flag and the order flag in the child
    // as well as in the root.
    root.recomputeSummaries(&rects);
    EXPECT_TRUE(child.d_dirtyColumns.empty());
    EXPECT_EQ(0, root.d_state & (Bucket::e_ALL_DIRTY | Bucket::e_ORDER_DIRTY));
    EXPECT_EQ(0, child.d_state & Bucket::e_ORDER_DIRTY);
    // A removal is recorded and applied by the removal pass.
    child.markRowRemoved(0);
    // The child's row is marked, yet the flag is seen at the root: the pass starts there and has
    // to learn that something below needs removal.
    EXPECT_TRUE(root.d_state & Bucket::e_NEEDS_REMOVAL);
    // The map has to be built while the root still counts 3 visible rows, because the pass takes
    // its removals out of a map of the old layout.
    tukxi::IndexMap map(root.d_visibleRows, nullptr);
    int             removed = 0;
    // The emptied bucket goes with its header and footer.
    EXPECT_EQ(3, root.removalPass(&map, 0, true, &removed));
    EXPECT_EQ(3, removed);
    EXPECT_TRUE(root.d_children.empty());
    EXPECT_EQ(0, map.totalSize());
    EXPECT_EQ(0, root.d_visibleRows);
}

TEST(Bucket, CollapseAndExpandEditTheBuilder)
{
    PlacingTree tree;
    tree.add(Datum::createInteger(1), Datum::createInteger(7));
    tree.add(Datum::createInteger(1), Datum::createInteger(7));
    tree.layOut();
    // Two rows with the same key make one child of four output rows: header 0, rows 1 and 2,
    // footer 3.
    Bucket                 &child = *tree.root->d_children[0];
    tukt::TableEventBuilder builder(0, nullptr);
    child.collapse(&builder, false);
    ASSERT_EQ(1u, builder.rowDeletes.size());
    // The deletion starts just below the header and covers the two rows and the footer, which
    // leaves 1 of the 4 rows. The root's count drops by the same 3.
    EXPECT_EQ(1, builder.rowDeletes[0].position);
    EXPECT_EQ(3, builder.rowDeletes[0].count);
    EXPECT_EQ(1, child.d_visibleRows);
    EXPECT_EQ(1, tree.root->d_visibleRows);
    // Two flags are set: that the bucket is collapsed, and that this came from a request.
    // Expanding below clears both.
    EXPECT_EQ(Bucket::e_COLLAPSED | Bucket::e_COLLAPSED_BY_REQUEST, child.d_collapse);
    EXPECT_TRUE(child.d_state & Bucket::e_LAYOUT_CHANGED);
    // A collapsed bucket shows its header only.
    const kemd::Datum *value = nullptr;
    kemd::ManagedDatum scratch;
    // Row 0 is the header and can still be visited; row 1 existed before the collapse but is now
    // out of reach, as is the position of the first own row.
    EXPECT_EQ(0, child.visitCell(&value, &scratch, 0, 0));
    EXPECT_EQ(-1, child.visitCell(&value, &scratch, 1, 0));
    EXPECT_EQ(-1, child.shownOwnRow(0));
    tukt::TableEventBuilder again(0, nullptr);
    // Collapsing a bucket that is already collapsed records no event, so the same builder can go
    // on to show the insertion made by expand.
    child.collapse(&again, false);
    EXPECT_TRUE(again.rowDeletes.empty());
    child.expand(&again, false);
    ASSERT_EQ(1u, again.rowInserts.size());
    EXPECT_EQ(1, again.rowInserts[0].position);
    // The exact reverse of the deletion: the same position and count bring the root back to 4
    // visible rows.
    EXPECT_EQ(3, again.rowInserts[0].count);
    EXPECT_EQ(4, tree.root->d_visibleRows);
    EXPECT_EQ(0, child.d_collapse);
}

// ---- column statistics

namespace {

// Two columns of values under one template with a header and a footer
// row; rows are put into buckets by hand.
struct StatsTree {
    tukb::BasicTable                        table;
    PlacingOwner                            owner{&table};
    BasicBucketDescriptor                   descriptor{0, false, 1, 0, nullptr, nullptr};
    std::vector<std::unique_ptr<BucketRow>> rows;
    // Declared last and so destroyed first, while the rows, the template, the owner and the table
    // are still there.
    std::shared_ptr<Bucket>                 root;

    StatsTree()
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("w", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        descriptor.addHeaderRow(AggregateRowDescriptor());
        descriptor.addFooterRow(AggregateRowDescriptor());
        root = std::make_shared<Bucket>(Datum::createInteger(0), &descriptor, nullptr, 0,
                                        &owner, 0, false);
    }

    // Appends a child without any lookup or sorting, so siblings may share key 0 and id 1. The
    // parent owns it; the returned pointer is good as long as the parent keeps that child.
    Bucket *child(Bucket *parent)
    {
        parent->d_children.push_back(std::make_shared<Bucket>(
            Datum::createInteger(0), &descriptor, parent, 0, &owner, 1, false));
        return parent->d_children.back().get();
    }

    // Own rows of `bucket` with `values` in column 0 and `weights` (when
    // given) in column 1.
    void add(Bucket *bucket, std::vector<Datum> values, std::vector<Datum> weights = {})
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int r = table.numRows();
            table.appendRows(1);
            table.setValue(r, 0, values[i]);
            // With fewer weights than values, the remaining rows have no value set in column 1.
            if (i < weights.size()) {
                table.setValue(r, 1, weights[i]);
            }
            rows.push_back(std::make_unique<BucketRow>());
            rows.back()->d_baseRow  = r;
            // Without placeRow, the links that placement would set are made here: the row's
            // bucket, its position, the bucket's list and its count of own rows. The position is
            // taken before the push, so the first row gets 0.
            rows.back()->d_bucket_p = bucket;
            rows.back()->d_position = int(bucket->d_rows.size());
            bucket->d_rows.push_back(rows.back().get());
            ++bucket->d_fixedAndOwnRows;
        }
    }
};

Datum sNum(double value) { return Datum::createDouble(value); }
Datum sText(const char *value) { return Datum::createStringRef(value, nullptr); }

std::vector<Datum> sInts(std::vector<int> values)
{
    std::vector<Datum> result;
    for (int v : values) {
        result.push_back(Datum::createInteger(v));
    }
    return result;
}

}  // namespace

TEST(BucketStatistics, NumbersFollowTheStringPrefixRule)
{
    // Each value alone in a bucket: its number, or none.
    const struct {
        Datum                 value;
        std::optional<double> number;
    } cases[] = {
        {sNum(2.5), 2.5},
        {Datum::createInteger(-4), -4.0},
        {Datum::createInteger64(1LL << 40, nullptr), double(1LL << 40)},
        {sText("12abc"), 12.0},
        {sText("  7.5e1x"), 75.0},
        {sText("0x10"), 16.0},
        {sText("-inf"), -INFINITY},
        {sText(""), std::nullopt},
        {sText("abc"), std::nullopt},
        {sText("1,5"), 1.0},  // the C locale: a comma ends the number
        {Datum::createBoolean(true), std::nullopt},
        {Datum::createDateFromSerial(100), std::nullopt},
        {Datum::createTimeFromMicroseconds(5), std::nullopt},
        {Datum::createNull(), std::nullopt},
    };
    for (const auto &c : cases) {
        StatsTree tree;
        tree.add(tree.root.get(), {c.value});
        int          count = 0;
        const double total = tree.root->sumAndCount(0, &count);
        // A value without a number adds to neither count nor sum, and the minimum is then an empty
        // optional, which differs from a minimum of 0.
        EXPECT_EQ(c.number ? 1 : 0, count);
        EXPECT_EQ(c.number.value_or(0.0), total);
        EXPECT_EQ(c.number, tree.root->minValue(0));
    }
}

TEST(BucketStatistics, SumsCountsAndExtremesWalkOwnRowsThenChildren)
{
    StatsTree tree;
    Bucket   *a = tree.child(tree.root.get());
    Bucket   *b = tree.child(tree.root.get());
    // An empty child must not bring in a start value of its own, which could show up as a false
    // minimum or maximum.
    tree.child(tree.root.get());  // no rows: contributes nothing
    tree.add(tree.root.get(), {Datum::createInteger(1), sText("abc"), Datum::createInteger(3)});
    tree.add(a, {sNum(-2.0), Datum::createBoolean(true)});
    tree.add(b, {sText("10"), Datum::createDateFromSerial(5)});

    // The own rows give 1 + 3, the children -2 and 10, together 12. Text without a number, the
    // boolean and the date are left out.
    EXPECT_EQ(12.0, tree.root->sum(0));
    int count = 5;  // added to
    EXPECT_EQ(12.0, tree.root->sumAndCount(0, &count));
    // Four numbers are added to the 5 already there. The caller has to set the counter to 0 when
    // it wants the count alone.
    EXPECT_EQ(9, count);
    EXPECT_EQ(-2.0, tree.root->minValue(0));
    EXPECT_EQ(10.0, tree.root->maxValue(0));
    // Counts rows whether or not they hold numbers, 3 + 2 + 2, and leaves out header and footer
    // rows, which are counted separately on the next line.
    EXPECT_EQ(7, tree.root->countAll());
    EXPECT_EQ(2, tree.root->headerAndFooterRowCount());

    StatsTree negatives;
    negatives.add(negatives.root.get(), {sNum(-5.0), sNum(-1.5), sNum(-3.0)});
    negatives.child(negatives.root.get());
    // With negative values alone, a running maximum that began at 0, or an empty child that
    // reported 0, would give 0 here instead of -1.5.
    EXPECT_EQ(-1.5, negatives.root->maxValue(0));

    StatsTree empty;
    // Without numbers the sum is 0, but the extremes have no value at all.
    EXPECT_EQ(0.0, empty.root->sum(0));
    EXPECT_FALSE(empty.root->minValue(0));
    EXPECT_FALSE(empty.root->maxValue(0));
    EXPECT_EQ(0, empty.root->countAll());
}

TEST(BucketStatistics, NanInExtremes)
{
    // Comparisons with NaN are false, and the two extremes use them differently: min replaces when
    // the candidate is less, max replaces unless the current value is greater or equal. The result
    // therefore depends on the order of the rows, and changing either comparison changes these
    // answers.
    StatsTree tree;
    tree.add(tree.root.get(), {sNum(3.0), sNum(NAN), sNum(1.0)});
    EXPECT_EQ(1.0, tree.root->minValue(0));  // NaN never replaces in min
    EXPECT_EQ(1.0, *tree.root->maxValue(0));  // NaN replaced 3, then 1 replaced NaN
    StatsTree last;
    last.add(last.root.get(), {sNum(3.0), sNum(NAN)});
    EXPECT_TRUE(std::isnan(*last.root->maxValue(0)));  // a NaN candidate replaces
    StatsTree first;
    first.add(first.root.get(), {sNum(NAN), sNum(2.0), sNum(1.0)});
    EXPECT_TRUE(std::isnan(*first.root->minValue(0)));  // nothing compares below it
    EXPECT_EQ(2.0, *first.root->maxValue(0));  // 2 replaced NaN; 2 >= 1 keeps it
}

TEST(BucketStatistics, Median)
{
    // An even count averages the two middle values: 1, 2, 3, 4 gives 2.5. Without any numbers the
    // median is 0 and not an empty value.
    const struct {
        std::vector<Datum> values;
        double             median;
    } cases[] = {
        {sInts({4, 1, 3}), 3.0},
        {sInts({4, 1, 3, 2}), 2.5},
        {{}, 0.0},
        {{sText("x"), Datum::createBoolean(true)}, 0.0},
        {{sNum(5.0), sNum(NAN), sNum(1.0), sNum(3.0), sNum(2.0)}, 3.0},  // NaN sorts last
    };
    for (const auto &c : cases) {
        StatsTree tree;
        tree.add(tree.root.get(), c.values);
        EXPECT_EQ(c.median, tree.root->median(0));
    }
    StatsTree spread;
    // The values are gathered from the child and the root before sorting: 1, 7, 9 has 7 in the
    // middle, whereas neither bucket alone would give it.
    spread.add(spread.child(spread.root.get()), sInts({9, 7}));
    spread.add(spread.root.get(), sInts({1}));
    EXPECT_EQ(7.0, spread.root->median(0));

    StatsTree nans;
    std::vector<Datum> values;
    for (int i = 0; i < 200; ++i) {
        // Every third value starting at index 0 is NaN. Plain less-than over NaN is not a valid
        // ordering for the standard sort, so a list with many of them shows that they are really
        // moved to the end: the middle positions 99 and 100 fall among the 133 numbers.
        values.push_back(i % 3 ? sNum(double(200 - i)) : sNum(NAN));
    }
    nans.add(nans.root.get(), values);
    EXPECT_FALSE(std::isnan(nans.root->median(0)));  // 133 numbers, 67 NaN at the end
}

TEST(BucketStatistics, AllEqualAndWeightedSums)
{
    StatsTree tree;
    // Column -1 gives false even without rows, while for a real column an empty tree is trivially
    // equal. The last check repeats the negative column with rows present.
    EXPECT_FALSE(tree.root->allEqual(Datum::createInteger(7), -1));
    EXPECT_TRUE(tree.root->allEqual(Datum::createInteger(7), 0));
    Bucket *a = tree.child(tree.root.get());
    tree.add(tree.root.get(), sInts({7}), {sNum(2.0)});
    tree.add(a, sInts({7, 7}), {sText("1"), sText("none")});
    EXPECT_TRUE(tree.root->allEqual(Datum::createInteger(7), 0));
    // An integer 7 and a double 7.0 are different here, as the comparison is between datums and
    // not between their numbers.
    EXPECT_FALSE(tree.root->allEqual(sNum(7.0), 0));  // other type
    tree.add(a, {sText("x")}, {sNum(100.0)});
    EXPECT_FALSE(tree.root->allEqual(Datum::createInteger(7), 0));
    EXPECT_FALSE(tree.root->allEqual(Datum::createInteger(7), -1));

    double ws = 1.0;
    double tw = 1.0;
    // Both results are added to, which the start values of 1 make visible. The text weight "1"
    // counts as the number 1, and the weight 100 has no effect because its value "x" is not a
    // number.
    tree.root->weightedSums(&ws, &tw, 0, 1);
    // 7 * 2 + 7 * 1; the row weighted "none" and the row without a number
    // are skipped.
    EXPECT_EQ(1.0 + 21.0, ws);
    EXPECT_EQ(1.0 + 3.0, tw);
}

TEST(BucketStatistics, TypedExtremesKeepTheType)
{
    // Shared by the blocks below, so each call also has to replace whatever type the previous one
    // left in it.
    kemd::ManagedDatum result;
    {
        StatsTree tree;
        tree.add(tree.root.get(), sInts({5, 3}));
        // The result is the stored datum, so integers stay integers; minValue would have returned
        // a double.
        tree.root->minNumber(&result, 0);
        EXPECT_EQ(Datum::createInteger(3), result.datum());
        tree.root->maxDatum(&result, 0);
        EXPECT_EQ(Datum::createInteger(5), result.datum());
    }
    {
        StatsTree tree;  // empty: the start values
        // The start value lies at the far end of its family, so that a real value can replace it:
        // a minimum starts at the largest, a maximum at the smallest. For an empty tree, minDatum
        // answers with the start value of the number family.
        tree.root->minDatum(&result, 0);
        EXPECT_EQ(sNum(1.7976931348623157e308), result.datum());
        tree.root->maxNumber(&result, 0);
        EXPECT_EQ(sNum(-1.7976931348623157e308), result.datum());
        tree.root->minDate(&result, 0);
        EXPECT_EQ(Datum::createDateFromSerial(3652061), result.datum());
        tree.root->maxDate(&result, 0);
        EXPECT_EQ(Datum::createDateFromSerial(1), result.datum());
        tree.root->minTime(&result, 0);
        EXPECT_EQ(Datum::createTime(kemt::Time(23, 59, 59, 999)), result.datum());
        tree.root->maxTime(&result, 0);
        EXPECT_EQ(Datum::createTime(kemt::Time(0, 0)), result.datum());
        tree.root->maxDatetime(&result, 0);
        EXPECT_EQ(kemt::Datetime(1, 1, 1), result.datum().theDatetime());
        tree.root->minDatetime(&result, 0);
        EXPECT_EQ(kemt::Datetime(9999, 12, 31, 23, 59, 59, 999),
                  result.datum().theDatetime());
    }
    {
        StatsTree tree;  // dates: the number family refuses, the date one keeps
        tree.add(tree.root.get(), {Datum::createDateFromSerial(700),
                                   Datum::createDateFromSerial(300),
                                   Datum::createDateFromSerial(900)});
        tree.root->minNumber(&result, 0);
        // An own row outside the requested family turns the answer into NIL, whereas minDatum
        // picks the family that fits the rows and finds serial 300.
        EXPECT_EQ(Datum::e_NIL, result.datum().type());
        tree.root->minDatum(&result, 0);
        EXPECT_EQ(Datum::createDateFromSerial(300), result.datum());
        tree.root->maxDatum(&result, 0);
        EXPECT_EQ(Datum::createDateFromSerial(900), result.datum());
    }
    {
        StatsTree tree;  // times and datetimes
        tree.add(tree.root.get(), {Datum::createTime(kemt::Time(8, 0)),
                                   Datum::createTime(kemt::Time(6, 30))});
        tree.root->minDatum(&result, 0);
        EXPECT_EQ(Datum::createTime(kemt::Time(6, 30)), result.datum());
        StatsTree stamps;
        stamps.add(stamps.root.get(),
                   {Datum::createDatetime(kemt::Datetime(2020, 5, 1, 10), nullptr),
                    Datum::createDatetime(kemt::Datetime(2021, 1, 1), nullptr)});
        stamps.root->maxDatum(&result, 0);
        EXPECT_EQ(kemt::Datetime(2021, 1, 1), result.datum().theDatetime());
    }
    {
        StatsTree tree;  // strings: compared by their number, the type kept
        tree.add(tree.root.get(), {sText("12abc"), Datum::createInteger(20), sText("zz")});
        tree.root->minNumber(&result, 0);
        // The text counts as 12, which is less than 20, and comes back as the whole text. "zz" has
        // no number and is passed over without making the result NIL.
        EXPECT_EQ(sText("12abc"), result.datum());
        tree.root->maxNumber(&result, 0);
        EXPECT_EQ(Datum::createInteger(20), result.datum());
    }
    {
        StatsTree tree;  // a child's extreme counts; one of another family does not
        Bucket   *a = tree.child(tree.root.get());
        Bucket   *b = tree.child(tree.root.get());
        tree.add(tree.root.get(), sInts({4}));
        tree.add(a, {Datum::createInteger64(2, nullptr)});
        tree.add(b, {Datum::createDateFromSerial(1)});
        tree.root->minDatum(&result, 0);
        // The child's 2 beats the root's own 4 and keeps its 64-bit type. The child holding a date
        // is skipped and does not turn the result into NIL.
        EXPECT_EQ(Datum::createInteger64(2, nullptr), result.datum());
        tree.root->maxDatum(&result, 0);
        EXPECT_EQ(Datum::createInteger(4), result.datum());
    }
    {
        // Any own row no family takes gives NIL.
        for (const Datum &odd : {Datum::createNull(), Datum::createBoolean(false)}) {
            StatsTree tree;
            tree.add(tree.root.get(), {Datum::createInteger(1), odd});
            tree.root->minDatum(&result, 0);
            EXPECT_EQ(Datum::e_NIL, result.datum().type());
            tree.root->maxDatum(&result, 0);
            EXPECT_EQ(Datum::e_NIL, result.datum().type());
        }
    }
}

TEST(Bucket, SmallNodesComeFromTheBucketsOwnPool)
{
    // The bucket's sets and maps take their nodes from its multipool, and
    // a bucket that dies with nodes in them gives them back first (the
    // address sanitizer sees any use of the pool after it is gone).
    PlacingTree tree;
    BucketRow  *row = tree.add(Datum::createInteger(1), Datum::createInteger(7));
    tree.layOut();
    Bucket::Rects rects;
    tree.root->recomputeSummaries(&rects);
    Bucket &child = *tree.root->d_children[0];
    // Placing and summing leave the containers empty: no pool yet.
    EXPECT_FALSE(child.d_pool.isMade());
    EXPECT_FALSE(tree.root->d_pool.isMade());
    child.d_touchedRows.insert(row);
    EXPECT_TRUE(child.d_pool.isMade());
    child.markColumnsDirty({{0, 1}, {1, 1}});
    child.d_dependents[0].insert(std::make_pair(tree.root.get(), 3));
    child.d_secondaryDependents[2].insert(std::make_pair(tree.root.get(), 1));
    // The address identifies the resource. Comparing each container's allocator with it shows that
    // none of them fell back to the default resource.
    std::pmr::memory_resource *pool = &child.d_pool;
    EXPECT_EQ(pool, child.d_touchedRows.get_allocator().resource());
    EXPECT_EQ(pool, child.d_dirtyColumns.get_allocator().resource());
    EXPECT_EQ(pool, child.d_dependents.get_allocator().resource());
    // The inner set was created by the map's operator[], and a pmr map passes its own resource on
    // to the elements it constructs.
    EXPECT_EQ(pool, child.d_dependents[0].get_allocator().resource());
    EXPECT_EQ(pool, child.d_secondaryDependents.get_allocator().resource());
    EXPECT_EQ(2u, child.d_dirtyColumns.size());
    // The containers are still filled at this point, so the child's destruction has to return
    // their nodes while the pool exists. Both the reference to the child and the pool pointer are
    // dangling afterwards.
    tree.root.reset();
}

TEST(Bucket, IntegerKeysFindTheirPlaceAmongAnyNumberOfChildren)
{
    // Random integer keys (negative too), any number of children: every
    // probe finds the place and the match that a sorted set of the keys
    // gives, through the keys' index.
    std::mt19937 random(29);
    for (int round = 0; round < 60; ++round) {
        PlacingTree   tree;
        std::set<int> keys;
        // Up to round + 1 keys are drawn, so later rounds have more children. Repeated keys share
        // a child, just as they collapse in the set.
        for (int k = 1 + int(random() % unsigned(round + 1)); k > 0; --k) {
            const int key = int(random() % 121) - 60;
            tree.add(Datum::createInteger(key), Datum::createInteger(7));
            keys.insert(key);
        }
        // The keys lie between -60 and 60; the wider probe range also covers places before the
        // first and after the last child.
        for (int probe = -62; probe <= 62; ++probe) {
            const auto at       = keys.lower_bound(probe);
            // The first part is the position where the key is or would be inserted, the second
            // whether it is there. With keys 1 and 5, probing 3 gives (1, false) and probing 5
            // gives (1, true).
            const auto expected = std::make_pair(int(std::distance(keys.begin(), at)),
                                                 at != keys.end() && *at == probe);
            ASSERT_EQ(expected, tree.root->findChild(Datum::createInteger(probe), 7))
                << "round " << round << ", key " << probe;
            // The keys' index agreed with the children: it stays.
            ASSERT_EQ(tree.root->d_children.size(), tree.root->d_childKeys.size())
                << "round " << round << ", key " << probe;
        }
    }
}

TEST(Bucket, IntegerKeysFindTheirChildrenAfterHandEdits)
{
    // Children found by their integer keys, also after someone else
    // replaced one of them (the same count) or added one of another type.
    PlacingTree tree;
    for (const int key : {5, 1, 9, 3}) {
        tree.add(Datum::createInteger(key), Datum::createInteger(7));
    }
    Bucket &root = *tree.root;
    ASSERT_EQ(4u, root.d_children.size());
    // The children are sorted as 1, 3, 5, 9, so 5 is at 2. A key above all of them gets place 4,
    // one past the end, and a key below them gets 0.
    EXPECT_EQ(std::make_pair(2, true), root.findChild(Datum::createInteger(5), 7));
    EXPECT_EQ(std::make_pair(4, false), root.findChild(Datum::createInteger(10), 7));
    EXPECT_EQ(std::make_pair(0, false), root.findChild(Datum::createInteger(0), 7));
    // Key 5 replaced by hand with key 6, in its place.
    root.d_children[2] = std::make_shared<Bucket>(Datum::createInteger(6), &tree.leaf, &root,
                                                  0, &tree.owner, 50, false);
    EXPECT_EQ(std::make_pair(2, false), root.findChild(Datum::createInteger(5), 7));
    EXPECT_EQ(std::make_pair(2, true), root.findChild(Datum::createInteger(6), 7));
    EXPECT_EQ(std::make_pair(3, false), root.findChild(Datum::createInteger(7), 7));
    // A string key among them: integers still find their places.
    tree.add(Datum::createStringRef("a", nullptr), Datum::createInteger(7));
    // The integer children are now 1, 3, 6, 9, and they keep places 0 to 3 with a string key
    // present.
    EXPECT_EQ(std::make_pair(3, true), root.findChild(Datum::createInteger(9), 7));
    EXPECT_EQ(std::make_pair(1, true), root.findChild(Datum::createInteger(3), 7));
}

TEST(Bucket, OwnerForEndsWhereThePlacementWouldPutTheRow)
{
    // Rows (key, selector) against a tree with leaves 1 and 4 and an own
    // row of the root: the owner is the leaf of the key, the root for an
    // own row, null for a key without its leaf yet.
    PlacingTree tree;
    tree.add(Datum::createInteger(4), Datum::createInteger(7));
    tree.add(Datum::createInteger(1), Datum::createInteger(7));
    tree.add(Datum::createInteger(2), Datum::createInteger(99));
    Bucket &root = *tree.root;
    ASSERT_EQ(2u, root.d_children.size());
    struct Case {
        Datum   key;
        Datum   type;
        Bucket *owner;
    };
    // The selector is decisive: key 4 with selector 7 or "leaf" leads to the leaf, but with 99 to
    // the root, although a leaf for 4 exists. A missing leaf gives null and is not created.
    const Case cases[] = {
        {Datum::createInteger(1), Datum::createInteger(7), root.d_children[0].get()},
        {Datum::createInteger(4), Datum::createInteger(7), root.d_children[1].get()},
        {Datum::createInteger(4), Datum::createStringRef("leaf", nullptr),
         root.d_children[1].get()},
        {Datum::createInteger(3), Datum::createInteger(7), nullptr},
        {Datum::createInteger(4), Datum::createInteger(99), &root},
        {Datum::createNull(), Datum::createInteger(7), nullptr},  // key 0: no leaf yet
    };
    const int r = tree.table.numRows();
    tree.table.appendRows(1);
    // This row is not placed anywhere. It only points at the extra base row, whose cells are
    // rewritten for each case, so ownerFor has to work from the table.
    BucketRow probe;
    probe.d_baseRow = r;
    for (const Case &c : cases) {
        tree.table.setValue(r, 0, c.key);
        tree.table.setValue(r, 1, c.type);
        EXPECT_EQ(c.owner, root.ownerFor(probe)) << c.key << " " << c.type;
        // From the owner down the search ends there at once.
        if (c.owner) {
            EXPECT_EQ(c.owner, c.owner->ownerFor(probe));
        }
    }
    for (const auto &row : tree.rows) {
        // Rows that really were placed must agree too: the recorded bucket is the one the search
        // finds.
        EXPECT_EQ(row->d_bucket_p, root.ownerFor(*row));
    }
}

TEST(Bucket, PlacingBelowTheOwnerCountsAsPlacingFromTheRoot)
{
    // Two trees get the same random rows: one places every row from the
    // root, the other from the row's owner where there is one.  Every
    // bucket's keys, counts and state, the rows' buckets and places and
    // the laid-out map agree after each row.
    std::mt19937 random(31);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        PlacingTree plain;
        PlacingTree direct;
        // Writes a whole tree as text, with each bucket's key, counts, state and rows in nested
        // brackets, so one string comparison covers everything and a failure shows the difference.
        const auto  describe = [](const Bucket &root) {
            std::string text;
            // The lambda receives itself as an argument because a lambda held in an auto variable
            // cannot name itself inside its body.
            const auto  visit = [&text](const Bucket &b, auto &&self) -> void {
                text += "(" + std::to_string(b.d_key.datum().theInteger()) + " "
                        + std::to_string(b.d_visibleRows) + " "
                        + std::to_string(b.d_expandedRows) + " "
                        + std::to_string(b.d_headerAndOwnRows) + " "
                        + std::to_string(b.d_fixedAndOwnRows) + " "
                        + std::to_string(int(b.d_state)) + " "
                        + std::to_string(b.d_rows.size()) + ":";
                for (const BucketRow *row : b.d_rows) {
                    text += " " + std::to_string(row->baseRow());
                }
                for (const auto &child : b.d_children) {
                    self(*child, self);
                }
                text += ")";
            };
            visit(root, visit);
            return text;
        };
        const int total = 1 + int(random() % 60);
        for (int i = 0; i < total; ++i) {
            // Six possible keys repeat often, so both branches below are reached: a first row of a
            // key has no owner yet, later ones find their leaf. About one row in five gets
            // selector 99 and stays in the root.
            const Datum key  = Datum::createInteger(int(random() % 6));
            const Datum type = Datum::createInteger(random() % 5 ? 7 : 99);
            plain.add(key, type);
            const int r = direct.table.numRows();
            direct.table.appendRows(1);
            direct.table.setValue(r, 0, key);
            direct.table.setValue(r, 1, type);
            direct.rows.push_back(std::make_unique<BucketRow>());
            BucketRow *row     = direct.rows.back().get();
            row->d_baseRow     = r;
            int        visible = 0;
            if (Bucket *owner = direct.root->ownerFor(*row)) {
                // Starts at the owner, skipping the buckets above it, yet the counts and flags of
                // those have to change as if the row had come down through them. The comparison
                // with the plain tree checks this.
                owner->placeRowBelow(row, &visible);
            }
            else {
                direct.root->placeRow(row, &visible);
            }
            ASSERT_EQ(describe(*plain.root), describe(*direct.root)) << i;
            ASSERT_EQ(plain.rows.back()->d_bucket_p->d_key.datum(),
                      row->d_bucket_p->d_key.datum());
            ASSERT_EQ(plain.rows.back()->position(), row->position());
            // Laying out now and then mixes rows placed into fresh buckets with rows placed into
            // buckets already laid out, whose state flags differ.
            if (random() % 4 == 0) {
                ASSERT_EQ(plain.layOut(), direct.layOut()) << i;
                // The next map starts from the rows laid out now.
                plain.d_pending  = plain.root->d_visibleRows;
                direct.d_pending = direct.root->d_visibleRows;
            }
        }
    }
}
