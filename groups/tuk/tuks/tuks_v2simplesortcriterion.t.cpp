/*
 * Sorts and compares the rows of a small two-column table through a configured criterion and
 * checks the resulting orders and claims. The fixture fills the table, its helpers configure
 * criteria, and a test sort driver binds the column and runs the comparisons. Answers that depend
 * on a resolved column are therefore asked after the driver is built. Two tests also ask a
 * partition criterion, as an example of one that makes no claim about its order. Table, criteria
 * and drivers share the fixture's allocator, so the fixture is declared first and outlives them.
 */
#include <tuks_v2simplesortcriterion.h>

#include <tuks_v2chainsortcriterion.h>
#include <tuks_allequalsortcriterion.h>
#include <tuks_testsortdriver.h>
#include <tuks_v2partitionsortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_indexrangeset.h>
#include <tukt_comparatorutil.h>
#include <tukt_datumorderingvisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

namespace tuks_v2simplesortcriterion_t {
namespace {

using kemd::Datum;
using Rows = std::vector<int>;

// The callers here pass string literals, which last for the whole program, so a datum that merely
// refers to the characters stays valid.
Datum text(const char *value) { return Datum::createStringRef(value, nullptr); }

std::vector<kemd::ManagedDatum> list(std::vector<Datum> values)
{
    // All elements are created up front and filled by position, so the order of `values` is kept
    // and an empty list gives an empty result.
    std::vector<kemd::ManagedDatum> result(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        result[i].assign(values[i]);
    }
    return result;
}

// Columns "a" (texts) and "b" (integers), one row per pair.
struct Fixture {
    // Declared before the table, which keeps its address: members are destroyed in reverse order,
    // so the table goes first.
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table{&allocator};

    // The length of `a` sets the number of rows; `b` must be at least as long, since it is indexed
    // without a check.
    Fixture(std::vector<Datum> a, std::vector<int> b)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(int(a.size()));
        for (std::size_t row = 0; row < a.size(); ++row) {
            table.setValue(int(row), 0, a[row]);
            table.setValue(int(row), 1, Datum::createInteger(b[row]));
        }
    }

    // The criterion comes back configured but not resolved; until something resolves it against
    // the table, it is neutral.
    kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion>
    simple(const char *column, int type = 0, int direction = 1)
    {
        auto criterion =
            kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(
                &allocator, &allocator);
        criterion->setColumn(column);
        criterion->setComparatorType(type);
        criterion->d_direction = direction;
        return criterion;
    }

    kyrma::ManagedPtr<tuks::v2::PartitionSortCriterion>
    partition(const char *column, std::vector<Datum> leading,
              std::vector<Datum> trailing)
    {
        auto criterion =
            kyrma::ManagedPtrUtil::make<tuks::v2::PartitionSortCriterion>(
                &allocator, &allocator);
        criterion->setColumn(column);
        criterion->setPartitions(list(leading), list(trailing));
        return criterion;
    }
};

TEST(V2SimpleSortCriterionTest, OrdersAndNegates)
{
    Fixture f({text("10"), text("9"), Datum::createNull(), text("x")},
              {0, 0, 0, 0});
    // As texts "10" sorts before "9" because '1' is the smaller byte; as numbers 9 comes first,
    // which swaps rows 0 and 1. NIL leads both orders, and direction -1 reverses the whole order,
    // NIL included. Type 42 is not listed and must behave as strict.
    const struct {
        int  type;
        int  direction;
        Rows expected;
    } cases[] = {
        {tukt::e_STRICT, 1, {2, 0, 1, 3}},
        {tukt::e_NUMERICAL, 1, {2, 1, 0, 3}},
        {tukt::e_NUMERICAL, -1, {3, 0, 1, 2}},  // NIL last
        {42, 1, {2, 0, 1, 3}},
    };
    for (const auto &c : cases) {
        auto criterion = f.simple("a", c.type, c.direction);
        EXPECT_EQ(tukt::ComparatorUtil::compareFunction(c.type),
                  criterion->compareFunction());
        tuks::TestSortDriverV2 driver(criterion.get(), f.table, {},
                                      &f.allocator);
        // The criterion has no property updater, so the driver has nothing to reserve for each
        // row.
        EXPECT_EQ(0, driver.numProperties());
        EXPECT_EQ(c.expected, driver.order()) << "type " << c.type;
    }
}

TEST(V2SimpleSortCriterionTest, EachRowReadsThroughItsOwnColumnMap)
{
    Fixture f({text("c"), text("a"), text("b")}, {1, 2, 3});
    auto    criterion = f.simple("a");
    // Row 1 keeps its values in reverse column order.
    tuks::TestSortDriverV2 driver(criterion.get(), f.table,
                                  {false, true, false}, &f.allocator);
    EXPECT_NE(nullptr, driver.rowView(1).columnMap);
    EXPECT_EQ(Rows({1, 2, 0}), driver.order());
    // Here rows 0 and 2 are the reversed ones. Read at a fixed position they would show the texts
    // "c" and "b" instead of 1 and 3, and the descending order would be 0, 2, 1 rather than 2, 1,
    // 0.
    auto byB = f.simple("b", 0, -1);
    tuks::TestSortDriverV2 byBDriver(byB.get(), f.table, {true, false, true},
                                     &f.allocator);
    EXPECT_EQ(Rows({2, 1, 0}), byBDriver.order());
}

TEST(V2SimpleSortCriterionTest, UnresolvedColumnIsNeutral)
{
    Fixture            f({text("b"), text("a")}, {2, 1});
    auto               criterion = f.simple("zz");
    std::pmr::set<int> columns(&f.allocator);
    criterion->resolve(f.table, &columns);
    EXPECT_TRUE(columns.empty());
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    EXPECT_EQ(0, driver.compare(0, 1));
    // Ascending texts would give 1, 0; with every comparison 0 the rows stay in table order.
    EXPECT_EQ(Rows({0, 1}), driver.order());
}

TEST(V2SimpleSortCriterionTest, OnlyTheStrictCompareClaimsAWeakOrder)
{
    Fixture    f({text("a")}, {1});
    const Datum nan = Datum::createDouble(std::numeric_limits<double>::quiet_NaN());
    // A NaN spoils the weak order because it ties doubles that differ: it ties both 2.5 and 4.0,
    // yet 2.5 comes before 4.0. The other comparator types answer false even for plain values.
    const struct {
        int   type;
        Datum value;
        bool  weak;
    } cases[] = {
        {tukt::e_STRICT, Datum::createInteger(3), true},
        {tukt::e_STRICT, Datum::createDouble(2.5), true},
        {tukt::e_STRICT, text("x"), true},
        {tukt::e_STRICT, nan, false},
        {tukt::e_NUMERICAL, Datum::createInteger(3), false},
        {tukt::e_LEXICOGRAPHICAL, text("x"), false},
    };
    for (const auto &c : cases) {
        // Reversing a weak order leaves it weak, so both directions must give the same answer.
        for (const int direction : {1, -1}) {
            EXPECT_EQ(c.weak, f.simple("a", c.type, direction)->isWeakOrderOver(c.value))
                << "type " << c.type;
        }
    }
    // Criteria that cannot tell say no.
    EXPECT_FALSE(f.partition("a", {text("a")}, {})->isWeakOrderOver(text("a")));
}

TEST(V2SimpleSortCriterionTest, StrictDirectionOrdersPlainNumbersAsCompareDoes)
{
    // Plain numbers of both kinds and their edges among values that are
    // not plain; every row's value against every other's.
    const double k_INF = std::numeric_limits<double>::infinity();
    Fixture      f({Datum::createInteger(3), Datum::createDouble(2.5), Datum::createDouble(-0.0),
                    Datum::createInteger(0), Datum::createDouble(-k_INF),
                    Datum::createDouble(k_INF),
                    Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
                    Datum::createInteger(std::numeric_limits<int>::min()),
                    Datum::createDouble(3.0), Datum::createNull(), text("3"),
                    Datum::createBoolean(true)},
                   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Type 42 falls back to the strict function and so keeps its direction. A direction of 2 or 0,
    // another compare function or the unknown column "zz" each gives 0.
    const struct {
        const char *column;
        int         type;
        int         direction;
        int         expected;
    } cases[] = {
        {"a", tukt::e_STRICT, 1, 1},        {"a", tukt::e_STRICT, -1, -1},
        {"a", 42, 1, 1},                    {"a", tukt::e_NUMERICAL, 1, 0},
        {"a", tukt::e_LEXICOGRAPHICAL, -1, 0}, {"a", tukt::e_STRICT, 2, 0},
        {"a", tukt::e_STRICT, 0, 0},        {"zz", tukt::e_STRICT, 1, 0},
    };
    for (const auto &c : cases) {
        auto                   criterion = f.simple(c.column, c.type, c.direction);
        tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
        // Asked after the driver is built, because an unresolved column would answer 0 in every
        // case.
        ASSERT_EQ(c.expected, criterion->strictOrderDirection())
            << c.column << " type " << c.type << " direction " << c.direction;
        if (c.expected == 0) {
            continue;
        }
        kemd::ManagedDatum buffer, other;
        for (int i = 0; i < f.table.numRows(); ++i) {
            for (int j = 0; j < f.table.numRows(); ++j) {
                double x = 0, y = 0;
                if (!tukt::DatumOrderingVisitor::plainNumberOf(*f.table.valuePtr(&buffer, i, 0), &x)
                    || !tukt::DatumOrderingVisitor::plainNumberOf(*f.table.valuePtr(&other, j, 0), &y)) {
                    continue;
                }
                const int order = driver.compare(i, j);
                // Both sides are reduced to a sign, since `compare` may return any magnitude. For
                // 3 against 2.5 the value part is 1, so direction -1 expects -1; -0.0 against 0
                // expects 0 either way.
                EXPECT_EQ(c.expected * ((x > y) - (y > x)), (order > 0) - (order < 0))
                    << "rows " << i << " and " << j << " direction " << c.direction;
            }
        }
    }
    // Criteria that cannot tell say 0.
    EXPECT_EQ(0, f.partition("a", {text("a")}, {})->strictOrderDirection());
}

}  // namespace
}  // namespace tuks_v2simplesortcriterion_t
