#include <tuzg_summaryutil.h>

#include <tuzg_aggregator.h>
#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using kemd::Datum;
using tuzg::Bucket;
using tuzg::SummaryUtil;

class UtilAggregator : public tuzg::Aggregator {
  public:
    explicit UtilAggregator(const tukp::Table *table)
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
    int  nextBucketId() override { return 0; }
    tuzg::BucketDescriptor *templateByName(std::string_view) override { return nullptr; }
    tuzg::BucketDescriptor *templateById(int) override { return nullptr; }
    const tukp::Table      &baseTable() const override { return *d_table_p; }

  private:
    const tukp::Table *d_table_p;
};

// One column of values; buckets made under a template with one header and
// one footer row, so counted rows are told from the row counters.
struct Tree {
    tukb::BasicTable                              table;
    UtilAggregator                                aggregator{&table};
    tuzg::BasicBucketDescriptor                   descriptor{0, false, 1, 0, nullptr, nullptr};
    std::vector<std::unique_ptr<tuzg::BucketRow>> rows;
    std::shared_ptr<Bucket>                       root;

    Tree()
    {
        const tukp::ColumnInfo column("V", tukp::ColumnType::e_UNKNOWN);
        table.insertCols(0, &column, 1);
        descriptor.addHeaderRow(tuzg::AggregateRowDescriptor());
        descriptor.addFooterRow(tuzg::AggregateRowDescriptor());
        root = std::make_shared<Bucket>(Datum::createInteger(0), &descriptor, nullptr, 0,
                                        &aggregator, 0, false);
    }

    Bucket *child(Bucket *parent)
    {
        parent->d_children.push_back(std::make_shared<Bucket>(
            Datum::createInteger(0), &descriptor, parent, 0, &aggregator, 1, false));
        return parent->d_children.back().get();
    }

    void add(Bucket *bucket, std::vector<Datum> values)
    {
        for (const Datum &value : values) {
            const int r = table.numRows();
            table.appendRows(1);
            table.setValue(r, 0, value);
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow  = r;
            rows.back()->d_bucket_p = bucket;
            rows.back()->d_position = int(bucket->d_rows.size());
            bucket->d_rows.push_back(rows.back().get());
            ++bucket->d_fixedAndOwnRows;
        }
    }
};

std::vector<Datum> ints(std::vector<int> values)
{
    std::vector<Datum> result;
    for (int v : values) {
        result.push_back(Datum::createInteger(v));
    }
    return result;
}

TEST(SummaryUtil, StddevIsThePopulationForm)
{
    Tree tree;
    EXPECT_EQ(0.0, SummaryUtil::stddev(tree.root.get(), 0));
    Bucket *a = tree.child(tree.root.get());
    Bucket *b = tree.child(tree.root.get());
    tree.add(a, ints({2, 4, 4, 4}));
    tree.add(b, ints({5, 5, 7}));
    tree.add(tree.root.get(), {Datum::createStringRef("9", nullptr),
                               Datum::createBoolean(true), Datum::createNull()});
    EXPECT_DOUBLE_EQ(2.0, SummaryUtil::stddev(tree.root.get(), 0));
    EXPECT_DOUBLE_EQ(0.0, SummaryUtil::stddev(b, 0) - std::sqrt(8.0 / 9.0));
}

TEST(SummaryUtil, FirstAndLastReadTheEdgeLeaves)
{
    Tree tree;
    Bucket *a = tree.child(tree.root.get());
    Bucket *b = tree.child(tree.root.get());
    Bucket *c = tree.child(tree.root.get());
    tree.add(a, ints({1, 2}));
    tree.add(b, ints({3}));
    tree.add(c, ints({4, 5}));
    kemd::ManagedDatum value;
    SummaryUtil::first(&value, tree.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(1), value.datum());
    SummaryUtil::last(&value, tree.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(5), value.datum());

    Bucket *empty = tree.child(a);
    value.assign(Datum::createInteger(-7));
    SummaryUtil::first(&value, empty, 0);
    EXPECT_EQ(Datum::createInteger(-7), value.datum());
    SummaryUtil::last(&value, empty, 0);
    EXPECT_EQ(Datum::createInteger(-7), value.datum());
}

TEST(SummaryUtil, DepthAndUniqueCounts)
{
    Tree tree;
    kemd::ManagedDatum value;
    SummaryUtil::depth(&value, tree.root.get());
    EXPECT_EQ(Datum::createInteger(0), value.datum());
    Bucket *a = tree.child(tree.root.get());
    Bucket *b = tree.child(tree.root.get());
    SummaryUtil::depth(&value, tree.child(b));
    EXPECT_EQ(Datum::createInteger(2), value.datum());

    tree.add(a, ints({1, 2}));
    tree.add(b, ints({2, 3}));
    SummaryUtil::countUniqueAll(&value, tree.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(3), value.datum());
    SummaryUtil::countUnique(&value, tree.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(0), value.datum());

    Tree leaf;
    leaf.add(leaf.root.get(), ints({1, 1, 2}));
    SummaryUtil::countUnique(&value, leaf.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(2), value.datum());
    leaf.add(leaf.root.get(), {Datum::createStringRef("1", nullptr), Datum::createNull(),
                               Datum::createNull()});
    SummaryUtil::countUnique(&value, leaf.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(4), value.datum());
}

TEST(SummaryUtil, FirstNonNullSearchesDepthFirst)
{
    Tree tree;
    Bucket *a = tree.child(tree.root.get());
    Bucket *b = tree.child(tree.root.get());
    Bucket *c = tree.child(tree.root.get());
    tree.add(a, {Datum::createNull(), Datum::createNull()});
    tree.add(b, {Datum::createNull()});
    tree.add(c, {Datum::createNull(), Datum::createInteger(5), Datum::createInteger(6)});
    kemd::ManagedDatum value;
    SummaryUtil::firstNonNull(&value, tree.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(5), value.datum());

    SummaryUtil::firstNonNull(&value, a, 0);
    EXPECT_EQ(Datum::e_NIL, value.datum().type());  // the last value read

    Tree empty;
    value.assign(Datum::createInteger(3));
    SummaryUtil::firstNonNull(&value, empty.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(3), value.datum());
}

}  // namespace
