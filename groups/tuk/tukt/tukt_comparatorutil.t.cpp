/*
 * Checks each comparison function against tables of value pairs, and the numeric reading of texts
 * and the number images against tables of their own. The order tables go through one helper that
 * compares every pair in both directions, so a function that is not antisymmetric fails. Datums
 * that need cleanup are registered with a local owner, which must outlive the comparisons that
 * read them. The last test compares no fixed results: it holds the number images against the
 * comparison functions themselves.
 */
#include <tukt_comparatorutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tukt_comparatorutil_t {
namespace {

using kemd::Datum;
using tukt::ComparatorUtil;

const double k_NAN = std::numeric_limits<double>::quiet_NaN();

// Datums of the tests, destroyed with the fixture.
class Values {
  public:
    // The null allocator passed here matches the one used in the helpers that create these datums.
    ~Values()
    {
        for (const Datum &datum : d_owned) {
            Datum::destroy(datum, nullptr);
        }
    }

    // Register a datum once only, since every entry is destroyed separately. The returned copy is
    // valid as long as this object lives.
    Datum own(const Datum &datum)
    {
        d_owned.push_back(datum);
        return datum;
    }

    Datum text(const std::string &value)
    {
        return own(Datum::copyString(value, nullptr));
    }

    Datum int64(std::int64_t value)
    {
        return own(Datum::createInteger64(value, nullptr));
    }

    Datum array(std::vector<Datum> elements)
    {
        kemd::DatumArrayBuilder builder(0, nullptr);
        builder.append(elements.data(), int(elements.size()));
        return own(builder.commit());
    }

    Datum map(const char *key, const Datum &value)
    {
        kemd::DatumMapBuilder builder(0, nullptr);
        builder.pushBack(key, value);
        return own(builder.commit());
    }

    Datum binary(const char *bytes)
    {
        // The length comes from `strlen`, so the bytes end before the first zero byte.
        return own(Datum::copyBinary(bytes, int(std::strlen(bytes)), nullptr));
    }

  private:
    std::vector<Datum> d_owned;
};

Datum i(int value) { return Datum::createInteger(value); }
Datum d(double value) { return Datum::createDouble(value); }

// One pair with the exact result of `compare(lhs, rhs)`; `line` is filled from `__LINE__`, so a
// failure in the shared helper points to its table row.
struct Case {
    int         line;
    Datum       lhs;
    Datum       rhs;
    int         expected;
};

// Every case must hold both ways: compare(rhs, lhs) is the negation.
void checkBothWays(ComparatorUtil::CompareFunction compare,
                   const std::vector<Case>        &cases)
{
    for (const Case &c : cases) {
        // The result must be exactly -1, 0 or 1, not just of the right sign. A tie expects 0 in
        // both directions.
        EXPECT_EQ(c.expected, compare(c.lhs, c.rhs)) << "line " << c.line;
        EXPECT_EQ(-c.expected, compare(c.rhs, c.lhs)) << "line " << c.line;
    }
}

TEST(ComparatorUtilTest, NumericValueReadsTheLeadingNumber)
{
    // The number has to come first: "12abc" gives 12, while the long text ending in 1 gives
    // nothing. "1e400" is beyond the range of a double and counts as unreadable, as does a comment
    // that never closes. The last text has 41 characters, more than the 32-byte scratch buffer
    // holds.
    const struct {
        const char *text;
        bool        numeric;
        double      value;
    } cases[] = {
        {"12abc", true, 12},
        {" 7", true, 7},
        {"/* c */ -3.5e1", true, -35},
        {"// line\n4", true, 4},
        {"+.5", true, 0.5},
        {"", false, 0},
        {"abc", false, 0},
        {"-", false, 0},
        {".", false, 0},
        {"1e99999999999", false, 0},
        {"1e400", false, 0},
        {"/* open", false, 0},
        {"a long text of forty characters or more: 1", false, 0},
        {"  123456789012345678901234567890123456789", true, 1.2345678901234568e38},
    };
    for (const auto &c : cases) {
        const std::optional<double> value = ComparatorUtil::numericValue(c.text);
        EXPECT_EQ(c.numeric, value.has_value()) << c.text;
        // The value is compared only where a number was expected and found, so the zeros in the
        // failing rows are mere fillers.
        if (value && c.numeric) {
            EXPECT_DOUBLE_EQ(c.value, *value) << c.text;
        }
    }
}

TEST(ComparatorUtilTest, NumericalOrder)
{
    Values             v;
    // From 2^53 on, neighbouring integers can share a double: 2^53 + 1 ties the double 2^53, but
    // still follows the INTEGER64 2^53.
    const std::int64_t two53 = std::int64_t(1) << 53;
    const Datum        date  = Datum::createDate(kemt::Date(2020, 1, 2));
    // The empty text is not numeric, so it follows even 1e300, yet it precedes "x" bytewise. In
    // arrays a numeric text counts as its number, so [1, "2"] ties [1.0, 2], while [1, 2] precedes
    // [1, "x"]. Maps with the same key tie whatever their values.
    checkBothWays(&ComparatorUtil::compareNumerical, {
        {__LINE__, v.text("10"), v.text("9"), 1},
        {__LINE__, v.text("10"), i(9), 1},
        {__LINE__, v.text("abc"), d(1e300), 1},
        {__LINE__, v.text(""), d(1e300), 1},
        {__LINE__, v.text("x"), i(-5), 1},
        {__LINE__, v.text(""), v.text("x"), -1},
        {__LINE__, v.text(""), v.text("5"), 1},
        {__LINE__, i(3), d(3.0), 0},
        {__LINE__, i(3), v.text("3"), 0},
        {__LINE__, d(3.0), v.text("3"), 0},
        {__LINE__, v.text("12abc"), i(12), 0},
        {__LINE__, v.int64(two53 + 1), d(double(two53)), 0},
        {__LINE__, v.int64(two53 + 1), v.int64(two53), 1},
        {__LINE__, v.int64(two53), d(double(two53)), 0},
        {__LINE__, Datum::createBoolean(true), i(0), 1},
        {__LINE__, Datum::createBoolean(true), i(2), -1},
        {__LINE__, Datum::createNull(), Datum::createBoolean(false), -1},
        {__LINE__, Datum::createNull(), v.text(""), -1},
        {__LINE__, Datum::createNull(), Datum::createNull(), 0},
        {__LINE__, date, i(5), 0},
        {__LINE__, v.binary("a"), v.binary("b"), 0},
        {__LINE__, d(k_NAN), i(5), 0},
        {__LINE__, d(k_NAN), d(k_NAN), 0},
        {__LINE__, v.text("apple"), v.text("banana"), -1},
        {__LINE__, v.array({i(1), i(2)}), v.array({i(1), i(2), i(0)}), -1},
        {__LINE__, v.array({i(1), i(2)}), v.array({i(1), v.text("x")}), -1},
        {__LINE__, v.array({i(1), v.text("2")}), v.array({d(1), i(2)}), 0},
        {__LINE__, v.map("a", i(1)), v.map("a", i(2)), 0},
        {__LINE__, v.map("a", i(1)), v.map("b", i(2)), -1},
        {__LINE__, v.map("a", i(2)), v.map("b", i(1)), 0},
        {__LINE__, Datum::createDate(kemt::Date(2020, 1, 1)), date, -1},
        {__LINE__, Datum::createError(1, "", nullptr), Datum::createError(2, "", nullptr), -1},
        {__LINE__, Datum::createUdt(nullptr, 1), Datum::createUdt(nullptr, 2),
         -1},
    });
}

TEST(ComparatorUtilTest, AbsoluteNumericalOrder)
{
    Values v;
    // The smallest 64-bit integer has the magnitude 2^63, one more than the largest one, and so
    // comes after it; the same holds for the int extremes. Taking magnitudes does not move texts
    // without a number: "x" still follows -100.
    checkBothWays(&ComparatorUtil::compareAbsoluteNumerical, {
        {__LINE__, i(-7), i(5), 1},
        {__LINE__, i(-7), v.text("-6"), 1},
        {__LINE__, v.text("-3"), i(3), 0},
        {__LINE__, d(-2.5), d(2.5), 0},
        {__LINE__, v.int64(std::numeric_limits<std::int64_t>::min()),
         v.int64(std::numeric_limits<std::int64_t>::max()), 1},
        {__LINE__, Datum::createInteger(std::numeric_limits<int>::min()),
         Datum::createInteger(std::numeric_limits<int>::max()), 1},
        {__LINE__, v.text("x"), i(-100), 1},
        {__LINE__, Datum::createNull(), i(0), -1},
        {__LINE__, v.array({i(-3)}), v.array({i(2)}), 1},
        {__LINE__, Datum::createBoolean(true), i(-1), 0},
    });
}

TEST(ComparatorUtilTest, AbsoluteDecimalsCompareMagnitudes)
{
    unsigned    flags    = 0;
    const Datum minusTwo = Datum::createDecimal64(
        kemdfp::DecimalCore::parse("-2", &flags), nullptr);
    const Datum one =
        Datum::createDecimal64(kemdfp::DecimalCore::parse("1", &flags), nullptr);
    // By magnitude 2 follows 1; by value -2 precedes 1. The same pair thus shows that the sign is
    // dropped in the absolute order alone.
    EXPECT_EQ(1, ComparatorUtil::compareAbsoluteNumerical(minusTwo, one));
    EXPECT_EQ(-1, ComparatorUtil::compareNumerical(minusTwo, one));
    // No owner object is used in this test, so both decimals are destroyed by hand; the
    // expectations above do not end the test when they fail.
    Datum::destroy(minusTwo, nullptr);
    Datum::destroy(one, nullptr);
}

TEST(ComparatorUtilTest, LexicographicalOrder)
{
    Values v;
    // The underscore, 0x5F, lies between 'Z' (0x5A) and 'a' (0x61). That it precedes "Z" shows
    // that capitals are compared as small letters and not the other way round.
    checkBothWays(&ComparatorUtil::compareLexicographical, {
        {__LINE__, v.text("apple"), v.text("Banana"), -1},
        {__LINE__, v.text("Banana"), v.text("cherry"), -1},
        {__LINE__, v.text("ABC"), v.text("abc"), 0},
        {__LINE__, v.text("_"), v.text("a"), -1},
        {__LINE__, v.text("_"), v.text("Z"), -1},
        {__LINE__, v.text("ab"), v.text("ABC"), -1},
        {__LINE__, v.text("10"), i(9), 1},   // strict: numbers first
        {__LINE__, i(10), i(9), 1},
    });
}

TEST(ComparatorUtilTest, StrictOrderAndFunctionChoice)
{
    Values v;
    // Texts compare bytewise here, so "B" (0x42) precedes "a" (0x61) and "10" precedes "9". A NaN
    // follows the integer 5, although it ties doubles.
    checkBothWays(&ComparatorUtil::compareStrict, {
        {__LINE__, v.text("B"), v.text("a"), -1},
        {__LINE__, i(1), d(1.0), 0},
        {__LINE__, v.text("10"), v.text("9"), -1},
        {__LINE__, i(5), d(k_NAN), -1},
    });
    // Plain numbers instead of enumerators pin the configured values 0 to 3; 4 and -1 lie just
    // outside and must give the strict function.
    EXPECT_EQ(&ComparatorUtil::compareStrict, ComparatorUtil::compareFunction(0));
    EXPECT_EQ(&ComparatorUtil::compareNumerical,
              ComparatorUtil::compareFunction(1));
    EXPECT_EQ(&ComparatorUtil::compareLexicographical,
              ComparatorUtil::compareFunction(2));
    EXPECT_EQ(&ComparatorUtil::compareAbsoluteNumerical,
              ComparatorUtil::compareFunction(3));
    EXPECT_EQ(&ComparatorUtil::compareStrict,
              ComparatorUtil::compareFunction(4));
    EXPECT_EQ(&ComparatorUtil::compareStrict,
              ComparatorUtil::compareFunction(-1));
}

}  // namespace
}  // namespace tukt_comparatorutil_t

namespace tukt_comparatorutil_t {
namespace {

// A sort decides by the prefixes alone where both rows have one: over
// integers at their extremes, zeros of both signs, halves, doubles just
// past the integers, huge, infinite and subnormal doubles (NaNs and
// booleans have no prefix), in every comparator type, two prefixes order
// as the comparison of their values does.
TEST(ComparatorUtilTest, NumberPrefixesOrderAsTheirValuesCompare)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 2147483648.0 and -2147483649.0 lie one past the int range on either side, so an image that
    // confused them with the extreme integers would fail.
    const Datum values[] = {
        Datum::createInteger(0), Datum::createInteger(1), Datum::createInteger(-1),
        Datum::createInteger(INT_MIN), Datum::createInteger(INT_MAX),
        Datum::createInteger(INT_MIN + 1),
        Datum::createDouble(0.0), Datum::createDouble(-0.0), Datum::createDouble(1.0),
        Datum::createDouble(-1.0), Datum::createDouble(0.5), Datum::createDouble(-0.5),
        Datum::createDouble(double(INT_MIN)), Datum::createDouble(double(INT_MAX)),
        Datum::createDouble(2147483648.0), Datum::createDouble(-2147483649.0),
        Datum::createDouble(1e300), Datum::createDouble(-1e300),
        Datum::createDouble(-inf), Datum::createDouble(inf),
        Datum::createDouble(std::numeric_limits<double>::denorm_min()),
        Datum::createDouble(-std::numeric_limits<double>::denorm_min()),
        Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
        Datum::createDouble(-std::numeric_limits<double>::quiet_NaN()),
        Datum::createBoolean(true),
    };
    // Type 4 is not listed, so the last round covers the fallback to strict.
    for (int type = 0; type < 5; ++type) {
        const auto compare = tukt::ComparatorUtil::compareFunction(type);
        for (const Datum &a : values) {
            for (const Datum &b : values) {
                std::uint64_t pa, pb;
                // `pa` and `pb` start without a value and may be read only after both calls have
                // succeeded.
                if (!tukt::ComparatorUtil::numberPrefix(a, type, &pa)
                    || !tukt::ComparatorUtil::numberPrefix(b, type, &pb)) {
                    continue;
                }
                const int byPrefix = pa < pb ? -1 : pa > pb ? 1 : 0;
                const int c        = compare(a, b);
                // The comparison is reduced to its sign, and the roles of `a` and `b` are swapped
                // in the course of the loops, so each pair is checked in both directions.
                EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, byPrefix)
                    << type << " " << a << " vs " << b;
            }
        }
    }
}

}  // namespace
}  // namespace tukt_comparatorutil_t
