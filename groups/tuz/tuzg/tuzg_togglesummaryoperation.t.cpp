/*
 * Checks the collapse summary from both sides: what it shows for a bucket's flag bits, and which
 * action code each type of written value maps to. The evaluation test takes its bucket from a
 * small fixture that owns a table, a template bound to it and a root bucket. A stub aggregator
 * stands behind the buckets, so they can be built without a real one. The write test needs no
 * bucket, because the action depends on the value alone.
 */
#include <tuzg_togglesummaryoperation.h>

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

namespace tuzg_togglesummaryoperation_test {

using kemd::Datum;
using tuzg::Bucket;

// Supplies the base table and answers everything else with nothing: no templates, no dependency
// tracker, expand and collapse requests dropped. The table is borrowed and must outlive the stub.
class OwnerStub : public tuzg::Aggregator {
  public:
    explicit OwnerStub(const tukp::Table *table)
    : d_table_p(table)
    {}
    void expandNode(int, bool) override {}
    void collapseNode(int, bool) override {}
    tuzg::ColumnDependencyTracker *
    acquireDependencyTracker(const std::vector<tuzg::BucketDescriptor *> &) override
    {
        return nullptr;
    }
    void releaseDependencyTracker(tuzg::ColumnDependencyTracker *) override {}
    // Every call gives 0, so the fixture passes bucket ids explicitly instead of drawing them from
    // here.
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
    // Declaration order matters: the owner takes the table's address, and the buckets hold raw
    // pointers to the descriptor, the owner and the rows. Members are destroyed in reverse, so the
    // root goes first, while all of those still exist.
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
        // Binding comes after the constructor has inserted the columns and the header row. The
        // root is made only then, with id 0 and no parent.
        descriptor.bind(table, tukt::TableEvent());
        root = std::make_shared<Bucket>(Datum::createInteger(0), &descriptor, nullptr, 0,
                                        &owner, 0, false);
    }

    Bucket *child(Bucket *parent, int key = 0)
    {
        // The id is the child count before the insertion plus one, so the first child of a parent
        // gets 1 and the second 2. Ids are therefore unique among siblings only. The parent's
        // shared pointer owns the child; the raw pointer returned is borrowed.
        parent->d_children.push_back(std::make_shared<Bucket>(
            Datum::createInteger(key), &descriptor, parent, 0, &owner,
            int(parent->d_children.size()) + 1, false));
        return parent->d_children.back().get();
    }

    void add(Bucket *bucket, std::vector<Datum> values, std::vector<Datum> weights = {})
    {
        for (std::size_t k = 0; k < values.size(); ++k) {
            const int r = table.numRows();
            table.appendRows(1);
            table.setValue(r, 0, values[k]);
            // A shorter weights list leaves column "w" unset in the remaining rows.
            if (k < weights.size()) {
                table.setValue(r, 1, weights[k]);
            }
            // Each row lives in its own allocation, so the raw pointers stored in the buckets stay
            // valid when this vector grows.
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow  = r;
            rows.back()->d_bucket_p = bucket;
            // Taken before the row is appended to the bucket, so the position equals the index it
            // is about to get there.
            rows.back()->d_position = int(bucket->d_rows.size());
            descriptor.initOverrideValues(&rows.back()->d_values);
            bucket->d_rows.push_back(rows.back().get());
            // Kept in step with d_rows, so that each row added here is counted as the bucket's
            // own.
            ++bucket->d_fixedAndOwnRows;
        }
    }
};

Datum i(int value) { return Datum::createInteger(value); }
Datum d(double value) { return Datum::createDouble(value); }
Datum s(const char *value) { return Datum::createStringRef(value, nullptr); }

TEST(ToggleSummaryOperation, ShowsAndTogglesTheCollapse)
{
    Tree tree;
    tree.build();
    kemd::ManagedDatum          result;
    tuzg::ToggleSummaryOperation op;
    op.evaluate(&result, tree.root.get());
    EXPECT_EQ(Datum::createBoolean(false), result.datum());
    tree.root->d_collapse = Bucket::e_COLLAPSED | Bucket::e_COLLAPSED_BY_REQUEST;
    op.evaluate(&result, tree.root.get());
    EXPECT_EQ(Datum::createBoolean(true), result.datum());
    // The request bit alone must not show as collapsed; a plain non-zero test on the flags would
    // fail here.
    tree.root->d_collapse = Bucket::e_COLLAPSED_BY_REQUEST;  // only the request
    op.evaluate(&result, tree.root.get());
    EXPECT_EQ(Datum::createBoolean(false), result.datum());
    EXPECT_TRUE(op.dependsOnCollapseState());
    EXPECT_EQ(0, op.numDependentColumns());
}

TEST(ToggleSummaryOperation, WriteActions)
{
    // The value 1LL << 40 has its low 32 bits all zero, so a version that narrowed it to int would
    // see 0 and expand. Negative zero equals 0.0 and expands. A string is stored even when its
    // text is a number, as are null and a date.
    const struct {
        Datum value;
        int   action;
    } cases[] = {
        {Datum::createBoolean(true), 3},
        {Datum::createBoolean(false), 2},
        {i(1), 3},
        {i(-4), 3},
        {i(0), 2},
        {Datum::createInteger64(1LL << 40, nullptr), 3},
        {Datum::createInteger64(0, nullptr), 2},
        {d(0.5), 3},
        {d(0.0), 2},
        {d(-0.0), 2},
        {d(NAN), 3},
        {s("1"), 0},
        {Datum::createNull(), 0},
        {Datum::createDateFromSerial(3), 0},
    };
    tuzg::ToggleSummaryOperation op;
    for (const auto &c : cases) {
        EXPECT_EQ(c.action, op.writeAction(c.value));
    }
}

}  // namespace tuzg_togglesummaryoperation_test
