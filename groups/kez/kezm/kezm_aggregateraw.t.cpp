/*
 * Checks how a kezm_AggregateRaw cursor reads, prints, stores and classifies one value, with the
 * conversions held in tables of source, target and expected result. Scalar values sit in
 * one-element lists that a Values object owns, and the cursors point into those lists, so the
 * owner must outlive them. Enumerated fields and record values come from the small schema that
 * EnumSchema builds, and are reached either through a kezm_Aggregate or through its raw cursor.
 * The tests share no data apart from the violation counter and two process-wide settings, the
 * locale and the assertion handler, which the tests that change them put back at the end.
 */
#include <kezm_aggregateraw.h>

#include <kezm_aggregate.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddesc.h>
#include <konm_list.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <kemdfp_decimal64.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <locale.h>
#include <memory>
#include <string>

namespace {

typedef konm_ElemType           T;
typedef kezm_AggregateErrorCode E;
typedef konm_RecordDef          R;

// The smallest value of each integer type stands for "unset" in these tests: this one for INT64,
// INT_MIN for INT and SHRT_MIN for SHORT. A conversion has to turn one marker into the other
// rather than cast it.
const std::int64_t k_INT64_MIN = std::numeric_limits<std::int64_t>::min();
// The unset marker for DOUBLE is compared by its bits further down, so it has to be this exact
// value and not merely a close one.
const double       k_UNSET_DOUBLE = konm_UnsetValues::doubleValue();

// One-element lists that hold a value of any type for the conversions.
class Values {
  public:
    // A cursor to a new element of `type` holding `value`, not null.
    template <class VALUE>
    kezm_AggregateRaw make(int type, const VALUE &value)
    {
        // A new list for each value means the wanted element has index 0, which is the index that
        // cursor() enters.
        konm_List *list = newList();
        // The element is passed by address next to a descriptor picked at run time, so the
        // compiler can't check that VALUE suits `type`. Callers must pass the exact C++ type,
        // which is why they write `short(SHRT_MIN)` or `char(0)` where a plain literal would be an
        // int.
        list->appendElement(&value, konm_Descriptor::forType(type));
        return cursor(list);
    }

    kezm_AggregateRaw text(const char *text)
    {
        // STRING elements are std::pmr::string objects, so the characters are wrapped in one
        // before their address is taken.
        return make(T::STRING, std::pmr::string(text));
    }

    // A cursor to a new null element of `type`.
    kezm_AggregateRaw null(int type)
    {
        konm_List *list = newList();
        // The descriptor gives the null element its type, so a later store knows what it has to
        // convert to.
        list->appendNullElement(konm_Descriptor::forType(type));
        return cursor(list);
    }

  private:
    konm_List *newList()
    {
        // Each list has its own heap allocation because the cursors keep plain pointers to it.
        // Growing the vector moves the unique_ptrs but leaves the lists where they are, so earlier
        // cursors stay valid.
        d_lists.push_back(std::make_unique<konm_List>());
        return d_lists.back().get();
    }

    kezm_AggregateRaw cursor(konm_List *list)
    {
        // The cursor starts on the list as a whole and then steps down to element 0, so callers
        // get a cursor to the scalar itself.
        kezm_AggregateRaw    raw(T::LIST, nullptr, nullptr, list, &d_nullness);
        kezm_ErrorAttributes error;
        // EXPECT is used because the ASSERT macros return without a value and so can't be used in
        // a function that returns one.
        EXPECT_EQ(0, raw.enterFieldByIndex(&error, 0));
        return raw;
    }

    // Owns every list made so far. Destroying the Values object leaves its cursors dangling, so
    // the tests declare it before the tables that hold them.
    std::vector<std::unique_ptr<konm_List>> d_lists;
    // Its address goes into each cursor when it is built, so the Values object must stay in place
    // as long as they are used.
    int                                     d_nullness = 0;
};

// Compares doubles for the tables. An expected NaN matches any NaN, identical bits match at once,
// and otherwise a relative error below 1e-9 is accepted, so 2.5 may be off by about 2.5e-9. The
// bit test is needed for an expected 0, where the tolerance is 0 and the strict "less than" can't
// hold; it also means that -0.0 does not match 0.0.
bool sameDouble(double expected, double actual)
{
    // NaN has to be handled first, as comparisons with it are false and the bits of two NaNs may
    // differ.
    if (std::isnan(expected)) {
        return std::isnan(actual);
    }
    return std::memcmp(&expected, &actual, sizeof expected) == 0
        || std::fabs(expected - actual) < 1e-9 * std::fabs(expected);
}

// ---------------------------------------------------------------------------
// Reading

TEST(AggregateRawTest, NumericReadsOfEverySourceType)
{
    Values v;
    // One source value with the result expected from each numeric read. There is no float column:
    // that value is derived from asDouble in the loop.
    struct Case {
        const char       *what;
        kezm_AggregateRaw raw;
        int               asInt;
        short             asShort;
        std::int64_t      asInt64;
        double            asDouble;
        bool              asBool;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers narrow by keeping the low bits: 70000 - 65536 gives the short 4464, and 2^32+5
    // gives the int 5. Doubles are cut toward zero, and one outside the target's range reads as
    // the target's unset value, so 40000.0 is fine as an int but SHRT_MIN as a short. Text is read
    // from its leading number. For "4294967298" the int stops at INT_MAX, and the short, -1, is
    // the low 16 bits of that. As a bool, NaN is true and an unset value is false.
    const Case   cases[] = {
        {"INT 70000", v.make(T::INT, 70000), 70000, 4464, 70000, 70000, true},
        {"INT unset", v.make(T::INT, INT_MIN), INT_MIN, SHRT_MIN, k_INT64_MIN,
         k_UNSET_DOUBLE, false},
        {"INT 0", v.make(T::INT, 0), 0, 0, 0, 0, false},
        {"CHAR 0", v.make(T::CHAR, char(0)), 0, 0, 0, 0.0, false},
        {"CHAR -5", v.make(T::CHAR, char(-5)), -5, -5, -5, -5, true},
        {"BOOL false", v.make(T::BOOL, false), 0, 0, 0, 0.0, false},
        {"BOOL true", v.make(T::BOOL, true), 1, 1, 1, 1, true},
        {"SHORT unset", v.make(T::SHORT, short(SHRT_MIN)), INT_MIN, SHRT_MIN,
         k_INT64_MIN, k_UNSET_DOUBLE, false},
        {"INT64 2^32+5", v.make(T::INT64, std::int64_t(0x100000005)), 5, 5,
         0x100000005, 4294967301.0, true},
        {"INT64 unset", v.make(T::INT64, k_INT64_MIN), INT_MIN, SHRT_MIN,
         k_INT64_MIN, k_UNSET_DOUBLE, false},
        {"DOUBLE 2.9", v.make(T::DOUBLE, 2.9), 2, 2, 2, 2.9, true},
        {"DOUBLE -2.9", v.make(T::DOUBLE, -2.9), -2, -2, -2, -2.9, true},
        {"DOUBLE 1e20", v.make(T::DOUBLE, 1e20), INT_MIN, SHRT_MIN,
         k_INT64_MIN, 1e20, true},
        {"DOUBLE 40000", v.make(T::DOUBLE, 40000.0), 40000, SHRT_MIN, 40000,
         40000, true},
        {"DOUBLE NaN", v.make(T::DOUBLE, nan), INT_MIN, SHRT_MIN, k_INT64_MIN,
         nan, true},
        {"DOUBLE unset", v.make(T::DOUBLE, k_UNSET_DOUBLE), INT_MIN, SHRT_MIN,
         k_INT64_MIN, k_UNSET_DOUBLE, false},
        {"FLOAT 1.5", v.make(T::FLOAT, 1.5f), 1, 1, 1, 1.5, true},
        {"FLOAT unset", v.make(T::FLOAT, konm_UnsetValues::floatValue()),
         INT_MIN, SHRT_MIN, k_INT64_MIN, k_UNSET_DOUBLE, false},
        {"STRING '  2.5xyz'", v.text("  2.5xyz"), 2, 2, k_INT64_MIN, 2.5,
         false},
        {"STRING 'xyz'", v.text("xyz"), INT_MIN, SHRT_MIN, k_INT64_MIN,
         k_UNSET_DOUBLE, false},
        {"STRING ''", v.text(""), INT_MIN, SHRT_MIN, k_INT64_MIN,
         k_UNSET_DOUBLE, false},
        {"STRING '-12 rest'", v.text("-12 rest"), -12, -12, -12, -12, false},
        {"STRING '1'", v.text("1"), 1, 1, 1, 1, true},
        {"STRING 'TRUE'", v.text("TRUE"), INT_MIN, SHRT_MIN, k_INT64_MIN,
         k_UNSET_DOUBLE, true},
        {"STRING 'True'", v.text("True"), INT_MIN, SHRT_MIN, k_INT64_MIN,
         k_UNSET_DOUBLE, true},
        {"STRING 'true and more'", v.text("true and more"), INT_MIN, SHRT_MIN,
         k_INT64_MIN, k_UNSET_DOUBLE, true},
        {"STRING 'yes'", v.text("yes"), INT_MIN, SHRT_MIN, k_INT64_MIN,
         k_UNSET_DOUBLE, false},
        {"STRING '4294967298'", v.text("4294967298"), INT_MAX, -1,
         4294967298LL, 4294967298.0, false},
        {"DATE", v.make(T::DATE, kemt::Date(2020, 1, 2)), INT_MIN, SHRT_MIN,
         k_INT64_MIN, k_UNSET_DOUBLE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.asInt, c.raw.asInt());
        EXPECT_EQ(c.asShort, c.raw.asShort());
        EXPECT_EQ(c.asInt64, c.raw.asInt64());
        EXPECT_PRED2(sameDouble, c.asDouble, c.raw.asDouble());
        // Compares bits to find the rows whose double is the unset marker. Casting that marker to
        // float need not give the unset float, so those rows expect the float marker instead of a
        // cast.
        const bool unset = std::memcmp(&c.asDouble, &k_UNSET_DOUBLE,
                                       sizeof(double)) == 0;
        const float asFloat =
            unset ? konm_UnsetValues::floatValue() : float(c.asDouble);
        // Both floats widen to double exactly, so the same comparison serves here.
        EXPECT_PRED2(sameDouble, asFloat, c.raw.asFloat());
        EXPECT_EQ(c.asBool, c.raw.asBool());
    }
}

TEST(AggregateRawTest, DateAndTimeReads)
{
    Values               v;
    const kemt::Date     day(2020, 1, 2);
    // The fourth argument is milliseconds: the text table below prints Time(1, 2, 3, 4) as
    // "01:02:03.004".
    const kemt::Time     time(3, 4, 5, 6);
    const kemt::Datetime moment(2020, 1, 2, 3, 4, 5, 6);

    kezm_AggregateRaw date = v.make(T::DATE, day);
    EXPECT_EQ(day, date.asDate());
    // A value without a zone gets offset 0 when it is read as a zoned type, here and for the
    // datetime and time below.
    EXPECT_EQ(kemt::DateTz(day, 0), date.asDateTz());
    EXPECT_EQ(kemt::Datetime(2020, 1, 2), date.asDatetime());   // midnight
    // A date has no clock part, so reading it as a time gives the default time and not an error.
    EXPECT_EQ(kemt::Time(), date.asTime());

    // The default date reads as the default datetime, not as midnight.
    EXPECT_EQ(kemt::Datetime(), v.make(T::DATE, kemt::Date()).asDatetime());

    kezm_AggregateRaw datetime = v.make(T::DATETIME, moment);
    // A datetime is not cut down to its date, although a date does widen to a datetime. The
    // unsupported direction gives the default date.
    EXPECT_EQ(kemt::Date(), datetime.asDate());   // not a conversion
    EXPECT_EQ(moment, datetime.asDatetime());
    EXPECT_EQ(kemt::DatetimeTz(moment, 0), datetime.asDatetimeTz());

    kezm_AggregateRaw clock = v.make(T::TIME, time);
    EXPECT_EQ(time, clock.asTime());
    EXPECT_EQ(kemt::TimeTz(time, 0), clock.asTimeTz());

    // Text reads skip leading blanks and ignore what follows a complete date, much like the
    // numeric reads.
    EXPECT_EQ(day, v.text("  2020-01-02 trailing").asDate());
    // Month 13 makes the whole text unreadable, and the result is the default date.
    EXPECT_EQ(kemt::Date(), v.text("2020-13-02").asDate());
    EXPECT_EQ(kemt::Datetime(2020, 1, 2, 3, 4, 5),
              v.text("2020-01-02T03:04:05").asDatetime());
    // Offsets are in minutes: "+01:00" becomes 60 here, "-00:30" becomes -30 in the next check,
    // and "Z" becomes 0.
    EXPECT_EQ(kemt::DatetimeTz(kemt::Datetime(2020, 1, 2, 3, 4, 5), 60),
              v.text("2020-01-02T03:04:05+01:00").asDatetimeTz());
    EXPECT_EQ(kemt::TimeTz(kemt::Time(3, 4, 5), -30),
              v.text("03:04:05-00:30").asTimeTz());
    EXPECT_EQ(kemt::DateTz(day, 0), v.text("2020-01-02Z").asDateTz());
    EXPECT_EQ(kemt::Time(), v.text("").asTime());
    // A number never turns into a date on reading. The caller gets the default value and no error,
    // so a read alone can't tell "no date" from "wrong type".
    EXPECT_EQ(kemt::Date(), v.make(T::INT, 5).asDate());
}

// ---------------------------------------------------------------------------
// Text forms

std::string lowerDecimalText(kemdfp::Decimal64 value)
{
    char buffer[64];
    kemdfp::DecimalCore::toText(value, buffer);
    std::string text(buffer);
    for (char &c : text) {
        // tolower is defined only for EOF and values that fit an unsigned char, so a char that may
        // be negative has to be converted first.
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(AggregateRawTest, TextForms)
{
    Values  v;
    std::pmr::vector<int> ints{1, 2};
    unsigned                flags = 0;
    // Dividing 1 by 0 in decimal arithmetic gives positive infinity and raises a status flag
    // instead of trapping. The table derives -INF from it by negation and NaN by subtracting it
    // from itself.
    const kemdfp::Decimal64 infinity =
        kemdfp::DecimalCore::divide(kemdfp::DecimalCore::fromInt(1),
                                    kemdfp::DecimalCore::fromInt(0), &flags);
    struct Case {
        const char       *what;
        kezm_AggregateRaw raw;
        std::string       text;
    };
    // Unset numbers, default dates and times, CHAR 0 and the void cursor all print as empty text,
    // so the text form can't tell them apart. Doubles show six significant digits: 3.14159265
    // becomes "3.14159" and 1e20 becomes "1e+20". Times show milliseconds even when they are zero,
    // and zoned values show their offset as "+00:00" rather than "Z".
    const Case cases[] = {
        {"CHAR a", v.make(T::CHAR, 'a'), "a"},
        {"CHAR 0", v.make(T::CHAR, char(0)), ""},
        {"SHORT unset", v.make(T::SHORT, short(SHRT_MIN)), ""},
        {"SHORT -3", v.make(T::SHORT, short(-3)), "-3"},
        {"INT 5", v.make(T::INT, 5), "5"},
        {"INT unset", v.make(T::INT, INT_MIN), ""},
        {"INT64", v.make(T::INT64, std::int64_t(1) << 40), "1099511627776"},
        {"INT64 unset", v.make(T::INT64, k_INT64_MIN), ""},
        {"BOOL true", v.make(T::BOOL, true), "1"},
        {"BOOL false", v.make(T::BOOL, false), "0"},
        {"DOUBLE pi", v.make(T::DOUBLE, 3.14159265), "3.14159"},
        {"DOUBLE 1e20", v.make(T::DOUBLE, 1e20), "1e+20"},
        {"DOUBLE 0.0001", v.make(T::DOUBLE, 0.0001), "0.0001"},
        {"DOUBLE unset", v.make(T::DOUBLE, k_UNSET_DOUBLE), ""},
        {"FLOAT 0.5", v.make(T::FLOAT, 0.5f), "0.5"},
        {"FLOAT unset", v.make(T::FLOAT, konm_UnsetValues::floatValue()), ""},
        {"STRING", v.text("as is "), "as is "},
        {"DATE", v.make(T::DATE, kemt::Date(2020, 1, 2)), "2020-01-02"},
        {"DATE default", v.make(T::DATE, kemt::Date()), ""},
        {"TIME", v.make(T::TIME, kemt::Time(1, 2, 3, 4)), "01:02:03.004"},
        {"TIME default", v.make(T::TIME, kemt::Time()), ""},
        {"DATETIME", v.make(T::DATETIME, kemt::Datetime(2020, 1, 2, 3, 4, 5)),
         "2020-01-02T03:04:05.000"},
        {"DATETIMETZ",
         v.make(T::DATETIMETZ,
                kemt::DatetimeTz(kemt::Datetime(2020, 1, 2, 3, 4, 5), 60)),
         "2020-01-02T03:04:05.000+01:00"},
        {"DATETZ", v.make(T::DATETZ, kemt::DateTz(kemt::Date(2020, 1, 2), 0)),
         "2020-01-02+00:00"},
        {"DATETZ default", v.make(T::DATETZ, kemt::DateTz()), ""},
        {"DECIMAL64 unset",
         v.make(T::DECIMAL64, konm_UnsetValues::decimal64Value()), ""},
        {"DECIMAL64 infinity", v.make(T::DECIMAL64, infinity), "INF"},
        {"DECIMAL64 -infinity",
         v.make(T::DECIMAL64, kemdfp::DecimalCore::negate(infinity)), "-INF"},
        {"DECIMAL64 NaN",
         v.make(T::DECIMAL64, kemdfp::DecimalCore::subtract(infinity, infinity,
                                                            &flags)),
         "NaN"},
        {"INT_ARRAY", v.make(T::INT_ARRAY, ints), "[ 1 2 ]"},
        {"VOID", kezm_AggregateRaw(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, c.raw.asString());
    }

    // Finite decimals: the decimal text in lower case.
    const kemdfp::Decimal64 big = kemdfp::DecimalCore::scale(
        kemdfp::DecimalCore::fromInt(15), 300, &flags);
    // 15 scaled by 300 is far too large to be written without an exponent, so the text must
    // contain the letter whose case is being checked.
    const std::string text = v.make(T::DECIMAL64, big).asString();
    EXPECT_EQ(lowerDecimalText(big), text);
    // Together these two checks show that an exponent is there and in lower case. Without the
    // first, a text with no exponent would pass the second.
    EXPECT_NE(std::string::npos, text.find('e'));
    EXPECT_EQ(std::string::npos, text.find('E'));
}

TEST(AggregateRawTest, TextFormsIgnoreTheProcessLocale)
{
    Values v;
    // With a null argument setlocale only reports the current locale and changes nothing.
    const char *previous = setlocale(LC_ALL, nullptr);
    // The name is copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    // The second locale is tried only if the first is refused. When both are refused the locale
    // has not changed, so the skip has nothing to restore.
    if (!setlocale(LC_ALL, "de_DE.UTF-8")
        && !setlocale(LC_ALL, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    // Under a locale with a decimal comma, printf-style output would give "2,5" and strtod would
    // stop at the point and read 2. Both directions must keep using the point.
    EXPECT_EQ("2.5", v.make(T::DOUBLE, 2.5).asString());
    EXPECT_EQ(2.5, v.text("2.5").asDouble());
    // The locale belongs to the whole process, so later tests would inherit it. The checks above
    // are EXPECTs, which don't leave the function, so a failed check still reaches this line.
    setlocale(LC_ALL, saved.c_str());
}

// ---------------------------------------------------------------------------
// Writing

TEST(AggregateRawTest, StoreValueMatrix)
{
    // storeValue is overloaded on the source type, so each call is wrapped in one common function
    // type. That lets a single table hold sources of all types and apply each to a target made
    // later.
    typedef std::function<int(const kezm_AggregateRaw &,
                              kezm_ErrorAttributes *)>
        Store;
    // The parameter type of each of these factories picks the storeValue overload, so
    // doubleSource(65) stores a double although the literal is an int. The value is captured by
    // copy because the call happens later, in the loop.
    auto intSource = [](int x) {
        return Store([x](const kezm_AggregateRaw &r, kezm_ErrorAttributes *e) {
            return r.storeValue(e, x);
        });
    };
    auto int64Source = [](std::int64_t x) {
        return Store([x](const kezm_AggregateRaw &r, kezm_ErrorAttributes *e) {
            return r.storeValue(e, x);
        });
    };
    auto doubleSource = [](double x) {
        return Store([x](const kezm_AggregateRaw &r, kezm_ErrorAttributes *e) {
            return r.storeValue(e, x);
        });
    };
    auto boolSource = [](bool x) {
        return Store([x](const kezm_AggregateRaw &r, kezm_ErrorAttributes *e) {
            return r.storeValue(e, x);
        });
    };
    // Only the pointer is captured, so the text must live until the loop runs. The string literals
    // in the table do.
    auto textSource = [](const char *x) {
        return Store([x](const kezm_AggregateRaw &r, kezm_ErrorAttributes *e) {
            return r.storeValue(e, x);
        });
    };
    auto dateSource = [](kemt::Date x) {
        return Store([x](const kezm_AggregateRaw &r, kezm_ErrorAttributes *e) {
            return r.storeValue(e, x);
        });
    };
    auto timeSource = [](kemt::Time x) {
        return Store([x](const kezm_AggregateRaw &r, kezm_ErrorAttributes *e) {
            return r.storeValue(e, x);
        });
    };
    auto datetimeSource = [](kemt::Datetime x) {
        return Store([x](const kezm_AggregateRaw &r, kezm_ErrorAttributes *e) {
            return r.storeValue(e, x);
        });
    };
    const kemt::Date     day(2020, 1, 2);
    const kemt::Datetime moment(2020, 1, 2, 3, 4, 5);
    const double         nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char *what;
        Store       store;
        int         target;
        // The expected return value of the store, which must also be the code in the error object;
        // 0 means success.
        int         code;
        const char *text;   // the target's text form after success
    };
    // A store refuses some values that a read would quietly turn into unset: 1e20 into INT, 300
    // into CHAR and the text "x" into INT all report ERR_CONVERSION. Integers still narrow by
    // their low bits, so 70000 becomes the SHORT 4464 and 2^32+65 becomes 'A'. An unset source
    // counts as success and leaves an unset target, which prints as empty text, except that BOOL
    // has no such state and prints "0". Empty text into INT also stores unset.
    const Case cases[] = {
        {"DOUBLE 2.9 -> INT", doubleSource(2.9), T::INT, 0, "2"},
        {"DOUBLE -2.9 -> SHORT", doubleSource(-2.9), T::SHORT, 0, "-2"},
        {"DOUBLE 2.5 -> FLOAT", doubleSource(2.5), T::FLOAT, 0, "2.5"},
        {"DOUBLE 2.5 -> STRING", doubleSource(2.5), T::STRING, 0, "2.5"},
        {"DOUBLE 0.5 -> BOOL", doubleSource(0.5), T::BOOL, 0, "1"},
        {"DOUBLE 65 -> CHAR", doubleSource(65), T::CHAR, 0, "A"},
        {"DOUBLE 1e10 -> INT64", doubleSource(1e10), T::INT64, 0,
         "10000000000"},
        {"DOUBLE unset -> STRING", doubleSource(k_UNSET_DOUBLE), T::STRING, 0,
         ""},
        {"DOUBLE unset -> INT", doubleSource(k_UNSET_DOUBLE), T::INT, 0, ""},
        {"DOUBLE 1e20 -> INT", doubleSource(1e20), T::INT, E::ERR_CONVERSION,
         nullptr},
        {"DOUBLE 300 -> CHAR", doubleSource(300), T::CHAR, E::ERR_CONVERSION,
         nullptr},
        {"DOUBLE NaN -> INT64", doubleSource(nan), T::INT64,
         E::ERR_CONVERSION, nullptr},
        {"DOUBLE -> DATE", doubleSource(1), T::DATE, E::ERR_CONVERSION,
         nullptr},
        {"BOOL -> CHAR", boolSource(true), T::INT, 0, "1"},
        {"BOOL -> DOUBLE", boolSource(true), T::DOUBLE, 0, "1"},
        {"BOOL -> STRING", boolSource(false), T::STRING, 0, "0"},
        {"BOOL -> BOOL", boolSource(true), T::BOOL, 0, "1"},
        {"BOOL -> DATE", boolSource(true), T::DATE, E::ERR_CONVERSION,
         nullptr},
        {"INT 65 -> CHAR", intSource(65), T::CHAR, 0, "A"},
        {"INT unset -> CHAR", intSource(INT_MIN), T::CHAR, 0, ""},
        {"INT 70000 -> SHORT", intSource(70000), T::SHORT, 0, "4464"},
        {"INT unset -> SHORT", intSource(INT_MIN), T::SHORT, 0, ""},
        {"INT -1 -> INT64", intSource(-1), T::INT64, 0, "-1"},
        {"INT unset -> INT64", intSource(INT_MIN), T::INT64, 0, ""},
        {"INT unset -> DOUBLE", intSource(INT_MIN), T::DOUBLE, 0, ""},
        {"INT -1 -> STRING", intSource(-1), T::STRING, 0, "-1"},
        {"INT unset -> STRING", intSource(INT_MIN), T::STRING, 0, ""},
        {"INT unset -> BOOL", intSource(INT_MIN), T::BOOL, 0, "0"},
        {"INT -> TIME", intSource(1), T::TIME, E::ERR_CONVERSION, nullptr},
        {"INT64 -> CHAR", int64Source((std::int64_t(1) << 32) + 65), T::CHAR,
         0, "A"},
        {"INT64 -> INT", int64Source((std::int64_t(1) << 32) + 65), T::INT, 0,
         "65"},
        {"INT64 -> DOUBLE", int64Source(5), T::DOUBLE, 0, "5"},
        {"INT64 unset -> STRING", int64Source(k_INT64_MIN), T::STRING, 0, ""},
        {"INT64 unset -> SHORT", int64Source(k_INT64_MIN), T::SHORT, 0, ""},
        {"INT64 -> DATETIME", int64Source(1), T::DATETIME, E::ERR_CONVERSION,
         nullptr},
        {"DATETIME -> STRING", datetimeSource(moment), T::STRING, 0,
         "2020-01-02T03:04:05.000"},
        {"DATETIME default -> STRING", datetimeSource(kemt::Datetime()),
         T::STRING, 0, ""},
        {"DATETIME -> DATETIMETZ", datetimeSource(moment), T::DATETIMETZ, 0,
         "2020-01-02T03:04:05.000+00:00"},
        {"DATETIME -> DATE", datetimeSource(moment), T::DATE,
         E::ERR_CONVERSION, nullptr},
        {"DATE -> DATETIME", dateSource(day), T::DATETIME, 0,
         "2020-01-02T00:00:00.000"},
        {"DATE default -> DATETIME", dateSource(kemt::Date()), T::DATETIME, 0,
         ""},
        {"DATE -> DATETZ", dateSource(day), T::DATETZ, 0, "2020-01-02+00:00"},
        {"DATE -> STRING", dateSource(day), T::STRING, 0, "2020-01-02"},
        {"DATE -> INT", dateSource(day), T::INT, E::ERR_CONVERSION, nullptr},
        {"TIME -> TIMETZ", timeSource(kemt::Time(1, 2, 3)), T::TIMETZ, 0,
         "01:02:03.000+00:00"},
        {"TIME -> STRING", timeSource(kemt::Time(1, 2, 3)), T::STRING, 0,
         "01:02:03.000"},
        {"TIME -> DATETIME", timeSource(kemt::Time(1, 2, 3)), T::DATETIME,
         E::ERR_CONVERSION, nullptr},
        {"STRING -> INT", textSource(" 12"), T::INT, 0, "12"},
        {"STRING x -> INT", textSource("x"), T::INT, E::ERR_CONVERSION,
         nullptr},
        {"STRING empty -> INT", textSource(""), T::INT, 0, ""},
        {"STRING -> SHORT", textSource("-7"), T::SHORT, 0, "-7"},
        {"STRING -> INT64", textSource("123456789012"), T::INT64, 0,
         "123456789012"},
        {"STRING 1.5 -> INT64", textSource("1.5"), T::INT64,
         E::ERR_CONVERSION, nullptr},
        {"STRING -> DOUBLE", textSource("1.5e3"), T::DOUBLE, 0, "1500"},
        {"STRING -> BOOL", textSource("TRUE"), T::BOOL, 0, "1"},
        {"STRING maybe -> BOOL", textSource("maybe"), T::BOOL,
         E::ERR_CONVERSION, nullptr},
        {"STRING -> DATE", textSource(" 2020-01-02"), T::DATE, 0,
         "2020-01-02"},
        {"STRING bogus -> DATE", textSource("bogus"), T::DATE,
         E::ERR_CONVERSION, nullptr},
        {"STRING -> TIMETZ", textSource("01:02:03+01:00"), T::TIMETZ, 0,
         "01:02:03.000+01:00"},
        {"STRING -> STRING", textSource("abc"), T::STRING, 0, "abc"},
        {"STRING -> CHAR", textSource("a"), T::CHAR, E::ERR_CONVERSION,
         nullptr},
        {"STRING -> DECIMAL64", textSource("1"), T::DECIMAL64,
         E::ERR_CONVERSION, nullptr},
        {"INT -> INT_ARRAY", intSource(1), T::INT_ARRAY, E::ERR_CONVERSION,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Values               v;
        // The target starts out null, so the checks can see that a successful store clears the
        // null state and a refused one does not.
        kezm_AggregateRaw    target = v.null(c.target);
        kezm_ErrorAttributes error;
        ASSERT_TRUE(target.isNull());
        EXPECT_EQ(c.code, c.store(target, &error));
        EXPECT_EQ(c.code, error.code());
        if (c.code == 0) {
            // This holds for unset sources too: storing an unset value gives a non-null element
            // whose value is unset, which is not the same as null.
            EXPECT_FALSE(target.isNull());
            // `text` is a null pointer in the rows that expect a failure, so it may be read only
            // in this branch.
            EXPECT_EQ(c.text, target.asString());
        }
        else {
            // A failed store leaves the null element null and unset.
            EXPECT_TRUE(target.isNull());
            EXPECT_TRUE(konm_Descriptor::forType(c.target)->isUnset(
                                                             target.data()));
            // The source type's name is the first word of the label, so "STRING x -> INT" gives
            // "STRING". In rows that expect a failure the label must therefore begin with the
            // exact type name.
            const std::string source(c.what, std::strcspn(c.what, " "));
            std::string expected("Invalid conversion when setting ");
            // Target first, then source: storing "x" into an INT gives "Invalid conversion when
            // setting INT value from STRING value".
            expected.append(T::toAscii(c.target));
            expected.append(" value from ");
            expected.append(source);
            expected.append(" value");
            EXPECT_EQ(expected, error.description());
        }
    }
}

TEST(AggregateRawTest, FailedStoreKeepsANonNullValue)
{
    Values               v;
    kezm_AggregateRaw    target = v.make(T::INT, 5);
    kezm_ErrorAttributes error;
    // 1e300 has no int equivalent. The check comes before the write, so the 5 stored earlier
    // survives.
    EXPECT_EQ(E::ERR_CONVERSION, target.storeValue(&error, 1e300));
    EXPECT_FALSE(target.isNull());
    EXPECT_EQ(5, target.asInt());

    // An error value takes nothing and reports success.
    kezm_ErrorAttributes failure(E::ERR_FIELD_NAME, "first");
    // The cursor stands for the error held in `failure`. A store through it must not replace the
    // first message, so the original cause is still there at the end of a chain of calls.
    kezm_AggregateRaw    errorValue = kezm_AggregateRaw::makeError(&failure);
    EXPECT_EQ(0, errorValue.storeValue(&error, 1));
    EXPECT_EQ("first", failure.description());
}

// The schema of the enumeration and record tests.
struct EnumSchema {
    std::shared_ptr<konm_Schema> d_schema = std::make_shared<konm_Schema>();
    // Points into d_schema, which owns the record definition, so it is valid only while the schema
    // lives.
    konm_RecordDef              *d_record;

    EnumSchema()
    {
        konm_EnumerationDef *colour = d_schema->createEnumeration("Colour");
        // The ids 3 and 5 differ from the positions 0 and 1, so mixing up id and position would
        // show. The tests also rely on 1, 4, 7 and 9 not being ids of this enumeration.
        colour->addEnumerator("RED", 3);
        colour->addEnumerator("GREEN", 5);
        // A record created without a name appears as "(anonymous)" in error messages.
        konm_RecordDef *inner = d_schema->createRecord(nullptr, R::SEQUENCE);
        inner->appendField(T::INT, "z");
        d_record = d_schema->createRecord("Paint", R::SEQUENCE);
        konm_FieldDesc integer(T::INT), string(T::STRING),
            ints(T::INT_ARRAY), list(T::LIST);
        d_record->appendField(integer, colour, "id");
        d_record->appendField(string, colour, "name");
        d_record->appendField(ints, colour, "ids");
        d_record->appendField(list, inner, "inner");
        // The cast selects the overload that takes a record definition. A bare nullptr would fit
        // the enumeration overload equally well and not compile.
        d_record->appendField(integer, (const R *)nullptr, "plain");
    }

    // Each call returns a new aggregate with its own data, while the schema is shared with this
    // object.
    kezm_Aggregate make() const
    {
        kezm_Aggregate aggregate;
        aggregate.init(d_schema, d_record);
        return aggregate;
    }
};

TEST(AggregateRawTest, EnumeratedFieldsReadAndWriteEnumerators)
{
    EnumSchema     s;
    kezm_Aggregate paint = s.make();
    // field() returns a view of the parent's data and not a copy, so a store through `id` or
    // `name` changes `paint`.
    kezm_Aggregate id    = paint.field("id");
    kezm_Aggregate name  = paint.field("name");

    // Each store in turn; a refused one leaves the enumerator before it.
    auto check = [&](const char *what, const kezm_Aggregate &result,
                     int code, const char *description, int expectedId) {
        SCOPED_TRACE(what);
        EXPECT_EQ(code, result.errorCode());
        EXPECT_EQ(description, result.errorDescription());
        // The id is read back after successful and refused stores alike, so a refused store that
        // had already written its value would be caught.
        EXPECT_EQ(expectedId, id.asInt());
    };
    // The order of these calls matters, because a refused store is expected to leave the id set by
    // the call before it.
    check("INT 5", id.storeValue(5), 0, "", 5);
    check("INT 4", id.storeValue(4), E::ERR_ENUM_VALUE,
          "Attempt to set enumerator ID 4 in enumeration \"Colour", 5);
    // The double is cut to 3 first and then looked up, which makes it RED.
    check("DOUBLE 3.7", id.storeValue(3.7), 0, "", 3);
    check("INT64 5", id.storeValue(std::int64_t(5)), 0, "", 5);
    // true converts to 1, and 1 is not an enumerator id, so the store fails on the enumeration and
    // not on the type.
    check("BOOL true", id.storeValue(true), E::ERR_ENUM_VALUE,
          "Attempt to set enumerator ID 1 in enumeration \"Colour", 5);
    check("STRING RED", id.storeValue("RED"), 0, "", 3);
    check("STRING BLUE", id.storeValue("BLUE"), E::ERR_ENUM_VALUE,
          "Attempt to set enumerator name \"BLUE\" in enumeration "
          "\"Colour\"",
          3);
    check("DATE", id.storeValue(kemt::Date(2020, 1, 2)), E::ERR_CONVERSION,
          "Invalid conversion from \"DATE\" to enumeration \"Colour\"", 3);
    check("TIME", id.storeValue(kemt::Time(1, 2)), E::ERR_CONVERSION,
          "Invalid conversion from \"TIME\" to enumeration \"Colour\"", 3);
    check("DATETIME", id.storeValue(kemt::Datetime(2020, 1, 2)),
          E::ERR_CONVERSION,
          "Invalid conversion from \"DATETIME\" to enumeration \"Colour\"",
          3);
    // NaN fails while it is being converted to INT, before any enumerator is looked up, so the
    // message is the general conversion one and does not name the enumeration.
    check("DOUBLE NaN", id.storeValue(std::nan("")), E::ERR_CONVERSION,
          "Invalid conversion when setting INT value from DOUBLE value", 3);

    EXPECT_EQ("RED", id.asString());
    // The unset value is accepted although it is no enumerator. The field then reads as empty text
    // but is not null.
    id.storeValue(INT_MIN);
    EXPECT_EQ("", id.asString());
    EXPECT_FALSE(id.isNull());

    // Names in a STRING field; reading gives their ids.
    EXPECT_FALSE(name.storeValue(5).hasError());
    // The id 5 is translated on the way in: the STRING field holds the enumerator's name, and
    // reading it as a number looks the name up again.
    EXPECT_EQ("GREEN", name.asString());
    EXPECT_EQ(5, name.asInt());
    // Plain text is true only for forms such as "1" or "true". "GREEN" is true here because the
    // bool comes from its id, 5, which is not zero.
    EXPECT_TRUE(name.asBool());
    EXPECT_FALSE(name.storeValue(INT_MIN).hasError());
    EXPECT_EQ("", name.asString());
    EXPECT_EQ(INT_MIN, name.asInt());

    // Enumerator texts and ids through reading; a text that names no
    // enumerator reads as a number.
    static_cast<std::pmr::string *>(name.rawData().data())->assign(1, '7');
    // The '7' was written straight into the string, past the enumerator check that storeValue
    // makes. The next case does the same with an id of 9.
    EXPECT_EQ(7, name.asInt());
    *static_cast<int *>(id.rawData().data()) = 9;
    EXPECT_EQ("9", id.asString());   // not an enumerator: its number

    // Elements of an enumerated array are enumerated too.
    kezm_Aggregate ids = paint.field("ids");
    // The array needs an element before elementAt(0) has something to refer to.
    ids.resize(1);
    EXPECT_FALSE(ids.elementAt(0).storeValue("GREEN").hasError());
    EXPECT_EQ(5, ids.elementAt(0).asInt());
    EXPECT_EQ("GREEN", ids.elementAt(0).asString());
}

TEST(AggregateRawTest, RecordValuesTakeNoScalar)
{
    EnumSchema     s;
    kezm_Aggregate paint = s.make();
    // The refusal comes back as the returned aggregate, which carries the code and the
    // description.
    kezm_Aggregate refused = paint.storeValue(1.0);
    EXPECT_EQ(E::ERR_NONCONFORMANT, refused.errorCode());
    EXPECT_EQ("Value does not conform to record \"Paint\" in schema",
              refused.errorDescription());
    EXPECT_EQ("Value does not conform to record \"(anonymous)\" in schema",
              paint.field("inner").storeValue(true).errorDescription());
    // Only the record as a whole refuses a scalar. Its plain INT field takes "12" through the
    // usual text conversion.
    EXPECT_FALSE(paint.field("plain").storeValue("12").hasError());
    EXPECT_EQ(12, paint.field("plain").asInt());
}

// ---------------------------------------------------------------------------
// Codec view

int g_violations = 0;
std::string g_violationText;

// Replaces the assertion handler for one test. It records the violation and returns, so the code
// that raised it carries on and its fallback result can be checked.
void countViolation(const char *text, const char *, int)
{
    ++g_violations;
    g_violationText = text;
}

TEST(AggregateRawTest, Categories)
{
    EnumSchema     s;
    kezm_Aggregate paint = s.make();
    // The array needs an element, as the table below asks for the category of element 0.
    paint.field("ids").resize(1);
    Values v;
    struct Case {
        const char       *what;
        kezm_AggregateRaw raw;
        int               category;
    };
    // Enumerated scalars give 4 whether they are stored as INT or STRING. An array gives 1 even if
    // its elements are enumerated, and the element then gives 4. Plain scalars, decimals and the
    // void cursor share 7.
    const Case cases[] = {
        {"LIST", paint.rawData(), 6},
        {"enumerated INT", paint.field("id").rawData(), 4},
        {"enumerated STRING", paint.field("name").rawData(), 4},
        {"enumerated INT_ARRAY", paint.field("ids").rawData(), 1},
        {"element of an enumerated INT_ARRAY",
         paint.field("ids", 0).rawData(), 4},
        {"plain INT", paint.field("plain").rawData(), 7},
        {"DECIMAL64", v.make(T::DECIMAL64, kemdfp::Decimal64()), 7},
        {"VOID", kezm_AggregateRaw(), 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.category, c.raw.category());
    }

    // The handler is a process-wide setting, so the old one is kept and put back at the end of the
    // test.
    const kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(&countViolation);
    g_violations = 0;
    // 40 is a type number that category() does not know. It reports one violation and still
    // returns 7, the same as for a plain scalar.
    kezm_AggregateRaw odd(40, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(7, odd.category());
    EXPECT_EQ(1, g_violations);
    // The text is the asserted expression as written in the source, including its quotes.
    EXPECT_EQ("\"Category error\" && 0", g_violationText);
    kyrs::Assert::setViolationHandler(previous);
}

TEST(AggregateRawTest, FieldIndexForNameFallsBackToGeneratedNames)
{
    konm_Schema     schema;
    konm_RecordDef *three = schema.createRecord("Three", R::SEQUENCE);
    three->appendField(T::INT, "a");
    // This field has index 1 but the generated name of index 0, so a lookup of "FIELD_0" shows
    // which rule comes first.
    three->appendField(T::INT, "FIELD_0");
    three->appendField(T::INT, nullptr);
    struct Case {
        const char *name;
        int         length;
        int         index;
    };
    // A real field name is tried first, then "FIELD_" followed by a number. The number may have
    // leading zeros, but it must be there, must fill the rest of the given length and must be an
    // index of this record, 0 to 2 here. So "FIELD_2x" fails at length 8, while "FIELD_2trailing"
    // cut to length 7 gives 2.
    const Case cases[] = {
        {"a", 1, 0},
        {"FIELD_2", 7, 2},
        {"FIELD_02", 8, 2},
        {"FIELD_0", 7, 1},   // the name wins over the generated form
        {"FIELD_1", 7, 1},
        {"FIELD_2x", 8, -1},
        {"FIELD_", 6, -1},
        {"FIELD_9", 7, -1},
        {"FIELD_-1", 8, -1},
        {"FIELD_4294967298", 16, -1},   // saturates; never index 2
        {"FIELD_2trailing", 7, 2},      // only `length` characters count
        {"b", 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.index,
                  kezm_AggregateRaw::fieldIndexForName(three, c.name,
                                                       c.length));
    }
    // A name much longer than any field name must give "not found" like any other unknown name.
    const std::string longName(300, 'x');
    EXPECT_EQ(-1, kezm_AggregateRaw::fieldIndexForName(
                      three, longName.data(), int(longName.size())));
}

TEST(AggregateRawTest, SelectionsAndEnumeratorsThroughTheCodecView)
{
    // The plain pointer is kept because building the schema needs non-const access, while `owner`
    // offers only const. `owner` deletes the schema, so this pointer must not be deleted
    // separately.
    konm_Schema *schema = new konm_Schema;
    std::shared_ptr<const konm_Schema> owner(schema);
    konm_RecordDef *pick = schema->createRecord("Pick", R::CHOICE);
    konm_FieldDesc  integer(T::INT), string(T::STRING);
    // The ids 10 and 20 differ from the indexes 0 and 1, so the calls below show which of the two
    // a function expects.
    pick->appendField(integer, (const R *)nullptr, "i", 10);
    pick->appendField(string, (const R *)nullptr, "t", 20);

    kezm_Aggregate choice;
    ASSERT_EQ(0, choice.init(owner, pick));
    const kezm_AggregateRaw &raw = choice.rawData();
    // Only the first `length` characters count: "tx" with length 1 is the name "t".
    EXPECT_TRUE(raw.containsFieldNamed("tx", 1));
    EXPECT_FALSE(raw.containsFieldNamed("x", 1));
    EXPECT_EQ(0, raw.makeSelectionNamed("t", 1));
    EXPECT_EQ(1, raw.selectorIndex());
    EXPECT_EQ(20, raw.selectorId());
    // An unknown name is reported as -1.
    EXPECT_EQ(-1, raw.makeSelectionNamed("zz", 2));
    EXPECT_EQ(0, raw.makeSelectionWithId(10));
    EXPECT_EQ(0, raw.selectorIndex());
    EXPECT_EQ(-1, raw.makeSelectionWithId(1));   // ids, not indexes
    // -1 is no field's id but is accepted as a request to clear the selection, after which the
    // selector index is -1.
    EXPECT_EQ(0, raw.makeSelectionWithId(-1));
    EXPECT_EQ(-1, raw.selectorIndex());
    EXPECT_TRUE(raw.containsFieldId(20));
    EXPECT_FALSE(raw.containsFieldId(1));

    EnumSchema     s;
    kezm_Aggregate paint = s.make();
    kezm_AggregateRaw name = paint.field("name").rawData();
    // Starting from null shows that a refused name leaves the null state alone and a successful
    // one clears it.
    name.makeNull();
    EXPECT_EQ(-1, name.enumFromString("BLUE", 4));
    EXPECT_TRUE(name.isNull());   // unchanged
    // Length 3 cuts "REDDISH" down to "RED", which is an enumerator.
    EXPECT_EQ(0, name.enumFromString("REDDISH", 3));
    EXPECT_FALSE(name.isNull());
    EXPECT_EQ("RED", name.asString());
    EXPECT_EQ(0, name.enumFromInt(5));
    EXPECT_EQ("GREEN", name.asString());
    EXPECT_EQ(-1, name.enumFromInt(4));
    // 3 would be the id of RED, but "plain" has no enumeration attached, so the call is refused.
    EXPECT_EQ(-1, paint.field("plain").rawData().enumFromInt(3));
    kezm_AggregateRaw id = paint.field("id").rawData();
    EXPECT_EQ(0, id.enumFromString("GREEN", 5));
    EXPECT_EQ(5, id.asInt());
}

TEST(AggregateRawTest, Conformance)
{
    EnumSchema     s;
    kezm_Aggregate paint = s.make();
    const kezm_AggregateRaw &raw = paint.rawData();
    EXPECT_TRUE(kezm_AggregateRaw::conformsTo(T::LIST, raw.data(),
                                              s.d_record));
    // With no record definition there is nothing to check against, and the list conforms.
    EXPECT_TRUE(kezm_AggregateRaw::conformsTo(T::LIST, raw.data(), nullptr));
    *static_cast<int *>(paint.field("id").rawData().getElemRef().makeNonNull())
        = 4;   // not an enumerator
    // Conformance looks into the fields: the list is still a list of the right shape, but one
    // enumerated field now holds an id outside its enumeration. The 4 had to be written through
    // the raw element, as storeValue would have refused it.
    EXPECT_FALSE(kezm_AggregateRaw::conformsTo(T::LIST, raw.data(),
                                               s.d_record));
    int five = 5;
    // A scalar never conforms to a record definition, whatever its value.
    EXPECT_FALSE(kezm_AggregateRaw::conformsTo(T::INT, &five, s.d_record));
}

}  // close unnamed namespace
