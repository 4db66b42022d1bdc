/*
 * Drives the formatting variables through a real registry: a fixture registers the group, looks
 * the variables up by name, and each test passes datums to `VariableTest::call` and compares the
 * returned outcome's flag, code, type and message. The number tests swap in small formatters to
 * force a refusal or a full buffer. The date and time tests walk one table of value, format and
 * expected result. The last test checks that the names live exactly as long as the group.
 */
#include <ryhf_formatfunctions.h>

#include <ryhf_variabletest.t.h>

#include <numformat_numformat.h>

#include <kemt_date.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using ryhf::FormatFunctions;
using ryhf::VariableTest;

// An hour in microseconds, the unit `interval` takes for its second argument.
const std::int64_t k_FORMAT_HOUR = 3600000000LL;

// The fraction is deliberately nonzero in the data: the rows that expect "13:04:09" for this value
// also show that "t0" drops it.
const kemt::Datetime k_FORMAT_WHEN(2015, 1, 5, 13, 4, 9, 123, 456);

// Owns the environment and the registered group; the four variable pointers are only looked up,
// and they point into objects that `formats` owns.
struct FormatFixture {
    explicit FormatFixture(const ryhf::NumberFormatter &formatter =
                         &NumFormat::formatNumber)
    : formats(&t.registry(), t.id(), formatter)
    , numformat(t.find("numformat"))
    , dateformat(t.find("dateformat"))
    , timeformat(t.find("timeformat"))
    , datetimeformat(t.find("datetimeformat"))
    {
    }

    // Days and microseconds add up, so `interval(1, k_FORMAT_HOUR)` is 25 hours, which is past the
    // limit of the time-of-day formats, and a negative `us` gives a negative interval.
    kemd::Datum interval(int days, std::int64_t us)
    {
        kemt::DatetimeInterval i;
        i.setInterval(days, us);
        return t.keep(kemd::Datum::createDatetimeInterval(i, &t.allocator()));
    }

    // The declaration order matters. `t` must exist before `formats` registers in its namespace,
    // and the lookups must come after that registration or they would find nothing. Destruction
    // runs backwards, so `formats` removes its names while the registry is still alive.
    VariableTest              t;
    FormatFunctions           formats;
    ryhqiv::FunctionVariable *numformat;
    ryhqiv::FunctionVariable *dateformat;
    ryhqiv::FunctionVariable *timeformat;
    ryhqiv::FunctionVariable *datetimeformat;
};

// The expected text comes from calling the same formatter directly and skipping its blanks, so the
// test does not depend on the exact layout of "nc|d2".
TEST(FormatFunctionsTest, NumformatStripsTheFormattersLeadingBlanks)
{
    FormatFixture f;
    ASSERT_NE(nullptr, f.numformat);
    EXPECT_EQ(2, f.numformat->arity());
    char   expected[512];
    double value = 1234.5;
    ASSERT_TRUE(NumFormat::formatNumber(expected, "nc|d2", &value, 512));
    const char *start = expected;
    while (*start == ' ') {
        ++start;
    }
    VariableTest::Outcome o = f.t.call(
        *f.numformat, {VariableTest::number(1234.5), f.t.text("nc|d2")});
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(start, o.message);
    EXPECT_NE(' ', o.message.at(0));
    // Integer datums are accepted as numbers too, not just doubles.
    o = f.t.call(*f.numformat,
                 {kemd::Datum::createInteger(7), f.t.text("n|d0")});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ("7", o.message);

    // In turn: the format is missing, a string stands where the number belongs, a number stands
    // where the format belongs, and there is one argument too many. They share one code and
    // message.
    for (const std::vector<kemd::Datum> &args :
         {std::vector<kemd::Datum>{VariableTest::number(1)},
          {f.t.text("1"), f.t.text("n|d0")},
          {VariableTest::number(1), VariableTest::number(1)},
          {VariableTest::number(1), f.t.text("n"), f.t.text("n")}}) {
        o = f.t.call(*f.numformat, args);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(1, o.code);
        EXPECT_EQ("invalid args to format", o.message);
    }
}

// This formatter writes "X" before it refuses. The empty message shows that text left in the
// buffer by a failed call is not passed on.
TEST(FormatFunctionsTest, NumformatReportsARefusingFormatter)
{
    FormatFixture f([](char *buffer, const char *, double *, int) {
        std::strcpy(buffer, "X");
        return false;
    });
    const VariableTest::Outcome o =
        f.t.call(*f.numformat, {VariableTest::number(1), f.t.text("zz")});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(kemd::Datum::e_ERROR, o.type);
    EXPECT_EQ(1, o.code);
    EXPECT_EQ("", o.message);
}

// With no terminator anywhere, the length can only come from the size. The 512 expected characters
// also pin the size that is handed to the formatter.
TEST(FormatFunctionsTest, NumformatNeverReadsPastItsBuffer)
{
    // A formatter that fills every byte, terminator included.
    FormatFixture f([](char *buffer, const char *, double *, int size) {
        std::memset(buffer, 'x', std::size_t(size));
        return true;
    });
    const VariableTest::Outcome o =
        f.t.call(*f.numformat, {VariableTest::number(1), f.t.text("n")});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(std::string(512, 'x'), o.message);
}

// One row of the table below. When `code` is nonzero, the call must fail with that code and with
// `expected` as its message.
struct FormatCase {
    int         variable;   // 0 date, 1 time, 2 datetime
    int         value;      // index into the fixture's values
    const char *format;
    int         code;       // 0: success
    const char *expected;   // the text, or the error message
};

TEST(FormatFunctionsTest, DateAndTimeFormatting)
{
    FormatFixture f;
    // Rows refer to these by position, so a new value goes at the end; inserting one earlier would
    // silently shift the meaning of existing rows.
    const kemd::Datum values[] = {
        f.t.datetime(k_FORMAT_WHEN),                                        // 0
        kemd::Datum::createDate(kemt::Date(2015, 1, 5)),             // 1
        kemd::Datum::createTime(kemt::Time(13, 4, 9)),               // 2
        f.interval(1, k_FORMAT_HOUR),                                       // 3: 25 h
        f.interval(0, 2 * k_FORMAT_HOUR),                                   // 4
        VariableTest::number(3.5),                                   // 5
        f.interval(0, -k_FORMAT_HOUR),                                      // 6
        kemd::Datum::createTime(kemt::Time(24, 0)),                  // 7
    };
    // The same format can succeed or fail depending on the variable and the value's type. "d12|t0"
    // through "dateformat" renders a date with midnight as its time, but is refused for a
    // datetime. The 25-hour interval fails with "t0" yet prints "25:00:00" with "i1", since
    // interval formats have no 24-hour limit. A trailing separator is tolerated ("d12|"), while a
    // list with no name in it ("" or "|") is invalid. Mixing interval formats with others gives
    // code 4 in either order.
    const FormatCase cases[] = {
        {0, 1, "d12", 0, "01/05/2015"},
        {0, 0, "d12", 0, "01/05/2015"},
        {0, 0, "t0", 1, "format failed - incorrect format"},
        {0, 0, "d12|t0", 1, "format failed - incorrect format"},
        {0, 1, "d12|t0", 0, "01/05/2015 00:00:00"},
        {0, 1, "t0", 1, "format failed - not a date format"},
        {0, 1, "dt", 1, "format failed - not a date format"},
        {0, 5, "d12", 1, "format failed - bad args"},
        {0, 2, "t0", 1, "format failed - bad args"},
        {0, 1, "", 1, "format failed, invalid format string"},
        {0, 1, "|", 1, "format failed, invalid format string"},
        {0, 1, "nope", 1, "format failed, invalid format string"},
        {0, 1, "d12|", 0, "01/05/2015"},
        {0, 1, "d12|i0", 4, "format failed"},
        {1, 3, "t0", 1, "format failed - interval out of range"},
        {1, 3, "i1", 0, "25:00:00"},
        {1, 4, "d12", 1, "format failed - not a time format"},
        {1, 1, "t0", 1, "format failed - bad args"},
        {1, 2, "t0", 0, "13:04:09"},
        {1, 2, "t5", 0, "01:04:09 PM"},
        {1, 4, "t1|t4", 0, "02:00 00.000"},
        {1, 0, "t0", 0, "13:04:09"},
        {1, 0, "d12", 1, "format failed - incorrect format"},
        {1, 6, "t0", 1, "format failed - interval out of range"},
        {1, 6, "i1", 0, "-1:00:00"},
        {1, 7, "t0", 0, "00:00:00"},
        {1, 4, "t0|i0", 4, "format failed"},
        {2, 0, "i0", 0, "0:00:00"},
        {2, 0, "d12|i0", 4, "format failed"},
        {2, 0, "i0|d12", 4, "format failed"},
        {2, 0, "d12|t0", 0, "01/05/2015 13:04:09"},
        {2, 0, "dt", 0, "01/05/2015 13:04:09"},
        {2, 1, "d0", 0, "Monday January 5, 2015"},
        {2, 1, "t0", 1, "format failed - not a date format"},
        {2, 2, "t0", 0, "13:04:09"},
        {2, 2, "dt", 1, "format failed - interval out of range"},
        {2, 3, "i3", 0, "1 day 1 hour 0 minutes 0 seconds"},
        {2, 5, "d12", 1, "format failed - bad args"},
    };
    // Indexed by `FormatCase::variable`, so the order must stay date, time, datetime.
    ryhqiv::FunctionVariable *variables[] = {f.dateformat, f.timeformat,
                                             f.datetimeformat};
    for (const FormatCase &c : cases) {
        const VariableTest::Outcome o =
            f.t.call(*variables[c.variable], {values[c.value], f.t.text(c.format)});
        // Identifies the failing row, for example "1 3 t0" for the 25-hour interval through
        // "timeformat".
        const std::string label = std::to_string(c.variable) + " "
                                  + std::to_string(c.value) + " " + c.format;
        if (c.code == 0) {
            // A row that unexpectedly fails ends the test here, whereas the other mismatches are
            // recorded and the loop goes on.
            ASSERT_TRUE(o.ok) << label << ": " << o.message;
            EXPECT_EQ(kemd::Datum::e_STRING, o.type);
        }
        else {
            EXPECT_FALSE(o.ok) << label;
            EXPECT_EQ(c.code, o.code) << label;
        }
        EXPECT_EQ(c.expected, o.message) << label;
    }
}

// All three variables take exactly two arguments and report a missing format, a format that is not
// a string and a surplus argument alike.
TEST(FormatFunctionsTest, CountsAndFormatTypes)
{
    FormatFixture f;
    for (ryhqiv::FunctionVariable *v :
         {f.dateformat, f.timeformat, f.datetimeformat}) {
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(2, v->arity());
        for (const std::vector<kemd::Datum> &args :
             {std::vector<kemd::Datum>{f.t.datetime(k_FORMAT_WHEN)},
              {f.t.datetime(k_FORMAT_WHEN), VariableTest::number(1)},
              {f.t.datetime(k_FORMAT_WHEN), f.t.text("d12"), f.t.text("d12")}}) {
            const VariableTest::Outcome o = f.t.call(*v, args);
            EXPECT_EQ(1, o.code);
            EXPECT_EQ("format failed - bad args", o.message);
        }
    }
}

// The inner scope ends the group's life while the namespace in `t` lives on, so the second loop
// sees what the destructor left behind.
TEST(FormatFunctionsTest, TheGroupRegistersAndRemovesItsNames)
{
    VariableTest t;
    {
        FormatFunctions formats(&t.registry(), t.id(), &NumFormat::formatNumber);
        for (const char *name :
             {"numformat", "dateformat", "timeformat", "datetimeformat"}) {
            EXPECT_NE(nullptr, t.find(name)) << name;
        }
    }
    for (const char *name :
         {"numformat", "dateformat", "timeformat", "datetimeformat"}) {
        EXPECT_EQ(nullptr, t.find(name)) << name;
    }
}

}  // namespace
