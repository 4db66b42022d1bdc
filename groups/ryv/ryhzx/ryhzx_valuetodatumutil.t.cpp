/*
 * Checks both directions of the conversion, mostly with tables of inputs and expected kinds, and
 * follows ownership by counting blocks in a test allocator. Datums built by hand are destroyed by
 * the test that made them, unless an array has taken them over, while results of `toDatum` come
 * back managed. Other tests compare owner words to see which store a text belongs to, and the last
 * one sends values to datums and back. Each table row carries its own label, message or datum for
 * the failure output.
 */
#include <ryhzx_valuetodatumutil.h>

#include <ryhzx_runtime.h>
#include <ryhzx_worksheetsharedrep.h>

#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_testvalues.t.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimal64.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <string>

namespace {

using kemd::Datum;
using ryhzx::ValueToDatumUtil;
using ryhzx::WorksheetSharedRep;
using ryhzx::Value;

// Microseconds in an hour, 60 * 60 * 1,000,000, the unit in which the tests give the second part
// of an interval.
const std::int64_t k_HOUR = 3600000000LL;

// Provides a value of the foreign function kind; the conversion looks at the kind and does not
// call it.
struct NoFunction : ryhzx::ForeignFunction {
    bool call(Value *, const ryhzx::CallContext &) override { return true; }
};

// Shares one counting allocator between the values, the managed results and the hand-built datums,
// so a count taken in a test covers them together. Tests that need to see one conversion alone
// take a difference or use a second allocator.
class ValueToDatumTest : public ::testing::Test {
  protected:
    ValueToDatumTest() : m(&d_allocator) {}

    // `value` converted with `keepIntervals`, the result in `*converted`.
    kemd::ManagedDatum toDatum(const Value &value,
                               bool         keepIntervals,
                               bool        *converted)
    {
        // Carries `d_allocator` along, so the caller has nothing to destroy.
        kemd::ManagedDatum datum(&d_allocator);
        *converted = ValueToDatumUtil::toDatum(value, &datum, keepIntervals);
        return datum;
    }

    // An ARRAY of `elements` (which it now owns).
    Datum array(std::initializer_list<Datum> elements)
    {
        // Elements that own storage must come from `d_allocator`, and after the call they are
        // freed by destroying the array, not one by one.
        kemd::DatumArrayBuilder builder(int(elements.size()), &d_allocator);
        builder.append(elements.begin(), int(elements.size()));
        return builder.commit();
    }

    // Declared before `m`, which is built from its address; members are destroyed in reverse
    // order, so the allocator also outlives `m`.
    kyrma::TestAllocator d_allocator;
    ryhzx::TestValues    m;
};

// The table settles the kind of datum and the returned flag for each value; the checks after the
// loop read the contents of some of them.
TEST_F(ValueToDatumTest, ValuesBecomeDatums)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int          host;
    Value        user, prim, function;
    user.setUserPointer(&host);
    // A null primitive is enough, because `toDatumImp` decides on the kind and does not read the
    // pointer.
    prim.setPrimitive(nullptr);
    function.setForeignFunction(std::make_shared<NoFunction>());
    // 999 milliseconds and 999 microseconds, so that a loss of precision below the second would
    // show in the comparison.
    const kemt::Datetime when(2019, 12, 31, 23, 59, 59, 999, 999);
    struct Case {
        const char      *what;
        Value            value;
        bool             keepIntervals;
        bool             converted;
        Datum::DataType  type;
    } cases[] = {
        {"nil", Value(), false, true, Datum::e_NIL},
        {"number", m.number(2.5), false, true, Datum::e_DOUBLE},
        {"NaN", m.number(nan), false, true, Datum::e_DOUBLE},
        {"1 day, time form", m.interval(1, 0), false, false, Datum::e_ERROR},
        {"1 day, kept", m.interval(1, 0), true, true, Datum::e_DATETIME_INTERVAL},
        {"2 hours, time form", m.interval(0, 2 * k_HOUR), false, true,
         Datum::e_TIME},
        {"negative, time form", m.interval(0, -5), false, false, Datum::e_ERROR},
        {"negative, kept", m.interval(0, -5), true, true,
         Datum::e_DATETIME_INTERVAL},
        {"datetime", m.datetime(when), false, true, Datum::e_DATETIME},
        {"date", m.date(1752, 9, 2), false, true, Datum::e_DATE},
        {"text", m.text("a text longer than six bytes"), false, true,
         Datum::e_STRING},
        {"logical", m.logical(true), false, true, Datum::e_BOOLEAN},
        {"user pointer", user, false, false, Datum::e_NIL},
        {"primitive", prim, false, false, Datum::e_ERROR},
        {"foreign function", function, false, false, Datum::e_ERROR},
        {"error", m.error("f", "m"), false, false, Datum::e_ERROR},
    };
    for (const Case &c : cases) {
        bool                     converted;
        const kemd::ManagedDatum d = toDatum(c.value, c.keepIntervals, &converted);
        EXPECT_EQ(c.converted, converted) << c.what;
        // Stops the test on a wrong type, since `theError()` below may be read from an error datum
        // only.
        ASSERT_EQ(c.type, d.datum().type()) << c.what;
        if (c.type == Datum::e_ERROR) {
            // Each failing row that leaves an error has the same code; the user pointer row fails
            // with nil and skips this.
            EXPECT_EQ(42, d.datum().theError().code()) << c.what;
        }
    }
    bool converted;
    // NaN compares unequal to itself, so it needs `isnan` and not an equality check.
    EXPECT_TRUE(std::isnan(toDatum(m.number(nan), false, &converted)
                               .datum()
                               .theDouble()));
    EXPECT_EQ(when, toDatum(m.datetime(when), false, &converted)
                        .datum()
                        .theDatetime());
    // The temporary managed datum lives to the end of the full expression, so the text it owns can
    // still be read by the comparison.
    EXPECT_EQ("a text longer than six bytes",
              toDatum(m.text("a text longer than six bytes"), false, &converted)
                  .datum()
                  .theString());
    // One day has no time of day, so its value can be checked only with intervals kept.
    EXPECT_EQ(kemt::DatetimeInterval(1),
              toDatum(m.interval(1, 0), true, &converted)
                  .datum()
                  .theDatetimeInterval());
    // 2 * 3,600,000,000 microseconds with 0 days is in range for the time form and reads as 02:00.
    EXPECT_EQ(kemt::Time(2, 0, 0),
              toDatum(m.interval(0, 2 * k_HOUR), false, &converted)
                  .datum()
                  .theTime());
}

// Covers the three ways `errorDatum` builds its message: joined with ": ", the one text that is
// present, and empty when there is no frame or both of its texts are empty.
TEST_F(ValueToDatumTest, AnErrorValueCarriesItsFrameAsMessage)
{
    struct Case {
        Value       error;
        const char *message;
    } cases[] = {
        {m.error("f", "m"), "f: m"},
        {m.error("", "only the message"), "only the message"},
        {m.error("only the function", ""), "only the function"},
        {m.error("", ""), ""},
        {m.error(-1), ""},
        {m.error(0), ""},
    };
    for (const Case &c : cases) {
        // Starts as true, so the check below shows that the conversion wrote false.
        bool                     converted = true;
        const kemd::ManagedDatum d         = toDatum(c.error, false, &converted);
        EXPECT_FALSE(converted);
        ASSERT_EQ(Datum::e_ERROR, d.datum().type());
        EXPECT_EQ(42, d.datum().theError().code());
        EXPECT_EQ(c.message, d.datum().theError().message());
    }
}

// Both halves pass true for `keepIntervals`, to show that the flag does not reach the elements.
TEST_F(ValueToDatumTest, SequencesTakeTheTimeFormAndFailAsAWhole)
{
    bool converted;
    // The 2 hours come out as a TIME although intervals are to be kept.
    const kemd::ManagedDatum times =
        toDatum(m.sequence({m.interval(0, 2 * k_HOUR), m.number(1)}), true,
                &converted);
    EXPECT_TRUE(converted);
    ASSERT_EQ(Datum::e_ARRAY, times.datum().type());
    ASSERT_EQ(2, times.datum().theArray().length());
    EXPECT_EQ(kemt::Time(2, 0, 0), times.datum().theArray()[0].theTime());

    int   host;
    Value user;
    user.setUserPointer(&host);
    // Taken before the list of sequences exists and compared after it is gone, so it covers their
    // storage as well as that of the conversions.
    const std::int64_t before = d_allocator.numBlocksInUse();
    // Three ways to fail: an element that leaves nil, one that leaves an error after a text has
    // already gone into the builder, and one that fails two levels down. The 1 day interval fails
    // because elements take the time form.
    for (const Value &bad :
         {m.sequence({m.number(1), user}),
          m.sequence({m.text("a long enough text"), m.interval(1, 0)}),
          m.sequence({m.sequence({m.error("f", "m")})})}) {
        // Counted with the list of sequences alive, so a difference after the conversion can come
        // only from the conversion.
        const std::int64_t withValue = d_allocator.numBlocksInUse();
        kemd::ManagedDatum d         = toDatum(bad, true, &converted);
        EXPECT_FALSE(converted);
        EXPECT_EQ(Datum::e_NIL, d.datum().type());
        // The managed datum is nil and holds no block, so an equal count means that the builder's
        // elements and the failing element's error were freed.
        EXPECT_EQ(withValue, d_allocator.numBlocksInUse())
            << "the partial array is gone";
    }
    EXPECT_EQ(before, d_allocator.numBlocksInUse());
}

TEST_F(ValueToDatumTest, ToDatumsStopsAtTheFirstFailure)
{
    int   host;
    Value values[3] = {m.text("a text of some length"), Value(), m.number(3)};
    values[1].setUserPointer(&host);
    // Integers own no storage, so overwriting them loses nothing, and a remaining 9 marks a slot
    // that was not reached.
    Datum datums[3] = {Datum::createInteger(9), Datum::createInteger(9),
                       Datum::createInteger(9)};
    EXPECT_FALSE(
        ValueToDatumUtil::toDatums(values, 3, datums, &d_allocator, false));
    EXPECT_EQ(Datum::e_STRING, datums[0].type());
    // An error datum would not do here: `toDatums` must leave the failing slot nil.
    EXPECT_EQ(Datum::e_NIL, datums[1].type());
    EXPECT_EQ(Datum::e_INTEGER, datums[2].type()) << "not reached";
    // The one slot that owns storage. It has to be freed before the next call, which overwrites
    // the slots without destroying them.
    Datum::destroy(datums[0], &d_allocator);

    // Replaces the user pointer, so the same three values now convert to the end; with intervals
    // kept, the hour is not turned into a TIME.
    values[1] = m.interval(0, k_HOUR);
    EXPECT_TRUE(ValueToDatumUtil::toDatums(values, 3, datums, &d_allocator, true));
    EXPECT_EQ(Datum::e_DATETIME_INTERVAL, datums[1].type());
    EXPECT_EQ(3, datums[2].theDouble());
    for (const Datum &d : datums) {
        Datum::destroy(d, &d_allocator);
    }
}

TEST_F(ValueToDatumTest, DatumsBecomeValues)
{
    // The user type datum below stores the address of this string, so it must outlive the table.
    std::pmr::string stringObject("a string object of the expression language",
                                  &d_allocator);
    const char      *staticText = "static text";
    // A leap day with a single microsecond, the smallest step, to catch a rounding or a wrong
    // calendar.
    const kemt::Datetime when(2020, 2, 29, 12, 0, 0, 0, 1);
    // This and the next four are named because they own storage and are destroyed at the end of
    // the test.
    const Datum string = Datum::copyString("a string longer than six", &d_allocator);
    // 2^53 + 1 = 9007199254740993 lies halfway between two doubles, and the tie goes to the even
    // one, 9007199254740992, as the table expects.
    const Datum big    = Datum::createInteger64((std::int64_t(1) << 53) + 1,
                                                &d_allocator);
    const Datum error  = Datum::createError(7, "the message", &d_allocator);
    const Datum datetime = Datum::createDatetime(when, &d_allocator);
    const Datum interval =
        Datum::createDatetimeInterval(kemt::DatetimeInterval(2, 3), &d_allocator);
    // In the row for 24:00 the default `kemt::Time` must come back as a whole day, 24 *
    // 3,600,000,000 = 86,400,000,000 microseconds, and not as an empty interval.
    struct Case {
        const char *what;
        Datum       datum;
        Value       expected;
    } cases[] = {
        {"nil", Datum::createNull(), Value()},
        {"double", Datum::createDouble(-0.5), m.number(-0.5)},
        {"infinity", Datum::createDouble(INFINITY), m.number(INFINITY)},
        {"integer", Datum::createInteger(-7), m.number(-7)},
        {"integer64 2^53 + 1", big, m.number(9007199254740992.0)},
        {"short string", Datum::copyString("abc", 3, &d_allocator), m.text("abc")},
        {"string", string, m.text("a string longer than six")},
        {"boolean", Datum::createBoolean(true), m.logical(true)},
        {"date", Datum::createDate(kemt::Date(2000, 1, 1)), m.date(2000, 1, 1)},
        {"time", Datum::createTime(kemt::Time(2, 0, 0)), m.interval(0, 2 * k_HOUR)},
        {"time 24:00", Datum::createTime(kemt::Time()), m.interval(1, 0)},
        {"datetime", datetime, m.datetime(when)},
        {"interval", interval, m.interval(2, 3 * k_HOUR)},
        {"string object", Datum::createUdt(&stringObject, 101),
         m.text("a string object of the expression language")},
        {"static text", Datum::createUdt(const_cast<char *>(staticText), 102),
         m.text("static text")},
    };
    for (const Case &c : cases) {
        // Starts as 99, so the nil row passes only if `fromDatum` clears the old value.
        Value value = m.number(99);
        EXPECT_TRUE(ValueToDatumUtil::fromDatum(&value, c.datum, &d_allocator))
            << c.what;
        EXPECT_TRUE(value == c.expected) << c.what << ": " << value;
    }

    // Kept out of the table because the frame is checked field by field. The function is empty,
    // unlike in the errors that the conversion raises itself, and the code 7 does not come back.
    Value value;
    EXPECT_TRUE(ValueToDatumUtil::fromDatum(&value, error, &d_allocator));
    ASSERT_TRUE(value.isError());
    ASSERT_EQ(1u, value.error().numFrames());
    EXPECT_EQ("", value.error().frame()->function);
    EXPECT_EQ("the message", value.error().frame()->message);
    for (const Datum &d : {string, big, error, datetime, interval}) {
        Datum::destroy(d, &d_allocator);
    }
}

// `numberOf` answers for the number kinds only, with the number's bits
// (every form of double: untagged, the tagged infinity, NaN, signed zero,
// the smallest subnormal), and exactly where `fromDatum` makes a number.
TEST_F(ValueToDatumTest, NumberOfReadsTheNumberKinds)
{
    const double k_NAN = std::numeric_limits<double>::quiet_NaN();
    const Datum  string = Datum::copyString("a string longer than six", &d_allocator);
    const Datum  big    = Datum::createInteger64((std::int64_t(1) << 53) + 1, &d_allocator);
    const Datum  error  = Datum::createError(7, "the message", &d_allocator);
    const Datum  list   = array({Datum::createDouble(1)});
    const Datum  small  = Datum::createInteger64(-3, &d_allocator);
    const Datum  text   = Datum::copyString("abc", 3, &d_allocator);
    // The number in a row with `isNumber` false is not used; the loop expects the old content of
    // the variable instead.
    const struct {
        Datum  datum;
        bool   isNumber;
        double number;
    } cases[] = {
        {Datum::createNull(), false, 0},
        {Datum::createDouble(-0.5), true, -0.5},
        {Datum::createDouble(-0.0), true, -0.0},
        {Datum::createDouble(0.0), true, 0.0},
        {Datum::createDouble(INFINITY), true, INFINITY},
        {Datum::createDouble(-INFINITY), true, -INFINITY},
        {Datum::createDouble(k_NAN), true, k_NAN},
        {Datum::createDouble(std::numeric_limits<double>::denorm_min()), true,
         std::numeric_limits<double>::denorm_min()},
        {Datum::createDouble(-std::numeric_limits<double>::max()), true,
         -std::numeric_limits<double>::max()},
        {Datum::createInteger(-7), true, -7},
        {small, true, -3},
        {big, true, 9007199254740992.0},
        {Datum::createBoolean(true), false, 0},
        {text, false, 0},
        {string, false, 0},
        {error, false, 0},
        {list, false, 0},
        {Datum::createDate(kemt::Date(2000, 1, 1)), false, 0},
        {Datum::createTime(kemt::Time(2, 0, 0)), false, 0},
    };
    for (const auto &c : cases) {
        // A marker that no row uses, so a write on a failed read would be noticed.
        double     number   = 12345;
        const bool isNumber = ValueToDatumUtil::numberOf(c.datum, &number);
        ASSERT_EQ(isNumber, c.isNumber) << c.datum;
        const double expected = c.isNumber ? c.number : 12345;
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(number)) << c.datum;
        }
        else {
            // Compares the bits, since `==` would take -0.0 for 0.0.
            EXPECT_EQ(0, std::memcmp(&number, &expected, sizeof number)) << c.datum;
        }
        // Runs the full conversion on the same datum: the two functions must agree on which datums
        // are numbers.
        Value value;
        ValueToDatumUtil::fromDatum(&value, c.datum, &d_allocator);
        ASSERT_EQ(value.kind() == Value::e_NUMBER, isNumber) << c.datum;
        if (isNumber) {
            const double made = value.number();
            // Bits again, which also lets a NaN match itself.
            EXPECT_EQ(0, std::memcmp(&number, &made, sizeof number)) << c.datum;
        }
    }
    // Destroying `list` covers its element.
    for (const Datum &d : {string, big, error, list, small, text}) {
        Datum::destroy(d, &d_allocator);
    }
}

TEST_F(ValueToDatumTest, UnconvertibleDatumsGiveAnError)
{
    kemd::DatumMapBuilder builder(1, &d_allocator);
    builder.pushBack("key", Datum::createInteger(1));
    const Datum map     = builder.commit();
    // Decimals and binaries have no case of their own in `fromDatumImp` and share the default
    // message.
    const Datum decimal = Datum::createDecimal64(kemdfp::Decimal64(), &d_allocator);
    const Datum binary  = Datum::copyBinary("xy", 2, &d_allocator);
    // Type 5 is not a text type, so the conversion must refuse it without reading this
    // uninitialized integer.
    int         host;
    const Datum udt     = Datum::createUdt(&host, 5);
    struct Case {
        Datum       datum;
        const char *message;
    } cases[] = {
        {map, "Conversion of meft::Datum Maps is not supported."},
        {decimal, "Could not convert meft::Datum of unknown type."},
        {binary, "Could not convert meft::Datum of unknown type."},
        {udt, "Could not convert UDT of unknown type."},
    };
    for (const Case &c : cases) {
        Value value;
        EXPECT_FALSE(ValueToDatumUtil::fromDatum(&value, c.datum, &d_allocator));
        ASSERT_TRUE(value.isError()) << c.message;
        ASSERT_EQ(1u, value.error().numFrames());
        // The source is named here, while an error that came in as a datum has an empty function.
        EXPECT_EQ("ryhzx::ValueToDatumUtil", value.error().frame()->function);
        EXPECT_EQ(c.message, value.error().frame()->message);
    }

    // An element that does not convert discards the whole sequence.
    const Datum nested =
        array({Datum::createInteger(1), array({Datum::createBoolean(true), map})});
    Value value;
    EXPECT_FALSE(ValueToDatumUtil::fromDatum(&value, nested, &d_allocator));
    // Tracing [1, [true, map]]: the map fails, the inner array returns false before setting its
    // value, and so does the outer one. The error made for the map dies with the inner vector, so
    // the result is nil and not an error as in the table.
    EXPECT_TRUE(value.isNil());
    // `map` is missing because `nested` has taken it over; destroying it as well would free it
    // twice. `udt` points at a local variable and owns nothing.
    for (const Datum &d : {nested, decimal, binary}) {
        Datum::destroy(d, &d_allocator);
    }
}

// A text by itself must belong to the runtime's string store, but a text inside a sequence to the
// runtime's allocator; the owner words tell the two apart.
TEST_F(ValueToDatumTest, ConvertDatumStoresInTheRuntime)
{
    ryhzx::Runtime       runtime(&d_allocator);
    const Datum          text = Datum::copyString("a runtime text", &d_allocator);
    const Datum          seq  = array({Datum::copyString("element text", &d_allocator),
                                       Datum::createInteger(2)});
    Value value;
    EXPECT_TRUE(ValueToDatumUtil::convertDatum(&value, text, &runtime));
    EXPECT_EQ(WorksheetSharedRep::ownerWord(runtime.stringStore()),
              value.textRep()->d_owner);

    // Reuses `value`, so the earlier text is released by the reset at the start of the conversion.
    EXPECT_TRUE(ValueToDatumUtil::convertDatum(&value, seq, &runtime));
    ASSERT_EQ(Value::e_SEQUENCE, value.kind());
    // Refers into the sequence held by `value`, so it must not be used after the next conversion
    // into `value`.
    const Value &element = (*value.sequence())[0];
    EXPECT_EQ("element text", element.textView());
    EXPECT_EQ(WorksheetSharedRep::ownerWord(runtime.allocator()),
              element.textRep()->d_owner)
        << "a sequence's texts belong to its allocator";
    EXPECT_EQ(2, (*value.sequence())[1].number());

    EXPECT_TRUE(ValueToDatumUtil::convertDatum(
        &value, Datum::createError(3, {}, &d_allocator), &runtime));
    // An error with an empty message still gets its one frame.
    ASSERT_EQ(1u, value.error().numFrames());
    EXPECT_EQ("", value.error().frame()->message);
    value.reset();
    Datum::destroy(text, &d_allocator);
    Datum::destroy(seq, &d_allocator);
}

TEST_F(ValueToDatumTest, FromDatumOwnsEverythingInTheAllocator)
{
    // Separate from `d_allocator`, so its count shows the blocks of the converted value alone.
    kyrma::TestAllocator other;
    const Datum          seq = array(
        {Datum::copyString("element text", &d_allocator),
         array({Datum::copyString("nested element", &d_allocator)})});
    {
        // The scope ends the value before the last count, which must then be back at 0.
        Value value;
        EXPECT_TRUE(ValueToDatumUtil::fromDatum(&value, seq, &other));
        // The first element of the inner array, which is the second element of the outer one.
        const Value &inner = (*(*value.sequence())[1].sequence())[0];
        EXPECT_EQ("nested element", inner.textView());
        // Each array level makes its own adaptor, yet the owner two levels down is still `other`.
        EXPECT_EQ(WorksheetSharedRep::ownerWord(&other), inner.textRep()->d_owner);
        // Guards the final check: a count of 0 would prove nothing if `other` had not been used.
        EXPECT_LT(0, other.numBlocksInUse());
    }
    EXPECT_EQ(0, other.numBlocksInUse());
    Datum::destroy(seq, &d_allocator);
}

// Limited to values for which `toDatum` succeeds; errors and user pointers report false and have
// no way back.
TEST_F(ValueToDatumTest, ConvertibleValuesRoundTrip)
{
    // The interval of 3 days less an hour survives because intervals are kept. The hour inside the
    // nested sequence goes out as the TIME 01:00 and comes back as 0 days and 3,600,000,000
    // microseconds, equal to what it was.
    const Value values[] = {
        Value(),
        m.number(1e-300),
        m.text("round trip text"),
        m.interval(3, -k_HOUR),
        m.date(9999, 12, 31),
        m.datetime(kemt::Datetime(1, 1, 1, 0, 0, 0, 0, 1)),
        m.sequence({m.logical(false), m.sequence({m.interval(0, k_HOUR)})}),
    };
    for (const Value &value : values) {
        bool               converted;
        kemd::ManagedDatum d = toDatum(value, true, &converted);
        EXPECT_TRUE(converted) << value;
        Value back;
        EXPECT_TRUE(ValueToDatumUtil::fromDatum(&back, d.datum(), &d_allocator));
        EXPECT_TRUE(value == back) << value << " came back as " << back;
    }
}

}  // namespace
