#include <tuzg_summaryutil.h>

#include <tuzg_bucket.h>
#include <tuzg_bucketdescriptor.h>
#include <tuzg_bucketrow.h>

#include <tukp_table.h>
#include <tukt_datumequalityvisitor.h>
#include <tukt_datumhashutil.h>
#include <tukt_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_sequentialallocator.h>
#include <kyrh_spookyhasher.h>

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tuzg {

namespace {

std::size_t hashOf(const kemd::Datum &value)
{
    kyrh::SpookyHasher hasher(0, 0);
    tukt::DatumHashUtil::hashAppend(hasher, value);
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;
    hasher.finalize(&h1, &h2);
    return std::size_t(h1);
}

// Whether equal values of the type `type` always hash alike, as every
// scalar whose hash is its bytes does.
bool hashesAlikeWhenEqual(kemd::Datum::DataType type)
{
    switch (type) {
      case kemd::Datum::e_NIL:
      case kemd::Datum::e_INTEGER:
      case kemd::Datum::e_DOUBLE:
      case kemd::Datum::e_STRING:
      case kemd::Datum::e_BOOLEAN:
      case kemd::Datum::e_INTEGER64:
        return true;
      default:
        return false;
    }
}

struct DatumHash {
    std::size_t operator()(const kemd::Datum &value) const { return hashOf(value); }
};

// Two values are one when they compare equal and hash alike: equal values
// of different types (1 and 1.0) hash apart and so stay two.  Equal
// scalars of one type hash alike, so only the other pairs hash here.
struct DatumEqual {
    bool operator()(const kemd::Datum &lhs, const kemd::Datum &rhs) const
    {
        if (!tukt::DatumEqualityVisitor::areEqual(lhs, rhs)) {
            return false;
        }
        const kemd::Datum::DataType type = lhs.type();
        return (type == rhs.type() && hashesAlikeWhenEqual(type))
               || hashOf(lhs) == hashOf(rhs);
    }
};

// Open addressing keeps the probes in one array: a chained set's walk over
// its nodes was most of a count.  The values are copies made in the call's
// scratch allocator, which frees them all at once.
typedef absl::flat_hash_set<kemd::Datum, DatumHash, DatumEqual> DatumSet;

struct Collector {
    DatumSet                    set;
    kemma::SequentialAllocator *scratch_p;
    const tukp::Table          *table_p;
    int                         column;
};

void collectOwn(Collector *collector, Bucket *bucket)
{
    const int          rows = SummaryUtil::countedOwnRows(*bucket);
    kemd::ManagedDatum buffer(bucket->d_allocator_p);
    for (int i = 0; i < rows; ++i) {
        const kemd::Datum *value = collector->table_p->valuePtrChecked(
            &buffer, bucket->d_rows[i]->baseRow(), collector->column);
        if (!value) {
            continue;
        }
        // The set keeps its own copy, made only for a value it lacks: the
        // buffer is rewritten by the next row.
        collector->set.lazy_emplace(*value, [&](const DatumSet::constructor &construct) {
            construct(kemd::Datum::clone(*value, collector->scratch_p));
        });
    }
}

void collectAll(Collector *collector, Bucket *bucket)
{
    for (const auto &child : bucket->d_children) {
        collectAll(collector, child.get());
    }
    collectOwn(collector, bucket);
}

// Descends through buckets without own rows into the first (or last)
// subgroup; null when a bucket has neither.
Bucket *edgeLeaf(Bucket *bucket, bool fromFront)
{
    while (SummaryUtil::countedOwnRows(*bucket) == 0) {
        if (bucket->d_children.empty()) {
            return nullptr;
        }
        bucket = fromFront ? bucket->d_children.front().get()
                           : bucket->d_children.back().get();
    }
    return bucket;
}

void readRow(kemd::ManagedDatum *result, Bucket *bucket, int position, int column)
{
    const tukp::Table *table = bucket->sourceTable();
    if (table && table->getValueChecked(result, bucket->d_rows[position]->baseRow(),
                                        column) != 0) {
        result->clear();
    }
}

// Writes each value into `result` until one is not null; true when found.
bool searchNonNull(kemd::ManagedDatum *result, Bucket *bucket, int column)
{
    const int rows = SummaryUtil::countedOwnRows(*bucket);
    if (rows == 0) {
        for (const auto &child : bucket->d_children) {
            if (searchNonNull(result, child.get(), column)) {
                return true;
            }
        }
        return false;
    }
    for (int i = 0; i < rows; ++i) {
        readRow(result, bucket, i, column);
        if (result->datum().type() != kemd::Datum::e_NIL) {
            return true;
        }
    }
    return false;
}

// The number of distinct values of `column` in the bucket's own rows or,
// with `all`, in all its rows: the bucket's count when it knows it, else
// the size of the set of them.
void countDistinct(kemd::ManagedDatum *result, Bucket *bucket, int column, bool all)
{
    if (const std::optional<int> known = bucket->distinctCount(column, all)) {
        result->assign(kemd::Datum::createInteger(*known));
        return;
    }
    const tukp::Table *table = bucket->sourceTable();
    if (!table) {
        result->assign(kemd::Datum::createInteger(0));
        return;
    }
    // One call's scratch: the copies of the values lie together and go at
    // once.
    kemma::SequentialAllocator scratch(bucket->d_allocator_p);
    Collector                  collector{DatumSet(), &scratch, table, column};
    if (all) {
        collectAll(&collector, bucket);
    }
    else {
        collectOwn(&collector, bucket);
    }
    result->assign(kemd::Datum::createInteger(int(collector.set.size())));
}

}  // namespace

int SummaryUtil::countedOwnRows(const Bucket &bucket)
{
    const int fixed =
        bucket.d_template_p->numHeaderRows() + bucket.d_template_p->numFooterRows();
    return std::clamp(bucket.d_fixedAndOwnRows - fixed, 0, int(bucket.d_rows.size()));
}

double SummaryUtil::stddev(Bucket *bucket, int column)
{
    int          count = 0;
    const double total = bucket->sumAndCount(column, &count);
    if (count == 0) {
        return 0.0;
    }
    const double mean    = total / double(count);
    double       squares = 0.0;
    bucket->sumSquaredDeviations(column, mean, &squares);
    return std::sqrt(squares / double(count));
}

void SummaryUtil::first(kemd::ManagedDatum *result, Bucket *bucket, int column)
{
    if (Bucket *leaf = edgeLeaf(bucket, true)) {
        readRow(result, leaf, 0, column);
    }
}

void SummaryUtil::last(kemd::ManagedDatum *result, Bucket *bucket, int column)
{
    if (Bucket *leaf = edgeLeaf(bucket, false)) {
        readRow(result, leaf, countedOwnRows(*leaf) - 1, column);
    }
}

void SummaryUtil::depth(kemd::ManagedDatum *result, Bucket *bucket)
{
    result->assign(kemd::Datum::createInteger(bucket->depth()));
}

void SummaryUtil::countUnique(kemd::ManagedDatum *result, Bucket *bucket, int column)
{
    countDistinct(result, bucket, column, false);
}

void SummaryUtil::countUniqueAll(kemd::ManagedDatum *result, Bucket *bucket, int column)
{
    countDistinct(result, bucket, column, true);
}

void SummaryUtil::firstNonNull(kemd::ManagedDatum *result, Bucket *bucket, int column)
{
    searchNonNull(result, bucket, column);
}

}  // namespace tuzg
