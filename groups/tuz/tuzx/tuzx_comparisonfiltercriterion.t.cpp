/*
 * Exercises the comparison criterion through its public interface: operands are built by small
 * helpers, bound to in-memory tables and evaluated row by row. The tests check the outcome of each
 * operation, agreement with `jatx::ValueCompare` over a grid of value pairs, column lookup by
 * name, rebinding, the configuration text, and equality, hash and cloning. Tests that evaluate
 * call `bind` first, because column operands stay unresolved until then. Most cases sit in tables
 * whose last field or name is printed on failure, so a failing row can be told apart from its
 * neighbours.
 */
#include <tuzx_comparisonfiltercriterion.h>

#include <tuzx_testsupport.t.h>

#include <tukf_filtercriterionutil.h>

#include <tukp_columnid.h>
#include <tukp_columnorvalue.h>

#include <jatx_valuecompare.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

#include <limits>

#include <gtest/gtest.h>

namespace tuzx_comparisonfiltercriterion_t {
namespace {

using kemd::Datum;
using tukp::ColumnId;
using tukp::ColumnOrValue;
using tuzx::ComparisonFilterCriterion;
using namespace tuzx_testsupport;
typedef ComparisonFilterCriterion C;

// Leaves the operand holding a name, which only `bind` can turn into an index; the `int` overload
// starts from an index instead.
ColumnOrValue column(const char *name) { return ColumnOrValue(ColumnId(name)); }
ColumnOrValue column(int index) { return ColumnOrValue(ColumnId(index)); }
// Goes through a default-constructed operand, which is the empty operand that other cases use
// directly, and makes it a constant with `setValue`.
ColumnOrValue constant(const Datum &value)
{
    ColumnOrValue operand;
    operand.setValue(value);
    return operand;
}

// Rows of (price, name): 3 "apple", 5 "Pear", nil nil, error, 7 "kiwi".
std::unique_ptr<tukb::BasicTable> fruitTable()
{
    // The column names are "Price" and "NAME" while the tests mostly ask for "price" and "name",
    // so nearly every lookup here also depends on matching without letter case. The row order
    // matters: the expected vectors below list their results for rows 0 to 4 in this order.
    return makeTable({"Price", "NAME"},
                     {{num(3), Datum::copyString("apple", nullptr)},
                      {num(5), Datum::copyString("Pear", nullptr)},
                      {nil(), nil()},
                      {Datum::createError(2, {}, nullptr), nil()},
                      {num(7), Datum::copyString("kiwi", nullptr)}});
}

// Returns one flag per row, in row order, so that a whole table's outcome compares against a
// single expected vector. It does not bind, which lets a caller observe a criterion both before
// and after `bind`.
std::vector<bool> passes(const tukf::FilterCriterion &criterion,
                         const tukp::Table           &table)
{
    std::vector<bool> result;
    for (int row = 0; row < table.numRows(); ++row) {
        result.push_back(criterion.evaluate(tukp::RowRef{&table, row}));
    }
    return result;
}

// Each expected vector follows the five fruit rows. For `price < 5`, 3 passes, 5 fails, nil passes
// because it orders below numbers, the ERROR cell fails, and 7 fails: {true, false, true, false,
// false}. With the operands swapped, `5 < price` passes for 7 alone, and nil now fails because 5
// is not below it.
TEST(ComparisonFilterCriterion, ComparesTheOperandsUnderEachOperation)
{
    struct Case {
        ColumnOrValue     lhs;
        ColumnOrValue     rhs;
        int               operation;
        std::vector<bool> expected;
        const char       *what;
    } const cases[] = {
        {column("price"), constant(num(5)), C::e_LESS_THAN,
         {true, false, true, false, false}, "nil is below every number"},
        {column("price"), constant(num(5)), C::e_LESS_THAN_EQUAL,
         {true, true, true, false, false}, "<="},
        {column("price"), constant(num(5)), C::e_GREATER_THAN,
         {false, false, false, false, true}, ">"},
        {column("price"), constant(num(5)), C::e_GREATER_THAN_EQUAL,
         {false, true, false, false, true}, ">="},
        {column("price"), constant(num(5)), C::e_EQUALS,
         {false, true, false, false, false}, "=="},
        {column("price"), constant(num(5)), C::e_NOT_EQUAL,
         {true, false, true, false, true}, "an ERROR cell fails even !="},
        {constant(num(5)), column("price"), C::e_LESS_THAN,
         {false, false, false, false, true}, "constant on the left"},
        {column("name"), constant(Datum::copyString("PEAR", nullptr)),
         C::e_EQUALS, {false, true, false, false, false}, "texts without case"},
        {column("name"), column("name"), C::e_EQUALS,
         {true, true, true, true, true}, "two columns, nil equals nil"},
        {column(0), constant(num(3)), C::e_EQUALS,
         {true, false, false, false, false}, "a column by index"},
        {column("price"), constant(num(5)), 7,
         {false, false, false, false, false}, "an unknown operation"},
        {column("price"), ColumnOrValue(), C::e_NOT_EQUAL,
         {false, false, false, false, false}, "an empty operand"},
        {column("price"), constant(Datum::createError(4, {}, nullptr)),
         C::e_NOT_EQUAL, {false, false, false, false, false},
         "an ERROR constant"},
        {column("missing"), constant(num(5)), C::e_NOT_EQUAL,
         {false, false, false, false, false}, "a missing column"},
        {column(2), constant(num(5)), C::e_NOT_EQUAL,
         {false, false, false, false, false}, "an index past the columns"},
    };
    auto table = fruitTable();
    for (const Case &c : cases) {
        // A new criterion per case starts with unresolved operands; one reused from the case
        // before would already be bound and could not show the rejection before `bind`.
        ComparisonFilterCriterion criterion(c.lhs, c.rhs, c.operation);
        // The vector's length of 5 must match the number of rows in `fruitTable`, as must the
        // length of each `expected` list.
        EXPECT_EQ((std::vector<bool>(5, false)), passes(criterion, *table))
            << c.what << ": nothing passes before bind";
        criterion.bind(*table);
        EXPECT_EQ(c.expected, passes(criterion, *table)) << c.what;
    }
}

// Runs 16 values against 16 values under 6 operations, 1536 comparisons, with the language's own
// comparison as the reference. The values pair up where a shortcut could drift: integer 3, double
// 3 and 64-bit 3, the two signed zeros, NaN against itself, the text "3" against the number, and
// texts that differ only in case.
TEST(ComparisonFilterCriterion, AnswersAsTheLanguagesComparisonForEveryPair)
{
    // Numbers take a short path: it must agree with the general one.
    const double inf = std::numeric_limits<double>::infinity();
    const Datum  values[] = {
        Datum::createInteger(3),   Datum::createInteger(-7), Datum::createDouble(3),
        Datum::createDouble(-0.0), Datum::createDouble(0),   Datum::createDouble(2.5),
        Datum::createDouble(inf),  Datum::createDouble(-inf),
        Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
        Datum::createInteger64(3, nullptr), Datum::createBoolean(true),
        Datum::createBoolean(false), Datum::copyString("3", nullptr),
        Datum::copyString("abc", nullptr), Datum::copyString("ABC", nullptr), nil()};
    // Both operands are constants, so the table's content plays no part in the answer; its single
    // nil row is there because `evaluate` needs a row to be given.
    auto table = makeTable({"x"}, {{nil()}});
    for (const Datum &l : values) {
        for (const Datum &r : values) {
            // Walks the codes from `e_LESS_THAN` (-1) to `e_NOT_EQUAL` (4). The loop relies on the
            // codes being contiguous, and a new operation needs a higher upper bound to be
            // covered.
            for (int operation = -1; operation <= 4; ++operation) {
                ComparisonFilterCriterion criterion(constant(l), constant(r), operation);
                criterion.bind(*table);
                // Starting from false means that a pair for which `compare` wrote no answer would
                // be expected to reject the row.
                bool expected = false;
                jatx::ValueCompare::compare(&expected, l, r, operation, nullptr);
                EXPECT_EQ(expected, criterion.evaluate(tukp::RowRef{table.get(), 0}))
                    << describe(l) << " " << C::operationName(operation) << " "
                    << describe(r);
            }
        }
    }
}

// A name must match in full: "pric" and "prices" are one letter short of and one letter beyond
// "price", and both stay unresolved, as does the empty name. An unresolved operand shows up as an
// empty column list.
TEST(ComparisonFilterCriterion, FindsColumnsWithoutLetterCase)
{
    struct Case {
        const char      *name;
        std::vector<int> columns;
    } const cases[] = {
        {"price", {0}}, {"PRICE", {0}}, {"pRiCe", {0}}, {"name", {1}},
        {"Name", {1}},  {"pric", {}},   {"prices", {}}, {"", {}},
    };
    auto table = fruitTable();
    for (const Case &c : cases) {
        ComparisonFilterCriterion criterion(column(c.name), constant(num(1)),
                                            C::e_EQUALS);
        criterion.bind(*table);
        std::pmr::vector<int> columns;
        criterion.appendDependentColumns(&columns);
        EXPECT_EQ(std::pmr::vector<int>(c.columns.begin(), c.columns.end()),
                  columns)
            << c.name;
    }
    // The first column of a name that two share ignoring case.
    auto twice = makeTable({"a", "b", "A"}, {{num(1), num(2), num(3)}});
    // "A" matches column 0 ("a") before column 2 ("A"), even though the latter has the exact
    // spelling. The values tell the two apart as well: 1 < 2 passes, whereas reading column 2
    // would give 3 < 2 and fail.
    ComparisonFilterCriterion criterion(column("A"), column("b"), C::e_LESS_THAN);
    criterion.bind(*twice);
    std::pmr::vector<int> columns;
    criterion.appendDependentColumns(&columns);
    EXPECT_EQ((std::pmr::vector<int>{0, 1}), columns) << "left, then right";
    EXPECT_TRUE(criterion.evaluate(tukp::RowRef{twice.get(), 0}));
}

// Binds one criterion three times: to a table without "qty", to one that has it at index 1, and
// back to the first. The middle table's row passes as 3 > 2. The last step shows that `bind`
// clears an earlier resolution; a stale index 1 would otherwise read the "NAME" column.
TEST(ComparisonFilterCriterion, BindFollowsColumnChanges)
{
    auto                      table = fruitTable();
    ComparisonFilterCriterion criterion(column("qty"), constant(num(2)),
                                        C::e_GREATER_THAN);
    criterion.bind(*table);
    EXPECT_FALSE(criterion.evaluate(tukp::RowRef{table.get(), 0}));
    auto withQty = makeTable({"x", "QTY"}, {{num(0), num(3)}});
    criterion.bind(*withQty);
    EXPECT_TRUE(criterion.evaluate(tukp::RowRef{withQty.get(), 0}));
    criterion.bind(*table);
    std::pmr::vector<int> columns;
    criterion.appendDependentColumns(&columns);
    EXPECT_TRUE(columns.empty()) << "a column that went away is unresolved again";
}

// An index is written as a number and a name with the spelling it was given. An operand built from
// an empty `ColumnId` is written as {}, just like a default-constructed one.
TEST(ComparisonFilterCriterion, WritesItsConfiguration)
{
    struct Case {
        ColumnOrValue lhs;
        ColumnOrValue rhs;
        int           operation;
        const char   *expected;
    } const cases[] = {
        {column(2), constant(Datum::createInteger(5)), C::e_LESS_THAN,
         R"({"type": "comparison", "lh_operand": {"columnId": 2}, )"
         R"("rh_operand": {"value": 5}, "operation": "LESS_THAN"})"},
        {column("Price"), constant(Datum::copyString("x", nullptr)), C::e_EQUALS,
         R"({"type": "comparison", "lh_operand": {"columnId": "Price"}, )"
         R"("rh_operand": {"value": "x"}, "operation": "EQUALS"})"},
        {ColumnOrValue(), ColumnOrValue(ColumnId()), C::e_GREATER_THAN,
         R"({"type": "comparison", "lh_operand": {}, "rh_operand": {}, )"
         R"("operation": "GREATER_THAN"})"},
    };
    for (const Case &c : cases) {
        ComparisonFilterCriterion criterion(c.lhs, c.rhs, c.operation);
        kemd::ManagedDatum        datum;
        criterion.toDatum(&datum);
        EXPECT_EQ(c.expected, describe(datum.datum()));
    }
    // The pairs cover every named code and then 5 and -2, the nearest codes outside the range on
    // either side.
    const std::pair<int, const char *> names[] = {
        {-1, "LESS_THAN"},       {0, "EQUALS"},
        {1, "GREATER_THAN"},     {2, "LESS_THAN_EQUAL"},
        {3, "GREATER_THAN_EQUAL"}, {4, "NOT_EQUAL"},
        {5, "UNKNOWN"},          {-2, "UNKNOWN"}};
    for (const auto &[code, name] : names) {
        EXPECT_EQ(name, C::operationName(code)) << code;
    }
}

TEST(ComparisonFilterCriterion, EqualityHashAndDeepCopies)
{
    const ComparisonFilterCriterion base(column("a"), constant(num(1)), C::e_EQUALS);
    struct Case {
        ComparisonFilterCriterion other;
        bool                      equal;
        const char               *what;
    } const cases[] = {
        {{column("a"), constant(num(1)), C::e_EQUALS}, true, "the same"},
        {{column("A"), constant(num(1)), C::e_EQUALS}, false, "name bytes count"},
        {{column("a"), constant(num(2)), C::e_EQUALS}, false, "another constant"},
        {{column("a"), constant(num(1)), C::e_NOT_EQUAL}, false, "another operation"},
        {{constant(num(1)), column("a"), C::e_EQUALS}, false, "operands swapped"},
        {{column(0), constant(num(1)), C::e_EQUALS}, false, "an index, not a name"},
    };
    // None of these criteria is bound, so only the operands and the operation are compared. Names
    // that `bind` would resolve to the same column, "a" and "A", still make unequal criteria.
    // Unequal criteria may in general share a hash; the check holds here because these fixed
    // inputs hash apart.
    for (const Case &c : cases) {
        EXPECT_EQ(c.equal, base.isEqual(c.other)) << c.what;
        EXPECT_EQ(c.equal, base.hash() == c.other.hash()) << c.what;
    }

    // The hash: left operand, right operand, then the code as 4 bytes.
    kyrh::SpookyHasher hasher = tukf::FilterCriterionUtil::hasher();
    tukf::FilterCriterionUtil::hashAppendOperand(hasher, base.lhOperand());
    tukf::FilterCriterionUtil::hashAppendOperand(hasher, base.rhOperand());
    // `e_EQUALS` is 0, so the code's four bytes are all zero whatever the byte order.
    const unsigned char code[4] = {0, 0, 0, 0};
    hasher.append(code, 4);
    EXPECT_EQ(tukf::FilterCriterionUtil::finish(hasher), base.hash());

    // A clone is deep: binding it leaves the original unresolved.
    auto                      table = fruitTable();
    kyrma::Allocator         *a     = kyrma::DefaultAllocator::instance();
    ComparisonFilterCriterion original(column("price"), constant(num(4)),
                                       C::e_LESS_THAN);
    auto clone = original.clone(a);
    clone->bind(*table);
    // The clone is bound and the original is not, yet they are equal: the resolved column takes no
    // part in equality. Row 0 then passes for the clone, as 3 < 4, and is rejected by the
    // original.
    EXPECT_TRUE(clone->isEqual(original));
    EXPECT_TRUE(clone->evaluate(tukp::RowRef{table.get(), 0}));
    EXPECT_FALSE(original.evaluate(tukp::RowRef{table.get(), 0}));
}

}  // namespace
}  // namespace tuzx_comparisonfiltercriterion_t
