/*
 * Checks how script values (Datum) are converted to and from C++ values, and how failures are
 * reported. A failure shows up in a DatumError whose text the caller must free, in a ManagedDatum
 * that owns its error, or as a bare return code. The first half covers scalars, strings and dates,
 * and counts allocator blocks to prove that ownership is settled. The second half drives the
 * recursive conversion of records, choices and arrays, with JSON text and with fake script objects
 * as sources. Those objects are reached through a table of callbacks that is process-wide state,
 * so the fixture installs it before each test and restores the former one afterwards.
 */
#include <meft_datumconversionutil.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <kemt_datetimetz.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using meft::DatumConversionUtil;
using meft::ObjectPath;
using meft::UserTypeNamer;
using kemd::Datum;

// The binding layer's usual namer, as far as these tests need it.
void scriptNamer(std::pmr::string *name, const Datum &value)
{
    // Reading theUdt() requires a user-defined value, so this namer relies on its callers to ask
    // it about no other kind. The type numbers 1 and 2 are the ones the tests below use for script
    // objects and for undefined.
    switch (value.theUdt().type()) {
      case 1:  *name = "aggregate"; break;
      case 2:  *name = "undefined"; break;
      default: *name = "unknown"; break;
    }
}

// It carries no pointer and is made without an allocator, so one constant can serve all the tests,
// and destroying it in one of them releases nothing.
const Datum k_UNDEFINED = Datum::createUdt(nullptr, 2);

// Copies the text into a string of its own, so that the result stays valid after the test has
// freed the characters behind the error.
std::string textOf(const kemd::DatumError &error)
{
    return std::string(error.message());
}

TEST(DatumConversionUtilTest, TypeErrorNamesTheKindInLowerCase)
{
    // Each test makes its own counting allocator. A final count of zero blocks then proves that
    // every message and value of this test was given back.
    kyrma::TestAllocator ta;
    const kemdfp::Decimal64 one = kemdfp::Decimal64();
    const struct {
        int         line;
        Datum       value;
        const char *received;
    } k_CASES[] = {
        {__LINE__, Datum::createNull(), "nil"},
        {__LINE__, Datum::createInteger(1), "integer"},
        {__LINE__, Datum::createDouble(1.5), "double"},
        {__LINE__, Datum::copyString("abc", &ta), "string"},
        {__LINE__, Datum::createBoolean(true), "boolean"},
        {__LINE__, Datum::createError(3, "", &ta), "error"},
        {__LINE__, Datum::createDateFromSerial(1), "date"},
        {__LINE__, Datum::createTimeFromMicroseconds(0), "time"},
        {__LINE__, Datum::createDatetime(kemt::Datetime(2020, 1, 2), &ta),
         "datetime"},
        {__LINE__, Datum::createDatetimeInterval(1, 0, &ta),
         "datetime_interval"},
        {__LINE__, Datum::createInteger64(5, &ta), "integer64"},
        {__LINE__, k_UNDEFINED, "userdefined"},
        {__LINE__, Datum::copyBinary("ab", 2, &ta), "binary"},
        {__LINE__, Datum::createDecimal64(one, &ta), "decimal64"},
    };
    for (const auto &c : k_CASES) {
        kemd::DatumError error;
        // The return value and the code stored in the error are both -1, which lets a converter
        // write "return typeError(...)" and report failure in one step.
        EXPECT_EQ(-1, DatumConversionUtil::typeError(&error, &ta, "int",
                                                     c.value));
        EXPECT_EQ(-1, error.code()) << "line " << c.line;
        EXPECT_EQ(std::string("Type Error: expected 'int', but received '")
                      + c.received + "'",
                  textOf(error))
            << "line " << c.line;
        // A DatumError only refers to its text and does not free it. The block came from ta, so
        // the caller hands it back; the cast is needed because the error exposes its characters as
        // const.
        ta.deallocate(const_cast<char *>(error.message().data()));
        Datum::destroy(c.value, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, TypeErrorAppendsThePrintedPath)
{
    kyrma::TestAllocator ta;
    // A path is a chain of nodes on the stack, linked from child to parent and printed from the
    // root down. With a null parent the print starts at "<root>", so count, whose parent is
    // options, gives "<root>.options.count". A parent must outlive the nodes that point to it.
    const ObjectPath     options("options", nullptr);
    const ObjectPath     count("count", &options);
    const Datum          text = Datum::copyString("12", &ta);

    kemd::DatumError error;
    DatumConversionUtil::typeError(&error, &ta, "int", text, &count);
    EXPECT_EQ("Type Error: expected 'int', but received 'string' from "
              "<root>.options.count",
              textOf(error));
    ta.deallocate(const_cast<char *>(error.message().data()));

    // Without a path the text ends with the closing quote.
    const kemd::DatumError value =
        DatumConversionUtil::typeError(&ta, "unsigned int", text);
    EXPECT_EQ(-1, value.code());
    EXPECT_EQ("Type Error: expected 'unsigned int', but received 'string'",
              textOf(value));
    ta.deallocate(const_cast<char *>(value.message().data()));
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, TypeErrorAsksTheNamerOnlyForUserDefinedValues)
{
    kyrma::TestAllocator ta;
    int                  calls = 0;
    // Counts its calls before delegating, because the wording alone could not show a needless call
    // for a value that is not user-defined.
    const UserTypeNamer  namer = [&](std::pmr::string *name,
                                     const Datum      &value) {
        ++calls;
        scriptNamer(name, value);
    };
    const struct {
        int         line;
        Datum       value;
        const char *received;
    } k_CASES[] = {
        {__LINE__, k_UNDEFINED, "undefined"},
        {__LINE__, Datum::createUdt(nullptr, 1), "aggregate"},
        {__LINE__, Datum::createUdt(nullptr, 9), "unknown"},
        {__LINE__, Datum::createInteger(1), "integer"},
    };
    for (const auto &c : k_CASES) {
        const kemd::DatumError error =
            DatumConversionUtil::typeError(&ta, "string", c.value, nullptr,
                                           namer);
        EXPECT_EQ(std::string("Type Error: expected 'string', but received '")
                      + c.received + "'",
                  textOf(error))
            << "line " << c.line;
        ta.deallocate(const_cast<char *>(error.message().data()));
    }
    // Three of the four rows hold user-defined values. The integer row must be named without
    // asking the namer, which would otherwise read theUdt() of an integer.
    EXPECT_EQ(3, calls);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, TypeErrorMessageBelongsToTheGivenAllocator)
{
    kyrma::TestAllocator ta;
    const ObjectPath     element(2, nullptr);
    // The error starts with a literal as its text. That is no block of ta, so replacing it must
    // not try to free it.
    kemd::DatumError     error(7, "untouched");
    DatumConversionUtil::typeError(&error, &ta, "int",
                                   Datum::createBoolean(false), &element);
    // Exactly one block, of exactly the text's size, outlives the call.
    EXPECT_EQ(1, ta.numBlocksInUse());
    // Equal sizes mean that the message is stored without a terminator or spare capacity, and that
    // anything allocated while composing it is already gone.
    EXPECT_EQ(error.message().size(), std::size_t(ta.numBytesInUse()));
    EXPECT_EQ("Type Error: expected 'int', but received 'boolean' from "
              "<root>[2]",
              textOf(error));
    ta.deallocate(const_cast<char *>(error.message().data()));

    // A failing allocator leaves the error as it was.
    kemd::DatumError kept(7, "untouched");
    // From here on the next allocation from ta throws. The new text must therefore be allocated
    // before the error is changed: setting the code first would leave -1 next to the old text when
    // the exception passes.
    ta.setAllocationLimit(0);
    EXPECT_THROW(DatumConversionUtil::typeError(&kept, &ta, "int",
                                                Datum::createNull()),
                 std::bad_alloc);
    EXPECT_EQ(7, kept.code());
    EXPECT_EQ("untouched", kept.message());
}

TEST(DatumConversionUtilTest, LongTextsGrowPastTheStackBuffer)
{
    kyrma::TestAllocator ta;
    // The long string is used twice, as the expected type and as the path, so the text has 22 +
    // 300 + 34 + 300 = 656 characters. It must come out whole, with neither part cut off.
    const std::string    expected(300, 'x');
    const ObjectPath     deep(expected, nullptr);
    const kemd::DatumError error =
        DatumConversionUtil::typeError(&ta, expected, Datum::createNull(),
                                       &deep);
    EXPECT_EQ("Type Error: expected '" + expected
                  + "', but received 'nil' from <root>." + expected,
              textOf(error));
    ta.deallocate(const_cast<char *>(error.message().data()));
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, SetTypeErrorStoresAnErrorDatum)
{
    kyrma::TestAllocator ta;
    kemd::ManagedDatum   result(&ta);
    // The holder takes over the copied string and frees it when the value is replaced. The block
    // count further down depends on that.
    result.adopt(Datum::copyString("previous value, long", &ta));
    const ObjectPath loaders("loaders", nullptr);
    const ObjectPath third(2, &loaders);
    const ObjectPath path("path", &third);
    // The received value is a temporary that nobody destroys. The count of one block below
    // therefore also relies on an integer64 this small taking no memory from ta.
    EXPECT_EQ(-1, DatumConversionUtil::setTypeError(
                      &result, "string", Datum::createInteger64(3, &ta),
                      &path));
    ASSERT_EQ(Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(-1, result.datum().theError().code());
    EXPECT_EQ("Type Error: expected 'string', but received 'integer64' from "
              "<root>.loaders[2].path",
              result.datum().theError().message());
    // The previous value was destroyed; the error is the one block left.
    EXPECT_EQ(1, ta.numBlocksInUse());

    // The namer is passed through; the received value may be the result's
    // own value.
    DatumConversionUtil::setTypeError(&result, "int", k_UNDEFINED, nullptr,
                                      &scriptNamer);
    EXPECT_EQ("Type Error: expected 'int', but received 'undefined'",
              result.datum().theError().message());
    // The received value is the very error that is about to be replaced. Its kind has to be read,
    // and the new text built, before the old value is destroyed; the expected text names "error"
    // for this reason.
    DatumConversionUtil::setTypeError(&result, "int", result.datum());
    EXPECT_EQ("Type Error: expected 'int', but received 'error'",
              result.datum().theError().message());
    // The holder still owns the last error text, so it has to be emptied before the count can be
    // zero.
    result.clear();
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, PrintTypeErrorWritesTheSameText)
{
    std::ostringstream out;
    // With argumentsRoot() as parent the print begins with "arguments" instead of "<root>", so
    // index 0 reads "arguments[0]", the way a script author would refer to the first argument.
    const ObjectPath   argument(0, ObjectPath::argumentsRoot());
    DatumConversionUtil::printTypeError(out, "Blob *",
                                        Datum::createUdt(nullptr, 1),
                                        &argument, &scriptNamer);
    EXPECT_EQ("Type Error: expected 'Blob *', but received 'aggregate' from "
              "arguments[0]",
              out.str());
}

// One numeric conversion case: the value, whether it is accepted, and the
// result when it is.
struct NumberCase {
    int          line;
    Datum        value;
    bool         accepted;
    // Held in 64 bits so that one table type serves the signed and the unsigned targets:
    // 4294967295 fits here but not in an int. Rows that are refused put 0 here, and it is not
    // looked at.
    std::int64_t expected;
    const char  *received;   // kind name in the error when refused
};

const double k_NAN = std::numeric_limits<double>::quiet_NaN();
const double k_INF = std::numeric_limits<double>::infinity();

// Keeps the tables below narrow. The allocator is passed along because the value may need it,
// which is why the tests destroy their rows at the end.
Datum int64(std::int64_t value, kyrma::Allocator *allocator)
{
    return Datum::createInteger64(value, allocator);
}

// Runs `convert` in the error-value style and in the datum-error style
// (when given) for every case, checking the result, the untouched result on
// failure and the error text naming `expected`.
template <class TYPE, class ERROR_STYLE, class DATUM_STYLE>
void checkNumbers(const char               *expected,
                  const std::vector<NumberCase> &cases,
                  ERROR_STYLE               errorStyle,
                  DATUM_STYLE               datumStyle,
                  kyrma::TestAllocator     *ta)
{
    // One path serves every row, so each refused row must end its text with "from <root>.value".
    // This proves that the converter passes the path on.
    const ObjectPath path("value", nullptr);
    for (const NumberCase &c : cases) {
        // The text is built for accepted rows too, where the kind name is null. Making a string
        // from a null pointer is undefined, hence the replacement by an empty literal.
        const std::string error =
            std::string("Type Error: expected '") + expected
            + "', but received '" + (c.received ? c.received : "")
            + "' from <root>.value";
        // A test passes nullptr for a style its function does not have. The check must be "if
        // constexpr": a nullptr_t cannot be called, so the body would not compile if it were
        // merely skipped at run time.
        if constexpr (!std::is_same_v<ERROR_STYLE, std::nullptr_t>) {
            // 77 marks an untouched result. No row expects it, and a new row should not either,
            // since a converter that wrote nothing would then pass.
            TYPE             result = TYPE(77);
            // A code and text that no converter produces, so that a successful conversion which
            // still writes to the error is noticed. The text is a literal and must not be freed,
            // which is why only the failing branch deallocates.
            kemd::DatumError failure(5, "none");
            const int rc = errorStyle(&failure, ta, &result, c.value,
                                      &path);
            if (c.accepted) {
                EXPECT_EQ(0, rc) << "line " << c.line;
                EXPECT_EQ(TYPE(c.expected), result) << "line " << c.line;
                EXPECT_EQ(5, failure.code()) << "line " << c.line;
            }
            else {
                EXPECT_EQ(-1, rc) << "line " << c.line;
                EXPECT_EQ(TYPE(77), result) << "line " << c.line;
                EXPECT_EQ(-1, failure.code()) << "line " << c.line;
                EXPECT_EQ(error, textOf(failure)) << "line " << c.line;
                ta->deallocate(
                          const_cast<char *>(failure.message().data()));
            }
        }
        if constexpr (!std::is_same_v<DATUM_STYLE, std::nullptr_t>) {
            TYPE               result = TYPE(77);
            // In this style the outcome is read from the holder: still nil means success, an error
            // datum means failure. It is made anew for each row, so an earlier error cannot be
            // taken for this row's, and it frees its own text.
            kemd::ManagedDatum callResult(ta);
            datumStyle(&callResult, &result, c.value, &path);
            if (c.accepted) {
                EXPECT_EQ(Datum::e_NIL, callResult.datum().type())
                    << "line " << c.line;
                EXPECT_EQ(TYPE(c.expected), result) << "line " << c.line;
            }
            else {
                // Asserted rather than expected, because theError() may only be read from an error
                // datum. A failure here leaves this helper but not the calling test, so the caller
                // still destroys its rows.
                ASSERT_EQ(Datum::e_ERROR, callResult.datum().type())
                    << "line " << c.line;
                EXPECT_EQ(-1, callResult.datum().theError().code());
                EXPECT_EQ(error, callResult.datum().theError().message())
                    << "line " << c.line;
                EXPECT_EQ(TYPE(77), result) << "line " << c.line;
            }
        }
    }
}

// Wraps one named converter in a lambda, because an overloaded name cannot be passed as a template
// argument; the overload is chosen inside by the argument types. The trailing namer is left to its
// default. The template parameters of checkNumbers have the same names as these two macros, which
// works because a function-like macro expands only in front of an opening parenthesis.
#define ERROR_STYLE(FUNCTION, TYPE)                                          \
    [](kemd::DatumError *e, kyrma::Allocator *a, TYPE *r, const Datum &v,   \
       const ObjectPath *p) {                                                \
        return DatumConversionUtil::FUNCTION(e, a, r, v, p);                 \
    }
// Drops whatever the converter returns, since checkNumbers judges this style by the holder alone.
#define DATUM_STYLE(FUNCTION, TYPE)                                          \
    [](kemd::ManagedDatum *m, TYPE *r, const Datum &v, const ObjectPath *p) {\
        DatumConversionUtil::FUNCTION(m, r, v, p);                           \
    }

TEST(DatumConversionUtilTest, ToInt)
{
    kyrma::TestAllocator ta;
    // Integers, 64-bit integers and doubles are accepted if the exact value fits in an int. The
    // rows sit on both sides of each limit: 2147483647.0 passes and 2147483648.0 does not. A
    // fraction is refused, not rounded, so 100000.4 fails, and so do NaN and infinity. Negative
    // zero counts as 0. A boolean or a numeric string is no number here.
    const std::vector<NumberCase> cases = {
        {__LINE__, Datum::createInteger(-5), true, -5, nullptr},
        {__LINE__, Datum::createInteger(INT_MIN), true, INT_MIN, nullptr},
        {__LINE__, int64(INT_MAX, &ta), true, INT_MAX, nullptr},
        {__LINE__, int64(INT_MIN, &ta), true, INT_MIN, nullptr},
        {__LINE__, int64(2147483648LL, &ta), false, 0, "integer64"},
        {__LINE__, int64(-2147483649LL, &ta), false, 0, "integer64"},
        // Low 32 bits in range, the value not.
        {__LINE__, int64(0x100000005LL, &ta), false, 0, "integer64"},
        {__LINE__, Datum::createDouble(3.0), true, 3, nullptr},
        {__LINE__, Datum::createDouble(-0.0), true, 0, nullptr},
        {__LINE__, Datum::createDouble(2147483647.0), true, INT_MAX, nullptr},
        {__LINE__, Datum::createDouble(-2147483648.0), true, INT_MIN,
         nullptr},
        {__LINE__, Datum::createDouble(2147483648.0), false, 0, "double"},
        {__LINE__, Datum::createDouble(-2147483649.0), false, 0, "double"},
        {__LINE__, Datum::createDouble(3.5), false, 0, "double"},
        {__LINE__, Datum::createDouble(100000.4), false, 0, "double"},
        {__LINE__, Datum::createDouble(k_NAN), false, 0, "double"},
        {__LINE__, Datum::createDouble(k_INF), false, 0, "double"},
        {__LINE__, Datum::createBoolean(true), false, 0, "boolean"},
        {__LINE__, Datum::copyString("12", &ta), false, 0, "string"},
        {__LINE__, Datum::createNull(), false, 0, "nil"},
        {__LINE__, Datum::createDecimal64(kemdfp::Decimal64(), &ta), false,
         0, "decimal64"},
    };
    checkNumbers<int>("int", cases, ERROR_STYLE(toInt, int),
                      DATUM_STYLE(toInt, int), &ta);
    // A Datum has no destructor that frees its memory, and the vector holds plain Datums, so the
    // string and any other allocated row must be destroyed by hand before the block count.
    for (const NumberCase &c : cases) {
        Datum::destroy(c.value, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, ToUnsignedInt)
{
    kyrma::TestAllocator ta;
    // The upper limit is 4294967295 for 64-bit integers and for doubles, beyond what an integer
    // datum can hold. Below zero everything but -0.0 is refused: -0.5 would truncate to 0, which
    // is why it has a row of its own.
    const std::vector<NumberCase> cases = {
        {__LINE__, Datum::createInteger(0), true, 0, nullptr},
        {__LINE__, Datum::createInteger(INT_MAX), true, INT_MAX, nullptr},
        {__LINE__, Datum::createInteger(-1), false, 0, "integer"},
        {__LINE__, int64(4294967295LL, &ta), true, 4294967295LL, nullptr},
        {__LINE__, int64(4294967296LL, &ta), false, 0, "integer64"},
        {__LINE__, int64(-1, &ta), false, 0, "integer64"},
        {__LINE__, Datum::createDouble(4294967295.0), true, 4294967295LL,
         nullptr},
        {__LINE__, Datum::createDouble(4294967296.0), false, 0, "double"},
        {__LINE__, Datum::createDouble(-0.0), true, 0, nullptr},
        {__LINE__, Datum::createDouble(-1.0), false, 0, "double"},
        {__LINE__, Datum::createDouble(-0.5), false, 0, "double"},
        {__LINE__, Datum::createDouble(0.5), false, 0, "double"},
        {__LINE__, Datum::createDouble(k_NAN), false, 0, "double"},
        {__LINE__, Datum::createBoolean(false), false, 0, "boolean"},
    };
    checkNumbers<unsigned>("unsigned int", cases,
                           ERROR_STYLE(toUnsignedInt, unsigned),
                           DATUM_STYLE(toUnsignedInt, unsigned), &ta);
    for (const NumberCase &c : cases) {
        Datum::destroy(c.value, &ta);
    }
}

TEST(DatumConversionUtilTest, ToShortAndUnsignedShort)
{
    kyrma::TestAllocator ta;
    // The range check must come before the narrowing: 0x100000001 has 1 in its low 16 bits and
    // would pass if it were cast first. Unlike the int conversion this one takes no doubles, not
    // even the whole number 1.0.
    const std::vector<NumberCase> shorts = {
        {__LINE__, Datum::createInteger(-32768), true, -32768, nullptr},
        {__LINE__, Datum::createInteger(32767), true, 32767, nullptr},
        {__LINE__, Datum::createInteger(32768), false, 0, "integer"},
        {__LINE__, int64(-32769, &ta), false, 0, "integer64"},
        {__LINE__, int64(-7, &ta), true, -7, nullptr},
        {__LINE__, int64(0x100000001LL, &ta), false, 0, "integer64"},
        {__LINE__, Datum::createDouble(1.0), false, 0, "double"},
    };
    // Only the style with a holder is checked for toShort; the nullptr makes checkNumbers leave
    // out the other one.
    checkNumbers<short>("short", shorts, nullptr, DATUM_STYLE(toShort, short),
                        &ta);
    // The same checks for the unsigned range: 65535 is the last value accepted. 0x10000FFFF would
    // become 65535 by a plain cast and has to be refused.
    const std::vector<NumberCase> unsignedShorts = {
        {__LINE__, Datum::createInteger(0), true, 0, nullptr},
        {__LINE__, Datum::createInteger(65535), true, 65535, nullptr},
        {__LINE__, Datum::createInteger(65536), false, 0, "integer"},
        {__LINE__, Datum::createInteger(-1), false, 0, "integer"},
        {__LINE__, int64(65535, &ta), true, 65535, nullptr},
        {__LINE__, int64(0x10000FFFFLL, &ta), false, 0, "integer64"},
        {__LINE__, Datum::createDouble(2.0), false, 0, "double"},
    };
    checkNumbers<unsigned short>(
        "unsigned short", unsignedShorts,
        ERROR_STYLE(toUnsignedShort, unsigned short),
        DATUM_STYLE(toUnsignedShort, unsigned short), &ta);
    for (const NumberCase &c : shorts) {
        Datum::destroy(c.value, &ta);
    }
    for (const NumberCase &c : unsignedShorts) {
        Datum::destroy(c.value, &ta);
    }
}

TEST(DatumConversionUtilTest, ToLongAndUnsignedLongTakeNoDoubles)
{
    kyrma::TestAllocator ta;
    // The accepted range is that of 32 bits even on platforms whose long has 64: 2147483648 is
    // refused although such a long could hold it. Results therefore do not vary with the platform.
    const std::vector<NumberCase> longs = {
        {__LINE__, Datum::createInteger(-9), true, -9, nullptr},
        {__LINE__, int64(INT_MIN, &ta), true, INT_MIN, nullptr},
        {__LINE__, int64(2147483648LL, &ta), false, 0, "integer64"},
        {__LINE__, Datum::createDouble(5.0), false, 0, "double"},
        {__LINE__, Datum::copyString("5", &ta), false, 0, "string"},
    };
    checkNumbers<long>("long", longs, ERROR_STYLE(toLong, long),
                       DATUM_STYLE(toLong, long), &ta);
    // Here too the limit is the 32-bit one, so 4294967295 passes and 4294967296 fails whatever the
    // width of unsigned long.
    const std::vector<NumberCase> unsignedLongs = {
        {__LINE__, Datum::createInteger(9), true, 9, nullptr},
        {__LINE__, Datum::createInteger(-9), false, 0, "integer"},
        {__LINE__, int64(4294967295LL, &ta), true, 4294967295LL, nullptr},
        {__LINE__, int64(4294967296LL, &ta), false, 0, "integer64"},
        {__LINE__, Datum::createDouble(5.0), false, 0, "double"},
    };
    checkNumbers<unsigned long>("unsigned long", unsignedLongs,
                                ERROR_STYLE(toUnsignedLong, unsigned long),
                                DATUM_STYLE(toUnsignedLong, unsigned long),
                                &ta);
    for (const NumberCase &c : longs) {
        Datum::destroy(c.value, &ta);
    }
    for (const NumberCase &c : unsignedLongs) {
        Datum::destroy(c.value, &ta);
    }
}

TEST(DatumConversionUtilTest, ToFloat)
{
    kyrma::TestAllocator ta;
    // This conversion reports no text, so the rows carry no kind name. The source kinds differ in
    // strictness: 16777217 is 2^24 + 1, which a float cannot hold. As an integer it is accepted
    // and rounds to 16777216, but as an integer64 it is refused, since there the value must
    // survive exactly. That is also why INT64_MIN, a power of two, passes and INT64_MAX does not.
    const struct {
        int   line;
        Datum value;
        bool  accepted;
        // Doubles are judged by closeness: 0.1 becomes the nearest float, while 1e39 lies beyond
        // the largest float (about 3.4e38) and is refused.
        float expected;
    } k_CASES[] = {
        {__LINE__, Datum::createInteger(16777217), true, 16777216.0f},
        {__LINE__, Datum::createDouble(0.1), true, 0.1f},
        {__LINE__, Datum::createDouble(-2.5), true, -2.5f},
        {__LINE__, Datum::createDouble(1.0e-30), true, 1.0e-30f},
        // Below float precision, far below the relative tolerance.
        {__LINE__, Datum::createDouble(1.0 + 1e-9), true, 1.0f},
        {__LINE__, Datum::createDouble(1e39), false, 0},
        {__LINE__, Datum::createDouble(-1e300), false, 0},
        // Underflows to 0, within the absolute tolerance.
        {__LINE__, Datum::createDouble(1e-50), true, 0.0f},
        {__LINE__, Datum::createDouble(k_NAN), false, 0},
        {__LINE__, int64(16777216, &ta), true, 16777216.0f},
        {__LINE__, int64(16777217, &ta), false, 0},
        {__LINE__, int64(INT64_MAX, &ta), false, 0},
        {__LINE__, int64(INT64_MIN, &ta), true, -9223372036854775808.0f},
        {__LINE__, Datum::createBoolean(true), false, 0},
        {__LINE__, Datum::copyString("1.5", &ta), false, 0},
    };
    for (const auto &c : k_CASES) {
        float result = 77.0f;
        // Failure is 1 here, not -1 as in the converters that fill in an error. Code that tests
        // for a negative result would miss it.
        EXPECT_EQ(c.accepted ? 0 : 1,
                  DatumConversionUtil::toFloat(&result, c.value))
            << "line " << c.line;
        EXPECT_EQ(c.accepted ? c.expected : 77.0f, result)
            << "line " << c.line;
        Datum::destroy(c.value, &ta);
    }
}

TEST(DatumConversionUtilTest, ToString)
{
    kyrma::TestAllocator ta;
    const Datum          text = Datum::copyString("a string of some length",
                                                  &ta);
    const ObjectPath     path("name", nullptr);
    // Error-value style, both string types: contents replaced.
    {
        // The pmr string draws from ta while the plain one uses the global heap, so both overloads
        // are covered. The inner block ends their lives, and returns their memory, before the
        // count at the end of the test.
        std::pmr::string pmrResult("previous", &ta);
        std::string      result("previous");
        kemd::DatumError error;
        EXPECT_EQ(0, DatumConversionUtil::toString(&error, &ta, &pmrResult,
                                                   text));
        EXPECT_EQ(0, DatumConversionUtil::toString(&error, &ta, &result,
                                                   text));
        EXPECT_EQ("a string of some length", pmrResult);
        EXPECT_EQ("a string of some length", result);
        // Replacing the contents must not replace the memory resource, otherwise later growth of
        // the string would come from elsewhere.
        EXPECT_EQ(&ta, pmrResult.get_allocator().resource());

        // Undefined, with the namer: named undefined.
        EXPECT_EQ(-1, DatumConversionUtil::toString(&error, &ta, &result,
                                                    k_UNDEFINED, &path,
                                                    &scriptNamer));
        EXPECT_EQ("Type Error: expected 'string', but received 'undefined' "
                  "from <root>.name",
                  textOf(error));
        EXPECT_EQ("a string of some length", result);
        ta.deallocate(const_cast<char *>(error.message().data()));
    }
    // Datum-error style: the namer is ignored.
    {
        kemd::ManagedDatum callResult(&ta);
        std::string        result("kept");
        DatumConversionUtil::toString(&callResult, &result, k_UNDEFINED,
                                      &path, &scriptNamer);
        EXPECT_EQ("Type Error: expected 'string', but received 'userdefined' "
                  "from <root>.name",
                  callResult.datum().theError().message());
        EXPECT_EQ("kept", result);
        std::pmr::string pmrResult(&ta);
        // Success leaves the holder alone, so the earlier error has to be cleared first. Without
        // this the nil check below would see the old error.
        callResult.clear();
        DatumConversionUtil::toString(&callResult, &pmrResult, text);
        EXPECT_EQ(Datum::e_NIL, callResult.datum().type());
        EXPECT_EQ("a string of some length", pmrResult);
        DatumConversionUtil::toString(&callResult, &pmrResult,
                                      Datum::createInteger(3));
        EXPECT_EQ("Type Error: expected 'string', but received 'integer'",
                  callResult.datum().theError().message());
    }
    Datum::destroy(text, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, ToBoolAndTheOptionals)
{
    kyrma::TestAllocator ta;
    const ObjectPath     path("flag", nullptr);
    kemd::DatumError     error;
    // Starts as false so that the first conversion has to write it. It is then true, and the
    // refused integer 1 must leave it so.
    bool                 flag = false;
    EXPECT_EQ(0, DatumConversionUtil::toBool(&error, &ta, &flag,
                                             Datum::createBoolean(true)));
    EXPECT_TRUE(flag);
    // Numbers are not booleans, not even 1.
    EXPECT_EQ(-1, DatumConversionUtil::toBool(&error, &ta, &flag,
                                              Datum::createInteger(1), &path));
    EXPECT_EQ("Type Error: expected 'bool', but received 'integer' from "
              "<root>.flag",
              textOf(error));
    EXPECT_TRUE(flag);
    ta.deallocate(const_cast<char *>(error.message().data()));

    long long wide = 0;
    // 5000000000 needs more than 32 bits, and 1e19 exceeds the largest 64-bit integer, about
    // 9.2e18. These rows are never destroyed, so the zero count at the end of the test also
    // requires that none of them took memory from ta.
    const struct {
        Datum     d_value;
        bool      d_ok;
        long long d_expected;
    } k_WIDE[] = {
        {Datum::createInteger(-7), true, -7},
        {Datum::createInteger64(-5000000000LL, &ta), true, -5000000000LL},
        {Datum::createDouble(1e15), true, 1000000000000000LL},
        {Datum::createDouble(0.5), false, 0},
        {Datum::createDouble(1e19), false, 0},
        {Datum::createStringRef("1", &ta), false, 0},
    };
    for (const auto &c : k_WIDE) {
        kemd::DatumError wideError;
        EXPECT_EQ(c.d_ok ? 0 : -1,
                  DatumConversionUtil::toInt64(&wideError, &ta, &wide,
                                               c.d_value));
        if (c.d_ok) {
            EXPECT_EQ(c.d_expected, wide);
        }
        else {
            // Compares only the beginning of the text, as the refused rows differ in the kind they
            // name: two doubles and a string.
            EXPECT_EQ(0u, textOf(wideError).find("Type Error: expected "
                                                 "'int64', but received"));
            ta.deallocate(const_cast<char *>(wideError.message().data()));
        }
    }

    // NIL makes either optional null; any other value makes it present,
    // and it stays present (with its default) when the conversion fails.
    std::optional<std::pmr::string> text(std::in_place, "old", &ta);
    EXPECT_EQ(0, DatumConversionUtil::toOptionalString(&error, &ta, &text,
                                                       Datum::createNull()));
    EXPECT_FALSE(text.has_value());
    const Datum word = Datum::copyString("a word long enough to allocate",
                                         &ta);
    EXPECT_EQ(0, DatumConversionUtil::toOptionalString(&error, &ta, &text,
                                                       word));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ("a word long enough to allocate", *text);
    // The optional was emptied just before, so no old string is left to supply a memory resource.
    // The new string must be built with the allocator given to the call; a default-constructed one
    // would silently use the default resource.
    EXPECT_EQ(&ta, text->get_allocator().resource());
    EXPECT_EQ(-1, DatumConversionUtil::toOptionalString(
                      &error, &ta, &text, Datum::createInteger(3), &path));
    // A failed conversion does change an optional, unlike the plain targets: it is present but
    // empty, so the former word is gone. Callers have to look at the return code, because
    // has_value() does not tell success from failure.
    EXPECT_EQ("", text.value());
    ta.deallocate(const_cast<char *>(error.message().data()));

    // Walks one optional through its states: 7 becomes null by nil, then 4294967295 from a double,
    // and last 0 when -1 is refused.
    std::optional<unsigned> number(7u);
    EXPECT_EQ(0, DatumConversionUtil::toOptionalUnsigned(
                     &error, &ta, &number, Datum::createNull()));
    EXPECT_FALSE(number.has_value());
    EXPECT_EQ(0, DatumConversionUtil::toOptionalUnsigned(
                     &error, &ta, &number, Datum::createDouble(4294967295.0)));
    EXPECT_EQ(4294967295u, number.value());
    EXPECT_EQ(-1, DatumConversionUtil::toOptionalUnsigned(
                      &error, &ta, &number, Datum::createInteger(-1), &path));
    EXPECT_EQ("Type Error: expected 'unsigned int', but received 'integer' "
              "from <root>.flag",
              textOf(error));
    EXPECT_EQ(0u, number.value());
    ta.deallocate(const_cast<char *>(error.message().data()));
    // Both can hold blocks of ta, so they have to be released before the count rather than at the
    // end of the scope.
    text.reset();
    Datum::destroy(word, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, ToDatetimeAndDatetimeTz)
{
    kyrma::TestAllocator ta;
    const kemt::Datetime when(2021, 3, 4, 5, 6, 7, 8);
    const Datum          value = Datum::createDatetime(when, &ta);
    kemd::DatumError     error;

    kemt::Datetime datetime;
    EXPECT_EQ(0, DatumConversionUtil::toDatetime(&error, &ta, &datetime,
                                                 value));
    EXPECT_EQ(when, datetime);
    // Begins with an offset of 60 minutes, so that a conversion which replaced only the local time
    // and kept the offset would be caught.
    kemt::DatetimeTz zoned(kemt::Datetime(2000, 1, 1), 60);
    EXPECT_EQ(0, DatumConversionUtil::toDatetimeTz(&error, &ta, &zoned,
                                                   value));
    // A datetime datum carries no offset. Its time is taken over unchanged and given offset 0,
    // which is to say it is read as UTC.
    EXPECT_EQ(kemt::DatetimeTz(when, 0), zoned);

    // A date alone is not widened to a datetime at midnight; it is a type error.
    const Datum date = Datum::createDateFromSerial(100);
    EXPECT_EQ(-1, DatumConversionUtil::toDatetime(&error, &ta, &datetime,
                                                  date));
    EXPECT_EQ("Type Error: expected 'datetime', but received 'date'",
              textOf(error));
    ta.deallocate(const_cast<char *>(error.message().data()));
    EXPECT_EQ(-1, DatumConversionUtil::toDatetimeTz(&error, &ta, &zoned,
                                                    Datum::createNull()));
    // The text names "datetime" for this target as well, so a message does not show whether an
    // offset was wanted.
    EXPECT_EQ("Type Error: expected 'datetime', but received 'nil'",
              textOf(error));
    EXPECT_EQ(kemt::DatetimeTz(when, 0), zoned);
    ta.deallocate(const_cast<char *>(error.message().data()));
    Datum::destroy(value, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, StringReferences)
{
    kyrma::TestAllocator ta;
    const Datum          text = Datum::copyString("referenced characters",
                                                  &ta);
    const ObjectPath     path(1, ObjectPath::argumentsRoot());
    kemd::DatumError     error;

    std::string_view reference;
    EXPECT_EQ(0, DatumConversionUtil::convertToStringRef(&error, &ta,
                                                         &reference, text));
    // Equal addresses prove that the view refers to the characters of the datum and that nothing
    // was copied. The datum must therefore outlive the view, and it is destroyed only at the very
    // end here.
    EXPECT_EQ(text.theString().data(), reference.data());
    EXPECT_EQ("referenced characters", reference);
    EXPECT_EQ(-1, DatumConversionUtil::convertToStringRef(
                      &error, &ta, &reference, Datum::createInteger(1),
                      &path));
    EXPECT_EQ("Type Error: expected 'string', but received 'integer' from "
              "arguments[1]",
              textOf(error));
    EXPECT_EQ("referenced characters", reference);
    ta.deallocate(const_cast<char *>(error.message().data()));

    std::optional<std::string_view> optional("before");
    EXPECT_EQ(0, DatumConversionUtil::convertToOptionalStringRef(
                     &error, &ta, &optional, Datum::createNull()));
    EXPECT_FALSE(optional.has_value());
    EXPECT_EQ(0, DatumConversionUtil::convertToOptionalStringRef(
                     &error, &ta, &optional, text));
    ASSERT_TRUE(optional.has_value());
    EXPECT_EQ("referenced characters", *optional);
    EXPECT_EQ(-1, DatumConversionUtil::convertToOptionalStringRef(
                      &error, &ta, &optional, Datum::createInteger(1)));
    EXPECT_EQ("Type Error: expected 'string', but received 'integer'",
              textOf(error));
    ASSERT_TRUE(optional.has_value());
    // As with the owning optional, failure leaves a present but empty value, where the plain view
    // above kept its old one.
    EXPECT_EQ("", *optional);
    ta.deallocate(const_cast<char *>(error.message().data()));
    Datum::destroy(text, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, AssignNumbers)
{
    kyrma::TestAllocator ta;
    kemd::ManagedDatum   result(&ta);
    // Starts with a string that takes a block, so that an assignment which forgets to release the
    // old value shows in the final count.
    result.adopt(Datum::copyString("a previous long value", &ta));

    // The kind of the result depends on the size of the number: up to 2147483647 it is an integer
    // datum, and from 2147483648 on an integer64. Code reading the value back has to expect both.
    DatumConversionUtil::assignUnsigned(&result, 2147483647u);
    EXPECT_EQ(Datum::createInteger(INT_MAX), result.datum());
    DatumConversionUtil::assignUnsigned(&result, 2147483648u);
    ASSERT_EQ(Datum::e_INTEGER64, result.datum().type());
    EXPECT_EQ(2147483648LL, result.datum().theInteger64());
    DatumConversionUtil::assignUnsigned(&result, 4294967295u);
    EXPECT_EQ(4294967295LL, result.datum().theInteger64());

    // A small number is still stored as an integer here, but the largest one becomes a double
    // instead of an integer64. A double holds every 32-bit value exactly, so nothing is lost.
    DatumConversionUtil::assignUnsignedAsDouble(&result, 7u);
    EXPECT_EQ(Datum::createInteger(7), result.datum());
    DatumConversionUtil::assignUnsignedAsDouble(&result, 4294967295u);
    ASSERT_EQ(Datum::e_DOUBLE, result.datum().type());
    EXPECT_EQ(4294967295.0, result.datum().theDouble());
    // The holder has not been cleared and still contains a double, so the zero also shows that
    // this value needs no block.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, AssignStringAndUtcDatetime)
{
    kyrma::TestAllocator ta;
    kemd::ManagedDatum   result(&ta);
    DatumConversionUtil::assignString(&result, "copied characters here");
    EXPECT_EQ("copied characters here", result.datum().theString());
    // From the held value itself.
    DatumConversionUtil::assignString(&result,
                                      result.datum().theString().substr(7));
    EXPECT_EQ("characters here", result.datum().theString());
    EXPECT_EQ(1, ta.numBlocksInUse());

    // 13:45 at +01:00 is 12:45 UTC; -05:30 adds.
    DatumConversionUtil::assignUtcDatetime(
        &result, kemt::DatetimeTz(kemt::Datetime(2020, 1, 1, 13, 45), 60));
    ASSERT_EQ(Datum::e_DATETIME, result.datum().type());
    EXPECT_EQ(kemt::Datetime(2020, 1, 1, 12, 45), result.datum().theDatetime());
    // Offsets are in minutes, and UTC is the local time minus the offset. Here 23:00 minus -330
    // minutes is 28:30, so the date has to move on to January 2, 04:30.
    DatumConversionUtil::assignUtcDatetime(
        &result, kemt::DatetimeTz(kemt::Datetime(2020, 1, 1, 23, 0), -330));
    EXPECT_EQ(kemt::Datetime(2020, 1, 2, 4, 30), result.datum().theDatetime());
    result.clear();
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, PrefixErrorMessage)
{
    kyrma::TestAllocator ta;
    kemd::ManagedDatum   result(&ta);
    const struct {
        int         line;
        int         code;
        const char *message;
        const char *prefix;
        const char *expected;
    } k_CASES[] = {
        {__LINE__, 4, "went wrong", "loading: ", "loading: went wrong"},
        {__LINE__, 4, "", "loading: ", "loading: "},
        {__LINE__, -1, "went wrong", "", "went wrong"},
        {__LINE__, 9, "", "", ""},
    };
    for (const auto &c : k_CASES) {
        // The holder takes over each new error and frees the previous row's text, so no cleanup is
        // needed between the rows.
        result.adopt(Datum::createError(c.code, c.message, &ta));
        DatumConversionUtil::prefixErrorMessage(&result, c.prefix);
        ASSERT_EQ(Datum::e_ERROR, result.datum().type()) << "line " << c.line;
        EXPECT_EQ(c.code, result.datum().theError().code())
            << "line " << c.line;
        EXPECT_EQ(c.expected, result.datum().theError().message())
            << "line " << c.line;
    }
    // The code-only form for an empty text: nothing allocated.
    EXPECT_EQ(0, ta.numBlocksInUse());

    // Not an error: left alone.
    result.adopt(Datum::createInteger(3));
    DatumConversionUtil::prefixErrorMessage(&result, "x");
    EXPECT_EQ(Datum::createInteger(3), result.datum());
}

}  // namespace

// ---------------------------------------------------------------------------
// convert: script values into generated values
// ---------------------------------------------------------------------------

#include <kemd_datumjsonutil.h>

#include <map>
#include <memory>
#include <variant>

namespace {

using meft::DatumConversionUtil;

// A record of a text and an optional text.
struct ConvInner {
    // Records and choices offer their members to a visitor, called with a pointer to the member
    // and its name. A nonzero result ends the visit and is handed back unchanged, so the first
    // attribute that fails decides the outcome and later ones keep their values.
    std::pmr::string                d_text;
    std::optional<std::pmr::string> d_note;

    template <class MANIPULATOR>
    int manipulateAttributes(MANIPULATOR &manipulator)
    {
        if (int rc = manipulator(&d_text, "text")) {
            return rc;
        }
        return manipulator(&d_note, "note");
    }
};

// A choice: 0 "inner" (record), 1 "none" (no value), 2 "list" (array of
// choices), 3 "broken" (its making fails with -5).
struct ConvPick {
    // -1 means that nothing has been selected yet, which is also the state of a newly made choice.
    // The list holds choices of this same type, so values can nest to any depth.
    int                   d_id = -1;
    ConvInner             d_inner;
    std::vector<ConvPick> d_list;

    static int lookupSelectionId(std::string_view name)
    {
        static const char *const names[] = {"inner", "none", "list", "broken"};
        for (int i = 0; i < 4; ++i) {
            if (name == names[i]) {
                return i;
            }
        }
        return -1;
    }

    int makeSelection(int id)
    {
        // Fails before any member is changed, so the former selection stays intact.
        if (id == 3) {
            return -5;
        }
        // Selecting also resets the values, even when the same id is chosen again. A reused object
        // thus cannot show a text or list elements of an earlier conversion under its new
        // selection.
        d_id    = id;
        d_inner = ConvInner();
        d_list.clear();
        return 0;
    }

    template <class MANIPULATOR>
    int manipulateSelection(MANIPULATOR &manipulator)
    {
        switch (d_id) {
          case 0: return manipulator(&d_inner, "inner");
          case 1: {
            // This alternative has nothing to store, but the visitor still needs a target, so it
            // gets a temporary. The source is checked all the same: "none" must come with a map,
            // and a string there is refused in the failure table below.
            std::monostate none;
            return manipulator(&none, "none");
          }
          case 2: return manipulator(&d_list, "list");
        }
        return 0;
    }
};

struct ConvOuter {
    // The choice is visited before the names, so a source that is wrong in both places reports the
    // choice.
    ConvPick                      d_pick;
    std::vector<std::pmr::string> d_names;

    template <class MANIPULATOR>
    int manipulateAttributes(MANIPULATOR &manipulator)
    {
        if (int rc = manipulator(&d_pick, "pick")) {
            return rc;
        }
        return manipulator(&d_names, "names");
    }
};

// Script objects of these tests: fields in order, or elements, or a
// failure of every operation.
struct ConvScriptObject {
    // These Datums are never destroyed by the object. The tests therefore fill it with integers,
    // doubles, booleans, references to literals and pointers to other objects, none of which own
    // memory.
    std::vector<std::pair<std::string, kemd::Datum>> d_fields;
    std::vector<kemd::Datum>                         d_elements;
    bool                                             d_isArray = false;
    bool                                             d_fails   = false;
    int d_claimedLength = -1;  // the length reported, when not the elements'
};

void convFail(kemd::ManagedDatum *holder)
{
    // The text comes from the holder's own allocator because the holder will free it. Code 7
    // differs from the codes of type errors, which lets the tests tell a passed-on error from a
    // new one.
    holder->adopt(kemd::Datum::createError(7, "getter threw",
                                           holder->allocator()));
}

// The slots go by position: field names, field by name, array length, element by index, and
// whether the object is an array. Two unused slots are null. Each callback gets the raw pointer of
// the user-defined value; the first four report a failure by putting an error into the holder.
const DatumConversionUtil::ScriptObjectAccess k_CONV_ACCESS = {
    [](void *object, std::pmr::vector<std::pmr::string> *names,
       kemd::ManagedDatum *holder) {
        ConvScriptObject *o = static_cast<ConvScriptObject *>(object);
        if (o->d_fails) {
            return convFail(holder);
        }
        for (auto &field : o->d_fields) {
            names->emplace_back(field.first);
        }
    },
    [](void *object, std::string_view name, kemd::ManagedDatum *holder) {
        ConvScriptObject *o = static_cast<ConvScriptObject *>(object);
        // A name that is not found leaves the holder as it was, so an absent field reads as nil
        // when the caller passes an empty holder. This callback does not look at d_fails; a
        // failing object shows itself when its names or its length are asked for.
        for (auto &field : o->d_fields) {
            if (field.first == name) {
                holder->assign(field.second);
            }
        }
    },
    [](void *object, kemd::ManagedDatum *holder) {
        ConvScriptObject *o = static_cast<ConvScriptObject *>(object);
        // An object that is no array fails on its length just as a failing one does, so reading it
        // as a sequence yields "getter threw".
        if (o->d_fails || !o->d_isArray) {
            return convFail(holder);
        }
        // The length may be a mere claim that exceeds the stored elements. The tests use this to
        // imitate a huge sparse array.
        holder->adopt(kemd::Datum::createInteger(
            o->d_claimedLength >= 0 ? o->d_claimedLength : int(o->d_elements.size())));
    },
    [](void *object, int index, kemd::ManagedDatum *holder) {
        const ConvScriptObject *o = static_cast<ConvScriptObject *>(object);
        if (std::size_t(index) < o->d_elements.size()) {
            holder->assign(o->d_elements[std::size_t(index)]);
        }  // past them: nil, as a hole of a sparse array reads
    },
    [](void *object) {
        return static_cast<ConvScriptObject *>(object)->d_isArray ? 1 : 0;
    },
    nullptr,
    nullptr};

kemd::Datum convObject(ConvScriptObject *object)
{
    // Stores only the address, so the object must outlive the value and must not move. In return,
    // a later change to the object is seen through every value that points to it, which the tests
    // use to alter nested objects in place.
    return kemd::Datum::createUdt(object, 1);
}

// Installs the test access for one test.
class ConvertTest : public ::testing::Test {
  protected:
    // The installed access is shared by the whole process. The previous one is read in the first
    // initializer, before the body replaces it, so that the destructor can put it back.
    ConvertTest()
    : d_previous(DatumConversionUtil::scriptObjectAccess())
    , d_json(&d_ta)
    {
        DatumConversionUtil::setScriptObjectAccess(&k_CONV_ACCESS);
    }
    ~ConvertTest() override
    {
        DatumConversionUtil::setScriptObjectAccess(d_previous);
        // Runs in the destructor's body, while the allocator is still alive; the error would not
        // free its text by itself.
        freeError();
    }

    // The returned reference is to the value held in the fixture, and the next call replaces it,
    // so it must be used up before then. The reader yields doubles for numbers: "5" is later
    // reported as a double.
    const kemd::Datum &json(std::string_view text)
    {
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&d_json, text))
            << text;
        return d_json.datum();
    }

    template <class TYPE>
    int convert(TYPE *target, const kemd::Datum &source,
                const meft::ObjectPath *path = nullptr,
                const meft::UserTypeNamer &namer = nullptr)
    {
        // Releases the text of the previous attempt, which the new error would otherwise overwrite
        // and leak. Tests that call the utility directly with d_error have to do this themselves
        // between two failures.
        freeError();
        return DatumConversionUtil::convert(&d_error, &d_ta, target, source,
                                            path, namer);
    }

    std::string message() const { return std::string(d_error.message()); }

    void freeError()
    {
        // Any text that is not empty is taken to be a block of d_ta, so no test may put a literal
        // into d_error. Resetting the error afterwards makes a second call harmless.
        if (!d_error.message().empty()) {
            d_ta.deallocate(const_cast<char *>(d_error.message().data()));
        }
        d_error = kemd::DatumError();
    }

    const DatumConversionUtil::ScriptObjectAccess *d_previous;
    // Declared before the held JSON value, which uses it. Members are destroyed in reverse order,
    // so the value can still return its memory.
    kyrma::TestAllocator                           d_ta;
    kemd::ManagedDatum                             d_json;
    kemd::DatumError                               d_error;
};

TEST_F(ConvertTest, RecordsChoicesArraysFromMaps)
{
    ConvOuter outer;
    // The source covers a choice holding a list of choices, each of a different shape. The fields
    // "extra" and "unknown" match no attribute and are ignored, not refused.
    ASSERT_EQ(0, convert(&outer, json(R"({"pick": {"list": [
                 {"inner": {"text": "a", "note": "n", "extra": 1}},
                 {"none": {}}, {"inner": {"note": null}}]},
                 "names": ["x", "y", "z"], "unknown": true})")));
    ASSERT_EQ(2, outer.d_pick.d_id);
    ASSERT_EQ(3u, outer.d_pick.d_list.size());
    EXPECT_EQ("a", outer.d_pick.d_list[0].d_inner.d_text);
    EXPECT_EQ("n", outer.d_pick.d_list[0].d_inner.d_note.value_or(""));
    EXPECT_EQ(1, outer.d_pick.d_list[1].d_id);
    EXPECT_EQ("", outer.d_pick.d_list[2].d_inner.d_text);  // absent: default
    EXPECT_FALSE(outer.d_pick.d_list[2].d_inner.d_note);
    EXPECT_EQ((std::vector<std::pmr::string>{"x", "y", "z"}), outer.d_names);

    // An empty map leaves a choice as it was; absent attributes keep theirs.
    ASSERT_EQ(0, convert(&outer, json(R"({"pick": {}})")));
    EXPECT_EQ(2, outer.d_pick.d_id);
    EXPECT_EQ(3u, outer.d_names.size());

    // Nullable values: null and undefined make them null.
    std::optional<std::pmr::string> note("old");
    // Type 2 alone marks undefined. The pointer is deliberately not a valid address, so the
    // conversion must decide by the type and not follow it.
    ASSERT_EQ(0, convert(&note, kemd::Datum::createUdt(
                                    reinterpret_cast<void *>(1), 2)));
    EXPECT_FALSE(note);
    ASSERT_EQ(0, convert(&note, json(R"("new")")));
    EXPECT_EQ("new", note.value_or(""));
    ASSERT_EQ(0, convert(&note, json("null")));
    EXPECT_FALSE(note);
}

TEST_F(ConvertTest, FailureCodesAndMessages)
{
    // A top node with a name of its own replaces "<root>", so the places below read "cfg.pick" and
    // so on.
    const meft::ObjectPath root("cfg");
    // A code records the route of a failure: each level multiplies the inner code by ten and
    // subtracts its own digit. A refused text is -1, its record makes that -12, the choice -124
    // and the outer record -1242. Selecting uses digit 3, so an unknown name gives -13 and then
    // -132, and the -5 from "broken" gives -53 and then -532. Those two rows leave the message
    // empty.
    struct Row {
        int         line;
        const char *json;
        int         code;
        const char *message;
    } rows[] = {
        {__LINE__, R"({"pick": {"inner": {}, "none": {}}})", -22,
         "Type Error: expected 'single element map', but received 'map' "
         "from cfg.pick"},
        {__LINE__, R"({"pick": {"nothing": {}}})", -132, ""},
        {__LINE__, R"({"pick": {"broken": {}}})", -532, ""},
        {__LINE__, R"("text")", -11,
         "Type Error: expected 'map', but received 'string' from cfg"},
        {__LINE__, R"({"pick": {"inner": {"text": true}}})", -1242,
         "Type Error: expected 'string', but received 'boolean' from "
         "cfg.pick.inner.text"},
        {__LINE__, R"({"pick": {"inner": {"note": false}}})", -1242,
         "Type Error: expected 'string', but received 'boolean' from "
         "cfg.pick.inner.note"},
        {__LINE__, R"({"names": ["a", null, "c"]})", -12,
         "Type Error: expected 'string', but received 'nil' from "
         "cfg.names[1]"},
        {__LINE__, R"({"names": {"a": 1}})", -12,
         "Type Error: expected 'array', but received 'map' from cfg.names"},
        {__LINE__, R"({"pick": {"none": "x"}})", -1142,
         "Type Error: expected 'map', but received 'string' from "
         "cfg.pick.none"},
    };
    for (const Row &row : rows) {
        // A new target for each row, so that members converted before one failure cannot influence
        // the next row.
        ConvOuter outer;
        EXPECT_EQ(row.code, convert(&outer, json(row.json), &root))
            << "line " << row.line;
        EXPECT_EQ(row.message, message()) << "line " << row.line;
    }

    // The failing element is not appended; those before it stay.
    ConvOuter outer;
    convert(&outer, json(R"({"names": ["a", null, "c"]})"), &root);
    EXPECT_EQ(std::vector<std::pmr::string>{"a"}, outer.d_names);

    // Without a path the type error names no location.
    ConvInner inner;
    EXPECT_EQ(-11, convert(&inner, json("[]")));
    EXPECT_EQ("Type Error: expected 'map', but received 'array'", message());
}

TEST_F(ConvertTest, ScriptObjects)
{
    ConvScriptObject names;
    names.d_isArray  = true;
    // The strings refer to literals and are made without an allocator, so nothing here has to be
    // freed.
    names.d_elements = {kemd::Datum::createStringRef("p", nullptr),
                        kemd::Datum::createStringRef("q", nullptr)};
    ConvScriptObject inner;
    inner.d_fields = {{"text", kemd::Datum::createStringRef("t", nullptr)}};
    ConvScriptObject selection;
    selection.d_fields = {{"inner", convObject(&inner)}};
    ConvScriptObject outerObject;
    outerObject.d_fields = {{"pick", convObject(&selection)},
                            {"names", convObject(&names)}};

    ConvOuter outer;
    ASSERT_EQ(0, convert(&outer, convObject(&outerObject)));
    EXPECT_EQ(0, outer.d_pick.d_id);
    EXPECT_EQ("t", outer.d_pick.d_inner.d_text);
    EXPECT_EQ((std::vector<std::pmr::string>{"p", "q"}), outer.d_names);

    // A wrong element of a script array, by its index.
    const meft::ObjectPath root("cfg");
    // Changes the array that outerObject already points to, so the next conversion sees it without
    // the objects being wired up again.
    names.d_elements[1] = kemd::Datum::createInteger(1);
    outer               = ConvOuter();
    EXPECT_EQ(-12, convert(&outer, convObject(&outerObject), &root));
    EXPECT_EQ("Type Error: expected 'string', but received 'integer' from "
              "cfg.names[1]",
              message());

    // A choice of two entries is named by the namer.
    selection.d_fields.push_back({"none", convObject(&inner)});
    ConvPick pick;
    // This is -2 without a further digit, because the choice itself is the outermost target.
    // Inside a record the same mistake gives -22, as in the table above.
    EXPECT_EQ(-2, convert(&pick, convObject(&selection), &root,
                          [](std::pmr::string *name, const kemd::Datum &) {
                              *name = "aggregate";
                          }));
    EXPECT_EQ("Type Error: expected 'single element map', but received "
              "'aggregate' from cfg",
              message());

    // A failing script operation passes its own code and message on.
    inner.d_fails = true;
    ConvInner record;
    // The return value tells that the record could not be read as a map, while the error keeps the
    // code 7 of the script side. The two are independent: one gives the place, the other the
    // cause.
    EXPECT_EQ(-11, convert(&record, convObject(&inner)));
    EXPECT_EQ(7, d_error.code());
    EXPECT_EQ("getter threw", message());
    std::vector<std::pmr::string> list;
    EXPECT_EQ(-1, convert(&list, convObject(&inner)));
    EXPECT_EQ("getter threw", message());

    // Without an installed access a script object is no map.
    DatumConversionUtil::setScriptObjectAccess(nullptr);
    EXPECT_EQ(-11, convert(&record, convObject(&outerObject)));
}

// A choice nested in itself: 0 "next" (an owned ConvNest), 1 "inner".
struct ConvNest {
    int                       d_id = -1;
    // Held by pointer because a class cannot contain a member of its own type. A new node is made
    // whenever "next" is selected, so the visitor always gets a valid pointer for that id; every
    // other id leads to the record.
    std::unique_ptr<ConvNest> d_next;
    ConvInner                 d_inner;

    static int lookupSelectionId(std::string_view name)
    {
        return name == "next" ? 0 : name == "inner" ? 1 : -1;
    }
    int makeSelection(int id)
    {
        d_id = id;
        d_next.reset(id == 0 ? new ConvNest() : nullptr);
        return 0;
    }
    template <class MANIPULATOR>
    int manipulateSelection(MANIPULATOR &manipulator)
    {
        return d_id == 0 ? manipulator(d_next.get(), "next")
                         : manipulator(&d_inner, "inner");
    }
};

TEST_F(ConvertTest, DeepNestingIsRefusedAndCodesSaturate)
{
    // 300 levels as script objects (JSON text that deep is refused by the
    // JSON reader already).
    std::vector<ConvScriptObject> levels(300);
    for (int i = 0; i + 1 < 300; ++i) {
        levels[i].d_fields = {{"next", convObject(&levels[i + 1])}};
    }
    ConvNest nest;
    // Too much depth gives INT_MIN directly, with a text that names no place. The limit lies
    // somewhere between the 21 nested choices that are still read below and these 300 levels.
    EXPECT_EQ(INT_MIN, convert(&nest, convObject(&levels[0])));
    EXPECT_EQ("Value nested too deeply", message());

    // 20 levels and a wrong text: the code saturates, the message stays.
    std::string ok;
    for (int i = 0; i < 20; ++i) {
        ok += R"({"next": )";
    }
    ok += R"({"inner": {"text": true}})";
    ok += std::string(20, '}');
    ConvNest shallow;
    // There are 21 choices here, the innermost selecting "inner". After the record's -12, eight of
    // them still fit an int, giving -1244444444. The ninth would need eleven digits, so the code
    // stops at INT_MIN instead of wrapping round, perhaps to a positive number or zero.
    EXPECT_EQ(INT_MIN, convert(&shallow, json(ok)));
    // Both cases return INT_MIN, so only the message separates a saturated code from a refusal for
    // depth.
    EXPECT_EQ(0u, message().find("Type Error: expected 'string'"));

    // -1 (text), -12 (record), then -4 per choice (four of them).
    ConvNest three;
    // Step by step the code is -1, -12, -124, -1244, -12444 and -124444, the last four from the
    // choices, counted from the inside out.
    EXPECT_EQ(-124444, convert(&three, json(R"({"next": {"next": {"next":
                                 {"inner": {"text": true}}}}})")));
}

// ---- Sequences

TEST_F(ConvertTest, ToVectorReadsArrayDatumsAndScriptArrays)
{
    const ObjectPath      argument(1, ObjectPath::argumentsRoot());
    std::pmr::vector<int> list(&d_ta);
    // The elements follow the rules of the int conversion, so 2.0 is accepted as 2. Neither an
    // element converter nor a length limit is given here; both have defaults.
    ASSERT_EQ(0, DatumConversionUtil::toVector(&d_error, &d_ta, &list, json("[1, 2.0, -3]"),
                                               &argument));
    EXPECT_EQ((std::pmr::vector<int>{1, 2, -3}), list);

    ConvScriptObject array;
    array.d_isArray  = true;
    array.d_elements = {Datum::createInteger(7), Datum::createDouble(8.0)};
    std::pmr::vector<int> fromScript(&d_ta);
    ASSERT_EQ(0, DatumConversionUtil::toVector(&d_error, &d_ta, &fromScript, convObject(&array),
                                               &argument));
    EXPECT_EQ((std::pmr::vector<int>{7, 8}), fromScript);

    std::pmr::vector<int> empty(&d_ta);
    ASSERT_EQ(0, DatumConversionUtil::toVector(&d_error, &d_ta, &empty, json("[]"), &argument));
    EXPECT_TRUE(empty.empty());
}

TEST_F(ConvertTest, ToVectorNamesTheFailingPlace)
{
    const ObjectPath argument(1, ObjectPath::argumentsRoot());
    struct Case {
        const char *source;
        const char *text;
        // The number of elements that remain in the list after the failure, which are those
        // converted before the bad one.
        std::size_t kept;
    } cases[] = {
        {"5", "Type Error: expected 'array', but received 'double' from arguments[1]", 0},
        {"{\"a\": 1}", "Type Error: expected 'array', but received 'map' from arguments[1]", 0},
        {"[1, 2, \"x\"]", "Type Error: expected 'int', but received 'string' from arguments[1][2]",
         2},
        {"[1.5]", "Type Error: expected 'int', but received 'double' from arguments[1][0]", 0},
    };
    for (const Case &c : cases) {
        std::pmr::vector<int> list(&d_ta);
        freeError();
        // Unlike convert() on a record, this adds no digits: the result is -1 wherever the failure
        // lies, and the place can be read only from the path in the message.
        EXPECT_EQ(-1, DatumConversionUtil::toVector(&d_error, &d_ta, &list, json(c.source),
                                                    &argument))
            << c.source;
        EXPECT_EQ(-1, d_error.code()) << c.source;
        EXPECT_EQ(c.text, message()) << c.source;
        EXPECT_EQ(c.kept, list.size()) << c.source;
    }
}

TEST_F(ConvertTest, ToVectorPassesOnTheErrorsOfScriptObjects)
{
    // Reading the length of a failing object, and an element that the
    // element conversion refuses, both stop the sequence.
    const ObjectPath argument(0, ObjectPath::argumentsRoot());
    ConvScriptObject failing;
    failing.d_fails = true;
    std::pmr::vector<int> list(&d_ta);
    EXPECT_EQ(-1, DatumConversionUtil::toVector(&d_error, &d_ta, &list, convObject(&failing),
                                                &argument));
    EXPECT_EQ(7, d_error.code());
    EXPECT_EQ("getter threw", message());

    ConvScriptObject array;
    array.d_isArray  = true;
    array.d_elements = {Datum::createInteger(1), Datum::createBoolean(true)};
    freeError();
    EXPECT_EQ(-1, DatumConversionUtil::toVector(&d_error, &d_ta, &list, convObject(&array),
                                                &argument));
    EXPECT_EQ("Type Error: expected 'int', but received 'boolean' from arguments[0][1]",
              message());
    // The failed read of the length left the list empty, so the one element is the 1 that precedes
    // the boolean.
    EXPECT_EQ(1u, list.size());
}

TEST_F(ConvertTest, AVectorReservesOnlyWhatAScriptObjectsElementsCanFill)
{
    // A sparse array claiming a billion elements, whose first one is
    // refused: the conversion fails having reserved no more than a small
    // start.
    ConvScriptObject sparse;
    sparse.d_isArray       = true;
    sparse.d_elements      = {Datum::createInteger(1)};
    // Reserving room for a billion strings would take tens of gigabytes, whereas the object really
    // has one element. The integer in it is refused at once, so any large capacity afterwards can
    // only come from trusting the claim.
    sparse.d_claimedLength = 1000 * 1000 * 1000;
    std::vector<std::pmr::string> list;
    EXPECT_EQ(-1, convert(&list, convObject(&sparse)));
    EXPECT_GE(std::size_t(1024), list.capacity());
    EXPECT_TRUE(list.empty());

    // An array datum still gets its whole length at once.
    std::vector<std::pmr::string> whole;
    ASSERT_EQ(0, convert(&whole, json(R"(["a", "b", "c"])")));
    EXPECT_EQ(3u, whole.size());
    // The length of an array datum is its real number of elements, so reserving exactly that much
    // is harmless and avoids repeated growth.
    EXPECT_EQ(3u, whole.capacity());
}

TEST_F(ConvertTest, ToVectorRefusesLengthsAboveTheLimitBeforeAllocating)
{
    // A script object's length is only a claim: above the limit it is a
    // conversion error, below it the reserve stays small until elements
    // arrive.
    ConvScriptObject array;
    array.d_isArray  = true;
    array.d_elements = {Datum::createInteger(1), Datum::createInteger(2),
                        Datum::createInteger(3)};
    // Spelled out because the limit is the parameter after the converter, so neither can be left
    // to its default. It also passes the namer on, which a user-defined element would need for its
    // name.
    const DatumConversionUtil::ElementConverter<int> toInt =
        [](kemd::DatumError *e, kyrma::Allocator *a, int *out, const Datum &value,
           const ObjectPath *path, const UserTypeNamer &n) {
            return DatumConversionUtil::toInt(e, a, out, value, path, n);
        };
    std::pmr::vector<int> list(&d_ta);
    EXPECT_EQ(-1, DatumConversionUtil::toVector<int>(&d_error, &d_ta, &list, convObject(&array),
                                                     nullptr, nullptr, toInt, 2));
    // An excessive length is reported with code 1, while type errors carry -1; the function
    // returns -1 for both.
    EXPECT_EQ(1, d_error.code());
    EXPECT_EQ("vector<...>::reserve(newCapacity): vector too long", message());
    // Zero capacity shows that the length was compared with the limit before anything was
    // reserved: three elements against a limit of two.
    EXPECT_EQ(0u, list.capacity());

    freeError();
    // A length equal to the limit is allowed. The list can be used again because the refused call
    // left it empty.
    EXPECT_EQ(0, DatumConversionUtil::toVector<int>(&d_error, &d_ta, &list, convObject(&array),
                                                    nullptr, nullptr, toInt, 3));
    EXPECT_EQ(3u, list.size());
}

}  // namespace
