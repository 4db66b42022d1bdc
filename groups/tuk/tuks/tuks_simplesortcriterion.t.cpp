/*
 * Checks the single-column criterion against small one-column tables. Whole orders are obtained
 * through `TestSortDriver::order`, which resolves, fills caches and sorts; the cache and key
 * prefix tests call `resolve` and `updateCache` themselves and must destroy the caches they
 * receive. Expected orders are lists of row numbers, not of values. The last two tests use awkward
 * numbers, such as NaN and integers beyond the exact range of a double, to check that no row is
 * lost and that key words agree with `compare`.
 */
#include <tuks_simplesortcriterion.h>

#include <tuks_testsortdriver.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukt_comparatorutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tuks_simplesortcriterion_t {
namespace {

using kemd::Datum;
using Rows = std::vector<int>;

// A table with one column "v" holding `values` (copied).
void fill(tukb::BasicTable *table, const std::vector<Datum> &values)
{
    const tukp::ColumnInfo column("v", tukp::ColumnType::e_UNKNOWN);
    // The column must exist before rows are appended and cells set, since `setValue` addresses
    // both by index.
    table->insertCols(0, &column, 1);
    table->appendRows(int(values.size()));
    for (std::size_t row = 0; row < values.size(); ++row) {
        table->setValue(int(row), 0, values[row]);
    }
}

// The tests pass string literals, whose storage lasts for the whole program.
Datum text(const char *value) { return Datum::createStringRef(value, nullptr); }

// Rows 0 to 6 hold "10", 9, "abc", NIL, "-20", "Banana" and "apple", and each expected list names
// these rows in sorted order. Bytewise, "-20" precedes "10" because '-' is below '1', and "Banana"
// precedes "abc" because capitals are below small letters. By absolute value the numbers run 9,
// 10, -20, giving rows 1, 0, 4. Without case, "Banana" moves behind "abc" and "apple", giving rows
// 2, 6, 5.
TEST(SimpleSortCriterionTest, OrdersByEachComparator)
{
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table(&allocator);
    fill(&table, {text("10"), Datum::createInteger(9), text("abc"),
                  Datum::createNull(), text("-20"), text("Banana"),
                  text("apple")});
    const struct {
        int  type;
        bool ascending;
        Rows expected;
    } cases[] = {
        // strict: NIL, numbers, then texts bytewise
        {tukt::e_STRICT, true, {3, 1, 4, 0, 5, 2, 6}},
        // numerical: NIL, -20, 9, "10", then non-numeric texts bytewise
        {tukt::e_NUMERICAL, true, {3, 4, 1, 0, 5, 2, 6}},
        // descending negates the comparator: NIL comes last
        {tukt::e_NUMERICAL, false, {6, 2, 5, 0, 1, 4, 3}},
        {tukt::e_ABSOLUTE_NUMERICAL, true, {3, 1, 0, 4, 5, 2, 6}},
        {tukt::e_LEXICOGRAPHICAL, true, {3, 1, 4, 0, 2, 6, 5}},
        {99, true, {3, 1, 4, 0, 5, 2, 6}},  // unknown type: strict
    };
    for (const auto &c : cases) {
        // A new criterion for each case keeps type and direction from carrying over; the driver
        // resolves it against the table.
        tuks::SimpleSortCriterion criterion(&allocator);
        criterion.setColumn("v");
        criterion.setComparatorType(c.type);
        criterion.d_ascending = c.ascending;
        EXPECT_EQ(c.expected, tuks::TestSortDriver::order(table, &criterion,
                                                          &allocator))
            << "type " << c.type << " ascending " << c.ascending;
    }
}

TEST(SimpleSortCriterionTest, UnresolvedColumnKeepsBaseOrder)
{
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table(&allocator);
    fill(&table, {Datum::createInteger(3), Datum::createInteger(1),
                  Datum::createInteger(2)});
    tuks::SimpleSortCriterion missing(&allocator);
    missing.setColumn("nope");
    // Every pair compares 0, so the driver's tie-break on row number leaves 0, 1, 2.
    EXPECT_EQ(Rows({0, 1, 2}),
              tuks::TestSortDriver::order(table, &missing, &allocator));
    std::pmr::vector<int> columns(&allocator);
    // `order` has already called `resolve` on this criterion, so the empty result comes from the
    // failed name lookup and not from a missing call.
    missing.collectColumns(&columns);
    EXPECT_TRUE(columns.empty());

    tuks::SimpleSortCriterion byIndex(&allocator);
    byIndex.setColumn(0);
    // The values 3, 1, 2 sort as 1 (row 1), 2 (row 2), 3 (row 0), with the comparator the
    // constructor made.
    EXPECT_EQ(Rows({1, 2, 0}),
              tuks::TestSortDriver::order(table, &byIndex, &allocator));
    // The vector is still empty from the check above, so the result must be exactly column 0.
    byIndex.collectColumns(&columns);
    EXPECT_EQ(std::vector<int>({0}),
              std::vector<int>(columns.begin(), columns.end()));

    // Without a resolved column the cache is left as it is.
    tuks::SortCriterionCache *cache = nullptr;
    // `updateCache` returns before it would make a cache, so there is nothing to destroy
    // afterwards.
    missing.updateCache(cache, nullptr, tukp::RowRef{&table, 0}, &allocator);
    EXPECT_EQ(nullptr, cache);
}

TEST(SimpleSortCriterionTest, CacheHoldsACloneOfTheCell)
{
    // The cache gets an allocator of its own, so that the block count at the end covers the cache
    // and its value but not the table.
    kyrma::TestAllocator allocator, cacheAllocator;
    tukb::BasicTable     table(&allocator);
    const std::string    longText(100, 'x');
    const Datum       cell = Datum::copyString(longText, &allocator);
    fill(&table, {cell});
    // The table holds its own copy, so the original can go before the criterion reads the cell.
    Datum::destroy(cell, &allocator);
    tuks::SimpleSortCriterion criterion(&allocator);
    criterion.setColumn("v");
    criterion.resolve(table);
    tuks::SortCriterionCache *cache = nullptr;
    criterion.updateCache(cache, nullptr, tukp::RowRef{&table, 0},
                          &cacheAllocator);
    ASSERT_NE(nullptr, cache);
    table.setValue(0, 0, Datum::createInteger(1));  // the cache keeps its copy
    EXPECT_EQ(longText, static_cast<tuks::SimpleSortCriterion_Cache *>(cache)
                            ->d_value.datum()
                            .theString());
    // The second call finds a cache and replaces its value, so the long text has to be given back
    // and the integer 1 stored.
    criterion.updateCache(cache, nullptr, tukp::RowRef{&table, 0},
                          &cacheAllocator);
    EXPECT_EQ(1, static_cast<tuks::SimpleSortCriterion_Cache *>(cache)
                     ->d_value.datum()
                     .theInteger());
    // Must use the allocator given to `updateCache`. No block left in use shows that the value's
    // memory went back together with the cache object.
    tuks::SortCriterionCache::destroy(cache, &cacheAllocator);
    EXPECT_EQ(0, cacheAllocator.numBlocksInUse());
}

// The numerical order is not a strict weak order; the merge sort must
// still give every row exactly once.
TEST(SimpleSortCriterionTest, InconsistentOrdersStillSortEveryRow)
{
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table(&allocator);
    const std::int64_t   two53 = std::int64_t(1) << 53;
    std::vector<Datum>   values;
    // Eight kinds of value take turns, five rows each, so that every kind is compared with every
    // other.
    for (int i = 0; i < 40; ++i) {
        switch (i % 8) {
          case 0: values.push_back(Datum::createDouble(
                      std::numeric_limits<double>::quiet_NaN())); break;
          // Row 1 holds 2^53 + 1, which no double can represent, next to the double 2^53 in row 2:
          // a comparison through doubles could not tell them apart.
          case 1: values.push_back(Datum::createInteger64(two53 + i, &allocator)); break;
          case 2: values.push_back(Datum::createDouble(double(two53))); break;
          case 3: values.push_back(Datum::createDate(kemt::Date(2000, 1, 1 + i % 20))); break;
          case 4: values.push_back(text("12abc")); break;
          case 5: values.push_back(text("zz")); break;
          case 6: values.push_back(Datum::createInteger(40 - i)); break;
          default: values.push_back(Datum::createBoolean(i % 3 == 0)); break;
        }
    }
    fill(&table, values);
    // `fill` has copied the values into the table, so the originals are destroyed with the
    // allocator that made them.
    for (const Datum &value : values) {
        Datum::destroy(value, &allocator);
    }
    for (int type = 0; type < 4; ++type) {
        tuks::SimpleSortCriterion criterion(&allocator);
        criterion.setColumn(0);
        criterion.setComparatorType(type);
        Rows order = tuks::TestSortDriver::order(table, &criterion, &allocator);
        // Only the set of rows is checked, as an inconsistent order has no single right result.
        // Sorting plain row numbers is well defined, and matching 0 to 39 shows that no row was
        // dropped or repeated.
        std::sort(order.begin(), order.end());
        Rows all(values.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = int(i);
        }
        EXPECT_EQ(all, order) << "type " << type;
    }
}

// Key prefixes agree with `compare` wherever they differ, for every
// comparator and direction, over numbers of every form and values that
// have none (texts, nil, NaN, +infinity, booleans, large integers); equal
// prefixes only for values that tie.
TEST(SimpleSortCriterionTest, KeyPrefixesOrderAsTheComparator)
{
    const double k_INF = std::numeric_limits<double>::infinity();
    // Several values are equal in different forms, such as integer 0 with 0.0 and -0.0, or integer
    // 7 with 7.0. The extremes (smallest positive double, 1e300, the limits of int) test the ends
    // of the word's range.
    const std::vector<Datum> values = {
        Datum::createInteger(0), Datum::createInteger(-1), Datum::createInteger(7),
        Datum::createInteger(std::numeric_limits<int>::min()),
        Datum::createInteger(std::numeric_limits<int>::max()),
        Datum::createDouble(0.0), Datum::createDouble(-0.0), Datum::createDouble(-0.5),
        Datum::createDouble(7.0), Datum::createDouble(1e300), Datum::createDouble(-1e300),
        Datum::createDouble(-k_INF), Datum::createDouble(k_INF),
        Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
        Datum::createDouble(4.9e-324), Datum::createBoolean(true),
        Datum::createInteger64(std::int64_t(1) << 53, nullptr), Datum::createNull(),
        text("3"), text("abc")};
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table(&allocator);
    fill(&table, values);
    for (const int type : {int(tukt::e_STRICT), int(tukt::e_NUMERICAL),
                           int(tukt::e_LEXICOGRAPHICAL), int(tukt::e_ABSOLUTE_NUMERICAL)}) {
        for (const bool ascending : {true, false}) {
            tuks::SimpleSortCriterion criterion(&allocator);
            criterion.setColumn("v");
            criterion.setComparatorType(type);
            criterion.d_ascending = ascending;
            // No driver is used here, so the test has to resolve before it fills caches; otherwise
            // they would all stay null.
            criterion.resolve(table);
            std::vector<tuks::SortCriterionCache *> caches(values.size(), nullptr);
            int                                     withPrefix = 0;
            for (std::size_t i = 0; i < values.size(); ++i) {
                criterion.updateCache(caches[i], nullptr, tukp::RowRef{&table, int(i)},
                                      &allocator);
            }
            for (std::size_t i = 0; i < values.size(); ++i) {
                std::uint64_t a[2];
                // Starts as true so that the check below fails if `keyPrefix` returns 0 without
                // writing false.
                bool          completeA = true;
                const int     countA    = criterion.keyPrefix(caches[i], a, 2, &completeA);
                EXPECT_EQ(countA == 1, completeA) << i;
                if (countA == 0) {
                    continue;
                }
                ++withPrefix;
                // Runs over all pairs, including a row with itself and both orders of each pair,
                // so symmetry and ties are covered too.
                for (std::size_t j = 0; j < values.size(); ++j) {
                    std::uint64_t b[2];
                    bool          completeB = false;
                    if (criterion.keyPrefix(caches[j], b, 2, &completeB) == 0) {
                        continue;
                    }
                    const int order = criterion.compare(tukp::RowRef{&table, int(i)},
                                                        tukp::RowRef{&table, int(j)},
                                                        caches[i], caches[j]);
                    // Exact: equal words for ties, the order otherwise.
                    EXPECT_EQ((a[0] > b[0]) - (a[0] < b[0]), (order > 0) - (order < 0))
                        << "type " << type << " ascending " << ascending << " rows " << i
                        << ", " << j;
                }
            }
            // Of the 20 values, 5 are INTEGERs and 8 are doubles other than NaN and +infinity;
            // -infinity is among the 8. The count also keeps the pair checks from passing merely
            // because no row had a word.
            EXPECT_EQ(13, withPrefix) << "the INTEGERs and plain doubles";
            for (tuks::SortCriterionCache *cache : caches) {
                tuks::SortCriterionCache::destroy(cache, &allocator);
            }
        }
    }
    for (const Datum &value : values) {
        Datum::destroy(value, nullptr);  // the 64-bit integer's block
    }
}

}  // namespace
}  // namespace tuks_simplesortcriterion_t
