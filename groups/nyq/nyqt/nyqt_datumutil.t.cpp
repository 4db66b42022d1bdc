/*
 * Checks how recorded values, arguments, archive headers and type entries turn into `Datum` trees.
 * The tests build an input, run a static conversion with the fixture's test allocator and inspect
 * the type, keys and contents of the result. Results that may hold memory go into a list of the
 * fixture; after the test body `TearDown` destroys them and expects no block left in use, so a
 * leak on a success or an error path fails the test. A result made without `convert` has to be put
 * into that list by hand.
 */
#include <nyqt_datumutil.h>

#include <nyqt_archiveheader.h>
#include <nyqt_argument.h>
#include <nyqt_functiontype.h>
#include <nyqt_simpledictionary.h>
#include <nyqt_typeentry.h>
#include <nyqt_value.h>

#include <kemd_datum.h>

#include <kemdfp_decimal64.h>
#include <kemdfp_decimalutil.h>

#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace nyqt_datumutil_t {
namespace {

using kemd::Datum;

// The keys of a MAP datum, in order.
std::vector<std::string> keysOf(const Datum &map)
{
    // The keys are copied into strings, so one comparison covers their number, their spelling and
    // their order.
    std::vector<std::string> keys;
    for (const kemd::DatumMapEntry &entry : map.theMap()) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

std::uint64_t decimalRaw(const char *text)
{
    // A fatal `ASSERT` cannot be used in a function that returns a value, so a text that fails to
    // parse marks the test as failed and the function still returns.
    kemdfp::Decimal64 value;
    EXPECT_EQ(0, kemdfp::DecimalUtil::parseDecimal64(&value, text));
    return value.raw();
}

// `d_names` starts empty, so a test with object members has to register the cookies that it wants
// known.
class DatumUtilTest : public ::testing::Test {
  protected:
    // `value` converted; the conversion must succeed.
    const Datum &convert(const nyqt::Value &value)
    {
        // The result is kept even when the conversion fails, so an error datum is released too.
        // Callers may copy the returned datum, but only the one in `d_made` is destroyed, and just
        // once.
        Datum result;
        EXPECT_EQ(0, nyqt::DatumUtil::fromValue(&result, value, d_names, &d_ta));
        d_made.push_back(result);
        return d_made.back();
    }
    void TearDown() override
    {
        // This must come before the count, which would otherwise include the blocks of results
        // still alive.
        for (const Datum &datum : d_made) {
            Datum::destroy(datum, &d_ta);
        }
        EXPECT_EQ(0, d_ta.numBlocksInUse());
    }

    kyrma::TestAllocator   d_ta;
    nyqt::SimpleDictionary d_names;
    std::deque<Datum>      d_made;   // stable: `convert` refers into it
};

TEST_F(DatumUtilTest, ScalarsByTheirSelection)
{
    nyqt::Value v;
    v.makeInteger(-5);
    EXPECT_EQ(Datum::createInteger(-5), convert(v));
    v.makeBoolean(true);
    EXPECT_EQ(Datum::createBoolean(true), convert(v));
    v.makeReal(2.5);
    EXPECT_EQ(Datum::createDouble(2.5), convert(v));
    // 2^50 does not fit into 32 bits, so a narrowing conversion would show here.
    v.makeInteger64(1LL << 50);
    EXPECT_EQ(1LL << 50, convert(v).theInteger64());
    // A real string that reads like the text given for binary data must come through unchanged.
    for (const char *text : {"a string longer than six", "<BINARY>"}) {
        v.makeString(text);
        EXPECT_EQ(text, convert(v).theString());
    }
    v.makeBinary("<BINARY>");
    EXPECT_EQ("<BINARY>", convert(v).theString());
    v.makeUdt("<UDT:3>");
    EXPECT_EQ("<UDT:3>", convert(v).theString());
    v.reset();
    EXPECT_EQ(Datum::e_NIL, convert(v).type());
}

// The local fields are kept and not shifted to UTC: 01:02:03.004 at offset -60 stays 01:02:03.004.
// The start time of a header is treated differently, see `AHeaderIsAMapInItsKeyOrder`.
TEST_F(DatumUtilTest, DatesAndTimesDropTheirOffsets)
{
    nyqt::Value v;
    v.makeDate(kemt::DateTz(kemt::Date(2024, 2, 29), 120));
    EXPECT_EQ(kemt::Date(2024, 2, 29), convert(v).theDate());
    v.makeTime(kemt::TimeTz(kemt::Time(1, 2, 3, 4), -60));
    EXPECT_EQ(kemt::Time(1, 2, 3, 4), convert(v).theTime());
    v.makeDatetime(
             kemt::DatetimeTz(kemt::Datetime(2024, 1, 2, 3, 4, 5, 6, 7), 30));
    EXPECT_EQ(kemt::Datetime(2024, 1, 2, 3, 4, 5, 6, 7),
              convert(v).theDatetime());
}

// The split truncates towards zero, so both parts carry the same sign: two days and 5000
// microseconds below zero give -2 and -5000, not -3 days and a positive rest.
TEST_F(DatumUtilTest, IntervalsAreNormalisedIntoDaysAndMicroseconds)
{
    const struct {
        std::int64_t microseconds;
        int          days;
        std::int64_t rest;
    } k_CASES[] = {
        {0, 0, 0},
        {86400000000LL + 1, 1, 1},
        {-(2 * 86400000000LL) - 5000, -2, -5000},
        {123456, 0, 123456},
    };
    for (const auto &c : k_CASES) {
        nyqt::Value v;
        v.makeDatetimeInterval(c.microseconds);
        int          days;
        std::int64_t rest;
        convert(v).theDatetimeInterval(&days, &rest);
        EXPECT_EQ(c.days, days) << c.microseconds;
        EXPECT_EQ(c.rest, rest) << c.microseconds;
    }
}

// The digits are the hexadecimal form of the 64 bits. The declet A5 is 001 010 0 101 in binary,
// which holds the digits 1, 2 and 5; a leading A instead of 2 only adds the sign bit.
TEST_F(DatumUtilTest, Decimal64FromItsDenselyPackedDigits)
{
    const struct {
        const char *digits;
        const char *decimal;
    } k_CASES[] = {
        {"2238000000000000", "0"},
        {"2238000000000001", "1"},
        {"2238000000000009", "9"},
        {"22380000000000A5", "125"},   // the declet of 125, upper case
        {"22380000000000a5", "125"},
        {"A238000000000001", "-1"},
    };
    for (const auto &c : k_CASES) {
        nyqt::Value v;
        v.makeDecimal64(c.digits);
        const Datum d = convert(v);
        ASSERT_EQ(Datum::e_DECIMAL64, d.type()) << c.digits;
        // Comparing raw bits is stricter than comparing numbers, as it also tells apart two
        // encodings of an equal value.
        EXPECT_EQ(decimalRaw(c.decimal), d.theDecimal64().raw()) << c.digits;
    }
    EXPECT_EQ(0x2238000000000001ULL,
              nyqt::DatumUtil::densePackedBits("2238000000000001"));
    // The two characters that are no hexadecimal digits leave zero bits, and the `ffff` after the
    // sixteenth character leaves no trace.
    EXPECT_EQ(0x2238000000000000ULL,
              nyqt::DatumUtil::densePackedBits("2238xx0000000000ffff"));
    // Digits fill the word from the top, so a short text behaves as if padded with zeros on the
    // right.
    EXPECT_EQ(0x2200000000000000ULL, nyqt::DatumUtil::densePackedBits("22"));
}

TEST_F(DatumUtilTest, ErrorsKeepTheLowBitsOfTheirCode)
{
    nyqt::Value v;
    // The code is 4294967303, whose low 32 bits are 7. `makeError` has to come first, since it
    // selects the error that `error()` then refers to.
    v.makeError().code()    = (1LL << 32) + 7;
    v.error().message()     = "went wrong";
    const kemd::DatumError e = convert(v).theError();
    EXPECT_EQ(7, e.code());
    EXPECT_EQ("went wrong", e.message());
}

TEST_F(DatumUtilTest, ObjectsAreMapsByMemberNameArraysAreArrays)
{
    d_names.setName(0, "first");
    d_names.setName(1, "absent");
    d_names.setName(2, "unselected");
    d_names.setName(3, "list");
    nyqt::Value v;
    nyqt::Value::Members &members = v.makeObject();
    members.emplace_back().cookie() = 0;
    members.back().value().makeValue().makeInteger(1);
    // This member has no value at all, while the next one has a value with nothing selected. Both
    // keep their key and become nil, so positions in the map match those of the members.
    members.emplace_back().cookie() = 1;
    members.emplace_back().cookie() = 2;
    members.back().value().makeValue();
    members.emplace_back().cookie() = 3;
    nyqt::Value &list = members.back().value().makeValue();
    list.makeArray().emplace_back().makeString("x");
    // An element with nothing selected still counts, which gives the array its length of 2.
    list.array().emplace_back();

    const Datum map = convert(v);
    ASSERT_EQ(Datum::e_MAP, map.type());
    EXPECT_EQ((std::vector<std::string>{"first", "absent", "unselected",
                                        "list"}),
              keysOf(map));
    EXPECT_EQ(Datum::createInteger(1), map.theMap()[0].value());
    EXPECT_EQ(Datum::e_NIL, map.theMap()[1].value().type());
    EXPECT_EQ(Datum::e_NIL, map.theMap()[2].value().type());
    const kemd::DatumArrayRef array = map.theMap()[3].value().theArray();
    ASSERT_EQ(2, array.length());
    EXPECT_EQ("x", array[0].theString());
    EXPECT_EQ(Datum::e_NIL, array[1].type());
}

// Neither result goes into `d_made`, so the block count in `TearDown` also checks that nil and a
// small integer hold no memory of the allocator.
TEST_F(DatumUtilTest, AnArgumentWithoutValueIsNil)
{
    nyqt::Argument argument;
    Datum          result;
    EXPECT_EQ(0, nyqt::DatumUtil::fromArgumentValue(&result, argument, d_names,
                                                    &d_ta));
    EXPECT_EQ(Datum::e_NIL, result.type());
    argument.value().makeValue().makeInteger(4);
    EXPECT_EQ(0, nyqt::DatumUtil::fromArgumentValue(&result, argument, d_names,
                                                    &d_ta));
    EXPECT_EQ(Datum::createInteger(4), result);
}

TEST_F(DatumUtilTest, AnUnknownMemberCookieGivesAnErrorAndLeaksNothing)
{
    d_names.setName(0, "known");
    nyqt::Value v;
    nyqt::Value::Members &outer = v.makeObject();
    outer.emplace_back().cookie() = 0;
    // This text is converted before the bad cookie is reached, so its block must be given back
    // when the conversion fails deep inside the second member.
    outer.back().value().makeValue().makeString("a text long enough for a block");
    outer.emplace_back().cookie() = 0;
    nyqt::Value::Members &inner =
                    outer.back().value().makeValue().makeArray()
                        .emplace_back().makeObject();
    inner.emplace_back().cookie() = 0;
    inner.emplace_back().cookie() = 41;   // never registered

    Datum result;
    EXPECT_NE(0, nyqt::DatumUtil::fromValue(&result, v, d_names, &d_ta));
    ASSERT_EQ(Datum::e_ERROR, result.type());
    EXPECT_EQ(nyqt::DatumUtil::k_UNKNOWN_COOKIE, result.theError().code());
    EXPECT_NE(std::string::npos,
              std::string(result.theError().message()).find("41"));
    // The error datum carries a message and belongs to the caller, who must destroy it like a
    // successful result.
    d_made.push_back(result);
}

TEST_F(DatumUtilTest, AnUnknownMemberCookieIsLogged)
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    // The observer is declared before the manager, which is given its address, and so outlives it.
    // Both must exist before the conversion that logs.
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, configuration);
    nyqt::Value v;
    v.makeObject().emplace_back().cookie() = 9;
    Datum result;
    EXPECT_NE(0, nyqt::DatumUtil::fromValue(&result, v, d_names, &d_ta));
    d_made.push_back(result);
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_ERROR, observer.publication(0).severity);
    EXPECT_NE(std::string::npos, observer.messages()[0].find("9"));
}

TEST_F(DatumUtilTest, AHeaderIsAMapInItsKeyOrder)
{
    nyqt::ArchiveHeader header;
    header.version()            = "MEJ.1.1";
    // Noon at offset +60 is 11:00 in UTC, the value expected below.
    header.startLocalTime()     =
                   kemt::DatetimeTz(kemt::Datetime(2024, 5, 6, 12, 0, 0), 60);
    header.startTimestamp()     = 1LL << 52;
    header.timestampFrequency() = 1000000000;
    const Datum map = nyqt::DatumUtil::fromHeader(header, &d_ta);
    d_made.push_back(map);
    EXPECT_EQ((std::vector<std::string>{"version", "localTime", "timestamp",
                                        "frequency"}),
              keysOf(map));
    EXPECT_EQ("MEJ.1.1", map.theMap()[0].value().theString());
    EXPECT_EQ(kemt::Datetime(2024, 5, 6, 11, 0, 0),
              map.theMap()[1].value().theDatetime());
    EXPECT_EQ(1LL << 52, map.theMap()[2].value().theInteger64());
    // The frequency would fit into 32 bits but is still read as a 64-bit integer, like the
    // timestamp.
    EXPECT_EQ(1000000000, map.theMap()[3].value().theInteger64());
}

// At offset +60, 00:30 on the first day of year 1 would fall on the day before, which the calendar
// lacks, so the local time is kept; 01:30 can be shifted and gives 00:30. The last two rows mirror
// this at the end of year 9999.
TEST_F(DatumUtilTest, AStartTimeThatLeavesTheCalendarInUtcStaysLocal)
{
    const struct {
        kemt::Datetime local;
        int            offset;
        kemt::Datetime expected;
    } k_CASES[] = {
        {kemt::Datetime(1, 1, 1, 0, 30), 60, kemt::Datetime(1, 1, 1, 0, 30)},
        {kemt::Datetime(1, 1, 1, 1, 30), 60, kemt::Datetime(1, 1, 1, 0, 30)},
        {kemt::Datetime(9999, 12, 31, 23, 30), -60,
         kemt::Datetime(9999, 12, 31, 23, 30)},
        {kemt::Datetime(9999, 12, 31, 22, 30), -60,
         kemt::Datetime(9999, 12, 31, 23, 30)},
    };
    for (const auto &c : k_CASES) {
        nyqt::ArchiveHeader header;
        header.startLocalTime() = kemt::DatetimeTz(c.local, c.offset);
        const Datum map = nyqt::DatumUtil::fromHeader(header, &d_ta);
        d_made.push_back(map);
        EXPECT_EQ(c.expected, map.theMap()[1].value().theDatetime())
            << c.local << " " << c.offset;
    }
}

TEST_F(DatumUtilTest, ATypeEntryListsItsFunctions)
{
    // A type without functions still gets its `keys` entry, holding an empty array.
    nyqt::TypeEntry empty("Empty", &d_ta);
    const Datum     none = nyqt::DatumUtil::fromTypeEntry(empty, 4, &d_ta);
    d_made.push_back(none);
    EXPECT_EQ((std::vector<std::string>{"typeId", "typeName", "keys"}),
              keysOf(none));
    EXPECT_EQ(Datum::createInteger(4), none.theMap()[0].value());
    EXPECT_EQ("Empty", none.theMap()[1].value().theString());
    EXPECT_EQ(0, none.theMap()[2].value().theArray().length());

    nyqt::TypeEntry type("DataLayer", &d_ta);
    type.functions().add(2, "insertRows", nyqt::FunctionType::e_PROFILER);
    // 42 has no function type name; the function stays listed, with an empty text as its type.
    type.functions().add(3, "odd", 42);
    const Datum map = nyqt::DatumUtil::fromTypeEntry(type, 1, &d_ta);
    d_made.push_back(map);
    const kemd::DatumArrayRef keys = map.theMap()[2].value().theArray();
    ASSERT_EQ(2, keys.length());
    EXPECT_EQ((std::vector<std::string>{"id", "name", "type"}), keysOf(keys[0]));
    EXPECT_EQ(Datum::createInteger(2), keys[0].theMap()[0].value());
    EXPECT_EQ("insertRows", keys[0].theMap()[1].value().theString());
    EXPECT_EQ("PROFILER", keys[0].theMap()[2].value().theString());
    EXPECT_EQ("", keys[1].theMap()[2].value().theString());
}

}  // namespace
}  // namespace nyqt_datumutil_t
