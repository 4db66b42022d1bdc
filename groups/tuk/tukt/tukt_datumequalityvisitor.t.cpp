/*
 * Checks datum equality against one table of pairs, each with the expected answer. A `Values`
 * object makes the datums and owns the ones that took memory, so it has to outlive the table that
 * holds their handles. Each row is tested in both argument orders, through `areNotEqual`, and,
 * when the pair is equal, against the strict datum order as well. When the test ends, `Values`
 * frees what it made and checks that no block is left.
 */
#include <tukt_datumequalityvisitor.h>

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

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tukt_datumequalityvisitor_t {
namespace {

using kemd::Datum;
using tukt::DatumEqualityVisitor;

// Used on both sides of a row to show that a NaN is unequal to itself, alone or inside an array.
const double k_NAN = std::numeric_limits<double>::quiet_NaN();

// Makes datums of every kind and destroys them at the end of the test.
class Values {
  public:
    // The body runs before the members are destroyed, so the allocator is still alive while the
    // datums are freed. The block count is read after the loop, when anything still in use is a
    // leak or a nested value that was not released with its container.
    ~Values()
    {
        for (const Datum &datum : d_made) {
            Datum::destroy(datum, &d_allocator);
        }
        EXPECT_EQ(0, d_allocator.numBlocksInUse());
    }

    // These three kinds are created without an allocator, so there is nothing to free and they are
    // not passed to `keep`.
    Datum number(double value) { return Datum::createDouble(value); }
    Datum integer(int value) { return Datum::createInteger(value); }
    Datum boolean(bool value) { return Datum::createBoolean(value); }
    Datum int64(std::int64_t value)
    {
        return keep(Datum::createInteger64(value, &d_allocator));
    }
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
    Datum array(std::initializer_list<Datum> elements)
    {
        kemd::DatumArrayBuilder builder(int(elements.size()), &d_allocator);
        for (const Datum &element : elements) {
            // The element passed in is usually already in `d_made` and will be destroyed from
            // there. The array gets its own clone, which is released with the array; sharing the
            // original would free its memory twice.
            const Datum copy = Datum::clone(element, &d_allocator);
            builder.append(&copy, 1);
        }
        return keep(builder.commit());
    }
    Datum map(std::initializer_list<std::pair<std::string_view, Datum>> entries)
    {
        kemd::DatumMapOwningKeysBuilder builder(int(entries.size()), 16,
                                                &d_allocator);
        for (const auto &[key, value] : entries) {
            // Entries are pushed in the order listed and are not sorted here, so {a, b} and {b, a}
            // give two maps with different stored orders, which one row needs.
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
    // Records the datum for the destructor and hands back the same handle, not a clone. The
    // returned datum is therefore valid only while this `Values` exists, and a caller must not
    // destroy it.
    Datum keep(Datum datum)
    {
        d_made.push_back(datum);
        return datum;
    }

    kyrma::TestAllocator d_allocator;
    std::vector<Datum>   d_made;
};

std::string show(const Datum &datum)
{
    std::ostringstream out;
    out << datum;
    return out.str();
}

TEST(DatumEqualityVisitorTest, EqualityByGroupAndValue)
{
    Values             v;
    // From 2^53 upwards doubles no longer hold every integer: 2^53 + 1 would round to 2^53. The
    // rows with this constant show that the integer is compared exactly and not after a
    // conversion.
    const std::int64_t k_2_53 = std::int64_t(1) << 53;
    // Only the addresses of the two elements matter, as two distinct user-defined objects; their
    // contents are not read.
    int                objects[2];
    // The largest 64-bit integer is 2^63 - 1, and its nearest double is 2^63, so the row that
    // pairs the two expects them to be unequal. The string made with `createStringRef` refers to a
    // literal of 22 characters and takes no memory, so it bypasses `keep`.
    const struct {
        Datum lhs;
        Datum rhs;
        bool  equal;
    } cases[] = {
        {Datum::createNull(), Datum::createNull(), true},
        {Datum::createNull(), v.boolean(false), false},
        {Datum::createNull(), v.text(""), false},
        // Numbers across their types, by exact value.
        {v.integer(1), v.number(1.0), true},
        {v.boolean(true), v.integer(1), true},
        {v.boolean(false), v.number(-0.0), true},
        {v.int64(7), v.integer(7), true},
        {v.integer(-5), v.integer(-5), true},
        {v.integer(7), v.integer(-7), false},
        {v.integer(0), v.integer(1), false},
        {v.integer(2), v.boolean(true), false},
        {v.number(-0.0), v.number(0.0), true},
        {v.number(k_NAN), v.number(k_NAN), false},
        {v.number(k_NAN), v.number(5), false},
        {v.int64(k_2_53 + 1), v.number(double(k_2_53)), false},
        {v.int64(k_2_53), v.number(double(k_2_53)), true},
        {v.int64(std::numeric_limits<std::int64_t>::max()),
         v.number(9223372036854775808.0), false},
        {v.integer(1), v.decimal("1"), false},
        {v.integer(1), v.text("1"), false},
        // Texts and bytes: exact, case-sensitive.
        {v.text("abc"), v.text("abc"), true},
        {v.text("abc"), v.text("ABC"), false},
        {v.text("ab"), v.text("abc"), false},
        {v.text("a text longer than six"),
         Datum::createStringRef("a text longer than six", 22, nullptr), true},
        {v.binary("\x01\x02"), v.binary("\x01\x02"), true},
        {v.binary("\x01\x02"), v.binary("\x01"), false},
        {v.binary(""), v.text(""), false},
        {v.error(4, "oops"), v.error(4, "oops"), true},
        {v.error(4, "oops"), v.error(5, "oops"), false},
        {v.error(4, ""), v.error(4, "x"), false},
        // Time values.
        {Datum::createDate(kemt::Date(2020, 1, 2)),
         Datum::createDate(kemt::Date(2020, 1, 2)), true},
        {Datum::createTime(kemt::Time(1, 2, 3, 4, 5)),
         Datum::createTime(kemt::Time(1, 2, 3, 4, 6)), false},
        {v.datetime(kemt::Datetime(2020, 1, 2, 3, 4, 5, 6)),
         v.datetime(kemt::Datetime(2020, 1, 2, 3, 4, 5, 6)), true},
        {v.datetime(kemt::Datetime(2020, 1, 2, 3, 4, 5, 6, 7)),
         v.datetime(kemt::Datetime(2020, 1, 2, 3, 4, 5, 6, 7)), true},
        {v.interval(2, 5), v.interval(2, 5), true},
        {v.interval(2, 5), v.interval(2, 6), false},
        {Datum::createDate(kemt::Date(2020, 1, 2)),
         v.datetime(kemt::Datetime(2020, 1, 2)), false},
        // User-defined values by address and type code.
        {Datum::createUdt(&objects[0], 1), Datum::createUdt(&objects[0], 1),
         true},
        {Datum::createUdt(&objects[0], 1), Datum::createUdt(&objects[1], 1),
         false},
        {Datum::createUdt(&objects[0], 1), Datum::createUdt(&objects[0], 2),
         false},
        // Arrays and maps element by element, in stored order.
        {v.array({v.integer(1), v.text("x")}),
         v.array({v.number(1), v.text("x")}), true},
        {v.array({v.integer(1)}), v.array({v.integer(1), v.integer(2)}), false},
        {v.array({v.number(k_NAN)}), v.array({v.number(k_NAN)}), false},
        {v.map({{"a", v.integer(1)}, {"b", v.integer(2)}}),
         v.map({{"a", v.integer(1)}, {"b", v.integer(2)}}), true},
        {v.map({{"a", v.integer(1)}, {"b", v.integer(2)}}),
         v.map({{"b", v.integer(2)}, {"a", v.integer(1)}}), false},
        {v.map({{"a", v.integer(1)}}), v.map({{"A", v.integer(1)}}), false},
        {v.map({}), v.array({}), false},
        // Decimals by quiet equality.
        {v.decimal("1.0"), v.decimal("1.00"), true},
        {v.decimal("-0"), v.decimal("0E3"), true},
        {v.decimal("NaN"), v.decimal("NaN"), false},
        {v.decimal("2"), v.decimal("2.01"), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.equal, DatumEqualityVisitor::areEqual(c.lhs, c.rhs))
            << show(c.lhs) << " == " << show(c.rhs);
        // The swapped call matters where the sides differ in type, as with integer 1 and double
        // 1.0, because the number comparison receives them in the other order.
        EXPECT_EQ(c.equal, DatumEqualityVisitor::areEqual(c.rhs, c.lhs))
            << show(c.rhs) << " == " << show(c.lhs);
        EXPECT_EQ(!c.equal, DatumEqualityVisitor::areNotEqual(c.lhs, c.rhs))
            << show(c.lhs) << " != " << show(c.rhs);
        // The check goes one way only: equality is stricter than a tie, so an unequal row says
        // nothing about whether the order ties the pair.
        if (c.equal) {
            // Equal datums tie in the strict order.
            tukt::DatumOrderingVisitor::Result result;
            EXPECT_FALSE(
                tukt::DatumOrderingVisitor::compare(result, c.lhs, c.rhs))
                << show(c.lhs) << " ~ " << show(c.rhs);
        }
    }
}

}  // namespace
}  // namespace tukt_datumequalityvisitor_t
