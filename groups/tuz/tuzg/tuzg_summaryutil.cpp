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

#include <algorithm>
#include <cmath>
#include <memory_resource>
#include <optional>
#include <unordered_set>

namespace tuzg {

namespace {

const kemd::Datum &datumOf(const kemd::ManagedDatum &value)
{
    return value.datum();
}

const kemd::Datum &datumOf(const kemd::Datum &value)
{
    return value;
}

// Transparent, so that a row's value is looked up without a copy.
struct DatumHash {
    typedef void is_transparent;

    template <class VALUE>
    std::size_t operator()(const VALUE &value) const
    {
        kyrh::SpookyHasher hasher(0, 0);
        tukt::DatumHashUtil::hashAppend(hasher, datumOf(value));
        std::uint64_t h1 = 0;
        std::uint64_t h2 = 0;
        hasher.finalize(&h1, &h2);
        return std::size_t(h1);
    }
};

struct DatumEqual {
    typedef void is_transparent;

    template <class LHS, class RHS>
    bool operator()(const LHS &lhs, const RHS &rhs) const
    {
        return tukt::DatumEqualityVisitor::areEqual(datumOf(lhs), datumOf(rhs));
    }
};

typedef std::pmr::unordered_set<kemd::ManagedDatum, DatumHash, DatumEqual> DatumSet;

void collectOwn(DatumSet *set, Bucket *bucket, int column, const tukp::Table &table)
{
    const int          rows = SummaryUtil::countedOwnRows(*bucket);
    kemd::ManagedDatum buffer(bucket->d_allocator_p);
    for (int i = 0; i < rows; ++i) {
        const kemd::Datum *value =
            table.valuePtrChecked(&buffer, bucket->d_rows[i]->baseRow(), column);
        if (value && set->find(*value) == set->end()) {
            // The set keeps its own copy: the table's storage may change.
            kemd::ManagedDatum copy(static_cast<kyrma::Allocator *>(
                set->get_allocator().resource()));
            copy.assign(*value);
            set->insert(std::move(copy));
        }
    }
}

void collectAll(DatumSet *set, Bucket *bucket, int column, const tukp::Table &table)
{
    for (const auto &child : bucket->d_children) {
        collectAll(set, child.get(), column, table);
    }
    collectOwn(set, bucket, column, table);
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
    // One call's scratch: the set's nodes lie together and go at once.
    kemma::SequentialAllocator scratch(bucket->d_allocator_p);
    DatumSet                   set(&scratch);
    set.max_load_factor(1.0f);
    if (table && all) {
        collectAll(&set, bucket, column, *table);
    }
    else if (table) {
        collectOwn(&set, bucket, column, *table);
    }
    result->assign(kemd::Datum::createInteger(int(set.size())));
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
