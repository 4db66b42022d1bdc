// count_unique (the bucket's own rows) and count_unique_all (the whole
// subtree: ten subgroups) over buckets of n rows holding d distinct
// integers, beside absl::flat_hash_set of the same datums read from the
// same table, under the same datum hash and equality, as pairs in one run.
//
// After the run: the paired median ratio ours / absl per case (goal
// <= 1.5) and ours in ns per row, which stays flat when the cost grows
// linearly with the rows.

#include <tuzg_aggregator.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>
#include <tuzg_summaryutil.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukt_datumequalityvisitor.h>
#include <tukt_datumhashutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrh_spookyhasher.h>

#include <benchsupport_bucketowner.h>
#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <absl/container/flat_hash_set.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_countunique {
namespace {

const int k_SIZES[]    = {1000, 10000, 100000, 1000000};
const int k_DISTINCT[] = {10, 100000};

// The datum hash and equality the summary uses.
struct Hash {
    std::size_t operator()(const kemd::Datum &value) const
    {
        kyrh::SpookyHasher hasher(0, 0);
        tukt::DatumHashUtil::hashAppend(hasher, value);
        std::uint64_t h1 = 0;
        std::uint64_t h2 = 0;
        hasher.finalize(&h1, &h2);
        return std::size_t(h1);
    }
};

struct Equal {
    bool operator()(const kemd::Datum &lhs, const kemd::Datum &rhs) const
    {
        return tukt::DatumEqualityVisitor::areEqual(lhs, rhs);
    }
};

// n rows of one column with d distinct values; a root holding them all and
// a second root whose ten subgroups hold a tenth each.
struct Case {
    tukb::BasicTable                              table;
    benchsupport::BucketOwner                     owner{&table};
    tuzg::BasicBucketDescriptor                   descriptor{0, false, 0, 0, nullptr, nullptr};
    std::vector<std::unique_ptr<tuzg::BucketRow>> rows;
    std::unique_ptr<tuzg::Bucket>                 leaf;
    std::unique_ptr<tuzg::Bucket>                 tree;

    Case(int n, int d)
    {
        const tukp::ColumnInfo column("V", tukp::ColumnType::e_UNKNOWN);
        table.insertCols(0, &column, 1);
        table.appendRows(n);
        std::mt19937 random(unsigned(n) * 31u + unsigned(d));
        for (int r = 0; r < n; ++r) {
            table.setValue(r, 0, kemd::Datum::createInteger(int(random() % unsigned(d))));
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow = r;
        }
        leaf = make(nullptr);
        tree = make(nullptr);
        for (int r = 0; r < n; ++r) {
            add(leaf.get(), r);
        }
        for (int g = 0; g < 10; ++g) {
            tree->d_children.push_back(std::shared_ptr<tuzg::Bucket>(make(tree.get())));
            for (int r = g * n / 10; r < (g + 1) * n / 10; ++r) {
                add(tree->d_children.back().get(), r);
            }
        }
    }

    std::unique_ptr<tuzg::Bucket> make(tuzg::Bucket *parent)
    {
        return std::make_unique<tuzg::Bucket>(kemd::Datum::createInteger(0), &descriptor,
                                              parent, 0, &owner, 0, false);
    }

    void add(tuzg::Bucket *bucket, int r)
    {
        bucket->d_rows.push_back(rows[r].get());
        ++bucket->d_fixedAndOwnRows;
    }
};

Case &inputs(int n, int d)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Case>> s_cases;
    auto &entry = s_cases[{n, d}];
    if (!entry) {
        entry = std::make_unique<Case>(n, d);
    }
    return *entry;
}

void collect(absl::flat_hash_set<kemd::Datum, Hash, Equal> *set,
             const tuzg::Bucket                            &bucket,
             const tukp::Table                             &table)
{
    for (const auto &child : bucket.d_children) {
        collect(set, *child, table);
    }
    kemd::ManagedDatum buffer;
    for (const tuzg::BucketRow *row : bucket.d_rows) {
        set->insert(*table.valuePtr(&buffer, row->d_baseRow, 0));
    }
}

int oursCount(Case &c, bool all)
{
    kemd::ManagedDatum result;
    if (all) {
        tuzg::SummaryUtil::countUniqueAll(&result, c.tree.get(), 0);
    }
    else {
        tuzg::SummaryUtil::countUnique(&result, c.leaf.get(), 0);
    }
    return result.datum().theInteger();
}

int theirsCount(Case &c, bool all)
{
    absl::flat_hash_set<kemd::Datum, Hash, Equal> set;
    collect(&set, all ? *c.tree : *c.leaf, c.table);
    return int(set.size());
}

// The ratios, and our times by label.
benchsupport::TimedRounds<std::string> &rounds()
{
    static benchsupport::TimedRounds<std::string> s_rounds;
    return s_rounds;
}

std::string label(bool all, int n, int d)
{
    return std::string(all ? "count_unique_all/" : "count_unique/") + std::to_string(n)
           + "/" + std::to_string(d);
}

void registerBenchmarks()
{
    for (const bool all : {false, true}) {
        for (const int d : k_DISTINCT) {
            for (const int n : k_SIZES) {
                const std::string name = label(all, n, d);
                rounds().add(name, 1.5, name, n, [n, d]() -> Case & { return inputs(n, d); },
                             [all](Case &c) { return oursCount(c, all); },
                             [all](Case &c) { return theirsCount(c, all); });
            }
        }
    }
}

void printTables()
{
    rounds().printRatios("count unique / flat_hash_set, paired", 30);
    std::printf("\n%-30s %12s %10s\n", "case", "ours ms", "ns/row");
    for (const bool all : {false, true}) {
        for (const int d : k_DISTINCT) {
            for (const int n : k_SIZES) {
                benchsupport::printMedianPerRow(rounds().oursTimes[label(all, n, d)],
                                                label(all, n, d), 30, n);
            }
        }
    }
}

bool sidesAgree()
{
    Case &c = inputs(1000, 100000);
    return oursCount(c, false) == theirsCount(c, false)
           && oursCount(c, true) == theirsCount(c, true);
}

}  // namespace
}  // namespace bench_countunique

int main(int argc, char **argv)
{
    using namespace bench_countunique;
    return benchsupport::Runner::runChecked(argc, argv, "countunique", sidesAgree, registerBenchmarks,
                                            printTables);
}
