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
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using kemd::Datum;
using namespace tuzg;

namespace {

// The aggregator of these tests: templates by key, a base table.
class PlacingOwner : public Aggregator {
  public:
    explicit PlacingOwner(const tukp::Table *table) : d_table_p(table) {}
    void expandNode(int, bool) override {}
    void collapseNode(int, bool) override {}
    ColumnDependencyTracker *acquireDependencyTracker(
                                const std::vector<BucketDescriptor *> &) override
    {
        ++d_trackers;
        return &d_tracker;
    }
    void releaseDependencyTracker(ColumnDependencyTracker *) override { --d_trackers; }
    int  nextBucketId() override { return ++d_next; }
    BucketDescriptor *templateByName(std::string_view name) override
    {
        return name == "leaf" ? templateById(7) : nullptr;
    }
    BucketDescriptor *templateById(int id) override
    {
        const auto found = d_templates.find(id);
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
        row.d_table_p->getValue(key, row.d_row, 0);
        row.d_table_p->getValue(type, row.d_row, 1);
    }
    bool dependsOnColumns(const tukt::IndexRange &) const override { return true; }
    void collectColumns(std::vector<int> *columns) const override
    {
        columns->push_back(0);
        columns->push_back(1);
    }
};

struct PlacingTree {
    tukb::BasicTable                          table;
    PlacingOwner                                     owner{&table};
    BasicBucketDescriptor                     rootTemplate;
    BasicBucketDescriptor                     leaf;
    std::unique_ptr<Bucket>                   root;
    std::vector<std::unique_ptr<BucketRow>>   rows;

    explicit PlacingTree(int subgroupOrder = 0)
    : rootTemplate(kyrma::ManagedPtr<Bucketizer>(new PlacingBucketizer(), nullptr), 0, false, 1,
                   subgroupOrder, nullptr, nullptr)
    , leaf(0, false, 1, 0, nullptr, nullptr)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("k", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("t", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        leaf.addHeaderRow(AggregateRowDescriptor());
        leaf.addFooterRow(AggregateRowDescriptor());
        leaf.setOrdinal(7);
        owner.d_templates[7] = &leaf;
        root = std::make_unique<Bucket>(Datum::createInteger(0), &rootTemplate, nullptr, 0,
                                        &owner, 0, false);
    }

    // Appends a base row (key, selector) and places it.
    BucketRow *add(const Datum &key, const Datum &type)
    {
        const int r = table.numRows();
        table.appendRows(1);
        table.setValue(r, 0, key);
        table.setValue(r, 1, type);
        rows.push_back(std::make_unique<BucketRow>());
        rows.back()->d_baseRow = r;
        int visible            = 0;
        root->placeRow(rows.back().get(), &visible);
        return rows.back().get();
    }

    // Lays out what was placed; returns the map's base indexes.
    std::vector<int> layOut()
    {
        tukxi::IndexMap map(pendingRows(), nullptr);
        int             inserted = 0;
        root->insertionPass(&map, &inserted, 0);
        std::pmr::vector<int> indexes;
        map.toIndexes(&indexes);
        return std::vector<int>(indexes.begin(), indexes.end());
    }

    int pendingRows() const { return d_pending; }
    int d_pending = 0;
};

}  // namespace

TEST(Bucket, PlacingRowsCountsAndOrders)
{
    PlacingTree tree;
    tree.d_pending = 0;
    BucketRow *a = tree.add(Datum::createInteger(5), Datum::createInteger(7));
    tree.add(Datum::createNull(), Datum::createStringRef("leaf", nullptr));    // nil key: 0
    BucketRow *own = tree.add(Datum::createInteger(1), Datum::createInteger(99));
    tree.add(Datum::createInteger(5), Datum::createInteger(7));
    Bucket &root = *tree.root;
    ASSERT_EQ(2u, root.d_children.size());
    EXPECT_EQ(0, root.d_children[0]->d_key.datum().theInteger());
    EXPECT_EQ(5, root.d_children[1]->d_key.datum().theInteger());
    EXPECT_EQ(a->d_bucket_p, root.d_children[1].get());
    EXPECT_EQ(&root, own->d_bucket_p);
    // Two buckets of header + footer, three rows of theirs, one own row.
    EXPECT_EQ(4 + 3 + 1, root.d_visibleRows);
    EXPECT_EQ(root.d_visibleRows, root.d_expandedRows);
    EXPECT_EQ(Bucket::e_NEW_BUCKET_STATE | Bucket::e_ALL_DIRTY | Bucket::e_SUMMARIES_DIRTY,
              root.d_children[1]->d_state);
    EXPECT_EQ(3, tree.owner.d_trackers);
    // One pass inserts everything as new rows, in layout order.
    const std::vector<int> map = tree.layOut();
    EXPECT_EQ(std::vector<int>(8, -1), map);
    EXPECT_EQ(0, root.d_children[0]->d_firstRow);
    EXPECT_EQ(3, root.d_children[1]->d_firstRow);
    EXPECT_EQ(7, root.shownOwnRow(0));
    EXPECT_EQ(Bucket::e_LAID_OUT,
              root.d_children[1]->d_state & (Bucket::e_LAID_OUT | Bucket::e_NEEDS_INSERTION));
    EXPECT_EQ(root.d_children[1].get(), root.findBucketForRow(5));
    EXPECT_EQ(&root, root.findBucketForRow(7));
    EXPECT_EQ(root.d_children[0].get(), root.findBucketForRow(0));
    // The same key again is not placed twice.
    EXPECT_EQ(0, root.d_children[1]->addOwnRow(a));
    EXPECT_EQ(-1, root.locateRow(*a));
    tree.table.setValue(a->d_baseRow, 0, Datum::createInteger(6));
    EXPECT_EQ(-2, root.locateRow(*a));
    tree.root.reset();
    EXPECT_EQ(0, tree.owner.d_trackers);
}

TEST(Bucket, DescendingKeysAndLookups)
{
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
    EXPECT_EQ(nullptr,
              root.findChildByKeyAndTemplate(Datum::createInteger(1), &tree.rootTemplate));
    std::vector<kemd::ManagedDatum> keys(1);
    keys[0].assign(Datum::createInteger(3));
    EXPECT_EQ(root.d_children[0].get(), tree.root->descendByKeys(keys));
    EXPECT_EQ(tree.root.get(), tree.root->descendByKeys({}));
    EXPECT_EQ(nullptr, tree.root->descendByKeysAndTemplates(keys, {}));
    EXPECT_EQ(root.d_children[0].get(), tree.root->descendByKeysAndTemplates(keys, {&tree.leaf}));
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
    EXPECT_EQ(2u, child.d_dirtyColumns.size());
    EXPECT_TRUE(root.d_dirtyColumns.empty());
    // The order flag walks up until it meets the value.
    child.markOrderChanged(true);
    EXPECT_TRUE(child.d_state & Bucket::e_ORDER_DIRTY);
    EXPECT_TRUE(root.d_state & Bucket::e_ORDER_DIRTY);
    root.recomputeSummaries(&rects);
    EXPECT_TRUE(child.d_dirtyColumns.empty());
    EXPECT_EQ(0, root.d_state & (Bucket::e_ALL_DIRTY | Bucket::e_ORDER_DIRTY));
    EXPECT_EQ(0, child.d_state & Bucket::e_ORDER_DIRTY);
    // A removal is recorded and applied by the removal pass.
    child.markRowRemoved(0);
    EXPECT_TRUE(root.d_state & Bucket::e_NEEDS_REMOVAL);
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
    Bucket                 &child = *tree.root->d_children[0];
    tukt::TableEventBuilder builder(0, nullptr);
    child.collapse(&builder, false);
    ASSERT_EQ(1u, builder.rowDeletes.size());
    EXPECT_EQ(1, builder.rowDeletes[0].position);
    EXPECT_EQ(3, builder.rowDeletes[0].count);
    EXPECT_EQ(1, child.d_visibleRows);
    EXPECT_EQ(1, tree.root->d_visibleRows);
    EXPECT_EQ(Bucket::e_COLLAPSED | Bucket::e_COLLAPSED_BY_REQUEST, child.d_collapse);
    EXPECT_TRUE(child.d_state & Bucket::e_LAYOUT_CHANGED);
    // A collapsed bucket shows its header only.
    const kemd::Datum *value = nullptr;
    kemd::ManagedDatum scratch;
    EXPECT_EQ(0, child.visitCell(&value, &scratch, 0, 0));
    EXPECT_EQ(-1, child.visitCell(&value, &scratch, 1, 0));
    EXPECT_EQ(-1, child.shownOwnRow(0));
    tukt::TableEventBuilder again(0, nullptr);
    child.collapse(&again, false);
    EXPECT_TRUE(again.rowDeletes.empty());
    child.expand(&again, false);
    ASSERT_EQ(1u, again.rowInserts.size());
    EXPECT_EQ(1, again.rowInserts[0].position);
    EXPECT_EQ(3, again.rowInserts[0].count);
    EXPECT_EQ(4, tree.root->d_visibleRows);
    EXPECT_EQ(0, child.d_collapse);
}
