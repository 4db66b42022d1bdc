/*
 * Builds small bucket trees by hand over a one-column table and checks the summary routines on
 * them, for plain results and for the cases that find nothing. A stub aggregator gives the buckets
 * their table, and a fixture makes the buckets and fills in the row bookkeeping that the routines
 * read. The distinct counts are also compared, on random trees, with a slow count that compares
 * values pair by pair and shares no set with the code under test. One test cuts off the buckets'
 * memory at one request after another and checks that a failed count gives back what it took.
 */
#include <tuzg_summaryutil.h>

#include <tuzg_aggregator.h>
#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <tukt_datumequalityvisitor.h>
#include <tukt_datumhashutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrh_spookyhasher.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using tuzg::Bucket;
using tuzg::SummaryUtil;

// The least aggregator a bucket can be built with: of its overrides only baseTable does real work,
// and the rest do nothing or return null or 0. The table is borrowed, so it has to outlive the
// aggregator and must not be null, as baseTable dereferences it.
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
    // Every caller gets the same id, so these trees cannot serve to test anything that tells
    // buckets apart by id.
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
    // The order of the members matters. The aggregator's initializer takes the address of the
    // table, and destruction runs backwards, so the root and the buckets below it go before the
    // rows, the descriptor, the aggregator and the table that they point to.
    tukb::BasicTable                              table;
    UtilAggregator                                aggregator{&table};
    tuzg::BasicBucketDescriptor                   descriptor{0, false, 1, 0, nullptr, nullptr};
    std::vector<std::unique_ptr<tuzg::BucketRow>> rows;
    std::shared_ptr<Bucket>                       root;
    kyrma::Allocator                             *allocator;   // the buckets'

    explicit Tree(kyrma::Allocator *bucketAllocator = nullptr)
    : allocator(bucketAllocator)
    {
        // The column has no fixed type because the tests mix integers, doubles, texts, booleans
        // and nulls in it.
        const tukp::ColumnInfo column("V", tukp::ColumnType::e_UNKNOWN);
        table.insertCols(0, &column, 1);
        // Both fixed rows go in before the root is made, so that its row counter starts with them
        // included. countedOwnRows takes them off again: after three added rows the counter is 5,
        // the fixed rows are 2, and 3 rows count. A bucket made earlier would start at 0 and lose
        // its first two rows.
        descriptor.addHeaderRow(tuzg::AggregateRowDescriptor());
        descriptor.addFooterRow(tuzg::AggregateRowDescriptor());
        root = std::make_shared<Bucket>(Datum::createInteger(0), &descriptor, nullptr, 0,
                                        &aggregator, 0, false, allocator);
    }

    Bucket *child(Bucket *parent)
    {
        // The parent owns the new bucket. The plain pointer handed back stays good when d_children
        // grows, since the vector moves its shared pointers and not the buckets.
        parent->d_children.push_back(std::make_shared<Bucket>(
            Datum::createInteger(0), &descriptor, parent, 0, &aggregator, 1, false, allocator));
        return parent->d_children.back().get();
    }

    // Appends one table row per value and links it into the bucket directly. No summary statistics
    // are told of the row, so this suits trees that have none attached.
    void add(Bucket *bucket, std::vector<Datum> values)
    {
        for (const Datum &value : values) {
            const int r = table.numRows();
            table.appendRows(1);
            table.setValue(r, 0, value);
            // Each row is allocated on its own because the bucket keeps its bare address, which
            // must survive the growth of this vector.
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow  = r;
            rows.back()->d_bucket_p = bucket;
            // The position is the index the row is about to get, so it is read before the row is
            // pushed.
            rows.back()->d_position = int(bucket->d_rows.size());
            bucket->d_rows.push_back(rows.back().get());
            // countedOwnRows limits the count by this counter as well as by the size of d_rows, so
            // a row pushed without raising it would be left out of every summary. Only the
            // bucket's own counter rises, not those of its ancestors.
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
    // With no numbers the count is zero, and stddev returns 0.0 before it divides by it.
    EXPECT_EQ(0.0, SummaryUtil::stddev(tree.root.get(), 0));
    Bucket *a = tree.child(tree.root.get());
    Bucket *b = tree.child(tree.root.get());
    tree.add(a, ints({2, 4, 4, 4}));
    tree.add(b, ints({5, 5, 7}));
    // The text "9" has to count as a number, and the boolean and the null must not. The numbers of
    // the tree are then 2, 4, 4, 4, 5, 5, 7 and 9: sum 40, mean 5, squared deviations 32, and the
    // root of 32 / 8 is 2. Dividing by 7 instead, as the sample form does, would give about 2.14.
    tree.add(tree.root.get(), {Datum::createStringRef("9", nullptr),
                               Datum::createBoolean(true), Datum::createNull()});
    EXPECT_DOUBLE_EQ(2.0, SummaryUtil::stddev(tree.root.get(), 0));
    // For 5, 5 and 7 the squared deviations add up to 8/3, and a third of that is 8/9. Comparing
    // the difference with zero is stricter than comparing the two values: a tolerance of a few
    // units in the last place around zero is next to nothing, so the two must agree exactly.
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

    // A bucket with neither rows nor subgroups has no edge leaf, so the marker value -7 must come
    // through both calls untouched.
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
    // The 2 lies in both subgroups and counts once over the subtree. The root has no rows of its
    // own, so its own count is 0.
    SummaryUtil::countUniqueAll(&value, tree.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(3), value.datum());
    SummaryUtil::countUnique(&value, tree.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(0), value.datum());

    Tree leaf;
    leaf.add(leaf.root.get(), ints({1, 1, 2}));
    SummaryUtil::countUnique(&value, leaf.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(2), value.datum());
    // The text "1" is a value apart from the integer 1, and the two nulls together make one value,
    // which leaves 1, 2, "1" and null.
    leaf.add(leaf.root.get(), {Datum::createStringRef("1", nullptr), Datum::createNull(),
                               Datum::createNull()});
    SummaryUtil::countUnique(&value, leaf.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(4), value.datum());
}

// A value of a kind drawn at random from a small range, so that equal values
// (and values of different kinds that compare equal) recur.
Datum randomValue(std::mt19937 &random, std::vector<std::unique_ptr<std::string>> *texts)
{
    switch (random() % 8) {
      case 0:
        return Datum::createNull();
      case 1:
        return Datum::createBoolean(random() % 2 == 0);
      case 2: {
        const double choices[] = {0.0, -0.0, 1.0, 2.5, -3.0,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity()};
        return Datum::createDouble(choices[random() % 7]);
      }
      case 3:
        // Gives 0, 2^50 or 2^51: the zero can meet the zeros of other kinds, while the other two
        // do not fit in 32 bits.
        return Datum::createInteger64(std::int64_t(random() % 3) << 50, nullptr);
      case 4:
      case 5: {
        // Short texts are held inline, longer ones referred to.
        texts->push_back(std::make_unique<std::string>(random() % 12, 'a'));
        for (char &c : *texts->back()) {
            c = char('a' + random() % 2);
        }
        // The value may refer to the characters of the string, so `texts` must live until the
        // table has its copy. Each string has its own allocation because a short one keeps its
        // characters inside the object, which would move when the vector grows.
        return Datum::createStringRef(*texts->back(), nullptr);
      }
      default:
        return Datum::createInteger(int(random() % 40) - 20);
    }
}

std::uint64_t hashOf(const Datum &value)
{
    kyrh::SpookyHasher hasher(0, 0);
    tukt::DatumHashUtil::hashAppend(hasher, value);
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;
    hasher.finalize(&h1, &h2);
    return h1;
}

// Two values count as one when they hash alike and compare equal, so that
// equal values of different types (1 and 1.0) count as two.
bool sameValue(const Datum &lhs, const Datum &rhs)
{
    // The hash is compared for every pair here, whereas the set's equality skips it for equal
    // scalars of one type. A type whose equal values hashed apart could therefore show up as a
    // difference between the two counts.
    return hashOf(lhs) == hashOf(rhs) && tukt::DatumEqualityVisitor::areEqual(lhs, rhs);
}

// The distinct values by pairwise comparison, over the counted rows of the
// bucket (and, with `all`, of its subtree).
void collectPlain(std::vector<kemd::ManagedDatum> *distinct, Bucket *bucket,
                  const tukp::Table &table, bool all)
{
    if (all) {
        for (const auto &child : bucket->d_children) {
            collectPlain(distinct, child.get(), table, true);
        }
    }
    for (int i = 0; i < SummaryUtil::countedOwnRows(*bucket); ++i) {
        kemd::ManagedDatum value;
        if (table.getValueChecked(&value, bucket->d_rows[i]->baseRow(), 0) != 0) {
            continue;
        }
        bool seen = false;
        for (const kemd::ManagedDatum &other : *distinct) {
            seen = seen || sameValue(value.datum(), other.datum());
        }
        if (!seen) {
            distinct->push_back(value);
        }
    }
}

int plainCount(Bucket *bucket, const tukp::Table &table, bool all)
{
    std::vector<kemd::ManagedDatum> distinct;
    collectPlain(&distinct, bucket, table, all);
    return int(distinct.size());
}

TEST(SummaryUtil, UniqueCountsMatchPairwiseComparisonOnRandomTrees)
{
    // The fixed seed gives the same trees on every run, so a round that fails can be repeated.
    std::mt19937 random(221);
    for (int round = 0; round < 200; ++round) {
        Tree                                      tree;
        std::vector<std::unique_ptr<std::string>> texts;
        std::vector<Bucket *>                     buckets{tree.root.get()};
        const int                                 children = int(random() % 6);
        for (int c = 0; c < children; ++c) {
            // The parent is drawn from all buckets made so far, so chains as well as wide trees
            // arise, and a bucket can have both rows and subgroups.
            buckets.push_back(tree.child(buckets[random() % buckets.size()]));
        }
        for (Bucket *bucket : buckets) {
            std::vector<Datum> values(random() % 30);
            for (Datum &value : values) {
                value = randomValue(random, &texts);
            }
            tree.add(bucket, values);
            // The table keeps copies.
            for (const Datum &value : values) {
                Datum::destroy(value, nullptr);
            }
        }
        // A row whose base row the table no longer has is passed over.
        if (random() % 4 == 0 && !tree.rows.empty()) {
            tree.rows[random() % tree.rows.size()]->d_baseRow = tree.table.numRows() + 3;
        }
        for (Bucket *bucket : buckets) {
            kemd::ManagedDatum value;
            SummaryUtil::countUnique(&value, bucket, 0);
            EXPECT_EQ(Datum::createInteger(plainCount(bucket, tree.table, false)),
                      value.datum())
                << "round " << round;
            SummaryUtil::countUniqueAll(&value, bucket, 0);
            EXPECT_EQ(Datum::createInteger(plainCount(bucket, tree.table, true)),
                      value.datum())
                << "round " << round;
        }
    }
}

TEST(SummaryUtil, EqualNumbersOfDifferentTypesCountApart)
{
    // Many small sets, so that some pairs of the same number share a probe
    // and are told apart by their hashes, not only by where they lie.
    for (int k = -500; k < 500; ++k) {
        Tree tree;
        tree.add(tree.root.get(),
                 {Datum::createInteger(k), Datum::createDouble(k), Datum::createInteger64(k, nullptr),
                  Datum::createInteger(k), Datum::createDouble(k)});
        kemd::ManagedDatum value;
        SummaryUtil::countUnique(&value, tree.root.get(), 0);
        // Five values go in, and the second integer and the second double each fold into the first
        // of their type.
        EXPECT_EQ(Datum::createInteger(3), value.datum()) << k;
    }
}

// A unique count whose memory (the buckets' allocator, which also serves
// the copies of the values it collects) fails from its k-th request on, for
// every k until a count gets through: the failure leaves the buckets as
// they were, nothing stays in use, and the next count is right.  Long
// texts make every new value a copy of its own.
TEST(SummaryUtil, AUniqueCountWhoseMemoryFailsLeavesNothingBehind)
{
    kyrma::TestAllocator                      memory;
    // The allocator is declared before the tree, so it outlives the buckets that return their
    // blocks to it.
    Tree                                      tree(&memory);
    std::vector<std::unique_ptr<std::string>> texts;
    Bucket *const                             a = tree.child(tree.root.get());
    Bucket *const                             b = tree.child(tree.root.get());
    for (Bucket *bucket : {a, b, tree.root.get()}) {
        std::vector<Datum> values;
        for (int i = 0; i < 60; ++i) {
            // Within a bucket all 40 texts differ, as length and letter repeat together only after
            // 175 steps. With the 11 different integers that makes 51 values, and the other two
            // buckets bring the same ones again, so the whole tree also counts 51.
            texts.push_back(std::make_unique<std::string>(40 + i % 25, char('a' + i % 7)));
            values.push_back(i % 3 == 0 ? Datum::createInteger(i % 11)
                                        : Datum::createStringRef(*texts.back(), nullptr));
        }
        tree.add(bucket, values);
    }
    const int          expected = plainCount(tree.root.get(), tree.table, true);
    // The blocks the buckets themselves hold are the base line, and each count has to return to it
    // whether it throws or not.
    const std::int64_t held     = memory.numBlocksInUse();
    bool               threw    = true;
    for (int k = 0; threw; ++k) {
        kemd::ManagedDatum value;
        // The limit strikes the row buffer and the scratch memory with its copies. The slots of
        // the set come from the global heap and are not affected.
        memory.setAllocationLimit(k);
        threw = false;
        try {
            SummaryUtil::countUniqueAll(&value, tree.root.get(), 0);
        }
        catch (const std::bad_alloc &) {
            threw = true;
        }
        // The limit is lifted before the checks, since the counts below need memory from the same
        // allocator.
        memory.setAllocationLimit(-1);
        if (!threw) {
            EXPECT_EQ(Datum::createInteger(expected), value.datum()) << k;
        }
        ASSERT_EQ(held, memory.numBlocksInUse()) << k;
        SummaryUtil::countUniqueAll(&value, tree.root.get(), 0);
        ASSERT_EQ(Datum::createInteger(expected), value.datum()) << k;
        SummaryUtil::countUnique(&value, a, 0);
        ASSERT_EQ(Datum::createInteger(plainCount(a, tree.table, false)), value.datum()) << k;
        ASSERT_EQ(held, memory.numBlocksInUse()) << k;
    }
    EXPECT_EQ(0, memory.numMismatches());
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
    // The root has no rows, so the search passes the nulls of the first two subgroups and stops at
    // 5 without reading the 6.
    EXPECT_EQ(Datum::createInteger(5), value.datum());

    // Each value read is written to the output, so a search that meets only nulls replaces the
    // earlier 5 with null. The empty tree below reads no row and leaves its 3 in place.
    SummaryUtil::firstNonNull(&value, a, 0);
    EXPECT_EQ(Datum::e_NIL, value.datum().type());  // the last value read

    Tree empty;
    value.assign(Datum::createInteger(3));
    SummaryUtil::firstNonNull(&value, empty.root.get(), 0);
    EXPECT_EQ(Datum::createInteger(3), value.datum());
}

}  // namespace
