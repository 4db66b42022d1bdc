/*
 * Checks the format names, groups and renderings of `DateTimeFormatUtil` by passing a format text
 * through `parseFormat` and the parsed list on to a renderer. Two helpers run both steps and turn
 * a failure into a marker text, so one string comparison tells a wrong rendering from a refused
 * parse or a refused list. A table of names drives the date and time formats; the other tests
 * cover lists, field rules, intervals and parsing from several threads.
 */
#include <ryhf_datetimeformatutil.h>

#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using ryhf::DateTimeFormatUtil;
using ryhf::FormatList;

// Month 1, day 5, hour 13, minute 4 and second 9 all differ, so swapped fields show. The one-digit
// values expose missing zero padding, and hour 13 tells the clocks apart (13 against 01 PM). 123
// milliseconds and 456 microseconds join to the fraction .123456.
const kemt::Datetime k_WHEN(2015, 1, 5, 13, 4, 9, 123, 456);

// The rendering of `format` for `when`, or "(parse)" / "(render)" for the
// step that failed.
std::string render(const char *format, const kemt::Datetime &when = k_WHEN)
{
    FormatList list;
    if (0 != DateTimeFormatUtil::parseFormat(format, &list)) {
        return "(parse)";
    }
    std::pmr::string out;
    if (0 != DateTimeFormatUtil::formatDatetime(&out, when, list)) {
        return "(render)";
    }
    return std::string(out);
}

// The interval counterpart of `render`: `us` is a count of microseconds added to `days`, and it
// may exceed one day. The marker texts are the same.
std::string renderInterval(const char *format, int days, std::int64_t us)
{
    FormatList list;
    if (0 != DateTimeFormatUtil::parseFormat(format, &list)) {
        return "(parse)";
    }
    std::pmr::string       out;
    kemt::DatetimeInterval interval;
    interval.setInterval(days, us);
    if (0 != DateTimeFormatUtil::formatInterval(&out, interval, list)) {
        return "(render)";
    }
    return std::string(out);
}

// One row: a name, the kind it must select and the text it must give. A kind has a row for each of
// its names, so both the short and the spelled-out name are tried.
struct UtilCase {
    unsigned    kind;
    const char *name;
    const char *expected;
};

// Every name of every format, with the rendering of Monday 5 January 2015,
// 13:04:09.123456.
const UtilCase k_DATETIME_CASES[] = {
    {0, "d0", "Monday January 5, 2015"},
    {0, "A B d, Y", "Monday January 5, 2015"},
    {1, "d1", "January 5, 2015"},        {1, "B d, Y", "January 5, 2015"},
    {2, "d2", "01/05/15"},               {2, "m/d/y", "01/05/15"},
    {3, "d3", "01/2015"},                {3, "m/Y", "01/2015"},
    {4, "d4", "01/15"},                  {4, "m/y", "01/15"},
    {5, "d5", "01/05"},                  {5, "m/d", "01/05"},
    {6, "d6", "05-Jan-15"},              {6, "d-b-y", "05-Jan-15"},
    {7, "d7", "05-Jan"},                 {7, "d-b", "05-Jan"},
    {8, "d8", "Jan-15"},                 {8, "b-y", "Jan-15"},
    {9, "d9", "15-Jan-05"},              {9, "y-b-d", "15-Jan-05"},
    {10, "d10", "Jan-05"},               {10, "b-d", "Jan-05"},
    {11, "d11", "15-Jan"},               {11, "y-b", "15-Jan"},
    {12, "d12", "01/05/2015"},           {12, "d", "01/05/2015"},
    {12, "m/d/Y", "01/05/2015"},
    {13, "d13", "2015 January 05, Monday"},
    {13, "Y B d, A", "2015 January 05, Monday"},
    {14, "d14", "2015 January 05"},      {14, "Y B d", "2015 January 05"},
    {15, "d15", "2015/01/05"},           {15, "Y/m/d", "2015/01/05"},
    {16, "d16", "15/01/05"},             {16, "y/m/d", "15/01/05"},
    {17, "d17", "2015/01"},              {17, "Y/m", "2015/01"},
    {18, "d18", "15/01"},                {18, "y/m", "15/01"},
    {19, "d19", "Monday 05 January, 2015"},
    {19, "A d B, Y", "Monday 05 January, 2015"},
    {20, "d20", "05 January, 2015"},     {20, "d B, Y", "05 January, 2015"},
    {21, "d21", "05/01/2015"},           {21, "d/m/Y", "05/01/2015"},
    {22, "d22", "05/01/15"},             {22, "d/m/y", "05/01/15"},
    {23, "d23", "05-Jan-2015"},          {23, "d-b-Y", "05-Jan-2015"},
    {24, "d24", "January 05 2015"},      {24, "B d Y", "January 05 2015"},
    {25, "d25", "05 January 2015"},      {25, "d B Y", "05 January 2015"},
    {26, "d26", "January 2015"},         {26, "B Y", "January 2015"},
    {27, "t0", "13:04:09"},              {27, "t", "13:04:09"},
    {27, "H:M:S", "13:04:09"},
    {28, "t1", "13:04"},                 {28, "H:M", "13:04"},
    {29, "t2", "04:09"},                 {29, "M:S", "04:09"},
    {30, "t3", "04:09.123"},             {30, "M:S.L", "04:09.123"},
    {31, "t5", "01:04:09 PM"},           {31, "h:M:S", "01:04:09 PM"},
    {32, "t6", "01:04 PM"},              {32, "h:M", "01:04 PM"},
    {33, "t7", "13:04:09.123"},          {33, "H:M:S.L", "13:04:09.123"},
    {34, "t8", "01:04:09.123 PM"},       {34, "h:M:S.L", "01:04:09.123 PM"},
    {35, "t9", "13:04:09.123456"},       {35, "H:M:S.LL", "13:04:09.123456"},
    {36, "t10", "01:04:09.123456 PM"},   {36, "h:M:S.LL", "01:04:09.123456 PM"},
    {41, "u", "Mon Jan 5 13:04:09 2015"},
    {41, "a b d H:M:S Y", "Mon Jan 5 13:04:09 2015"},
    {42, "dt", "01/05/2015 13:04:09"},   {42, "m/d/Y H:M:S", "01/05/2015 13:04:09"},
    {43, "td", "13:04:09 01/05/2015"},   {43, "H:M:S m/d/Y", "13:04:09 01/05/2015"},
    {44, "t4", "09.123"},                {44, "S.L", "09.123"},
};

TEST(DateTimeFormatUtilTest, EveryNameSelectsItsFormat)
{
    for (const UtilCase &c : k_DATETIME_CASES) {
        FormatList list;
        ASSERT_EQ(0, DateTimeFormatUtil::parseFormat(c.name, &list)) << c.name;
        // Blanks, commas and slashes belong to a name and only "|" separates, so "A B d, Y" must
        // give one record. The assertion also guards the read of `list[0]`.
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(c.kind, list[0].kind) << c.name;
        EXPECT_EQ(c.expected, render(c.name)) << c.name;
    }
}

TEST(DateTimeFormatUtilTest, GroupsOfTheKinds)
{
    for (unsigned kind = 0; kind < DateTimeFormatUtil::k_NUM_FORMATS; ++kind) {
        EXPECT_EQ(kind, DateTimeFormatUtil::token(kind).kind);
        // The tests run in order, so 44 must be caught in the second branch, before the last one,
        // which would otherwise take it along with 41 to 43.
        const DateTimeFormatUtil::Group expected =
            kind <= 26                  ? DateTimeFormatUtil::e_DATE
            : kind <= 36 || kind == 44  ? DateTimeFormatUtil::e_TIME_OF_DAY
            : kind <= 40                ? DateTimeFormatUtil::e_INTERVAL
                                        : DateTimeFormatUtil::e_DATE_AND_TIME;
        EXPECT_EQ(expected, DateTimeFormatUtil::group(kind)) << kind;
        // Only the interval formats write the hour without padding.
        EXPECT_EQ(expected == DateTimeFormatUtil::e_INTERVAL ? 0 : '0',
                  DateTimeFormatUtil::token(kind).hourPad)
            << kind;
    }
    // Kind 42 shows both a date and a time, 44 a time alone, and the interval kind 38 neither,
    // although it prints hours.
    EXPECT_TRUE(DateTimeFormatUtil::showsDate(42));
    EXPECT_TRUE(DateTimeFormatUtil::showsTimeOfDay(42));
    EXPECT_FALSE(DateTimeFormatUtil::showsDate(44));
    EXPECT_FALSE(DateTimeFormatUtil::showsTimeOfDay(38));
}

TEST(DateTimeFormatUtilTest, ListsOfNames)
{
    EXPECT_EQ("01/05/2015 13:04:09", render("d12|t0"));
    EXPECT_EQ("13:04:09 01/05/2015", render("t0|d12"));
    EXPECT_EQ("13:04 09.123", render("t1|t4"));
    EXPECT_EQ("01/05/2015", render("d12|"));

    FormatList list;
    // The empty text adds nothing, so the same list can be reused below and must then hold exactly
    // two records, in the order of the names.
    EXPECT_EQ(0, DateTimeFormatUtil::parseFormat("", &list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0, DateTimeFormatUtil::parseFormat("d12|t0", &list));
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(12u, list[0].kind);
    EXPECT_EQ(27u, list[1].kind);

    // The refusals are wrong case, an empty name (before, between or instead of others), unknown
    // names, and blanks inside or after a name, since names are not trimmed. "d12|" passes above
    // because a closing bar starts no further name.
    for (const char *bad : {"D12", "|", "|d12", "d12||t0", "x", "d12|x",
                            "t 0", "d12 "}) {
        // A fresh list for each text, because a failed parse keeps what it had appended: "d12|x"
        // leaves the record of "d12" behind.
        FormatList l;
        EXPECT_EQ(-1, DateTimeFormatUtil::parseFormat(bad, &l)) << bad;
    }
    FormatList       l;
    // 128 characters is one more than `k_MAX_NAME_LENGTH`; the over-long name must fail both as
    // the first name and after a good one.
    const std::string longName(128, 'd');
    EXPECT_EQ(-1, DateTimeFormatUtil::parseFormat(longName, &l));
    EXPECT_EQ(-1, DateTimeFormatUtil::parseFormat("d12|" + longName, &l));
}

TEST(DateTimeFormatUtilTest, FieldRules)
{
    // A full year is written without padding ("5"), while a two-digit year is padded ("05").
    const kemt::Datetime year5(5, 1, 5, 0, 0, 0);
    EXPECT_EQ("01/05/5", render("d12", year5));
    EXPECT_EQ("01/05/05", render("d2", year5));
    // On the 12-hour clock hours 0 and 12 both show as 12, and only AM or PM tells them apart; 23
    // becomes 11 PM.
    EXPECT_EQ("12:00:00 AM", render("t5", kemt::Datetime(2015, 1, 5, 0)));
    EXPECT_EQ("12:00:00 PM", render("t5", kemt::Datetime(2015, 1, 5, 12)));
    EXPECT_EQ("11:59 PM", render("t6", kemt::Datetime(2015, 1, 5, 23, 59)));
    EXPECT_EQ("Friday December 31, 9999",
              render("d0", kemt::Datetime(9999, 12, 31)));
    EXPECT_EQ("Sun Jan 4 00:00:00 2015", render("u", kemt::Datetime(2015, 1, 4)));
    EXPECT_EQ("00:00:00.000001",
              render("t9", kemt::Datetime(2015, 1, 4, 0, 0, 0, 0, 1)));
    // An interval format refuses a datetime, alone or in a list.
    EXPECT_EQ("(render)", render("i0"));
    EXPECT_EQ("(render)", render("d12|i0"));
}

TEST(DateTimeFormatUtilTest, IntervalRenderings)
{
    const std::int64_t h = 3600000000LL, m = 60000000LL, s = 1000000LL;
    // 2:03:04.5, or 7384500000 microseconds. The half second shows in none of the renderings. With
    // one day added, "i0" keeps the day apart, while "i1" and "i2" fold it into the hours: 24 + 2
    // = 26.
    const std::int64_t example = 2 * h + 3 * m + 4 * s + 500000;
    EXPECT_EQ("1 day 2:03:04", renderInterval("i0", 1, example));
    EXPECT_EQ("26:03:04", renderInterval("i1", 1, example));
    EXPECT_EQ("26:03", renderInterval("i2", 1, example));
    EXPECT_EQ("1 day 2 hours 3 minutes 4 seconds",
              renderInterval("i3", 1, example));
    // The day part disappears at zero, but hours, minutes and seconds stay. Zero takes the
    // singular for hours and the plural for the other two, and one takes the singular throughout.
    EXPECT_EQ("0 hour 0 minutes 0 seconds", renderInterval("i3", 0, 0));
    EXPECT_EQ("1 hour 1 minute 1 second", renderInterval("i3", 0, h + m + s));
    EXPECT_EQ("2 days 0:00:00", renderInterval("i0", 2, 0));
    EXPECT_EQ("0:05:00", renderInterval("i0", 0, 5 * m));
    EXPECT_EQ("25:00:00", renderInterval("i1", 0, 25 * h));
    EXPECT_EQ("1 day 2:03:04 26:03", renderInterval("i0|i2", 1, example));
    // A later format of another group fails the whole list, even though "i0" alone would render.
    EXPECT_EQ("(render)", renderInterval("i0|t0", 1, 0));
    EXPECT_EQ("(render)", renderInterval("d12", 1, 0));
}

TEST(DateTimeFormatUtilTest, TheNameMapIsBuiltOnceAcrossThreads)
{
    std::vector<std::thread> threads;
    // `parseFormat` returns 0 or -1, so a -2 left here means that a thread stored no result.
    std::vector<int>         results(4, -2);
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes `i` while threads run. Each
        // thread writes its own element and the vector is not resized, so no lock is needed.
        threads.emplace_back([&results, i] {
            FormatList list;
            results[i] = DateTimeFormatUtil::parseFormat("d12|t0|i1", &list);
        });
    }
    // Joining makes the results visible to this thread before they are compared; destroying a
    // thread that is still joinable would end the program.
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(std::vector<int>(4, 0), results);
}

}  // namespace
