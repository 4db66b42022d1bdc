/*
 * Checks the simple criterion from its comparison results to its hash and printed form. The
 * comparison tests go through compare, which evaluates two constants on an empty row; the column
 * tests bind a criterion to a Fixture table and evaluate single rows, binding again once the
 * columns move. The hash test rebuilds the expected bytes by hand, and the datum and clone tests
 * count the blocks of a test allocator.
 */
#include <tukf_simplefiltercriterion.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_rowref.h>

#include <tukt_datumhashutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrh_spookyhasher.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tukf_simplefiltercriterion_t {
namespace {

using kemd::Datum;
using tukf::SimpleFilterCriterion;
using tukp::ColumnId;
using tukp::ColumnOrValue;
using Op = SimpleFilterCriterion::Operation;

// NaN is unequal to itself and has no order against another double, which makes it the value that
// tells "not decided" apart from "equal" and "less".
const double k_NAN = std::numeric_limits<double>::quiet_NaN();

// The datum is built with a null allocator on string literals, whose characters live as long as
// the program, so the tests do not release it.
Datum text(const char *value)
{
    return Datum::createStringRef(std::string_view(value), nullptr);
}

// An operand set to nil this way still counts as a constant, whereas a default-constructed
// ColumnOrValue is empty; the missing-column test compares the two.
ColumnOrValue constant(const Datum &value)
{
    ColumnOrValue operand;
    operand.setValue(value);
    return operand;
}

ColumnOrValue column(const char *name) { return ColumnOrValue(ColumnId(name)); }
ColumnOrValue column(int index) { return ColumnOrValue(ColumnId(index)); }

// Evaluates `operation` on two constants (no table is read).
bool compare(Op operation, const Datum &lhs, const Datum &rhs, bool caseSensitive)
{
    const SimpleFilterCriterion criterion(operation, constant(lhs),
                                          constant(rhs), caseSensitive);
    return criterion.evaluate(tukp::RowRef());
}

// For "B" < "a" the bytes 66 and 97 give true, but folded to "b" and "a" the result is false. For
// NaN against 1.0 the order is undecided, so LESS_THAN and GREATER_THAN are false while both
// OR-EQUAL forms are true; the flag changes nothing there, since caseless forms fall back when the
// operands are not both strings.
TEST(SimpleFilterCriterionTest, OperationTable)
{
    // Op(42) in the last row is a legal value because the enumeration has a fixed underlying type,
    // so the row tests how the criterion itself treats an unknown number.
    const struct {
        Op          operation;
        Datum       lhs;
        Datum       rhs;
        bool        sensitive;   // result with caseSensitive true
        bool        insensitive; // ... and false
        const char *what;
    } cases[] = {
        {SimpleFilterCriterion::e_EQUALS, text("Abc"), text("aBC"), false, true,
         "caseless equality of strings"},
        {SimpleFilterCriterion::e_EQUALS, text("1"), Datum::createInteger(1),
         false, false, "a string is no number"},
        {SimpleFilterCriterion::e_EQUALS, Datum::createInteger(1),
         Datum::createDouble(1.0), true, true, "1 equals 1.0"},
        {SimpleFilterCriterion::e_NOT_EQUAL, Datum::createDouble(k_NAN),
         Datum::createDouble(k_NAN), true, true, "NaN is not NaN"},
        {SimpleFilterCriterion::e_NOT_EQUAL, text("Abc"), text("aBC"), true,
         false, "caseless inequality"},
        {SimpleFilterCriterion::e_LESS_THAN, Datum::createInteger(5),
         text("0"), true, true, "numbers before strings"},
        {SimpleFilterCriterion::e_LESS_THAN, text("B"), text("a"), true, false,
         "upper case sorts first only case-sensitively"},
        {SimpleFilterCriterion::e_LESS_THAN, Datum::createDouble(k_NAN),
         Datum::createDouble(1.0), false, false, "NaN ties a double"},
        {SimpleFilterCriterion::e_LESS_THAN_EQUAL, Datum::createDouble(k_NAN),
         Datum::createDouble(1.0), true, true, "NaN ties a double"},
        {SimpleFilterCriterion::e_LESS_THAN_EQUAL, text("ab"), text("AB"),
         false, true, "caseless tie"},
        {SimpleFilterCriterion::e_GREATER_THAN, Datum::createDouble(2.5),
         Datum::createInteger(2), true, true, "numbers by value"},
        {SimpleFilterCriterion::e_GREATER_THAN, Datum::createDouble(k_NAN),
         Datum::createDouble(1.0), false, false, "NaN ties a double"},
        {SimpleFilterCriterion::e_GREATER_THAN_EQUAL, Datum::createDouble(k_NAN),
         Datum::createDouble(1.0), true, true, "NaN ties a double"},
        {SimpleFilterCriterion::e_GREATER_THAN_EQUAL, text("a"), text("B"),
         true, false, "caseless order"},
        {SimpleFilterCriterion::e_STARTS_WITH, text("Hello"), text("he"), false,
         true, "prefix"},
        {SimpleFilterCriterion::e_STARTS_WITH, text("Hello"), text(""), true,
         true, "empty prefix"},
        {SimpleFilterCriterion::e_STARTS_WITH, Datum::createInteger(12),
         text(""), false, false, "left is no string"},
        {SimpleFilterCriterion::e_STARTS_WITH, text("He"), text("Hello"), false,
         false, "prefix longer than the text"},
        {SimpleFilterCriterion::e_ENDS_WITH, text("Hello"), text("LLO"), false,
         true, "suffix"},
        {SimpleFilterCriterion::e_ENDS_WITH, text("Hello"), text("llo"), true,
         true, "exact suffix"},
        {SimpleFilterCriterion::e_CONTAINS, text("Hello"), text("ELL"), false,
         true, "substring"},
        {SimpleFilterCriterion::e_CONTAINS, text("Hello"), text(""), true, true,
         "empty substring"},
        {SimpleFilterCriterion::e_CONTAINS, text("Hi"), text("Hi!"), false,
         false, "longer than the text"},
        {SimpleFilterCriterion::e_CONTAINS, text("Hello"), text("lx"), false,
         false, "absent"},
        {SimpleFilterCriterion::e_CONTAINS, text("a1"), Datum::createInteger(1),
         false, false, "right is no string"},
        {Op(42), Datum::createInteger(1), Datum::createInteger(1), false, false,
         "unknown operation rejects"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.sensitive, compare(c.operation, c.lhs, c.rhs, true))
            << c.what << " (case-sensitive)";
        EXPECT_EQ(c.insensitive, compare(c.operation, c.lhs, c.rhs, false))
            << c.what << " (caseless)";
    }
}

// A table with an integer column "i" and a string column "s".
struct Fixture {
    tukb::BasicTable table;

    // Leaves i = 0, 10, 20 and s = "apple", "Banana" and an unset cell, which reads as null.
    // Columns and rows have to exist before their cells are set.
    Fixture()
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("i", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("s", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(3);
        for (int row = 0; row < 3; ++row) {
            table.setValue(row, 0, Datum::createInteger(row * 10));
        }
        table.setValue(0, 1, text("apple"));
        table.setValue(1, 1, text("Banana"));
    }

    // A criterion with a column operand must have been bound to this table first, as bind is what
    // resolves the column.
    bool passes(const SimpleFilterCriterion &criterion, int row) const
    {
        return criterion.evaluate(tukp::RowRef{&table, row});
    }
};

TEST(SimpleFilterCriterionTest, ReadsColumnsOfTheBoundTable)
{
    Fixture               f;
    SimpleFilterCriterion criterion(SimpleFilterCriterion::e_GREATER_THAN,
                                    column("i"),
                                    constant(Datum::createInteger(5)), true);
    criterion.bind(f.table);
    EXPECT_FALSE(f.passes(criterion, 0));
    EXPECT_TRUE(f.passes(criterion, 1));
    EXPECT_TRUE(f.passes(criterion, 2));

    // "Banana" starts with "b" after folding and "apple" does not; the unset cell of row 2 fails
    // because STARTS_WITH needs two strings.
    SimpleFilterCriterion prefix(SimpleFilterCriterion::e_STARTS_WITH,
                                 column(1), constant(text("b")), false);
    prefix.bind(f.table);
    EXPECT_FALSE(f.passes(prefix, 0));
    EXPECT_TRUE(f.passes(prefix, 1));
    EXPECT_FALSE(f.passes(prefix, 2)) << "a null cell is no string";
}

// Nil equals nil, sorts before numbers and strings, and is not less than itself. It equals neither
// 0 nor the empty text, so a missing column is not mistaken for a blank one.
TEST(SimpleFilterCriterionTest, AMissingColumnComparesNil)
{
    Fixture f;
    const struct {
        Op    operation;
        Datum constant;
        bool  passes;
    } cases[] = {
        {SimpleFilterCriterion::e_EQUALS, Datum::createNull(), true},
        {SimpleFilterCriterion::e_EQUALS, Datum::createInteger(0), false},
        {SimpleFilterCriterion::e_EQUALS, text(""), false},
        {SimpleFilterCriterion::e_LESS_THAN, Datum::createInteger(-100), true},
        {SimpleFilterCriterion::e_LESS_THAN, text("x"), true},
        {SimpleFilterCriterion::e_LESS_THAN, Datum::createNull(), false},
    };
    for (const auto &c : cases) {
        // Four ways to have no column: an unknown name, an index past the two columns, a reference
        // to no column, and an empty operand. They must give the same result.
        for (const ColumnOrValue &missing :
             {column("nothing"), column(7), ColumnOrValue(ColumnId()),
              ColumnOrValue()}) {
            SimpleFilterCriterion criterion(c.operation, missing,
                                            constant(c.constant), true);
            criterion.bind(f.table);
            // Row 1 holds 10 and "Banana", so an operand wrongly resolved to a real column would
            // show: 10 < -100 is false where nil < -100 is true.
            EXPECT_EQ(c.passes, f.passes(criterion, 1))
                << "operation " << int(c.operation) << " against "
                << c.constant << ", missing kind " << missing.kind();
        }
    }
}

TEST(SimpleFilterCriterionTest, BindFollowsTheColumnsAndReportsThem)
{
    Fixture               f;
    SimpleFilterCriterion criterion(SimpleFilterCriterion::e_EQUALS,
                                    column("s"), column("i"), true);
    std::pmr::vector<int> columns;
    criterion.appendDependentColumns(&columns);
    EXPECT_TRUE(columns.empty()) << "nothing resolved before bind";

    criterion.bind(f.table);
    criterion.appendDependentColumns(&columns);
    // s is column 1 and i is column 0; the order follows the operands, not the indexes.
    EXPECT_EQ((std::pmr::vector<int>{1, 0}), columns) << "left first";

    // One new column at the front moves s to 2 and i to 1. The second bind makes the criterion
    // pick up the new places.
    f.table.insertCols(tukt::IndexRange{0, 1});
    criterion.bind(f.table);
    columns.clear();
    criterion.appendDependentColumns(&columns);
    EXPECT_EQ((std::pmr::vector<int>{2, 1}), columns);

    SimpleFilterCriterion same(SimpleFilterCriterion::e_EQUALS, column("s"),
                               column("s"), true);
    same.bind(f.table);
    columns.clear();
    same.appendDependentColumns(&columns);
    EXPECT_EQ((std::pmr::vector<int>{2, 2}), columns) << "duplicates stay";

    // A constant depends on no column and "gone" does not resolve, so neither side adds an index.
    SimpleFilterCriterion constants(SimpleFilterCriterion::e_EQUALS,
                                    constant(Datum::createInteger(1)),
                                    column("gone"), true);
    constants.bind(f.table);
    columns.clear();
    constants.appendDependentColumns(&columns);
    EXPECT_TRUE(columns.empty());
}

TEST(SimpleFilterCriterionTest, EqualityAndHash)
{
    const SimpleFilterCriterion base(SimpleFilterCriterion::e_EQUALS, column(2),
                                     constant(text("x")), true);
    const SimpleFilterCriterion same(SimpleFilterCriterion::e_EQUALS, column(2),
                                     constant(text("x")), true);
    EXPECT_TRUE(base.isEqual(same));
    EXPECT_EQ(base.hash(), same.hash());

    // Each entry departs from base in one respect: case flag, operation, column index, a name
    // instead of an index, the constant, or the two operands swapped.
    const SimpleFilterCriterion others[] = {
        {SimpleFilterCriterion::e_EQUALS, column(2), constant(text("x")), false},
        {SimpleFilterCriterion::e_NOT_EQUAL, column(2), constant(text("x")),
         true},
        {SimpleFilterCriterion::e_EQUALS, column(3), constant(text("x")), true},
        {SimpleFilterCriterion::e_EQUALS, column("c"), constant(text("x")),
         true},
        {SimpleFilterCriterion::e_EQUALS, column(2), constant(text("y")), true},
        {SimpleFilterCriterion::e_EQUALS, constant(text("x")), column(2), true},
    };
    for (const SimpleFilterCriterion &other : others) {
        EXPECT_FALSE(base.isEqual(other)) << "operation " << other.operation();
        EXPECT_FALSE(other.isEqual(base));
        // Unequal criteria may in principle share a 32-bit hash; these inputs are fixed, so their
        // difference is a stable result.
        EXPECT_NE(base.hash(), other.hash());
    }

    // A copy bound to a table still equals and hashes alike: the resolved
    // index takes no part.
    Fixture               f;
    SimpleFilterCriterion bound(base);
    bound.bind(f.table);
    EXPECT_TRUE(bound.isEqual(base));
    EXPECT_EQ(base.hash(), bound.hash());
}

// Pins the bytes behind hash: left operand, right operand, operation, case flag. A change of
// order, width or seed breaks this test even when equality and hash still agree with each other.
TEST(SimpleFilterCriterionTest, HashBytes)
{
    // column by name "ab", constant INTEGER 7, operation 3, case-sensitive.
    const SimpleFilterCriterion criterion(
        SimpleFilterCriterion::e_LESS_THAN_EQUAL, column("ab"),
        constant(Datum::createInteger(7)), true);
    kyrh::SpookyHasher hasher(1, 2);
    // A name goes in as its characters followed by its length in four bytes, low byte first, here
    // 2.
    const unsigned char name[] = {'a', 'b', 2, 0, 0, 0};
    hasher.append(name, sizeof name);
    tukt::DatumHashUtil::hashAppend(hasher, Datum::createInteger(7));
    // Operation 3 in four bytes, low byte first, then one byte for the case flag.
    const unsigned char tail[] = {3, 0, 0, 0, 1};
    hasher.append(tail, sizeof tail);
    std::uint64_t first, second;
    hasher.finalize(&first, &second);
    // finalize yields two 64-bit values; the hash is the low 32 bits of the first.
    EXPECT_EQ(std::uint32_t(first), criterion.hash());

    // A reference to no column appends -1; an empty operand nothing.
    const SimpleFilterCriterion empty(SimpleFilterCriterion::e_EQUALS,
                                      ColumnOrValue(ColumnId()), ColumnOrValue(),
                                      false);
    kyrh::SpookyHasher expected(1, 2);
    // Four 0xff bytes are -1 in 32 bits, followed by operation 0 in four bytes and the flag 0:
    // nine bytes, with no trace of the empty right operand.
    const unsigned char bytes[] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0};
    expected.append(bytes, sizeof bytes);
    expected.finalize(&first, &second);
    EXPECT_EQ(std::uint32_t(first), empty.hash());
}

std::string printed(const kemd::ManagedDatum &datum)
{
    std::ostringstream stream;
    stream << datum.datum();
    return stream.str();
}

TEST(SimpleFilterCriterionTest, ToDatumNestsTheOperands)
{
    // Declared outside the inner block, so that the managed datum is gone before the blocks are
    // counted.
    kyrma::TestAllocator allocator;
    {
        const SimpleFilterCriterion criterion(SimpleFilterCriterion::e_EQUALS,
                                              column(2), constant(text("x")),
                                              true);
        kemd::ManagedDatum result(&allocator);
        // toDatum has to replace this value and give its block back; a leak would show in the
        // final count.
        result.assign(text("previous value, long enough for a block"));
        criterion.toDatum(&result);
        EXPECT_EQ("[ [ type = \"simple\" ] [ operation = \"EQUALS\" ] "
                  "[ lh_operand = [ [ columnId = 2 ] ] ] "
                  "[ rh_operand = [ [ value = \"x\" ] ] ] "
                  "[ caseSensitive = true ] ]",
                  printed(result));

        const SimpleFilterCriterion other(SimpleFilterCriterion::e_CONTAINS,
                                          column("name"),
                                          ColumnOrValue(ColumnId()), false);
        other.toDatum(&result);
        EXPECT_EQ("[ [ type = \"simple\" ] [ operation = \"CONTAINS\" ] "
                  "[ lh_operand = [ [ columnId = \"name\" ] ] ] "
                  "[ rh_operand = [ ] ] [ caseSensitive = false ] ]",
                  printed(result));

        // An unknown operation number is still written, with an empty name, instead of failing.
        const SimpleFilterCriterion unknown(Op(99), ColumnOrValue(),
                                            ColumnOrValue(), true);
        unknown.toDatum(&result);
        EXPECT_EQ("[ [ type = \"simple\" ] [ operation = \"\" ] "
                  "[ lh_operand = [ ] ] [ rh_operand = [ ] ] "
                  "[ caseSensitive = true ] ]",
                  printed(result));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(SimpleFilterCriterionTest, CloneIsDeepAndUsesTheAllocator)
{
    kyrma::TestAllocator allocator;
    {
        // Built without the test allocator, so a block counted after clone belongs to the copy.
        SimpleFilterCriterion original(
            SimpleFilterCriterion::e_STARTS_WITH, column("a column name"),
            constant(text("a constant long enough for a block")), false);
        kyrma::ManagedPtr<tukf::FilterCriterion> copy = original.clone(&allocator);
        EXPECT_LT(0, allocator.numBlocksInUse());
        EXPECT_TRUE(copy->isEqual(original));
        EXPECT_EQ(original.hash(), copy->hash());
        // The copy has not been bound and the row is empty; the column reads as nil, and
        // STARTS_WITH is false unless both operands are strings.
        EXPECT_FALSE(copy->evaluate(tukp::RowRef()))
            << "nil column vs string: no prefix";
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tukf_simplefiltercriterion_t
