// Sort criteria of both generations (tuks) configured from fuzzed
// comparator types, directions, partition lists and chains, as the script
// sort view configures them, over a small table of fuzzed cells (NaN,
// large integers, numeric and other texts, dates, ...).  Checks:
// - every compare function answers antisymmetrically, and each comparator
//   object answers as its function;
// - a first- and a second-generation criterion built from the same
//   configuration order every pair of rows alike, and antisymmetrically;
// - a merge sort over them ends with every row exactly once.

#include <fuzz_input.h>

#include <tuks_chainsortcriterion.h>
#include <tuks_partitionsortcriterion.h>
#include <tuks_simplesortcriterion.h>
#include <tuks_testsortdriver.h>
#include <tuks_v2chainsortcriterion.h>
#include <tuks_v2partitionsortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukt_comparatorutil.h>
#include <tukt_manageddatumcomparator.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_sortcriteria {

namespace {

using kemd::Datum;

const int k_COLUMNS = 3;
// Upper bound on the row count. With 3 columns a run has at most 18 cells, so checkComparators
// visits at most 4 * 18 * 18 = 1296 pairs, and the loop over row pairs at most 36.
const int k_ROWS    = 6;

// Reduces a compare result to -1, 0 or 1, so that two criteria agree when their signs do, whatever
// magnitudes they answer: 7 and 1 both give 1.
int sign(int value) { return (value > 0) - (value < 0); }

// Strings and 64-bit integers are allocated from `allocator`, so the caller must hand each cell to
// Datum::destroy with that same allocator.
Datum takeCell(FuzzInput &in, kyrma::Allocator *allocator)
{
    switch (in.takeInRange(0, 9)) {
      case 0:
        return Datum::createNull();
      case 1:
        return Datum::createInteger(in.takeInRange(-4, 4));
      case 2:
        return Datum::createDouble(in.takeDouble());
      case 3:
        // Values from 2^53 - 2 to 2^53 + 2, next to the double 2^53 of case 4. 2^53 + 1 has no
        // double of its own and rounds to 2^53, so a comparison that goes through double would
        // call these two different numbers equal.
        return Datum::createInteger64(
            (std::int64_t(1) << 53) + in.takeInRange(-2, 2), allocator);
      case 4:
        return Datum::createDouble(9007199254740992.0);
      case 5:
        return Datum::createBoolean(in.takeBool());
      case 6:
        return Datum::createDate(kemt::Date::fromSerialDate(
            in.takeInRange(1, 800000)));
      case 7:
        return Datum::createInteger64(in.takeIntegral<std::int64_t>(),
                                      allocator);
      // Takes both 8 and 9, so text is drawn from two of the ten choices. The length may be 0,
      // which gives an empty string.
      default:
        return Datum::copyString(in.takeBytes(std::size_t(in.takeInRange(0, 6))),
                                 allocator);
    }
}

// One configured key, built in both generations.
struct Key {
    // Selects which of the other fields count: a partition key uses `column`, `leading` and
    // `trailing`, a simple key `column`, `type` and `ascending`.
    bool                            partition = false;
    int                             column    = 0;
    int                             type      = 0;
    bool                            ascending = true;
    std::vector<kemd::ManagedDatum> leading;
    std::vector<kemd::ManagedDatum> trailing;
};

// `cells` must not be empty, since the partition values are picked by an index up to size - 1.
// Each field is drawn whichever kind of key it is, and the builders ignore what does not apply.
Key takeKey(FuzzInput &in, const std::vector<Datum> &cells)
{
    Key key;
    key.partition = in.takeBool();
    key.column    = in.takeInRange(0, k_COLUMNS);  // k_COLUMNS: unresolved
    // Reaches one below and one above the types 0 to 3 that checkComparators uses, so both
    // generations must also treat an out-of-range type alike.
    key.type      = in.takeInRange(-1, 4);
    key.ascending = in.takeBool();
    const int numLeading = in.takeInRange(0, 3), numTrailing = in.takeInRange(0, 3);
    // One loop fills both lists: with 2 leading and 1 trailing, i = 0 and 1 go to `leading` and i
    // = 2 to `trailing`. Taking the values from the table's own cells makes them match rows, and
    // one value may land in both lists or twice in one.
    for (int i = 0; i < numLeading + numTrailing; ++i) {
        kemd::ManagedDatum value;
        value.assign(cells[std::size_t(in.takeInRange(0, int(cells.size()) - 1))]);
        (i < numLeading ? key.leading : key.trailing).push_back(value);
    }
    return key;
}

// Must configure the same settings as secondGeneration, because the harness compares the two
// orders pair by pair.
kyrma::ManagedPtr<tuks::SortCriterion> firstGeneration(const Key        &key,
                                                       kyrma::Allocator *a)
{
    if (key.partition) {
        auto criterion =
            kyrma::ManagedPtrUtil::make<tuks::PartitionSortCriterion>(a, a);
        criterion->setColumn(key.column);
        criterion->setPartitions(key.leading, key.trailing);
        return criterion;
    }
    auto criterion = kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(a, a);
    criterion->setColumn(key.column);
    criterion->setComparatorType(key.type);
    criterion->d_ascending = key.ascending;
    return criterion;
}

kyrma::ManagedPtr<tuks::v2::SortCriterion> secondGeneration(const Key        &key,
                                                            kyrma::Allocator *a)
{
    if (key.partition) {
        auto criterion =
            kyrma::ManagedPtrUtil::make<tuks::v2::PartitionSortCriterion>(a, a);
        criterion->setColumn(key.column);
        criterion->setPartitions(key.leading, key.trailing);
        return criterion;
    }
    auto criterion =
        kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(a, a);
    criterion->setColumn(key.column);
    criterion->setComparatorType(key.type);
    // The counterpart of `d_ascending` in firstGeneration: true becomes 1 and false -1. If the two
    // mappings disagreed, the comparison between generations would fail for any pair that is not a
    // tie.
    criterion->d_direction = key.ascending ? 1 : -1;
    return criterion;
}

void checkComparators(const std::vector<Datum> &cells, kyrma::Allocator *a)
{
    for (int type = 0; type < 4; ++type) {
        const auto function = tukt::ComparatorUtil::compareFunction(type);
        const auto object   = tukt::ManagedDatumComparator::create(type, a);
        for (const Datum &x : cells) {
            kemd::ManagedDatum mx(a);
            mx.assign(x);
            for (const Datum &y : cells) {
                kemd::ManagedDatum my(a);
                my.assign(y);
                const int order = function(x, y);
                FUZZ_CHECK(order >= -1 && order <= 1);
                // The loops also pair each cell with itself, where this demands order == -order,
                // hence 0. A NaN cell must therefore compare equal to itself.
                FUZZ_CHECK(order == -function(y, x));
                FUZZ_CHECK(order == object->compare(mx, my));
                FUZZ_CHECK((order < 0) == object->lessThan(mx, my));
            }
        }
    }
}

// Takes `order` by value, as it sorts it. For size 3, {2, 0, 1} sorts to 0, 1, 2 and passes, while
// {0, 0, 2} fails at i = 1.
bool isPermutation(std::vector<int> order, int size)
{
    std::sort(order.begin(), order.end());
    for (int i = 0; i < size; ++i) {
        // The size test comes first so that a short list fails instead of being read past its end.
        // A list that is too long passes the loop and is caught by the final size comparison.
        if (std::size_t(i) >= order.size() || order[std::size_t(i)] != i) {
            return false;
        }
    }
    return order.size() == std::size_t(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput            in(data, size);
    kyrma::TestAllocator allocator;
    std::vector<Datum>   cells;
    {
        // The table, keys, chains and driver live in this inner block, so they are gone before the
        // cells are destroyed at the end and cannot be left referring to freed cells.
        tukb::BasicTable table(&allocator);
        std::vector<tukp::ColumnInfo> columns;
        for (int i = 0; i < k_COLUMNS; ++i) {
            columns.emplace_back(std::string(1, char('a' + i)),
                                 tukp::ColumnType::e_UNKNOWN);
        }
        table.insertCols(0, columns.data(), k_COLUMNS);
        // At least one row, which gives takeKey the non-empty `cells` it needs.
        const int rows = in.takeInRange(1, k_ROWS);
        table.appendRows(rows);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < k_COLUMNS; ++column) {
                cells.push_back(takeCell(in, &allocator));
                table.setValue(row, column, cells.back());
            }
        }
        checkComparators(cells, &allocator);

        std::vector<Key> keys;
        const int        numKeys = in.takeInRange(1, 3);
        for (int i = 0; i < numKeys; ++i) {
            keys.push_back(takeKey(in, cells));
        }
        tuks::ChainSortCriterion     chain(&allocator);
        tuks::v2::ChainSortCriterion chain2(&allocator);
        for (const Key &key : keys) {
            // Both chains get their criteria from the same key in the same order, so key i of one
            // chain corresponds to key i of the other.
            chain.addCriterion(firstGeneration(key, &allocator));
            chain2.addCriterion(secondGeneration(key, &allocator));
        }
        const std::vector<int> order =
            tuks::TestSortDriver::order(table, &chain, &allocator);
        FUZZ_CHECK(isPermutation(order, rows));

        tuks::TestSortDriverV2 driver(&chain2, table, {}, &allocator);
        FUZZ_CHECK(isPermutation(driver.order(), rows));

        // The first generation through its caches, pair by pair.
        chain.resolve(table);
        // One slot per row, starting null and indexed by row number, so compare is always given
        // the cache that belongs to each of its rows.
        std::vector<tuks::SortCriterionCache *> caches(std::size_t(rows), nullptr);
        for (int row = 0; row < rows; ++row) {
            chain.updateCache(caches[std::size_t(row)], nullptr,
                              tukp::RowRef{&table, row}, &allocator);
        }
        // Visits ordered pairs, including a == b, where the antisymmetry check forces a result of
        // 0.
        for (int a = 0; a < rows; ++a) {
            for (int b = 0; b < rows; ++b) {
                const int first = sign(chain.compare(
                    tukp::RowRef{&table, a}, tukp::RowRef{&table, b},
                    caches[std::size_t(a)], caches[std::size_t(b)]));
                const int reverse = sign(chain.compare(
                    tukp::RowRef{&table, b}, tukp::RowRef{&table, a},
                    caches[std::size_t(b)], caches[std::size_t(a)]));
                FUZZ_CHECK(first == -reverse);
                // Ties the generations together: the first compares through row references and
                // caches, the second through the driver by row index, and only their signs must
                // match.
                FUZZ_CHECK(first == sign(driver.compare(a, b)));
            }
        }
        // Caches are raw pointers, released here with the allocator that updateCache was given.
        for (tuks::SortCriterionCache *cache : caches) {
            tuks::SortCriterionCache::destroy(cache, &allocator);
        }
    }
    // `cells` holds plain Datum values that free nothing themselves, so each is destroyed
    // explicitly.
    for (const Datum &cell : cells) {
        Datum::destroy(cell, &allocator);
    }
    return 0;
}

}  // namespace fuzz_sortcriteria
