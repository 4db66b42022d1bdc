/*
 * Checks that a summary finds the right key at different heights of a bucket tree, including
 * heights beyond the root. The fixture ties a table, an owner stub and one template together, and
 * the same template serves all levels. A test calls build to get the root and then hangs children
 * under it. No rows are needed, because the key is read from the bucket tree alone.
 */
#include <tuzg_keysummaryoperation.h>

#include <tuzg_aggregator.h>
#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tuzg_keysummaryoperation_test {

using kemd::Datum;
using tuzg::Bucket;

class OwnerStub : public tuzg::Aggregator {
  public:
    explicit OwnerStub(const tukp::Table *table)
    : d_table_p(table)
    {}
    void expandNode(int, bool) override {}
    void collapseNode(int, bool) override {}
    // Null is enough here, as the summary under test depends on no column.
    tuzg::ColumnDependencyTracker *
    acquireDependencyTracker(const std::vector<tuzg::BucketDescriptor *> &) override
    {
        return nullptr;
    }
    void releaseDependencyTracker(tuzg::ColumnDependencyTracker *) override {}
    int  nextBucketId() override { return 0; }
    tuzg::BucketDescriptor *templateByName(std::string_view) override { return nullptr; }
    tuzg::BucketDescriptor *templateById(int) override { return nullptr; }
    const tukp::Table      &baseTable() const override { return *d_table_p; }

  private:
    const tukp::Table *d_table_p;
};

// Columns "v" and "w" under a template with one header row; rows are put
// into buckets by hand, all counted, their override values set up.
struct Tree {
    // Declared ahead of the owner, which stores its address, and so destroyed after it. The
    // buckets go before both, because root is the last member.
    tukb::BasicTable                              table;
    OwnerStub                                     owner{&table};
    tuzg::BasicBucketDescriptor                   descriptor{0, false, 1, 0, nullptr, nullptr};
    std::vector<std::unique_ptr<tuzg::BucketRow>> rows;
    std::shared_ptr<Bucket>                       root;

    Tree()
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("w", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        descriptor.addHeaderRow(tuzg::AggregateRowDescriptor());
    }

    // Binds the template (after its operations are added) and makes the root.
    void build()
    {
        // The template is bound before a bucket refers to it. The root gets key 0, which the test
        // expects for climbs that reach the top.
        descriptor.bind(table, tukt::TableEvent());
        root = std::make_shared<Bucket>(Datum::createInteger(0), &descriptor, nullptr, 0,
                                        &owner, 0, false);
    }

    // The key defaults to 0, the same as the root's, so a test that must tell levels apart has to
    // pass its own keys.
    Bucket *child(Bucket *parent, int key = 0)
    {
        parent->d_children.push_back(std::make_shared<Bucket>(
            Datum::createInteger(key), &descriptor, parent, 0, &owner,
            int(parent->d_children.size()) + 1, false));
        // The parent's d_children owns the new bucket; callers only borrow this pointer.
        return parent->d_children.back().get();
    }

    void add(Bucket *bucket, std::vector<Datum> values, std::vector<Datum> weights = {})
    {
        for (std::size_t k = 0; k < values.size(); ++k) {
            // The count before the append is the new row's index in the table, stored below as
            // d_baseRow.
            const int r = table.numRows();
            table.appendRows(1);
            table.setValue(r, 0, values[k]);
            if (k < weights.size()) {
                table.setValue(r, 1, weights[k]);
            }
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow  = r;
            rows.back()->d_bucket_p = bucket;
            // Equals the row's index in d_rows, because the push comes afterwards.
            rows.back()->d_position = int(bucket->d_rows.size());
            descriptor.initOverrideValues(&rows.back()->d_values);
            bucket->d_rows.push_back(rows.back().get());
            ++bucket->d_fixedAndOwnRows;
        }
    }
};

Datum i(int value) { return Datum::createInteger(value); }
Datum d(double value) { return Datum::createDouble(value); }
Datum s(const char *value) { return Datum::createStringRef(value, nullptr); }

TEST(KeySummaryOperation, TheKeyLevelsUp)
{
    Tree tree;
    tree.build();
    // Three levels with distinct keys: 0 at the root, 5 in the middle and 9 at the leaf, so each
    // key tells which bucket was reached.
    Bucket *a    = tree.child(tree.root.get(), 5);
    Bucket *leaf = tree.child(a, 9);
    kemd::ManagedDatum result;
    const struct {
        int levels;
        // From the leaf, 0 steps give its own key 9, 1 step gives 5 and 2 steps give the root's 0.
        // Asking for 7 steps runs out of parents and stays at the root, so it gives 0 as well.
        int key;
    } cases[] = {{0, 9}, {1, 5}, {2, 0}, {7, 0}};
    for (const auto &c : cases) {
        tuzg::KeySummaryOperation op(c.levels);
        // The result object is reused across the cases, so each evaluation must replace the key
        // left by the one before.
        op.evaluate(&result, leaf);
        EXPECT_EQ(i(c.key), result.datum()) << c.levels;
        EXPECT_EQ(c.levels, op.levelsUp());
        EXPECT_EQ(0, op.numDependentColumns());
        EXPECT_TRUE(op.isDataIndependent());
        EXPECT_FALSE(op.dependsOnRowOrder());
    }
    // Without an argument the climb is 0 levels, the bucket's own key.
    tuzg::KeySummaryOperation own;
    EXPECT_EQ(0, own.levelsUp());
    // A value is put in first so that the nil below can only come from evaluate clearing it.
    result.assign(i(1));
    own.evaluate(&result, nullptr);  // as the node-id summary: nothing to show
    EXPECT_EQ(Datum::e_NIL, result.datum().type());
}

}  // namespace tuzg_keysummaryoperation_test
