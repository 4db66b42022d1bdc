/*
 * Runs the kind checks, readers, coercions and `materialize` of `ValueUtil` against hand-made data
 * and compares both the answer and the datum left behind. The larger tests are tables: a row holds
 * its own source line, an input and the expected outcome, and a loop calls the function on the row
 * and prints that line when a check fails. Conversions work in place, so such loops take their
 * rows by non-const reference and read the row's datum after the call. USERDEFINED inputs hold
 * only the address of a local string, sequence or aggregate, which must therefore outlive them.
 * Storage comes from an arena that frees everything at once, or from counting allocators whose
 * blocks in use must be back at 0 at the end.
 */
#include <jatx_valueutil.h>

#include <jatx_aggregate.h>
#include <jatx_sequence.h>
#include <jatx_value.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalcore.h>
#include <kemma_sequentialallocator.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory_resource>
#include <sstream>
#include <string>

namespace {
namespace valueutiltest {

using jatx::Value;
using jatx::ValueUtil;
using kemd::Datum;
using namespace std::string_view_literals;

// NaN and the infinities lie outside every integer range. NaN also compares false with any bound,
// so a range check has to be phrased in a way that makes it fail; the rows using these constants
// hold the conversions to that.
const double k_NAN = std::numeric_limits<double>::quiet_NaN();
const double k_INF = std::numeric_limits<double>::infinity();

// The flags that parsing reports are dropped, so pass only well-formed literals. The number of
// digits written matters: "1.50" is expected to come back as "1.50", not "1.5".
kemdfp::Decimal64 decimal(const char *text)
{
    unsigned flags = 0;
    return kemdfp::DecimalCore::parse(text, &flags);
}

// Requires a DECIMAL64 datum. The text is built in a stack buffer and leaves as a std::string, so
// it is copied before the buffer goes.
std::string decimalText(const Datum &d)
{
    char buffer[kemdfp::DecimalCore::k_TEXT_SIZE_64];
    return kemdfp::DecimalCore::toText(d.theDecimal64(), buffer);
}

// The type is tested first because `theError` applies to an ERROR datum only; for any other type
// the answer is false without reading further.
bool isError(const Datum &d, int code)
{
    return d.type() == Datum::e_ERROR && d.theError().code() == code;
}

// A sequence of 0, 1, ... n - 1 as INTEGERs; each element read asks the
// allocator for a block, as a computed sequence would.
class CountingSequence : public jatx::Sequence {
  public:
    explicit CountingSequence(int size) : d_size(size) {}
    int          size() const override { return d_size; }
    // Element `index` is the text "element " followed by the index, so index 2 gives "element 2".
    // Its bytes come from the allocator passed in and live no longer than that allocator keeps
    // them. The index is not compared with `d_size`; callers stay within 0 to `size()` - 1.
    kemd::Datum *at(kemd::Datum *result, int index,
                    kyrma::Allocator *allocator) const override
    {
        const std::string text = "element " + std::to_string(index);
        *result = Datum::copyString(text, allocator);
        return result;
    }

  private:
    int d_size;
};

// Entries "b" -> 2 and "a" -> a text, listed in that order.
class TwoEntries : public jatx::Aggregate {
  public:
    // An unknown key gives an error value with code `e_NA` instead of leaving `*result` as it was.
    // The text refers to a literal and is not copied, which is why the allocator goes unused.
    void get(Datum *result, std::string_view key,
             kyrma::Allocator *) const override
    {
        *result = key == "a"   ? Datum::createStringRef("alpha text", nullptr)
                  : key == "b" ? Datum::createInteger(2)
                               : ValueUtil::makeError(Value::e_NA);
    }
    // Replaces whatever the list held. "b" comes before "a" so that a copy in this order can be
    // told from a copy sorted by key; the number of entries here has to agree with `size()`.
    void entries(Entries *entries, kyrma::Allocator *) const override
    {
        entries->assign({{"b", Datum::createInteger(2)},
                         {"a", Datum::createStringRef("alpha text", nullptr)}});
    }
    int size() const override { return 2; }
};

TEST(ValueUtilTest, KindChecksOfTheBuiltins)
{
    // Not const, so its address converts without a cast to the plain pointer a USERDEFINED datum
    // holds; the tests with const arrays need a const_cast for the same call.
    static char k_TEXT[] = "t";
    const Datum text     = Datum::createUdt(k_TEXT, Value::e_STATIC_TEXT);
    const Datum number   = Datum::createInteger(1);
    const Datum error    = ValueUtil::makeError(Value::e_NUM);
    EXPECT_TRUE(ValueUtil::isKind(text, ValueUtil::k_ANY_TEXT));
    EXPECT_FALSE(ValueUtil::isKind(number, ValueUtil::k_ANY_TEXT));
    EXPECT_TRUE(ValueUtil::isKind(number, ValueUtil::k_ANY_NUMBER));
    // A static text answers to its own kind 102 and to the pseudo kind 116, but not to STRING:
    // only the pseudo kinds join several effective types.
    EXPECT_TRUE(ValueUtil::isKind(text, Value::e_STATIC_TEXT));
    EXPECT_FALSE(ValueUtil::isKind(text, Datum::e_STRING));
    // NIL serves as a marker: when the kind fits, `requireKind` must not touch the result, so it
    // has to be NIL still.
    Datum result = Datum::createNull();
    EXPECT_TRUE(ValueUtil::requireKind(&result, number, Datum::e_INTEGER));
    EXPECT_EQ(Datum::e_NIL, result.type());
    // An error that arrives as the value is handed on with its own code, here `e_NUM`; the
    // `e_VALUE` checked below is only for values that are no error but of the wrong kind.
    EXPECT_FALSE(ValueUtil::requireKind(&result, error, Datum::e_INTEGER));
    EXPECT_EQ(Value::e_NUM, result.theError().code());
    EXPECT_FALSE(ValueUtil::requireKind(&result, text, Datum::e_BOOLEAN));
    EXPECT_EQ(Value::e_VALUE, result.theError().code());
    EXPECT_TRUE(ValueUtil::sameKind(number, Datum::createInteger(7)));
    EXPECT_FALSE(ValueUtil::sameKind(number, Datum::createDouble(1)));
    const Datum values[] = {number, Datum::createDecimal64(
                                        kemdfp::DecimalCore::fromInt(1), nullptr)};
    // The decimal sits at index 1, so a count of 2 finds it and a count of 1 must stop before it.
    EXPECT_TRUE(ValueUtil::anyDecimal(values, 2));
    EXPECT_FALSE(ValueUtil::anyDecimal(values, 1));
}

TEST(ValueUtilTest, TypeNamesAndMasks)
{
    // These own the committed array and map. The rows further down only view them through
    // `datum()`, so both have to live until the loop is done. Empty containers are enough, since
    // name and mask depend on the type alone.
    kemd::ManagedDatum array, map;
    {
        kemd::DatumArrayBuilder builder;
        array.adopt(builder.commit());
        kemd::DatumMapBuilder mapBuilder;
        map.adopt(mapBuilder.commit());
    }
    static const char        k_STATIC[] = "static";
    std::pmr::string         object("object");
    CountingSequence         sequence(1);
    TwoEntries               aggregate;
    const char              *bytes = "xy";
    kemd::ManagedDatum       binary;
    // Binary data is neither text nor one of the named kinds, so it stands for the "Unknown" name
    // and the mask -1.
    binary.adopt(Datum::copyBinary(bytes, 2, nullptr));
    struct Case {
        int         line;
        Datum       value;
        const char *name;
        int         mask;
    } cases[] = {
        {__LINE__, Datum::createNull(), "Nil", 0},
        {__LINE__, Datum::createInteger(1), "Integer", 8192},
        {__LINE__, Datum::createDouble(1), "Real", 1},
        {__LINE__, Datum::createStringRef("text", nullptr), "Text", 2},
        {__LINE__, Datum::createUdt(&object, Value::e_STRING_OBJECT), "Text", 2},
        {__LINE__, Datum::createUdt(const_cast<char *>(k_STATIC), Value::e_STATIC_TEXT), "Text", 2},
        {__LINE__, Datum::createBoolean(true), "Logical", 8},
        {__LINE__, ValueUtil::makeError(3), "Error", 16},
        {__LINE__, Datum::createDate(kemt::Date(2020, 1, 2)), "Date", 1024},
        {__LINE__, Datum::createTime(kemt::Time(1, 2, 3)), "Time", 128},
        {__LINE__, Datum::createDatetime(kemt::Datetime(2020, 1, 2), nullptr), "Datetime", 2048},
        {__LINE__, Datum::createDatetimeInterval(kemt::DatetimeInterval(1), nullptr), "Interval", 4096},
        {__LINE__, Datum::createInteger64(5, nullptr), "Integer64", 16384},
        {__LINE__, array.datum(), "Sequence", 64},
        {__LINE__, Datum::createUdt(&sequence, Value::e_SEQUENCE), "Sequence", 64},
        {__LINE__, map.datum(), "Aggregate", 32768},
        {__LINE__, Datum::createUdt(&aggregate, Value::e_AGGREGATE), "Aggregate", 32768},
        {__LINE__, Datum::createDecimal64(decimal("1.5"), nullptr), "Decimal", 65536},
        {__LINE__, binary.datum(), "Unknown", -1},
        {__LINE__, Datum::createUdt(nullptr, Value::e_VARIABLE_REFERENCE), "Unknown", -1},
        {__LINE__, Datum::createUdt(nullptr, 1), "Unknown", -1},  // not INTEGER
        {__LINE__, Datum::createUdt(nullptr, 3), "Unknown", -1},  // not STRING
    };
    // The rows with type words 1 and 3 matter most: those numbers equal INTEGER and STRING, yet
    // the datum must stay USERDEFINED and be called "Unknown". Taken at face value, word 3 would
    // send a null pointer to the string accessors.
    for (const Case &c : cases) {
        EXPECT_STREQ(c.name, ValueUtil::typeName(c.value)) << "line " << c.line;
        EXPECT_EQ(c.mask, ValueUtil::typeMask(c.value)) << "line " << c.line;
    }
    // A type word at or above the number of datum types is its own effective type, so 103 comes
    // back as 103, while a plain STRING gives its datum type 3.
    EXPECT_EQ(103, ValueUtil::effectiveType(Datum::createUdt(&sequence, 103)));
    EXPECT_EQ(Datum::e_STRING, ValueUtil::effectiveType(Datum::createStringRef("x", nullptr)));
}

TEST(ValueUtilTest, TextOfTheThreeTextKinds)
{
    static const char k_STATIC[] = "static text";
    std::pmr::string  object("a string object longer than the buffer");
    // Kept in a named variable because a string this short may be held inside the datum itself,
    // and the view returned for it would then end with a temporary.
    const Datum       inlineString = Datum::copyString("abc", nullptr);
    EXPECT_EQ("abc", ValueUtil::stringValue(inlineString));
    EXPECT_EQ(object, ValueUtil::stringValue(Datum::createUdt(&object, 101)));
    EXPECT_EQ("static text", ValueUtil::stringValue(
                  Datum::createUdt(const_cast<char *>(k_STATIC), 102)));
    const std::string_view none = ValueUtil::stringValue(Datum::createInteger(1));
    EXPECT_TRUE(none.empty());
    // Checked apart from `empty()`, which looks at the length only: the null pointer is what the
    // reader promises for a value that is not text.
    EXPECT_EQ(nullptr, none.data());

    EXPECT_TRUE(ValueUtil::isText(inlineString));
    EXPECT_FALSE(ValueUtil::isText(Datum::createInteger(1)));
    EXPECT_TRUE(ValueUtil::isNumber(Datum::createDecimal64(decimal("1"), nullptr)));
    // A BOOLEAN is no number here, although `convertToDouble` accepts one as 0 or 1.
    EXPECT_FALSE(ValueUtil::isNumber(Datum::createBoolean(true)));
}

TEST(ValueUtilTest, CStringCopiesOnlyWhatItMust)
{
    // Declared outside the inner block so that the CString objects are destroyed before the blocks
    // in use are counted at the end.
    kyrma::TestAllocator allocator;
    std::pmr::string     object("object text");
    {
        const Datum              shortText = Datum::copyString("short", nullptr);
        const ValueUtil::CString a(shortText, &allocator);
        EXPECT_STREQ("short", a.c_str());
        EXPECT_EQ(5U, a.length());
        // Five characters and the NUL fit the 32-byte buffer inside the object, so the allocator
        // must not have been asked at all.
        EXPECT_EQ(0, allocator.numAllocations());

        const std::string        longText(40, 'x');
        // Forty characters exceed the 32-byte buffer, so exactly one block is taken, which the
        // destructor has to give back.
        const ValueUtil::CString b(std::string_view(longText), &allocator);
        EXPECT_EQ(longText, b.c_str());
        EXPECT_EQ(1, allocator.numAllocations());

        const ValueUtil::CString c(Datum::createUdt(&object, 101), &allocator);
        // Compares the two pointers, not the characters: a copy with the same text would fail
        // here.
        EXPECT_EQ(object.c_str(), c.c_str());  // in place

        const ValueUtil::CString d(Datum::createInteger(1), &allocator);
        EXPECT_EQ(nullptr, d.c_str());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ValueUtilTest, ConvertToNumericTargets)
{
    kemma::SequentialAllocator arena;
    // Rows come in pairs around a limit. 2147483647.9 truncates to 2147483647 and fits, while
    // 2147483648.0 does not and stays a DOUBLE. An INTEGER64 is cut instead of checked:
    // 0x100000005 keeps its low 32 bits, 5, and 0xFFFFFFFF reads as -1. For target 10, 9.3e18 lies
    // just above the largest 64-bit value, about 9.22e18.
    struct Case {
        int         line;
        Datum       value;
        // An effective type or pseudo kind. A value that already has the numeric target answers
        // false, as INTEGER 3 to target 1 does; DOUBLE to target 2 is the exception and answers
        // true.
        int         target;
        bool        converted;
        std::string result;  // "TYPE:value" after the call
    } cases[] = {
        {__LINE__, Datum::createDouble(2.9), 1, true, "INTEGER:2"},
        {__LINE__, Datum::createDouble(-2.9), 1, true, "INTEGER:-2"},
        {__LINE__, Datum::createDouble(2147483647.9), 1, true, "INTEGER:2147483647"},
        {__LINE__, Datum::createDouble(-2147483648.9), 1, true, "INTEGER:-2147483648"},
        {__LINE__, Datum::createDouble(2147483648.0), 1, false, "DOUBLE:2147483648"},
        {__LINE__, Datum::createDouble(-2147483649.0), 1, false, "DOUBLE:-2147483649"},
        {__LINE__, Datum::createDouble(k_NAN), 1, false, "DOUBLE:nan"},
        {__LINE__, Datum::createDouble(k_INF), 1, false, "DOUBLE:inf"},
        {__LINE__, Datum::createInteger64(0x100000005LL, &arena), 1, true, "INTEGER:5"},
        {__LINE__, Datum::createInteger64(0xFFFFFFFFLL, &arena), 1, true, "INTEGER:-1"},
        {__LINE__, Datum::createDecimal64(decimal("-7.5"), &arena), 1, true, "INTEGER:-7"},
        {__LINE__, Datum::createInteger(3), 1, false, "INTEGER:3"},
        {__LINE__, Datum::createBoolean(true), 1, false, "BOOLEAN:1"},
        {__LINE__, Datum::createInteger(3), 2, true, "DOUBLE:3"},
        {__LINE__, Datum::createDouble(3.5), 2, true, "DOUBLE:3.5"},
        {__LINE__, Datum::createDecimal64(decimal("0.25"), &arena), 2, true, "DOUBLE:0.25"},
        {__LINE__, Datum::createInteger64(1LL << 60, &arena), 2, true, "DOUBLE:1.152921504606847e+18"},
        {__LINE__, Datum::copyString("3", &arena), 2, false, "STRING:3"},
        {__LINE__, Datum::createDouble(-1e18), 10, true, "INTEGER64:-1000000000000000000"},
        {__LINE__, Datum::createDouble(9.3e18), 10, false, "DOUBLE:9.3e+18"},
        {__LINE__, Datum::createDouble(k_NAN), 10, false, "DOUBLE:nan"},
        {__LINE__, Datum::createDouble(-k_INF), 10, false, "DOUBLE:-inf"},
        {__LINE__, Datum::createInteger(-4), 10, true, "INTEGER64:-4"},
        {__LINE__, Datum::createDecimal64(decimal("12.9"), &arena), 10, true, "INTEGER64:12"},
        {__LINE__, Datum::createInteger64(4, &arena), 10, false, "INTEGER64:4"},
        {__LINE__, Datum::createDouble(1.005), 15, true, "DECIMAL64:1.005"},
        {__LINE__, Datum::createDouble(1.0 / 3), 15, true, "DECIMAL64:0.333333333333333"},
        {__LINE__, Datum::createDouble(1e20), 15, true, "DECIMAL64:1E+20"},
        {__LINE__, Datum::createInteger(-12), 15, true, "DECIMAL64:-12"},
        {__LINE__, Datum::createInteger64(1234567890123LL, &arena), 15, true, "DECIMAL64:1234567890123"},
        {__LINE__, Datum::createDecimal64(decimal("2"), &arena), 15, false, "DECIMAL64:2"},
        {__LINE__, Datum::createNull(), 15, false, "NIL:"},
        {__LINE__, Datum::createBoolean(false), 4, true, "BOOLEAN:0"},
        {__LINE__, Datum::createBoolean(false), 3, false, "BOOLEAN:0"},
        {__LINE__, Datum::copyString("t", &arena), Value::k_TEXT_TARGET, true, "STRING:t"},
        {__LINE__, Datum::createInteger(1), Value::k_TEXT_TARGET, false, "INTEGER:1"},
    };
    for (Case &c : cases) {
        EXPECT_EQ(c.converted, ValueUtil::convert(&c.value, c.target, &arena))
            << "line " << c.line;
        std::ostringstream out;
        // The default of 6 digits would print 2147483648 as 2.14748e+09. With 16 digits the 2^60
        // row reads 1.152921504606847e+18, and a neighbouring integer result cannot pass by
        // rounding.
        out.precision(16);
        // The type name goes in front so that a value of the right size but the wrong type fails
        // too: "DOUBLE:3" is not "INTEGER:3".
        out << Datum::typeName(c.value.type()) << ':';
        switch (c.value.type()) {
          case Datum::e_NIL: break;
          case Datum::e_INTEGER: out << c.value.theInteger(); break;
          case Datum::e_BOOLEAN: out << c.value.theBoolean(); break;
          case Datum::e_INTEGER64: out << c.value.theInteger64(); break;
          case Datum::e_DOUBLE: out << c.value.theDouble(); break;
          case Datum::e_DECIMAL64: out << decimalText(c.value); break;
          default: out << ValueUtil::stringValue(c.value); break;
        }
        // Compared for failed conversions as well, which is how the table shows that a failure
        // leaves type and value as they were.
        EXPECT_EQ(c.result, out.str()) << "line " << c.line;
    }
}

TEST(ValueUtilTest, ConvertToSequencesAndAggregatesViews)
{
    // Declared first and so destroyed last: the arena, the array and the map below all return
    // their blocks to it.
    kyrma::TestAllocator       upstream;
    kemma::SequentialAllocator arena(&upstream);
    kemd::ManagedDatum         array(&upstream);
    {
        kemd::DatumArrayBuilder builder(0, &upstream);
        const Datum values[] = {Datum::createInteger(7), Datum::createInteger(8)};
        builder.append(values, 2);
        array.adopt(builder.commit());
    }
    // A plain datum is only a view of the elements; `array` keeps owning them. Converting `value`
    // therefore changes this copy and not the array.
    Datum value = array.datum();
    ASSERT_TRUE(ValueUtil::convert(&value, Value::e_SEQUENCE, &arena));
    // An ASSERT, because the cast on the next line starts from an untyped pointer and is valid
    // only when the type word says that it points to a sequence.
    ASSERT_EQ(Value::e_SEQUENCE, ValueUtil::effectiveType(value));
    const auto *sequence = static_cast<const jatx::Sequence *>(value.theUdt().data());
    ASSERT_EQ(2, sequence->size());
    Datum element;
    // Read through the pointer `at` returns rather than from `element`, since the return value is
    // where the caller is told to find the result.
    EXPECT_EQ(8, sequence->at(&element, 1, &arena)->theInteger());
    // Unlike the numeric targets, a sequence that is asked to become a sequence answers true and
    // stays.
    EXPECT_TRUE(ValueUtil::convert(&value, Value::e_SEQUENCE, &arena));  // stays
    EXPECT_FALSE(ValueUtil::convert(&value, Value::e_AGGREGATE, &arena));

    kemd::ManagedDatum map(&upstream);
    {
        kemd::DatumMapBuilder builder(0, &upstream);
        builder.pushBack("k", Datum::createInteger(1));
        map.adopt(builder.commit());
    }
    value = map.datum();
    // Reuses `value`, now a view of the map; the sequence made from the array stays behind in the
    // arena until that goes.
    ASSERT_TRUE(ValueUtil::convert(&value, Value::e_AGGREGATE, &arena));
    const auto *aggregate = static_cast<const jatx::Aggregate *>(value.theUdt().data());
    EXPECT_EQ(1, aggregate->size());
    Datum found;
    aggregate->get(&found, "k", &arena);
    EXPECT_EQ(1, found.theInteger());

    Datum number = Datum::createInteger(1);
    EXPECT_FALSE(ValueUtil::convert(&number, Value::e_SEQUENCE, &arena));
    EXPECT_FALSE(ValueUtil::convert(&number, Value::e_AGGREGATE, &arena));
}

TEST(ValueUtilTest, ToNumberPassesErrorsOnAndReportsFailures)
{
    Datum result = Datum::createNull();
    Datum error  = ValueUtil::makeError(Value::e_DIV0);
    EXPECT_FALSE(ValueUtil::toNumber(&result, &error, Datum::e_DOUBLE, nullptr));
    EXPECT_TRUE(isError(result, Value::e_DIV0));  // the same error, not #VALUE!

    Datum text = Datum::copyString("12", nullptr);
    // Reset to NIL so that the error found next must come from this call and not from the one
    // before.
    result     = Datum::createNull();
    // Text is not parsed here even when it looks like a number: "12" fails for DOUBLE. Reading
    // digits is left to `convertToDouble`.
    EXPECT_FALSE(ValueUtil::toNumber(&result, &text, Datum::e_DOUBLE, nullptr));
    EXPECT_TRUE(isError(result, Value::e_VALUE));

    // 1e10 is a proper number but larger than 2147483647, so the failure comes from the range and
    // not from the kind.
    Datum huge = Datum::createDouble(1e10);
    EXPECT_FALSE(ValueUtil::toNumber(&result, &huge, Datum::e_INTEGER, nullptr));
    EXPECT_TRUE(isError(result, Value::e_VALUE));

    Datum integer = Datum::createInteger(4);
    result        = Datum::createNull();
    EXPECT_TRUE(ValueUtil::toNumber(&result, &integer, Datum::e_DOUBLE, nullptr));
    EXPECT_EQ(4.0, integer.theDouble());
    // Success shows only in the converted value; the result datum is written on failure alone.
    EXPECT_EQ(Datum::e_NIL, result.type());
}

TEST(ValueUtilTest, ExactIntAndToInt)
{
    kemma::SequentialAllocator arena;
    // In contrast to `convert`, nothing is truncated: 12.5 fails where `convert` would give 12.
    // Decimals are judged by value, not by digits, so 40.00 is exactly 40, while 40.01 has a
    // fraction and 3E10 is whole but beyond 32 bits.
    struct Case {
        int   line;
        Datum value;
        bool  exact;
        int   integer;
    } cases[] = {
        {__LINE__, Datum::createInteger(-5), true, -5},
        {__LINE__, Datum::createDouble(12), true, 12},
        {__LINE__, Datum::createDouble(12.5), false, 0},
        {__LINE__, Datum::createDouble(-2147483648.0), true, INT32_MIN},
        {__LINE__, Datum::createDouble(2147483648.0), false, 0},
        {__LINE__, Datum::createDouble(k_NAN), false, 0},
        {__LINE__, Datum::createDouble(-k_INF), false, 0},
        {__LINE__, Datum::createInteger64(2147483647, &arena), true, INT32_MAX},
        {__LINE__, Datum::createInteger64(2147483648LL, &arena), false, 0},
        {__LINE__, Datum::createDecimal64(decimal("40.00"), &arena), true, 40},
        {__LINE__, Datum::createDecimal64(decimal("40.01"), &arena), false, 0},
        {__LINE__, Datum::createDecimal64(decimal("3E10"), &arena), false, 0},
        {__LINE__, Datum::createDecimal64(decimal("NaN"), &arena), false, 0},
        {__LINE__, Datum::createBoolean(true), false, 0},
    };
    for (const Case &c : cases) {
        int integer = 0;
        EXPECT_EQ(c.exact, ValueUtil::exactInt(c.value, &integer)) << "line " << c.line;
        // After a false answer the integer means nothing, so it is compared for exact rows only.
        if (c.exact) {
            EXPECT_EQ(c.integer, integer) << "line " << c.line;
        }
        // `toInt` must agree with `exactInt` on every row; what it adds is the error in the
        // result, which therefore stays NIL exactly when the value was exact.
        Datum result = Datum::createNull();
        EXPECT_EQ(c.exact, ValueUtil::toInt(&result, c.value, &integer))
            << "line " << c.line;
        EXPECT_EQ(c.exact ? Datum::e_NIL : Datum::e_ERROR, result.type())
            << "line " << c.line;
    }
    Datum result = Datum::createNull();
    int   integer;
    // The code is 4 and not 1, so the test can tell an error passed on from one made by `toInt`.
    EXPECT_FALSE(ValueUtil::toInt(&result, ValueUtil::makeError(4), &integer));
    EXPECT_TRUE(isError(result, 4));
}

TEST(ValueUtilTest, ToLogical)
{
    kemma::SequentialAllocator arena;
    // Two rows guard against testing for zero in a narrower type: 2^40 has 32 zero low bits and
    // would look like 0 as an int, and the decimal 1E-398 would underflow to 0 as a double. Both
    // must be true. NaN is true as well, because it is not equal to zero.
    struct Case {
        int   line;
        Datum value;
        bool  logical;
        // One field serves both outcomes because the error codes are positive: -6 means "an error
        // with code 6", and the text "true" expects -1, the `#VALUE!` error.
        int   after;  // 1 true, 0 false, or the error code as -code
    } cases[] = {
        {__LINE__, Datum::createInteger(2), true, 1},
        {__LINE__, Datum::createInteger(0), true, 0},
        {__LINE__, Datum::createDouble(-0.5), true, 1},
        {__LINE__, Datum::createDouble(0), true, 0},
        {__LINE__, Datum::createDouble(k_NAN), true, 1},
        {__LINE__, Datum::createInteger64(1LL << 40, &arena), true, 1},
        {__LINE__, Datum::createDecimal64(decimal("0.00"), &arena), true, 0},
        {__LINE__, Datum::createDecimal64(decimal("1E-398"), &arena), true, 1},
        {__LINE__, Datum::copyString("true", &arena), false, -1},
        {__LINE__, Datum::createBoolean(true), false, -1},
        {__LINE__, Datum::createNull(), false, -1},
        {__LINE__, ValueUtil::makeError(6), false, -6},
    };
    for (Case &c : cases) {
        EXPECT_EQ(c.logical, ValueUtil::toLogical(&c.value)) << "line " << c.line;
        if (c.after >= 0) {
            // Stops the test on another type, since `theBoolean` on the next line may only be read
            // from a BOOLEAN.
            ASSERT_EQ(Datum::e_BOOLEAN, c.value.type()) << "line " << c.line;
            EXPECT_EQ(c.after == 1, c.value.theBoolean()) << "line " << c.line;
        }
        else {
            EXPECT_TRUE(isError(c.value, -c.after)) << "line " << c.line;
        }
    }
}

TEST(ValueUtilTest, ConvertToDouble)
{
    // The string object row reads its characters through this address; "2.5e1" also shows that
    // exponents are understood, giving 25.
    std::pmr::string object("2.5e1");
    // Times count from 1970, so 1969-12-31 is -86400, and an interval of 1 day and 2 seconds is
    // 86402. The text rows follow strtod: it skips the blank in front of 12.5 but leaves one
    // behind it, so that text is not used up and fails. The empty text counts as 0, yet two blanks
    // hold no number and fail.
    struct Case {
        int    line;
        Datum  value;
        bool   converted;
        double result;
    } cases[] = {
        {__LINE__, Datum::createInteger(3), true, 3},
        {__LINE__, Datum::createBoolean(true), true, 1},
        {__LINE__, Datum::createDate(kemt::Date(1970, 1, 2)), true, 86400},
        {__LINE__, Datum::createDate(kemt::Date(1969, 12, 31)), true, -86400},
        {__LINE__, Datum::createDatetime(kemt::Datetime(1970, 1, 1, 0, 0, 1, 500), nullptr), true, 1.5},
        {__LINE__, Datum::createTime(kemt::Time(1, 0, 0, 250)), true, 3600.25},
        {__LINE__, Datum::createDatetimeInterval(kemt::DatetimeInterval(1, 0, 0, 2), nullptr), true, 86402},
        {__LINE__, Datum::copyString("12.5", nullptr), true, 12.5},
        {__LINE__, Datum::copyString(" 12.5", nullptr), true, 12.5},
        {__LINE__, Datum::copyString("12.5 ", nullptr), false, 0},
        {__LINE__, Datum::copyString("", nullptr), true, 0},
        {__LINE__, Datum::copyString("  ", nullptr), false, 0},
        {__LINE__, Datum::copyString("abc", nullptr), false, 0},
        {__LINE__, Datum::createUdt(&object, 101), true, 25},
        {__LINE__, Datum::createNull(), false, 0},
    };
    for (Case &c : cases) {
        EXPECT_EQ(c.converted, ValueUtil::convertToDouble(&c.value, nullptr))
            << "line " << c.line;
        // A failed row checks the answer alone; its `result` of 0 is just a filler.
        if (c.converted) {
            ASSERT_EQ(Datum::e_DOUBLE, c.value.type()) << "line " << c.line;
            EXPECT_DOUBLE_EQ(c.result, c.value.theDouble()) << "line " << c.line;
        }
    }
    // Kept out of the table because a NaN is unequal even to itself, so the comparison of results
    // there could not accept it.
    Datum nan = Datum::copyString("nan", nullptr);
    ASSERT_TRUE(ValueUtil::convertToDouble(&nan, nullptr));
    // Compares the stored bits, which shows that the NaN read from text was turned into the same
    // pattern `createDouble` gives for any other NaN.
    EXPECT_EQ(Datum::createDouble(k_NAN).word(), nan.word());  // canonical
}

TEST(ValueUtilTest, ConvertToText)
{
    kemma::SequentialAllocator arena;
    static const char          k_STATIC[] = "kept";
    // Ten significant digits hide binary noise: 0.1 + 0.2 is slightly more than 0.3 and prints as
    // "0.3". 1234567890123.0 rounds to 1.234567890e+12, whose last zero is dropped. The smallest
    // 64-bit integer is written as a subtraction because its digits without the sign do not fit a
    // long long.
    struct Case {
        int              line;
        Datum            value;
        bool             converted;
        std::string_view text;
    } cases[] = {
        {__LINE__, Datum::createNull(), true, ""},
        {__LINE__, Datum::createInteger(-42), true, "-42"},
        {__LINE__, Datum::createInteger64(-9223372036854775807LL - 1, &arena), true, "-9223372036854775808"},
        {__LINE__, Datum::createDouble(0.1 + 0.2), true, "0.3"},
        {__LINE__, Datum::createDouble(1234567890123.0), true, "1.23456789e+12"},
        {__LINE__, Datum::createDouble(0.5), true, "0.5"},
        {__LINE__, Datum::createBoolean(true), true, "true"},
        {__LINE__, Datum::createBoolean(false), true, "false"},
        {__LINE__, Datum::createDecimal64(decimal("1.50"), &arena), true, "1.50"},
        {__LINE__, Datum::createUdt(const_cast<char *>(k_STATIC), 102), true, "kept"},
        {__LINE__, Datum::createDate(kemt::Date(2020, 1, 1)), false, ""},
    };
    for (Case &c : cases) {
        EXPECT_EQ(c.converted, ValueUtil::convertToText(&c.value, &arena))
            << "line " << c.line;
        if (c.converted) {
            // Read through `stringValue` because a converted value need not be a STRING: the
            // static text keeps its kind.
            EXPECT_EQ(c.text, ValueUtil::stringValue(c.value)) << "line " << c.line;
        }
    }
}

TEST(ValueUtilTest, ConvertToDatetime)
{
    // 86461 seconds are one day and 61 seconds, hence 00:01:01 on January 2. Fractions go toward
    // zero: -0.5 becomes 0, the epoch itself, and -1.5 becomes -1, the last second of 1969.
    // 253402300799 is the last second of year 9999, and one more fails. The text "0" fails
    // although `convertToDouble` would read it.
    struct Case {
        int            line;
        Datum          value;
        bool           converted;
        kemt::Datetime result;
    } cases[] = {
        {__LINE__, Datum::createInteger(86400 + 61), true, kemt::Datetime(1970, 1, 2, 0, 1, 1)},
        {__LINE__, Datum::createDouble(-0.5), true, kemt::Datetime(1970, 1, 1)},
        {__LINE__, Datum::createDouble(-1.5), true, kemt::Datetime(1969, 12, 31, 23, 59, 59)},
        {__LINE__, Datum::createInteger64(253402300799LL, nullptr), true, kemt::Datetime(9999, 12, 31, 23, 59, 59)},
        {__LINE__, Datum::createInteger64(253402300800LL, nullptr), false, {}},
        {__LINE__, Datum::createDouble(1e300), false, {}},
        {__LINE__, Datum::createDouble(k_NAN), false, {}},
        {__LINE__, Datum::createDate(kemt::Date(2021, 3, 4)), true, kemt::Datetime(2021, 3, 4)},
        {__LINE__, Datum::copyString("0", nullptr), false, {}},
    };
    for (Case &c : cases) {
        // A fresh arena for each row. The converted datum may keep its datetime in this storage,
        // so it has to be read before the iteration ends.
        kemma::SequentialAllocator arena;
        EXPECT_EQ(c.converted, ValueUtil::convertToDatetime(&c.value, &arena))
            << "line " << c.line;
        if (c.converted) {
            ASSERT_EQ(Datum::e_DATETIME, c.value.type()) << "line " << c.line;
            EXPECT_EQ(c.result, c.value.theDatetime()) << "line " << c.line;
        }
    }
}

TEST(ValueUtilTest, DecimalSubtract)
{
    // Worked as 1.25 + (-0.5), which gives 0.75.
    const kemdfp::Decimal64 difference =
        ValueUtil::decimalSubtract(decimal("1.25"), decimal("0.5"));
    EXPECT_EQ("0.75", decimalText(Datum::createDecimal64(difference, nullptr)));
    // The second operand is the one whose sign gets flipped; a NaN there is left alone, so the
    // text must be "NaN" without a minus sign.
    const kemdfp::Decimal64 nan =
        ValueUtil::decimalSubtract(decimal("1"), decimal("NaN"));
    EXPECT_EQ("NaN", decimalText(Datum::createDecimal64(nan, nullptr)));
}

TEST(ValueUtilTest, MaterializeMakesSelfContainedCopies)
{
    // Two counters keep the sides apart: the copy may use `out` only, while all that the
    // evaluation makes is charged to `scratch` through the arena. A block taken from the wrong
    // side shows up in one of the two.
    kyrma::TestAllocator out;
    kyrma::TestAllocator scratch;
    {
        kemma::SequentialAllocator arena(&scratch);
        static const char          k_STATIC[] = "static text here";
        std::pmr::string           object("a string object", &arena);
        CountingSequence           sequence(3);
        TwoEntries                 aggregate;

        // [101, 102, sequence, aggregate, [nested], sorted map]
        kemd::DatumArrayBuilder nested(0, &arena);
        const Datum             inner[] = {Datum::copyString("inner long text", &arena)};
        nested.append(inner, 1);
        // "z" is pushed before "a", so the map is in key order only because `sortAndCommit` sorts
        // it; the copy has to keep that order and the flag.
        kemd::DatumMapOwningKeysBuilder sortedMap(0, 0, &arena);
        sortedMap.pushBack("z", Datum::createInteger(26));
        sortedMap.pushBack("a", Datum::createInteger(1));
        const Datum elements[] = {
            Datum::createUdt(&object, Value::e_STRING_OBJECT),
            Datum::createUdt(const_cast<char *>(k_STATIC), Value::e_STATIC_TEXT),
            Datum::createUdt(&sequence, Value::e_SEQUENCE),
            Datum::createUdt(&aggregate, Value::e_AGGREGATE),
            nested.commit(),
            sortedMap.sortAndCommit(),
        };
        kemd::DatumArrayBuilder top(0, &arena);
        // The count has to match the length of `elements`, and the positions are what the checks
        // below rely on: 2 is the sequence, 3 the aggregate, 5 the sorted map.
        top.append(elements, 6);
        const Datum value = top.commit();

        // Lives inside the block so that its destructor returns the blocks before `out` is
        // counted.
        kemd::ManagedDatum kept(&out);
        ValueUtil::materialize(&kept, value);
        // Has to come after the copy and before the checks: anything in `kept` that still pointed
        // into the arena would now refer to released storage. From here on `value` and `elements`
        // must not be read.
        arena.release();  // everything the evaluation made is gone

        const kemd::DatumArrayRef a = kept.datum().theArray();
        ASSERT_EQ(6, a.length());
        EXPECT_EQ("a string object", a[0].theString());
        EXPECT_EQ("static text here", a[1].theString());
        ASSERT_EQ(Datum::e_ARRAY, a[2].type());
        ASSERT_EQ(3, a[2].theArray().length());
        EXPECT_EQ("element 2", a[2].theArray()[2].theString());
        ASSERT_EQ(Datum::e_MAP, a[3].type());
        const kemd::DatumMapRef entries = a[3].theMap();
        ASSERT_EQ(2, entries.size());
        EXPECT_EQ("b", entries[0].key());  // the aggregate's order
        EXPECT_EQ("alpha text", entries[1].value().theString());
        EXPECT_FALSE(entries.isSorted());
        // The copy needs keys of its own, since nothing ties the life of the aggregate's key texts
        // to that of the result.
        EXPECT_TRUE(entries.ownsKeys());
        EXPECT_EQ("inner long text", a[4].theArray()[0].theString());
        EXPECT_TRUE(a[5].theMap().isSorted());
        EXPECT_EQ(26, a[5].theMap().find("z")->theInteger());
        // The release gave back all of the arena's blocks, and the checks above still read the
        // copy, so it keeps nothing here.
        EXPECT_EQ(0, scratch.numBlocksInUse());
    }
    EXPECT_EQ(0, out.numBlocksInUse());
    EXPECT_EQ(0, out.numMismatches());
}

TEST(ValueUtilTest, MaterializeOfAValueInsideTheTarget)
{
    kyrma::TestAllocator allocator;
    {
        kemd::ManagedDatum      kept(&allocator);
        kemd::DatumArrayBuilder builder(0, &allocator);
        const Datum values[] = {Datum::copyString("the first element", &allocator),
                                Datum::createInteger(2)};
        builder.append(values, 2);
        kept.adopt(builder.commit());
        // The first element lives in `kept`'s own block.
        const Datum element = kept.datum().theArray()[0];
        // The source is a part of what gets replaced. Were the old array freed before the copy was
        // made, the text would be read from a freed block. After this call `element` itself no
        // longer refers to live storage.
        ValueUtil::materialize(&kept, element);
        EXPECT_EQ("the first element", kept.datum().theString());

        ValueUtil::materialize(&kept, Datum::createDouble(k_NAN));
        EXPECT_TRUE(std::isnan(kept.datum().theDouble()));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ValueUtilTest, MaterializeFailsWithoutLeaking)
{
    kyrma::TestAllocator allocator;
    // Twenty elements, with a text to build for each, give the loop below many different
    // allocations to fail at.
    CountingSequence     sequence(20);
    // Raising the limit by one lets the copy get one allocation further before it fails, so the
    // clean-up is tried at one point after another: the first block, then the next, and so on
    // until the limit is enough.
    for (int limit = 0; limit < 30; ++limit) {
        kemd::ManagedDatum kept(&allocator);
        // Set up before the limit applies, so that only the allocations of `materialize` can fail.
        kept.adopt(Datum::copyString("the value before", &allocator));
        allocator.setAllocationLimit(limit);
        try {
            ValueUtil::materialize(&kept, Datum::createUdt(&sequence, 103));
            // Lifts the limit before anything else runs, so that a later step is not stopped by
            // it; the handler does the same.
            allocator.setAllocationLimit(-1);
            EXPECT_EQ(20, kept.datum().theArray().length());
            break;
        }
        catch (const std::bad_alloc &) {
            allocator.setAllocationLimit(-1);
            // The old value has to survive the exception, which holds only if it is dropped after
            // the whole copy exists. The limit is printed to show which allocation failed.
            EXPECT_EQ("the value before", kept.datum().theString()) << limit;
        }
    }
    // Covers the failed rounds too: elements copied before the exception must have been given
    // back, as `kept` does not own them yet.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace valueutiltest
}  // close unnamed namespace
