/*
 * Pins down the conversion rules, the error texts and the memory behaviour of the column type
 * functions. Most tests go through `outcome`, which runs one conversion on fresh outputs, checks
 * that the unused ones stayed untouched and condenses the result to a short string such as "kept",
 * "=3" or "E2". Tables of values and expected strings are then compared with it. The last two
 * tests call the functions directly, with outputs that already hold something.
 */
#include <tukp_columntype.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tukp_columntype_t {
namespace {

using kemd::Datum;
using tukp::ColumnType;
using tukp::ColumnTypeUtil;

std::string show(const Datum &datum)
{
    std::ostringstream out;
    out << datum;
    return out.str();
}

// `ColumnType` has a fixed underlying type, so numbers without an enumerator, such as 12 or -3,
// can be cast and tested too.
ColumnType column(int value) { return ColumnType(value); }

TEST(ColumnTypeTest, NamesOfTheColumnTypes)
{
    const char *names[] = {"UNKNOWN", "INT",      "DOUBLE",  "STRING", "TIME",
                           "DATE",    "DATETIME", "BOOLEAN", "INT64",  "ANY"};
    for (int i = 0; i < 10; ++i) {
        // `toAscii` returns a string_view, so this compares characters and not pointers.
        EXPECT_EQ(names[i], ColumnTypeUtil::toAscii(column(i)));
    }
    EXPECT_EQ("", ColumnTypeUtil::toAscii(column(10)));
    EXPECT_EQ("", ColumnTypeUtil::toAscii(column(-1)));
}

// One value against every column type: what `convert` returns.
struct Row {
    const char *name;
    Datum       value;
    // Per column type 0-9, then 12: "kept", "=" followed by the printed
    // converted datum, or "E" followed by the error code.
    std::vector<std::string> outcomes;
};

// Tells the three cases apart by the address of the result, not by its type. `*text` is written
// for errors alone; otherwise the caller's string keeps what it had.
std::string outcome(const Datum &value, ColumnType type, std::string *text)
{
    // A new allocator per call starts its counts at zero. It is declared before the managed datums
    // so that it outlives them.
    kyrma::TestAllocator allocator;
    kemd::ManagedDatum   converted(&allocator), error(&allocator);
    const Datum *result = ColumnTypeUtil::convert(&converted, &error, value, type);
    std::string  shown;
    if (result == &value) {
        EXPECT_EQ(Datum::e_NIL, converted.datum().type());
        EXPECT_EQ(Datum::e_NIL, error.datum().type());
        // Keeping a value must cost no memory, even for the long string and the datetime.
        EXPECT_EQ(0, allocator.numAllocations());
        shown = "kept";
    }
    else if (result == &converted.datum()) {
        EXPECT_EQ(Datum::e_NIL, error.datum().type());
        shown = "=" + show(*result);
    }
    else {
        EXPECT_EQ(result, &error.datum());
        EXPECT_EQ(Datum::e_ERROR, result->type());
        EXPECT_EQ(Datum::e_NIL, converted.datum().type());
        // Code and message are copied out because `error` ends with this function.
        shown = "E" + std::to_string(result->theError().code());
        *text = std::string(result->theError().message());
    }
    return shown;
}

TEST(ColumnTypeTest, ConversionTableCellByCell)
{
    kyrma::TestAllocator allocator;
    const Datum          datetime = Datum::createDatetime(
        kemt::Datetime(2021, 3, 4, 5, 6, 7, 8, 9), &allocator);
    const Datum longText = Datum::copyString("a long text", 11, &allocator);
    // Only its address is used, as the payload of the USERDEFINED datum; it is never read.
    int         object;
    // The expected texts come from the same printing as the results, so the table does not depend
    // on how dates and times are formatted.
    const std::string date = show(Datum::createDate(kemt::Date(2021, 3, 4)));
    const std::string time =
        show(Datum::createTime(kemt::Time(5, 6, 7, 8, 9)));
    //                      UNKNOWN INT     DOUBLE   STRING TIME  DATE  DATETIME BOOLEAN INT64  ANY   12
    const Row rows[] = {
        {"NIL", Datum::createNull(),
         {"kept", "kept", "kept", "kept", "kept", "kept", "kept", "kept", "kept", "kept", "kept"}},
        {"INTEGER", Datum::createInteger(7),
         {"kept", "kept", "=7", "E1", "E1", "E1", "E1", "E1", "=7", "kept", "E1"}},
        {"DOUBLE", Datum::createDouble(3.0),
         {"kept", "=3", "kept", "E1", "E1", "E1", "E1", "E1", "=3", "kept", "E1"}},
        {"fraction", Datum::createDouble(3.5),
         {"kept", "E2", "kept", "E1", "E1", "E1", "E1", "E1", "E2", "kept", "E1"}},
        {"STRING", longText,
         {"kept", "E1", "E1", "kept", "E1", "E1", "E1", "E1", "E1", "kept", "E1"}},
        {"BOOLEAN", Datum::createBoolean(true),
         {"kept", "E1", "E1", "E1", "E1", "E1", "E1", "kept", "E1", "kept", "E1"}},
        {"DATETIME", datetime,
         {"kept", "E1", "E1", "E1", "=" + time, "=" + date, "kept", "E1", "E1", "kept", "E1"}},
        {"DATE", Datum::createDate(kemt::Date(2021, 3, 4)),
         {"E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3"}},
        {"TIME", Datum::createTime(kemt::Time(1, 2)),
         {"E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3"}},
        {"INTEGER64", Datum::createInteger64(7, &allocator),
         {"E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3"}},
        {"ERROR", Datum::createError(1, "", &allocator),
         {"E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3"}},
        {"USERDEFINED", Datum::createUdt(&object, 1),
         {"E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3", "E3"}},
    };
    // The position in this list is the position in `outcomes`; the eleventh entry is the
    // out-of-range column type 12. Both lists must change together.
    const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
    for (const Row &row : rows) {
        for (int i = 0; i < 11; ++i) {
            std::string text;
            EXPECT_EQ(row.outcomes[i], outcome(row.value, column(types[i]), &text))
                << row.name << " into column type " << types[i];
        }
    }
    // A negative column type acts as 12 does.
    std::string text;
    EXPECT_EQ("E1", outcome(Datum::createInteger(1), column(-3), &text));
    // These two datums were built on the local allocator and belong to the test, as `convert`
    // never takes over its input, so they are released by hand.
    Datum::destroy(datetime, &allocator);
    Datum::destroy(longText, &allocator);
}

TEST(ColumnTypeTest, NumbersConvertOnlyWhenNothingIsLost)
{
    // 2^53, a whole number far outside the int range that a double still holds exactly.
    const double k_2_53 = 9007199254740992.0;
    // The values sit on both sides of each limit: 2147483647 fits an INT and 2147483648 does not;
    // -2^63 fits an INT64 and 2^63 does not. NaN and infinity must end as a precision loss, not in
    // an undefined cast.
    const struct {
        double      value;
        int         type;
        std::string expected;
    } cases[] = {
        {3.0, 1, "=3"},
        {-0.0, 1, "=0"},
        {-0.0, 8, "=0"},
        {-2147483648.0, 1, "=-2147483648"},
        {2147483647.0, 1, "=2147483647"},
        {2147483648.0, 1, "E2"},
        {-2147483649.0, 1, "E2"},
        {3e9, 1, "E2"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "E2"},
        {std::numeric_limits<double>::infinity(), 1, "E2"},
        {k_2_53, 8, "=9007199254740992"},
        {-9223372036854775808.0, 8, "=-9223372036854775808"},
        {9223372036854775808.0, 8, "E2"},
        {1e300, 8, "E2"},
        {std::numeric_limits<double>::quiet_NaN(), 8, "E2"},
        {0.5, 8, "E2"},
    };
    for (const auto &c : cases) {
        std::string text;
        EXPECT_EQ(c.expected,
                  outcome(Datum::createDouble(c.value), column(c.type), &text))
            << c.value << " into " << c.type;
    }
    // Whole-number results have their types.
    kyrma::TestAllocator allocator;
    // The calls below share these outputs, so each conversion replaces the result of the one
    // before.
    kemd::ManagedDatum   converted(&allocator), error(&allocator);
    // The printed form "=3" is the same for an INTEGER and an INTEGER64, so the data type is
    // checked separately here.
    EXPECT_EQ(Datum::e_INTEGER,
              ColumnTypeUtil::convert(&converted, &error,
                                      Datum::createDouble(3.0), ColumnType::e_INT)
                  ->type());
    // `big` may be used after this statement although the input is a temporary, because a
    // converted result lives in `converted`. A kept value would leave the pointer dangling.
    const Datum *big = ColumnTypeUtil::convert(
        &converted, &error, Datum::createDouble(k_2_53), ColumnType::e_INT64);
    EXPECT_EQ(Datum::e_INTEGER64, big->type());
    EXPECT_EQ(9007199254740992LL, big->theInteger64());
    EXPECT_EQ(Datum::e_DOUBLE,
              ColumnTypeUtil::convert(&converted, &error, Datum::createInteger(7),
                                      ColumnType::e_DOUBLE)
                  ->type());
    EXPECT_EQ(Datum::e_INTEGER64,
              ColumnTypeUtil::convert(&converted, &error, Datum::createInteger(7),
                                      ColumnType::e_INT64)
                  ->type());
}

TEST(ColumnTypeTest, ErrorTexts)
{
    // The two DOUBLE rows reach the same text by different ways: 3.5 has a fraction, 1e300 is out
    // of range. With column type 12 the name is empty, so the text ends right after "to ".
    const struct {
        Datum       value;
        int         type;
        std::string text;
    } cases[] = {
        {Datum::createDouble(3.5), 1,
         "Loss of precision detected converting DOUBLE to INT"},
        {Datum::createDouble(1e300), 8,
         "Loss of precision detected converting DOUBLE to INT64"},
        {Datum::createInteger(7), 3, "INTEGER is not convertible to STRING"},
        {Datum::createStringRef("x", 1, nullptr), 5,
         "STRING is not convertible to DATE"},
        {Datum::createStringRef("x", 1, nullptr), 12,
         "STRING is not convertible to "},
        {Datum::createBoolean(false), 1, "BOOLEAN is not convertible to INT"},
        {Datum::createDate(kemt::Date(2000, 1, 1)), 5,
         "Unsupported Data Layer type DATE"},
        {Datum::createInteger64(1, nullptr), 8,
         "Unsupported Data Layer type INTEGER64"},
    };
    for (const auto &c : cases) {
        std::string text;
        // The returned code is ignored here. Had no error been made, `text` would stay empty and
        // the comparison would fail.
        outcome(c.value, column(c.type), &text);
        EXPECT_EQ(c.text, text);
    }
}

TEST(ColumnTypeTest, OutputsAreReplacedWithTheirOwnAllocators)
{
    // One allocator per role, so that each count below shows whose memory was taken or given back.
    kyrma::TestAllocator valueAllocator, convertedAllocator, errorAllocator;
    kemd::ManagedDatum   converted(&convertedAllocator);
    kemd::ManagedDatum   error(&errorAllocator);
    // Both outputs start out filled, to show that the old content is released when an output is
    // replaced and survives when it is not.
    converted.adopt(Datum::copyString("an old converted value", 22,
                                      &convertedAllocator));
    error.adopt(Datum::createError(9, "an old error", &errorAllocator));

    // A DATETIME into DATE replaces `converted` only.
    const Datum datetime = Datum::createDatetime(
        kemt::Datetime(2021, 3, 4, 5, 6, 7, 8, 9), &valueAllocator);
    const Datum *date = ColumnTypeUtil::convert(&converted, &error, datetime,
                                                ColumnType::e_DATE);
    EXPECT_EQ(&converted.datum(), date);
    EXPECT_EQ(kemt::Date(2021, 3, 4), date->theDate());
    // The old string has been freed, and the date that replaced it needs no block of its own.
    EXPECT_EQ(0, convertedAllocator.numBlocksInUse());
    // Code 9 is the old error, untouched by a successful conversion.
    EXPECT_EQ(9, error.datum().theError().code());

    // A refusal replaces `error` only, its text in the error's allocator.
    const std::int64_t before = errorAllocator.numAllocations();
    ColumnTypeUtil::convert(&converted, &error, datetime, ColumnType::e_INT);
    // One allocation in all: composing the text must not draw on the error's allocator. One block
    // in use then means that the old error's memory was returned.
    EXPECT_EQ(before + 1, errorAllocator.numAllocations());
    EXPECT_EQ(1, errorAllocator.numBlocksInUse());
    EXPECT_EQ("DATETIME is not convertible to INT",
              error.datum().theError().message());
    // The refused conversion left the date from the earlier call in place.
    EXPECT_EQ(Datum::e_DATE, converted.datum().type());

    // The time of day keeps its microseconds.
    const Datum *time = ColumnTypeUtil::convert(&converted, &error, datetime,
                                                ColumnType::e_TIME);
    EXPECT_EQ(kemt::Time(5, 6, 7, 8, 9).microsecondsFromMidnight(),
              time->theTime().microsecondsFromMidnight());
    EXPECT_EQ(1, valueAllocator.numAllocations());  // the datetime only
    Datum::destroy(datetime, &valueAllocator);
}

TEST(ColumnTypeTest, MakeErrorsBuildTheErrorDatums)
{
    kyrma::TestAllocator allocator;
    kemd::ManagedDatum   error(&allocator);
    // The make functions do not test whether `value` would really be refused; they just name its
    // type. That is why the last call can report DOUBLE as unsupported although `convert` accepts
    // it.
    const Datum value = Datum::createDouble(0.5);
    EXPECT_EQ(&error.datum(), ColumnTypeUtil::makeNotConvertibleError(
                                  &error, value, ColumnType::e_BOOLEAN));
    EXPECT_EQ(1, error.datum().theError().code());
    EXPECT_EQ("DOUBLE is not convertible to BOOLEAN",
              error.datum().theError().message());
    ColumnTypeUtil::makePrecisionLossError(&error, value, ColumnType::e_INT64);
    EXPECT_EQ(2, error.datum().theError().code());
    ColumnTypeUtil::makeUnsupportedTypeError(&error, value);
    EXPECT_EQ(3, error.datum().theError().code());
    EXPECT_EQ("Unsupported Data Layer type DOUBLE",
              error.datum().theError().message());
    // Three errors were made in a row and one block remains, so each new error released the one
    // before it.
    EXPECT_EQ(1, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tukp_columntype_t
