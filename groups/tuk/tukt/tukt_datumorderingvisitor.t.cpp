/*
 * Checks the two orders that DatumOrderingVisitor gives over datums: the strict order, in which a
 * NaN ties other values of its kind, and the key order, which decides those ties so that it can
 * sort values and key containers. Values makes the datums and owns their memory, so it is the
 * first object in each test and outlives whatever holds its datums. The helpers strict and key
 * reduce a comparison to -1, 0 or 1, and expectStrict checks a pair in both directions.
 * Hand-written pairs come first, then triples that check the ordering laws. The last tests hold
 * the inline shortcuts against strictOrder and keyOrder, partly over random datums from
 * RandomDatums.
 */
#include <tukt_datumorderingvisitor.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tukt_datumorderingvisitor_t {
namespace {

using kemd::Datum;
using tukt::DatumOrderingVisitor;

const double k_NAN = std::numeric_limits<double>::quiet_NaN();
const double k_INF = std::numeric_limits<double>::infinity();

// Makes datums of every kind and destroys them at the end of the test.
class Values {
  public:
    // Each recorded datum is destroyed once, and only then are the blocks counted. A nonzero count
    // means that a datum was allocated without passing through keep, or that destroying a
    // container did not release its elements.
    ~Values()
    {
        for (const Datum &datum : d_made) {
            Datum::destroy(datum, &d_allocator);
        }
        EXPECT_EQ(0, d_allocator.numBlocksInUse());
    }

    // Numbers, integers and booleans are created without an allocator, so they own no block and
    // need no keep. The methods below that take the allocator do need it.
    Datum number(double value) { return Datum::createDouble(value); }
    Datum integer(int value) { return Datum::createInteger(value); }
    Datum boolean(bool value) { return Datum::createBoolean(value); }
    Datum int64(std::int64_t value)
    {
        return keep(Datum::createInteger64(value, &d_allocator));
    }
    // The bytes are copied, so the datum stays valid after the argument's characters are gone.
    // Tests that want a datum referring to foreign bytes call createStringRef themselves.
    Datum text(std::string_view value)
    {
        return keep(Datum::copyString(value, &d_allocator));
    }
    Datum decimal(const char *value)
    {
        unsigned flags = 0;
        return keep(Datum::createDecimal64(
            kemdfp::DecimalCore::parse(value, &flags), &d_allocator));
    }
    Datum error(int code, std::string_view message)
    {
        return keep(Datum::createError(code, message, &d_allocator));
    }
    Datum binary(std::string_view bytes)
    {
        return keep(
            Datum::copyBinary(bytes.data(), int(bytes.size()), &d_allocator));
    }
    // Elements are cloned because they may already be recorded in d_made. The array owns its
    // clones and releases them when it is destroyed; had it taken the originals, they would be
    // destroyed a second time through their own record. The clones are therefore not passed to
    // keep.
    Datum array(std::initializer_list<Datum> elements)
    {
        kemd::DatumArrayBuilder builder(int(elements.size()), &d_allocator);
        for (const Datum &element : elements) {
            const Datum copy = Datum::clone(element, &d_allocator);
            builder.append(&copy, 1);
        }
        return keep(builder.commit());
    }
    // Values are cloned for the same reason as array elements, so one datum can go into several
    // maps.
    Datum map(std::initializer_list<std::pair<std::string_view, Datum>> entries)
    {
        kemd::DatumMapOwningKeysBuilder builder(int(entries.size()), 16,
                                                &d_allocator);
        for (const auto &[key, value] : entries) {
            // Entries are appended in the order given and are not sorted here. The tests of stored
            // order rely on that: a map built as b, a must differ from one built as a, b.
            builder.pushBack(key, Datum::clone(value, &d_allocator));
        }
        return keep(builder.commit());
    }
    Datum datetime(const kemt::Datetime &value)
    {
        return keep(Datum::createDatetime(value, &d_allocator));
    }
    Datum interval(int days, std::int64_t microseconds)
    {
        return keep(
            Datum::createDatetimeInterval(days, microseconds, &d_allocator));
    }

  private:
    // Call this exactly once for each datum that owns memory and is not inside another datum. A
    // second call for the same datum would destroy it twice, and a missing call would leave its
    // block in use at the end.
    Datum keep(Datum datum)
    {
        d_made.push_back(datum);
        return datum;
    }

    // Serves the datums only. The vector below takes its storage from the standard allocator, so
    // it does not disturb the block count in the destructor.
    kyrma::TestAllocator d_allocator;
    std::vector<Datum>   d_made;
};

// Used for failure messages, but KeyOrderSortsMixedValues also compares this text as a result, so
// the printed form of a datum matters there.
std::string show(const Datum &datum)
{
    std::ostringstream out;
    out << datum;
    return out.str();
}

// Each call starts from a new Result, so no earlier decision can leak in. The case flag is an
// input and must be set before compare runs. The boolean that compare returns is ignored, because
// threeWay reads the same decision from the Result.
int strict(const Datum &lhs, const Datum &rhs, bool caseless = false)
{
    DatumOrderingVisitor::Result result;
    result.caseInsensitive = caseless;
    DatumOrderingVisitor::compare(result, lhs, rhs);
    return DatumOrderingVisitor::threeWay(result);
}

// Differs from strict only in calling compareKeys, so a different answer from the two helpers for
// one pair comes from the key order's treatment of NaN.
int key(const Datum &lhs, const Datum &rhs, bool caseless = false)
{
    DatumOrderingVisitor::Result result;
    result.caseInsensitive = caseless;
    DatumOrderingVisitor::compareKeys(result, lhs, rhs);
    return DatumOrderingVisitor::threeWay(result);
}

// Checks `expected` for (lhs, rhs) and its negation for (rhs, lhs), and
// that `lessThan` agrees.
void expectStrict(int expected, const Datum &lhs, const Datum &rhs,
                  bool caseless = false)
{
    EXPECT_EQ(expected, strict(lhs, rhs, caseless))
        << show(lhs) << " against " << show(rhs);
    // Zero is its own negation, so an expected tie must be a tie in both directions too.
    EXPECT_EQ(-expected, strict(rhs, lhs, caseless))
        << show(rhs) << " against " << show(lhs);
    // lessThan is called without a case flag, so it can only be held against the case-sensitive
    // answer. An expected 0 and an expected 1 both require it to be false.
    if (!caseless) {
        EXPECT_EQ(expected < 0, DatumOrderingVisitor::lessThan(lhs, rhs))
            << show(lhs) << " < " << show(rhs);
    }
}

TEST(DatumOrderingVisitorTest, RanksOrderTheGroupsWhateverTheValues)
{
    Values v;
    // One value of each rank, ascending; the values are chosen against the
    // grain (a large number, an early date, an empty string).
    const std::vector<Datum> ranks = {
        Datum::createNull(),
        v.number(1e300),
        v.interval(100000, 0),
        Datum::createTime(kemt::Time(23, 59)),
        v.datetime(kemt::Datetime(9999, 12, 31)),
        Datum::createDate(kemt::Date(1, 1, 1)),
        v.text(""),
        v.array({}),
        v.map({}),
        v.error(-100, ""),
        Datum::createUdt(nullptr, 0),
        v.binary(""),
        v.decimal("-1E300"),
    };
    // The 13 values give 78 pairs with i below j. expectStrict covers the reversed pairs as well,
    // while the key order is checked in the ascending direction only. A new rank must be inserted
    // at its place in the list, since position is the expected answer.
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        for (std::size_t j = i + 1; j < ranks.size(); ++j) {
            expectStrict(-1, ranks[i], ranks[j]);
            EXPECT_EQ(-1, key(ranks[i], ranks[j])) << i << " " << j;
        }
    }
    // Every number is rank 1, after NIL, booleans included.
    expectStrict(-1, Datum::createNull(), v.boolean(false));
    expectStrict(-1, v.boolean(true), v.text(""));
}

TEST(DatumOrderingVisitorTest, NumbersCompareByExactValue)
{
    Values             v;
    // From 2^53 upwards neighbouring doubles are 2 apart, so an odd integer there has no double of
    // its own. A comparison that first converted the integer to double would report ties where the
    // exact values differ.
    const std::int64_t k_2_53 = std::int64_t(1) << 53;
    // The conversion is exact because the value is a power of two, and adding 4 stays exact
    // because the sum is even.
    const double       d_2_53 = double(k_2_53);
    // The expected sign is that of lhs against rhs. Rows with equal values of different types
    // expect 0, so the type must not act as a tie-breaker among numbers.
    const struct {
        Datum lhs;
        Datum rhs;
        int   expected;
    } cases[] = {
        {v.integer(1), v.number(1.0), 0},
        {v.boolean(false), v.number(0.5), -1},
        {v.boolean(true), v.integer(1), 0},
        {v.boolean(true), v.int64(2), -1},
        {v.integer(-3), v.int64(-3), 0},
        {v.number(-0.0), v.number(0.0), 0},
        {v.number(-k_INF), v.number(-1e308), -1},
        {v.number(k_INF), v.number(1e308), 1},
        {v.number(k_INF), v.int64(std::numeric_limits<std::int64_t>::max()), 1},
        {v.number(-k_INF), v.int64(std::numeric_limits<std::int64_t>::min()), -1},
        // NaN ties every double but comes after every integral value.
        {v.number(k_NAN), v.number(5.0), 0},
        {v.number(k_NAN), v.number(k_INF), 0},
        {v.number(k_NAN), v.number(k_NAN), 0},
        {v.integer(5), v.number(k_NAN), -1},
        {v.int64(std::numeric_limits<std::int64_t>::max()), v.number(k_NAN), -1},
        {v.boolean(false), v.number(k_NAN), -1},
        // 2^53 + 1 rounds to 2^53 but is greater.
        {v.int64(k_2_53 + 1), v.number(d_2_53), 1},
        {v.int64(k_2_53), v.number(d_2_53), 0},
        // 2^53 + 3 rounds up to 2^53 + 4 but is less.
        {v.int64(k_2_53 + 3), v.number(d_2_53 + 4), -1},
        {v.int64(k_2_53 + 4), v.number(d_2_53 + 4), 0},
        {v.int64(k_2_53 + 3), v.int64(k_2_53 + 4), -1},
        // The largest integers round to 2^63, which is above them all.
        {v.int64(std::numeric_limits<std::int64_t>::max()),
         v.number(9223372036854775808.0), -1},
        {v.int64(std::numeric_limits<std::int64_t>::min()),
         v.number(-9223372036854775808.0), 0},
        {v.int64(std::numeric_limits<std::int64_t>::min() + 1),
         v.number(-9223372036854775808.0), 1},
        {v.int64(std::numeric_limits<std::int64_t>::min()),
         v.int64(std::numeric_limits<std::int64_t>::max()), -1},
        // INTEGERs against each other and against plain doubles.
        {v.integer(std::numeric_limits<int>::min()),
         v.integer(std::numeric_limits<int>::max()), -1},
        {v.integer(-1), v.integer(-2), 1},
        {v.integer(-1), v.integer(0), -1},
        {v.integer(7), v.integer(7), 0},
        {v.integer(3), v.number(3.5), -1},
        {v.integer(-1), v.number(-0.5), -1},
        {v.integer(0), v.number(-0.0), 0},
        {v.integer(std::numeric_limits<int>::max()), v.number(2147483647.5), -1},
        {v.integer(std::numeric_limits<int>::min()), v.number(-2147483648.5), 1},
        {v.integer(std::numeric_limits<int>::min()), v.number(-k_INF), 1},
        {v.integer(std::numeric_limits<int>::max()), v.number(k_INF), -1},
        {v.integer(-5), v.int64(-4), -1},
    };
    // Every row also runs reversed and through lessThan, so the table needs no mirrored rows.
    for (const auto &c : cases) {
        expectStrict(c.expected, c.lhs, c.rhs);
    }
}

TEST(DatumOrderingVisitorTest, StringsCompareBytesThenLength)
{
    Values v;
    // Byte B is 0x42 and a is 0x61, so the capital comes first. With case folded, b follows a and
    // the sign flips on the next line.
    expectStrict(-1, v.text("B"), v.text("a"));
    expectStrict(1, v.text("B"), v.text("a"), true);
    expectStrict(0, v.text("ABC"), v.text("abc"), true);
    expectStrict(-1, v.text("ab"), v.text("abc"));
    // The folded text ab is a prefix of abc, so length still decides after folding.
    expectStrict(-1, v.text("AB"), v.text("abc"), true);
    // The length is given explicitly because a view built from the literal alone would end at the
    // zero byte and be empty, which would turn the expected -1 into a tie.
    expectStrict(-1, v.text(""), v.text(std::string_view("\0", 1)));
    // Bytes are unsigned; inline, block and referring forms read alike.
    expectStrict(1, v.text("\x80"), v.text("z"));
    // The rows place the deciding byte, or the end of the shorter string, at different offsets
    // around the lengths where the storage form changes.
    const struct {
        std::string_view lhs;
        std::string_view rhs;
        int              expected;
    } forms[] = {
        {"abcdef", "abcde", 1},                    // 6 inline, 5 inline
        {std::string_view("a\0", 2), "a", 1},     // padding is no byte
        {"abcdefgh", "abc", 1},                    // block, inline
        {"abcdefgh", "abd", -1},
        {"abcdefghij", "abcdefghik", -1},          // past the eighth byte
        {"abcdefg\xff", "abcdefga", 1},           // within the first eight
        {"\xff" "bcdefgh", "abcdefgh", 1},
        {"abcdefghij", "abcdefghij", 0},
        {"abcdefghij", "abcdefgh", 1},
        {"abcdefg", "abcdefg", 0},                 // blocks of seven
    };
    for (const auto &form : forms) {
        expectStrict(form.expected, v.text(form.lhs), v.text(form.rhs));
        // The right side is repeated as a reference to the same bytes. These are string literals,
        // which live for the whole program, so the reference cannot dangle, and with nothing
        // allocated there is nothing to pass to keep.
        expectStrict(form.expected, v.text(form.lhs),
                     Datum::createStringRef(form.rhs.data(),
                                            int(form.rhs.size()), nullptr));
    }
    // Numbers and strings together: numbers first.
    expectStrict(-1, v.number(1e300), v.text("a"));
    expectStrict(-1, v.integer(1), v.text(""));
    // 28 is the length of the literal without its terminator. If the text is edited, the count
    // must follow, or the tie becomes a difference in length.
    expectStrict(0, v.text("a text longer than six bytes"),
                 Datum::createStringRef("a text longer than six bytes", 28,
                                        nullptr));
    // The case flag reaches strings in arrays and map keys; error messages
    // never fold.
    expectStrict(0, v.array({v.text("X")}), v.array({v.text("x")}), true);
    expectStrict(0, v.map({{"Key", v.integer(1)}}),
                 v.map({{"kEY", v.integer(1)}}), true);
    // A is 0x41 and a is 0x61, so without folding the first message stays smaller even though the
    // case flag is set. Folding would give 0.
    expectStrict(-1, v.error(1, "A"), v.error(1, "a"), true);
}

TEST(DatumOrderingVisitorTest, TimeValuesCompareChronologically)
{
    Values v;
    expectStrict(-1, Datum::createDate(kemt::Date(2020, 2, 28)),
                 Datum::createDate(kemt::Date(2020, 3, 1)));
    // The two times differ only in their last field, so the comparison must read the full
    // precision of the value.
    expectStrict(-1, Datum::createTime(kemt::Time(9, 30, 0, 0, 1)),
                 Datum::createTime(kemt::Time(9, 30, 0, 0, 2)));
    // Inline (whole milliseconds) and block forms of DATETIME.
    const kemt::Datetime early(2021, 6, 1, 12, 0, 0, 0, 999);
    // One microsecond later than the value above: 999 microseconds against one whole millisecond.
    // The pair is adjacent in time but takes the two different forms, so both must be brought to a
    // common scale.
    const kemt::Datetime late(2021, 6, 1, 12, 0, 0, 1, 0);
    expectStrict(-1, v.datetime(early), v.datetime(late));
    expectStrict(0, v.datetime(late),
                 v.datetime(kemt::Datetime(2021, 6, 1, 12, 0, 0, 1)));
    expectStrict(-1, v.datetime(kemt::Datetime(1800, 1, 1)),
                 v.datetime(kemt::Datetime(2021, 1, 1)));
    // Intervals: days first, then signed microseconds.
    expectStrict(-1, v.interval(-1, -5), v.interval(0, 0));
    // The days decide although the microseconds point the other way, 2 against 1. The next line
    // has equal days, so there the microseconds decide.
    expectStrict(-1, v.interval(1, 2), v.interval(2, 1));
    expectStrict(1, v.interval(1, 7), v.interval(1, 3));
}

TEST(DatumOrderingVisitorTest, ArraysAndMapsCompareInStoredOrder)
{
    Values      v;
    // These datums are reused freely below, as the array and map makers clone what they are given.
    const Datum one = v.integer(1), two = v.integer(2), three = v.integer(3);
    expectStrict(-1, v.array({one, two}), v.array({one, two, three}));
    // The second elements, 3 against 2, decide before the lengths are looked at, so the shorter
    // array is the greater one here.
    expectStrict(1, v.array({one, three}), v.array({one, two, three}));
    // Elements follow the number rules, so integer 1 ties double 1.0 inside an array and the
    // arrays tie as wholes.
    expectStrict(0, v.array({one, two}), v.array({v.number(1.0), v.number(2)}));
    // Even a null element makes an array longer than the empty one, and the length decides.
    expectStrict(-1, v.array({}), v.array({Datum::createNull()}));
    // Maps: key, then value, entry by entry; then the smaller first.
    expectStrict(-1, v.map({{"a", two}}), v.map({{"b", one}}));
    // The keys tie, so the values of that entry are compared before moving on. In the pair before
    // this one the key decided against the values, a before b although 2 follows 1.
    expectStrict(-1, v.map({{"a", one}}), v.map({{"a", two}}));
    expectStrict(-1, v.map({{"a", one}}), v.map({{"a", one}, {"b", one}}));
    // Both maps hold the same two entries, yet they do not tie: the first stored keys, a and b,
    // already decide. Equal contents tie only when they are stored in the same order.
    expectStrict(-1, v.map({{"a", one}, {"b", two}}),
                 v.map({{"b", two}, {"a", one}}));
}

TEST(DatumOrderingVisitorTest, ErrorsUserValuesBinariesAndDecimals)
{
    Values v;
    // The code is compared as a signed number before the message, so -2 comes first although z
    // follows a.
    expectStrict(-1, v.error(-2, "z"), v.error(1, "a"));
    expectStrict(-1, v.error(3, "a"), v.error(3, "ab"));
    expectStrict(0, v.error(3, ""), v.error(3, ""));
    // Only the addresses are used and the elements are not read. Two elements of one array have a
    // defined address order, which two separate variables would not have.
    int objects[2];
    // The address is compared before the type number: 9 against 1 would point the other way. The
    // next pair shares its address, so there the type number decides.
    expectStrict(-1, Datum::createUdt(&objects[0], 9),
                 Datum::createUdt(&objects[1], 1));
    expectStrict(-1, Datum::createUdt(&objects[0], 1),
                 Datum::createUdt(&objects[0], 2));
    // The first bytes, 0xff and 0x01, decide although the left value is shorter. Length counts
    // only when one value is a prefix of the other, as in the next pair.
    expectStrict(1, v.binary("\xff"), v.binary("\x01\x02"));
    expectStrict(-1, v.binary("ab"), v.binary("abc"));
    // Decimals by value: cohort members tie, NaN ties every decimal.
    expectStrict(0, v.decimal("1.0"), v.decimal("1.00"));
    // The sign and the exponent of a zero do not count, so a negative zero ties a zero written
    // with exponent 5.
    expectStrict(0, v.decimal("-0"), v.decimal("0E5"));
    expectStrict(-1, v.decimal("1.5"), v.decimal("2"));
    expectStrict(-1, v.decimal("-Inf"), v.decimal("-1E380"));
    expectStrict(0, v.decimal("NaN"), v.decimal("3"));
    expectStrict(0, v.decimal("NaN"), v.decimal("-Inf"));
    expectStrict(0, v.decimal("NaN"), v.decimal("NaN"));
    // A decimal never meets the other numbers: its rank is last.
    expectStrict(-1, v.number(1e300), v.decimal("1"));
}

TEST(DatumOrderingVisitorTest, ResultRecordsTheDecision)
{
    Values                       v;
    DatumOrderingVisitor::Result result;
    // The boolean result tells whether the pair was decided and matches the decided field. A tie
    // returns false, which does not mean that the left side is greater.
    EXPECT_TRUE(DatumOrderingVisitor::compare(result, v.integer(1), v.integer(2)));
    EXPECT_TRUE(result.decided);
    EXPECT_TRUE(result.less);
    EXPECT_FALSE(result.caseInsensitive);
    // The same Result is used again without being reset, so compare must clear the earlier
    // decision itself. If it did not, this tie between 2 and 2.0 would still read as decided.
    EXPECT_FALSE(DatumOrderingVisitor::compare(result, v.integer(2), v.number(2)));
    EXPECT_FALSE(result.decided);
    EXPECT_TRUE(DatumOrderingVisitor::compare(result, v.number(3), v.number(2)));
    EXPECT_FALSE(result.less);
    // A decided result with less unset reads as 1. The less field has a meaning only while decided
    // is true.
    EXPECT_EQ(1, DatumOrderingVisitor::threeWay(result));
}

TEST(DatumOrderingVisitorTest, StrictOrderKeepsItsNanAnswers)
{
    // What filters and sorts read: 5.0 ties NaN, 5.0 before 6, NaN after 6.
    Values v;
    EXPECT_EQ(0, strict(v.number(5.0), v.number(k_NAN)));
    EXPECT_EQ(-1, strict(v.number(5.0), v.integer(6)));
    // The right side is an integer on purpose. Against the double 6.0 a NaN would tie, while
    // against an integral value it is decided.
    EXPECT_EQ(1, strict(v.number(k_NAN), v.integer(6)));
    EXPECT_TRUE(DatumOrderingVisitor::lessThan(v.integer(5), v.number(k_NAN)));
    EXPECT_FALSE(DatumOrderingVisitor::lessThan(v.number(k_NAN), v.integer(5)));
}

TEST(DatumOrderingVisitorTest, KeyOrderDecidesNanTiesOnly)
{
    Values v;
    // The ties of NaN with non-NaN are decided: last among its kind.
    EXPECT_EQ(1, key(v.number(k_NAN), v.number(5.0)));
    EXPECT_EQ(-1, key(v.number(k_INF), v.number(k_NAN)));
    // Two NaNs still tie in the key order. An order that put a NaN before or after itself would
    // not be irreflexive and could not be used by sorted containers.
    EXPECT_EQ(0, key(v.number(k_NAN), v.number(k_NAN)));
    EXPECT_EQ(1, key(v.decimal("NaN"), v.decimal("1E380")));
    // The sign of a decimal NaN is ignored, so there is one NaN key among the decimals.
    EXPECT_EQ(0, key(v.decimal("NaN"), v.decimal("-NaN")));
    // The NaN rule also holds for elements of arrays and, in the next check, for values in maps.
    EXPECT_EQ(-1, key(v.array({v.number(5.0)}), v.array({v.number(k_NAN)})));
    EXPECT_EQ(1, key(v.map({{"a", v.decimal("NaN")}}),
                     v.map({{"a", v.decimal("0")}})));
    // Every decided answer of the strict order is kept.
    EXPECT_EQ(1, key(v.number(k_NAN), v.integer(6)));
    // The ranks decide before the NaN rule applies, so the NaN of the doubles still comes before
    // the decimals, their NaN included.
    EXPECT_EQ(-1, key(v.number(k_NAN), v.decimal("NaN")));
    EXPECT_EQ(0, key(v.integer(1), v.number(1.0)));
    EXPECT_EQ(1, key(v.text("B"), v.text("a"), true));
    EXPECT_EQ(0, key(v.decimal("1.0"), v.decimal("1")));
    EXPECT_TRUE(DatumOrderingVisitor::keyLess(v.number(1.0), v.number(2.0)));
    // With case folded the two strings tie, and a tie must be false in both directions for a
    // less-than predicate.
    EXPECT_FALSE(DatumOrderingVisitor::keyLess(v.text("a"), v.text("A"), true));
}

TEST(DatumOrderingVisitorTest, KeyOrderIsAStrictWeakOrder)
{
    Values             v;
    const std::int64_t k_2_53 = std::int64_t(1) << 53;
    const double       d_2_53 = double(k_2_53);
    // The closing checks read elements 0, 2 and 4 as NaN, 5.0 and 6.0, so those places must keep
    // their values when the list changes. The list mixes types that tie across representations
    // with large integers and doubles that must not tie.
    const std::vector<Datum> values = {
        v.number(k_NAN), v.integer(5), v.number(5.0), v.integer(6),
        v.number(6.0), v.number(-0.0), v.integer(0), v.boolean(false),
        v.boolean(true), v.number(d_2_53), v.int64(k_2_53 + 1),
        v.int64(k_2_53 + 3), v.int64(k_2_53 + 4), v.number(d_2_53 + 4),
        v.int64(std::numeric_limits<std::int64_t>::max()),
        v.number(9223372036854775808.0), v.number(k_INF), v.number(-k_INF),
        v.decimal("NaN"), v.decimal("1"), v.decimal("1.00"), v.decimal("2"),
        v.array({v.number(k_NAN)}), v.array({v.number(5.0)}),
        v.array({v.integer(5)}), v.text("a"), v.text("A"), Datum::createNull()};
    const auto less = [](const Datum &a, const Datum &b) {
        return DatumOrderingVisitor::keyLess(a, b);
    };
    // Runs over every ordered triple of the 28 values, 21952 in all, and checks irreflexivity,
    // antisymmetry, transitivity of less and transitivity of ties. The work grows with the cube of
    // the list, so add values sparingly.
    for (const Datum &a : values) {
        EXPECT_FALSE(less(a, a)) << show(a);
        for (const Datum &b : values) {
            EXPECT_EQ(key(a, b), -key(b, a)) << show(a) << " " << show(b);
            for (const Datum &c : values) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c))
                        << show(a) << " < " << show(b) << " < " << show(c);
                }
                // A tie is derived from less in both directions, as sorted standard containers do,
                // rather than read from a separate equality.
                const bool abTie = !less(a, b) && !less(b, a);
                const bool bcTie = !less(b, c) && !less(c, b);
                if (abTie && bcTie) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a))
                        << show(a) << " ~ " << show(b) << " ~ " << show(c);
                }
            }
        }
    }
    // The strict order is not one: NaN ties 5.0 and 6.0, which do not tie.
    EXPECT_EQ(0, strict(values[0], values[2]));
    EXPECT_EQ(0, strict(values[0], values[4]));
    EXPECT_EQ(-1, strict(values[2], values[4]));
}

TEST(DatumOrderingVisitorTest, StrictOrderIsWeakOverWeaklyOrderedDatums)
{
    Values             v;
    const std::int64_t k_2_53 = std::int64_t(1) << 53;
    // The strict order obeys the same laws on these values because none of them is a NaN or a kind
    // refused by isWeaklyOrdered. The double 2^53 and the integer 2^53 + 1 are neighbours that a
    // rounding comparison would tie.
    const std::vector<Datum> weak = {
        v.integer(5), v.number(5.0), v.integer(6), v.number(6.0),
        v.number(-0.0), v.integer(0), v.boolean(false), v.boolean(true),
        v.number(double(k_2_53)), v.int64(k_2_53 + 1), v.number(k_INF),
        v.number(-k_INF), v.text("a"), v.text("A"), v.text("abcdefghij"),
        v.error(3, "x"), v.binary("ab"), Datum::createDateFromSerial(40000),
        v.interval(1, 5), Datum::createNull()};
    // Confirms first that each value is accepted by isWeaklyOrdered, as the loops below are meant
    // to justify that answer.
    for (const Datum &a : weak) {
        EXPECT_TRUE(DatumOrderingVisitor::isWeaklyOrdered(a)) << show(a);
    }
    const auto less = [](const Datum &a, const Datum &b) {
        return DatumOrderingVisitor::lessThan(a, b);
    };
    for (const Datum &a : weak) {
        EXPECT_FALSE(less(a, a)) << show(a);
        for (const Datum &b : weak) {
            for (const Datum &c : weak) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c))
                        << show(a) << " < " << show(b) << " < " << show(c);
                }
                if (!less(a, b) && !less(b, a) && !less(b, c) && !less(c, b)) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a))
                        << show(a) << " ~ " << show(b) << " ~ " << show(c);
                }
            }
        }
    }
    // What may break it: NaN ties 5.0 and 6.0, which do not tie.
    for (const Datum &other : {v.number(k_NAN), v.decimal("1"), v.decimal("NaN"),
                               v.array({v.integer(1)}), v.map({{"a", v.integer(1)}})}) {
        // The decimal 1 and the array and map holding only 1 are refused although they contain no
        // NaN, whereas a double is refused here only for being NaN. A true answer promises a weak
        // order among accepted values, and a false one does not prove that a violation exists.
        EXPECT_FALSE(DatumOrderingVisitor::isWeaklyOrdered(other)) << show(other);
    }
}

TEST(DatumOrderingVisitorTest, KeyOrderDecidesArraysAtTheirFirstNanTie)
{
    // The strict order puts [NaN, 1] < [5.0, 2] < [6.0, 0] but
    // [NaN, 1] > [6.0, 0]; the key order decides at the first element.
    Values      v;
    const Datum a = v.array({v.number(k_NAN), v.integer(1)});
    const Datum b = v.array({v.number(5.0), v.integer(2)});
    const Datum c = v.array({v.number(6.0), v.integer(0)});
    // The first elements tie, since NaN ties 5.0, so 1 against 2 decides. Two lines below, NaN
    // ties 6.0 and 1 against 0 decides the other way, which closes the cycle.
    EXPECT_EQ(-1, strict(a, b));
    EXPECT_EQ(-1, strict(b, c));
    EXPECT_EQ(1, strict(a, c));
    // NaN follows 5.0 in the key order, so the first element decides and the 1 against 2 behind it
    // is not consulted. This gives b, c, a without a cycle.
    EXPECT_EQ(1, key(a, b));
    EXPECT_EQ(-1, key(b, c));
    EXPECT_EQ(1, key(a, c));
    // Without a NaN tie before it, an array's decision is the strict one.
    EXPECT_EQ(-1, key(v.array({v.number(5.0), v.integer(1)}),
                      v.array({v.integer(5), v.number(k_NAN)})));
}

TEST(DatumOrderingVisitorTest, KeyOrderKeysAMultimap)
{
    Values v;
    // Declared after v, so the index is gone before v destroys the datums that its keys refer to.
    std::multimap<Datum, int, DatumOrderingVisitor::KeyLess> index;
    // The mapped numbers are the insertion sequence, which lets the expected list show both the
    // key order and the order kept among equal keys.
    index.emplace(v.number(k_NAN), 1);
    index.emplace(v.decimal("NaN"), 2);
    index.emplace(v.integer(6), 3);
    index.emplace(v.number(5.0), 4);
    index.emplace(v.integer(5), 5);
    index.emplace(v.decimal("7"), 6);
    index.emplace(v.number(k_NAN), 7);
    std::vector<int> order;
    for (const auto &entry : index) {
        order.push_back(entry.second);
    }
    // 5.0 and 5 are one key (kept in insertion order), then 6, the NaNs,
    // then the decimals with their NaN last.
    EXPECT_EQ((std::vector<int>{4, 5, 3, 1, 7, 6, 2}), order);
    // Finding both NaNs requires that NaN ties itself, and finding only those two requires that it
    // ties no other number.
    EXPECT_EQ(2U, index.count(v.number(k_NAN)));
    // The probe is a double but finds the integer 5 as well as 5.0, because both are one key.
    EXPECT_EQ(2U, index.count(v.number(5)));
    EXPECT_EQ(1U, index.count(v.decimal("NaN")));
    // No key has this value. A NaN that tied other doubles could make such a lookup match it.
    EXPECT_EQ(0U, index.count(v.number(5.5)));
}

TEST(DatumOrderingVisitorTest, KeyOrderSortsMixedValues)
{
    Values             v;
    std::vector<Datum> values = {
        v.text("b"),      v.number(k_NAN), v.integer(3),   v.number(2.5),
        v.decimal("NaN"), v.text("a"),     v.number(-1),   Datum::createNull(),
        v.decimal("-4"),  v.number(k_NAN), v.int64(1LL << 60)};
    // std::sort requires a strict weak order, which lessThan does not give with NaNs present. The
    // sort only rearranges handles, so ownership stays with v. It need not keep ties in order, but
    // the only ties here are the two NaNs, which print alike.
    std::sort(values.begin(), values.end(), DatumOrderingVisitor::KeyLess());
    std::vector<std::string> shown;
    for (const Datum &datum : values) {
        shown.push_back(show(datum));
    }
    // The decimal -4 comes after the strings because rank decides before value. The texts for the
    // large integer and the decimals are taken from show, so this list does not depend on how
    // those are printed.
    const std::vector<std::string> expected = {
        "[nil]", "-1", "2.5", "3", show(v.int64(1LL << 60)), "nan", "nan",
        "\"a\"", "\"b\"", show(v.decimal("-4")), show(v.decimal("NaN"))};
    EXPECT_EQ(expected, shown);
}

// A random datum of any type and form: strings of 0 to 20 bytes of a few
// letters of both cases, zero bytes and a high byte (inline, block and
// referring forms), numbers with NaN, infinities and signed zeros, and
// short arrays and maps of such datums.
class RandomDatums {
  public:
    // The Values object must outlive the generator, which keeps only a reference to it. A given
    // seed yields the same datums on each run, so a failure can be repeated.
    RandomDatums(Values *values, unsigned seed)
    : d_values(*values)
    , d_rng(seed)
    {}

    Datum next(int depth = 0)
    {
        // Draws 0 to 16 above depth 2 and 0 to 14 from there on. Cases 15 and 16, the array and
        // the map, are thus out of reach at depth 2, which ends the recursion: a scalar lies
        // within at most two containers.
        switch (draw(depth < 2 ? 17 : 15)) {
          case 0: return Datum::createNull();
          // The draw is converted to int before the subtraction, giving -3 to 3. In unsigned
          // arithmetic 0 - 3 would wrap.
          case 1: return d_values.integer(int(draw(7)) - 3);
          // The choices are few so that equal values and NaN pairs turn up often, as ties are the
          // cases most worth comparing.
          case 2: return d_values.number(oneOf({k_NAN, k_INF, -k_INF, 0.0, -0.0,
                                                1.0, -2.5, 3.0, 1e300}));
          case 3: return d_values.boolean(draw(2) == 1);
          // The type is named because the list mixes int and long long, from which it could not be
          // deduced.
          case 4: return d_values.int64(oneOf<std::int64_t>(
                                            {-3, 1, 3, 1LL << 48, -(1LL << 60)}));
          case 5:
          case 6: return d_values.text(text());
          case 7: {
            // The datum only refers to its bytes, so the text must be stored first. Adding to the
            // end of a deque leaves existing elements where they are, so earlier references stay
            // valid as long as the generator lives.
            d_texts.push_back(text());
            const std::string &kept = d_texts.back();
            return Datum::createStringRef(kept.data(), int(kept.size()), nullptr);
          }
          case 8: return d_values.error(int(draw(3)), text());
          case 9: return Datum::createDateFromSerial(40000 + int(draw(3)));
          case 10: return Datum::createTimeFromMicroseconds(std::int64_t(draw(3)));
          case 11: return d_values.datetime(kemt::Datetime(2020, 1, 1 + int(draw(3))));
          case 12: return d_values.interval(int(draw(3)), std::int64_t(draw(3)));
          case 13: return d_values.binary(text());
          case 14: return d_values.decimal(oneOf<const char *>({"NaN", "1", "1.00", "-2"}));
          // Elements of a braced list are evaluated from left to right, so the draws happen in a
          // fixed order.
          case 15: return d_values.array({next(depth + 1), next(depth + 1)});
          default: {
            // The map entry takes a view of this string, so it is a named object that lives until
            // the map is built. It also fixes that the key is drawn before the value.
            const std::string key = text();
            return d_values.map({{key, next(depth + 1)}});
          }
        }
    }

    // Up to 14 bytes of one of three stems, then up to 6 random bytes: many
    // pairs share their first eight bytes or more, or differ in zero bytes
    // and length alone.
    std::string text()
    {
        // The lengths are given because the stems contain zero bytes, at which a plain literal
        // would be cut. The literal is split after the hex escape because the letters that follow
        // are hex digits and would be read as part of it.
        static const std::string_view k_STEMS[] = {
            std::string_view("abAB\0\xff" "abAB\0\xff" "ab", 14),
            std::string_view("ab\0\0ab\0\0ab\0\0ab", 14),
            std::string_view("a\0\0\0\0\0\0\0\0\0\0\0\0\0", 14)};
        // Takes a prefix of 0 to 14 bytes. With a tail of 0 to 6 bytes the longest result is 20
        // and the shortest is empty.
        std::string result(k_STEMS[draw(3)].substr(0, draw(15)));
        for (unsigned tail = draw(7); tail > 0; --tail) {
            result += k_BYTES[draw(sizeof k_BYTES)];
        }
        return result;
    }

  private:
    // Listed as single characters, so there is no terminator and sizeof gives exactly the number
    // of choices. The bytes include one with the high bit set, which exposes signed comparison.
    static constexpr char k_BYTES[] = {'a', 'b', 'A', 'B', '\0', '\x05', '\xff'};

    // Gives 0 to bound - 1, and bound must not be zero. The plain remainder is slightly uneven
    // but, unlike the standard distributions, gives the same values with every standard library.
    unsigned draw(unsigned bound) { return unsigned(d_rng() % bound); }

    // The list must not be empty, since the draw would then divide by zero.
    template <class TYPE>
    TYPE oneOf(std::initializer_list<TYPE> choices)
    {
        return choices.begin()[draw(unsigned(choices.size()))];
    }

    Values                 &d_values;
    std::mt19937            d_rng;
    std::deque<std::string> d_texts;  // bytes of the references, kept in place
};

// The plain byte order of strings: unsigned bytes, then the shorter first.
int plainBytes(std::string_view lhs, std::string_view rhs)
{
    // Plain char may be signed, in which case 0xff would be -1 and sort before the letters.
    const auto less = [](char l, char r) {
        return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
    };
    // The algorithm also answers true when lhs is a proper prefix of rhs, which gives the rule
    // that the shorter comes first. Running it the other way below separates greater from equal.
    if (std::lexicographical_compare(lhs.begin(), lhs.end(), rhs.begin(),
                                     rhs.end(), less)) {
        return -1;
    }
    return std::lexicographical_compare(rhs.begin(), rhs.end(), lhs.begin(),
                                        lhs.end(), less)
               ? 1
               : 0;
}

TEST(DatumOrderingVisitorTest, InlinePathsAnswerAsTheGeneralPath)
{
    // Each answer of the inline shortcuts (`compare`, `compareKeys`,
    // `lessThan`, `keyLess`) is the general path's, over random pairs of
    // every type and form; string pairs are also checked against the plain
    // byte order.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        Values             v;
        RandomDatums       random(&v, seed);
        std::vector<Datum> datums;
        for (int i = 0; i < 300; ++i) {
            datums.push_back(random.next());
        }
        for (std::size_t i = 0; i < datums.size(); ++i) {
            // Rows take every datum, every second or every third, by turns. For 300 datums that is
            // 55000 of the 90000 pairs: 100 rows of 300, 100 of 150 and 100 of 100.
            for (std::size_t j = i % 3; j < datums.size(); j += 1 + i % 3) {
                const Datum &a = datums[i], &b = datums[j];
                for (const bool caseless : {false, true}) {
                    // The general answers are computed once and serve as the reference for the
                    // shortcuts below. ASSERT ends the test at the first mismatch, so a systematic
                    // error does not print thousands of failures.
                    const int strictOrder =
                        DatumOrderingVisitor::strictOrder(a, b, caseless);
                    const int keyOrder =
                        DatumOrderingVisitor::keyOrder(a, b, caseless);
                    ASSERT_EQ(strictOrder, strict(a, b, caseless))
                        << show(a) << " against " << show(b);
                    ASSERT_EQ(keyOrder, key(a, b, caseless))
                        << show(a) << " against " << show(b);
                    ASSERT_EQ(keyOrder < 0,
                              DatumOrderingVisitor::keyLess(a, b, caseless))
                        << show(a) << " < " << show(b);
                }
                // Outside the case loop because lessThan is called without a case flag.
                ASSERT_EQ(DatumOrderingVisitor::strictOrder(a, b, false) < 0,
                          DatumOrderingVisitor::lessThan(a, b))
                    << show(a) << " < " << show(b);
                // The shortcuts and the general path could agree on a wrong answer, so string
                // pairs are also held against an order computed without the visitor. No NaN is
                // involved, so the key order must equal it.
                if (a.type() == Datum::e_STRING && b.type() == Datum::e_STRING) {
                    ASSERT_EQ(plainBytes(a.theString(), b.theString()),
                              key(a, b))
                        << show(a) << " against " << show(b);
                }
            }
        }
    }
}

TEST(DatumOrderingVisitorTest, IntegralPairsAnswerAsTheGeneralPath)
{
    // Every pair of integral kinds (INTEGER, INTEGER64, BOOLEAN) and the
    // doubles beside them, at the ends of the 32-bit range and across its
    // sign: each inline answer is the general path's.
    Values             v;
    const int          k_INT_MIN = std::numeric_limits<int>::min();
    const int          k_INT_MAX = std::numeric_limits<int>::max();
    std::vector<Datum> datums;
    for (const int value : {k_INT_MIN, k_INT_MIN + 1, -65536, -2, -1, 0, 1, 2,
                            65535, k_INT_MAX - 1, k_INT_MAX}) {
        datums.push_back(v.integer(value));
    }
    // Widening to 64 bits before subtracting or adding 1 avoids overflow of int. These two values
    // lie just outside the 32-bit range, where a shortcut that looked at the low half alone would
    // go wrong.
    for (const std::int64_t value :
         {std::int64_t(k_INT_MIN) - 1, std::int64_t(k_INT_MIN), std::int64_t(-1),
          std::int64_t(0), std::int64_t(1), std::int64_t(k_INT_MAX),
          std::int64_t(k_INT_MAX) + 1, std::int64_t(1) << 53,
          std::numeric_limits<std::int64_t>::max()}) {
        datums.push_back(v.int64(value));
    }
    datums.push_back(v.boolean(false));
    datums.push_back(v.boolean(true));
    // The halves lie just beyond either end of the int range, so cutting a double to int would
    // lose the difference.
    for (const double value : {-2147483648.5, -1.0, -0.0, 0.5, 1.0, 2147483647.0,
                               2147483647.5, k_INF, k_NAN}) {
        datums.push_back(v.number(value));
    }
    // The 31 datums give 961 ordered pairs, each value against itself included.
    for (const Datum &a : datums) {
        for (const Datum &b : datums) {
            const int strictOrder = DatumOrderingVisitor::strictOrder(a, b, false);
            const int keyOrder    = DatumOrderingVisitor::keyOrder(a, b, false);
            ASSERT_EQ(strictOrder < 0, DatumOrderingVisitor::lessThan(a, b))
                << show(a) << " < " << show(b);
            // The reference answers were computed without folding. Numbers must give the same
            // answers with the case flag set, so both rounds compare against them.
            for (const bool caseless : {false, true}) {
                ASSERT_EQ(keyOrder < 0,
                          DatumOrderingVisitor::keyLess(a, b, caseless))
                    << show(a) << " < " << show(b);
                ASSERT_EQ(strictOrder, strict(a, b, caseless))
                    << show(a) << " against " << show(b);
                ASSERT_EQ(keyOrder, key(a, b, caseless))
                    << show(a) << " against " << show(b);
            }
        }
    }
    // The 32-bit values order as signed numbers, not as their words.
    EXPECT_TRUE(DatumOrderingVisitor::keyLess(v.integer(k_INT_MIN), v.integer(0)));
    // Compared as an unsigned word, -1 would be 0xFFFFFFFF and come after 1.
    EXPECT_TRUE(DatumOrderingVisitor::keyLess(v.integer(-1), v.integer(1)));
    EXPECT_FALSE(DatumOrderingVisitor::keyLess(v.integer(k_INT_MAX),
                                               v.integer(k_INT_MIN)));
    EXPECT_FALSE(DatumOrderingVisitor::lessThan(v.integer(7), v.integer(7)));
}

TEST(DatumOrderingVisitorTest, PlainNumbersOrderAsTheirValues)
{
    // Exactly INTEGERs and the doubles that are neither NaN nor +infinity
    // are plain, with their own values; any two plain numbers are ordered
    // by the strict order as those values are, over random datums of every
    // type and the edges of the integer and double ranges.
    const auto isPlain = [](const Datum &datum) {
        // Negative infinity passes this test and positive infinity does not, so the two are not
        // treated alike.
        return datum.type() == Datum::e_INTEGER
               || (datum.type() == Datum::e_DOUBLE && !std::isnan(datum.theDouble())
                   && datum.theDouble() != k_INF);
    };
    for (unsigned seed = 1; seed <= 3; ++seed) {
        Values             v;
        RandomDatums       random(&v, seed);
        std::vector<Datum> datums;
        for (const int value : {std::numeric_limits<int>::min(), -1, 0, 1,
                                std::numeric_limits<int>::max()}) {
            datums.push_back(v.integer(value));
        }
        for (const double value : {-k_INF, -2147483648.5, -0.0, 0.0, 0.5,
                                   2147483647.5, 1e300, k_INF, k_NAN}) {
            datums.push_back(v.number(value));
        }
        // An INTEGER64 and a BOOLEAN are not plain even when their value would fit an int, so both
        // must be refused.
        datums.push_back(v.int64(7));
        datums.push_back(v.boolean(true));
        for (int i = 0; i < 200; ++i) {
            datums.push_back(random.next());
        }
        for (const Datum &a : datums) {
            double x = 0;
            // The output x is read only after a true answer; for other datums the loop moves on
            // without looking at it.
            ASSERT_EQ(isPlain(a), DatumOrderingVisitor::plainNumberOf(a, &x)) << show(a);
            if (!isPlain(a)) {
                continue;
            }
            // The conversion from a 32-bit int to double is exact, so the two sides can be
            // compared for equality.
            ASSERT_EQ(a.type() == Datum::e_INTEGER ? double(a.theInteger()) : a.theDouble(),
                      x)
                << show(a);
            for (const Datum &b : datums) {
                double y = 0;
                if (DatumOrderingVisitor::plainNumberOf(b, &y)) {
                    // The difference of the two comparisons is -1, 0 or 1: for -1 and 0.5 it is 0
                    // - 1 = -1. It is a valid order because neither number can be NaN here, and it
                    // treats -0.0 and 0.0 as equal.
                    ASSERT_EQ(DatumOrderingVisitor::strictOrder(a, b, false),
                              (x > y) - (y > x))
                        << show(a) << " against " << show(b);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tukt_datumorderingvisitor_t
